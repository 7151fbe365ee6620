// Evaluation of prepared trees against rows: null rules, arithmetic, comparisons, LIKE, IN and
// the built-in functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <kiv/data/Guid.h>
#include <kiv/expression/QryRTOperation.h>

#include "ExpressionTestSupport.h"

using namespace KivExpressionTest;
using Expr::EQryError;
using Veltrane::Oristal::Data::Guid;

namespace {

// The literal is in lower case with hyphens. The cases below repeat it in upper case, in brackets
// and without hyphens, so they show which written forms mean the same id.
const char* const kGuidText = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Name, Weight, Big, Count, Status, Flag, Id, Made, Price, Blob, x, "my col"
std::unique_ptr<TestRow> SampleRow() {
    // The values must stand in the column order of SampleTable, because TestRow assigns them by
    // position. The last two are x = 3 and "my col" = 'abc'. Each call appends another row to the
    // one static table, so rows pile up over the test run, but a tree reads only the row passed to
    // it.
    return std::make_unique<TestRow>(
        SampleTable(), std::vector<Value>{Value("Pump P-17"), Value(62.5), Value(std::int64_t{5'000'000'000}), Value(7),
                                          Value(std::int16_t{1}), Value(true), Value(Guid::Parse(kGuidText)),
                                          Value(Veltrane::Oristal::Data::DateTime()),
                                          Value(Veltrane::Oristal::Data::Decimal::FromDouble(2.4)),
                                          Value::FromBytes(std::vector<std::uint8_t>{1, 2}), Value(3), Value("abc")});
}

// The empty vector is padded with DbNull up to the column count by TestRow, so each column of this
// row is null while its declared type stays known to prepare.
std::unique_ptr<TestRow> NullRow() { return std::make_unique<TestRow>(SampleTable(), std::vector<Value>{}); }

// The default argument is evaluated anew on each call, so a call without a row gets a fresh sample
// row that lives until the full expression ends. The condition is parsed and prepared per call,
// hence no state passes from one case to the next. Errors of parsing, preparing and executing all
// leave through here, which EXPECT_THROW and CodeOf rely on.
bool Holds(const std::string& condition, const std::unique_ptr<TestRow>& row = SampleRow()) {
    return PreparedCondition(condition)->executeBExpr(row.get());
}

// The counterpart of Holds for texts that yield a value. The tree is a temporary that dies on
// return, while the result is handed back by value.
Value Evaluate(const std::string& expression, const std::unique_ptr<TestRow>& row = SampleRow()) {
    return PreparedExpression(expression)->executeSExpr(row.get());
}

struct ConditionCase {
    const char* Text;
    bool Expected;
};

// One row serves the whole list, but each text is parsed again. EXPECT_EQ does not stop at a
// failure, so the remaining cases still run, and the streamed text tells which one failed.
void ExpectConditions(std::initializer_list<ConditionCase> cases, const std::unique_ptr<TestRow>& row = SampleRow()) {
    for (const ConditionCase& c : cases) EXPECT_EQ(Holds(c.Text, row), c.Expected) << c.Text;
}

TEST(Evaluation, NullRules) {
    // A comparison with null is plainly false; there is no third truth value. NOT therefore turns
    // it into true: with x null, x = 1 is false and NOT (x = 1) holds, where the usual SQL logic
    // would give unknown. Only IS NULL and IS NOT NULL ask about the null itself.
    ExpectConditions({{"x = 1", false},
                      {"x <> 1", false},
                      {"x < 1", false},
                      {"1 = x", false},
                      {"Name LIKE 'a'", false},
                      {"'a' LIKE Name", false},
                      {"x IN (1)", false},
                      {"NOT (x = 1)", true},
                      {"x IS NULL", true},
                      {"x IS NOT NULL", false},
                      {"x = 1 OR x IS NULL", true},
                      {"x IS NULL AND NOT x > 0", true}},
                     NullRow());
    // A null on either side of an operator, or as the text argument of these functions, makes the
    // result null instead of failing.
    for (const char* text : {"x + 1", "1 + x", "-x", "Name || 'a'", "'a' || Name", "TOUPPER(Name)", "SUBSTRING(Name, 1)"})
        EXPECT_TRUE(Evaluate(text, NullRow()).IsDbNull()) << text;
    // A null left operand is not followed by the right one, which would fail here.
    EXPECT_FALSE(Holds("x = 1 / 0", NullRow()));
    // Division binds tighter than plus, so 1 / 0 is the right operand here and is skipped because
    // x is null.
    EXPECT_TRUE(Evaluate("x + 1 / 0", NullRow()).IsDbNull());
}

TEST(Evaluation, Arithmetic) {
    // Two integers divide as integers and the fraction is cut off: 3.5 becomes 3.
    EXPECT_EQ(Evaluate("7 / 2"), Value(3));
    // The cut goes toward zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(Evaluate("-7 / 2"), Value(-3));
    EXPECT_EQ(Evaluate("7 - 2 * 3"), Value(1));
    // Integer results wrap around in the width of their operands instead of widening or failing.
    // Both literals are 32-bit, so one past the maximum lands on the minimum.
    EXPECT_EQ(Evaluate("2147483647 + 1"), Value(std::numeric_limits<std::int32_t>::min()));
    EXPECT_EQ(Evaluate("-2147483648 - 1"), Value(std::numeric_limits<std::int32_t>::max()));
    // The product is 2 to the power 32, whose low 32 bits are zero.
    EXPECT_EQ(Evaluate("65536 * 65536"), Value(0));
    // The left literal needs 64 bits, so the sum is formed and wraps in 64 bits.
    EXPECT_EQ(Evaluate("9223372036854775807 + 1"), Value(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(Evaluate("Big / 2"), Value(std::int64_t{2'500'000'000}));
    // Multiplication goes first: 7 * 2 = 14, then the 16-bit Status adds 1 to make 15.
    EXPECT_EQ(Evaluate("Count * 2 + Status"), Value(15));
    // A boolean takes part in arithmetic as a number, with true counting as 1.
    EXPECT_EQ(Evaluate("Flag + 1"), Value(2));
    EXPECT_EQ(Evaluate("Weight * 2"), Value(125.0));
    // One floating-point operand is enough to make the division a floating-point one, so nothing
    // is cut off, unlike 7 / 2 above.
    EXPECT_EQ(Evaluate("Count / 2.0"), Value(3.5));
    EXPECT_EQ(Evaluate("Price + 1"), Value(3.4));
    EXPECT_EQ(Evaluate("-Count"), Value(-7));
    EXPECT_EQ(Evaluate("-Big"), Value(std::int64_t{-5'000'000'000}));
    // The positive counterpart of the 32-bit minimum does not fit, so negation wraps back to the
    // same value. The inner minus belongs to the literal, since the lexer folds a sign after an
    // opening parenthesis.
    EXPECT_EQ(Evaluate("-(-2147483648)"), Value(std::numeric_limits<std::int32_t>::min()));
    // Floating-point division by zero follows IEEE rules and gives an infinity or NaN; only
    // integer division by zero is an error.
    EXPECT_EQ(Evaluate("7.0 / 0"), Value(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(Evaluate("-7.0 / 0"), Value(-std::numeric_limits<double>::infinity()));
    // NaN is unequal even to itself, so the result has to be tested with isnan rather than
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(Evaluate("0.0 / 0").GetDouble()));
    EXPECT_EQ(CodeOf([] { Evaluate("7 / 0"); }), EQryError::eQrySQLDATAZERODIV);
    // The divisor is computed from the row, 7 - 7 = 0, so the zero check has to happen at
    // evaluation and not just for literals.
    EXPECT_EQ(CodeOf([] { Evaluate("Big / (Count - 7)"); }), EQryError::eQrySQLDATAZERODIV);
    // The quotient 2147483648 does not fit 32 bits. Division throws here, whereas addition,
    // multiplication and negation wrap.
    EXPECT_THROW(Evaluate("-2147483648 / -1"), Veltrane::Oristal::Common::OverflowException);
    // Values the integer conversion cannot take fail as conversions.
    EXPECT_THROW(Evaluate("Made + 1"), Veltrane::Oristal::Common::InvalidCastException);
    EXPECT_THROW(Evaluate("Id + 1"), Veltrane::Oristal::Common::InvalidCastException);
}

TEST(Evaluation, ConcatenationAndParameters) {
    EXPECT_EQ(Evaluate("Name || '-' || \"my col\""), Value("Pump P-17-abc"));
    // Two empty texts join to an empty text, which is distinct from null.
    EXPECT_EQ(Evaluate("'' || ''"), Value(""));
    // Nothing has given :p a value, so it evaluates to null and follows the null rules: joining
    // with it gives null and comparing with it gives false.
    EXPECT_TRUE(Evaluate(":p").IsDbNull());
    EXPECT_TRUE(Evaluate("Name || :p").IsDbNull());
    EXPECT_FALSE(Holds("Name = :p"));
}

TEST(Evaluation, Comparisons) {
    // Text comparison ignores case, unlike IN, which tells 'abc' from 'ABC'. Numbers of different
    // types compare by value, so Count = 7.0 holds and Count < 7.5 does not round. Big >
    // 2147483647 would go wrong if the 64-bit column were narrowed to the type of the literal.
    ExpectConditions({{"'abc' = 'ABC'", true},
                      {"'abc' < 'abd'", true},
                      {"'b' > 'A'", true},
                      {"Name = 'pump p-17'", true},
                      {"Weight > 50", true},
                      {"Weight >= 62.5", true},
                      {"Weight < 62.5", false},
                      {"Count = 7.0", true},
                      {"Count < 7.5", true},
                      {"Big > 2147483647", true},
                      {"Big <> 5000000000", false},
                      {"Count <= Status", false},
                      {"Status = 1", true},
                      {"Status >= Status", true},
                      {"Flag = TRUE", true},
                      {"Flag = 1", true},
                      {"Flag <> FALSE", true},
                      {"Price > 2", true},
                      {"Price < 2.5", true},
                      {"Made = Made", true},
                      {"Made < Made", false},
                      {"Id = GUID'0F8FAD5B-D9CB-469F-A165-70867728950E'", true},
                      {"Id < GUID'ff8fad5b-d9cb-469f-a165-70867728950e'", true},
                      {"Id <= GUID'0f8fad5b-d9cb-469f-a165-70867728950e'", true},
                      {"Id > GUID'0f8fad5b-d9cb-469f-a165-70867728950f'", false},
                      // GUID against a number: every comparison but <> is false.
                      {"Id = Count", false},
                      {"Id >= Count", false},
                      {"Id <> Count", true},
                      // Values without a natural order compare false, <> included.
                      {"Blob = Blob", false},
                      {"Blob <> Blob", false}});
    // A 16-bit column cannot be compared with a boolean one and the evaluation throws, although
    // Flag = 1 with a 32-bit literal is accepted above.
    EXPECT_THROW(Holds("Status = Flag"), Veltrane::Oristal::Common::ArgumentException);
    EXPECT_THROW(Holds("Made = Flag"), Veltrane::Oristal::Common::ArgumentException);
}

TEST(Evaluation, NotANumberComparesFalseExceptNotEqual) {
    // Only Name and Weight are given; TestRow fills the remaining columns with null.
    auto row = std::make_unique<TestRow>(SampleTable(),
                                         std::vector<Value>{Value("a"), Value(std::numeric_limits<double>::quiet_NaN())});
    // This is the IEEE rule: NaN makes <> true and the other comparisons false. It differs from
    // null, where <> is false too, and from Blob, where even Blob <> Blob is false.
    ExpectConditions({{"Weight = Weight", false},
                      {"Weight < 1", false},
                      {"Weight >= 1", false},
                      {"Weight <> Weight", true},
                      {"Weight <> 1", true}},
                     row);
}

TEST(Evaluation, GuidComparerTakesTextInEveryForm) {
    const Value guid(Guid::Parse(kGuidText));
    // The four spellings are hyphenated, in braces, in parentheses, and bare digits, with upper
    // case mixed in. The text is tried on the right and on the left, since the comparer has to
    // convert whichever side is not a GUID yet.
    for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
                             "(0f8fad5b-d9cb-469f-a165-70867728950e)", "0f8fad5bd9cb469fa16570867728950e"}) {
        EXPECT_TRUE(Expr::QryRTGuidEq::Instance.exeCompare(guid, Value(text))) << text;
        EXPECT_TRUE(Expr::QryRTGuidLeq::Instance.exeCompare(Value(text), guid)) << text;
        EXPECT_EQ(Expr::QryRTCompare::GuidCompare(Value(text), guid), 0);
    }
    // The result -2 means not comparable and stands apart from the ordering results -1, 0 and 1.
    // Code that only tests for a negative number would take it for less than.
    EXPECT_EQ(Expr::QryRTCompare::GuidCompare(guid, Value(1)), -2);
    // Text is always tried as a GUID, so malformed text throws FormatException, while a number
    // quietly gives -2.
    EXPECT_THROW(Expr::QryRTGuidEq::Instance.exeCompare(guid, Value("no guid")), Veltrane::Oristal::Common::FormatException);
    // This value differs from the sample from the first digits on, so the order of the two is
    // plain: comparing gives -1 one way and 1 the other.
    const Value smaller(Guid::Parse("00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(Expr::QryRTCompare::GuidCompare(smaller, guid), -1);
    EXPECT_EQ(Expr::QryRTCompare::GuidCompare(guid, smaller), 1);
    EXPECT_TRUE(Expr::QryRTGuidLeq::Instance.exeCompare(smaller, guid));
    EXPECT_FALSE(Expr::QryRTGuidLeq::Instance.exeCompare(guid, smaller));
}

TEST(Evaluation, Like) {
    // The percent sign matches any run, an empty one included, and the underscore exactly one
    // character, so '' fails '%_'. For 'abcbc' LIKE '%bc' the first bc, at index 1, is not at the
    // end, so matching has to retry and finds the one at index 3. An escape makes a following
    // wildcard or escape character literal; before an ordinary character or at the end of the
    // pattern it matches nothing. The escape character ignores case, and only the first character
    // of its text counts.
    ExpectConditions({{"'ABC' LIKE 'a%'", true},
                      {"'abc' LIKE 'a%'", true},
                      {"'abc' LIKE 'a_c'", true},
                      {"'abc' LIKE '%_'", true},
                      {"'' LIKE '%_'", false},
                      {"'' LIKE ''", true},
                      {"'a' LIKE ''", false},
                      {"'' LIKE '%%'", true},
                      {"'AXAYB' LIKE '%A_B'", true},
                      {"'abc' LIKE 'ab'", false},
                      {"'abc' LIKE '%b%'", true},
                      {"'abc' LIKE '%%c'", true},
                      {"'abcbc' LIKE '%bc'", true},
                      {"'abcbd' LIKE '%bc'", false},
                      {"'mississippi' LIKE '%iss%pi'", true},
                      {"'mississippi' LIKE 'm%s_s%i'", true},
                      {"'mississippi' LIKE 'm%x%'", false},
                      {"'äöü' LIKE 'ÄÖÜ'", true},
                      {"'äöü' LIKE '_Ö_'", true},
                      {"'10%' LIKE '10!%' ESCAPE '!'", true},
                      {"'10x' LIKE '10!%' ESCAPE '!'", false},
                      {"'10x' LIKE '10!x' ESCAPE '!'", false},
                      {"'a_b' LIKE 'a!_b' ESCAPE '!'", true},
                      {"'axb' LIKE 'a!_b' ESCAPE '!'", false},
                      {"'a!b' LIKE 'a!!b' ESCAPE '!'", true},
                      {"'a!' LIKE 'a!' ESCAPE '!'", false},
                      {"'a%b' LIKE 'aa%b' ESCAPE 'a'", true},
                      {"'%b' LIKE 'a%b' ESCAPE 'A'", true},
                      {"'%b' LIKE 'a%b' ESCAPE 'ab'", true},
                      {"Name LIKE 'pump p-1%'", true},
                      {"Name NOT LIKE 'P%'", false},
                      {"Name LIKE \"my col\"", false},
                      {"\"my col\" LIKE 'A' || '%'", true},
                      {"'a%' LIKE \"my col\" ESCAPE 'b'", false}});
    // An escape whose text is empty fails, a null one too, once left and pattern are not null.
    EXPECT_THROW(Holds("'a' LIKE 'a' ESCAPE ''"), Veltrane::Oristal::Common::ArgumentException);
    EXPECT_THROW(Holds("'a' LIKE 'a' ESCAPE Name", NullRow()), Veltrane::Oristal::Common::ArgumentException);
    // A null left side settles the result as false before the escape is looked at, so the empty
    // escape does not throw here.
    EXPECT_FALSE(Holds("Name LIKE 'a' ESCAPE ''", NullRow()));
}

TEST(Evaluation, In) {
    // Text members match with case, unlike the = operator. Numbers match by value and are not
    // narrowed: 65537 cut to 16 bits would be 1 and wrongly match Status, and 2 must not turn into
    // true for Flag. Lists of ten or more members are repeated for integers and texts, so long
    // lists have to keep the same rules as short ones. A null member such as :p does not spoil a
    // match elsewhere, and members may be computed, as with 'Pump P-' || TOSTRING(17).
    ExpectConditions({{"'abc' IN ('ABC')", false},
                      {"'abc' IN ('x', 'abc')", true},
                      {"Count IN (1, 7)", true},
                      {"Count NOT IN (1, 7)", false},
                      {"Count IN (7.0)", true},
                      {"Count IN (6.5, 7.5)", false},
                      {"Count IN (1, 2.5)", false},
                      {"Big IN (5000000000)", true},
                      {"Big IN (1, 2)", false},
                      {"Weight IN (62.5)", true},
                      {"Weight IN (62, 63)", false},
                      {"Id IN (GUID'0f8fad5b-d9cb-469f-a165-70867728950e')", true},
                      // A 16-bit and a boolean column match the list by value.
                      {"Status IN (0, 1)", true},
                      {"Status IN (2, 3)", false},
                      {"Status IN (1.0)", true},
                      {"Status IN (65537)", false},
                      {"Flag IN (1)", true},
                      {"Flag IN (0)", false},
                      {"Flag IN (2)", false},
                      {"Flag IN (TRUE)", true},
                      {"Price IN (2.4)", true},
                      {"Price IN (2)", false},
                      {"Name IN ('Pump P-17', :p)", true},
                      {"Count IN (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)", true},
                      {"Count IN (1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13)", false},
                      {"Status IN (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)", true},
                      {"Name IN ('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'Pump P-17')", true},
                      {"Name IN ('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'pump p-17')", false},
                      {"Name IN (TOSTRING(1), 'Pump P-' || TOSTRING(17))", true}});
    // A byte column on the left makes IN throw, whereas Blob = Blob merely yields false.
    EXPECT_THROW(Holds("Blob IN (1)"), Veltrane::Oristal::Common::ArgumentException);
}

// A parameter of the null type, as select filters bind them, holding a value.
class NullTypedParameter final : public Expr::KivQryParRef {
public:
    explicit NullTypedParameter(Data::Value value) : m_value(std::move(value)) {}
    // The reported type is DbNull whatever m_value holds, so the IN node learns nothing from its
    // left operand while preparing and first meets the real type on execution.
    ValueKind prepareSExpr(const std::any*) override { return ValueKind::DbNull; }
    // The row is ignored, which is what lets the test below execute without one. The value is
    // copied out, so the node can be executed repeatedly.
    Data::Value executeSExpr(DO::KivAbstractRow*) override { return m_value; }

private:
    Data::Value m_value;
};

// With a left operand of the null type the members keep their own types and match by value.
TEST(Evaluation, InWithParameterOnTheLeft) {
    // Builds the IN node by hand instead of parsing, because the production of these tests has no
    // way to make a NullTypedParameter from text. The arguments are taken by value so they can be
    // moved into the nodes.
    const auto holds = [](Value parameter, std::vector<Value> members) {
        Expr::KivQryValExprList::List list;
        for (Value& member : members) list.push_back(std::make_shared<Expr::KivQryLiteral>(std::move(member), 0));
        // The IN node takes ownership of both operands. The zeros are source positions, which have
        // no meaning without a text.
        Expr::KivQryIn in(std::make_unique<NullTypedParameter>(std::move(parameter)),
                          std::make_unique<Expr::KivQryValExprList>(std::move(list), 0), 0);
        // Preparing must come before executing. Neither the parameter nor the literals depend on a
        // row, so null is passed for it.
        in.prepareBExpr(nullptr);
        return in.executeBExpr(nullptr);
    };
    EXPECT_TRUE(holds(Value(1), {Value(1), Value(2)}));
    // The 16-bit 2 matches the 32-bit 2, as does the double 2.0 below: widths and number types do
    // not matter, only the value.
    EXPECT_TRUE(holds(Value(std::int16_t{2}), {Value(1), Value(2)}));
    EXPECT_TRUE(holds(Value(2.0), {Value(1), Value(2)}));
    EXPECT_FALSE(holds(Value(3), {Value(1), Value(2)}));
    EXPECT_TRUE(holds(Value("abc"), {Value("abc")}));
    EXPECT_FALSE(holds(Value("ABC"), {Value("abc")}));
    // A null value on the left matches no member, in line with x IN (1) on the null row.
    EXPECT_FALSE(holds(Value::DbNull(), {Value(1)}));
}

TEST(Evaluation, Functions) {
    // SUBSTRING counts from zero and takes a length, not an end: 1, 3 of 'abcdef' is 'bcd'. A
    // length past the end is cut, and a negative start, a start at the end or a length of zero or
    // less gives an empty text. Other argument types are converted first: Count * 100 becomes
    // '700', whose second character is '0', and a start of 2.0 with length '3' works. TONUMBER
    // gives a double, and null for what it cannot convert.
    const struct {
        const char* Text;
        Value Expected;
    } cases[] = {
        {"SUBSTRING('abcdef', 1, 3)", Value("bcd")},
        {"SUBSTRING('abcdef', 4, 10)", Value("ef")},
        {"SUBSTRING('abcdef', 4, 2)", Value("ef")},
        {"SUBSTRING('abcdef', 2)", Value("cdef")},
        {"SUBSTRING('abcdef', 0)", Value("abcdef")},
        {"SUBSTRING('abcdef', 6)", Value("")},
        {"SUBSTRING('abcdef', -1)", Value("")},
        {"SUBSTRING('abc', 0, -1)", Value("")},
        {"SUBSTRING('abc', 0, 0)", Value("")},
        {"SUBSTRING('äöüß', 1, 2)", Value("öü")},
        {"SUBSTRING(Count * 100, 1, 1)", Value("0")},
        {"SUBSTRING(Name, 2.0, '3')", Value("mp ")},
        {"TOUPPER('abc')", Value("ABC")},
        {"toupper(Name)", Value("PUMP P-17")},
        {"TOLOWER('ÄBC')", Value("äbc")},
        {"TOSTRING(12)", Value("12")},
        {"TOSTRING(TRUE)", Value("True")},
        {"TOSTRING(Weight)", Value("62.5")},
        {"TONUMBER('2.5')", Value(2.5)},
        {"TONUMBER(Count)", Value(7.0)},
        {"TONUMBER('abc')", Value::DbNull()},
        {"TONUMBER(Made)", Value::DbNull()},
        {"TONUMBER(TOSTRING(Big))", Value(5e9)},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(c.Text), c.Expected) << c.Text;
    for (const char* text : {"TOUPPER(Name)", "TOLOWER(Name)", "SUBSTRING(Name, 1)", "TOSTRING(Name)", "TONUMBER(Name)"})
        EXPECT_TRUE(Evaluate(text, NullRow()).IsDbNull()) << text;
    EXPECT_TRUE(Holds("TOUPPER(Name) = 'PUMP P-17'"));
    // Only a null text makes SUBSTRING null. Here the text is given and the start is null, which
    // cannot be converted to an integer, so the call throws.
    EXPECT_THROW(Evaluate("SUBSTRING('abc', x)", NullRow()), Veltrane::Oristal::Common::InvalidCastException);
    // Numeric text such as '3' is accepted as a position, but 'one' is not a number and fails as a
    // format error.
    EXPECT_THROW(Evaluate("SUBSTRING('abc', 'one')"), Veltrane::Oristal::Common::FormatException);
}

TEST(Evaluation, BuiltInFunctionTable) {
    const auto functions = Expr::BuildInFunctions::Functions();
    // ASSERT ends the test on a mismatch, because the code below indexes up to element 4.
    ASSERT_EQ(functions.size(), 5u);
    const char* names[] = {"TOUPPER", "TOLOWER", "SUBSTRING", "TOSTRING", "TONUMBER"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(functions[i]->Name(), names[i]);
        // The lookup must return the very entry of the table, not an equal copy, as the pointers
        // are compared.
        EXPECT_EQ(Expr::BuildInFunctions::FindFunction(names[i]), functions[i]);
    }
    // Function names are found regardless of case, and an unknown name gives null instead of
    // throwing.
    EXPECT_EQ(Expr::BuildInFunctions::FindFunction("SubString"), functions[2]);
    EXPECT_EQ(Expr::BuildInFunctions::FindFunction("TRIM"), nullptr);
    EXPECT_EQ(functions[4]->ReturnType(), ValueKind::Double);
    // TOSTRING declares its argument as Missing rather than one definite type; the cases above
    // give it integers, a boolean and a double.
    EXPECT_EQ(functions[3]->ArgumentTypes().front(), ValueKind::Missing);
    // Called directly with the wrong count, a function fails instead of reading past its arguments.
    EXPECT_THROW(functions[2]->Execute(std::vector<Value>{Value("a")}), Veltrane::Oristal::Common::ArgumentException);
}

TEST(Evaluation, AndOrShortCircuit) {
    // The right side is not evaluated once the left decides.
    EXPECT_FALSE(Holds("Count = 1 AND 1 / 0 = 1"));
    // The sample Count is 7, so the left side is already true and the failing division on the
    // right is never reached.
    EXPECT_TRUE(Holds("Count = 7 OR 1 / 0 = 1"));
    // The cross-check: when the left side does not decide, the right one runs and its error comes
    // through.
    EXPECT_EQ(CodeOf([] { Holds("Count = 7 AND 1 / 0 = 1"); }), EQryError::eQrySQLDATAZERODIV);
    // The condition of the benchmark.
    ExpectConditions({{"Weight > 50 AND Name LIKE 'P%-1%' OR Status IN (1, 3)", true},
                      {"Weight > 70 AND Name LIKE 'P%' OR Status IN (2, 3)", false}});
}

TEST(Evaluation, Clones) {
    // A clone of a BETWEEN tree owns its operands; both evaluate alike once prepared.
    auto original = PreparedCondition("Count BETWEEN 1 AND 10 AND Name IN ('Pump P-17')");
    // The clone is taken from a tree that is already prepared, yet it does not inherit the
    // preparation in full: a cloned TestColumnRef starts again with ordinal -1.
    auto clone = original->Clone();
    // Without this call the column references of the clone would throw eQrySQLDYNNOTPREPARED on
    // execution.
    clone->prepareBExpr(nullptr);
    // The original goes away before the clone runs, so an operand still shared with it by plain
    // pointer would be caught dangling.
    original.reset();
    auto row = SampleRow();
    EXPECT_TRUE(clone->executeBExpr(row.get()));
    auto function = PreparedExpression("SUBSTRING(Name, 0, 4)");
    auto functionClone = function->Clone();
    function.reset();
    functionClone->prepareSExpr(nullptr);
    // Start 0 and length 4 of 'Pump P-17' give 'Pump'.
    EXPECT_EQ(functionClone->executeSExpr(row.get()), Value("Pump"));
}

}  // namespace
