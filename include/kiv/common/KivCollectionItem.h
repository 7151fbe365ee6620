// A named item of a KivGenericNamedCollection, and the owner an item points back to.
#pragma once

#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

class KivCollectionItem;

// What holds items: a collection, or an object that keeps items of its own. An owner may refuse
// a new name for one of its items (a collection refuses a name another of its items has).
class KIV_API KivItemOwner {
public:
    virtual ~KivItemOwner();

protected:
    friend class KivCollectionItem;
    // Called before an item the owner holds takes a new name; throws to refuse it.
    virtual void OnItemRenaming(const KivCollectionItem& item, std::string_view newName);
};

// A named item of a KivGenericNamedCollection, and the owner an item points back to.
class KIV_API KivCollectionItem {
public:
    KivCollectionItem() = default;
    explicit KivCollectionItem(std::string name) : m_name(std::move(name)) {}
    virtual ~KivCollectionItem();

    const std::string& Name() const noexcept { return m_name; }
    // The owner may refuse the name (ArgumentException from a collection holding that name).
    void SetName(std::string name);

    // The collection or object that holds the item; non-owning, null when none. A collection sets
    // itself on Add and clears it on removal and when it is destroyed.
    KivItemOwner* Owner() const noexcept { return m_owner; }
    void SetOwner(KivItemOwner* owner) noexcept { m_owner = owner; }

private:
    std::string m_name;
    KivItemOwner* m_owner = nullptr;
};

}  // namespace Veltrane::Oristal::Common
