// The upgrade of a stored database of version 1 with 100,000 objects and 50,000 relationships
// (built by the fixture script of the tests from the stored layout) to the current version:
//   Upgrade100k            opening the file and KivDatabase::Upgrade, as a host pays for it
//   Baseline_Upgrade100k   the same schema statements and the filling of the new columns run
//                          directly through SQLite in one transaction, with prepared statements
//   Upgrade0_100k          the same from a file of version 0 (no "KivDatabase", no "KivTables".Revision,
//                          no role indexes)
//   Baseline_Upgrade0_100k what that upgrade leaves in the file, made directly through SQLite in one
//                          transaction: the new tables, columns and indexes, every view again, the
//                          changed metadata tables' rows, then the prepared update loop filling the
//                          new columns of "KivBase" and Pipe. The statements are derived before the
//                          timing from the catalogues of the version-0 file and of a copy the
//                          library upgraded, so the baseline does exactly the same work.
// Each run starts from a fresh copy of the same file (copied outside the timing).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>

#include "database/KivFixtures.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;

constexpr int kObjects = 100000;

// The process's scratch folder, removed with what it holds when the program ends.
struct ScratchFolder {
    std::filesystem::path Path;
    ScratchFolder() : Path(std::filesystem::temp_directory_path() / ("kiv-bench-upgrade-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(Path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

std::filesystem::path Scratch() {
    static const ScratchFolder folder;
    return folder.Path;
}

// The file of the stored version (0 or 1), built once per process.
const std::filesystem::path& Master(int version = 1) {
    static std::filesystem::path masters[2];
    std::filesystem::path& master = masters[version];
    if (master.empty()) {
        const auto file = Scratch() / ("master-" + std::to_string(version) + ".kdb");
        std::filesystem::remove(file);
        KivTest::BuildSQLiteFixture(file, {.Version = version, .Rows = kObjects});
        master = file;
    }
    return master;
}

std::filesystem::path FreshCopy(int version = 1, const char* name = "run.kdb") {
    const auto file = Scratch() / name;
    std::filesystem::remove(file);
    std::filesystem::remove(Scratch() / (std::string(name) + "-journal"));
    std::filesystem::copy_file(Master(version), file);
    return file;
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

// Both runs must leave every object with its GUID and the file at version 2.
void ExpectUpgraded(const std::filesystem::path& file, benchmark::State& state) {
    const auto missing = KivTest::SQLiteColumn(
        file, "select (select count(*) from KivBase where KivGuid is null) + "
              "(select count(*) from Pipe where KivTimestamp is null), (select Version from KivDatabase), "
              "(select count(*) from KivBase)");
    if (missing != std::vector<std::string>{"0|2|" + std::to_string(kObjects)}) state.SkipWithError("not upgraded");
}

// Opens the file through the library and upgrades it.
void LibraryUpgrade(const std::filesystem::path& file) {
    DO::DbEngine::KivDatabaseLink link(file.string());
    link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
    link.Add("Data Source", Veltrane::Oristal::Data::Value(file.string()));
    auto db = DO::KivDatabase::Open(&link);
    db->Upgrade();
    db->Close();
}

void UpgradeFrom(int version, benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = FreshCopy(version);
        state.ResumeTiming();
        LibraryUpgrade(file);
        state.PauseTiming();
        ExpectUpgraded(file, state);
        state.ResumeTiming();
    }
}

void Upgrade100k(benchmark::State& state) { UpgradeFrom(1, state); }
void Upgrade0_100k(benchmark::State& state) { UpgradeFrom(0, state); }

// New GUID texts and the time, bound to the prepared update of each row of the table.
void FillTable(sqlite3* db, const char* table, std::mt19937_64& random, sqlite3_int64 now) {
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    Check(sqlite3_prepare_v2(db, (std::string("select KivID from \"") + table + "\"").c_str(), -1, &select, nullptr), db);
    Check(sqlite3_prepare_v2(db,
                             (std::string("update \"") + table + "\" set KivGuid = ?, KivTimestamp = ? where KivID = ?")
                                 .c_str(),
                             -1, &update, nullptr),
          db);
    // The ids first, so that the updates do not make the select's cursor seek again after each one.
    std::vector<sqlite3_int64> ids;
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    std::array<char, 37> guid{};
    for (const sqlite3_int64 id : ids) {
        const std::uint64_t high = random();
        const std::uint64_t low = random();
        std::snprintf(guid.data(), guid.size(), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                      static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>((high & 0x0fff) | 0x4000),
                      static_cast<unsigned>((low >> 48 & 0x3fff) | 0x8000),
                      static_cast<unsigned long long>(low & 0xffffffffffffull));
        sqlite3_bind_text(update, 1, guid.data(), 36, SQLITE_STATIC);
        sqlite3_bind_int64(update, 2, now);
        sqlite3_bind_int64(update, 3, id);
        Check(sqlite3_step(update), db);
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
}

void Baseline_Upgrade100k(benchmark::State& state) {
    std::mt19937_64 random(42);
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = FreshCopy();
        state.ResumeTiming();
        sqlite3* db = nullptr;
        // The fastest way in: one connection on one thread needs no mutexes.
        Check(sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db);
        Exec(db, "BEGIN IMMEDIATE");
        Exec(db,
             "create table \"KivTombstone\" (\"KivGuid\" GUID,\"KivClassName\" NVARCHAR(255),\"KivTimestamp\" BIGINT,"
             "primary key (\"KivGuid\"));"
             "alter table \"KivTables\" add column \"SyncTimestamp\" BIGINT;"
             "alter table \"KivRelationshipTypes\" add column \"SyncTimestamp\" BIGINT;"
             "alter table \"KivBase\" add column \"KivGuid\" GUID;"
             "alter table \"KivBase\" add column \"KivTimestamp\" BIGINT;"
             "alter table \"Pipe\" add column \"KivGuid\" GUID;"
             "alter table \"Pipe\" add column \"KivTimestamp\" BIGINT;"
             "insert into \"KivProperties\" values ('KivBase','KivGuid','System.Guid','FALSE','FALSE','TRUE','FALSE','',"
             "NULL,-1,'FALSE',''),('KivBase','KivTimestamp','System.Int64','FALSE','FALSE','TRUE','FALSE','',NULL,-1,"
             "'FALSE','');"
             "drop view \"KivBase_KIV\";"
             "create view \"KivBase_KIV\" as select \"KivBase\".\"KivID\",\"KivBase\".\"KivClassName\","
             "\"KivBase\".\"KivStatus\",\"KivBase\".\"KivRevision\",\"KivBase\".\"KivGuid\",\"KivBase\".\"KivTimestamp\" "
             "from \"KivBase\";"
             "drop view \"Pipe_KIV\";"
             "create view \"Pipe_KIV\" as select * from \"Pipe\";");
        const sqlite3_int64 now = 639000000000000000;
        FillTable(db, "KivBase", random, now);
        FillTable(db, "Pipe", random, now);
        Exec(db, "update \"KivDatabase\" set \"Version\" = 2; COMMIT");
        sqlite3_close(db);
        state.PauseTiming();
        ExpectUpgraded(file, state);
        state.ResumeTiming();
    }
}

// The rows of a query on the connection, each row's columns as texts.
std::vector<std::vector<std::string>> Rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The schema and metadata statements that take the version-0 file where the library's upgrade
// takes it, read from the two catalogues (the upgraded copy attached as "up"): new tables and
// columns, new indexes, every view again, and the rows of each metadata table whose content
// changed. The data tables (those with a "KivID") only gain their columns here: the fill is the
// update loop's.
std::string UpgradeStatements() {
    const auto upgraded = FreshCopy(0, "upgraded.kdb");
    LibraryUpgrade(upgraded);
    sqlite3* db = nullptr;
    Check(sqlite3_open(Master(0).string().c_str(), &db), db);
    Exec(db, ("attach database '" + upgraded.string() + "' as up").c_str());
    std::string sql;
    for (const auto& view : Rows(db, "select name from main.sqlite_master where type = 'view'"))
        sql += "drop view " + Quoted(view[0]) + ";";
    for (const auto& table : Rows(db, "select name, sql from up.sqlite_master where type = 'table' and name not like "
                                      "'sqlite_%' order by rowid")) {
        const std::string name = Quoted(table[0]);
        const auto old = Rows(db, "select name from pragma_table_info('" + table[0] + "', 'main')");
        const auto now = Rows(db, "select name, type from pragma_table_info('" + table[0] + "', 'up')");
        bool changed = old.empty();
        if (old.empty()) sql += table[1] + ";";
        for (const auto& column : now) {
            if (std::find(old.begin(), old.end(), std::vector<std::string>{column[0]}) != old.end()) continue;
            if (!old.empty()) sql += "alter table " + name + " add column " + Quoted(column[0]) + " " + column[1] + ";";
            changed = true;
        }
        const bool data = std::any_of(now.begin(), now.end(), [](const auto& column) { return column[0] == "KivID"; });
        if (data) continue;
        if (!changed) {
            std::string columns;
            for (const auto& column : old) columns += (columns.empty() ? "" : ",") + Quoted(column[0]);
            changed = Rows(db, "select count(*) from (select " + columns + " from up." + name + " except select " +
                                   columns + " from main." + name + ")")
                          .at(0)
                          .at(0) != "0";
        }
        if (!changed) continue;
        std::string values;
        for (const auto& column : now) values += (values.empty() ? "quote(" : " || ',' || quote(") + Quoted(column[0]) + ")";
        sql += "delete from " + name + ";";
        for (const auto& row : Rows(db, "select " + values + " from up." + name))
            sql += "insert into " + name + " values (" + row[0] + ");";
    }
    for (const auto& index : Rows(db, "select sql from up.sqlite_master where type = 'index' and sql is not null and "
                                      "name not in (select name from main.sqlite_master)"))
        sql += index[0] + ";";
    for (const auto& view : Rows(db, "select sql from up.sqlite_master where type = 'view' order by rowid"))
        sql += view[0] + ";";
    Exec(db, "detach database up");
    sqlite3_close(db);
    // The version is written last, after the fill.
    return sql;
}

void Baseline_Upgrade0_100k(benchmark::State& state) {
    const std::string statements = UpgradeStatements();
    std::mt19937_64 random(42);
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = FreshCopy(0);
        state.ResumeTiming();
        sqlite3* db = nullptr;
        // The fastest way in: one connection on one thread needs no mutexes.
        Check(sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db);
        Exec(db, "BEGIN IMMEDIATE");
        Exec(db, statements.c_str());
        const sqlite3_int64 now = 639000000000000000;
        FillTable(db, "KivBase", random, now);
        FillTable(db, "Pipe", random, now);
        Exec(db, "update \"KivDatabase\" set \"Version\" = 2; COMMIT");
        sqlite3_close(db);
        state.PauseTiming();
        ExpectUpgraded(file, state);
        state.ResumeTiming();
    }
}

BENCHMARK(Upgrade100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Baseline_Upgrade100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Upgrade0_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Baseline_Upgrade0_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
