// Reading rows allocates nothing per value for numbers, booleans, GUIDs, date-times and texts
// short enough to live inside a value, and a failed allocation while a row is read leaves every
// value of the caller's row usable. This program replaces the global allocation functions to
// count allocations and to fail one on request.
#include <new>
#include <string>
#include <vector>

#include "SqliteTestSupport.h"
#include "support/KivAllocationCounter.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
namespace {

constexpr int kRows = 200;

class SqliteReaderAllocationTest : public SqliteTest {
protected:
    void SetUp() override {
        m_connection = Connect();
        Execute(m_connection,
                "CREATE TABLE r (id BIGINT, n INT, s SMALLINT, w DOUBLE, f FLOAT4, b BOOLEAN, t NVARCHAR(22), "
                "g GUID, d DATETIME, long TEXT)");
        Execute(m_connection, "BEGIN");
        auto insert = Command(m_connection, "INSERT INTO r VALUES (@id, @n, @s, @w, @f, @b, @t, @g, @d, @long)");
        for (std::int64_t i = 0; i < kRows; ++i) {
            insert->Parameters().Clear();
            // Every fifth row holds nulls, so that null reads are counted as well.
            const bool nulls = i % 5 == 4;
            const auto value = [nulls](Value v) { return nulls ? Value::DbNull() : v; };
            insert->Parameters().AddWithValue("@id", Value(i));
            insert->Parameters().AddWithValue("@n", value(Value(static_cast<std::int32_t>(i * 7))));
            insert->Parameters().AddWithValue("@s", value(Value(static_cast<std::int16_t>(i))));
            insert->Parameters().AddWithValue("@w", value(Value(static_cast<double>(i) / 3)));
            insert->Parameters().AddWithValue("@f", value(Value(static_cast<float>(i) / 4)));
            insert->Parameters().AddWithValue("@b", value(Value(i % 2 == 0)));
            insert->Parameters().AddWithValue("@t", value(Value("twenty-two characters" + std::to_string(i % 10))));
            insert->Parameters().AddWithValue("@g", value(Value(Guid::NewGuid())));
            insert->Parameters().AddWithValue("@d", value(Value(DateTime::FromParts(2024, 1, 1 + i % 28, 12, 30))));
            insert->Parameters().AddWithValue("@long", value(Value(std::string(100, 'x') + std::to_string(i))));
            insert->ExecuteNonQuery();
        }
        Execute(m_connection, "COMMIT");
    }

    std::shared_ptr<SqliteConnection> m_connection;
};

TEST_F(SqliteReaderAllocationTest, RowsOfInlineValuesAllocateNothing) {
    auto select = Command(m_connection, "SELECT id, n, s, w, f, b, t, g, d FROM r");
    auto reader = select->ExecuteReader();
    std::vector<Value> row(9);
    ASSERT_TRUE(reader->Read());
    reader->GetValues(row);
    int read = 1;
    KivTest::Allocations::StartCounting();
    while (reader->Read()) {
        reader->GetValues(row);
        for (std::int32_t i = 0; i < 9; ++i) (void)reader->GetValue(i);
        ++read;
    }
    const long allocations = KivTest::Allocations::StopCounting();
    EXPECT_EQ(read, kRows);
    EXPECT_EQ(allocations, 0);
}

TEST_F(SqliteReaderAllocationTest, AFailedAllocationLeavesTheRowUsable) {
    auto reader = Command(m_connection, "SELECT id, long, n FROM r ORDER BY id")->ExecuteReader();
    std::vector<Value> row{Value("old"), Value(std::string(50, 'o')), Value("old")};
    ASSERT_TRUE(reader->Read());
    KivTest::Allocations::FailNext();
    EXPECT_THROW(reader->GetValues(row), std::bad_alloc);
    // The columns before the failed one hold the row's values, the failed one none, the rest
    // what they held.
    EXPECT_EQ(row[0], Value(std::int64_t{0}));
    EXPECT_TRUE(row[1].IsMissing());
    EXPECT_EQ(row[2], Value("old"));
    EXPECT_EQ(reader->GetValues(row), 3);
    EXPECT_EQ(row[1], Value(std::string(100, 'x') + "0"));
    EXPECT_EQ(row[2], Value(std::int32_t{0}));
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client::Sqlite
