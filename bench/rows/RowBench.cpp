// The cost of the row objects over the bare in-memory data set, for a row of a class three levels
// below "KivBase" (four data rows per object) and no event subscribers:
//   WriteColumn      one column written through the row object, against one DataRow write;
//   ReadOrdinal      one own column read by ordinal, against one DataRow read;
//   ReadInherited    a column of "KivBase" read by ordinal through the three levels above;
//   NewRowAdd/N      N rows made and added, against N data rows made and added to a keyed table;
//                    the time per row stays flat when the cost grows linearly. Each run starts
//                    on memory not touched yet, as a host's first build of its objects does.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

std::shared_ptr<DO::KivColumn> Column(const char* name, D::ValueKind kind) {
    return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), 0);
}

struct Tree {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("bench");
    DO::KivTable* Leaf = nullptr;

    Tree() {
        DO::KivTable* base = &Db->Tables()["KivBase"];
        auto first = std::make_shared<DO::KivTable>("Equipment", base, false);
        first->Columns().Add(Column("Tag", D::ValueKind::String));
        Db->Tables().Add(first);
        auto second = std::make_shared<DO::KivTable>("Pump", first.get(), false);
        second->Columns().Add(Column("Flow", D::ValueKind::Int32));
        Db->Tables().Add(second);
        auto third = std::make_shared<DO::KivTable>("CentrifugalPump", second.get(), false);
        third->Columns().Add(Column("Stages", D::ValueKind::Int32));
        Db->Tables().Add(third);
        Leaf = third.get();
        Db->AcceptChanges();
    }
};

// The plain table the baselines use: a 64-bit key and a 32-bit value, like one class level.
std::shared_ptr<D::DataTable> PlainTable() {
    auto table = std::make_shared<D::DataTable>("Plain");
    auto key = table->Columns().Add("KivID", D::ValueKind::Int64);
    table->Columns().Add("Stages", D::ValueKind::Int32);
    table->SetPrimaryKey({key});
    return table;
}

void WriteColumn(benchmark::State& state) {
    Tree tree;
    auto row = tree.Leaf->NewRow();
    tree.Leaf->Rows().Add(row);
    tree.Db->AcceptChanges();
    const DO::KivColumn& stages = tree.Leaf->Columns()["Stages"];
    std::int32_t value = 0;
    for (auto _ : state) row->SetItem(stages, D::Value(++value));
}

void Baseline_WriteColumn(benchmark::State& state) {
    auto table = PlainTable();
    const D::Value values[] = {D::Value(std::int64_t{1}), D::Value(std::int32_t{0})};
    auto row = table->Rows().Add(values);
    table->AcceptChanges();
    const D::DataColumn& stages = table->Columns()["Stages"];
    std::int32_t value = 0;
    for (auto _ : state) row->SetItem(stages, D::Value(++value));
}

void ReadOrdinal(benchmark::State& state) {
    Tree tree;
    auto row = tree.Leaf->NewRow();
    tree.Leaf->Rows().Add(row);
    row->SetItem("Stages", D::Value(std::int32_t{3}));
    const std::int32_t ordinal = tree.Leaf->ColumnIndexBase();
    for (auto _ : state) benchmark::DoNotOptimize(row->Item(ordinal));
}

void Baseline_ReadOrdinal(benchmark::State& state) {
    auto table = PlainTable();
    const D::Value values[] = {D::Value(std::int64_t{1}), D::Value(std::int32_t{3})};
    auto row = table->Rows().Add(values);
    for (auto _ : state) benchmark::DoNotOptimize((*row)[1]);
}

void ReadInherited(benchmark::State& state) {
    Tree tree;
    auto row = tree.Leaf->NewRow();
    tree.Leaf->Rows().Add(row);
    for (auto _ : state) benchmark::DoNotOptimize(row->Item(std::int32_t{3}));  // KivRevision
}

void Baseline_ReadInherited(benchmark::State& state) { Baseline_ReadOrdinal(state); }

// What earlier runs freed goes back to the system before a run, outside the timing: each run
// then pays for the pages it touches, as a host building its objects once does, whatever the
// allocator happened to keep from the run before (which otherwise decides the figure: a kept heap
// halves the time of both sides, one trimmed at the end of a run doubles it).
void StartOnFreshMemory() { malloc_trim(0); }

void NewRowAdd(benchmark::State& state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        StartOnFreshMemory();
        auto tree = std::make_unique<Tree>();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < count; ++i) tree->Leaf->Rows().Add(tree->Leaf->NewRow());
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}

void Baseline_NewRowAdd(benchmark::State& state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        StartOnFreshMemory();
        auto table = PlainTable();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < count; ++i) {
            auto row = table->NewRow();
            row->SetItem(std::size_t{0}, D::Value(i + 1));
            table->Rows().Add(row);
        }
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}

}  // namespace

BENCHMARK(WriteColumn);
BENCHMARK(Baseline_WriteColumn);
BENCHMARK(ReadOrdinal);
BENCHMARK(Baseline_ReadOrdinal);
BENCHMARK(ReadInherited);
BENCHMARK(Baseline_ReadInherited);
BENCHMARK(NewRowAdd)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(Baseline_NewRowAdd)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
