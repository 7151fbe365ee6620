// Storing new Pump objects (see PumpPlant.h) in one transaction on a new file that holds the class
// tables and no objects. The baselines make the same rows in the same tables with SQLite's fastest
// insert: prepared statements of 64 rows each (as many as the library sends in one statement), in
// one transaction, texts and GUIDs bound in the form the library stores them.
//   BuildAccept100k  What a host pays to make 100,000 objects and store them: NewRow, the ten
//                    property writes by name, Rows().Add (which reserves the object's number from
//                    the database counter) and AcceptChanges, timed together. The plain baseline
//                    makes each row's values (texts, a new GUID, the time stamp) as it binds
//                    them; the Soci baseline fills one vector per column and inserts each table's
//                    rows with SOCI's bulk binding of those vectors.
//   Accept100k       AcceptChanges alone, of 100,000 objects made beforehand; the baseline binds
//                    values made beforehand.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DateTime.h>
#include <kiv/data/Guid.h>
#include <kiv/database/KivDatabase.h>

#include "database/PumpPlant.h"
#include "database/SociBaselines.h"

namespace {

namespace D = Veltrane::Oristal::Data;
using namespace PumpPlant;

constexpr std::int32_t kRowsPerInsert = 64;
constexpr int kColumnsPerTable = 6;

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3_stmt* PrepareRows(sqlite3* db, const char* head, std::int32_t rows) {
    std::string text = head;
    for (std::int32_t r = 0; r < rows; ++r) text += r == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr), db);
    return statement;
}

// Inserts objects 1 to count into one table with statements of kRowsPerInsert rows (and one
// shorter statement for the rest). bind(statement, slot, r, i) binds object i's six values from
// parameter slot on; r is its place in the statement, so that texts it made can live until the
// statement ran.
template <class Bind>
void InsertRows(sqlite3* db, const char* head, std::int32_t count, const Bind& bind) {
    sqlite3_stmt* full = PrepareRows(db, head, kRowsPerInsert);
    sqlite3_stmt* rest = count % kRowsPerInsert != 0 ? PrepareRows(db, head, count % kRowsPerInsert) : nullptr;
    for (std::int32_t first = 1; first <= count; first += kRowsPerInsert) {
        const std::int32_t rows = std::min(kRowsPerInsert, count - first + 1);
        sqlite3_stmt* statement = rows == kRowsPerInsert ? full : rest;
        for (std::int32_t r = 0; r < rows; ++r) bind(statement, r * kColumnsPerTable + 1, r, first + r);
        Check(sqlite3_step(statement), db);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(full);
    sqlite3_finalize(rest);
}

void BindText(sqlite3_stmt* statement, int slot, const std::string& text) {
    sqlite3_bind_text(statement, slot, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// A new file holding the library's class tables and views and no objects, open in db.
sqlite3* CreateEmptyFile(const std::string& file) {
    static const std::vector<std::string> schema = SchemaOf(WrittenFile(kObjects));
    RemoveDatabase(file);
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
          db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (const std::string& statement : schema) Check(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    return db;
}

// Makes the objects on a new file holding the class tables and accepts them; making them is timed
// when timeMaking, accepting them always.
void MakeAndAccept(benchmark::State& state, const char* purpose, bool timeMaking) {
    const std::string file = DatabaseFile(purpose);
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        auto plant = std::make_unique<Plant>(file);
        if (timeMaking) state.ResumeTiming();
        plant->AddObjects(kObjects);
        if (!timeMaking) state.ResumeTiming();
        plant->Db->AcceptChanges();
        state.PauseTiming();
        if (plant->Db->HasChanges()) state.SkipWithError("changes left pending");
        plant.reset();
        state.ResumeTiming();
    }
    RemoveDatabase(file);
}

// The values a baseline binds, made while they are bound: texts of one statement's rows live in
// per-row slots until the statement ran.
class FreshValues {
public:
    const char* Guid(std::int32_t r, std::int32_t) {
        char* text = m_guids[static_cast<std::size_t>(r)].data();
        FormatGuid(D::Guid::NewGuid().Bytes(), text);
        return text;
    }
    std::int64_t Timestamp(std::int32_t) const { return D::DateTime::UtcNow().Ticks(); }
    const std::string& Tag(std::int32_t r, std::int32_t i) { return m_first[static_cast<std::size_t>(r)] = TagOf(i); }
    const std::string& Area(std::int32_t r, std::int32_t i) { return m_second[static_cast<std::size_t>(r)] = AreaOf(i); }
    const std::string& Model(std::int32_t r, std::int32_t i) { return m_first[static_cast<std::size_t>(r)] = ModelOf(i); }

private:
    std::array<std::array<char, 36>, kRowsPerInsert> m_guids;
    std::array<std::string, kRowsPerInsert> m_first;
    std::array<std::string, kRowsPerInsert> m_second;
};

// The same values made beforehand.
class PreparedValues {
public:
    PreparedValues() : m_guids(kObjects) {
        for (std::int32_t i = 1; i <= kObjects; ++i) {
            m_tags.push_back(TagOf(i));
            m_areas.push_back(AreaOf(i));
            m_models.push_back(ModelOf(i));
            FormatGuid(D::Guid::NewGuid().Bytes(), m_guids[At(i)].data());
            m_timestamps.push_back(D::DateTime::UtcNow().Ticks());
        }
    }
    const char* Guid(std::int32_t, std::int32_t i) const { return m_guids[At(i)].data(); }
    std::int64_t Timestamp(std::int32_t i) const { return m_timestamps[At(i)]; }
    const std::string& Tag(std::int32_t, std::int32_t i) const { return m_tags[At(i)]; }
    const std::string& Area(std::int32_t, std::int32_t i) const { return m_areas[At(i)]; }
    const std::string& Model(std::int32_t, std::int32_t i) const { return m_models[At(i)]; }

private:
    static std::size_t At(std::int32_t i) { return static_cast<std::size_t>(i - 1); }
    std::vector<std::string> m_tags, m_areas, m_models;
    std::vector<std::array<char, 36>> m_guids;
    std::vector<std::int64_t> m_timestamps;
};

// Writes the objects' three levels with SQLite's fastest insert in one transaction on a new file
// holding the class tables.
template <class Values>
void InsertObjects(benchmark::State& state, const char* purpose, Values& values) {
    const std::string file = DatabaseFile(purpose);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = CreateEmptyFile(file);
        state.ResumeTiming();
        Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        InsertRows(db, kBaseHead, kObjects, [&](sqlite3_stmt* statement, int slot, std::int32_t r, std::int32_t i) {
            sqlite3_bind_int64(statement, slot, i);
            sqlite3_bind_text(statement, slot + 1, "Pump", 4, SQLITE_STATIC);
            sqlite3_bind_int(statement, slot + 2, 0);
            sqlite3_bind_int(statement, slot + 3, 0);
            sqlite3_bind_text(statement, slot + 4, values.Guid(r, i), 36, SQLITE_STATIC);
            sqlite3_bind_int64(statement, slot + 5, values.Timestamp(i));
        });
        InsertRows(db, kEquipmentHead, kObjects, [&](sqlite3_stmt* statement, int slot, std::int32_t r, std::int32_t i) {
            sqlite3_bind_int64(statement, slot, i);
            BindText(statement, slot + 1, values.Tag(r, i));
            sqlite3_bind_double(statement, slot + 2, i * 0.5);
            sqlite3_bind_int(statement, slot + 3, i % 7);
            sqlite3_bind_int(statement, slot + 4, i % 2 == 0);
            BindText(statement, slot + 5, values.Area(r, i));
        });
        InsertRows(db, kPumpHead, kObjects, [&](sqlite3_stmt* statement, int slot, std::int32_t r, std::int32_t i) {
            sqlite3_bind_int64(statement, slot, i);
            sqlite3_bind_int(statement, slot + 1, i);
            sqlite3_bind_double(statement, slot + 2, i * 0.25);
            sqlite3_bind_int(statement, slot + 3, 1450 + i % 3);
            sqlite3_bind_int(statement, slot + 4, i % 3 == 0);
            BindText(statement, slot + 5, values.Model(r, i));
        });
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    RemoveDatabase(file);
}

void BuildAccept100k(benchmark::State& state) { MakeAndAccept(state, "build-accept", true); }

void Baseline_BuildAccept100k(benchmark::State& state) {
    FreshValues values;
    InsertObjects(state, "baseline-build-accept", values);
}

void BaselineSoci_BuildAccept100k(benchmark::State& state) {
    const std::string file = DatabaseFile("soci-build-accept");
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_close(CreateEmptyFile(file));
        SociSession session(file);
        state.ResumeTiming();
        session.BuildAndInsert(kObjects);
        state.PauseTiming();
        session.Close();
        state.ResumeTiming();
    }
    RemoveDatabase(file);
}

void Accept100k(benchmark::State& state) { MakeAndAccept(state, "accept", false); }

void Baseline_Accept100k(benchmark::State& state) {
    PreparedValues values;
    InsertObjects(state, "baseline-accept", values);
}

BENCHMARK(BuildAccept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_BuildAccept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BaselineSoci_BuildAccept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Accept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_Accept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
