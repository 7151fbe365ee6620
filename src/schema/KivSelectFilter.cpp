/*
 * Turns a condition text, a sort order and a select list over one table into a prepared form, and
 * runs it. Preparation is lazy: the setters discard the prepared state, and the next Execute or
 * ExecuteExpression rebuilds it. Execute then passes the parameter values on and leaves the
 * selection to the table, while ExecuteExpression tests a single row in memory. The parameter
 * entries are shared by the parsed condition and up to two database commands, so they live and die
 * with the prepared state.
 */
#include <kiv/schema/KivSelectFilter.h>

#include <unordered_set>

#include <kiv/common/KivErrors.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>
#include <kiv/storage/KivPersistentCache.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "expression/KivQryError.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivTableAccess.h"
#include "schema/KivTableProduction.h"

namespace Veltrane::Oristal::DataObjects {

using B = KivInformationSchema::KIVBASE_TABLE;

KivSelectFilter::KivSelectFilter() = default;

KivSelectFilter::~KivSelectFilter() = default;

// ---- What is asked ----------------------------------------------------------------------------------

void KivSelectFilter::SetFilter(std::string_view text) {
    m_strFilter = std::string(text);
    DropPrepared();
}

// The sort items name columns of the former table, so they are dropped with it, as is an exception
// kept from an earlier run. The filter text and the select list stay and are applied to the new
// table.
void KivSelectFilter::SetTable(std::shared_ptr<KivTable> table) {
    m_table = std::move(table);
    m_orderBy.reset();
    m_delayed_exception = nullptr;
    DropPrepared();
}

void KivSelectFilter::SetSelectList(std::optional<std::vector<std::string>> selectList) {
    m_selectList = std::move(selectList);
    DropPrepared();
}

void KivSelectFilter::SetOrderBy(std::optional<std::vector<KivSortItem>> orderBy) {
    m_orderBy = std::move(orderBy);
    DropPrepared();
}

// The first flag recorded for a name wins; a later reference to the same column changes nothing.
void KivSelectFilter::ReferenceColumn(std::string_view name, bool flag) { m_refedColumns.try_emplace(std::string(name), flag); }

// Clears everything Prepare derives and keeps what the setters stored. The parameter entries go
// too, so after a setter call their types and values have to be set again on the entries the next
// parse creates.
void KivSelectFilter::DropPrepared() noexcept {
    m_cmd.reset();
    m_execmd.reset();
    m_execEngine = nullptr;
    m_bParamAdded = false;
    m_filter.reset();
    m_params.Clear();
    m_refedColumns.clear();
    m_selcols.clear();
    m_prepOrderBy.clear();
    m_hasExpressionColumn = false;
    m_hasExtensionColumn = false;
    m_bPrepared = false;
}

// ---- Preparation ------------------------------------------------------------------------------------------

void KivSelectFilter::Prepare() {
    if (m_bPrepared) return;
    if (!m_table) throw Common::InvalidOperationException("The select filter has no class.");
    try {
        PrepareCondition();
        PrepareOrder();
        PrepareSelectColumns();
        PrepareCommand();
    } catch (...) {
        DropPrepared();
        throw;
    }
    m_bPrepared = true;
}

void KivSelectFilter::PrepareCondition() {
    if (m_strFilter.empty()) return;
    Expression::KivQryParser parser;
    parser.SetProduction(std::make_shared<Expression::TableProduction>(this));
    const KivDatabase* database = m_table->Database();
    // Without a database the text is parsed strictly.
    parser.SetStrictText(database == nullptr || database->StrictExpressionText());
    std::unique_ptr<Expression::KivQryNode> tree = parser.ParseCondition(m_strFilter);
    // Every occurrence keeps its entry (the nodes refer to entries by index); the entries of one
    // name are one parameter.
    for (const KivFilterParametersCollection::ItemPtr& parameter : parser.Parameters()) {
        // For the names P, Q, P the collection gets three entries, and the one at index 2 is the
        // same object as the one at index 0, so a value set once serves both places.
        KivFilterParametersCollection::ItemPtr first = m_params.Find(parameter->Name());
        m_params.Add(first ? std::move(first) : parameter);
    }
    Expression::PrepareParsed(m_strFilter, *tree, [&] { tree->prepareBExpr(nullptr); });
    // Stored only after its preparation succeeded, so m_filter never holds an unprepared tree.
    m_filter = std::move(tree);
}

void KivSelectFilter::PrepareOrder() {
    if (!m_orderBy) return;
    for (const KivSortItem& item : *m_orderBy) {
        const KivColumn& column = m_table->AllColumns().Item(item.SortColumn());
        m_prepOrderBy.emplace_back(column, item.SortDirection());
        // Keeps the sort column among the loaded ones even if the select list omits it.
        ReferenceColumn(item.SortColumn(), false);
    }
}

// Builds a mask parallel to the table's select-list columns. For columns A, B, C with select list
// A and sort column C it is true, false, true. Without a select list, or when an expression or
// extension column is involved, every column is taken. An empty list differs from none: it leaves
// only the id column and the referenced ones.
void KivSelectFilter::PrepareSelectColumns() {
    const std::vector<std::string>& columns = KivTableAccess::SelectListColumns(*m_table);
    if (m_selectList && !m_hasExpressionColumn && !m_hasExtensionColumn) {
        m_refedColumns.insert_or_assign(std::string(B::KIVID), true);
        for (const std::string& name : *m_selectList) ReferenceColumn(name, false);
        m_selcols.reserve(columns.size());
        for (const std::string& name : columns) m_selcols.push_back(m_refedColumns.contains(name));
    } else {
        m_selcols.assign(columns.size(), true);
    }
}

// Makes up to two commands with the same condition: one on the database's view that fetches only
// the four system columns, and one on the local cache file that fetches whole rows. Returning
// without a command is a normal outcome, and the filter still counts as prepared.
void KivSelectFilter::PrepareCommand() {
    KivDatabase* database = m_table->Database();
    DbEngine::KivDbEngine* engine = database != nullptr ? database->DBEngine() : nullptr;
    if (engine == nullptr) return;
    const std::vector<std::string> selectList{std::string(B::KIVID), std::string(B::CLASSNAME),
                                              std::string(B::REVISION), std::string(B::TIMESTAMP)};
    // The class's view is named after its physical table; a class whose table is not made yet
    // has no stored rows to check, and so no command.
    const std::string& physicalName = KivTableAccess::PhysicalName(*m_table);
    const std::string view = engine->MakeViewName(physicalName);
    if (!engine->TableExists(view)) return;
    std::unique_ptr<DbEngine::KivDbSelectCommand> command =
        engine->CreateSelectCommand(view, m_strFilter, selectList, false, {});
    command->Prepare();
    // With a local cache file the rows themselves are read from it: every select-list column of
    // the class's view there (a file that holds no copy of the class yet has no command).
    std::unique_ptr<DbEngine::KivDbSelectCommand> local;
    // A borrowed pointer to the cache's engine, kept only together with the local command and
    // reset with it.
    const DbEngine::KivDbEngine* localEngine = nullptr;
    KivPersistentCache* storage = KivDatabaseAccess::PersistentCache(*database);
    if (storage != nullptr && storage->CacheEngine() != nullptr &&
        storage->CacheEngine()->TableExists(storage->CacheEngine()->MakeViewName(physicalName))) {
        local = storage->CreateSelectCommandLocalCache(physicalName, true, m_strFilter,
                                                       KivTableAccess::SelectListColumns(*m_table), false, {});
        local->Prepare();
        localEngine = storage->CacheEngine();
    }
    // The members are set only once both commands are prepared, so they change together.
    m_cmd = std::move(command);
    m_execmd = std::move(local);
    m_execEngine = localEngine;
}

// ---- Parameters ----------------------------------------------------------------------------------------------

std::vector<KivFilterParametersCollection::ItemPtr> KivSelectFilter::DistinctParameters() const {
    std::vector<KivFilterParametersCollection::ItemPtr> distinct;
    std::unordered_set<std::string_view, Common::KivCIHash, Common::KivCIEqual> names;
    for (const KivFilterParametersCollection::ItemPtr& parameter : m_params)
        if (names.insert(parameter->Name()).second) distinct.push_back(parameter);
    return distinct;
}

// Declares the parameters once per set of commands and hands over their values on every call. It
// needs the entries and commands that Prepare makes.
void KivSelectFilter::SetParameterValues() {
    if (m_params.Count() == 0) return;
    const std::vector<KivFilterParametersCollection::ItemPtr> parameters = DistinctParameters();
    if (!m_bParamAdded) {
        // All types are checked before the first declaration, so an undefined parameter throws
        // with both commands untouched.
        for (const auto& parameter : parameters)
            if (parameter->ParamType() == nullptr)
                throw KivExceptionAccess::Create(KivCompletionStatus::ParameterNotDefined);
        for (DbEngine::KivDbSelectCommand* command : {m_cmd.get(), m_execmd.get()})
            if (command != nullptr)
                for (const auto& parameter : parameters)
                    command->AddParameter(parameter->ParamName().Body(), *parameter->ParamType(), parameter->Length());
        m_bParamAdded = true;
    }
    for (DbEngine::KivDbSelectCommand* command : {m_cmd.get(), m_execmd.get()})
        if (command != nullptr)
            for (const auto& parameter : parameters)
                command->SetParameterValue(parameter->ParamName().Body(), parameter->Value());
    // The in-memory condition is prepared again after the values are handed over, so that it is
    // evaluated on the same ones as the commands.
    if (m_filter) m_filter->prepareBExpr(nullptr);
}

// ---- Execution --------------------------------------------------------------------------------------------------

KivSelectFilter::RowList KivSelectFilter::Execute(const KivRowIdArray* rowIds, bool useCache, bool loadRelations,
                                                  bool synchronizeCache) {
    // Reset first, because SelectInternal gets this member by reference and an exception from the
    // previous run must not show up as one of this run.
    m_delayed_exception = nullptr;
    Prepare();
    SetParameterValues();
    return KivTableAccess::SelectInternal(*m_table, *this, rowIds, true, &m_prepOrderBy, m_delayed_exception, useCache,
                                          loadRelations, synchronizeCache);
}

KivSelectFilter::RowList KivSelectFilter::Execute(const KivRowIdArray* rowIds, bool useCache, bool loadRelations) {
    return Execute(rowIds, useCache, loadRelations, true);
}

KivSelectFilter::RowList KivSelectFilter::Execute(const KivRowIdArray* rowIds, bool useCache) {
    return Execute(rowIds, useCache, true, true);
}

KivSelectFilter::RowList KivSelectFilter::Execute(const KivRowIdArray* rowIds) { return Execute(rowIds, true, true, true); }

KivSelectFilter::RowList KivSelectFilter::Execute() { return Execute(nullptr, true, true, true); }

// With no condition each row matches. Parameter values are not passed on here; that happens in
// SetParameterValues, during Execute.
bool KivSelectFilter::ExecuteExpression(KivAbstractRow& row) {
    if (!m_bPrepared) Prepare();
    return !m_filter || m_filter->executeBExpr(&row);
}

// Neither prepares nor sets parameter values, so both must have happened before. The result is
// null when there is no database command.
std::unique_ptr<Data::Client::DbDataReader> KivSelectFilter::ExecuteReader2() {
    return m_cmd ? m_cmd->Execute() : nullptr;
}

// Lets go of the commands but keeps the parsed condition, so ExecuteExpression goes on working.
// The flag is reset because the declarations were made on the commands released here.
void KivSelectFilter::Dispose() noexcept {
    m_cmd.reset();
    m_execmd.reset();
    m_execEngine = nullptr;
    m_bParamAdded = false;
}

}  // namespace Veltrane::Oristal::DataObjects
