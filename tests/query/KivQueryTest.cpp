// Queries over an in-memory database: result columns and their names, preparation failures and
// their order, the rows of each join and union, row-id filters and the row map, result rows that
// pass edits on, and the equal join's index over keys of different types.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <kiv/common/KivErrors.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>

#include "query/KivAggregateColumns.h"
#include "query/KivPreparedQuery.h"
#include "query/KivQuerySupport.h"
#include "rows/KivRowAccess.h"
#include "schema/KivOrderer.h"
#include "support/KivClassTree.h"
#include "support/KivPlant.h"
#include "support/KivStatus.h"

using namespace KivQueryTest;
using namespace Veltrane::Oristal::DataObjects;
using KivTest::StatusOf;
using Veltrane::Oristal::Common::NotImplementedException;
using Veltrane::Oristal::Common::NotSupportedException;
using Veltrane::Oristal::Data::Value;

namespace {

using Strings = std::vector<std::string>;

// Prepares the query before asking for its columns, since DescribeResults fails with
// QueryIsNotPrepared otherwise; calling it on a query that has already run works too. The names
// come in result-column order, so a name's index here is also the index of its value in a row from
// ReadRows.
std::vector<std::string> ResultNames(KivQuery& query) {
    query.Prepare();
    std::vector<std::string> names;
    for (const auto& [table, column] : query.DescribeResults()) names.push_back(column->Name());
    return names;
}

// Puts rows into a fixed order so that a test need not depend on the order a join returns them in.
// Columns are compared as text from left to right, so 10 comes before 2, and a null counts as
// empty text and comes first. The rows must have the same width, because b is indexed by the size
// of a.
Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::string x = a[i].IsNull() ? "" : a[i].ToString(), y = b[i].IsNull() ? "" : b[i].ToString();
            if (x != y) return x < y;
        }
        return false;
    });
    return rows;
}

// The framework builds a new fixture for each test, so every test starts with empty "Left" and
// "Right" classes and may add, change or delete rows freely.
class QueryTest : public ::testing::Test {
protected:
    JoinDatabase J;

    // Takes one value per column in the order K, K2, Name, V. All four are needed, because Add
    // reads a value for each column name; Null() stands for a column that is to stay null.
    void AddLeft(Row values) { JoinDatabase::Add(*J.Left, {"K", "K2", "Name", "V"}, values); }
    void AddRight(Row values) { JoinDatabase::Add(*J.Right, {"K", "KT", "Name", "W"}, values); }

    // The definition moves into the query's own shared pointer, so the caller cannot alter it
    // afterwards. A test that corrects a definition between two preparations makes the shared
    // pointer itself and keeps it.
    KivQuery Query(KivQueryDefinition definition) {
        return KivQuery(*J.Db, std::make_shared<KivQueryDefinition>(std::move(definition)));
    }
    // The aliases are fixed, so select lists write "l.Name" and "r.Name" for the column both
    // classes have. The join columns go without alias, as each list is looked up on its own side.
    Rows RunJoin(JoinType type, Strings left, Strings right, Strings select) {
        return RunQuery(*J.Db, KivQueryDefinition(select, Join(type, left, right, TableSpec("Left", "l"), TableSpec("Right", "r"))));
    }
};

}  // namespace

TEST_F(QueryTest, ATableQueryWithoutSelectListReturnsEveryColumnInOrder) {
    AddLeft({Value(1), Value(2), Value("a"), Null()});
    AddLeft({Value(5), Value(2), Value("b"), Value(3)});
    KivQuery query = Query(KivQueryDefinition({}, TableSpec("Left", "", "K > 2")));
    // No Prepare is called before this: Execute prepares the query by itself, which is why
    // RunQuery can ask for the result columns right after it. Of the two rows only the one with K
    // = 5 passes K > 2.
    const Rows rows = RunQuery(query);
    std::vector<std::string> expected;
    // The expected names come from AllColumns, not from the four columns added by JoinDatabase,
    // because the result also carries the columns that "Left" takes over from its base class.
    for (std::int32_t i = 0; i < J.Left->AllColumns().Count(); ++i) expected.push_back(J.Left->AllColumns()[i].Name());
    EXPECT_EQ(ResultNames(query), expected);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(query.PrimaryTable().Name(), "Left");
    // The lookup ignores case, and the column found still reports the spelling of the schema, "K".
    const auto* k = query.FindColumnInResults("k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Name, "K");
}

TEST_F(QueryTest, ResultNamesFollowTheSelectListOrTheQualifiedNameOnAClash) {
    AddLeft({Value(1), Null(), Value("a"), Null()});
    AddRight({Value(1LL), Null(), Value("b"), Null()});
    // Both classes have K and Name, and without a select list both copies are returned. The left
    // column keeps the plain name, and the right one is told apart by its alias, as in "r.Name".
    KivQuery all = Query(KivQueryDefinition({}, Join(JoinType::Inner, {"K"}, {"K"}, TableSpec("Left"), TableSpec("Right", "r"))));
    const std::vector<std::string> names = ResultNames(all);
    EXPECT_NE(std::find(names.begin(), names.end(), "Name"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "r.Name"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "r.KivID"), names.end());
    const Rows rows = RunQuery(all);
    ASSERT_EQ(rows.size(), 1u);
    // Finds a value by its result name, relying on names and row values sharing one order. The
    // name has to be present: a miss would yield the index just past the last value.
    const auto at = [&](const std::string& name) {
        return rows[0][static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin())];
    };
    EXPECT_EQ(at("Name"), Value("a"));
    EXPECT_EQ(at("r.Name"), Value("b"));

    // Names in a select list are resolved without regard to case, yet the result columns keep the
    // spelling of the list. The plain "name" exists on both sides and resolves to the left one,
    // hence "a".
    KivQuery cased = Query(KivQueryDefinition({{"name", "r.NAME", "l.k"}},
                                              Join(JoinType::Inner, {"K"}, {"K"}, TableSpec("Left", "l"), TableSpec("Right", "r"))));
    EXPECT_EQ(ResultNames(cased), (std::vector<std::string>{"name", "r.NAME", "l.k"}));
    EXPECT_EQ(RunQuery(cased), (Rows{{Value("a"), Value("b"), Value(1)}}));
}

TEST_F(QueryTest, AFailedPreparationLeavesTheQueryUnpreparedAndACorrectedDefinitionPrepares) {
    auto definition = std::make_shared<KivQueryDefinition>(Strings{"Nothing"}, TableSpec("Left"));
    KivQuery query(*J.Db, definition);
    // Written as a try block rather than with StatusOf because the column name carried by the
    // exception is checked as well as its status.
    try {
        query.Prepare();
        FAIL() << "prepared";
    } catch (const KivException& e) {
        EXPECT_EQ(e.ErrorCode(), KivCompletionStatus::ColumnDoesNotExist);
        EXPECT_EQ(e.Parameters()[KivException::PARAM_COLUMNNAME], "Nothing");
    }
    // After the failure the query answers like one that was never prepared: asking for its columns
    // or its primary table is refused, so no half-built state shows.
    EXPECT_FALSE(query.IsPrepared());
    EXPECT_EQ(StatusOf([&] { query.DescribeResults(); }), KivCompletionStatus::QueryIsNotPrepared);
    EXPECT_EQ(StatusOf([&] { query.PrimaryTable(); }), KivCompletionStatus::QueryIsNotPrepared);
    // The query shares this definition object, so the new select list reaches it without a call on
    // the query, and the next Prepare reads the definition anew.
    definition->SetSelectList(Strings{"Name"});
    query.Prepare();
    EXPECT_TRUE(query.IsPrepared());
    query.Dispose();
    EXPECT_FALSE(query.IsPrepared());
}

// Runs a table of definitions through Prepare, one fresh query each, and compares the status and
// the table and column named by the exception. Most definitions break one rule; those expecting
// Success sit next to a similar failing one to show where the rule ends.
TEST(QueryPreparationTest, EachRuleFailsWithItsStatusInOrder) {
    auto db = KivDatabase::CreateInMemory("plant");
    KivTest::Plant::Define(*db);
    auto other = KivDatabase::CreateInMemory("other");
    KivTest::Plant::Define(*other);
    // Only a plain pointer is handed over, so the unique pointer keeps ownership and the attached
    // database has to stay alive while the queries below use it.
    db->AttachDatabase("other", other.get());
    const auto related = [](Strings types, std::string left, std::string right, KivQuerySpecificationPtr l,
                            KivQuerySpecificationPtr r) {
        return std::make_shared<KivRelationshipQuerySpecification>(std::move(types), std::move(left), std::move(right),
                                                                   std::move(l), std::move(r));
    };
    const auto set = [](Strings left, Strings right, KivQuerySpecificationPtr l, KivQuerySpecificationPtr r) {
        return std::make_shared<KivSetQuerySpecification>(l, r, SetOpType::Union, false, std::move(left), std::move(right));
    };
    const auto aggregate = [](AggregateType type, std::string column) {
        return std::vector<KivDerivedProperty>{{"agg", std::make_shared<KivAggregateFunction>(type, std::move(column))}};
    };
    // A qualified name gives the attached database first and the class second. "other" was
    // attached above and "nowhere" was not, so the second specification fails although a class
    // "Pump" exists elsewhere.
    auto qualified = std::make_shared<KivTableQuerySpecification>(KivQualifiedName{"other", "Pump"}, std::nullopt);
    auto unknownDb = std::make_shared<KivTableQuerySpecification>(KivQualifiedName{"nowhere", "Pump"}, std::nullopt);
    // One definition with its expected outcome. Status Success means that Prepare must return
    // normally; Table and Column are the names the exception must carry, and are empty where it
    // carries none.
    struct Case {
        const char* Name;
        KivQueryDefinition Definition;
        KivCompletionStatus Status;
        std::string Table;
        std::string Column;
    };
    // Some neighbours differ in one point. Key lists of two and one columns fail for an inner join
    // but prepare for a full join, and a sum needs a column while a count does not. A wrong join
    // column is reported as written, "v.Flow", but with the class name "Vessel" instead of the
    // alias. For a wrong table in a role, the table reported is the one the role asks for.
    const Case cases[] = {
        {"no specification", KivQueryDefinition({}, nullptr), KivCompletionStatus::Failed, "", ""},
        {"unknown table", KivQueryDefinition({}, TableSpec("Nope")), KivCompletionStatus::TableDoesNotExist, "Nope", ""},
        {"unknown attached database", KivQueryDefinition({}, unknownDb), KivCompletionStatus::TableDoesNotExist, "Pump", ""},
        {"tables of two databases",
         KivQueryDefinition({}, related({"Pipe"}, "From", "To", TableSpec("Pump"), qualified)),
         KivCompletionStatus::TableFromDifferentDatabaseInRelationshipQuery, "", ""},
        {"unknown relationship type",
         KivQueryDefinition({}, related({"Pipe", "Hose"}, "From", "To", TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::RelationshipTypeDoesNotExist, "", ""},
        {"unknown role", KivQueryDefinition({}, related({"Pipe"}, "From", "Nope", TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::RoleDoesNotExist, "", ""},
        {"wrong table in role",
         KivQueryDefinition({}, related({"Control"}, "Sensor", "Actuated", TableSpec("Pump"), TableSpec("Pump"))),
         KivCompletionStatus::WrongTableInRole, "Instrument", ""},
        {"relationship types missing",
         KivQueryDefinition({}, related({}, "From", "To", TableSpec("Pump"), TableSpec("Vessel"))), KivCompletionStatus::Success,
         "", ""},
        {"join lists of two lengths",
         KivQueryDefinition({}, Join(JoinType::Inner, {"Tag", "Flow"}, {"Tag"}, TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::CardinalityViolation, "", ""},
        {"unknown left join column",
         KivQueryDefinition({}, Join(JoinType::LeftOuter, {"Volume"}, {"Volume"}, TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::ColumnDoesNotExist, "Pump", "Volume"},
        {"unknown right join column",
         KivQueryDefinition({}, Join(JoinType::Inner, {"Flow"}, {"v.Flow"}, TableSpec("Pump"), TableSpec("Vessel", "v"))),
         KivCompletionStatus::ColumnDoesNotExist, "Vessel", "v.Flow"},
        {"full join lists of two lengths",
         KivQueryDefinition({}, Join(JoinType::FullJoin, {"Tag", "Flow"}, {"Tag"}, TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::Success, "", ""},
        {"set lists of two lengths", KivQueryDefinition({}, set({"Tag"}, {}, TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::CardinalityViolation, "", ""},
        {"unknown set column", KivQueryDefinition({}, set({"Flow"}, {"Flow"}, TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::ColumnDoesNotExist, "", ""},
        {"qualified set column", KivQueryDefinition({}, set({"Pump.Tag"}, {"Tag"}, TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::ColumnDoesNotExist, "", ""},
        {"set columns of two types", KivQueryDefinition({}, set({"Flow"}, {"Volume"}, TableSpec("Pump"), TableSpec("Vessel"))),
         KivCompletionStatus::ColumnTypeDoesNotMatch, "", ""},
        {"set list missing",
         KivQueryDefinition({}, std::make_shared<KivSetQuerySpecification>(TableSpec("Pump"), TableSpec("Vessel"), SetOpType::Union,
                                                                           false, std::nullopt, Strings{})),
         KivCompletionStatus::Failed, "", ""},
        {"derived without expression",
         KivQueryDefinition({}, TableSpec("Pump"), std::vector<KivDerivedProperty>{{"n", nullptr}}, {}, {}, {}),
         KivCompletionStatus::Failed, "", ""},
        {"derived not an aggregate",
         KivQueryDefinition({}, TableSpec("Pump"), std::vector<KivDerivedProperty>{{"n", std::make_shared<KivPropertyExpression>()}},
                            {}, {}, {}),
         KivCompletionStatus::GroupByColumnMismatch, "", ""},
        {"sum of nothing", KivQueryDefinition({}, TableSpec("Pump"), aggregate(AggregateType::Sum, ""), {}, {}, {}),
         KivCompletionStatus::GroupByColumnMismatch, "", ""},
        {"count of nothing", KivQueryDefinition({}, TableSpec("Pump"), aggregate(AggregateType::Count, ""), {}, {}, {}),
         KivCompletionStatus::Success, "", ""},
        {"aggregate of an unknown column",
         KivQueryDefinition({}, TableSpec("Pump"), aggregate(AggregateType::Max, "Nope"), {}, {}, {}),
         KivCompletionStatus::GroupByColumnMismatch, "", "Nope"},
        {"sum of text", KivQueryDefinition({}, TableSpec("Pump"), aggregate(AggregateType::Avg, "Tag"), {}, {}, {}),
         KivCompletionStatus::MustBeNumericType, "", ""},
        {"group by without select list", KivQueryDefinition({}, TableSpec("Pump"), std::nullopt, Strings{"Tag"}, std::nullopt),
         KivCompletionStatus::GroupByColumnMismatch, "", ""},
        {"group by an unknown column",
         KivQueryDefinition({{"Tag"}}, TableSpec("Pump"), std::nullopt, Strings{"Flow"}, std::nullopt),
         KivCompletionStatus::GroupByColumnMismatch, "", "Flow"},
    };
    for (const Case& c : cases) {
        // Each case gets its own copy of the definition and its own query, so a failed preparation
        // cannot influence the next case.
        KivQuery query(*db, std::make_shared<KivQueryDefinition>(c.Definition));
        try {
            query.Prepare();
            // Reached only when Prepare did not throw, so anything but Success is a failure here.
            // A Success case that does throw is caught below, where its error code differs from
            // Success.
            EXPECT_EQ(c.Status, KivCompletionStatus::Success) << c.Name << " prepared";
        } catch (const KivException& e) {
            EXPECT_EQ(e.ErrorCode(), c.Status) << c.Name << ": " << e.what();
            std::string value;
            // A parameter the exception lacks is read as empty text, so an empty expectation also
            // checks that no table name was reported. The text left in value by this call cannot
            // leak into the next check, which uses it only when its own lookup succeeds.
            EXPECT_EQ(e.Parameters().TryGetValue(KivException::PARAM_TABLENAME, value) ? value : "", c.Table) << c.Name;
            EXPECT_EQ(e.Parameters().TryGetValue(KivException::PARAM_COLUMNNAME, value) ? value : "", c.Column) << c.Name;
            EXPECT_FALSE(query.IsPrepared()) << c.Name;
        }
    }
}

TEST_F(QueryTest, FilterAndOrderNamesMustBeResultNames) {
    AddLeft({Value(1), Null(), Value("a"), Null()});
    // True only if preparation fails with an expression exception that names a column and the
    // query stays unprepared. Any other KivException would leave the lambda and fail the test.
    const auto columnNotFound = [&](KivQueryDefinition definition) {
        KivQuery query = Query(std::move(definition));
        try {
            query.Prepare();
        } catch (const Expression::KivExpressionException& e) {
            return e.Parameters().Contains(KivException::PARAM_COLUMNNAME) && !query.IsPrepared();
        }
        return false;
    };
    // This filter belongs to the whole query, not to the table specification, and sees result
    // names only. Selecting "Name" names the result column "Name", so "l.Name" is unknown to it
    // even though the alias l exists.
    EXPECT_TRUE(columnNotFound(KivQueryDefinition({{"Name"}}, TableSpec("Left", "l"), std::string("l.Name = 'a'"))));
    // K is a column of "Left" but is not selected, so the rows cannot be ordered by it.
    EXPECT_TRUE(columnNotFound(
        KivQueryDefinition({{"Name"}}, TableSpec("Left"), std::nullopt, std::vector<KivSortItem>{{"K", ListSortDirection::Ascending}})));
    // The same filter as the first one, now with a select list that spells the column "l.Name":
    // the two texts agree and the row is found.
    EXPECT_EQ(RunQuery(*J.Db, KivQueryDefinition({{"l.Name"}}, TableSpec("Left", "l"), std::string("l.Name = 'a'"))).size(), 1u);
}

// A filter's type errors and left-over tokens reach the caller as the expression failures they are,
// with the whole text and a position; the database's StrictExpressionText decides on the tokens.
TEST_F(QueryTest, FilterFailuresAreExpressionExceptions) {
    AddLeft({Value(1), Null(), Value("a"), Null()});
    // Gives the name of the expression error, or "prepared" when there is none. A new query is
    // made for each call, so a changed setting of the database takes effect on the next call.
    const auto codeOf = [&](const std::string& filter) {
        KivQuery query = Query(KivQueryDefinition({{"l.Name"}}, TableSpec("Left", "l"), filter));
        try {
            query.Prepare();
        } catch (const Expression::KivExpressionException& e) {
            EXPECT_EQ(e.ExpressionString(), filter);
            EXPECT_GT(e.SyntaxErrorPosition(), 0);
            return std::string(Expression::ToString(e.ExpressionErrorCode()));
        }
        return std::string("prepared");
    };
    // Name is text and 1 is a number, so the comparison fails on its types.
    EXPECT_EQ(codeOf("l.Name > 1"), "eQryErSynTypeMatch");
    // The comparison before "AN" is complete by itself; since "AN" is no operator, the rest of the
    // text is left over. With the strict setting switched off the same text prepares, so this
    // check must come before the switch.
    EXPECT_EQ(codeOf("l.Name = 'a' AN l.K = 1"), "eQryErSynWrongToken");
    J.Db->SetStrictExpressionText(false);
    EXPECT_EQ(codeOf("l.Name = 'a' AN l.K = 1"), "prepared");
}

TEST_F(QueryTest, UnknownJoinsAndSetOperationsFailAtExecution) {
    KivQuery unknown = Query(KivQueryDefinition({}, Join(JoinType::Unknown, {}, {}, TableSpec("Left"), TableSpec("Right"))));
    // Preparation stands outside the try block on purpose: it has to succeed, and an exception
    // here fails the test instead of being taken for the one expected from Execute.
    unknown.Prepare();
    try {
        unknown.Execute();
        FAIL() << "executed";
    } catch (const NotImplementedException& e) {
        // The message is compared letter for letter, so rewording it in the library breaks this
        // test. It begins with the name of the join type.
        EXPECT_STREQ(e.what(), "Unknown not implemeted");
    }
    KivQuery intersect = Query(KivQueryDefinition(
        {}, std::make_shared<KivSetQuerySpecification>(TableSpec("Left"), TableSpec("Right"), SetOpType::Intersect, false,
                                                       Strings{"Name"}, Strings{"Name"})));
    intersect.Prepare();
    try {
        intersect.Execute();
        FAIL() << "executed";
    } catch (const NotImplementedException& e) {
        EXPECT_STREQ(e.what(), "Intersect not implemented");
    }
}

TEST_F(QueryTest, EachJoinReturnsItsRows) {
    // Key 1 occurs twice on the left and once on the right, key 2 only on the left and key 3 only
    // on the right. That covers a shared match and an unmatched row on either side.
    AddLeft({Value(1), Null(), Value("a"), Null()});
    AddLeft({Value(1), Null(), Value("b"), Null()});
    AddLeft({Value(2), Null(), Value("c"), Null()});
    AddRight({Value(1LL), Null(), Value("x"), Null()});
    AddRight({Value(3LL), Null(), Value("y"), Null()});
    const Strings select{"l.Name", "r.Name"};
    // An inner join may use a right row more than once: x is paired with both a and b. The full
    // join below differs in exactly this point.
    EXPECT_EQ(Sorted(RunJoin(JoinType::Inner, {"K"}, {"K"}, select)), (Rows{{Value("a"), Value("x")}, {Value("b"), Value("x")}}));
    EXPECT_EQ(Sorted(RunJoin(JoinType::LeftOuter, {"K"}, {"K"}, select)),
              (Rows{{Value("a"), Value("x")}, {Value("b"), Value("x")}, {Value("c"), Null()}}));
    // The full join pairs equal keys one to one (which of a and b meets x is left open); the
    // surplus stays unmatched, and the union join returns only the unmatched rows.
    const Rows full = Sorted(RunJoin(JoinType::FullJoin, {"K"}, {"K"}, select));
    // Four rows: one pair for key 1, the left row of key 1 that found no partner, c, and y. The
    // check stops the test on another count because the rows are indexed next. Sorting puts y
    // first, as its left name is null, and c last.
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[0], (Row{Null(), Value("y")}));
    EXPECT_EQ(full[3], (Row{Value("c"), Null()}));
    EXPECT_TRUE((full[1] == Row{Value("a"), Value("x")} && full[2] == Row{Value("b"), Null()}) ||
                (full[1] == Row{Value("a"), Null()} && full[2] == Row{Value("b"), Value("x")}));
    // The full join's four rows less the one pair: y, whichever of a and b stayed alone, and c.
    const Rows unionJoin = Sorted(RunJoin(JoinType::UnionJoin, {"K"}, {"K"}, select));
    ASSERT_EQ(unionJoin.size(), 3u);
    EXPECT_EQ(unionJoin[0], (Row{Null(), Value("y")}));
    // The middle row may be a or b, so only its empty right side is checked.
    EXPECT_TRUE(unionJoin[1][1].IsNull() && unionJoin[2] == (Row{Value("c"), Null()}));
    // No match: no inner rows, every left row once with nulls.
    EXPECT_TRUE(RunJoin(JoinType::Inner, {"K"}, {"W"}, select).empty());
    // W is null in both right rows while no left K is null, so no keys can meet. With a null K on
    // the left the result would change, because null keys do match each other.
    EXPECT_EQ(RunJoin(JoinType::LeftOuter, {"K"}, {"W"}, select).size(), 3u);
}

TEST_F(QueryTest, EqualJoinKeysMeetAcrossTypesAndOverManyRows) {
    // 32-bit keys on the left; 64-bit and text keys on the right that equal them once taken as
    // 32-bit values, and a two-column key whose first column has only two values.
    for (int i = 0; i < 500; ++i) {
        // K is different in every row, while K2 only alternates between 0 and 1; KT holds the same
        // digit as text. Row 7, for example, has the key (1, 7) on the left and ("1", 7) on the
        // right.
        AddLeft({Value(i), Value(i % 2), Value("L" + std::to_string(i)), Null()});
        AddRight({Value(static_cast<long long>(i)), Value(std::to_string(i % 2)), Value("R" + std::to_string(i)), Null()});
    }
    // A right row that must match nothing: its K is null, which no left row has, and its KT cannot
    // be read as a number. It must neither raise an error nor add rows to the counts below.
    AddRight({Null(), Value("not a number"), Value("odd"), Null()});
    const Rows byInt64 = RunJoin(JoinType::Inner, {"K"}, {"K"}, {"l.Name", "r.Name"});
    ASSERT_EQ(byInt64.size(), 500u);
    // The names are "L" and "R" followed by the row's number, so dropping the first letter leaves
    // numbers that must agree if the right rows were paired.
    for (const Row& row : byInt64) EXPECT_EQ(row[0].ToString().substr(1), row[1].ToString().substr(1));
    const Rows byText = RunJoin(JoinType::Inner, {"K2", "K"}, {"KT", "K"}, {"l.Name", "r.Name"});
    ASSERT_EQ(byText.size(), 500u);
    for (const Row& row : byText) EXPECT_EQ(row[0].ToString().substr(1), row[1].ToString().substr(1));
    // A text that is no 32-bit number matches nothing.
    EXPECT_EQ(RunJoin(JoinType::Inner, {"K2"}, {"KT"}, {"l.Name"}).size(), 500u * 250u);

    KivQuery query = Query(KivQueryDefinition({{"l.Name"}}, Join(JoinType::Inner, {"K2", "K"}, {"KT", "K"},
                                                                  TableSpec("Left", "l"), TableSpec("Right", "r"))));
    // The rows are not needed, but the query has to run before its prepared tree and the join's
    // index are looked at.
    RunQuery(query);
    const auto* join = dynamic_cast<const KivPreparedEqualJoinQuery*>(query.PreparedTree().get());
    ASSERT_NE(join, nullptr);
    ASSERT_NE(join->Index(), nullptr);
    // The 500 pairs of K2 and K are all different, whereas a hash taken from the first column
    // alone would see just 0 and 1. Every lookup would then walk half of the rows.
    EXPECT_EQ(join->Index()->BucketCount(), 500u);  // every key its own bucket, not two
}

TEST_F(QueryTest, NullJoinKeysMatchEachOther) {
    // Both keys are null, though of different types, and the rows are paired, unlike in SQL, where
    // null does not equal null. The full join pairs them as well instead of returning two
    // unmatched rows.
    AddLeft({Null(), Null(), Value("a"), Null()});
    AddRight({Null(), Null(), Value("x"), Null()});
    EXPECT_EQ(RunJoin(JoinType::Inner, {"K"}, {"K"}, {"l.Name", "r.Name"}), (Rows{{Value("a"), Value("x")}}));
    EXPECT_EQ(RunJoin(JoinType::FullJoin, {"K"}, {"K"}, {"l.Name", "r.Name"}), (Rows{{Value("a"), Value("x")}}));
}

TEST_F(QueryTest, UnionsDropDuplicatesOnlyWhereTheSidesMeet) {
    // The first three rows have only K and the next two only K2. The filters of the two
    // specifications split one class into a left side of 1, 2, 2 and a right side of 2, 3.
    for (int v : {1, 2, 2}) AddLeft({Value(v), Null(), Null(), Null()});
    for (int v : {2, 3}) AddLeft({Null(), Value(v), Null(), Null()});
    const auto run = [&](bool all) {
        auto set = std::make_shared<KivSetQuerySpecification>(TableSpec("Left", "a", "K IS NOT NULL"),
                                                              TableSpec("Left", "b", "K2 IS NOT NULL"), SetOpType::Union, all,
                                                              Strings{"K"}, Strings{"K2"});
        return RunQuery(*J.Db, KivQueryDefinition({{"K"}}, set));
    };
    // Without all, each value appears once, the 2 that is repeated on the left included. The rows
    // are compared unsorted, so their ascending order is part of the expectation.
    EXPECT_EQ(run(false), (Rows{{Value(1)}, {Value(2)}, {Value(3)}}));
    // With all, five rows go in and four come out: 2 occurs twice on the left and once on the
    // right, and is returned twice. The left side's own repetition is kept, while the meeting of
    // the two sides adds no further row.
    EXPECT_EQ(run(true), (Rows{{Value(1)}, {Value(2)}, {Value(2)}, {Value(3)}}));

    // W is a column of "Right", but a set's rows have only the columns of its lists, here Name.
    // Asking for W therefore fails by name instead of giving null. The rows added above make sure
    // there is a first row to ask.
    auto set = std::make_shared<KivSetQuerySpecification>(TableSpec("Left"), TableSpec("Right"), SetOpType::Union, false,
                                                          Strings{"Name"}, Strings{"Name"});
    KivQuery query = Query(KivQueryDefinition({}, set));
    auto results = query.Execute();
    ASSERT_TRUE(results->Next());
    EXPECT_EQ(StatusOf([&] { results->CurrentRow()->Item("W"); }), KivCompletionStatus::ColumnDoesNotExist);
}

TEST_F(QueryTest, RowIdFiltersAndTheRowMap) {
    const std::int32_t a = JoinDatabase::Add(*J.Left, {"K"}, {Value(1)});
    const std::int32_t b = JoinDatabase::Add(*J.Left, {"K"}, {Value(2)});
    KivQuery query = Query(KivQueryDefinition({{"K"}}, TableSpec("Left", "", "K > 1")));
    EXPECT_EQ(RunQuery(query), (Rows{{Value(2)}}));
    // An empty list is not the same as no list: it selects no row at all, although the row with K
    // = 2 passes the filter.
    KivRowIdArray none;
    EXPECT_TRUE(RunQuery(query, &none, true).empty());
    // RunQuery without ids calls Execute without an argument, which keeps the list given last.
    EXPECT_TRUE(RunQuery(query).empty());  // the list stays in force
    KivRowIdArray ids{b, a};
    // The list narrows the filter and does not replace it: a is in the list, but its K of 1 fails
    // K > 1.
    EXPECT_EQ(RunQuery(query, &ids, true), (Rows{{Value(2)}}));
    // A remembered row is returned again for its id without the filter being asked again.
    J.Left->Rows().Find(b)->SetItem("K", Value(0));
    EXPECT_EQ(RunQuery(query), (Rows{{Value(0)}}));
    // A remembered row that was deleted is forgotten, and its id selected again.
    J.Left->Rows().Find(b)->Delete();
    EXPECT_TRUE(RunQuery(query).empty());
    // Passes a null list to Execute, which is a different call from Execute without an argument.
    // Nothing is left to return: a still fails the filter and b is deleted.
    EXPECT_EQ(RunQuery(query, nullptr, true), Rows{});
}

TEST_F(QueryTest, ResultRowsPassEditsOnToTheirRows) {
    AddLeft({Value(1), Null(), Value("a"), Null()});
    AddLeft({Value(2), Null(), Value("b"), Null()});
    AddRight({Value(1LL), Null(), Value("x"), Null()});
    // The left outer join gives one result row with both sides filled, a with x, and one with only
    // the left side, b. W is the third column, so the valid indexes are 0 to 2.
    KivQuery query = Query(KivQueryDefinition({{"l.Name", "r.Name", "W"}},
                                              Join(JoinType::LeftOuter, {"K"}, {"K"}, TableSpec("Left", "l"), TableSpec("Right", "r"))));
    auto results = query.Execute();
    // The loop sorts the two rows by whether r.Name is null, which works because the only right
    // row has a name. The shared pointers keep the rows usable after Next has moved on.
    std::shared_ptr<KivRow> row, unmatched;
    while (results->Next()) (results->CurrentRow()->Item("r.Name").IsNull() ? unmatched : row) = results->CurrentRow();
    ASSERT_TRUE(row && unmatched);
    // The result column is called "l.Name", but the plain name is accepted too and leads to the
    // left row. The result row's id is the id of that left row, which is how the edit is found
    // again in the class.
    row->SetItem("Name", Value("changed"));
    EXPECT_EQ(J.Left->Rows().Find(row->RowId())->Item("Name"), Value("changed"));
    // Writing an unknown column reports ReadOnlyColumn, where reading an unknown one by name
    // reports ColumnDoesNotExist elsewhere in these tests. Callers that tell the statuses apart
    // depend on this.
    EXPECT_EQ(StatusOf([&] { row->SetItem("Nope", Value(1)); }), KivCompletionStatus::ReadOnlyColumn);
    EXPECT_EQ(StatusOf([&] { row->Item(std::int32_t{3}); }), KivCompletionStatus::IndexOutOfRange);
    EXPECT_THROW(row->Delete(), NotSupportedException);
    // The missing right side reads as null both by name and by index, without an exception.
    EXPECT_TRUE(unmatched->IsNull("r.Name"));
    EXPECT_TRUE(unmatched->Item(std::int32_t{2}).IsNull());
    results->Close();
}

TEST(QueryRelationshipTest, RelatedRowsOnceEachAndBlocksAreTransparent) {
    auto db = KivDatabase::CreateInMemory("plant");
    KivTest::Plant plant = KivTest::Plant::Define(*db);
    // A second relationship type beside the plant's pipes. Its roles ask for Equipment, so the
    // same pumps and vessels can be linked by both types, which the test needs to reach one vessel
    // twice.
    auto hose = std::make_shared<KivRelationshipType>("Hose");
    hose->RoleTypes().Add(std::make_shared<KivRoleType>("From", "Equipment", RoleCardinality::Many));
    hose->RoleTypes().Add(std::make_shared<KivRoleType>("To", "Equipment", RoleCardinality::Many));
    db->RelationshipTypes().Add(hose);
    KivRelationshipType& hoses = db->RelationshipTypes()["Hose"];
    // More pumps than one block of PrefetchSize holds, so the left rows are read in at least two
    // blocks. A row lost or repeated at the border would change the count checked below.
    const int pumps = KivDatabase::PrefetchSize + 250;
    std::vector<std::int32_t> vessels;
    for (int i = 0; i < 3; ++i) vessels.push_back(plant.Add(*plant.Vessel, "V" + std::to_string(i)));
    for (int i = 0; i < pumps; ++i) {
        const std::int32_t pump = plant.Add(*plant.Pump, "P" + std::to_string(i));
        // The remainder of i decides a pump's links: 0 gives none, 1 gives V1, and 2 gives V2 and
        // V0, the latter by both relationship types.
        if (i % 3 == 0) continue;  // no vessel
        plant.Connect(pump, vessels[static_cast<std::size_t>(i % 3)]);
        if (i % 3 == 2) {
            plant.Connect(pump, vessels[0]);
            hoses.Relationships().Add(hoses.CreateRelationship({{"From", pump}, {"To", vessels[0]}}));
        }
    }
    auto spec = std::make_shared<KivRelationshipQuerySpecification>(Strings{"Pipe", "Hose"}, std::string("From"),
                                                                    std::string("To"), TableSpec("Pump", "p"),
                                                                    TableSpec("Vessel", "v"));
    const Rows rows = RunQuery(*db, KivQueryDefinition({{"p.Tag", "v.Tag"}}, spec));
    // The terms count the pumps without vessel, one row each, those with remainder 2, two rows
    // each, and those with remainder 1, one row each. For 10 pumps that is 4 + 6 + 3 = 13. The
    // first term holds only while the number of pumps is no multiple of three; keep that in mind
    // when changing the 250.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(pumps / 3 + 1) + static_cast<std::size_t>(pumps / 3 * 2) +
                               static_cast<std::size_t>((pumps + 1) / 3));
    // Pump 2 reaches V2 by a pipe and V0 by a pipe and a hose: two rows, in order of the types.
    std::vector<Row> ofPump2;
    for (const Row& row : rows)
        if (row[0] == Value("P2")) ofPump2.push_back(row);
    EXPECT_EQ(ofPump2, (std::vector<Row>{{Value("P2"), Value("V2")}, {Value("P2"), Value("V0")}}));
    // A pump without relationships still gives a row, with null for the vessel. The loop alone
    // would not notice if that row were missing, but the count above would.
    for (const Row& row : rows) {
        if (row[0] == Value("P0")) {
            EXPECT_TRUE(row[1].IsNull());
        }
    }
}

TEST_F(QueryTest, AggregatesAndGroups) {
    for (const auto& [name, v] : std::vector<std::pair<const char*, Value>>{
             {"a", Value(2)}, {"a", Null()}, {"a", Value(4)}, {"b", Null()}, {"c", Value(5)}, {"c", Value(10)}})
        AddLeft({Null(), Null(), Value(name), v});
    std::vector<KivDerivedProperty> derived;
    for (const auto& [property, type] : std::vector<std::pair<const char*, AggregateType>>{
             {"avg", AggregateType::Avg}, {"sum", AggregateType::Sum}, {"min", AggregateType::Min},
             {"max", AggregateType::Max}, {"count", AggregateType::Count}})
        derived.emplace_back(std::string(property), std::make_shared<KivAggregateFunction>(type, std::string("V")));
    // A count without a column counts the rows of the group; the count over V is kept beside it to
    // compare how the two treat nulls.
    derived.emplace_back(std::string("rows"), std::make_shared<KivAggregateFunction>(AggregateType::Count, std::string()));
    const KivQueryDefinition definition({{"Name", "avg", "sum", "min", "max", "count", "rows"}}, TableSpec("Left"), derived,
                                        std::nullopt, Strings{"Name"},
                                        std::vector<KivSortItem>{{"Name", ListSortDirection::Descending}});
    // Nulls add nothing to a sum but do count: group a has 2, null and 4, so its sum is 6, its
    // count 3 and its average 6 / 3 = 2. Group b has only a null, which gives 0 for sum and
    // average but null for minimum and maximum. Sums and averages are doubles, while minimum and
    // maximum stay integers like V.
    EXPECT_EQ(RunQuery(*J.Db, definition),
              (Rows{{Value("c"), Value(7.5), Value(15.0), Value(5), Value(10), Value(2), Value(2)},
                    {Value("b"), Value(0.0), Value(0.0), Null(), Null(), Value(1), Value(1)},
                    {Value("a"), Value(2.0), Value(6.0), Value(2), Value(4), Value(3), Value(3)}}));

    // Without a group-by list every row is one group; without rows there is no group.
    KivQueryDefinition total({{"sum", "rows"}}, TableSpec("Left"), derived, std::nullopt, std::nullopt, std::nullopt);
    // 2 + 4 + 5 + 10 gives 21, and the two null rows still count among the 6. The derived list has
    // six properties, but only the two selected are returned.
    EXPECT_EQ(RunQuery(*J.Db, total), (Rows{{Value(21.0), Value(6)}}));
    // No V is above 100, so the result has no row, where SQL would give one total row for an
    // aggregate without grouping.
    total.SetQuerySpecification(TableSpec("Left", "", "V > 100"));
    EXPECT_TRUE(RunQuery(*J.Db, total).empty());
}

TEST_F(QueryTest, OrderingPutsNullsFirstAscendingAndLastDescending) {
    // The rows are added as 3, null, 1, an order that neither direction produces, so an unsorted
    // result cannot pass.
    for (const Value& v : {Value(3), Null(), Value(1)}) AddLeft({Null(), Null(), Null(), v});
    const auto ordered = [&](ListSortDirection direction) {
        return RunQuery(*J.Db, KivQueryDefinition({{"V"}}, TableSpec("Left"), std::nullopt, std::vector<KivSortItem>{{"V", direction}}));
    };
    EXPECT_EQ(ordered(ListSortDirection::Ascending), (Rows{{Null()}, {Value(1)}, {Value(3)}}));
    EXPECT_EQ(ordered(ListSortDirection::Descending), (Rows{{Value(3)}, {Value(1)}, {Null()}}));
}

TEST_F(QueryTest, DerivedRowsStandForTheirGroupsFirstRow) {
    AddLeft({Null(), Null(), Value("a"), Value(1)});
    std::vector<KivDerivedProperty> derived{{"n", std::make_shared<KivAggregateFunction>()}};
    KivQuery query = Query(KivQueryDefinition({{"Name", "n"}}, TableSpec("Left"), derived, std::nullopt, Strings{"Name"},
                                              std::nullopt));
    auto results = query.Execute();
    ASSERT_TRUE(results->Next());
    auto row = results->CurrentRow();
    EXPECT_EQ(row->Item("n"), Value(1));
    // Name is the column the rows are grouped by, and it can still be edited through the group's
    // row. The edit lands in the row of "Left" whose id the derived row carries.
    row->SetItem("Name", Value("b"));
    auto source = J.Left->Rows().Find(row->RowId());
    EXPECT_EQ(source->Item("Name"), Value("b"));
    // A timestamp set on the derived row stays there, unlike the edit of Name before it. The added
    // 1000 makes sure that a value passed on would be seen.
    const std::int64_t stamp = source->Timestamp();
    KivRowAccess::SetTimestamp(*row, stamp + 1000);
    EXPECT_EQ(source->Timestamp(), stamp);
    // V exists in "Left" but is not in the select list, and a derived row does not fall back on
    // its source row for it.
    EXPECT_EQ(StatusOf([&] { row->Item("V"); }), KivCompletionStatus::ColumnDoesNotExist);
    EXPECT_THROW(row->Delete(), NotSupportedException);
}

namespace {

// Collects the traced lines in memory so that a test can look at them after the query has run.
// There is nothing to flush, as each line is stored at once.
class LineSink : public KivTraceSink {
public:
    // The view is copied into a string, because the text it points to need not outlive the call.
    void WriteLine(std::string_view text) override { Lines.emplace_back(text); }
    void Flush() override {}
    std::vector<std::string> Lines;
};

}  // namespace

TEST_F(QueryTest, GroupingTracesItsFourSteps) {
    AddLeft({Null(), Null(), Value("a"), Value(1)});
    auto sink = std::make_shared<LineSink>();
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1", 1);
    // Reset follows each change of the environment variable, here and after it is removed, so that
    // the switch is read again. Without the second one, tracing could stay on for later tests.
    KivTrace::Reset();
    KivTraceSinkRegistry::Register(std::string(KivTrace::ListenerName), sink);
    std::vector<KivDerivedProperty> derived{{"n", std::make_shared<KivAggregateFunction>()}};
    RunQuery(*J.Db, KivQueryDefinition({{"Name", "n"}}, TableSpec("Left"), derived, std::nullopt, Strings{"Name"}, std::nullopt));
    // The sink, the variable and the trace state are put back before the first check, because a
    // failing ASSERT leaves the test at once and would skip any cleanup after it.
    KivTraceSinkRegistry::Unregister(KivTrace::ListenerName);
    ::unsetenv("KIV_TRACE_SWITCHES");
    KivTrace::Reset();
    // The four steps in the order they must be traced. The spaces, some of them double, belong to
    // the expected text.
    const std::vector<std::string> prefixes{"KivQuery::CreateGroups: Temporary array ", "KivQuery::CreateGroups: Ordered  ",
                                            "KivQuery::CreateGroups: Derived  ", "KivQuery::CreateGroups: Total Group  "};
    std::vector<std::string> lines;
    // Other parts of the query may trace lines too, so only those of the grouping are kept before
    // they are counted.
    for (const std::string& line : sink->Lines)
        if (line.find("CreateGroups") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix. The duration itself varies from run to run; only its unit is checked.
        EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(" ms"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[3].back(), ' ');
}

TEST_F(QueryTest, RowComparerOrdersRowsByTheirValuesWithNullsFirst) {
    const std::int32_t one = JoinDatabase::Add(*J.Left, {"V"}, {Value(1)});
    const std::int32_t two = JoinDatabase::Add(*J.Left, {"V"}, {Value(2)});
    const std::int32_t none = JoinDatabase::Add(*J.Left, {"V"}, {Null()});
    // The third row has no V, since Add leaves a null value unset. Only the sign of Compare is
    // used: negative means that the first row comes first.
    auto a = J.Left->Rows().Find(one), b = J.Left->Rows().Find(two), n = J.Left->Rows().Find(none);
    const RowComparer ascending({KivPreparedSortItem(J.Left->AllColumns()["V"], ListSortDirection::Ascending)});
    const RowComparer descending({KivPreparedSortItem(J.Left->AllColumns()["V"], ListSortDirection::Descending)});
    EXPECT_LT(ascending.Compare(*a, *b), 0);
    EXPECT_GT(descending.Compare(*a, *b), 0);
    EXPECT_LT(ascending.Compare(*n, *a), 0);
    EXPECT_EQ(ascending.Compare(*a, *a), 0);
}

// The keys of ranked texts and of integers are packed into one word per element when they fit,
// and sorted otherwise through the comparisons: either way the order is the comparisons' order,
// equal keys in their original order, and the flags tell which keys equal the previous one.
TEST(OrdererTest, SortedOrderIsTheComparisonsStableOrderForEveryKindOfKey) {
    using Veltrane::Oristal::Data::ValueKind;
    const auto int32 = KivTest::Column("I", ValueKind::Int32);
    const auto int64 = KivTest::Column("L", ValueKind::Int64);
    const auto text = KivTest::Column("S", ValueKind::String, 20);
    // From the least to the greatest value there are 2^64 different keys, exactly as many as 64
    // bits can tell apart. A null next to them would need one more, so the cases cover the full
    // range both with and without a null.
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // One input for the orderer. Each inner list of Keys must have as many values as there are
    // Items, because the keys are laid end to end below and found again by that width.
    struct Case {
        const char* Name;
        std::vector<KivPreparedSortItem> Items;
        std::vector<std::vector<Value>> Keys;  // one key per element
    };
    const auto asc = ListSortDirection::Ascending, desc = ListSortDirection::Descending;
    const std::vector<Case> cases{
        {"integers with nulls and ties", {{*int32, asc}},
         {{Value(3)}, {Null()}, {Value(-2)}, {Value(3)}, {Null()}, {Value(7)}}},
        {"descending", {{*int32, desc}}, {{Value(3)}, {Null()}, {Value(-2)}, {Value(3)}, {Value(7)}}},
        {"texts then integers", {{*text, asc}, {*int32, desc}},
         {{Value("b"), Value(1)}, {Value("a"), Value(2)}, {Null(), Value(1)}, {Value("b"), Value(5)}, {Value("a"), Value(2)},
          {Value("b"), Null()}}},
        {"the whole 64-bit range and a null (too wide to pack)", {{*int64, asc}},
         {{Value(most)}, {Null()}, {Value(least)}, {Value(std::int64_t{0})}, {Value(least)}}},
        {"the whole 64-bit range without null", {{*int64, desc}},
         {{Value(most)}, {Value(least)}, {Value(std::int64_t{0})}, {Value(most)}}},
        {"only nulls", {{*int32, asc}, {*text, desc}}, {{Null(), Null()}, {Null(), Null()}, {Null(), Null()}}},
        {"one element", {{*text, desc}}, {{Value("x")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t width = c.Items.size();
        // All keys go into one flat list, where the key of element e starts at e * width. With two
        // sort items, the third element's values are at 4 and 5.
        std::vector<Value> keys;
        for (const auto& key : c.Keys) keys.insert(keys.end(), key.begin(), key.end());
        // The comparisons below read this copy, so they still see the keys in their first order
        // even if SortedOrder changes the list it is given.
        const std::vector<Value> original = keys;
        std::vector<bool> equal(c.Keys.size(), false);
        const std::vector<std::size_t> order = KivOrderer::SortedOrder(c.Items, keys, c.Keys.size(), &equal);

        const KivOrderer orderer(c.Items);
        // The expected order is made the slow way: the indexes 0, 1, 2 and so on are sorted stably
        // with Compare. The first case, 3, null, -2, 3, null, 7, gives 1, 4, 2, 0, 3, 5 with nulls
        // first, and equal keys keep their order of input.
        std::vector<std::size_t> expected(c.Keys.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
            return orderer.Compare(&original[a * width], &original[b * width]) < 0;
        });
        EXPECT_EQ(order, expected);
        // Starts at 1 because the first element has no previous one to equal; its flag is not
        // checked.
        for (std::size_t i = 1; i < order.size(); ++i)
            EXPECT_EQ(equal[i], orderer.Compare(&original[order[i - 1] * width], &original[order[i] * width]) == 0) << i;
    }
}

// A right side that is not a class of its own (here a join) is read as result rows and matched
// to the related ids by their row ids: the same rows as over the class itself.
TEST(QueryRelationshipTest, ARightSideThatIsAJoinGivesTheRowsOfItsLeftClass) {
    auto db = KivDatabase::CreateInMemory("plant");
    KivTest::Plant plant = KivTest::Plant::Define(*db);
    std::vector<std::int32_t> vessels;
    for (int i = 0; i < 3; ++i) vessels.push_back(plant.Add(*plant.Vessel, "V" + std::to_string(i)));
    // Pump i is linked to i % 3 + 1 vessels, beginning with vessel i % 3 and wrapping round: pump
    // 2 gets V2, V0 and V1. Six pumps give 1 + 2 + 3 + 1 + 2 + 3 = 12 rows.
    for (int i = 0; i < 6; ++i) {
        const std::int32_t pump = plant.Add(*plant.Pump, "P" + std::to_string(i));
        for (int k = 0; k <= i % 3; ++k) plant.Connect(pump, vessels[static_cast<std::size_t>((i + k) % 3)]);
    }
    // The select list asks for "v.Tag", so whatever is passed as the right side has to offer a
    // class under the alias v.
    const auto related = [](KivQuerySpecificationPtr right) {
        return KivQueryDefinition({{"p.Tag", "v.Tag"}},
                                  std::make_shared<KivRelationshipQuerySpecification>(
                                      Strings{"Pipe"}, std::string("From"), std::string("To"), TableSpec("Pump", "p"), right));
    };
    const Rows overClass = RunQuery(*db, related(TableSpec("Vessel", "v")));
    // The vessels are joined to themselves by tag. The tags are all different, so each vessel
    // meets only itself and the join has one row per vessel, with v as the left class whose row
    // ids are matched.
    const Rows overJoin = RunQuery(
        *db, related(Join(JoinType::Inner, {"v.Tag"}, {"w.Tag"}, TableSpec("Vessel", "v"), TableSpec("Vessel", "w"))));
    EXPECT_EQ(overClass.size(), 12u);
    // Compared without sorting, so the join must give the rows in the same order as the class, not
    // just the same set.
    EXPECT_EQ(overJoin, overClass);
}
