#include <kiv/dbengine/KivDbEngine.h>

#include <set>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbclient/DbTransaction.h>
#include <kiv/dbengine/KivCounter.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/dbengine/KivEngineModule.h>
#include <kiv/expression/KivIdent.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivSettings.h>

#include "common/ShareUtils.h"
#include "dbengine/KivMsSQLDbEngine.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Common::NotImplementedException;
using Data::Client::DbCommand;
using Data::Client::DbConnection;
using Data::Client::DbDataReader;
using Data::Client::DbParameter;
using Data::Client::IsolationLevel;

namespace {

[[noreturn]] void NotImplemented(const char* operation) { throw NotImplementedException(operation); }

// The engines built into the library are there from the start; hosts may add their own.
std::map<std::string, KivDbEngine::EngineMaker, std::less<>>& EngineClasses() {
    static std::map<std::string, KivDbEngine::EngineMaker, std::less<>> classes{
        {std::string(KivMsSQLDbEngine::ClassName), [] { return std::make_unique<KivMsSQLDbEngine>(); }}};
    return classes;
}

// The name as the expression language writes it, delimited when it has to be.
std::string ExpressionName(std::string_view name) { return Expression::KivIdent(name).ToString(); }

}  // namespace

KivDbEngine::KivDbEngine() = default;

KivDbEngine::~KivDbEngine() { Dispose(); }

// ---- factory ----

std::shared_ptr<KivDbEngine> KivDbEngine::Create(std::string_view moduleFile, std::string_view className) {
    std::unique_ptr<KivDbEngine> engine;
    if (moduleFile.empty()) {
        const auto& classes = EngineClasses();
        const auto found = classes.find(className);
        if (found == classes.end() || !found->second) return nullptr;
        engine = found->second();
    } else {
        engine = KivEngineModuleLoader::LoadFactory<KivDbEngine>(moduleFile).CreateEngine(className);
    }
    return std::shared_ptr<KivDbEngine>(std::move(engine));
}

void KivDbEngine::RegisterEngineClass(std::string className, EngineMaker maker) {
    EngineClasses().insert_or_assign(std::move(className), std::move(maker));
}

// ---- operations the dialect provides ----

bool KivDbEngine::CreateDatabase(const KivConnectionParameters&) { NotImplemented("KivDbEngine::CreateDatabase"); }

std::string KivDbEngine::DatabaseFileName(const KivConnectionParameters&) {
    NotImplemented("KivDbEngine::DatabaseFileName");
}

void KivDbEngine::DropDatabase() { NotImplemented("KivDbEngine::DropDatabase"); }

void KivDbEngine::Connect(std::shared_ptr<DbConnection>, const KivConnectionParameters&, KivConnectionMode, bool) {
    NotImplemented("KivDbEngine::Connect");
}

void KivDbEngine::Connect(const KivConnectionParameters&, KivConnectionMode) { NotImplemented("KivDbEngine::Connect"); }

void KivDbEngine::Connect(const KivConnectionParameters&) { NotImplemented("KivDbEngine::Connect"); }

bool KivDbEngine::IsLocalDatabase() const { return false; }

bool KivDbEngine::IsServerDbms() const { return false; }

bool KivDbEngine::SupportsBulkCopy() const { return false; }

void KivDbEngine::BulkCopy(const Data::DataTable&, DbDataReader&) { NotImplemented("KivDbEngine::BulkCopy"); }

Data::Value KivDbEngine::GetCurrentConnectionId() { NotImplemented("KivDbEngine::GetCurrentConnectionId"); }

std::vector<Data::Value> KivDbEngine::GetAllActiveConnectionIds() {
    NotImplemented("KivDbEngine::GetAllActiveConnectionIds");
}

std::unique_ptr<KivDbSelectCommand> KivDbEngine::CreateSelectCommand(std::string_view, std::string_view,
                                                                     const std::vector<std::string>&, bool,
                                                                     const std::vector<KivSortItem>&) {
    NotImplemented("KivDbEngine::CreateSelectCommand");
}

std::unique_ptr<DbDataReader> KivDbEngine::GetReader(std::string_view, std::string_view, const KivRowIdArray*,
                                                     const Expression::KivQryNode*, const std::vector<std::string>&,
                                                     bool, const std::vector<KivSortItem>&) {
    NotImplemented("KivDbEngine::GetReader");
}

bool KivDbEngine::TableHasRows(std::string_view) { NotImplemented("KivDbEngine::TableHasRows"); }

std::unique_ptr<DbDataReader> KivDbEngine::GetViewReader(std::string_view, std::string_view, const KivRowIdArray*,
                                                         const Expression::KivQryNode*,
                                                         const std::vector<std::string>&, bool,
                                                         const std::vector<KivSortItem>&) {
    NotImplemented("KivDbEngine::GetViewReader (4)");
}

void KivDbEngine::DeleteRows(std::string_view, std::string_view, const KivRowIdArray*) {
    NotImplemented("KivDbEngine::DeleteRows");
}

void KivDbEngine::CreateTable(Data::DataTable&) { NotImplemented("KivDbEngine::CreateTable"); }

void KivDbEngine::CreateTable(Data::DataTable&, const Data::DataTable*) { NotImplemented("KivDbEngine::CreateTable"); }

void KivDbEngine::DropTable(std::string_view) { NotImplemented("KivDbEngine::DropTable"); }

void KivDbEngine::CreateIndex(std::string_view, std::string_view, const std::vector<std::string>&) {
    NotImplemented("KivDbEngine::CreateIndex");
}

void KivDbEngine::DropIndex(std::string_view, std::string_view) { NotImplemented("KivDbEngine::DropIndex"); }

bool KivDbEngine::PingServer() { return true; }

void KivDbEngine::CompactDatabase(const std::vector<KivCounterKey>&) { NotImplemented("KivDbEngine::CompactDatabase"); }

void KivDbEngine::BackupDatabase() { NotImplemented("KivDbEngine::BackupDatabase"); }

std::vector<std::string> KivDbEngine::CheckIntegrity() { NotImplemented("KivDbEngine::CheckIntegrity"); }

bool KivDbEngine::TableExists(std::string_view) { NotImplemented("KivDbEngine::TableExists"); }

bool KivDbEngine::IndexExists(std::string_view, std::string_view) { NotImplemented("KivDbEngine::IndexExists"); }

bool KivDbEngine::ColumnExists(std::string_view, std::string_view) { NotImplemented("KivDbEngine::ColumnExists"); }

void KivDbEngine::CreateViewDefinition(const Data::DataTable&, const Data::DataTable*) {
    NotImplemented("KivDbEngine::CreateViewDefinition");
}

void KivDbEngine::DropViewDefinition(const Data::DataTable&, const Data::DataTable*) {
    NotImplemented("KivDbEngine::DropViewDefinition");
}

std::unique_ptr<Expression::KivSQLFormatter> KivDbEngine::FilterFormatter() const {
    NotImplemented("KivDbEngine::FilterFormatter::get");
}

std::unique_ptr<DbCommand> KivDbEngine::CreateCommand(std::string) { NotImplemented("KivDbEngine::CreateCommand"); }

std::string KivDbEngine::ToIdentifier(std::string_view name) const { return std::string(name); }

std::string KivDbEngine::MakeParameterName(std::string_view) const { NotImplemented("KivDbEngine::MakeParameterName"); }

std::string KivDbEngine::TypeToSQLString(const Data::DataColumn&) const {
    NotImplemented("KivDbEngine::TypeToSQLString");
}

std::string KivDbEngine::MakeViewName(std::string_view) const { NotImplemented("KivDbEngine::MakeViewName"); }

std::shared_ptr<DbParameter> KivDbEngine::MakeParameter(std::string_view, const Data::DataType&, std::int32_t) const {
    NotImplemented("KivDbEngine::MakeParameter");
}

void KivDbEngine::AlterTable(std::string_view, std::string_view) { NotImplemented("KivDbEngine::AlterTable"); }

void KivDbEngine::AlterTable(std::string_view, const Data::DataColumn&) { NotImplemented("KivDbEngine::AlterTable"); }

bool KivDbEngine::UpdateSelect() const { return false; }

void KivDbEngine::CheckEngine() {}

void KivDbEngine::HandleException(const std::exception_ptr&) {}

std::string KivDbEngine::MakeQualifiedTableName(std::string_view name) const { return std::string(name); }

std::shared_ptr<Data::Client::DbDataAdapter> KivDbEngine::CreateKivGenericAdapter(const Data::DataTable&) {
    NotImplemented("KivDbEngine::CreateKivGenericAdapter");
}

std::shared_ptr<KivCounter> KivDbEngine::CreateKivCounter(std::string_view, std::string_view) {
    NotImplemented("KivDbEngine::CreateKivCounter");
}

std::unique_ptr<Expression::KivSQLFormatter> KivDbEngine::FilterFormatterFor(std::string_view) {
    return FilterFormatter();
}

// ---- connection and transactions ----

void KivDbEngine::Disconnect() {
    InvalidateRowReaders();
    if (m_transaction) {
        try {
            if (m_transaction->IsPending()) m_transaction->Rollback();
        } catch (...) {
            // The connection may be gone already; there is nothing left to roll back then.
            Common::TraceSwallowedException();
        }
    }
    m_transaction.reset();
    m_transLevel = 0;
    // Destroying an adapter disposes its commands with it.
    m_adapters.clear();
    if (m_ownConnection && m_connection && m_connection->State() != Data::Client::ConnectionState::Closed)
        m_connection->Close();
    m_connection.reset();
}

bool KivDbEngine::IsConnected() const {
    if (!m_connection) return false;
    const Data::Client::ConnectionState state = m_connection->State();
    return state != Data::Client::ConnectionState::Closed && state != Data::Client::ConnectionState::Broken;
}

void KivDbEngine::StartTransaction() { StartTransaction(IsolationLevel::ReadCommitted); }

void KivDbEngine::StartTransaction(IsolationLevel level) {
    if (!m_transaction) {
        try {
            if (!m_connection) throw KivException::Create(KivCompletionStatus::DatabaseDisconnected);
            m_transaction = m_connection->BeginTransaction(level);
            for (const auto& [name, adapter] : m_adapters) AttachTransaction(*adapter, m_transaction, true);
        } catch (...) {
            HandleException(std::current_exception());
            throw;
        }
    }
    ++m_transLevel;
}

void KivDbEngine::CommitTransaction() { EndTransaction(true); }

void KivDbEngine::RollbackTransaction() { EndTransaction(false); }

void KivDbEngine::EndTransaction(bool commit) {
    if (m_transLevel == 0) return;
    if (--m_transLevel > 0) return;
    // Forgotten before it ends, so that the engine holds no transaction whether or not ending
    // it fails; a transaction that failed to commit is rolled back when it is released.
    const std::shared_ptr<Data::Client::DbTransaction> transaction = std::move(m_transaction);
    m_transaction.reset();
    for (const auto& [name, adapter] : m_adapters) AttachTransaction(*adapter, nullptr, true);
    if (!transaction) return;
    try {
        if (commit)
            transaction->Commit();
        else
            transaction->Rollback();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

void KivDbEngine::Dispose() noexcept {
    if (!m_connection) return;
    try {
        Disconnect();
    } catch (...) {
        // Disposing never fails.
        Common::TraceSwallowedException();
    }
}

// ---- generic statements ----

std::unique_ptr<DbDataReader> KivDbEngine::GetRowReader(std::string_view tableName, std::string_view keyColumn,
                                                        std::int32_t rowId, const std::vector<std::string>& selectList) {
    CheckEngine();
    try {
        auto getter = m_rowgetters.find(tableName);
        if (getter == m_rowgetters.end()) {
            const std::string key = ExpressionName(keyColumn);
            std::unique_ptr<KivDbSelectCommand> command =
                CreateSelectCommand(tableName, key + "=:" + key, selectList, false, {});
            command->Prepare();
            command->AddParameter(keyColumn, Data::DataType::Of(Data::ValueKind::Int64), -1);
            getter = m_rowgetters.emplace(std::string(tableName), std::move(command)).first;
        }
        getter->second->SetParameterValue(keyColumn, Data::Value(static_cast<std::int64_t>(rowId)));
        return getter->second->Execute();
    } catch (...) {
        // No reader would read as an absent row: storage that cannot answer is a failure.
        HandleException(std::current_exception());
        throw;
    }
}

std::unique_ptr<DbDataReader> KivDbEngine::GetRowViewReader(std::string_view tableName, std::string_view keyColumn,
                                                            std::int32_t rowId,
                                                            const std::vector<std::string>& selectList) {
    return GetRowReader(MakeViewName(tableName), keyColumn, rowId, selectList);
}

void KivDbEngine::DeleteRows(std::string_view tableName, std::string_view condition) {
    CheckEngine();
    ExecuteConditional(tableName, "delete from " + ToIdentifier(tableName), condition, nullptr);
}

void KivDbEngine::UpdateRows(std::string_view tableName, const std::vector<std::pair<std::string, Data::Value>>& values,
                             std::string_view condition) {
    CheckEngine();
    ExecuteConditional(tableName, "update " + ToIdentifier(tableName) + " set ", condition, &values);
}

void KivDbEngine::ExecuteConditional(std::string_view tableName, std::string statement, std::string_view condition,
                                     const std::vector<std::pair<std::string, Data::Value>>* values) {
    Expression::KivQryParser parser;
    std::unique_ptr<Expression::KivQryNode> node;
    if (!condition.empty()) node = parser.ParseCondition(condition);

    // The values travel as parameters; their names must differ from the condition's own.
    std::vector<std::shared_ptr<DbParameter>> parameters;
    if (values != nullptr) {
        std::set<std::string> taken;
        for (const auto& parameter : parser.Parameters()) taken.insert(MakeParameterName(parameter->ParamName().Body()));
        std::size_t next = 0;
        for (std::size_t i = 0; i < values->size(); ++i) {
            const auto& [column, value] = (*values)[i];
            if (i != 0) statement += ',';
            statement += ToIdentifier(column);
            statement += '=';
            if (value.IsNull()) {
                statement += "NULL";
                continue;
            }
            std::string name;
            do name = "KivValue" + std::to_string(next++);
            while (taken.contains(MakeParameterName(name)));
            std::shared_ptr<DbParameter> parameter = MakeParameter(name, Data::DataType::Of(value.Kind()), -1);
            parameter->SetValue(value);
            statement += parameter->ParameterName();
            parameters.push_back(std::move(parameter));
        }
    }
    if (node) {
        const std::unique_ptr<Expression::KivSQLFormatter> formatter = FilterFormatterFor(tableName);
        statement += " where ";
        statement += node->ToSQLString(formatter.get());
    }

    try {
        const std::unique_ptr<DbCommand> command = CreateCommand(std::move(statement));
        for (auto& parameter : parameters) command->Parameters().Add(std::move(parameter));
        command->SetTransaction(m_transaction);
        command->Prepare();
        command->ExecuteNonQuery();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

// ---- schema ----

void KivDbEngine::AlterTableAddColumn(const Data::DataTable& table, const Data::DataTable* baseTable,
                                      std::string_view columnName) {
    AlterTable(table.TableName(), table.Columns()[columnName]);
    DropViewDefinition(table, baseTable);
    CreateViewDefinition(table, baseTable);
}

void KivDbEngine::AlterTableDropColumn(const Data::DataTable& table, const Data::DataTable* baseTable,
                                       std::string_view columnName) {
    AlterTable(table.TableName(), columnName);
    DropViewDefinition(table, baseTable);
    CreateViewDefinition(table, baseTable);
}

// ---- caches ----

std::shared_ptr<Data::Client::DbDataAdapter> KivDbEngine::FindAdapter(const Data::DataTable& table) {
    if (!IsConnected()) throw KivException::Create(KivCompletionStatus::DatabaseDisconnected);
    auto cached = m_adapters.find(table.TableName());
    if (cached == m_adapters.end()) {
        std::shared_ptr<Data::Client::DbDataAdapter> adapter = CreateKivGenericAdapter(table);
        if (!adapter) throw KivException::Create(KivCompletionStatus::UnregognizedTable, table.TableName(), {});
        cached = m_adapters.emplace(table.TableName(), std::move(adapter)).first;
    }
    AttachTransaction(*cached->second, m_transaction, false);
    return cached->second;
}

void KivDbEngine::InvalidateTableAdapter(const Data::DataTable& table) { InvalidateTableAdapter(table.TableName()); }

void KivDbEngine::InvalidateTableAdapter(std::string_view tableName) noexcept {
    if (tableName.empty()) return;
    if (const auto cached = m_adapters.find(tableName); cached != m_adapters.end()) m_adapters.erase(cached);
}

void KivDbEngine::AttachTransaction(Data::Client::DbDataAdapter& adapter,
                                    const std::shared_ptr<Data::Client::DbTransaction>& transaction, bool all) noexcept {
    for (const auto* command : {&adapter.InsertCommand(), &adapter.UpdateCommand(), &adapter.DeleteCommand()})
        if (*command) (*command)->SetTransaction(transaction);
    if (all && adapter.SelectCommand()) adapter.SelectCommand()->SetTransaction(transaction);
}

std::shared_ptr<KivCounter> KivDbEngine::GetCounter(std::string_view tableName, std::string_view columnName) {
    if (m_lastCounter && tableName == m_lastCounterTable && columnName == m_lastCounterColumn) return m_lastCounter;
    const std::string name = KivCounter::CounterName(tableName, columnName);
    std::shared_ptr<KivCounter> counter;
    if (const auto cached = m_counters.find(name); cached != m_counters.end()) {
        counter = cached->second;
    } else {
        counter = CreateKivCounter(tableName, columnName);
        if (!counter) return nullptr;
        counter->Prepare();
        m_counters.emplace(name, counter);
    }
    m_lastCounterTable.assign(tableName);
    m_lastCounterColumn.assign(columnName);
    m_lastCounter = counter;
    return counter;
}

void KivDbEngine::InvalidateRowReader(std::string_view tableName) noexcept {
    if (const auto getter = m_rowgetters.find(tableName); getter != m_rowgetters.end()) m_rowgetters.erase(getter);
}

void KivDbEngine::InvalidateRowReaders() noexcept { m_rowgetters.clear(); }

std::int32_t KivDbEngine::UpdateBatchSize() const {
    try {
        const std::int32_t size = KivSettings::GetInt(KivSettings::UpdateBatchSize, 0);
        return size < 0 ? 1 : size;
    } catch (...) {
        Common::TraceSwallowedException();
        return 0;
    }
}

// ---- helpers ----

bool KivDbEngine::IsPrimaryKey(const Data::DataTable& table, std::string_view columnName) {
    for (const auto& column : table.PrimaryKey())
        if (Common::EqualsIgnoreCase(column->ColumnName(), columnName)) return true;
    return false;
}

bool KivDbEngine::IsNetworkFile(std::string_view fileName) {
    return !fileName.empty() && Common::ShareUtils::IsNetworkFile(fileName);
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
