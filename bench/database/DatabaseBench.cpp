// The project database on a SQLite file against a plain SQLite C program that writes and reads
// the same rows in the same tables with prepared statements in one transaction. The class is
// Pump, two levels below "KivBase" (KivBase <- Equipment <- Pump), with ten properties (five on
// Equipment, five on Pump).
//   Accept100k          AcceptChanges of 100,000 new Pump rows on a new file: the class tables and
//                       views are made and the three levels of every row written in one
//                       transaction. The baseline makes the same tables and views and inserts the
//                       same values with three prepared INSERTs in one transaction (formatting each
//                       GUID as the text the column holds).
//   SelectByFilter100k  A freshly opened database selects the 100,000 rows by a filter on a Pump
//                       column, caching them. The baseline steps the same filtered select on the
//                       class's view and reads every column with sqlite3_column_* calls.
//   CachedRowBytes      Heap bytes per cached Pump row (three levels, 16 values), against the bytes
//                       of its values (the baseline's figure).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataType.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::Value;
using D::ValueKind;

constexpr std::int32_t kRows = 100'000;

std::string DatabaseFile(const char* purpose) {
    return (std::filesystem::temp_directory_path() /
            ("kiv-bench-database-" + std::string(purpose) + "-" + std::to_string(getpid()) + ".db"))
        .string();
}

void RemoveDatabase(const std::string& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
}

DO::DbEngine::KivDatabaseLink LinkTo(const std::string& file) {
    DO::DbEngine::KivDatabaseLink link("plant");
    link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
    link.Add("Data Source", Value(file));
    return link;
}

std::shared_ptr<DO::KivColumn> Column(const char* name, ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length);
}

// The class tree in a project database on the file: made there (a new file) or opened.
struct Plant {
    std::unique_ptr<DO::KivDatabase> Db;
    DO::KivTable* Pump = nullptr;

    explicit Plant(const std::string& file) {
        const auto link = LinkTo(file);
        if (std::filesystem::exists(file)) {
            Db = DO::KivDatabase::Open(&link);
            Pump = &Db->Tables()["Pump"];
            return;
        }
        Db = DO::KivDatabase::Create(&link);
        auto& base = Db->Tables()[DO::KivDatabase::KivBase];
        auto equipment = std::make_shared<DO::KivTable>("Equipment", &base, true);
        equipment->Columns().Add(Column("Tag", ValueKind::String, 20));
        equipment->Columns().Add(Column("Weight", ValueKind::Double));
        equipment->Columns().Add(Column("Level", ValueKind::Int32));
        equipment->Columns().Add(Column("Active", ValueKind::Boolean));
        equipment->Columns().Add(Column("Area", ValueKind::String, 40));
        Db->Tables().Add(equipment);
        auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
        pump->Columns().Add(Column("Flow", ValueKind::Int32));
        pump->Columns().Add(Column("Head", ValueKind::Double));
        pump->Columns().Add(Column("Speed", ValueKind::Int32));
        pump->Columns().Add(Column("Rated", ValueKind::Boolean));
        pump->Columns().Add(Column("Model", ValueKind::String, 30));
        Db->Tables().Add(pump);
        Pump = pump.get();
        Db->AcceptChanges();
    }

    void AddRows() {
        for (std::int32_t i = 1; i <= kRows; ++i) {
            auto row = Pump->NewRow();
            row->SetItem("Tag", Value("P-" + std::to_string(100000 + i)));
            row->SetItem("Weight", Value(i * 0.5));
            row->SetItem("Level", Value(i % 7));
            row->SetItem("Active", Value(i % 2 == 0));
            row->SetItem("Area", Value("Area " + std::to_string(i % 40)));
            row->SetItem("Flow", Value(i));
            row->SetItem("Head", Value(i * 0.25));
            row->SetItem("Speed", Value(1450 + i % 3));
            row->SetItem("Rated", Value(i % 3 == 0));
            row->SetItem("Model", Value("M-" + std::to_string(i % 100)));
            Pump->Rows().Add(row);
        }
    }
};

// The schema statements the library made for the class tables and views, for the baseline to repeat.
std::vector<std::string> SchemaOf(const std::string& file) {
    std::vector<std::string> statements;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "select sql from sqlite_master where sql is not null and tbl_name in ('KivBase', 'Equipment', "
                       "'Pump', 'KivBase_KIV', 'Equipment_KIV', 'Pump_KIV') order by type desc, rowid",
                       -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
        statements.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return statements;
}

// A file written once by the library: the tables and views of the class tree and the rows.
// It is removed when the program ends.
class WrittenDatabase {
public:
    WrittenDatabase() : m_file(DatabaseFile("written")) {
        RemoveDatabase(m_file);
        Plant plant(m_file);
        plant.AddRows();
        plant.Db->AcceptChanges();
    }
    ~WrittenDatabase() { RemoveDatabase(m_file); }
    WrittenDatabase(const WrittenDatabase&) = delete;
    WrittenDatabase& operator=(const WrittenDatabase&) = delete;
    const std::string& File() const { return m_file; }

private:
    std::string m_file;
};

const std::string& WrittenFile() {
    static const WrittenDatabase written;
    return written.File();
}

void Accept100k(benchmark::State& state) {
    const std::string file = DatabaseFile("accept");
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        auto plant = std::make_unique<Plant>(file);
        plant->AddRows();
        state.ResumeTiming();
        plant->Db->AcceptChanges();
        state.PauseTiming();
        if (plant->Db->HasChanges()) state.SkipWithError("changes left pending");
        plant.reset();
        state.ResumeTiming();
    }
    RemoveDatabase(file);
}

// The lower-case hyphenated text of the GUID, without allocating.
void FormatGuid(const D::Guid& guid, char* text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto& bytes = guid.Bytes();
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *text++ = '-';
        *text++ = kHex[bytes[i] >> 4];
        *text++ = kHex[bytes[i] & 0x0F];
    }
}

void Baseline_Accept100k(benchmark::State& state) {
    const std::vector<std::string> schema = SchemaOf(WrittenFile());
    const std::string file = DatabaseFile("baseline-accept");
    std::vector<std::string> tags, areas, models;
    std::vector<D::Guid> guids;
    for (std::int32_t i = 1; i <= kRows; ++i) {
        tags.push_back("P-" + std::to_string(100000 + i));
        areas.push_back("Area " + std::to_string(i % 40));
        models.push_back("M-" + std::to_string(i % 100));
        guids.push_back(D::Guid::NewGuid());
    }
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const std::string& statement : schema) sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* base = nullptr;
        sqlite3_stmt* equipment = nullptr;
        sqlite3_stmt* pump = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into \"KivBase\" (\"KivID\",\"KivClassName\",\"KivStatus\",\"KivRevision\","
                           "\"KivGuid\",\"KivTimestamp\") values (?,?,?,?,?,?)",
                           -1, &base, nullptr);
        sqlite3_prepare_v2(db,
                           "insert into \"Equipment\" (\"KivID\",\"Tag\",\"Weight\",\"Level\",\"Active\",\"Area\") "
                           "values (?,?,?,?,?,?)",
                           -1, &equipment, nullptr);
        sqlite3_prepare_v2(db,
                           "insert into \"Pump\" (\"KivID\",\"Flow\",\"Head\",\"Speed\",\"Rated\",\"Model\") "
                           "values (?,?,?,?,?,?)",
                           -1, &pump, nullptr);
        for (std::int32_t i = 1; i <= kRows; ++i) {
            const auto at = static_cast<std::size_t>(i - 1);
            sqlite3_bind_int64(base, 1, i);
            sqlite3_bind_text(base, 2, "Pump", 4, SQLITE_STATIC);
            sqlite3_bind_int(base, 3, 0);
            sqlite3_bind_int(base, 4, 0);
            // The GUID is stored as its text, as the library stores it.
            char guid[36];
            FormatGuid(guids[at], guid);
            sqlite3_bind_text(base, 5, guid, 36, SQLITE_TRANSIENT);
            sqlite3_bind_int64(base, 6, 638000000000000000 + i);
            sqlite3_step(base);
            sqlite3_reset(base);
            sqlite3_bind_int64(equipment, 1, i);
            sqlite3_bind_text(equipment, 2, tags[at].data(), static_cast<int>(tags[at].size()), SQLITE_STATIC);
            sqlite3_bind_double(equipment, 3, i * 0.5);
            sqlite3_bind_int(equipment, 4, i % 7);
            sqlite3_bind_int(equipment, 5, i % 2 == 0);
            sqlite3_bind_text(equipment, 6, areas[at].data(), static_cast<int>(areas[at].size()), SQLITE_STATIC);
            sqlite3_step(equipment);
            sqlite3_reset(equipment);
            sqlite3_bind_int64(pump, 1, i);
            sqlite3_bind_int(pump, 2, i);
            sqlite3_bind_double(pump, 3, i * 0.25);
            sqlite3_bind_int(pump, 4, 1450 + i % 3);
            sqlite3_bind_int(pump, 5, i % 3 == 0);
            sqlite3_bind_text(pump, 6, models[at].data(), static_cast<int>(models[at].size()), SQLITE_STATIC);
            if (sqlite3_step(pump) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(pump);
        }
        sqlite3_finalize(base);
        sqlite3_finalize(equipment);
        sqlite3_finalize(pump);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    RemoveDatabase(file);
}

constexpr const char* kFilter = "Flow >= 1";

void SelectByFilter100k(benchmark::State& state) {
    const std::string& file = WrittenFile();
    for (auto _ : state) {
        state.PauseTiming();
        auto plant = std::make_unique<Plant>(file);
        state.ResumeTiming();
        const auto rows = plant->Pump->Select(kFilter);
        state.PauseTiming();
        if (rows.size() != static_cast<std::size_t>(kRows) || plant->Pump->Rows().Count() != kRows)
            state.SkipWithError("wrong row count");
        plant.reset();
        state.ResumeTiming();
    }
}

void Baseline_SelectByFilter100k(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(WrittenFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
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
        if (count != kRows) state.SkipWithError("wrong row count");
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

std::int64_t HeapInUse() {
    return static_cast<std::int64_t>(mallinfo2().uordblks);
}

void CachedRowBytes(benchmark::State& state) {
    const std::string& file = WrittenFile();
    double perRow = 0;
    for (auto _ : state) {
        auto plant = std::make_unique<Plant>(file);
        const std::int64_t before = HeapInUse();
        plant->Pump->Select();
        perRow = static_cast<double>(HeapInUse() - before) / kRows;
        plant.reset();
    }
    state.counters["figure"] = perRow;
}

// The bytes of a row's values: 16 values, their fixed sizes and the characters of the texts.
void Baseline_CachedRowBytes(benchmark::State& state) {
    double perRow = 0;
    for (auto _ : state) {
        double total = 0;
        for (std::int32_t i = 1; i <= kRows; ++i) {
            // KivBase: id, class name, status, revision, GUID, time stamp.
            total += 8 + 4 + 2 + 2 + 16 + 8;
            // Equipment: id, tag, weight, level, active, area.
            total += 8 + static_cast<double>(("P-" + std::to_string(100000 + i)).size()) + 8 + 4 + 1 +
                     static_cast<double>(("Area " + std::to_string(i % 40)).size());
            // Pump: id, flow, head, speed, rated, model.
            total += 8 + 4 + 8 + 4 + 1 + static_cast<double>(("M-" + std::to_string(i % 100)).size());
        }
        perRow = total / kRows;
        benchmark::DoNotOptimize(perRow);
    }
    state.counters["figure"] = perRow;
}

BENCHMARK(Accept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_Accept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SelectByFilter100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_SelectByFilter100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(CachedRowBytes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Baseline_CachedRowBytes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
