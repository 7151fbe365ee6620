// The cost of recording, undoing and redoing, each beside the plain work it is judged against:
//   RecordedWrites100k      100,000 column writes with an undo recorder attached, and the
//                           recorder let go after them, against the same writes with no
//                           subscriber (no record is built then);
//   RecordedWritesOverPlainLog100k
//                           the same recorded writes against the same writes each keeping what
//                           a record holds (row id, column, the row's state and the old value) in
//                           a plain vector: what the recorder costs beyond the plainest log;
//   Undo<Kind>/N, Redo<Kind>/N
//                           the undo (the redo) of one group of N column updates, new rows or
//                           deleted rows, against making those N changes while recorded; the time
//                           per change stays flat across N when nothing rescans a stack;
//   BytesPerColumnUpdate, BytesPerDeletedRow
//                           what one recorded column update, and one deleted row of a class of ten
//                           columns, adds to the recorder's memory (buffer plus entry cost);
//   LimitedRecordingPeak    the most memory the stacks take while 1,000,000 column updates are
//                           recorded in groups of 100 under a limit of 16 MiB.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>
#include <kiv/undo/KivUndoRecorder.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

constexpr int RowCount = 1000;

// A class of ten columns below "KivBase", with rows accepted.
struct Plant {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("bench");
    DO::KivTable* Wide = nullptr;
    const DO::KivColumn* Flow = nullptr;
    std::vector<std::shared_ptr<DO::KivRow>> Rows;

    explicit Plant(int rows = RowCount) {
        auto wide = std::make_shared<DO::KivTable>("Wide", &Db->Tables()["KivBase"], false);
        for (int i = 0; i < 10; ++i) {
            const D::ValueKind kind = i % 2 == 0 ? D::ValueKind::Int32 : D::ValueKind::String;
            wide->Columns().Add(std::make_shared<DO::KivColumn>("C" + std::to_string(i), D::DataType::Of(kind), 0));
        }
        Db->Tables().Add(wide);
        Wide = wide.get();
        Flow = &Wide->Columns()["C0"];
        for (int i = 0; i < rows; ++i) Rows.push_back(NewRow(i));
        Db->AcceptChanges();
    }

    std::shared_ptr<DO::KivRow> NewRow(int i) {
        auto row = Wide->NewRow();
        for (int c = 0; c < 10; ++c)
            row->SetItem("C" + std::to_string(c), c % 2 == 0 ? D::Value(static_cast<std::int32_t>(i + c)) : D::Value("text" + std::to_string(i)));
        Wide->Rows().Add(row);
        return row;
    }
    void Write(int n) {
        for (int i = 0; i < n; ++i) Rows[static_cast<std::size_t>(i % RowCount)]->SetItem(*Flow, D::Value(static_cast<std::int32_t>(i)));
    }
};

enum class Kind { ColumnUpdates, NewRows, DeletedRows };

// Makes the N changes of the kind on the plant.
void Change(Plant& plant, Kind kind, int n) {
    switch (kind) {
        case Kind::ColumnUpdates: plant.Write(n); break;
        case Kind::NewRows:
            for (int i = 0; i < n; ++i) plant.NewRow(i);
            break;
        case Kind::DeletedRows:
            for (int i = 0; i < n; ++i) plant.Rows[static_cast<std::size_t>(i)]->Delete();
            break;
    }
}

int RowsFor(Kind kind, int n) { return kind == Kind::DeletedRows ? std::max(n, RowCount) : RowCount; }

void RecordedWrites100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto plant = std::make_unique<Plant>();
        auto recorder = std::make_unique<DO::KivDatabaseUndoRecorder>(*plant->Db);
        recorder->WriteStartMark("writes");
        state.ResumeTiming();
        plant->Write(100000);
        // The history is the user's to free as well.
        recorder.reset();
        state.PauseTiming();
        plant.reset();
        state.ResumeTiming();
    }
}

void RecordedWritesOverPlainLog100k(benchmark::State& state) { RecordedWrites100k(state); }

// What a record of a column update holds, kept the plain way.
struct PlainLogEntry {
    std::int32_t RowId;
    const DO::KivColumn* Column;
    D::DataRowState State;
    D::Value OldValue;
};

void Baseline_RecordedWritesOverPlainLog100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto plant = std::make_unique<Plant>();
        state.ResumeTiming();
        std::vector<PlainLogEntry> log;
        for (int i = 0; i < 100000; ++i) {
            const std::shared_ptr<DO::KivRow>& row = plant->Rows[static_cast<std::size_t>(i % RowCount)];
            log.push_back({row->RowId(), plant->Flow, row->RowState(), row->Item(*plant->Flow)});
            row->SetItem(*plant->Flow, D::Value(static_cast<std::int32_t>(i)));
        }
        log = {};
        state.PauseTiming();
        plant.reset();
        state.ResumeTiming();
    }
}

void Baseline_RecordedWrites100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto plant = std::make_unique<Plant>();
        state.ResumeTiming();
        plant->Write(100000);
        state.PauseTiming();
        plant.reset();
        state.ResumeTiming();
    }
}

// Times the undo (redo false) or the redo of one recorded group of N changes.
void Revert(benchmark::State& state, Kind kind, bool redo) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto plant = std::make_unique<Plant>(RowsFor(kind, n));
        auto recorder = std::make_unique<DO::KivDatabaseUndoRecorder>(*plant->Db);
        recorder->WriteStartMark("group");
        Change(*plant, kind, n);
        if (redo) recorder->Undo();
        state.ResumeTiming();
        if (redo)
            recorder->Redo();
        else
            recorder->Undo();
        state.PauseTiming();
        recorder.reset();
        plant.reset();
        state.ResumeTiming();
    }
}

// Makes the N changes while recorded.
void Record(benchmark::State& state, Kind kind) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto plant = std::make_unique<Plant>(RowsFor(kind, n));
        auto recorder = std::make_unique<DO::KivDatabaseUndoRecorder>(*plant->Db);
        recorder->WriteStartMark("group");
        state.ResumeTiming();
        Change(*plant, kind, n);
        state.PauseTiming();
        recorder.reset();
        plant.reset();
        state.ResumeTiming();
    }
}

void UndoColumnUpdates(benchmark::State& state) { Revert(state, Kind::ColumnUpdates, false); }
void Baseline_UndoColumnUpdates(benchmark::State& state) { Record(state, Kind::ColumnUpdates); }
void RedoColumnUpdates(benchmark::State& state) { Revert(state, Kind::ColumnUpdates, true); }
void Baseline_RedoColumnUpdates(benchmark::State& state) { Record(state, Kind::ColumnUpdates); }
void UndoNewRows(benchmark::State& state) { Revert(state, Kind::NewRows, false); }
void Baseline_UndoNewRows(benchmark::State& state) { Record(state, Kind::NewRows); }
void RedoNewRows(benchmark::State& state) { Revert(state, Kind::NewRows, true); }
void Baseline_RedoNewRows(benchmark::State& state) { Record(state, Kind::NewRows); }
void UndoDeletedRows(benchmark::State& state) { Revert(state, Kind::DeletedRows, false); }
void Baseline_UndoDeletedRows(benchmark::State& state) { Record(state, Kind::DeletedRows); }
void RedoDeletedRows(benchmark::State& state) { Revert(state, Kind::DeletedRows, true); }
void Baseline_RedoDeletedRows(benchmark::State& state) { Record(state, Kind::DeletedRows); }

// The recorder's memory per recorded change of the kind.
void BytesPer(benchmark::State& state, Kind kind) {
    constexpr int n = 1000;
    double bytes = 0;
    for (auto _ : state) {
        Plant plant(RowsFor(kind, n));
        DO::KivDatabaseUndoRecorder recorder(*plant.Db);
        Change(plant, kind, n);
        bytes = static_cast<double>(recorder.MemoryUsed()) / n;
    }
    state.counters["figure"] = bytes;
}

void BytesPerColumnUpdate(benchmark::State& state) { BytesPer(state, Kind::ColumnUpdates); }
void BytesPerDeletedRow(benchmark::State& state) { BytesPer(state, Kind::DeletedRows); }

void LimitedRecordingPeak(benchmark::State& state) {
    constexpr std::size_t limit = 16u << 20;
    std::size_t peak = 0;
    for (auto _ : state) {
        Plant plant;
        DO::KivDatabaseUndoRecorder recorder(*plant.Db);
        recorder.SetMemoryLimit(limit);
        for (int group = 0; group < 10000; ++group) {
            recorder.WriteStartMark("group");
            for (int i = 0; i < 100; ++i) {
                plant.Rows[static_cast<std::size_t>(i * 7 % RowCount)]->SetItem(*plant.Flow, D::Value(static_cast<std::int32_t>(group + i)));
                peak = std::max(peak, recorder.MemoryUsed());
            }
        }
        if (peak > limit) state.SkipWithError("the stacks went past the memory limit");
    }
    state.counters["figure"] = static_cast<double>(peak);
}

BENCHMARK(RecordedWrites100k)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(Baseline_RecordedWrites100k)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(RecordedWritesOverPlainLog100k)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(Baseline_RecordedWritesOverPlainLog100k)->Unit(benchmark::kMillisecond)->MinTime(0.3);

#define KIV_REVERT_BENCH(name)                                                                              \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.2);      \
    BENCHMARK(Baseline_##name)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.2);
KIV_REVERT_BENCH(UndoColumnUpdates)
KIV_REVERT_BENCH(RedoColumnUpdates)
KIV_REVERT_BENCH(UndoNewRows)
KIV_REVERT_BENCH(RedoNewRows)
KIV_REVERT_BENCH(UndoDeletedRows)
KIV_REVERT_BENCH(RedoDeletedRows)

BENCHMARK(BytesPerColumnUpdate)->Iterations(1);
BENCHMARK(BytesPerDeletedRow)->Iterations(1);
BENCHMARK(LimitedRecordingPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
