#include "dbengine/KivMsSQLDbEngine.h"

#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivText.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Utf8.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbclient/DbTransaction.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivRowIdArray.h>

#include "dbclient/SqlServerClient.h"
#include "dbclient/SqlServerConnectionStringBuilder.h"
#include "dbengine/KivMsSQLCounter.h"
#include "dbengine/KivMsSQLFormatter.h"
#include "foundation/KivExceptionAccess.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Data::DataColumn;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using Data::Client::DbCommand;
using Data::Client::DbConnection;
using Data::Client::DbDataReader;
using Data::Client::DbParameter;
using Data::Client::DbType;
using Data::Client::SqlServerConnectionStringBuilder;

namespace {

constexpr std::string_view kDatabaseNameParameter = "@KivDatabaseName";

std::string TextOf(const Value& value) {
    if (value.IsNull()) return {};
    return value.IsString() ? std::string(value.GetString()) : value.ToString();
}

// The value of a parameter whose name matches exactly; none when absent.
const Value* ExactParameter(const KivConnectionParameters& parameters, std::string_view name) {
    for (const auto& [key, value] : parameters)
        if (key == name) return &value;
    return nullptr;
}

bool BoolParameter(const KivConnectionParameters& parameters, std::string_view name, bool defaultValue) {
    const Value* value = ExactParameter(parameters, name);
    if (value == nullptr || value->IsNull()) return defaultValue;
    if (value->Kind() == ValueKind::Boolean) return value->GetBoolean();
    if (value->IsInteger()) return value->GetInteger() != 0;
    const std::string text = TextOf(*value);
    if (Common::EqualsIgnoreCase(text, "true")) return true;
    if (Common::EqualsIgnoreCase(text, "false")) return false;
    throw Common::ArgumentException("The connection parameter '" + std::string(name) + "' is not a boolean.", "parameters");
}

std::string TextParameter(const KivConnectionParameters& parameters, std::string_view name) {
    Value value;
    return parameters.TryGetValue(name, value) ? TextOf(value) : std::string();
}

std::string MachineName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) return {};
    return std::string(name.data());
}

// The data file's log file: the extension changed to ldf.
std::string LogFileOf(std::string_view dataFile) {
    const std::size_t slash = dataFile.find_last_of("/\\");
    const std::size_t dot = dataFile.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    return std::string(hasExtension ? dataFile.substr(0, dot) : dataFile) + ".ldf";
}

}  // namespace

KivMsSQLDbEngine::KivMsSQLDbEngine() : KivMsSQLDbEngine(Data::Client::SqlServerClient::Odbc()) {}

KivMsSQLDbEngine::KivMsSQLDbEngine(std::shared_ptr<const Data::Client::SqlServerClient> client)
    : m_client(std::move(client)) {
    if (!m_client) throw Common::ArgumentNullException("client");
}

KivMsSQLDbEngine::~KivMsSQLDbEngine() { Dispose(); }

KivMsSQLSelectCommand::~KivMsSQLSelectCommand() = default;

std::string KivMsSQLSelectCommand::TableReference() const {
    const auto& engine = static_cast<const KivMsSQLDbEngine&>(DBEngine());
    return engine.SchemaPrefix() + engine.ToIdentifier(TableName());
}

// ---- connecting ----

std::string KivMsSQLDbEngine::BuildConnectionString(const KivConnectionParameters& parameters,
                                                    const std::vector<std::string_view>& excluded,
                                                    std::string_view catalog) const {
    SqlServerConnectionStringBuilder builder;
    builder.SetItem(SqlServerConnectionStringBuilder::Pooling, "True");
    builder.SetItem(SqlServerConnectionStringBuilder::ConnectTimeout, "10");
    builder.SetItem(SqlServerConnectionStringBuilder::MultipleActiveResultSets, "True");
    for (const auto& [name, value] : parameters) {
        if (Common::EqualsIgnoreCase(name, SchemaParam)) continue;
        if (std::any_of(excluded.begin(), excluded.end(),
                        [&name = name](std::string_view other) { return Common::EqualsIgnoreCase(name, other); }))
            continue;
        try {
            builder.SetItem(name, TextOf(value));
        } catch (const Common::ArgumentException&) {
            // Parameters meant for other engines or for creating a database travel in the same
            // link; the message names the keyword only.
            Common::TraceSwallowedException();
        }
    }
    if (!catalog.empty()) builder.SetItem(SqlServerConnectionStringBuilder::InitialCatalog, catalog);
    // A given user id is the login: the process account is used only without one.
    std::string user;
    const bool hasUser = builder.TryGetValue(SqlServerConnectionStringBuilder::UserID, user) && !user.empty();
    builder.SetItem(SqlServerConnectionStringBuilder::IntegratedSecurity, hasUser ? "False" : "True");
    return builder.ConnectionString();
}

void KivMsSQLDbEngine::Connect(const KivConnectionParameters& parameters) {
    Connect(parameters, KivConnectionMode::Shared);
}

void KivMsSQLDbEngine::Connect(const KivConnectionParameters& parameters, KivConnectionMode mode) {
    if (IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseAlreadyConnected);
    std::string schema(DefaultSchema);
    Value value;
    if (parameters.TryGetValue(SchemaParam, value) && !TextOf(value).empty()) schema = TextOf(value);
    const std::string connectionString = BuildConnectionString(parameters, {});
    std::shared_ptr<DbConnection> connection = m_client->CreateConnection(connectionString);
    connection->Open();
    Attach(std::move(connection), mode, true, std::move(schema));
    m_connstring = connectionString;
}

void KivMsSQLDbEngine::Connect(std::shared_ptr<DbConnection> connection, const KivConnectionParameters& parameters,
                               KivConnectionMode mode, bool takeOwnership) {
    if (IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseAlreadyConnected);
    if (!connection || !m_client->IsClientConnection(*connection))
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
    std::string schema(DefaultSchema);
    Value value;
    if (parameters.TryGetValue(SchemaParam, value) && !TextOf(value).empty()) schema = TextOf(value);
    std::string connectionString = connection->ConnectionString();
    Attach(std::move(connection), mode, takeOwnership, std::move(schema));
    m_connstring = std::move(connectionString);
}

void KivMsSQLDbEngine::Attach(std::shared_ptr<DbConnection> connection, KivConnectionMode mode, bool own,
                              std::string schema) {
    if (Connection()) KivDbEngine::Disconnect();
    SetMode(mode);
    {
        // Over-long values are refused by the server rather than cut.
        const std::unique_ptr<DbCommand> command = connection->CreateCommand();
        command->SetCommandText("set ansi_warnings on");
        command->ExecuteNonQuery();
    }
    SetConnection(connection);
    SetOwnConnection(own);
    SetDbName(connection->DataSource() + "\\" + connection->Database());
    m_schema = std::move(schema);
    m_bConnected = true;
}

void KivMsSQLDbEngine::Disconnect() {
    KivDbEngine::Disconnect();
    m_bConnected = false;
    m_connstring.clear();
}

void KivMsSQLDbEngine::StartTransaction() { KivDbEngine::StartTransaction(Data::Client::IsolationLevel::ReadCommitted); }

// ---- creating, locating and dropping databases ----

bool KivMsSQLDbEngine::CreateDatabase(const KivConnectionParameters& parameters) {
    const std::string database = TextParameter(parameters, InitialCatalogParam);
    const std::string dataFile = TextParameter(parameters, AttachDBFilenameParam);
    const bool attach = BoolParameter(parameters, AttachParam, false);
    const bool grantPublic = BoolParameter(parameters, GrantPublicRoleParam, false);
    const Value* schemaValue = ExactParameter(parameters, CreateSchemaParam);
    const std::string schema = schemaValue != nullptr ? TextOf(*schemaValue) : std::string();
    if (database.empty()) throw KivExceptionAccess::Create(KivCompletionStatus::FailedToCreateDatabase);
    if (attach && dataFile.empty()) throw KivExceptionAccess::Create(KivCompletionStatus::FailedToCreateDatabase);
    if (!schema.empty()) m_schema = schema;

    const std::string connectionString = BuildConnectionString(
        parameters, {InitialCatalogParam, AttachDBFilenameParam, AttachParam, GrantPublicRoleParam}, "master");
    const std::shared_ptr<DbConnection> connection = m_client->CreateConnection(connectionString);
    const auto run = [&](std::string text, const Parameters& values = {}) {
        const std::unique_ptr<DbCommand> command = connection->CreateCommand();
        command->SetCommandText(std::move(text));
        for (const auto& [name, value] : values) command->Parameters().AddWithValue(name, value);
        command->ExecuteNonQuery();
    };
    try {
        connection->Open();
        bool exists = false;
        std::string create;
        Parameters createParameters;
        if (!attach) {
            const std::unique_ptr<DbCommand> query = connection->CreateCommand();
            query->SetCommandText("select name from master.dbo.sysdatabases where [name]=" +
                                  std::string(kDatabaseNameParameter));
            query->Parameters().AddWithValue(std::string(kDatabaseNameParameter), Value(database));
            exists = query->ExecuteReader()->Read();
            create = "create database " + ToIdentifier(database);
        } else {
            create = "exec sp_attach_db @KivDatabaseName,@KivDataFile,@KivLogFile";
            createParameters = {{std::string(kDatabaseNameParameter), Value(database)},
                                {"@KivDataFile", Value(dataFile)},
                                {"@KivLogFile", Value(LogFileOf(dataFile))}};
        }
        if (!exists) {
            run(create, createParameters);
            run("alter database " + ToIdentifier(database) + " set read_committed_snapshot on");
        }
        run("use " + ToIdentifier(database));
        if (!exists && grantPublic) run("grant control to public");
        if (!schema.empty()) run("create schema " + ToIdentifier(schema));
        run("use [master]");
    } catch (...) {
        connection->Close();
        throw;
    }
    connection->Close();
    return attach;
}

void KivMsSQLDbEngine::DropDatabase() {
    if (!m_schema.empty() && !Common::EqualsIgnoreCase(m_schema, DefaultSchema)) return;
    CheckEngine();
    const std::string database = Connection()->Database();
    const Parameters name{{std::string(kDatabaseNameParameter), Value(database)}};
    ExecuteStatement("use [master]");
    ExecuteStatement(
        "DECLARE @spid int DECLARE @kill varchar(20) SELECT @spid = min(spid) from master.dbo.sysprocesses where dbid = "
        "db_id(@KivDatabaseName) WHILE @spid IS NOT NULL BEGIN SELECT @kill = 'KILL ' + cast(@spid as varchar(11)) "
        "EXECUTE (@kill) SELECT @spid = min(spid) from master.dbo.sysprocesses where dbid = db_id(@KivDatabaseName) "
        "AND spid > @spid END",
        name);
    ExecuteStatement("drop database " + ToIdentifier(database));
    Disconnect();
}

std::string KivMsSQLDbEngine::DatabaseFileName(const KivConnectionParameters& parameters) {
    const std::string database = TextParameter(parameters, InitialCatalogParam);
    const bool connectedHere = !IsConnected();
    std::string file;
    try {
        if (connectedHere) {
            KivConnectionParameters rest;
            for (const auto& [key, value] : parameters)
                if (!Common::EqualsIgnoreCase(key, AttachDBFilenameParam) && key != AttachParam) rest.Add(key, value);
            Connect(rest);
        }
        const Value found = ExecuteScalar("select physical_name from " + ToIdentifier(database) +
                                          ".sys.database_files where type_desc=N'ROWS'");
        file = TextOf(found);
    } catch (...) {
        Common::TraceSwallowedException();
        file.clear();
    }
    if (connectedHere && Connection()) Disconnect();
    return file;
}

// ---- server and connection facts ----

bool KivMsSQLDbEngine::IsLocalDataSource(std::string_view dataSource, std::string_view machineName) {
    std::string_view host = dataSource;
    if (const auto slash = dataSource.find('\\'); slash != std::string_view::npos && slash > 0) {
        host = dataSource.substr(0, slash);
        if (host == "." || Common::EqualsIgnoreCase(host, "(local)") || Common::EqualsIgnoreCase(host, "localhost"))
            return true;
    }
    return Common::EqualsIgnoreCase(host, machineName);
}

bool KivMsSQLDbEngine::IsLocalDatabase() const {
    if (!Connection() || !m_client->IsClientConnection(*Connection())) return false;
    return IsLocalDataSource(Connection()->DataSource(), MachineName());
}

bool KivMsSQLDbEngine::PingServer() {
    if (!IsConnected()) return false;
    try {
        ExecuteScalar("select current_timestamp");
    } catch (...) {
        // The answer is whether the connection survived.
        Common::TraceSwallowedException();
    }
    return IsConnected();
}

Value KivMsSQLDbEngine::GetCurrentConnectionId() {
    if (!IsConnected()) return Value(Data::Guid());
    try {
        const Value id = ExecuteScalar("SELECT connection_id FROM sys.dm_exec_connections where session_id = @@spid");
        return id.Kind() == ValueKind::Guid ? id : Value(Data::Guid());
    } catch (const KivException& failure) {
        if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed, std::current_exception());
    } catch (...) {
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed, std::current_exception());
    }
}

std::vector<Value> KivMsSQLDbEngine::GetAllActiveConnectionIds() {
    std::vector<Value> ids;
    if (!IsConnected()) return ids;
    try {
        const std::unique_ptr<DbCommand> command =
            NewCommand("SELECT connection_id FROM sys.dm_exec_connections", {}, false);
        const std::unique_ptr<DbDataReader> reader = command->ExecuteReader();
        while (reader->Read()) {
            if (reader->IsDBNull(0)) break;
            ids.push_back(reader->GetValue(0));
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        HandleException(failure);
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed, failure);
    }
    return ids;
}

// ---- statements ----

std::int32_t KivMsSQLDbEngine::CommandTimeout() {
    const char* text = std::getenv(std::string(CommandTimeoutVariable).c_str());
    if (text == nullptr) return DefaultCommandTimeout;
    const std::string_view view(text);
    std::int32_t seconds = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seconds);
    if (error != std::errc() || end != view.data() + view.size() || seconds < 0) return DefaultCommandTimeout;
    return seconds;
}

void KivMsSQLDbEngine::CheckEngine() {}

void KivMsSQLDbEngine::HandleException(const std::exception_ptr& failure) {
    if (IsConnected()) return;
    m_bConnected = false;
    // A failure that already tells of the lost connection passes as it is; any other is wrapped.
    bool told = false;
    try {
        std::rethrow_exception(failure);
    } catch (const KivException& error) {
        told = error.ErrorCode() == KivCompletionStatus::DatabaseDisconnected;
    } catch (...) {
        told = false;
    }
    if (told) std::rethrow_exception(failure);
    throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected, failure);
}

std::unique_ptr<DbCommand> KivMsSQLDbEngine::CreateCommand(std::string text) {
    if (!Connection()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
    std::unique_ptr<DbCommand> command = Connection()->CreateCommand();
    command->SetCommandText(std::move(text));
    command->SetCommandTimeout(CommandTimeout());
    return command;
}

std::unique_ptr<DbCommand> KivMsSQLDbEngine::NewCommand(std::string text, const Parameters& parameters,
                                                        bool withTimeout) {
    if (!Connection()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
    std::unique_ptr<DbCommand> command = Connection()->CreateCommand();
    command->SetCommandText(std::move(text));
    if (withTimeout) command->SetCommandTimeout(CommandTimeout());
    for (const auto& [name, value] : parameters) command->Parameters().AddWithValue(name, value);
    command->SetTransaction(Transaction());
    return command;
}

std::int64_t KivMsSQLDbEngine::ExecuteStatement(std::string text, const Parameters& parameters, bool withTimeout) {
    try {
        return NewCommand(std::move(text), parameters, withTimeout)->ExecuteNonQuery();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

Value KivMsSQLDbEngine::ExecuteScalar(std::string text, const Parameters& parameters, bool withTimeout) {
    try {
        return NewCommand(std::move(text), parameters, withTimeout)->ExecuteScalar();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

std::unique_ptr<KivDbSelectCommand> KivMsSQLDbEngine::CreateSelectCommand(std::string_view tableName,
                                                                          std::string_view condition,
                                                                          const std::vector<std::string>& selectList,
                                                                          bool distinct,
                                                                          const std::vector<KivSortItem>& orderBy) {
    return std::make_unique<KivMsSQLSelectCommand>(*this, std::string(tableName), std::string(condition), selectList,
                                                   distinct, orderBy);
}

std::string KivMsSQLDbEngine::RowIdCondition(std::string_view keyColumn, const KivRowIdArray& rowIds) const {
    std::string text = ToIdentifier(keyColumn) + " in (";
    bool first = true;
    for (const std::int32_t id : rowIds) {
        if (!first) text += ',';
        first = false;
        text += std::to_string(id);
    }
    return text + ")";
}

std::unique_ptr<DbDataReader> KivMsSQLDbEngine::GetReader(std::string_view tableName, std::string_view keyColumn,
                                                          const KivRowIdArray* rowIds,
                                                          const Expression::KivQryNode* filter,
                                                          const std::vector<std::string>& selectList, bool distinct,
                                                          const std::vector<KivSortItem>& orderBy) {
    CheckEngine();
    if (rowIds != nullptr && rowIds->Empty()) return nullptr;
    try {
        std::string text = SelectClause(distinct, selectList);
        text += " from " + MakeQualifiedTableName(tableName);
        bool hasWhere = false;
        if (rowIds != nullptr && !keyColumn.empty()) {
            text += " where " + RowIdCondition(keyColumn, *rowIds);
            hasWhere = true;
        }
        Parameters parameters;
        if (filter != nullptr) {
            KivMsSQLFormatter formatter(*this, KivMsSQLFormatter::ParameterMode::BoundValues);
            const std::string condition = filter->ToSQLString(&formatter);
            text += hasWhere ? " and (" + condition + ")" : " where " + condition;
            parameters = formatter.BoundValues();
        }
        text += OrderByClause(orderBy);
        const std::unique_ptr<DbCommand> command = NewCommand(std::move(text), parameters, true);
        command->Prepare();
        return command->ExecuteReader();
    } catch (...) {
        HandleException(std::current_exception());
        return nullptr;
    }
}

std::unique_ptr<DbDataReader> KivMsSQLDbEngine::GetViewReader(std::string_view tableName, std::string_view keyColumn,
                                                              const KivRowIdArray* rowIds,
                                                              const Expression::KivQryNode* filter,
                                                              const std::vector<std::string>& selectList,
                                                              bool distinct, const std::vector<KivSortItem>& orderBy) {
    return GetReader(MakeViewName(tableName), keyColumn, rowIds, filter, selectList, distinct, orderBy);
}

bool KivMsSQLDbEngine::TableHasRows(std::string_view tableName) {
    CheckEngine();
    try {
        const Value count = ExecuteScalar("select count (*) from " + MakeQualifiedTableName(tableName), {}, true);
        return count.IsInteger() && count.GetInteger() > 0;
    } catch (...) {
        // A class's table is made with its first rows: a table that is not there has none. Any other
        // failure (a lock, a lost server) is raised, so that a busy database is never taken for an
        // empty class.
        if (TableExists(tableName)) throw;
        Common::TraceSwallowedException();
        return false;
    }
}

void KivMsSQLDbEngine::DeleteRows(std::string_view tableName, std::string_view keyColumn, const KivRowIdArray* rowIds) {
    CheckEngine();
    if (rowIds != nullptr && rowIds->Empty()) return;
    if (rowIds != nullptr && keyColumn.empty())
        throw Common::ArgumentException("Rows to delete by id need the key column's name.", "keyColumn");
    std::string text = "delete from " + MakeQualifiedTableName(tableName);
    if (rowIds != nullptr) text += " where " + RowIdCondition(keyColumn, *rowIds);
    ExecuteStatement(std::move(text), {}, true);
}

void KivMsSQLDbEngine::CompactDatabase(const std::vector<KivCounterKey>&) {}

void KivMsSQLDbEngine::BackupDatabase() {}

// ---- bulk copy ----

void KivMsSQLDbEngine::BulkCopy(const DataTable& targetTable, DbDataReader& reader) {
    CheckEngine();
    std::vector<std::string> columns;
    std::vector<std::int32_t> ordinals;
    std::vector<DbType> types;
    for (const auto& column : targetTable.Columns()) {
        for (std::int32_t i = 0; i < reader.FieldCount(); ++i) {
            if (!Common::EqualsIgnoreCase(reader.GetName(i), column->ColumnName())) continue;
            columns.push_back(ToIdentifier(column->ColumnName()));
            ordinals.push_back(i);
            types.push_back(column->Kind() == ValueKind::RowVersion ? DbType::Binary : TypeToSqlDbType(column->Kind()));
            break;
        }
    }
    if (columns.empty()) return;
    // The server takes at most 1000 rows and 2100 parameters in one insert.
    const std::size_t rowsPerInsert = std::max<std::size_t>(1, std::min<std::size_t>(1000, 2000 / columns.size()));
    const std::string head = "insert into " + MakeQualifiedTableName(targetTable.TableName()) + " (" +
                             Common::Join(columns, ",") + ") values ";
    std::vector<std::string> names;
    std::string rowEntry = "(";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names.push_back(MakeParameterName("B" + std::to_string(i)));
        rowEntry += i == 0 ? "?" : ",?";
    }
    rowEntry += ")";
    try {
        const std::unique_ptr<DbCommand> command = NewCommand(head + "(" + Common::Join(names, ",") + ")", {}, false);
        command->SetCommandTimeout(60000);
        for (std::size_t i = 0; i < names.size(); ++i) command->Parameters().Add(names[i], types[i]);
        command->SetRowsText(head, rowEntry, rowsPerInsert);

        std::vector<std::vector<Value>> batch;
        const auto flush = [&] {
            for (std::size_t start = 0; start < batch.size(); start += command->RowsPerExecution()) {
                const std::size_t count = std::min(command->RowsPerExecution(), batch.size() - start);
                std::vector<std::vector<const Value*>> pointers(count);
                std::vector<std::span<const Value* const>> rows;
                for (std::size_t r = 0; r < count; ++r) {
                    for (const Value& value : batch[start + r]) pointers[r].push_back(&value);
                    rows.emplace_back(pointers[r]);
                }
                command->ExecuteNonQueryRows(rows);
            }
            batch.clear();
        };
        while (reader.Read()) {
            std::vector<Value> row;
            row.reserve(ordinals.size());
            for (const std::int32_t ordinal : ordinals) {
                Value value = reader.GetValue(ordinal);
                row.push_back(value.IsNull() ? Value::DbNull() : std::move(value));
            }
            batch.push_back(std::move(row));
            if (batch.size() == static_cast<std::size_t>(BulkCopyBatchSize)) flush();
        }
        flush();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

// ---- adapters and counters ----

std::shared_ptr<Data::Client::DbDataAdapter> KivMsSQLDbEngine::CreateKivGenericAdapter(const DataTable& table) {
    // The server takes at most 1000 rows and 2100 parameters in one insert.
    std::size_t written = 0;
    for (const auto& column : table.Columns())
        if (column->Kind() != ValueKind::RowVersion) ++written;
    return MakeTableAdapter(table, std::max<std::size_t>(1, std::min<std::size_t>(1000, 2000 / std::max<std::size_t>(1, written))));
}

std::shared_ptr<KivCounter> KivMsSQLDbEngine::CreateKivCounter(std::string_view tableName, std::string_view columnName) {
    return std::make_shared<KivMsSQLCounter>(*this, std::string(tableName), std::string(columnName));
}

std::string KivMsSQLDbEngine::CounterTableName(std::string_view tableName, std::string_view columnName) {
    std::string name = KivCounter::CounterName(tableName, columnName);
    if (Data::Utf8::CountCodePoints(name) <= MaxIdentifierLength) return name;
    // The start of the name, then a digest of the whole name in one case: stable for every
    // client, and different for different tables and columns.
    const std::string key = Common::CaseKey(name);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(key.data(), key.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed, tableName, columnName);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix = "_";
    for (unsigned int i = 0; i < 8; ++i) {
        suffix += kHex[digest[i] >> 4];
        suffix += kHex[digest[i] & 0xF];
    }
    std::size_t pos = 0;
    for (std::size_t n = 0; n < MaxIdentifierLength - suffix.size(); ++n) Data::Utf8::Decode(name, pos);
    name.resize(pos);
    return name + suffix;
}

// ---- names ----

std::string KivMsSQLDbEngine::ToIdentifier(std::string_view name) const { return Delimited(name, "[", ']'); }

std::string KivMsSQLDbEngine::ToQuotedName(std::string_view bracketedName) {
    return Delimited(bracketedName, "N'", '\'');
}

std::string KivMsSQLDbEngine::MakeParameterName(std::string_view name) const {
    return ParameterNameOf('@', name);
}

std::string KivMsSQLDbEngine::MakeViewName(std::string_view tableName) const { return std::string(tableName) + "_KIV"; }

std::string KivMsSQLDbEngine::MakeQualifiedTableName(std::string_view name) const {
    return SchemaPrefix() + ToIdentifier(name);
}

std::shared_ptr<DbParameter> KivMsSQLDbEngine::MakeParameter(std::string_view name, const Data::DataType& type,
                                                             std::int32_t length) const {
    return std::make_shared<DbParameter>(MakeParameterName(name), TypeToSqlDbType(type.Kind()), length > 0 ? length : 0);
}

std::unique_ptr<Expression::KivSQLFormatter> KivMsSQLDbEngine::FilterFormatter() const {
    return std::make_unique<KivMsSQLFormatter>(*this, KivMsSQLFormatter::ParameterMode::Names);
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
