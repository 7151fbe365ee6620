#include <kiv/query/KivQuery.h>

#include <algorithm>
#include <chrono>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivTable.h>
#include <kiv/schema/KivTables.h>

#include "expression/KivQryError.h"
#include "foundation/KivExceptionAccess.h"
#include "query/KivAggregateColumns.h"
#include "query/KivPreparedQuery.h"
#include "query/KivQueryProduction.h"
#include "query/KivQueryResultsImpl.h"
#include "query/KivQueryResultsRow.h"
#include "schema/KivOrderer.h"

namespace Veltrane::Oristal::DataObjects {

using Common::EqualsIgnoreCase;
using Data::Value;

namespace {

[[noreturn]] void Fail(KivCompletionStatus status, std::string_view table = {}, std::string_view column = {}) {
    throw KivExceptionAccess::Create(status, table, column);
}

[[noreturn]] void FailIncomplete(const char* what) {
    throw KivException(std::string("The query definition is incomplete: ") + what + ".");
}

const KivQueryColumnDescriptor* FindDescriptor(const KivColumnDescriptors& descriptors, std::string_view name) {
    for (const KivQueryColumnDescriptor& descriptor : descriptors)
        if (descriptor.Matches(name)) return &descriptor;
    return nullptr;
}

class TreeBuilder {
public:
    TreeBuilder(KivQuery& query, KivDatabase& database) : m_query(query), m_db(database) {}

    KivPreparedQueryPtr Build(const KivQuerySpecification* spec) {
        if (spec == nullptr) FailIncomplete("a specification is missing");
        if (const auto* table = dynamic_cast<const KivTableQuerySpecification*>(spec)) return Table(*table);
        if (const auto* join = dynamic_cast<const KivEqualJoinQuerySpecification*>(spec)) return EqualJoin(*join);
        if (const auto* related = dynamic_cast<const KivRelationshipQuerySpecification*>(spec)) return Relationship(*related);
        if (const auto* set = dynamic_cast<const KivSetQuerySpecification*>(spec)) return Set(*set);
        FailIncomplete("a specification is of no known class");
    }

private:
    KivPreparedQueryPtr Table(const KivTableQuerySpecification& spec) {
        const std::string name = spec.TableName().value_or(std::string());
        const std::string qualifier = spec.TableQualifier().value_or(std::string());
        KivDatabase* database = qualifier.empty() ? &m_db : m_db.GetAttachedDatabase(qualifier);
        KivTable* table = database != nullptr && !name.empty() ? database->Tables().Find(name) : nullptr;
        if (table == nullptr) Fail(KivCompletionStatus::TableDoesNotExist, name);
        return std::make_shared<KivPreparedTableQuery>(&m_query, table->shared_from_this(),
                                                       spec.Filter().value_or(std::string()),
                                                       spec.CorrelationName().value_or(std::string()));
    }

    KivPreparedQueryPtr EqualJoin(const KivEqualJoinQuerySpecification& spec) {
        KivPreparedQueryPtr left = Build(spec.LeftQuerySpecification().get());
        KivPreparedQueryPtr right = Build(spec.RightQuerySpecification().get());
        const bool indexed = spec.JoinOperation() == JoinType::Inner || spec.JoinOperation() == JoinType::LeftOuter;
        if (indexed && (!spec.LeftJoinColumns() || !spec.RightJoinColumns())) FailIncomplete("a join column list is missing");
        auto node = std::make_shared<KivPreparedEqualJoinQuery>(
            &m_query, std::move(left), std::move(right), spec.JoinOperation(),
            spec.LeftJoinColumns().value_or(std::vector<std::string>()),
            spec.RightJoinColumns().value_or(std::vector<std::string>()));
        node->Initialize();
        return node;
    }

    KivPreparedQueryPtr Relationship(const KivRelationshipQuerySpecification& spec) {
        KivPreparedQueryPtr left = Build(spec.LeftQuerySpecification().get());
        KivPreparedQueryPtr right = Build(spec.RightQuerySpecification().get());
        KivDatabase* database = left->Table()->Database();
        if (database != right->Table()->Database()) Fail(KivCompletionStatus::TableFromDifferentDatabaseInRelationshipQuery);
        if (!spec.RelationshipTypes()) FailIncomplete("the relationship types are missing");
        const std::string leftRole = spec.LeftRole().value_or(std::string());
        const std::string rightRole = spec.RightRole().value_or(std::string());
        std::vector<KivRelationshipType*> types;
        for (const std::string& name : *spec.RelationshipTypes()) {
            KivRelationshipType* type = database != nullptr ? database->RelationshipTypes().Find(name) : nullptr;
            if (type == nullptr) Fail(KivCompletionStatus::RelationshipTypeDoesNotExist);
            KivRoleType* leftType = type->RoleTypes().Find(leftRole);
            KivRoleType* rightType = leftType != nullptr ? type->RoleTypes().Find(rightRole) : nullptr;
            if (rightType == nullptr) Fail(KivCompletionStatus::RoleDoesNotExist);
            if (!left->Table()->IsKindOf(leftType->RelatedTableName()))
                Fail(KivCompletionStatus::WrongTableInRole, leftType->RelatedTableName());
            if (!right->Table()->IsKindOf(rightType->RelatedTableName()))
                Fail(KivCompletionStatus::WrongTableInRole, rightType->RelatedTableName());
            types.push_back(type);
        }
        return std::make_shared<KivPreparedRelationshipQuery>(&m_query, std::move(left), std::move(right), std::move(types),
                                                              leftRole, rightRole);
    }

    KivPreparedQueryPtr Set(const KivSetQuerySpecification& spec) {
        KivPreparedQueryPtr left = Build(spec.LeftQuerySpecification().get());
        KivPreparedQueryPtr right = Build(spec.RightQuerySpecification().get());
        if (!spec.LeftColumns() || !spec.RightColumns()) FailIncomplete("a set column list is missing");
        auto node = std::make_shared<KivPreparedSetQuery>(&m_query, std::move(left), std::move(right), spec.SetOperation(),
                                                          spec.All(), *spec.LeftColumns(), *spec.RightColumns());
        node->Initialize();
        return node;
    }

    KivQuery& m_query;
    KivDatabase& m_db;
};

std::int64_t Milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void TraceMilliseconds(std::string_view format, std::int64_t milliseconds) {
    std::string line(format);
    const std::size_t placeholder = line.find("{0}");
    line.replace(placeholder, 3, std::to_string(milliseconds));
    KivTrace::WriteToListener(line);
}

}  // namespace

KivQuery::KivQuery(KivDatabase& database, std::shared_ptr<KivQueryDefinition> definition)
    : m_db(&database), m_definition(std::move(definition)) {}

KivQuery::~KivQuery() { Dispose(); }

void KivQuery::Prepare() {
    if (IsPrepared()) return;
    try {
        if (!m_definition) FailIncomplete("there is no definition");
        PrepareTree();
        PrepareDerivedProperties();
        PrepareSelectList();
        BindFilter();
        PrepareGroupBy();
        PrepareOrderBy();
        for (const auto& [table, column] : m_referenced)
            if (table != nullptr && column != nullptr) m_tree->AddSelectColumn(*table, *column);
    } catch (...) {
        Discard();
        throw;
    }
}

void KivQuery::PrepareTree() {
    m_tree = TreeBuilder(*this, *m_db).Build(m_definition->QuerySpecification().get());
}

void KivQuery::PrepareDerivedProperties() {
    if (!m_definition->DerivedProperties() || m_definition->DerivedProperties()->empty()) return;
    for (const KivDerivedProperty& property : *m_definition->DerivedProperties()) {
        if (!property.Expression()) FailIncomplete("a derived property has no expression");
        const auto* aggregate = dynamic_cast<const KivAggregateFunction*>(property.Expression().get());
        if (aggregate == nullptr) Fail(KivCompletionStatus::GroupByColumnMismatch);
        const std::string name = property.Name().value_or(std::string());
        const std::string source = aggregate->PropertyName().value_or(std::string());
        if (source.empty()) {
            if (aggregate->Aggregate() != AggregateType::Count) Fail(KivCompletionStatus::GroupByColumnMismatch);
            m_aggregates.push_back(std::make_unique<AggregateCountColumn>(nullptr, nullptr, name));
            continue;
        }
        const KivQueryColumnDescriptor* descriptor = FindDescriptor(m_tree->DescribeResults(), source);
        if (descriptor == nullptr) Fail(KivCompletionStatus::GroupByColumnMismatch, {}, source);
        m_referenced.emplace_back(descriptor->Table(), descriptor->Column().get());
        KivColumn& column = *descriptor->Column();
        std::unique_ptr<RTExpressionColumn> accumulator;
        switch (aggregate->Aggregate()) {
            case AggregateType::Min: accumulator = std::make_unique<AggregateMinColumn>(descriptor->Table(), column, name); break;
            case AggregateType::Max: accumulator = std::make_unique<AggregateMaxColumn>(descriptor->Table(), column, name); break;
            case AggregateType::Count:
                accumulator = std::make_unique<AggregateCountColumn>(descriptor->Table(), &column, name);
                break;
            case AggregateType::Sum:
            case AggregateType::Avg:
                if (!KivHelpers::IsNumeric(column.ColumnType())) Fail(KivCompletionStatus::MustBeNumericType);
                if (aggregate->Aggregate() == AggregateType::Sum)
                    accumulator = std::make_unique<AggregateSumColumn>(descriptor->Table(), column, name);
                else
                    accumulator = std::make_unique<AggregateAvgColumn>(descriptor->Table(), column, name);
                break;
            default: Fail(KivCompletionStatus::GroupByColumnMismatch, {}, source);
        }
        accumulator->SetSourceName(source);
        m_aggregates.push_back(std::move(accumulator));
    }
}

void KivQuery::PrepareSelectList() {
    auto columns = std::make_shared<ResultColumns>();
    const KivColumnDescriptors& descriptors = m_tree->DescribeResults();
    const KivStringList& selectList = m_definition->SelectList();
    if (selectList && !selectList->empty()) {
        for (const std::string& name : *selectList) {
            if (const KivQueryColumnDescriptor* descriptor = FindDescriptor(descriptors, name)) {
                columns->push_back({descriptor->Table(), descriptor->Column()->CloneWithNewName(name), name, false, -1});
                m_referenced.emplace_back(descriptor->Table(), descriptor->Column().get());
                continue;
            }
            bool found = false;
            for (std::size_t i = 0; i < m_aggregates.size() && !found; ++i) {
                const RTExpressionColumn& aggregate = *m_aggregates[i];
                if (!EqualsIgnoreCase(aggregate.Name(), name)) continue;
                columns->push_back({aggregate.Table(), aggregate.ResultColumn(), aggregate.Name(), true,
                                    static_cast<std::int32_t>(i)});
                found = true;
            }
            if (!found) Fail(KivCompletionStatus::ColumnDoesNotExist, {}, name);
        }
    } else {
        for (const KivQueryColumnDescriptor& descriptor : descriptors) {
            std::string name = descriptor.Column()->Name();
            for (const KivQueryResultColumn& earlier : *columns) {
                if (EqualsIgnoreCase(earlier.Name, name)) {
                    name = descriptor.QualifiedName();
                    break;
                }
            }
            columns->push_back({descriptor.Table(), descriptor.Column()->CloneWithNewName(name), name, false, -1});
            m_referenced.emplace_back(descriptor.Table(), descriptor.Column().get());
        }
    }
    m_columns = std::move(columns);
}

void KivQuery::BindFilter() {
    const KivOptionalString& filter = m_definition->Filter();
    if (!filter || filter->empty()) return;
    Expression::KivQryParser parser;
    parser.SetProduction(std::make_shared<Expression::QueryProduction>(this));
    parser.SetStrictText(m_db == nullptr || m_db->StrictExpressionText());
    std::unique_ptr<Expression::KivQryNode> tree = parser.ParseCondition(*filter);
    Expression::PrepareParsed(*filter, *tree, [&] { tree->prepareBExpr(nullptr); });
    m_filter = std::move(tree);
}

void KivQuery::PrepareGroupBy() {
    const KivStringList& groupBy = m_definition->GroupBy();
    if (!groupBy || groupBy->empty()) return;
    const KivStringList& selectList = m_definition->SelectList();
    if (!selectList || selectList->empty()) Fail(KivCompletionStatus::GroupByColumnMismatch);
    std::vector<KivPreparedSortItem> items;
    for (const std::string& name : *groupBy) {
        const KivQueryResultColumn* column = FindColumnInResults(name);
        if (column == nullptr) Fail(KivCompletionStatus::GroupByColumnMismatch, {}, name);
        items.emplace_back(*column->Column, ListSortDirection::Ascending);
    }
    m_groupBy = std::move(items);
}

void KivQuery::PrepareOrderBy() {
    const KivQueryDefinition::SortItemList& orderBy = m_definition->OrderBy();
    if (!orderBy) return;
    std::vector<KivPreparedSortItem> items;
    for (const KivSortItem& item : *orderBy) {
        const KivQueryResultColumn* column = FindColumnInResults(item.SortColumn());
        if (column == nullptr) {
            KivExceptionParameters parameters;
            parameters.Add(KivException::PARAM_COLUMNNAME, item.SortColumn());
            throw Expression::KivExpressionException(Expression::EQryError::eQrySynErColumnNotFound, parameters);
        }
        items.emplace_back(*column->Column, item.SortDirection());
    }
    m_orderBy = std::move(items);
}

void KivQuery::Discard() noexcept {
    if (m_tree) m_tree->Dispose();
    m_tree.reset();
    m_columns.reset();
    m_referenced.clear();
    m_description.reset();
    m_aggregates.clear();
    m_filter.reset();
    m_groupBy.reset();
    m_orderBy.reset();
}

void KivQuery::Dispose() noexcept { Discard(); }

const KivQueryResultColumn* KivQuery::FindColumnInResults(std::string_view name) const noexcept {
    if (!m_columns) return nullptr;
    for (const KivQueryResultColumn& column : *m_columns)
        if (EqualsIgnoreCase(column.Name, name)) return &column;
    return nullptr;
}

const KivQuery::Description& KivQuery::DescribeResults() {
    if (!IsPrepared()) Fail(KivCompletionStatus::QueryIsNotPrepared);
    if (!m_description) {
        Description description;
        for (const KivQueryResultColumn& column : *m_columns) description.emplace_back(column.Table, column.Column);
        m_description = std::move(description);
    }
    return *m_description;
}

KivTable& KivQuery::PrimaryTable() const {
    if (!IsPrepared()) Fail(KivCompletionStatus::QueryIsNotPrepared);
    return *m_tree->Table();
}

std::unique_ptr<KivQueryResults> KivQuery::Execute(const KivRowIdArray* rowIds) {
    Prepare();
    m_tree->SetRowIdFilter(rowIds);
    return Execute();
}

// Reads the rows being grouped and ordered: result rows by name or, when they are a table node's
// own rows (a table query without filter, whose rows need no result row until they are read),
// through the column the node finds for the name.
class KivQueryRowReader {
public:
    explicit KivQueryRowReader(KivPreparedTableQuery* table) noexcept : m_table(table) {}
    bool Raw() const noexcept { return m_table != nullptr; }
    KivColumn* Resolve(std::string_view name) const { return m_table != nullptr ? m_table->GetTableColumn(name) : nullptr; }
    Value Read(KivRow& row, std::string_view name, KivColumn* column) const {
        if (m_table == nullptr) return row.Item(name);
        return column != nullptr ? row.Item(*column) : Value::DbNull();
    }
    // The row as a result row.
    KivRowPtr AsResult(const std::shared_ptr<KivPreparedQuery>& node, KivRowPtr row) const {
        if (m_table == nullptr) return row;
        return std::make_shared<KivTableQueryResultsRow>(node, std::move(row));
    }

private:
    KivPreparedTableQuery* m_table;
};

namespace {

// Orders the rows by the sort items, each value read once (see KivOrderer).
void Order(KivRowArray& rows, const std::vector<KivPreparedSortItem>& items, const KivQueryRowReader& reader,
           std::vector<bool>* equalToPrevious) {
    if (equalToPrevious != nullptr) equalToPrevious->assign(rows.size(), false);
    if (items.empty() || rows.empty()) return;
    std::vector<KivColumn*> columns;
    for (const KivPreparedSortItem& item : items) columns.push_back(reader.Resolve(item.SortColumn().Name()));
    std::vector<Value> keys;
    keys.reserve(rows.size() * items.size());
    for (const KivRowPtr& row : rows)
        for (std::size_t i = 0; i < items.size(); ++i)
            keys.push_back(row ? reader.Read(*row, items[i].SortColumn().Name(), columns[i]) : Value::DbNull());
    const std::vector<std::size_t> order = KivOrderer::SortedOrder(items, keys, rows.size(), equalToPrevious);
    KivRowArray sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

}  // namespace

std::unique_ptr<KivQueryResults> KivQuery::Execute() {
    Prepare();
    if (!m_orderBy && !m_groupBy && m_aggregates.empty())
        return std::make_unique<KivRootQueryResults>(m_tree, m_tree->Execute(), m_filter);
    const KivQueryRowReader reader(m_filter ? nullptr : dynamic_cast<KivPreparedTableQuery*>(m_tree.get()));
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    KivRowArray rows;
    if (reader.Raw()) {
        std::unique_ptr<KivQueryResults> results = m_tree->Execute();
        rows = static_cast<KivTableQueryResults&>(*results).TakeRows();
        results->Dispose();
    } else {
        KivRootQueryResults root(m_tree, m_tree->Execute(), m_filter);
        while (root.Next()) rows.push_back(root.CurrentRow());
        root.Close();
        root.Dispose();
    }
    rows = CreateGroups(std::move(rows), reader, start);
    const bool rawRows = reader.Raw() && !m_groupBy && m_aggregates.empty();
    if (m_orderBy) Order(rows, *m_orderBy, rawRows ? reader : KivQueryRowReader(nullptr), nullptr);
    return std::make_unique<KivOrderedQueryResults>(m_tree, std::move(rows), rawRows);
}

KivRowArray KivQuery::CreateGroups(KivRowArray rows, const KivQueryRowReader& reader, std::chrono::steady_clock::time_point start) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point read = Clock::now();
    TraceMilliseconds("KivQuery::CreateGroups: Temporary array {0} ms", Milliseconds(start, read));
    if (!m_groupBy && m_aggregates.empty()) return rows;

    // Sorted by the group-by list, a row starts a group unless its key equals the previous row's
    // (the rows between are equal to the group's first row); without the list all rows are one
    // group.
    std::vector<bool> sameGroup;
    if (m_groupBy) Order(rows, *m_groupBy, reader, &sameGroup);
    const Clock::time_point ordered = Clock::now();
    TraceMilliseconds("KivQuery::CreateGroups: Ordered  {0} ms", Milliseconds(read, ordered));

    // Each aggregated column is read once per row, however many aggregates it feeds.
    std::vector<std::string_view> sources;
    std::vector<KivColumn*> sourceColumns;
    std::vector<std::size_t> sourceOf;
    for (const auto& aggregate : m_aggregates) {
        const std::string& name = aggregate->SourceName();
        auto found = std::find(sources.begin(), sources.end(), std::string_view(name));
        if (found == sources.end()) {
            found = sources.insert(sources.end(), name);
            sourceColumns.push_back(name.empty() ? nullptr : reader.Resolve(name));
        }
        sourceOf.push_back(static_cast<std::size_t>(found - sources.begin()));
    }
    std::vector<Value> values(sources.size());

    KivRowArray groups;
    KivRowPtr first;
    auto closeGroup = [&] {
        std::optional<std::vector<Value>> completed;
        if (!m_aggregates.empty()) {
            completed.emplace();
            completed->reserve(m_aggregates.size());
            for (const auto& aggregate : m_aggregates) {
                completed->push_back(aggregate->Complete());
                aggregate->Reset();
            }
        }
        groups.push_back(
            std::make_shared<KivDerivedRow>(m_tree, reader.AsResult(m_tree, std::move(first)), std::move(completed), m_columns));
    };
    for (const auto& aggregate : m_aggregates) aggregate->Reset();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KivRowPtr& row = rows[i];
        if (!first) {
            first = row;
        } else if (m_groupBy && !sameGroup[i]) {
            closeGroup();
            first = row;
        }
        for (std::size_t s = 0; s < sources.size(); ++s)
            values[s] = sources[s].empty() ? Value() : reader.Read(*row, sources[s], sourceColumns[s]);
        for (std::size_t a = 0; a < m_aggregates.size(); ++a) m_aggregates[a]->NextValue(values[sourceOf[a]]);
    }
    if (first) closeGroup();
    const Clock::time_point derived = Clock::now();
    TraceMilliseconds("KivQuery::CreateGroups: Derived  {0} ms", Milliseconds(ordered, derived));
    TraceMilliseconds("KivQuery::CreateGroups: Total Group  {0} ms ", Milliseconds(start, derived));
    return groups;
}

}  // namespace Veltrane::Oristal::DataObjects
