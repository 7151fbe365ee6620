// The row objects of the row cache: one object per class level of a row.
//
// A row of class C (C derives from B, B from "KivBase") is held by three objects bound to the
// data rows of the three levels, all with the same "KivID": a KivBaseTableRow for "KivBase", a
// KivDerivedTableRow for B whose parent is the "KivBase" object, and a KivDerivedTableRow for C
// whose parent is B's object. The concrete level's object is the one hosts hold; each class's row
// collection holds the object of its own level. The row id, the edit-mode flag and the position
// in the database's cache order list live in the principal base level; every level asks its parent.
//
// Values. A column of another class is read and written by the level that owns it; extension
// columns go to the cross-database references, expression columns are evaluated, stored columns
// come from the level's data row (a deleted row answers from its Original values). Reads and
// writes first make sure the data row is there: a row released from the cache is reloaded for
// its id and rebound (RowHasBeenDeleted when that finds nothing, ObjectExposed when its class has
// been disposed).
//
// Writing a column outside edit mode raises, in this order: the database's operation report
// (ColumnUpdated), ColumnChanging (concrete class up to the owner), the value is validated and
// written and the time stamp refreshed, then ColumnChanged. Inside an edit writes only record the
// values; EndEdit compares them with the values before the edit and raises the column events of
// the columns that really changed, level by level, and then RowChanged (Commit) from the
// principal base down to the level it was called on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/rows/KivRow.h>

namespace Veltrane::Oristal::DataObjects {

class KivBaseTableRow;
class KivRowUpdatedData;

// A row of the row cache: one level of an object, from "KivBase" down to its class.
class KIV_API KivTableRow : public KivRow {
public:
    ~KivTableRow() override;

    // KivAbstractRow.
    KivTable* Table() const override { return m_table.get(); }
    Data::Value Item(std::string_view columnName) override;
    void SetItem(std::string_view columnName, const Data::Value& value) override;
    Data::Value Item(std::int32_t ordinal) override;
    void SetItem(std::int32_t ordinal, const Data::Value& value) override;
    bool IsNull(std::string_view columnName) override;
    bool IsNull(std::int32_t ordinal) override;

    // KivRow.
    using KivRow::IsNull;
    using KivRow::Item;
    using KivRow::SetItem;
    Data::Value Item(const KivColumn& column) override;
    void SetItem(const KivColumn& column, const Data::Value& value) override;
    bool IsNull(const KivColumn& column) override;
    void BeginEdit() override;
    void CancelEdit() override;
    void Delete() override;
    void EndEdit() override;
    Data::DataRowState RowState() override;
    void SetModified() override;
    std::string ClassName() override;
    std::int16_t RevisionNumber() override;
    std::optional<Data::Guid> RowGuid() override;
    std::int64_t Timestamp() override;
    void SetPropertyValue(std::string_view name, const Data::Value& value) override;
    void AcceptChanges() override;
    void RejectChanges() override;

    // Reads of a given row version: that version when the data row has it, else the default one.
    virtual Data::Value Item(std::string_view columnName, Data::DataRowVersion version);
    virtual Data::Value Item(std::int32_t ordinal, Data::DataRowVersion version);
    virtual Data::Value Item(const KivColumn& column, Data::DataRowVersion version);

    // A new detached row of the same class and id with the same values (system values included).
    virtual std::shared_ptr<KivRow> Clone();

protected:
    KivTableRow(std::shared_ptr<KivTable> table, std::shared_ptr<Data::DataRow> dataRow) noexcept
        : m_table(std::move(table)), m_row(std::move(dataRow)) {}

    std::shared_ptr<KivTable> m_table;
    std::shared_ptr<Data::DataRow> m_row;
    // The columns written inside an edit; allocated only while an edit records writes, so that
    // the many rows that are never edited carry one pointer for it.
    std::unique_ptr<std::vector<std::pair<std::string, Data::Value>>> m_changedCols;
    // The level of the base class (null at the principal base and for a directly read row), held
    // so that a level keeps its base levels alive. The principal base is found by following these
    // to the top: a level spends no field on it, and one object of a derived level stays within
    // the allocation size of the level objects above it.
    std::shared_ptr<KivTableRow> m_parentrow;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRowAccess (src/rows/KivRowAccess.h), which only the library, its modules, tests
    // and benchmarks include.
    friend class KivRowAccess;

    // KivRow, library-internal.
    void SetRevisionNumber(std::int16_t revision) override;
    void SetRowGuid(const std::optional<Data::Guid>& guid) override;
    void SetTimestamp(std::int64_t ticks) override;
    void SetRowStatus(std::int16_t status) override;

    KivTableRow* AsTableRow() noexcept override { return this; }
    // This object is the principal base level of its row.
    KivBaseTableRow* AsPrincipalLevel() noexcept;
    virtual void InitializeDataRow(std::shared_ptr<Data::DataRow> dataRow) = 0;
    // The object of the base class level; null for a principal base.
    KivTableRow* GetBaseRow() const noexcept { return m_parentrow.get(); }
    // The principal base level at the top of the levels; null when they end in a level that is
    // not one (a derived level without parent, a directly read row).
    KivBaseTableRow* PrincipalOrNull() const noexcept;
    virtual void SetAdded() = 0;
    virtual bool InEditMode() const noexcept = 0;
    virtual void SetInEditMode(bool editing) noexcept = 0;
    virtual void SetRowId(std::int32_t rowId) = 0;
    virtual KivBaseTableRow& PrincipalLevel() = 0;

    // The data row when it is in its table (or a new row not yet added); null otherwise.
    Data::DataRow* GetDataRow() const noexcept { return m_row && m_row->Table() != nullptr ? m_row.get() : nullptr; }
    const std::shared_ptr<Data::DataRow>& SharedDataRow() const noexcept { return m_row; }
    // The data row, reloaded when it was released (see the header comment).
    Data::DataRow& GetDataRowCheck() {
        if (m_row && m_row->Table() != nullptr) return *m_row;
        return ReloadedDataRow();
    }
    void DeleteDataRow();
    void AcceptDataRowChanges();
    void RejectDataRowChanges();
    // Deletes and accepts this level's data row (it leaves the in-memory table) and drops it.
    void RemoveFromCache();
    // Forgets the data row without touching it (the class is being disposed).
    void ReleaseDataRow() noexcept { m_row.reset(); }
    // The value of the column at the level that owns it.
    Data::Value ReadValue(const KivColumn& column, const Data::DataRowVersion* version);
    // Writes with events and reporting (the indexers' path after the read-only check).
    void SetPropertyValueInternal(const KivColumn& column, const Data::Value& value);
    // Writes the values back, each as SetPropertyValue writes it on the level owning its column,
    // in one pass with one time stamp for all of them.
    void RestoreValues(std::span<const std::pair<KivColumn*, Data::Value>> values);
    // This level's class is the row's concrete class.
    bool IsConcreteLevel();
    // The level of that class on this row's chain (this one or a parent); null when none.
    KivTableRow* LevelOf(const KivTable* table) noexcept;

    friend class KivBaseTableRow;
    friend class KivDerivedTableRow;

    const KivColumn& ResolveOwner(const KivColumn& column, KivTableRow*& level);
    Data::Value ReadStored(const KivColumn& column, const Data::DataRowVersion* version);
    Data::Value ReadOwnStored(const KivColumn& column);
    // Returns whether the row's time stamp was written (which marks the row modified).
    // stamp false leaves the time stamp to the caller.
    bool WriteStored(const KivColumn& column, const Data::Value& value, bool stamp = true);
    static bool IsTimestampColumn(const KivColumn& column) noexcept;
    // Writes one of this level's own columns as SetPropertyValue does; returns whether a stored
    // value was written (stamping the time only when stamp is set).
    // With unlessEqual, a value equal to the stored one is not written again (outside an edit).
    bool SetOwnValue(KivColumn& column, const Data::Value& value, bool stamp, bool unlessEqual);
    bool WriteTimestamp(std::int64_t ticks);
    void RecordChange(std::string_view name, const Data::Value& value);
    KivTable* ConcreteTable();
    void RaiseColumnEvent(bool changed, const KivColumn& column, const Data::Value& proposed,
                          const Data::Value& current);
    bool ColumnEventsWanted(const KivColumn& column);
    void BeginEditLevel();
    void CancelEditLevel();
    void CommitLevel(bool reporting);
    void FillUpdateRecord(KivRowUpdatedData& record);
    Data::Value SystemValue(std::string_view column);
    void SetSystemValue(std::string_view column, const Data::Value& value);
    void ReloadDataRow();
    Data::DataRow& ReloadedDataRow();
    Data::DataRowState LevelState() const noexcept;

    std::int8_t m_concrete = -1;
    // Set by KivBaseTableRow: this object is a principal base level.
    bool m_principalLevel = false;
};

// The level of the principal base class: holds the row id, the edit-mode flag of the whole row
// and its node in the database's cache order list.
class KIV_API KivBaseTableRow final : public KivTableRow {
public:
    KivBaseTableRow(std::shared_ptr<KivTable> table, std::shared_ptr<Data::DataRow> dataRow);
    ~KivBaseTableRow() override;

    std::int32_t RowId() const override { return m_rowId; }

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRowAccess (src/rows/KivRowAccess.h), which only the library, its modules, tests
    // and benchmarks include. A derived level reads the edit mode of its principal level.
    friend class KivRowAccess;
    friend class KivDerivedTableRow;

    void InitializeDataRow(std::shared_ptr<Data::DataRow> dataRow) override;
    void SetAdded() override;
    bool InEditMode() const noexcept override { return m_bEdited; }
    void SetInEditMode(bool editing) noexcept override { m_bEdited = editing; }
    void SetRowId(std::int32_t rowId) override { m_rowId = rowId; }
    KivBaseTableRow& PrincipalLevel() override { return *this; }

    // Library-internal: the row's node in the cache order list.
    const std::optional<KivRowIdArray::Node>& CacheNode() const noexcept { return m_cnode; }
    void SetCacheNode(std::optional<KivRowIdArray::Node> node) noexcept { m_cnode = node; }
    // "KivID" of the data row (its Original value when deleted); -1 when it has none.
    void ReadRowId() noexcept;

    bool m_bEdited = false;
    std::int32_t m_rowId = -1;
    std::optional<KivRowIdArray::Node> m_cnode;
};

// A level below the principal base: takes its row id and edit mode from its parent.
class KIV_API KivDerivedTableRow final : public KivTableRow {
public:
    KivDerivedTableRow(std::shared_ptr<KivTable> table, std::shared_ptr<Data::DataRow> dataRow,
                       std::shared_ptr<KivTableRow> parentRow);
    ~KivDerivedTableRow() override;

    std::int32_t RowId() const override;
    const std::shared_ptr<KivTableRow>& ParentRow() const noexcept { return m_parentrow; }

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRowAccess (src/rows/KivRowAccess.h), which only the library, its modules, tests
    // and benchmarks include.
    friend class KivRowAccess;

    void InitializeDataRow(std::shared_ptr<Data::DataRow> dataRow) override;
    void SetAdded() override;
    bool InEditMode() const noexcept override;
    void SetInEditMode(bool editing) noexcept override {
        if (m_parentrow) m_parentrow->SetInEditMode(editing);
    }
    void SetRowId(std::int32_t rowId) override {
        if (m_parentrow) m_parentrow->SetRowId(rowId);
    }
    // RowHasBeenDeleted when the level has lost its parent.
    KivBaseTableRow& PrincipalLevel() override;

    void SetParent(std::shared_ptr<KivTableRow> parentRow) noexcept;
};

inline KivBaseTableRow* KivTableRow::AsPrincipalLevel() noexcept {
    return m_principalLevel ? static_cast<KivBaseTableRow*>(this) : nullptr;
}
inline KivBaseTableRow* KivTableRow::PrincipalOrNull() const noexcept {
    const KivTableRow* level = this;
    while (level->m_parentrow) level = level->m_parentrow.get();
    return level->m_principalLevel ? static_cast<KivBaseTableRow*>(const_cast<KivTableRow*>(level)) : nullptr;
}
inline std::int32_t KivDerivedTableRow::RowId() const {
    const KivBaseTableRow* principal = PrincipalOrNull();
    return principal != nullptr ? principal->RowId() : -1;
}
inline bool KivDerivedTableRow::InEditMode() const noexcept {
    const KivBaseTableRow* principal = PrincipalOrNull();
    return principal != nullptr && principal->InEditMode();
}

}  // namespace Veltrane::Oristal::DataObjects