/*
 * Keeps one SQLite handle from Open to Close and turns SQLite's result codes into exceptions for
 * the commands that run on it. A command calls BeginCall with its timeout and then steps its
 * statement; meanwhile SQLite calls OnProgress and OnBusy, which stop a call that takes too long
 * and set m_timedOut. ThrowError reads that flag to tell a timeout from other failures. Statement
 * sets and the transaction are held by weak references, and Close ends those still alive.
 * Changed() follows a switch of state or a new transaction, because commands skip their checks
 * while the epoch stays the same.
 */
#include "sqlite/driver/SqliteConnection.h"

#include <algorithm>
#include <thread>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbException.h>

#include "sqlite/driver/SqliteCommand.h"
#include "sqlite/driver/SqliteStatementSet.h"
#include "sqlite/driver/SqliteTransaction.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

namespace {

// How often (in virtual machine instructions) SQLite asks whether a command has timed out.
constexpr int kProgressInterval = 1000;

// The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives 2067
// & 0xFF = 19, SQLITE_CONSTRAINT, and so "23000".
std::string SqlStateOf(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_CONSTRAINT: return "23000";
        case SQLITE_READONLY: return "25006";
        case SQLITE_INTERRUPT: return "HY008";
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return "HYT00";
        default: return "HY000";
    }
}

bool LeavesConnectionBroken(int rc) noexcept {
    const int primary = rc & 0xFF;
    return primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A "Data Source" is a path. SQLite reads names beginning with "file:" as URIs (which can choose
// another file system layer, open modes and locking); "./" keeps such a name a plain path.
std::string PathForOpen(const std::string& dataSource) {
    // rfind from position 0 can match only at the start: "file:a.db" becomes "./file:a.db", while
    // "data/file:a.db" stays as it is.
    if (dataSource.rfind("file:", 0) == 0) return "./" + dataSource;
    return dataSource;
}

}  // namespace

// BeginTransaction and CreateCommand call shared_from_this, which needs a shared_ptr to own the
// object already.
std::shared_ptr<SqliteConnection> SqliteConnection::Create(std::string connectionString) {
    return std::shared_ptr<SqliteConnection>(new SqliteConnection(std::move(connectionString)));
}

// The options are parsed from the member, as the parameter has been moved from by then;
// m_connectionString must therefore be declared before m_options.
SqliteConnection::SqliteConnection(std::string connectionString)
    : m_connectionString(std::move(connectionString)), m_options(m_connectionString) {}

SqliteConnection::~SqliteConnection() { Close(); }

void SqliteConnection::SetConnectionString(std::string connectionString) {
    if (m_state != ConnectionState::Closed)
        throw Common::InvalidOperationException("The connection string cannot be changed while the connection is open.");
    // Parsed into a local first, so that a string the builder rejects by throwing leaves both
    // members as they were.
    SqliteConnectionStringBuilder options(connectionString);
    m_options = std::move(options);
    m_connectionString = std::move(connectionString);
}

void SqliteConnection::Open() {
    if (m_state != ConnectionState::Closed) throw Common::InvalidOperationException("The connection is already open.");
    const std::string dataSource = m_options.DataSource();
    if (dataSource.empty()) throw Common::InvalidOperationException("The connection string has no Data Source.");
    // NOMUTEX leaves out SQLite's own locking of the handle, so two threads must not use the
    // connection at the same time.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (m_options.Mode()) {
        case SqliteOpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
        case SqliteOpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
        case SqliteOpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    m_busyTimeout = m_options.BusyTimeout();

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(PathForOpen(dataSource).c_str(), &db, flags, nullptr);
    // Set before the result is tested, because ThrowError takes the error message from m_db.
    m_db = db;
    if (rc != SQLITE_OK) {
        if (db == nullptr) throw DbException("SQLite error " + std::to_string(rc) + ": " + sqlite3_errstr(rc), rc, SqlStateOf(rc));
        try {
            ThrowError(rc);
        } catch (...) {
            // A failed open can still return a handle, which must be closed. The exception already
            // holds its own copy of the message.
            sqlite3_close_v2(db);
            m_db = nullptr;
            throw;
        }
    }
    sqlite3_extended_result_codes(db, 1);
    // Both handlers are in place before the first statement, since the statements below may
    // already have to wait for another connection's lock.
    sqlite3_busy_handler(db, &SqliteConnection::OnBusy, this);
    sqlite3_progress_handler(db, kProgressInterval, &SqliteConnection::OnProgress, this);
    BeginCall(0);
    try {
        const bool exclusive = m_options.LockingMode() == SqliteLockingMode::Exclusive;
        if (exclusive) ExecuteControl("PRAGMA locking_mode=EXCLUSIVE");
        // Read the schema now, so that a file that is not a database fails here. In exclusive
        // mode this read takes the shared lock that the connection then keeps.
        ExecuteControl("SELECT count(*) FROM sqlite_master");
        // A writer takes the exclusive lock at once and keeps it until it closes, so that no
        // other connection can read or write meanwhile.
        if (exclusive && m_options.Mode() != SqliteOpenMode::ReadOnly) ExecuteControl("BEGIN EXCLUSIVE; COMMIT");
    } catch (...) {
        sqlite3_close_v2(db);
        m_db = nullptr;
        m_state = ConnectionState::Closed;
        Changed();
        throw;
    }
    // Set only after the checks above: ThrowError marks only an open connection as broken, so a
    // failure during Open leaves it closed, not broken.
    m_state = ConnectionState::Open;
    Changed();
}

// Does nothing without a handle, so it may be called repeatedly. A broken connection still has its
// handle and is closed here too. Statements are finalized first, because sqlite3_close_v2 keeps
// the database open behind the scenes while any of them remain.
void SqliteConnection::Close() noexcept {
    if (m_db == nullptr) return;
    FinalizeStatements();
    if (auto transaction = m_transaction.lock()) transaction->MarkEnded();
    m_transaction.reset();
    // A pending transaction (ours or one begun by a command's own BEGIN) is rolled back.
    if (sqlite3_get_autocommit(m_db) == 0) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_state = ConnectionState::Closed;
    Changed();
}

void SqliteConnection::FinalizeStatements() noexcept {
    // The sets stay registered: their commands compile them again after the next Open().
    for (const auto& weak : m_statementSets) {
        if (auto statements = weak.lock()) statements->Finalize();
    }
    std::erase_if(m_statementSets, [](const auto& weak) { return weak.expired(); });
    // The next pruning waits until the list has doubled, but for at least 16 entries: 20 live sets
    // give 40, 3 give 16. This keeps the cost of pruning per registration low.
    m_pruneAt = std::max<std::size_t>(16, m_statementSets.size() * 2);
}

void SqliteConnection::Register(const std::shared_ptr<Detail::StatementSet>& statements) {
    if (m_statementSets.size() >= m_pruneAt) {
        std::erase_if(m_statementSets, [](const auto& weak) { return weak.expired(); });
        m_pruneAt = std::max<std::size_t>(16, m_statementSets.size() * 2);
    }
    m_statementSets.push_back(statements);
}

void SqliteConnection::CheckOpen() const {
    if (m_state == ConnectionState::Open) return;
    if (m_state == ConnectionState::Broken)
        throw Common::InvalidOperationException("The connection is broken; close it and open it again.");
    throw Common::InvalidOperationException("The connection is not open.");
}

// The isolation level is not used. BEGIN IMMEDIATE takes the write lock now, so a wait for another
// writer happens here and not at the first change.
std::shared_ptr<DbTransaction> SqliteConnection::BeginTransaction(IsolationLevel) {
    CheckOpen();
    // The second test catches a transaction that a command began with its own BEGIN, for which
    // there is no transaction object.
    if (CurrentTransaction() != nullptr || sqlite3_get_autocommit(m_db) == 0)
        throw Common::InvalidOperationException("The connection already has a pending transaction.");
    BeginCall(0);
    ExecuteControl("BEGIN IMMEDIATE");
    auto self = std::static_pointer_cast<SqliteConnection>(shared_from_this());
    std::shared_ptr<SqliteTransaction> transaction(new SqliteTransaction(std::move(self)));
    m_transaction = transaction;
    Changed();
    return transaction;
}

std::shared_ptr<DbTransaction> SqliteConnection::CurrentTransaction() const noexcept {
    auto transaction = m_transaction.lock();
    if (transaction && transaction->IsPending()) return transaction;
    return nullptr;
}

std::unique_ptr<DbCommand> SqliteConnection::CreateCommand() {
    return std::make_unique<SqliteCommand>(std::static_pointer_cast<SqliteConnection>(shared_from_this()));
}

std::string SqliteConnection::ServerVersion() const {
    CheckOpen();
    return sqlite3_libversion();
}

void SqliteConnection::ExecuteControl(const char* sql) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowError(rc);
}

// A running statement then fails with SQLITE_INTERRUPT; as m_timedOut is not set here, ThrowError
// reports it as "HY008", not as a timeout. The handle must not be closed during the call.
void SqliteConnection::Interrupt() noexcept {
    if (sqlite3* db = m_db) sqlite3_interrupt(db);
}

void SqliteConnection::ThrowError(int rc) {
    // The handle's message describes its latest error, so it is used only if that error is rc;
    // otherwise the general text for the code is taken.
    const bool fromHandle = m_db != nullptr && sqlite3_extended_errcode(m_db) == rc;
    const std::string message = fromHandle ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    const int primary = rc & 0xFF;
    // OnProgress ends a call with SQLITE_INTERRUPT and OnBusy with SQLITE_BUSY. The flag is
    // cleared so that a later error is not taken for a timeout.
    if (m_timedOut && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY)) {
        m_timedOut = false;
        throw DbTimeoutException("The command timed out after " + std::to_string(m_callTimeout) + " seconds.", rc,
                                 "HYT00");
    }
    if (m_state == ConnectionState::Open && LeavesConnectionBroken(rc)) {
        m_state = ConnectionState::Broken;
        Changed();
    }
    throw DbException("SQLite error " + std::to_string(rc) + ": " + message, rc, SqlStateOf(rc));
}

// The exception is built before the reset, while the handle still describes the failed step. The
// result of the reset is ignored, as it would only repeat that error.
void SqliteConnection::ThrowStepError(sqlite3_stmt* statement, int rc) {
    try {
        ThrowError(rc);
    } catch (...) {
        sqlite3_reset(statement);
        throw;
    }
}

// Rows still to come are discarded. On success the statement is left for the caller to reset.
void SqliteConnection::RunToCompletion(sqlite3_stmt* statement) {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) ThrowStepError(statement, rc);
}

void SqliteConnection::Reset(sqlite3_stmt* statement) {
    const int rc = sqlite3_reset(statement);
    if (rc != SQLITE_OK) ThrowError(rc);
}

// The clock of a call starts at its first callback, not at BeginCall, so a call that ends before
// any callback needs no clock reading here. Later callbacks of the same call get the stored start.
std::chrono::steady_clock::time_point SqliteConnection::CallStart(std::chrono::steady_clock::time_point now) noexcept {
    if (m_seenCallId != m_callId) {
        m_seenCallId = m_callId;
        m_callStart = now;
    }
    return m_callStart;
}

// A result other than 0 makes SQLite stop the statement with SQLITE_INTERRUPT. A timeout of 0 or
// less means no limit.
int SqliteConnection::OnProgress(void* connection) noexcept {
    auto* self = static_cast<SqliteConnection*>(connection);
    if (self->m_callTimeout <= 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - self->CallStart(now) < std::chrono::seconds(self->m_callTimeout)) return 0;
    self->m_timedOut = true;
    return 1;
}

// SQLite passes how often it has already called for the same lock; returning 0 gives up with
// SQLITE_BUSY, 1 tries again. The wait is bounded by the busy timeout and by what is left of the
// call's timeout, and only the latter sets m_timedOut.
int SqliteConnection::OnBusy(void* connection, int count) noexcept {
    // The same back-off as SQLite's own busy timeout, in milliseconds.
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto* self = static_cast<SqliteConnection*>(connection);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) self->m_busyStart = now;
    auto remaining = std::chrono::milliseconds(self->m_busyTimeout) -
                     std::chrono::duration_cast<std::chrono::milliseconds>(now - self->m_busyStart);
    if (self->m_callTimeout > 0) {
        const auto callLeft = std::chrono::seconds(self->m_callTimeout) -
                              std::chrono::duration_cast<std::chrono::milliseconds>(now - self->CallStart(now));
        if (callLeft <= std::chrono::milliseconds(0)) {
            self->m_timedOut = true;
            return 0;
        }
        remaining = std::min(remaining, std::chrono::duration_cast<std::chrono::milliseconds>(callLeft));
    }
    if (remaining <= std::chrono::milliseconds(0)) return 0;
    // Counts past the table use its last entry, and a sleep never exceeds the time left. With a
    // busy timeout of 100 and no call timeout, the first seven sleeps add up to 78 ms, the eighth
    // is cut from 25 to about 22, and the next call gives up.
    const int delay = kDelays[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(kDelays) - 1)];
    std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds(delay)));
    return 1;
}

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
