/*
 * Checks the tagged Value, the Decimal it can hold, and the DataType descriptors that format,
 * parse and convert it, all in memory. A descriptor is looked up by kind or by full name; parsing
 * starts from text, converting from another Value, and both give a Value of the descriptor's kind,
 * except that a database null stays one. Failures are told apart by exception: FormatException for
 * text that cannot be read, OverflowException for a result out of range, InvalidCastException for
 * kinds that do not fit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data {
namespace {

using Common::FormatException;
using Common::InvalidCastException;
using Common::OverflowException;

// IsNull answers true for both states, so code that must tell a missing value from a database null
// has to ask IsMissing or IsDbNull, or compare.
TEST(ValueTest, MissingAndDatabaseNullStayApart) {
    Value missing;
    Value dbNull = Value::DbNull();
    EXPECT_TRUE(missing.IsMissing());
    EXPECT_TRUE(dbNull.IsDbNull());
    EXPECT_TRUE(missing.IsNull() && dbNull.IsNull());
    EXPECT_NE(missing, dbNull);
    EXPECT_EQ(dbNull, Value::DbNull());
}

TEST(ValueTest, EqualityIsTyped) {
    EXPECT_NE(Value(1), Value(std::int16_t{1}));
    EXPECT_NE(Value(1), Value("1"));
    // long and std::int64_t can be distinct C++ types of the same width; both must give the same
    // kind, which differs from that of a plain int.
    EXPECT_NE(Value(1), Value(1L));
    EXPECT_EQ(Value(1L), Value(static_cast<std::int64_t>(1)));
    // Differs from double's own ==, under which NaN equals nothing, itself included.
    EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
    EXPECT_EQ(Value(Decimal::Parse("1.5")), Value(Decimal::Parse("1.50")));
    // Equal values must hash alike, so the hash cannot depend on the scale: 1.5 and 1.50 are equal
    // but written with different numbers of decimals.
    EXPECT_EQ(Value(Decimal::Parse("1.5")).Hash(), Value(Decimal::Parse("1.50")).Hash());
}

TEST(ValueTest, TextsShortAndLongShareNothingVisible) {
    // Exactly InlineCapacity characters, the longest text on the inline side of the boundary.
    const std::string shortText(Value::InlineCapacity, 'a');
    const std::string longText(200, 'b');
    Value a(shortText), b(longText);
    Value copy = b;
    Value moved = std::move(copy);
    EXPECT_EQ(a.GetString(), shortText);
    EXPECT_EQ(moved.GetString(), longText);
    EXPECT_TRUE(copy.IsMissing());  // NOLINT(bugprone-use-after-move): a moved-from value is missing
    // b gives up its long text for a short one; moved descends from a copy of b, so it must still
    // hold all 200 characters afterwards.
    b = a;
    EXPECT_EQ(b.GetString(), shortText);
    EXPECT_EQ(moved, Value(longText));
    EXPECT_THROW((void)a.GetInt32(), InvalidCastException);
}

TEST(ValueTest, TypesFormatAndParseRoundTrip) {
    // Mostly the ends of each range, where a sign, a last digit or a width is lost first.
    const Value samples[] = {
        Value(true),
        Value::FromChar(U'\u00e9'),
        Value(std::int8_t{-128}),
        Value(std::uint8_t{255}),
        Value(std::int16_t{-32768}),
        Value(std::uint16_t{65535}),
        Value(std::numeric_limits<std::int32_t>::min()),
        Value(std::numeric_limits<std::uint32_t>::max()),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::uint64_t>::max()),
        Value(0.1f),
        Value(0.1),
        Value(1e300),
        Value(-std::numeric_limits<double>::infinity()),
        Value(Decimal::Parse("-79228162514264337593543950335")),
        Value(Decimal::Parse("0.0000000000000000000000000001")),
        Value(Decimal::Parse("12.500")),
        Value(DateTime::FromParts(2024, 2, 29, 23, 59, 58, 1234567)),
        Value(Guid::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")),
        Value("plain ünïcode text that is longer than the inline capacity"),
        Value::FromBytes(std::vector<std::uint8_t>{0, 1, 2, 250, 251, 252, 253}),
        Value(RowVersionStamp{42}),
    };
    for (const Value& value : samples) {
        const DataType& type = DataType::Of(value.Kind());
        const std::string text = type.Format(value);
        EXPECT_EQ(type.Parse(text), value) << type.FullName() << " " << text;
        EXPECT_EQ(DataType::FromFullName(type.FullName()), &type);
        // Decimal equality ignores the scale, so 12.5 would pass for 12.500; comparing the text as
        // well catches dropped trailing zeros.
        if (value.Kind() == ValueKind::Decimal) {
            EXPECT_EQ(type.Parse(text).ToString(), text);
        }
    }
    EXPECT_EQ(Value(DateTime::FromParts(2024, 2, 29, 23, 59, 58, 1234567)).ToString(), "2024-02-29T23:59:58.1234567");
    EXPECT_EQ(Value(Guid::Parse("0A1B2C3D4E5F60718293A4B5C6D7E8F9")).ToString(), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(Value(0.1).ToString(), "0.1");
    EXPECT_EQ(DataType::FromFullName("System.Int32")->Kind(), ValueKind::Int32);
    // Names match by exact case, and an unknown one gives a null pointer, not an exception.
    EXPECT_EQ(DataType::FromFullName("system.int32"), nullptr);
    EXPECT_EQ(DataType::FromFullName("System.DBNull"), nullptr);
}

TEST(ValueTest, ParseRefusesBadTextAndOutOfRange) {
    const auto& int16 = DataType::Of(ValueKind::Int16);
    // One above the largest 16-bit value, 32767: readable as a number, so overflow and not a
    // format error.
    EXPECT_THROW(int16.Parse("32768"), OverflowException);
    EXPECT_THROW(int16.Parse("12a"), FormatException);
    EXPECT_THROW(int16.Parse(""), FormatException);
    EXPECT_THROW(DataType::Of(ValueKind::Double).Parse("1e999"), OverflowException);
    EXPECT_THROW(DataType::Of(ValueKind::Decimal).Parse("79228162514264337593543950336"), OverflowException);
    EXPECT_THROW(DataType::Of(ValueKind::Decimal).Parse("1..2"), FormatException);
    EXPECT_THROW(DataType::Of(ValueKind::DateTime).Parse("2023-02-29"), FormatException);
    EXPECT_THROW(DataType::Of(ValueKind::Guid).Parse("not a guid"), FormatException);
    EXPECT_THROW(DataType::Of(ValueKind::Boolean).Parse("yes"), FormatException);
    EXPECT_THROW(DataType::Of(ValueKind::Bytes).Parse("abc"), FormatException);
    // The input has 29 decimals and the result keeps 28, so the final 1 is rounded away instead of
    // being refused.
    EXPECT_EQ(DataType::Of(ValueKind::Decimal).Parse("1.23456789012345678901234567891").ToString(),
              "1.2345678901234567890123456789");
}

TEST(ValueTest, ConversionChecksRangeAndRoundsHalfToEven) {
    struct Case {
        Value From;
        ValueKind To;
        Value Expected;
    };
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. A database null
    // passes through whatever the target kind.
    const Case cases[] = {
        {Value(300), ValueKind::Int16, Value(std::int16_t{300})},
        {Value(2.5), ValueKind::Int32, Value(2)},
        {Value(3.5), ValueKind::Int32, Value(4)},
        {Value(-2.5), ValueKind::Int64, Value(-2L)},
        {Value(Decimal::Parse("2.5")), ValueKind::Int16, Value(std::int16_t{2})},
        {Value(true), ValueKind::Int32, Value(1)},
        {Value(0), ValueKind::Boolean, Value(false)},
        {Value(7), ValueKind::Decimal, Value(Decimal::FromInt64(7))},
        {Value(0.1), ValueKind::Decimal, Value(Decimal::Parse("0.1"))},
        {Value("42"), ValueKind::Int64, Value(42L)},
        {Value(42), ValueKind::String, Value("42")},
        {Value::DbNull(), ValueKind::Int32, Value::DbNull()},
        {Value(std::uint64_t{5}), ValueKind::Double, Value(5.0)},
    };
    for (const Case& c : cases) EXPECT_EQ(DataType::Of(c.To).Convert(c.From), c.Expected) << c.From.ToString();

    EXPECT_THROW(DataType::Of(ValueKind::Int16).Convert(Value(40000)), OverflowException);
    EXPECT_THROW(DataType::Of(ValueKind::Byte).Convert(Value(-1)), OverflowException);
    // NaN has no integer counterpart and is reported as out of range, not as a bad cast.
    EXPECT_THROW(DataType::Of(ValueKind::Int32).Convert(Value(std::nan(""))), OverflowException);
    // The 64-bit maximum is about 9.22e18, so 9.3e18 is just past it.
    EXPECT_THROW(DataType::Of(ValueKind::Int64).Convert(Value(9.3e18)), OverflowException);
    EXPECT_THROW(DataType::Of(ValueKind::Guid).Convert(Value(1)), InvalidCastException);
    EXPECT_THROW(DataType::Of(ValueKind::DateTime).Convert(Value(1.0)), InvalidCastException);
}

TEST(ValueTest, DecimalOrdersNumerically) {
    // Scales must be aligned first: the bare digits 105 and 11 would order these two the wrong way
    // round.
    EXPECT_LT(Decimal::Parse("1.05"), Decimal::Parse("1.1"));
    EXPECT_GT(Decimal::Parse("-1.05"), Decimal::Parse("-1.1"));
    EXPECT_LT(Decimal::Parse("-0.5"), Decimal::Parse("0"));
    EXPECT_EQ(Decimal::Parse("-0.0"), Decimal::Parse("0"));
    EXPECT_LT(Decimal::Parse("79228162514264337593543950334"), Decimal::Parse("79228162514264337593543950335"));
    // Bringing the left side to 28 decimals would need far more than 96 bits, so the comparison
    // must not overflow on the way.
    EXPECT_GT(Decimal::Parse("7922816251426433759354395033.5"), Decimal::Parse("0.0000000000000000000000000001"));
    EXPECT_EQ(Decimal::Parse("1e3").ToString(), "1000");
    EXPECT_EQ(Decimal::Parse("-12.345").ToInt64Truncated(), -12);
}

}  // namespace
}  // namespace Veltrane::Oristal::Data
