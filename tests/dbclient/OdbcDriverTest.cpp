// The ODBC client's connections, commands, readers and transactions, run through the driver
// manager against the SQLite ODBC driver (Debian libsqliteodbc, installed by scripts/deps.sh):
// no SQL Server runs here, but the client's ODBC side is the same for every driver.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbTransaction.h>

#include "dbclient/SqlServerClient.h"
#include "support/KivTempDir.h"

namespace Client = Veltrane::Oristal::Data::Client;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

// Looks for the section header in the driver manager's registry. The line must match exactly, and
// a file that cannot be opened yields no lines, so the answer is then false and the tests are
// skipped.
bool SQLiteOdbcDriverInstalled() {
    std::ifstream registry("/etc/odbcinst.ini");
    std::string line;
    while (std::getline(registry, line))
        if (line == "[SQLite3]") return true;
    return false;
}

// Gives each test an open connection to a database file of its own with one empty table T. The
// helpers build on one another: Run and Read both get their command from Command, which attaches
// the pending transaction.
class OdbcDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so m_connection stays null; the test body does not run
        // after a skip.
        if (!SQLiteOdbcDriverInstalled()) GTEST_SKIP() << "the SQLite3 ODBC driver is not installed";
        // The client rewrites Initial Catalog to the ODBC keyword Database, which the SQLite
        // driver takes as the path of its file.
        m_connection = Client::SqlServerClient::Odbc()->CreateConnection(
            "Driver=SQLite3;Initial Catalog=" + (m_temp.Path() / "odbc.db").string());
        m_connection->Open();
        Run("create table T (id bigint primary key, name varchar(50), weight double, flag integer)");
    }

    std::int64_t Run(const std::string& text, const std::vector<std::pair<std::string, Value>>& parameters = {}) {
        auto command = Command(text, parameters);
        return command->ExecuteNonQuery();
    }
    std::unique_ptr<Client::DbCommand> Command(const std::string& text,
                                               const std::vector<std::pair<std::string, Value>>& parameters = {}) {
        auto command = m_connection->CreateCommand();
        command->SetCommandText(text);
        for (const auto& [name, value] : parameters) command->Parameters().AddWithValue(name, value);
        // While a transaction is pending, a command without it is refused. With none pending this
        // sets null, so the same helper serves both situations.
        command->SetTransaction(m_connection->CurrentTransaction());
        return command;
    }
    std::vector<std::vector<Value>> Read(const std::string& text,
                                         const std::vector<std::pair<std::string, Value>>& parameters = {}) {
        std::vector<std::vector<Value>> rows;
        // The command is a temporary that ends with this statement; the reader goes on working
        // without it.
        auto reader = Command(text, parameters)->ExecuteReader();
        while (reader->Read()) {
            // GetValues writes into the slots it is given, so the row is sized to the field count
            // first.
            std::vector<Value> row(static_cast<std::size_t>(reader->FieldCount()));
            reader->GetValues(row);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Members are destroyed in reverse order, so the connection is let go before the directory
    // that holds its file.
    KivTest::TempDir m_temp;
    std::shared_ptr<Client::DbConnection> m_connection;
};

}  // namespace

TEST_F(OdbcDriver, NamedParametersAreBoundByPositionAndReadBack) {
    // Letters outside ASCII, both kinds of quotes and a word that looks like a parameter: the
    // value would not come back unchanged if it were pasted into the statement or searched for
    // markers.
    const std::string text = "Grüße, it's \"x\" @name";
    EXPECT_EQ(Run("insert into T (id, name, weight, flag) values (@id, @name, @weight, @flag)",
                  {{"@id", Value(std::int64_t(1))}, {"@name", Value(text)}, {"@weight", Value(2.5)}, {"@flag", Value(true)}}),
              1);
    EXPECT_EQ(Run("insert into T (id, name, weight, flag) values (@id, @name, @weight, @flag)",
                  {{"@id", Value(std::int64_t(2))}, {"@name", Value::DbNull()}, {"@weight", Value::DbNull()}, {"@flag", Value(false)}}),
              1);
    const auto rows = Read("select id, name, weight, flag from T where id >= @low order by id", {{"@low", Value(std::int64_t(1))}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], Value(std::int64_t(1)));
    EXPECT_EQ(rows[0][1], Value(text));
    EXPECT_EQ(rows[0][2], Value(2.5));
    // The boolean went into an integer column, so it is compared as a number and not as a boolean
    // Value.
    EXPECT_EQ(rows[0][3].GetInteger(), 1);
    EXPECT_TRUE(rows[1][1].IsDbNull());
    EXPECT_TRUE(rows[1][2].IsDbNull());
    // A parameter named twice is bound at both places; '@' inside quotes is text.
    EXPECT_EQ(Read("select count(*) from T where id = @id or id + 1 = @id or name = '@id'", {{"@id", Value(std::int64_t(2))}})
                  .at(0)
                  .at(0)
                  .GetInteger(),
              2);
}

TEST_F(OdbcDriver, ScalarsCountsAndReaders) {
    auto count = Command("select count(*) from T");
    EXPECT_EQ(count->ExecuteScalar().GetInteger(), 0);
    // No row at all gives a missing value, which is distinct from a database null.
    EXPECT_TRUE(Command("select id from T")->ExecuteScalar().IsMissing());
    Run("insert into T (id) values (1)");
    Run("insert into T (id) values (2)");
    EXPECT_EQ(Run("update T set flag = 1"), 2);
    EXPECT_EQ(Run("delete from T where id = 5"), 0);

    // A reader outlives its command; executing a command again ends its previous reader.
    std::unique_ptr<Client::DbDataReader> reader;
    {
        // The inner block destroys the command while its reader is still needed below.
        auto command = Command("select id, name from T order by id");
        reader = command->ExecuteReader();
    }
    EXPECT_EQ(reader->FieldCount(), 2);
    EXPECT_EQ(reader->GetName(1), "name");
    EXPECT_EQ(reader->GetOrdinal("NAME"), 1);
    EXPECT_TRUE(reader->HasRows());
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetInt64(0), 1);
    ASSERT_TRUE(reader->Read());
    EXPECT_FALSE(reader->Read());
    // The last Read returned false, so there is no current row to take a value from.
    EXPECT_THROW(reader->GetValue(0), Veltrane::Oristal::Common::InvalidOperationException);

    auto again = Command("select id from T");
    auto first = again->ExecuteReader();
    auto second = again->ExecuteReader();
    EXPECT_TRUE(first->IsClosed());
    EXPECT_TRUE(second->Read());

    // Closing the connection ends its readers; they are released safely afterwards.
    m_connection->Close();
    EXPECT_TRUE(second->IsClosed());
    EXPECT_THROW(second->Read(), Veltrane::Oristal::Common::InvalidOperationException);
    second.reset();
    m_connection->Open();
    // The two rows inserted above are in the file, so they are still there after closing and
    // reopening.
    EXPECT_EQ(Command("select count(*) from T")->ExecuteScalar().GetInteger(), 2);
}

TEST_F(OdbcDriver, SeveralRowsGoInOneExecution) {
    // The nulls are placeholders that declare the parameters; the values come from the rows passed
    // at execution.
    auto insert = Command("insert into T (id, name) values (@a, @b)", {{"@a", Value::DbNull()}, {"@b", Value::DbNull()}});
    // Gives the head of the statement, the marker group to repeat per row, and the row limit of
    // 10. The three rows below therefore fit in one execution.
    insert->SetRowsText("insert into T (id, name) values ", "(?,?)", 10);
    ASSERT_EQ(insert->RowsPerExecution(), 10u);
    const std::vector<Value> values{Value(std::int64_t(1)), Value("a"), Value(std::int64_t(2)), Value("b"),
                                    Value(std::int64_t(3)), Value("c")};
    // The spans point into these vectors, which point into values, so all three must stay alive
    // and unchanged until the call returns.
    std::vector<std::vector<const Value*>> pointers{{&values[0], &values[1]}, {&values[2], &values[3]}, {&values[4], &values[5]}};
    std::vector<std::span<const Value* const>> rows(pointers.begin(), pointers.end());
    EXPECT_EQ(insert->ExecuteNonQueryRows(rows), 3);
    EXPECT_EQ(Read("select name from T order by id"), (std::vector<std::vector<Value>>{{Value("a")}, {Value("b")}, {Value("c")}}));
}

TEST_F(OdbcDriver, TransactionsCommitAndRollBack) {
    auto transaction = m_connection->BeginTransaction(Client::IsolationLevel::ReadCommitted);
    EXPECT_EQ(m_connection->CurrentTransaction(), transaction);
    Run("insert into T (id) values (1)");
    // Made without the Command helper, so it carries no transaction and is refused while one is
    // pending.
    auto outside = m_connection->CreateCommand();
    outside->SetCommandText("select 1");
    EXPECT_THROW(outside->ExecuteNonQuery(), Veltrane::Oristal::Common::InvalidOperationException);
    transaction->Rollback();
    EXPECT_FALSE(transaction->IsPending());
    // A transaction that has ended cannot be ended again.
    EXPECT_THROW(transaction->Commit(), Veltrane::Oristal::Common::InvalidOperationException);
    EXPECT_EQ(Command("select count(*) from T")->ExecuteScalar().GetInteger(), 0);

    transaction = m_connection->BeginTransaction(Client::IsolationLevel::ReadCommitted);
    Run("insert into T (id) values (2)");
    transaction->Commit();
    EXPECT_EQ(Command("select count(*) from T")->ExecuteScalar().GetInteger(), 1);
    {
        // Dropped at the end of the block without a commit, which rolls it back: row 3 disappears
        // and the count below stays 1.
        auto released = m_connection->BeginTransaction(Client::IsolationLevel::ReadCommitted);
        Run("insert into T (id) values (3)");
    }
    EXPECT_EQ(m_connection->CurrentTransaction(), nullptr);
    EXPECT_EQ(Command("select count(*) from T")->ExecuteScalar().GetInteger(), 1);
}

TEST_F(OdbcDriver, FailuresCarryTheDriversStateAndNoValues) {
    try {
        // The missing table makes the statement fail while a value is bound, so a message that
        // listed parameter values would show it.
        Run("insert into Missing (id) values (@secret)", {{"@secret", Value("Secret-7")}});
        ADD_FAILURE() << "ran";
    } catch (const Client::DbException& failure) {
        EXPECT_FALSE(failure.SqlState().empty());
        EXPECT_EQ(std::string(failure.what()).find("Secret-7"), std::string::npos) << failure.what();
    }
    auto unset = Command("select @p", {});
    // Given a type but no value. Executing is refused as a wrong use of the command, not reported
    // as a database error.
    unset->Parameters().Add("@p", Client::DbType::String);
    EXPECT_THROW(unset->ExecuteScalar(), Veltrane::Oristal::Common::InvalidOperationException);
    m_connection->Close();
    EXPECT_EQ(m_connection->State(), Client::ConnectionState::Closed);
    EXPECT_THROW(Command("select 1")->ExecuteScalar(), Veltrane::Oristal::Common::InvalidOperationException);
}
