// A transaction of a SqliteConnection, begun with BEGIN IMMEDIATE (see SqliteConnection.h).
#pragma once

#include <memory>

#include <kiv/dbclient/DbTransaction.h>

namespace Veltrane::Oristal::Data::Client::Sqlite {

class SqliteConnection;

class SqliteTransaction final : public DbTransaction {
public:
    ~SqliteTransaction() override;

    void Commit() override;
    void Rollback() override;
    Client::IsolationLevel IsolationLevel() const noexcept override { return Client::IsolationLevel::Serializable; }
    std::shared_ptr<DbConnection> Connection() const noexcept override;
    bool IsPending() const noexcept override { return m_pending; }

private:
    friend class SqliteConnection;

    explicit SqliteTransaction(std::shared_ptr<SqliteConnection> connection) noexcept;
    // Throws unless the transaction is still open; marks it ended first if SQLite has already left
    // it.
    void CheckPending();
    void MarkEnded() noexcept;

    // Kept after the end too, so the connection object lives at least as long as this one.
    std::shared_ptr<SqliteConnection> m_connection;
    // Goes to false once, in MarkEnded, and never back; while true, the destructor rolls back.
    bool m_pending = true;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
