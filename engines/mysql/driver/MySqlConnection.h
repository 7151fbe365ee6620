// A connection to one database of a MariaDB or MySQL server, over MariaDB Connector/C.
//
// Connection string keywords (any case): "Server" (also "Host", "Data Source"; default
// 127.0.0.1), "Port" (default 3306), "User Id" (also "User ID", "Uid", "User"), "Password"
// (also "Pwd"), "Database" (also "Initial Catalog"; none: no current database), "Socket" (a
// unix socket instead of TCP), "Connect Timeout" (seconds, default 10). Other keywords are an
// ArgumentException. The password is kept only in the connection string and given to the
// client library; no message or trace of the driver carries it.
//
// Every session runs with:
//  - sql_mode STRICT_ALL_TABLES, NO_BACKSLASH_ESCAPES, PIPES_AS_CONCAT, NO_ENGINE_SUBSTITUTION,
//    NO_UNSIGNED_SUBTRACTION, PAD_CHAR_TO_FULL_LENGTH: a value that does not fit its column fails
//    instead of being cut, a backslash in a text is an ordinary character, || joins texts, a
//    difference of unsigned numbers may be negative, CHAR(n) reads back with its blanks;
//  - the utf8mb4 character set;
//  - found rows (CLIENT_FOUND_ROWS) as the affected count of an UPDATE, so that an update that
//    writes the values a row already holds still counts the row;
//  - READ COMMITTED isolation unless a transaction asks for another level.
//
// Failures are DbException with the server's or client library's error number as ErrorCode()
// and its SQL state; messages that would quote a value (a duplicate key, a value that does not
// convert) are written without it. A lost server (error 2006 or 2013) leaves the connection
// Broken.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/dbclient/DbConnection.h>

namespace Veltrane::Oristal::Data::Client::MySql {

class MySqlTransaction;

class MySqlConnection final : public DbConnection {
public:
    // A closed connection. FormatException or ArgumentException for a connection string the
    // driver cannot use.
    static std::shared_ptr<MySqlConnection> Create(std::string connectionString = {});
    ~MySqlConnection() override;

    const std::string& ConnectionString() const noexcept override { return m_connectionString; }
    void SetConnectionString(std::string connectionString) override;
    ConnectionState State() const noexcept override { return m_state; }
    void Open() override;
    void Close() noexcept override;

    using DbConnection::BeginTransaction;
    std::shared_ptr<DbTransaction> BeginTransaction(IsolationLevel level) override;
    std::shared_ptr<DbTransaction> CurrentTransaction() const noexcept override;
    std::unique_ptr<DbCommand> CreateCommand() override;

    std::string Database() const override { return m_database; }
    std::string DataSource() const override { return m_server; }
    std::string ServerVersion() const override;

    // The client library's handle while open (else null). The connection keeps ownership.
    MYSQL* Handle() const noexcept { return m_db; }
    // Runs a statement without parameters and without a result (session settings, transaction
    // control); DbException on failure.
    void ExecuteDirect(std::string_view sql);
    // Changes whenever the connection opens, closes or breaks, so that commands know when their
    // prepared statements are gone.
    std::uint64_t Epoch() const noexcept { return m_epoch; }
    // Raises the failure of the last call on the connection (or on statement, when given).
    [[noreturn]] void ThrowError(MYSQL_STMT* statement = nullptr);
    bool HasPendingTransaction() const noexcept { return !m_transaction.expired(); }
    // Gives the statements that follow a time limit of that many seconds (0: none), on servers
    // that have one (MariaDB's max_statement_time); set only when it changes.
    void SetStatementTimeout(std::int32_t seconds);
    // InvalidOperationException unless open.
    void CheckOpen() const;
    // Whether the server takes array-bound executions (MariaDB 10.2 and later; not MySQL).
    bool SupportsArrayBinding() const;
    // The largest request the server takes (its max_allowed_packet), read once per opening.
    std::size_t MaxPacketSize();

private:
    friend class MySqlTransaction;
    friend class MySqlCommand;

    explicit MySqlConnection(std::string connectionString);
    void ParseConnectionString();
    void EndTransaction() noexcept { m_transaction.reset(); }

    std::string m_connectionString;
    std::string m_server = "127.0.0.1";
    unsigned m_port = 3306;
    std::string m_user;
    std::string m_password;
    std::string m_database;
    std::string m_socket;
    unsigned m_connectTimeout = 10;

    MYSQL* m_db = nullptr;
    ConnectionState m_state = ConnectionState::Closed;
    std::weak_ptr<MySqlTransaction> m_transaction;
    std::uint64_t m_epoch = 1;
    // The time limit the session runs with; -1 until one was set.
    std::int32_t m_statementTimeout = -1;
    // The server's max_allowed_packet; 0 until read.
    std::size_t m_maxPacket = 0;
    std::uint64_t m_maxPacketEpoch = 0;
};

}  // namespace Veltrane::Oristal::Data::Client::MySql
