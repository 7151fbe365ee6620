// Evaluating a prepared condition over the 1,000,000 rows of a data-set table, against SQLite
// counting the same condition over the same rows in an in-memory table. Both must find the same
// number of rows. The condition's names are bound to the table's columns by a small production.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataRow.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Value.h>
#include <kiv/expression/KivAbstractRow.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/expression/KivQryProduction.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace Expr = Veltrane::Oristal::DataObjects::Expression;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

// Times one condition over the same generated rows, once with the library's evaluator and once
// with SQLite. Shared() builds the data on first use: a DataTable, an in-memory SQLite copy of it
// and the count SQLite finds, which both benchmarks then have to reproduce. While the condition is
// parsed, TableProduction turns its names into ColumnRef nodes; preparing the condition resolves
// each to a column ordinal, and executing it reads that ordinal through a TableRow. The order is
// therefore set production, parse, prepare, then point the TableRow at a row and execute.
constexpr int kRows = 1'000'000;
constexpr const char* kCondition = "Weight > 50 AND Tag LIKE 'P-1%' OR Status IN (1, 3)";

// A data-set row seen through the row interface of the evaluators; pointed at one row after the
// other.
class TableRow final : public DO::KivAbstractRow {
public:
    // Keeps a bare pointer: the row must outlive its use here, and Reset must come before any
    // read, since m_row starts as null. In the benchmark Data::Rows owns the rows.
    void Reset(Veltrane::Oristal::Data::DataRow* row) noexcept { m_row = row; }

    // The rows belong to a DataTable, so there is no KivTable to give.
    DO::KivTable* Table() const override { return nullptr; }
    Value Item(std::string_view name) override { return (*m_row)[name]; }
    void SetItem(std::string_view name, const Value& value) override { m_row->SetItem(name, value); }
    Value Item(std::int32_t ordinal) override { return (*m_row)[static_cast<std::size_t>(ordinal)]; }
    void SetItem(std::int32_t ordinal, const Value& value) override {
        m_row->SetItem(static_cast<std::size_t>(ordinal), value);
    }
    bool IsNull(std::string_view name) override { return m_row->IsNull(name); }
    bool IsNull(std::int32_t ordinal) override { return m_row->IsNull(static_cast<std::size_t>(ordinal)); }
    // The same id for all rows; an expression that depends on row ids could not tell them apart.
    std::int32_t RowId() const override { return 0; }

private:
    Veltrane::Oristal::Data::DataRow* m_row = nullptr;
};

class ColumnRef final : public Expr::KivQryObjectRef {
public:
    ColumnRef(const Veltrane::Oristal::Data::DataTable& table, std::unique_ptr<Expr::KivQryObjectName> name,
              std::int32_t position)
        : KivQryObjectRef(std::move(name), position), m_table(table) {}
    // The copy starts without a name and leaves its base part to CloneInto. The ordinal is not
    // carried over, so a clone has to be prepared before it is executed.
    std::unique_ptr<Expr::KivQryNode> Clone() const override {
        auto copy = std::make_unique<ColumnRef>(m_table, nullptr, 0);
        CloneInto(*copy);
        return copy;
    }
    // Looks the name up once, so that executing a million times needs the ordinal alone. For Tag
    // it stores 1 and returns the String kind.
    ValueKind prepareSExpr(const std::any*) override {
        m_ordinal = m_table.Columns().IndexOf(m_Name->Name().Body());
        // A misspelt name fails here, before the first row is read, and no negative ordinal
        // reaches the row access.
        if (m_ordinal < 0) throw std::invalid_argument("no such column");
        return m_table.Columns()[static_cast<std::size_t>(m_ordinal)].Kind();
    }
    Value executeSExpr(DO::KivAbstractRow* row) override {
        // One read: a data row's null test reads the value as well.
        Value value = RowOf(row).Item(m_ordinal);
        // Hands the evaluators one form of null, whichever form the row holds.
        if (value.IsNull()) return Value::DbNull();
        return value;
    }

private:
    const Veltrane::Oristal::Data::DataTable& m_table;
    // Negative until prepareSExpr has found the column.
    std::int32_t m_ordinal = -1;
};

class TableProduction final : public Expr::KivQryProduction {
public:
    explicit TableProduction(const Veltrane::Oristal::Data::DataTable& table) : m_table(table) {}
    // Called for a name in the condition. The node keeps a reference to the table, which must
    // outlive the parsed condition.
    std::unique_ptr<Expr::KivQryObjectRef> makeObjectRef(std::unique_ptr<Expr::KivQryObjectName> name,
                                                         std::int32_t position) override {
        return std::make_unique<ColumnRef>(m_table, std::move(name), position);
    }

private:
    const Veltrane::Oristal::Data::DataTable& m_table;
};

// Owns both copies of the rows. The Rows vector keeps the loaded rows in order, so that the
// benchmark loops over a plain vector.
struct Data {
    std::shared_ptr<Veltrane::Oristal::Data::DataTable> Table;
    std::vector<std::shared_ptr<Veltrane::Oristal::Data::DataRow>> Rows;
    sqlite3* Db = nullptr;
    std::int64_t Expected = 0;

    Data() : Table(std::make_shared<Veltrane::Oristal::Data::DataTable>("Items")) {
        Table->Columns().Add("Weight", ValueKind::Double);
        Table->Columns().Add("Tag", ValueKind::String);
        Table->Columns().Add("Status", ValueKind::Int16);
        // The fixed seed gives the same rows in each run with the same standard library, which
        // keeps figures comparable.
        std::mt19937 random(42);
        std::uniform_real_distribution<double> weight(0, 100);
        std::uniform_int_distribution<int> tag(0, 9999);
        std::uniform_int_distribution<int> status(0, 4);
        Rows.reserve(kRows);
        Table->BeginLoadData();
        for (int i = 0; i < kRows; ++i) {
            // Elements of a braced list are evaluated from left to right, so the draws happen in
            // the fixed order weight, tag, status.
            const Value values[] = {Value(weight(random)), Value("P-" + std::to_string(tag(random))),
                                    Value(static_cast<std::int16_t>(status(random)))};
            Rows.push_back(Table->LoadDataRow(values, Veltrane::Oristal::Data::LoadOption::OverwriteChanges));
        }
        Table->EndLoadData();
        // An in-memory database exists just for its connection, so Db stays open until the
        // destructor.
        Check(sqlite3_open(":memory:", &Db));
        Exec("CREATE TABLE Items (Weight REAL, Tag TEXT, Status INTEGER)");
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(Db, "INSERT INTO Items VALUES (?, ?, ?)", -1, &insert, nullptr));
        for (const auto& row : Rows) {
            // Reads back from the loaded rows instead of drawing again, so that SQLite gets
            // exactly the values the table holds.
            sqlite3_bind_double(insert, 1, (*row)[0].GetDouble());
            // The local Value keeps the text alive while tagText refers to it.
            const Value tagValue = (*row)[1];
            const std::string_view tagText = tagValue.GetString();
            sqlite3_bind_text(insert, 2, tagText.data(), static_cast<int>(tagText.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, (*row)[2].GetInt16());
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
        // Taken after all rows are in; this is the number both benchmarks are checked against.
        Expected = CountInSqlite();
    }
    ~Data() { sqlite3_close(Db); }

    void Check(int rc) const {
        // Db is still null if SQLite could not even allocate a connection, and then there is no
        // message to ask for.
        if (rc != SQLITE_OK) throw std::runtime_error(Db ? sqlite3_errmsg(Db) : "sqlite");
    }
    void Exec(const char* sql) const { Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr)); }

    // Prepares, runs and finalizes the query on each call, so the baseline's time includes SQLite
    // compiling it. A count without grouping returns exactly one row.
    std::int64_t CountInSqlite() const {
        sqlite3_stmt* count = nullptr;
        Check(sqlite3_prepare_v2(Db, (std::string("SELECT count(*) FROM Items WHERE ") + kCondition).c_str(), -1, &count,
                                 nullptr));
        if (sqlite3_step(count) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(Db));
        const std::int64_t result = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        return result;
    }
};

const Data& Shared() {
    static const Data data;
    return data;
}

void FilterMillionRows(benchmark::State& state) {
    const Data& data = Shared();
    Expr::KivQryParser parser;
    // The production has to be in place before parsing, because the parser asks it for the column
    // nodes.
    parser.SetProduction(std::make_shared<TableProduction>(*data.Table));
    const std::unique_ptr<Expr::KivQryNode> condition = parser.ParseCondition(kCondition);
    // Resolves the columns once, outside the measured loop.
    condition->prepareBExpr(nullptr);
    TableRow current;
    for (auto _ : state) {
        std::int64_t count = 0;
        for (const auto& row : data.Rows) {
            current.Reset(row.get());
            count += condition->executeBExpr(&current) ? 1 : 0;
        }
        if (count != data.Expected) state.SkipWithError("the filter and SQLite count different rows");
        benchmark::DoNotOptimize(count);
    }
    // Reports how many rows match, not how many were tested.
    state.counters["rows"] = static_cast<double>(data.Expected);
}

void Baseline_FilterMillionRows(benchmark::State& state) {
    const Data& data = Shared();
    for (auto _ : state) {
        const std::int64_t count = data.CountInSqlite();
        if (count != data.Expected) state.SkipWithError("SQLite counts differently");
        benchmark::DoNotOptimize(count);
    }
}

BENCHMARK(FilterMillionRows)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_FilterMillionRows)->Unit(benchmark::kMillisecond);

}  // namespace
