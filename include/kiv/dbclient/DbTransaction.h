// A transaction on one connection. It ends with Commit() or Rollback(); a transaction destroyed
// while still pending is rolled back. After it ended, Connection() is none and a second Commit()
// or Rollback() is an InvalidOperationException. A Commit() that fails leaves the transaction
// pending, so that the caller can roll it back (or let the destructor do it).
#pragma once

#include <memory>

#include <kiv/common/KivApi.h>
#include <kiv/dbclient/DbEnums.h>

namespace Veltrane::Oristal::Data::Client {

class DbConnection;

// A transaction on one connection.
class KIV_API DbTransaction {
public:
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;
    virtual ~DbTransaction();

    virtual void Commit() = 0;
    virtual void Rollback() = 0;

    // The level the database actually gives the transaction, which may be stronger than asked.
    virtual Client::IsolationLevel IsolationLevel() const noexcept = 0;
    // The connection while the transaction is pending, else none.
    virtual std::shared_ptr<DbConnection> Connection() const noexcept = 0;
    virtual bool IsPending() const noexcept = 0;

protected:
    DbTransaction() = default;
};

}  // namespace Veltrane::Oristal::Data::Client
