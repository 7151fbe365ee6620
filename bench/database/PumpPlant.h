// The objects every figure of this program works on: the class Pump, two levels below "KivBase"
// (KivBase <- Equipment <- Pump), with ten properties of mixed types (five on Equipment, five on
// Pump), in a project database on a SQLite file. The values of object i are the same for the
// library and for every baseline.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/schema/KivTable.h>

namespace PumpPlant {

constexpr std::int32_t kObjects = 100'000;
// The filter every load applies: it keeps every object.
constexpr const char* kFilter = "Flow >= 1";

// A file name in the temporary folder (TMPDIR; on a tmpfs the figures leave the disk's syncs out),
// unique to this process and purpose.
std::string DatabaseFile(const std::string& purpose);
void RemoveDatabase(const std::string& file);

// The texts of object i's properties; short enough to need no allocation of their own.
std::string TagOf(std::int32_t i);
std::string AreaOf(std::int32_t i);
std::string ModelOf(std::int32_t i);

// The class tree in a project database on the file: made there when the file does not exist
// (with no objects), opened otherwise.
struct Plant {
    std::unique_ptr<Veltrane::Oristal::DataObjects::KivDatabase> Db;
    Veltrane::Oristal::DataObjects::KivTable* Pump = nullptr;

    explicit Plant(const std::string& file);
    // Makes objects 1 to count as a host writes them: NewRow, the ten properties by name,
    // Rows().Add. They are accepted by Db->AcceptChanges().
    void AddObjects(std::int32_t count);
};

// A file holding objects 1 to count written by the library; made once per count and removed when
// the program ends.
const std::string& WrittenFile(std::int32_t count);

// The statements the library made for the class tables and views, for a baseline to repeat.
std::vector<std::string> SchemaOf(const std::string& file);

// One object's values as a plain program keeps them.
struct PumpRecord {
    std::int64_t Id = 0;
    std::string ClassName;
    std::int16_t Status = 0;
    std::int16_t Revision = 0;
    std::array<std::uint8_t, 16> Guid{};
    std::int64_t Timestamp = 0;
    std::string Tag;
    double Weight = 0;
    std::int32_t Level = 0;
    bool Active = false;
    std::string Area;
    std::int32_t Flow = 0;
    double Head = 0;
    std::int32_t Speed = 0;
    bool Rated = false;
    std::string Model;
};

// The columns of the class's view in the order PumpRecord holds them, for a select list.
extern const char* const kRecordColumns;

// The heads of the INSERTs of the three levels' tables, each with six columns, up to "values ".
inline constexpr const char* kBaseHead =
    "insert into \"KivBase\" (\"KivID\",\"KivClassName\",\"KivStatus\",\"KivRevision\",\"KivGuid\",\"KivTimestamp\") "
    "values ";
inline constexpr const char* kEquipmentHead =
    "insert into \"Equipment\" (\"KivID\",\"Tag\",\"Weight\",\"Level\",\"Active\",\"Area\") values ";
inline constexpr const char* kPumpHead = "insert into \"Pump\" (\"KivID\",\"Flow\",\"Head\",\"Speed\",\"Rated\",\"Model\") values ";

// The GUID's text as the library stores it (lower-case hexadecimal, hyphenated), written to text
// (36 characters), and read back.
void FormatGuid(const std::array<std::uint8_t, 16>& bytes, char* text);
std::array<std::uint8_t, 16> ParseGuid(const unsigned char* text);

// The fastest raw read: opens the file, steps the filtered select on the class's view and keeps
// every object's values in the vector.
std::vector<PumpRecord> ReadRecords(const std::string& file);

}  // namespace PumpPlant
