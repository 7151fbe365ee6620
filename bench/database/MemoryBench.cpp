// Memory per cached Pump object (see PumpPlant.h), at 100,000 and 1,000,000 objects of a file the
// library wrote. Each measurement runs in a fresh process of this program, so that no memory an
// earlier benchmark freed is reused unseen; it is the growth of the resident size (heap and
// mapped blocks alike) while the objects are loaded, divided by their number.
//   CachedObjectBytes/N  The database is opened, then Select() caches the N objects.
//                        The baseline keeps the same values in a std::vector of plain structs
//                        read from the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivTable.h>

#include "database/PumpPlant.h"
#include "support/KivBenchChild.h"

namespace {

using namespace PumpPlant;

// The argument of a measurement: the number of objects, a space, the file holding them.
std::string ArgumentOf(std::int32_t count) { return std::to_string(count) + " " + WrittenFile(count); }

std::int32_t CountOf(const std::string& argument) { return static_cast<std::int32_t>(std::stol(argument)); }

std::string FileOf(const std::string& argument) { return argument.substr(argument.find(' ') + 1); }

double LibraryObjectBytes(const std::string& argument) {
    const std::int32_t count = CountOf(argument);
    Plant plant(FileOf(argument));
    const std::int64_t before = KivBench::ResidentBytes();
    plant.Pump->Select();
    const std::int64_t after = KivBench::ResidentBytes();
    if (plant.Pump->Rows().Count() != count) throw std::runtime_error("wrong object count");
    return static_cast<double>(after - before) / count;
}

double RecordBytes(const std::string& argument) {
    const std::int32_t count = CountOf(argument);
    const std::int64_t before = KivBench::ResidentBytes();
    const std::vector<PumpRecord> records = ReadRecords(FileOf(argument));
    const std::int64_t after = KivBench::ResidentBytes();
    if (records.size() != static_cast<std::size_t>(count)) throw std::runtime_error("wrong object count");
    return static_cast<double>(after - before) / count;
}

[[maybe_unused]] const bool kRegistered = KivBench::RegisterChildMeasurement("LibraryObjectBytes", LibraryObjectBytes) &&
                         KivBench::RegisterChildMeasurement("RecordBytes", RecordBytes);

void Measure(benchmark::State& state, const char* measurement) {
    const std::string argument = ArgumentOf(static_cast<std::int32_t>(state.range(0)));
    double bytes = 0;
    for (auto _ : state) {
        try {
            bytes = KivBench::MeasureInFreshProcess(measurement, argument);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            return;
        }
    }
    state.counters["figure"] = bytes;
}

void CachedObjectBytes(benchmark::State& state) { Measure(state, "LibraryObjectBytes"); }

void Baseline_CachedObjectBytes(benchmark::State& state) { Measure(state, "RecordBytes"); }

BENCHMARK(CachedObjectBytes)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Baseline_CachedObjectBytes)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
