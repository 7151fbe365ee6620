#include "query/KivQueryResultsImpl.h"

#include <algorithm>

#include <kiv/common/KivSwallowedException.h>

#include <kiv/database/KivDatabase.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/foundation/KivException.h>
#include <kiv/query/KivQuery.h>
#include <kiv/rows/KivRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>

#include "foundation/KivExceptionAccess.h"
#include "query/KivQueryResultsRow.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivOrderer.h"

namespace Veltrane::Oristal::DataObjects {

using Data::Value;

// ---- Base ----------------------------------------------------------------------------------------------

KivQueryResults::~KivQueryResults() = default;

KivQuery* KivQueryResults::Query() const noexcept { return m_node ? m_node->Query() : nullptr; }

void KivQueryResults::Dispose() noexcept {
    try {
        Close();
    } catch (...) {
        // Disposing never fails; the closing failure is traced.
        Common::TraceSwallowedException();
    }
}

KivRowArray ReadAll(std::unique_ptr<KivQueryResults> results) {
    KivRowArray rows;
    while (results->Next()) rows.push_back(results->CurrentRow());
    results->Close();
    results->Dispose();
    return rows;
}

// ---- Side readers -----------------------------------------------------------------------------------------

KivSideReader::KivSideReader(KivPreparedQuery& node, const std::vector<std::string>& names)
    : m_names(names), m_table(IsTable(node)) {
    if (m_table)
        for (const std::string& name : names) m_columns.push_back(node.GetTableColumn(name));
}

bool KivSideReader::IsTable(const KivPreparedQuery& node) noexcept {
    return dynamic_cast<const KivPreparedTableQuery*>(&node) != nullptr;
}

KivRowPtr KivSideReader::Current(KivQueryResults& results) const {
    if (m_table) return static_cast<KivTableQueryResults&>(results).CurrentSourceRow();
    return results.CurrentRow();
}

void KivSideReader::Read(KivRow& row, Value* values) const {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (!m_table) values[i] = row.Item(std::string_view(m_names[i]));
        else values[i] = m_columns[i] != nullptr ? row.Item(*m_columns[i]) : Value::DbNull();
    }
}

// ---- Root ----------------------------------------------------------------------------------------------

KivRootQueryResults::KivRootQueryResults(std::shared_ptr<KivPreparedQuery> node, std::unique_ptr<KivQueryResults> inner,
                                         std::shared_ptr<Expression::KivQryNode> filter)
    : KivQueryResults(std::move(node)), m_inner(std::move(inner)), m_filter(std::move(filter)) {}

KivRootQueryResults::~KivRootQueryResults() = default;

bool KivRootQueryResults::Next() {
    m_current.reset();
    if (!m_inner) return false;
    while (m_inner->Next()) {
        KivRowPtr row = m_inner->CurrentRow();
        if (m_filter && !m_filter->executeBExpr(row.get())) continue;
        m_current = std::move(row);
        return true;
    }
    return false;
}

KivRowPtr KivRootQueryResults::CurrentRow() {
    if (!m_current) throw KivExceptionAccess::Create(KivCompletionStatus::RowNotFound);
    return m_current;
}

void KivRootQueryResults::Close() {
    m_current.reset();
    if (m_inner) m_inner->Close();
}

// ---- Arrays --------------------------------------------------------------------------------------------

KivArrayQueryResults::~KivArrayQueryResults() = default;

bool KivArrayQueryResults::Next() {
    if (m_position < static_cast<std::ptrdiff_t>(m_rows.size())) ++m_position;
    return m_position < static_cast<std::ptrdiff_t>(m_rows.size());
}

void KivArrayQueryResults::Close() {
    m_position = -1;
    m_rows.clear();
}

const KivRowPtr* KivArrayQueryResults::At() const noexcept {
    if (m_position < 0 || m_position >= static_cast<std::ptrdiff_t>(m_rows.size())) return nullptr;
    return &m_rows[static_cast<std::size_t>(m_position)];
}

KivOrderedQueryResults::~KivOrderedQueryResults() = default;

bool KivOrderedQueryResults::Next() {
    m_current.reset();
    return KivArrayQueryResults::Next();
}

KivRowPtr KivOrderedQueryResults::CurrentRow() {
    const KivRowPtr* row = At();
    if (row == nullptr) return nullptr;
    if (!m_wrap) return *row;
    if (!m_current) m_current = std::make_shared<KivTableQueryResultsRow>(Node(), *row);
    return m_current;
}

KivTableQueryResults::~KivTableQueryResults() = default;

bool KivTableQueryResults::Next() {
    m_current.reset();
    return KivArrayQueryResults::Next();
}

KivRowPtr KivTableQueryResults::CurrentRow() {
    if (!m_current) {
        const KivRowPtr* row = At();
        if (row == nullptr) return nullptr;
        m_current = std::make_shared<KivTableQueryResultsRow>(Node(), *row);
    }
    return m_current;
}

// ---- Joins ------------------------------------------------------------------------------------------------

KivJoinQueryResults::~KivJoinQueryResults() = default;

void KivJoinQueryResults::InitializeReader() { m_primary = JoinNode().Left().Execute(); }

void KivJoinQueryResults::Close() {
    if (m_primary) m_primary->Close();
    if (m_secondary) m_secondary->Close();
    m_current.reset();
    m_primaryRow.reset();
}

KivEqualLeftJoinQueryResults::KivEqualLeftJoinQueryResults(std::shared_ptr<KivPreparedQuery> node)
    : KivJoinQueryResults(node),
      m_join(static_cast<const KivPreparedEqualJoinQuery&>(*node)),
      m_index(*m_join.Index()),
      m_reader(m_join.Left(), m_join.LeftColumns()),
      m_key(m_join.LeftColumns().size()) {
    InitializeReader();
}

KivEqualLeftJoinQueryResults::~KivEqualLeftJoinQueryResults() = default;

std::int32_t KivEqualLeftJoinQueryResults::FindBucket() {
    m_reader.Read(*m_primaryRow, m_key.data());
    if (!m_index.Normalize(m_key.data())) return KivJoinIndex::None;
    return m_index.Find(m_key.data());
}

KivEqualInnerJoinQueryResults::KivEqualInnerJoinQueryResults(std::shared_ptr<KivPreparedQuery> node)
    : KivEqualLeftJoinQueryResults(std::move(node)) {}

KivEqualInnerJoinQueryResults::~KivEqualInnerJoinQueryResults() = default;

bool KivEqualInnerJoinQueryResults::Next() {
    m_current.reset();
    std::int32_t entry = m_pending;
    while (entry == KivJoinIndex::None) {
        if (!m_primary->Next()) {
            m_primaryRow.reset();
            return false;
        }
        m_primaryRow = m_reader.Current(*m_primary);
        entry = FindBucket();
    }
    m_pending = m_index.NextInBucket(entry);
    m_current = std::make_shared<KivJoinQueryResultsRow>(Node(), m_primaryRow, m_index.RowAt(entry));
    return true;
}

KivEqualLeftOuterJoinQueryResults::KivEqualLeftOuterJoinQueryResults(std::shared_ptr<KivPreparedQuery> node)
    : KivEqualLeftJoinQueryResults(std::move(node)) {}

KivEqualLeftOuterJoinQueryResults::~KivEqualLeftOuterJoinQueryResults() = default;

bool KivEqualLeftOuterJoinQueryResults::Next() {
    m_current.reset();
    for (;;) {
        if (!m_primaryRow) {
            if (!m_primary->Next()) return false;
            m_primaryRow = m_reader.Current(*m_primary);
            m_fresh = true;
        }
        if (m_fresh) {
            m_entry = FindBucket();
        } else if (m_entry != KivJoinIndex::None) {
            m_entry = m_index.NextInBucket(m_entry);
        }
        if (!m_fresh && m_entry == KivJoinIndex::None) {
            m_primaryRow.reset();
            continue;
        }
        m_fresh = false;
        KivRowPtr right = m_entry == KivJoinIndex::None ? nullptr : m_index.RowAt(m_entry);
        m_current = std::make_shared<KivJoinQueryResultsRow>(Node(), m_primaryRow, std::move(right));
        if (m_entry == KivJoinIndex::None) m_primaryRow.reset();
        return true;
    }
}

// ---- Full and union joins -----------------------------------------------------------------------------------

namespace {

// The rows of the node sorted ascending by the columns the node finds for the names (decorate,
// sort, undecorate). Each row is read under the name as given, which is how the row answers it
// (a simple name could name another side's column of a nested join).
KivRowArray SortedRows(KivPreparedQuery& node, const std::vector<std::string>& names) {
    KivRowArray rows = ReadAll(node.Execute());
    std::vector<KivPreparedSortItem> items;
    std::vector<const std::string*> readNames;
    for (const std::string& name : names) {
        if (KivColumn* column = node.GetTableColumn(name)) {
            items.emplace_back(*column, ListSortDirection::Ascending);
            readNames.push_back(&name);
        }
    }
    if (items.empty() || rows.size() < 2) return rows;
    std::vector<Value> keys;
    keys.reserve(rows.size() * items.size());
    for (const KivRowPtr& row : rows)
        for (const std::string* name : readNames) keys.push_back(row->Item(std::string_view(*name)));
    const std::vector<std::size_t> order = KivOrderer::SortedOrder(items, keys, rows.size(), nullptr);
    KivRowArray sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

}  // namespace

KivFullJoinQueryResults::KivFullJoinQueryResults(std::shared_ptr<KivPreparedQuery> node)
    : KivJoinQueryResults(std::move(node)) {
    auto& join = static_cast<KivPreparedEqualJoinQuery&>(JoinNode());
    m_left = SortedRows(join.Left(), join.LeftColumns());
    m_right = SortedRows(join.Right(), join.RightColumns());
    for (const std::string& name : join.LeftColumns()) m_compareColumns.push_back(join.GetTableColumn(name));
}

KivFullJoinQueryResults::~KivFullJoinQueryResults() = default;

std::int32_t KivFullJoinQueryResults::CompareKeys(KivRow& left, KivRow& right) {
    auto& join = static_cast<KivPreparedEqualJoinQuery&>(JoinNode());
    const std::size_t count = std::min(join.LeftColumns().size(), join.RightColumns().size());
    for (std::size_t i = 0; i < count; ++i) {
        const Value l = left.Item(std::string_view(join.LeftColumns()[i]));
        const Value r = right.Item(std::string_view(join.RightColumns()[i]));
        if (l.IsNull() || r.IsNull()) continue;
        KivColumn* column = m_compareColumns[i];
        if (column == nullptr) continue;
        const std::int32_t order = column->Compare(l, r);
        if (order != 0) return order;
    }
    return 0;
}

bool KivFullJoinQueryResults::Step(KivRowPtr& left, KivRowPtr& right, bool& matched) {
    if (!m_leftRow && m_leftCursor < m_left.size()) m_leftRow = std::move(m_left[m_leftCursor++]);
    if (!m_rightRow && m_rightCursor < m_right.size()) m_rightRow = std::move(m_right[m_rightCursor++]);
    left.reset();
    right.reset();
    matched = false;
    if (!m_leftRow && !m_rightRow) return false;
    const std::int32_t order = !m_leftRow ? 1 : !m_rightRow ? -1 : CompareKeys(*m_leftRow, *m_rightRow);
    if (order == 0) {
        matched = true;
        left = std::move(m_leftRow);
        right = std::move(m_rightRow);
    } else if (order > 0) {
        right = std::move(m_rightRow);
    } else {
        left = std::move(m_leftRow);
    }
    return true;
}

bool KivFullJoinQueryResults::Next() {
    m_current.reset();
    KivRowPtr left, right;
    bool matched;
    while (Step(left, right, matched)) {
        if (matched && !EmitsMatched()) continue;
        m_current = std::make_shared<KivFullJoinQueryResultsRow>(Node(), std::move(left), std::move(right));
        return true;
    }
    return false;
}

void KivFullJoinQueryResults::Close() {
    KivJoinQueryResults::Close();
    m_left.clear();
    m_right.clear();
    m_leftRow.reset();
    m_rightRow.reset();
}

KivUnionJoinQueryResults::~KivUnionJoinQueryResults() = default;

// ---- Relationship join --------------------------------------------------------------------------------------

KivRelationshipQueryResults::KivRelationshipQueryResults(std::shared_ptr<KivPreparedQuery> node)
    : KivJoinQueryResults(std::move(node)) {
    InitializeReader();
    m_leftReader = std::make_unique<KivSideReader>(JoinNode().Left(), m_noNames);
    m_rightReader = std::make_unique<KivSideReader>(JoinNode().Right(), m_noNames);
}

KivRelationshipQueryResults::~KivRelationshipQueryResults() = default;

void KivRelationshipQueryResults::Prefetch() {
    KivPreparedRelationshipQuery& join = RelationshipNode();
    m_block.clear();
    m_position = 0;
    m_relatedIds.clear();
    m_relatedStart.assign(1, 0);
    m_leftIds.clear();
    while (!m_leftDone && m_block.size() < static_cast<std::size_t>(KivDatabase::PrefetchSize)) {
        if (!m_primary->Next()) {
            m_leftDone = true;
            break;
        }
        m_block.push_back(m_leftReader->Current(*m_primary));
        m_leftIds.push_back(m_block.back()->RowId());
    }
    m_blockSize = static_cast<std::ptrdiff_t>(m_block.size());
    // The ids each left row is related to, type after type.
    const std::vector<KivRelationshipType*>& types = join.RelationshipTypes();
    if (types.size() == 1) {
        KivRelationshipTypeAccess::FindRelatedRowsOfEach(*types.front(), join.LeftRole(), m_leftIds, join.RightRole(),
                                                         m_relatedIds, m_relatedStart);
    } else if (!types.empty()) {
        std::vector<std::vector<std::int32_t>> related(types.size());
        std::vector<std::vector<std::size_t>> ends(types.size());
        for (std::size_t t = 0; t < types.size(); ++t)
            KivRelationshipTypeAccess::FindRelatedRowsOfEach(*types[t], join.LeftRole(), m_leftIds, join.RightRole(),
                                                             related[t], ends[t]);
        for (std::size_t i = 0; i < m_leftIds.size(); ++i) {
            for (std::size_t t = 0; t < types.size(); ++t) {
                const auto begin = related[t].begin() + static_cast<std::ptrdiff_t>(i == 0 ? 0 : ends[t][i - 1]);
                m_relatedIds.insert(m_relatedIds.end(), begin, related[t].begin() + static_cast<std::ptrdiff_t>(ends[t][i]));
            }
            m_relatedStart.push_back(m_relatedIds.size());
        }
    }
    m_prefetched.Clear();
    if (m_relatedIds.empty()) return;
    // One selection of the right node for the block; its rows are kept by id for the block.
    KivRowIdArray ids;
    for (std::int32_t id : m_relatedIds) ids.AddLast(id);
    join.Right().SetRowIdFilter(std::move(ids));
    if (auto* table = dynamic_cast<KivPreparedTableQuery*>(&join.Right())) {
        // A table node tells the id of each row it selects.
        std::vector<std::int32_t> rowIds;
        KivRowArray rows = table->Select(&rowIds);
        m_prefetched.Reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) m_prefetched.Set(rowIds[i], std::move(rows[i]));
        return;
    }
    std::unique_ptr<KivQueryResults> right = join.Right().Execute();
    while (right->Next()) {
        KivRowPtr row = m_rightReader->Current(*right);
        const std::int32_t rowId = row->RowId();
        m_prefetched.Set(rowId, std::move(row));
    }
    right->Close();
}

KivRowPtr KivRelationshipQueryResults::NextLeftRow() {
    if (m_position == -1 || m_position >= m_blockSize) {
        if (m_leftDone && m_position != -1) return nullptr;
        Prefetch();
    }
    if (m_position >= m_blockSize) return nullptr;
    return m_block[static_cast<std::size_t>(m_position++)];
}

void KivRelationshipQueryResults::BuildRightRows() {
    // The rows of the ids the left row was found related to when its block was fetched, in order
    // of the relationship types and then of the ids; each right row once.
    m_rightRows.clear();
    const auto row = static_cast<std::size_t>(m_position - 1);
    const std::size_t begin = m_relatedStart[row], end = m_relatedStart[row + 1];
    // A few ids are checked against those before them; many go through a set.
    constexpr std::size_t kFew = 16;
    std::unordered_set<std::int32_t> seen;
    for (std::size_t i = begin; i < end; ++i) {
        const std::int32_t id = m_relatedIds[i];
        if (end - begin <= kFew) {
            const auto first = m_relatedIds.begin() + static_cast<std::ptrdiff_t>(begin);
            const auto here = m_relatedIds.begin() + static_cast<std::ptrdiff_t>(i);
            if (std::find(first, here, id) != here) continue;
        } else if (!seen.insert(id).second) {
            continue;
        }
        if (const KivRowPtr* prefetched = m_prefetched.Find(id)) m_rightRows.push_back(prefetched);
    }
    m_rightRowsBuilt = true;
    m_rightPosition = 0;
}

bool KivRelationshipQueryResults::Next() {
    m_current.reset();
    for (;;) {
        if (!m_primaryRow) {
            m_primaryRow = NextLeftRow();
            if (!m_primaryRow) return false;
            m_fresh = true;
            m_rightRowsBuilt = false;
        }
        if (!m_rightRowsBuilt) BuildRightRows();
        KivRowPtr right;
        if (m_rightPosition < m_rightRows.size()) right = *m_rightRows[m_rightPosition++];
        if (!m_fresh && !right) {
            m_primaryRow.reset();
            continue;
        }
        m_fresh = false;
        const bool alone = !right;
        m_current = std::make_shared<KivJoinQueryResultsRow>(Node(), m_primaryRow, std::move(right));
        if (alone) m_primaryRow.reset();
        return true;
    }
}

void KivRelationshipQueryResults::Close() {
    KivJoinQueryResults::Close();
    m_block.clear();
    m_prefetched = KivRowIdMap();
    m_rightRows.clear();
}

// ---- Union set ----------------------------------------------------------------------------------------------

KivSetQueryResults::KivSetQueryResults(std::shared_ptr<KivPreparedQuery> node) : KivQueryResults(std::move(node)) {
    KivPreparedSetQuery& set = SetNode();
    m_left = SortedRows(set.Left(), set.LeftColumns());
    m_right = SortedRows(set.Right(), set.RightColumns());
    for (const std::string& name : set.LeftColumns()) m_compareColumns.push_back(set.GetTableColumn(name));
}

KivSetQueryResults::~KivSetQueryResults() = default;

std::int32_t KivSetQueryResults::Compare(const KivRowPtr& x, bool xLeft, const KivRowPtr& y, bool yLeft) {
    if (!x || !y) return 0;
    KivPreparedSetQuery& set = SetNode();
    const std::vector<std::string>& xNames = xLeft ? set.LeftColumns() : set.RightColumns();
    const std::vector<std::string>& yNames = yLeft ? set.LeftColumns() : set.RightColumns();
    const std::size_t count = std::min(set.LeftColumns().size(), set.RightColumns().size());
    for (std::size_t i = 0; i < count; ++i) {
        const Value l = x->Item(std::string_view(xNames[i]));
        const Value r = y->Item(std::string_view(yNames[i]));
        if (l.IsNull() && r.IsNull()) continue;
        if (l.IsNull()) return -1;
        if (r.IsNull()) return 1;
        const std::int32_t order = m_compareColumns[i] != nullptr ? m_compareColumns[i]->Compare(l, r) : 0;
        if (order != 0) return order;
    }
    return 0;
}

void KivSetQueryResults::Close() {
    m_current.reset();
    m_leftRow.reset();
    m_rightRow.reset();
    m_left.clear();
    m_right.clear();
}

KivUnionSetQueryResults::~KivUnionSetQueryResults() = default;

bool KivUnionSetQueryResults::TakeLeft() {
    if (!m_leftRow && m_leftCursor < m_left.size()) m_leftRow = std::move(m_left[m_leftCursor++]);
    return m_leftRow != nullptr;
}

bool KivUnionSetQueryResults::TakeRight() {
    if (!m_rightRow && m_rightCursor < m_right.size()) m_rightRow = std::move(m_right[m_rightCursor++]);
    return m_rightRow != nullptr;
}

bool KivUnionSetQueryResults::Next() {
    m_current.reset();
    const bool haveLeft = TakeLeft();
    const bool haveRight = TakeRight();
    if (!haveLeft && !haveRight) return false;
    const std::int32_t order = !haveLeft ? 1 : !haveRight ? -1 : Compare(m_leftRow, true, m_rightRow, false);
    if (order < 0) {
        m_current = std::make_shared<KivSetQueryResultsRow>(Node(), std::move(m_leftRow), true);
    } else if (order > 0) {
        m_current = std::make_shared<KivSetQueryResultsRow>(Node(), std::move(m_rightRow), false);
    } else {
        KivRowPtr emitted = std::move(m_leftRow);
        m_rightRow.reset();
        if (!SetNode().All()) {
            while (TakeLeft() && Compare(emitted, true, m_leftRow, true) == 0) m_leftRow.reset();
            while (TakeRight() && Compare(emitted, true, m_rightRow, false) == 0) m_rightRow.reset();
        }
        m_current = std::make_shared<KivSetQueryResultsRow>(Node(), std::move(emitted), true);
    }
    return true;
}

}  // namespace Veltrane::Oristal::DataObjects
