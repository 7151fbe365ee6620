/*
 * Implements the tree of a prepared query: table nodes load rows, join nodes combine two children
 * by their columns or relationships, and a set node lines up the columns of two children.
 * Descriptors of the result columns travel up while the nodes are constructed; selected columns
 * and Dispose travel down. Initialize checks the columns of an equal join or a set and has to run
 * before Execute, since the equal join also collects there the key columns of its index. Execute
 * passes the node to a results object. Rows, resolved names and the join index are kept between
 * executions until Dispose.
 */
#include "query/KivPreparedQuery.h"

#include <bit>
#include <cmath>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/expression/KivCulture.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>

#include "foundation/KivExceptionAccess.h"
#include "query/KivQueryResultsImpl.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivTableAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Common::EqualsIgnoreCase;
using Data::Value;
using Data::ValueKind;

// ---- Column descriptors --------------------------------------------------------------------------------

KivQueryColumnDescriptor::KivQueryColumnDescriptor(KivTable* table, std::shared_ptr<KivColumn> column,
                                                   std::string correlationName)
    : m_table(table), m_column(std::move(column)), m_correlationName(std::move(correlationName)) {}

std::string KivQueryColumnDescriptor::QualifiedName() const { return m_correlationName + "." + m_column->Name(); }

// Accepts the plain column name, or correlation name, point and column name, ignoring case. With
// correlation name "o" and column "Id", both "id" and "O.ID" match and "x.Id" does not. The length
// is checked first, which keeps the index of the point and both substrings inside the name.
bool KivQueryColumnDescriptor::Matches(std::string_view name) const noexcept {
    if (EqualsIgnoreCase(name, m_column->Name())) return true;
    const std::string& column = m_column->Name();
    return name.size() == m_correlationName.size() + 1 + column.size() && name[m_correlationName.size()] == '.' &&
           EqualsIgnoreCase(name.substr(0, m_correlationName.size()), m_correlationName) &&
           EqualsIgnoreCase(name.substr(m_correlationName.size() + 1), column);
}

// Splits at the first point and returns a view into the name, valid as long as the name's text.
// "o.Id" gives "o", and "a.b.c" gives "a" with "b.c" left to SimpleName. "Id" and ".Id" have no
// qualifier, and SimpleName returns them whole; the two methods have to keep the same rule.
std::string_view KivQueryColumnDescriptor::Qualifier(std::string_view name) noexcept {
    const std::size_t point = name.find('.');
    return point == std::string_view::npos || point == 0 ? std::string_view() : name.substr(0, point);
}

std::string_view KivQueryColumnDescriptor::SimpleName(std::string_view name) noexcept {
    const std::size_t point = name.find('.');
    return point == std::string_view::npos || point == 0 ? name : name.substr(point + 1);
}

// ---- Base ------------------------------------------------------------------------------------------------

KivPreparedQuery::~KivPreparedQuery() = default;

void KivPreparedQuery::Dispose() noexcept { m_query = nullptr; }

// ---- Table node --------------------------------------------------------------------------------------------

KivPreparedTableQuery::KivPreparedTableQuery(KivQuery* query, std::shared_ptr<KivTable> table, std::string filter,
                                             std::string correlationName)
    : KivPreparedQuery(query),
      m_table(std::move(table)),
      m_filter(std::move(filter)),
      m_correlationName(std::move(correlationName)) {
    // Without a correlation name the table's own name qualifies the columns; GetTableColumn makes
    // the same choice, and the two have to agree.
    const std::string& qualifier = m_correlationName.empty() ? m_table->Name() : m_correlationName;
    const KivAllColumns& columns = m_table->AllColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i)
        m_descriptors.emplace_back(m_table.get(), columns[i].Clone(), qualifier);
}

KivPreparedTableQuery::~KivPreparedTableQuery() = default;

KivColumn* KivPreparedTableQuery::GetTableColumn(std::string_view name) {
    if (auto cached = m_columnCache.find(name); cached != m_columnCache.end()) return cached->second;
    // Returns before the cache is written, so a disposed table does not leave the name remembered
    // as absent.
    if (m_table->IsDisposed()) return nullptr;
    const std::string_view qualifier = KivQueryColumnDescriptor::Qualifier(name);
    // Stays null when the qualifier belongs to another node: with "o" as correlation name, "x.Id"
    // finds nothing here even if the table has a column Id.
    KivColumn* column = nullptr;
    if (qualifier.empty() ||
        EqualsIgnoreCase(qualifier, m_correlationName.empty() ? std::string_view(m_table->Name()) : m_correlationName))
        column = m_table->AllColumns().Find(KivQueryColumnDescriptor::SimpleName(name));
    // Join rows ask the left node first for every name, so the names it does not have are kept
    // as well as those it has; the columns are fixed while the query is prepared.
    m_columnCache.emplace(std::string(name), column);
    return column;
}

// Moves the rows of the last unfiltered selection into the map by row id. Select only sets them
// aside and calls this when it runs again, so a query executed once does not pay for filling the
// map.
void KivPreparedTableQuery::EnterPendingRows() {
    if (m_pendingRows.empty()) return;
    m_rowMap.Reserve(m_rowMap.Size() + m_pendingRows.size());
    for (KivRowPtr& row : m_pendingRows) {
        // The id is read in a statement of its own, because the order in which the arguments of
        // one call are evaluated is not fixed and the row could be moved away first.
        const std::int32_t rowId = row->RowId();
        m_rowMap.Set(rowId, std::move(row));
    }
    m_pendingRows.clear();
}

// Keeps a copy of the ids. Null takes the filter off, so every row is selected, whereas an empty
// array is a filter that selects nothing.
void KivPreparedTableQuery::SetRowIdFilter(const KivRowIdArray* rowIds) {
    if (rowIds == nullptr) m_rowIds.reset();
    else m_rowIds = *rowIds;
}

void KivPreparedTableQuery::AddSelectColumn(const KivTable& table, const KivColumn& column) {
    const KivDatabase* mine = m_table->Database();
    const KivDatabase* theirs = table.Database();
    // Join and set nodes offer each column to both children, so a table node has to recognise its
    // own by database and table name. Two tables without a database count as being in the same
    // one; a table with a database and one without do not.
    const bool sameDatabase = mine == theirs || (mine != nullptr && theirs != nullptr &&
                                                 EqualsIgnoreCase(mine->Name(), theirs->Name()));
    if (!sameDatabase || !EqualsIgnoreCase(table.Name(), m_table->Name())) return;
    m_selectList.push_back(std::string(KivQueryColumnDescriptor::SimpleName(column.Name())));
}

std::unique_ptr<KivQueryResults> KivPreparedTableQuery::Execute() {
    return std::make_unique<KivTableQueryResults>(shared_from_this(), Select(nullptr));
}

// Selects the rows of the id filter, or all rows without one. Remembered rows are reused and only
// the rest is fetched, so the reused rows come first and the result need not follow the filter's
// order. When rowIds is given, a filtered selection appends the id of each row in the order of the
// returned rows; an unfiltered one leaves it untouched.
KivRowArray KivPreparedTableQuery::Select(std::vector<std::int32_t>* rowIds) {
    KivRowArray rows;
    KivRowIdArray toFetch;
    const bool filtered = m_rowIds.has_value();
    EnterPendingRows();
    // While no id of the filter is remembered the ids to fetch are the filter itself, which is not
    // copied; from the first remembered one on, the ids still to fetch are listed.
    bool fetchAll = filtered;
    if (filtered && !m_rowMap.Empty()) {
        for (auto id = m_rowIds->begin(); id != m_rowIds->end(); ++id) {
            if (const KivRowPtr* remembered = m_rowMap.Find(*id)) {
                const Data::DataRowState state = (*remembered)->RowState();
                if (state != Data::DataRowState::Detached && state != Data::DataRowState::Deleted) {
                    if (fetchAll) {
                        // Catches up on the ids passed over so far. With the filter 4, 7, 9 and
                        // only 7 remembered, 4 is passed over, 7 copies 4 to the list and clears
                        // fetchAll, and 9 is then added below, which leaves 4 and 9 to fetch.
                        for (auto before = m_rowIds->begin(); before != id; ++before) toFetch.AddLast(*before);
                        fetchAll = false;
                    }
                    rows.push_back(*remembered);
                    if (rowIds != nullptr) rowIds->push_back(*id);
                    continue;
                }
                // A remembered row that has been deleted or detached since is forgotten, and its
                // id is fetched like an unknown one.
                m_rowMap.Erase(*id);
            }
            if (!fetchAll) toFetch.AddLast(*id);
        }
    }
    // Without filter every row is selected; with one, the ids to fetch, when there are any.
    const KivRowIdArray* ids = !filtered ? nullptr : fetchAll ? &*m_rowIds : &toFetch;
    // Null stands for all rows and an empty list for none, so the two must not be mixed up. The
    // list is empty when the filter is, or when every id was answered from memory; the table is
    // then not asked.
    if (ids == nullptr || !ids->Empty()) {
        // Prepared by the first selection that has to fetch and reused until Dispose, so the
        // select columns have to be added before it.
        if (!m_selectFilter) m_selectFilter = m_table->PrepareFilter(m_filter, &m_selectList, nullptr);
        // A failure the load defers (a constraint broken by loaded rows) leaves the rows it
        // loaded; the selection goes on with them, as a table's own selection does.
        std::exception_ptr delayed;
        std::vector<std::int32_t> selectedIds;
        KivRowArray selected = KivTableAccess::SelectInternal(*m_table, *m_selectFilter, ids, false, nullptr, delayed, false,
                                                              true, true, filtered ? &selectedIds : nullptr);
        if (filtered) {
            m_rowMap.Reserve(m_rowMap.Size() + selected.size());
            // Relies on selectedIds running parallel to the selected rows.
            for (std::size_t i = 0; i < selected.size(); ++i) m_rowMap.Set(selectedIds[i], selected[i]);
            if (rowIds != nullptr) rowIds->insert(rowIds->end(), selectedIds.begin(), selectedIds.end());
        } else {
            // A copy, because the rows themselves are moved into the result below. Nothing pending
            // is lost, as EnterPendingRows emptied the list at the start.
            m_pendingRows = selected;
        }
        if (rows.empty()) rows = std::move(selected);
        else rows.insert(rows.end(), std::make_move_iterator(selected.begin()), std::make_move_iterator(selected.end()));
    }
    return rows;
}

// Drops what selections have gathered; the table and the descriptors stay. A second call finds the
// prepared filter already gone.
void KivPreparedTableQuery::Dispose() noexcept {
    KivPreparedQuery::Dispose();
    m_rowMap = KivRowIdMap();
    m_pendingRows.clear();
    m_columnCache.clear();
    if (m_selectFilter) m_selectFilter->Dispose();
    m_selectFilter.reset();
}

// ---- Join nodes ----------------------------------------------------------------------------------------------

KivPreparedJoinQuery::KivPreparedJoinQuery(KivQuery* query, KivPreparedQueryPtr left, KivPreparedQueryPtr right)
    : KivPreparedQuery(query),
      m_left(std::move(left)),
      m_right(std::move(right)),
      m_leftIsTable(dynamic_cast<const KivPreparedTableQuery*>(m_left.get()) != nullptr),
      m_rightIsTable(dynamic_cast<const KivPreparedTableQuery*>(m_right.get()) != nullptr) {
    // The left descriptors come first, and FindDescriptor takes the first match, so when this join
    // is itself a side of another one, a plain name found on both sides means the left column.
    m_descriptors = m_left->DescribeResults();
    for (const KivQueryColumnDescriptor& descriptor : m_right->DescribeResults()) {
        // The column is cloned because marking it as system would otherwise change the descriptor
        // of the right child as well.
        std::shared_ptr<KivColumn> column = descriptor.Column()->Clone();
        KivColumnAccess::SetIsSystem(*column, true);
        m_descriptors.emplace_back(descriptor.Table(), std::move(column), descriptor.CorrelationName());
    }
}

KivPreparedJoinQuery::~KivPreparedJoinQuery() = default;

// The left side wins for a name both sides know; Resolve follows the same order.
KivColumn* KivPreparedJoinQuery::GetTableColumn(std::string_view name) {
    KivColumn* column = m_left->GetTableColumn(name);
    return column != nullptr ? column : m_right->GetTableColumn(name);
}

const KivPreparedJoinQuery::Resolution& KivPreparedJoinQuery::Resolve(std::string_view name) {
    // The first few names are compared one by one, quicker than hashing for short lists; the
    // list has its room from the start, so the references it hands out stay valid.
    for (const auto& [known, resolution] : m_fewResolved)
        if (known == name) return resolution;
    if (auto found = m_resolved.find(name); found != m_resolved.end()) return found->second;
    Resolution resolution;
    if (KivColumn* column = m_left->GetTableColumn(name)) {
        resolution.Column = column;
        resolution.Left = true;
    } else {
        // A name neither side knows is remembered as well, with a null column, so the children are
        // not asked again.
        resolution.Column = m_right->GetTableColumn(name);
    }
    // Runs before the first entry only: clearing the list in Dispose keeps its capacity.
    if (m_fewResolved.capacity() == 0) m_fewResolved.reserve(kFewResolved);
    if (m_fewResolved.size() < kFewResolved) return m_fewResolved.emplace_back(std::string(name), resolution).second;
    return m_resolved.emplace(std::string(name), resolution).first->second;
}

void KivPreparedJoinQuery::AddSelectColumn(const KivTable& table, const KivColumn& column) {
    m_left->AddSelectColumn(table, column);
    m_right->AddSelectColumn(table, column);
}

void KivPreparedJoinQuery::Dispose() noexcept {
    KivPreparedQuery::Dispose();
    // The resolutions hold plain column pointers obtained from the children, so they go before the
    // children are disposed.
    m_fewResolved.clear();
    m_resolved.clear();
    m_left->Dispose();
    m_right->Dispose();
}

// ---- Join index ------------------------------------------------------------------------------------------------

namespace {

// Carries differences in the high bits down to the low ones. The index picks a slot by the low
// bits alone, so without this, keys that differ only further up would crowd into the same slots.
std::size_t Mix(std::size_t h) noexcept {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// The hash of a value taken as its column's type, alike for values the column's comparison finds
// equal: texts by their collation key, -0.0 as 0.0 (which the value hash does already).
std::size_t HashValue(const Value& value) {
    // Nulls share one hash, so null keys meet in the same slots; whether they are equal is left to
    // the column's comparison.
    if (value.IsNull()) return 0x5BD1E995u;
    if (value.IsString()) return Expression::KivCulture::Hash(value.GetString(), false);
    return value.Hash();
}

}  // namespace

KivJoinIndex::KivJoinIndex(std::vector<KivColumn*> keyColumns) : m_keyColumns(std::move(keyColumns)) {
    // The number of slots starts as a power of two and is only ever doubled. Find, Add and Rehash
    // depend on this when they use the size less one as a mask in place of a division.
    m_slots.resize(16);
}

// Brings a key to the types of the key columns, in place, because a value of another kind could
// hash differently from its equal. False means that a value has no form in its column's type; the
// key may then be partly converted. Add calls this itself, but Find does not, so a key has to be
// normalized before it is looked up.
bool KivJoinIndex::Normalize(Value* key) const {
    for (std::size_t i = 0; i < m_keyColumns.size(); ++i) {
        Value& value = key[i];
        if (value.IsNull()) {
            value = Value::DbNull();
            continue;
        }
        const Data::DataType& type = m_keyColumns[i]->ColumnType();
        if (value.Kind() == type.Kind()) continue;
        try {
            value = type.Convert(value);
        } catch (const std::exception&) {
            Common::TraceSwallowedException();
            return false;
        }
        // A conversion may end in a null, which is a usable key value; a result of any other
        // foreign kind is not.
        if (value.Kind() != type.Kind() && !value.IsNull()) return false;
    }
    return true;
}

std::size_t KivJoinIndex::Hash(const Value* key) const {
    std::size_t hash = 0;
    // Multiplying before each addition makes the position of a value count, so that (1, 2) and (2,
    // 1) generally hash differently.
    for (std::size_t i = 0; i < m_keyColumns.size(); ++i) hash = hash * 0x9E3779B97F4A7C15ull + HashValue(key[i]);
    return Mix(hash);
}

bool KivJoinIndex::Equal(const Value* x, const Value* y) const {
    for (std::size_t i = 0; i < m_keyColumns.size(); ++i)
        if (m_keyColumns[i]->Compare(x[i], y[i]) != 0) return false;
    return true;
}

bool KivJoinIndex::BucketHolds(const Bucket& bucket, const Value* key) const {
    // Without key columns Hash gives 0 for every key and any two keys count as equal, so all rows
    // share one bucket.
    if (m_keyColumns.empty()) return true;
    if (m_keyColumns[0]->Compare(bucket.First, key[0]) != 0) return false;
    // The first key value lies in the bucket and the others in m_keys from Rest on. With three key
    // columns and Rest 4, column 1 is read at 4 + 1 - 1 = 4 and column 2 at 5.
    for (std::size_t i = 1; i < m_keyColumns.size(); ++i)
        if (m_keyColumns[i]->Compare(m_keys[static_cast<std::size_t>(bucket.Rest) + i - 1], key[i]) != 0) return false;
    return true;
}

// Probes slot by slot from the position the hash gives, wrapping round at the end. An empty slot
// proves the key absent, because Add would have used it and slots are not emptied. The loop ends
// since Add keeps at least half of the slots empty.
std::int32_t KivJoinIndex::Find(const Value* key) const {
    const auto hash = static_cast<std::uint32_t>(Hash(key));
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t position = hash & mask;; position = (position + 1) & mask) {
        const Slot slot = m_slots[position];
        if (slot.Bucket == 0) return None;
        // The stored hash is compared first, which spares the columns' comparison for slots with
        // another hash. Slots store the bucket's index plus one, hence the subtraction.
        if (slot.Hash == hash && BucketHolds(m_buckets[slot.Bucket - 1], key)) return HandleOf(slot.Bucket - 1);
    }
}

// Places each slot anew, as its position depends on the mask: hash 21 sits at 5 among 16 slots and
// at 21 among 32. The stored hash suffices and no keys are compared, since each slot already
// stands for a different key. The size has to be a power of two above the number of buckets, and
// bucket indexes do not change.
void KivJoinIndex::Rehash(std::size_t size) {
    std::vector<Slot> slots(size);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : m_slots) {
        if (slot.Bucket == 0) continue;
        std::size_t position = slot.Hash & mask;
        while (slots[position].Bucket != 0) position = (position + 1) & mask;
        slots[position] = slot;
    }
    m_slots = std::move(slots);
}

// Makes room for as many different keys as there are rows with at most half of the slots used. For
// 100 rows the size doubles from 16 to 256, because 128 is still below 200. It does not shrink.
void KivJoinIndex::Reserve(std::size_t rows) {
    std::size_t size = m_slots.size();
    while (size < rows * 2) size *= 2;
    if (size != m_slots.size()) Rehash(size);
    m_buckets.reserve(rows);
    m_tails.reserve(rows);
}

// Uses up the key: its values are converted in place and, for a new key, moved into the index, so
// the caller has to fill it again before the next call. A null row, or one whose key does not
// convert, is left out and not counted.
void KivJoinIndex::Add(Value* key, std::shared_ptr<KivRow> row) {
    if (!row || !Normalize(key)) return;
    const auto hash = static_cast<std::uint32_t>(Hash(key));
    ++m_rowCount;
    const std::size_t mask = m_slots.size() - 1;
    std::size_t position = hash & mask;
    for (;; position = (position + 1) & mask) {
        const Slot slot = m_slots[position];
        if (slot.Bucket == 0) break;
        if (slot.Hash == hash && BucketHolds(m_buckets[slot.Bucket - 1], key)) {
            const auto entry = static_cast<std::int32_t>(m_entries.size());
            // Further rows of a known key form a chain in the order they were added. For rows a, b
            // and c, a is the bucket's FirstRow, More names the entry of b, and the Next of b
            // names the entry of c. The tail remembers the last entry, so a long chain is extended
            // without walking it.
            m_entries.push_back({std::move(row), None});
            std::int32_t& tail = m_tails[slot.Bucket - 1];
            if (tail == None) m_buckets[slot.Bucket - 1].More = entry;
            else m_entries[static_cast<std::size_t>(tail)].Next = entry;
            tail = entry;
            return;
        }
    }
    Bucket& bucket = m_buckets.emplace_back();
    // Buckets and tails grow together, because one index serves both.
    m_tails.push_back(None);
    bucket.FirstRow = std::move(row);
    if (!m_keyColumns.empty()) bucket.First = std::move(key[0]);
    // Taken before the remaining key values are appended, so it names the place of the first of
    // them.
    bucket.Rest = static_cast<std::int32_t>(m_keys.size());
    for (std::size_t i = 1; i < m_keyColumns.size(); ++i) m_keys.push_back(std::move(key[i]));
    // The number of buckets after the addition is the new bucket's index plus one, which leaves 0
    // to mark an empty slot.
    m_slots[position] = {hash, static_cast<std::uint32_t>(m_buckets.size())};
    // Growing comes after the slot is written, so the new bucket is carried over with the others.
    // The ninth key takes 16 slots to 32, since 18 exceeds 16.
    if (m_buckets.size() * 2 > m_slots.size()) Rehash(m_slots.size() * 2);
}

// ---- Equal join ------------------------------------------------------------------------------------------------

KivPreparedEqualJoinQuery::KivPreparedEqualJoinQuery(KivQuery* query, KivPreparedQueryPtr left,
                                                     KivPreparedQueryPtr right, JoinType type,
                                                     std::vector<std::string> leftColumns,
                                                     std::vector<std::string> rightColumns)
    : KivPreparedJoinQuery(query, std::move(left), std::move(right)),
      m_joinType(type),
      m_leftColumns(std::move(leftColumns)),
      m_rightColumns(std::move(rightColumns)) {}

KivPreparedEqualJoinQuery::~KivPreparedEqualJoinQuery() = default;

namespace {

const KivQueryColumnDescriptor* FindDescriptor(const KivColumnDescriptors& descriptors, std::string_view name) {
    for (const KivQueryColumnDescriptor& descriptor : descriptors)
        if (descriptor.Matches(name)) return &descriptor;
    return nullptr;
}

}  // namespace

// Pairs the join columns by position, checks that both sides have them and adds them to the
// columns each side selects. It appends to the key columns, so it is to run once. The other join
// types return at once, as Execute builds no index for them.
void KivPreparedEqualJoinQuery::Initialize() {
    if (m_joinType != JoinType::Inner && m_joinType != JoinType::LeftOuter) return;
    if (m_leftColumns.size() != m_rightColumns.size())
        throw KivExceptionAccess::Create(KivCompletionStatus::CardinalityViolation);
    for (std::size_t i = 0; i < m_leftColumns.size(); ++i) {
        const KivQueryColumnDescriptor* left = FindDescriptor(Left().DescribeResults(), m_leftColumns[i]);
        if (left == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, Left().Table()->Name(),
                                             m_leftColumns[i]);
        Left().AddSelectColumn(*Left().Table(), *left->Column());
        // The key columns are the left ones, so the index converts the right side's values to the
        // left types and compares them by the left columns' rules.
        m_keyColumns.push_back(left->Column().get());
        const KivQueryColumnDescriptor* right = FindDescriptor(Right().DescribeResults(), m_rightColumns[i]);
        if (right == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, Right().Table()->Name(),
                                             m_rightColumns[i]);
        Right().AddSelectColumn(*Right().Table(), *right->Column());
    }
}

void KivPreparedEqualJoinQuery::BuildIndex() {
    if (m_index) return;
    // Filled as a local and stored only when complete, so a failure on the way leaves no
    // half-built index and the next Execute starts over. Once stored, it serves later executions
    // without running the right side again.
    auto index = std::make_unique<KivJoinIndex>(m_keyColumns);
    std::unique_ptr<KivQueryResults> results = Right().Execute();
    const KivSideReader reader(Right(), m_rightColumns);
    // Table results hold their rows already and can give a count; for other results the index
    // grows as rows arrive.
    if (auto* table = dynamic_cast<KivTableQueryResults*>(results.get())) index->Reserve(table->Count());
    std::vector<Value> key(m_rightColumns.size());
    while (results->Next()) {
        KivRowPtr row = reader.Current(*results);
        // The key is read before the row is moved into the index. One buffer serves all rows, as
        // it is filled again for each.
        reader.Read(*row, key.data());
        index->Add(key.data(), std::move(row));
    }
    results->Close();
    m_index = std::move(index);
}

std::unique_ptr<KivQueryResults> KivPreparedEqualJoinQuery::Execute() {
    switch (m_joinType) {
        case JoinType::Inner:
            BuildIndex();
            return std::make_unique<KivEqualInnerJoinQueryResults>(shared_from_this());
        case JoinType::LeftOuter:
            BuildIndex();
            return std::make_unique<KivEqualLeftOuterJoinQueryResults>(shared_from_this());
        case JoinType::FullJoin: return std::make_unique<KivFullJoinQueryResults>(shared_from_this());
        case JoinType::UnionJoin: return std::make_unique<KivUnionJoinQueryResults>(shared_from_this());
        default: break;
    }
    throw Common::NotImplementedException(std::string(ToString(m_joinType)) + " not implemeted");
}

void KivPreparedEqualJoinQuery::Dispose() noexcept {
    KivPreparedJoinQuery::Dispose();
    m_index.reset();
}

// ---- Relationship join ---------------------------------------------------------------------------------------------

KivPreparedRelationshipQuery::KivPreparedRelationshipQuery(KivQuery* query, KivPreparedQueryPtr left,
                                                           KivPreparedQueryPtr right,
                                                           std::vector<KivRelationshipType*> types,
                                                           std::string leftRole, std::string rightRole)
    : KivPreparedJoinQuery(query, std::move(left), std::move(right)),
      m_types(std::move(types)),
      m_leftRole(std::move(leftRole)),
      m_rightRole(std::move(rightRole)) {}

KivPreparedRelationshipQuery::~KivPreparedRelationshipQuery() = default;

// Nothing is indexed beforehand, unlike in the equal join; the results object works from this
// node.
std::unique_ptr<KivQueryResults> KivPreparedRelationshipQuery::Execute() {
    return std::make_unique<KivRelationshipQueryResults>(shared_from_this());
}

// ---- Set ----------------------------------------------------------------------------------------------------------

KivPreparedSetQuery::KivPreparedSetQuery(KivQuery* query, KivPreparedQueryPtr left, KivPreparedQueryPtr right,
                                         SetOpType type, bool all, std::vector<std::string> leftColumns,
                                         std::vector<std::string> rightColumns)
    : KivPreparedQuery(query),
      m_left(std::move(left)),
      m_right(std::move(right)),
      m_type(type),
      m_all(all),
      m_leftColumns(std::move(leftColumns)),
      m_rightColumns(std::move(rightColumns)) {
    // Set columns are matched by their simple names; a name matching no column (a qualified one
    // among them) is not a column of that side.
    auto bySimpleName = [](const KivColumnDescriptors& descriptors, const std::string& name) {
        for (const KivQueryColumnDescriptor& descriptor : descriptors)
            if (EqualsIgnoreCase(descriptor.Column()->Name(), name)) return &descriptor;
        throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist);
    };
    // The set describes its results by the left columns, in the order they were listed. Unknown
    // names on either side already fail here, during construction, before Initialize runs.
    for (const std::string& name : m_leftColumns) {
        const KivQueryColumnDescriptor* descriptor = bySimpleName(m_left->DescribeResults(), name);
        m_descriptors.push_back(*descriptor);
        m_leftDescriptors.push_back(*descriptor);
    }
    for (const std::string& name : m_rightColumns) m_rightDescriptors.push_back(*bySimpleName(m_right->DescribeResults(), name));
}

KivPreparedSetQuery::~KivPreparedSetQuery() = default;

void KivPreparedSetQuery::Initialize() {
    if (m_leftColumns.size() != m_rightColumns.size())
        throw KivExceptionAccess::Create(KivCompletionStatus::CardinalityViolation);
    // Columns are paired by position, which is why the two lists have to be of equal length.
    for (std::size_t i = 0; i < m_leftColumns.size(); ++i) {
        KivColumn* left = m_left->GetTableColumn(m_leftColumns[i]);
        KivColumn* right = m_right->GetTableColumn(m_rightColumns[i]);
        if (left == nullptr || right == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist);
        // Types are compared by address, so two columns match only when they refer to the same
        // DataType object.
        if (&left->ColumnType() != &right->ColumnType())
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnTypeDoesNotMatch);
    }
}

KivColumn* KivPreparedSetQuery::GetTableColumn(std::string_view name) {
    KivColumn* column = m_left->GetTableColumn(name);
    return column != nullptr ? column : m_right->GetTableColumn(name);
}

void KivPreparedSetQuery::SetRowIdFilter(const KivRowIdArray* rowIds) {
    m_left->SetRowIdFilter(rowIds);
    m_right->SetRowIdFilter(rowIds);
}

void KivPreparedSetQuery::AddSelectColumn(const KivTable& table, const KivColumn& column) {
    m_left->AddSelectColumn(table, column);
    m_right->AddSelectColumn(table, column);
}

std::unique_ptr<KivQueryResults> KivPreparedSetQuery::Execute() {
    if (m_type == SetOpType::Union) return std::make_unique<KivUnionSetQueryResults>(shared_from_this());
    throw Common::NotImplementedException(std::string(ToString(m_type)) + " not implemented");
}

void KivPreparedSetQuery::Dispose() noexcept {
    KivPreparedQuery::Dispose();
    m_left->Dispose();
    m_right->Dispose();
}

}  // namespace Veltrane::Oristal::DataObjects
