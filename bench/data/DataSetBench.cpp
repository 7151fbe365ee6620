// The in-memory data set's hot paths, each beside the plain structure it is judged against:
//   FindInt64Key        find by 64-bit primary key in a table of 1,000,000 rows (the row
//                       pointer), against std::unordered_map<int64_t, std::size_t>::find on the
//                       same keys;
//   FindInt64KeyShared  the same returning the shared row handle, against the same baseline;
//   LoadDataRow         loading 1,000,000 rows shaped like the base class table (Int64 key, a
//                       12-character text, two Int16, a GUID, an Int64) into a keyed table, against
//                       filling a std::vector of a plain struct plus an std::unordered_map index;
//   LoadDataRowResident the resident memory that load leaves, against the baseline's, each
//                       measured in a child process of its own;
//   AcceptFewChanges    changing and accepting 1,000 rows of a 1,000,000-row table (after one
//                       change of all its rows), against the same in a 1,000-row table: the cost
//                       follows the rows changed now, not the table's size or its past.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <kiv/data/DataTable.h>

namespace {

using namespace Veltrane::Oristal::Data;

constexpr std::int64_t kRows = 1'000'000;

std::vector<std::int64_t> ShuffledKeys(std::int64_t count) {
    std::vector<std::int64_t> keys(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) keys[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    return keys;
}

// ---- find by key -------------------------------------------------------------------------------

std::shared_ptr<DataTable> KeyedTable(std::int64_t rows) {
    auto table = std::make_shared<DataTable>("T");
    table->SetPrimaryKey({table->Columns().Add("Id", ValueKind::Int64)});
    table->Columns().Add("V", ValueKind::Int32);
    table->BeginLoadData();
    for (std::int64_t id = 1; id <= rows; ++id)
        table->LoadDataRow(std::array<Value, 2>{Value(id), Value(0)}, LoadOption::OverwriteChanges);
    table->EndLoadData();
    return table;
}

void FindInt64Key(benchmark::State& state) {
    const auto table = KeyedTable(kRows);
    const auto keys = ShuffledKeys(kRows);
    std::size_t i = 0;
    for (auto _ : state) {
        DataRow* row = table->Rows().FindRow(keys[i]);
        benchmark::DoNotOptimize(row);
        if (++i == keys.size()) i = 0;
    }
}

void FindInt64KeyShared(benchmark::State& state) {
    const auto table = KeyedTable(kRows);
    const auto keys = ShuffledKeys(kRows);
    std::size_t i = 0;
    for (auto _ : state) {
        auto row = table->Rows().Find(keys[i]);
        benchmark::DoNotOptimize(row);
        if (++i == keys.size()) i = 0;
    }
}

void UnorderedMapFind(benchmark::State& state) {
    std::unordered_map<std::int64_t, std::size_t> map;
    for (std::int64_t id = 1; id <= kRows; ++id) map.emplace(id, static_cast<std::size_t>(id - 1));
    const auto keys = ShuffledKeys(kRows);
    std::size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        benchmark::DoNotOptimize(it);
        if (++i == keys.size()) i = 0;
    }
}

void Baseline_FindInt64Key(benchmark::State& state) { UnorderedMapFind(state); }
void Baseline_FindInt64KeyShared(benchmark::State& state) { UnorderedMapFind(state); }

// ---- loading -----------------------------------------------------------------------------------

// The values of row i, the same for both sides.
std::string TextOf(std::int64_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "Object%06lld", static_cast<long long>(i % 1'000'000));
    return text;  // 12 characters
}

Guid GuidOf(std::int64_t i) {
    std::array<std::uint8_t, 16> bytes{};
    for (int b = 0; b < 8; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
    bytes[8] = 0x80;
    return Guid(bytes);
}

std::shared_ptr<DataTable> BaseShapedTable() {
    auto table = std::make_shared<DataTable>("KivBase");
    auto id = table->Columns().Add("KivID", ValueKind::Int64);
    table->Columns().Add("KivName", ValueKind::String)->SetMaxLength(64);
    table->Columns().Add("KivClassID", ValueKind::Int16);
    table->Columns().Add("KivFlags", ValueKind::Int16);
    table->Columns().Add("KivGUID", ValueKind::Guid);
    table->Columns().Add("KivVersion", ValueKind::Int64);
    table->SetPrimaryKey({id});
    return table;
}

std::shared_ptr<DataTable> LoadBaseShaped(std::int64_t rows) {
    auto table = BaseShapedTable();
    table->BeginLoadData();
    for (std::int64_t i = 1; i <= rows; ++i) {
        const std::array<Value, 6> values{Value(i), Value(TextOf(i)), Value(static_cast<std::int16_t>(i & 0x7FFF)),
                                          Value(std::int16_t{1}), Value(GuidOf(i)), Value(i * 3)};
        table->LoadDataRow(values, LoadOption::OverwriteChanges);
    }
    table->EndLoadData();
    return table;
}

struct PlainRow {
    std::int64_t Id;
    std::string Name;
    std::int16_t ClassId;
    std::int16_t Flags;
    Guid Global;
    std::int64_t Version;
};

struct PlainTable {
    std::vector<PlainRow> Rows;
    std::unordered_map<std::int64_t, std::size_t> Index;
};

std::unique_ptr<PlainTable> LoadPlain(std::int64_t rows) {
    auto plain = std::make_unique<PlainTable>();
    for (std::int64_t i = 1; i <= rows; ++i) {
        plain->Rows.push_back(PlainRow{i, TextOf(i), static_cast<std::int16_t>(i & 0x7FFF), 1, GuidOf(i), i * 3});
        plain->Index.emplace(i, plain->Rows.size() - 1);
    }
    return plain;
}

void LoadDataRow(benchmark::State& state) {
    for (auto _ : state) {
        auto table = LoadBaseShaped(kRows);
        benchmark::DoNotOptimize(table.get());
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
}

void Baseline_LoadDataRow(benchmark::State& state) {
    for (auto _ : state) {
        auto plain = LoadPlain(kRows);
        benchmark::DoNotOptimize(plain.get());
        state.PauseTiming();
        plain.reset();
        state.ResumeTiming();
    }
}


// Resident set size of this process in bytes.
long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Runs the build in a child process and returns how much its resident memory grew while the
// result was still held, so that neither side inherits the other's freed memory.
double ResidentGrowth(const std::function<std::shared_ptr<void>()>& build) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const long before = ResidentBytes();
        const std::shared_ptr<void> held = build();
        const double growth = static_cast<double>(ResidentBytes() - before);
        const ssize_t written = write(pipeEnds[1], &growth, sizeof growth);
        _exit(written == sizeof growth ? 0 : 1);
    }
    close(pipeEnds[1]);
    double growth = -1;
    if (child < 0 || read(pipeEnds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(pipeEnds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return growth;
}

void LoadDataRowResident(benchmark::State& state) {
    double growth = 0;
    for (auto _ : state) growth = ResidentGrowth([] { return std::shared_ptr<void>(LoadBaseShaped(kRows)); });
    state.counters["figure"] = growth;
}

void Baseline_LoadDataRowResident(benchmark::State& state) {
    double growth = 0;
    for (auto _ : state) growth = ResidentGrowth([] { return std::shared_ptr<void>(LoadPlain(kRows)); });
    state.counters["figure"] = growth;
}


// ---- accepting a few changes -------------------------------------------------------------------

void ChangeAndAccept(benchmark::State& state, std::int64_t rows) {
    const auto table = KeyedTable(rows);
    const auto keys = ShuffledKeys(rows);
    std::vector<std::shared_ptr<DataRow>> changed;
    for (std::size_t i = 0; i < 1000; ++i) changed.push_back(table->Rows().Find(keys[i]));
    // One earlier change of every row, so that what once was changed costs nothing later.
    for (const auto& row : table->Rows()) row->SetItem(1, Value(-1));
    table->AcceptChanges();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (const auto& row : changed) row->SetItem(1, Value(round));
        table->AcceptChanges();
    }
}

void AcceptFewChanges(benchmark::State& state) { ChangeAndAccept(state, kRows); }
void Baseline_AcceptFewChanges(benchmark::State& state) { ChangeAndAccept(state, 1000); }


// Memory first, while the process has freed nothing that a child could reuse.
BENCHMARK(LoadDataRowResident)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Baseline_LoadDataRowResident)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FindInt64Key);
BENCHMARK(Baseline_FindInt64Key);
BENCHMARK(FindInt64KeyShared);
BENCHMARK(Baseline_FindInt64KeyShared);
BENCHMARK(LoadDataRow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Baseline_LoadDataRow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(AcceptFewChanges)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_AcceptFewChanges)->Unit(benchmark::kMicrosecond);

}  // namespace
