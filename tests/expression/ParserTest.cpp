// Tree shapes, positions, parameters and errors of the parser, including its two backtracking
// places and its limits on nesting.
#include <gtest/gtest.h>

#include <string>

#include <kiv/expression/KivExpressionException.h>
#include <kiv/expression/KivQryParser.h>

#include "ExpressionTestSupport.h"
#include "TreeShape.h"

namespace Expr = Veltrane::Oristal::DataObjects::Expression;
using Expr::EQryError;
using Expr::KivExpressionException;
using Expr::KivQryParser;
using KivExpressionTest::Shape;

namespace {

// Each call uses a fresh parser, because parameters accumulate in a parser and the shapes number
// them from #0. The tree is a temporary that lives until Shape has returned its string.
std::string Condition(const std::string& text) {
    KivQryParser parser;
    return Shape(parser.ParseCondition(text).get());
}

// The counterpart of Condition for the value grammar, which needs no comparison at the top: "a + b
// * c" is complete as it stands.
std::string Expression(const std::string& text) {
    KivQryParser parser;
    return Shape(parser.ParseExpression(text).get());
}

struct Failure {
    EQryError Code;
    std::int32_t Position;
};

// Returns the code and position of the exception and checks that it carries the whole input text.
// If nothing is thrown, the test is marked as failed but goes on, and the returned eQryNoError
// with -1 matches no case in the table.
Failure ConditionFailure(const std::string& text) {
    KivQryParser parser;
    try {
        parser.ParseCondition(text);
    } catch (const KivExpressionException& error) {
        EXPECT_EQ(error.ExpressionString(), text);
        return {error.ExpressionErrorCode(), error.SyntaxErrorPosition()};
    }
    ADD_FAILURE() << "no failure for " << text;
    return {EQryError::eQryNoError, -1};
}

struct ShapeCase {
    const char* Text;
    const char* Shape;
};

// Parsing stops after the first complete condition and leaves the rest unread: "a = b = c" gives
// Eq(a,b) and "a = 1 )" gives Eq(a,1). Success therefore does not mean that the whole text was
// used. BETWEEN has no node of its own but becomes And(Geq,Leq), and the negated predicates are
// wrapped in Not. A minus before a number folds into the literal after "=", but stays a UMinus
// node after "<".
TEST(Parser, ConditionShapes) {
    const ShapeCase cases[] = {
        {"a = 1 AND b = 2 OR c = 3", "Or(And(Eq(a,1),Eq(b,2)),Eq(c,3))"},
        {"a = 1 OR b = 2 AND c = 3", "Or(Eq(a,1),And(Eq(b,2),Eq(c,3)))"},
        {"a = 1 OR b = 2 OR c = 3", "Or(Or(Eq(a,1),Eq(b,2)),Eq(c,3))"},
        {"NOT a = 1 AND b = 2", "And(Not(Eq(a,1)),Eq(b,2))"},
        {"NOT (NOT a = 1)", "Not(Not(Eq(a,1)))"},
        {"(a = 1 OR b = 2) AND c = 3", "And(Or(Eq(a,1),Eq(b,2)),Eq(c,3))"},
        {"(a + b) > 3", "Gtr(Add(a,b),3)"},
        {"((a)) = 1", "Eq(a,1)"},
        {"a <> b", "Neq(a,b)"},
        {"a < b", "Lss(a,b)"},
        {"a <= b", "Leq(a,b)"},
        {"a >= b", "Geq(a,b)"},
        {"a = b = c", "Eq(a,b)"},
        {"a = 1 b", "Eq(a,1)"},
        {"a = 1 )", "Eq(a,1)"},
        {"x BETWEEN 1 AND 5", "And(Geq(x,1),Leq(x,5))"},
        {"x NOT BETWEEN 1 AND 5", "Not(And(Geq(x,1),Leq(x,5)))"},
        {"x IN (1, 2)", "In(x,List(1,2))"},
        {"x NOT IN (1, 2)", "Not(In(x,List(1,2)))"},
        {"name LIKE 'A%' ESCAPE '!'", "Like(name,'A%','!')"},
        {"name NOT LIKE 'A%'", "Not(Like(name,'A%'))"},
        {"x IS NULL", "IsNull(x)"},
        {"x IS NOT NULL", "Not(IsNull(x))"},
        {"TOUPPER(name) = 'A'", "Eq(Function(TOUPPER;name),'A')"},
        {"f(x)", "Function(f;x)"},
        {"f() = 1", "Eq(Function(f),1)"},
        {"s.f(1, 2) = 1", "Eq(Function(s.f;1;2),1)"},
        {"a.b.c = 1", "Eq(a.b.c,1)"},
        {"a. = 1", "Eq(a,1)"},
        {"\"my col\" = 'x'", "Eq(\"my col\",'x')"},
        {":p > 1 AND :q < 2", "And(Gtr(:p#0,1),Lss(:q#1,2))"},
        {"flag = TRUE OR flag = FALSE", "Or(Eq(flag,True),Eq(flag,False))"},
        {"a < -5", "Lss(a,UMinus(5))"},
        {"a = -5", "Eq(a,-5)"},
        {"g = GUID'0f8fad5b-d9cb-469f-a165-70867728950e'", "Eq(g,GUID'0f8fad5b-d9cb-469f-a165-70867728950e')"},
    };
    for (const ShapeCase& c : cases) EXPECT_EQ(Condition(c.Text), c.Shape) << c.Text;
}

// Operators of equal rank group to the left, so "a - b - c" is (a - b) - c, and "a || b + c" is (a
// || b) + c. A minus after an operator folds into a number, giving Sub(a,-5), but stays UMinus
// before a name. An argument list that is never closed is given up: "f(x" yields the plain name f,
// and the rest is left unread.
TEST(Parser, ExpressionShapes) {
    const ShapeCase cases[] = {
        {"a - b - c", "Sub(Sub(a,b),c)"},
        {"a + b * c", "Add(a,Mul(b,c))"},
        {"a * b / c", "Div(Mul(a,b),c)"},
        {"a / (b * c)", "Div(a,Mul(b,c))"},
        {"a || b + c", "Add(Concat(a,b),c)"},
        {"-(a + b)", "UMinus(Add(a,b))"},
        {"a - -b", "Sub(a,UMinus(b))"},
        {"a - -5", "Sub(a,-5)"},
        {"a * -b", "Mul(a,UMinus(b))"},
        {"f(x", "f"},
        {"SUBSTRING(name, 1, 3)", "Function(SUBSTRING;name;1;3)"},
        {"f(g(x), 2)", "Function(f;Function(g;x);2)"},
        {"1.5", "1.5"},
        {"'it''s'", "'it''s'"},
    };
    for (const ShapeCase& c : cases) EXPECT_EQ(Expression(c.Text), c.Shape) << c.Text;
}

// Positions are offsets counted from 0. The asserts on the casts stop the test before a null
// pointer is used when the tree has another shape.
TEST(Parser, Positions) {
    KivQryParser parser;
    auto root = parser.ParseCondition("a = 1 AND b > 2 AND c < 3 OR d = 4 OR e = 5");
    // Every node of one OR chain, and of one AND chain, carries the position of its first operator.
    auto* outer = dynamic_cast<Expr::KivQryOr*>(root.get());
    ASSERT_NE(outer, nullptr);
    auto* inner = dynamic_cast<Expr::KivQryOr*>(outer->Left());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(outer->Position(), inner->Position());
    auto* andChain = dynamic_cast<Expr::KivQryAnd*>(inner->Left());
    ASSERT_NE(andChain, nullptr);
    EXPECT_EQ(andChain->Position(), dynamic_cast<Expr::KivQryAnd*>(andChain->Left())->Position());
    // The first OR stands at 26 and the second at 35, yet the outer node, which belongs to the
    // second, also reports 26. In the same way the AND at 16 reports 6.
    EXPECT_EQ(outer->Position(), 26);
    EXPECT_EQ(andChain->Position(), 6);

    // A comparison records the start of its right operand; IS NULL and its NOT the predicate's start.
    root = parser.ParseCondition("abc = 12");
    // The right operand 12 begins at offset 6; the operator itself is at 4.
    EXPECT_EQ(root->Position(), 6);
    root = parser.ParseCondition("  x IS NOT NULL");
    // The name x is at offset 2, but the recorded start is 1, within the blanks before it. This
    // position is thus not the exact first character of the predicate.
    EXPECT_EQ(root->Position(), 1);
    EXPECT_EQ(dynamic_cast<Expr::KivQryNot*>(root.get())->Child()->Position(), 1);
    // BETWEEN: the lower comparison at BETWEEN, the upper at its bound; the AND at 0.
    root = parser.ParseCondition("x BETWEEN 1 AND 5");
    auto* between = dynamic_cast<Expr::KivQryAnd*>(root.get());
    ASSERT_NE(between, nullptr);
    EXPECT_EQ(between->Position(), 0);
    // BETWEEN begins at offset 2 and the upper bound 5 at offset 16.
    EXPECT_EQ(between->Left()->Position(), 2);
    EXPECT_EQ(between->Right()->Position(), 16);
    // Parameters carry position 0.
    root = parser.ParseCondition("a = :p");
    EXPECT_EQ(dynamic_cast<Expr::KivQryEq*>(root.get())->Right()->Position(), 0);
}

// The position is often the start of the unexpected token, as in "x IN 1" at 5, but it can also
// lie past it: "x IN ()" reports 7, the end of the text. Where two readings were tried, the error
// may come from the second: "(a = )" reports an unbalanced parenthesis at the "=", not a missing
// operand. NOT cannot follow NOT directly, though "NOT (NOT a = 1)" is accepted. NULL is no
// operand, so "x = NULL" fails.
TEST(Parser, Errors) {
    const struct {
        const char* Text;
        EQryError Code;
        std::int32_t Position;
    } cases[] = {
        {"a = ", EQryError::eQryErSynExprEx, 4},
        {"a", EQryError::eQryErSynCompare, 1},
        {"x IN ()", EQryError::eQryErSynExprEx, 7},
        {"x IN 1", EQryError::eQryErSynNoLeftPar, 5},
        {"x IN (1, 2", EQryError::eQryErSynUnbalPar, 10},
        {"x IS 5", EQryError::eQryErSynNull, 5},
        {"x IS NOT 5", EQryError::eQryErSynNull, 9},
        {"x = NULL", EQryError::eQryErSynExprEx, 4},
        {"x NOT = 1", EQryError::eQryErSynWrNot, 6},
        {"x BETWEEN 1 OR 5", EQryError::eQryErSynAndBet, 12},
        {"NOT NOT a = 1", EQryError::eQryErSynExprEx, 4},
        {"(a = )", EQryError::eQryErSynUnbalPar, 3},
        {"f(x", EQryError::eQryErSynCompare, 2},
        {"a = 'abc", EQryError::eQryErSynMisQuot, 4},
        {"a = 1e", EQryError::eQrySQLDATANUMRANGE, 4},
        {"a ! b", EQryError::eQryErSynCompare, 2},
    };
    for (const auto& c : cases) {
        const Failure failure = ConditionFailure(c.Text);
        EXPECT_EQ(failure.Code, c.Code) << c.Text;
        EXPECT_EQ(failure.Position, c.Position) << c.Text;
    }
}

// Each occurrence of a parameter gets an entry of its own, even when the name repeats: two :p and
// one :q give three entries. A value set for one :p entry is not shown here to reach the other.
TEST(Parser, ParametersInOrderOfOccurrence) {
    KivQryParser parser;
    parser.ParseCondition(":p = 1 OR :p = 2 OR :q = 3");
    ASSERT_EQ(parser.Parameters().Count(), 3u);
    EXPECT_EQ(parser.Parameters()[0]->ParamName().Body(), "p");
    EXPECT_EQ(parser.Parameters()[1]->ParamName().Body(), "p");
    EXPECT_EQ(parser.Parameters()[2]->ParamName().Body(), "q");
    EXPECT_TRUE(parser.Parameters()[0]->Value().IsDbNull());

    // A reading that is backed off forgets the parameters it recorded.
    KivQryParser second;
    // The parenthesis could open a condition or an operand, so its content is read twice and :p is
    // met twice. Without the rollback there would be two entries, and the parameter in the tree
    // would not be #0.
    auto root = second.ParseCondition("(:p + 1) > 2");
    ASSERT_EQ(second.Parameters().Count(), 1u);
    EXPECT_EQ(Shape(root.get()), "Gtr(Add(:p#0,1),2)");
    // A parse that throws also leaves no parameters behind: :a and :b are dropped, and only :p
    // from the earlier parse remains.
    EXPECT_THROW(second.ParseCondition("f(:a, :b = 1"), KivExpressionException);
    EXPECT_EQ(second.Parameters().Count(), 1u);
    // The collection is not cleared between parses.
    second.ParseCondition(":r = 1");
    // Entry 0 is still :p from the earlier parse, so :r is entry 1. Use a new parser where
    // numbering must start at 0.
    ASSERT_EQ(second.Parameters().Count(), 2u);
    EXPECT_EQ(second.Parameters()[1]->ParamName().Body(), "r");
}

// The text given to the constructor does not bind later calls: ParseCondition reads its own
// argument. Passing a null production leaves the parser usable.
TEST(Parser, ConstructorWithTextAndProductionReplacement) {
    KivQryParser parser("a = 1");
    parser.SetProduction(nullptr);
    EXPECT_EQ(Shape(parser.ParseCondition("b = 2").get()), "Eq(b,2)");
}

// Nesting beyond the limits fails cleanly instead of exhausting the stack, whatever the construct.
TEST(Parser, DeepNestingFailsWithExpressionException) {
    const auto repeat = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += piece;
        return text;
    };
    // Two kinds of growth are covered. Brackets, NOT and calls deepen the nesting, while the long
    // OR, AND and + chains have no brackets but add one tree level per operator. The last input
    // never closes its brackets, yet must report the limit and not an unbalanced parenthesis.
    const std::string inputs[] = {
        repeat("(", 5000) + "a = 1" + repeat(")", 5000),
        "a = " + repeat("(", 5000) + "1" + repeat(")", 5000),
        repeat("NOT (", 5000) + "a = 1" + repeat(")", 5000),
        repeat("-(", 5000) + "a" + repeat(")", 5000) + " = 1",
        "a = " + repeat("f(", 5000) + "1" + repeat(")", 5000),
        "a = 1" + repeat(" OR a = 1", 5000),
        "a = 1" + repeat(" AND a = 1", 5000),
        "a = 1" + repeat(" + 1", 5000),
        "x IN (" + repeat("(", 5000) + "1" + repeat(")", 5000) + ")",
        repeat("(", 100000),
    };
    for (const std::string& text : inputs) {
        KivQryParser parser;
        try {
            parser.ParseCondition(text);
            ADD_FAILURE() << "accepted " << text.substr(0, 40);
        } catch (const KivExpressionException& error) {
            // The limit error has to get through the backtracking unchanged; if it were treated as
            // a failed reading, another code would arrive here.
            EXPECT_EQ(error.ExpressionErrorCode(), EQryError::eQrySQLWARNLONGEXPR) << text.substr(0, 40);
        }
    }
    // Within the limits nesting works.
    KivQryParser parser;
    // Brackets leave no node behind, so 100 of them around the comparison still give a plain Eq.
    EXPECT_EQ(Shape(parser.ParseCondition(repeat("(", 100) + "a = 1" + repeat(")", 100)).get()), "Eq(a,1)");
    // A chain of 1000 ORs is accepted while the 5000 above are refused, so the height limit has to
    // lie between the two.
    EXPECT_NO_THROW(parser.ParseCondition("a = 1" + repeat(" OR a = 1", 1000)));
}

// The highest trees the parser accepts go through every later pass, which recurse, without
// exhausting the stack.
TEST(Parser, HighestAcceptedTreesGoThroughEveryPass) {
    const auto repeat = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += piece;
        return text;
    };
    // The chain stays 10 below the limit because the operands add levels beneath its lowest
    // operator, such as the comparison and its two sides.
    const int length = KivQryParser::MaxTreeHeight - 10;
    // Bracketed conditions and "NOT (" are repeated only to half of MaxNestingDepth, whereas "-("
    // goes almost to the full limit, which allows for two levels per condition bracket and one per
    // "-(". If the parser counts levels differently, these numbers must change with it.
    const std::string conditions[] = {
        "Count = 1" + repeat(" OR Count = 1", length),
        "Count = 1" + repeat(" AND Count = 7", length),
        "Count" + repeat(" + 1", length) + " > 0",
        "Name" + repeat(" || 'a'", length) + " LIKE 'P%'",
        repeat("(", KivQryParser::MaxNestingDepth / 2 - 2) + "Count = 7" + repeat(")", KivQryParser::MaxNestingDepth / 2 - 2),
        repeat("NOT (", KivQryParser::MaxNestingDepth / 2 - 2) + "Count = 7" + repeat(")", KivQryParser::MaxNestingDepth / 2 - 2),
        "Count = " + repeat("-(", KivQryParser::MaxNestingDepth - 2) + "7" + repeat(")", KivQryParser::MaxNestingDepth - 2),
    };
    auto row = std::make_unique<KivExpressionTest::TestRow>(KivExpressionTest::SampleTable(),
                                                            std::vector<KivExpressionTest::Value>{
                                                                KivExpressionTest::Value("Pump"), KivExpressionTest::Value(1.0),
                                                                KivExpressionTest::Value(std::int64_t{1}), KivExpressionTest::Value(7)});
    for (const std::string& text : conditions) {
        auto root = KivExpressionTest::ParseCondition(text);
        // The tree is prepared before it is executed, and the clone below is prepared separately
        // before its own execution.
        root->prepareBExpr(nullptr);
        // This catches exceptions only; running out of stack would end the whole program instead
        // of failing one case.
        EXPECT_NO_THROW(root->executeBExpr(row.get())) << text.substr(0, 40);
        auto copy = root->Clone();
        copy->prepareBExpr(nullptr);
        // The clone must give the same result as the tree it was made from, which was already
        // prepared and executed when it was cloned.
        EXPECT_EQ(copy->executeBExpr(row.get()), root->executeBExpr(row.get())) << text.substr(0, 40);
        EXPECT_FALSE(root->ToSQLString(nullptr).empty());
    }
}

}  // namespace
