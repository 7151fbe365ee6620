/*
 * Ends a SQLite transaction through its connection and keeps the pending flag in step with
 * SQLite's own state. Commit and Rollback both check that state first, run their control
 * statement, and then call MarkEnded, which tells the connection. If the statement fails while
 * SQLite still holds the transaction open, the object stays pending, so the caller can try again
 * or roll back.
 */
#include "sqlite/driver/SqliteTransaction.h"

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/dbclient/DbException.h>

#include "sqlite/driver/SqliteConnection.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

SqliteTransaction::SqliteTransaction(std::shared_ptr<SqliteConnection> connection) noexcept
    : m_connection(std::move(connection)) {}

SqliteTransaction::~SqliteTransaction() {
    if (!m_pending) return;
    try {
        Rollback();
    } catch (...) {
        // A destructor does not throw; the connection rolls back what is left when it closes.
        Common::TraceSwallowedException();
        MarkEnded();
    }
}

std::shared_ptr<DbConnection> SqliteTransaction::Connection() const noexcept {
    return m_pending ? m_connection : nullptr;
}

void SqliteTransaction::CheckPending() {
    if (!m_pending) throw Common::InvalidOperationException("The transaction has already been committed or rolled back.");
    m_connection->CheckOpen();
    // Autocommit is off only inside a transaction, so nonzero here means that SQL run on the
    // connection, such as a plain COMMIT, has already ended it.
    if (sqlite3_get_autocommit(m_connection->Handle()) != 0) {
        MarkEnded();
        throw Common::InvalidOperationException("The transaction was ended by a statement of its own.");
    }
}

void SqliteTransaction::Commit() {
    CheckPending();
    m_connection->BeginCall(0);
    try {
        m_connection->ExecuteControl("COMMIT");
    } catch (...) {
        // Some failures (disk full, I/O errors) roll the transaction back by themselves.
        if (m_connection->Handle() == nullptr || sqlite3_get_autocommit(m_connection->Handle()) != 0) MarkEnded();
        throw;
    }
    MarkEnded();
}

void SqliteTransaction::Rollback() {
    CheckPending();
    m_connection->BeginCall(0);
    try {
        m_connection->ExecuteControl("ROLLBACK");
    } catch (...) {
        // The null test comes first because sqlite3_get_autocommit needs an open handle.
        if (m_connection->Handle() == nullptr || sqlite3_get_autocommit(m_connection->Handle()) != 0) MarkEnded();
        throw;
    }
    MarkEnded();
}

void SqliteTransaction::MarkEnded() noexcept {
    if (!m_pending) return;
    // Cleared before the call, so that EndTransaction runs at most once per transaction.
    m_pending = false;
    m_connection->EndTransaction();
}

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
