// Preparation: the type each value node gets, the type errors, the evaluators chosen, and the
// failures of the bindings.
#include <gtest/gtest.h>

#include <kiv/expression/QryRTOperation.h>

#include "ExpressionTestSupport.h"

using namespace KivExpressionTest;
using Expr::EQryError;

namespace {

// The names in the texts are columns of the sample table, and the expected kind is what
// prepareSExpr returns for the root. Mixed integers widen: 3000000000 is above 2147483647, so it
// is an Int64 and makes the sum with 1 an Int64 as well. Two small operands do not stay small, as
// Status + Status and -Flag both give Int32.
TEST(TypeRules, ValueTypes) {
    const struct {
        const char* Text;
        ValueKind Type;
    } cases[] = {
        {"1 + 2", ValueKind::Int32},
        {"1 + 2.0", ValueKind::Double},
        {"1 + 3000000000", ValueKind::Int64},
        {"Status + Status", ValueKind::Int32},
        {"Flag + 1", ValueKind::Int32},
        {"Big - Count", ValueKind::Int64},
        {"Weight * Count", ValueKind::Double},
        {"Id / 2", ValueKind::Int32},
        {"Made + 1", ValueKind::Int32},
        {"Price * 2", ValueKind::Double},
        {"-Big", ValueKind::Int64},
        {"-Weight", ValueKind::Double},
        {"-Status", ValueKind::Int32},
        {"-Flag", ValueKind::Int32},
        {"'a' || 'b'", ValueKind::String},
        {"Name || :p", ValueKind::String},
        {"Name", ValueKind::String},
        {"\"my col\"", ValueKind::String},
        {"Pumps.Count", ValueKind::Int32},
        {"Made", ValueKind::DateTime},
        {"TRUE", ValueKind::Boolean},
        {"GUID'0f8fad5b-d9cb-469f-a165-70867728950e'", ValueKind::Guid},
        {":p", ValueKind::String},
        {"TOUPPER(Name)", ValueKind::String},
        {"tonumber(Name)", ValueKind::Double},
        {"SUBSTRING(Name, 1)", ValueKind::String},
        {"TOSTRING(Made)", ValueKind::String},
    };
    // A fresh tree is parsed for each row, so no preparation carries over to the next. The text is
    // appended to the message to show which row failed.
    for (const auto& c : cases) EXPECT_EQ(ParseExpression(c.Text)->prepareSExpr(nullptr), c.Type) << c.Text;
}

TEST(TypeRules, TypeErrors) {
    const struct {
        const char* Text;
        // Chooses both the parser entry and the preparation: true goes through ParseCondition and
        // prepareBExpr, false through ParseExpression and prepareSExpr. That is why TOUPPER(Name),
        // a valid value in ValueTypes, can stand here as an error when it is used as a condition.
        bool Condition;
        EQryError Code;
    } cases[] = {
        {"'a' + 1", false, EQryError::eQryErSynTypeMatch},
        {"Count - Name", false, EQryError::eQryErSynTypeMatch},
        {"-'a'", false, EQryError::eQryErSynTypeMatch},
        {"'a' || 1", false, EQryError::eQryErSynTypeMatch},
        {"Count || Count", false, EQryError::eQryErSynTypeMatch},
        {"Name = 1", true, EQryError::eQryErSynTypeMatch},
        {"Id = '0f8fad5b-d9cb-469f-a165-70867728950e'", true, EQryError::eQryErSynTypeMatch},
        {"Name IN ('a', 1)", true, EQryError::eQryErSynTypeMatch},
        {"Count IN (1, 'a')", true, EQryError::eQryErSynTypeMatch},
        {"Name IN (1, 2)", true, EQryError::eQryErSynTypeMatch},
        {"Id IN (1)", true, EQryError::eQryErSynTypeMatch},
        {"Count LIKE 'a'", true, EQryError::eQryErSynTypeMatch},
        {"Name LIKE 1", true, EQryError::eQryErSynTypeMatch},
        {"Name LIKE 'a' ESCAPE 1", true, EQryError::eQryErSynTypeMatch},
        {"Count IN (Big)", true, EQryError::eQryErSynSimpleValue},
        {"Nothing = 1", true, EQryError::eQrySynErColumnNotFound},
        {"NOSUCH(Name) = 'a'", true, EQryError::eQrySynErFunctionNotExists},
        {"TOUPPER(Name)", true, EQryError::eQrySQLNOTSUPPORTED},
    };
    for (const auto& c : cases) {
        // Parsing and preparation both run inside the lambda, so the code compared below may come
        // from either step.
        const auto code = CodeOf([&] {
            if (c.Condition)
                ParseCondition(c.Text)->prepareBExpr(nullptr);
            else
                ParseExpression(c.Text)->prepareSExpr(nullptr);
        });
        EXPECT_EQ(code, c.Code) << c.Text;
    }
}

TEST(TypeRules, ValueListType) {
    EXPECT_EQ(ParseExpression("(1)")->prepareSExpr(nullptr), ValueKind::Int32);
    // The list is built by hand as Int32, Double, Int32. With the Double in the middle, neither
    // the first nor the last element alone can explain the expected result.
    Expr::KivQryValExprList list({std::make_shared<Expr::KivQryLiteral>(Value(1), 0),
                                  std::make_shared<Expr::KivQryLiteral>(Value(2.5), 0),
                                  std::make_shared<Expr::KivQryLiteral>(Value(3), 0)},
                                 0);
    EXPECT_EQ(list.prepareSExpr(nullptr), ValueKind::Double);
    // A null literal beside a string does not disturb the type of the list, which stays String.
    Expr::KivQryValExprList strings({std::make_shared<Expr::KivQryLiteral>(Value("a"), 0),
                                     std::make_shared<Expr::KivQryLiteral>(Value::DbNull(), 0)},
                                    0);
    EXPECT_EQ(strings.prepareSExpr(nullptr), ValueKind::String);
}

// A literal keeps the kind of its value: the Int16 stays Int16 here, although arithmetic on a
// small integer gives Int32.
TEST(TypeRules, LiteralTypes) {
    EXPECT_EQ(Expr::KivQryLiteral().prepareSExpr(nullptr), ValueKind::DbNull);
    EXPECT_EQ(Expr::KivQryLiteral(Value::DbNull(), 0).prepareSExpr(nullptr), ValueKind::DbNull);
    EXPECT_EQ(Expr::KivQryLiteral(Value(std::int16_t{3}), 0).prepareSExpr(nullptr), ValueKind::Int16);
    // These kinds are refused as literals even where a column may have them: Made prepares as
    // DateTime in ValueTypes, while a DateTime literal is a type mismatch.
    for (const Value& other : {Value(1.5f), Value(std::uint32_t{3}), Value(Veltrane::Oristal::Data::DateTime())})
        EXPECT_EQ(CodeOf([&] { Expr::KivQryLiteral(other, 0).prepareSExpr(nullptr); }), EQryError::eQryErSynTypeMatch);
}

// Prepares the condition and looks at the evaluator its root node holds. The answer is also false
// when the root holds none, because dynamic_cast of a null pointer gives null. The tree is kept in
// a local so that it outlives the look at its evaluator.
template <class Evaluator>
bool Chooses(const std::string& condition) {
    auto root = PreparedCondition(condition);
    return dynamic_cast<const Evaluator*>(root->getOperation()) != nullptr;
}

// The operand types decide the evaluator. Mixed numbers go to the wider type, so Count > 1.5 is
// compared as doubles and Big >= 1 as Int64.
TEST(TypeRules, ComparisonEvaluators) {
    EXPECT_TRUE(Chooses<Expr::QryRTStringEq>("Name = 'a'"));
    EXPECT_TRUE(Chooses<Expr::QryRTStringLss>("Name < :p"));
    EXPECT_TRUE(Chooses<Expr::QryRTDoubleGtr>("Weight > 1"));
    EXPECT_TRUE(Chooses<Expr::QryRTDoubleGtr>("Count > 1.5"));
    EXPECT_TRUE(Chooses<Expr::QryRTGuidEq>("Id = GUID'0f8fad5b-d9cb-469f-a165-70867728950e'"));
    // A Guid against an integer column is accepted and takes the Guid evaluator, whereas a Guid
    // against a string literal is a type error in TypeErrors.
    EXPECT_TRUE(Chooses<Expr::QryRTGuidNeq>("Id <> Count"));
    EXPECT_TRUE(Chooses<Expr::QryRTInt64Geq>("Big >= 1"));
    EXPECT_TRUE(Chooses<Expr::QryRTIntLeq>("Count <= Status"));
    EXPECT_TRUE(Chooses<Expr::QryRTIntEq>("Flag = 1"));
    // Two operands of the same small type take the general comparable evaluator. Against another
    // integer type they go to the Int one, as Flag = 1 does above.
    EXPECT_TRUE(Chooses<Expr::QryRTComparableEq>("Status = Status"));
    EXPECT_TRUE(Chooses<Expr::QryRTComparableNeq>("Flag <> TRUE"));
    EXPECT_TRUE(Chooses<Expr::QryRTComparableLss>("Made < Made"));
    // A decimal against an integer compares as a double, so that the fraction counts.
    EXPECT_TRUE(Chooses<Expr::QryRTDoubleGtr>("Price > 2"));
    EXPECT_TRUE(Chooses<Expr::QryRTComparableGtr>("Price > Price"));
}

TEST(TypeRules, ArithmeticEvaluators) {
    auto root = PreparedExpression("Count + 1");
    EXPECT_NE(dynamic_cast<const Expr::QryRTIntAdd*>(root->getOperation()), nullptr);
    // Assigning the next tree destroys the previous one along with any pointer taken from it, so
    // each evaluator is checked before root is reused.
    root = PreparedExpression("Big * 1");
    EXPECT_NE(dynamic_cast<const Expr::QryRTInt64Mul*>(root->getOperation()), nullptr);
    root = PreparedExpression("Weight / 1");
    EXPECT_NE(dynamic_cast<const Expr::QryRTDoubleDiv*>(root->getOperation()), nullptr);
    root = PreparedExpression("-Count");
    EXPECT_NE(dynamic_cast<const Expr::QryRTIntUMinus*>(root->getOperation()), nullptr);
    root = PreparedExpression("Name || 'a'");
    // Concatenation prepares without an evaluator object, so null is the expected result here and
    // not a failure.
    EXPECT_EQ(root->getOperation(), nullptr);
}

TEST(TypeRules, BindingFailures) {
    try {
        ParseCondition("nothing = 1")->prepareBExpr(nullptr);
        // Reached when preparation does not throw. FAIL also leaves the test, so the argument
        // counts below are then not checked.
        FAIL();
    } catch (const Expr::KivExpressionException& error) {
        EXPECT_EQ(error.ExpressionErrorCode(), EQryError::eQrySynErColumnNotFound);
        // The position refers to the text parsed, and the unknown name begins at its first
        // character, hence 0.
        EXPECT_EQ(error.SyntaxErrorPosition(), 0);
        EXPECT_EQ(error.Parameters()[DO::KivException::PARAM_COLUMNNAME], "nothing");
        EXPECT_EQ(error.Parameters()[DO::KivException::PARAM_TABLENAME], "Pumps");
        EXPECT_EQ(error.ErrorCode(), DO::KivCompletionStatus::QueryProcessingError);
    }
    // The argument count is the function's to verify, with its own message.
    const struct {
        const char* Text;
        // Compared exactly, so the spelling matters: some messages give the function name in
        // capitals, others in mixed case.
        const char* Message;
    } counts[] = {
        {"TOUPPER(Name, Name)", "TOUPPER wrong arguments"},
        {"TOLOWER()", "TOLOWER wrong arguments"},
        {"SUBSTRING(Name)", "Substring wrong arguments"},
        {"SUBSTRING(Name, 1, 2, 3)", "Substring wrong arguments"},
        {"TOSTRING(1, 2)", "ToString wrong arguments"},
        {"TONUMBER()", "ToNumber wrong arguments"},
    };
    for (const auto& c : counts) {
        try {
            ParseExpression(c.Text)->prepareSExpr(nullptr);
            // Records the failure and goes on, so one accepted call does not hide the rows after
            // it.
            ADD_FAILURE() << c.Text;
        } catch (const Veltrane::Oristal::Common::ArgumentException& error) {
            EXPECT_STREQ(error.what(), c.Message);
        }
    }
}

// The plain production makes names and calls that cannot be prepared.
TEST(TypeRules, PlainProductionCannotPrepareNamesOrCalls) {
    // No production is set on this parser, and the same parser serves all three texts.
    Expr::KivQryParser parser;
    EXPECT_EQ(CodeOf([&] { parser.ParseCondition("a = 1")->prepareBExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    EXPECT_EQ(CodeOf([&] { parser.ParseExpression("f(1)")->prepareSExpr(nullptr); }), EQryError::eQrySQLNOTSUPPORTED);
    // The counterpart to the two failures: a condition made of literals prepares without error, so
    // it is the name and the call that fail above.
    EXPECT_EQ(CodeOf([&] { parser.ParseCondition("1 = 1")->prepareBExpr(nullptr); }), std::nullopt);
}

TEST(TypeRules, ExecutionBeforePreparation) {
    // The row carries a value for the first column alone. That is enough, since the executions
    // below are expected to stop before a column value matters.
    TestRow row(SampleTable(), {Value("a")});
    auto root = ParseCondition("Count = 1");
    EXPECT_EQ(CodeOf([&] { root->executeBExpr(&row); }), EQryError::eQrySQLDYNNOTPREPARED);
    // Literals alone do not help: even a tree that reads no column has to be prepared before it is
    // executed.
    EXPECT_EQ(CodeOf([&] { ParseCondition("1 IN (1)")->executeBExpr(&row); }), EQryError::eQrySQLDYNNOTPREPARED);
    EXPECT_EQ(CodeOf([&] { ParseExpression("1 + 1")->executeSExpr(&row); }), EQryError::eQrySQLDYNNOTPREPARED);
    EXPECT_EQ(CodeOf([&] { ParseExpression("-1.5 * 2")->executeSExpr(&row); }), EQryError::eQrySQLDYNNOTPREPARED);
    EXPECT_EQ(CodeOf([&] { Expr::KivQryLiteral().executeSExpr(&row); }), EQryError::eQrySQLDYNNOTPREPARED);
    // A clone of a prepared comparison must be prepared again.
    auto prepared = PreparedCondition("1 = 1");
    auto clone = prepared->Clone();
    EXPECT_EQ(CodeOf([&] { clone->executeBExpr(&row); }), EQryError::eQrySQLDYNNOTPREPARED);
    // Preparing the clone itself is what makes it executable. The preparation of the tree it was
    // copied from does not count for it.
    clone->prepareBExpr(nullptr);
    EXPECT_TRUE(clone->executeBExpr(&row));
}

}  // namespace
