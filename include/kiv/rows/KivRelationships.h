// The cached relationships of one relationship type, keyed by relationship id.
//
// Every relationship in the collection is also entered in each role's row index (row id to the
// ids of the relationships in which that row plays the role) under the row id it holds for that
// role; entering and leaving the collection always updates all role indexes, so a row's
// relationships are found through the indexes in time proportional to their number, never by
// scanning the type's table. Enumeration follows the map and has no particular order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivRelationship;
class KivMemoryRelationship;

// The cached relationships of one relationship type, keyed by relationship id.
class KIV_API KivRelationships {
public:
    using Map = std::unordered_map<std::int32_t, std::shared_ptr<KivMemoryRelationship>>;

    // Walks the relationships of a KivRelationships collection.
    class KIV_API Iterator {
    public:
        using value_type = std::shared_ptr<KivMemoryRelationship>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        explicit Iterator(Map::const_iterator it) noexcept : m_it(it) {}
        const std::shared_ptr<KivMemoryRelationship>& operator*() const noexcept { return m_it->second; }
        Iterator& operator++() noexcept {
            ++m_it;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.m_it == b.m_it; }

    private:
        Map::const_iterator m_it;
    };

    explicit KivRelationships(KivRelationshipType* type) noexcept : m_rtype(type) {}
    KivRelationships(const KivRelationships&) = delete;
    KivRelationships& operator=(const KivRelationships&) = delete;
    ~KivRelationships();

    // The cached relationships.
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_relsmap.size()); }
    bool IsReadOnly() const noexcept { return false; }
    // The type adds the relationship with a new relationship id (KivRelationshipType::AddRelationship).
    void Add(const std::shared_ptr<KivRelationship>& relationship);
    // The type deletes the relationship; returns true.
    bool Remove(const std::shared_ptr<KivRelationship>& relationship);
    // Removing every relationship is not what a cache collection offers: nothing happens.
    void Clear() noexcept {}
    // That very object is cached here.
    bool Contains(const KivRelationship& relationship) const noexcept;
    // The cached relationship of the id, else the one storage holds; null for ids of 0 or less,
    // ids deleted in memory and ids nothing holds.
    std::shared_ptr<KivRelationship> Find(std::int32_t relationshipId);
    // A span whose data is null stands for a missing array (ArgumentNullException); a negative
    // start fails with ArgumentOutOfRangeException; an empty collection copies nothing; a start
    // at or past the end, or too little room, fails with ArgumentException.
    void CopyTo(std::span<std::shared_ptr<KivRelationship>> array, std::int32_t start) const;

    Iterator begin() const noexcept { return Iterator(m_relsmap.begin()); }
    Iterator end() const noexcept { return Iterator(m_relsmap.end()); }

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipsAccess (src/rows/KivRelationshipsAccess.h), which only the library,
    // its modules, tests and benchmarks include.
    friend class KivRelationshipsAccess;

    KivMemoryRelationship* FindCached(std::int32_t relationshipId) const noexcept {
        auto found = m_relsmap.find(relationshipId);
        return found != m_relsmap.end() ? found->second.get() : nullptr;
    }
    std::shared_ptr<KivMemoryRelationship> ShareCached(std::int32_t relationshipId) const noexcept;
    bool IsLoaded(std::int32_t relationshipId) const noexcept { return m_relsmap.find(relationshipId) != m_relsmap.end(); }
    // One cached relationship per data row of the type's table that is not deleted; objects
    // already cached over the same data row are kept.
    void Initialize();
    // A cached relationship for each id not yet cached whose data row is in the table.
    void Initialize(std::span<const std::int32_t> relationshipIds);
    // Enter or leave the map and every role index.
    void AddItem(const std::shared_ptr<KivMemoryRelationship>& relationship);
    void RemoveItem(KivMemoryRelationship& relationship) noexcept;
    // Unbinds every cached relationship from its data row and empties the collection (the type
    // is going away).
    void ReleaseAll() noexcept;

    KivRelationshipType* m_rtype;
    Map m_relsmap;
};

}  // namespace Veltrane::Oristal::DataObjects