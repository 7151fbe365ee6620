/*
 * Runs SQL Server commands through ODBC. The client makes an OdbcConnection, which creates
 * commands and holds one pending transaction at most. A command replaces "@name" by "?" with
 * TranslateParameters, then Run binds the values, executes and returns a Results object. Results
 * owns the statement handle and is shared with the OdbcDataReader that pulls rows through it.
 * Closing the connection raises its generation number, which tells a surviving Results that its
 * statement handle has been freed. Fail turns ODBC diagnostics into exceptions and can mark the
 * connection broken.
 */
#include "dbclient/odbc/OdbcDriver.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataType.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbNames.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbclient/DbTransaction.h>

#include "dbclient/SqlServerConnectionStringBuilder.h"

namespace Veltrane::Oristal::Data::Client {

SqlServerClient::~SqlServerClient() = default;

std::shared_ptr<const SqlServerClient> SqlServerClient::Odbc() {
    // A local static is built once, on first use, even when several threads arrive together.
    static const std::shared_ptr<const SqlServerClient> client = std::make_shared<Odbc::OdbcClient>();
    return client;
}

}  // namespace Veltrane::Oristal::Data::Client

namespace Veltrane::Oristal::Data::Client::Odbc {

namespace {

// ---- text ----

std::u16string ToUtf16(std::string_view text) {
    if (text.empty()) return {};
    // One unit per input byte is enough: "é" takes 2 bytes and gives 1 unit, and a 4-byte
    // character gives 2. The string is cut to the true length afterwards.
    std::u16string out(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Malformed sequences become U+FFFD instead of failing the conversion.
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) throw Common::ArgumentException("The text is not valid UTF-8.", "text");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string ToUtf8(const char16_t* text, std::size_t size) {
    if (size == 0) return {};
    // A UTF-16 unit needs 3 bytes at most. A surrogate pair is 2 units and 4 bytes, well within
    // the 6 reserved.
    std::string out(size * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text, static_cast<int32_t>(size), 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status)) throw DbException("A text from the server could not be converted.");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The cast relies on SQLWCHAR being 16 bits wide, as it is in unixODBC's default build; the length
// sums in this code count on the same width.
SQLWCHAR* Wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// ---- handles and diagnostics ----

bool IsCommunicationFailure(std::string_view state) noexcept {
    // In these states the connection is treated as lost: Fail sets the broken flag, State() then
    // reports Broken and Run refuses further commands until the connection is closed and opened
    // again.
    return state == "08S01" || state == "08003" || state == "08007" || state == "HYT01";
}

struct Diagnostics {
    std::string Message;
    std::string State;
    SQLINTEGER Native = 0;
};

// Collects the messages of a handle's diagnostic records, joined by spaces. State and native code
// come from the first record, which ODBC ranks as the most important.
Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostics result;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message, 1023, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (record == 1) {
            result.State = ToUtf8(reinterpret_cast<const char16_t*>(state), 5);
            result.Native = native;
        } else {
            result.Message += ' ';
        }
        // The reported length is that of the full message even when it was cut to fit, so it is
        // clamped before the buffer is read.
        result.Message +=
            ToUtf8(reinterpret_cast<const char16_t*>(message), static_cast<std::size_t>(std::clamp<SQLSMALLINT>(length, 0, 1023)));
    }
    if (result.Message.empty()) result.Message = "The ODBC driver reported a failure without a message.";
    return result;
}

// The broken flag is set before the throw, so the connection already reports its state when the
// caller catches the exception. Open passes no flag, since its connection does not exist yet.
[[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle, bool* broken = nullptr) {
    const Diagnostics diagnostics = ReadDiagnostics(type, handle);
    if (broken != nullptr && IsCommunicationFailure(diagnostics.State)) *broken = true;
    // HYT00 is ODBC's state for an expired timeout, so callers can catch a timeout apart from
    // other failures.
    if (diagnostics.State == "HYT00")
        throw DbTimeoutException(diagnostics.Message, diagnostics.Native, diagnostics.State);
    throw DbException(diagnostics.Message, diagnostics.Native, diagnostics.State);
}

class Handle {
public:
    Handle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &m_handle))) {
            m_handle = SQL_NULL_HANDLE;
            // No diagnostics are read here, because there is no handle to read them from.
            throw DbException("The ODBC driver manager could not allocate a handle.");
        }
    }
    // Copying is forbidden because two owners would free the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_handle != SQL_NULL_HANDLE) SQLFreeHandle(m_type, m_handle);
    }
    SQLHANDLE Get() const noexcept { return m_handle; }
    SQLSMALLINT Type() const noexcept { return m_type; }
    // Forgets a handle its parent already freed (a statement of a connection that disconnected).
    void Forget() noexcept { m_handle = SQL_NULL_HANDLE; }

private:
    SQLSMALLINT m_type;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// The process's ODBC environment, version 3.
SQLHENV Environment() {
    static const std::unique_ptr<Handle> environment = [] {
        // The environment has no parent handle. If this throws, the static stays unset and the
        // next call tries again.
        auto handle = std::make_unique<Handle>(SQL_HANDLE_ENV, nullptr);
        // The version must be set before a connection handle is allocated; the driver manager
        // refuses the allocation otherwise.
        SQLSetEnvAttr(handle->Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return handle;
    }();
    return environment->Get();
}

class OdbcConnection;

// ---- transaction ----

class OdbcTransaction final : public DbTransaction {
public:
    // The transaction holds its connection strongly while pending. The connection points back with
    // a raw and a weak pointer, so the two do not keep each other alive.
    OdbcTransaction(std::shared_ptr<OdbcConnection> connection, Client::IsolationLevel level)
        : m_connection(std::move(connection)), m_level(level) {}
    ~OdbcTransaction() override;
    void Commit() override { End(true); }
    void Rollback() override { End(false); }
    Client::IsolationLevel IsolationLevel() const noexcept override { return m_level; }
    std::shared_ptr<DbConnection> Connection() const noexcept override;
    // The connection pointer doubles as the pending flag: End clears it.
    bool IsPending() const noexcept override { return m_connection != nullptr; }

private:
    void End(bool commit);

    std::shared_ptr<OdbcConnection> m_connection;
    Client::IsolationLevel m_level;
};

// ---- connection ----

class OdbcConnection final : public DbConnection {
public:
    explicit OdbcConnection(std::string connectionString) {
        SetConnectionString(std::move(connectionString));
    }
    ~OdbcConnection() override { Close(); }

    const std::string& ConnectionString() const noexcept override { return m_connectionString; }
    void SetConnectionString(std::string connectionString) override {
        if (m_dbc) throw Common::InvalidOperationException("The connection string cannot change while the connection is open.");
        // The text is parsed before either member changes, so an invalid string throws and leaves
        // the old settings in place.
        m_builder = SqlServerConnectionStringBuilder(connectionString);
        m_connectionString = std::move(connectionString);
    }
    ConnectionState State() const noexcept override {
        // A handle exists just between a successful Open and Close, so it serves as the open flag.
        if (!m_dbc) return ConnectionState::Closed;
        return m_broken ? ConnectionState::Broken : ConnectionState::Open;
    }
    void Open() override {
        if (m_dbc) throw Common::InvalidOperationException("The connection is already open.");
        // The handle stays local until the login succeeds. A failed Open frees it and leaves the
        // connection closed, ready for another try.
        auto dbc = std::make_unique<Handle>(SQL_HANDLE_DBC, Environment());
        // The login timeout must be in place before SQLDriverConnectW. ODBC takes the number
        // itself in the pointer argument, hence the cast.
        SQLSetConnectAttr(dbc->Get(), SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_builder.ConnectTimeoutSeconds())), 0);
        std::u16string text = ToUtf16(m_builder.OdbcConnectionString());
        const SQLRETURN rc = SQLDriverConnectW(dbc->Get(), nullptr, Wide(text), static_cast<SQLSMALLINT>(text.size()),
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // The ODBC form holds the password: it is wiped before the buffer is released.
        std::fill(text.begin(), text.end(), u'\0');
        if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc->Get());
        m_dbc = std::move(dbc);
        m_broken = false;
    }
    void Close() noexcept override {
        if (!m_dbc) return;
        // ODBC refuses to disconnect while a transaction is open, so it is rolled back first.
        // Clearing m_transaction tells the transaction object that there is nothing left for it to
        // end.
        if (m_transaction) {
            SQLEndTran(SQL_HANDLE_DBC, m_dbc->Get(), SQL_ROLLBACK);
            m_transaction = nullptr;
        }
        // Disconnecting frees the statements of this connection. A Results made at generation 0
        // now sees 1 and gives up its handle instead of freeing it a second time.
        ++m_generation;
        SQLDisconnect(m_dbc->Get());
        m_dbc.reset();
    }
    std::shared_ptr<DbTransaction> BeginTransaction(Client::IsolationLevel level) override {
        if (!m_dbc) throw Common::InvalidOperationException("The connection is not open.");
        if (CurrentTransaction()) throw Common::InvalidOperationException("A transaction is already pending.");
        SQLULEN isolation = SQL_TXN_READ_COMMITTED;
        // Snapshot runs at the serializable level; levels not listed, Unspecified among them, run
        // as read committed.
        switch (level) {
            case Client::IsolationLevel::ReadUncommitted: isolation = SQL_TXN_READ_UNCOMMITTED; break;
            case Client::IsolationLevel::RepeatableRead: isolation = SQL_TXN_REPEATABLE_READ; break;
            case Client::IsolationLevel::Serializable:
            case Client::IsolationLevel::Snapshot: isolation = SQL_TXN_SERIALIZABLE; break;
            default: break;
        }
        // The level is set while autocommit is still on, because ODBC does not let it change
        // inside an open transaction.
        Check(SQLSetConnectAttr(m_dbc->Get(), SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(isolation), 0));
        // ODBC has no call to begin a transaction: with autocommit off, the next statement starts
        // one.
        Check(SQLSetConnectAttr(m_dbc->Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        auto transaction = std::make_shared<OdbcTransaction>(
            std::static_pointer_cast<OdbcConnection>(shared_from_this()),
            level == Client::IsolationLevel::Unspecified ? Client::IsolationLevel::ReadCommitted : level);
        // The raw pointer says which transaction is pending and is compared by identity; the weak
        // one can be handed out without keeping the transaction alive.
        m_transaction = transaction.get();
        m_transactionHandle = transaction;
        return transaction;
    }
    std::shared_ptr<DbTransaction> CurrentTransaction() const noexcept override {
        // A caller may still hold a transaction that has ended, so the weak pointer alone would
        // not prove that one is pending.
        return m_transaction != nullptr ? m_transactionHandle.lock() : nullptr;
    }
    std::unique_ptr<DbCommand> CreateCommand() override;
    std::string Database() const override {
        // An open connection asks the driver, as a USE statement may have changed the database
        // since login. A closed connection or a failed call falls back to the connection string.
        if (m_dbc) {
            SQLWCHAR name[260] = {};
            SQLINTEGER length = 0;
            if (SQL_SUCCEEDED(SQLGetConnectAttrW(m_dbc->Get(), SQL_ATTR_CURRENT_CATALOG, name, sizeof(name) - sizeof(SQLWCHAR), &length)))
                return ToUtf8(reinterpret_cast<const char16_t*>(name),
                              static_cast<std::size_t>(std::max<SQLINTEGER>(length, 0)) / sizeof(SQLWCHAR));
        }
        std::string value;
        m_builder.TryGetValue(SqlServerConnectionStringBuilder::InitialCatalog, value);
        return value;
    }
    std::string DataSource() const override {
        std::string value;
        m_builder.TryGetValue(SqlServerConnectionStringBuilder::DataSource, value);
        return value;
    }
    std::string ServerVersion() const override {
        if (!m_dbc) throw Common::InvalidOperationException("The connection is not open.");
        SQLWCHAR version[64] = {};
        SQLSMALLINT length = 0;
        Check(SQLGetInfoW(m_dbc->Get(), SQL_DBMS_VER, version, sizeof(version), &length));
        return ToUtf8(reinterpret_cast<const char16_t*>(version), static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)) / 2);
    }

    SQLHDBC Dbc() const {
        // Commands get the raw handle through here, so a closed connection gives an exception
        // rather than a null handle.
        if (!m_dbc) throw Common::InvalidOperationException("The connection is not open.");
        return m_dbc->Get();
    }
    // Changes whenever the connection closes, so that readers know their statement is gone.
    std::uint64_t Generation() const noexcept { return m_generation; }
    void Check(SQLRETURN rc) const {
        // The connection must be open: the diagnostics are read from m_dbc.
        if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, m_dbc->Get(), &m_broken);
    }
    [[noreturn]] void FailStatement(SQLHSTMT statement) const { Fail(SQL_HANDLE_STMT, statement, &m_broken); }
    const OdbcTransaction* PendingTransaction() const noexcept { return m_transaction; }
    void EndTransaction(bool commit) {
        // Cleared before the server is asked, so the connection is free for a new transaction even
        // when ending this one fails.
        m_transaction = nullptr;
        if (!m_dbc) return;
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc->Get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
        // Autocommit comes back whatever SQLEndTran returned; otherwise later commands without a
        // transaction would silently open one.
        SQLSetConnectAttr(m_dbc->Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        Check(rc);
    }

private:
    std::string m_connectionString;
    SqlServerConnectionStringBuilder m_builder;
    std::unique_ptr<Handle> m_dbc;
    // Mutable because const methods such as ServerVersion can be the ones to discover a lost
    // connection.
    mutable bool m_broken = false;
    std::uint64_t m_generation = 0;
    const OdbcTransaction* m_transaction = nullptr;
    std::weak_ptr<OdbcTransaction> m_transactionHandle;
};

OdbcTransaction::~OdbcTransaction() {
    // An ended transaction has let go of its connection and needs no rollback.
    if (!m_connection) return;
    try {
        End(false);
    } catch (...) {
        // A transaction released while pending is rolled back; a connection gone cannot be told.
        Common::TraceSwallowedException();
    }
}

std::shared_ptr<DbConnection> OdbcTransaction::Connection() const noexcept { return m_connection; }

void OdbcTransaction::End(bool commit) {
    if (!m_connection) throw Common::InvalidOperationException("The transaction has already ended.");
    // The connection was closed in the meantime, which rolled this transaction back. It may even
    // have a newer transaction by now, which must not be ended from here.
    if (m_connection->PendingTransaction() != this) {
        m_connection.reset();
        return;
    }
    // Ownership moves to a local first. The object counts as ended even if EndTransaction throws,
    // and the connection stays alive until the call returns.
    const std::shared_ptr<OdbcConnection> connection = std::move(m_connection);
    m_connection.reset();
    connection->EndTransaction(commit);
}

// ---- parameter binding ----

// The storage of one bound value, alive until the statement has run.
struct BoundSlot {
    // CType names the form of the data in memory and decides which of the buffers below is used;
    // SqlType names the type the server is told.
    SQLSMALLINT CType = SQL_C_CHAR;
    SQLSMALLINT SqlType = SQL_VARCHAR;
    SQLULEN ColumnSize = 0;
    SQLSMALLINT Digits = 0;
    // The length in bytes, or SQL_NULL_DATA. The driver reads it through a pointer during
    // execution, so the slot must not move after binding.
    SQLLEN Indicator = 0;
    std::int64_t Integer = 0;
    double Real = 0;
    float Single = 0;
    std::u16string Wide;
    std::string Narrow;
    std::vector<std::uint8_t> Binary;
};

// Used for nulls and for the integer kinds. Unsigned types go one size up, since 65535 does not
// fit a SMALLINT; SByte does so too, because SQL Server's tinyint has no negative numbers.
SQLSMALLINT SqlTypeOf(DbType type) noexcept {
    switch (type) {
        case DbType::Boolean: return SQL_BIT;
        case DbType::Byte: return SQL_TINYINT;
        case DbType::SByte:
        case DbType::Int16: return SQL_SMALLINT;
        case DbType::UInt16:
        case DbType::Int32: return SQL_INTEGER;
        case DbType::UInt32:
        case DbType::Int64:
        case DbType::UInt64: return SQL_BIGINT;
        case DbType::Single: return SQL_REAL;
        case DbType::Double:
        case DbType::Decimal: return SQL_DOUBLE;
        case DbType::Guid: return SQL_GUID;
        case DbType::DateTime: return SQL_TYPE_TIMESTAMP;
        case DbType::Binary: return SQL_VARBINARY;
        default: return SQL_WVARCHAR;
    }
}

// Turns one value into a bound slot. The value is passed apart from the parameter because a
// multi-row insert supplies its own values and borrows just the type and name.
void Fill(BoundSlot& slot, const DbParameter& parameter, const Value& given) {
    // Missing means no conversion: either no type was set or the type is Object, and the value's
    // own kind then decides.
    const ValueKind target = parameter.IsDbTypeSet() ? DbParameter::ValueKindOf(parameter.DbType()) : ValueKind::Missing;
    if (given.IsMissing())
        throw Common::InvalidOperationException("The parameter '" + parameter.ParameterName() + "' has no value.");
    if (given.IsDbNull()) {
        slot.SqlType = SqlTypeOf(parameter.DbType());
        slot.CType = SQL_C_CHAR;
        // The variable-length types get size 1, as a size of 0 can be refused for them even when
        // the value is null.
        slot.ColumnSize = slot.SqlType == SQL_WVARCHAR || slot.SqlType == SQL_VARBINARY ? 1 : 0;
        slot.Indicator = SQL_NULL_DATA;
        return;
    }
    // A parameter typed Int64 and given an Int32 of 5 is converted first and bound as BIGINT.
    const Value value = target != ValueKind::Missing && target != given.Kind() ? DataType::Of(target).Convert(given) : given;
    slot.Indicator = 0;
    switch (value.Kind()) {
        case ValueKind::Boolean:
            slot.CType = SQL_C_SBIGINT, slot.SqlType = SQL_BIT, slot.Integer = value.GetBoolean() ? 1 : 0;
            return;
        case ValueKind::Char:
            slot.CType = SQL_C_SBIGINT, slot.SqlType = SQL_SMALLINT, slot.Integer = static_cast<std::int64_t>(value.GetChar());
            return;
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64:
            // One 64-bit buffer serves these integer kinds; the driver narrows the number to the
            // SQL type given with it.
            slot.CType = SQL_C_SBIGINT, slot.Integer = value.GetInteger();
            slot.SqlType = SqlTypeOf(DbParameter::DbTypeOf(value.Kind()));
            return;
        case ValueKind::UInt64:
            // Values above 9223372036854775807 do not fit a signed 64-bit buffer, so the number
            // travels as text. The largest, 18446744073709551615, has 20 digits, hence the size.
            slot.CType = SQL_C_CHAR, slot.SqlType = SQL_DECIMAL, slot.ColumnSize = 20;
            slot.Narrow = std::to_string(value.GetUInt64());
            slot.Indicator = static_cast<SQLLEN>(slot.Narrow.size());
            return;
        case ValueKind::Single: slot.CType = SQL_C_FLOAT, slot.SqlType = SQL_REAL, slot.Single = value.GetSingle(); return;
        case ValueKind::Double: slot.CType = SQL_C_DOUBLE, slot.SqlType = SQL_DOUBLE, slot.Real = value.GetDouble(); return;
        case ValueKind::Decimal:
            slot.CType = SQL_C_DOUBLE, slot.SqlType = SQL_DOUBLE, slot.Real = value.GetDecimal().ToDouble();
            return;
        case ValueKind::DateTime:
            // Dates travel as text, which the server converts to the type of the column or
            // expression.
            slot.CType = SQL_C_CHAR, slot.SqlType = SQL_VARCHAR, slot.Narrow = value.GetDateTime().ToString();
            slot.ColumnSize = slot.Narrow.size(), slot.Indicator = static_cast<SQLLEN>(slot.Narrow.size());
            return;
        case ValueKind::Guid:
            slot.CType = SQL_C_CHAR, slot.SqlType = SQL_VARCHAR, slot.Narrow = value.GetGuid().ToString();
            slot.ColumnSize = slot.Narrow.size(), slot.Indicator = static_cast<SQLLEN>(slot.Narrow.size());
            return;
        case ValueKind::String: {
            slot.Wide = ToUtf16(value.GetString());
            slot.CType = SQL_C_WCHAR;
            // SQL Server's nvarchar(n) ends at 4000 units, so a text of 4001 is bound as the long
            // type.
            slot.SqlType = slot.Wide.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            // The column size counts characters and the indicator bytes: "abc" gives 3 and 6. An
            // empty text keeps size 1, with an indicator of 0.
            slot.ColumnSize = std::max<std::size_t>(1, slot.Wide.size());
            slot.Indicator = static_cast<SQLLEN>(slot.Wide.size() * sizeof(char16_t));
            return;
        }
        case ValueKind::Bytes: {
            const auto bytes = value.GetBytes();
            slot.Binary.assign(bytes.begin(), bytes.end());
            slot.CType = SQL_C_BINARY;
            // The same split for binary data, where varbinary(n) ends at 8000 bytes.
            slot.SqlType = slot.Binary.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
            slot.ColumnSize = std::max<std::size_t>(1, slot.Binary.size());
            slot.Indicator = static_cast<SQLLEN>(slot.Binary.size());
            return;
        }
        case ValueKind::RowVersion: {
            std::uint64_t stamp = value.GetRowVersion().Stamp;
            slot.Binary.assign(8, 0);
            // The stamp is written with its highest byte first: 0x0102 gives six zero bytes, then
            // 01 and 02. ReadBinary puts it together in the same order.
            for (int i = 7; i >= 0; --i, stamp >>= 8) slot.Binary[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp);
            slot.CType = SQL_C_BINARY, slot.SqlType = SQL_BINARY, slot.ColumnSize = 8, slot.Indicator = 8;
            return;
        }
        default: throw Common::NotSupportedException("The parameter '" + parameter.ParameterName() + "' has a value of no SQL type.");
    }
}

// Returns the address the driver will read at execution. It points into the slot, so Fill must be
// finished and the slot left alone afterwards.
SQLPOINTER Buffer(BoundSlot& slot) noexcept {
    switch (slot.CType) {
        case SQL_C_SBIGINT: return &slot.Integer;
        case SQL_C_DOUBLE: return &slot.Real;
        case SQL_C_FLOAT: return &slot.Single;
        case SQL_C_WCHAR: return slot.Wide.data();
        case SQL_C_BINARY: return slot.Binary.data();
        default: return slot.Narrow.data();
    }
}

SQLLEN BufferLength(const BoundSlot& slot) noexcept {
    switch (slot.CType) {
        case SQL_C_WCHAR: return static_cast<SQLLEN>(slot.Wide.size() * sizeof(char16_t));
        case SQL_C_BINARY: return static_cast<SQLLEN>(slot.Binary.size());
        case SQL_C_CHAR: return static_cast<SQLLEN>(slot.Narrow.size());
        default: return 0;
    }
}

// ---- reading ----

struct Column {
    std::string Name;
    SQLSMALLINT SqlType = 0;
    SQLULEN Size = 0;
    bool Nullable = true;
    std::string TypeName;
    // Decides which C type ReadValue asks for and which kind of Value the caller gets.
    ValueKind Kind = ValueKind::String;
};

// Types without a case here are read as text, which the driver can produce for them.
ValueKind KindOf(SQLSMALLINT type, std::string_view typeName) noexcept {
    switch (type) {
        case SQL_BIT: return ValueKind::Boolean;
        case SQL_TINYINT: return ValueKind::Byte;
        case SQL_SMALLINT: return ValueKind::Int16;
        case SQL_INTEGER: return ValueKind::Int32;
        case SQL_BIGINT: return ValueKind::Int64;
        case SQL_REAL: return ValueKind::Single;
        case SQL_FLOAT:
        case SQL_DOUBLE: return ValueKind::Double;
        case SQL_DECIMAL:
        case SQL_NUMERIC: return ValueKind::Decimal;
        case SQL_GUID: return ValueKind::Guid;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_DATETIME: return ValueKind::DateTime;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            // A row version arrives as plain binary, so the type name alone tells it from other
            // binary columns.
            return typeName == "timestamp" || typeName == "rowversion" ? ValueKind::RowVersion : ValueKind::Bytes;
        default: return ValueKind::String;
    }
}

// The state of one execution's results; the reader and the command that made it share it.
struct Results {
    // Declared before Statement, so it is destroyed after it: the statement handle is freed while
    // its connection is still held.
    std::shared_ptr<OdbcConnection> Connection;
    // The connection's generation when the statement was made. A different number now means that
    // the handle is gone.
    std::uint64_t Generation = 0;
    std::unique_ptr<Handle> Statement;
    // Kept here so that the buffers the driver points at live as long as the statement.
    std::vector<BoundSlot> Slots;
    std::vector<Column> Columns;
    std::vector<Value> Row;
    // Stays -1 until a statement reports a count, which sets "no count" apart from 0 rows.
    std::int64_t RecordsAffected = -1;
    bool Closed = false;
    bool HasRow = false;
    // A row has been fetched ahead by HasRows and not yet taken by Read; PeekedRow tells whether
    // that fetch found one.
    bool Peeked = false;
    bool PeekedRow = false;

    Results() = default;
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;
    ~Results() {
        // Disconnecting freed the statements of the connection.
        if (Statement && Connection->Generation() != Generation) Statement->Forget();
    }

    bool Alive() const noexcept { return !Closed && Connection->State() != ConnectionState::Closed && Connection->Generation() == Generation; }
    SQLHSTMT Stmt() const noexcept { return Statement->Get(); }
    [[noreturn]] void Fail() { Connection->FailStatement(Stmt()); }

    void AddRowCount() {
        SQLLEN count = -1;
        // Counts add up over the batch: 3 rows inserted and 2 updated give 5. A negative count
        // means the driver does not know and is left out.
        if (SQL_SUCCEEDED(SQLRowCount(Stmt(), &count)) && count >= 0)
            RecordsAffected = (RecordsAffected < 0 ? 0 : RecordsAffected) + count;
    }
    // Moves to the next result of the batch; false when there is none.
    bool More() {
        // SQLMoreResults also discards what remains of the current result, so unread rows are
        // lost.
        const SQLRETURN rc = SQLMoreResults(Stmt());
        if (rc == SQL_NO_DATA) return false;
        if (!SQL_SUCCEEDED(rc)) Fail();
        return true;
    }
    // Skips statements without a result set; false when the batch ends first.
    bool SeekResultSet() {
        for (;;) {
            SQLSMALLINT count = 0;
            if (!SQL_SUCCEEDED(SQLNumResultCols(Stmt(), &count))) Fail();
            // A result with columns is a result set, even when it has no rows; a result without
            // columns can still carry a row count.
            if (count > 0) {
                Describe(count);
                return true;
            }
            AddRowCount();
            if (!More()) return false;
        }
    }
    void Describe(SQLSMALLINT count) {
        Columns.clear();
        // ODBC numbers columns from 1, while Columns and the reader's ordinals start at 0.
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0;
            Column column;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
            if (!SQL_SUCCEEDED(SQLDescribeColW(Stmt(), i, name, 255, &nameLength, &column.SqlType, &column.Size, &digits, &nullable)))
                Fail();
            column.Name = ToUtf8(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 255)));
            // Unknown nullability counts as nullable.
            column.Nullable = nullable != SQL_NO_NULLS;
            SQLWCHAR typeName[64] = {};
            SQLSMALLINT typeLength = 0;
            // A driver that cannot name the type is tolerated: the name stays empty, and a row
            // version would then be read as ordinary bytes.
            if (SQL_SUCCEEDED(SQLColAttributeW(Stmt(), i, SQL_DESC_TYPE_NAME, typeName, sizeof(typeName) - sizeof(SQLWCHAR), &typeLength, nullptr)))
                column.TypeName = ToUtf8(reinterpret_cast<const char16_t*>(typeName), static_cast<std::size_t>(std::max<SQLSMALLINT>(typeLength, 0)) / 2);
            column.Kind = KindOf(column.SqlType, column.TypeName);
            Columns.push_back(std::move(column));
        }
    }
    Value ReadText(SQLUSMALLINT ordinal) {
        std::u16string text;
        char16_t chunk[2048];
        for (;;) {
            SQLLEN indicator = 0;
            // Long values come in pieces: repeated calls for the same column continue where the
            // last one stopped. SQL_SUCCESS marks the last piece, and a cut piece comes back with
            // SQL_SUCCESS_WITH_INFO.
            const SQLRETURN rc = SQLGetData(Stmt(), ordinal, SQL_C_WCHAR, chunk, sizeof(chunk), &indicator);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) Fail();
            if (indicator == SQL_NULL_DATA) return Value::DbNull();
            // The driver ends each piece with a null unit, so 2048 units hold 2047 of text.
            const std::size_t room = sizeof(chunk) / sizeof(char16_t) - 1;
            // The indicator tells what was left before this call, in bytes. A text of 5000 units
            // reports 10000, then 5906, then 1812, and is appended as 2047, 2047 and 906.
            const std::size_t got = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / 2 > room
                                        ? room
                                        : static_cast<std::size_t>(indicator) / 2;
            text.append(chunk, got);
            if (rc == SQL_SUCCESS) break;
        }
        // Converting after the last piece keeps surrogate pairs whole that were split between two
        // pieces.
        return Value(ToUtf8(text.data(), text.size()));
    }
    Value ReadBinary(SQLUSMALLINT ordinal, bool rowVersion) {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(Stmt(), ordinal, SQL_C_BINARY, chunk, sizeof(chunk), &indicator);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) Fail();
            if (indicator == SQL_NULL_DATA) return Value::DbNull();
            // Binary pieces have no terminator and fill the whole chunk: 10000 bytes arrive as
            // 4096, 4096 and 1808.
            const std::size_t got = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > sizeof(chunk)
                                        ? sizeof(chunk)
                                        : static_cast<std::size_t>(indicator);
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (rc == SQL_SUCCESS) break;
        }
        if (!rowVersion) return Value::FromBytes(bytes);
        std::uint64_t stamp = 0;
        // The first byte is the highest, so the bytes 01 02 at the end give 0x0102, and stamps
        // compare in the order the server counts.
        for (const std::uint8_t byte : bytes) stamp = (stamp << 8) | byte;
        return Value(RowVersionStamp{stamp});
    }
    template <class T>
    bool ReadFixed(SQLUSMALLINT ordinal, SQLSMALLINT type, T& target) {
        SQLLEN indicator = 0;
        // Fixed-size types arrive in one call. False means null, in which case the target is not
        // to be used.
        if (!SQL_SUCCEEDED(SQLGetData(Stmt(), ordinal, type, &target, sizeof(T), &indicator))) Fail();
        return indicator != SQL_NULL_DATA;
    }
    Value ReadValue(SQLUSMALLINT ordinal, const Column& column) {
        switch (column.Kind) {
            case ValueKind::Boolean: {
                unsigned char bit = 0;
                return ReadFixed(ordinal, SQL_C_BIT, bit) ? Value(bit != 0) : Value::DbNull();
            }
            case ValueKind::Byte: {
                unsigned char byte = 0;
                return ReadFixed(ordinal, SQL_C_UTINYINT, byte) ? Value(static_cast<std::uint8_t>(byte)) : Value::DbNull();
            }
            case ValueKind::Int16: {
                SQLSMALLINT number = 0;
                return ReadFixed(ordinal, SQL_C_SSHORT, number) ? Value(static_cast<std::int16_t>(number)) : Value::DbNull();
            }
            case ValueKind::Int32: {
                SQLINTEGER number = 0;
                return ReadFixed(ordinal, SQL_C_SLONG, number) ? Value(static_cast<std::int32_t>(number)) : Value::DbNull();
            }
            case ValueKind::Int64: {
                SQLBIGINT number = 0;
                return ReadFixed(ordinal, SQL_C_SBIGINT, number) ? Value(static_cast<std::int64_t>(number)) : Value::DbNull();
            }
            case ValueKind::Single: {
                float number = 0;
                return ReadFixed(ordinal, SQL_C_FLOAT, number) ? Value(number) : Value::DbNull();
            }
            case ValueKind::Double: {
                double number = 0;
                return ReadFixed(ordinal, SQL_C_DOUBLE, number) ? Value(number) : Value::DbNull();
            }
            case ValueKind::DateTime: {
                SQL_TIMESTAMP_STRUCT time{};
                if (!ReadFixed(ordinal, SQL_C_TYPE_TIMESTAMP, time)) return Value::DbNull();
                return Value(DateTime::FromParts(time.year, time.month, time.day, time.hour, time.minute, time.second,
                                                 static_cast<std::int64_t>(time.fraction) / 100));
            }
            case ValueKind::Bytes:
            case ValueKind::RowVersion: return ReadBinary(ordinal, column.Kind == ValueKind::RowVersion);
            case ValueKind::Decimal:
            case ValueKind::Guid: {
                // Decimals and GUIDs are read as text and parsed, so a decimal does not pass
                // through a binary floating-point number on its way in.
                const Value text = ReadText(ordinal);
                return text.IsNull() ? text : DataType::Of(column.Kind).Convert(text);
            }
            default: return ReadText(ordinal);
        }
    }
    bool Fetch() {
        const SQLRETURN rc = SQLFetch(Stmt());
        if (rc == SQL_NO_DATA) return false;
        if (!SQL_SUCCEEDED(rc)) Fail();
        // The whole row is read at once, from left to right, because many drivers let SQLGetData
        // move forward through the columns just once. Callers can then ask for fields in any order
        // and repeatedly.
        Row.clear();
        for (std::size_t i = 0; i < Columns.size(); ++i)
            Row.push_back(ReadValue(static_cast<SQLUSMALLINT>(i + 1), Columns[i]));
        return true;
    }
    void Close() noexcept {
        if (Closed) return;
        Closed = true;
        // Closes the cursor so that the connection can run other statements; the handle itself is
        // freed with the Results. After a disconnect the handle is already gone and must not be
        // touched.
        if (Connection->Generation() == Generation && Statement) SQLFreeStmt(Stmt(), SQL_CLOSE);
    }
};

class OdbcDataReader final : public DbDataReader {
public:
    explicit OdbcDataReader(std::shared_ptr<Results> results) : m_results(std::move(results)) {}
    ~OdbcDataReader() override { Close(); }

    bool Read() override {
        CheckOpen();
        // The row fetched ahead by HasRows is handed out first; fetching again would skip it.
        if (m_results->Peeked) {
            m_results->Peeked = false;
            m_results->HasRow = m_results->PeekedRow;
            return m_results->HasRow;
        }
        m_results->HasRow = m_results->Fetch();
        return m_results->HasRow;
    }
    bool NextResult() override {
        CheckOpen();
        // The current row belongs to the result being left, so it is given up even if no further
        // result follows.
        m_results->HasRow = false;
        m_results->Peeked = false;
        if (!m_results->More()) return false;
        return m_results->SeekResultSet();
    }
    void Close() noexcept override {
        if (m_results) m_results->Close();
    }
    // A closed connection closes the reader too, although Close was not called on it.
    bool IsClosed() const noexcept override { return !m_results->Alive(); }
    bool HasRows() const override {
        CheckOpen();
        // While a row is current the answer is known. Otherwise one row is fetched and remembered,
        // so a second call does not move the cursor again.
        if (m_results->HasRow || m_results->Peeked) return m_results->HasRow || m_results->PeekedRow;
        m_results->PeekedRow = m_results->Fetch();
        m_results->Peeked = true;
        return m_results->PeekedRow;
    }
    std::int64_t RecordsAffected() const noexcept override { return m_results->RecordsAffected; }
    std::int32_t FieldCount() const override { return static_cast<std::int32_t>(m_results->Columns.size()); }
    const std::string& GetName(std::int32_t ordinal) const override { return ColumnAt(ordinal).Name; }
    std::int32_t GetOrdinal(std::string_view name) const override {
        const auto& columns = m_results->Columns;
        // An exact match wins over one that ignores case: with columns "ID" and "id", asking for
        // "id" gives 1, while "Id" gives 0.
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].Name == name) return static_cast<std::int32_t>(i);
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (NamesEqual(columns[i].Name, name)) return static_cast<std::int32_t>(i);
        throw Common::ArgumentOutOfRangeException("name", "The result has no column '" + std::string(name) + "'.");
    }
    ValueKind GetFieldKind(std::int32_t ordinal) const override { return ColumnAt(ordinal).Kind; }
    std::string GetDataTypeName(std::int32_t ordinal) const override { return ColumnAt(ordinal).TypeName; }
    std::vector<DbColumnSchema> GetColumnSchema() const override {
        std::vector<DbColumnSchema> schema;
        for (std::size_t i = 0; i < m_results->Columns.size(); ++i) {
            const Column& column = m_results->Columns[i];
            DbColumnSchema entry;
            entry.ColumnName = column.Name;
            entry.ColumnOrdinal = static_cast<std::int32_t>(i);
            entry.DataKind = column.Kind;
            entry.DataTypeName = column.TypeName;
            entry.AllowDBNull = column.Nullable;
            // -1 stands for a size that is unknown, reported as 0, or too large for 32 bits.
            entry.ColumnSize = column.Size > 0 && column.Size < 0x7FFFFFFF ? static_cast<std::int32_t>(column.Size) : -1;
            schema.push_back(std::move(entry));
        }
        return schema;
    }
    Value GetValue(std::int32_t ordinal) const override {
        // Called for its range check, so a bad ordinal is reported before a missing row.
        ColumnAt(ordinal);
        // A row fetched ahead is already in Row, but it is not current until Read takes it.
        if (!m_results->HasRow || m_results->Peeked) throw Common::InvalidOperationException("The reader has no current row.");
        return m_results->Row[static_cast<std::size_t>(ordinal)];
    }
    bool IsDBNull(std::int32_t ordinal) const override { return GetValue(ordinal).IsNull(); }

private:
    void CheckOpen() const {
        if (!m_results->Alive()) throw Common::InvalidOperationException("The reader is closed.");
    }
    const Column& ColumnAt(std::int32_t ordinal) const {
        if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= m_results->Columns.size())
            throw Common::ArgumentOutOfRangeException("ordinal", "The ordinal is outside the result's columns.");
        return m_results->Columns[static_cast<std::size_t>(ordinal)];
    }

    std::shared_ptr<Results> m_results;
};

// ---- command ----

class OdbcCommand final : public DbCommand {
public:
    explicit OdbcCommand(std::shared_ptr<OdbcConnection> connection) : m_connection(std::move(connection)) {}
    // A reader the command made keeps reading after the command is gone.
    ~OdbcCommand() override = default;

    void SetCommandText(std::string text) override {
        DbCommand::SetCommandText(std::move(text));
        // The rows text belongs to the old command text and must be set again after this call. The
        // version is set to a number the counter will not reach in practice, which forces a new
        // translation.
        m_rowHead.clear();
        m_rowEntry.clear();
        m_rowsPerExecution = 1;
        m_translatedVersion = ~std::uint64_t{0};
    }
    std::shared_ptr<DbConnection> Connection() const noexcept override { return m_connection; }
    // Translates the parameters ahead of time; nothing is sent to the server.
    void Prepare() override { Translated(); }
    std::int64_t ExecuteNonQuery() override {
        const auto results = Run(Translated(), {});
        std::int64_t total = -1;
        // The batch is walked to its end, because an error in a later statement shows up only when
        // its result is reached. Result sets are passed over without adding to the count.
        do {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(results->Stmt(), &columns);
            if (columns == 0) results->AddRowCount();
        } while (results->More());
        total = results->RecordsAffected;
        results->Close();
        return total;
    }
    void SetRowsText(std::string head, std::string row, std::size_t rowsPerExecution) override {
        m_rowHead = std::move(head);
        m_rowEntry = std::move(row);
        m_rowsPerExecution = std::max<std::size_t>(1, rowsPerExecution);
    }
    std::size_t RowsPerExecution() const noexcept override {
        // Several rows can share one execution only if the row text has a marker for every
        // parameter: "(?,?)" fits a command with 2 parameters and no other.
        if (m_rowEntry.empty() || static_cast<std::size_t>(std::count(m_rowEntry.begin(), m_rowEntry.end(), '?')) != Parameters().Count())
            return 1;
        return m_rowsPerExecution;
    }
    std::int64_t ExecuteNonQueryRows(std::span<const std::span<const Value* const>> rows) override {
        // A single row, or a command without usable rows text, takes the base class's route.
        if (rows.size() == 1 || RowsPerExecution() == 1) return DbCommand::ExecuteNonQueryRows(rows);
        if (rows.size() > RowsPerExecution()) throw Common::ArgumentException("Too many rows for one execution.", "rows");
        TranslatedText text;
        text.Text = m_rowHead;
        std::vector<const Value*> values;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].size() != Parameters().Count())
                throw Common::ArgumentException("One value is needed for each parameter of the command.", "rows");
            if (r != 0) text.Text += ',';
            text.Text += m_rowEntry;
            for (std::size_t i = 0; i < rows[r].size(); ++i) {
                // The rows text already holds "?" markers, so just the order is built here. Two
                // rows of two parameters give "(?,?),(?,?)" with order 0, 1, 0, 1 and four values
                // beside it.
                text.Order.push_back(i);
                values.push_back(rows[r][i]);
            }
        }
        const auto results = Run(text, values);
        do {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(results->Stmt(), &columns);
            if (columns == 0) results->AddRowCount();
        } while (results->More());
        const std::int64_t total = results->RecordsAffected;
        results->Close();
        return total;
    }
    Value ExecuteScalar() override {
        const auto results = Run(Translated(), {});
        Value value;
        // A batch without a result set, or with an empty first one, gives a default Value. Row has
        // at least one field here, since SeekResultSet stops at results with columns.
        if (results->SeekResultSet() && results->Fetch()) value = results->Row.at(0);
        results->Close();
        return value;
    }
    std::unique_ptr<DbDataReader> ExecuteReader() override {
        auto results = Run(Translated(), {});
        if (!results->SeekResultSet()) results->Columns.clear();
        // Held weakly: the reader decides how long the results live, while the command can still
        // cancel or close them.
        m_reader = results;
        return std::make_unique<OdbcDataReader>(std::move(results));
    }
    void Cancel() noexcept override {
        if (const auto results = m_reader.lock(); results && results->Alive()) SQLCancel(results->Stmt());
    }

private:
    const TranslatedText& Translated() {
        // The translation is reused while the parameter layout is unchanged. Changing a value
        // alone does not need a new one, because values are read at binding time.
        if (m_translatedVersion != Parameters().Version() || m_translated.Text.empty()) {
            m_translated = TranslateParameters(CommandText(), Parameters());
            m_translatedVersion = Parameters().Version();
        }
        return m_translated;
    }
    void EndReader() noexcept {
        // Running the command again closes the reader of its previous run.
        if (const auto results = m_reader.lock()) results->Close();
        m_reader.reset();
    }
    void CheckTransaction() const {
        const OdbcTransaction* pending = m_connection->PendingTransaction();
        const std::shared_ptr<DbTransaction> mine = Transaction();
        // While a transaction is pending on the connection, the command must carry that same one,
        // compared by address; a command without any is refused too.
        if (pending != nullptr && mine.get() != pending)
            throw Common::InvalidOperationException("The command must run in the connection's pending transaction.");
        // A transaction that has ended does not stop the command, which then runs in autocommit
        // mode.
        if (pending == nullptr && mine && mine->IsPending())
            throw Common::InvalidOperationException("The command's transaction belongs to another connection.");
    }
    // values[i], when given, stands for the value of the parameter at text.Order[i].
    std::shared_ptr<Results> Run(const TranslatedText& text, const std::vector<const Value*>& values) {
        // A broken connection is refused as well, not just a closed one.
        if (m_connection->State() != ConnectionState::Open) throw Common::InvalidOperationException("The connection is not open.");
        CheckTransaction();
        EndReader();
        auto results = std::make_shared<Results>();
        results->Connection = m_connection;
        // Recorded before the statement is made, so that the Results can later tell whether the
        // connection was closed underneath it.
        results->Generation = m_connection->Generation();
        results->Statement = std::make_unique<Handle>(SQL_HANDLE_STMT, m_connection->Dbc());
        // When this time runs out the driver reports HYT00, which Fail turns into
        // DbTimeoutException. For ODBC 0 means no limit.
        SQLSetStmtAttr(results->Stmt(), SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(CommandTimeout())), 0);
        // Sized once before binding. Growing the vector later would move slots whose addresses the
        // driver already holds.
        results->Slots.resize(text.Order.size());
        // One slot is bound for each marker, not for each parameter: a name used twice in the text
        // is bound twice. ODBC counts markers from 1.
        for (std::size_t i = 0; i < text.Order.size(); ++i) {
            const DbParameter& parameter = Parameters()[text.Order[i]];
            BoundSlot& slot = results->Slots[i];
            Fill(slot, parameter, values.empty() || values[i] == nullptr ? parameter.Value() : *values[i]);
            if (!SQL_SUCCEEDED(SQLBindParameter(results->Stmt(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, slot.CType,
                                                slot.SqlType, slot.ColumnSize, slot.Digits, Buffer(slot), BufferLength(slot),
                                                &slot.Indicator)))
                results->Fail();
        }
        std::u16string wide = ToUtf16(text.Text);
        const SQLRETURN rc = SQLExecDirectW(results->Stmt(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
        // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that touched no rows, so it is not
        // a failure.
        if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) results->Fail();
        return results;
    }

    std::shared_ptr<OdbcConnection> m_connection;
    TranslatedText m_translated;
    std::uint64_t m_translatedVersion = ~std::uint64_t{0};
    std::weak_ptr<Results> m_reader;
    std::string m_rowHead;
    std::string m_rowEntry;
    std::size_t m_rowsPerExecution = 1;
};

std::unique_ptr<DbCommand> OdbcConnection::CreateCommand() {
    // The command shares ownership, so the connection lives at least as long as its commands.
    return std::make_unique<OdbcCommand>(std::static_pointer_cast<OdbcConnection>(shared_from_this()));
}

bool IsNameByte(unsigned char c) noexcept {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so names with letters such as "é"
    // stay in one piece.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '#' ||
           c == '$' || c >= 0x80;
}

}  // namespace

// Replaces known "@name" references by "?" and records which parameter each marker stands for.
// With parameters a and b, the text "@a, '@a', @@ROWCOUNT, @b, @a" becomes "?, '@a', @@ROWCOUNT,
// ?, ?" with order 0, 1, 0. Quoted parts and comments are copied unchanged.
TranslatedText TranslateParameters(std::string_view text, const DbParameterCollection& parameters) {
    TranslatedText out;
    out.Text.reserve(text.size());
    std::size_t i = 0;
    const auto copyUntil = [&](std::string_view close, bool doubledEscapes) {
        // Copies a quoted part up to and including its closing mark.
        const char first = close.front();
        while (i < text.size()) {
            if (text.compare(i, close.size(), close) == 0) {
                out.Text.append(close);
                i += close.size();
                // A doubled closing mark stands for the character itself, so 'it''s' and [a]]b] go
                // on to their real end. A part that is not closed runs to the end of the text.
                if (doubledEscapes && i < text.size() && text[i] == first) {
                    out.Text += text[i++];
                    continue;
                }
                return;
            }
            out.Text += text[i++];
        }
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '[') {
            out.Text += c;
            ++i;
            // For quotes the closing mark equals the opening one, so a view of the character just
            // passed serves as the mark.
            copyUntil(c == '[' ? "]" : std::string_view(&text[i - 1], 1), true);
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            copyUntil("\n", false);
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            out.Text += "/*";
            i += 2;
            copyUntil("*/", false);
        } else if (c == '@') {
            std::size_t end = i + 1;
            // Two at signs begin a system function such as @@ROWCOUNT, which is copied even if a
            // parameter has the same name.
            if (end < text.size() && text[end] == '@') ++end;
            const bool system = end == i + 2;
            while (end < text.size() && IsNameByte(static_cast<unsigned char>(text[end]))) ++end;
            const std::string_view name = text.substr(i, end - i);
            // A lone "@" is not looked up, because its empty name would match a nameless
            // parameter.
            const std::ptrdiff_t index = system || name.size() < 2 ? -1 : parameters.IndexOf(name);
            if (index >= 0) {
                out.Text += '?';
                out.Order.push_back(static_cast<std::size_t>(index));
            } else {
                // Names that are no parameters, such as variables declared in the batch, stay as
                // they are.
                out.Text.append(name);
            }
            i = end;
        } else {
            out.Text += c;
            ++i;
        }
    }
    return out;
}

OdbcClient::OdbcClient() = default;

OdbcClient::~OdbcClient() = default;

std::shared_ptr<DbConnection> OdbcClient::CreateConnection(std::string_view connectionString) const {
    // The connection must be owned by a shared_ptr, since it later hands out shared references to
    // itself. The string is checked here, but nothing is opened until Open.
    return std::make_shared<OdbcConnection>(std::string(connectionString));
}

bool OdbcClient::IsClientConnection(const DbConnection& connection) const noexcept {
    // The test is on the type, so a connection made by another OdbcClient object counts too.
    return dynamic_cast<const OdbcConnection*>(&connection) != nullptr;
}

}  // namespace Veltrane::Oristal::Data::Client::Odbc
