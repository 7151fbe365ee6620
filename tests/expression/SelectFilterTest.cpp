// Select filters over the classes of an in-memory database: binding the condition's names to the
// class's own, inherited, expression and extension columns, type and name errors, parameters,
// the columns a filter reads, evaluation against cached rows, ordering, and the SQL text of the
// condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <kiv/expression/KivExpressionException.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivSelectFilter.h>

#include "database/KivDatabaseAccess.h"
#include "expression/KivQryError.h"
#include "schema/KivExtensionSource.h"
#include "schema/KivOrderer.h"
#include "schema/KivTableAccess.h"
#include "schema/KivTableProduction.h"
#include "support/KivClassTree.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
using DO::KivTableAccess;
namespace D = Veltrane::Oristal::Data;
namespace Expr = DO::Expression;
using D::Value;
using D::ValueKind;
using DO::KivCompletionStatus;
using DO::KivSelectFilter;
using DO::KivSortItem;
using DO::ListSortDirection;

// A cross-database reference of the tests: one text column "Location" of "Pump", held per row id.
class LocationSource final : public DO::KivExtensionSource {
public:
    std::string ReferencingTableName() const override { return "Pump"; }
    KivCompletionStatus Validate() override { return KivCompletionStatus::Success; }
    void CreateStorage() override {}
    void ReleaseStorage() override {}
    // Builds a new column object at each call; the source keeps values, not columns.
    std::vector<std::shared_ptr<DO::KivColumn>> GetColumns() override {
        return {KivTest::Column("Location", ValueKind::String, 40)};
    }
    // Uses the database's identifier comparison and not ==, so the name is matched by the rule the
    // database applies to its identifiers.
    bool HasColumn(std::string_view name) const override { return DO::KivDatabase::CompareIdentifiers(name, "Location") == 0; }
    // The column name and the row version are ignored: there is one column, and one value per row
    // serves all versions. A row that was never given a location reads as null.
    Value GetValue(DO::KivRow& row, std::string_view, D::DataRowVersion) override {
        auto found = m_values.find(row.RowId());
        return found != m_values.end() ? Value(found->second) : Value::DbNull();
    }
    // The text is copied into a string of the map's own, so it does not depend on the lifetime of
    // value. A second call for the same row replaces the first text.
    void SetValue(DO::KivRow& row, std::string_view, const Value& value) override {
        m_values[row.RowId()] = std::string(value.GetString());
    }
    // Erasing an id that has no entry does nothing, so rows without a location need no special
    // case.
    void RemoveReferencedRow(std::int32_t rowId) override { m_values.erase(rowId); }

private:
    // Keyed by row id and not by row object, so the source keeps no row alive.
    std::map<std::int32_t, std::string> m_values;
};

// The class tree of the support header, with an expression column "DoubleFlow" (Flow * 2) and the
// extension column "Location" on "Pump", and these rows:
//   Pump            P-101  Weight 12.5  Flow 10  Location "Hall A"
//   Pump            p-102  Weight null  Flow 7
//   Pump            O'Brien Weight 3    Flow 30
//   CentrifugalPump C-201  Weight 40    Flow 20  Stages 3
struct Plant : KivTest::ClassTree {
    std::shared_ptr<DO::KivRow> P101, P102, OBrien, C201;

    // The order matters: the expression column and the extension are in place before the first row
    // is made, and the source is registered under "Locations" before Pump refers to it by that
    // name. The rows can then take a Location as soon as they exist.
    Plant() {
        Pump->Columns().Add(std::make_shared<DO::KivColumn>("DoubleFlow", KivTest::TypeOf(ValueKind::Int32), 0,
                                                            "Flow * 2"));
        KivDatabaseAccess::RegisterExtensionSource(*Db, "Locations", std::make_shared<LocationSource>());
        Pump->AddRuntimeExtension("Locations");
        P101 = Make(*Pump, "P-101", Value(12.5), 10);
        P101->SetItem("Location", Value("Hall A"));
        P102 = Make(*Pump, "p-102", Value::DbNull(), 7);
        OBrien = Make(*Pump, "O'Brien", Value(3.0), 30);
        C201 = Make(*Centrifugal, "C-201", Value(40.0), 20);
        // Stages is set separately because Make fills just the columns that Pump and
        // CentrifugalPump have in common.
        C201->SetItem("Stages", Value(std::int16_t{3}));
    }

    // The table may be Pump or a class derived from it, since Tag, Weight and Flow are found in
    // both. Weight is passed as a Value so that a row can be given a null one.
    std::shared_ptr<DO::KivRow> Make(DO::KivTable& table, const char* tag, const Value& weight, std::int32_t flow) {
        auto row = Add(table);
        row->SetItem("Tag", Value(tag));
        row->SetItem("Weight", weight);
        row->SetItem("Flow", Value(flow));
        return row;
    }
};

// Keeps the order of the rows, which the ordering and row id tests compare. The list must not hold
// null rows, as each entry is dereferenced.
std::vector<std::string> Tags(const KivSelectFilter::RowList& rows) {
    std::vector<std::string> tags;
    for (const auto& row : rows) tags.emplace_back(row->Item("Tag").GetString());
    return tags;
}

// For selections whose order is not promised. The set also folds repeated tags into one, so a test
// about repetition has to compare Tags instead.
std::set<std::string> SortedTags(const KivSelectFilter::RowList& rows) {
    const auto tags = Tags(rows);
    return {tags.begin(), tags.end()};
}

// Folds the flag stored with each column into its name: a true flag shows as a trailing plus, as
// in "KivID+", so one set comparison checks both.
std::set<std::string> Referenced(const KivSelectFilter& filter) {
    std::set<std::string> names;
    for (const auto& [name, flag] : filter.ReferencedColumns()) names.insert(name + (flag ? "+" : ""));
    return names;
}

// The names of the select-list columns the filter reads.
std::set<std::string> ReadColumns(DO::KivTable& table, const KivSelectFilter& filter) {
    // The filter's indexes run parallel to this list, so table must be the one the filter was
    // prepared for. The at() call throws if the filter holds fewer entries than there are columns.
    const auto& columns = KivTableAccess::SelectListColumns(table);
    std::set<std::string> names;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (filter.SelectColumnsIndexes().at(i)) names.insert(columns[i]);
    return names;
}

// Tells a bare expression error from the exceptions that public operations raise. An exception
// that is not a KivQryError passes through and fails the calling test.
template <class F>
std::optional<Expr::EQryError> BareCode(F&& call) {
    try {
        call();
    } catch (const Expr::KivQryError& error) {
        return error.Code();
    }
    return std::nullopt;
}

// The code of the expression failure a public operation raises, with the whole text and the
// position of the node at fault; nothing when it succeeds.
template <class F>
std::optional<Expr::EQryError> ExpressionCode(std::string_view text, F&& call) {
    try {
        call();
    } catch (const Expr::KivExpressionException& error) {
        // These are EXPECT checks, so a wrong text or position is recorded and the code is still
        // returned for the caller to compare.
        EXPECT_EQ(error.ExpressionString(), text);
        EXPECT_GE(error.SyntaxErrorPosition(), 0);
        return error.ExpressionErrorCode();
    }
    return std::nullopt;
}

// ---- Binding ---------------------------------------------------------------------------------------------------

TEST(SelectFilterBinding, NamesBindToTheColumnsOfTheClassAndItsBases) {
    Plant plant;
    // The two flags stand apart from the referenced set: DoubleFlow and Location raise their flag
    // but do not appear among the referenced columns, not even Flow, from which DoubleFlow is
    // computed.
    struct Case {
        const char* filter;
        std::set<std::string> referenced;
        bool expression;
        bool extension;
    };
    const Case cases[] = {
        {"Flow > 5", {"Flow"}, false, false},                                 // own
        {"Tag = 'x' AND KivClassName = 'Pump'", {"Tag", "KivClassName"}, false, false},  // inherited
        {"weight IS NULL OR FLOW = 1", {"Weight", "Flow"}, false, false},     // names as the class spells them
        {"Equipment.Tag = 'x'", {"Tag"}, false, false},                       // the last part is the name
        {"DoubleFlow > 10", {}, true, false},                                 // expression column
        {"Location = 'Hall A' AND Flow = 1", {"Flow"}, false, true},          // extension column
        {"", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto filter = plant.Pump->PrepareFilter(c.filter);
        EXPECT_TRUE(filter->IsPrepared());
        EXPECT_EQ(Referenced(*filter), c.referenced);
        EXPECT_EQ(filter->HasExpressionColumn(), c.expression);
        EXPECT_EQ(filter->HasExtensionColumn(), c.extension);
        // An empty filter is prepared like any other but has no expression tree, so code that uses
        // Expression has to expect null.
        EXPECT_EQ(filter->Expression() == nullptr, std::string(c.filter).empty());
        EXPECT_EQ(filter->Table(), plant.Pump);
        EXPECT_EQ(filter->CommandToCheck(), nullptr);  // the in-memory database has no engine
    }
}

TEST(SelectFilterBinding, AColumnTheClassDoesNotHaveNamesColumnAndClass) {
    Plant plant;
    // "Stages" belongs to the derived class only.
    const auto filter = std::make_shared<KivSelectFilter>();
    // The filter is set up by hand and not through PrepareFilter, because the object must outlive
    // the failed preparation for its state to be inspected afterwards.
    filter->SetTable(plant.Pump->shared_from_this());
    filter->SetFilter("Flow > 1 AND Stages = 3");
    try {
        filter->Prepare();
        // Reached when Prepare does not throw; without it a missing exception would let the test
        // pass.
        FAIL() << "no failure";
    } catch (const Expr::KivExpressionException& error) {
        EXPECT_EQ(error.ExpressionErrorCode(), Expr::EQryError::eQrySynErColumnNotFound);
        EXPECT_EQ(error.ErrorCode(), KivCompletionStatus::QueryProcessingError);
        EXPECT_EQ(error.Parameters()[DO::KivException::PARAM_COLUMNNAME], "Stages");
        EXPECT_EQ(error.Parameters()[DO::KivException::PARAM_TABLENAME], "Pump");
    }
    // The failed preparation left nothing behind, and it fails the same way again.
    EXPECT_FALSE(filter->IsPrepared());
    EXPECT_EQ(filter->Expression(), nullptr);
    EXPECT_TRUE(filter->ReferencedColumns().empty());
    EXPECT_THROW(filter->Prepare(), Expr::KivExpressionException);
    // The same text binds on the derived class, which has Stages itself and inherits Flow.
    EXPECT_NO_THROW(plant.Centrifugal->PrepareFilter("Flow > 1 AND Stages = 3"));
}

TEST(SelectFilterBinding, TypeErrorsAreExpressionExceptions) {
    Plant plant;
    // No code means the filter must prepare without an exception. A parameter is accepted where it
    // is compared, as in BETWEEN and =, but not as the pattern of LIKE.
    struct Case {
        const char* filter;
        std::optional<Expr::EQryError> code;
    };
    const Case cases[] = {
        {"Tag > 10", Expr::EQryError::eQryErSynTypeMatch},           // a text compares only with a text
        {"Flow = 'ten'", Expr::EQryError::eQryErSynTypeMatch},
        {"Tag LIKE :p", Expr::EQryError::eQryErSynTypeMatch},        // a parameter has the null type
        {"Weight IN (1, 'a')", Expr::EQryError::eQryErSynTypeMatch},
        {"Tag + 1 = 2", Expr::EQryError::eQryErSynTypeMatch},
        {"TOUPPER(Tag) = 'A'", Expr::EQryError::eQrySQLNOTSUPPORTED},  // no functions in filters
        {"TOUPPER(Tag)", Expr::EQryError::eQrySQLNOTSUPPORTED},
        {"Flow IN (Weight)", Expr::EQryError::eQryErSynSimpleValue},  // list elements are constants
        {"Flow BETWEEN :a AND :b", std::nullopt},
        {"Tag = :p AND Rated = TRUE", std::nullopt},
        {"Tag LIKE 'P%' AND Weight > 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // ExpressionCode also checks that the exception carries the whole filter text, so the text
        // is passed twice: once to prepare and once to compare.
        EXPECT_EQ(ExpressionCode(c.filter, [&] { plant.Pump->PrepareFilter(c.filter); }), c.code);
    }
}

TEST(SelectFilterBinding, ParseFailuresAreExpressionExceptions) {
    Plant plant;
    // In turn: an operator without a right operand, a column that is no condition by itself, IS
    // followed by something other than NULL, and a parenthesis left open.
    for (const char* text : {"Tag = ", "Flow", "Tag IS 5", "(Flow = 1"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(plant.Pump->PrepareFilter(text), Expr::KivExpressionException);
    }
}

TEST(SelectFilterBinding, ASortColumnTheClassDoesNotHaveFailsInTheColumnLookup) {
    Plant plant;
    // The condition and the first sort column are valid, so the failure can come from the second
    // sort column alone. It is a KivException with a column code, not an expression error with a
    // text position.
    const std::vector<KivSortItem> order{{"Flow", ListSortDirection::Ascending}, {"Stages", ListSortDirection::Ascending}};
    try {
        plant.Pump->PrepareFilter("Flow > 1", &order);
        FAIL() << "no failure";
    } catch (const DO::KivException& error) {
        EXPECT_EQ(error.ErrorCode(), KivCompletionStatus::ColumnDoesNotExist);
    }
}

TEST(SelectFilterBinding, ClonedReferencesKeepTheirFilterAndEntry) {
    Plant plant;
    const auto filter = plant.Pump->PrepareFilter("Tag = :t AND Flow > 5");
    // Type and value are given to the original before the copy is made, and the clone is expected
    // to evaluate with them.
    filter->Parameters()[0]->SetParamType(&KivTest::TypeOf(ValueKind::String));
    filter->Parameters()[0]->SetValue(Value("P-101"));
    auto clone = filter->Expression()->Clone();
    // The clone is prepared on its own before it is executed; the original having been prepared is
    // not relied on.
    clone->prepareBExpr(nullptr);
    EXPECT_TRUE(clone->executeBExpr(plant.P101.get()));
    // O'Brien passes Flow > 5 with 30, so the false result comes from the tag and shows that the
    // clone still sees the parameter's value.
    EXPECT_FALSE(clone->executeBExpr(plant.OBrien.get()));
}

// ---- Columns read --------------------------------------------------------------------------------------------------

TEST(SelectFilterColumns, WithASelectListOnlyTheIdTheListAndTheNamedColumnsAreRead) {
    Plant plant;
    const std::vector<std::string> tagOnly{"Tag"};
    struct Case {
        const char* filter;
        const std::vector<std::string>* selectList;
        std::vector<KivSortItem> order;
        std::set<std::string> read;
    };
    // The expected result for the cases that cannot be narrowed: no select list at all, or a
    // condition on an expression or extension column, for which the whole select list is read even
    // though tagOnly is given.
    const std::vector<std::string> all(KivTableAccess::SelectListColumns(*plant.Pump).begin(),
                                       KivTableAccess::SelectListColumns(*plant.Pump).end());
    const Case cases[] = {
        {"Weight > 10", &tagOnly, {}, {"KivID", "Weight", "Tag"}},
        {"", &tagOnly, {}, {"KivID", "Tag"}},
        {"Weight > 10", &tagOnly, {{"Flow", ListSortDirection::Descending}}, {"KivID", "Weight", "Tag", "Flow"}},
        {"Weight > 10", nullptr, {}, {all.begin(), all.end()}},
        {"DoubleFlow > 10", &tagOnly, {}, {all.begin(), all.end()}},
        {"Location = 'x'", &tagOnly, {}, {all.begin(), all.end()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // Cases without an order pass an empty list here, whereas the call after the loop passes a
        // null pointer; both mean no ordering.
        const auto filter = plant.Pump->PrepareFilter(c.filter, c.selectList, &c.order);
        EXPECT_EQ(ReadColumns(*plant.Pump, *filter), c.read);
    }
    const auto filter = plant.Pump->PrepareFilter("KivID > 1 AND Weight > 10", &tagOnly, nullptr);
    // KivID is read in any case, as the table above shows. Named in the condition it also enters
    // the referenced columns, and there it carries the flag that Weight and Tag lack.
    EXPECT_EQ(Referenced(*filter), (std::set<std::string>{"KivID+", "Weight", "Tag"}));
}

// ---- Parameters --------------------------------------------------------------------------------------------------------

TEST(SelectFilterParameters, OccurrencesOfOneNameShareOneParameter) {
    Plant plant;
    // There is one entry per occurrence, three here, but the first two point to the same object
    // because :t and :T differ only in case. The shared parameter keeps the spelling of the first
    // occurrence.
    const auto filter = plant.Pump->PrepareFilter("Tag = :t OR Tag = :T OR Flow = :f");
    auto& parameters = filter->Parameters();
    // Stops the test before the entries are indexed if the count is wrong.
    ASSERT_EQ(parameters.Count(), 3u);
    EXPECT_EQ(parameters[0], parameters[1]);
    EXPECT_NE(parameters[0], parameters[2]);
    EXPECT_EQ(parameters[0]->ParamName().Body(), "t");
    EXPECT_TRUE(parameters[0]->Value().IsDbNull());
    EXPECT_EQ(parameters[0]->Length(), -1);
    EXPECT_EQ(parameters[0]->ParamType(), nullptr);
    // A value given through either entry reaches both occurrences.
    parameters[1]->SetValue(Value("O'Brien"));
    // The Tag comparison alone decides: :f is still null, so Flow = :f is false for both rows.
    // ExecuteExpression works although no parameter has a type yet, while Execute, in the next
    // test, insists on one.
    EXPECT_TRUE(filter->ExecuteExpression(*plant.OBrien));
    EXPECT_FALSE(filter->ExecuteExpression(*plant.P101));
}

TEST(SelectFilterParameters, AParameterWithoutATypeFailsAtTheFirstExecution) {
    Plant plant;
    const auto filter = plant.Pump->PrepareFilter("Tag = :t");
    try {
        filter->Execute();
        FAIL() << "no failure";
    } catch (const DO::KivException& error) {
        EXPECT_EQ(error.ErrorCode(), KivCompletionStatus::ParameterNotDefined);
    }
    // The same filter goes on after its failed execution; giving the type and value is enough, and
    // no second preparation is needed.
    filter->Parameters()[0]->SetParamType(&KivTest::TypeOf(ValueKind::String));
    filter->Parameters()[0]->SetValue(Value("P-101"));
    EXPECT_EQ(Tags(filter->Execute()), std::vector<std::string>{"P-101"});
    // Values given later are taken by the next execution.
    filter->Parameters()[0]->SetValue(Value("C-201"));
    EXPECT_EQ(Tags(filter->Execute()), std::vector<std::string>{"C-201"});
}

TEST(SelectFilterParameters, ParametersComparedWithColumnsOfEveryType) {
    Plant plant;
    // One type and one value serve all parameters of a case, which is why the BETWEEN case repeats
    // :lo: it becomes Flow >= 7 AND Flow <= 7 and selects p-102 alone.
    struct Case {
        const char* filter;
        ValueKind type;
        Value value;
        std::set<std::string> selected;
    };
    // Comparison with null gives plain false and not an unknown third value, so NOT turns it into
    // true: Flow = :f with a null parameter selects nothing, and its negation selects all four
    // rows.
    const Case cases[] = {
        {"Flow > :f", ValueKind::Int32, Value(std::int32_t{10}), {"O'Brien", "C-201"}},
        {"Weight <= :w", ValueKind::Double, Value(12.5), {"P-101", "O'Brien"}},
        {"Tag <> :t", ValueKind::String, Value("p-101"), {"p-102", "O'Brien", "C-201"}},  // case ignored
        {"Flow = :f", ValueKind::Int32, Value::DbNull(), {}},                               // null matches nothing
        {"NOT (Flow = :f)", ValueKind::Int32, Value::DbNull(), {"P-101", "p-102", "O'Brien", "C-201"}},
        {"Flow BETWEEN :lo AND :lo", ValueKind::Int32, Value(std::int32_t{7}), {"p-102"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto filter = plant.Pump->PrepareFilter(c.filter);
        // Entries that share a parameter are visited once per occurrence; setting the same type
        // and value again changes nothing.
        for (const auto& parameter : filter->Parameters()) {
            parameter->SetParamType(&KivTest::TypeOf(c.type));
            parameter->SetValue(c.value);
        }
        // In the Weight case P-101 is included because 12.5 equals the limit, and p-102 is left
        // out because its weight is null.
        EXPECT_EQ(SortedTags(filter->Execute()), c.selected);
    }
}

TEST(SelectFilterParameters, AnInListTakesTheValuesGivenBeforeExecution) {
    Plant plant;
    const auto filter = plant.Pump->PrepareFilter("Tag IN (:a, :b)");
    const char* values[] = {"P-101", "C-201"};
    // The entries follow the order of the occurrences in the text, so index 0 is :a and index 1 is
    // :b.
    for (std::size_t i = 0; i < 2; ++i) {
        filter->Parameters()[i]->SetParamType(&KivTest::TypeOf(ValueKind::String));
        filter->Parameters()[i]->SetValue(Value(values[i]));
    }
    EXPECT_EQ(SortedTags(filter->Execute()), (std::set<std::string>{"P-101", "C-201"}));
    // A change after an execution must show in the next one, so the list may not be fixed when the
    // filter first runs.
    filter->Parameters()[1]->SetValue(Value("O'Brien"));
    EXPECT_EQ(SortedTags(filter->Execute()), (std::set<std::string>{"P-101", "O'Brien"}));
}

// ---- Evaluation against cached rows ------------------------------------------------------------------------------

TEST(SelectFilterEvaluation, SelectsTheCachedRowsThatMatch) {
    Plant plant;
    struct Case {
        const char* filter;
        std::set<std::string> selected;
    };
    // For Flow + 1 > Weight * 2 the rows give 11 > 25, 31 > 6 and 21 > 80, so O'Brien alone
    // remains; p-102 has no weight to compare. DoubleFlow >= 40 takes C-201 at exactly 40 and
    // O'Brien at 60. Pump's filter also returns the rows of the derived class, as C-201 shows.
    const Case cases[] = {
        {"", {"P-101", "p-102", "O'Brien", "C-201"}},
        {"Flow > 7", {"P-101", "O'Brien", "C-201"}},
        {"Weight > 1", {"P-101", "O'Brien", "C-201"}},  // a null weight is not greater
        {"Weight IS NULL", {"p-102"}},
        {"NOT (Weight > 1)", {"p-102"}},
        {"Tag = 'P-102'", {"p-102"}},                   // comparisons ignore case
        {"Tag IN ('P-102', 'P-101')", {"P-101"}},       // IN is exact
        {"Tag LIKE 'p-1%'", {"P-101", "p-102"}},
        {"Tag = 'O''Brien'", {"O'Brien"}},
        {"DoubleFlow >= 40", {"O'Brien", "C-201"}},
        {"Location = 'hall a'", {"P-101"}},
        {"KivClassName = 'CentrifugalPump'", {"C-201"}},
        {"Flow + 1 > Weight * 2", {"O'Brien"}},         // null arithmetic compares false
        {"Flow BETWEEN 10 AND 20 AND NOT Tag LIKE 'C%'", {"P-101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(SortedTags(plant.Pump->PrepareFilter(c.filter)->Execute()), c.selected);
        // Select with the bare text has to agree with the prepared filter, so both ways in are
        // held to the same expectations.
        EXPECT_EQ(SortedTags(plant.Pump->Select(c.filter)), c.selected);
    }
}

TEST(SelectFilterEvaluation, PendingChangesDecide) {
    Plant plant;
    // Prepared once, before the changes; the second execution sees the new state without being
    // prepared again.
    const auto filter = plant.Pump->PrepareFilter("Flow >= 30");
    EXPECT_EQ(SortedTags(filter->Execute()), std::set<std::string>{"O'Brien"});
    plant.P101->SetItem("Flow", Value(std::int32_t{31}));
    // Neither change is accepted. The pending Flow of 31 already brings P-101 in, and the deleted
    // row drops out although its Flow was 30.
    plant.OBrien->Delete();
    EXPECT_EQ(SortedTags(filter->Execute()), std::set<std::string>{"P-101"});
    EXPECT_TRUE(filter->ExecuteExpression(*plant.P101));
}

TEST(SelectFilterEvaluation, RowIdsRestrictTheSelectionAndEachRowComesOnce) {
    Plant plant;
    const auto filter = plant.Pump->PrepareFilter("Flow > 7");
    DO::KivRowIdArray ids;
    // The ids come in neither creation nor Flow order, with C-201 twice and p-102 in between,
    // whose Flow of 7 fails the condition.
    for (const auto& row : {plant.C201, plant.P102, plant.C201, plant.P101}) ids.AddLast(row->RowId());
    // Zero and negative ids belong to no row here and must be passed over without an error.
    ids.AddLast(0);
    ids.AddLast(-3);
    // Compared as a list, because the result follows the order in which the ids were first given:
    // C-201 before P-101.
    EXPECT_EQ(Tags(filter->Execute(&ids)), (std::vector<std::string>{"C-201", "P-101"}));
    const DO::KivRowIdArray selected = plant.Pump->SelectIds("Flow > 7", &ids);
    EXPECT_EQ(selected.Count(), 2);
}

TEST(SelectFilterEvaluation, ExecutionFailuresAreBareCodes) {
    Plant plant;
    // Preparation accepts the constant division; the zero is met when a row is evaluated. Errors
    // at that stage arrive as KivQryError, without the filter text that preparation errors carry.
    const auto filter = plant.Pump->PrepareFilter("Flow / 0 > 1");
    EXPECT_EQ(BareCode([&] { filter->Execute(); }), Expr::EQryError::eQrySQLDATAZERODIV);
}

TEST(SelectFilterEvaluation, ADroppedClassFailsAsTheClassDoes) {
    Plant plant;
    const auto filter = plant.Centrifugal->PrepareFilter("Stages = 3");
    // The class's one row is deleted and the deletion accepted before the class is removed. The
    // ASSERT makes sure that the removal really happened, since otherwise the execution below
    // would prove nothing.
    plant.C201->Delete();
    plant.Db->AcceptChanges();
    ASSERT_TRUE(plant.Db->Tables().Remove("CentrifugalPump"));
    try {
        filter->Execute();
        FAIL() << "no failure";
    } catch (const DO::KivException& error) {
        EXPECT_EQ(error.ErrorCode(), KivCompletionStatus::ObjectExposed);
    }
}

// ---- Ordering ----------------------------------------------------------------------------------------------------------

TEST(SelectFilterOrdering, RowsComeInTheOrderAsked) {
    Plant plant;
    // Shares its weight of 3 with O'Brien, so the second sort column has a tie to settle: by Tag
    // ascending O'Brien comes first, and by Flow descending 30 comes before 5.
    plant.Make(*plant.Pump, "P-104", Value(3.0), 5);
    struct Case {
        std::vector<KivSortItem> order;
        std::vector<std::string> tags;
    };
    // Nulls sort as the lowest value, so they change ends with the direction. In the last case
    // descending class names put the four Pump rows before C-201, whose Flow of 20 would otherwise
    // place it between P-101 and O'Brien.
    const Case cases[] = {
        {{{"Weight", ListSortDirection::Ascending}, {"Tag", ListSortDirection::Ascending}},
         {"p-102", "O'Brien", "P-104", "P-101", "C-201"}},  // null first, ties by tag
        {{{"Weight", ListSortDirection::Descending}, {"Flow", ListSortDirection::Descending}},
         {"C-201", "P-101", "O'Brien", "P-104", "p-102"}},  // null last
        {{{"KivClassName", ListSortDirection::Descending}, {"Flow", ListSortDirection::Ascending}},
         {"P-104", "p-102", "P-101", "O'Brien", "C-201"}},
    };
    for (const Case& c : cases) {
        const auto filter = plant.Pump->PrepareFilter("", &c.order);
        // Each requested sort column must have been prepared; a lost second one would otherwise
        // show only where the first leaves a tie.
        ASSERT_EQ(filter->PreparedOrderBy().size(), c.order.size());
        EXPECT_EQ(Tags(filter->Execute()), c.tags);
    }
}

TEST(SelectFilterOrdering, AnOverrideReplacesTheColumnsComparison) {
    Plant plant;
    auto rows = plant.Pump->Select();
    rows.push_back(nullptr);  // sorts with null values
    DO::KivPreparedSortItem byLength(plant.Pump->FindColumn("Tag"), ListSortDirection::Descending);
    // The function states the ascending order, and the item's direction turns it round, so longer
    // tags come first here.
    byLength.SetSortCompareOverride([](const Value& x, const Value& y, const DO::KivColumn&) {
        // The length is cast to a signed type because the difference of two unsigned sizes would
        // wrap instead of going negative. Anything that is not text counts as -1, below even an
        // empty text with length 0.
        const auto length = [](const Value& v) { return v.IsString() ? static_cast<std::int32_t>(v.GetString().size()) : -1; };
        return length(x) - length(y);
    });
    const std::vector<DO::KivPreparedSortItem> order{byLength};
    DO::KivOrderer::OrderKivRowsArray(rows, &order);
    ASSERT_EQ(rows.size(), 5u);
    // O'Brien has seven characters and the other tags five, so its place is certain; the order
    // among the equal lengths is left unchecked. The null row counts as -1 and ends up last.
    EXPECT_EQ(rows[0], plant.OBrien);
    EXPECT_EQ(rows[4], nullptr);
}

// ---- SQL text ----------------------------------------------------------------------------------------------------------

TEST(SelectFilterSql, TheBoundConditionPrintsAsGenericSql) {
    Plant plant;
    struct Case {
        const char* filter;
        const char* sql;
    };
    // The quoted "Tag" prints without quotes, and BETWEEN and the negated forms print as the
    // simpler nodes they were parsed into.
    const Case cases[] = {
        {"Tag = 'O''Brien' AND Weight > 2.5", "Tag='O''Brien' AND Weight>2.5"},
        {"Tag = :t OR Flow IN (:a, 3)", "Tag=:t OR Flow IN (:a,3)"},
        {"(Flow = 1 OR Flow = 2) AND \"Tag\" LIKE 'A%'", "(Flow=1 OR Flow=2) AND Tag LIKE 'A%'"},
        {"Flow NOT BETWEEN 1 AND 5", " NOT (Flow>=1 AND Flow<=5)"},
        {"Weight IS NOT NULL", " NOT (Weight IS NULL )"},
    };
    const Expr::KivSQLFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto filter = plant.Pump->PrepareFilter(c.filter);
        EXPECT_EQ(filter->Expression()->ToSQLString(&formatter), c.sql);
        // The base formatter takes over no node, so passing it must give the same text as passing
        // none.
        EXPECT_EQ(filter->Expression()->ToSQLString(nullptr), c.sql);
    }
}

}  // namespace
