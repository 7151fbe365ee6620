// The MySQL engine's own choices on a MariaDB server: how the driver finds parameters in a text,
// backslashes kept as they are, found rows as the affected count, names within the server's
// limit, rows sent in parts under a savepoint, exclusive mode, and no password in a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/foundation/KivException.h>

#include "mysql/KivMySqlEngine.h"
#include "mysql/driver/MySqlTypes.h"
#include "support/KivEngineList.h"
#include "support/KivEngineTestSupport.h"
#include "support/KivStatus.h"
#include "support/KivTempDir.h"

using namespace KivEngineTest;
using DO::KivCompletionStatus;
using Eng::KivConnectionMode;
using Eng::KivConnectionParameters;
using Eng::KivMySqlEngine;
namespace Detail = Veltrane::Oristal::Data::Client::MySql::Detail;

namespace {

const KivTest::EngineUnderTest& MariaDB() {
    for (const auto& engine : KivTest::EnginesUnderTest())
        if (engine.ClassName == KivMySqlEngine::ClassName) return engine;
    throw std::logic_error("MariaDB is not in the list of engines under test");
}

class MySqlEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const auto parameters = MariaDB().Database(m_temp.Path(), "dialect");
        if (!parameters) GTEST_SKIP() << "no MariaDB server (KIV_TEST_MYSQL)";
        m_parameters = *parameters;
        m_engine.CreateDatabase(m_parameters);
        m_engine.Connect(m_parameters);
    }
    void TearDown() override {
        if (m_parameters.Count() == 0) return;
        if (!m_engine.IsConnected()) m_engine.Connect(m_parameters);
        m_engine.DropDatabase();
    }
    Value Scalar(const std::string& sql) { return m_engine.ExecuteScalar(sql); }

    KivTest::TempDir m_temp;
    KivConnectionParameters m_parameters;
    KivMySqlEngine m_engine;
};

}  // namespace

TEST(MySqlStatementText, ParametersAreFoundOutsideQuotesAndComments) {
    const struct {
        const char* Text;
        const char* Sql;
        std::vector<std::string> Names;
    } cases[] = {
        {"select :a, @b", "select ?, ?", {"a", "b"}},
        {"select ':a', \":b\", `:c`, 'it''s :d'", "select ':a', \":b\", `:c`, 'it''s :d'", {}},
        {"select @@session.sql_mode, :x", "select @@session.sql_mode, ?", {"x"}},
        {"select ? -- :a\n, /* :b */ ?", "select ? \n,   ?", {"", ""}},
        {"select 'a\\' , :p", "select 'a\\' , ?", {"p"}},
    };
    for (const auto& c : cases) {
        const auto statements = Detail::SplitStatements(c.Text);
        ASSERT_EQ(statements.size(), 1u) << c.Text;
        EXPECT_EQ(statements[0].Sql, c.Sql) << c.Text;
        std::vector<std::string> names;
        for (const auto& slot : statements[0].Slots) names.push_back(slot.Name);
        EXPECT_EQ(names, c.Names) << c.Text;
    }
    EXPECT_EQ(Detail::SplitStatements("select 1; select ';' ;;").size(), 2u);
}

TEST(MySqlNames, LongNamesAreCutStablyAndStayApart) {
    const std::string start(60, 'x');
    const std::string a = KivMySqlEngine::PhysicalName(start + "_Alpha");
    const std::string b = KivMySqlEngine::PhysicalName(start + "_Beta");
    EXPECT_EQ(a.size(), KivMySqlEngine::MaxNameLength);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, KivMySqlEngine::PhysicalName(start + "_Alpha"));
    EXPECT_EQ(KivMySqlEngine::PhysicalName("Pump"), "Pump");
}

TEST_F(MySqlEngine, ABackslashInAValueOrLiteralStaysABackslash) {
    auto table = ClassTable("Note", {{"Text", ValueKind::String, 50}});
    m_engine.CreateTable(*table);
    Insert(m_engine, "Note", {{"KivID", Value(std::int64_t{1})}, {"Text", Value("a\\b")}});
    m_engine.UpdateRows("Note", {{"Text", Value("c:\\temp\\'x'")}}, "KivID = 1");
    EXPECT_EQ(Scalar("select `Text` from `Note`"), Value("c:\\temp\\'x'"));
    EXPECT_EQ(Scalar("select 'a\\nb'"), Value("a\\nb"));
}

TEST_F(MySqlEngine, AnUpdateWritingEqualValuesCountsTheRowsItFound) {
    auto table = ClassTable("Tank", {{"Level", ValueKind::Int32}});
    m_engine.CreateTable(*table);
    Insert(m_engine, "Tank", {{"KivID", Value(std::int64_t{1})}, {"Level", Value(std::int32_t{5})}});
    auto command = m_engine.CreateCommand("update `Tank` set `Level` = 5 where `KivID` = 1");
    EXPECT_EQ(command->ExecuteNonQuery(), 1);
}

// A reader keeps what it reads from alive: made from a command that is gone at once, it reads its
// rows, and after the engine dropped its connection it reads as closed instead of touching freed
// memory.
TEST_F(MySqlEngine, AReaderOutlivesItsCommandAndItsConnection) {
    auto table = ClassTable("Tank", {{"Level", ValueKind::Int32}});
    m_engine.CreateTable(*table);
    Insert(m_engine, "Tank", {{"KivID", Value(std::int64_t{1})}, {"Level", Value(std::int32_t{5})}});
    auto reader = m_engine.CreateCommand("select `Level` from `Tank`")->ExecuteReader();
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetValue(0), Value(std::int32_t{5}));
    m_engine.Disconnect();
    EXPECT_TRUE(reader->IsClosed());
    reader->Close();
}

TEST_F(MySqlEngine, RowsWithLongTextsGoInPartsThatStandOrFallTogether) {
    auto table = ClassTable("Doc", {{"Body", ValueKind::String}});
    m_engine.CreateTable(*table);
    const std::string body(3 * 1024 * 1024, 'b');
    const auto insert = [&](std::int64_t firstId) {
        auto command = m_engine.CreateCommand("insert into `Doc` (`KivID`,`Body`) values (:i,:b)");
        command->Parameters().AddWithValue(":i", Value(std::int64_t{0}));
        command->Parameters().AddWithValue(":b", Value(""));
        command->SetRowsText("insert into `Doc` (`KivID`,`Body`) values ", "(?,?)", 10);
        command->SetTransaction(m_engine.Transaction());
        std::vector<Value> values;
        for (std::int64_t i = 0; i < 3; ++i) {
            values.emplace_back(firstId + i);
            values.emplace_back(body);
        }
        std::vector<const Value*> pointers;
        for (const auto& value : values) pointers.push_back(&value);
        std::vector<std::span<const Value* const>> rows;
        for (std::size_t i = 0; i < 3; ++i) rows.emplace_back(pointers.data() + 2 * i, 2);
        return command->ExecuteNonQueryRows(rows);
    };
    m_engine.StartTransaction();
    EXPECT_EQ(insert(1), 3);
    // Ids 3 to 5: id 3 is taken, so the part with it fails and takes the other parts back.
    EXPECT_THROW(insert(3), std::exception);
    m_engine.CommitTransaction();
    EXPECT_EQ(Scalar("select count(*) from `Doc`"), Value(std::int64_t{3}));
}

TEST_F(MySqlEngine, AnExclusiveConnectionKeepsOthersOut) {
    KivMySqlEngine exclusive;
    // Straight after the close: the server may still list the closed session for a moment, and
    // the exclusive connection waits for it to leave instead of taking it for another client.
    m_engine.Disconnect();
    exclusive.Connect(m_parameters, KivConnectionMode::Exclusive);
    ASSERT_TRUE(exclusive.IsConnected());
    KivMySqlEngine other;
    EXPECT_EQ(KivTest::StatusOf([&] { other.Connect(m_parameters); }),
              KivCompletionStatus::DatabaseAlreadyOpenedInExclusiveMode);
    exclusive.Disconnect();
    other.Connect(m_parameters);
    KivMySqlEngine second;
    EXPECT_EQ(KivTest::StatusOf([&] { second.Connect(m_parameters, KivConnectionMode::Exclusive); }),
              KivCompletionStatus::DatabaseIsBusy);
    other.Disconnect();
}

TEST_F(MySqlEngine, AFailedLoginDoesNotShowThePassword) {
    KivConnectionParameters wrong;
    for (const auto& [key, value] : m_parameters)
        if (key != "Password") wrong.Add(key, value);
    wrong.Add("Password", Value("Secret-Word-4711"));
    KivMySqlEngine engine;
    try {
        engine.Connect(wrong);
        FAIL() << "connected with a wrong password";
    } catch (const std::exception& failure) {
        EXPECT_EQ(std::string(failure.what()).find("Secret-Word-4711"), std::string::npos) << failure.what();
    }
}

TEST_F(MySqlEngine, DateTimesKeepTheirMicrosecondsAndGuidsTheirValue) {
    auto table = ClassTable("Stamp", {{"At", ValueKind::DateTime}, {"Id", ValueKind::Guid}});
    m_engine.CreateTable(*table);
    using Veltrane::Oristal::Data::DateTime;
    const std::vector<DateTime> times{DateTime(0), DateTime::FromParts(2024, 2, 29, 13, 45, 7, 1234567),
                                      DateTime::FromParts(9999, 12, 31, 23, 59, 59, 9999990)};
    const auto guid = Veltrane::Oristal::Data::Guid::NewGuid();
    for (std::size_t i = 0; i < times.size(); ++i)
        Insert(m_engine, "Stamp",
               {{"KivID", Value(static_cast<std::int64_t>(i))}, {"At", Value(times[i])}, {"Id", Value(guid)}});
    const auto rows = ReadAll(m_engine.GetReader("Stamp", "", nullptr, nullptr, {"At", "Id"}, false,
                                                 {DO::KivSortItem("KivID", DO::ListSortDirection::Ascending)}));
    ASSERT_EQ(rows.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The server keeps microseconds: the seventh fraction digit is dropped.
        EXPECT_EQ(rows[i][0], Value(DateTime(times[i].Ticks() / 10 * 10))) << i;
        EXPECT_EQ(rows[i][1], Value(guid)) << i;
    }
}

// A bulk copy sends the reader's records by array binding: every kind and the null come back as
// they went, more records than one block holds arrive whole, and long texts are cut into blocks
// that stay under the server's packet limit. Without a running transaction a failing copy takes
// back every block it sent.
TEST_F(MySqlEngine, BulkCopySendsEveryKindInBlocksUnderThePacketLimitAndAFailureTakesItAllBack) {
    const std::vector<ColumnSpec> columns{{"Tag", ValueKind::String},     {"Flow", ValueKind::Int32},
                                          {"Weight", ValueKind::Double},  {"At", ValueKind::DateTime},
                                          {"Id", ValueKind::Guid},        {"Rated", ValueKind::Boolean},
                                          {"Data", ValueKind::Bytes},     {"Price", ValueKind::Decimal},
                                          {"Big", ValueKind::UInt64}};
    auto source = ClassTable("Src", columns);
    auto target = ClassTable("Dst", columns);
    m_engine.CreateTable(*source);
    m_engine.CreateTable(*target);
    ASSERT_TRUE(m_engine.SupportsBulkCopy());
    const auto rows = static_cast<std::int64_t>(KivMySqlEngine::BulkCopyBlockRows + 50);
    m_engine.ExecuteStatement("set session max_recursive_iterations = 100000");
    m_engine.ExecuteStatement(
        "insert into `Src` (`KivID`,`Tag`,`Flow`,`Weight`,`At`,`Id`,`Rated`,`Data`,`Price`,`Big`) "
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < :last) "
        "select i, concat('T', i), i * 3, i / 4, timestamp('2024-02-29 13:45:07.123456') + interval i second, "
        "uuid(), i % 2, unhex(hex(i)), i / 7, ~i from n",
        {{":last", Value(rows)}});
    const std::string body(3 * 1024 * 1024, 'b');
    Insert(m_engine, "Src", {{"KivID", Value(rows + 1)}});
    // Seven long texts (21 MB) pass the server's packet limit (16 MB by default) together.
    for (std::int64_t i = 2; i <= 8; ++i)
        Insert(m_engine, "Src", {{"KivID", Value(rows + i)}, {"Tag", Value(body)}, {"Data", Value::DbNull()}});
    const auto read = [&](const char* table) {
        return ReadAll(m_engine.GetReader(table, "", nullptr, nullptr, {}, false,
                                          {DO::KivSortItem("KivID", DO::ListSortDirection::Ascending)}));
    };
    auto reader = m_engine.GetReader("Src", "", nullptr, nullptr, {}, false, {});
    m_engine.BulkCopy(*target, *reader);
    reader->Close();
    const auto copied = read("Dst");
    EXPECT_EQ(copied.size(), static_cast<std::size_t>(rows + 8));
    EXPECT_TRUE(copied == read("Src"));

    // The last record repeats a key the target holds: nothing of this copy stays.
    m_engine.ExecuteStatement("delete from `Dst` where `KivID` > 1");
    reader = m_engine.GetReader("Src", "", nullptr, nullptr, {}, false,
                                {DO::KivSortItem("KivID", DO::ListSortDirection::Descending)});
    EXPECT_THROW(m_engine.BulkCopy(*target, *reader), std::exception);
    reader->Close();
    EXPECT_EQ(Scalar("select count(*) from `Dst`"), Value(std::int64_t{1}));
}
