// Reading the 100,000 Pump objects (see PumpPlant.h) of a file the library wrote, by a filter on
// one property that every object passes.
//   LoadByFilter100k    What a host pays to open the database and load the objects: Open and
//                       Select(filter), which caches every object, timed together. The plain
//                       baseline opens the file, steps the same filtered select on the class's view
//                       and keeps every object's values in a std::vector of structs; the Soci
//                       baseline opens a session and fetches the same select in bulk into one
//                       vector per column, 10,000 rows at a time, keeping the values in the same
//                       std::vector of structs.
//   SelectByFilter100k  Select(filter) alone, on a database opened beforehand; the baseline steps
//                       the same select and reads every column with sqlite3_column_* calls,
//                       keeping nothing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivTable.h>

#include "database/PumpPlant.h"
#include "database/SociBaselines.h"

namespace {

using namespace PumpPlant;

// Opens the database and selects the objects by the filter; opening is timed when timeOpening.
void OpenAndSelect(benchmark::State& state, bool timeOpening) {
    const std::string& file = WrittenFile(kObjects);
    for (auto _ : state) {
        if (!timeOpening) state.PauseTiming();
        auto plant = std::make_unique<Plant>(file);
        if (!timeOpening) state.ResumeTiming();
        const auto rows = plant->Pump->Select(kFilter);
        state.PauseTiming();
        if (rows.size() != static_cast<std::size_t>(kObjects) || plant->Pump->Rows().Count() != kObjects)
            state.SkipWithError("wrong object count");
        plant.reset();
        state.ResumeTiming();
    }
}

void LoadByFilter100k(benchmark::State& state) { OpenAndSelect(state, true); }

// Times reading the objects into a std::vector of structs; freeing them is not timed.
void TimeRecordReads(benchmark::State& state, std::vector<PumpRecord> (*read)(const std::string& file)) {
    const std::string& file = WrittenFile(kObjects);
    for (auto _ : state) {
        std::vector<PumpRecord> records = read(file);
        state.PauseTiming();
        if (records.size() != static_cast<std::size_t>(kObjects)) state.SkipWithError("wrong object count");
        records = {};
        state.ResumeTiming();
    }
}

void Baseline_LoadByFilter100k(benchmark::State& state) { TimeRecordReads(state, ReadRecords); }

void BaselineSoci_LoadByFilter100k(benchmark::State& state) { TimeRecordReads(state, ReadRecordsWithSoci); }

void SelectByFilter100k(benchmark::State& state) { OpenAndSelect(state, false); }

void Baseline_SelectByFilter100k(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(WrittenFile(kObjects).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "select * from \"Pump_KIV\" where \"Flow\" >= ?", -1, &select, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    for (auto _ : state) {
        sqlite3_bind_int(select, 1, 1);
        std::int32_t count = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(select); ++column) {
                switch (sqlite3_column_type(select, column)) {
                    case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(select, column)); break;
                    case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(select, column)); break;
                    default: benchmark::DoNotOptimize(sqlite3_column_text(select, column)); break;
                }
            }
            ++count;
        }
        sqlite3_reset(select);
        if (count != kObjects) state.SkipWithError("wrong object count");
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

BENCHMARK(LoadByFilter100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_LoadByFilter100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BaselineSoci_LoadByFilter100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SelectByFilter100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_SelectByFilter100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
