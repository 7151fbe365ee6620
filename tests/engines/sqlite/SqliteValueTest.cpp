// Every value kind written through a parameter and read back through a reader.
#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <algorithm>
#include <random>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>
#include <kiv/dbclient/DbException.h>

#include "SqliteTestSupport.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
namespace {

// One case of the round trip: Written goes into a column declared as DeclaredType and must come
// back with the expected kind, value and text.
struct RoundTrip {
    // Also becomes the test's name, so it has to be unique and made of letters, digits or
    // underscores only.
    const char* Name;
    // Pasted into the CREATE TABLE text, so it may carry more than a type, such as a COLLATE
    // clause, or be empty for a column without a type.
    const char* DeclaredType;
    Value Written;
    // The kind and value read back; when Expected is missing, the written value itself.
    Value Expected;
};

// Found by googletest through argument-dependent lookup, so a failing case is shown as its name
// and declared type.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.Name << " as " << c.DeclaredType; }

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The cast keeps
// the low eight bits of each number.
std::vector<std::uint8_t> RandomBytes(std::size_t count) {
    std::mt19937 random(42);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The cases pair limits of each kind with different spellings of its declared type. Some values
// are there because SQLite could change them: "00123" must not become the number 123, 1.50 must
// keep its last zero, and 9223372036854775808 is one more than a signed 64-bit integer can hold.
std::vector<RoundTrip> Cases() {
    // Written as a Guid in one case. In another it is the expected result of upper-case text,
    // whose column is declared NOCASE so that the lookup by Guid still matches the stored
    // capitals.
    const Guid guid = Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    return {
        {"True", "BOOLEAN", Value(true), {}},
        {"False", "BIT", Value(false), {}},
        {"SByteMin", "SBYTE", Value(std::int8_t{-128}), {}},
        {"SByteSigned", "TINYINT SIGNED", Value(std::int8_t{-1}), {}},
        {"ByteMax", "TINYINT", Value(std::uint8_t{255}), {}},
        {"Int16Min", "SMALLINT", Value(std::int16_t{-32768}), {}},
        {"UInt16Max", "SMALLINT UNSIGNED", Value(std::uint16_t{65535}), {}},
        {"Int32Min", "INT", Value(std::numeric_limits<std::int32_t>::min()), {}},
        {"UInt32Max", "INT UNSIGNED", Value(std::numeric_limits<std::uint32_t>::max()), {}},
        {"Int64Min", "BIGINT", Value(std::numeric_limits<std::int64_t>::min()), {}},
        {"Int64Max", "INTEGER", Value(std::numeric_limits<std::int64_t>::max()), {}},
        {"UInt64Max", "BIGINT UNSIGNED", Value(std::numeric_limits<std::uint64_t>::max()), {}},
        {"UInt64AboveInt64", "UINT64", Value(std::uint64_t{9223372036854775808ull}), {}},
        {"UInt64Small", "BIGINT UNSIGNED", Value(std::uint64_t{7}), {}},
        {"Single", "SINGLE", Value(3.25f), {}},
        {"SingleMax", "FLOAT4", Value(FLT_MAX), {}},
        {"Double", "DOUBLE", Value(0.1), {}},
        {"DoubleHuge", "REAL", Value(1e308), {}},
        {"DoubleTiny", "DOUBLE PRECISION", Value(5e-324), {}},
        {"DoubleInfinity", "FLOAT", Value(-std::numeric_limits<double>::infinity()), {}},
        {"DoubleNaN", "DOUBLE", Value(std::numeric_limits<double>::quiet_NaN()), {}},
        {"DecimalMax", "DECIMAL TEXT", Value(Decimal::Parse("79228162514264337593543950335")), {}},
        {"DecimalSmallest", "DECIMAL TEXT(28,28)", Value(Decimal::Parse("-0.0000000000000000000000000001")), {}},
        {"DecimalScaleKept", "NUMERIC TEXT", Value(Decimal::Parse("1.50")), {}},
        {"DateTimeMin", "DATETIME", Value(DateTime(0)), {}},
        {"DateTimeMax", "DATETIME", Value(DateTime(DateTime::MaxTicks)), {}},
        {"DateTimeTicks", "DATETIME2", Value(DateTime::FromParts(2024, 2, 29, 13, 45, 30, 1234567)), {}},
        {"Guid", "GUID", Value(guid), {}},
        {"GuidEmpty", "UNIQUEIDENTIFIER", Value(Guid()), {}},
        {"GuidFromUpperText", "UUID COLLATE NOCASE", Value("0F8FAD5B-D9CB-469F-A165-70867728950E"), Value(guid)},
        {"StringEmpty", "NVARCHAR(100)", Value(""), {}},
        {"StringUnicode", "TEXT", Value("h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93"), {}},
        {"StringLong", "VARCHAR", Value(std::string(5000, 'q')), {}},
        {"StringWithNul", "CLOB", Value(std::string_view("a\0b", 3)), {}},
        {"StringFixed", "CHAR(10)", Value("ten chars!"), {}},
        {"StringDigits", "NCHAR(5)", Value("00123"), {}},
        {"CharAccent", "CHAR", Value::FromChar(U'\u00e9'), {}},
        {"CharAstral", "NCHAR", Value::FromChar(U'\U0001F600'), {}},
        {"BytesEmpty", "BLOB", Value::FromBytes({}), {}},
        {"BytesRandom", "VARBINARY(1000)", Value::FromBytes(RandomBytes(1000)), {}},
        {"RowVersion", "ROWVERSION", Value(RowVersionStamp{0xFFFFFFFFFFFFFFFFull}), {}},
        {"UntypedInteger", "", Value(std::int64_t{12}), {}},
        {"UntypedReal", "", Value(2.5), {}},
        {"UntypedText", "", Value("x"), {}},
        {"UntypedBlob", "", Value::FromBytes(RandomBytes(3)), {}},
        {"UnknownTypeText", "WHATEVER", Value("y"), {}},
    };
}

// Every case gets its own fixture object and so its own database file, which lets them all create
// a table named v.
class SqliteRoundTripTest : public SqliteTest, public testing::WithParamInterface<RoundTrip> {};

TEST_P(SqliteRoundTripTest, ValueReadsBackAsWritten) {
    const RoundTrip& c = GetParam();
    // Cases leave Expected missing when the value should return unchanged.
    const Value expected = c.Expected.IsMissing() ? c.Written : c.Expected;
    auto connection = Connect();
    Execute(connection, std::string("CREATE TABLE v (id INTEGER PRIMARY KEY, x ") + c.DeclaredType + ")");
    auto insert = Command(connection, "INSERT INTO v (id, x) VALUES (@id, @x)");
    insert->Parameters().AddWithValue("@id", Value(1L));
    insert->Parameters().AddWithValue("@x", c.Written);
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    // The same command runs again with new values set by position: row 1 holds the value and row 2
    // a null in the same column.
    insert->Parameters()[0].SetValue(Value(2L));
    insert->Parameters()[1].SetValue(Value::DbNull());
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);

    auto reader = Command(connection, "SELECT x FROM v ORDER BY id")->ExecuteReader();
    ASSERT_TRUE(reader->Read());
    const Value read = reader->GetValue(0);
    // Kind and text are checked besides equality, so that a changed type or a lost scale, 1.5 for
    // 1.50, shows up as well. The NaN case needs Value equality to treat two NaNs as equal.
    EXPECT_EQ(read.Kind(), expected.Kind());
    EXPECT_EQ(read, expected) << read.ToString();
    EXPECT_EQ(read.ToString(), expected.ToString());
    EXPECT_FALSE(reader->IsDBNull(0));
    EXPECT_EQ(reader->GetFieldKind(0), expected.Kind());
    // A whole row reads the same, replacing what the slot held (here a text too long to be kept
    // inside the value).
    std::vector<Value> row{Value(std::string(100, 'z'))};
    EXPECT_EQ(reader->GetValues(row), 1);
    EXPECT_EQ(row[0].Kind(), expected.Kind());
    EXPECT_EQ(row[0], expected) << row[0].ToString();
    ASSERT_TRUE(reader->Read());
    EXPECT_TRUE(reader->GetValue(0).IsDbNull());
    EXPECT_TRUE(reader->IsDBNull(0));
    // The slot still holds the value of row 1, so this also proves that a null overwrites old
    // content.
    EXPECT_EQ(reader->GetValues(row), 1);
    EXPECT_TRUE(row[0].IsDbNull());
    EXPECT_FALSE(reader->Read());

    // The same value as a parameter finds the row.
    auto find = Command(connection, "SELECT id FROM v WHERE x = @x");
    find->Parameters().AddWithValue("@x", expected);
    // NaN is left out because it equals nothing, itself included, so an SQL comparison cannot find
    // it. The kind is tested first so that GetDouble is only called on a double.
    if (!(expected.Kind() == ValueKind::Double && std::isnan(expected.GetDouble()))) {
        EXPECT_EQ(find->ExecuteScalar(), Value(1L));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SqliteRoundTripTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.Name); });

class SqliteStorageTest : public SqliteTest {
protected:
    void SetUp() override {
        m_connection = Connect();
        // GUID, DATETIME and DECIMAL contain none of the words SQLite looks for in a type name, so
        // these columns get numeric affinity. Text that does not look like a number stays text in
        // them.
        Execute(m_connection, "CREATE TABLE s (id INTEGER PRIMARY KEY, g GUID, d DATETIME, u BIGINT UNSIGNED, "
                              "m DECIMAL, b BOOLEAN)");
    }

    // Leaves m and b null; the tests that need those columns write their own INSERT.
    void Insert(std::int64_t id, const Value& g, const Value& d, const Value& u) {
        auto insert = Command(m_connection, "INSERT INTO s (id, g, d, u) VALUES (@id, @g, @d, @u)");
        insert->Parameters().AddWithValue("@id", Value(id));
        insert->Parameters().AddWithValue("@g", g);
        insert->Parameters().AddWithValue("@d", d);
        insert->Parameters().AddWithValue("@u", u);
        insert->ExecuteNonQuery();
    }

    std::shared_ptr<SqliteConnection> m_connection;
};

TEST_F(SqliteStorageTest, GuidsAndDateTimesOrderInSqlAsTheyDoInMemory) {
    std::vector<Guid> guids;
    std::vector<DateTime> times;
    // Seeded, so the times repeat on each run; the GUIDs are new every time.
    std::mt19937_64 random(7);
    for (std::int64_t i = 0; i < 50; ++i) {
        guids.push_back(Guid::NewGuid());
        // The remainder keeps the ticks from 0 up to just below MaxTicks, within the range of a
        // DateTime.
        times.emplace_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(DateTime::MaxTicks)));
        Insert(i, Value(guids.back()), Value(times.back()), Value(static_cast<std::uint64_t>(i)));
    }
    // Sorted here by the C++ operators and below by ORDER BY on the stored text. The two agree
    // only if the stored form has a fixed width and puts the most significant part first, in the
    // same order the operators compare.
    std::sort(guids.begin(), guids.end());
    std::sort(times.begin(), times.end());
    auto byGuid = Command(m_connection, "SELECT g FROM s ORDER BY g")->ExecuteReader();
    for (const Guid& expected : guids) {
        ASSERT_TRUE(byGuid->Read());
        EXPECT_EQ(byGuid->GetGuid(0), expected);
    }
    auto byTime = Command(m_connection, "SELECT d FROM s ORDER BY d")->ExecuteReader();
    for (const DateTime& expected : times) {
        ASSERT_TRUE(byTime->Read());
        EXPECT_EQ(byTime->GetDateTime(0), expected);
    }
}

TEST_F(SqliteStorageTest, StoredFormsAreTheDocumentedOnes) {
    // Given in capitals, while the stored text checked below is lower case.
    const Guid guid = Guid::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    Insert(1, Value(guid), Value(DateTime::FromParts(2024, 2, 29, 13, 45, 30, 1234567)),
           Value(std::numeric_limits<std::uint64_t>::max()));
    // Appending an empty text or adding 0 makes an expression without a declared type, so the
    // reader returns the raw stored form instead of a Guid, DateTime or unsigned number. The call
    // date(d) shows that SQLite's own date functions understand the stored text.
    auto reader = Command(m_connection, "SELECT typeof(g), g || '', typeof(d), d || '', date(d), typeof(u), u + 0 FROM s")
                      ->ExecuteReader();
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetString(0), "text");
    EXPECT_EQ(reader->GetString(1), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(reader->GetString(2), "text");
    EXPECT_EQ(reader->GetString(3), "2024-02-29T13:45:30.1234567");
    EXPECT_EQ(reader->GetString(4), "2024-02-29");
    EXPECT_EQ(reader->GetString(5), "integer");
    // The largest unsigned value, 2 to the power 64 minus 1, is stored as the signed integer with
    // the same bits, which is -1.
    EXPECT_EQ(reader->GetInt64(6), -1);
}

TEST_F(SqliteStorageTest, TypedParameterConvertsItsValue) {
    auto insert = Command(m_connection, "INSERT INTO s (id, g, b) VALUES (@id, @g, @b)");
    // Each parameter's declared type differs from the value given: a 32-bit 5 goes in as 64-bit,
    // braced upper-case text as a GUID in its stored lower-case form, and 1 as true.
    insert->Parameters().Add("@id", DbType::Int64).SetValue(Value(std::int32_t{5}));
    insert->Parameters().Add("@g", DbType::Guid).SetValue(Value("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));
    insert->Parameters().Add("@b", DbType::Boolean).SetValue(Value(std::int32_t{1}));
    insert->ExecuteNonQuery();
    EXPECT_EQ(Scalar(m_connection, "SELECT g || '' FROM s WHERE id = 5"), Value("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(Scalar(m_connection, "SELECT b FROM s WHERE id = 5"), Value(true));
    // The parameter is found without its @ prefix. Setting a bad value is accepted; the
    // conversion, and with it the error, comes when the command runs.
    insert->Parameters()["g"].SetValue(Value("not a guid"));
    EXPECT_THROW(insert->ExecuteNonQuery(), Common::FormatException);
}

// Counterpart of the DecimalScaleKept case, where the word TEXT in the declared type preserves
// 1.50 as written.
TEST_F(SqliteStorageTest, PlainDecimalColumnKeepsOnlyTheNumber) {
    // NUMERIC affinity turns decimal text into a double: the value survives, its scale does not.
    auto insert = Command(m_connection, "INSERT INTO s (id, m) VALUES (1, @m)");
    insert->Parameters().AddWithValue("@m", Value(Decimal::Parse("1.50")));
    insert->ExecuteNonQuery();
    const Value read = Scalar(m_connection, "SELECT m FROM s");
    EXPECT_EQ(read, Value(Decimal::Parse("1.5")));
    EXPECT_EQ(read.ToString(), "1.5");
}

TEST_F(SqliteStorageTest, ValuesThatDoNotFitTheColumnReadByStorageClass) {
    // SQLite does not enforce declared types or ranges, so each column can hold something its type
    // does not promise. The reader must then return what is there instead of failing or cutting it
    // down.
    Execute(m_connection, "CREATE TABLE odd (i INT, t TINYINT, g GUID, d DATETIME, n INT, e DATETIME, f DATETIME)");
    auto insert = Command(m_connection, "INSERT INTO odd VALUES (@i, @t, @g, @d, @n, @e, @f)");
    insert->Parameters().AddWithValue("@i", Value("abc"));
    insert->Parameters().AddWithValue("@t", Value(std::int64_t{300}));
    insert->Parameters().AddWithValue("@g", Value("not-a-guid"));
    // An integer in a date-time column is read as a tick count, here 10 ticks.
    insert->Parameters().AddWithValue("@d", Value(std::int64_t{10}));
    // Integer affinity stores 5.0 as the integer 5, so it comes back as a 32-bit integer.
    insert->Parameters().AddWithValue("@n", Value(5.0));
    insert->Parameters().AddWithValue("@e", Value("2024-02-29 13:45"));
    // Has exactly the layout of a stored date-time, but 2023 is no leap year, so a check of the
    // layout alone would wrongly accept it.
    insert->Parameters().AddWithValue("@f", Value("2023-02-29T00:00:00.0000000"));
    insert->ExecuteNonQuery();
    auto reader = Command(m_connection, "SELECT i, t, g, d, n, e, f FROM odd")->ExecuteReader();
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetValue(0), Value("abc"));
    EXPECT_EQ(reader->GetValue(1), Value(std::int64_t{300}));
    EXPECT_EQ(reader->GetValue(2), Value("not-a-guid"));
    EXPECT_EQ(reader->GetValue(3), Value(DateTime(10)));
    EXPECT_EQ(reader->GetValue(4), Value(std::int32_t{5}));
    // Date-times written as other texts: read as date-times when they are one, else as text.
    EXPECT_EQ(reader->GetValue(5), Value(DateTime::FromParts(2024, 2, 29, 13, 45)));
    EXPECT_EQ(reader->GetValue(6), Value("2023-02-29T00:00:00.0000000"));
    // GetValue above gave the 300 unchanged; a typed getter has to fit it into a byte, whose limit
    // is 255, and throws instead of truncating.
    EXPECT_THROW((void)reader->GetByte(1), Common::OverflowException);
    EXPECT_THROW((void)reader->GetGuid(2), Common::FormatException);
}

// Gives the expected result for a GUID column: a Guid if the general parser takes the text, else
// the text itself. ParsedDateTime does the same for date-times.
Value ParsedGuid(std::string_view text) {
    const auto guid = Guid::TryParse(text);
    return guid ? Value(*guid) : Value(text);
}

Value ParsedDateTime(std::string_view text) {
    const auto dateTime = DateTime::TryParse(text);
    return dateTime ? Value(*dateTime) : Value(text);
}

// GUID and date-time columns read their stored text forms without the general parsers. Every
// text that differs from a stored form in one byte must still read as the general parser reads
// it (a GUID or date-time when it parses, else the text), by the value and by the row.
TEST_F(SqliteStorageTest, TextsNearTheStoredFormsReadAsTheGeneralParsersReadThem) {
    struct Form {
        const char* Column;
        std::string Stored;
        // Computes the expected value for any text, so no list of valid and invalid variants is
        // needed.
        Value (*Parse)(std::string_view);
    };
    // The second GUID mixes upper and lower case and uses every hex digit. The date-times include
    // the first and last representable ones, where a changed byte easily leaves the valid range.
    const Form forms[] = {
        {"g", "0f8fad5b-d9cb-469f-a165-70867728950e",
         ParsedGuid},
        {"g", "ABCDEF01-2345-6789-abcd-ef0123456789",
         ParsedGuid},
        {"d", "2024-02-29T13:45:30.1234567",
         ParsedDateTime},
        {"d", "0001-01-01T00:00:00.0000000",
         ParsedDateTime},
        {"d", "9999-12-31T23:59:59.9999999",
         ParsedDateTime},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.Stored);
        Execute(m_connection, "DELETE FROM s");
        std::vector<std::string> texts{form.Stored};
        for (std::size_t position = 0; position < form.Stored.size(); ++position) {
            // An int counter, because an 8-bit one could never reach 256 and the loop would not
            // end. Byte 0 is included, so some texts contain a NUL.
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = form.Stored;
                text[position] = static_cast<char>(byte);
                // Skips the one byte per position that changes nothing. A 36-character GUID thus
                // gives 36 * 255 + 1 = 9181 texts, and a 27-character date-time 6886.
                if (text != form.Stored) texts.push_back(std::move(text));
            }
        }
        // One transaction around thousands of inserts spares a commit for each. It is begun by SQL
        // text, so there is no transaction object to set on the insert command.
        Execute(m_connection, "BEGIN");
        auto insert = Command(m_connection, std::string("INSERT INTO s (id, ") + form.Column + ") VALUES (@id, @x)");
        insert->Parameters().AddWithValue("@id", Value(0L));
        insert->Parameters().AddWithValue("@x", Value());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // The index becomes the id, so ORDER BY id returns the rows in the order of texts and
            // the loop below can walk both together.
            insert->Parameters()[0].SetValue(Value(static_cast<std::int64_t>(i)));
            insert->Parameters()[1].SetValue(Value(texts[i]));
            insert->ExecuteNonQuery();
        }
        Execute(m_connection, "COMMIT");

        auto select = Command(m_connection, std::string("SELECT ") + form.Column + " FROM s ORDER BY id");
        auto reader = select->ExecuteReader();
        // Reused for all rows, so each call to GetValues must fully replace a value of possibly
        // another kind.
        std::vector<Value> row(1);
        for (const std::string& text : texts) {
            ASSERT_TRUE(reader->Read());
            const Value expected = form.Parse(text);
            // PrintToString escapes control and other unprintable bytes, which keeps the failure
            // message readable.
            EXPECT_EQ(reader->GetValue(0), expected) << testing::PrintToString(text);
            reader->GetValues(row);
            EXPECT_EQ(row[0], expected) << testing::PrintToString(text);
        }
        EXPECT_FALSE(reader->Read());
    }
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client::Sqlite
