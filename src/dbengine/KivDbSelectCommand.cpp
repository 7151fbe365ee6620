/*
 * Builds a select statement from a table name, filter condition, column list and sort order, then
 * runs it through the engine's database command. The text is made when the command is prepared,
 * and the prepared command is kept for later executions. Parameters live on that command, so
 * Prepare must come before AddParameter and SetParameterValue. Execute prepares on its own when no
 * command exists.
 */
#include <kiv/dbengine/KivDbSelectCommand.h>

#include <exception>

#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/expression/KivSQLFormatter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Data::Client::DbDataReader;

KivDbSelectCommand::KivDbSelectCommand(KivDbEngine& engine, std::string tableName, std::string condition,
                                       std::vector<std::string> selectList, bool distinct,
                                       std::vector<KivSortItem> orderBy)
    : m_dbEngine(engine),
      m_tabname(std::move(tableName)),
      m_condition(std::move(condition)),
      m_sellist(std::move(selectList)),
      m_bDistinct(distinct),
      m_orderBy(std::move(orderBy)) {}

KivDbSelectCommand::~KivDbSelectCommand() = default;

// Parses the condition on first use and keeps the tree. The returned pointer stays owned by this
// object; null means there is no condition.
const Expression::KivQryNode* KivDbSelectCommand::ParsedFilter() {
    if (m_condition.empty()) return nullptr;
    if (!m_node) {
        Expression::KivQryParser parser;
        m_node = parser.ParseCondition(m_condition);
    }
    return m_node.get();
}

std::string KivDbSelectCommand::TableReference() const { return m_dbEngine.ToIdentifier(m_tabname); }

std::string KivDbSelectCommand::BuildStatement() {
    std::string condition;
    if (const Expression::KivQryNode* node = ParsedFilter()) {
        const std::unique_ptr<Expression::KivSQLFormatter> formatter = m_dbEngine.FilterFormatterFor(m_tabname);
        condition = node->ToSQLString(formatter.get());
    }
    std::string text = m_dbEngine.SelectClause(m_bDistinct, m_sellist);
    text += " from ";
    text += TableReference();
    // A filter can also format to empty text, and a bare "where" would be invalid SQL.
    if (!condition.empty()) {
        text += " where ";
        text += condition;
    }
    return text + m_dbEngine.OrderByClause(m_orderBy);
}

void KivDbSelectCommand::Prepare() {
    m_dbEngine.CheckEngine();
    std::string text = BuildStatement();
    try {
        std::unique_ptr<Data::Client::DbCommand> command = m_dbEngine.CreateCommand(std::move(text));
        command->Prepare();
        // Stored only after preparing succeeds, so a failure leaves the previous command, if any,
        // in place.
        m_cmd = std::move(command);
    } catch (...) {
        m_dbEngine.HandleException(std::current_exception());
        throw;
    }
}

std::unique_ptr<DbDataReader> KivDbSelectCommand::Execute() {
    m_dbEngine.CheckEngine();
    // Outside the try block, because Prepare already passes its own command failures to
    // HandleException.
    if (!m_cmd) Prepare();
    try {
        // Set on each run, since the engine's transaction may have changed since the command was
        // prepared.
        m_cmd->SetTransaction(m_dbEngine.Transaction());
        return m_cmd->ExecuteReader();
    } catch (...) {
        // No reader would read as no rows: storage that cannot answer is not an empty answer.
        m_dbEngine.HandleException(std::current_exception());
        throw;
    }
}

void KivDbSelectCommand::AddParameter(std::string_view name, const Data::DataType& type, std::int32_t length) {
    // Without a command the parameter is dropped, not remembered for a later Prepare.
    if (!m_cmd) return;
    m_cmd->Parameters().Add(m_dbEngine.MakeParameter(name, type, length));
}

void KivDbSelectCommand::SetParameterValue(std::string_view name, const Data::Value& value) {
    if (!m_cmd) return;
    m_cmd->Parameters()[m_dbEngine.MakeParameterName(name)].SetValue(value);
}

// Parameters go with the command; the parsed filter stays, so a later Execute prepares anew
// without parsing again.
void KivDbSelectCommand::Dispose() noexcept { m_cmd.reset(); }

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
