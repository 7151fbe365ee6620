// Printing trees as SQL: the node rules, the parentheses that precedence needs, literals, and the
// formatters' part. Random trees check that the printed text reads back as a tree that computes
// the same.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <kiv/expression/KivSQLFormatter.h>

#include "ExpressionTestSupport.h"

using namespace KivExpressionTest;
using Expr::KivQryLiteral;

namespace {

// The parsed tree is a temporary that lives until the end of the return statement, long enough
// because ToSQLString hands back a string of its own. With a null formatter the text comes from
// the nodes' own rules.
std::string PrintCondition(const std::string& text, const Expr::KivSQLFormatter* formatter = nullptr) {
    Expr::KivQryParser parser;
    return parser.ParseCondition(text)->ToSQLString(formatter);
}

std::string PrintExpression(const std::string& text, const Expr::KivSQLFormatter* formatter = nullptr) {
    Expr::KivQryParser parser;
    return parser.ParseExpression(text)->ToSQLString(formatter);
}

// Text goes through the parser first, so a case checks the spelling the tree prints and not the
// spelling typed: spaces around operators disappear, and the GUID literal comes back in lower
// case.
struct PrintCase {
    const char* Text;
    const char* Printed;
};

// The grammar builds negated forms from simpler nodes, and the print shows it: NOT BETWEEN 1 AND 5
// comes back as a NOT over two comparisons joined by AND. The blanks before NOT and after NULL are
// part of the expected text. Column names such as "Size" and "guid" keep their quotes, while the
// parameters :Size and :GUID print without any.
TEST(SQLFormatter, Conditions) {
    const PrintCase cases[] = {
        {"Name = 'O''Brien' AND \"Size\" > 2.5", "Name='O''Brien' AND \"Size\">2.5"},
        {"\"guid\" = 1", "\"guid\"=1"},
        {"a = 1 OR b = 2 AND c = 3", "a=1 OR b=2 AND c=3"},
        {"(a = 1 OR b = 2) AND c = 3", "(a=1 OR b=2) AND c=3"},
        {"c = 3 AND (a = 1 OR b = 2)", "c=3 AND (a=1 OR b=2)"},
        {"a - (b + c) > 0", "a-(b+c)>0"},
        {"-(a + b) < 1", "-(a+b)<1"},
        {"(a + b) * c = 1", "(a+b)*c=1"},
        {"x NOT IN (1, 2)", " NOT (x IN (1,2))"},
        {"x IN ('a', 'b')", "x IN ('a','b')"},
        {"id = :p", "id=:p"},
        {"id = :Size", "id=:Size"},
        {"id = :GUID", "id=:GUID"},
        {"g = GUID'0F8FAD5B-D9CB-469F-A165-70867728950E'", "g=GUID'0f8fad5b-d9cb-469f-a165-70867728950e'"},
        {"\"my col\" = 1", "\"my col\"=1"},
        {"\"a\"\"b\" = 1", "\"a\"\"b\"=1"},
        {"flag = TRUE", "flag=True"},
        {"flag <> FALSE", "flag<>False"},
        {"a < b AND a <= b AND a > b AND a >= b", "a<b AND a<=b AND a>b AND a>=b"},
        {"x IS NULL", "x IS NULL "},
        {"x IS NOT NULL", " NOT (x IS NULL )"},
        {"name LIKE 'A%' ESCAPE '!'", "name LIKE 'A%' ESCAPE '!'"},
        {"name NOT LIKE 'A%'", " NOT (name LIKE 'A%')"},
        {"x BETWEEN 1 AND 5", "x>=1 AND x<=5"},
        {"x NOT BETWEEN 1 AND 5", " NOT (x>=1 AND x<=5)"},
        {"TOUPPER(name) = 'A'", "TOUPPER(name)='A'"},
        {"f() = 1", "f()=1"},
        {"s.f(1, 2) = 1", "s.f(1,2)=1"},
        {"a.b.c = 1", "a.b.c=1"},
        {"a || b = 'x'", "a || b='x'"},
        {"a = -5", "a=-5"},
        {"a < -5", "a<-5"},
        {"a = 2147483648", "a=2147483648"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each failing case, named by
    // its input text.
    for (const PrintCase& c : cases) EXPECT_EQ(PrintCondition(c.Text), c.Printed) << c.Text;
}

// Right operands of -, * and / keep the parentheses their meaning needs, and two minus signs
// never touch (SQL reads them as the start of a comment).
TEST(SQLFormatter, ArithmeticParentheses) {
    // A minus on the right of a minus gets parentheses even when it is buried at the left end of a
    // product, as in a-(-5*b); after + or * it may stand bare, as in a+-5. The pair 2147483647 and
    // 2147483648 straddles the Int32 maximum: the smaller loses its parentheses after the minus
    // sign, the larger keeps them.
    const PrintCase cases[] = {
        {"a / (b * c)", "a/(b*c)"},
        {"a * (b / c)", "a*(b/c)"},
        {"a / (b / c)", "a/(b/c)"},
        {"a * (b * c)", "a*(b*c)"},
        {"a * b * c", "a*b*c"},
        {"a / b * c", "a/b*c"},
        {"a - (b - c)", "a-(b-c)"},
        {"a - b - c", "a-b-c"},
        {"a + (b - c)", "a+(b-c)"},
        {"a + (b + c)", "a+(b+c)"},
        {"a + b * c", "a+b*c"},
        {"a * (b + c)", "a*(b+c)"},
        {"(a - b) / c", "(a-b)/c"},
        {"a - b * c", "a-b*c"},
        {"a - -5", "a-(-5)"},
        {"a - (-b)", "a-(-b)"},
        {"a - -b", "a-(-b)"},
        {"a - (-5 * b)", "a-(-5*b)"},
        {"a - (-(b + c))", "a-(-(b+c))"},
        {"a + -5", "a+-5"},
        {"a * -b", "a*-b"},
        {"-(-a)", "-(-a)"},
        {"-(-5)", "-(-5)"},
        {"-(a * b)", "-(a*b)"},
        {"-a * b", "-a*b"},
        {"a + -(2147483648)", "a+-(2147483648)"},
        {"a + -(2147483647)", "a+-2147483647"},
        {"a || (b || c)", "a || (b || c)"},
    };
    for (const PrintCase& c : cases) EXPECT_EQ(PrintExpression(c.Text), c.Printed) << c.Text;
}

TEST(SQLFormatter, Literals) {
    const struct {
        Value Data;
        const char* Printed;
    } cases[] = {
        {Value(), ""},
        {Value::DbNull(), "NULL"},
        {Value("it's"), "'it''s'"},
        {Value(""), "''"},
        {Value(Veltrane::Oristal::Data::Guid::Parse("{0F8FAD5B-D9CB-469F-A165-70867728950E}")),
         "GUID'0f8fad5b-d9cb-469f-a165-70867728950e'"},
        {Value(-5), "-5"},
        {Value(std::int64_t{3'000'000'000}), "3000000000"},
        {Value(std::int16_t{7}), "7"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(2.5), "2.5"},
        {Value(-0.125), "-0.125"},
        {Value(1.0), "1.0"},
        {Value(100.0), "100.0"},
        {Value(1e15), "1E+15"},
        {Value(123456789012345.0), "123456789012345.0"},
        {Value(1e20), "1E+20"},
        {Value(0.0001), "0.0001"},
        {Value(1e-5), "1E-05"},
        {Value(0.1 + 0.2), "0.30000000000000004"},
        {Value(1.0 / 3), "0.3333333333333333"},
    };
    for (const auto& c : cases) EXPECT_EQ(KivQryLiteral::ToSQLLiteral(c.Data), c.Printed) << c.Printed;
    // Every number literal reads back as the same value and type.
    for (const double number : {2.5, 1.0, 1e15, 1e20, 1e-5, 0.1 + 0.2, 1.0 / 3, -7.0, 5e-324, 1.7976931348623157e308}) {
        Expr::KivQryParser parser;
        auto root = parser.ParseExpression(KivQryLiteral::ToSQLLiteral(Value(number)));
        // The cast demands that the root itself is a literal. For -7.0 this means the parser has
        // to take the sign into the number and not build a unary minus over 7.0.
        auto* literal = dynamic_cast<KivQryLiteral*>(root.get());
        // ASSERT and not EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(literal, nullptr) << number;
        EXPECT_EQ(literal->Data(), Value(number)) << number;
    }
}

// Dropping the quotes applies to names alone; the text literal 'x' in the last case still prints
// as a quoted literal.
TEST(SQLFormatter, ColumnNamesWithoutQuotes) {
    const Expr::ColRefNameFormater names;
    EXPECT_EQ(PrintExpression("\"my col\"", &names), "my col");
    EXPECT_EQ(PrintExpression("q.\"Size\"", &names), "q.Size");
    EXPECT_EQ(PrintCondition("\"my col\" = 'x'", &names), "my col='x'");
}

// A dialect's formatter takes over identifiers and nodes it writes its own way; the rest prints by
// the node rules with the same formatter passed down.
class BracketFormatter final : public Expr::KivSQLFormatter {
public:
    using KivSQLFormatter::ToSQLString;
    // Body gives the name without its double quotes, so "Size" becomes [Size] and not ["Size"].
    std::optional<std::string> ToSQLString(const Expr::KivIdent& identifier) const override {
        return "[" + identifier.Body() + "]";
    }
    // A returned string replaces the whole text of the node, its children included, so a node may
    // be claimed here only if everything below it is written too. Both nodes claimed here are
    // leaves.
    std::optional<std::string> ToSQLString(const Expr::KivQryNode& node) const override {
        // Numbers fail the IsString test and fall through, which is why 2.5 prints without the N
        // prefix.
        if (auto* literal = dynamic_cast<const KivQryLiteral*>(&node); literal && literal->Data().IsString())
            return "N" + KivQryLiteral::ToSQLLiteral(literal->Data());
        // The parameter is written from the bare name, so the identifier override does not see it:
        // :p becomes @p and not @[p].
        if (node.Type() == Expr::EQryNodeType::eQryParRef)
            return "@" + static_cast<const Expr::KivQryParRef&>(node).Name().Body();
        // No value means the node prints by its own rules, and its children are offered to this
        // formatter in turn.
        return std::nullopt;
    }
};

// The cases reach the overrides through nested nodes: below AND, inside parentheses, in an IN
// list, and as the name and argument of a function call.
TEST(SQLFormatter, DialectTakesOver) {
    const BracketFormatter dialect;
    EXPECT_EQ(PrintCondition("Name = 'O''Brien' AND \"Size\" > 2.5", &dialect), "[Name]=N'O''Brien' AND [Size]>2.5");
    EXPECT_EQ(PrintCondition("a - (b + c) > 0 OR id = :p", &dialect), "[a]-([b]+[c])>0 OR [id]=@p");
    EXPECT_EQ(PrintCondition("\"my col\" IN ('x') AND f(y) = 1", &dialect), "[my col] IN (N'x') AND [f]([y])=1");
}

// ---- Random trees: printed, read back, evaluated alike ----

class TreeMaker {
public:
    // A fixed seed repeats the same trees from run to run of one build. Another compiler or
    // standard library may produce others, since the language leaves open both the order in which
    // two operands are built and the algorithm of the distribution.
    explicit TreeMaker(unsigned seed) : m_random(seed) {}

    // Builds an arithmetic tree at most depth operators deep; a quarter of the calls stop early
    // with a leaf. Inside this class the name hides the Value type, so the type has to be written
    // KivExpressionTest::Value.
    std::unique_ptr<Expr::KivQryNode> Value(int depth) {
        if (depth == 0 || Pick(4) == 0) return Leaf();
        switch (Pick(6)) {
            case 0: return std::make_unique<Expr::KivQryAdd>(Value(depth - 1), Value(depth - 1), 0);
            case 1: return std::make_unique<Expr::KivQrySub>(Value(depth - 1), Value(depth - 1), 0);
            case 2: return std::make_unique<Expr::KivQryMul>(Value(depth - 1), Value(depth - 1), 0);
            case 3: return std::make_unique<Expr::KivQryDiv>(Value(depth - 1), Value(depth - 1), 0);
            // Picks 4 and 5 both land here, so unary minus comes twice as often as any one binary
            // operator, which makes adjoining minus signs frequent.
            default: return std::make_unique<Expr::KivQryUMinus>(Value(depth - 1), 0);
        }
    }

    // Joins predicates with AND, OR and NOT, at most depth levels deep. The predicates bring their
    // own arithmetic, so the finished tree is deeper than depth.
    std::unique_ptr<Expr::KivQryNode> Condition(int depth) {
        if (depth == 0 || Pick(3) == 0) return Predicate();
        switch (Pick(3)) {
            case 0: return std::make_unique<Expr::KivQryAnd>(Condition(depth - 1), Condition(depth - 1), 0);
            case 1: return std::make_unique<Expr::KivQryOr>(Condition(depth - 1), Condition(depth - 1), 0);
            default: return std::make_unique<Expr::KivQryNot>(Condition(depth - 1), 0);
        }
    }

private:
    // Yields 0 to n - 1, so n must be at least 1. Each call advances m_random, and adding or
    // removing one changes the trees that follow.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    std::unique_ptr<Expr::KivQryNode> Column(const char* name) {
        auto objectName = std::make_unique<Expr::KivQryObjectName>(0);
        objectName->PushBack(Expr::KivIdent(name));
        return std::make_unique<TestColumnRef>(SampleTable(), std::move(objectName), 0);
    }

    // Three picks in nine, 6 to 8, give a small integer from -4 to 4, zero included, so that
    // divisions by zero turn up. The Int64 and double literals mix the number types within one
    // tree.
    std::unique_ptr<Expr::KivQryNode> Leaf() {
        switch (Pick(9)) {
            case 0: return Column("Count");
            case 1: return Column("Big");
            case 2: return Column("Weight");
            case 3: return Column("x");
            case 4: return std::make_unique<KivQryLiteral>(KivExpressionTest::Value(std::int64_t{3'000'000'000}), 0);
            case 5: return std::make_unique<KivQryLiteral>(KivExpressionTest::Value(Pick(2) ? 2.5 : -0.5), 0);
            default: return std::make_unique<KivQryLiteral>(KivExpressionTest::Value(Pick(9) - 4), 0);
        }
    }

    std::unique_ptr<Expr::KivQryNode> Predicate() {
        switch (Pick(9)) {
            case 0: return std::make_unique<Expr::KivQryIsNull>(Value(2), 0);
            case 1: {
                Expr::KivQryValExprList::List list{std::make_shared<KivQryLiteral>(KivExpressionTest::Value(1), 0),
                                                   std::make_shared<KivQryLiteral>(KivExpressionTest::Value(-2), 0)};
                return std::make_unique<Expr::KivQryIn>(Value(2), std::make_unique<Expr::KivQryValExprList>(list, 0), 0);
            }
            // LIKE gets the text column directly, because Value builds numeric operands.
            case 2: return std::make_unique<Expr::KivQryLike>(Column("Name"), std::make_unique<KivQryLiteral>(KivExpressionTest::Value("P%"), 0), nullptr, 0);
            case 3: return std::make_unique<Expr::KivQryEq>(Value(3), Value(3), 0);
            case 4: return std::make_unique<Expr::KivQryNeq>(Value(3), Value(3), 0);
            case 5: return std::make_unique<Expr::KivQryLss>(Value(3), Value(3), 0);
            case 6: return std::make_unique<Expr::KivQryLeq>(Value(3), Value(3), 0);
            case 7: return std::make_unique<Expr::KivQryGtr>(Value(3), Value(3), 0);
            default: return std::make_unique<Expr::KivQryGeq>(Value(3), Value(3), 0);
        }
    }

    // Shared by the value and condition builders, so their calls draw from one sequence.
    std::mt19937 m_random;
};

// The outcome of one evaluation: the value with its type, or the failure.
template <class F>
std::string Outcome(F&& evaluate) {
    // Handlers are tried in order, so an expression error is taken with its message before the
    // general handler can reduce a failure to its type name.
    try {
        return evaluate();
    } catch (const Expr::KivQryError& error) {
        return std::string("error ") + error.what();
    } catch (const std::exception& error) {
        return std::string("failure ") + typeid(error).name();
    }
}

// The kind goes in front because the literal alone can hide the type: an Int32 7 and an Int64 7
// both print as 7.
std::string Describe(const Value& value) {
    return std::to_string(static_cast<int>(value.Kind())) + ":" + KivQryLiteral::ToSQLLiteral(value);
}

std::vector<std::unique_ptr<TestRow>> Rows() {
    std::vector<std::unique_ptr<TestRow>> rows;
    // The parameters follow neither the column order nor the tree's leaves: big goes to position
    // 2, count to 3, weight to 1 and x to 10. Columns not set here stay null.
    const auto row = [&](Value big, Value count, Value weight, Value x) {
        std::vector<Value> values(SampleTable().Columns().Count(), Value::DbNull());
        values[0] = Value("Pump");
        values[1] = weight;
        values[2] = big;
        values[3] = count;
        values[10] = x;
        rows.push_back(std::make_unique<TestRow>(SampleTable(), values));
    };
    row(Value(std::int64_t{7}), Value(3), Value(0.75), Value(-2));
    // A zero Count and a null x bring division by zero and null arithmetic into the comparison.
    row(Value(std::int64_t{-4'000'000'000}), Value(0), Value(-12.5), Value::DbNull());
    // Twice this Big is beyond the Int64 range, so sums and products can overflow.
    row(Value(std::int64_t{9'000'000'000'000'000'000}), Value(2'000'000'000), Value(1e300), Value(1));
    // The lowest Int32 is written as a subtraction because 2147483648 does not fit an int before
    // the minus applies. Its negation does not fit Int32 either.
    row(Value(std::int64_t{1}), Value(-1), Value(3.0), Value(-2'147'483'647 - 1));
    return rows;
}

TEST(SQLFormatter, RandomTreesReadBackAlike) {
    TreeMaker maker(20240611);
    const auto rows = Rows();
    for (int i = 0; i < 3000; ++i) {
        const bool condition = i % 2 == 0;
        std::unique_ptr<Expr::KivQryNode> tree = condition ? maker.Condition(4) : maker.Value(5);
        // The text is taken before the tree is prepared, so preparation cannot influence it.
        const std::string text = tree->ToSQLString(nullptr);
        ASSERT_EQ(text.find("--"), std::string::npos) << text;
        std::unique_ptr<Expr::KivQryNode> back = condition ? ParseCondition(text) : ParseExpression(text);
        if (condition) {
            tree->prepareBExpr(nullptr);
            back->prepareBExpr(nullptr);
        } else {
            // Both trees must arrive at the same result type before any row is looked at;
            // conditions have no type to compare.
            ASSERT_EQ(tree->prepareSExpr(nullptr), back->prepareSExpr(nullptr)) << text;
        }
        for (const auto& row : rows) {
            // Runs either tree through the same steps, so that the two outcome strings differ only
            // when the trees behave differently.
            const auto once = [&](Expr::KivQryNode& node) {
                return Outcome([&] {
                    return condition ? std::string(node.executeBExpr(row.get()) ? "true" : "false")
                                     : Describe(node.executeSExpr(row.get()));
                });
            };
            // Failures count as results: if the original divides by zero on a row, the tree read
            // back must fail with the same message on that row.
            ASSERT_EQ(once(*tree), once(*back)) << text;
        }
    }
}

}  // namespace
