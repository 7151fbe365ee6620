/*
 * Exercises the data reader that a SQLite command returns: the column schema it reports, its typed
 * getters, stepping through rows and results, and the events that end it. The fixture opens a
 * connection and fills Item with three rows before each test, so expected counts and values follow
 * from that loop. A reader starts before its first row, so tests call Read before they fetch
 * values. The lifetime tests hold reader, command and connection separately, then end or reuse one
 * and check what still works.
 */
#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbException.h>

#include "SqliteTestSupport.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
namespace {

using Common::ArgumentOutOfRangeException;
using Common::InvalidCastException;
using Common::InvalidOperationException;

class SqliteReaderTest : public SqliteTest {
protected:
    void SetUp() override {
        m_connection = Connect();
        // The declared types matter here, because the reader takes a column's kind and size from
        // them. The word TEXT in Price's type gives the column text affinity in SQLite, so a
        // decimal is kept as its digits instead of becoming a double.
        Execute(m_connection,
                "CREATE TABLE Item (KivID BIGINT NOT NULL PRIMARY KEY, Name NVARCHAR(100), Price DECIMAL TEXT(18,4), "
                "Done BOOLEAN NOT NULL, Stamp DATETIME, Guid GUID, Data BLOB)");
        auto insert = Command(m_connection, "INSERT INTO Item VALUES (@id, @name, @price, @done, @stamp, @guid, @data)");
        for (std::int64_t id = 1; id <= 3; ++id) {
            // One command serves all three rows, so the parameters of the previous row go before
            // the same names are added again.
            insert->Parameters().Clear();
            insert->Parameters().AddWithValue("@id", Value(id));
            // Row 2 is the one with a null name; the others hold "item 1" and "item 3". The
            // reading tests rely on this exception.
            insert->Parameters().AddWithValue("@name", id == 2 ? Value::DbNull() : Value("item " + std::to_string(id)));
            // Prices are 1.25, 2.25 and 3.25. A quarter is exact in binary, so these can be
            // compared as doubles without a tolerance.
            insert->Parameters().AddWithValue("@price", Value(Decimal::Parse(std::to_string(id) + ".25")));
            insert->Parameters().AddWithValue("@done", Value(id % 2 == 1));
            insert->Parameters().AddWithValue("@stamp", Value(DateTime::FromParts(2020, 1, static_cast<int>(id))));
            insert->Parameters().AddWithValue("@guid", Value(Guid::NewGuid()));
            insert->Parameters().AddWithValue("@data", Value::FromBytes(std::vector<std::uint8_t>{1, 2, 3}));
            insert->ExecuteNonQuery();
        }
    }

    // The command is a temporary that dies when this returns, so every test using Select also
    // needs the reader to live without its command.
    std::unique_ptr<DbDataReader> Select(const std::string& text) { return Command(m_connection, text)->ExecuteReader(); }

    std::shared_ptr<SqliteConnection> m_connection;
};

TEST_F(SqliteReaderTest, SchemaDescribesEachColumn) {
    auto reader = Select("SELECT KivID, Name, Price, Done, Stamp, Guid, Data, Price * 2 AS Twice, count(*) OVER () AS N "
                         "FROM Item ORDER BY KivID");
    const std::vector<DbColumnSchema> schema = reader->GetColumnSchema();
    // Fatal on purpose: the loop below indexes the expected array by schema position, and a
    // further column would read past its end.
    ASSERT_EQ(schema.size(), 9u);
    struct Expected {
        const char* Name;
        ValueKind Kind;
        const char* DeclaredType;
        bool AllowNull;
        // The declared length for text (100), the declared precision for a decimal (18), the byte
        // width for fixed-size kinds such as 8 for a date-time, and -1 for a blob declared without
        // a length.
        std::int32_t Size;
        bool IsKey;
        const char* BaseColumn;
    };
    // For the two expressions, Price * 2 on the stored text 1.25 gives the real 2.5, hence Double,
    // and the window count gives an integer, hence Int64. Neither has a base column, and both
    // count as nullable because no constraint speaks for them.
    const Expected expected[] = {
        {"KivID", ValueKind::Int64, "BIGINT", false, 8, true, "KivID"},
        {"Name", ValueKind::String, "NVARCHAR(100)", true, 100, false, "Name"},
        {"Price", ValueKind::Decimal, "DECIMAL TEXT(18,4)", true, 18, false, "Price"},
        {"Done", ValueKind::Boolean, "BOOLEAN", false, 1, false, "Done"},
        {"Stamp", ValueKind::DateTime, "DATETIME", true, 8, false, "Stamp"},
        {"Guid", ValueKind::Guid, "GUID", true, 16, false, "Guid"},
        {"Data", ValueKind::Bytes, "BLOB", true, -1, false, "Data"},
        // Expressions have no declared type: the first row's storage class tells.
        {"Twice", ValueKind::Double, "", true, 8, false, ""},
        {"N", ValueKind::Int64, "", true, 8, false, ""},
    };
    for (std::size_t i = 0; i < schema.size(); ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(schema[i].ColumnName, expected[i].Name);
        EXPECT_EQ(schema[i].ColumnOrdinal, static_cast<std::int32_t>(i));
        EXPECT_EQ(schema[i].DataKind, expected[i].Kind);
        EXPECT_EQ(schema[i].DataTypeName, expected[i].DeclaredType);
        EXPECT_EQ(schema[i].AllowDBNull, expected[i].AllowNull);
        EXPECT_EQ(schema[i].ColumnSize, expected[i].Size);
        EXPECT_EQ(schema[i].IsKey, expected[i].IsKey);
        EXPECT_EQ(schema[i].BaseColumnName, expected[i].BaseColumn);
        // An empty base column marks an expression, which must then report no base table either.
        EXPECT_EQ(schema[i].BaseTableName, *expected[i].BaseColumn ? "Item" : "");
    }
    EXPECT_EQ(reader->GetDataTypeName(1), "NVARCHAR(100)");
}

TEST_F(SqliteReaderTest, ReadsRowsByOrdinalAndName) {
    auto reader = Select("SELECT * FROM Item ORDER BY KivID");
    // Asking for rows must not use one up: the loop below still has to see all three.
    EXPECT_TRUE(reader->HasRows());
    EXPECT_EQ(reader->FieldCount(), 7);
    EXPECT_EQ(reader->GetOrdinal("Price"), 2);
    // Column names are matched without regard to case.
    EXPECT_EQ(reader->GetOrdinal("PRICE"), 2);
    EXPECT_EQ(reader->GetOrdinal("kivid"), 0);
    EXPECT_THROW((void)reader->GetOrdinal("Missing"), ArgumentOutOfRangeException);
    // The ordinal is valid, but there is no current row before the first Read, so the error
    // concerns the reader's state and not the argument.
    EXPECT_THROW((void)reader->GetValue(0), InvalidOperationException);
    // Counts the rows and doubles as the expected KivID, since the ids run 1, 2, 3 in query order.
    std::int64_t count = 0;
    while (reader->Read()) {
        ++count;
        EXPECT_EQ(reader->GetInt64(0), count);
        EXPECT_EQ(reader->GetInt32(0), count);
        EXPECT_EQ(reader->GetDecimal(2), Decimal::Parse(std::to_string(count) + ".25"));
        EXPECT_EQ(reader->GetBoolean(3), count % 2 == 1);
        EXPECT_EQ(reader->GetDateTime(4), DateTime::FromParts(2020, 1, static_cast<int>(count)));
        EXPECT_FALSE(reader->GetGuid(5).IsEmpty());
        EXPECT_EQ(reader->GetBytes(6), (std::vector<std::uint8_t>{1, 2, 3}));
        // The getters convert from what is stored: the integer id is read as text here, and the
        // decimal price as a double in the next line.
        EXPECT_EQ(reader->GetString(0), std::to_string(count));
        EXPECT_EQ(reader->GetDouble(2), static_cast<double>(count) + 0.25);
        if (count == 2) {
            EXPECT_TRUE(reader->IsDBNull(1));
            // A null is refused by the string getter instead of turning into an empty string, so
            // callers must ask IsDBNull first.
            EXPECT_THROW((void)reader->GetString(1), InvalidCastException);
        } else {
            EXPECT_EQ(reader->GetString(1), "item " + std::to_string(count));
        }
        // Seven columns make 0 to 6 the valid ordinals; the first value beyond either end is
        // tried.
        EXPECT_THROW((void)reader->GetValue(7), ArgumentOutOfRangeException);
        EXPECT_THROW((void)reader->GetValue(-1), ArgumentOutOfRangeException);
    }
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(reader->Read());
    // Past the last row the reader is again without a current row, as it was before the first
    // Read.
    EXPECT_THROW((void)reader->GetValue(0), InvalidOperationException);
    // A query changes nothing, which is reported as -1 and not as 0 rows changed.
    EXPECT_EQ(reader->RecordsAffected(), -1);
}

TEST_F(SqliteReaderTest, GetValuesFillsARow) {
    auto reader = Select("SELECT KivID, Name FROM Item ORDER BY KivID");
    ASSERT_TRUE(reader->Read());
    // More slots than columns: the call fills the first two, returns 2 and leaves the rest
    // missing.
    std::vector<Value> values(5);
    EXPECT_EQ(reader->GetValues(values), 2);
    EXPECT_EQ(values[0], Value(1L));
    EXPECT_EQ(values[1], Value("item 1"));
    EXPECT_TRUE(values[2].IsMissing());
}

TEST_F(SqliteReaderTest, TypedGettersConvertOrRefuse) {
    Execute(m_connection, "CREATE TABLE Big (v BIGINT)");
    auto insert = Command(m_connection, "INSERT INTO Big VALUES (@v)");
    // 2 to the power 40 is 1099511627776, too big for 32 bits but exactly representable as a
    // double. That is why GetInt32 overflows below while GetDouble compares equal.
    insert->Parameters().AddWithValue("@v", Value(std::int64_t{1} << 40));
    insert->ExecuteNonQuery();
    auto reader = Select("SELECT v, 'text', 2.5 FROM Big");
    ASSERT_TRUE(reader->Read());
    EXPECT_THROW((void)reader->GetInt32(0), Common::OverflowException);
    EXPECT_EQ(reader->GetDouble(0), static_cast<double>(std::int64_t{1} << 40));
    // Text that is no number is a format error, unlike a null, which is an invalid cast.
    EXPECT_THROW((void)reader->GetInt64(1), Common::FormatException);
    EXPECT_EQ(reader->GetInt64(2), 2);  // rounds half to even
    EXPECT_EQ(reader->GetFloat(2), 2.5f);
}

TEST_F(SqliteReaderTest, EmptyResultHasSchemaButNoRows) {
    auto reader = Select("SELECT KivID, Name FROM Item WHERE KivID < 0");
    EXPECT_FALSE(reader->HasRows());
    EXPECT_EQ(reader->FieldCount(), 2);
    EXPECT_EQ(reader->GetName(1), "Name");
    // With no row there is no storage class to look at, so the kind has to come from the declared
    // type NVARCHAR(100).
    EXPECT_EQ(reader->GetFieldKind(1), ValueKind::String);
    EXPECT_FALSE(reader->Read());
}

TEST_F(SqliteReaderTest, NextResultWalksThroughEveryStatement) {
    auto command = Command(m_connection,
                           "SELECT KivID FROM Item WHERE KivID = @id; UPDATE Item SET Name = 'x' WHERE KivID <> @id; "
                           "SELECT Name FROM Item WHERE KivID <> @id ORDER BY KivID; DELETE FROM Item WHERE KivID = @id");
    command->Parameters().AddWithValue("@id", Value(1L));
    auto reader = command->ExecuteReader();
    // The parameter's later value does not reach the statements still to come.
    command->Parameters()[0].SetValue(Value(2L));
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetInt64(0), 1);
    EXPECT_FALSE(reader->Read());
    // Moves over the UPDATE to the next statement that yields columns. With @id = 1 the UPDATE
    // changes rows 2 and 3, so the affected count is 2 at this point, and the name read below is
    // already "x".
    ASSERT_TRUE(reader->NextResult());
    EXPECT_EQ(reader->RecordsAffected(), 2);
    EXPECT_EQ(reader->GetName(0), "Name");
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetString(0), "x");
    // Leaving rows unread is fine.
    EXPECT_FALSE(reader->NextResult());
    // The DELETE ran while looking for another result. Its one row is added to the earlier two, so
    // the count is a running total over the batch.
    EXPECT_EQ(reader->RecordsAffected(), 3);
    EXPECT_EQ(reader->FieldCount(), 0);
    EXPECT_FALSE(reader->NextResult());
    EXPECT_EQ(Scalar(m_connection, "SELECT count(*) FROM Item"), Value(2L));
}

TEST_F(SqliteReaderTest, ReaderOutlivesItsCommand) {
    // Declared outside the block so that the command is destroyed first while the reader lives on,
    // with the bound value 2 still in effect.
    std::unique_ptr<DbDataReader> reader;
    {
        auto command = Command(m_connection, "SELECT KivID FROM Item WHERE KivID >= @id ORDER BY KivID");
        command->Parameters().AddWithValue("@id", Value(2L));
        reader = command->ExecuteReader();
    }
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetInt64(0), 2);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetInt64(0), 3);
    EXPECT_FALSE(reader->Read());
}

TEST_F(SqliteReaderTest, ExecutingTheCommandAgainEndsTheReader) {
    auto command = Command(m_connection, "SELECT KivID FROM Item ORDER BY KivID");
    auto first = command->ExecuteReader();
    ASSERT_TRUE(first->Read());
    // A command has one live reader at a time: running it again closes the first, although that
    // one was in the middle of its rows.
    auto second = command->ExecuteReader();
    EXPECT_TRUE(first->IsClosed());
    EXPECT_THROW(first->Read(), InvalidOperationException);
    EXPECT_THROW((void)first->GetValue(0), InvalidOperationException);
    // Closing a reader that has already ended must not throw, nor disturb the second reader, which
    // still starts at row 1.
    first->Close();
    ASSERT_TRUE(second->Read());
    EXPECT_EQ(second->GetInt64(0), 1);
    // Destroying the old reader halfway through must not reset the statement the second one is
    // stepping: its next row is 2.
    first.reset();
    ASSERT_TRUE(second->Read());
    EXPECT_EQ(second->GetInt64(0), 2);
}

TEST_F(SqliteReaderTest, ClosingTheConnectionEndsTheReader) {
    auto reader = Select("SELECT KivID FROM Item");
    ASSERT_TRUE(reader->Read());
    m_connection->Close();
    EXPECT_TRUE(reader->IsClosed());
    EXPECT_THROW(reader->Read(), InvalidOperationException);
    // After the connection closes, even column metadata is refused, not just row values.
    EXPECT_THROW((void)reader->FieldCount(), InvalidOperationException);
}

TEST_F(SqliteReaderTest, AnOpenReaderDoesNotBlockOtherCommands) {
    auto reader = Select("SELECT KivID FROM Item ORDER BY KivID");
    ASSERT_TRUE(reader->Read());
    auto update = Command(m_connection, "UPDATE Item SET Name = @name WHERE KivID = @id");
    update->Parameters().AddWithValue("@name", Value("changed"));
    update->Parameters().AddWithValue("@id", Value(3L));
    // The write uses the reader's own connection while the reader stands on row 1. The reader then
    // carries on with row 2 instead of ending or restarting.
    EXPECT_EQ(update->ExecuteNonQuery(), 1);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetInt64(0), 2);
}

TEST_F(SqliteReaderTest, ClosedReaderReleasesItsReadLock) {
    // A zero timeout makes the conflict fail at once. Waiting would be pointless, as the reader is
    // closed by this same thread only later.
    auto other = Connect(";Busy Timeout=0");
    auto reader = Select("SELECT KivID FROM Item");
    ASSERT_TRUE(reader->Read());
    // The reader's statement holds a shared lock: another connection cannot commit a write.
    EXPECT_THROW(Execute(other, "DELETE FROM Item"), DbException);
    reader->Close();
    // The failed attempt removed nothing, so all three rows are still there to delete.
    EXPECT_EQ(Execute(other, "DELETE FROM Item"), 3);
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client::Sqlite
