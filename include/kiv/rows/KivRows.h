// The cached rows of one class level, keyed by row id. The principal base's collection holds
// KivBaseTableRow objects, a derived class's collection KivDerivedTableRow objects; a row of class
// C is in the collection of C and of every base class of C, each with its own level's object.
// Base-level objects entering or leaving the collection are registered in the database's cache
// order list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/rows/KivRowMap.h>

namespace Veltrane::Oristal::DataObjects {

class KivTableRow;

// A row a load brought into an empty in-memory table: its id and data row, in load order, and the
// level object the rows collection made for it (null until then, and for an id met twice).
struct KivLoadedRow {
    std::int32_t RowId = -1;
    std::shared_ptr<Data::DataRow> DataRow;
    std::shared_ptr<KivTableRow> Level;
};

// The cached rows of one class level, keyed by row id.
class KIV_API KivRows {
public:
    using Map = KivRowMap;

    // Enumerates the row objects in the map's order (which a removal changes).
    class KIV_API Iterator {
    public:
        using value_type = std::shared_ptr<KivTableRow>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        explicit Iterator(Map::const_iterator it) noexcept : m_it(it) {}
        const std::shared_ptr<KivTableRow>& operator*() const noexcept { return *m_it; }
        Iterator& operator++() noexcept {
            ++m_it;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.m_it == b.m_it; }

    private:
        Map::const_iterator m_it;
    };

    explicit KivRows(KivTable* table) noexcept : m_tab(table) {}
    KivRows(const KivRows&) = delete;
    KivRows& operator=(const KivRows&) = delete;
    ~KivRows();

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_rowsmap.size()); }
    bool IsReadOnly() const noexcept { return false; }
    KivTable* Table() const noexcept { return m_tab; }

    // Assigns the row id, asks RowConstraintsCheck (Add) and adds one data row per level.
    // ArgumentNullException for a null row, WrongRowType for a row that is not a cached-row
    // object, ConstraintViolation when a handler cancels (the row keeps its new id, detached).
    void Add(const std::shared_ptr<KivRow>& row);
    // WrongRowType for a row of another kind; false (nothing deleted) for a row of a derived class
    // seen through this base collection; otherwise deletes the row and returns true.
    bool Remove(const std::shared_ptr<KivRow>& row);
    // Removes every cached row of exactly this class.
    void Clear();
    bool Contains(const KivRow& row) const noexcept;
    // The class's in-memory table holds a data row with that primary key.
    bool Contains(std::int64_t key) const;
    bool Contains(std::span<const Data::Value> key) const;
    // A span whose data is null stands for a missing array (ArgumentNullException); a negative
    // start fails with ArgumentOutOfRangeException; an empty array takes nothing; a start at or
    // past the end, or too little room, fails with ArgumentException.
    void CopyTo(std::span<std::shared_ptr<KivRow>> array, std::int32_t start) const;

    Iterator begin() const noexcept { return Iterator(m_rowsmap.begin()); }
    Iterator end() const noexcept { return Iterator(m_rowsmap.end()); }

    // The cached row of the id, else the row loaded from storage; null for ids of 0 or less, ids
    // deleted in memory and ids the storage does not have.
    std::shared_ptr<KivRow> Find(std::int32_t rowId);
    std::shared_ptr<KivRow> Find(std::int32_t rowId, const std::vector<std::string>* selectList);
    bool IsLoaded(std::int32_t rowId) const noexcept { return m_rowsmap.Contains(rowId); }

    void Dispose() noexcept {}

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRowsAccess (src/rows/KivRowsAccess.h), which only the library, its modules,
    // tests and benchmarks include.
    friend class KivRowsAccess;

    std::shared_ptr<KivTableRow> FindCached(std::int32_t rowId) const noexcept;
    // The same without sharing the object: valid while the row stays in this collection.
    KivTableRow* FindCachedRow(std::int32_t rowId) const noexcept;
    // Counts the objects that have left the collection (removed, replaced or released). A caller
    // that remembers cached objects knows they are all still cached while the count is unchanged.
    std::uint64_t Departures() const noexcept { return m_departures; }
    // One level object per data row of the in-memory table that is not deleted.
    void Initialize();
    // A new level object for each id not yet loaded whose data row is in the in-memory table.
    void Initialize(const KivRowIdArray& rowIds);
    // A new level object for each data row of the in-memory table, in table order, whose id is not
    // loaded yet (what Initialize(ids) does when the table holds only rows of those ids).
    void InitializeFromTable();
    // The same over the rows a load into the empty table brought in, without reading the table
    // again: each gets its level object (recorded in the entry). The parent of a derived level is
    // taken from the base level's entries where they line up with these (same position, same id),
    // else looked up in the base collection.
    void InitializeFromLoad(std::span<KivLoadedRow> rows, std::span<const KivLoadedRow> parents);
    // The given objects (one per id, same order) are bound to the data rows of their ids and
    // added when not in the map yet.
    void Initialize(const KivRowIdArray& rowIds, std::span<const std::shared_ptr<KivTableRow>> rows);
    // Rejects the changes of the data rows of the ids.
    void RecoverRows(const KivRowIdArray& rowIds);
    void AddItem(const std::shared_ptr<KivTableRow>& row);
    void RemoveItem(std::int32_t rowId) noexcept;
    // Unbinds every cached row from its data row and empties the collection (class disposal).
    void ReleaseAll() noexcept;

    std::shared_ptr<KivTableRow> MakeLevel(const std::shared_ptr<Data::DataRow>& dataRow);
    std::shared_ptr<Data::DataRow> FindDataRow(std::int32_t rowId) const;

    KivTable* m_tab;
    Map m_rowsmap;
    std::uint64_t m_departures = 0;
};

}  // namespace Veltrane::Oristal::DataObjects