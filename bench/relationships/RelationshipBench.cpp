// Relationships against their plain baselines:
//   CreateAccept100k     100,000 pipes made between 100,000 stored and cached pumps (pump i to
//                        pump i+1) and accepted into a SQLite project database: the relationship
//                        rows, their row relations and the pumps they touch. The baseline is the
//                        plain SQLite program writing the same relationship and row-relation rows
//                        into the same schema, in one transaction with prepared statements.
//                        The relationship ids come from the database's counter, which reserves a
//                        block of 100 ids per statement; InTransaction runs the whole import inside
//                        one database transaction, so that those reservations do not each commit.
//   RowRelationships/N   the relationships of one row (it plays both roles once) found among N
//                        cached relationships, rows picked at random; the baseline looks the same
//                        row up in a bare hash index of N entries. Equal times at 10,000 and
//                        1,000,000 show the lookup does not grow with the number of relationships.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <kiv/data/DateTime.h>
#include <kiv/data/Guid.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

constexpr std::int32_t kPumps = 100'000;

std::string DatabaseFile(const char* purpose) {
    return (std::filesystem::temp_directory_path() /
            ("kiv-bench-relationships-" + std::string(purpose) + "-" + std::to_string(getpid()) + ".kdb"))
        .string();
}

void RemoveDatabase(const std::string& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
}

DO::DbEngine::KivDatabaseLink LinkOf(const std::string& file) {
    DO::DbEngine::KivDatabaseLink link("bench");
    link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
    link.Add("Data Source", D::Value(file));
    return link;
}

// The class Pump with a tag and the type Pipe (From, To: Pump; Diameter, Medium), accepted.
void DefineModel(DO::KivDatabase& db) {
    auto pump = std::make_shared<DO::KivTable>("Pump", &db.Tables()["KivBase"], false);
    pump->Columns().Add(std::make_shared<DO::KivColumn>("Tag", D::DataType::Of(D::ValueKind::String), 20));
    db.Tables().Add(pump);
    auto pipe = std::make_shared<DO::KivRelationshipType>("Pipe");
    pipe->RoleTypes().Add(std::make_shared<DO::KivRoleType>("From", "Pump", DO::RoleCardinality::Many));
    pipe->RoleTypes().Add(std::make_shared<DO::KivRoleType>("To", "Pump", DO::RoleCardinality::Many));
    pipe->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Diameter", D::DataType::Of(D::ValueKind::Double), 0));
    pipe->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Medium", D::DataType::Of(D::ValueKind::String), 40));
    db.RelationshipTypes().Add(pipe);
    db.AcceptChanges();
}

std::vector<std::int32_t> AddPumps(DO::KivDatabase& db, std::int32_t count) {
    DO::KivTable& pump = db.Tables()["Pump"];
    std::vector<std::int32_t> ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        auto row = pump.NewRow();
        row->SetItem("Tag", D::Value("P-" + std::to_string(i)));
        pump.Rows().Add(row);
        ids.push_back(row->RowId());
    }
    return ids;
}

// A project database file with the model and the stored pumps, and their ids.
std::unique_ptr<DO::KivDatabase> StoredPumps(const std::string& file, std::vector<std::int32_t>& ids) {
    RemoveDatabase(file);
    const auto link = LinkOf(file);
    std::unique_ptr<DO::KivDatabase> db = DO::KivDatabase::Create(&link);
    DefineModel(*db);
    ids = AddPumps(*db, kPumps);
    db->AcceptChanges();
    db->MaterializeTables(true, {});
    return db;
}

void CreateAndAccept(benchmark::State& state, bool inTransaction) {
    const std::string file = DatabaseFile("create");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::int32_t> ids;
        std::unique_ptr<DO::KivDatabase> db = StoredPumps(file, ids);
        DO::KivRelationshipType& pipe = db->RelationshipTypes()["Pipe"];
        state.ResumeTiming();

        if (inTransaction) db->StartTransaction();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto relationship = pipe.CreateRelationship({{"From", ids[i]}, {"To", ids[(i + 1) % ids.size()]}});
            relationship->PropertyValues().SetItem("Diameter", D::Value(0.1));
            relationship->PropertyValues().SetItem("Medium", D::Value("water"));
            pipe.Relationships().Add(relationship);
        }
        db->AcceptChanges();
        if (inTransaction) db->CommitTransaction();

        state.PauseTiming();
        if (pipe.Relationships().Count() != kPumps || db->HasChanges()) state.SkipWithError("not every pipe was accepted");
        db.reset();
        state.ResumeTiming();
    }
    RemoveDatabase(file);
}

void CreateAccept100k(benchmark::State& state) { CreateAndAccept(state, false); }
void CreateAccept100kInTransaction(benchmark::State& state) { CreateAndAccept(state, true); }

void Check(int status, sqlite3* db) {
    if (status != SQLITE_OK && status != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void WriteRelationshipRows(benchmark::State& state) {
    const std::string file = DatabaseFile("baseline");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::int32_t> ids;
        StoredPumps(file, ids).reset();
        state.ResumeTiming();

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
        Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* relationship = nullptr;
        Check(sqlite3_prepare_v2(db,
                                 "insert into \"Pipe\" (\"KivID\",\"KivGuid\",\"KivTimestamp\",\"From\",\"To\",\"Diameter\","
                                 "\"Medium\") values (?,?,?,?,?,?,?)",
                                 -1, &relationship, nullptr),
              db);
        sqlite3_stmt* entry = nullptr;
        Check(sqlite3_prepare_v2(db, "insert into \"KivRowRelations\" (\"ROWID\",\"RELID\",\"RelationshipTypeName\") values (?,?,?)",
                                 -1, &entry, nullptr),
              db);
        const std::int64_t now = D::DateTime::UtcNow().Ticks();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto id = static_cast<std::int64_t>(i + 1);
            const std::string guid = D::Guid::NewGuid().ToString();
            const std::int64_t from = ids[i], to = ids[(i + 1) % ids.size()];
            sqlite3_bind_int64(relationship, 1, id);
            sqlite3_bind_text(relationship, 2, guid.data(), static_cast<int>(guid.size()), SQLITE_STATIC);
            sqlite3_bind_int64(relationship, 3, now);
            sqlite3_bind_int64(relationship, 4, from);
            sqlite3_bind_int64(relationship, 5, to);
            sqlite3_bind_double(relationship, 6, 0.1);
            sqlite3_bind_text(relationship, 7, "water", 5, SQLITE_STATIC);
            Check(sqlite3_step(relationship), db);
            sqlite3_reset(relationship);
            for (std::int64_t rowId : {from, to}) {
                sqlite3_bind_int64(entry, 1, rowId);
                sqlite3_bind_int64(entry, 2, id);
                sqlite3_bind_text(entry, 3, "Pipe", 4, SQLITE_STATIC);
                Check(sqlite3_step(entry), db);
                sqlite3_reset(entry);
            }
        }
        sqlite3_finalize(relationship);
        sqlite3_finalize(entry);
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
    RemoveDatabase(file);
}

// ---- Finding a row's relationships ------------------------------------------------------------------

// N pumps in a ring of N pipes, cached in a database without engine; each pump plays From once
// and To once.
struct Ring {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("ring");
    std::vector<std::int32_t> Ids;
    DO::KivRelationshipType* Pipe = nullptr;

    explicit Ring(std::int32_t count) {
        DefineModel(*Db);
        Ids = AddPumps(*Db, count);
        Pipe = &Db->RelationshipTypes()["Pipe"];
        for (std::size_t i = 0; i < Ids.size(); ++i)
            Pipe->Relationships().Add(Pipe->CreateRelationship({{"From", Ids[i]}, {"To", Ids[(i + 1) % Ids.size()]}}));
        Db->AcceptChanges();
    }
};

std::vector<std::size_t> RandomPositions(std::size_t count) {
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, count - 1);
    std::vector<std::size_t> positions(4096);
    for (auto& position : positions) position = pick(random);
    return positions;
}

// Built once per size: the benchmark function runs several times while its iterations are chosen.
const Ring& RingOf(std::int32_t count) {
    static std::unordered_map<std::int32_t, std::unique_ptr<Ring>> rings;
    std::unique_ptr<Ring>& ring = rings[count];
    if (!ring) ring = std::make_unique<Ring>(count);
    return *ring;
}

void RowRelationships(benchmark::State& state) {
    const Ring& ring = RingOf(static_cast<std::int32_t>(state.range(0)));
    const std::vector<std::size_t> positions = RandomPositions(ring.Ids.size());
    std::size_t next = 0;
    for (auto _ : state) {
        const std::int32_t rowId = ring.Ids[positions[next++ & 4095]];
        auto from = ring.Pipe->GetRelationships("From", rowId);
        auto to = ring.Pipe->GetRelationships("To", rowId);
        if (from.size() != 1 || to.size() != 1) state.SkipWithError("wrong relationships");
        benchmark::DoNotOptimize(from.data());
        benchmark::DoNotOptimize(to.data());
    }
}

void Baseline_RowRelationships(benchmark::State& state) {
    const auto count = static_cast<std::int32_t>(state.range(0));
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> from, to;
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < count; ++i) ids.push_back(i + 1);
    for (std::int32_t i = 0; i < count; ++i) {
        from[ids[static_cast<std::size_t>(i)]].push_back(i + 1);
        to[ids[static_cast<std::size_t>((i + 1) % count)]].push_back(i + 1);
    }
    const std::vector<std::size_t> positions = RandomPositions(ids.size());
    std::size_t next = 0;
    for (auto _ : state) {
        const std::int32_t rowId = ids[positions[next++ & 4095]];
        const auto& out = from.find(rowId)->second;
        const auto& in = to.find(rowId)->second;
        std::vector<std::int32_t> found(out.begin(), out.end());
        found.insert(found.end(), in.begin(), in.end());
        benchmark::DoNotOptimize(found.data());
    }
}

void Baseline_CreateAccept100k(benchmark::State& state) { WriteRelationshipRows(state); }
void Baseline_CreateAccept100kInTransaction(benchmark::State& state) { WriteRelationshipRows(state); }

BENCHMARK(CreateAccept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Baseline_CreateAccept100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CreateAccept100kInTransaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Baseline_CreateAccept100kInTransaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(RowRelationships)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kNanosecond);
BENCHMARK(Baseline_RowRelationships)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kNanosecond);

}  // namespace
