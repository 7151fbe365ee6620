/*
 * Checks how transactions on a SQLite connection begin, end and lock out other connections. Each
 * test starts with an empty table t and writes through the fixture's connection or a second one to
 * the same file. Count then shows what was really committed, because it reads through a connection
 * of its own. The locking tests set Busy Timeout on the second connection to choose between
 * failing at once and waiting.
 */
#include <chrono>
#include <thread>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbTransaction.h>

#include "SqliteTestSupport.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
namespace {

using Common::InvalidOperationException;

class SqliteTransactionTest : public SqliteTest {
protected:
    void SetUp() override {
        m_connection = Connect();
        Execute(m_connection, "CREATE TABLE t (a INTEGER)");
    }

    // Inserts a row as part of transaction (or of none).
    void Insert(const std::shared_ptr<SqliteConnection>& connection, std::int64_t a,
                const std::shared_ptr<DbTransaction>& transaction = nullptr) {
        auto insert = Command(connection, "INSERT INTO t VALUES (@a)");
        insert->SetTransaction(transaction);
        insert->Parameters().AddWithValue("@a", Value(a));
        insert->ExecuteNonQuery();
    }

    // Opens a new connection for each call, so rows that m_connection has written but not
    // committed are not counted.
    Value Count() { return Scalar(Connect(), "SELECT count(*) FROM t"); }

    std::shared_ptr<SqliteConnection> m_connection;
};

TEST_F(SqliteTransactionTest, CommitKeepsAndRollbackDiscards) {
    auto transaction = m_connection->BeginTransaction();
    EXPECT_EQ(m_connection->CurrentTransaction(), transaction);
    EXPECT_EQ(transaction->Connection(), m_connection);
    EXPECT_EQ(transaction->IsolationLevel(), IsolationLevel::Serializable);
    Insert(m_connection, 1, transaction);
    transaction->Commit();
    EXPECT_FALSE(transaction->IsPending());
    // Ending a transaction detaches it from its connection on both sides, and a second attempt to
    // end it is an error, not a silent no-op.
    EXPECT_EQ(transaction->Connection(), nullptr);
    EXPECT_EQ(m_connection->CurrentTransaction(), nullptr);
    EXPECT_THROW(transaction->Commit(), InvalidOperationException);
    EXPECT_THROW(transaction->Rollback(), InvalidOperationException);
    EXPECT_EQ(Count(), Value(1L));

    auto second = m_connection->BeginTransaction(IsolationLevel::ReadCommitted);
    Insert(m_connection, 2, second);
    second->Rollback();
    // Still 1: row 2 was discarded, and the row committed earlier is untouched.
    EXPECT_EQ(Count(), Value(1L));
}

TEST_F(SqliteTransactionTest, PendingTransactionRollsBackWhenDestroyed) {
    {
        auto transaction = m_connection->BeginTransaction(IsolationLevel::Serializable);
        Insert(m_connection, 1, transaction);
    }
    // The block dropped the last handle, so destruction alone rolled back. The connection must not
    // keep the transaction alive, or it would stay pending here.
    EXPECT_EQ(m_connection->CurrentTransaction(), nullptr);
    EXPECT_EQ(Count(), Value(0L));
    // Outside a transaction the insert commits by itself, which also shows that the rollback left
    // the connection usable.
    Insert(m_connection, 2);
    EXPECT_EQ(Count(), Value(1L));
}

TEST_F(SqliteTransactionTest, ClosingTheConnectionRollsBack) {
    auto transaction = m_connection->BeginTransaction();
    Insert(m_connection, 1, transaction);
    m_connection->Close();
    EXPECT_FALSE(transaction->IsPending());
    EXPECT_EQ(Count(), Value(0L));
    m_connection->Open();
    // The same connection object can be opened again and carries nothing over from the transaction
    // that closing ended.
    EXPECT_NO_THROW(m_connection->BeginTransaction()->Commit());
}

TEST_F(SqliteTransactionTest, OneTransactionAtATime) {
    auto transaction = m_connection->BeginTransaction();
    EXPECT_THROW(m_connection->BeginTransaction(), InvalidOperationException);
    transaction->Commit();
    EXPECT_NO_THROW(m_connection->BeginTransaction());
}

TEST_F(SqliteTransactionTest, CommandsMustRunInThePendingTransaction) {
    auto transaction = m_connection->BeginTransaction();
    // Two mismatches are refused: first a command without a transaction while one is pending, then
    // a command on one connection carrying the transaction of another.
    EXPECT_THROW(Insert(m_connection, 1), InvalidOperationException);
    auto other = Connect(";Busy Timeout=0");
    EXPECT_THROW(Insert(other, 1, transaction), InvalidOperationException);
    Insert(m_connection, 1, transaction);
    transaction->Commit();
    // A transaction that has ended counts as none.
    EXPECT_NO_THROW(Insert(m_connection, 2, transaction));
    EXPECT_EQ(Count(), Value(2L));
}

TEST_F(SqliteTransactionTest, BeginImmediateTakesTheWriteLockAtOnce) {
    auto transaction = m_connection->BeginTransaction();
    auto other = Connect(";Busy Timeout=0");
    // Before this transaction wrote anything, nobody else can write...
    try {
        Insert(other, 1);
        FAIL();
    } catch (const DbException& e) {
        // The low byte of an extended SQLite result code is the primary code.
        // SQLITE_BUSY_SNAPSHOT, for example, is 517, and 517 & 0xFF is 5, which is SQLITE_BUSY.
        EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_BUSY);
        EXPECT_EQ(e.SqlState(), "HYT00");
    }
    EXPECT_THROW(other->BeginTransaction(), DbException);
    // A begin that failed must leave no half-started transaction on the connection; the insert
    // further down depends on that.
    EXPECT_EQ(other->CurrentTransaction(), nullptr);
    // ...but others can still read.
    EXPECT_EQ(Scalar(other, "SELECT count(*) FROM t"), Value(0L));
    Insert(m_connection, 1, transaction);
    transaction->Commit();
    Insert(other, 2);
    EXPECT_EQ(Count(), Value(2L));
}

TEST_F(SqliteTransactionTest, AWriterWaitsForTheLockWithinItsBusyTimeout) {
    auto transaction = m_connection->BeginTransaction();
    Insert(m_connection, 1, transaction);
    auto other = Connect(";Busy Timeout=10000");
    // The commit has to come from another thread, because the insert below blocks this one until
    // the lock is free.
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        transaction->Commit();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(Insert(other, 2));
    // Joined before the checks and before the captured locals go away; destroying a thread that is
    // still joinable would terminate the program.
    committer.join();
    // The bound is below the 200 ms sleep because the clock starts after the thread does, so part
    // of the sleep may already be over.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(Count(), Value(2L));
}

TEST_F(SqliteTransactionTest, CommandTimeoutLimitsTheWaitForALock) {
    auto transaction = m_connection->BeginTransaction();
    auto other = Connect(";Busy Timeout=60000");
    auto insert = Command(other, "INSERT INTO t VALUES (1)");
    // The shorter command limit has to win over the connection's 60000 ms. The loose bound of 10
    // seconds below tells the two apart even on a slow machine.
    insert->SetCommandTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(insert->ExecuteNonQuery(), DbTimeoutException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SqliteTransactionTest, TransactionEndedByItsOwnStatementIsNoticed) {
    auto transaction = m_connection->BeginTransaction();
    auto commit = Command(m_connection, "COMMIT");
    commit->SetTransaction(transaction);
    commit->ExecuteNonQuery();
    // The COMMIT text ended the transaction behind the object's back. Commit finds nothing to end
    // and throws, the object counts as ended, and the connection accepts a new one.
    EXPECT_THROW(transaction->Commit(), InvalidOperationException);
    EXPECT_FALSE(transaction->IsPending());
    EXPECT_NO_THROW(m_connection->BeginTransaction());
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client::Sqlite
