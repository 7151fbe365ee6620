// A connection to one SQLite database file (or a private in-memory database).
//
// Opening checks that the file is a database, so a file of another kind fails at Open() with
// SQLITE_NOTADB rather than at the first statement. Failures are DbException with SQLite's
// extended result code as ErrorCode() and SQLite's message; SqlState() is "23000" for
// constraint violations, "25006" for writing a read-only database, "HY008" for a cancelled
// command, "HYT00" for a lock wait or command timeout and "HY000" otherwise. An I/O error, a
// corrupt file or a file that stopped being a database leaves the connection Broken.
//
// Transactions begin with BEGIN IMMEDIATE, which takes the database's write lock at once: a
// transaction either fails to start or can write until it ends, and two writers never find out
// at commit time that one of them has to give up. SQLite transactions are serializable, so every
// isolation level is given as IsolationLevel::Serializable.
//
// Shared and exclusive use: by default connections share the file, each holding SQLite's locks
// only while it reads or writes. A connection opened with "Locking Mode=Exclusive" takes the
// file's exclusive lock at Open() and keeps it until Close(); other connections then fail with
// SQLITE_BUSY (after their busy timeout) when they open or use the file, and the exclusive
// connection itself fails to open while another one is writing.
//
// Command timeouts are measured per execute or read call with a progress handler; waiting for
// another connection's lock counts towards them and is limited by "Busy Timeout" besides.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/dbclient/DbConnection.h>

#include "sqlite/driver/SqliteConnectionStringBuilder.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

namespace Detail {
class StatementSet;
}
class SqliteTransaction;

class SqliteConnection final : public DbConnection {
public:
    // A closed connection. FormatException or ArgumentException for a connection string the
    // driver cannot use.
    static std::shared_ptr<SqliteConnection> Create(std::string connectionString = {});
    ~SqliteConnection() override;

    const std::string& ConnectionString() const noexcept override { return m_connectionString; }
    void SetConnectionString(std::string connectionString) override;
    ConnectionState State() const noexcept override { return m_state; }
    void Open() override;
    void Close() noexcept override;

    using DbConnection::BeginTransaction;
    std::shared_ptr<DbTransaction> BeginTransaction(IsolationLevel level) override;
    std::shared_ptr<DbTransaction> CurrentTransaction() const noexcept override;
    std::unique_ptr<DbCommand> CreateCommand() override;

    std::string Database() const override { return "main"; }
    // The "Data Source" as given.
    std::string DataSource() const override { return m_options.DataSource(); }
    std::string ServerVersion() const override;

    // The SQLite handle while open (else null), for SQLite features the client interface has no
    // operation for, such as the backup API. The connection keeps ownership: do not close it.
    sqlite3* Handle() const noexcept { return m_db; }

private:
    friend class SqliteCommand;
    friend class SqliteDataReader;
    friend class SqliteTransaction;
    friend class Detail::StatementSet;

    explicit SqliteConnection(std::string connectionString);

    // InvalidOperationException unless open.
    void CheckOpen() const;
    // Starts the timing of one execute or read call.
    void BeginCall(std::int32_t timeoutSeconds) noexcept {
        ++m_callId;
        m_callTimeout = timeoutSeconds;
        m_timedOut = false;
    }
    // Raises the failure that result code rc of the last SQLite call stands for.
    [[noreturn]] void ThrowError(int rc);
    // The same for a failed step of statement, which is reset.
    [[noreturn]] void ThrowStepError(sqlite3_stmt* statement, int rc);
    // Steps statement until it is done, leaving it to the caller to reset.
    void RunToCompletion(sqlite3_stmt* statement);
    // Resets statement and raises what the reset reports: a statement stopped before its end
    // finishes there, and in autocommit mode that is where its commit runs (and can fail, for
    // example when another connection holds the file's lock past the busy timeout).
    void Reset(sqlite3_stmt* statement);
    void Register(const std::shared_ptr<Detail::StatementSet>& statements);
    void Interrupt() noexcept;
    // Runs a statement without values (transaction control); DbException on failure.
    void ExecuteControl(const char* sql);
    void EndTransaction() noexcept {
        m_transaction.reset();
        Changed();
    }
    // A transaction is known only while it is pending: it is forgotten when it ends, and one
    // destroyed while pending rolls back first.
    bool HasPendingTransaction() const noexcept { return !m_transaction.expired(); }
    void FinalizeStatements() noexcept;
    // Changes whenever the connection opens, closes, breaks, or begins or ends a transaction, so
    // that a command may keep what it checked before running for as long as this stays.
    std::uint64_t Epoch() const noexcept { return m_epoch; }
    void Changed() noexcept { ++m_epoch; }

    static int OnProgress(void* connection) noexcept;
    static int OnBusy(void* connection, int count) noexcept;
    // Notes the start of the current call the first time a handler sees it.
    std::chrono::steady_clock::time_point CallStart(std::chrono::steady_clock::time_point now) noexcept;

    std::string m_connectionString;
    SqliteConnectionStringBuilder m_options;
    sqlite3* m_db = nullptr;
    ConnectionState m_state = ConnectionState::Closed;
    std::weak_ptr<SqliteTransaction> m_transaction;
    std::vector<std::weak_ptr<Detail::StatementSet>> m_statementSets;
    std::size_t m_pruneAt = 16;

    std::uint64_t m_epoch = 1;
    std::uint64_t m_callId = 0;
    std::uint64_t m_seenCallId = 0;
    std::chrono::steady_clock::time_point m_callStart;
    std::chrono::steady_clock::time_point m_busyStart;
    std::int32_t m_callTimeout = 0;
    std::int32_t m_busyTimeout = SqliteConnectionStringBuilder::DefaultBusyTimeout;
    bool m_timedOut = false;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
