// An ordered collection of named items, enumerated in insertion order.
//
// Names are looked up ordinally without regard to case, and a collection holds at most one item
// of a name: adding a second item whose name is already held (in any case), or renaming an item
// to such a name, fails with ArgumentException and changes nothing. Items are shared: the
// collection holds std::shared_ptr<T> and sets itself as the item's Owner while it holds it.
// Lookups scan the items in order; these collections are small (parameters, registry entries).
// AddRange adds many items at once in one pass over their names, for readers of whole documents.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivCollectionItem.h>
#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::Common {

// An ordered collection of named items, enumerated in insertion order.
template <class T>
class KIV_API KivGenericNamedCollection : public KivItemOwner {
    static_assert(std::is_base_of_v<KivCollectionItem, T>, "items of a named collection are KivCollectionItems");

public:
    using ItemPtr = std::shared_ptr<T>;
    using const_iterator = typename std::vector<ItemPtr>::const_iterator;

    KivGenericNamedCollection() = default;
    KivGenericNamedCollection(const KivGenericNamedCollection&) = delete;
    KivGenericNamedCollection& operator=(const KivGenericNamedCollection&) = delete;
    KivGenericNamedCollection(KivGenericNamedCollection&& other) noexcept : m_items(std::move(other.m_items)) {
        other.m_items.clear();
        for (const ItemPtr& item : m_items) item->SetOwner(this);
    }
    KivGenericNamedCollection& operator=(KivGenericNamedCollection&& other) noexcept {
        if (this != &other) {
            Clear();
            m_items = std::move(other.m_items);
            other.m_items.clear();
            for (const ItemPtr& item : m_items) item->SetOwner(this);
        }
        return *this;
    }
    ~KivGenericNamedCollection() override { ReleaseItems(); }

    // Appends the item. ArgumentNullException for a null item, ArgumentException when an item of
    // that name is already held.
    void Add(ItemPtr item) {
        if (!item) throw ArgumentNullException("item");
        if (IndexOf(item->Name()) != NotFound)
            throw ArgumentException("An item with the name '" + item->Name() + "' is already in the collection.",
                                    "item");
        m_items.push_back(std::move(item));
        m_items.back()->SetOwner(this);
    }

    // Appends the items in order. ArgumentNullException for a null item, ArgumentException when
    // two of them, or one of them and a held item, share a name; nothing is added then.
    void AddRange(std::vector<ItemPtr> items) {
        std::unordered_set<std::string_view, KivCIHash, KivCIEqual> names;
        names.reserve(m_items.size() + items.size());
        for (const ItemPtr& item : m_items) names.insert(item->Name());
        for (const ItemPtr& item : items) {
            if (!item) throw ArgumentNullException("item");
            if (!names.insert(item->Name()).second)
                throw ArgumentException("An item with the name '" + item->Name() + "' is already in the collection.",
                                        "item");
        }
        m_items.reserve(m_items.size() + items.size());
        for (ItemPtr& item : items) {
            m_items.push_back(std::move(item));
            m_items.back()->SetOwner(this);
        }
    }

    bool Contains(std::string_view name) const noexcept { return IndexOf(name) != NotFound; }
    // Whether this very item is held.
    bool Contains(const T& item) const noexcept { return IndexOf(item) != NotFound; }
    bool Contains(const ItemPtr& item) const noexcept { return item && Contains(*item); }

    // The item of that name, or null.
    ItemPtr Find(std::string_view name) const {
        const std::size_t index = IndexOf(name);
        return index == NotFound ? nullptr : m_items[index];
    }

    // ArgumentException when no item has that name.
    const ItemPtr& operator[](std::string_view name) const { return Item(name); }
    const ItemPtr& Item(std::string_view name) const {
        const std::size_t index = IndexOf(name);
        if (index == NotFound)
            throw ArgumentException("No item named '" + std::string(name) + "' is in the collection.", "name");
        return m_items[index];
    }
    // ArgumentOutOfRangeException when the index is not below Count().
    const ItemPtr& operator[](std::size_t index) const { return Item(index); }
    const ItemPtr& Item(std::size_t index) const {
        if (index >= m_items.size()) throw ArgumentOutOfRangeException("index");
        return m_items[index];
    }

    std::size_t Count() const noexcept { return m_items.size(); }

    // Return whether an item was removed.
    bool Remove(std::string_view name) { return RemoveAt(IndexOf(name)); }
    bool Remove(const T& item) { return RemoveAt(IndexOf(item)); }
    bool Remove(const ItemPtr& item) { return item && Remove(*item); }

    void Clear() noexcept {
        ReleaseItems();
        m_items.clear();
    }

    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }

protected:
    void OnItemRenaming(const KivCollectionItem& item, std::string_view newName) override {
        const std::size_t index = IndexOf(newName);
        if (index != NotFound && m_items[index].get() != &item)
            throw ArgumentException("An item with the name '" + std::string(newName) +
                                        "' is already in the collection.",
                                    "name");
    }

private:
    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

    std::size_t IndexOf(std::string_view name) const noexcept {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (EqualsIgnoreCase(m_items[i]->Name(), name)) return i;
        return NotFound;
    }
    std::size_t IndexOf(const T& item) const noexcept {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == &item) return i;
        return NotFound;
    }
    bool RemoveAt(std::size_t index) {
        if (index == NotFound) return false;
        if (m_items[index]->Owner() == this) m_items[index]->SetOwner(nullptr);
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }
    void ReleaseItems() noexcept {
        for (const ItemPtr& item : m_items)
            if (item->Owner() == this) item->SetOwner(nullptr);
    }

    std::vector<ItemPtr> m_items;
};

}  // namespace Veltrane::Oristal::Common
