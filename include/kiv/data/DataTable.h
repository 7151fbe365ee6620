// An in-memory table: typed columns, constraints, and rows with versions and states.
//
// Storage. Values are kept column by column in records (see DataRow.h for versions). Rows are
// listed in insertion order; a row that leaves the table leaves a hole that later compaction
// closes, so removing a row costs constant time. Changed rows (Added, Modified, Deleted) are kept
// in a set, so that HasChanges is constant time and accepting, rejecting or copying the changes
// costs time in proportion to the number of changed rows.
//
// Keys. Each unique constraint keeps a hash index of the current rows; the primary key also
// indexes the deleted rows by their original values, which LoadDataRow uses to find them.
// Rows().Find looks up current rows by primary key: a 64-bit integer, a pair of them, a GUID or up
// to three texts compared ordinally without regard to case.
//
// Checks. Writes are checked against the constraints at once, unless the checks are deferred:
// while the table is loading (BeginLoadData .. EndLoadData) or while its data set does not
// enforce constraints or is initialising. Deferred writes that might violate a constraint are
// remembered, and only those are checked when the checks resume. A table outside a data set
// always enforces its constraints, except while loading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Constraints.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Guid.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data {

class DataSet;
class DataRelation;
namespace Detail {
class ColumnStore;
class KeyIndex;
template <class T>
class PointerSet;
class RowSet;
class TableXml;
}  // namespace Detail

enum class LoadOption : std::int32_t {
    // Incoming values become both the Original and the Current values; the row ends Unchanged.
    OverwriteChanges = 1,
    // Incoming values become the Original values; pending Current values are kept.
    PreserveChanges = 2,
};

// The rows of one in-memory table, with lookup by primary key.
class KIV_API DataRowCollection {
public:
    // Enumerates the rows in insertion order. Removing rows while enumerating is safe; rows added
    // meanwhile are enumerated too.
    class KIV_API Iterator {
    public:
        using value_type = std::shared_ptr<DataRow>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        std::shared_ptr<DataRow> operator*() const;
        Iterator& operator++();
        bool operator==(const Iterator& other) const noexcept;

    private:
        friend class DataRowCollection;
        Iterator(const DataTable* table, std::size_t index) noexcept;
        // Moves to the first listed row at or (pastCurrent) after the current place.
        void Settle(bool pastCurrent) noexcept;
        const DataTable* m_table = nullptr;
        std::size_t m_index = 0;
        std::uint64_t m_epoch = 0;
        // Sequence number of the row at the current place (0: none yet), to find the place again
        // after the row list was compacted, even when that row has left the table.
        std::uint64_t m_sequence = 0;
    };

    DataRowCollection(const DataRowCollection&) = delete;
    DataRowCollection& operator=(const DataRowCollection&) = delete;

    std::size_t Count() const noexcept;
    // The row at a position in insertion order; ArgumentOutOfRangeException outside the range.
    std::shared_ptr<DataRow> operator[](std::size_t index) const;

    // Adds a detached row made by this table's NewRow; it becomes Added. ArgumentException for a
    // row of another table or one already in the table; constraint failures leave it detached.
    void Add(const std::shared_ptr<DataRow>& row);
    // Makes, fills and adds a row; missing values take the column defaults.
    std::shared_ptr<DataRow> Add(std::span<const Value> values);
    // Takes the row out of the table whatever its state (it becomes Detached).
    void Remove(DataRow& row);
    void Clear();

    // Current rows by primary key; null when none. MissingPrimaryKeyException semantics: an
    // InvalidOperationException when the table has no primary key or a key of another shape.
    std::shared_ptr<DataRow> Find(std::int64_t key) const;
    std::shared_ptr<DataRow> Find(std::int64_t key1, std::int64_t key2) const;
    std::shared_ptr<DataRow> Find(const Guid& key) const;
    std::shared_ptr<DataRow> Find(std::string_view key) const;
    std::shared_ptr<DataRow> Find(std::string_view key1, std::string_view key2) const;
    std::shared_ptr<DataRow> Find(std::string_view key1, std::string_view key2, std::string_view key3) const;
    // Key values in primary-key column order, converted to the columns' types.
    std::shared_ptr<DataRow> Find(std::span<const Value> key) const;
    // The same lookup by a 64-bit key without sharing ownership: the row, or null, valid while it
    // stays in the table. For hot paths, where copying the shared handle (an atomic count)
    // would cost more than the lookup itself.
    DataRow* FindRow(std::int64_t key) const;
    bool Contains(std::int64_t key) const { return FindRow(key) != nullptr; }
    bool Contains(std::span<const Value> key) const { return Find(key) != nullptr; }

    Iterator begin() const noexcept;
    Iterator end() const noexcept;

private:
    friend class DataTable;
    explicit DataRowCollection(DataTable& table) noexcept : m_table(table) {}
    std::shared_ptr<DataRow> FindConverted(std::span<const Value> key) const;

    DataTable& m_table;
};

// An in-memory table of typed columns whose rows keep their current and original versions and
// states.
class KIV_API DataTable : public std::enable_shared_from_this<DataTable> {
public:
    DataTable();
    explicit DataTable(std::string tableName);
    ~DataTable();
    DataTable(const DataTable&) = delete;
    DataTable& operator=(const DataTable&) = delete;

    const std::string& TableName() const noexcept { return m_name; }
    // DuplicateNameException when the data set already has a table of exactly that name.
    void SetTableName(std::string name);
    // The data set holding the table, or null.
    Data::DataSet* DataSet() const noexcept { return m_dataSet; }

    DataColumnCollection& Columns() noexcept { return m_columns; }
    const DataColumnCollection& Columns() const noexcept { return m_columns; }
    DataRowCollection& Rows() noexcept { return m_rows; }
    const DataRowCollection& Rows() const noexcept { return m_rows; }
    ConstraintCollection& Constraints() noexcept { return m_constraints; }
    const ConstraintCollection& Constraints() const noexcept { return m_constraints; }

    // The primary key's columns; empty without one.
    std::vector<std::shared_ptr<DataColumn>> PrimaryKey() const;
    UniqueConstraint* PrimaryKeyConstraint() const noexcept { return m_primaryKey; }
    // Makes the columns the primary key, as the unique constraint "PK" (replacing the previous
    // primary key); the key columns stop allowing nulls. An empty list removes the primary key.
    void SetPrimaryKey(std::vector<std::shared_ptr<DataColumn>> columns);

    // A new detached row holding the column defaults.
    std::shared_ptr<DataRow> NewRow();

    bool HasChanges() const noexcept;
    // How many rows are Added, Modified or Deleted.
    std::size_t ChangedRowCount() const noexcept;
    void AcceptChanges();
    // Accepts each of the rows as DataRow::AcceptChanges does. The rows must be distinct. When
    // they are all of the table's changed rows, each Added or Modified and none being edited,
    // the table forgets its changed rows at once instead of one by one.
    void AcceptRows(std::span<DataRow* const> rows);
    void RejectChanges();
    // Removes every row (they become Detached). With constraints enforced it fails when rows of
    // another table still refer to this one's rows.
    void Clear();

    // A new table with the same name, columns, primary key and unique constraints, and no rows.
    std::shared_ptr<DataTable> Clone() const;
    // A clone holding copies of the changed rows whose state is in the mask (and that the filter
    // keeps), in table order, with their states and both versions; null when there are none.
    std::shared_ptr<DataTable> GetChanges(DataRowState states = DataRowState::Added | DataRowState::Modified |
                                                                DataRowState::Deleted) const;
    std::shared_ptr<DataTable> GetChanges(DataRowState states, const std::function<bool(const DataRow&)>& keep) const;
    // Copies a row of any table, with its state and its Original and Current versions; columns
    // are matched by name and converted. A detached row is ignored.
    void ImportRow(const DataRow& row);

    // Loads values in column order (missing values: the column default for a new row, the value
    // held for an existing one). The row with the same primary key, a deleted one included, takes
    // the values as the option says; without one a new Unchanged row is added.
    std::shared_ptr<DataRow> LoadDataRow(std::span<const Value> values, LoadOption option);
    // The same load with each value picked from a wider record in place: column i takes
    // record[columnMap[i]], and the database null where the map holds -1, lies past the record or
    // ends before column i. Spares a loader the copy of every value into a row-sized array.
    std::shared_ptr<DataRow> LoadDataRow(std::span<const Value> record, std::span<const std::int32_t> columnMap,
                                         LoadOption option);
    // Between these calls the table defers its constraint checks; EndLoadData checks what the
    // load may have violated (ConstraintException) when checks are no longer deferred.
    void BeginLoadData() noexcept;
    void EndLoadData();
    bool IsLoading() const noexcept { return m_loading; }

    // Rows in table order whose state is in the mask and that match the filter. The filter is
    // empty or "Column = 'value'" or "Column = 123" conditions joined by AND; [brackets] quote a
    // column name and '' an apostrophe. Texts compare without regard to case; other values are
    // compared after converting the literal to the column's type. Deleted rows are matched on
    // their original values. SyntaxErrorException, EvaluateException.
    std::vector<std::shared_ptr<DataRow>> Select() const { return Select({}); }
    std::vector<std::shared_ptr<DataRow>> Select(std::string_view filter) const {
        return Select(filter, DataRowState::Unchanged | DataRowState::Added | DataRowState::Modified);
    }
    std::vector<std::shared_ptr<DataRow>> Select(std::string_view filter, DataRowState states) const;
    // The same with a predicate for a filter (none: every row). The predicate sees each row in
    // turn while the rows are gathered, and must not change the table.
    std::vector<std::shared_ptr<DataRow>> Select(DataRowState states,
                                                 const std::function<bool(const DataRow&)>& keep) const;

    // Whether constraint checks are deferred now (see above).
    bool ChecksDeferred() const noexcept;

private:
    friend class DataRow;
    friend class DataRowCollection;
    friend class DataColumn;
    friend class DataColumnCollection;
    friend class ConstraintCollection;
    friend class UniqueConstraint;
    friend class ForeignKeyConstraint;
    friend class DataRelation;
    friend class DataRelationCollection;
    friend class DataTableCollection;
    friend class Data::DataSet;
    friend class Detail::TableXml;

    using RowPtr = std::shared_ptr<DataRow>;
    using Stores = std::vector<std::unique_ptr<Detail::ColumnStore>>;
    using Columns_ = std::vector<std::shared_ptr<DataColumn>>;
    struct IndexUse;
    // The values of one load: in column order, or picked from a record through a column map.
    struct LoadSource {
        std::span<const Value> Values;
        std::span<const std::int32_t> Map;
        bool Mapped = false;
        // The value for column i; null when missing (only without a map). Inline: it is asked
        // for every column of every loaded row.
        const Value* At(std::size_t i) const noexcept {
            if (!Mapped) return i < Values.size() ? &Values[i] : nullptr;
            if (i < Map.size() && Map[i] >= 0 && static_cast<std::size_t>(Map[i]) < Values.size())
                return &Values[static_cast<std::size_t>(Map[i])];
            return UnmappedNull();
        }
        // The database null a column without a place in the record loads.
        static const Value* UnmappedNull() noexcept;
    };
    struct Change {
        std::size_t Ordinal;
        Value NewValue;
    };

    // Records.
    std::int32_t AllocateRecord();
    void FreeRecord(std::int32_t record) noexcept;
    std::int32_t CopyRecord(std::int32_t from);
    void FillDefaults(std::int32_t record);
    // The value in the column's type (the database null for null); ArgumentException when it
    // cannot be converted or is longer than the column allows. Inline: a value of the column's
    // own type without a length to check, the usual case on every write, is simply copied.
    Value Coerce(const DataColumn& column, const Value& value) const {
        if (value.IsNull()) return Value::DbNull();
        if (value.Kind() == column.Kind() && (column.MaxLength() < 0 || !value.IsString())) return value;
        return CoerceChecked(column, value);
    }
    // Coerce of a value that is not null.
    Value CoerceChecked(const DataColumn& column, const Value& value) const;
    Value ReadCell(std::size_t ordinal, std::int32_t record) const;
    std::vector<Value> KeyOf(const Columns_& columns, std::int32_t record) const;
    static std::string KeyText(std::span<const Value> key);

    // Row list and change tracking.
    void List(DataRow& row);
    void Unlist(DataRow& row) noexcept;
    void Detach(DataRow& row) noexcept;
    void CompactRows() noexcept;
    void MaybeCompactRows() noexcept;
    void MarkChanged(DataRow& row);
    void MarkUnchanged(DataRow& row) noexcept;
    void ForgetDetachedRow(DataRow& row) noexcept;
    std::vector<DataRow*> ChangedRowsInOrder(DataRowState states) const;
    bool MostRowsChanged() const noexcept;
    // Calls visit(row) for each changed row whose state is in the mask, in table order.
    template <class Visit>
    void VisitChangedInOrder(DataRowState states, Visit&& visit) const;
    template <class Keep>
    std::vector<std::shared_ptr<DataRow>> SelectRows(DataRowState states, Keep&& keep) const;
    void SetDataSet(Data::DataSet* dataSet) noexcept;
    void DetachAllRows() noexcept;

    // Indexes.
    Detail::KeyIndex& AcquireIndex(const Columns_& columns, bool unique);
    void ReleaseIndex(const Detail::KeyIndex* index, bool unique) noexcept;
    bool IndexesColumn(const DataColumn& column) const noexcept;
    void IndexCurrent(DataRow& row);
    void UnindexCurrent(DataRow& row) noexcept;
    void IndexDeleted(DataRow& row);
    void UnindexDeleted(DataRow& row) noexcept;
    void RebuildDeletedIndex();
    Detail::KeyIndex* PrimaryIndex() const noexcept;
    DataRow* FindForLoad(const LoadSource& values);

    // Checks.
    void ValidateRecord(const DataRow* row, std::int32_t record, const std::vector<std::size_t>* changed) const;
    void CheckParentChange(const DataRow& row, std::int32_t newRecord, bool deleting) const;
    void ApplyParentChange(DataRow& row, std::int32_t oldRecord, std::int32_t newRecord, bool deleting);
    bool NeedsDeferredCheck(const DataRow& row) const noexcept;
    void NoteSuspect(DataRow& row);
    void VerifyDeferred();
    void VerifyConstraintFully(Constraint& constraint);

    // Row operations.
    void Attach(DataRow& row, const RowPtr& self);
    void WriteCurrent(DataRow& row, std::span<const Change> changes);
    // Gives an unchanged row a current record of its own and lists it as changed: Modified.
    void StartModified(DataRow& row);
    void CommitRecord(DataRow& row, std::int32_t newRecord);
    void DeleteRow(DataRow& row);
    void RemoveRow(DataRow& row);
    void AcceptRow(DataRow& row);
    void RejectRow(DataRow& row);
    void BeginEditRow(DataRow& row);
    void EndEditRow(DataRow& row);
    std::shared_ptr<DataRow> LoadFrom(const LoadSource& values, LoadOption option);
    void LoadInto(DataRow& row, const LoadSource& values, LoadOption option);
    RowPtr AddLoadedRow(const LoadSource& values);
    void FillRecord(std::int32_t record, std::span<const Value> values, std::int32_t fallback);
    void FillRecord(std::int32_t record, const LoadSource& values, std::int32_t fallback);
    std::vector<int> MapColumnsFrom(const DataTable& source) const;
    RowPtr ImportRecords(const DataRow& row, const std::vector<int>& map, bool validate);
    // Lists a new row over records already filled (-1: no such version); it owns them from here,
    // also when listing fails.
    RowPtr AddRecords(std::int32_t original, std::int32_t current);
    void OnColumnAdded(DataColumn& column);
    void OnColumnRemoved(std::size_t ordinal);

    std::string m_name;
    Data::DataSet* m_dataSet = nullptr;
    DataColumnCollection m_columns;
    ConstraintCollection m_constraints;
    DataRowCollection m_rows;

    Stores m_stores;
    std::int32_t m_recordCapacity = 0;
    std::int32_t m_recordTop = 0;
    std::vector<std::int32_t> m_freeRecords;

    std::vector<DataRow*> m_rowList;
    // Beside each slot of m_rowList, the increasing sequence number its row was listed with.
    std::vector<std::uint64_t> m_rowSequence;
    std::uint64_t m_nextSequence = 1;
    std::size_t m_holes = 0;
    std::uint64_t m_epoch = 0;

    std::vector<std::unique_ptr<IndexUse>> m_indexes;
    std::unique_ptr<Detail::KeyIndex> m_deletedIndex;
    UniqueConstraint* m_primaryKey = nullptr;
    // The primary key's index when the key is one Int64 column: the lookup by row id.
    Detail::KeyIndex* m_int64Key = nullptr;
    std::vector<ForeignKeyConstraint*> m_childOf;   // this table's foreign keys
    std::vector<ForeignKeyConstraint*> m_parentOf;  // foreign keys (of any table) whose parent is this table

    std::unique_ptr<Detail::RowSet> m_changed;
    std::unique_ptr<Detail::PointerSet<DataRow>> m_detached;
    std::unique_ptr<Detail::PointerSet<DataRow>> m_suspects;
    bool m_nullsUnverified = false;
    bool m_loading = false;
    std::vector<Value> m_scratch;
};

}  // namespace Veltrane::Oristal::Data
