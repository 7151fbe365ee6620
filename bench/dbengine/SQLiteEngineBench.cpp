// The SQLite engine against the plain SQLite C API on the same schema, file and settings: a
// class Equipment below the principal base class, made by the engine, so that reading the class
// reads its view (the base table joined with the class table on the row id). The baselines open
// their connections without SQLite's mutex, as the engine's driver does.
//   ViewRead100k       100,000 rows of the class's view through GetViewReader, every column as a
//                      value; the baseline steps the same select and reads the same columns with
//                      sqlite3_column_* calls.
//   EngineAdapterInsert100k  100,000 new rows of the class table written through the engine's
//                      adapter in one engine transaction; the baseline binds the same values to
//                      prepared INSERTs of as many rows each as the engine's adapter sends in one
//                      statement (64), in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/foundation/KivHelpers.h>

#include "sqlite/KivSQLiteEngine.h"

namespace {

using namespace Veltrane::Oristal::Data;
using Veltrane::Oristal::DataObjects::KivHelpers;
using Veltrane::Oristal::DataObjects::DbEngine::KivConnectionParameters;
using Veltrane::Oristal::DataObjects::DbEngine::KivSQLiteEngine;

// Two benchmarks of the engine each have a hand-written twin whose name starts with Baseline_. The
// schema comes from CreateDatabase in both cases, so engine and baseline meet the same tables and
// views. The reading pair shares one file that Rows() fills on first use and that is deleted at
// program exit, while the inserting pair rebuilds its file in each iteration with the clock
// stopped. Row values are formulas of the row number i, repeated in ReadFile, NewEquipmentRows and
// the insert baseline, so a change to one belongs in the others too.
constexpr std::int64_t kRows = 100'000;
constexpr int kBaselineOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// The process id keeps two runs on one machine out of each other's files. Both insert benchmarks
// pass the same purpose and so share a path, which works because each recreates the file before
// using it.
std::string DatabaseFile(const char* purpose) {
    return (std::filesystem::temp_directory_path() /
            ("kiv-bench-engine-" + std::string(purpose) + "-" + std::to_string(getpid()) + ".db"))
        .string();
}

// The empty suffix is the database itself, the others are the files SQLite may leave beside it.
// They go together because a leftover journal could be taken as belonging to a new database of the
// same name. A missing file is no error for std::filesystem::remove, so this can run before the
// first creation.
void RemoveDatabase(const std::string& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
}

KivConnectionParameters ParametersOf(const std::string& file) {
    KivConnectionParameters parameters;
    parameters.Add("Data Source", Value(file));
    return parameters;
}

// KivID comes first and the other columns follow in the order given. NewEquipmentRows fills its
// values by position and depends on that order.
std::shared_ptr<DataTable> ClassTable(const std::string& name,
                                      const std::vector<std::tuple<const char*, ValueKind, int>>& columns) {
    auto table = std::make_shared<DataTable>(name);
    auto id = KivHelpers::CreateColumn("KivID", std::nullopt, DataType::Of(ValueKind::Int64), 0, true);
    table->Columns().Add(id);
    for (const auto& [column, kind, length] : columns)
        table->Columns().Add(KivHelpers::CreateColumn(column, std::nullopt, DataType::Of(kind), length, false));
    // The key refers to the column object itself, so the column is added to the table first.
    table->SetPrimaryKey({id});
    return table;
}

// KivBase has six columns with its KivID and Equipment three. The view joins them on the shared
// id, which leaves 6 + 3 - 1 = 8 columns, the number ViewRead100k makes room for.
struct Classes {
    std::shared_ptr<DataTable> Base = ClassTable("KivBase", {{"KivClassName", ValueKind::String, 100},
                                                             {"KivStatus", ValueKind::Int16, 0},
                                                             {"KivRevision", ValueKind::Int16, 0},
                                                             {"KivGuid", ValueKind::Guid, 0},
                                                             {"KivTimestamp", ValueKind::Int64, 0}});
    std::shared_ptr<DataTable> Equipment =
        ClassTable("Equipment", {{"Tag", ValueKind::String, 50}, {"Weight", ValueKind::Double, 0}});
};

// Spreads i over the first eight bytes, lowest byte first, so different numbers give different
// GUIDs and each run gives the same ones. For i = 258 (0x0102) byte 0 is 0x02 and byte 1 is 0x01;
// byte 15 is fixed and the rest stay zero.
Guid GuidOf(std::int64_t i) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) >> (8 * b));
    bytes[15] = 0x5A;
    return Guid(bytes);
}

// A new database with both class tables and their views, made by the engine, and no rows.
Classes CreateDatabase(const std::string& file) {
    // Clears what an earlier iteration left, so that the tables are created in an empty file.
    RemoveDatabase(file);
    Classes classes;
    KivSQLiteEngine engine;
    engine.CreateDatabase(ParametersOf(file));
    engine.Connect(ParametersOf(file));
    // The base comes first because Equipment is created as a class below it and its view joins the
    // base table.
    engine.CreateTable(*classes.Base, nullptr);
    engine.CreateTable(*classes.Equipment, classes.Base.get());
    return classes;
}

// The rows of Equipment's own table, as new rows of its definition.
std::shared_ptr<DataTable> NewEquipmentRows(const DataTable& definition) {
    auto table = definition.Clone();
    // The slots follow the column order of ClassTable: KivID, Tag, Weight. Row 1 becomes 1,
    // "P-100001", 0.5 and row 100,000 becomes 100000, "P-200000", 50000.
    std::vector<Value> values(3);
    for (std::int64_t i = 1; i <= kRows; ++i) {
        values[0] = Value(i);
        values[1] = Value("P-" + std::to_string(100000 + i));
        values[2] = Value(static_cast<double>(i) * 0.5);
        table->Rows().Add(values);
    }
    return table;
}

// A file holding the 100,000 objects at both levels, written once for the reading benchmarks.
class ReadFile {
public:
    ReadFile() : m_file(DatabaseFile("read")) {
        const Classes classes = CreateDatabase(m_file);
        sqlite3* db = nullptr;
        sqlite3_open(m_file.c_str(), &db);
        // One transaction around all the rows; otherwise SQLite would commit each insert on its
        // own, which is far slower on a file.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* base = nullptr;
        // Class name, status and revision are the same for all rows and stand in the SQL, which
        // leaves three parameters to bind: id, GUID and timestamp.
        sqlite3_prepare_v2(db,
                           "insert into KivBase (KivID, KivClassName, KivStatus, KivRevision, KivGuid, KivTimestamp) "
                           "values (?, 'Equipment', 0, 1, ?, ?)",
                           -1, &base, nullptr);
        sqlite3_stmt* equipment = nullptr;
        sqlite3_prepare_v2(db, "insert into Equipment (KivID, Tag, Weight) values (?, ?, ?)", -1, &equipment, nullptr);
        for (std::int64_t i = 1; i <= kRows; ++i) {
            const std::string guid = GuidOf(i).ToString();
            const std::string tag = "P-" + std::to_string(100000 + i);
            sqlite3_bind_int64(base, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy the text. A binding survives sqlite3_reset, while
            // the guid string ends with this pass of the loop.
            sqlite3_bind_text(base, 2, guid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(base, 3, 638000000000000000 + i);
            sqlite3_step(base);
            // A stepped statement has to be reset before its parameters can be bound again for the
            // next row.
            sqlite3_reset(base);
            sqlite3_bind_int64(equipment, 1, i);
            sqlite3_bind_text(equipment, 2, tag.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(equipment, 3, static_cast<double>(i) * 0.5);
            sqlite3_step(equipment);
            sqlite3_reset(equipment);
        }
        // Statements are finalized before the connection closes, since sqlite3_close refuses to
        // close one that still has statements.
        sqlite3_finalize(base);
        sqlite3_finalize(equipment);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~ReadFile() { RemoveDatabase(m_file); }
    const std::string& File() const { return m_file; }

private:
    std::string m_file;
};

// The file is written on the first call. Both reading benchmarks call this ahead of their timing
// loop, so the filling is not measured.
const ReadFile& Rows() {
    static const ReadFile file;
    return file;
}

void ViewRead100k(benchmark::State& state) {
    KivSQLiteEngine engine;
    engine.Connect(ParametersOf(Rows().File()));
    // One slot for each of the view's eight columns; the vector is reused for all rows.
    std::vector<Value> values(8);
    for (auto _ : state) {
        std::int64_t count = 0;
        // A new reader is made in each iteration, so the measured time includes starting the query
        // as well as stepping through it.
        auto reader = engine.GetViewReader("Equipment", "KivID", nullptr, nullptr, {}, false, {});
        while (reader->Read()) {
            reader->GetValues(values);
            benchmark::DoNotOptimize(values.data());
            ++count;
        }
        // A read that stops early would look fast, so a wrong count marks the run as failed.
        if (count != kRows) state.SkipWithError("wrong row count");
    }
}

void Baseline_ViewRead100k(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Rows().File().c_str(), &db, kBaselineOpenFlags, nullptr);
    sqlite3_stmt* select = nullptr;
    // The view's name is the class name with _KIV appended. The statement is prepared once,
    // outside the measured loop.
    if (sqlite3_prepare_v2(db, "select * from \"Equipment_KIV\"", -1, &select, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    for (auto _ : state) {
        std::int64_t count = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // The positions follow the view's column order: 0 to 5 are the base columns from KivID
            // to KivTimestamp, 6 is Tag and 7 is Weight.
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 2));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 3));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 4));
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 5));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 6));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 7));
            ++count;
        }
        // Rewinds the statement so that the next iteration runs the select again from the first
        // row.
        sqlite3_reset(select);
        if (count != kRows) state.SkipWithError("wrong row count");
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void EngineAdapterInsert100k(benchmark::State& state) {
    const std::string file = DatabaseFile("insert");
    for (auto _ : state) {
        // Making the database and the 100,000 rows in memory is preparation and stays out of the
        // measured time.
        state.PauseTiming();
        const Classes classes = CreateDatabase(file);
        std::shared_ptr<DataTable> rows = NewEquipmentRows(*classes.Equipment);
        state.ResumeTiming();

        // Connecting and disconnecting are measured here, just as the baseline measures opening
        // and closing its connection.
        KivSQLiteEngine engine;
        engine.Connect(ParametersOf(file));
        engine.StartTransaction();
        if (engine.FindAdapter(*rows)->Update(*rows) != kRows) state.SkipWithError("not every row was written");
        engine.CommitTransaction();
        engine.Disconnect();

        state.PauseTiming();
        // Frees the rows while the clock is stopped; left to the end of the scope, their
        // destruction would be measured.
        rows.reset();
        state.ResumeTiming();
    }
    RemoveDatabase(file);
}

// The engine's adapter sends this many new rows in one INSERT.
constexpr std::int64_t kRowsPerInsert = 64;

// Builds one INSERT with a group of three parameters per row: two rows give "(?,?,?),(?,?,?)". The
// caller owns the statement and must finalize it.
sqlite3_stmt* PrepareRows(sqlite3* db, std::int64_t rows) {
    std::string text = "insert into \"Equipment\" (\"KivID\",\"Tag\",\"Weight\") values ";
    for (std::int64_t r = 0; r < rows; ++r) text += r == 0 ? "(?,?,?)" : ",(?,?,?)";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return statement;
}

void Baseline_EngineAdapterInsert100k(benchmark::State& state) {
    const std::string file = DatabaseFile("insert");
    // Built once before the loop and left unchanged, because the statements bind pointers into
    // these strings.
    std::vector<std::string> tags;
    for (std::int64_t i = 1; i <= kRows; ++i) tags.push_back("P-" + std::to_string(100000 + i));
    for (auto _ : state) {
        state.PauseTiming();
        CreateDatabase(file);
        state.ResumeTiming();

        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, kBaselineOpenFlags, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* full = PrepareRows(db, kRowsPerInsert);
        // 100,000 = 1,562 * 64 + 32, so a second statement for 32 rows is needed. It stays null if
        // the division leaves no remainder.
        sqlite3_stmt* rest = kRows % kRowsPerInsert != 0 ? PrepareRows(db, kRows % kRowsPerInsert) : nullptr;
        for (std::int64_t first = 1; first <= kRows; first += kRowsPerInsert) {
            // The last block starts at 99,969 and gets min(64, 32) = 32 rows, which selects the
            // shorter statement.
            const std::int64_t rows = std::min(kRowsPerInsert, kRows - first + 1);
            sqlite3_stmt* insert = rows == kRowsPerInsert ? full : rest;
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::int64_t i = first + r;
                // SQLite numbers parameters from 1. Row 0 of a block uses 1 to 3 and row 63 uses
                // 190 to 192.
                const int slot = static_cast<int>(r) * 3 + 1;
                const std::string& tag = tags[static_cast<std::size_t>(i - 1)];
                sqlite3_bind_int64(insert, slot, i);
                // SQLITE_STATIC spares the copy, which is allowed because tags outlives both
                // statements.
                sqlite3_bind_text(insert, slot + 1, tag.data(), static_cast<int>(tag.size()), SQLITE_STATIC);
                sqlite3_bind_double(insert, slot + 2, static_cast<double>(i) * 0.5);
            }
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(full);
        // Finalizing a null statement does nothing, so no test is needed when there is no
        // remainder.
        sqlite3_finalize(rest);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    RemoveDatabase(file);
}

// Real time is reported instead of CPU time, so that waiting for the disk counts as well.
BENCHMARK(ViewRead100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_ViewRead100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(EngineAdapterInsert100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_EngineAdapterInsert100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
