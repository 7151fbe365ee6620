// Connection strings of the SQLite driver. Keywords (any case):
//   "Data Source"   the database file; ":memory:" for a private in-memory database. Required.
//                   It is always a path: a name beginning with "file:" is not read as a URI.
//   "Mode"          ReadWriteCreate (default: create the file when missing), ReadWrite (the file
//                   must exist) or ReadOnly.
//   "Busy Timeout"  milliseconds to wait for another connection's lock before failing with
//                   SQLITE_BUSY; default 5000, 0 fails at once.
//   "Locking Mode"  Normal (default: the connection shares the file with other connections) or
//                   Exclusive (the connection locks the file when it opens and keeps the lock
//                   until it closes: no other connection can read or write the file meanwhile;
//                   a ReadOnly connection keeps a shared lock, which stops writers only).
// Other keywords are refused, so that a misspelt one does not pass unnoticed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/dbclient/DbConnectionStringBuilder.h>

namespace Veltrane::Oristal::Data::Client::Sqlite {

enum class SqliteOpenMode {
    ReadWriteCreate,
    ReadWrite,
    ReadOnly,
};

enum class SqliteLockingMode {
    Normal,
    Exclusive,
};

class SqliteConnectionStringBuilder : public DbConnectionStringBuilder {
public:
    static constexpr std::string_view DataSourceKey = "Data Source";
    static constexpr std::string_view ModeKey = "Mode";
    static constexpr std::string_view BusyTimeoutKey = "Busy Timeout";
    static constexpr std::string_view LockingModeKey = "Locking Mode";
    static constexpr std::int32_t DefaultBusyTimeout = 5000;

    SqliteConnectionStringBuilder() = default;
    // FormatException for text that is no connection string; ArgumentException for a keyword
    // this driver does not know or a value it cannot use.
    explicit SqliteConnectionStringBuilder(std::string_view connectionString);
    ~SqliteConnectionStringBuilder() override;

    std::string DataSource() const;
    void SetDataSource(std::string_view path) { SetItem(DataSourceKey, path); }
    SqliteOpenMode Mode() const;
    void SetMode(SqliteOpenMode mode);
    std::int32_t BusyTimeout() const;
    void SetBusyTimeout(std::int32_t milliseconds);
    SqliteLockingMode LockingMode() const;
    void SetLockingMode(SqliteLockingMode mode);

    // ArgumentException for a keyword this driver does not know or a value it cannot use.
    void Validate() const;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
