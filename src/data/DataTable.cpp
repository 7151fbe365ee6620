/*
 * Keeps a table's cells in one store per column, addressed by a record number shared by all
 * stores. A row holds up to three such numbers, original, current and proposed, with -1 for none,
 * and edits, deletes, loads and rejects work by swapping and freeing them. A write that touches an
 * index or nulls a not-null column builds a new record, checks it, moves the row in the key
 * indexes, marks it changed and carries the change to child tables. The order matters, since
 * indexes and cascades still read the old record until it is freed. Listed rows own themselves
 * through m_self, while the row list, changed set and suspects hold plain pointers. While checks
 * are deferred, doubtful rows, keys and constraints are noted, and VerifyDeferred settles them
 * later.
 */
#include <kiv/data/DataTable.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/Utf8.h>

#include "data/ColumnStore.h"
#include "data/KeyIndex.h"
#include "data/PointerSet.h"
#include "data/RowFilter.h"
#include "data/RowSet.h"

namespace Veltrane::Oristal::Data {

using Common::ArgumentException;
using Common::ArgumentNullException;
using Common::ArgumentOutOfRangeException;
using Common::InvalidOperationException;
using Detail::KeyIndex;

// One index shared by its users. Uses counts them all, and the index goes when it reaches 0.
// UniqueUses counts those that need distinct keys, and while it is above 0 IndexCurrent may note
// rows as suspects.
struct DataTable::IndexUse {
    std::unique_ptr<KeyIndex> Index;
    int Uses = 0;
    int UniqueUses = 0;
};

namespace {

// A foreign key with a null in any column is exempt from the parent checks: a child key (5, null)
// needs no parent.
bool AnyNull(std::span<const Value> key) noexcept {
    return std::any_of(key.begin(), key.end(), [](const Value& v) { return v.IsNull(); });
}

// Reads b up to the length of a, so b must be at least as long. Callers compare keys built from
// the parent and child columns of one constraint.
bool KeysEqual(std::span<const Value> a, std::span<const Value> b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!Detail::KeyEquals(a[i], b[i])) return false;
    return true;
}

std::string ColumnList(const std::vector<std::shared_ptr<DataColumn>>& columns) {
    std::string text;
    for (const auto& column : columns) {
        if (!text.empty()) text += ", ";
        text += column->ColumnName();
    }
    return text;
}

// Tells whether a write concerns a constraint. A null list stands for a whole new record, which
// concerns them all. With changed ordinals {2}, a constraint on columns 0 and 2 is covered and one
// on 0 and 1 is not.
bool Covers(const std::vector<std::shared_ptr<DataColumn>>& columns, const std::vector<std::size_t>* changed) {
    if (changed == nullptr) return true;
    for (const auto& column : columns)
        if (std::find(changed->begin(), changed->end(), static_cast<std::size_t>(column->Ordinal())) != changed->end())
            return true;
    return false;
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

DataTable::DataTable() : DataTable(std::string()) {}

DataTable::DataTable(std::string tableName)
    : m_name(std::move(tableName)),
      m_columns(*this),
      m_constraints(*this),
      m_rows(*this),
      m_changed(std::make_unique<Detail::RowSet>()),
      m_detached(std::make_unique<Detail::PointerSet<DataRow>>()),
      m_suspects(std::make_unique<Detail::PointerSet<DataRow>>()) {}

// Rows, columns and constraints are shared objects that callers may hold longer than the table, so
// their pointers back into it are cleared here.
DataTable::~DataTable() {
    DetachAllRows();
    for (const auto& constraint : m_constraints.m_constraints) {
        constraint->m_table = nullptr;
        // The index belongs to m_indexes and is destroyed with the table, so a constraint that
        // lives on must not keep its address.
        if (auto* unique = dynamic_cast<UniqueConstraint*>(constraint.get())) unique->m_index = nullptr;
        if (auto* foreign = dynamic_cast<ForeignKeyConstraint*>(constraint.get())) {
            foreign->m_childIndex = nullptr;
            foreign->m_parentKey = nullptr;
        }
    }
    for (const auto& column : m_columns.m_columns) {
        column->m_table = nullptr;
        column->m_ordinal = -1;
        column->m_indexCount = 0;
    }
}

// Cuts every row loose without freeing its records one by one, since the destructor calls this
// when the stores are about to go too.
void DataTable::DetachAllRows() noexcept {
    std::vector<RowPtr> keep;
    keep.reserve(m_rowList.size() - m_holes);
    for (DataRow* row : m_rowList) {
        if (row == nullptr) continue;
        row->m_table = nullptr;
        row->m_position = row->m_original = row->m_current = row->m_proposed = -1;
        // Taking m_self over into keep delays the end of rows nobody else holds until the lists
        // below are empty. Dropped here, a row could be destroyed in the middle of the walk.
        keep.push_back(std::move(row->m_self));
    }
    // Detached rows belong to whoever called NewRow and have no m_self to give up, so only their
    // links to the table are cut.
    for (DataRow* row : m_detached->Snapshot()) {
        row->m_table = nullptr;
        row->m_position = row->m_original = row->m_current = row->m_proposed = -1;
    }
    m_detached->Clear();
    m_rowList.clear();
    m_rowSequence.clear();
    m_holes = 0;
    // The rows whose only owner was the table go now; the others live on, detached.
}

// Names need to be distinct only within a DataSet, and are compared exactly. The check comes
// before the assignment, so a refused name leaves the old one in place.
void DataTable::SetTableName(std::string name) {
    if (name == m_name) return;
    if (m_dataSet != nullptr) {
        for (const auto& table : m_dataSet->Tables())
            if (table.get() != this && table->TableName() == name)
                throw DuplicateNameException("A DataTable named '" + name + "' already belongs to this DataSet.");
    }
    m_name = std::move(name);
}

// The set's m_changedRows is a running sum over its tables. A table with 3 changed rows takes 3
// from the set it leaves and adds 3 to the one it joins, and a null set on either side is skipped.
void DataTable::SetDataSet(Data::DataSet* dataSet) noexcept {
    if (m_dataSet != nullptr) m_dataSet->m_changedRows -= m_changed->Size();
    m_dataSet = dataSet;
    if (m_dataSet != nullptr) m_dataSet->m_changedRows += m_changed->Size();
}

// Either the table's own load or its DataSet can put checks off. Code that ends one of them must
// ask again before verifying, as the other may still hold.
bool DataTable::ChecksDeferred() const noexcept {
    return m_loading || (m_dataSet != nullptr && m_dataSet->ChecksDeferred());
}

// ---- records -----------------------------------------------------------------------------------

std::int32_t DataTable::AllocateRecord() {
    // Freed records are reused, last freed first, before the top grows, so the stores grow only
    // when every record is in use.
    if (!m_freeRecords.empty()) {
        const std::int32_t record = m_freeRecords.back();
        m_freeRecords.pop_back();
        return record;
    }
    // Capacity goes 0, 8, 16, 32 and so on, for all stores at once, since one record number must
    // be valid in each. m_recordCapacity is set last: if a Resize throws, the next call tries the
    // growth again.
    if (m_recordTop == m_recordCapacity) {
        const std::int32_t capacity = m_recordCapacity < 8 ? 8 : m_recordCapacity * 2;
        for (auto& store : m_stores) store->Resize(static_cast<std::size_t>(capacity));
        // Freeing never allocates: the free list can hold every record.
        m_freeRecords.reserve(static_cast<std::size_t>(capacity));
        m_recordCapacity = capacity;
    }
    return m_recordTop++;
}

// A negative number is ignored, so callers can pass the original of an added row untested. A
// record must be freed once only, or two later allocations would get the same number and overwrite
// each other's cells.
void DataTable::FreeRecord(std::int32_t record) noexcept {
    if (record < 0) return;
    for (auto& store : m_stores) store->Release(record);
    m_freeRecords.push_back(record);
}

// Allocation may resize the stores, but from is a number and not an address, so it still names the
// same cells afterwards.
std::int32_t DataTable::CopyRecord(std::int32_t from) {
    const std::int32_t record = AllocateRecord();
    for (auto& store : m_stores) store->Copy(record, from);
    return record;
}

// m_stores and the column list run in parallel: entry i of both belongs to ordinal i. The whole
// class relies on this.
void DataTable::FillDefaults(std::int32_t record) {
    for (std::size_t i = 0; i < m_stores.size(); ++i) m_stores[i]->Set(record, m_columns.m_columns[i]->DefaultValue());
}

namespace {
// Whether a text is within a column's limit, counted in bytes first: a text no longer in bytes
// than the limit has no more code points either.
bool FitsMaxLength(const DataColumn& column, std::string_view text) {
    const auto limit = static_cast<std::size_t>(column.MaxLength());
    return text.size() <= limit || Utf8::CountCodePoints(text) <= limit;
}
}  // namespace

// Gives back a value the column can store: a copy if the kind matches, else a conversion. Any
// std::exception from the conversion becomes an ArgumentException that names the value, the column
// and the expected type.
Value DataTable::CoerceChecked(const DataColumn& column, const Value& value) const {
    Value converted;
    if (value.Kind() == column.Kind()) {
        converted = value;
    } else {
        try {
            converted = column.Type().Convert(value);
        } catch (const std::exception& e) {
            throw ArgumentException(std::string(e.what()) + " Couldn't store <" + value.ToString() + "> in " +
                                        column.ColumnName() + " Column.  Expected type is " +
                                        std::string(column.Type().FullName()) + ".",
                                    column.ColumnName());
        }
    }
    // A negative MaxLength means no limit. The limit counts code points, and bytes are compared
    // first because that is cheap: with a limit of 4, four two-byte letters take 8 bytes, so they
    // are counted and pass.
    if (column.MaxLength() >= 0 && converted.IsString()) {
        const std::string_view text = converted.GetString();
        if (text.size() > static_cast<std::size_t>(column.MaxLength()) &&
            Utf8::CountCodePoints(text) > static_cast<std::size_t>(column.MaxLength()))
            throw ArgumentException("Cannot set column '" + column.ColumnName() + "'. The value violates the MaxLength limit of this column.",
                                    column.ColumnName());
    }
    return converted;
}

Value DataTable::ReadCell(std::size_t ordinal, std::int32_t record) const { return m_stores[ordinal]->Get(record); }

// The key follows the order of the given columns, not their ordinals. That is why entry i of a
// child key can be compared with entry i of the parent key.
std::vector<Value> DataTable::KeyOf(const Columns_& columns, std::int32_t record) const {
    std::vector<Value> key;
    key.reserve(columns.size());
    for (const auto& column : columns) key.push_back(ReadCell(static_cast<std::size_t>(column->Ordinal()), record));
    return key;
}

std::string DataTable::KeyText(std::span<const Value> key) {
    std::string text;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i != 0) text += ", ";
        text += key[i].ToString();
    }
    return text;
}

// ---- row list and change tracking --------------------------------------------------------------

void DataTable::Attach(DataRow& row, const RowPtr& self) {
    // Listing comes first because it may need memory. If it throws, the row is still in the
    // detached set and has no reference to itself yet.
    List(row);
    m_detached->Erase(&row);
    // The row now keeps itself alive through its own pointer. The lists hold bare addresses, so
    // resetting m_self is what ends the table's ownership.
    row.m_self = self;
}

// Both lists get room, 16 entries at first and then double, before either is pushed to, so that
// entry i of one keeps matching entry i of the other. Sequence numbers only rise along the list,
// which lets iterators search it by halves.
void DataTable::List(DataRow& row) {
    if (m_rowList.size() == m_rowList.capacity()) {
        const std::size_t capacity = m_rowList.empty() ? 16 : m_rowList.size() * 2;
        m_rowList.reserve(capacity);
        m_rowSequence.reserve(capacity);
    }
    m_rowList.push_back(&row);
    m_rowSequence.push_back(m_nextSequence++);
    row.m_position = static_cast<std::int32_t>(m_rowList.size() - 1);
}

// Leaves a null in the list instead of closing the gap, so that other rows keep their positions
// and running iterators stay in place. CompactRows removes the gaps later. A row that has no
// position skips that step.
void DataTable::Unlist(DataRow& row) noexcept {
    // The changed rows know their rows by position: the row leaves them while it still has one.
    MarkUnchanged(row);
    if (row.m_position >= 0) {
        m_rowList[static_cast<std::size_t>(row.m_position)] = nullptr;
        ++m_holes;
        row.m_position = -1;
    }
    m_suspects->Erase(&row);
}

// Takes a listed row out for good, in whatever state it is. It leaves its index first, because the
// indexes are built over the same stores whose records are freed below.
void DataTable::Detach(DataRow& row) noexcept {
    if (row.m_current >= 0)
        UnindexCurrent(row);
    else if (row.m_original >= 0)
        UnindexDeleted(row);
    Unlist(row);
    if (row.m_proposed >= 0) FreeRecord(row.m_proposed);
    // An unchanged row uses one record for both versions. With original 4 and current 4, only the
    // next line frees 4; with original 4 and current 9, both go.
    if (row.m_current >= 0 && row.m_current != row.m_original) FreeRecord(row.m_current);
    FreeRecord(row.m_original);
    row.m_proposed = row.m_current = row.m_original = -1;
    row.m_table = nullptr;
    row.m_self.reset();  // the caller holds the row while it goes
}

// Moves the rows down over the gaps and keeps their order: [A, null, C, null, E] becomes [A, C, E]
// at positions 0, 1 and 2. Sequence numbers travel with their rows, and the changed set is told of
// each move because it finds rows by position.
void DataTable::CompactRows() noexcept {
    if (m_holes == 0) return;
    std::size_t to = 0;
    for (std::size_t from = 0; from < m_rowList.size(); ++from) {
        DataRow* row = m_rowList[from];
        if (row == nullptr) continue;
        row->m_position = static_cast<std::int32_t>(to);
        m_rowSequence[to] = m_rowSequence[from];
        m_changed->Moved(from, to);
        m_rowList[to++] = row;
    }
    m_rowList.resize(to);
    m_rowSequence.resize(to);
    m_changed->Truncate(to);
    m_holes = 0;
    // Iterators compare this number with the one they stored, and so notice that their index no
    // longer means the same row.
    ++m_epoch;
}

// Compacting costs a walk over the list, so it waits for more than 32 gaps that also make up over
// half of it: 40 gaps in 100 entries stay, 40 in 70 are closed. Unlist does not call this, so
// removing a single row moves no other.
void DataTable::MaybeCompactRows() noexcept {
    if (m_holes > 32 && m_holes * 2 > m_rowList.size()) CompactRows();
}

// The set's total rises only if the row was not yet marked, so a second edit of the same row is
// not counted twice. MarkUnchanged mirrors this.
void DataTable::MarkChanged(DataRow& row) {
    if (m_changed->Insert(&row) && m_dataSet != nullptr) ++m_dataSet->m_changedRows;
}

void DataTable::MarkUnchanged(DataRow& row) noexcept {
    if (m_changed->Erase(&row) && m_dataSet != nullptr) --m_dataSet->m_changedRows;
}

// Returns the records of a row that was not listed. Indexes need no update, as such a row was not
// in them, and the row's own numbers are left standing, so it must not use them afterwards.
void DataTable::ForgetDetachedRow(DataRow& row) noexcept {
    m_detached->Erase(&row);
    if (row.m_proposed >= 0) FreeRecord(row.m_proposed);
    if (row.m_current >= 0 && row.m_current != row.m_original) FreeRecord(row.m_current);
    FreeRecord(row.m_original);
}

namespace {

// How far ahead walks over many rows ask for the rows they reach next: a row is a separate
// allocation, and a walk with much work per row would otherwise wait for each one in turn.
constexpr std::size_t kRowsAhead = 8;

// Drops Unchanged from the mask: Added together with Unchanged becomes Added alone.
constexpr DataRowState ChangedOnly(DataRowState states) noexcept {
    return static_cast<DataRowState>(
        static_cast<std::int32_t>(states) &
        static_cast<std::int32_t>(DataRowState::Added | DataRowState::Modified | DataRowState::Deleted));
}

}  // namespace

bool DataTable::MostRowsChanged() const noexcept {
    // Every changed row is listed.
    return m_changed->Size() * 2 >= m_rowList.size() - m_holes;
}

// Calls visit in table order for each changed row in a wanted state. The visitor must not add,
// remove or compact rows, since the length of the list is read once and the rows are held as plain
// pointers.
template <class Visit>
void DataTable::VisitChangedInOrder(DataRowState states, Visit&& visit) const {
    if (m_changed->Empty()) return;
    // Only changed rows are visited, whatever else the mask names.
    const DataRowState wanted = ChangedOnly(states);
    // When they are most of the listed rows, the list is walked in its order: one row after
    // another, with no ordering step.
    if (MostRowsChanged()) {
        const std::size_t count = m_rowList.size();
        for (std::size_t i = 0; i < count; ++i) {
            // The entry ahead may be a gap, that is a null address; a prefetch of one does not
            // fault.
            if (i + kRowsAhead < count) __builtin_prefetch(m_rowList[i + kRowsAhead]);
            DataRow* row = m_rowList[i];
            if (row != nullptr && HasState(wanted, row->RowState())) visit(*row);
        }
        return;
    }
    // The changed set holds its rows in the order they changed (removals disturb it), and they lie
    // scattered in memory: each row is read once, and the sort, needed only when they are out of
    // table order, works on the positions copied beside them.
    std::vector<std::pair<std::int32_t, DataRow*>> placed;
    placed.reserve(m_changed->Size());
    for (DataRow* row : m_changed->Snapshot())
        if (HasState(wanted, row->RowState())) placed.emplace_back(row->m_position, row);
    const auto byPosition = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(placed.begin(), placed.end(), byPosition)) std::sort(placed.begin(), placed.end(), byPosition);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (i + kRowsAhead < placed.size()) __builtin_prefetch(placed[i + kRowsAhead].second);
        visit(*placed[i].second);
    }
}

std::vector<DataRow*> DataTable::ChangedRowsInOrder(DataRowState states) const {
    std::vector<DataRow*> rows;
    rows.reserve(m_changed->Size());
    VisitChangedInOrder(states, [&](DataRow& row) { rows.push_back(&row); });
    return rows;
}

bool DataTable::HasChanges() const noexcept { return !m_changed->Empty(); }

std::size_t DataTable::ChangedRowCount() const noexcept { return m_changed->Size(); }

// ---- indexes -----------------------------------------------------------------------------------

KeyIndex& DataTable::AcquireIndex(const Columns_& columns, bool unique) {
    // A second user of the same columns joins the existing index and only raises its counts, so
    // each write maintains one index however many constraints share it.
    for (auto& use : m_indexes) {
        if (use->Index->SameColumns(columns)) {
            ++use->Uses;
            if (unique) ++use->UniqueUses;
            return *use->Index;
        }
    }
    // The index keeps bare pointers to the stores. They survive growth of m_stores, which moves
    // the owning pointers and not the stores themselves.
    std::vector<const Detail::ColumnStore*> stores;
    for (const auto& column : columns) stores.push_back(m_stores[static_cast<std::size_t>(column->Ordinal())].get());
    auto use = std::make_unique<IndexUse>();
    use->Index = std::make_unique<KeyIndex>(columns, std::move(stores), false);
    use->Uses = 1;
    use->UniqueUses = unique ? 1 : 0;
    // The new index is filled before the table knows of it, so a failure here leaves the table as
    // it was. Insert's result is not looked at: duplicates among existing rows are not reported
    // from here.
    for (DataRow* row : m_rowList)
        if (row != nullptr && row->m_current >= 0) use->Index->Insert(row);
    m_indexes.push_back(std::move(use));
    for (const auto& column : columns) ++column->m_indexCount;
    return *m_indexes.back()->Index;
}

// The unique flag must be the one given to AcquireIndex, or UniqueUses drifts. The last release
// destroys the index, and references to it end with it.
void DataTable::ReleaseIndex(const KeyIndex* index, bool unique) noexcept {
    for (auto it = m_indexes.begin(); it != m_indexes.end(); ++it) {
        if ((*it)->Index.get() != index) continue;
        if (unique) --(*it)->UniqueUses;
        if (--(*it)->Uses == 0) {
            // The column list lives inside the index, so the counts are lowered before the entry
            // is erased.
            for (const auto& column : (*it)->Index->Columns()) --column->m_indexCount;
            m_indexes.erase(it);
        }
        return;
    }
}

bool DataTable::IndexesColumn(const DataColumn& column) const noexcept {
    return column.m_table == this && column.m_indexCount > 0;
}

// Enters the row in every index under its current record. While checks are deferred, a row for
// which Insert returns true on an index with a unique use is noted, so that VerifyDeferred looks
// at it again.
void DataTable::IndexCurrent(DataRow& row) {
    const bool deferred = ChecksDeferred();
    for (auto& use : m_indexes)
        if (use->Index->Insert(&row) && use->UniqueUses > 0 && deferred) NoteSuspect(row);
}

void DataTable::UnindexCurrent(DataRow& row) noexcept {
    for (auto& use : m_indexes) use->Index->Remove(&row);
}

// A deleted row stays listed until it is accepted or rejected, but has left the ordinary indexes.
// This separate index still finds it by primary key, so that a load can match it. Without a
// primary key there is none.
void DataTable::IndexDeleted(DataRow& row) {
    if (m_deletedIndex) m_deletedIndex->Insert(&row);
}

void DataTable::UnindexDeleted(DataRow& row) noexcept {
    if (m_deletedIndex) m_deletedIndex->Remove(&row);
}

// Drops the old index first, so without a primary key none remains. Deleted rows have no current
// record and are known by their original key. They are among the changed rows, so the whole list
// need not be walked.
void DataTable::RebuildDeletedIndex() {
    m_deletedIndex.reset();
    if (m_primaryKey == nullptr) return;
    std::vector<const Detail::ColumnStore*> stores;
    for (const auto& column : m_primaryKey->m_columns)
        stores.push_back(m_stores[static_cast<std::size_t>(column->Ordinal())].get());
    m_deletedIndex = std::make_unique<KeyIndex>(m_primaryKey->m_columns, std::move(stores), true);
    for (DataRow* row : m_changed->Snapshot())
        if (row->m_current < 0 && row->m_original >= 0) m_deletedIndex->Insert(row);
}

KeyIndex* DataTable::PrimaryIndex() const noexcept { return m_primaryKey != nullptr ? m_primaryKey->m_index : nullptr; }

// The value is a function static, so the returned address stays valid and can stand for a null
// cell without anyone storing one.
const Value* DataTable::LoadSource::UnmappedNull() noexcept {
    static const Value null = Value::DbNull();
    return &null;
}

// Finds the row an incoming record belongs to, first among current rows and then among deleted
// ones. It uses the primary key untested, so callers must make sure there is one. Null means that
// the values should become a new row.
DataRow* DataTable::FindForLoad(const LoadSource& values) {
    KeyIndex* index = PrimaryIndex();
    const auto& columns = m_primaryKey->m_columns;
    if (index->IsInt64()) {
        const DataColumn& column = *columns[0];
        const Value* raw = values.At(static_cast<std::size_t>(column.Ordinal()));
        if (raw == nullptr || raw->IsNull()) return nullptr;
        // A value already of the column's kind is read directly, which saves a converted copy for
        // each loaded row.
        const std::int64_t key = raw->Kind() == column.Kind() ? raw->GetInteger() : Coerce(column, *raw).GetInteger();
        DataRow* row = index->FindInt64(key);
        if (row == nullptr && m_deletedIndex && m_deletedIndex->Size() != 0) row = m_deletedIndex->FindInt64(key);
        // On a miss the caller goes on to add a row with this very key, so its place in the index
        // is fetched while the record is being filled.
        if (row == nullptr) index->PrefetchInt64(key);
        return row;
    }
    // A member buffer is reused so that a long load does not allocate a key for each row. Its
    // content lasts until the next call.
    m_scratch.clear();
    for (const auto& column : columns) {
        const Value* value = values.At(static_cast<std::size_t>(column->Ordinal()));
        if (value == nullptr || value->IsMissing()) return nullptr;
        m_scratch.push_back(Coerce(*column, *value));
    }
    DataRow* row = index->Find(m_scratch);
    if (row == nullptr && m_deletedIndex && m_deletedIndex->Size() != 0) row = m_deletedIndex->Find(m_scratch);
    return row;
}

// ---- checks ------------------------------------------------------------------------------------

void DataTable::ValidateRecord(const DataRow* row, std::int32_t record, const std::vector<std::size_t>* changed) const {
    // Checks run from cheap to costly: nulls, unique keys, then parents. The record is not yet in
    // use by the row, so a throw changes nothing. With a list of changed ordinals, columns and
    // constraints it does not touch are skipped; null means check everything.
    for (std::size_t i = 0; i < m_stores.size(); ++i) {
        const DataColumn& column = *m_columns.m_columns[i];
        if (column.AllowDBNull()) continue;
        if (changed != nullptr && std::find(changed->begin(), changed->end(), i) == changed->end()) continue;
        if (m_stores[i]->IsNull(record))
            throw NoNullAllowedException("Column '" + column.ColumnName() + "' does not allow nulls.", column.ColumnName());
    }
    for (const auto& constraint : m_constraints) {
        if (!constraint->m_unique) continue;
        const auto* unique = static_cast<const UniqueConstraint*>(constraint.get());
        if (!Covers(unique->m_columns, changed)) continue;
        // The row's present version is still in the index, so the row is passed along to be left
        // out. Otherwise an edit that keeps its key would collide with itself. A new record passes
        // null.
        if (unique->m_index->FindRecord(record, row) == nullptr) continue;
        const std::string key = KeyText(KeyOf(unique->m_columns, record));
        const bool single = unique->m_columns.size() == 1;
        throw ConstraintException((single ? "Column '" : "Columns '") + ColumnList(unique->m_columns) +
                                      (single ? "' is" : "' are") + " constrained to be unique.  Value '" + key +
                                      "' is already present.",
                                  unique->ConstraintName(), key);
    }
    for (const ForeignKeyConstraint* foreign : m_childOf) {
        if (!Covers(foreign->m_childColumns, changed)) continue;
        const std::vector<Value> key = KeyOf(foreign->m_childColumns, record);
        if (AnyNull(key)) continue;
        if (foreign->m_parentKey->m_index->Find(key) != nullptr) continue;
        // A row may refer to itself through a foreign key of its own table.
        if (foreign->RelatedTable() == this && KeysEqual(KeyOf(foreign->m_parentColumns, record), key)) continue;
        throw ConstraintException("ForeignKeyConstraint " + foreign->ConstraintName() + " requires the child key values (" +
                                      KeyText(key) + ") to exist in the parent table.",
                                  foreign->ConstraintName(), KeyText(key));
    }
}

// Refuses a delete or key change that would strand child rows. It must run before anything is
// altered, as it can still throw at no cost; ApplyParentChange does the follow-up afterwards. For
// a delete newRecord is not read, and callers pass -1.
void DataTable::CheckParentChange(const DataRow& row, std::int32_t newRecord, bool deleting) const {
    if (m_parentOf.empty() || row.m_current < 0) return;
    for (const ForeignKeyConstraint* foreign : m_parentOf) {
        const std::vector<Value> oldKey = KeyOf(foreign->m_parentColumns, row.m_current);
        if (AnyNull(oldKey)) continue;
        if (!deleting && KeysEqual(oldKey, KeyOf(foreign->m_parentColumns, newRecord))) continue;
        std::vector<DataRow*> children;
        foreign->m_childIndex->FindAll(oldKey, children);
        // A row that is its own child does not stand in its own way, as it goes or changes along
        // with its parent side.
        std::erase(children, &row);
        if (children.empty()) continue;
        // While uniqueness checks are deferred, another row may carry the same key. The children
        // then still have a parent and nothing is stranded.
        if (foreign->m_parentKey->m_index->Find(oldKey, &row) != nullptr) continue;
        const bool cascading = m_dataSet == nullptr || m_dataSet->EnableCascading();
        const Rule rule = deleting ? foreign->DeleteRule() : foreign->UpdateRule();
        // Two things block the change, cascading switched off or a rule of None, and both give way
        // when the child table defers its checks. In the remaining cases the cascade deals with
        // the children.
        if ((!cascading || rule == Rule::None) && !foreign->Table()->ChecksDeferred()) {
            throw ConstraintException(std::string(deleting ? "Cannot delete this row" : "Cannot make this change") +
                                          " because constraints are enforced on relation " + foreign->ConstraintName() +
                                          ", and " + (deleting ? "deleting this row" : "changing this value") +
                                          " will strand child rows.",
                                      foreign->ConstraintName(), KeyText(oldKey));
        }
    }
}

// Carries a finished delete or key change to the child rows. The row must already be indexed under
// its new state, while oldRecord must not be freed yet, because the old key is read from it.
void DataTable::ApplyParentChange(DataRow& row, std::int32_t oldRecord, std::int32_t newRecord, bool deleting) {
    if (m_parentOf.empty()) return;
    // Works on a copy of the list, as the cascades below run further table operations while the
    // loop is under way.
    const std::vector<ForeignKeyConstraint*> keys = m_parentOf;
    for (ForeignKeyConstraint* foreign : keys) {
        const std::vector<Value> oldKey = KeyOf(foreign->m_parentColumns, oldRecord);
        if (AnyNull(oldKey)) continue;
        std::vector<Value> newKey;
        if (!deleting) {
            newKey = KeyOf(foreign->m_parentColumns, newRecord);
            if (KeysEqual(oldKey, newKey)) continue;
        }
        std::vector<DataRow*> found;
        foreign->m_childIndex->FindAll(oldKey, found);
        std::erase(found, &row);
        if (found.empty()) continue;
        if (foreign->m_parentKey->m_index->Find(oldKey) != nullptr) continue;
        const bool cascading = m_dataSet == nullptr || m_dataSet->EnableCascading();
        const Rule rule = deleting ? foreign->DeleteRule() : foreign->UpdateRule();
        if (!cascading || rule == Rule::None) {
            // CheckParentChange let this pass only because the child table defers its checks. The
            // old key is kept so that the child's VerifyDeferred can look for children still
            // pointing at it.
            foreign->m_departedKeys.push_back(oldKey);
            continue;
        }
        // The children are held by shared pointers, because cascading to one may remove others
        // from their table and drop their last reference.
        std::vector<RowPtr> children;
        for (DataRow* child : found) children.push_back(child->m_self);
        DataTable& childTable = *foreign->Table();
        for (const RowPtr& child : children) {
            // An earlier step of this loop may already have deleted or removed this child, so it
            // is tested again just before use.
            if (child->m_table != &childTable || child->m_current < 0) continue;
            if (deleting && rule == Rule::Cascade) {
                childTable.DeleteRow(*child);
                continue;
            }
            std::vector<Change> changes;
            for (std::size_t i = 0; i < foreign->m_childColumns.size(); ++i) {
                const DataColumn& column = *foreign->m_childColumns[i];
                // If a parent key goes from 5 to 8, Cascade gives the children 8, SetNull gives
                // null, and the remaining rule the column default. newKey is empty for a delete,
                // but a cascading delete has already left the loop body above.
                Value value = rule == Rule::Cascade  ? newKey[i]
                              : rule == Rule::SetNull ? Value::DbNull()
                                                      : column.DefaultValue();
                changes.push_back({static_cast<std::size_t>(column.Ordinal()), childTable.Coerce(column, value)});
            }
            // An open edit started from the old key, and ending it later would bring that key
            // back, so it is dropped first.
            if (child->m_proposed >= 0) child->CancelEdit();
            // This goes through the child table's normal write, so its own checks run and its own
            // children are followed in turn.
            childTable.WriteCurrent(*child, changes);
        }
    }
}

// Says whether a row stored without checks must be looked at later: always if the table is a child
// in some foreign key, else only with a null in a not-null column. The row needs a current record.
// Duplicate keys are noted in IndexCurrent instead.
bool DataTable::NeedsDeferredCheck(const DataRow& row) const noexcept {
    if (!m_childOf.empty()) return true;
    for (std::size_t i = 0; i < m_stores.size(); ++i)
        if (!m_columns.m_columns[i]->AllowDBNull() && m_stores[i]->IsNull(row.m_current)) return true;
    return false;
}

void DataTable::NoteSuspect(DataRow& row) { m_suspects->Insert(&row); }

// Tests one constraint against every row that has a current record; deleted rows do not count. The
// first violation throws.
void DataTable::VerifyConstraintFully(Constraint& constraint) {
    if (auto* unique = dynamic_cast<UniqueConstraint*>(&constraint)) {
        for (DataRow* row : m_rowList) {
            if (row == nullptr || row->m_current < 0) continue;
            if (unique->m_index->FindRecord(row->m_current, row) == nullptr) continue;
            const std::string key = KeyText(KeyOf(unique->m_columns, row->m_current));
            throw ConstraintException("Failed to enable constraints. Constraint " + unique->ConstraintName() +
                                          " of table " + m_name + " is violated by the key (" + key + ").",
                                      unique->ConstraintName(), key);
        }
    } else if (auto* foreign = dynamic_cast<ForeignKeyConstraint*>(&constraint)) {
        for (DataRow* row : m_rowList) {
            if (row == nullptr || row->m_current < 0) continue;
            const std::vector<Value> key = KeyOf(foreign->m_childColumns, row->m_current);
            if (AnyNull(key) || foreign->m_parentKey->m_index->Find(key) != nullptr) continue;
            if (foreign->RelatedTable() == this && KeysEqual(KeyOf(foreign->m_parentColumns, row->m_current), key))
                continue;
            const std::string text = KeyText(key);
            throw ConstraintException("Failed to enable constraints. ForeignKeyConstraint " + foreign->ConstraintName() +
                                          " requires the child key values (" + text + ") to exist in the parent table.",
                                      foreign->ConstraintName(), text);
        }
    }
    // Reached only if no row failed, so after a throw the constraint stays marked and the next
    // verification scans it again.
    constraint.m_unverified = false;
}

// Settles what was put off, from broad to narrow: marked constraints, the null check over all
// rows, single suspect rows, then parent keys that went away. Each item is ticked off only after
// it passed, so a throw leaves the rest pending for another try.
void DataTable::VerifyDeferred() {
    for (const auto& constraint : m_constraints)
        if (constraint->m_unverified) VerifyConstraintFully(*constraint);
    if (m_nullsUnverified) {
        for (DataRow* row : m_rowList)
            if (row != nullptr && row->m_current >= 0) ValidateRecord(row, row->m_current, nullptr);
        m_nullsUnverified = false;
    }
    for (DataRow* row : m_suspects->Snapshot()) {
        // A suspect may have been deleted since it was noted, and then has no current values to
        // check. It is simply dropped from the set.
        if (row->m_table == this && row->m_position >= 0 && row->m_current >= 0) {
            try {
                ValidateRecord(row, row->m_current, nullptr);
            } catch (const NoNullAllowedException& e) {
                // Both kinds are thrown again as the same kind with a longer message, so callers
                // can still tell a null from a broken constraint.
                throw NoNullAllowedException("Failed to enable constraints. " + std::string(e.what()), e.ConstraintName());
            } catch (const ConstraintException& e) {
                throw ConstraintException("Failed to enable constraints. " + std::string(e.what()), e.ConstraintName(),
                                          e.Key());
            }
        }
        m_suspects->Erase(row);
    }
    m_suspects->ShrinkToFit();
    for (ForeignKeyConstraint* foreign : m_childOf) {
        auto& departed = foreign->m_departedKeys;
        // Taken from the back, so a key is removed as soon as it passes. It passes if no child
        // uses it any more or if a parent with that key has come back.
        while (!departed.empty()) {
            const std::vector<Value>& key = departed.back();
            std::vector<DataRow*> children;
            foreign->m_childIndex->FindAll(key, children);
            if (!children.empty() && foreign->m_parentKey->m_index->Find(key) == nullptr) {
                const std::string text = KeyText(key);
                throw ConstraintException("Failed to enable constraints. ForeignKeyConstraint " +
                                              foreign->ConstraintName() + " requires the child key values (" + text +
                                              ") to exist in the parent table.",
                                          foreign->ConstraintName(), text);
            }
            departed.pop_back();
        }
    }
}

// ---- row operations ----------------------------------------------------------------------------

void DataTable::WriteCurrent(DataRow& row, std::span<const Change> changes) {
    // A write that no index sees and that leaves no not-null column null cannot fail a check and
    // moves no row in any index: it goes in place. A not-null column among such columns still
    // takes the checked path below while the checks are deferred, which remembers the row for
    // the check to come.
    bool keyed = false;
    bool notNull = false;
    for (const Change& change : changes) {
        const DataColumn& column = *m_columns.m_columns[change.Ordinal];
        // A null for a not-null column counts as keyed too, which sends it to the checked path,
        // where it is refused or remembered.
        if (column.m_indexCount > 0 || (!column.AllowDBNull() && change.NewValue.IsNull())) keyed = true;
        if (!column.AllowDBNull()) notNull = true;
    }
    if (!keyed && (!notNull || !ChecksDeferred())) {
        // An unchanged row shares one record between both versions, and writing into it would
        // overwrite the original. An added or already modified row has a current record of its own
        // and is written directly.
        if (row.m_original == row.m_current) StartModified(row);
        for (const Change& change : changes) m_stores[change.Ordinal]->Set(row.m_current, change.NewValue);
        return;
    }
    // The changes go into a full copy, and the row keeps its old record until all checks have
    // passed. A failure frees the copy and leaves the row as it was.
    const std::int32_t record = CopyRecord(row.m_current);
    std::vector<std::size_t> ordinals;
    try {
        for (const Change& change : changes) {
            m_stores[change.Ordinal]->Set(record, change.NewValue);
            ordinals.push_back(change.Ordinal);
        }
        // Only constraints touching the written columns are tested, because the others held before
        // and their values are unchanged.
        if (!ChecksDeferred()) ValidateRecord(&row, record, &ordinals);
        CheckParentChange(row, record, false);
    } catch (...) {
        FreeRecord(record);
        throw;
    }
    CommitRecord(row, record);
    if (ChecksDeferred() && NeedsDeferredCheck(row)) NoteSuspect(row);
}

// Splits the shared record of an unchanged row: original 4, current 4 becomes original 4, current
// 9. The row is marked before it takes the new record, so a failure leaves it unchanged.
void DataTable::StartModified(DataRow& row) {
    const std::int32_t record = CopyRecord(row.m_original);
    try {
        MarkChanged(row);
    } catch (...) {
        FreeRecord(record);
        throw;
    }
    row.m_current = record;
}

// Makes a checked record the current one. The row leaves the indexes under its old key before the
// swap and enters them under the new one after it.
void DataTable::CommitRecord(DataRow& row, std::int32_t newRecord) {
    const std::int32_t oldRecord = row.m_current;
    UnindexCurrent(row);
    row.m_current = newRecord;
    IndexCurrent(row);
    MarkChanged(row);
    ApplyParentChange(row, oldRecord, newRecord, false);
    // Freed last, because the cascade reads the old key from it. If it is also the original it
    // stays: from 4/4 to 4/9 nothing is freed, and from 4/9 to 4/12 record 9 is.
    if (oldRecord != row.m_original) FreeRecord(oldRecord);
}

// An added row, which has no original, leaves the table at once. Any other row stays listed with
// just its original record, so that the delete can be accepted or rejected later.
void DataTable::DeleteRow(DataRow& row) {
    // Holds the row until the end: the reset of m_self below, or a cascade, could otherwise
    // destroy it while it is in use.
    const RowPtr keep = row.m_self;
    if (row.m_table != this || row.m_position < 0)
        throw RowNotInTableException("Cannot perform this operation on a row not in the table.");
    if (row.m_current < 0) throw DeletedRowInaccessibleException("Cannot delete this row since it's already deleted.");
    row.CancelEdit();
    // The last step that may refuse the delete on account of child rows, placed before the row is
    // taken from any index.
    CheckParentChange(row, -1, true);
    const std::int32_t old = row.m_current;
    UnindexCurrent(row);
    if (row.m_original < 0) {
        Unlist(row);
        // The row is already out of list and index here, so cascades cannot find it as a parent.
        // Its record is freed only afterwards, as they read the old key from it.
        ApplyParentChange(row, old, -1, true);
        FreeRecord(old);
        row.m_current = -1;
        row.m_table = nullptr;
        row.m_self.reset();
        return;
    }
    row.m_current = -1;
    IndexDeleted(row);
    MarkChanged(row);
    ApplyParentChange(row, old, -1, true);
    if (old != row.m_original) FreeRecord(old);
}

// Removes the row with no Deleted state left behind. Going through DeleteRow first makes the
// delete rules and cascades apply.
void DataTable::RemoveRow(DataRow& row) {
    const RowPtr keep = row.m_self;
    if (row.m_table != this || row.m_position < 0)
        throw ArgumentException("The given DataRow is not in the current DataRowCollection.", "row");
    if (row.m_current >= 0) DeleteRow(row);
    // An added row has already left the table in DeleteRow. This line finishes the others, which
    // are still listed as deleted.
    if (row.m_table == this && row.m_position >= 0) Detach(row);
}

void DataTable::AcceptRow(DataRow& row) {
    if (row.m_table != this || row.m_position < 0) return;
    const RowPtr keep = row.m_self;
    // Accepting also commits an open edit. That can throw on a broken constraint, and the row is
    // then not accepted.
    if (row.m_proposed >= 0) EndEditRow(row);
    if (row.m_current < 0) {
        // Accepting a delete means that the original is no longer needed, so the row leaves the
        // table.
        Detach(row);
        return;
    }
    // From original 4 and current 9, record 4 is freed and both become 9. For an added row the
    // original is -1, which FreeRecord ignores.
    if (row.m_original != row.m_current) {
        FreeRecord(row.m_original);
        row.m_original = row.m_current;
    }
    MarkUnchanged(row);
}

// Puts the row back to its original version, whatever its state, after dropping an open edit.
void DataTable::RejectRow(DataRow& row) {
    if (row.m_table != this || row.m_position < 0) return;
    const RowPtr keep = row.m_self;
    row.CancelEdit();
    // An added row has nothing to return to and leaves the table. Children may already point at
    // it, and no rule is applied to them here, so its keys are noted for the child tables' next
    // verification.
    if (row.m_original < 0) {
        for (ForeignKeyConstraint* foreign : m_parentOf) {
            std::vector<Value> key = KeyOf(foreign->m_parentColumns, row.m_current);
            if (!AnyNull(key)) foreign->m_departedKeys.push_back(std::move(key));
        }
        Detach(row);
        return;
    }
    // Rejecting a delete: the row moves from the index of deleted rows back into the ordinary
    // ones, under its original record.
    if (row.m_current < 0) {
        UnindexDeleted(row);
        row.m_current = row.m_original;
        IndexCurrent(row);
    } else if (row.m_current != row.m_original) {
        // The row must leave the indexes under its edited key before the switch, or that entry
        // would stay behind.
        UnindexCurrent(row);
        const std::int32_t old = row.m_current;
        row.m_current = row.m_original;
        IndexCurrent(row);
        FreeRecord(old);
    }
    MarkUnchanged(row);
}

// Starting an edit twice keeps the first one. Without a current record, an original tells a
// deleted row from one that was removed altogether.
void DataTable::BeginEditRow(DataRow& row) {
    if (row.m_proposed >= 0) return;
    if (row.m_current < 0) {
        if (row.m_original >= 0) throw DeletedRowInaccessibleException("Cannot edit a deleted row.");
        throw RowNotInTableException("This row has been removed from a table and does not have any data.");
    }
    // Edits go into this copy. The current record and the indexes stay as they are until
    // EndEditRow.
    row.m_proposed = CopyRecord(row.m_current);
}

void DataTable::EndEditRow(DataRow& row) {
    if (row.m_proposed < 0) return;
    // A row not yet listed is in no index and has no children to care for, so the records are just
    // swapped. Its values are checked when it is added.
    if (row.m_position < 0) {
        FreeRecord(row.m_current);
        row.m_current = row.m_proposed;
        row.m_proposed = -1;
        return;
    }
    // If this or the next check throws, m_proposed is still set, so the edit stays open and can be
    // corrected or cancelled.
    if (!ChecksDeferred()) ValidateRecord(&row, row.m_proposed, nullptr);
    CheckParentChange(row, row.m_proposed, false);
    const std::int32_t record = row.m_proposed;
    // Cleared before the commit, so that one field alone holds the record while cascades run.
    // Otherwise a CancelEdit reaching this row could free its new current record.
    row.m_proposed = -1;
    CommitRecord(row, record);
    if (ChecksDeferred() && NeedsDeferredCheck(row)) NoteSuspect(row);
}

void DataTable::FillRecord(std::int32_t record, std::span<const Value> values, std::int32_t fallback) {
    FillRecord(record, LoadSource{values, {}, false}, fallback);
}

void DataTable::FillRecord(std::int32_t record, const LoadSource& values, std::int32_t fallback) {
    for (std::size_t i = 0; i < m_stores.size(); ++i) {
        const DataColumn& column = *m_columns.m_columns[i];
        const Value* value = values.At(i);
        if (value == nullptr || value->IsMissing()) {
            // Columns left out of the input take their value from the fallback record, which lets
            // a partial load keep what an existing row has. New rows pass -1 and get the column
            // default.
            if (fallback >= 0)
                m_stores[i]->Copy(record, fallback);
            else
                m_stores[i]->Set(record, column.DefaultValue());
        } else if (value->Kind() == column.Kind() && (column.MaxLength() < 0 || !value->IsString() ||
                                                     FitsMaxLength(column, value->GetString()))) {
            // Stored as it is: no converted copy of the value first.
            m_stores[i]->Set(record, *value);
        } else {
            // Values of another kind are converted here. A text above the length limit comes this
            // way too, even though its kind matches, so that Coerce decides on it.
            m_stores[i]->Set(record, Coerce(column, *value));
        }
    }
}

// Adds a row as unchanged: original and current share one record and it is not marked. The record
// is checked before any row exists, hence the null row.
DataTable::RowPtr DataTable::AddLoadedRow(const LoadSource& values) {
    const std::int32_t record = AllocateRecord();
    try {
        FillRecord(record, values, -1);
        if (!ChecksDeferred()) ValidateRecord(nullptr, record, nullptr);
    } catch (...) {
        FreeRecord(record);
        throw;
    }
    auto row = std::make_shared<DataRow>(DataRow::Token{}, this, record);
    row->m_original = record;
    List(*row);
    row->m_self = row;
    IndexCurrent(*row);
    if (ChecksDeferred() && NeedsDeferredCheck(*row)) NoteSuspect(*row);
    return row;
}

// Merges incoming values into an existing row. With OverwriteChanges, or if the row is unchanged,
// they replace both versions and pending changes go. Otherwise they replace the original alone and
// the pending changes stay.
void DataTable::LoadInto(DataRow& row, const LoadSource& values, LoadOption option) {
    const DataRowState state = row.RowState();
    // Columns missing from the input keep the original value; an added row has no original and
    // falls back on its current one.
    const std::int32_t fallback = row.m_original >= 0 ? row.m_original : row.m_current;
    const std::int32_t record = AllocateRecord();
    const bool becomesCurrent = option == LoadOption::OverwriteChanges || state == DataRowState::Unchanged;
    try {
        FillRecord(record, values, fallback);
        // A record that becomes only the original version is in no ordinary index, so it is not
        // held to the constraints here.
        if (becomesCurrent && !ChecksDeferred()) ValidateRecord(&row, record, nullptr);
    } catch (...) {
        FreeRecord(record);
        throw;
    }
    if (becomesCurrent) {
        // The row leaves the index it is in now, which for a deleted row is the separate one,
        // before any record is freed.
        if (row.m_current >= 0)
            UnindexCurrent(row);
        else
            UnindexDeleted(row);
        if (row.m_proposed >= 0) FreeRecord(row.m_proposed);
        if (row.m_current >= 0 && row.m_current != row.m_original) FreeRecord(row.m_current);
        FreeRecord(row.m_original);
        row.m_proposed = -1;
        row.m_original = row.m_current = record;
        IndexCurrent(row);
        MarkUnchanged(row);
        if (ChecksDeferred() && NeedsDeferredCheck(row)) NoteSuspect(row);
        return;
    }
    // Preserving pending changes: the incoming values become the original version only.
    if (state == DataRowState::Deleted) {
        // A deleted row is found by its original key, so replacing the original means taking it
        // out of that index and entering it again.
        UnindexDeleted(row);
        FreeRecord(row.m_original);
        row.m_original = record;
        IndexDeleted(row);
    } else {
        // An added row gains an original here: from -1 and 9 it goes to 12 and 9, so it now has a
        // version to return to on reject.
        if (row.m_original >= 0) FreeRecord(row.m_original);
        row.m_original = record;
    }
    MarkChanged(row);
}

std::shared_ptr<DataRow> DataTable::LoadDataRow(std::span<const Value> values, LoadOption option) {
    return LoadFrom(LoadSource{values, {}, false}, option);
}

std::shared_ptr<DataRow> DataTable::LoadDataRow(std::span<const Value> record, std::span<const std::int32_t> columnMap,
                                                LoadOption option) {
    return LoadFrom(LoadSource{record, columnMap, true}, option);
}

// Updates the row with the same primary key or adds a new one. Without a primary key nothing can
// match, so each call adds a row.
std::shared_ptr<DataRow> DataTable::LoadFrom(const LoadSource& values, LoadOption option) {
    if (m_primaryKey != nullptr) {
        if (DataRow* row = FindForLoad(values)) {
            const RowPtr keep = row->m_self;
            LoadInto(*row, values, option);
            return keep;
        }
    }
    return AddLoadedRow(values);
}

// A flag and not a count: one EndLoadData ends the load however often this was called.
void DataTable::BeginLoadData() noexcept { m_loading = true; }

// The flag is cleared first so that ChecksDeferred then reflects the DataSet alone. If the set
// still defers, verification is left to it. If verification throws, loading has ended all the
// same.
void DataTable::EndLoadData() {
    if (!m_loading) return;
    m_loading = false;
    MaybeCompactRows();
    if (!ChecksDeferred()) VerifyDeferred();
}

// The caller owns the new row. The table notes only its address, so that it can cut the link if
// the table goes first.
std::shared_ptr<DataRow> DataTable::NewRow() {
    const std::int32_t record = AllocateRecord();
    std::shared_ptr<DataRow> row;
    try {
        FillDefaults(record);
        row = std::make_shared<DataRow>(DataRow::Token{}, this, record);
    } catch (...) {
        FreeRecord(record);
        throw;
    }
    // From here on the row frees its record when it goes.
    m_detached->Insert(row.get());
    return row;
}

void DataTable::AcceptChanges() {
    // From the last member back, so that each row leaving the set leaves from its end; the rows
    // ahead are fetched meanwhile.
    const std::vector<DataRow*> rows = m_changed->Snapshot();
    // The walk uses a copy, because AcceptRow takes rows out of the changed set. Testing before
    // the decrement ends the loop at 0 without wrapping, also for an empty set.
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (i >= kRowsAhead) __builtin_prefetch(rows[i - kRowsAhead]);
        AcceptRow(*rows[i]);
    }
    m_changed->ShrinkToFit();
    MaybeCompactRows();
}

void DataTable::AcceptRows(std::span<DataRow* const> rows) {
    // An Added or Modified row of the table is always among its changed rows: as many distinct
    // ones as the table has changed rows are all of them. They are accepted in one pass over the
    // rows; the records they give up are freed once every row has qualified, and a row that does
    // not gives the rows before it their original records back.
    if (rows.size() == m_changed->Size()) {
        std::vector<std::int32_t> released(rows.size());
        std::size_t done = 0;
        for (; done < rows.size(); ++done) {
            if (done + kRowsAhead < rows.size()) __builtin_prefetch(rows[done + kRowsAhead]);
            DataRow& row = *rows[done];
            // A row given twice fails the last test the second time, because the first pass made
            // both records equal. This is what allows the match in number to prove that every
            // changed row is present. Deleted rows and open edits also go to the slower path
            // below.
            if (row.m_table != this || row.m_position < 0 || row.m_current < 0 || row.m_proposed >= 0 ||
                row.m_original == row.m_current)
                break;
            released[done] = row.m_original;
            row.m_original = row.m_current;
        }
        if (done == rows.size()) {
            // Added rows had no original and left -1 here, so there is nothing to free for them.
            for (const std::int32_t record : released)
                if (record >= 0) FreeRecord(record);
            // Clearing the set at once bypasses MarkUnchanged, so the DataSet's total is lowered
            // here in one step.
            if (m_dataSet != nullptr) m_dataSet->m_changedRows -= m_changed->Size();
            m_changed->Clear();
            MaybeCompactRows();
            return;
        }
        for (std::size_t i = 0; i < done; ++i) rows[i]->m_original = released[i];
    }
    for (DataRow* row : rows) row->AcceptChanges();
}

void DataTable::RejectChanges() {
    std::vector<DataRow*> rows = m_changed->Snapshot();
    // Added rows go first, so that a deleted row coming back does not meet a new row with its key.
    std::stable_partition(rows.begin(), rows.end(), [](const DataRow* row) { return row->m_original < 0; });
    for (DataRow* row : rows) RejectRow(*row);
    m_changed->ShrinkToFit();
    MaybeCompactRows();
}

// All refusals come first, so a throw leaves the table untouched. Rows of this same table do not
// block it, as they go too. Detached rows from NewRow are left alone.
void DataTable::Clear() {
    for (ForeignKeyConstraint* foreign : m_parentOf) {
        DataTable* child = foreign->Table();
        if (child == this || child->ChecksDeferred()) continue;
        if (foreign->m_childIndex->Size() != 0)
            throw ConstraintException("Cannot clear table " + m_name + " because ForeignKeyConstraint " +
                                          foreign->ConstraintName() + " enforces constraints and there are child rows in " +
                                          child->TableName() + ".",
                                      foreign->ConstraintName(), {});
    }
    // A child table that defers its checks may now hold keys without parents. The whole constraint
    // is marked for a full scan, which saves noting each key that goes.
    for (ForeignKeyConstraint* foreign : m_parentOf)
        if (foreign->Table() != this && foreign->Table()->ChecksDeferred()) foreign->m_unverified = true;
    // Keeps every row alive until the lists are empty, so that none is destroyed while the table
    // is half cleared.
    std::vector<RowPtr> keep;
    keep.reserve(m_rowList.size() - m_holes);
    // Emptying the indexes as a whole saves a removal for each row, and it happens while the rows
    // still have the records they were indexed by.
    for (auto& use : m_indexes) use->Index->Clear();
    if (m_deletedIndex) m_deletedIndex->Clear();
    for (DataRow* row : m_rowList) {
        if (row == nullptr) continue;
        keep.push_back(row->m_self);
        // The changed set finds a row by its position, so this comes before the position is reset.
        MarkUnchanged(*row);
        if (row->m_proposed >= 0) FreeRecord(row->m_proposed);
        if (row->m_current >= 0 && row->m_current != row->m_original) FreeRecord(row->m_current);
        FreeRecord(row->m_original);
        row->m_proposed = row->m_current = row->m_original = row->m_position = -1;
        row->m_table = nullptr;
        row->m_self.reset();
    }
    m_rowList.clear();
    m_rowSequence.clear();
    m_holes = 0;
    ++m_epoch;
    m_suspects->Clear();
    m_changed->Reset();
}

// Copies columns and unique constraints but no rows. Foreign keys are left out. Constraint columns
// are looked up in the copy by ordinal, which works because the columns were added in the same
// order.
std::shared_ptr<DataTable> DataTable::Clone() const {
    auto clone = std::make_shared<DataTable>(m_name);
    for (const auto& column : m_columns) clone->Columns().Add(std::make_shared<DataColumn>(*column));
    for (const auto& constraint : m_constraints) {
        const auto* unique = dynamic_cast<const UniqueConstraint*>(constraint.get());
        if (unique == nullptr) continue;
        std::vector<std::shared_ptr<DataColumn>> columns;
        for (const auto& column : unique->m_columns)
            columns.push_back(clone->Columns().At(static_cast<std::size_t>(column->Ordinal())));
        clone->Constraints().Add(
            std::make_shared<UniqueConstraint>(unique->ConstraintName(), std::move(columns), unique->IsPrimaryKey()));
    }
    return clone;
}

std::shared_ptr<DataTable> DataTable::GetChanges(DataRowState states) const { return GetChanges(states, {}); }

std::shared_ptr<DataTable> DataTable::GetChanges(DataRowState states,
                                                 const std::function<bool(const DataRow&)>& keep) const {
    std::vector<DataRow*> rows = ChangedRowsInOrder(states);
    if (keep) std::erase_if(rows, [&](const DataRow* row) { return !keep(*row); });
    // No matching change gives null and not an empty table, so callers must test the result.
    if (rows.empty()) return nullptr;
    auto copy = Clone();
    // The clone has the same columns in the same order, so column i maps to column i.
    std::vector<int> identity(m_columns.Count());
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<int>(i);
    for (const DataRow* row : rows) copy->ImportRecords(*row, identity, false);
    return copy;
}

// Gives, for each column here, its index in the source by name, or -1 if it has none. For columns
// Id, Name, Note and a source with Name, Id the map is {1, 0, -1}.
std::vector<int> DataTable::MapColumnsFrom(const DataTable& source) const {
    std::vector<int> map(m_columns.Count(), -1);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = source.Columns().IndexOf(m_columns[i].ColumnName());
    return map;
}

// A row that is not listed in a table is passed over without an error.
void DataTable::ImportRow(const DataRow& row) {
    if (row.m_table == nullptr || row.m_position < 0) return;
    ImportRecords(row, MapColumnsFrom(*row.m_table), true);
}

// Copies both versions of a row so that it arrives in the same state as in its source: added,
// modified, deleted or unchanged. Columns mapped to -1 get their default.
DataTable::RowPtr DataTable::ImportRecords(const DataRow& source, const std::vector<int>& map, bool validate) {
    const DataTable& from = *source.m_table;
    std::int32_t original = -1, current = -1;
    auto copy = [&](std::int32_t sourceRecord) {
        const std::int32_t record = AllocateRecord();
        try {
            for (std::size_t i = 0; i < map.size(); ++i) {
                const DataColumn& column = *m_columns.m_columns[i];
                if (map[i] < 0)
                    m_stores[i]->Set(record, column.DefaultValue());
                else
                    m_stores[i]->Set(record, Coerce(column, from.ReadCell(static_cast<std::size_t>(map[i]), sourceRecord)));
            }
        } catch (...) {
            // A value that cannot be converted ends the copy, and the half-filled record goes back
            // at once, as no variable outside holds it yet.
            FreeRecord(record);
            throw;
        }
        return record;
    };
    try {
        if (source.m_original >= 0) original = copy(source.m_original);
        // An unchanged source shares one record, and the copy must do so too: separate but equal
        // records would make the new row count as changed.
        if (source.m_current >= 0) current = source.m_current == source.m_original ? original : copy(source.m_current);
        if (validate && current >= 0 && !ChecksDeferred()) ValidateRecord(nullptr, current, nullptr);
    } catch (...) {
        // A shared record is freed only once, and versions not copied yet are -1 and ignored.
        if (current != original) FreeRecord(current);
        FreeRecord(original);
        throw;
    }
    return AddRecords(original, current);
}

// Takes over both records and frees them if the row cannot be listed, so callers must not free
// them again.
DataTable::RowPtr DataTable::AddRecords(std::int32_t original, std::int32_t current) {
    RowPtr row;
    try {
        row = std::make_shared<DataRow>(DataRow::Token{}, this, current);
        List(*row);
    } catch (...) {
        if (current != original) FreeRecord(current);
        FreeRecord(original);
        throw;
    }
    row->m_original = original;
    row->m_self = row;
    if (current >= 0) {
        IndexCurrent(*row);
        if (ChecksDeferred() && NeedsDeferredCheck(*row)) NoteSuspect(*row);
    } else {
        IndexDeleted(*row);
    }
    // The pair decides the state: (-1, 9) and (4, 9) and (4, -1) are marked as changed, (4, 4) is
    // not.
    if (original != current) MarkChanged(*row);
    return row;
}

// The store goes to the end, so the column must take the last ordinal. It is sized and filled
// first, so a failure leaves the existing stores as they were. The default reaches every record
// handed out so far, whichever version of a row it serves.
void DataTable::OnColumnAdded(DataColumn& column) {
    auto store = Detail::MakeColumnStore(column.Kind());
    store->Resize(static_cast<std::size_t>(m_recordCapacity));
    if (!column.DefaultValue().IsNull())
        for (std::int32_t record = 0; record < m_recordTop; ++record) store->Set(record, column.DefaultValue());
    m_stores.push_back(std::move(store));
}

// Indexes hold bare pointers to stores, so none may still use this column. Later stores move down
// by one, and the ordinals of their columns have to follow.
void DataTable::OnColumnRemoved(std::size_t ordinal) {
    m_stores.erase(m_stores.begin() + static_cast<std::ptrdiff_t>(ordinal));
}

std::vector<std::shared_ptr<DataColumn>> DataTable::PrimaryKey() const {
    return m_primaryKey != nullptr ? m_primaryKey->m_columns : std::vector<std::shared_ptr<DataColumn>>{};
}

// Setting the same columns again changes nothing, which saves rebuilding the key. An empty list
// just removes it.
void DataTable::SetPrimaryKey(std::vector<std::shared_ptr<DataColumn>> columns) {
    if (m_primaryKey != nullptr) {
        if (!columns.empty() && columns == m_primaryKey->m_columns) return;
        m_constraints.Remove(*m_primaryKey);
    }
    if (columns.empty()) return;
    std::string name = "PK";
    // Takes the first free name in the order PK, PK1, PK2 and so on.
    for (int n = 1; m_constraints.Find(name) != nullptr; ++n) name = "PK" + std::to_string(n);
    m_constraints.Add(std::make_shared<UniqueConstraint>(std::move(name), std::move(columns), true));
}

// ---- selection ---------------------------------------------------------------------------------

template <class Keep>
std::vector<std::shared_ptr<DataRow>> DataTable::SelectRows(DataRowState states, Keep&& keep) const {
    std::vector<std::shared_ptr<DataRow>> result;
    // Unchanged rows are found only in the full list, so asking for them costs a walk over it.
    // Other masks need just the changed rows. Both ways return rows in table order.
    if (HasState(states, DataRowState::Unchanged)) {
        const std::size_t count = m_rowList.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i + kRowsAhead < count) __builtin_prefetch(m_rowList[i + kRowsAhead]);
            const DataRow* row = m_rowList[i];
            if (row != nullptr && HasState(states, row->RowState()) && keep(*row)) result.push_back(row->m_self);
        }
        return result;
    }
    result.reserve(m_changed->Size());
    VisitChangedInOrder(states, [&](const DataRow& row) {
        if (keep(row)) result.push_back(row.m_self);
    });
    return result;
}

std::vector<std::shared_ptr<DataRow>> DataTable::Select(std::string_view filter, DataRowState states) const {
    struct Condition {
        std::size_t Ordinal;
        Value Literal;
    };
    std::vector<Condition> conditions;
    // Each condition is resolved once, to an ordinal and a literal of the column's kind, so that
    // testing a row is only a compare in the store. Unknown columns and unreadable literals throw
    // before any row is looked at.
    for (const Detail::FilterCondition& parsed : Detail::ParseRowFilter(filter)) {
        const int ordinal = m_columns.IndexOf(parsed.Column);
        if (ordinal < 0) throw EvaluateException("Cannot find column [" + parsed.Column + "].");
        const DataColumn& column = m_columns[static_cast<std::size_t>(ordinal)];
        Value literal;
        if (column.Kind() == ValueKind::String) {
            literal = Value(parsed.Literal);
        } else {
            auto parsedValue = column.Type().TryParse(parsed.Literal);
            if (!parsedValue)
                throw EvaluateException("Cannot perform '=' operation on " + std::string(column.Type().FullName()) +
                                        " and '" + parsed.Literal + "'.");
            literal = *parsedValue;
        }
        conditions.push_back({static_cast<std::size_t>(ordinal), std::move(literal)});
    }
    return SelectRows(states, [&](const DataRow& row) {
        // A deleted row has no current values and is matched on its original ones. All conditions
        // must hold, and with none every row in the wanted states matches.
        const std::int32_t record = row.m_current >= 0 ? row.m_current : row.m_original;
        for (const Condition& condition : conditions)
            if (!m_stores[condition.Ordinal]->Equals(record, condition.Literal)) return false;
        return true;
    });
}

std::vector<std::shared_ptr<DataRow>> DataTable::Select(DataRowState states,
                                                        const std::function<bool(const DataRow&)>& keep) const {
    // An empty function would throw when called, so it is taken to mean every row in the wanted
    // states.
    if (!keep) return SelectRows(states, [](const DataRow&) { return true; });
    return SelectRows(states, keep);
}

// ---- DataRowCollection -------------------------------------------------------------------------

DataRowCollection::Iterator::Iterator(const DataTable* table, std::size_t index) noexcept
    : m_table(table), m_index(index), m_epoch(table->m_epoch) {
    Settle(false);
}

// Brings the iterator to a listed row, or to the end. With pastCurrent it first steps over the
// present row. Positions do not move within one epoch, so the index is enough then; gaps are
// skipped either way.
void DataRowCollection::Iterator::Settle(bool pastCurrent) noexcept {
    if (m_table == nullptr) return;
    const auto& list = m_table->m_rowList;
    if (m_epoch != m_table->m_epoch) {
        // The list was compacted (or cleared): find the place again by the order in which rows
        // were listed, whether or not the current row is still there.
        const auto& sequence = m_table->m_rowSequence;
        // At sequence 3 with the list compacted to [3, 4, 5], lower_bound gives index 0, the same
        // row, and upper_bound gives 1, the next. If row 3 is gone and the list is [4, 5], both
        // give index 0, so no row is skipped or repeated.
        const auto at = pastCurrent ? std::upper_bound(sequence.begin(), sequence.end(), m_sequence)
                                    : std::lower_bound(sequence.begin(), sequence.end(), m_sequence);
        m_index = m_sequence == 0 ? 0 : static_cast<std::size_t>(at - sequence.begin());
        m_epoch = m_table->m_epoch;
    } else if (pastCurrent) {
        ++m_index;
    }
    while (m_index < list.size() && list[m_index] == nullptr) ++m_index;
    if (m_index < list.size()) m_sequence = m_table->m_rowSequence[m_index];
}

// Settling first means that if the row was removed meanwhile, the next listed one is returned. At
// the end, at() throws.
std::shared_ptr<DataRow> DataRowCollection::Iterator::operator*() const {
    auto& self = const_cast<Iterator&>(*this);
    self.Settle(false);
    return m_table->m_rowList.at(m_index)->m_self;
}

DataRowCollection::Iterator& DataRowCollection::Iterator::operator++() {
    Settle(true);
    return *this;
}

// Being at the end is judged against the list as it is now, and two iterators at their end are
// equal whatever their index. A default-made iterator has no table and counts as at the end.
bool DataRowCollection::Iterator::operator==(const Iterator& other) const noexcept {
    auto& self = const_cast<Iterator&>(*this);
    self.Settle(false);
    const bool atEnd = m_table == nullptr || m_index >= m_table->m_rowList.size();
    const bool otherAtEnd = other.m_table == nullptr || other.m_index >= other.m_table->m_rowList.size();
    if (atEnd || otherAtEnd) return atEnd == otherAtEnd;
    return m_index == other.m_index;
}

DataRowCollection::Iterator DataRowCollection::begin() const noexcept { return Iterator(&m_table, 0); }
// Carries no position, so a loop running up to it also reaches rows added while it runs.
DataRowCollection::Iterator DataRowCollection::end() const noexcept { return Iterator(); }

std::size_t DataRowCollection::Count() const noexcept { return m_table.m_rowList.size() - m_table.m_holes; }

// Closes the gaps first, so that the index counts listed rows only. The first call after removals
// therefore walks the whole list and moves positions; later calls are direct.
std::shared_ptr<DataRow> DataRowCollection::operator[](std::size_t index) const {
    m_table.CompactRows();
    if (index >= m_table.m_rowList.size())
        throw ArgumentOutOfRangeException("index", "There is no row at position " + std::to_string(index) + ".");
    return m_table.m_rowList[index]->m_self;
}

void DataRowCollection::Add(const std::shared_ptr<DataRow>& row) {
    if (!row) throw ArgumentNullException("row");
    if (row->m_table != &m_table) {
        if (row->m_table == nullptr)
            throw RowNotInTableException("This row has been removed from a table and does not have any data.");
        throw ArgumentException("This row already belongs to another table.", "row");
    }
    if (row->m_position >= 0) throw ArgumentException("This row already belongs to this table.", "row");
    // An edit still open on the new row is adopted: its values become the current ones and are
    // what gets checked.
    if (row->m_proposed >= 0) {
        m_table.FreeRecord(row->m_current);
        row->m_current = row->m_proposed;
        row->m_proposed = -1;
    }
    // Checked while the row is still detached, so a refused row can be corrected and added again.
    if (!m_table.ChecksDeferred()) m_table.ValidateRecord(row.get(), row->m_current, nullptr);
    m_table.Attach(*row, row);
    m_table.IndexCurrent(*row);
    m_table.MarkChanged(*row);
    if (m_table.ChecksDeferred() && m_table.NeedsDeferredCheck(*row)) m_table.NoteSuspect(*row);
}

std::shared_ptr<DataRow> DataRowCollection::Add(std::span<const Value> values) {
    // The row is listed over a record filled and checked here, as NewRow, filling and Add would
    // leave it, without passing through the table's set of detached rows.
    const std::int32_t record = m_table.AllocateRecord();
    try {
        m_table.FillRecord(record, values, -1);
        if (!m_table.ChecksDeferred()) m_table.ValidateRecord(nullptr, record, nullptr);
    } catch (...) {
        m_table.FreeRecord(record);
        throw;
    }
    // An original of -1 makes the row an added one, which is marked as changed.
    return m_table.AddRecords(-1, record);
}

void DataRowCollection::Remove(DataRow& row) { m_table.RemoveRow(row); }

void DataRowCollection::Clear() { m_table.Clear(); }

// Expects a primary key and values already of the key columns' kinds; Find takes care of both.
std::shared_ptr<DataRow> DataRowCollection::FindConverted(std::span<const Value> key) const {
    KeyIndex* index = m_table.PrimaryIndex();
    DataRow* row = index->Find(key);
    return row != nullptr ? row->m_self : nullptr;
}

std::shared_ptr<DataRow> DataRowCollection::Find(std::span<const Value> key) const {
    KeyIndex* index = m_table.PrimaryIndex();
    if (index == nullptr) throw InvalidOperationException("Table doesn't have a primary key.");
    const auto& columns = index->Columns();
    if (key.size() != columns.size())
        throw ArgumentException("Expecting " + std::to_string(columns.size()) +
                                    " value(s) for the key being indexed, but received " + std::to_string(key.size()) +
                                    " value(s).",
                                "key");
    std::vector<Value> converted;
    converted.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        const DataColumn& column = *columns[i];
        // Key values are converted to the column kinds first, so a key given as text can match a
        // numeric column. Nulls bypass the conversion.
        converted.push_back(key[i].IsNull() ? Value::DbNull() : column.Type().Convert(key[i]));
    }
    // A single integer key is looked up directly by number. A null has no number and takes the
    // general way.
    if (index->IsInt64() && !converted[0].IsNull()) {
        DataRow* row = index->FindInt64(converted[0].GetInteger());
        return row != nullptr ? row->m_self : nullptr;
    }
    return FindConverted(converted);
}

std::shared_ptr<DataRow> DataRowCollection::Find(std::int64_t key) const {
    DataRow* row = FindRow(key);
    return row != nullptr ? row->m_self : nullptr;
}

// With a single integer key the index is asked at once. Otherwise the general Find runs, and its
// shared pointer is gone on return, yet the bare one stays good as long as the row is listed,
// because the row holds itself.
DataRow* DataRowCollection::FindRow(std::int64_t key) const {
    if (const KeyIndex* index = m_table.m_int64Key) return index->FindInt64(key);
    const Value value(key);
    return Find(std::span<const Value>(&value, 1)).get();
}

// The values must come in the order of the primary key columns; the overload called here checks
// their number.
std::shared_ptr<DataRow> DataRowCollection::Find(std::int64_t key1, std::int64_t key2) const {
    const Value key[] = {Value(key1), Value(key2)};
    return Find(std::span<const Value>(key));
}

std::shared_ptr<DataRow> DataRowCollection::Find(const Guid& key) const {
    const Value value(key);
    return Find(std::span<const Value>(&value, 1));
}

std::shared_ptr<DataRow> DataRowCollection::Find(std::string_view key) const {
    const Value value(key);
    return Find(std::span<const Value>(&value, 1));
}

std::shared_ptr<DataRow> DataRowCollection::Find(std::string_view key1, std::string_view key2) const {
    const Value key[] = {Value(key1), Value(key2)};
    return Find(std::span<const Value>(key));
}

std::shared_ptr<DataRow> DataRowCollection::Find(std::string_view key1, std::string_view key2,
                                                 std::string_view key3) const {
    const Value key[] = {Value(key1), Value(key2), Value(key3)};
    return Find(std::span<const Value>(key));
}

}  // namespace Veltrane::Oristal::Data
