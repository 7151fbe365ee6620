// The upgrade of a stored database of version 1 with 100,000 objects and 50,000 relationships
// (built by the fixture script of the tests from the stored layout) to the current version:
//   Upgrade100k            opening the file and KivDatabase::Upgrade, as a host pays for it
//   Baseline_Upgrade100k   the same schema statements and the filling of the new columns run
//                          directly through SQLite in one transaction, with prepared statements
// Each run starts from a fresh copy of the same file (copied outside the timing).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

std::filesystem::path Scratch() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("kiv-bench-upgrade-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

// The version-1 file, built once per process.
const std::filesystem::path& Master() {
    static const std::filesystem::path master = [] {
        const auto file = Scratch() / "master.kdb";
        std::filesystem::remove(file);
        KivTest::BuildSQLiteFixture(file, {.Version = 1, .Rows = kObjects});
        return file;
    }();
    return master;
}

std::filesystem::path FreshCopy() {
    const auto file = Scratch() / "run.kdb";
    std::filesystem::remove(file);
    std::filesystem::remove(Scratch() / "run.kdb-journal");
    std::filesystem::copy_file(Master(), file);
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

void Upgrade100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = FreshCopy();
        DO::DbEngine::KivDatabaseLink link(file.string());
        link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
        link.Add("Data Source", Veltrane::Oristal::Data::Value(file.string()));
        state.ResumeTiming();
        auto db = DO::KivDatabase::Open(&link);
        db->Upgrade();
        db->Close();
        state.PauseTiming();
        ExpectUpgraded(file, state);
        state.ResumeTiming();
    }
}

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
    std::array<char, 37> guid{};
    while (sqlite3_step(select) == SQLITE_ROW) {
        const std::uint64_t high = random();
        const std::uint64_t low = random();
        std::snprintf(guid.data(), guid.size(), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                      static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>((high & 0x0fff) | 0x4000),
                      static_cast<unsigned>((low >> 48 & 0x3fff) | 0x8000),
                      static_cast<unsigned long long>(low & 0xffffffffffffull));
        sqlite3_bind_text(update, 1, guid.data(), 36, SQLITE_STATIC);
        sqlite3_bind_int64(update, 2, now);
        sqlite3_bind_int64(update, 3, sqlite3_column_int64(select, 0));
        Check(sqlite3_step(update), db);
        sqlite3_reset(update);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(update);
}

void Baseline_Upgrade100k(benchmark::State& state) {
    std::mt19937_64 random(42);
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = FreshCopy();
        state.ResumeTiming();
        sqlite3* db = nullptr;
        Check(sqlite3_open(file.string().c_str(), &db), db);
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

BENCHMARK(Upgrade100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Baseline_Upgrade100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
