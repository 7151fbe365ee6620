// A select filter: the prepared request for the rows of one class that satisfy a condition, with
// chosen columns, in a chosen order. KivTable::PrepareFilter builds one; the class's selection and
// the database's row loading execute it.
//
// The condition is used twice: parsed and bound to the class's columns (TableProduction), it is
// evaluated in memory against cached rows; and as text it is the condition of a select command on
// the class's view in the database's engine. Its named parameters (":name") are entries of
// Parameters(), whose types and values the caller supplies before executing. The parser records
// one entry per occurrence; occurrences of one name (compared without regard to case) share one
// KivFilterParameter, so a value given to the name reaches every occurrence, and the database
// command declares each name once.
//
// Failures. Parse failures are KivExpressionException; type errors at preparation are bare
// expression error codes (KivQryError); a column the class does not have is KivExpressionException
// eQrySynErColumnNotFound with COLUMN_NAME and TABLE_NAME; a sort column the class does not have
// fails in the class's column lookup; a parameter without a type fails with ParameterNotDefined at
// the first execution. A failed Prepare leaves the filter unprepared, as it was.
//
// Lifetime. A filter is held by std::shared_ptr and keeps its class object alive; once the class
// is dropped its operations fail as the class's do (ObjectExposed). Disposing the filter disposes
// its commands.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/expression/KivFilterParameter.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivPreparedSortItem.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/foundation/KivSortItem.h>

namespace Veltrane::Oristal::Data::Client {
class DbDataReader;
}

namespace Veltrane::Oristal::DataObjects::DbEngine {
class KivDbEngine;
class KivDbSelectCommand;
}

namespace Veltrane::Oristal::DataObjects::Expression {
class KivQryNode;
}

namespace Veltrane::Oristal::DataObjects {

class KivAbstractRow;

// A prepared row selection of one class: condition, parameters, select list and order.
class KIV_API KivSelectFilter {
public:
    using RowList = std::vector<std::shared_ptr<KivRow>>;
    using ColumnMap = std::unordered_map<std::string, bool, Common::KivCIHash, Common::KivCIEqual>;

    KivSelectFilter();
    KivSelectFilter(const KivSelectFilter&) = delete;
    KivSelectFilter& operator=(const KivSelectFilter&) = delete;
    ~KivSelectFilter();

    // ---- What is asked (set by the class before Prepare) ---------------------------------------
    const std::string& Filter() const noexcept { return m_strFilter; }
    // Stores the text and drops the tree, the referenced columns and the parameters.
    void SetFilter(std::string_view text);
    KivTable* Table() const noexcept { return m_table.get(); }
    // Drops the tree, the order, the prepared order, the parameters and the recorded failure.
    void SetTable(std::shared_ptr<KivTable> table);
    // The columns to read; none: all.
    const std::optional<std::vector<std::string>>& SelectList() const noexcept { return m_selectList; }
    void SetSelectList(std::optional<std::vector<std::string>> selectList);
    // The order; none: none.
    const std::optional<std::vector<KivSortItem>>& OrderBy() const noexcept { return m_orderBy; }
    void SetOrderBy(std::optional<std::vector<KivSortItem>> orderBy);

    // ---- What preparation found ------------------------------------------------------------------
    // The columns the filter needs, by name (case ignored); "KivID" is entered with true when a
    // select list is given, every other name with false.
    const ColumnMap& ReferencedColumns() const noexcept { return m_refedColumns; }
    // One flag per column of the class's SelectListColumns: read it or not.
    const std::vector<bool>& SelectColumnsIndexes() const noexcept { return m_selcols; }
    KivFilterParametersCollection& Parameters() noexcept { return m_params; }
    const KivFilterParametersCollection& Parameters() const noexcept { return m_params; }
    // The prepared condition; null without one.
    Expression::KivQryNode* Expression() const noexcept { return m_filter.get(); }
    const std::vector<KivPreparedSortItem>& PreparedOrderBy() const noexcept { return m_prepOrderBy; }
    bool IsPrepared() const noexcept { return m_bPrepared; }
    bool HasExpressionColumn() const noexcept { return m_hasExpressionColumn; }
    bool HasExtensionColumn() const noexcept { return m_hasExtensionColumn; }
    // The failure the last execution recorded instead of raising (a constraint violated by loaded
    // rows); null when none.
    std::exception_ptr DelayedException() const noexcept { return m_delayed_exception; }
    // The select command against the database's engine: "KivID", "KivClassName", "KivRevision" and
    // "KivTimestamp" of the class's view under the condition; null without an engine.
    DbEngine::KivDbSelectCommand* CommandToCheck() const noexcept { return m_cmd.get(); }
    // The select command against the local cache file's engine, when the database uses one and the
    // file holds the class's view: every select-list column of that view under the condition; null
    // otherwise. The
    // storage façade's reader runs it when it reads the class without a list of ids.
    DbEngine::KivDbSelectCommand* CommandToExecute() const noexcept { return m_execmd.get(); }

    // ---- Operations ---------------------------------------------------------------------------------
    // Parses and binds the condition, binds the order, marks the columns to read and prepares the
    // database command (and the local cache file's command). Does nothing when already prepared.
    void Prepare();
    // The class's rows that satisfy the condition (from storage and from the cache, each once,
    // pending in-memory changes deciding), in the order asked. A failure the loading defers is
    // recorded in DelayedException, not raised.
    RowList Execute(const KivRowIdArray* rowIds, bool useCache, bool loadRelations, bool synchronizeCache);
    RowList Execute(const KivRowIdArray* rowIds, bool useCache, bool loadRelations);
    RowList Execute(const KivRowIdArray* rowIds, bool useCache);
    RowList Execute(const KivRowIdArray* rowIds);
    RowList Execute();
    // The condition on one row of the class (prepared first when needed); true without one.
    bool ExecuteExpression(KivAbstractRow& row);
    // Runs the database command; null without one.
    std::unique_ptr<Data::Client::DbDataReader> ExecuteReader2();
    // Passes the parameters to the database command and the local cache file's: declared the first time (each name once, with
    // its type and length; ParameterNotDefined when a parameter has no type), given their current
    // values every time. The in-memory condition reads the values directly; an IN list takes its
    // parameters' values when it is prepared, so the condition is prepared again here to take the
    // current ones. Nothing without parameters.
    void SetParameterValues();

    void Dispose() noexcept;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivSelectFilterAccess (src/schema/KivSelectFilterAccess.h), which only the library,
    // its modules, tests and benchmarks include.
    friend class KivSelectFilterAccess;

    // The bindings record what the condition names.
    void SetHasExpressionColumn() noexcept { m_hasExpressionColumn = true; }
    void SetHasExtensionColumn() noexcept { m_hasExtensionColumn = true; }
    // Enters the name with the flag unless it is entered already.
    void ReferenceColumn(std::string_view name, bool flag);
    // The engine CommandToExecute was made for (the local cache file's engine then), so that a
    // reader on another engine does not run it; null without the command.
    const DbEngine::KivDbEngine* CommandToExecuteEngine() const noexcept { return m_execEngine; }

    void PrepareCondition();
    void PrepareOrder();
    void PrepareSelectColumns();
    void PrepareCommand();
    // Forgets everything Prepare makes.
    void DropPrepared() noexcept;
    // The parameters, each name once, in order of first occurrence.
    std::vector<KivFilterParametersCollection::ItemPtr> DistinctParameters() const;

    std::string m_strFilter;
    std::shared_ptr<KivTable> m_table;
    std::optional<std::vector<std::string>> m_selectList;
    ColumnMap m_refedColumns;
    std::vector<bool> m_selcols;
    KivFilterParametersCollection m_params;
    std::unique_ptr<Expression::KivQryNode> m_filter;
    std::optional<std::vector<KivSortItem>> m_orderBy;
    std::vector<KivPreparedSortItem> m_prepOrderBy;
    bool m_bPrepared = false;
    std::exception_ptr m_delayed_exception;
    bool m_hasExpressionColumn = false;
    bool m_hasExtensionColumn = false;
    std::unique_ptr<DbEngine::KivDbSelectCommand> m_cmd;
    std::unique_ptr<DbEngine::KivDbSelectCommand> m_execmd;
    const DbEngine::KivDbEngine* m_execEngine = nullptr;
    bool m_bParamAdded = false;
};

}  // namespace Veltrane::Oristal::DataObjects