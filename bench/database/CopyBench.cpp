// Copying and exporting the Pump objects of PumpPlant.h (100,000 of them, on a SQLite file written
// by the library).
//   FullCopy100k  CreateCopy of the whole database into a new SQLite file: the metadata, the three
//                 class tables, their views and indexes, the counters. The baseline is SQLite's
//                 own fastest copy of the same tables: the new file attaches the source and runs
//                 each table's CREATE and "insert into ... select" in one transaction, then makes
//                 the views and indexes.
//   CopyIds100k   CreateCopy of 100,000 listed objects (every second one of a file of 200,000) into a
//                 new SQLite file: the metadata, the class tables, views and indexes, the listed
//                 rows, the counters. The baseline attaches the source, makes the same tables and
//                 copies the metadata tables whole and the class tables' rows of the ids by
//                 "insert into ... select ... where KivID in (...)", 10,000 bound ids a statement,
//                 in one transaction, then makes the views and indexes.
//   FullCopyProgress100k  FullCopy100k with a progress callback that counts its calls, beside the
//                 same copy without one: what a host pays for following a copy.
//   WriteXml100k  WriteXml of every (cached) object into a memory stream: the inline schema and
//                 the three levels' rows. The baseline writes the same rows, element per row and
//                 per value, with libxml2's text writer into a memory buffer (indented as the
//                 export is), from the values held in plain records.
//   OpenXml100k   Open(name, stream) of that document: a database without engine holding the
//                 100,000 objects. The baseline reads the same document with libxml2's reader and
//                 keeps every value, converted to its type, in plain records.
// With KIV_BENCH_LARGE set, FullCopy1M, WriteXml1M and OpenXml1M run the same at 1,000,000 objects
// (three iterations each; no relationships, as the plant has none).
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/foundation/KivRowIdArray.h>

#include "database/PumpPlant.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using namespace PumpPlant;

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

DO::DbEngine::KivDatabaseLink FileLink(const std::string& file) {
    DO::DbEngine::KivDatabaseLink link("copy");
    link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
    link.Add("Data Source", D::Value(file));
    return link;
}

// The source of the count's objects, opened once, with every object cached for the export.
Plant& Source(std::int32_t count = kObjects) {
    static std::map<std::int32_t, std::unique_ptr<Plant>> plants;
    auto& plant = plants[count];
    if (!plant) {
        plant = std::make_unique<Plant>(WrittenFile(count));
        plant->Db->SetCacheSize(2 * count);
        plant->Pump->Select();
    }
    return *plant;
}

const std::string& ExportDocument(std::int32_t count = kObjects) {
    static std::map<std::int32_t, std::string> documents;
    std::string& document = documents[count];
    if (document.empty()) {
        std::ostringstream out;
        Source(count).Db->WriteXml(nullptr, out);
        document = out.str();
    }
    return document;
}

void FullCopy100k(benchmark::State& state) {
    Plant& source = Source();
    const std::string file = DatabaseFile("copy");
    const auto link = FileLink(file);
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        DO::KivDatabase::CreateCopy(&link, *source.Db)->Close();
    }
    RemoveDatabase(file);
}

// Whether the attached source's table has the column.
bool HasColumn(sqlite3* db, const std::string& table, const char* column) {
    sqlite3_stmt* info = nullptr;
    Check(sqlite3_prepare_v2(db, ("pragma src.table_info(\"" + table + "\")").c_str(), -1, &info, nullptr), db);
    bool found = false;
    while (!found && sqlite3_step(info) == SQLITE_ROW)
        found = std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)), column) == 0;
    sqlite3_finalize(info);
    return found;
}

// SQLite's own copy into the new file: attaches the source and, in one transaction, makes each table
// and copies its rows by "insert into ... select" (with ids, the rows of class tables only for
// them, kBatch bound ids a statement), then makes the views and indexes.
void PlainCopy(const std::string& sourceFile, const std::string& file, const std::vector<std::int32_t>* ids) {
    constexpr std::size_t kBatch = 10000;
    static const std::string marks = [] {
        std::string text;
        for (std::size_t i = 0; i < kBatch; ++i) text += i == 0 ? "?" : ",?";
        return text;
    }();
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
          db);
    sqlite3_stmt* attach = nullptr;
    Check(sqlite3_prepare_v2(db, "attach database ? as src", -1, &attach, nullptr), db);
    sqlite3_bind_text(attach, 1, sourceFile.c_str(), -1, SQLITE_STATIC);
    Check(sqlite3_step(attach), db);
    sqlite3_finalize(attach);
    Check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db);
    std::vector<std::pair<std::string, std::string>> tables, others;
    sqlite3_stmt* schema = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "select type, name, sql from src.sqlite_master where sql is not null and name not "
                             "like 'sqlite_%' order by rowid",
                             -1, &schema, nullptr),
          db);
    while (sqlite3_step(schema) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(schema, 0));
        auto& list = type == "table" ? tables : others;
        list.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(schema, 1)),
                          reinterpret_cast<const char*>(sqlite3_column_text(schema, 2)));
    }
    sqlite3_finalize(schema);
    for (const auto& [name, sql] : tables) {
        Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
        const std::string copy = "insert into main.\"" + name + "\" select * from src.\"" + name + "\"";
        if (ids == nullptr || !HasColumn(db, name, "KivID")) {
            Check(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr), db);
            continue;
        }
        // The listed rows, a batch of bound ids a statement (the last batch padded with nulls).
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(db, (copy + " where \"KivID\" in (" + marks + ")").c_str(), -1, &insert, nullptr),
              db);
        for (std::size_t start = 0; start < ids->size(); start += kBatch) {
            for (std::size_t i = 0; i < kBatch; ++i) {
                if (start + i < ids->size()) sqlite3_bind_int(insert, static_cast<int>(i + 1), (*ids)[start + i]);
                else sqlite3_bind_null(insert, static_cast<int>(i + 1));
            }
            Check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    for (const auto& [name, sql] : others) Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "detach database src", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

void Baseline_FullCopy100k(benchmark::State& state) {
    const std::string& sourceFile = WrittenFile(kObjects);
    const std::string file = DatabaseFile("copy-baseline");
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        PlainCopy(sourceFile, file, nullptr);
    }
    RemoveDatabase(file);
}

// The full copy of 1,000,000 objects (no relationships: the plant has none), beside SQLite's own.
constexpr std::int32_t kMillion = 10 * kObjects;

void FullCopy1M(benchmark::State& state) {
    Plant source(WrittenFile(kMillion));
    const std::string file = DatabaseFile("copy-1m");
    const auto link = FileLink(file);
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        DO::KivDatabase::CreateCopy(&link, *source.Db)->Close();
    }
    RemoveDatabase(file);
}

void Baseline_FullCopy1M(benchmark::State& state) {
    const std::string& sourceFile = WrittenFile(kMillion);
    const std::string file = DatabaseFile("copy-1m-baseline");
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        PlainCopy(sourceFile, file, nullptr);
    }
    RemoveDatabase(file);
}

// The file of 2 * kObjects objects and every second id of it: the objects a listed copy takes.
constexpr std::int32_t kListedSource = 2 * kObjects;

Plant& ListedSource() {
    static Plant plant(WrittenFile(kListedSource));
    return plant;
}

const DO::KivRowIdArray& ListedIds() {
    static const DO::KivRowIdArray ids = [] {
        DO::KivRowIdArray listed;
        for (std::int32_t id = 2; id <= kListedSource; id += 2) listed.AddLast(id);
        return listed;
    }();
    return ids;
}

void CopyIds100k(benchmark::State& state) {
    Plant& source = ListedSource();
    const DO::KivRowIdArray& ids = ListedIds();
    const std::string file = DatabaseFile("copy-ids");
    const auto link = FileLink(file);
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        DO::KivDatabase::CreateCopy(&link, *source.Db, false, true, false, false, false, ids)->Close();
    }
    RemoveDatabase(file);
}

void Baseline_CopyIds100k(benchmark::State& state) {
    const std::string& sourceFile = WrittenFile(kListedSource);
    const std::vector<std::int32_t> ids(ListedIds().begin(), ListedIds().end());
    const std::string file = DatabaseFile("copy-ids-baseline");
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        PlainCopy(sourceFile, file, &ids);
    }
    RemoveDatabase(file);
}

// The full copy with or without a progress callback (which counts its calls).
void CopyWithProgress(benchmark::State& state, bool follow) {
    Plant& source = Source();
    const std::string file = DatabaseFile(follow ? "copy-progress" : "copy-no-progress");
    const auto link = FileLink(file);
    std::int64_t calls = 0;
    const DO::KivProgressCallback progress = [&calls](std::string_view, std::int64_t, std::int64_t) { ++calls; };
    for (auto _ : state) {
        state.PauseTiming();
        RemoveDatabase(file);
        state.ResumeTiming();
        DO::KivDatabase::CreateCopy(&link, *source.Db, follow ? progress : DO::KivProgressCallback{})->Close();
    }
    if (follow && calls == 0) state.SkipWithError("the callback was never called");
    RemoveDatabase(file);
}

void FullCopyProgress100k(benchmark::State& state) { CopyWithProgress(state, true); }
void Baseline_FullCopyProgress100k(benchmark::State& state) { CopyWithProgress(state, false); }

void WriteXmlOf(benchmark::State& state, std::int32_t count) {
    Plant& source = Source(count);
    for (auto _ : state) {
        std::ostringstream out;
        source.Db->WriteXml(nullptr, out);
        benchmark::DoNotOptimize(out.str().size());
    }
}

// ---- The plain libxml2 programs ------------------------------------------------------------------

class TextWriter {
public:
    TextWriter() : m_buffer(xmlBufferCreate()), m_writer(xmlNewTextWriterMemory(m_buffer, 0)) {
        xmlTextWriterSetIndent(m_writer, 1);
        xmlTextWriterSetIndentString(m_writer, reinterpret_cast<const xmlChar*>("  "));
        xmlTextWriterStartDocument(m_writer, nullptr, "utf-8", nullptr);
    }
    ~TextWriter() {
        if (m_writer != nullptr) xmlFreeTextWriter(m_writer);
        xmlBufferFree(m_buffer);
    }
    void Start(const char* name) { xmlTextWriterStartElement(m_writer, reinterpret_cast<const xmlChar*>(name)); }
    void End() { xmlTextWriterEndElement(m_writer); }
    void Element(const char* name, const char* text) {
        xmlTextWriterWriteElement(m_writer, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(text));
    }
    void Element(const char* name, const std::string& text) { Element(name, text.c_str()); }
    template <class Value>
    void Number(const char* name, Value value) {
        char text[32];
        *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
        Element(name, text);
    }
    std::string Finish() {
        xmlTextWriterEndDocument(m_writer);
        xmlFreeTextWriter(m_writer);
        m_writer = nullptr;
        return std::string(reinterpret_cast<const char*>(xmlBufferContent(m_buffer)),
                           static_cast<std::size_t>(xmlBufferLength(m_buffer)));
    }

private:
    xmlBufferPtr m_buffer;
    xmlTextWriterPtr m_writer;
};

void PlainWriteXmlOf(benchmark::State& state, std::int32_t count) {
    const std::vector<PumpRecord> records = ReadRecords(WrittenFile(count));
    for (auto _ : state) {
        TextWriter writer;
        writer.Start("plant");
        for (const PumpRecord& r : records) {
            char guid[37] = {};
            FormatGuid(r.Guid, guid);
            writer.Start("KivBase");
            writer.Number("KivID", r.Id);
            writer.Element("KivClassName", r.ClassName);
            writer.Number("KivStatus", r.Status);
            writer.Number("KivRevision", r.Revision);
            writer.Element("KivGuid", guid);
            writer.Number("KivTimestamp", r.Timestamp);
            writer.End();
        }
        for (const PumpRecord& r : records) {
            writer.Start("Equipment");
            writer.Number("KivID", r.Id);
            writer.Element("Tag", r.Tag);
            writer.Number("Weight", r.Weight);
            writer.Number("Level", r.Level);
            writer.Element("Active", r.Active ? "True" : "False");
            writer.Element("Area", r.Area);
            writer.End();
        }
        for (const PumpRecord& r : records) {
            writer.Start("Pump");
            writer.Number("KivID", r.Id);
            writer.Number("Flow", r.Flow);
            writer.Number("Head", r.Head);
            writer.Number("Speed", r.Speed);
            writer.Element("Rated", r.Rated ? "True" : "False");
            writer.Element("Model", r.Model);
            writer.End();
        }
        writer.End();
        std::ostringstream out;
        out << writer.Finish();
        benchmark::DoNotOptimize(out.str().size());
    }
}

void OpenXmlOf(benchmark::State& state, std::int32_t count) {
    const std::string& document = ExportDocument(count);
    for (auto _ : state) {
        std::istringstream in(document);
        auto db = DO::KivDatabase::Open("plant", in);
        if (db->Tables()["Pump"].GetInternals().Rows().Count() != static_cast<std::size_t>(count))
            state.SkipWithError("wrong row count");
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}

template <class Number>
void Parse(const std::string& text, Number& value) {
    std::from_chars(text.data(), text.data() + text.size(), value);
}

void PlainOpenXmlOf(benchmark::State& state, std::int32_t count) {
    const std::string& document = ExportDocument(count);
    for (auto _ : state) {
        std::vector<PumpRecord> bases, equipment, pumps;
        xmlTextReaderPtr reader =
            xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET);
        int depth = 0;
        std::string table, column, text;
        PumpRecord* record = nullptr;
        while (xmlTextReaderRead(reader) == 1) {
            const int type = xmlTextReaderNodeType(reader);
            if (type == XML_READER_TYPE_ELEMENT) {
                depth = xmlTextReaderDepth(reader);
                const char* name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader));
                if (depth == 1) {
                    table = name;
                    record = table == "KivBase" ? &bases.emplace_back()
                             : table == "Equipment" ? &equipment.emplace_back()
                             : table == "Pump"      ? &pumps.emplace_back()
                                                    : nullptr;
                } else if (depth == 2) {
                    column = name;
                    text.clear();
                }
            } else if (type == XML_READER_TYPE_TEXT && record != nullptr) {
                text = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
            } else if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == 2 && record != nullptr) {
                if (column == "KivID") Parse(text, record->Id);
                else if (column == "KivClassName") record->ClassName = text;
                else if (column == "KivStatus") Parse(text, record->Status);
                else if (column == "KivRevision") Parse(text, record->Revision);
                else if (column == "KivGuid") record->Guid = ParseGuid(reinterpret_cast<const unsigned char*>(text.c_str()));
                else if (column == "KivTimestamp") Parse(text, record->Timestamp);
                else if (column == "Tag") record->Tag = text;
                else if (column == "Weight") Parse(text, record->Weight);
                else if (column == "Level") Parse(text, record->Level);
                else if (column == "Active") record->Active = text == "True";
                else if (column == "Area") record->Area = text;
                else if (column == "Flow") Parse(text, record->Flow);
                else if (column == "Head") Parse(text, record->Head);
                else if (column == "Speed") Parse(text, record->Speed);
                else if (column == "Rated") record->Rated = text == "True";
                else if (column == "Model") record->Model = text;
            }
        }
        xmlFreeTextReader(reader);
        if (pumps.size() != static_cast<std::size_t>(count)) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(bases.data());
    }
}

void WriteXml100k(benchmark::State& state) { WriteXmlOf(state, kObjects); }
void Baseline_WriteXml100k(benchmark::State& state) { PlainWriteXmlOf(state, kObjects); }
void OpenXml100k(benchmark::State& state) { OpenXmlOf(state, kObjects); }
void Baseline_OpenXml100k(benchmark::State& state) { PlainOpenXmlOf(state, kObjects); }
void WriteXml1M(benchmark::State& state) { WriteXmlOf(state, kMillion); }
void Baseline_WriteXml1M(benchmark::State& state) { PlainWriteXmlOf(state, kMillion); }
void OpenXml1M(benchmark::State& state) { OpenXmlOf(state, kMillion); }
void Baseline_OpenXml1M(benchmark::State& state) { PlainOpenXmlOf(state, kMillion); }

// The figures at 1,000,000 objects take about two minutes and 8 GB (the export's source caches every
// object): they run only when KIV_BENCH_LARGE is set.
const bool kLargeRegistered = [] {
    if (std::getenv("KIV_BENCH_LARGE") == nullptr) return false;
    using Figure = void (*)(benchmark::State&);
    const std::pair<const char*, Figure> figures[] = {
        {"FullCopy1M", FullCopy1M}, {"Baseline_FullCopy1M", Baseline_FullCopy1M},
        {"WriteXml1M", WriteXml1M}, {"Baseline_WriteXml1M", Baseline_WriteXml1M},
        {"OpenXml1M", OpenXml1M},   {"Baseline_OpenXml1M", Baseline_OpenXml1M}};
    for (const auto& [name, figure] : figures)
        benchmark::RegisterBenchmark(name, figure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    return true;
}();

}  // namespace

BENCHMARK(FullCopy100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_FullCopy100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(CopyIds100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_CopyIds100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(FullCopyProgress100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_FullCopyProgress100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(WriteXml100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_WriteXml100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(OpenXml100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_OpenXml100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
