/*
 * Checks the life of a SQLite connection: what its connection string accepts, what Open, Close and
 * failures do to its state, and how open modes and locking affect other connections to the same
 * file. Most tests work on the file named by DatabaseFile, often with one connection preparing it
 * and another being tested. Failures are told apart by where they surface: a bad string in Create,
 * an unusable or locked file in Open, a refused write when the statement runs. After a failed Open
 * the connection must be Closed, and two tests then open that same object successfully.
 */
#include <fstream>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbTransaction.h>

#include "SqliteTestSupport.h"
#include "sqlite/driver/SqliteFactory.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
namespace {

using Common::ArgumentException;
using Common::InvalidOperationException;

class SqliteConnectionTest : public SqliteTest {};

TEST_F(SqliteConnectionTest, OpensAndClosesThroughTheFactory) {
    const DbProviderFactory& factory = SqliteFactory::Instance();
    EXPECT_EQ(factory.Name(), "SQLite");
    auto connection = factory.CreateConnection("Data Source=" + DatabaseFile());
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
    // The version is refused while closed, although the SQLite library itself could report it
    // without a connection.
    EXPECT_THROW((void)connection->ServerVersion(), InvalidOperationException);
    connection->Open();
    EXPECT_EQ(connection->State(), ConnectionState::Open);
    EXPECT_TRUE(connection->IsOpen());
    EXPECT_EQ(connection->Database(), "main");
    EXPECT_EQ(connection->DataSource(), DatabaseFile());
    EXPECT_EQ(connection->ServerVersion(), sqlite3_libversion());
    EXPECT_THROW(connection->Open(), InvalidOperationException);
    EXPECT_THROW(connection->SetConnectionString("Data Source=other.db"), InvalidOperationException);
    connection->Close();
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
    // Closing twice is allowed and changes nothing, unlike opening twice.
    connection->Close();
    EXPECT_TRUE(std::filesystem::exists(DatabaseFile()));
    auto builder = factory.CreateConnectionStringBuilder();
    EXPECT_NE(dynamic_cast<SqliteConnectionStringBuilder*>(builder.get()), nullptr);
}

TEST_F(SqliteConnectionTest, CommandsWorkAgainAfterReopening) {
    auto connection = Connect();
    Execute(connection, "CREATE TABLE t (a INTEGER)");
    auto insert = Command(connection, "INSERT INTO t VALUES (@a)");
    insert->Parameters().AddWithValue("@a", Value(1L));
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    connection->Close();
    EXPECT_THROW(insert->ExecuteNonQuery(), InvalidOperationException);
    connection->Open();
    // A SQLite statement belongs to the handle it was compiled on, so after reopening the command
    // has to compile its text again on the new one.
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    connection->Close();
    connection->Open();
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    // Three inserts succeeded; the one refused while closed must not have been queued or counted.
    EXPECT_EQ(Scalar(connection, "SELECT count(*) FROM t"), Value(3L));
}

TEST_F(SqliteConnectionTest, MemoryDatabasesArePrivate) {
    auto first = SqliteConnection::Create("Data Source=:memory:");
    auto second = SqliteConnection::Create("Data Source=:memory:");
    first->Open();
    second->Open();
    Execute(first, "CREATE TABLE t (a)");
    // Each :memory: connection has a database of its own, so the second one does not know t.
    EXPECT_THROW(Execute(second, "SELECT * FROM t"), DbException);
}

TEST_F(SqliteConnectionTest, ConnectionStringIsChecked) {
    // An unknown key is an error, so a misspelt option cannot go unnoticed. Values are checked in
    // Create too, before any file is touched.
    EXPECT_THROW(SqliteConnection::Create("Data Source=a.db;Pasword=x"), ArgumentException);
    EXPECT_THROW(SqliteConnection::Create("Data Source=a.db;Mode=Sometimes"), ArgumentException);
    EXPECT_THROW(SqliteConnection::Create("Data Source=a.db;Busy Timeout=-1"), ArgumentException);
    EXPECT_THROW(SqliteConnection::Create("Data Source=a.db;Busy Timeout=soon"), ArgumentException);
    EXPECT_THROW(SqliteConnection::Create("Data Source=a.db;Locking Mode=Sometimes"), ArgumentException);
    EXPECT_THROW(SqliteConnection::Create("Data Source='a.db"), Common::FormatException);
    // A string without a data source is accepted by Create, and only Open refuses it.
    auto none = SqliteConnection::Create("Mode=ReadOnly");
    EXPECT_THROW(none->Open(), InvalidOperationException);
    // Keys and values are matched without regard to letter case.
    auto connection = SqliteConnection::Create("data source=" + DatabaseFile() + ";MODE=readwritecreate;busy timeout=10");
    EXPECT_NO_THROW(connection->Open());
}

TEST_F(SqliteConnectionTest, ReadWriteModeNeedsAnExistingFile) {
    auto connection = SqliteConnection::Create("Data Source=" + DatabaseFile() + ";Mode=ReadWrite");
    try {
        connection->Open();
        FAIL();
    } catch (const DbException& e) {
        // The low byte of an extended result code is the primary code. For example,
        // SQLITE_CANTOPEN_ISDIR is 526, and 526 & 0xFF is 14, which is SQLITE_CANTOPEN.
        EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_CANTOPEN);
    }
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
    // The failed attempt must not leave an empty file behind, or the next one would succeed.
    EXPECT_FALSE(std::filesystem::exists(DatabaseFile()));
}

TEST_F(SqliteConnectionTest, ReadOnlyModeRefusesWrites) {
    // A read-only connection cannot create the file, so a short-lived writable one makes it first.
    Execute(Connect(), "CREATE TABLE t (a)");
    auto connection = Connect(";Mode=ReadOnly");
    EXPECT_EQ(Scalar(connection, "SELECT count(*) FROM t"), Value(0L));
    try {
        Execute(connection, "INSERT INTO t VALUES (1)");
        FAIL();
    } catch (const DbException& e) {
        EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_READONLY);
        EXPECT_EQ(e.SqlState(), "25006");
    }
    // A refused write is an error of the statement only, and the connection stays usable.
    EXPECT_EQ(connection->State(), ConnectionState::Open);
}

TEST_F(SqliteConnectionTest, ExclusiveConnectionShutsOthersOut) {
    Execute(Connect(), "CREATE TABLE t (a)");
    auto exclusive = Connect(";Locking Mode=Exclusive");
    // With no busy timeout SQLite reports the lock at once instead of waiting for it.
    auto other = SqliteConnection::Create("Data Source='" + DatabaseFile() + "';Busy Timeout=0");
    try {
        // Open has to touch the file for this to fail here; SQLite by itself opens lazily and
        // would report the lock only at the first statement.
        other->Open();
        FAIL() << "opened beside an exclusive connection";
    } catch (const DbException& e) {
        EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_BUSY);
        EXPECT_EQ(e.SqlState(), "HYT00");
    }
    EXPECT_EQ(other->State(), ConnectionState::Closed);
    Execute(exclusive, "INSERT INTO t VALUES (1)");
    auto transaction = exclusive->BeginTransaction();
    auto insert = Command(exclusive, "INSERT INTO t VALUES (2)");
    insert->SetTransaction(transaction);
    insert->ExecuteNonQuery();
    transaction->Commit();
    // The exclusive connection is not blocked by its own lock, either outside a transaction or
    // inside one, so both rows are there.
    EXPECT_EQ(Scalar(exclusive, "SELECT count(*) FROM t"), Value(2L));

    exclusive->Close();
    // Closing releases the lock, and the object whose first Open failed can be used again.
    other->Open();
    EXPECT_EQ(Scalar(other, "SELECT count(*) FROM t"), Value(2L));
}

TEST_F(SqliteConnectionTest, ExclusiveConnectionCannotOpenWhileAnotherWrites) {
    auto writer = Connect();
    Execute(writer, "CREATE TABLE t (a)");
    // No statement is run in the transaction, so the refusal below depends on BeginTransaction
    // taking the write lock straight away.
    auto transaction = writer->BeginTransaction();
    auto exclusive = SqliteConnection::Create("Data Source='" + DatabaseFile() + "';Locking Mode=Exclusive;Busy Timeout=0");
    EXPECT_THROW(exclusive->Open(), DbException);
    EXPECT_EQ(exclusive->State(), ConnectionState::Closed);
    transaction->Rollback();
    EXPECT_NO_THROW(exclusive->Open());
}

TEST_F(SqliteConnectionTest, FileThatIsNotADatabaseFailsAtOpen) {
    {
        // The block closes the stream, so the bytes are written before the connection opens the
        // file.
        std::ofstream out(DatabaseFile(), std::ios::binary);
        out << std::string(4096, 'x');
    }
    auto connection = SqliteConnection::Create("Data Source=" + DatabaseFile());
    try {
        connection->Open();
        FAIL();
    } catch (const DbException& e) {
        // The content lacks SQLite's header. Open reports that itself instead of leaving it to the
        // first statement.
        EXPECT_EQ(e.ErrorCode(), SQLITE_NOTADB);
        EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
    }
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
    // SQLite can hand out a handle even when opening fails; it must not remain on the closed
    // connection.
    EXPECT_EQ(connection->Handle(), nullptr);
}

TEST_F(SqliteConnectionTest, FileOverwrittenWhileOpenLeavesTheConnectionBroken) {
    auto connection = Connect();
    Execute(connection, "CREATE TABLE t (a)");
    {
        // Truncating keeps the same file, where replacing it could leave the connection reading
        // the old content.
        std::ofstream out(DatabaseFile(), std::ios::binary | std::ios::trunc);
        out << std::string(8192, 'x');
    }
    EXPECT_THROW(Execute(connection, "SELECT * FROM t"), DbException);
    EXPECT_EQ(connection->State(), ConnectionState::Broken);
    // Even a statement that needs no table is refused once the state is Broken, and with a
    // different exception than the first failure. Close is the way out of that state.
    EXPECT_THROW(Execute(connection, "SELECT 1"), InvalidOperationException);
    connection->Close();
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
}

TEST_F(SqliteConnectionTest, DataSourceIsAlwaysAPath) {
    // Run in the temporary directory: the name below is relative.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    {
        // Read as a URI, this name would mean a database in memory and no file would appear. The
        // quotes keep the equals sign within the value.
        auto connection = SqliteConnection::Create("Data Source='file:named.db?mode=memory'");
        connection->Open();
        // SQLite writes the file only when something is stored, so the table is needed for the
        // check below.
        Execute(connection, "CREATE TABLE t (a)");
    }
    const bool created = std::filesystem::exists(m_dir.Path() / "file:named.db?mode=memory");
    // The result is taken first and checked last, so that a failed expectation still finds the
    // working directory restored for later tests.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(created);
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client::Sqlite
