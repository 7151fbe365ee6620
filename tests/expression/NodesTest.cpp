// The node classes themselves: node types, object names, ownership of clones, the root's
// defaults, and the expression exception.
#include <gtest/gtest.h>

#include <kiv/expression/EQryNodeType.h>

#include "ExpressionTestSupport.h"

using namespace KivExpressionTest;
using Expr::EQryError;
using Expr::EQryNodeType;
using Expr::KivIdent;
using Expr::KivQryObjectName;

namespace {

// Pins the numeric value behind a sample of the enumerators. An enumerator inserted without a
// number of its own shifts those that follow it, and the next sampled one then fails here. Values
// between the samples are not checked.
TEST(Nodes, NodeTypeNumbers) {
    const struct {
        EQryNodeType Type;
        int Value;
    } cases[] = {{EQryNodeType::eQryNodeUndefined, 0}, {EQryNodeType::eQryLit, 1},       {EQryNodeType::eQryObjectRef, 5},
                 {EQryNodeType::eQryParRef, 6},        {EQryNodeType::eQryObjectName, 10}, {EQryNodeType::eQryUMinus, 53},
                 {EQryNodeType::eQryAdd, 54},          {EQryNodeType::eQryConcat, 58},   {EQryNodeType::eQryNot, 63},
                 {EQryNodeType::eQryOr, 64},           {EQryNodeType::eQryAnd, 65},      {EQryNodeType::eQryGtr, 67},
                 {EQryNodeType::eQryNeq, 72},          {EQryNodeType::eQryLike, 73},     {EQryNodeType::eQryFunction, 106},
                 {EQryNodeType::eQryIsNull, 107},      {EQryNodeType::eQryIn, 126},      {EQryNodeType::eQryValExprList, 144},
                 {EQryNodeType::eQryRevoke, 187}};
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(c.Type), c.Value);
}

// One parser serves all the cases, since parsing one text does not stop it from parsing the next.
// Conditions and plain expressions have separate entry points, hence the two tables.
TEST(Nodes, TypesAnsweredByTheParsedNodes) {
    Expr::KivQryParser parser;
    const struct {
        const char* Condition;
        EQryNodeType Root;
    } cases[] = {{"a > 1", EQryNodeType::eQryGtr},   {"a >= 1", EQryNodeType::eQryGeq}, {"a = 1", EQryNodeType::eQryEq},
                 {"a <= 1", EQryNodeType::eQryLeq},  {"a < 1", EQryNodeType::eQryLss},  {"a <> 1", EQryNodeType::eQryNeq},
                 {"a IN (1)", EQryNodeType::eQryIn}, {"a = 1 AND b = 1", EQryNodeType::eQryAnd},
                 {"a = 1 OR b = 1", EQryNodeType::eQryOr}, {"a LIKE 'x'", EQryNodeType::eQryLike},
                 {"a IS NULL", EQryNodeType::eQryIsNull}, {"NOT a = 1", EQryNodeType::eQryNot},
                 {"f(a)", EQryNodeType::eQryFunction}};
    // The parsed tree is a temporary that lives to the end of this statement, so Type() is read
    // before the tree is destroyed.
    for (const auto& c : cases) EXPECT_EQ(parser.ParseCondition(c.Condition)->Type(), c.Root) << c.Condition;
    const struct {
        const char* Expression;
        EQryNodeType Root;
    } values[] = {{"1", EQryNodeType::eQryLit},       {"a", EQryNodeType::eQryObjectRef}, {":p", EQryNodeType::eQryParRef},
                  {"a + 1", EQryNodeType::eQryAdd},   {"a - 1", EQryNodeType::eQrySub},   {"a * 1", EQryNodeType::eQryMul},
                  {"a / 1", EQryNodeType::eQryDiv},   {"a || 1", EQryNodeType::eQryConcat},
                  {"-a", EQryNodeType::eQryUMinus}};
    for (const auto& c : values) EXPECT_EQ(parser.ParseExpression(c.Expression)->Type(), c.Root) << c.Expression;
    // The tree is held in a variable because Right() below hands out a pointer into it. The casts
    // are unchecked and rely on the root types tested above.
    auto in = parser.ParseCondition("a IN (1)");
    EXPECT_EQ(static_cast<Expr::KivQryIn&>(*in).Right()->Type(), EQryNodeType::eQryValExprList);
    EXPECT_EQ(static_cast<Expr::KivQryObjectRef&>(*parser.ParseExpression("a")).Name()->Type(), EQryNodeType::eQryObjectName);
    EXPECT_EQ(Expr::KivQryLike::AnySymbol, U'_');
    EXPECT_EQ(Expr::KivQryLike::AnySymbols, U'%');
}

// A name is a list of parts in the order catalog, schema, name. Name(), Schema() and Catalog()
// find their part counting from the end, while GetName(i) and SetName(i, ...) count from the
// front, so in db.tab.part index 0 is db.
TEST(Nodes, ObjectNameParts) {
    KivQryObjectName name;
    EXPECT_EQ(name.Size(), 0);
    EXPECT_EQ(name.Name().Body(), "");
    EXPECT_EQ(name.Schema().Body(), "");
    name.SetName(KivIdent("col"));
    EXPECT_EQ(name.Size(), 1);
    // On a name that already has parts, SetName replaces the last one instead of adding another,
    // so the size stays 1.
    name.SetName(KivIdent("part"));
    EXPECT_EQ(name.Size(), 1);
    EXPECT_EQ(name.Name().Body(), "part");
    // With a single part present, the schema is put in front of it: part becomes tab.part.
    name.SetSchema(KivIdent("tab"));
    EXPECT_EQ(name.ToSQLString(nullptr), "tab.part");
    EXPECT_EQ(name.Schema().Body(), "tab");
    // A part that the name does not have reads as an empty identifier, not as an error.
    EXPECT_EQ(name.Catalog().Body(), "");
    name.SetCatalog(KivIdent("db"));
    EXPECT_EQ(name.ToSQLString(nullptr), "db.tab.part");
    EXPECT_EQ(name.Schema().Body(), "tab");
    EXPECT_EQ(name.Catalog().Body(), "db");
    // Index 1 of the three parts is the schema, so tab becomes other.
    name.SetName(1, KivIdent("other"));
    // Writing past the last part is ignored without an error, whereas reading past it, as
    // GetName(3) does below, throws.
    name.SetName(7, KivIdent("ignored"));
    EXPECT_EQ(name.ToSQLString(nullptr), "db.other.part");
    EXPECT_EQ(name.GetName(0).Body(), "db");
    EXPECT_THROW(name.GetName(3), Veltrane::Oristal::Common::ArgumentOutOfRangeException);

    KivQryObjectName padded;
    // Setting the catalog of an empty name also creates empty schema and name parts, so that the
    // catalog is third from the end. This gives size 3 and the text "db..".
    padded.SetCatalog(KivIdent("db"));
    EXPECT_EQ(padded.Size(), 3);
    EXPECT_EQ(padded.ToSQLString(nullptr), "db..");

    // Parts compare as names: a plain name equals a delimited one only in upper case.
    KivQryObjectName a, b;
    a.PushBack(KivIdent("t"));
    a.PushBack(KivIdent("Col"));
    b.PushBack(KivIdent("T"));
    b.PushBack(KivIdent("\"COL\""));
    EXPECT_TRUE(a.EqualsTo(b));
    // Without an index the last part is replaced, so b is now T."Col". The plain Col in a compares
    // as COL, which differs from the delimited Col.
    b.SetName(KivIdent("\"Col\""));
    EXPECT_FALSE(a.EqualsTo(b));
    b.PushBack(KivIdent("x"));
    EXPECT_FALSE(a.EqualsTo(b));
}

// Clone copies the operand nodes and the list node, but the elements of a value list or an
// argument list are the same objects in both trees. A change made to such an element through one
// tree is therefore seen by the other.
TEST(Nodes, ClonesOwnOperandsAndShareListElements) {
    Expr::KivQryParser parser;
    auto original = parser.ParseCondition("a.b + 1 > 2 AND c IN (1, 2) AND d LIKE 'x' ESCAPE '!'");
    auto copy = original->Clone();
    EXPECT_EQ(copy->ToSQLString(nullptr), original->ToSQLString(nullptr));
    // The two ANDs group to the left, as And(And(Gtr, In), Like). So outer.Left() is the inner AND
    // with IN on its right, and outer.Right() is LIKE; the unchecked casts below depend on this
    // shape.
    auto& outer = static_cast<Expr::KivQryAnd&>(*original);
    auto& outerCopy = static_cast<Expr::KivQryAnd&>(*copy);
    EXPECT_NE(outer.Left(), outerCopy.Left());
    auto& in = static_cast<Expr::KivQryIn&>(*static_cast<Expr::KivQryAnd&>(*outer.Left()).Right());
    auto& inCopy = static_cast<Expr::KivQryIn&>(*static_cast<Expr::KivQryAnd&>(*outerCopy.Left()).Right());
    auto* list = static_cast<Expr::KivQryValExprList*>(in.Right());
    auto* listCopy = static_cast<Expr::KivQryValExprList*>(inCopy.Right());
    EXPECT_NE(list, listCopy);
    // The list nodes differ, yet their first elements are one object.
    EXPECT_EQ((*list->Values())[0], (*listCopy->Values())[0]);
    auto& like = static_cast<Expr::KivQryLike&>(*outer.Right());
    auto& likeCopy = static_cast<Expr::KivQryLike&>(*outerCopy.Right());
    EXPECT_NE(like.Escape(), likeCopy.Escape());
    EXPECT_EQ(copy->Position(), original->Position());
    // The copy outlives the original.
    const std::string text = original->ToSQLString(nullptr);
    // Rendering the copy reads the list elements it had in common with the original, so these must
    // stay alive when the original is destroyed.
    original.reset();
    EXPECT_EQ(copy->ToSQLString(nullptr), text);

    auto function = parser.ParseExpression("f(x, 1)");
    auto functionCopy = function->Clone();
    EXPECT_EQ((*static_cast<Expr::KivQryFunction&>(*function).ArgumentList())[0],
              (*static_cast<Expr::KivQryFunction&>(*functionCopy).ArgumentList())[0]);
    auto parameter = parser.ParseExpression(":p");
    auto parameterCopy = parameter->Clone();
    // A cloned parameter keeps its index and name, so it still stands for the same occurrence in
    // the text.
    EXPECT_EQ(static_cast<Expr::KivQryParRef&>(*parameterCopy).Index(), static_cast<Expr::KivQryParRef&>(*parameter).Index());
    EXPECT_EQ(static_cast<Expr::KivQryParRef&>(*parameterCopy).Name(), KivIdent("p"));
}

// An object name supports neither preparing nor executing, as a condition or as a value, and all
// four calls report the same code. Null arguments are enough here because the calls are refused
// anyway.
TEST(Nodes, RootDefaultsAndPositions) {
    Expr::KivQryObjectName name;
    EXPECT_EQ(CodeOf([&] { name.prepareBExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    EXPECT_EQ(CodeOf([&] { name.prepareSExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    EXPECT_EQ(CodeOf([&] { name.executeBExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    EXPECT_EQ(CodeOf([&] { name.executeSExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    // Nodes without operands cannot be prepared; value nodes are no conditions.
    EXPECT_EQ(CodeOf([] { Expr::KivQryAnd().prepareBExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    EXPECT_EQ(CodeOf([] { Expr::KivQryAdd().prepareSExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    EXPECT_EQ(CodeOf([] { Expr::KivQryIn().prepareBExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    EXPECT_EQ(CodeOf([] { Expr::KivQryLiteral(Value(1), 0).prepareBExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    // An OR with a missing left operand can still be rendered: the text is that of the right
    // operand alone, without the operator.
    EXPECT_EQ(Expr::KivQryOr(nullptr, std::make_unique<Expr::KivQryLiteral>(Value(1), 0), 0).ToSQLString(nullptr), "1");
    Expr::KivQryParRef parameter;
    EXPECT_EQ(parameter.Index(), -1);
    EXPECT_TRUE(parameter.Value().IsDbNull());
    // On a default-constructed parameter, whose index is -1, SetValue has no effect: the 3 is
    // dropped silently and the value stays null.
    parameter.SetValue(Value(3));
    EXPECT_TRUE(parameter.Value().IsDbNull());
    // Positions are kept in 16 bits.
    Expr::KivQryLiteral literal(Value(1), 70000);
    // 70000 comes back as 4464, so two positions that lie 65536 apart cannot be told from each
    // other.
    EXPECT_EQ(literal.Position(), 70000 - 65536);
}

// ErrorCode() gives the general completion status, 81 here, while the specific EQryError appears
// by name in the message. The layout of the message depends on which constructor was used.
TEST(Nodes, ExpressionException) {
    const Expr::KivExpressionException positioned(EQryError::eQryErSynExprEx, "a = ", 4);
    EXPECT_EQ(positioned.ErrorCode(), DO::KivCompletionStatus::QueryProcessingError);
    EXPECT_EQ(static_cast<int>(positioned.ErrorCode()), 81);
    EXPECT_EQ(positioned.Message(), "a = , pos = 4, err = eQryErSynExprEx");
    EXPECT_STREQ(positioned.what(), "a = , pos = 4, err = eQryErSynExprEx");
    const Expr::KivExpressionException bare(EQryError::eQrySynErFunctionNotExists);
    EXPECT_EQ(bare.ExpressionString(), "");
    EXPECT_EQ(bare.SyntaxErrorPosition(), 0);
    // Without an expression text the code's name comes first, followed by parentheses that stay
    // empty when there are no parameters.
    EXPECT_EQ(bare.Message(), "eQrySynErFunctionNotExists ()");
    DO::KivExceptionParameters parameters;
    parameters.Add(DO::KivException::PARAM_COLUMNNAME, "c");
    parameters.Add(DO::KivException::PARAM_TABLENAME, "t");
    const Expr::KivExpressionException named(EQryError::eQrySynErColumnNotFound, parameters);
    EXPECT_EQ(named.Message(), "eQrySynErColumnNotFound ( [(column_name=<c>),(table_name=<t>)])");
    // Read through the base class, the message must be the same, so a handler that catches
    // KivException loses no detail.
    const DO::KivException& asBase = named;
    EXPECT_EQ(asBase.Message(), named.Message());
}

}  // namespace
