/*
 * Renames an item after notifying its owner, if it has one.
 */
#include <kiv/common/KivCollectionItem.h>

#include <utility>

namespace Veltrane::Oristal::Common {

KivItemOwner::~KivItemOwner() = default;

void KivItemOwner::OnItemRenaming(const KivCollectionItem&, std::string_view) {}

KivCollectionItem::~KivCollectionItem() = default;

void KivCollectionItem::SetName(std::string name) {
    // Runs first, so an owner that throws leaves the old name in place.
    if (m_owner != nullptr) m_owner->OnItemRenaming(*this, name);
    m_name = std::move(name);
}

}  // namespace Veltrane::Oristal::Common
