// A connection to one database. Connections are held by std::shared_ptr: the commands,
// transactions and readers made from a connection keep it alive (not open) for as long as they
// live, so none of them can outlive it. Close() ends every reader and prepared statement of the
// connection and rolls back its pending transaction; the commands stay usable and prepare
// themselves again after the next Open().
#pragma once

#include <memory>
#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/dbclient/DbEnums.h>

namespace Veltrane::Oristal::Data::Client {

class DbCommand;
class DbTransaction;

// A connection to one database.
class KIV_API DbConnection : public std::enable_shared_from_this<DbConnection> {
public:
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;
    virtual ~DbConnection();

    // The connection string as given, passwords included: not for messages or traces.
    virtual const std::string& ConnectionString() const noexcept = 0;
    // InvalidOperationException unless the connection is closed; ArgumentException or
    // FormatException for a string the driver cannot use.
    virtual void SetConnectionString(std::string connectionString) = 0;

    virtual ConnectionState State() const noexcept = 0;
    bool IsOpen() const noexcept { return State() == ConnectionState::Open; }

    // InvalidOperationException when already open; DbException when the database cannot be
    // reached or is not a database.
    virtual void Open() = 0;
    // Does nothing on a closed connection; never throws.
    virtual void Close() noexcept = 0;

    // One transaction at a time: InvalidOperationException while one is pending or the
    // connection is not open.
    std::shared_ptr<DbTransaction> BeginTransaction() { return BeginTransaction(IsolationLevel::Unspecified); }
    virtual std::shared_ptr<DbTransaction> BeginTransaction(IsolationLevel level) = 0;
    // The pending transaction, or none.
    virtual std::shared_ptr<DbTransaction> CurrentTransaction() const noexcept = 0;

    // A command on this connection; the connection need not be open yet.
    virtual std::unique_ptr<DbCommand> CreateCommand() = 0;

    // The name of the database within its server or file ("main" for SQLite).
    virtual std::string Database() const = 0;
    // The server or file the connection reaches.
    virtual std::string DataSource() const = 0;
    // InvalidOperationException when the connection is not open.
    virtual std::string ServerVersion() const = 0;

protected:
    DbConnection() = default;
};

}  // namespace Veltrane::Oristal::Data::Client
