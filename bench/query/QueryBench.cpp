// Queries against SQLite doing the same work on the same rows in in-memory tables:
//   InnerJoin100k         an inner equal join of 100,000 x 100,000 rows on an integer key (each
//                         left row meets one right row): the query prepared, executed (the index
//                         of the right rows built) and one column read per side of every result
//                         row. The baseline steps through the same join in SQLite with an index
//                         on the right key and reads the same two columns.
//   InnerJoin100kTwoColumnKey  the same join on a two-column key whose first column has 10
//                         values, against the one-column join of the figure above (our own).
//   InnerJoin100kFromFile the one-column join in a project database on a SQLite file with every
//                         row cached, against the baseline of InnerJoin100k.
//   RelationshipJoin10k   10,000 left rows each related to 10 of 100,000 right rows (each right
//                         row to one left row, at random), joined
//                         through the relationship type, one column read per side; the baseline
//                         joins through the relationship table, indexed on its left column. SQLite
//                         plans it as a scan of the relationship table with both classes searched
//                         by row id, which is faster than driving it from the left class through
//                         the index or through a covering index on both columns.
//   GroupBy1M             1,000,000 rows grouped by a text column of 1,000 values with Min,
//                         Max, Avg, Count and Sum, ordered by the sum descending, every value of
//                         the 1,000 result rows read; the baseline is SQLite's GROUP BY and
//                         ORDER BY without index.
//   OrderBy1M             the same rows ordered by the text and an integer column, two columns
//                         read per row; the baseline is SQLite's ORDER BY of the same columns.
//   JoinResultRowBytes    the heap a result row of the inner join holds (all 100,000 kept at
//                         once), per row; no baseline.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataType.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/query/KivQuery.h>
#include <kiv/query/KivQueryDefinition.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivTable.h>
#include <kiv/schema/KivTables.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using Strings = std::vector<std::string>;

constexpr std::int32_t kJoinRows = 100'000;
constexpr std::int32_t kRelatedLeft = 10'000;
constexpr std::int32_t kRelatedPerRow = 10;
constexpr std::int32_t kGroupRows = 1'000'000;
constexpr std::int32_t kGroups = 1'000;

std::shared_ptr<DO::KivColumn> Column(const std::string& name, D::ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length);
}

DO::KivTable& AddClass(DO::KivDatabase& db, const std::string& name,
                       const std::vector<std::pair<std::string, D::ValueKind>>& columns) {
    auto table = std::make_shared<DO::KivTable>(name, &db.Tables()[DO::KivDatabase::KivBase], false);
    for (const auto& [column, kind] : columns) table->Columns().Add(Column(column, kind, kind == D::ValueKind::String ? 20 : 0));
    db.Tables().Add(table);
    return db.Tables()[name];
}

std::vector<std::int32_t> Keys(std::uint32_t seed) {
    std::vector<std::int32_t> keys(kJoinRows);
    for (std::int32_t i = 0; i < kJoinRows; ++i) keys[static_cast<std::size_t>(i)] = i;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
    return keys;
}

// ---- SQLite --------------------------------------------------------------------------------------------------

void Check(int status, sqlite3* db) {
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Lite {
    sqlite3* Db = nullptr;
    Lite() { Check(sqlite3_open(":memory:", &Db), Db); }
    ~Lite() { sqlite3_close(Db); }
    void Exec(const char* sql) { Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr), Db); }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(Db, sql, -1, &statement, nullptr), Db);
        return statement;
    }
    // Steps through the statement reading its columns; the number of rows.
    std::int64_t Drain(const char* sql) {
        sqlite3_stmt* statement = Prepare(sql);
        const int width = sqlite3_column_count(statement);
        std::int64_t rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < width; ++i) {
                if (sqlite3_column_type(statement, i) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                else
                    benchmark::DoNotOptimize(sqlite3_column_double(statement, i));
            }
            ++rows;
        }
        sqlite3_finalize(statement);
        return rows;
    }
};

// ---- The equal join ------------------------------------------------------------------------------------------

// "L" (K, K1, K2, A) and "R" (K, K1, K2, B): K runs over 0..99,999 in a random order on each side,
// K1 = K % 10 and K2 = K / 10 form the two-column key, A and B are read.
void FillJoin(DO::KivDatabase& db) {
    DO::KivTable& left = AddClass(db, "L", {{"K", D::ValueKind::Int32}, {"K1", D::ValueKind::Int32}, {"K2", D::ValueKind::Int32}, {"A", D::ValueKind::Int32}});
    DO::KivTable& right = AddClass(db, "R", {{"K", D::ValueKind::Int32}, {"K1", D::ValueKind::Int32}, {"K2", D::ValueKind::Int32}, {"B", D::ValueKind::Int32}});
    for (auto [table, seed] : {std::pair{&left, 1u}, std::pair{&right, 2u}}) {
        for (std::int32_t key : Keys(seed)) {
            auto row = table->NewRow();
            row->SetItem("K", D::Value(key));
            row->SetItem("K1", D::Value(key % 10));
            row->SetItem("K2", D::Value(key / 10));
            row->SetItem(table == &left ? "A" : "B", D::Value(key * 3));
            table->Rows().Add(row);
        }
    }
    db.AcceptChanges();
}

DO::KivDatabase& JoinDatabase() {
    static std::unique_ptr<DO::KivDatabase> db = [] {
        auto made = DO::KivDatabase::CreateInMemory("join");
        FillJoin(*made);
        return made;
    }();
    return *db;
}

std::string JoinFile() {
    return (std::filesystem::temp_directory_path() / ("kiv-bench-query-" + std::to_string(getpid()) + ".kdb")).string();
}

DO::KivDatabase& JoinFileDatabase() {
    static std::unique_ptr<DO::KivDatabase> db = [] {
        const std::string file = JoinFile();
        std::filesystem::remove(file);
        DO::DbEngine::KivDatabaseLink link("bench");
        link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
        link.Add("Data Source", D::Value(file));
        auto made = DO::KivDatabase::Create(&link);
        FillJoin(*made);
        return made;
    }();
    return *db;
}

std::shared_ptr<DO::KivQueryDefinition> JoinDefinition(const Strings& keys) {
    auto join = std::make_shared<DO::KivEqualJoinQuerySpecification>(
        DO::JoinType::Inner, keys, keys, std::make_shared<DO::KivTableQuerySpecification>("L", std::string()),
        std::make_shared<DO::KivTableQuerySpecification>("R", std::string()));
    return std::make_shared<DO::KivQueryDefinition>(Strings{"A", "B"}, join);
}

// Executes the query (preparing it first) and reads the columns of every result row; the number
// of rows.
std::int64_t Drain(DO::KivQuery& query, const Strings& columns) {
    auto results = query.Execute();
    std::int64_t rows = 0;
    while (results->Next()) {
        const std::shared_ptr<DO::KivRow> row = results->CurrentRow();
        for (const std::string& column : columns) benchmark::DoNotOptimize(row->Item(column));
        ++rows;
    }
    results->Close();
    return rows;
}

// Prepares, executes and reads the join; the number of result rows.
std::int64_t RunJoin(DO::KivDatabase& db, const Strings& keys) {
    DO::KivQuery query(db, JoinDefinition(keys));
    return Drain(query, {"A", "B"});
}

void JoinBench(benchmark::State& state, DO::KivDatabase& db, const Strings& keys) {
    for (auto _ : state)
        if (RunJoin(db, keys) != kJoinRows) state.SkipWithError("wrong number of joined rows");
}

void InnerJoin100k(benchmark::State& state) { JoinBench(state, JoinDatabase(), {"K"}); }
void InnerJoin100kTwoColumnKey(benchmark::State& state) { JoinBench(state, JoinDatabase(), {"K1", "K2"}); }
void Baseline_InnerJoin100kTwoColumnKey(benchmark::State& state) { JoinBench(state, JoinDatabase(), {"K"}); }
void InnerJoin100kFromFile(benchmark::State& state) {
    DO::KivDatabase& db = JoinFileDatabase();
    db.Tables()["L"].Select();
    db.Tables()["R"].Select();
    JoinBench(state, db, {"K"});
}

Lite& JoinLite() {
    static Lite lite = [] {
        Lite made;
        made.Exec("create table L (id integer primary key, K integer, K1 integer, K2 integer, A integer)");
        made.Exec("create table R (id integer primary key, K integer, K1 integer, K2 integer, B integer)");
        for (auto [table, seed] : {std::pair{"L", 1u}, std::pair{"R", 2u}}) {
            made.Exec("begin");
            sqlite3_stmt* insert =
                made.Prepare(table == std::string("L") ? "insert into L (K, K1, K2, A) values (?,?,?,?)" : "insert into R (K, K1, K2, B) values (?,?,?,?)");
            for (std::int32_t key : Keys(seed)) {
                sqlite3_bind_int(insert, 1, key);
                sqlite3_bind_int(insert, 2, key % 10);
                sqlite3_bind_int(insert, 3, key / 10);
                sqlite3_bind_int(insert, 4, key * 3);
                Check(sqlite3_step(insert), made.Db);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            made.Exec("commit");
        }
        made.Exec("create index R_K on R (K)");
        return made;
    }();
    return lite;
}

void Baseline_InnerJoin100k(benchmark::State& state) {
    Lite& lite = JoinLite();
    for (auto _ : state)
        if (lite.Drain("select L.A, R.B from L join R on R.K = L.K") != kJoinRows) state.SkipWithError("wrong number of rows");
}

void Baseline_InnerJoin100kFromFile(benchmark::State& state) { Baseline_InnerJoin100k(state); }

std::int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

void JoinResultRowBytes(benchmark::State& state) {
    DO::KivDatabase& db = JoinDatabase();
    double perRow = 0;
    for (auto _ : state) {
        DO::KivQuery query(db, JoinDefinition({"K"}));
        query.Prepare();
        const std::int64_t before = HeapInUse();
        auto results = query.Execute();
        std::vector<std::shared_ptr<DO::KivRow>> rows;
        rows.reserve(kJoinRows);
        while (results->Next()) rows.push_back(results->CurrentRow());
        perRow = static_cast<double>(HeapInUse() - before) / static_cast<double>(rows.size());
        results->Close();
    }
    state.counters["figure"] = perRow;
}

// ---- The relationship join -------------------------------------------------------------------------------------

struct Related {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("related");
    Lite Sql;

    Related() {
        DO::KivTable& left = AddClass(*Db, "L", {{"A", D::ValueKind::Int32}});
        DO::KivTable& right = AddClass(*Db, "R", {{"B", D::ValueKind::Int32}});
        auto type = std::make_shared<DO::KivRelationshipType>("Link");
        type->RoleTypes().Add(std::make_shared<DO::KivRoleType>("From", "L", DO::RoleCardinality::Many));
        type->RoleTypes().Add(std::make_shared<DO::KivRoleType>("To", "R", DO::RoleCardinality::Many));
        Db->RelationshipTypes().Add(type);
        DO::KivRelationshipType& link = Db->RelationshipTypes()["Link"];
        Sql.Exec("create table L (id integer primary key, A integer)");
        Sql.Exec("create table R (id integer primary key, B integer)");
        Sql.Exec("create table Link (id integer primary key, f integer, t integer)");
        Sql.Exec("begin");
        sqlite3_stmt* insertL = Sql.Prepare("insert into L values (?,?)");
        sqlite3_stmt* insertR = Sql.Prepare("insert into R values (?,?)");
        sqlite3_stmt* insertLink = Sql.Prepare("insert into Link (f, t) values (?,?)");
        const auto insert = [&](sqlite3_stmt* statement, std::int32_t a, std::int32_t b) {
            sqlite3_bind_int(statement, 1, a);
            sqlite3_bind_int(statement, 2, b);
            Check(sqlite3_step(statement), Sql.Db);
            sqlite3_reset(statement);
        };
        std::vector<std::int32_t> rightIds;
        for (std::int32_t i = 0; i < kRelatedLeft * kRelatedPerRow; ++i) {
            auto row = right.NewRow();
            row->SetItem("B", D::Value(i));
            right.Rows().Add(row);
            rightIds.push_back(row->RowId());
            insert(insertR, row->RowId(), i);
        }
        // Each right row is related to one left row, chosen at random.
        std::shuffle(rightIds.begin(), rightIds.end(), std::mt19937(3));
        for (std::int32_t i = 0; i < kRelatedLeft; ++i) {
            auto row = left.NewRow();
            row->SetItem("A", D::Value(i));
            left.Rows().Add(row);
            insert(insertL, row->RowId(), i);
            for (std::int32_t k = 0; k < kRelatedPerRow; ++k) {
                const std::int32_t to = rightIds[static_cast<std::size_t>(i * kRelatedPerRow + k)];
                link.Relationships().Add(link.CreateRelationship({{"From", row->RowId()}, {"To", to}}));
                insert(insertLink, row->RowId(), to);
            }
        }
        sqlite3_finalize(insertL);
        sqlite3_finalize(insertR);
        sqlite3_finalize(insertLink);
        Sql.Exec("commit");
        Sql.Exec("create index Link_f on Link (f)");
        Db->AcceptChanges();
    }
};

Related& RelatedData() {
    static Related related;
    return related;
}

void RelationshipJoin10k(benchmark::State& state) {
    Related& related = RelatedData();
    auto spec = std::make_shared<DO::KivRelationshipQuerySpecification>(
        Strings{"Link"}, std::string("From"), std::string("To"),
        std::make_shared<DO::KivTableQuerySpecification>("L", std::string()),
        std::make_shared<DO::KivTableQuerySpecification>("R", std::string()));
    auto definition = std::make_shared<DO::KivQueryDefinition>(Strings{"A", "B"}, spec);
    for (auto _ : state) {
        DO::KivQuery query(*related.Db, definition);
        if (Drain(query, {"A", "B"}) != kRelatedLeft * kRelatedPerRow) state.SkipWithError("wrong number of related rows");
    }
}

void Baseline_RelationshipJoin10k(benchmark::State& state) {
    Related& related = RelatedData();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            related.Sql.Drain("select L.A, R.B from L join Link on Link.f = L.id join R on R.id = Link.t"));
}

// ---- Grouping and ordering --------------------------------------------------------------------------------------

struct Grouped {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("grouped");
    Lite Sql;

    Grouped() {
        DO::KivTable& table = AddClass(*Db, "T", {{"G", D::ValueKind::String}, {"V", D::ValueKind::Int32}});
        Sql.Exec("create table T (id integer primary key, G text, V integer)");
        Sql.Exec("begin");
        sqlite3_stmt* insert = Sql.Prepare("insert into T values (?,?,?)");
        std::mt19937 random(4);
        for (std::int32_t i = 0; i < kGroupRows; ++i) {
            const std::string group = "group-" + std::to_string(random() % kGroups);
            const std::int32_t value = static_cast<std::int32_t>(random() % 100000);
            auto row = table.NewRow();
            row->SetItem("G", D::Value(group));
            row->SetItem("V", D::Value(value));
            table.Rows().Add(row);
            sqlite3_bind_int(insert, 1, row->RowId());
            sqlite3_bind_text(insert, 2, group.data(), static_cast<int>(group.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, value);
            Check(sqlite3_step(insert), Sql.Db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Sql.Exec("commit");
        Db->AcceptChanges();
    }
};

Grouped& GroupedData() {
    static Grouped grouped;
    return grouped;
}

void GroupBy1M(benchmark::State& state) {
    Grouped& grouped = GroupedData();
    std::vector<DO::KivDerivedProperty> derived;
    for (const auto& [name, type] : std::vector<std::pair<const char*, DO::AggregateType>>{
             {"min", DO::AggregateType::Min}, {"max", DO::AggregateType::Max}, {"avg", DO::AggregateType::Avg},
             {"count", DO::AggregateType::Count}, {"sum", DO::AggregateType::Sum}})
        derived.emplace_back(std::string(name), std::make_shared<DO::KivAggregateFunction>(type, std::string("V")));
    const Strings select{"G", "min", "max", "avg", "count", "sum"};
    auto definition = std::make_shared<DO::KivQueryDefinition>(
        select, std::make_shared<DO::KivTableQuerySpecification>("T", std::string()), derived, std::nullopt, Strings{"G"},
        std::vector<DO::KivSortItem>{{"sum", DO::ListSortDirection::Descending}});
    for (auto _ : state) {
        DO::KivQuery query(*grouped.Db, definition);
        if (Drain(query, select) != kGroups) state.SkipWithError("wrong number of groups");
    }
}

void Baseline_GroupBy1M(benchmark::State& state) {
    Grouped& grouped = GroupedData();
    for (auto _ : state)
        if (grouped.Sql.Drain("select G, min(V), max(V), avg(V), count(V), sum(V) from T group by G order by sum(V) desc") != kGroups)
            state.SkipWithError("wrong number of groups");
}

void OrderBy1M(benchmark::State& state) {
    Grouped& grouped = GroupedData();
    const Strings select{"G", "V"};
    auto definition = std::make_shared<DO::KivQueryDefinition>(
        select, std::make_shared<DO::KivTableQuerySpecification>("T", std::string()), std::nullopt,
        std::vector<DO::KivSortItem>{{"G", DO::ListSortDirection::Ascending}, {"V", DO::ListSortDirection::Ascending}});
    for (auto _ : state) {
        DO::KivQuery query(*grouped.Db, definition);
        if (Drain(query, select) != kGroupRows) state.SkipWithError("wrong number of rows");
    }
}

void Baseline_OrderBy1M(benchmark::State& state) {
    Grouped& grouped = GroupedData();
    for (auto _ : state)
        if (grouped.Sql.Drain("select G, V from T order by G, V") != kGroupRows) state.SkipWithError("wrong number of rows");
}

}  // namespace

BENCHMARK(InnerJoin100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Baseline_InnerJoin100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(InnerJoin100kTwoColumnKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Baseline_InnerJoin100kTwoColumnKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(InnerJoin100kFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Baseline_InnerJoin100kFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(JoinResultRowBytes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RelationshipJoin10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Baseline_RelationshipJoin10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(GroupBy1M)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_GroupBy1M)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(OrderBy1M)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_OrderBy1M)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
