// An in-memory query over one database: a KivQueryDefinition turned into a tree of prepared
// nodes, with its result columns, its filter, grouping and ordering bound to those columns.
//
// Preparation (Prepare, or the first Execute) runs in this order, and any failure undoes all of
// it, leaving the query unprepared: the specification tree; the derived properties (one aggregate
// per property); the select list (result columns); the filter over the result; the group-by
// list; the sort order; and last the columns each table node must load. Failures are KivException
// with the status the rule names (TableDoesNotExist, ColumnDoesNotExist, CardinalityViolation,
// GroupByColumnMismatch, ...); names in the filter and the order that are not result columns are
// KivExpressionException eQrySynErColumnNotFound. A definition without specification, a join or
// set without one of its sides or lists, and a derived property without expression fail with
// Failed.
//
// Execution reads the rows of every table node through its class's selection (a row map keeps
// them for later executions), joins, unites and filters them in memory; with a sort order, a
// group-by list or derived properties it reads all rows, groups and aggregates them and orders
// the result. Results stream otherwise. Equal inner and left outer joins build a hash index of
// the right rows once per prepared query; its keys are every join value taken as the left join
// column's type, so keys that the column's comparison calls equal meet in one bucket. A right
// value that cannot be taken as that type matches no left row.
//
// The query keeps the definition it was made with (later changes reach it only through a new
// preparation after Dispose) and refers to the database without owning it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivPreparedSortItem.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/query/KivQueryDefinition.h>
#include <kiv/query/KivQueryResults.h>

namespace Veltrane::Oristal::DataObjects {

namespace Expression {
class KivQryNode;
}

class KivPreparedQuery;
class KivQueryRowReader;
class RTExpressionColumn;

// A result column of a query: a column of a table node under its result name, or the value of a
// derived property (Derived, with the position of its aggregate).
struct KIV_API KivQueryResultColumn {
    KivTable* Table = nullptr;
    std::shared_ptr<KivColumn> Column;
    std::string Name;
    bool Derived = false;
    std::int32_t AggregateIndex = -1;
};

// An in-memory query over one database.
class KIV_API KivQuery {
public:
    using Description = std::vector<std::pair<KivTable*, std::shared_ptr<KivColumn>>>;
    using ResultColumns = std::vector<KivQueryResultColumn>;

    // Nothing is checked here.
    KivQuery(KivDatabase& database, std::shared_ptr<KivQueryDefinition> definition);
    KivQuery(const KivQuery&) = delete;
    KivQuery& operator=(const KivQuery&) = delete;
    virtual ~KivQuery();

    void Prepare();
    bool IsPrepared() const noexcept { return m_tree != nullptr; }
    std::unique_ptr<KivQueryResults> Execute();
    // Gives the row ids to the tree first (null clears them); they stay for later executions.
    std::unique_ptr<KivQueryResults> Execute(const KivRowIdArray* rowIds);
    // (table, column) per result column, the column named by its result name. QueryIsNotPrepared.
    const Description& DescribeResults();
    // The left-most table. QueryIsNotPrepared.
    KivTable& PrimaryTable() const;
    const std::shared_ptr<KivQueryDefinition>& QueryDefinition() const noexcept { return m_definition; }
    KivDatabase& Database() const noexcept { return *m_db; }
    // Disposes the prepared tree; the query is unprepared again.
    void Dispose() noexcept;

    // ---- Library-internal ------------------------------------------------------------------------------
    // The first result column of that name (case ignored); null when none.
    const KivQueryResultColumn* FindColumnInResults(std::string_view name) const noexcept;
    const std::shared_ptr<const ResultColumns>& ResultColumnList() const noexcept { return m_columns; }
    const std::shared_ptr<KivPreparedQuery>& PreparedTree() const noexcept { return m_tree; }
    // The bound filter over the result; null without one.
    const std::shared_ptr<Expression::KivQryNode>& BoundFilter() const noexcept { return m_filter; }

private:
    void PrepareTree();
    void PrepareDerivedProperties();
    void PrepareSelectList();
    void BindFilter();
    void PrepareGroupBy();
    void PrepareOrderBy();
    void Discard() noexcept;
    // Groups the rows read from the tree and computes the aggregates (see KivQuery.cpp).
    std::vector<std::shared_ptr<KivRow>> CreateGroups(std::vector<std::shared_ptr<KivRow>> rows, const KivQueryRowReader& reader,
                                                      std::chrono::steady_clock::time_point start);

    KivDatabase* m_db;
    std::shared_ptr<KivQueryDefinition> m_definition;
    std::shared_ptr<KivPreparedQuery> m_tree;
    std::shared_ptr<const ResultColumns> m_columns;
    std::vector<std::pair<KivTable*, KivColumn*>> m_referenced;
    std::optional<Description> m_description;
    std::vector<std::unique_ptr<RTExpressionColumn>> m_aggregates;
    std::shared_ptr<Expression::KivQryNode> m_filter;
    std::optional<std::vector<KivPreparedSortItem>> m_groupBy;
    std::optional<std::vector<KivPreparedSortItem>> m_orderBy;
};

}  // namespace Veltrane::Oristal::DataObjects
