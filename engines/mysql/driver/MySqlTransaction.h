// A transaction of a MySqlConnection: START TRANSACTION with the isolation level asked for
// (read committed when unspecified), ended by COMMIT or ROLLBACK. Statements that commit on
// their own (DDL) end it on the server; the driver then reports it as no longer pending.
#pragma once

#include <memory>

#include <kiv/dbclient/DbTransaction.h>

namespace Veltrane::Oristal::Data::Client::MySql {

class MySqlConnection;

class MySqlTransaction final : public DbTransaction {
public:
    MySqlTransaction(std::shared_ptr<MySqlConnection> connection, Client::IsolationLevel level) noexcept;
    ~MySqlTransaction() override;

    void Commit() override;
    void Rollback() override;
    Client::IsolationLevel IsolationLevel() const noexcept override { return m_level; }
    std::shared_ptr<DbConnection> Connection() const noexcept override;
    bool IsPending() const noexcept override;

private:
    friend class MySqlConnection;

    void End(const char* sql);
    void MarkEnded() noexcept;

    std::shared_ptr<MySqlConnection> m_connection;
    Client::IsolationLevel m_level;
    bool m_pending = true;
};

}  // namespace Veltrane::Oristal::Data::Client::MySql
