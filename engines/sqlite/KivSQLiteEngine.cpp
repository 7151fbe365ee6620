/*
 * Runs the data layer's work on one SQLite file: it opens or takes over a connection, builds SQL
 * for tables, views, indexes and rows, and executes it. Connect leads to Attach, which prepares
 * the connection before other calls may use it; most public methods begin with CheckEngine.
 * Statements mostly pass through CreateCommand and join the open transaction, and HandleException
 * turns a failure into a disconnection error once the connection is gone. Two lists live as long
 * as the outermost transaction: counters that reserved numbers in it, and files BulkCopy attached
 * as sources. Commit, rollback and Disconnect must settle both.
 */
#include "sqlite/KivSQLiteEngine.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivText.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Utf8.h>
#include <kiv/dbclient/DbCommand.h>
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
#include "sqlite/KivSQLiteCounter.h"
#include "sqlite/KivSQLiteFunctions.h"
#include "sqlite/driver/SqliteConnection.h"
#include "sqlite/driver/SqliteConnectionStringBuilder.h"
#include "sqlite/driver/SqliteDataReader.h"
#include "sqlite/driver/SqliteTypes.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

namespace fs = std::filesystem;
using Data::DataColumn;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using Data::Client::DbCommand;
using Data::Client::DbDataReader;
using Data::Client::DbException;
using Data::Client::DbParameter;
using Data::Client::Sqlite::SqliteConnection;
using Data::Client::Sqlite::SqliteConnectionStringBuilder;
using Data::Client::Sqlite::SqliteLockingMode;
using Data::Client::Sqlite::SqliteOpenMode;
using Parameters = std::vector<std::pair<std::string, Value>>;

namespace {

// The most new rows the table adapter sends in one insert statement.
constexpr std::size_t kRowsPerInsert = 64;

// SQLite's own name for a database held in memory. It has no file, so creating, dropping and
// backing up compare against it and return early.
constexpr std::string_view kMemoryDatabase = ":memory:";
// Counted in code points, not bytes, and applied before MakePhysicalTableName appends a number, so
// a finished name can be longer than this.
constexpr std::size_t kPhysicalNameLength = 56;
constexpr const char* kRowIdsParameter = "KivRowIds";
// A single integer key column of this name becomes SQLite's row id in CreateTableInternal; another
// name gets an ordinary primary key clause.
constexpr const char* kKivId = "KivID";

// The "Data Source" parameter; ArgumentException when it is missing or empty.
std::string DataSourceOf(const KivConnectionParameters& parameters) {
    Value value;
    if (!parameters.TryGetValue(KivSQLiteEngine::DataSourceParam, value) || value.IsNull())
        throw Common::ArgumentException("The connection parameters name no database file ('Data Source').",
                                        "parameters");
    // A value of another kind is accepted through its text form, and the emptiness check below
    // then covers both cases.
    std::string file = value.IsString() ? std::string(value.GetString()) : value.ToString();
    if (file.empty())
        throw Common::ArgumentException("The database file name ('Data Source') is empty.", "parameters");
    return file;
}

// The busy timeout parameter in milliseconds; nullopt when absent. ArgumentException for a value
// that is not a non-negative integer.
std::optional<std::int32_t> BusyTimeoutOf(const KivConnectionParameters& parameters) {
    Value value;
    if (!parameters.TryGetValue(KivSQLiteEngine::BusyTimeoutParam, value) || value.IsNull()) return std::nullopt;
    if (value.IsInteger()) {
        const std::int64_t milliseconds = value.GetInteger();
        if (milliseconds >= 0 && milliseconds <= INT32_MAX) return static_cast<std::int32_t>(milliseconds);
    } else if (value.IsString()) {
        const std::string_view text = value.GetString();
        std::int32_t milliseconds = 0;
        // The whole text must be digits: from_chars skips no leading blanks and the end check
        // refuses a tail, so "5000" gives 5000 while " 5000", "5000ms" and "-1" fall through to
        // the exception.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
        if (error == std::errc() && end == text.data() + text.size() && milliseconds >= 0) return milliseconds;
    }
    throw Common::ArgumentException("The busy timeout ('Busy Timeout') is not a number of milliseconds.",
                                    "parameters");
}

// The quick check parameter; false when absent. ArgumentException for a value that is not a flag.
bool QuickCheckOf(const KivConnectionParameters& parameters) {
    Value value;
    if (!parameters.TryGetValue(KivSQLiteEngine::QuickCheckParam, value) || value.IsNull()) return false;
    // Only a real Boolean or the words true and false in either case count. The number 1 or the
    // text "1" is refused, so a mistyped setting is reported instead of silently leaving the check
    // off.
    if (value.Kind() == ValueKind::Boolean) return value.GetBoolean();
    if (value.IsString()) {
        if (Common::EqualsIgnoreCase(value.GetString(), "true")) return true;
        if (Common::EqualsIgnoreCase(value.GetString(), "false")) return false;
    }
    throw Common::ArgumentException("The quick check ('Quick Check') is neither true nor false.", "parameters");
}

// The low byte of an extended SQLite result code is its primary code. SQLITE_BUSY_SNAPSHOT is 517,
// and 517 & 0xFF is 5, which is SQLITE_BUSY, so the extended variants are recognized too.
bool IsBusy(const DbException& failure) noexcept { return (failure.ErrorCode() & 0xFF) == SQLITE_BUSY; }

// The first count code points of the text.
std::string FirstCharacters(std::string_view text, std::size_t count) {
    // Decode moves pos past one code point at a time, so the cut never falls inside a multi-byte
    // character. A text with fewer than count code points comes back whole.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) Data::Utf8::Decode(text, pos);
    return std::string(text.substr(0, pos));
}

// Relies on the order of ValueKind: the integer kinds must stay together between SByte and UInt64,
// and a kind inserted between them would be taken for an integer.
bool IsIntegerKind(ValueKind kind) noexcept { return kind >= ValueKind::SByte && kind <= ValueKind::UInt64; }

void AddParameters(DbCommand& command, const Parameters& parameters) {
    for (const auto& [name, value] : parameters) command.Parameters().AddWithValue(name, value);
}

// A statement compiled on a connection of its own, finalized when it goes.
using OwnStatement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Gives the caller a statement that finalizes itself, outside the command classes, and so works on
// a connection the engine does not own. The connection must outlive the statement.
OwnStatement Compile(sqlite3* db, const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr);
    // Ownership is taken before the result is tested, so both ways out are covered. After a failed
    // prepare the pointer is null and the deleter is not called.
    OwnStatement owned(statement, &sqlite3_finalize);
    if (rc != SQLITE_OK) throw DbException(sqlite3_errmsg(db), rc);
    return owned;
}

// Whether the connection holds its file's locks exclusively (another connection cannot read it).
bool HoldsFileExclusively(sqlite3* db) {
    // A missing row or a null mode counts as exclusive. That is the cautious answer:
    // CopyFromAttachedFile then leaves the rows to the slower path instead of trying to open a
    // locked file a second time.
    const OwnStatement statement = Compile(db, "PRAGMA main.locking_mode");
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return true;
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    return mode == nullptr || !Common::EqualsIgnoreCase(mode, "normal");
}

// The declared type of each column of a compiled statement, by column name (without regard to case).
std::string DeclaredType(sqlite3_stmt* statement, std::string_view column) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (!Common::EqualsIgnoreCase(sqlite3_column_name(statement, i), column)) continue;
        // SQLite reports no declared type for an expression or for a column declared without one.
        // Both give an empty text, the same as a column that is not found, and
        // CopyFromAttachedFile treats that as no match.
        const char* type = sqlite3_column_decltype(statement, i);
        return type == nullptr ? std::string() : std::string(type);
    }
    return {};
}

// A file that is already gone counts as removed; other errors, such as a file still held open, are
// thrown with the path.
void RemoveIfPresent(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("Cannot remove the database file", file, error);
}

}  // namespace

KivSQLiteEngine::KivSQLiteEngine() = default;

// Dispose is called here and not left to the base destructor, because virtual calls made from it
// still reach this class's overrides, such as Disconnect, only while this object is whole.
KivSQLiteEngine::~KivSQLiteEngine() { Dispose(); }

// ---- creating, connecting, dropping ----

bool KivSQLiteEngine::CreateDatabase(const KivConnectionParameters& parameters) {
    const std::string file = DataSourceOf(parameters);
    // There is no file to make for an in-memory database. The result is false on this path and on
    // the normal one alike; failure is told only by an exception.
    if (file == kMemoryDatabase) return false;
    SqliteConnectionStringBuilder builder;
    builder.SetDataSource(file);
    // The only place that asks for the file to be created. Connect opens with ReadWrite, so a
    // database has to be created before it is connected.
    builder.SetMode(SqliteOpenMode::ReadWriteCreate);
    if (const auto busy = BusyTimeoutOf(parameters)) builder.SetBusyTimeout(*busy);
    // Opening checks that an existing file is a database and leaves its content as it is.
    const std::shared_ptr<SqliteConnection> connection = SqliteConnection::Create(builder.ConnectionString());
    connection->Open();
    connection->Close();
    return false;
}

// Gives the absolute path without opening anything or needing the file to exist, since
// lexically_normal works on the text alone. An in-memory database, missing parameters and any
// other failure give an empty text instead of an exception.
std::string KivSQLiteEngine::DatabaseFileName(const KivConnectionParameters& parameters) {
    try {
        const std::string file = DataSourceOf(parameters);
        if (file == kMemoryDatabase) return {};
        return fs::absolute(file).lexically_normal().string();
    } catch (...) {
        Common::TraceSwallowedException();
        return {};
    }
}

void KivSQLiteEngine::DropDatabase() {
    CheckEngine();
    // Copied first because Disconnect clears m_fileName, and the connection must be given up
    // before its files can be removed.
    const std::string file = m_fileName;
    Disconnect();
    if (file.empty() || file == kMemoryDatabase) return;
    // The side files go first. A journal or write-ahead log left behind would be taken by SQLite
    // for that of a later database made under the same name.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) RemoveIfPresent(file + suffix);
    RemoveIfPresent(file);
}

void KivSQLiteEngine::Connect(const KivConnectionParameters& parameters) {
    Connect(parameters, KivConnectionMode::Shared);
}

void KivSQLiteEngine::Connect(const KivConnectionParameters& parameters, KivConnectionMode mode) {
    if (IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseAlreadyConnected);
    // A connection object may still be held although it is no longer open. Disconnect lets go of
    // it and clears the counters and attached files that belonged to it.
    if (Connection()) Disconnect();
    const std::string file = DataSourceOf(parameters);
    SqliteConnectionStringBuilder builder;
    builder.SetDataSource(file);
    builder.SetMode(SqliteOpenMode::ReadWrite);
    builder.SetLockingMode(mode == KivConnectionMode::Exclusive ? SqliteLockingMode::Exclusive
                                                                : SqliteLockingMode::Normal);
    if (const auto busy = BusyTimeoutOf(parameters)) builder.SetBusyTimeout(*busy);
    // Read before the file is opened, so that a malformed flag throws while there is no new
    // connection to undo.
    const bool quickCheck = QuickCheckOf(parameters);
    const std::shared_ptr<SqliteConnection> connection = SqliteConnection::Create(builder.ConnectionString());
    try {
        connection->Open();
    } catch (const DbException& failure) {
        // Only a busy file is translated, and the meaning depends on what was asked for: a shared
        // request is refused because someone holds the file exclusively, an exclusive one because
        // someone is using it at all. Other failures pass on unchanged.
        if (!IsBusy(failure)) throw;
        throw KivExceptionAccess::Create(mode == KivConnectionMode::Exclusive
                                             ? KivCompletionStatus::DatabaseIsBusy
                                             : KivCompletionStatus::DatabaseAlreadyOpenedInExclusiveMode,
                                         std::current_exception());
    }
    Attach(connection, mode, true);
    // Runs after Attach because the check goes through CreateCommand, which needs a connected
    // engine.
    if (quickCheck) RefuseDamagedFile();
}

// A damaged page may answer some reads and fail others, so that rows go missing without an
// error: with the quick check asked for, such a file is not connected at all.
void KivSQLiteEngine::RefuseDamagedFile() {
    const std::vector<std::string> problems = IntegrityProblems("PRAGMA quick_check");
    if (problems.empty()) return;
    // Kept for the message, since Disconnect empties m_fileName.
    const std::string file = m_fileName;
    Disconnect();
    throw Common::InvalidOperationException("The database file '" + file + "' is damaged: " + problems.front());
}

// A check that cannot even run (SQLite stops at a page it cannot read) reports that as the
// problem it met.
std::vector<std::string> KivSQLiteEngine::IntegrityProblems(const std::string& pragma) {
    std::vector<std::string> problems;
    try {
        const std::unique_ptr<DbCommand> command = CreateCommand(pragma);
        command->SetTransaction(Transaction());
        const std::unique_ptr<DbDataReader> reader = command->ExecuteReader();
        // A sound file answers with the single line "ok", which leaves the list empty. Otherwise
        // each line is one problem, so callers need only test for emptiness.
        while (reader->Read()) {
            const Value line = reader->GetValue(0);
            const std::string text = line.IsString() ? std::string(line.GetString()) : line.ToString();
            if (text != "ok") problems.push_back(text);
        }
    } catch (const DbException& failure) {
        // Problems read before the failure stay in the list and the failure is added last.
        problems.emplace_back(failure.what());
    }
    return problems;
}

std::vector<std::string> KivSQLiteEngine::CheckIntegrity() {
    CheckEngine();
    return IntegrityProblems("PRAGMA integrity_check");
}

// Takes over a connection that is already open. It must be a SqliteConnection and open, otherwise
// the call fails before the engine's present state is touched. The connection parameters are not
// consulted, so neither their busy timeout nor their quick check applies here.
void KivSQLiteEngine::Connect(std::shared_ptr<Data::Client::DbConnection> connection, const KivConnectionParameters&,
                              KivConnectionMode mode, bool takeOwnership) {
    if (IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseAlreadyConnected);
    auto sqlite = std::dynamic_pointer_cast<SqliteConnection>(connection);
    if (!sqlite || !sqlite->IsOpen()) throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
    if (Connection()) Disconnect();
    Attach(std::move(sqlite), mode, takeOwnership);
}

// Common end of both ways to connect. The text functions are registered before the engine takes
// the connection, so a failure there leaves the engine unconnected; from SetConnection on, a
// failure has to be undone with Disconnect.
void KivSQLiteEngine::Attach(std::shared_ptr<SqliteConnection> connection, KivConnectionMode mode, bool own) {
    if (!SQLite::RegisterTextFunctions(connection->Handle()))
        throw DbException(sqlite3_errmsg(connection->Handle()), sqlite3_errcode(connection->Handle()));
    SetConnection(connection);
    SetOwnConnection(own);
    SetMode(mode);
    m_fileName = connection->DataSource();
    SetDbName(m_fileName);
    try {
        // The setting belongs to the connection and is not stored in the file, so it is made again
        // on each attach.
        ExecuteStatement("PRAGMA legacy_alter_table=ON");
        if (mode == KivConnectionMode::Exclusive &&
            !Common::EqualsIgnoreCase(ExecuteScalar("PRAGMA locking_mode").ToString(), "exclusive")) {
            // A connection the caller opened for shared use: take the file's lock now and keep it.
            ExecuteStatement("PRAGMA locking_mode=EXCLUSIVE");
            // Changing the locking mode takes no lock by itself. The empty exclusive transaction
            // acquires it, and in exclusive mode SQLite does not release it at the commit.
            ExecuteStatement("BEGIN EXCLUSIVE; COMMIT");
        }
    } catch (...) {
        // The failure is held before the clean-up, so the caller gets the original exception and
        // not a result of disconnecting.
        const std::exception_ptr failure = std::current_exception();
        Disconnect();
        std::rethrow_exception(failure);
    }
}

// Order matters: the open transaction is looked at before the base class ends the connection, the
// connection is copied before the base class lets go of it, and the copy sources are detached
// last, when no transaction should still be using them.
void KivSQLiteEngine::Disconnect() {
    if (Transaction()) ResetReservedCounters();
    // A connection the caller opened stays open: the files bulk copies attached to it go.
    const std::shared_ptr<Data::Client::DbConnection> connection = Connection();
    KivDbEngine::Disconnect();
    DetachCopySources(connection);
    m_fileName.clear();
}

bool KivSQLiteEngine::IsLocalDatabase() const {
    if (!IsConnected()) return false;
    // An in-memory database is local by definition; otherwise the answer depends on whether the
    // file's path lies on the network. Without a connection the answer is false.
    return m_fileName == kMemoryDatabase || !IsNetworkFile(m_fileName);
}

// ---- transactions and counters ----

void KivSQLiteEngine::CommitTransaction() {
    // Read before the base call, which changes the level. Levels above 1 are nested, and their end
    // settles nothing: the reservations and attached files stay with the outermost transaction.
    const bool outermost = TransactionLevel() == 1;
    try {
        KivDbEngine::CommitTransaction();
    } catch (...) {
        // The transaction did not commit and was rolled back when it was released.
        if (outermost) {
            ResetReservedCounters();
            DetachCopySources(Connection());
        }
        throw;
    }
    if (outermost) {
        // The reserved numbers are now stored for good, so the counters keep their blocks and are
        // only forgotten, unlike after a rollback, where they are reset.
        m_reservedInTransaction.clear();
        DetachCopySources(Connection());
    }
}

// Rolling back the outermost level takes the stored counter values back, so each noted counter
// drops its block whether the base call succeeds or throws. Keeping a block would let the same
// numbers be handed out twice.
void KivSQLiteEngine::RollbackTransaction() {
    const bool outermost = TransactionLevel() == 1;
    try {
        KivDbEngine::RollbackTransaction();
    } catch (...) {
        if (outermost) {
            ResetReservedCounters();
            DetachCopySources(Connection());
        }
        throw;
    }
    if (outermost) {
        ResetReservedCounters();
        DetachCopySources(Connection());
    }
}

// Called by KivSQLiteCounter::Reserve after each successful reservation. Without a transaction the
// update has already committed by itself and can't be undone later, so there is nothing to note. A
// counter that reserves several blocks in one transaction is listed once.
void KivSQLiteEngine::NoteReservation(KivSQLiteCounter& counter) {
    if (!Transaction()) return;
    for (const KivSQLiteCounter* noted : m_reservedInTransaction)
        if (noted == &counter) return;
    // The list holds plain pointers, so a counter noted here has to live until the outermost
    // transaction ends or the engine disconnects.
    m_reservedInTransaction.push_back(&counter);
}

void KivSQLiteEngine::ResetReservedCounters() noexcept {
    for (KivSQLiteCounter* counter : m_reservedInTransaction) counter->Reset();
    m_reservedInTransaction.clear();
}

std::shared_ptr<KivCounter> KivSQLiteEngine::CreateKivCounter(std::string_view tableName, std::string_view columnName) {
    return std::make_shared<KivSQLiteCounter>(*this, std::string(tableName), std::string(columnName));
}

// ---- statements ----

std::int32_t KivSQLiteEngine::CommandTimeout() {
    const char* text = std::getenv(std::string(CommandTimeoutVariable).c_str());
    if (text == nullptr) return DefaultCommandTimeout;
    const std::string_view view(text);
    std::int32_t seconds = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seconds);
    if (error != std::errc() || end != view.data() + view.size() || seconds < 0) return DefaultCommandTimeout;
    return seconds;
}

void KivSQLiteEngine::CheckEngine() {
    if (!IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
}

// Must be called from a catch block that rethrows afterwards. While the connection lives it simply
// returns and the caller's own throw passes the original failure on; once the connection is gone
// it throws DatabaseDisconnected with the original inside, unless the failure already says so.
void KivSQLiteEngine::HandleException(const std::exception_ptr& failure) {
    if (IsConnected()) return;
    try {
        std::rethrow_exception(failure);
    } catch (const KivException& error) {
        if (error.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
        throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected, failure);
    } catch (...) {
        throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected, failure);
    }
}

// The command is not yet part of a transaction: each caller sets the current one itself before
// executing.
std::unique_ptr<DbCommand> KivSQLiteEngine::CreateCommand(std::string text) {
    CheckEngine();
    std::unique_ptr<DbCommand> command = Connection()->CreateCommand();
    command->SetCommandText(std::move(text));
    command->SetCommandTimeout(CommandTimeout());
    return command;
}

// Copies the reader's rows into the table, all or none when it opens its own transaction; inside a
// caller's transaction the caller decides what happens to the rows already written. It first tries
// to let SQLite copy the whole table from an attached file and otherwise collects rows into blocks
// of parameters.
void KivSQLiteEngine::BulkCopy(const DataTable& targetTable, DbDataReader& reader) {
    CheckEngine();
    std::vector<const DataColumn*> columns;
    std::vector<std::int32_t> ordinals;
    BulkCopyColumns(targetTable, reader, columns, ordinals);
    if (columns.empty()) return;
    std::vector<std::string> names;
    for (const DataColumn* column : columns) names.push_back(ToIdentifier(column->ColumnName()));
    const std::size_t width = columns.size();
    // Rows go BulkCopyRowsPerInsert to a statement (fewer when the columns would pass SQLite's
    // limit of 999 parameters), the last ones one by one: one statement per row spends most of
    // its time starting and ending the statement.
    const std::size_t block = std::max<std::size_t>(1, std::min<std::size_t>(BulkCopyRowsPerInsert, 999 / width));
    // Builds and prepares an insert for the given number of rows. Parameters are numbered row by
    // row: with 3 columns, column 1 of row 2 is B7. The values array below uses the same
    // numbering, so text, parameters and values must change together.
    const auto insertOf = [&](std::size_t rows) {
        std::string text = "insert into " + MakeQualifiedTableName(targetTable.TableName()) + " (" +
                           Common::Join(names, ",") + ") values ";
        for (std::size_t r = 0; r < rows; ++r) {
            text += r == 0 ? "(" : ",(";
            for (std::size_t i = 0; i < width; ++i) {
                if (i != 0) text += ',';
                text += MakeParameterName("B" + std::to_string(r * width + i));
            }
            text += ')';
        }
        std::unique_ptr<DbCommand> command = CreateCommand(std::move(text));
        command->SetTransaction(Transaction());
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < width; ++i)
                command->Parameters().Add(MakeParameter("B" + std::to_string(r * width + i), columns[i]->Type(), 0));
        command->Prepare();
        return command;
    };
    const bool ownTransaction = !Transaction();
    try {
        if (ownTransaction) StartTransaction();
        // Decided inside the transaction but before any row is read from the reader. A false
        // answer means nothing was inserted, so the row path can start from the beginning; a
        // failure in the copy itself is thrown.
        if (CopyFromAttachedFile(targetTable, reader, columns, ordinals)) {
            if (ownTransaction) CommitTransaction();
            return;
        }
        const std::unique_ptr<DbCommand> single = insertOf(1);
        std::unique_ptr<DbCommand> many;
        // Sized once and never resized, because pointers keeps the address of each element. New
        // rows are moved into the existing elements.
        std::vector<Value> values(block * width);
        std::vector<const Value*> pointers(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
        std::size_t held = 0;
        while (reader.Read()) {
            for (std::size_t i = 0; i < width; ++i) {
                Value value = reader.GetValue(ordinals[i]);
                if (value.IsNull())
                    value = Value::DbNull();
                else if (columns[i]->Kind() == ValueKind::Guid && value.IsString())
                    value = Value(Data::Guid::Parse(value.GetString()));
                values[held * width + i] = std::move(value);
            }
            if (++held < block) continue;
            // With a block of one row the single-row statement already fits, so no second one is
            // prepared.
            if (block == 1) {
                single->ExecuteNonQuery(pointers);
            } else {
                // Prepared at the first full block, so a copy that never fills one doesn't pay for
                // it. The statement is then used again for each further block.
                if (!many) many = insertOf(block);
                many->ExecuteNonQuery(pointers);
            }
            held = 0;
        }
        // The rows left after the last full block lie at the front of values, each width elements
        // long, and go out one by one. With a block of 49 and 100 rows, two blocks are sent and 2
        // rows remain.
        for (std::size_t r = 0; r < held; ++r)
            single->ExecuteNonQuery(std::span<const Value* const>(pointers.data() + r * width, width));
        if (ownTransaction) CommitTransaction();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A failed commit may already have released the transaction, so it is asked for again
        // before rolling back. A failing rollback is only traced, so that the first failure is the
        // one reported.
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

// Lets SQLite copy the rows itself when the reader is an untouched "select *" over a table of the
// same name in another file. The source file is attached to this engine's connection and one
// insert-select moves all rows. It returns false as soon as a condition isn't met, before any row
// is written, and the reader is left unread for the row path.
bool KivSQLiteEngine::CopyFromAttachedFile(const DataTable& targetTable, DbDataReader& reader,
                                           const std::vector<const DataColumn*>& columns,
                                           const std::vector<std::int32_t>& ordinals) {
    const auto* sqliteReader = dynamic_cast<const Data::Client::Sqlite::SqliteDataReader*>(&reader);
    // Null once rows have been read. The statement would then stand for only part of what the
    // caller still expects, while the attached copy always takes the whole table.
    sqlite3_stmt* const statement = sqliteReader != nullptr ? sqliteReader->UnreadStatement() : nullptr;
    if (statement == nullptr) return false;
    sqlite3* const destination = std::static_pointer_cast<SqliteConnection>(Connection())->Handle();
    sqlite3* const source = sqlite3_db_handle(statement);
    // Rows the source's connection wrote in a transaction of its own only it can see.
    if (source == destination || sqlite3_get_autocommit(source) == 0) return false;
    // SQLite gives an empty or null name for in-memory and temporary databases, which no other
    // connection can attach.
    const char* const sourceFile = sqlite3_db_filename(source, "main");
    if (sourceFile == nullptr || *sourceFile == '\0') return false;
    const std::string table = ToIdentifier(targetTable.TableName());
    const char* const sourceText = sqlite3_sql(statement);
    // The comparison is exact, so a where clause, an order or a column list in the reader's
    // statement rules this path out. Without it, rows that the reader filters away would be copied
    // too.
    if (sourceText == nullptr || std::string_view(sourceText) != "select * from " + table) return false;
    if (HoldsFileExclusively(source)) return false;
    // The values go over as stored: only between columns of the same declared types, which read
    // and write them alike.
    {
        const OwnStatement target = Compile(destination, "select * from main." + table);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // The reader's ordinal and the target's column name are matched pair by pair, so the
            // two tables may hold their columns in a different order or the target may have more
            // of them.
            const char* const sourceType = sqlite3_column_decltype(statement, ordinals[i]);
            const std::string targetType = DeclaredType(target.get(), columns[i]->ColumnName());
            if (sourceType == nullptr || targetType.empty() || !Common::EqualsIgnoreCase(sourceType, targetType))
                return false;
        }
    }
    std::string schema;
    // A file attached earlier in the same outermost transaction is used again under its name,
    // since it stays attached until that transaction ends.
    for (const auto& [file, name] : m_copySources)
        if (file == sourceFile) schema = name;
    if (schema.empty()) {
        // Entries leave m_copySources only all together, so the count plus one is a number no
        // entry in the list has: the first file becomes KivCopySource1, the next KivCopySource2.
        schema = "KivCopySource" + std::to_string(m_copySources.size() + 1);
        try {
            ExecuteStatement("attach database @file as " + ToIdentifier(schema), {{"@file", Value(std::string(sourceFile))}});
        } catch (const DbException&) {
            // Too many attached files, say: the rows go the way of every other reader.
            Common::TraceSwallowedException();
            return false;
        }
        m_copySources.emplace_back(sourceFile, schema);
    }
    std::vector<std::string> targetNames, sourceNames;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        targetNames.push_back(ToIdentifier(columns[i]->ColumnName()));
        sourceNames.push_back(ToIdentifier(reader.GetName(ordinals[i])));
    }
    // Both tables are qualified because they carry the same name: main is the engine's own file,
    // the schema the attached one. From here on a failure is thrown, not answered with false.
    ExecuteStatement("insert into main." + table + " (" + Common::Join(targetNames, ",") + ") select " +
                     Common::Join(sourceNames, ",") + " from " + ToIdentifier(schema) + "." + table);
    return true;
}

// Takes the connection as an argument because Disconnect calls it after the base class has given
// its own up. For the same reason it uses sqlite3_exec directly: ExecuteStatement would fail in
// CheckEngine. On a closed connection only the list needs clearing, as attachments end with the
// connection.
void KivSQLiteEngine::DetachCopySources(const std::shared_ptr<Data::Client::DbConnection>& open) noexcept {
    if (m_copySources.empty()) return;
    const auto connection = std::static_pointer_cast<SqliteConnection>(open);
    if (connection && connection->IsOpen()) {
        for (const auto& [file, schema] : m_copySources) {
            const std::string text = "detach database " + ToIdentifier(schema);
            if (sqlite3_exec(connection->Handle(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                try {
                    // Thrown only to be caught at once, so that the trace has a current exception
                    // to record; nothing may leave this noexcept method.
                    throw DbException(sqlite3_errmsg(connection->Handle()), sqlite3_errcode(connection->Handle()));
                } catch (const DbException&) {
                    Common::TraceSwallowedException();
                }
            }
        }
    }
    m_copySources.clear();
}

// Runs a statement whose result doesn't matter, inside the open transaction if there is one.
// Parameter names must match those written in the text.
void KivSQLiteEngine::ExecuteStatement(std::string text, const Parameters& parameters) {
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

// Returns the first value of the result. The callers here rely on a Missing value when there is no
// row, which is how the existence checks below tell yes from no.
Value KivSQLiteEngine::ExecuteScalar(std::string text, const Parameters& parameters) {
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

std::unique_ptr<KivDbSelectCommand> KivSQLiteEngine::CreateSelectCommand(std::string_view tableName,
                                                                         std::string_view condition,
                                                                         const std::vector<std::string>& selectList,
                                                                         bool distinct,
                                                                         const std::vector<KivSortItem>& orderBy) {
    return std::make_unique<KivDbSelectCommand>(*this, std::string(tableName), std::string(condition), selectList,
                                                distinct, orderBy);
}

// Sends all ids as one JSON text that json_each turns back into rows. The ids 3 and 7 become
// "[3,7]" in a single parameter, so the number of ids is not bound by SQLite's parameter limit and
// the statement text stays the same for any number of them.
std::string KivSQLiteEngine::RowIdCondition(std::string_view keyColumn, const KivRowIdArray& rowIds,
                                            Parameters& parameters) const {
    std::string ids = "[";
    bool first = true;
    for (const std::int32_t id : rowIds) {
        if (!first) ids += ',';
        first = false;
        ids += std::to_string(id);
    }
    ids += ']';
    std::string name = MakeParameterName(kRowIdsParameter);
    std::string condition = ToIdentifier(keyColumn) + " in (select value from json_each(" + name + "))";
    parameters.emplace_back(std::move(name), Value(ids));
    return condition;
}

// Reads rows by id, by filter or by both. A null rowIds means no restriction by id, an empty one
// means no rows and gives nullptr without a query. A failed query is traced and gives nullptr as
// well, so callers must expect null; only a lost connection is thrown, by HandleException.
std::unique_ptr<DbDataReader> KivSQLiteEngine::GetReader(std::string_view tableName, std::string_view keyColumn,
                                                         const KivRowIdArray* rowIds,
                                                         const Expression::KivQryNode* filter,
                                                         const std::vector<std::string>& selectList, bool distinct,
                                                         const std::vector<KivSortItem>& orderBy) {
    CheckEngine();
    if (rowIds != nullptr && rowIds->Empty()) return nullptr;
    try {
        std::string text = SelectClause(distinct, selectList);
        text += " from ";
        text += ToIdentifier(tableName);
        Parameters parameters;
        bool hasWhere = false;
        if (rowIds != nullptr && !keyColumn.empty()) {
            text += " where " + RowIdCondition(keyColumn, *rowIds, parameters);
            hasWhere = true;
        }
        if (filter != nullptr) {
            // The filter's constants are collected as parameters and not written into the text.
            // They are added after the row id parameter, and parameters are matched by name, so
            // the order has no effect.
            KivSQLiteFormatter formatter(*this, KivSQLiteFormatter::ParameterMode::BoundValues, ColumnKindsOf(tableName));
            const std::string condition = filter->ToSQLString(&formatter);
            // The condition stays one operand of the AND, whatever operators it holds.
            text += hasWhere ? " and (" + condition + ")" : " where " + condition;
            for (const auto& bound : formatter.BoundValues()) parameters.push_back(bound);
        }
        text += OrderByClause(orderBy);
        std::unique_ptr<DbCommand> command = CreateCommand(std::move(text));
        AddParameters(*command, parameters);
        command->SetTransaction(Transaction());
        command->Prepare();
        return command->ExecuteReader();
    } catch (...) {
        HandleException(std::current_exception());
        Common::TraceSwallowedException();
        return nullptr;
    }
}

std::unique_ptr<DbDataReader> KivSQLiteEngine::GetViewReader(std::string_view tableName, std::string_view keyColumn,
                                                             const KivRowIdArray* rowIds,
                                                             const Expression::KivQryNode* filter,
                                                             const std::vector<std::string>& selectList,
                                                             bool distinct, const std::vector<KivSortItem>& orderBy) {
    return GetReader(MakeViewName(tableName), keyColumn, rowIds, filter, selectList, distinct, orderBy);
}

bool KivSQLiteEngine::TableHasRows(std::string_view tableName) {
    CheckEngine();
    // A class's table is made with its first rows: without a table there are no rows. A file that
    // cannot be read is a failure, not an empty table.
    if (!TableOrViewExists(tableName)) return false;
    // The exists test stops at the first row, so the cost does not grow with the table.
    const Value any = ExecuteScalar("select exists (select 1 from " + ToIdentifier(tableName) + ")");
    return any.IsInteger() && any.GetInteger() != 0;
}

// A null rowIds deletes every row of the table, while an empty one deletes none. The early return
// keeps the two apart, so a caller with nothing to delete must pass an empty array and not null.
void KivSQLiteEngine::DeleteRows(std::string_view tableName, std::string_view keyColumn, const KivRowIdArray* rowIds) {
    CheckEngine();
    if (rowIds != nullptr && rowIds->Empty()) return;
    if (rowIds != nullptr && keyColumn.empty())
        throw Common::ArgumentException("Rows to delete by id need the key column's name.", "keyColumn");
    std::string text = "delete from " + ToIdentifier(tableName);
    Parameters parameters;
    if (rowIds != nullptr) text += " where " + RowIdCondition(keyColumn, *rowIds, parameters);
    ExecuteStatement(std::move(text), parameters);
}

// ---- adapters ----

std::shared_ptr<Data::Client::DbDataAdapter> KivSQLiteEngine::CreateKivGenericAdapter(const DataTable& table) {
    if (!TableOrViewExists(table.TableName())) return nullptr;
    // New rows go up to kRowsPerInsert to a statement: one statement per row costs SQLite more
    // than the rows themselves.
    return MakeTableAdapter(table, kRowsPerInsert);
}

// ---- maintenance ----

bool KivSQLiteEngine::PingServer() {
    if (!IsConnected()) return false;
    try {
        ExecuteScalar("select 1");
    } catch (...) {
        // The answer is whether the connection survived.
        Common::TraceSwallowedException();
    }
    return IsConnected();
}

// VACUUM rebuilds the whole file and SQLite refuses it while a transaction is open, so call this
// outside one. The counter keys are not used here.
void KivSQLiteEngine::CompactDatabase(const std::vector<KivCounterKey>&) {
    CheckEngine();
    ExecuteStatement("VACUUM");
}

// Copies the database through SQLite's backup interface into a ".partial" file and renames it at
// the end. An earlier ".bak" therefore stays intact until the new copy is complete. An in-memory
// database is skipped without an error.
void KivSQLiteEngine::BackupDatabase() {
    CheckEngine();
    if (m_fileName == kMemoryDatabase) return;
    const std::string target = m_fileName + ".bak";
    const std::string partial = target + ".partial";
    auto* source = std::static_pointer_cast<SqliteConnection>(Connection())->Handle();
    sqlite3* destination = nullptr;
    int rc = sqlite3_open_v2(partial.c_str(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::string message;
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
        if (backup != nullptr) {
            // The argument -1 copies all pages in one call, and success is SQLITE_DONE, not
            // SQLITE_OK.
            rc = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            // Finishing can still report an error after a complete copy, so its result replaces
            // DONE. If the step itself failed, that first code is kept.
            if (rc == SQLITE_DONE) rc = finished;
        } else {
            rc = sqlite3_errcode(destination);
        }
        // Read before the handle is closed, since the text belongs to the connection.
        if (rc != SQLITE_OK) message = sqlite3_errmsg(destination);
    } else {
        message = destination != nullptr ? sqlite3_errmsg(destination) : sqlite3_errstr(rc);
    }
    // Needed even when opening failed, because SQLite usually hands out a handle then too; a null
    // handle is ignored.
    sqlite3_close_v2(destination);
    if (rc != SQLITE_OK) {
        std::error_code ignored;
        // A failure to remove the unfinished copy is ignored, so that the backup error below is
        // the one the caller sees.
        fs::remove(partial, ignored);
        throw DbException("The database could not be backed up: " + message, rc);
    }
    fs::rename(partial, target);
}

// ---- names and types ----

std::string KivSQLiteEngine::ToIdentifier(std::string_view name) const { return Delimited(name, "\"", '"'); }

// The name's case is folded, so spellings that differ only in case give the same parameter.
// Statement texts and the parameters added to them both have to use this method, or the same
// literal name, to match.
std::string KivSQLiteEngine::MakeParameterName(std::string_view name) const {
    return ParameterNameOf('@', Common::CaseKey(name));
}

std::string KivSQLiteEngine::MakeViewName(std::string_view tableName) const { return std::string(tableName) + "_KIV"; }

std::string KivSQLiteEngine::MakeQualifiedTableName(std::string_view name) const { return ToIdentifier(name); }

// The text becomes the column's declared type in the file, and ColumnKindsOf and
// CopyFromAttachedFile rely on it later, so changing one affects files that already exist. SQLite
// also derives the storage affinity from it: "DECIMAL DOUBLE" contains DOUB and gets REAL, where
// DECIMAL alone would get NUMERIC.
std::string KivSQLiteEngine::TypeToSQLString(const DataColumn& column) const {
    switch (column.Kind()) {
        case ValueKind::Boolean: return "BOOLEAN";
        case ValueKind::Char: return "CHAR";
        case ValueKind::SByte: return "SBYTE";
        case ValueKind::Byte: return "TINYINT";
        case ValueKind::Int16: return "SMALLINT";
        case ValueKind::UInt16: return "SMALLINT UNSIGNED";
        case ValueKind::Int32: return "INT";
        case ValueKind::UInt32: return "INT UNSIGNED";
        case ValueKind::Int64: return "BIGINT";
        case ValueKind::UInt64: return "BIGINT UNSIGNED";
        case ValueKind::Single: return "FLOAT4";
        case ValueKind::Double: return "DOUBLE";
        case ValueKind::Decimal: return "DECIMAL DOUBLE";
        case ValueKind::DateTime: return "DATETIME";
        case ValueKind::Guid: return "GUID";
        case ValueKind::String:
            // SQLite does not enforce the length. A column of at most 40 characters is declared
            // NVARCHAR(40) but would store a longer text.
            return column.MaxLength() > 0 ? "NVARCHAR(" + std::to_string(column.MaxLength()) + ")" : "TEXT";
        case ValueKind::Bytes: return "BLOB";
        case ValueKind::RowVersion: return "ROWVERSION";
        case ValueKind::Missing:
        case ValueKind::DbNull: break;
    }
    throw KivExceptionAccess::Create(KivCompletionStatus::UnsupportedDataType,
                                     column.Table() ? column.Table()->TableName() : "", column.ColumnName());
}

std::shared_ptr<DbParameter> KivSQLiteEngine::MakeParameter(std::string_view name, const Data::DataType& type,
                                                            std::int32_t length) const {
    return std::make_shared<DbParameter>(MakeParameterName(name), DbParameter::DbTypeOf(type.Kind()),
                                         length > 0 ? length : 0);
}

std::unique_ptr<Expression::KivSQLFormatter> KivSQLiteEngine::FilterFormatter() const {
    return std::make_unique<KivSQLiteFormatter>(*this, KivSQLiteFormatter::ParameterMode::Names, std::nullopt);
}

std::unique_ptr<Expression::KivSQLFormatter> KivSQLiteEngine::FilterFormatterFor(std::string_view tableName) {
    return std::make_unique<KivSQLiteFormatter>(*this, KivSQLiteFormatter::ParameterMode::Names,
                                                ColumnKindsOf(tableName));
}

KivSQLiteFormatter::ColumnKinds KivSQLiteEngine::ColumnKindsOf(std::string_view tableName) {
    KivSQLiteFormatter::ColumnKinds columns;
    const std::unique_ptr<DbCommand> command = CreateCommand("select name, type from pragma_table_info(@table)");
    command->Parameters().AddWithValue("@table", Value(tableName));
    command->SetTransaction(Transaction());
    const std::unique_ptr<DbDataReader> reader = command->ExecuteReader();
    while (reader->Read()) {
        columns.emplace(reader->GetString(0), Data::Client::Sqlite::Detail::KindOfDeclaredType(reader->GetString(1)));
    }
    return columns;
}

// ---- schema ----

bool KivSQLiteEngine::SchemaObjectExists(std::string_view name) {
    // Looks at entries of any type, because tables, views and indexes share one set of names in
    // SQLite. The nocase collation folds ASCII letters only.
    return !ExecuteScalar("select 1 from sqlite_master where name = @name collate nocase", {{"@name", Value(name)}})
                .IsMissing();
}

bool KivSQLiteEngine::TableOrViewExists(std::string_view name) {
    return !ExecuteScalar("select 1 from sqlite_master where type in ('table','view') and name = @name collate nocase",
                          {{"@name", Value(name)}})
                .IsMissing();
}

bool KivSQLiteEngine::TableExists(std::string_view name) {
    CheckEngine();
    return TableOrViewExists(name);
}

bool KivSQLiteEngine::IndexExists(std::string_view indexName, std::string_view tableName) {
    CheckEngine();
    // Looks for the physical name that CreateIndex gives, so an index made under a bare name by
    // other means is not found.
    return !ExecuteScalar(
                "select 1 from sqlite_master where type = 'index' and name = @name collate nocase and "
                "tbl_name = @table collate nocase",
                {{"@name", Value(PhysicalIndexName(tableName, indexName))}, {"@table", Value(tableName)}})
                .IsMissing();
}

bool KivSQLiteEngine::ColumnExists(std::string_view tableName, std::string_view columnName) {
    CheckEngine();
    return !ExecuteScalar("select 1 from pragma_table_info(@table) where name = @column collate nocase",
                          {{"@table", Value(tableName)}, {"@column", Value(columnName)}})
                .IsMissing();
}

std::string KivSQLiteEngine::MakePhysicalTableName(std::string_view name) {
    const std::string base = FirstCharacters(name, kPhysicalNameLength);
    std::string candidate = base;
    // The view's name has to be free as well, or the table could be made but not its view. The
    // number is put after the base each time: if Person and Person1 are taken, the next candidate
    // is Person2.
    for (std::int64_t suffix = 1; SchemaObjectExists(candidate) || SchemaObjectExists(MakeViewName(candidate));
         ++suffix)
        candidate = base + std::to_string(suffix);
    return candidate;
}

// Index names are unique across a whole SQLite database, not per table. Putting the table first
// lets two tables have an index of the same name: IX on Person becomes Person.IX.
std::string KivSQLiteEngine::PhysicalIndexName(std::string_view tableName, std::string_view indexName) {
    std::string name(tableName);
    name += '.';
    name.append(indexName);
    return name;
}

// Runs a statement that changes the schema, then drops the adapters and row readers prepared for
// the old one. With a table name given, a missing table makes the call do nothing; an empty name
// skips that check, for callers that checked already or want SQLite's own error.
void KivSQLiteEngine::AlterTableSQL(std::string_view tableName, std::string text) {
    if (!tableName.empty() && !TableOrViewExists(tableName)) return;
    ExecuteStatement(std::move(text));
    InvalidateTableAdapter(tableName);
    InvalidateRowReaders();
}

std::vector<std::string> KivSQLiteEngine::CreateTableInternal(DataTable& table) {
    // Changes the caller's table object: from here on it carries the free physical name, which the
    // view, counters and indexes below build on.
    table.SetTableName(MakePhysicalTableName(table.TableName()));
    const bool surpress = SurpressDDLConstraints();
    const auto primaryKey = table.PrimaryKey();
    // Such a key is declared INTEGER PRIMARY KEY, which in SQLite makes the column another name
    // for the row id. The type word must be exactly INTEGER; INT would create a separate index.
    // This key is kept even when constraints are suppressed.
    const bool rowIdKey = primaryKey.size() == 1 && Common::EqualsIgnoreCase(primaryKey[0]->ColumnName(), kKivId) &&
                          IsIntegerKind(primaryKey[0]->Kind());

    std::vector<std::string> physical;
    std::vector<std::string> definitions;
    for (const auto& column : table.Columns()) {
        const bool isRowId = rowIdKey && column == primaryKey[0];
        definitions.push_back(ToIdentifier(column->ColumnName()) + " " +
                              (isRowId ? std::string("INTEGER PRIMARY KEY") : TypeToSQLString(*column)));
        physical.push_back(column->ColumnName());
    }
    std::string text = "create table " + ToIdentifier(table.TableName()) + " (" + Common::Join(definitions, ",");
    if (!primaryKey.empty() && !rowIdKey && !surpress) {
        std::vector<std::string> keys;
        for (const auto& column : primaryKey) keys.push_back(ToIdentifier(column->ColumnName()));
        text += ",primary key (" + Common::Join(keys, ",") + ")";
    }
    text += ")";
    ExecuteStatement(std::move(text));
    InvalidateTableAdapter(table.TableName());
    InvalidateRowReaders();

    // Counter tables are made after the table so that they follow its final physical name.
    for (const auto& column : table.Columns())
        if (KivHelpers::GetBoolXProperty(*column, KivCounter::XPROP_ISCOUNTER, false))
            KivSQLiteCounter::Create(*this, table.TableName(), column->ColumnName());

    if (!surpress) {
        for (const auto& constraint : table.Constraints()) {
            const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
            // The primary key was dealt with in the table's own definition, so only the other
            // unique constraints become indexes.
            if (unique == nullptr || unique->IsPrimaryKey()) continue;
            std::vector<std::string> columns;
            for (const auto& column : unique->Columns()) columns.push_back(ToIdentifier(column->ColumnName()));
            try {
                ExecuteStatement("create unique index " +
                                 ToIdentifier(PhysicalIndexName(table.TableName(), unique->ConstraintName())) + " on " +
                                 ToIdentifier(table.TableName()) + " (" + Common::Join(columns, ",") + ")");
            } catch (const KivException& failure) {
                // A lost connection must not be mistaken for a mere index failure, or the loop
                // would go on and the caller would believe the table was finished.
                if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
                Common::TraceSwallowedException();
            } catch (...) {
                // As on every engine, a unique index that cannot be made leaves the table without it.
                Common::TraceSwallowedException();
            }
        }
    }
    return physical;
}

void KivSQLiteEngine::CreateTable(DataTable& table) {
    CheckEngine();
    CreateTableInternal(table);
}

void KivSQLiteEngine::CreateTable(DataTable& table, const DataTable* baseTable) {
    CheckEngine();
    const std::vector<std::string> physical = CreateTableInternal(table);
    CreateViewDefinitionInternal(table, baseTable, &physical);
}

void KivSQLiteEngine::CreateViewDefinition(const DataTable& table, const DataTable* baseTable) {
    CheckEngine();
    CreateViewDefinitionInternal(table, baseTable, nullptr);
}

// Does nothing when there is no view text, or when the table or the base table's view is missing.
// The checks are needed because SQLite accepts a view over missing tables and fails only when it
// is read.
void KivSQLiteEngine::CreateViewDefinitionInternal(const DataTable& table, const DataTable* baseTable,
                                                   const std::vector<std::string>* physicalColumns) {
    std::string text = ViewDefinitionText(table, baseTable, physicalColumns);
    if (text.empty()) return;
    if (!TableOrViewExists(table.TableName())) return;
    if (baseTable != nullptr && !TableOrViewExists(MakeViewName(baseTable->TableName()))) return;
    AlterTableSQL({}, std::move(text));
}

void KivSQLiteEngine::DropViewDefinition(const DataTable& table, const DataTable*) {
    CheckEngine();
    try {
        AlterTableSQL({}, "drop view if exists " + ToIdentifier(MakeViewName(table.TableName())));
    } catch (const KivException& failure) {
        if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
        Common::TraceSwallowedException();
    } catch (...) {
        // A view that cannot be dropped is left; creating it again then fails visibly.
        Common::TraceSwallowedException();
    }
}

// The view goes after the table and through the same existence check, so a table that never had a
// view is dropped without an error. If the table itself is missing, its view is left untouched.
void KivSQLiteEngine::DropTable(std::string_view tableName) {
    CheckEngine();
    if (!TableOrViewExists(tableName)) return;
    AlterTableSQL(tableName, "drop table " + ToIdentifier(tableName));
    const std::string view = MakeViewName(tableName);
    AlterTableSQL(view, "drop view " + ToIdentifier(view));
}

// SQLite refuses to drop a column that is part of a key or an index, so an index on it has to be
// dropped first. That refusal reaches the caller; a missing table is passed over silently.
void KivSQLiteEngine::AlterTable(std::string_view tableName, std::string_view columnName) {
    CheckEngine();
    AlterTableSQL(tableName, "alter table " + ToIdentifier(tableName) + " drop column " + ToIdentifier(columnName));
}

// The column is added without a default or a constraint, so rows already in the table read as null
// in it.
void KivSQLiteEngine::AlterTable(std::string_view tableName, const DataColumn& column) {
    CheckEngine();
    AlterTableSQL(tableName, "alter table " + ToIdentifier(tableName) + " add column " +
                                 ToIdentifier(column.ColumnName()) + " " + TypeToSQLString(column));
}

// The index is not unique. Since a failure is only traced, a caller that depends on the index has
// to ask IndexExists afterwards; a lost connection is still thrown.
void KivSQLiteEngine::CreateIndex(std::string_view indexName, std::string_view tableName,
                                  const std::vector<std::string>& columns) {
    CheckEngine();
    std::vector<std::string> quoted;
    for (const auto& column : columns) quoted.push_back(ToIdentifier(column));
    try {
        AlterTableSQL({}, "create index " + ToIdentifier(PhysicalIndexName(tableName, indexName)) + " on " +
                              ToIdentifier(tableName) + " (" + Common::Join(quoted, ",") + ")");
    } catch (const KivException& failure) {
        if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
        Common::TraceSwallowedException();
    } catch (...) {
        // As on every engine, an index that cannot be made is left out.
        Common::TraceSwallowedException();
    }
}

// Unlike CreateIndex this reports failures, including an index that doesn't exist.
void KivSQLiteEngine::DropIndex(std::string_view tableName, std::string_view indexName) {
    CheckEngine();
    AlterTableSQL({}, "drop index " + ToIdentifier(PhysicalIndexName(tableName, indexName)));
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
