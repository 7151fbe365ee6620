// Evaluating a prepared condition over 1,000,000 in-memory rows, against SQLite counting the same
// condition over the same rows in an in-memory table. Both must find the same number of rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/KivCaseInsensitive.h"
#include "data/Value.h"
#include "expression/KivAbstractRow.h"
#include "expression/KivQryParser.h"
#include "expression/KivQryProduction.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace Expr = Veltrane::Oristal::DataObjects::Expression;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

constexpr int kRows = 1'000'000;
constexpr const char* kCondition = "Weight > 50 AND Tag LIKE 'P-1%' OR Status IN (1, 3)";

struct Column {
    const char* Name;
    ValueKind Type;
};
constexpr Column kColumns[] = {{"Weight", ValueKind::Double}, {"Tag", ValueKind::String}, {"Status", ValueKind::Int16}};

std::int32_t Ordinal(std::string_view name) {
    for (std::int32_t i = 0; i < 3; ++i)
        if (Veltrane::Oristal::Common::EqualsIgnoreCase(kColumns[i].Name, name)) return i;
    return -1;
}

class BenchRow final : public DO::KivAbstractRow {
public:
    BenchRow(double weight, std::string tag, std::int16_t status) : m_values{Value(weight), Value(tag), Value(status)} {}

    DO::KivTable* Table() const override { return nullptr; }
    Value Item(std::string_view name) override { return m_values[Ordinal(name)]; }
    void SetItem(std::string_view name, const Value& value) override { m_values[Ordinal(name)] = value; }
    Value Item(std::int32_t ordinal) override { return m_values[ordinal]; }
    void SetItem(std::int32_t ordinal, const Value& value) override { m_values[ordinal] = value; }
    bool IsNull(std::string_view name) override { return m_values[Ordinal(name)].IsNull(); }
    bool IsNull(std::int32_t ordinal) override { return m_values[ordinal].IsNull(); }
    std::int32_t RowId() const override { return 0; }

    const Value& operator[](std::size_t i) const { return m_values[i]; }

private:
    Value m_values[3];
};

class ColumnRef final : public Expr::KivQryObjectRef {
public:
    using KivQryObjectRef::KivQryObjectRef;
    std::unique_ptr<Expr::KivQryNode> Clone() const override {
        auto copy = std::make_unique<ColumnRef>();
        CloneInto(*copy);
        return copy;
    }
    ValueKind prepareSExpr(const std::any*) override {
        m_ordinal = Ordinal(m_Name->Name().Body());
        if (m_ordinal < 0) throw std::invalid_argument("no such column");
        return kColumns[m_ordinal].Type;
    }
    Value executeSExpr(DO::KivAbstractRow* row) override {
        DO::KivAbstractRow& r = RowOf(row);
        if (r.IsNull(m_ordinal)) return Value::DbNull();
        return r.Item(m_ordinal);
    }

private:
    std::int32_t m_ordinal = -1;
};

class BenchProduction final : public Expr::KivQryProduction {
public:
    std::unique_ptr<Expr::KivQryObjectRef> makeObjectRef(std::unique_ptr<Expr::KivQryObjectName> name,
                                                         std::int32_t position) override {
        return std::make_unique<ColumnRef>(std::move(name), position);
    }
};

struct Data {
    std::vector<std::unique_ptr<BenchRow>> Rows;
    sqlite3* Db = nullptr;
    std::int64_t Expected = 0;

    Data() {
        std::mt19937 random(42);
        std::uniform_real_distribution<double> weight(0, 100);
        std::uniform_int_distribution<int> tag(0, 9999);
        std::uniform_int_distribution<int> status(0, 4);
        Rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            Rows.push_back(std::make_unique<BenchRow>(weight(random), "P-" + std::to_string(tag(random)),
                                                      static_cast<std::int16_t>(status(random))));
        Check(sqlite3_open(":memory:", &Db));
        Exec("CREATE TABLE Items (Weight REAL, Tag TEXT, Status INTEGER)");
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(Db, "INSERT INTO Items VALUES (?, ?, ?)", -1, &insert, nullptr));
        for (const auto& row : Rows) {
            sqlite3_bind_double(insert, 1, (*row)[0].GetDouble());
            const std::string_view tagText = (*row)[1].GetString();
            sqlite3_bind_text(insert, 2, tagText.data(), static_cast<int>(tagText.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, (*row)[2].GetInt16());
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
        Expected = CountInSqlite();
    }
    ~Data() { sqlite3_close(Db); }

    void Check(int rc) const {
        if (rc != SQLITE_OK) throw std::runtime_error(Db ? sqlite3_errmsg(Db) : "sqlite");
    }
    void Exec(const char* sql) const { Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr)); }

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
    parser.SetProduction(std::make_shared<BenchProduction>());
    const std::unique_ptr<Expr::KivQryNode> condition = parser.ParseCondition(kCondition);
    condition->prepareBExpr(nullptr);
    for (auto _ : state) {
        std::int64_t count = 0;
        for (const auto& row : data.Rows) count += condition->executeBExpr(row.get()) ? 1 : 0;
        if (count != data.Expected) state.SkipWithError("the filter and SQLite count different rows");
        benchmark::DoNotOptimize(count);
    }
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
