/*
 * Checks what callers see when they run SQLite commands: parameter binding, counts of changed
 * rows, scalar results, error codes, preparation, timeout and cancel. SetUp opens one connection
 * and creates table t; the tests reach both through m_connection, and Insert fills t where rows
 * are needed. Many tests run one command repeatedly and change its parameters, text, transaction
 * or connection in between, so that state kept from an earlier run shows up as a wrong result.
 * Order within such a test matters, because later expectations build on the rows left before.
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

class SqliteCommandTest : public SqliteTest {
protected:
    void SetUp() override {
        m_connection = Connect();
        // The constraints matter to the tests: a repeated or null name must fail, while n may be
        // null, which lets a null value be told from a missing row.
        Execute(m_connection, "CREATE TABLE t (id INTEGER PRIMARY KEY, name NVARCHAR(50) NOT NULL UNIQUE, n INT)");
    }

    // Errors from the insert pass through to the caller; the unique constraint test relies on
    // that.
    void Insert(std::int64_t id, const std::string& name, std::int32_t n) {
        auto insert = Command(m_connection, "INSERT INTO t (id, name, n) VALUES (@id, @name, @n)");
        insert->Parameters().AddWithValue("@id", Value(id));
        insert->Parameters().AddWithValue("@name", Value(name));
        insert->Parameters().AddWithValue("@n", Value(n));
        insert->ExecuteNonQuery();
    }

    std::shared_ptr<SqliteConnection> m_connection;
};

TEST_F(SqliteCommandTest, ParametersBindByNameInEveryMarkerStyle) {
    struct Style {
        const char* Text;
        const char* Name;
    };
    // Marker and parameter name match with the prefix character and letter case ignored, so "$v"
    // finds "v" and "@V" finds ":v".
    const Style styles[] = {{"@v", "@v"}, {":v", "@v"}, {"$v", "v"}, {"@V", ":v"}, {"@v", "V"}};
    for (const Style& style : styles) {
        auto command = Command(m_connection, std::string("SELECT ") + style.Text + " + 1");
        command->Parameters().AddWithValue(style.Name, Value(41L));
        EXPECT_EQ(command->ExecuteScalar(), Value(42L)) << style.Text << " / " << style.Name;
    }
}

TEST_F(SqliteCommandTest, PositionalParametersBindByPosition) {
    // A bare ? takes the number after the largest one used so far, so the markers stand for 1, 2
    // and 3 and the result is "abc".
    auto command = Command(m_connection, "SELECT ? || ?2 || ?");
    command->Parameters().AddWithValue("", Value("a"));
    command->Parameters().AddWithValue("", Value("b"));
    command->Parameters().AddWithValue("", Value("c"));
    EXPECT_EQ(command->ExecuteScalar(), Value("abc"));
}

TEST_F(SqliteCommandTest, MissingParametersAndValuesAreRefused) {
    auto misspelt = Command(m_connection, "SELECT @value");
    misspelt->Parameters().AddWithValue("@valeu", Value(1L));
    EXPECT_THROW(misspelt->ExecuteScalar(), InvalidOperationException);
    auto unset = Command(m_connection, "SELECT @value");
    // Add gives a type but no value. That is refused, not bound as null; a null has to be passed
    // as Value::DbNull().
    unset->Parameters().Add("@value", DbType::Int32);
    EXPECT_THROW(unset->ExecuteScalar(), InvalidOperationException);
    auto tooFew = Command(m_connection, "SELECT ?, ?");
    tooFew->Parameters().AddWithValue("", Value(1L));
    EXPECT_THROW(tooFew->ExecuteScalar(), InvalidOperationException);
    auto output = Command(m_connection, "SELECT @v");
    // The parameter has a value, so its direction alone causes the refusal, and with a different
    // exception type.
    output->Parameters().AddWithValue("@v", Value(1L)).SetDirection(ParameterDirection::Output);
    EXPECT_THROW(output->ExecuteScalar(), Common::NotSupportedException);
}

TEST_F(SqliteCommandTest, ParameterChangesAfterTheFirstRunAreSeen) {
    auto command = Command(m_connection, "SELECT @a - @b");
    command->Parameters().AddWithValue("@a", Value(10L));
    command->Parameters().AddWithValue("@b", Value(3L));
    EXPECT_EQ(command->ExecuteScalar(), Value(7L));
    // Renaming and reordering: the slots are looked up again.
    command->Parameters()[0].SetParameterName("@x");
    command->Parameters()[1].SetParameterName("@a");
    command->Parameters()[0].SetParameterName("@b");
    // The first parameter (10) is now @b and the second (3) is @a, giving 3 - 10 = -7. Slots kept
    // from the first run would still give 7.
    EXPECT_EQ(command->ExecuteScalar(), Value(-7L));
    command->Parameters().Clear();
    command->Parameters().AddWithValue("@b", Value(1L));
    // Added in the opposite order to the markers: by name the result is 5 - 1 = 4, by position it
    // would be -4.
    command->Parameters().AddWithValue("@a", Value(5L));
    EXPECT_EQ(command->ExecuteScalar(), Value(4L));
    command->SetCommandText("SELECT @a * @b");
    EXPECT_EQ(command->ExecuteScalar(), Value(5L));
}

TEST_F(SqliteCommandTest, TypeAndDirectionSetAfterARunAreSeen) {
    auto kind = Command(m_connection, "SELECT typeof(@v)");
    kind->Parameters().AddWithValue("@v", Value(12L));
    EXPECT_EQ(kind->ExecuteScalar(), Value("integer"));
    // An explicit type overrides the one implied by the value, so the integer 12 is bound as text
    // until ResetDbType lets the value decide again.
    kind->Parameters()[0].SetDbType(DbType::String);
    EXPECT_EQ(kind->ExecuteScalar(), Value("text"));
    kind->Parameters()[0].ResetDbType();
    EXPECT_EQ(kind->ExecuteScalar(), Value("integer"));
    kind->Parameters()[0].SetDirection(ParameterDirection::InputOutput);
    EXPECT_THROW(kind->ExecuteScalar(), Common::NotSupportedException);
    // The refusal does not stick to the command: once the direction is Input again, it runs as
    // before.
    kind->Parameters()[0].SetDirection(ParameterDirection::Input);
    EXPECT_EQ(kind->ExecuteScalar(), Value("integer"));
}

TEST_F(SqliteCommandTest, TransactionsBegunOrEndedAfterARunAreSeen) {
    auto insert = Command(m_connection, "INSERT INTO t (id, name, n) VALUES (@id, @id, 0)");
    // The reference lets later steps change the value in place. Nothing is added to or removed
    // from the collection while it is in use.
    auto& id = insert->Parameters().AddWithValue("@id", Value(1L));
    ASSERT_EQ(insert->ExecuteNonQuery(), 1);
    auto transaction = m_connection->BeginTransaction();
    id.SetValue(Value(2L));
    // While the connection has an active transaction, a command that does not carry it is refused
    // instead of silently joining it.
    EXPECT_THROW(insert->ExecuteNonQuery(), InvalidOperationException);
    insert->SetTransaction(transaction);
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    transaction->Rollback();
    // An ended transaction counts as none.
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    auto other = m_connection->BeginTransaction();
    id.SetValue(Value(3L));
    // The command still holds the first transaction, which has ended, so it counts as having none
    // while another one is active.
    EXPECT_THROW(insert->ExecuteNonQuery(), InvalidOperationException);
    other->Commit();
    m_connection->Close();
    EXPECT_THROW(insert->ExecuteNonQuery(), InvalidOperationException);
    m_connection->Open();
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    // Id 2 went in twice, but the first insert was rolled back. Id 3 was refused under the other
    // transaction and on the closed connection, and went in only after reopening.
    EXPECT_EQ(Scalar(m_connection, "SELECT group_concat(id) FROM t"), Value("1,2,3"));
}

TEST_F(SqliteCommandTest, ExecuteNonQueryCountsChangedRows) {
    Insert(1, "a", 1);
    Insert(2, "b", 1);
    Insert(3, "c", 2);
    auto update = Command(m_connection, "UPDATE t SET n = n + 10 WHERE n = @n");
    update->Parameters().AddWithValue("@n", Value(1));
    EXPECT_EQ(update->ExecuteNonQuery(), 2);
    // The first run turned both matching rows from 1 into 11, so nothing matches now. Zero means a
    // statement that may change rows found none, unlike the -1 below.
    EXPECT_EQ(update->ExecuteNonQuery(), 0);
    EXPECT_EQ(Execute(m_connection, "SELECT * FROM t"), -1);
    EXPECT_EQ(Execute(m_connection, "CREATE TABLE other (a)"), -1);
    // Counts add up over the batch: one row deleted plus the two remaining rows updated makes 3,
    // and CREATE TABLE adds nothing.
    EXPECT_EQ(Execute(m_connection, "DELETE FROM t WHERE id = 3; CREATE TABLE third (a); UPDATE t SET n = 0"), 3);
    // A leading WITH must not make the delete look like a query; the row with id 1 goes, so the
    // count is 1.
    EXPECT_EQ(Execute(m_connection, "WITH x AS (SELECT 1) DELETE FROM t WHERE id IN (SELECT * FROM x)"), 1);
}

TEST_F(SqliteCommandTest, LaterStatementsMayUseTablesEarlierOnesCreate) {
    // SQLite resolves table names when it compiles a statement, so each insert can be compiled
    // only after the CREATE before it has run.
    EXPECT_EQ(Execute(m_connection, "CREATE TABLE fresh (a); INSERT INTO fresh VALUES (1); INSERT INTO fresh VALUES (2);"), 2);
    // The scalar comes from the first statement that yields a row: the CREATE is passed over, and
    // 2 wins over the later 99.
    EXPECT_EQ(Scalar(m_connection, "CREATE TABLE fresher (a); SELECT count(*) FROM fresh; SELECT 99"), Value(2L));
}

TEST_F(SqliteCommandTest, ExecuteScalarTellsNoRowFromNull) {
    EXPECT_TRUE(Scalar(m_connection, "SELECT name FROM t WHERE id = 1").IsMissing());
    Insert(1, "a", 1);
    Execute(m_connection, "UPDATE t SET n = NULL");
    EXPECT_TRUE(Scalar(m_connection, "SELECT n FROM t WHERE id = 1").IsDbNull());
    // The first row decides even when its value is null; the 7 behind it must not be taken
    // instead.
    EXPECT_EQ(Scalar(m_connection, "SELECT n FROM t WHERE id = 1 UNION ALL SELECT 7"), Value::DbNull());
    EXPECT_EQ(Scalar(m_connection, "SELECT count(*) FROM t"), Value(1L));
    EXPECT_EQ(Scalar(m_connection, "SELECT name FROM t"), Value("a"));
}

TEST_F(SqliteCommandTest, ExecutingWithoutTextOrOpenConnectionIsRefused) {
    // The new command belongs to the connection but has no text yet, so both running and preparing
    // it are refused.
    auto command = m_connection->CreateCommand();
    EXPECT_THROW(command->ExecuteNonQuery(), InvalidOperationException);
    EXPECT_THROW(command->Prepare(), InvalidOperationException);
    EXPECT_THROW(command->SetCommandTimeout(-1), Common::ArgumentException);
    command->SetCommandText("SELECT 1");
    EXPECT_EQ(command->Connection(), m_connection);
    EXPECT_EQ(command->CommandTimeout(), DbCommand::DefaultCommandTimeout);
    m_connection->Close();
    EXPECT_THROW(command->ExecuteScalar(), InvalidOperationException);
}

TEST_F(SqliteCommandTest, PrepareReportsErrorsBeforeExecution) {
    auto command = Command(m_connection, "SELEKT 1");
    try {
        command->Prepare();
        FAIL();
    } catch (const DbException& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_ERROR);
        EXPECT_EQ(e.SqlState(), "HY000");
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    }
    // An unknown table is reported by ExecuteReader itself, before any call to Read.
    auto missing = Command(m_connection, "SELECT * FROM nowhere");
    EXPECT_THROW(missing->ExecuteReader(), DbException);
}

TEST_F(SqliteCommandTest, ConstraintViolationsNameTheConstraintButNotTheValue) {
    Insert(1, "secret-value-42", 1);
    try {
        Insert(2, "secret-value-42", 1);
        FAIL();
    } catch (const DbException& e) {
        // This is the extended result code, which tells a unique violation from other constraint
        // failures that share the primary code SQLITE_CONSTRAINT.
        EXPECT_EQ(e.ErrorCode(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_EQ(e.SqlState(), "23000");
        const std::string message = e.what();
        EXPECT_NE(message.find("t.name"), std::string::npos) << message;
        // Messages may end up in logs, so they name the column but must not repeat the data.
        EXPECT_EQ(message.find("secret-value-42"), std::string::npos) << message;
    }
    auto insert = Command(m_connection, "INSERT INTO t (id, name) VALUES (@id, @name)");
    insert->Parameters().AddWithValue("@id", Value(3L));
    insert->Parameters().AddWithValue("@name", Value::DbNull());
    try {
        insert->ExecuteNonQuery();
        FAIL();
    } catch (const DbException& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_CONSTRAINT_NOTNULL);
    }
    // The failed statements changed nothing and the command still works.
    insert->Parameters()[1].SetValue(Value("fine"));
    // Id 3 is still free because the failed insert left no row. With row 1 that makes the count of
    // 2 below.
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    EXPECT_EQ(Scalar(m_connection, "SELECT count(*) FROM t"), Value(2L));
}

TEST_F(SqliteCommandTest, PreparedCommandRunsManyTimes) {
    auto insert = Command(m_connection, "INSERT INTO t (id, name, n) VALUES (@id, @name, @n)");
    insert->Parameters().Add("@id", DbType::Int64);
    insert->Parameters().Add("@name", DbType::String);
    insert->Parameters().Add("@n", DbType::Int32);
    // Only types are known here, so Prepare must not demand values; they are set before each run.
    insert->Prepare();
    for (std::int64_t i = 0; i < 1000; ++i) {
        insert->Parameters()[0].SetValue(Value(i));
        insert->Parameters()[1].SetValue(Value("name " + std::to_string(i)));
        // Odd numbers are stored and even ones become null, so count(n), which skips nulls, gives
        // 500 of 1000.
        insert->Parameters()[2].SetValue(i % 2 ? Value(static_cast<std::int32_t>(i)) : Value::DbNull());
        ASSERT_EQ(insert->ExecuteNonQuery(), 1);
    }
    EXPECT_EQ(Scalar(m_connection, "SELECT count(n) FROM t"), Value(500L));
    EXPECT_EQ(Scalar(m_connection, "SELECT name FROM t WHERE id = 999"), Value("name 999"));
}

TEST_F(SqliteCommandTest, CommandTimeoutStopsALongStatement) {
    // The recursion has no end and count(*) yields no row before it finishes, so only an
    // interruption can stop this statement.
    auto endless = Command(m_connection, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    endless->SetCommandTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    try {
        endless->ExecuteScalar();
        FAIL();
    } catch (const DbTimeoutException& e) {
        EXPECT_EQ(e.SqlState(), "HYT00");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A timeout ends the statement, not the connection, which must serve the next command at once.
    EXPECT_EQ(m_connection->State(), ConnectionState::Open);
    EXPECT_EQ(Scalar(m_connection, "SELECT 5"), Value(5L));
}

TEST_F(SqliteCommandTest, CancelStopsTheRunningStatement) {
    auto endless = Command(m_connection, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    // A timeout of 0 must not end the statement, so that Cancel is the only thing that does.
    endless->SetCommandTimeout(0);
    std::thread canceller([&] {
        // The wait gives the statement time to start, since a cancel with nothing running has no
        // effect.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        endless->Cancel();
    });
    try {
        endless->ExecuteScalar();
        // FAIL would return from the test before the join, and destroying a joinable std::thread
        // terminates the program.
        ADD_FAILURE();
    } catch (const DbTimeoutException&) {
        ADD_FAILURE() << "a cancel is no timeout";
    } catch (const DbException& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_INTERRUPT);
        EXPECT_EQ(e.SqlState(), "HY008");
    }
    canceller.join();
    // With nothing running, a cancel does not touch the next command.
    endless->Cancel();
    EXPECT_EQ(Scalar(m_connection, "SELECT 6"), Value(6L));
}

TEST_F(SqliteCommandTest, PreparedSelectFollowsSchemaChanges) {
    Insert(1, "a", 1);
    auto select = Command(m_connection, "SELECT * FROM t");
    select->Prepare();
    // The reader is a temporary and is gone after this line, so it is not left open on t when the
    // table is altered.
    EXPECT_EQ(select->ExecuteReader()->FieldCount(), 3);
    Execute(m_connection, "ALTER TABLE t ADD COLUMN g GUID");
    auto update = Command(m_connection, "UPDATE t SET g = @g");
    const Guid guid = Guid::NewGuid();
    update->Parameters().AddWithValue("@g", Value(guid));
    update->ExecuteNonQuery();
    auto reader = select->ExecuteReader();
    ASSERT_TRUE(reader->Read());
    // The command was prepared when t had three columns; it must pick up the fourth without being
    // prepared again by the caller.
    ASSERT_EQ(reader->FieldCount(), 4);
    EXPECT_EQ(reader->GetValue(3), Value(guid));
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client::Sqlite
