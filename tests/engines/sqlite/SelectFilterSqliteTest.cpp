// Select filters against a real SQLite file: the rows of an in-memory class tree are stored in
// the class tables of a SQLite project database, and each condition must select the same rows
// in memory (the filter's own selection) and in the database (the class's view read with the
// filter's prepared condition, whose parameters carry their values), and print as the engine's
// SQL for the class's view.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <kiv/data/DataRow.h>
#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/schema/KivSelectFilter.h>

#include "schema/KivTableAccess.h"
#include "sqlite/KivSQLiteEngine.h"
#include "support/KivClassTree.h"
#include "support/KivTempDir.h"

using KivTest::TempDir;

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivTableAccess;
namespace D = Veltrane::Oristal::Data;
using D::Value;
using D::ValueKind;
using DO::DbEngine::KivSQLiteEngine;

// The class tree of the support header with these rows, stored in memory and in a SQLite file:
//   Pump            P-101    Weight 12.5  Flow 10  Rated true
//   Pump            p-102    Weight null  Flow 7   Rated false
//   Pump            O'Brien  Weight 3     Flow 30  Rated null
//   CentrifugalPump C-201    Weight 40    Flow 20  Stages 3  Impeller "Bronze"
//   CentrifugalPump c-202    Weight 2.25  Flow 0   Stages 1
//   Pump            (no tag) Weight 0.5   Flow -4
struct StoredPlant : KivTest::ClassTree {
    TempDir Dir;
    KivSQLiteEngine Engine;

    StoredPlant() {
        Make(*Pump, Value("P-101"), Value(12.5), 10, Value(true));
        Make(*Pump, Value("p-102"), Value::DbNull(), 7, Value(false));
        Make(*Pump, Value("O'Brien"), Value(3.0), 30, Value::DbNull());
        auto c201 = Make(*Centrifugal, Value("C-201"), Value(40.0), 20, Value::DbNull());
        c201->SetItem("Stages", Value(std::int16_t{3}));
        c201->SetItem("Impeller", Value("Bronze"));
        Make(*Centrifugal, Value("c-202"), Value(2.25), 0, Value::DbNull())->SetItem("Stages", Value(std::int16_t{1}));
        // Last: the unique tag allows one null, and every new row starts with a null tag.
        Make(*Pump, Value::DbNull(), Value(0.5), -4, Value::DbNull());

        DO::DbEngine::KivConnectionParameters parameters;
        parameters.Add(KivSQLiteEngine::DataSourceParam, Value((Dir.Path() / "plant.db").string()));
        Engine.CreateDatabase(parameters);
        Engine.Connect(parameters);
        for (DO::KivTable* table : {Base, Equipment, Pump, Centrifugal}) {
            Engine.CreateTable(table->GetInternals(), table->BaseTable() ? &table->BaseTable()->GetInternals() : nullptr);
            Store(table->GetInternals());
        }
    }

    std::shared_ptr<DO::KivRow> Make(DO::KivTable& table, const Value& tag, const Value& weight, std::int32_t flow,
                                     const Value& rated) {
        auto row = Add(table);
        row->SetItem("Tag", tag);
        row->SetItem("Weight", weight);
        row->SetItem("Flow", Value(flow));
        row->SetItem("Rated", rated);
        return row;
    }

    // Inserts the table's rows with every value bound.
    void Store(const D::DataTable& table) {
        for (const auto& row : table.Select()) {
            std::string names, values;
            std::vector<std::pair<std::string, Value>> bound;
            for (const auto& column : table.Columns()) {
                const Value value = (*row)[*column];
                if (value.IsMissing()) continue;
                const std::string parameter = "@p" + std::to_string(bound.size());
                names += (bound.empty() ? "" : ",") + Engine.ToIdentifier(column->ColumnName());
                values += (bound.empty() ? "" : ",") + parameter;
                bound.emplace_back(parameter, value);
            }
            Engine.ExecuteStatement("insert into " + Engine.ToIdentifier(table.TableName()) + " (" + names +
                                        ") values (" + values + ")",
                                    bound);
        }
    }

    // The ids the filter selects in memory.
    static std::set<std::int64_t> MemoryIds(DO::KivSelectFilter& filter) {
        std::set<std::int64_t> ids;
        for (const auto& row : filter.Execute()) ids.insert(row->RowId());
        return ids;
    }

    // The ids the class's view yields under the filter's prepared condition.
    std::set<std::int64_t> StoredIds(DO::KivSelectFilter& filter) {
        auto reader = Engine.GetViewReader(KivTableAccess::PhysicalName(*filter.Table()), "KivID", nullptr,
                                           filter.Expression(), {"KivID"}, false, {});
        std::set<std::int64_t> ids;
        while (reader->Read()) ids.insert(reader->GetInt64(0));
        return ids;
    }
};

struct Parameter {
    ValueKind type;
    Value value;
};

TEST(SelectFilterSqlite, MemoryAndDatabaseSelectTheSameRows) {
    StoredPlant plant;
    struct Case {
        const char* filter;
        std::vector<Parameter> parameters;
        std::size_t selected;
    };
    const Case cases[] = {
        {"", {}, 6},
        {"Flow > 5", {}, 4},
        {"Weight > 1", {}, 4},
        {"Weight IS NULL", {}, 1},
        {"Tag IS NULL OR Weight IS NULL", {}, 2},
        {"NOT (Weight > 1)", {}, 2},                        // null counts as false before NOT
        {"NOT (Tag = 'P-101')", {}, 5},
        {"Tag = 'p-101'", {}, 1},                           // texts compare without regard to case
        {"Tag > 'O'", {}, 3},
        {"Tag IN ('P-101', 'P-102')", {}, 1},               // IN matches texts exactly
        {"Tag NOT IN ('P-101')", {}, 5},                   // a null tag is not in the list
        {"Tag LIKE 'p-1%'", {}, 2},
        {"Tag LIKE '_-20_'", {}, 2},
        {"Tag = 'O''Brien'", {}, 1},
        {"Rated = TRUE", {}, 1},
        {"Rated = FALSE OR Rated IS NULL", {}, 5},
        {"Flow BETWEEN 0 AND 10", {}, 3},
        {"Flow * 2 - 1 > Weight", {}, 2},
        {"KivClassName = 'CentrifugalPump'", {}, 2},
        {"Tag = :t", {{ValueKind::String, Value("P-101")}}, 1},
        {"Tag = :t", {{ValueKind::String, Value("c-201")}}, 1},
        {"Tag = :t OR Tag = :T", {{ValueKind::String, Value("O'Brien")}, {ValueKind::String, Value("O'Brien")}}, 1},
        {"Flow >= :lo AND Flow < :hi", {{ValueKind::Int32, Value(std::int32_t{7})}, {ValueKind::Int32, Value(std::int32_t{21})}}, 3},
        {"Weight > :w", {{ValueKind::Double, Value(2.25)}}, 3},
        {"Flow = :f", {{ValueKind::Int32, Value::DbNull()}}, 0},
        {"Flow IN (:a, :b, 30)", {{ValueKind::Int32, Value(std::int32_t{7})}, {ValueKind::Int32, Value(std::int32_t{0})}}, 3},
        {"Tag IN (:a)", {{ValueKind::String, Value("C-201")}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto filter = plant.Pump->PrepareFilter(c.filter);
        ASSERT_EQ(filter->Parameters().Count(), c.parameters.size());
        for (std::size_t i = 0; i < c.parameters.size(); ++i) {
            filter->Parameters()[i]->SetParamType(&KivTest::TypeOf(c.parameters[i].type));
            filter->Parameters()[i]->SetValue(c.parameters[i].value);
        }
        const auto inMemory = StoredPlant::MemoryIds(*filter);
        EXPECT_EQ(inMemory.size(), c.selected);
        EXPECT_EQ(plant.StoredIds(*filter), inMemory);
    }
}

TEST(SelectFilterSqlite, ADerivedClassSeesItsBaseColumnsInTheView) {
    StoredPlant plant;
    const auto filter = plant.Centrifugal->PrepareFilter("Stages > 1 AND Tag = 'c-201' AND Impeller = 'BRONZE'");
    const auto inMemory = StoredPlant::MemoryIds(*filter);
    EXPECT_EQ(inMemory.size(), 1u);
    EXPECT_EQ(plant.StoredIds(*filter), inMemory);
}

TEST(SelectFilterSqlite, TheConditionPrintsAsTheEnginesSqlForTheView) {
    StoredPlant plant;
    struct Case {
        const char* filter;
        const char* sql;
    };
    const Case cases[] = {
        {"Flow > 5 AND Weight <= 2.5", "\"Flow\">5 AND \"Weight\"<=2.5"},
        {"Tag = :t", "\"Tag\"=@t COLLATE KivText"},
        {"Flow IN (:a, 3)", "\"Flow\" IN (@a,3)"},
    };
    const std::string view = plant.Engine.MakeViewName(KivTableAccess::PhysicalName(*plant.Pump));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto filter = plant.Pump->PrepareFilter(c.filter);
        const auto formatter = plant.Engine.FilterFormatterFor(view);
        EXPECT_EQ(filter->Expression()->ToSQLString(formatter.get()), c.sql);
    }
}

}  // namespace
