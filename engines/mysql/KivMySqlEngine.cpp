/*
 * Carries the data object engine on a MySQL or MariaDB server: connecting, building statements,
 * bulk copy, table adapters and schema changes. Rows are read and written on the main connection
 * inside the running transaction. Schema statements made during a transaction run on a second,
 * side connection, since MySQL commits implicitly around them. Each leaves a SchemaStep, whose
 * undo statements run after a rollback and whose OnCommit statements run after the outermost
 * commit. Named server locks keep exclusive opens and unfinished schema changes apart from other
 * clients. Failures pass through HandleException, which reports a lost connection in one uniform
 * way.
 */
#include "mysql/KivMySqlEngine.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/common/KivText.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Utf8.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbclient/DbTransaction.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivRowIdArray.h>

#include "foundation/KivExceptionAccess.h"
#include "mysql/KivMySqlCounter.h"
#include "mysql/KivMySqlFormatter.h"
#include "mysql/driver/MySqlCommand.h"
#include "mysql/driver/MySqlConnection.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Data::DataColumn;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using Data::Client::DbCommand;
using Data::Client::DbDataReader;
using Data::Client::DbException;
using Data::Client::DbParameter;
using Data::Client::MySql::MySqlConnection;
using Parameters = std::vector<std::pair<std::string, Value>>;

namespace {

// The most new rows the table adapter sends in one insert statement.
constexpr std::size_t kRowsPerInsert = 2000;
// MakePhysicalTableName keeps this many characters of a name. Under MySQL's limit of 64 that
// leaves eight: four for the "_KIV" of the view and four for a number that makes the name unique.
constexpr std::size_t kPhysicalNameLength = 56;
// A cut name is 55 characters, an underscore and eight hash digits, together the 64 that MySQL
// allows.
constexpr std::size_t kCutNameLength = 55;
// A primary key made of this column alone is declared even when the other constraints are
// suppressed; see CreateTableInternal.
constexpr const char* kKivId = "KivID";
// The tables being made inside a transaction, with the session making each.
constexpr std::string_view kPendingTable = "KivSys_TablesBeingMade";
// Seconds a schema statement of the side connection waits for a table another session uses.
constexpr int kSchemaLockWait = 20;
// How long an exclusive open waits for sessions that are closing to leave the server's list.
constexpr std::chrono::milliseconds kClosingSessionWait{1000};

// Collations that compare as the in-memory evaluator does, best first.
constexpr const char* kCollations[] = {"utf8mb4_uca1400_nopad_as_ci", "utf8mb4_0900_as_ci", "utf8mb4_unicode_520_ci"};

// Strings are taken as they are and not through ToString, which serves the other kinds only.
std::string TextOf(const Value& value) { return value.IsString() ? std::string(value.GetString()) : value.ToString(); }

// The value of the first of the names the parameters hold; empty when none.
std::string ParameterOf(const KivConnectionParameters& parameters, std::initializer_list<std::string_view> names) {
    // The order of the names is their priority. A name that is absent or null is passed over, and
    // the first one with a value ends the search.
    for (std::string_view name : names) {
        Value value;
        if (parameters.TryGetValue(name, value) && !value.IsNull()) return TextOf(value);
    }
    return {};
}

// Unlike the other connection parameters, the database is required: absent, null and empty all end
// in the exception.
std::string DatabaseOf(const KivConnectionParameters& parameters) {
    std::string name = ParameterOf(parameters, {"Initial Catalog", "Database"});
    if (name.empty())
        throw Common::ArgumentException("The connection parameters name no database ('Initial Catalog').", "parameters");
    return name;
}

// Absent and null mean false. A value that is not a Boolean counts as true only when its text is
// "true" in any case, so the number 1 is false.
bool FlagOf(const KivConnectionParameters& parameters, std::string_view name) {
    Value value;
    if (!parameters.TryGetValue(name, value) || value.IsNull()) return false;
    if (value.Kind() == ValueKind::Boolean) return value.GetBoolean();
    return Common::EqualsIgnoreCase(TextOf(value), "true");
}

// The separator goes before each part but the first, so an empty list gives an empty text and a
// single part stands alone.
std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += separator;
        text += parts[i];
    }
    return text;
}

// Decode moves pos past one whole character, so the cut never falls inside a multi-byte sequence.
// Two characters of "añb" are three bytes. A text shorter than count comes back whole.
std::string FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) Data::Utf8::Decode(text, pos);
    return std::string(text.substr(0, pos));
}

// MySQL limits names by characters and not by bytes, so size() would cut names with accented
// letters too early.
std::size_t CharacterCount(std::string_view text) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        Data::Utf8::Decode(text, pos);
        ++count;
    }
    return count;
}

// 32-bit FNV-1a: the same on every machine and in every run, unlike std::hash.
std::uint32_t StableHash(std::string_view text) noexcept {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        // Without the cast a byte above 127 would be sign-extended where char is signed, and the
        // hash, which ends up in stored names, would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Padded with zeros to a fixed width, so 255 gives "000000ff". The ninth place of the buffer holds
// the terminating null.
std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

void AddParameters(DbCommand& command, const Parameters& parameters) {
    for (const auto& [name, value] : parameters) command.Parameters().AddWithValue(name, value);
}

// The handlers that tolerate a failed index or view ask this first, so that a lost connection
// still reaches the caller.
bool IsDisconnected(const KivException& failure) noexcept {
    return failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected;
}

}  // namespace

KivMySqlEngine::KivMySqlEngine() = default;

KivMySqlEngine::~KivMySqlEngine() {
    Dispose();
    // The side connection belongs to this class, so it is closed here as well. When none is left
    // the call does nothing.
    CloseSideConnection();
}

// ---- names ----

std::string KivMySqlEngine::PhysicalName(std::string_view name) {
    // A name within the limit is used unchanged. A longer one keeps its first 55 characters and
    // gets a hash of the whole name, so two long names with the same beginning stay apart. The
    // hash is taken over the case key, so the spelling's case does not alter it. The result must
    // stay the same from run to run, as tables, views and indexes are found again by it.
    if (CharacterCount(name) <= MaxNameLength) return std::string(name);
    return FirstCharacters(name, kCutNameLength) + "_" + Hex8(StableHash(Common::CaseKey(name)));
}

std::string KivMySqlEngine::ToIdentifier(std::string_view name) const { return Delimited(name, "`", '`'); }

// Names that differ only in case become the same parameter.
std::string KivMySqlEngine::MakeParameterName(std::string_view name) const {
    return ParameterNameOf(':', Common::CaseKey(name));
}

std::string KivMySqlEngine::MakeViewName(std::string_view tableName) const {
    // The suffix is added before the cut. A very long table name may lose the visible "_KIV", but
    // the hash covers the suffix too.
    return PhysicalName(std::string(tableName) + "_KIV");
}

std::string KivMySqlEngine::MakeQualifiedTableName(std::string_view name) const { return ToIdentifier(name); }

// Chooses the column type for a value kind. ColumnKindsOf reads these types back, so a change here
// needs its counterpart there.
std::string KivMySqlEngine::TypeToSQLString(const DataColumn& column) const {
    switch (column.Kind()) {
        // The display width is the mark by which ColumnKindsOf tells a Boolean from an SByte, both
        // being TINYINT.
        case ValueKind::Boolean: return "TINYINT(1)";
        case ValueKind::Char: return "CHAR(1)";
        case ValueKind::SByte: return "TINYINT";
        case ValueKind::Byte: return "TINYINT UNSIGNED";
        case ValueKind::Int16: return "SMALLINT";
        case ValueKind::UInt16: return "SMALLINT UNSIGNED";
        case ValueKind::Int32: return "INT";
        case ValueKind::UInt32: return "INT UNSIGNED";
        case ValueKind::Int64: return "BIGINT";
        case ValueKind::UInt64: return "BIGINT UNSIGNED";
        case ValueKind::Single: return "FLOAT";
        case ValueKind::Double: return "DOUBLE";
        // The widest decimal MySQL has: 65 digits, 30 of them after the point, which leaves 35
        // before it.
        case ValueKind::Decimal: return "DECIMAL(65,30)";
        // A plain DATETIME would drop the fraction of a second; this one keeps microseconds.
        case ValueKind::DateTime: return "DATETIME(6)";
        // Holds the hyphenated text form. ColumnKindsOf takes any char column of length 36 for a
        // Guid.
        case ValueKind::Guid: return "CHAR(36)";
        case ValueKind::String: {
            const std::int32_t length = column.MaxLength();
            // Whether the column belongs to a unique constraint decides its type below: MySQL
            // cannot index a TEXT column without a prefix length. Members are compared by address,
            // so the column must be the table's own object and not a copy.
            bool unique = false;
            if (const DataTable* table = column.Table()) {
                for (const auto& constraint : table->Constraints()) {
                    const auto* key = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
                    if (key == nullptr) continue;
                    for (const auto& member : key->Columns())
                        if (member.get() == &column) unique = true;
                }
            }
            // With utf8mb4 a character takes up to four bytes, so 768 characters fill the 3072
            // bytes InnoDB allows in an index key. A length of 300 gives VARCHAR(300) in a unique
            // constraint and TEXT elsewhere.
            if (length > 0 && (length <= 255 || (unique && length <= 768)))
                return "VARCHAR(" + std::to_string(length) + ")";
            // 16383 characters of four bytes are 65532 bytes, just under the 65535 a TEXT holds.
            // Longer declared lengths go to MEDIUMTEXT, and a column without a length becomes
            // LONGTEXT.
            if (length > 0 && length <= 16383) return "TEXT";
            if (length > 0) return "MEDIUMTEXT";
            return "LONGTEXT";
        }
        case ValueKind::Bytes: return "LONGBLOB";
        // The column is created, but the views and the generic adapter's insert and update leave
        // it out. ColumnKindsOf reports it as UInt64, since the server's type does not tell the
        // two apart.
        case ValueKind::RowVersion: return "BIGINT UNSIGNED";
        case ValueKind::Missing:
        case ValueKind::DbNull: break;
    }
    // Only Missing and DbNull come here, kinds that describe no storable column.
    throw KivExceptionAccess::Create(KivCompletionStatus::UnsupportedDataType,
                                     column.Table() ? column.Table()->TableName() : "", column.ColumnName());
}

std::shared_ptr<DbParameter> KivMySqlEngine::MakeParameter(std::string_view name, const Data::DataType& type,
                                                           std::int32_t length) const {
    // A length of zero or less is passed on as 0.
    return std::make_shared<DbParameter>(MakeParameterName(name), DbParameter::DbTypeOf(type.Kind()),
                                         length > 0 ? length : 0);
}

std::unique_ptr<Expression::KivSQLFormatter> KivMySqlEngine::FilterFormatter() const {
    // No table is named here, so the formatter works without column kinds. FilterFormatterFor
    // supplies them at the price of a catalogue query.
    return std::make_unique<KivMySqlFormatter>(*this, KivMySqlFormatter::ParameterMode::Names);
}

std::unique_ptr<Expression::KivSQLFormatter> KivMySqlEngine::FilterFormatterFor(std::string_view tableName) {
    return std::make_unique<KivMySqlFormatter>(*this, KivMySqlFormatter::ParameterMode::Names, ColumnKindsOf(tableName));
}

// Reads the table's columns from the catalogue and maps each server type back to a value kind,
// roughly the reverse of TypeToSQLString. A type not listed, such as json, stays in the map as
// Missing. It also works for a view, whose columns the catalogue lists in the same way.
KivMySqlFormatter::ColumnKinds KivMySqlEngine::ColumnKindsOf(std::string_view tableName) {
    KivMySqlFormatter::ColumnKinds columns;
    const std::unique_ptr<DbCommand> command = CreateCommand(
        "select column_name, data_type, column_type, character_set_name, character_maximum_length from "
        "information_schema.columns where table_schema = database() and lower(table_name) = lower(:t)");
    command->Parameters().AddWithValue(":t", Value(tableName));
    command->SetTransaction(Transaction());
    const std::unique_ptr<DbDataReader> reader = command->ExecuteReader();
    while (reader->Read()) {
        const std::string type = Common::CaseKey(TextOf(reader->GetValue(1)));
        // The full type is needed beside the plain one, as only it carries the display width and
        // the word "unsigned".
        const std::string full = Common::CaseKey(TextOf(reader->GetValue(2)));
        const bool isUnsigned = full.find("unsigned") != std::string::npos;
        // Types without a character length have null here. The -1 keeps them from matching the
        // tests for 36 and 1.
        const std::int64_t length = reader->GetValue(4).IsInteger() ? reader->GetValue(4).GetInteger() : -1;
        ValueKind kind = ValueKind::Missing;
        // The prefix test comes before the sign: "tinyint(1)" is Boolean, "tinyint unsigned" is
        // Byte and any other tinyint is SByte.
        if (type == "tinyint") kind = full.rfind("tinyint(1)", 0) == 0 ? ValueKind::Boolean : isUnsigned ? ValueKind::Byte : ValueKind::SByte;
        else if (type == "smallint") kind = isUnsigned ? ValueKind::UInt16 : ValueKind::Int16;
        else if (type == "int" || type == "mediumint") kind = isUnsigned ? ValueKind::UInt32 : ValueKind::Int32;
        else if (type == "bigint") kind = isUnsigned ? ValueKind::UInt64 : ValueKind::Int64;
        else if (type == "float") kind = ValueKind::Single;
        else if (type == "double") kind = ValueKind::Double;
        else if (type == "decimal") kind = ValueKind::Decimal;
        else if (type == "datetime" || type == "timestamp" || type == "date") kind = ValueKind::DateTime;
        else if (type == "char" && length == 36) kind = ValueKind::Guid;
        else if (type == "char" && length == 1) kind = ValueKind::Char;
        else if (type == "char" || type == "varchar" || type.find("text") != std::string::npos) kind = ValueKind::String;
        else if (type.find("blob") != std::string::npos || type.find("binary") != std::string::npos) kind = ValueKind::Bytes;
        columns.emplace(TextOf(reader->GetValue(0)), kind);
    }
    return columns;
}

// ---- creating, connecting, dropping ----

std::string KivMySqlEngine::ConnectionStringFor(const KivConnectionParameters& parameters, bool withDatabase) const {
    // Translates the accepted spellings into the driver's keywords. For each keyword the first
    // spelling that has a value wins.
    Data::Client::DbConnectionStringBuilder builder;
    const auto copy = [&](std::string_view keyword, std::initializer_list<std::string_view> names) {
        const std::string value = ParameterOf(parameters, names);
        // A setting without a value is left out entirely, so the driver's own default applies.
        if (!value.empty()) builder.SetItem(keyword, value);
    };
    copy("Server", {"Server", "Data Source", "Host"});
    copy("Port", {"Port"});
    copy("User Id", {"User Id", "Uid", "User", "Username"});
    copy("Password", {"Password", "Pwd"});
    copy("Socket", {"Socket"});
    copy("Connect Timeout", {"Connect Timeout", "Connection Timeout"});
    // CreateDatabase connects without a database, because the one it names may not exist yet;
    // naming it would make the open fail.
    if (withDatabase) builder.SetItem("Database", DatabaseOf(parameters));
    return builder.ConnectionString();
}

// Sets the session's character set and remembers the first collation the server accepts.
// CreateDatabase uses it for the new database and SideConnection for its session, so comparisons
// agree between them.
void KivMySqlEngine::ChooseCollation(MySqlConnection& connection) {
    // The catalogue lists some collations under other names (MariaDB 10.10 lists the UCA 14
    // ones without their character set): the server is asked to use each in turn instead.
    for (const char* collation : kCollations) {
        try {
            connection.ExecuteDirect(std::string("SET NAMES utf8mb4 COLLATE ") + collation);
            m_collation = collation;
            return;
        } catch (const DbException&) {
            Common::TraceSwallowedException();
        }
    }
    // The server refused each candidate: the session runs with the default collation of utf8mb4,
    // and m_collation keeps the value it had.
    connection.ExecuteDirect("SET NAMES utf8mb4");
}

// The answer is the Attach flag and not whether a database was made: a database that already
// exists is left untouched, and the answer is still false without Attach.
bool KivMySqlEngine::CreateDatabase(const KivConnectionParameters& parameters) {
    const std::string database = DatabaseOf(parameters);
    const bool attach = FlagOf(parameters, "Attach");
    const auto connection = MySqlConnection::Create(ConnectionStringFor(parameters, false));
    connection->Open();
    ChooseCollation(*connection);
    const auto command = connection->CreateCommand();
    command->SetCommandText("select 1 from information_schema.schemata where schema_name = ?");
    command->Parameters().AddWithValue("p", Value(database));
    const bool exists = !command->ExecuteScalar().IsNull();
    // Attaching means using an existing database, so a missing one is an error and is not created.
    if (attach && !exists) throw KivExceptionAccess::Create(KivCompletionStatus::FailedToCreateDatabase);
    if (!exists)
        connection->ExecuteDirect("create database " + ToIdentifier(database) + " character set utf8mb4 collate " +
                                  m_collation);
    connection->Close();
    return attach;
}

// A database on a server has no file that the client could name.
std::string KivMySqlEngine::DatabaseFileName(const KivConnectionParameters&) { return {}; }

void KivMySqlEngine::DropDatabase() {
    CheckEngine();
    const std::string database = m_database;
    // The transaction is ended deliberately first. MySQL commits implicitly before "drop
    // database", and the rollback also takes back the schema steps and gives up the schema lock.
    if (Transaction()) RollbackTransaction();
    ExecuteStatement("drop database " + ToIdentifier(database));
    // The session's database is gone, so the connection is of no further use to the engine.
    Disconnect();
}

void KivMySqlEngine::Connect(const KivConnectionParameters& parameters) {
    Connect(parameters, KivConnectionMode::Shared);
}

void KivMySqlEngine::Connect(const KivConnectionParameters& parameters, KivConnectionMode mode) {
    if (IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseAlreadyConnected);
    // A connection object may remain after the server dropped the session. Disconnect clears what
    // belongs to it before the new one is attached.
    if (Connection()) Disconnect();
    const auto connection = MySqlConnection::Create(ConnectionStringFor(parameters, true));
    connection->Open();
    Attach(connection, mode, true);
}

void KivMySqlEngine::Connect(std::shared_ptr<Data::Client::DbConnection> connection, const KivConnectionParameters&,
                             KivConnectionMode mode, bool takeOwnership) {
    if (IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseAlreadyConnected);
    auto mysql = std::dynamic_pointer_cast<MySqlConnection>(connection);
    // A connection handed in must be a MySQL one, already open and with a database selected,
    // because Attach takes the database name from it. The check comes before Disconnect, so a
    // refused connection changes nothing.
    if (!mysql || !mysql->IsOpen() || mysql->Database().empty())
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
    if (Connection()) Disconnect();
    Attach(std::move(mysql), mode, takeOwnership);
}

// Named locks are shared by the whole server, so the database's hash is part of the name. The hash
// also keeps the name short, 13 characters, however long the database name is. The prefix
// separates this lock from the schema lock.
std::string KivMySqlEngine::ExclusiveLockName() const { return "kivx_" + Hex8(StableHash(m_database)); }

std::string KivMySqlEngine::SchemaLockName() const { return "kivs_" + Hex8(StableHash(m_database)); }

// Makes the connection the engine's own and then settles the open mode. An exclusive client holds
// the named lock for the whole session. A shared client only checks that nobody holds it and takes
// no lock itself, which is why an exclusive open must also look for sessions already there.
void KivMySqlEngine::Attach(std::shared_ptr<MySqlConnection> connection, KivConnectionMode mode, bool own) {
    // The connection and the mode are set before the checks, since ExecuteScalar works through the
    // engine's connection and Disconnect reads the mode.
    SetConnection(connection);
    SetOwnConnection(own);
    SetMode(mode);
    m_database = connection->Database();
    m_server = connection->DataSource();
    m_sideConnectionString = connection->ConnectionString();
    SetDbName(m_server + "\\" + m_database);
    try {
        ChooseCollation(*connection);
        const Value lock(ExclusiveLockName());
        if (mode == KivConnectionMode::Exclusive) {
            // With a wait of 0 the server answers at once: 1 when the lock was taken, 0 when
            // another session has it, null on an error. Anything but 1 means busy.
            const Value locked = ExecuteScalar("select get_lock(:l, 0)", {{":l", lock}});
            if (!locked.IsInteger() || locked.GetInteger() != 1 || !OtherSessionsLeave())
                throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseIsBusy);
        } else {
            // Answers the id of the session holding the lock, or null when it is free.
            const Value holder = ExecuteScalar("select is_used_lock(:l)", {{":l", lock}});
            if (!holder.IsNull())
                throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseAlreadyOpenedInExclusiveMode);
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Takes back everything set above. When the exclusive lock was never obtained, releasing
        // it there has no effect, as a session can free only its own locks.
        Disconnect();
        std::rethrow_exception(failure);
    }
}

bool KivMySqlEngine::OtherSessionsLeave() {
    // The server lists a session for a short while after its client closed it, so a host that
    // closes its shared connections and at once opens exclusively would be refused by its own
    // sessions. Holding the exclusive lock, which keeps new shared clients out, the open gives the
    // listed sessions a bounded time to leave; a session still there after it is a real user.
    const auto deadline = std::chrono::steady_clock::now() + kClosingSessionWait;
    for (;;) {
        if (ExecuteScalar("select 1 from information_schema.processlist where db = :d and id <> connection_id() "
                          "limit 1",
                          {{":d", Value(m_database)}})
                .IsNull())
            return true;
        // The time is checked after the query, so at least one look is taken even when the server
        // answers slowly.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void KivMySqlEngine::Disconnect() {
    const bool pending = Transaction() != nullptr;
    // Both named locks are given up while the main connection is still open: the server lets only
    // the session that took a lock release it.
    ReleaseSchemaLock();
    if (Mode() == KivConnectionMode::Exclusive && IsConnected() && !m_database.empty()) {
        // The server drops a closed session's locks only some time after the close: released here,
        // the lock is free for the next client as soon as this call returns.
        try {
            ExecuteScalar("select release_lock(:l)", {{":l", Value(ExclusiveLockName())}});
        } catch (...) {
            // A connection that is gone holds no lock once the server has noticed; the close goes on.
            Common::TraceSwallowedException();
        }
    }
    KivDbEngine::Disconnect();
    if (pending) UndoSchemaSteps();
    m_schemaSteps.clear();
    CloseSideConnection();
    // Cleared only now, because ExclusiveLockName above derives the lock's name from it.
    m_database.clear();
}

bool KivMySqlEngine::IsLocalDatabase() const {
    if (!IsConnected()) return false;
    // Compares the text of the server name and resolves nothing: the machine's own host name or
    // network address counts as remote. An empty name means that no server was given.
    return m_server.empty() || m_server == "127.0.0.1" || m_server == "::1" || Common::EqualsIgnoreCase(m_server, "localhost");
}

// ---- the side connection ----

MySqlConnection& KivMySqlEngine::SideConnection() {
    // Answers the second session, opened on first use and again when it was closed. Schema
    // statements run here because in MySQL they end the session's transaction. What runs here
    // commits by itself and does not see uncommitted rows of the main connection.
    CheckEngine();
    if (m_side && m_side->IsOpen()) return *m_side;
    m_side = MySqlConnection::Create(m_sideConnectionString);
    m_side->Open();
    // MySQL's default wait for a table's metadata lock is a year. The side session may have to
    // wait for the engine's own open transaction, which cannot end while the caller is waiting
    // here, so the wait is limited to 20 seconds.
    m_side->ExecuteDirect("SET NAMES utf8mb4 COLLATE " + m_collation + ", SESSION lock_wait_timeout=" +
                          std::to_string(kSchemaLockWait) + ", SESSION innodb_lock_wait_timeout=" +
                          std::to_string(kSchemaLockWait));
    return *m_side;
}

void KivMySqlEngine::CloseSideConnection() noexcept {
    if (m_side) m_side->Close();
    m_side.reset();
}

// Runs a statement outside the running transaction: its effect is visible to other clients at
// once, and a rollback does not remove it. Callers that need it undone record a SchemaStep.
void KivMySqlEngine::ExecuteOnSide(std::string text, const Parameters& parameters) {
    try {
        const auto command = SideConnection().CreateCommand();
        command->SetCommandText(std::move(text));
        command->SetCommandTimeout(CommandTimeout());
        AddParameters(*command, parameters);
        command->ExecuteNonQuery();
    } catch (...) {
        // This judges by the main connection. While that one is up, HandleException returns and
        // the failure goes out unchanged, also when it was the side session that broke.
        HandleException(std::current_exception());
        throw;
    }
}

// Reads on the side session, so the answer reflects committed rows only. UndoSchemaSteps relies on
// this to see what other clients have stored.
Value KivMySqlEngine::ScalarOnSide(std::string text, const Parameters& parameters) {
    try {
        const auto command = SideConnection().CreateCommand();
        command->SetCommandText(std::move(text));
        command->SetCommandTimeout(CommandTimeout());
        AddParameters(*command, parameters);
        return command->ExecuteScalar();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

// ---- transactions ----

void KivMySqlEngine::CommitTransaction() {
    // Taken before the base class changes the level. Only the outermost commit settles the schema
    // steps; the commit of a nested level leaves them and the lock to the level around it.
    const bool outermost = TransactionLevel() == 1 && Transaction();
    try {
        KivDbEngine::CommitTransaction();
    } catch (...) {
        // The transaction did not commit: what its schema statements did is taken back.
        if (outermost) {
            // The undo comes before the lock is released, so no client waiting for the lock takes
            // up a table that is about to be dropped.
            UndoSchemaSteps();
            ReleaseSchemaLock();
        }
        throw;
    }
    if (outermost) {
        // The waiting drops can run only after the commit: until then the transaction may hold
        // metadata locks on the very tables to be dropped.
        FinishSchemaSteps();
        ReleaseSchemaLock();
    }
}

// Mirrors CommitTransaction: at the outermost level the schema steps are undone whether the
// rollback itself succeeds or fails, and the caller still gets the failure.
void KivMySqlEngine::RollbackTransaction() {
    const bool outermost = TransactionLevel() == 1 && Transaction();
    try {
        KivDbEngine::RollbackTransaction();
    } catch (...) {
        if (outermost) {
            UndoSchemaSteps();
            ReleaseSchemaLock();
        }
        throw;
    }
    if (outermost) {
        // Runs after the rollback because an open transaction that used the tables would block the
        // side connection's drop statements until their lock wait ran out.
        UndoSchemaSteps();
        ReleaseSchemaLock();
    }
}

// Schema statements run on the side connection and are seen by every client at once, before the
// transaction that made them ends; the lock keeps other clients from taking up (or making again)
// a table this transaction may still drop when it rolls back.
void KivMySqlEngine::LockSchema() {
    CheckEngine();
    // Taken at most once per transaction. Newer servers count repeated get_lock calls, so a second
    // one would need a second release.
    if (!Transaction() || m_schemaLocked) return;
    // Asked on the main connection and not on the side one: the lock belongs to that session, and
    // ReleaseSchemaLock must free it from there. The server waits up to 20 seconds for another
    // holder.
    const Value locked = ExecuteScalar("select get_lock(:l, " + std::to_string(kSchemaLockWait) + ")",
                                       {{":l", Value(SchemaLockName())}});
    if (!locked.IsInteger() || locked.GetInteger() != 1)
        throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseIsBusy);
    // Set only after success, so that a timed-out wait leaves nothing to release.
    m_schemaLocked = true;
}

void KivMySqlEngine::ReleaseSchemaLock() noexcept {
    if (!m_schemaLocked) return;
    // Cleared before the statement runs, so that a failing release is not tried again for a lock
    // of an earlier transaction.
    m_schemaLocked = false;
    // Without a connection there is nothing to send; the server frees a session's locks when the
    // session ends.
    if (!IsConnected()) return;
    try {
        ExecuteScalar("select release_lock(:l)", {{":l", Value(SchemaLockName())}});
    } catch (...) {
        // A connection that is gone holds no lock once the server has noticed it.
        Common::TraceSwallowedException();
    }
}

// Takes back the transaction's schema statements on the side connection. It does not throw, since
// it also runs while another failure is on its way to the caller.
void KivMySqlEngine::UndoSchemaSteps() noexcept {
    // The list is emptied before any work, so a step is undone once, even if the method is reached
    // again.
    std::vector<SchemaStep> steps = std::move(m_schemaSteps);
    m_schemaSteps.clear();
    // The last change is undone first: a column added to a table made in the same transaction is
    // dropped before the table is.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        // A table made here is visible to other clients, which may have stored rows in it.
        // Committed rows in the named table make the whole step stay, be it the table or its view.
        if (!step->KeepIfUsed.empty()) {
            try {
                const Value used = ScalarOnSide("select exists (select 1 from " + ToIdentifier(step->KeepIfUsed) + ")");
                if (used.IsInteger() && used.GetInteger() != 0) continue;
            } catch (...) {
                // The table is gone already: the undo has nothing to keep.
                Common::TraceSwallowedException();
            }
        }
        for (const std::string& statement : step->Undo) {
            try {
                ExecuteOnSide(statement);
            } catch (...) {
                // An undo that cannot run (the server is gone) leaves the object as the statement
                // made it; the rest of the undo still runs.
                Common::TraceSwallowedException();
            }
        }
    }
    // Cached row readers may still describe columns or tables that have just gone.
    InvalidateRowReaders();
}

// Carries out what had to wait for the commit, in the order recorded. DropTable relies on the
// order within a step, view first and then table.
void KivMySqlEngine::FinishSchemaSteps() noexcept {
    std::vector<SchemaStep> steps = std::move(m_schemaSteps);
    m_schemaSteps.clear();
    for (const auto& step : steps) {
        for (const std::string& statement : step.OnCommit) {
            try {
                ExecuteOnSide(statement);
            } catch (...) {
                // A table kept for an undo, or a dropped class's table, stays; no metadata names it.
                Common::TraceSwallowedException();
            }
        }
    }
    InvalidateRowReaders();
}

std::string KivMySqlEngine::HoldingName(std::string_view kind) {
    // The session id and the counter keep the names of concurrent clients and of repeated calls
    // apart. The main connection must be set, as its handle supplies the id.
    return PhysicalName("KivHold_" + std::string(kind) + "_" + Hex8(StableHash(m_database)) + "_" +
                        std::to_string(mysql_thread_id(std::static_pointer_cast<MySqlConnection>(Connection())->Handle())) +
                        "_" + std::to_string(++m_holdingCount));
}

// The common path for schema changes. Inside a transaction the statement runs on the side
// connection and its step is kept. Outside one it runs on the main connection and the step is
// discarded, so its Undo and OnCommit never run.
void KivMySqlEngine::SchemaStatement(std::string_view tableName, std::string text, SchemaStep step) {
    if (Transaction()) {
        ExecuteOnSide(std::move(text));
        // Recorded only after the statement has succeeded: a failed one throws before this and
        // leaves no undo for something that was not made.
        m_schemaSteps.push_back(std::move(step));
    } else {
        ExecuteStatement(std::move(text));
    }
    // A cached adapter holds statements that list the table's former columns.
    if (!tableName.empty()) InvalidateTableAdapter(tableName);
    InvalidateRowReaders();
}

// ---- statements ----

std::int32_t KivMySqlEngine::CommandTimeout() {
    // Read anew for each command, so a change of the environment takes effect without
    // reconnecting.
    const char* text = std::getenv(std::string(CommandTimeoutVariable).c_str());
    if (text == nullptr) return DefaultCommandTimeout;
    const std::string_view view(text);
    std::int32_t seconds = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seconds);
    // The whole text must be a number that is not negative. "30" and "0" are taken, while "30s",
    // "-5", a leading blank and a number too large for 32 bits give the default.
    if (error != std::errc() || end != view.data() + view.size() || seconds < 0) return DefaultCommandTimeout;
    return seconds;
}

void KivMySqlEngine::CheckEngine() {
    if (!IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
}

// Called from a catch block with the current failure. When the connection is still up it returns,
// and the caller decides what to do with the failure. When it is gone this throws
// DatabaseDisconnected with the failure as its cause, so callers see one status whatever the
// driver reported.
void KivMySqlEngine::HandleException(const std::exception_ptr& failure) {
    if (IsConnected()) return;
    try {
        std::rethrow_exception(failure);
    } catch (const KivException& error) {
        // A failure that already says so goes out as it is and is not wrapped a second time. Other
        // engine failures fall through to the throw at the end.
        if (IsDisconnected(error)) throw;
    } catch (...) {
        // Any other failure is the cause of the disconnection reported below.
        Common::TraceSwallowedException();
    }
    throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected, failure);
}

// Sets text and timeout but no transaction: each caller has to pass the running one to the command
// itself.
std::unique_ptr<DbCommand> KivMySqlEngine::CreateCommand(std::string text) {
    CheckEngine();
    std::unique_ptr<DbCommand> command = Connection()->CreateCommand();
    command->SetCommandText(std::move(text));
    command->SetCommandTimeout(CommandTimeout());
    return command;
}

bool KivMySqlEngine::SupportsBulkCopy() const {
    const auto connection = std::dynamic_pointer_cast<MySqlConnection>(Connection());
    // The state is checked first, as the question is put to the live connection. A driver failure
    // while answering counts as no support.
    if (!connection || connection->State() != Data::Client::ConnectionState::Open) return false;
    try {
        return connection->SupportsArrayBinding();
    } catch (const std::exception&) {
        Common::TraceSwallowedException();
        return false;
    }
}

namespace {

// The bytes a value adds to an array-bound request, a little more than it takes.
std::size_t RequestBytes(const Value& value) noexcept {
    // An estimate for filling BulkCopy's blocks: "abc" counts 13, and numbers, dates and nulls
    // count 16 each.
    if (value.IsString()) return value.GetString().size() + 10;
    if (value.Kind() == ValueKind::Bytes) return value.GetBytes().size() + 10;
    return 16;
}

}  // namespace

// Inserts all rows of the reader in blocks through one prepared statement. A block is sent when it
// has BulkCopyBlockRows rows or when the next row would take it past the byte budget. If no
// transaction is running, the copy opens its own, so it arrives whole or not at all; otherwise the
// caller's transaction decides.
void KivMySqlEngine::BulkCopy(const DataTable& targetTable, Data::Client::DbDataReader& reader) {
    CheckEngine();
    std::vector<const DataColumn*> columns;
    std::vector<std::int32_t> ordinals;
    BulkCopyColumns(targetTable, reader, columns, ordinals);
    // No column of the reader fits the table: nothing is read and nothing is written.
    if (columns.empty()) return;
    std::vector<std::string> names;
    std::vector<std::string> markers;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names.push_back(ToIdentifier(columns[i]->ColumnName()));
        // Parameters are named by position, B0, B1 and so on, so column names with unusual
        // characters never reach the parameter syntax.
        markers.push_back(MakeParameterName("B" + std::to_string(i)));
    }
    const bool ownTransaction = !Transaction();
    try {
        auto& connection = static_cast<MySqlConnection&>(*Connection());
        // Half of the packet limit leaves room for what the estimate in RequestBytes misses. A
        // request above the limit would be refused by the server.
        const std::size_t budget = connection.MaxPacketSize() / 2;
        if (ownTransaction) StartTransaction();
        const std::unique_ptr<DbCommand> command =
            CreateCommand("insert into " + MakeQualifiedTableName(targetTable.TableName()) + " (" +
                          Common::Join(names, ",") + ") values (" + Common::Join(markers, ",") + ")");
        command->SetTransaction(Transaction());
        for (std::size_t i = 0; i < columns.size(); ++i)
            command->Parameters().Add(MakeParameter("B" + std::to_string(i), columns[i]->Type(), 0));
        // Prepared once before the loop; each block then sends only values.
        command->Prepare();
        auto& arrays = dynamic_cast<Data::Client::MySql::MySqlCommand&>(*command);

        // One block of records, row after row, and the rows as the command takes them.
        const std::size_t width = columns.size();
        std::vector<Value> values;
        // Room for a full block is made at once, so the values are not moved about while the block
        // grows.
        values.reserve(BulkCopyBlockRows * width);
        std::vector<const Value*> pointers;
        std::vector<std::span<const Value* const>> rows;
        std::size_t bytes = 0;
        const auto flush = [&] {
            if (values.empty()) return;
            // The addresses are taken only now that the block is complete. The rows point into
            // pointers and those into values, so neither may change until ExecuteArray has
            // returned.
            pointers.resize(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
            rows.clear();
            // Cuts the flat list into rows: with three columns, six values give rows starting at 0
            // and 3.
            for (std::size_t start = 0; start < pointers.size(); start += width)
                rows.emplace_back(pointers.data() + start, width);
            arrays.ExecuteArray(rows);
            values.clear();
            bytes = 0;
        };
        while (reader.Read()) {
            std::size_t rowBytes = 0;
            const std::size_t start = values.size();
            for (std::size_t i = 0; i < width; ++i) {
                Value value = reader.GetValue(ordinals[i]);
                // Any form of null becomes DbNull, and a Guid that arrives as text is parsed, so
                // that it is bound like a Guid from any other source.
                if (value.IsNull())
                    value = Value::DbNull();
                else if (columns[i]->Kind() == ValueKind::Guid && value.IsString())
                    value = Value(Data::Guid::Parse(value.GetString()));
                rowBytes += RequestBytes(value);
                values.push_back(std::move(value));
            }
            // With a budget of 1000, 900 bytes collected and a row of 200, the earlier rows are
            // sent and the row opens a new block counting 200. The first row of a block is exempt:
            // a row larger than the budget has no smaller block to go into.
            if (start != 0 && bytes + rowBytes > budget) {
                // The row starts the next block: the block sent holds the rows before it.
                std::vector<Value> next(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(start)),
                                        std::make_move_iterator(values.end()));
                // Removes the moved-from values of the row, which would otherwise be sent as part
                // of this block.
                values.resize(start);
                flush();
                values = std::move(next);
                values.reserve(BulkCopyBlockRows * width);
            }
            bytes += rowBytes;
            if (values.size() >= BulkCopyBlockRows * width) flush();
        }
        // Sends the last, partly filled block; after an exact multiple of the block size there is
        // nothing left and flush returns.
        flush();
        if (ownTransaction) CommitTransaction();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A commit that failed may already have ended the transaction, hence the second test. A
        // failing rollback is only traced, so the caller gets the failure that started it.
        if (ownTransaction && Transaction()) {
            try {
                RollbackTransaction();
            } catch (...) {
                Common::TraceSwallowedException();
            }
        }
        HandleException(failure);
        throw;
    }
}

// Runs on the main connection as part of the running transaction, in contrast to ExecuteOnSide.
void KivMySqlEngine::ExecuteStatement(std::string text, const Parameters& parameters) {
    try {
        const std::unique_ptr<DbCommand> command = CreateCommand(std::move(text));
        AddParameters(*command, parameters);
        command->SetTransaction(Transaction());
        command->ExecuteNonQuery();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

// Like ExecuteStatement, but answers the first value. It sees the transaction's own uncommitted
// changes, which ScalarOnSide does not.
Value KivMySqlEngine::ExecuteScalar(std::string text, const Parameters& parameters) {
    try {
        const std::unique_ptr<DbCommand> command = CreateCommand(std::move(text));
        AddParameters(*command, parameters);
        command->SetTransaction(Transaction());
        return command->ExecuteScalar();
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

Value KivMySqlEngine::GetCurrentConnectionId() {
    CheckEngine();
    try {
        return ExecuteScalar("select connection_id()");
    } catch (...) {
        // A lost connection leaves here as DatabaseDisconnected; any other failure is reported as
        // Failed, with the original as its cause.
        HandleException(std::current_exception());
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed, std::current_exception());
    }
}

// Lists the sessions using this database as the server sees them, this one included, in ascending
// order of id. A session closed a moment ago may still appear.
std::vector<Value> KivMySqlEngine::GetAllActiveConnectionIds() {
    CheckEngine();
    std::vector<Value> ids;
    try {
        const auto command = CreateCommand("select id from information_schema.processlist where db = :d order by id");
        command->Parameters().AddWithValue(":d", Value(m_database));
        command->SetTransaction(Transaction());
        const auto reader = command->ExecuteReader();
        while (reader->Read()) {
            const Value id = reader->GetValue(0);
            if (id.IsNull()) break;
            ids.push_back(id);
        }
    } catch (...) {
        HandleException(std::current_exception());
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed, std::current_exception());
    }
    return ids;
}

std::unique_ptr<KivDbSelectCommand> KivMySqlEngine::CreateSelectCommand(std::string_view tableName,
                                                                        std::string_view condition,
                                                                        const std::vector<std::string>& selectList,
                                                                        bool distinct,
                                                                        const std::vector<KivSortItem>& orderBy) {
    return std::make_unique<KivDbSelectCommand>(*this, std::string(tableName), std::string(condition), selectList,
                                                distinct, orderBy);
}

// Builds "key in (...)" with one parameter per id and appends the values to the caller's list. The
// list must not be empty, as MySQL refuses "in ()"; both callers return before that.
std::string KivMySqlEngine::RowIdCondition(std::string_view keyColumn, const KivRowIdArray& rowIds,
                                           Parameters& parameters) const {
    std::string condition = ToIdentifier(keyColumn) + " in (";
    bool first = true;
    for (const std::int32_t id : rowIds) {
        if (!first) condition += ',';
        first = false;
        // Numbered by the size of the shared list, so the names stay unique whatever it already
        // holds: two ids put into an empty list get the numbers 0 and 1.
        std::string name = MakeParameterName("KivRowId" + std::to_string(parameters.size()));
        condition += name;
        parameters.emplace_back(std::move(name), Value(std::int64_t{id}));
    }
    return condition + ")";
}

// Builds a select from its optional parts and runs it in the running transaction. A null rowIds
// means no restriction by id, while an empty one means no rows at all.
std::unique_ptr<DbDataReader> KivMySqlEngine::GetReader(std::string_view tableName, std::string_view keyColumn,
                                                        const KivRowIdArray* rowIds,
                                                        const Expression::KivQryNode* filter,
                                                        const std::vector<std::string>& selectList, bool distinct,
                                                        const std::vector<KivSortItem>& orderBy) {
    CheckEngine();
    // The answer for an empty id list is a null pointer and not an empty reader, so callers must
    // test for it.
    if (rowIds != nullptr && rowIds->Empty()) return nullptr;
    try {
        std::string text = "select ";
        if (distinct) text += "distinct ";
        if (selectList.empty()) {
            text += '*';
        } else {
            for (std::size_t i = 0; i < selectList.size(); ++i) {
                if (i != 0) text += ',';
                text += ToIdentifier(selectList[i]);
            }
        }
        text += " from ";
        text += ToIdentifier(tableName);
        Parameters parameters;
        bool hasWhere = false;
        if (rowIds != nullptr && !keyColumn.empty()) {
            text += " where " + RowIdCondition(keyColumn, *rowIds, parameters);
            hasWhere = true;
        }
        if (filter != nullptr) {
            // In this mode the formatter collects the filter's values, which are added after the
            // row ids. The column kinds are read by a query of their own, before the select is
            // created.
            KivMySqlFormatter formatter(*this, KivMySqlFormatter::ParameterMode::BoundValues, ColumnKindsOf(tableName));
            const std::string condition = filter->ToSQLString(&formatter);
            // The parentheses matter when the filter contains "or", which binds more weakly than
            // the "and" joining it to the id condition.
            text += hasWhere ? " and (" + condition + ")" : " where " + condition;
            for (const auto& bound : formatter.BoundValues()) parameters.push_back(bound);
        }
        if (!orderBy.empty()) {
            text += " order by ";
            for (std::size_t i = 0; i < orderBy.size(); ++i) {
                if (i != 0) text += ',';
                text += ToIdentifier(orderBy[i].SortColumn());
                if (orderBy[i].SortDirection() == ListSortDirection::Descending) text += " desc";
            }
        }
        std::unique_ptr<DbCommand> command = CreateCommand(std::move(text));
        AddParameters(*command, parameters);
        command->SetTransaction(Transaction());
        return command->ExecuteReader();
    } catch (...) {
        // Throws when the connection is lost. After any other failure the answer is a null reader.
        HandleException(std::current_exception());
        return nullptr;
    }
}

std::unique_ptr<DbDataReader> KivMySqlEngine::GetViewReader(std::string_view tableName, std::string_view keyColumn,
                                                            const KivRowIdArray* rowIds,
                                                            const Expression::KivQryNode* filter,
                                                            const std::vector<std::string>& selectList, bool distinct,
                                                            const std::vector<KivSortItem>& orderBy) {
    // The view carries the columns of the base classes too. Since GetReader receives the view's
    // name, the column kinds for the filter also come from the view.
    return GetReader(MakeViewName(tableName), keyColumn, rowIds, filter, selectList, distinct, orderBy);
}

bool KivMySqlEngine::TableHasRows(std::string_view tableName) {
    CheckEngine();
    // A class's table is made with its first rows: without a table there are no rows. A server
    // that cannot answer is a failure, not an empty table.
    if (!TableOrViewExists(tableName)) return false;
    // "exists" lets the server stop at the first row, where a count would go through the table.
    const Value any = ExecuteScalar("select exists (select 1 from " + ToIdentifier(tableName) + ")");
    return any.IsInteger() && any.GetInteger() != 0;
}

// A null rowIds deletes every row of the table, and an empty one deletes none; the two must not be
// confused.
void KivMySqlEngine::DeleteRows(std::string_view tableName, std::string_view keyColumn, const KivRowIdArray* rowIds) {
    CheckEngine();
    if (rowIds != nullptr && rowIds->Empty()) return;
    // Refused instead of ignored: without the key column there would be no condition, and the
    // statement would empty the table.
    if (rowIds != nullptr && keyColumn.empty())
        throw Common::ArgumentException("Rows to delete by id need the key column's name.", "keyColumn");
    std::string text = "delete from " + ToIdentifier(tableName);
    Parameters parameters;
    if (rowIds != nullptr) text += " where " + RowIdCondition(keyColumn, *rowIds, parameters);
    ExecuteStatement(std::move(text), parameters);
}

// ---- adapters ----

std::shared_ptr<Data::Client::DbDataAdapter> KivMySqlEngine::CreateKivGenericAdapter(const DataTable& table) {
    using Data::DataRowVersion;
    using Data::Client::DbDataAdapter;
    // A class without stored rows may have no table yet; the caller then gets a null adapter.
    if (!TableOrViewExists(table.TableName())) return nullptr;
    const std::string name = ToIdentifier(table.TableName());
    const auto primaryKey = table.PrimaryKey();

    // Ties a parameter to its source column and to the version of the row it reads: Current for
    // values to store, Original for finding the row.
    const auto makeParameter = [&](const DataColumn& column, std::string parameterName, DataRowVersion version) {
        auto parameter = MakeParameter(parameterName, column.Type(), 0);
        parameter->SetSourceColumn(column.ColumnName());
        parameter->SetSourceVersion(version);
        parameter->SetIsNullable(false);
        return parameter;
    };
    const auto makeCommand = [&](std::string text) {
        std::shared_ptr<DbCommand> command = CreateCommand(std::move(text));
        command->SetTransaction(Transaction());
        return command;
    };

    // The rows to update or delete are found by the key values they were loaded with, so the
    // condition has parameters of its own, K0Original, K1Original and so on.
    std::string keyCondition;
    for (std::size_t k = 0; k < primaryKey.size(); ++k) {
        if (k != 0) keyCondition += " and ";
        keyCondition += ToIdentifier(primaryKey[k]->ColumnName()) + "=" +
                        MakeParameterName("K" + std::to_string(k) + "Original");
    }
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
        const DataColumn& column = table.Columns()[i];
        // The row version column takes no part in inserts or updates.
        if (column.Kind() == ValueKind::RowVersion) continue;
        // Numbered by the column's place in the table and not by a running count: when the second
        // of three columns is skipped, the names are D0 and D2.
        const std::string parameterName = "D" + std::to_string(i);
        insertColumns.push_back(ToIdentifier(column.ColumnName()));
        insertValues.push_back(MakeParameterName(parameterName));
        insertParameters.push_back(makeParameter(column, parameterName, DataRowVersion::Current));
        // Key columns are inserted but never assigned by an update.
        if (IsPrimaryKey(table, column.ColumnName())) continue;
        assignments.push_back(ToIdentifier(column.ColumnName()) + "=" + MakeParameterName(parameterName));
        // A second parameter object is made for the same column, because the insert and the update
        // command each get their own.
        updateParameters.push_back(makeParameter(column, parameterName, DataRowVersion::Current));
    }

    auto adapter = std::make_shared<DbDataAdapter>();
    adapter->SetSelectCommand(makeCommand("select * from " + name));
    // The head is kept apart from the values, since the command repeats only the row entry when it
    // sends several rows at once.
    const std::string insertHead = "insert into " + name + " (" + Joined(insertColumns, ",") + ") values ";
    auto insert = makeCommand(insertHead + "(" + Joined(insertValues, ",") + ")");
    // New rows go many to a statement: each statement is a round trip to the server.
    std::string rowEntry = "(";
    // Three columns give "(?,?,?)". These markers have no names, so the parameters must be added
    // in the order of insertColumns.
    for (std::size_t i = 0; i < insertParameters.size(); ++i) rowEntry += i == 0 ? "?" : ",?";
    rowEntry += ")";
    for (auto& parameter : insertParameters) insert->Parameters().Add(std::move(parameter));
    insert->SetRowsText(insertHead, std::move(rowEntry), kRowsPerInsert);
    adapter->SetInsertCommand(std::move(insert));
    // A table made only of key columns has nothing to assign, and the adapter gets no update
    // command.
    if (!assignments.empty()) {
        std::string text = "update " + name + " set " + Joined(assignments, ",");
        if (!primaryKey.empty()) text += " where " + keyCondition;
        auto update = makeCommand(std::move(text));
        for (auto& parameter : updateParameters) update->Parameters().Add(std::move(parameter));
        addKeyParameters(*update);
        adapter->SetUpdateCommand(std::move(update));
    }
    // Without a primary key a single row cannot be addressed, so no delete command is offered.
    if (!primaryKey.empty()) {
        auto remove = makeCommand("delete from " + name + " where " + keyCondition);
        addKeyParameters(*remove);
        adapter->SetDeleteCommand(std::move(remove));
    }
    adapter->SetUpdateBatchSize(UpdateBatchSize());
    // The adapter is shared and may outlive the engine. The weak pointer to m_alive tells whether
    // the engine still exists before the handler uses it; what follows touches the event's
    // arguments only.
    adapter->RowUpdated.Subscribe([this, alive = std::weak_ptr<const bool>(m_alive)](
                                      DbDataAdapter&, Data::Client::RowUpdatedEventArgs& args) {
        if (!alive.expired()) FireRowUpdated(args);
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

std::shared_ptr<KivCounter> KivMySqlEngine::CreateKivCounter(std::string_view tableName, std::string_view columnName) {
    // The counter keeps a reference to this engine and must not be used after the engine is gone.
    return std::make_shared<KivMySqlCounter>(*this, std::string(tableName), std::string(columnName));
}

// ---- maintenance ----

bool KivMySqlEngine::PingServer() {
    // The statement's own success is not the answer: a query that fails on a connection still
    // standing gives true.
    if (!IsConnected()) return false;
    try {
        ExecuteScalar("select 1");
    } catch (...) {
        // The answer is whether the connection survived.
        Common::TraceSwallowedException();
    }
    return IsConnected();
}

// Only the counters' tables are rebuilt; tables with the classes' rows are not touched.
void KivMySqlEngine::CompactDatabase(const std::vector<KivCounterKey>& counters) {
    CheckEngine();
    for (const auto& [table, column] : counters) {
        const std::string name = PhysicalName(KivCounter::CounterName(table, column));
        // Runs on the side connection because "optimize table" commits implicitly and would end a
        // running transaction.
        if (TableOrViewExists(name)) ExecuteOnSide("optimize table " + ToIdentifier(name));
    }
}

void KivMySqlEngine::BackupDatabase() { CheckEngine(); }

// ---- schema ----

bool KivMySqlEngine::TableOrViewExists(std::string_view name) {
    // The catalogue lists tables and views together. Both sides are lowered, so the answer does
    // not depend on how the server treats the case of table names.
    return !ExecuteScalar("select 1 from information_schema.tables where table_schema = database() and "
                          "lower(table_name) = lower(:n)",
                          {{":n", Value(name)}})
                .IsNull();
}

bool KivMySqlEngine::TableExists(std::string_view name) {
    CheckEngine();
    // A table still noted as being made by a session that is gone is the remnant of a client that
    // stopped in the middle of making it (see CreateTableInternal): it does not count, and making
    // the table replaces it. One that a live session is making counts. A view whose drop waits
    // for the commit of the running transaction is gone for that transaction: asked whether to
    // make it again, the answer is yes.
    for (const SchemaStep& step : m_schemaSteps)
        if (Common::EqualsIgnoreCase(step.PendingViewDrop, name)) return false;
    return TableOrViewExists(name) && !IsUnfinished(name);
}

bool KivMySqlEngine::IsUnfinished(std::string_view name) {
    // The table of notes is made with the first note. Before that no table can be unfinished, and
    // selecting from it would fail.
    if (!TableOrViewExists(kPendingTable)) return false;
    const Value session = ExecuteScalar("select session from " + ToIdentifier(kPendingTable) + " where name = :n",
                                        {{":n", Value(name)}});
    // No note means that the table was completed or was made outside a transaction.
    if (!session.IsInteger()) return false;
    // Two plain statements: MariaDB 10.11 fails on the process list inside a correlated subquery.
    return ExecuteScalar("select 1 from information_schema.processlist where id = :s", {{":s", session}}).IsNull();
}

// Clears away a table whose maker has gone, so that its name can be used again. A table without a
// note, or whose maker is still connected, is left alone.
void KivMySqlEngine::DropUnfinishedTable(std::string_view name) {
    if (!IsUnfinished(name)) return;
    SchemaStatement({}, "drop view if exists " + ToIdentifier(MakeViewName(name)));
    SchemaStatement(name, "drop table if exists " + ToIdentifier(name));
    // The note goes last: if this client stops in between, the table still counts as unfinished
    // and the next attempt repeats the drops, which tolerate objects already gone.
    ExecuteOnSide("delete from " + ToIdentifier(kPendingTable) + " where lower(name) = lower(:n)", {{":n", Value(name)}});
}

// Needed only in a transaction. The note is what lets IsUnfinished tell a remnant from a complete
// table.
void KivMySqlEngine::NoteTableBeingMade(std::string_view name) {
    if (!Transaction()) return;
    // Written at once on the second connection, so that it survives a client killed meanwhile.
    ExecuteOnSide("create table if not exists " + ToIdentifier(kPendingTable) +
                  " (name varchar(64) not null primary key, session bigint not null) engine=InnoDB");
    // The session noted is the main connection's, the one that holds the transaction. "replace"
    // overwrites a note that an earlier session left for the same name.
    ExecuteOnSide("replace into " + ToIdentifier(kPendingTable) + " (name, session) values (:n, :s)",
                  {{":n", Value(name)},
                   {":s", Value(static_cast<std::int64_t>(
                              mysql_thread_id(std::static_pointer_cast<MySqlConnection>(Connection())->Handle())))}});
}

void KivMySqlEngine::FinishTable(const DataTable& table) {
    if (!Transaction()) return;
    // Called once the table's indexes and view have been dealt with. The note is removed at once
    // and does not wait for the transaction to end.
    ExecuteOnSide("delete from " + ToIdentifier(kPendingTable) + " where name = :n", {{":n", Value(table.TableName())}});
}

// The name is shortened as CreateIndex shortens it; otherwise a long index name would never be
// found. The catalogue has one row per indexed column, hence the limit.
bool KivMySqlEngine::IndexExists(std::string_view indexName, std::string_view tableName) {
    CheckEngine();
    return !ExecuteScalar("select 1 from information_schema.statistics where table_schema = database() and "
                          "lower(table_name) = lower(:t) and lower(index_name) = lower(:i) limit 1",
                          {{":t", Value(tableName)}, {":i", Value(PhysicalName(indexName))}})
                .IsNull();
}

bool KivMySqlEngine::ColumnExists(std::string_view tableName, std::string_view columnName) {
    CheckEngine();
    return !ExecuteScalar("select 1 from information_schema.columns where table_schema = database() and "
                          "lower(table_name) = lower(:t) and lower(column_name) = lower(:c)",
                          {{":t", Value(tableName)}, {":c", Value(columnName)}})
                .IsNull();
}

// Finds a free name. The class's view needs one too, so a candidate counts as taken when either
// the table or its view exists. If "Order" and "Order1" are taken the answer is "Order2": the
// number is added to the base and not to the last candidate.
std::string KivMySqlEngine::MakePhysicalTableName(std::string_view name) {
    const std::string base = FirstCharacters(name, kPhysicalNameLength);
    std::string candidate = base;
    for (std::int64_t suffix = 1; TableOrViewExists(candidate) || TableOrViewExists(MakeViewName(candidate)); ++suffix)
        candidate = base + std::to_string(suffix);
    return candidate;
}

// Makes the table, the tables of its counters and its unique indexes, and answers the names of the
// columns made. The caller then makes the view, if any, and calls FinishTable.
std::vector<std::string> KivMySqlEngine::CreateTableInternal(DataTable& table) {
    // Must come before the name is chosen: a remnant left in place would occupy the name, and the
    // new table would get a number.
    DropUnfinishedTable(FirstCharacters(table.TableName(), kPhysicalNameLength));
    // Changes the caller's table object, which from here on carries the name used on the server.
    table.SetTableName(MakePhysicalTableName(table.TableName()));
    const bool surpress = SurpressDDLConstraints();
    const auto primaryKey = table.PrimaryKey();
    std::vector<std::string> physical;
    std::vector<std::string> definitions;
    for (const auto& column : table.Columns()) {
        std::string definition = ToIdentifier(column->ColumnName()) + " " + TypeToSQLString(*column);
        // Key columns are declared "not null" even when the key itself is left out below.
        if (IsPrimaryKey(table, column->ColumnName())) definition += " not null";
        definitions.push_back(std::move(definition));
        physical.push_back(column->ColumnName());
    }
    const std::string name = ToIdentifier(table.TableName());
    std::string text = "create table " + name + " (" + Joined(definitions, ",");
    // A row id key is always declared. Suppressing constraints drops only other primary keys and,
    // further down, the unique indexes.
    const bool rowIdKey = primaryKey.size() == 1 && Common::EqualsIgnoreCase(primaryKey[0]->ColumnName(), kKivId);
    if (!primaryKey.empty() && (!surpress || rowIdKey)) {
        std::vector<std::string> keys;
        for (const auto& column : primaryKey) keys.push_back(ToIdentifier(column->ColumnName()));
        text += ",primary key (" + Joined(keys, ",") + ")";
    }
    text += ") engine=InnoDB";
    // Inside a transaction the table is noted as being made until its view and indexes are there
    // too: a client that stops in between leaves a table that TableExists does not count.
    NoteTableBeingMade(table.TableName());
    // Another client may take the new table over before this transaction ends (it finds the table
    // and writes its own rows): the undo then leaves it.
    SchemaStatement(table.TableName(), std::move(text), {{"drop table if exists " + name}, {}, {}, table.TableName()});

    // The counters are keyed by the table's final name, set above. They get no undo step and
    // remain after a rollback.
    for (const auto& column : table.Columns())
        if (KivHelpers::GetBoolXProperty(*column, KivCounter::XPROP_ISCOUNTER, false))
            KivMySqlCounter::Create(*this, table.TableName(), column->ColumnName());

    if (!surpress) {
        for (const auto& constraint : table.Constraints()) {
            const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
            // The primary key is skipped because it was already part of the create statement.
            if (unique == nullptr || unique->IsPrimaryKey()) continue;
            std::vector<std::string> columns;
            for (const auto& column : unique->Columns()) columns.push_back(ToIdentifier(column->ColumnName()));
            try {
                // The table is dropped again when the transaction rolls back; its index with it.
                SchemaStatement(table.TableName(),
                                "create unique index " + ToIdentifier(PhysicalName(unique->ConstraintName())) + " on " +
                                    name + " (" + Joined(columns, ",") + ")");
            } catch (const KivException& failure) {
                if (IsDisconnected(failure)) throw;
            } catch (...) {
                // As on every engine, a unique index that cannot be made leaves the table without it.
                Common::TraceSwallowedException();
            }
        }
    }
    // Passing these on lets the view be built without asking the server about each column.
    return physical;
}

void KivMySqlEngine::CreateTable(DataTable& table) {
    CheckEngine();
    CreateTableInternal(table);
    // This form makes no view, so the table is complete as soon as its indexes are done.
    FinishTable(table);
}

void KivMySqlEngine::CreateTable(DataTable& table, const DataTable* baseTable) {
    CheckEngine();
    const std::vector<std::string> physical = CreateTableInternal(table);
    // The view belongs to the table's completion: the note is removed only after it.
    CreateViewDefinitionInternal(table, baseTable, &physical);
    FinishTable(table);
}

void KivMySqlEngine::CreateViewDefinition(const DataTable& table, const DataTable* baseTable) {
    CheckEngine();
    // Without a list of columns the server is asked about each one, as the table may have been
    // made earlier with fewer columns than the class has now.
    CreateViewDefinitionInternal(table, baseTable, nullptr);
}

// Gives the class a view with its own and its inherited columns by joining its table to the base
// class's view on the primary key. For "Car" above "Vehicle" with key KivID, it selects all of
// Vehicle_KIV plus Car's own columns where both ids are equal. Base views are built the same way,
// so one level of join reaches the whole chain.
void KivMySqlEngine::CreateViewDefinitionInternal(const DataTable& table, const DataTable* baseTable,
                                                  const std::vector<std::string>* physicalColumns) {
    const std::string tableName = ToIdentifier(table.TableName());
    const std::string baseView = baseTable != nullptr ? ToIdentifier(MakeViewName(baseTable->TableName())) : "";
    std::vector<std::string> selected;
    // MySQL expands the star when the view is made: columns added to the base view later appear
    // only after this view is made again.
    if (baseTable != nullptr) selected.push_back(baseView + ".*");
    for (const auto& column : table.Columns()) {
        if (column->Kind() == ValueKind::RowVersion) continue;
        // The key already comes with the base view's columns, and a view may not have two columns
        // of one name.
        if (baseTable != nullptr && IsPrimaryKey(table, column->ColumnName())) continue;
        bool isPhysical = false;
        if (physicalColumns != nullptr) {
            for (const auto& name : *physicalColumns)
                if (Common::EqualsIgnoreCase(name, column->ColumnName())) isPhysical = true;
        } else {
            isPhysical = ColumnExists(table.TableName(), column->ColumnName());
        }
        if (isPhysical) selected.push_back(tableName + "." + ToIdentifier(column->ColumnName()));
    }
    // None of the columns exists on the server, and a select needs at least one.
    if (selected.empty()) return;
    const std::string view = ToIdentifier(MakeViewName(table.TableName()));
    std::string text = "create view " + view + " as select " + Joined(selected, ",") + " from " + tableName;
    if (baseTable != nullptr) {
        std::vector<std::string> joins;
        for (const auto& key : table.PrimaryKey()) {
            const std::string column = ToIdentifier(key->ColumnName());
            joins.push_back(baseView + "." + column + "=" + tableName + "." + column);
        }
        text += "," + baseView;
        if (!joins.empty()) text += " where " + Joined(joins, " and ");
    }
    // Without its table, or without the base class's view, the view cannot be made, and the call
    // ends quietly.
    if (!TableOrViewExists(table.TableName())) return;
    if (baseTable != nullptr && !TableOrViewExists(MakeViewName(baseTable->TableName()))) return;
    SchemaStep step;
    if (Transaction()) {
        // A drop of this view that waits for the commit gives way to the view made now.
        for (auto& pending : m_schemaSteps)
            if (Common::EqualsIgnoreCase(pending.PendingViewDrop, MakeViewName(table.TableName()))) {
                // The emptied step stays in the list and does nothing at commit. With its
                // PendingViewDrop gone, TableExists counts the view again.
                pending.OnCommit.clear();
                pending.PendingViewDrop.clear();
            }
        // The present definition is read before it is replaced, so that a rollback can restore it.
        // Null means that there was no view, and the undo is then to drop the new one.
        const Value definition =
            ExecuteScalar("select view_definition from information_schema.views where table_schema = database() and "
                          "table_name = :v",
                          {{":v", Value(MakeViewName(table.TableName()))}});
        step.Undo.push_back(definition.IsNull() ? "drop view if exists " + view
                                                : "create or replace view " + view + " as " + TextOf(definition));
        // Only a view that is new here follows its table: if other clients have stored rows in the
        // table, the view stays with it.
        if (definition.IsNull()) step.KeepIfUsed = table.TableName();
    }
    // Swaps the opening words, so "create view X as ..." becomes "create or replace view X as
    // ...". An existing view is thus replaced without a moment in which it is missing.
    SchemaStatement({}, "create or replace view" + text.substr(std::string_view("create view").size()), std::move(step));
}

void KivMySqlEngine::DropViewDefinition(const DataTable& table, const DataTable*) {
    CheckEngine();
    const std::string viewName = MakeViewName(table.TableName());
    if (Transaction()) {
        // The view stays until the transaction commits: a view made again meanwhile replaces it
        // in one statement, so that no moment (a client killed in between included) leaves the
        // class without its view.
        if (!TableOrViewExists(viewName)) return;
        SchemaStep step;
        step.OnCommit.push_back("drop view if exists " + ToIdentifier(viewName));
        // The name marks the view as gone for this transaction: TableExists answers false for it,
        // and CreateViewDefinitionInternal cancels the drop when the view is made again.
        step.PendingViewDrop = viewName;
        m_schemaSteps.push_back(std::move(step));
        return;
    }
    try {
        SchemaStatement({}, "drop view if exists " + ToIdentifier(viewName));
    } catch (const KivException& failure) {
        if (IsDisconnected(failure)) throw;
    } catch (...) {
        // A view that cannot be dropped is left; creating it again then fails visibly.
        Common::TraceSwallowedException();
    }
}

// Dropping a table that does not exist is no error. Inside a transaction nothing is dropped yet;
// only a step is recorded, so until the commit the table can still be found on the server.
void KivMySqlEngine::DropTable(std::string_view tableName) {
    CheckEngine();
    if (!TableOrViewExists(tableName)) return;
    const std::string view = MakeViewName(tableName);
    if (Transaction()) {
        // The transaction may have written the table's rows (a class dropped with its rows), and
        // no other session can drop a table while a transaction uses it: the table and its view go
        // once the transaction has committed, and stay when it rolls back.
        SchemaStep step;
        // The view goes first, so that at no time does a view stand over a missing table.
        step.OnCommit = {"drop view if exists " + ToIdentifier(view), "drop table if exists " + ToIdentifier(tableName)};
        m_schemaSteps.push_back(std::move(step));
        // Cached statements and readers are let go now, although the table itself is dropped
        // later.
        InvalidateTableAdapter(tableName);
        InvalidateRowReaders();
        return;
    }
    SchemaStatement(tableName, "drop table " + ToIdentifier(tableName));
    // The view is looked up first, since a table need not have one.
    if (TableOrViewExists(view)) SchemaStatement(view, "drop view " + ToIdentifier(view));
}

// Drops a column. Inside a transaction the undo is prepared beforehand in three parts: add the
// column again in its old place, fill it from a holding table, and drop the holding table.
void KivMySqlEngine::AlterTable(std::string_view tableName, std::string_view columnName) {
    CheckEngine();
    if (!TableOrViewExists(tableName)) return;
    const std::string table = ToIdentifier(tableName);
    const std::string column = ToIdentifier(columnName);
    SchemaStep step;
    if (Transaction()) {
        // The column's definition and values are kept, so that a rollback can bring both back.
        const auto command = CreateCommand(
            "select column_name, column_type, is_nullable, collation_name, "
            "(select max(p.column_name) from information_schema.columns p where p.table_schema = c.table_schema and "
            "p.table_name = c.table_name and p.ordinal_position = c.ordinal_position - 1), "
            "(select group_concat(k.column_name order by k.seq_in_index separator '\\n') from "
            "information_schema.statistics k where k.table_schema = c.table_schema and k.table_name = c.table_name and "
            "k.index_name = 'PRIMARY') "
            "from information_schema.columns c where c.table_schema = database() and lower(c.table_name) = lower(:t) and "
            "lower(c.column_name) = lower(:c)");
        command->Parameters().AddWithValue(":t", Value(tableName));
        command->Parameters().AddWithValue(":c", Value(columnName));
        command->SetTransaction(Transaction());
        std::string definition, previous, keys;
        {
            const auto reader = command->ExecuteReader();
            // No such column in the catalogue: there is nothing to drop and nothing to bring back.
            if (!reader->Read()) return;
            definition = ToIdentifier(TextOf(reader->GetValue(0))) + " " + TextOf(reader->GetValue(1));
            if (!reader->IsDBNull(3)) definition += " collate " + TextOf(reader->GetValue(3));
            if (TextOf(reader->GetValue(2)) == "NO") definition += " not null";
            // The name of the column just before this one; null for the table's first column,
            // which is brought back with "first".
            if (!reader->IsDBNull(4)) previous = TextOf(reader->GetValue(4));
            if (!reader->IsDBNull(5)) keys = TextOf(reader->GetValue(5));
        }
        std::string add = "alter table " + table + " add column " + definition;
        add += previous.empty() ? " first" : " after " + ToIdentifier(previous);
        step.Undo.push_back(std::move(add));
        // The values are matched to their rows by primary key. Without one only the column's
        // definition can be restored.
        if (!keys.empty()) {
            std::vector<std::string> keyColumns;
            // Splits the names at the line breaks the query put between them. For "A" and "B" the
            // text has three characters: the first piece ends at 1, the second runs from 2 to 3,
            // and start becomes 4 and ends the loop.
            for (std::size_t start = 0; start <= keys.size();) {
                const std::size_t end = std::min(keys.find('\n', start), keys.size());
                keyColumns.push_back(ToIdentifier(keys.substr(start, end - start)));
                start = end + 1;
            }
            const std::string holding = ToIdentifier(HoldingName("column"));
            // Must run before the column is dropped, while its values are still there. The copy is
            // made on the side connection and so holds committed values.
            ExecuteOnSide("create table " + holding + " engine=InnoDB as select " + Joined(keyColumns, ",") + "," +
                          column + " from " + table);
            step.Undo.push_back("update " + table + " join " + holding + " using (" + Joined(keyColumns, ",") +
                                ") set " + table + "." + column + " = " + holding + "." + column);
            // The holding table is removed either way: here after a rollback has used it, or
            // through OnCommit once the drop is final.
            step.Undo.push_back("drop table if exists " + holding);
            step.OnCommit.push_back("drop table if exists " + holding);
        }
    }
    SchemaStatement(tableName, "alter table " + table + " drop column " + column, std::move(step));
}

void KivMySqlEngine::AlterTable(std::string_view tableName, const DataColumn& column) {
    CheckEngine();
    if (!TableOrViewExists(tableName)) return;
    const std::string table = ToIdentifier(tableName);
    const std::string name = ToIdentifier(column.ColumnName());
    // The column allows nulls, so rows already there need no value. The undo drops it again
    // together with whatever was written to it.
    SchemaStatement(tableName, "alter table " + table + " add column " + name + " " + TypeToSQLString(column),
                    {{"alter table " + table + " drop column " + name}, {}, {}, {}});
}

void KivMySqlEngine::CreateIndex(std::string_view indexName, std::string_view tableName,
                                 const std::vector<std::string>& columns) {
    CheckEngine();
    std::vector<std::string> quoted;
    for (const auto& column : columns) quoted.push_back(ToIdentifier(column));
    // The same shortening as in IndexExists and DropIndex, without which a long name could not be
    // found again.
    const std::string index = ToIdentifier(PhysicalName(indexName));
    try {
        // The step is kept only if the index was really made, so a tolerated failure leaves no
        // "drop index" behind for the rollback.
        SchemaStatement({}, "create index " + index + " on " + ToIdentifier(tableName) + " (" + Joined(quoted, ",") + ")",
                        {{"drop index " + index + " on " + ToIdentifier(tableName)}, {}, {}, {}});
    } catch (const KivException& failure) {
        if (IsDisconnected(failure)) throw;
    } catch (...) {
        // As on every engine, an index that cannot be made is left out.
        Common::TraceSwallowedException();
    }
}

// Drops an index and, inside a transaction, first records how to make it again. Unlike in
// CreateIndex, a failure goes to the caller.
void KivMySqlEngine::DropIndex(std::string_view tableName, std::string_view indexName) {
    CheckEngine();
    const std::string index = ToIdentifier(PhysicalName(indexName));
    const std::string table = ToIdentifier(tableName);
    SchemaStep step;
    if (Transaction()) {
        const auto command = CreateCommand(
            "select column_name, non_unique from information_schema.statistics where table_schema = database() and "
            "lower(table_name) = lower(:t) and lower(index_name) = lower(:i) order by seq_in_index");
        command->Parameters().AddWithValue(":t", Value(tableName));
        command->Parameters().AddWithValue(":i", Value(PhysicalName(indexName)));
        command->SetTransaction(Transaction());
        // Collected in the order of seq_in_index: an index on (A, B) serves other searches than
        // one on (B, A), so the undo must keep the order.
        std::vector<std::string> columns;
        bool unique = false;
        {
            const auto reader = command->ExecuteReader();
            while (reader->Read()) {
                columns.push_back(ToIdentifier(TextOf(reader->GetValue(0))));
                // The catalogue says "non unique", so 0 means unique. Each of the index's rows
                // carries the same value, and the last one read counts.
                unique = reader->GetValue(1).IsInteger() && reader->GetValue(1).GetInteger() == 0;
            }
        }
        // An index not found in the catalogue gets no undo, and the drop below then reports the
        // error.
        if (!columns.empty())
            step.Undo.push_back(std::string("create ") + (unique ? "unique " : "") + "index " + index + " on " + table +
                                " (" + Joined(columns, ",") + ")");
    }
    SchemaStatement({}, "drop index " + index + " on " + table, std::move(step));
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
