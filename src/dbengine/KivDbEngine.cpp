/*
 * Provides the common base of the database engines: it creates them by class name, builds and runs
 * SQL shared between dialects, and keeps the transaction level and the caches of adapters,
 * counters and row commands. Operations that depend on the dialect throw NotImplementedException
 * here or have a neutral default, and the shared code calls them for identifiers, parameters and
 * commands. Nested start and end calls are counted and share one transaction, which is attached to
 * the cached adapters. Disconnect lets go of row commands, transaction and adapters before the
 * connection they run on.
 */
#include <kiv/dbengine/KivDbEngine.h>

#include <map>
#include <mutex>
#include <set>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivText.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbException.h>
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
#include "foundation/KivExceptionAccess.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Common::NotImplementedException;
using Data::Client::DbCommand;
using Data::Client::DbConnection;
using Data::Client::DbDataReader;
using Data::Client::DbParameter;
using Data::Client::IsolationLevel;

namespace {

// Being noreturn, it lets the methods below that return a value consist of this call alone.
[[noreturn]] void NotImplemented(const char* operation) { throw NotImplementedException(operation); }

// The engines built into the library are there from the start; hosts may add their own. Used
// under EngineClassesMutex() only: databases in several threads make engines.
std::mutex& EngineClassesMutex() {
    // A local static is made at the first call, so a host can register an engine class even while
    // static objects are still being initialised.
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, KivDbEngine::EngineMaker, std::less<>>& EngineClasses() {
    // The transparent comparison lets Create look up a string_view without building a string for
    // it.
    static std::map<std::string, KivDbEngine::EngineMaker, std::less<>> classes{
        {std::string(KivMsSQLDbEngine::ClassName), [] { return std::make_unique<KivMsSQLDbEngine>(); }}};
    return classes;
}

// The name as the expression language writes it, delimited when it has to be.
std::string ExpressionName(std::string_view name) { return Expression::KivIdent(name).ToString(); }

}  // namespace

KivDbEngine::KivDbEngine() = default;

// The derived engine's part is destroyed by now, so Dispose and Disconnect run with this class's
// own behaviour. An engine with more to release has to do so in its own destructor.
KivDbEngine::~KivDbEngine() { Dispose(); }

// ---- factory ----

std::shared_ptr<KivDbEngine> KivDbEngine::Create(std::string_view moduleFile, std::string_view className) {
    std::unique_ptr<KivDbEngine> engine;
    // No module file means a class registered in this process; otherwise the module's own factory
    // decides about the class name.
    if (moduleFile.empty()) {
        KivDbEngine::EngineMaker maker;
        {
            const std::lock_guard lock(EngineClassesMutex());
            const auto& classes = EngineClasses();
            const auto found = classes.find(className);
            // An unknown name and a name registered with an empty maker are treated alike: the
            // caller gets a null pointer and no exception.
            if (found == classes.end() || !found->second) return nullptr;
            // The maker is copied and called after the lock is released. The mutex is not
            // recursive, so a maker that itself creates or registers an engine would block under
            // it, and a registration meanwhile could replace the stored one.
            maker = found->second;
        }
        engine = maker();
    } else {
        engine = KivEngineModuleLoader::LoadFactory<KivDbEngine>(moduleFile).CreateEngine(className);
    }
    return std::shared_ptr<KivDbEngine>(std::move(engine));
}

void KivDbEngine::RegisterEngineClass(std::string className, EngineMaker maker) {
    const std::lock_guard lock(EngineClassesMutex());
    // Registering a name again replaces its maker, built-in classes included. Engines made earlier
    // are not affected.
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

// The capability questions answer no here, so that an engine has to declare a capability before
// anyone relies on it.
bool KivDbEngine::IsLocalDatabase() const { return false; }

bool KivDbEngine::IsServerDbms() const { return false; }

bool KivDbEngine::SupportsBulkCopy() const { return false; }

void KivDbEngine::BulkCopy(const Data::DataTable&, DbDataReader&) { NotImplemented("KivDbEngine::BulkCopy"); }

// Pairs the columns of the target table with the reader's fields by name. columns[i] is filled
// from field ordinals[i], so both lists have equal length and follow the table's order. For a
// table (Id, Name) and a reader (NAME, ID) the result is Id, Name with the ordinals 1, 0.
void KivDbEngine::BulkCopyColumns(const Data::DataTable& targetTable, DbDataReader& reader,
                                  std::vector<const Data::DataColumn*>& columns, std::vector<std::int32_t>& ordinals) {
    columns.clear();
    ordinals.clear();
    for (const auto& column : targetTable.Columns()) {
        // Row version columns take no copied value, so a field of that name in the reader is
        // ignored.
        if (column->Kind() == Data::ValueKind::RowVersion) continue;
        for (std::int32_t i = 0; i < reader.FieldCount(); ++i) {
            // Names are compared without regard to case. A table column that no field matches is
            // left out of both lists.
            if (!Common::EqualsIgnoreCase(reader.GetName(i), column->ColumnName())) continue;
            columns.push_back(column.get());
            ordinals.push_back(i);
            // The first matching field wins; without the break a repeated field name would enter
            // the column twice.
            break;
        }
    }
}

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

// Does nothing here, so callers may ask for the lock without knowing whether the engine has one.
void KivDbEngine::LockSchema() {}

void KivDbEngine::CreateTable(Data::DataTable&) { NotImplemented("KivDbEngine::CreateTable"); }

void KivDbEngine::CreateTable(Data::DataTable&, const Data::DataTable*) { NotImplemented("KivDbEngine::CreateTable"); }

void KivDbEngine::DropTable(std::string_view) { NotImplemented("KivDbEngine::DropTable"); }

void KivDbEngine::CreateIndex(std::string_view, std::string_view, const std::vector<std::string>&) {
    NotImplemented("KivDbEngine::CreateIndex");
}

void KivDbEngine::DropIndex(std::string_view, std::string_view) { NotImplemented("KivDbEngine::DropIndex"); }

// Reports success without contacting a server.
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

// The statement builders below pass column names through here, so a dialect's way of delimiting
// them belongs in this one place. By default the name is returned as it is.
std::string KivDbEngine::ToIdentifier(std::string_view name) const { return std::string(name); }

// Encloses the text and doubles the closing character inside it, so that the name cannot end
// early: "a]b" between "[" and ']' becomes "[a]]b]". The opening text is not doubled.
std::string KivDbEngine::Delimited(std::string_view text, std::string_view open, char close) {
    std::string result(open);
    result.reserve(open.size() + text.size() + 1);
    for (const char c : text) {
        result += c;
        if (c == close) result += close;
    }
    return result += close;
}

// Turns a name into the form of a parameter name. Letters, digits, underscores and bytes from 0x80
// up stay, a blank becomes an underscore, and other bytes are written as "_x" and two hexadecimal
// digits: with the prefix '@', "a-b" gives "@a_x2Db".
std::string KivDbEngine::ParameterNameOf(char prefix, std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(1, prefix);
    for (const char c : name) {
        // Plain char may be signed. The cast makes the comparison with 0x80 work and keeps the
        // index into kHex within 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '_' || byte >= 0x80) {
            text += c;
        } else if (byte == ' ') {
            text += '_';
        } else {
            text += "_x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
    return text;
}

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

// Called before the generic statements run; it accepts every state here, and an engine can refuse
// by throwing.
void KivDbEngine::CheckEngine() {}

// Called from catch blocks that rethrow afterwards. Returning lets the original exception go on;
// an implementation that throws puts its own in that place.
void KivDbEngine::HandleException(const std::exception_ptr&) {}

std::string KivDbEngine::MakeQualifiedTableName(std::string_view name) const { return std::string(name); }

std::shared_ptr<Data::Client::DbDataAdapter> KivDbEngine::CreateKivGenericAdapter(const Data::DataTable&) {
    NotImplemented("KivDbEngine::CreateKivGenericAdapter");
}

std::shared_ptr<KivCounter> KivDbEngine::CreateKivCounter(std::string_view, std::string_view) {
    NotImplemented("KivDbEngine::CreateKivCounter");
}

// The table name has no influence here; it is there for dialects whose formatter depends on the
// table.
std::unique_ptr<Expression::KivSQLFormatter> KivDbEngine::FilterFormatterFor(std::string_view) {
    return FilterFormatter();
}

// ---- connection and transactions ----

void KivDbEngine::Disconnect() {
    // Row commands were prepared on this connection, so they go before it is closed.
    InvalidateRowReaders();
    if (m_transaction) {
        try {
            // A transaction that has ended already is not rolled back a second time.
            if (m_transaction->IsPending()) m_transaction->Rollback();
        } catch (...) {
            // The connection may be gone already; there is nothing left to roll back then.
            Common::TraceSwallowedException();
        }
    }
    m_transaction.reset();
    // Set to zero whatever the depth was, so that an end call still due from a nested caller finds
    // no level and returns.
    m_transLevel = 0;
    // Destroying an adapter disposes its commands with it.
    m_adapters.clear();
    // A connection handed in by the host is released but stays open; the engine closes just the
    // one it owns. A broken connection is closed as well, as its state is not Closed.
    if (m_ownConnection && m_connection && m_connection->State() != Data::Client::ConnectionState::Closed)
        m_connection->Close();
    m_connection.reset();
}

// Holding a connection object is not enough: one in the state Broken counts as not connected.
bool KivDbEngine::IsConnected() const {
    if (!m_connection) return false;
    const Data::Client::ConnectionState state = m_connection->State();
    return state != Data::Client::ConnectionState::Closed && state != Data::Client::ConnectionState::Broken;
}

void KivDbEngine::StartTransaction() { StartTransaction(IsolationLevel::ReadCommitted); }

// The outermost call begins the transaction. Nested calls raise the level and nothing else, so the
// isolation level they ask for has no effect.
void KivDbEngine::StartTransaction(IsolationLevel level) {
    if (!m_transaction) {
        try {
            // Thrown inside the try block, so that HandleException sees a missing connection like
            // other failures.
            if (!m_connection) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
            m_transaction = m_connection->BeginTransaction(level);
            // The cached commands were made outside this transaction. They are attached here, the
            // select command included, so that they run inside it.
            for (const auto& [name, adapter] : m_adapters) AttachTransaction(*adapter, m_transaction, true);
        } catch (...) {
            HandleException(std::current_exception());
            throw;
        }
    }
    // Counted after the transaction has begun: a failed start leaves the level unchanged and needs
    // no matching end.
    ++m_transLevel;
}

void KivDbEngine::CommitTransaction() { EndTransaction(true); }

void KivDbEngine::RollbackTransaction() { EndTransaction(false); }

void KivDbEngine::EndTransaction(bool commit) {
    // An end call without a start, or after Disconnect, does nothing.
    if (m_transLevel == 0) return;
    // After two starts the first end lowers the level from 2 to 1 and returns; the second reaches
    // 0 and ends the transaction. The outermost call alone decides between commit and rollback.
    if (--m_transLevel > 0) return;
    // Forgotten before it ends, so that the engine holds no transaction whether or not ending
    // it fails; a transaction that failed to commit is rolled back when it is released.
    const std::shared_ptr<Data::Client::DbTransaction> transaction = std::move(m_transaction);
    m_transaction.reset();
    // Done before the transaction ends, so that no cached command keeps a reference to it, even if
    // ending it throws.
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
    // Disconnect releases the connection, so calling Dispose again, as the destructor does, has no
    // effect.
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
        // The select command is prepared once for a table name and then reused with another key
        // value, until InvalidateRowReader or Disconnect drops it.
        auto getter = m_rowgetters.find(tableName);
        if (getter == m_rowgetters.end()) {
            // The key is used as column and as parameter name: for "Id" the condition reads
            // "Id=:Id". It is written as the expression language needs it, since
            // CreateSelectCommand takes the condition in that language.
            const std::string key = ExpressionName(keyColumn);
            std::unique_ptr<KivDbSelectCommand> command =
                CreateSelectCommand(tableName, key + "=:" + key, selectList, false, {});
            command->Prepare();
            command->AddParameter(keyColumn, Data::DataType::Of(Data::ValueKind::Int64), -1);
            // Stored after it is prepared and has its parameter, so that a failure before this
            // point leaves no half-made command in the cache.
            getter = m_rowgetters.emplace(std::string(tableName), std::move(command)).first;
        }
        // Widened to 64 bits to match the type the parameter was declared with.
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
    // The view's name takes the place of the table's, so the view has a cached command of its own
    // and is invalidated under its own name.
    return GetRowReader(MakeViewName(tableName), keyColumn, rowId, selectList);
}

void KivDbEngine::DeleteRows(std::string_view tableName, std::string_view condition) {
    CheckEngine();
    ExecuteConditional(tableName, "delete from " + MakeQualifiedTableName(tableName), condition, nullptr);
}

void KivDbEngine::UpdateRows(std::string_view tableName, const std::vector<std::pair<std::string, Data::Value>>& values,
                             std::string_view condition) {
    CheckEngine();
    ExecuteConditional(tableName, "update " + MakeQualifiedTableName(tableName) + " set ", condition, &values);
}

// Completes an update or delete statement and runs it. With values it appends the assignments,
// then it adds the condition in the dialect's SQL. An empty condition adds no where clause, and
// the statement then applies to the whole table.
void KivDbEngine::ExecuteConditional(std::string_view tableName, std::string statement, std::string_view condition,
                                     const std::vector<std::pair<std::string, Data::Value>>* values) {
    Expression::KivQryParser parser;
    std::unique_ptr<Expression::KivQryNode> node;
    // Parsed before the try block: a condition with a syntax error reaches the caller without
    // passing through HandleException, and nothing has been executed yet.
    if (!condition.empty()) node = parser.ParseCondition(condition);

    // The values travel as parameters; their names must differ from the condition's own.
    std::vector<std::shared_ptr<DbParameter>> parameters;
    if (values != nullptr) {
        std::set<std::string> taken;
        // Names are compared in the dialect's final form, as two different names may become equal
        // once they are converted.
        for (const auto& parameter : parser.Parameters()) taken.insert(MakeParameterName(parameter->ParamName().Body()));
        // Counts names, not columns, so skipped names and null values do not disturb the
        // numbering.
        std::size_t next = 0;
        for (std::size_t i = 0; i < values->size(); ++i) {
            const auto& [column, value] = (*values)[i];
            if (i != 0) statement += ',';
            statement += ToIdentifier(column);
            statement += '=';
            // A null is written into the text and takes no parameter. With the prefix '@', the
            // values A = 1, B = null, C = 2 give "A=@KivValue0,B=NULL,C=@KivValue1".
            if (value.IsNull()) {
                statement += "NULL";
                continue;
            }
            std::string name;
            // Takes the next number until the name is free: if the condition has a parameter
            // KivValue0, the first value becomes KivValue1 and the second KivValue2.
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
        // The command has to carry the engine's transaction to run inside it; without one the
        // pointer is null.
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
    // The column must be in the table's definition already, as its type is taken from there. The
    // table is altered before the view is built again, so that the new view can include the
    // column.
    AlterTable(table.TableName(), table.Columns()[columnName]);
    DropViewDefinition(table, baseTable);
    CreateViewDefinition(table, baseTable);
}

void KivDbEngine::AlterTableDropColumn(const Data::DataTable& table, const Data::DataTable* baseTable,
                                       std::string_view columnName) {
    // Passing the name selects the overload that drops a column; the one taking a DataColumn adds
    // it.
    AlterTable(table.TableName(), columnName);
    DropViewDefinition(table, baseTable);
    CreateViewDefinition(table, baseTable);
}

// ---- shared by the library's engines ----

std::shared_ptr<Data::Client::DbDataAdapter> KivDbEngine::MakeTableAdapter(const Data::DataTable& table,
                                                                           std::size_t rowsPerInsert) {
    using Data::DataRowVersion;
    using Data::Client::DbDataAdapter;
    // From here on the adapter's four commands are built for one table. Their parameters are tied
    // to columns, so the adapter can fill them from a row without knowing the SQL.
    const std::string name = MakeQualifiedTableName(table.TableName());
    const auto primaryKey = table.PrimaryKey();

    // The source column and version tell the adapter where the value comes from: the row's current
    // values for data, the original ones for finding the row.
    const auto makeParameter = [&](const Data::DataColumn& column, std::string parameterName, DataRowVersion version) {
        auto parameter = MakeParameter(parameterName, column.Type(), 0);
        parameter->SetSourceColumn(column.ColumnName());
        parameter->SetSourceVersion(version);
        parameter->SetIsNullable(false);
        return parameter;
    };
    const auto makeCommand = [&](std::string text) {
        std::shared_ptr<DbCommand> command = CreateCommand(std::move(text));
        command->SetTransaction(m_transaction);
        return command;
    };

    // The key is compared with its original values, so the row is found as it was read. A key of
    // the columns A and B gives "A=" and "B=" joined by " and ", with parameters named after
    // K0Original and K1Original.
    std::string keyCondition;
    for (std::size_t k = 0; k < primaryKey.size(); ++k) {
        if (k != 0) keyCondition += " and ";
        keyCondition += ToIdentifier(primaryKey[k]->ColumnName()) + "=" +
                        MakeParameterName("K" + std::to_string(k) + "Original");
    }
    // Makes new parameters at each call, so that update and delete do not share parameter objects.
    const auto addKeyParameters = [&](DbCommand& command) {
        for (std::size_t k = 0; k < primaryKey.size(); ++k)
            command.Parameters().Add(
                makeParameter(*primaryKey[k], "K" + std::to_string(k) + "Original", DataRowVersion::Original));
    };

    std::vector<std::string> insertColumns;
    std::vector<std::string> insertValues;
    std::vector<std::shared_ptr<DbParameter>> insertParameters;
    std::vector<std::string> assignments;
    std::vector<std::shared_ptr<DbParameter>> updateParameters;
    for (std::size_t i = 0; i < table.Columns().Count(); ++i) {
        const Data::DataColumn& column = table.Columns()[i];
        // A row version is not ours to write, so neither the insert nor the update names such a
        // column.
        if (column.Kind() == Data::ValueKind::RowVersion) continue;
        // Numbered by position in the table, skipped columns included. For Id (key), a row version
        // and Name, the insert uses D0 and D2, and the update sets Name from D2.
        const std::string parameterName = "D" + std::to_string(i);
        insertColumns.push_back(ToIdentifier(column.ColumnName()));
        insertValues.push_back(MakeParameterName(parameterName));
        insertParameters.push_back(makeParameter(column, parameterName, DataRowVersion::Current));
        // Key columns are inserted but not updated; they serve to find the row.
        if (IsPrimaryKey(table, column.ColumnName())) continue;
        assignments.push_back(ToIdentifier(column.ColumnName()) + "=" + MakeParameterName(parameterName));
        updateParameters.push_back(makeParameter(column, parameterName, DataRowVersion::Current));
    }

    auto adapter = std::make_shared<DbDataAdapter>();
    adapter->SetSelectCommand(makeCommand("select * from " + name));
    const std::string insertHead = "insert into " + name + " (" + Common::Join(insertColumns, ",") + ") values ";
    auto insert = makeCommand(insertHead + "(" + Common::Join(insertValues, ",") + ")");
    // Gives the insert a second form for several rows at once: the common head, and an entry such
    // as "(?,?)" for two columns that is repeated for the rows, up to rowsPerInsert. Without a
    // writable column there is no such form.
    if (!insertParameters.empty()) {
        std::string rowEntry = "(";
        for (std::size_t i = 0; i < insertParameters.size(); ++i) rowEntry += i == 0 ? "?" : ",?";
        rowEntry += ")";
        insert->SetRowsText(insertHead, std::move(rowEntry), rowsPerInsert);
    }
    for (auto& parameter : insertParameters) insert->Parameters().Add(std::move(parameter));
    adapter->SetInsertCommand(std::move(insert));
    // A table with nothing but key and row version columns gets no update command, because its set
    // list would be empty.
    if (!assignments.empty()) {
        std::string text = "update " + name + " set " + Common::Join(assignments, ",");
        if (!primaryKey.empty()) text += " where " + keyCondition;
        auto update = makeCommand(std::move(text));
        for (auto& parameter : updateParameters) update->Parameters().Add(std::move(parameter));
        // Added after the assignments, in the order in which the parameters appear in the text.
        addKeyParameters(*update);
        adapter->SetUpdateCommand(std::move(update));
    }
    // Without a primary key there is no condition to find a row by, so the adapter has no delete
    // command.
    if (!primaryKey.empty()) {
        auto remove = makeCommand("delete from " + name + " where " + keyCondition);
        addKeyParameters(*remove);
        adapter->SetDeleteCommand(std::move(remove));
    }
    adapter->SetUpdateBatchSize(UpdateBatchSize());
    // An adapter the caller keeps may outlive the engine; it then passes nothing on.
    adapter->RowUpdated.Subscribe([this, alive = std::weak_ptr<const bool>(m_alive)](
                                      DbDataAdapter&, Data::Client::RowUpdatedEventArgs& args) {
        if (!alive.expired()) FireRowUpdated(args);
        // Rows that succeeded need no decision about their status.
        if (args.Status() != Data::Client::UpdateStatus::ErrorsOccurred || !args.Errors()) return;
        if (args.StatementType() == Data::Client::StatementType::Select ||
            args.StatementType() == Data::Client::StatementType::Batch)
            return;
        // A row that changed underneath is passed over; other failures stay failures of the row.
        if (Common::IsExceptionOf<Data::Client::DbConcurrencyException>(args.Errors()) &&
            args.RecordsAffected() < args.RowCount())
            args.SetStatus(Data::Client::UpdateStatus::Continue);
    });
    return adapter;
}

// Builds the view that joins a table with its base table's view. If MakeViewName appended "_V",
// the table Book with key Id and column Title over the base Item would give "create view Book_V as
// select Item_V.*,Book.Title from Book,Item_V where Item_V.Id=Book.Id".
std::string KivDbEngine::ViewDefinitionText(const Data::DataTable& table, const Data::DataTable* baseTable,
                                            const std::vector<std::string>* physicalColumns) {
    const std::string tableName = MakeQualifiedTableName(table.TableName());
    const std::string baseView = baseTable != nullptr ? MakeQualifiedTableName(MakeViewName(baseTable->TableName())) : "";
    std::vector<std::string> selected;
    if (baseTable != nullptr) selected.push_back(baseView + ".*");
    for (const auto& column : table.Columns()) {
        if (column->Kind() == Data::ValueKind::RowVersion) continue;
        // The base view supplies the key already through its "*"; selecting it again would give
        // the view two columns of one name.
        if (baseTable != nullptr && IsPrimaryKey(table, column->ColumnName())) continue;
        bool isPhysical = false;
        // A caller that knows the stored columns passes them; otherwise ColumnExists is asked for
        // each candidate. A column that is defined but not stored is left out, since the view
        // could not be created with it.
        if (physicalColumns != nullptr) {
            for (const auto& name : *physicalColumns)
                if (Common::EqualsIgnoreCase(name, column->ColumnName())) isPhysical = true;
        } else {
            isPhysical = ColumnExists(table.TableName(), column->ColumnName());
        }
        if (isPhysical) selected.push_back(tableName + "." + ToIdentifier(column->ColumnName()));
    }
    // Empty text means there is nothing to select and no view to create. This cannot occur with a
    // base table, whose "*" is in the list.
    if (selected.empty()) return {};
    std::string text = "create view " + MakeQualifiedTableName(MakeViewName(table.TableName())) + " as select " +
                       Common::Join(selected, ",") + " from " + tableName;
    if (baseTable != nullptr) {
        std::vector<std::string> joins;
        // The keys are paired by name, so the base view must expose the same key column names as
        // the table.
        for (const auto& key : table.PrimaryKey()) {
            const std::string column = ToIdentifier(key->ColumnName());
            joins.push_back(baseView + "." + column + "=" + tableName + "." + column);
        }
        text += "," + baseView;
        if (!joins.empty()) text += " where " + Common::Join(joins, " and ");
    }
    return text;
}

// ---- caches ----

std::shared_ptr<Data::Client::DbDataAdapter> KivDbEngine::FindAdapter(const Data::DataTable& table) {
    // Checked before the cache, so that a broken connection is reported here and not by the first
    // command.
    if (!IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
    auto cached = m_adapters.find(table.TableName());
    if (cached == m_adapters.end()) {
        std::shared_ptr<Data::Client::DbDataAdapter> adapter = CreateKivGenericAdapter(table);
        // A null adapter means the engine does not know the table. It is reported and not cached,
        // so a later call tries again.
        if (!adapter)
            throw KivExceptionAccess::Create(KivCompletionStatus::UnregognizedTable, table.TableName(),
                                             std::string_view{});
        cached = m_adapters.emplace(table.TableName(), std::move(adapter)).first;
    }
    // Refreshes the writing commands alone. The select command gets its transaction when it is
    // made or when StartTransaction and EndTransaction go through the cache.
    AttachTransaction(*cached->second, m_transaction, false);
    return cached->second;
}

void KivDbEngine::InvalidateTableAdapter(const Data::DataTable& table) { InvalidateTableAdapter(table.TableName()); }

void KivDbEngine::InvalidateTableAdapter(std::string_view tableName) noexcept {
    if (tableName.empty()) return;
    // Drops the cache's reference; a caller that still holds the adapter keeps it alive. The next
    // FindAdapter builds one from the table as it is then.
    if (const auto cached = m_adapters.find(tableName); cached != m_adapters.end()) m_adapters.erase(cached);
}

void KivDbEngine::AttachTransaction(Data::Client::DbDataAdapter& adapter,
                                    const std::shared_ptr<Data::Client::DbTransaction>& transaction, bool all) noexcept {
    // Commands may be absent, as MakeTableAdapter leaves out update or delete for some tables, so
    // each is tested first.
    for (const auto* command : {&adapter.InsertCommand(), &adapter.UpdateCommand(), &adapter.DeleteCommand()})
        if (*command) (*command)->SetTransaction(transaction);
    if (all && adapter.SelectCommand()) adapter.SelectCommand()->SetTransaction(transaction);
}

std::shared_ptr<KivCounter> KivDbEngine::GetCounter(std::string_view tableName, std::string_view columnName) {
    // Inserting many rows asks for the same counter again and again; this shortcut avoids building
    // the cache name for it.
    if (m_lastCounter && tableName == m_lastCounterTable && columnName == m_lastCounterColumn) return m_lastCounter;
    const std::string name = KivCounter::CounterName(tableName, columnName);
    std::shared_ptr<KivCounter> counter;
    if (const auto cached = m_counters.find(name); cached != m_counters.end()) {
        counter = cached->second;
    } else {
        counter = CreateKivCounter(tableName, columnName);
        if (!counter) return nullptr;
        // Prepared before it is cached, so that a counter whose preparation throws is created anew
        // at the next call.
        counter->Prepare();
        m_counters.emplace(name, counter);
    }
    // Table, column and counter are set together, because the shortcut above trusts the names to
    // describe the counter.
    m_lastCounterTable.assign(tableName);
    m_lastCounterColumn.assign(columnName);
    m_lastCounter = counter;
    return counter;
}

// To be called when a table's columns change: the prepared command still has the old select list,
// and the next GetRowReader makes a new one.
void KivDbEngine::InvalidateRowReader(std::string_view tableName) noexcept {
    if (const auto getter = m_rowgetters.find(tableName); getter != m_rowgetters.end()) m_rowgetters.erase(getter);
}

void KivDbEngine::InvalidateRowReaders() noexcept { m_rowgetters.clear(); }

std::int32_t KivDbEngine::UpdateBatchSize() const {
    try {
        const std::int32_t size = KivSettings::GetInt(KivSettings::UpdateBatchSize, 0);
        // A missing setting gives 0, a negative one 1, and one that cannot be read gives 0 after a
        // trace, so that a bad setting does not stop the adapter from being made.
        return size < 0 ? 1 : size;
    } catch (...) {
        Common::TraceSwallowedException();
        return 0;
    }
}

// ---- helpers ----

std::string KivDbEngine::SelectClause(bool distinct, const std::vector<std::string>& selectList) const {
    std::string text = distinct ? "select distinct " : "select ";
    if (selectList.empty()) return text + '*';
    for (std::size_t i = 0; i < selectList.size(); ++i) {
        if (i != 0) text += ',';
        text += ToIdentifier(selectList[i]);
    }
    return text;
}

std::string KivDbEngine::OrderByClause(const std::vector<KivSortItem>& orderBy) const {
    // Empty for no sort items; otherwise the text starts with a blank, so it can be appended to a
    // statement directly. A ascending and B descending give " order by A,B desc".
    if (orderBy.empty()) return {};
    std::string text = " order by ";
    for (std::size_t i = 0; i < orderBy.size(); ++i) {
        if (i != 0) text += ',';
        text += ToIdentifier(orderBy[i].SortColumn());
        if (orderBy[i].SortDirection() == ListSortDirection::Descending) text += " desc";
    }
    return text;
}

// Compares without regard to case, like the other column lookups here. A table without a primary
// key gives false for every name.
bool KivDbEngine::IsPrimaryKey(const Data::DataTable& table, std::string_view columnName) {
    for (const auto& column : table.PrimaryKey())
        if (Common::EqualsIgnoreCase(column->ColumnName(), columnName)) return true;
    return false;
}

bool KivDbEngine::IsNetworkFile(std::string_view fileName) {
    // An empty name is not a network file and is answered without asking ShareUtils.
    return !fileName.empty() && Common::ShareUtils::IsNetworkFile(fileName);
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
