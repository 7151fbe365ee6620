/*
 * Makes, fills and reads back the Pump database that the measurements share. Plant opens or
 * creates the file, AddObjects derives each property from the object's number alone, and
 * WrittenFile uses both to build one file per object count on first request. ReadRecords then
 * steps through such a file with SQLite's own calls and turns each row into a PumpRecord, relying
 * on the column order of kRecordColumns. AddObjects leaves its rows pending, so the caller has to
 * call AcceptChanges before the file is read.
 */
#include "database/PumpPlant.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include <kiv/data/DataType.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTables.h>

namespace PumpPlant {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::Value;
using D::ValueKind;

// The process id keeps two runs at the same time from sharing a file; the purpose keeps the files
// of one run apart.
std::string DatabaseFile(const std::string& purpose) {
    return (std::filesystem::temp_directory_path() /
            ("kiv-bench-database-" + purpose + "-" + std::to_string(getpid()) + ".db"))
        .string();
}

// SQLite may leave a journal, write-ahead log or shared-memory file beside the database, and a
// stale one must not meet a new database of the same name. Removing a name that does not exist is
// no error, so this can run before the file is first made.
void RemoveDatabase(const std::string& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
}

// The offset keeps the tags at one length up to object 899,999: object 7 gives "P-100007", while
// object 1,000,000 gives "P-1100000".
std::string TagOf(std::int32_t i) { return "P-" + std::to_string(100000 + i); }
// The remainder makes the values repeat: object 85 is in "Area 5", as are objects 5 and 45.
std::string AreaOf(std::int32_t i) { return "Area " + std::to_string(i % 40); }
std::string ModelOf(std::int32_t i) { return "M-" + std::to_string(i % 100); }

namespace {

DO::DbEngine::KivDatabaseLink LinkTo(const std::string& file) {
    DO::DbEngine::KivDatabaseLink link("plant");
    link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
    link.Add("Data Source", Value(file));
    return link;
}

std::shared_ptr<DO::KivColumn> Column(const char* name, ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length);
}

}  // namespace

// Whether the file exists decides the path, so a leftover file is opened with its old content and
// not made anew. Pump is a plain pointer to a table held by Db and must not be used after Db is
// gone.
Plant::Plant(const std::string& file) {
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

// Numbering starts at 1 so that the filter "Flow >= 1" keeps every object. Object 6, for example,
// gets Weight 3.0, Level 6, Active true, Flow 6, Head 1.5, Speed 1450 and Rated true.
// SociSession::BuildAndInsert repeats these formulas, so a change here has to be made there too.
void Plant::AddObjects(std::int32_t count) {
    for (std::int32_t i = 1; i <= count; ++i) {
        auto row = Pump->NewRow();
        row->SetItem("Tag", Value(TagOf(i)));
        row->SetItem("Weight", Value(i * 0.5));
        row->SetItem("Level", Value(i % 7));
        row->SetItem("Active", Value(i % 2 == 0));
        row->SetItem("Area", Value(AreaOf(i)));
        row->SetItem("Flow", Value(i));
        row->SetItem("Head", Value(i * 0.25));
        row->SetItem("Speed", Value(1450 + i % 3));
        row->SetItem("Rated", Value(i % 3 == 0));
        row->SetItem("Model", Value(ModelOf(i)));
        Pump->Rows().Add(row);
    }
}

namespace {

// Owns one generated file from construction to destruction. It cannot be copied, because the
// destructor of either copy would delete the file under the other.
class WrittenDatabase {
public:
    explicit WrittenDatabase(std::int32_t count) : m_file(DatabaseFile("written-" + std::to_string(count))) {
        // Without this, Plant would open a file left under the same name and the new objects would
        // be added to the old ones.
        RemoveDatabase(m_file);
        Plant plant(m_file);
        plant.AddObjects(count);
        plant.Db->AcceptChanges();
    }
    ~WrittenDatabase() { RemoveDatabase(m_file); }
    WrittenDatabase(const WrittenDatabase&) = delete;
    WrittenDatabase& operator=(const WrittenDatabase&) = delete;
    const std::string& File() const { return m_file; }

private:
    std::string m_file;
};

}  // namespace

// The static map keeps each file until the program ends, so the returned reference stays valid
// when other counts are added. If building a file throws, its entry stays null and the next call
// tries again.
const std::string& WrittenFile(std::int32_t count) {
    static std::map<std::int32_t, std::unique_ptr<WrittenDatabase>> written;
    auto& file = written[count];
    if (!file) file = std::make_unique<WrittenDatabase>(count);
    return file->File();
}

std::vector<std::string> SchemaOf(const std::string& file) {
    std::vector<std::string> statements;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    // Descending type order puts views before tables and tables before indexes; rowid keeps the
    // stored order within a type. The null test leaves out the indexes SQLite makes by itself,
    // which have no statement.
    sqlite3_prepare_v2(db,
                       "select sql from sqlite_master where sql is not null and tbl_name in ('KivBase', 'Equipment', "
                       "'Pump', 'KivBase_KIV', 'Equipment_KIV', 'Pump_KIV') order by type desc, rowid",
                       -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
        statements.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (statements.empty()) throw std::runtime_error("no class tables in " + file);
    return statements;
}

// ReadRecords addresses these columns by position, 0 to 15, and ReadRecordsWithSoci lists its
// targets in the same order, so a change here must be made in both.
const char* const kRecordColumns =
    "\"KivID\",\"KivClassName\",\"KivStatus\",\"KivRevision\",\"KivGuid\",\"KivTimestamp\",\"Tag\",\"Weight\","
    "\"Level\",\"Active\",\"Area\",\"Flow\",\"Head\",\"Speed\",\"Rated\",\"Model\"";

// Writes exactly 36 characters, 32 digits and 4 hyphens, and no terminating zero. Bytes are taken
// in array order, high half first: 0xA5 becomes "a5".
void FormatGuid(const std::array<std::uint8_t, 16>& bytes, char* text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *text++ = '-';
        *text++ = kHex[bytes[i] >> 4];
        *text++ = kHex[bytes[i] & 0x0F];
    }
}

namespace {

std::uint8_t HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw std::runtime_error("not a GUID");
}

// The length comes from SQLite and not from a search for the terminating zero.
std::string Text(sqlite3_stmt* statement, int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

// A hyphen is skipped wherever it stands before a pair of digits, so text without hyphens is read
// as well. The pair "a5" gives 10 << 4 | 5 = 165. Other characters make HexDigit throw.
std::array<std::uint8_t, 16> ParseGuid(const unsigned char* text) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        if (*text == '-') ++text;
        bytes[i] = static_cast<std::uint8_t>(HexDigit(text[0]) << 4 | HexDigit(text[1]));
        text += 2;
    }
    return bytes;
}

std::vector<PumpRecord> ReadRecords(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. A connection
        // whose opening failed still has to be closed.
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    sqlite3_stmt* select = nullptr;
    const std::string text = std::string("select ") + kRecordColumns + " from \"Pump_KIV\" where \"Flow\" >= ?";
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &select, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    // Parameters count from 1, while the result columns below count from 0. The bound value
    // matches the limit in kFilter.
    sqlite3_bind_int(select, 1, 1);
    std::vector<PumpRecord> records;
    // Kept outside the loop, because the last code tells a finished select from one broken off by
    // an error.
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        PumpRecord& record = records.emplace_back();
        record.Id = sqlite3_column_int64(select, 0);
        record.ClassName = Text(select, 1);
        record.Status = static_cast<std::int16_t>(sqlite3_column_int(select, 2));
        record.Revision = static_cast<std::int16_t>(sqlite3_column_int(select, 3));
        record.Guid = ParseGuid(sqlite3_column_text(select, 4));
        record.Timestamp = sqlite3_column_int64(select, 5);
        record.Tag = Text(select, 6);
        record.Weight = sqlite3_column_double(select, 7);
        record.Level = sqlite3_column_int(select, 8);
        record.Active = sqlite3_column_int(select, 9) != 0;
        record.Area = Text(select, 10);
        record.Flow = sqlite3_column_int(select, 11);
        record.Head = sqlite3_column_double(select, 12);
        record.Speed = sqlite3_column_int(select, 13);
        record.Rated = sqlite3_column_int(select, 14) != 0;
        record.Model = Text(select, 15);
    }
    // Statement and connection are released before the check, so the exception leaks neither; the
    // statement goes first, since sqlite3_close refuses a connection with open statements.
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error("the select did not end");
    return records;
}

}  // namespace PumpPlant
