/*
 * Opens and configures a server session, runs plain statements on it and hands out its
 * transactions and commands. Open connects and then sends the session settings through
 * ExecuteDirect; failures of the client library go through ThrowError, which also decides whether
 * the connection is lost. The epoch moves on whenever the session changes, which tells commands
 * that their prepared statements are gone. The connection refers to its transaction weakly while
 * the transaction holds the connection, so a transaction keeps its connection alive and not the
 * other way round.
 */
#include "mysql/driver/MySqlConnection.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <charconv>
#include <cstdlib>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbclient/DbException.h>

#include "mysql/driver/MySqlCommand.h"
#include "mysql/driver/MySqlTransaction.h"

namespace Veltrane::Oristal::Data::Client::MySql {

namespace {

// Session settings are lost with the session, so Open sends both statements again each time.
constexpr std::string_view kSessionModes =
    "SET SESSION sql_mode='STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES,PIPES_AS_CONCAT,NO_ENGINE_SUBSTITUTION,NO_UNSIGNED_SUBTRACTION,PAD_CHAR_TO_FULL_LENGTH'";
constexpr std::string_view kSessionIsolation = "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";

bool IsKey(std::string_view key, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (Common::EqualsIgnoreCase(key, name)) return true;
    return false;
}

// The whole text must be digits: "33x6", an empty text, a negative number and one too large for
// unsigned all fail. The message names the keyword and leaves out the text.
unsigned ParseUnsigned(const std::string& text, const char* keyword) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw Common::FormatException(std::string("The connection string's '") + keyword + "' is not a number.");
    return value;
}

// The server's message without the value it quotes, for the failures whose messages carry one.
std::string MessageWithoutValues(unsigned code, const char* message) {
    std::string text = message != nullptr ? message : "";
    // Keeps the part after the value, which names the key or column: "Duplicate entry 'x' for key
    // 'k'" becomes "Duplicate entry for key 'k'". If that part is not found, only the fixed words
    // remain.
    switch (code) {
        case ER_DUP_ENTRY:
        case ER_DUP_ENTRY_WITH_KEY_NAME: {
            const auto key = text.find(" for key ");
            return "Duplicate entry" + (key != std::string::npos ? text.substr(key) : std::string());
        }
        case ER_TRUNCATED_WRONG_VALUE:
        case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:
        case ER_WRONG_VALUE_FOR_VAR: {
            const auto column = text.find(" for column ");
            return "Incorrect value" + (column != std::string::npos ? text.substr(column) : std::string());
        }
        default: return text;
    }
}

}  // namespace

// The shared owner matters: BeginTransaction and CreateCommand call shared_from_this, which needs
// one.
std::shared_ptr<MySqlConnection> MySqlConnection::Create(std::string connectionString) {
    std::shared_ptr<MySqlConnection> connection(new MySqlConnection(std::move(connectionString)));
    connection->ParseConnectionString();
    return connection;
}

MySqlConnection::MySqlConnection(std::string connectionString) : m_connectionString(std::move(connectionString)) {}

MySqlConnection::~MySqlConnection() { Close(); }

void MySqlConnection::SetConnectionString(std::string connectionString) {
    // A broken connection is refused as well; it has to be closed first.
    if (m_state != ConnectionState::Closed)
        throw Common::InvalidOperationException("The connection string cannot change while the connection is open.");
    const std::string previous = std::move(m_connectionString);
    // ParseConnectionString reads the member, so the new text must be in place before the call and
    // the old one is put back if it fails.
    m_connectionString = std::move(connectionString);
    try {
        ParseConnectionString();
    } catch (...) {
        m_connectionString = previous;
        ParseConnectionString();
        throw;
    }
}

void MySqlConnection::ParseConnectionString() {
    const DbConnectionStringBuilder builder(m_connectionString);
    // Settings are gathered in locals and stored only after the loop, so a bad keyword or number
    // leaves the members as they were. The locals start from the defaults, so a keyword missing
    // from a new string returns to its default instead of keeping the earlier value.
    std::string server = "127.0.0.1", user, password, database, socket;
    unsigned port = 3306, timeout = 10;
    for (const auto& [key, value] : builder.Entries()) {
        if (IsKey(key, {"Server", "Host", "Data Source"}))
            server = value;
        else if (IsKey(key, {"Port"}))
            port = ParseUnsigned(value, "Port");
        else if (IsKey(key, {"User Id", "Uid", "User", "Username"}))
            user = value;
        else if (IsKey(key, {"Password", "Pwd"}))
            password = value;
        else if (IsKey(key, {"Database", "Initial Catalog"}))
            database = value;
        else if (IsKey(key, {"Socket"}))
            socket = value;
        else if (IsKey(key, {"Connect Timeout", "Connection Timeout"}))
            timeout = ParseUnsigned(value, "Connect Timeout");
        else
            throw Common::ArgumentException("The connection string keyword '" + key + "' is not known.",
                                            "connectionString");
    }
    m_server = std::move(server);
    m_port = port;
    m_user = std::move(user);
    m_password = std::move(password);
    m_database = std::move(database);
    m_socket = std::move(socket);
    m_connectTimeout = timeout;
}

void MySqlConnection::Open() {
    if (m_state != ConnectionState::Closed)
        throw Common::InvalidOperationException("The connection is already open.");
    MYSQL* db = mysql_init(nullptr);
    if (db == nullptr) throw DbException("The client library could not make a connection.", CR_OUT_OF_MEMORY, "HY001");
    mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(db, MYSQL_OPT_CONNECT_TIMEOUT, &m_connectTimeout);
    // With this off, the client library does not send local files for LOAD DATA LOCAL.
    const my_bool noLocalFiles = 0;
    mysql_optionsv(db, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    // No option file is read: what the connection does is what its string says.
    const unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS;
    // A socket replaces the host, which is then passed as null. A null database opens the session
    // without a current one.
    if (mysql_real_connect(db, m_socket.empty() ? m_server.c_str() : nullptr, m_user.c_str(), m_password.c_str(),
                           m_database.empty() ? nullptr : m_database.c_str(), m_port,
                           m_socket.empty() ? nullptr : m_socket.c_str(), flags) == nullptr) {
        // Code, message and state are copied first because mysql_close frees the handle they are
        // read from.
        const unsigned code = mysql_errno(db);
        const std::string message = MessageWithoutValues(code, mysql_error(db));
        const std::string state = mysql_sqlstate(db);
        mysql_close(db);
        throw DbException(message, static_cast<std::int32_t>(code), state);
    }
    // The handle and the state are set before the session settings are sent, since ExecuteDirect
    // refuses to run on a connection that is not open.
    m_db = db;
    m_state = ConnectionState::Open;
    // The new session has the server's own time limit, so the first SetStatementTimeout must not
    // be skipped as unchanged.
    m_statementTimeout = -1;
    ++m_epoch;
    try {
        ExecuteDirect(kSessionModes);
        ExecuteDirect(kSessionIsolation);
    } catch (...) {
        // A session without its settings is not kept: the handle is freed and the connection can
        // be opened again.
        Close();
        throw;
    }
}

void MySqlConnection::Close() noexcept {
    // Closing twice does nothing, and the epoch moves only when there was a session to end. A
    // broken connection still has its handle and takes the full path below.
    if (m_db == nullptr) {
        m_state = ConnectionState::Closed;
        return;
    }
    // Marked as ended, not rolled back by a statement: the server drops an open transaction with
    // its session, and the transaction's destructor then finds nothing to do.
    if (auto transaction = m_transaction.lock()) transaction->MarkEnded();
    mysql_close(m_db);
    m_db = nullptr;
    m_state = ConnectionState::Closed;
    ++m_epoch;
}

void MySqlConnection::CheckOpen() const {
    if (m_state == ConnectionState::Broken)
        throw Common::InvalidOperationException("The connection is broken: the server can no longer be reached.");
    if (m_state != ConnectionState::Open) throw Common::InvalidOperationException("The connection is not open.");
}

bool MySqlConnection::SupportsArrayBinding() const {
    CheckOpen();
    // A server that is not MariaDB ends here, before the MariaDB capability words are asked for.
    if (!mariadb_connection(m_db)) return false;
    unsigned long capabilities = 0;
    unsigned long extended = 0;
    if (mariadb_get_infov(m_db, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0 ||
        mariadb_get_infov(m_db, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0)
        return false;
    // A MariaDB server leaves the CLIENT_MYSQL bit clear to say that its extended capabilities
    // count. Those come as a separate word holding the upper half of the 64 bits, hence the shift:
    // bit 34 of the constant is bit 2 of that word.
    return (capabilities & CLIENT_MYSQL) == 0 && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

std::size_t MySqlConnection::MaxPacketSize() {
    CheckOpen();
    // The epoch ties the value to the session it was read in, so a reopened connection asks again.
    if (m_maxPacket != 0 && m_maxPacketEpoch == m_epoch) return m_maxPacket;
    // 27 is the length of the query text and has to change with it.
    if (mysql_real_query(m_db, "SELECT @@max_allowed_packet", 27) != 0) ThrowError();
    MYSQL_RES* result = mysql_store_result(m_db);
    if (result == nullptr) ThrowError();
    MYSQL_ROW row = mysql_fetch_row(result);
    // strtoull gives 0 for a text that is not a number, the same as for a missing row. The row
    // points into the result, so it is converted before the result is freed.
    const unsigned long long size = row != nullptr && row[0] != nullptr ? std::strtoull(row[0], nullptr, 10) : 0;
    mysql_free_result(result);
    // The server's smallest setting, should the answer not be a number.
    m_maxPacket = size != 0 ? static_cast<std::size_t>(size) : 1024;
    m_maxPacketEpoch = m_epoch;
    return m_maxPacket;
}

// Reads the error from the statement if one is given, else from the connection, and must run
// before another call on the same handle replaces it.
void MySqlConnection::ThrowError(MYSQL_STMT* statement) {
    const unsigned code = statement != nullptr ? mysql_stmt_errno(statement) : mysql_errno(m_db);
    const char* message = statement != nullptr ? mysql_stmt_error(statement) : mysql_error(m_db);
    const std::string state = statement != nullptr ? mysql_stmt_sqlstate(statement) : mysql_sqlstate(m_db);
    std::string text = MessageWithoutValues(code, message);
    // These codes mean that the session is gone. The state and epoch change before the exception
    // leaves, so a caller that catches it already sees a broken connection and an ended
    // transaction; the handle stays until Close frees it.
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
        code == ER_CONNECTION_KILLED) {
        m_state = ConnectionState::Broken;
        ++m_epoch;
        if (auto transaction = m_transaction.lock()) transaction->MarkEnded();
    }
    // SQL state 70100 is an interrupted statement, so one stopped by Cancel's KILL QUERY is
    // reported as a DbTimeoutException too, as is a lock wait that ran out.
    if (state == "70100" || code == ER_STATEMENT_TIMEOUT || code == ER_LOCK_WAIT_TIMEOUT)
        throw DbTimeoutException(text, static_cast<std::int32_t>(code), state);
    throw DbException(text, static_cast<std::int32_t>(code), state);
}

void MySqlConnection::ExecuteDirect(std::string_view sql) {
    CheckOpen();
    if (mysql_real_query(m_db, sql.data(), static_cast<unsigned long>(sql.size())) != 0) ThrowError();
    // A statement with a result (none is expected) has it read and dropped.
    do {
        // The client library refuses the next command while a result is unread. mysql_next_result
        // gives 0 as long as another one follows.
        if (MYSQL_RES* result = mysql_store_result(m_db)) mysql_free_result(result);
    } while (mysql_next_result(m_db) == 0);
}

void MySqlConnection::SetStatementTimeout(std::int32_t seconds) {
    if (seconds == m_statementTimeout || !mariadb_connection(m_db)) return;
    ExecuteDirect("SET SESSION max_statement_time=" + std::to_string(seconds));
    // Stored only after the server has accepted it, so a failed change is tried again at the next
    // call.
    m_statementTimeout = seconds;
}

std::shared_ptr<DbTransaction> MySqlConnection::BeginTransaction(IsolationLevel level) {
    CheckOpen();
    // This tells only that a transaction object still exists. It may have ended on the server,
    // after DDL for example, and then it does not block a new one.
    if (HasPendingTransaction()) {
        if (auto pending = m_transaction.lock(); pending && pending->IsPending())
            throw Common::InvalidOperationException("The connection already has a pending transaction.");
        m_transaction.reset();
    }
    const char* setLevel = nullptr;
    // The level the transaction object is given, which differs from the requested one for Snapshot
    // and Unspecified.
    IsolationLevel given = level;
    switch (level) {
        case IsolationLevel::ReadUncommitted: setLevel = "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"; break;
        case IsolationLevel::RepeatableRead: setLevel = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"; break;
        case IsolationLevel::Serializable: setLevel = "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"; break;
        case IsolationLevel::Snapshot:
            // InnoDB's consistent read of repeatable read is a snapshot.
            setLevel = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
            given = IsolationLevel::RepeatableRead;
            break;
        case IsolationLevel::Unspecified:
        case IsolationLevel::ReadCommitted:
            setLevel = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
            given = IsolationLevel::ReadCommitted;
            break;
    }
    // Without the word SESSION the level holds for the next transaction only, so this must come
    // directly before START TRANSACTION, and later statements fall back to the session's level.
    ExecuteDirect(setLevel);
    ExecuteDirect("START TRANSACTION");
    auto transaction = std::make_shared<MySqlTransaction>(
        std::static_pointer_cast<MySqlConnection>(shared_from_this()), given);
    // Only a weak reference is kept: the caller owns the transaction, and letting go of it
    // unfinished rolls it back.
    m_transaction = transaction;
    return transaction;
}

std::shared_ptr<DbTransaction> MySqlConnection::CurrentTransaction() const noexcept {
    auto transaction = m_transaction.lock();
    // An ended transaction is given as null, which is what MySqlCommand compares a command's own
    // transaction with.
    if (transaction && !transaction->IsPending()) return nullptr;
    return transaction;
}

std::unique_ptr<DbCommand> MySqlConnection::CreateCommand() {
    return std::make_unique<MySqlCommand>(std::static_pointer_cast<MySqlConnection>(shared_from_this()));
}

std::string MySqlConnection::ServerVersion() const {
    CheckOpen();
    return mysql_get_server_info(m_db);
}

// ---- transactions ----

MySqlTransaction::MySqlTransaction(std::shared_ptr<MySqlConnection> connection, Client::IsolationLevel level) noexcept
    : m_connection(std::move(connection)), m_level(level) {}

MySqlTransaction::~MySqlTransaction() {
    if (!IsPending()) return;
    try {
        Rollback();
    } catch (...) {
        // A destructor does not throw; the server rolls back what is left when the session ends.
        Common::TraceSwallowedException();
        MarkEnded();
    }
}

// Needs both the object's own flag and the status the server sent with its last reply, so the
// answer can change without Commit or Rollback being called.
bool MySqlTransaction::IsPending() const noexcept {
    if (!m_pending) return false;
    MYSQL* db = m_connection->Handle();
    // A statement that commits by itself (DDL) has ended the transaction on the server.
    return db != nullptr && (db->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

std::shared_ptr<DbConnection> MySqlTransaction::Connection() const noexcept {
    return IsPending() ? m_connection : nullptr;
}

void MySqlTransaction::End(const char* sql) {
    // Tests the flag and not IsPending, so Commit still succeeds after DDL has ended the
    // transaction on the server.
    if (!m_pending) throw Common::InvalidOperationException("The transaction has already been committed or rolled back.");
    m_connection->CheckOpen();
    try {
        m_connection->ExecuteDirect(sql);
    } catch (...) {
        // If the server still reports the transaction as open after the failure, it stays pending
        // and can be rolled back.
        if (!IsPending()) MarkEnded();
        throw;
    }
    MarkEnded();
}

void MySqlTransaction::Commit() { End("COMMIT"); }

void MySqlTransaction::Rollback() { End("ROLLBACK"); }

void MySqlTransaction::MarkEnded() noexcept {
    // May be called more than once: a lost connection marks the transaction inside ThrowError,
    // before End gets to it.
    if (!m_pending) return;
    m_pending = false;
    // Only the transaction the connection refers to clears the reference, so an older object
    // cannot remove its successor's. During the destructor lock() already gives null, and the
    // expired reference needs no clearing.
    if (m_connection->m_transaction.lock().get() == this) m_connection->EndTransaction();
}

}  // namespace Veltrane::Oristal::Data::Client::MySql
