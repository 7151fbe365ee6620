/*
 * Keeps filter parameters in the order they were added and finds them by name, ignoring case.
 */
#include <kiv/expression/KivFilterParameter.h>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::DataObjects {

KivFilterParameter::KivFilterParameter(const Expression::KivIdent& name)
    : Common::KivCollectionItem(name.Body()), m_iname(name) {}

KivFilterParameter::~KivFilterParameter() = default;

// Both forms of the name change together; Find compares Name(), so updating m_iname alone would
// not rename the parameter for lookups.
void KivFilterParameter::SetParamName(const Expression::KivIdent& name) {
    SetName(name.Body());
    m_iname = name;
}

void KivFilterParametersCollection::Add(ItemPtr parameter) {
    // Find dereferences items without a test, so null must not get in. Duplicate names are
    // accepted, and Find returns the first.
    if (!parameter) throw Common::ArgumentNullException("parameter");
    m_items.push_back(std::move(parameter));
}

const KivFilterParametersCollection::ItemPtr& KivFilterParametersCollection::operator[](std::size_t index) const {
    if (index >= m_items.size()) throw Common::ArgumentOutOfRangeException("index");
    return m_items[index];
}

KivFilterParametersCollection::ItemPtr KivFilterParametersCollection::Find(std::string_view name) const {
    for (const ItemPtr& item : m_items)
        if (Common::EqualsIgnoreCase(item->Name(), name)) return item;
    return nullptr;
}

void KivFilterParametersCollection::RemoveFrom(std::size_t index) {
    // On five items, index 2 keeps the first two; an index past the end does nothing.
    if (index < m_items.size()) m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index), m_items.end());
}

}  // namespace Veltrane::Oristal::DataObjects
