// The main example: a host program keeping a small plant model in a project database on an
// embedded SQLite file, or on a MariaDB/MySQL server.
//
//   kiv_demo [file]     the file must not exist yet; without one, a temporary file is used
//   kiv_demo --mysql    on the server the environment variable KIV_DEMO_MYSQL names
//                       ("Server=127.0.0.1;Port=3306;User Id=...;Password=..."), in a new database
//                       "kiv_demo_plant" (scripts/demo.sh --mysql starts a throwaway server for it)
//
// It creates the database, defines an equipment class tree (pumps and valves below "Equipment"
// below "KivBase") with properties of several types, a computed column, a unique tag and an
// index, and a relationship type of pipes connecting equipment (with a diameter and a medium on
// each pipe); adds a few thousand objects, connects every pump to a valve and accepts; then closes
// the database, opens it again, follows the pipes of a pump, selects with filters, edits and
// rejects, deletes valves with their pipes and accepts again, and reports what it did and what it
// found.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <kiv/data/DataType.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Value.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>
#include <kiv/schema/KivTableIndex.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::ValueKind;
using D::Value;

constexpr int kPumps = 2000;
constexpr int kValves = 1000;

std::shared_ptr<DO::KivColumn> Property(const std::string& name, ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length);
}

// Equipment (abstract): Tag (unique), Service, Weight, Installed, Serial (counter).
// Pump: Flow, Head, Stages, Running and the computed HydraulicPower; an index over Flow.
// Valve: Bore, Rating, Actuated.
void DefinePlantModel(DO::KivDatabase& db) {
    auto equipment = std::make_shared<DO::KivTable>("Equipment", &db.Tables()["KivBase"], true);
    auto tag = Property("Tag", ValueKind::String, 20);
    tag->SetIsUnique(true);
    equipment->Columns().Add(tag);
    equipment->Columns().Add(Property("Service", ValueKind::String, 60));
    equipment->Columns().Add(Property("Weight", ValueKind::Double));
    equipment->Columns().Add(Property("Installed", ValueKind::DateTime));
    equipment->Columns().Add(std::make_shared<DO::KivColumn>("Serial", D::DataType::Of(ValueKind::Int32), true));
    db.Tables().Add(equipment);

    auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
    pump->Columns().Add(Property("Flow", ValueKind::Double));
    pump->Columns().Add(Property("Head", ValueKind::Double));
    auto stages = Property("Stages", ValueKind::Int16);
    stages->SetDefaultValue(Value(std::int16_t{1}));
    pump->Columns().Add(stages);
    pump->Columns().Add(Property("Running", ValueKind::Boolean));
    // kW from m3/h and m of head, for water.
    pump->Columns().Add(
        std::make_shared<DO::KivColumn>("HydraulicPower", D::DataType::Of(ValueKind::Double), 0, "Flow * Head / 367"));
    db.Tables().Add(pump);

    auto valve = std::make_shared<DO::KivTable>("Valve", equipment.get(), false);
    valve->Columns().Add(Property("Bore", ValueKind::Int32));
    valve->Columns().Add(Property("Rating", ValueKind::String, 10));
    valve->Columns().Add(Property("Actuated", ValueKind::Boolean));
    db.Tables().Add(valve);

    const DO::KivTableIndex byFlow("IX_PumpFlow", "Pump", {"Flow"});
    db.CreateIndex(&byFlow);

    // Pipe: From and To, both any equipment; Diameter (mm) and Medium on each pipe.
    auto pipe = std::make_shared<DO::KivRelationshipType>("Pipe");
    pipe->RoleTypes().Add(std::make_shared<DO::KivRoleType>("From", "Equipment", DO::RoleCardinality::Many));
    pipe->RoleTypes().Add(std::make_shared<DO::KivRoleType>("To", "Equipment", DO::RoleCardinality::Many));
    pipe->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Diameter", D::DataType::Of(ValueKind::Int32), 0));
    pipe->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Medium", D::DataType::Of(ValueKind::String), 40));
    db.RelationshipTypes().Add(pipe);
}

// Small deterministic numbers, so that every run reports the same.
struct Numbers {
    std::uint32_t State = 12345;
    std::uint32_t Next(std::uint32_t bound) {
        State = State * 1103515245u + 12345u;
        return (State >> 8) % bound;
    }
};

void AddPlant(DO::KivDatabase& db) {
    Numbers numbers;
    DO::KivTable& pump = db.Tables()["Pump"];
    DO::KivTable& valve = db.Tables()["Valve"];
    const D::DateTime commissioned = D::DateTime::FromParts(2019, 4, 1);
    std::vector<std::int32_t> pumps;
    for (int i = 1; i <= kPumps; ++i) {
        auto row = pump.NewRow();
        row->SetItem("Tag", Value("P-" + std::to_string(1000 + i)));
        row->SetItem("Service", Value(i % 3 == 0 ? "cooling water" : "process feed"));
        row->SetItem("Weight", Value(150.0 + numbers.Next(900)));
        row->SetItem("Installed", Value(D::DateTime(commissioned.Ticks() + D::DateTime::TicksPerDay * numbers.Next(1500))));
        row->SetItem("Flow", Value(10.0 + numbers.Next(190)));
        row->SetItem("Head", Value(20.0 + numbers.Next(80)));
        row->SetItem("Stages", Value(static_cast<std::int16_t>(1 + numbers.Next(4))));
        row->SetItem("Running", Value(numbers.Next(4) != 0));
        pump.Rows().Add(row);
        pumps.push_back(row->RowId());
    }
    static const char* const ratings[] = {"PN10", "PN16", "PN40"};
    std::vector<std::int32_t> valves;
    for (int i = 1; i <= kValves; ++i) {
        auto row = valve.NewRow();
        row->SetItem("Tag", Value("V-" + std::to_string(1000 + i)));
        row->SetItem("Service", Value("isolation"));
        row->SetItem("Weight", Value(5.0 + numbers.Next(120)));
        row->SetItem("Bore", Value(static_cast<std::int32_t>(25 * (1 + numbers.Next(12)))));
        row->SetItem("Rating", Value(ratings[numbers.Next(3)]));
        row->SetItem("Actuated", Value(numbers.Next(2) == 0));
        valve.Rows().Add(row);
        valves.push_back(row->RowId());
    }

    // Every pump feeds one valve through a pipe; the valves take two pumps each.
    DO::KivRelationshipType& pipe = db.RelationshipTypes()["Pipe"];
    for (std::size_t i = 0; i < pumps.size(); ++i) {
        auto connection = pipe.CreateRelationship({{"From", pumps[i]}, {"To", valves[i % valves.size()]}});
        connection->PropertyValues().SetItem("Diameter", Value(static_cast<std::int32_t>(50 + 25 * numbers.Next(6))));
        connection->PropertyValues().SetItem("Medium", Value(i % 3 == 2 ? "cooling water" : "process feed"));
        pipe.Relationships().Add(connection);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Text(const Value& value) { return value.IsNull() ? "(none)" : value.ToString(); }

int Run(const DO::DbEngine::KivDatabaseLink& link, const std::string& where) {
    std::cout << "Project database " << where << "\n\n";
    {
        auto start = std::chrono::steady_clock::now();
        auto db = DO::KivDatabase::Create(&link);
        DefinePlantModel(*db);
        db->AcceptChanges();
        std::printf("Created the database and its plant model (revision %d) in %.2f s\n", db->SchemaRevision(),
                    Seconds(start));
        start = std::chrono::steady_clock::now();
        AddPlant(*db);
        db->AcceptChanges();
        std::printf("Added and accepted %d pumps, %d valves and %d pipes in %.2f s\n", kPumps, kValves, kPumps,
                    Seconds(start));
        db->Close();
    }

    auto db = DO::KivDatabase::Open(&link);
    std::cout << "\nOpened again. Classes:\n";
    for (const auto& table : db->Tables()) {
        std::cout << "  " << table->Name();
        if (table->BaseTable() != nullptr) std::cout << " : " << table->BaseTable()->Name();
        std::cout << (table->IsAbstract() ? " (abstract)" : "") << " -";
        for (const DO::KivColumn& column : table->Columns()) {
            std::cout << ' ' << column.Name();
            if (column.IsExpression()) std::cout << " = " << column.Expression();
        }
        std::cout << '\n';
    }
    for (const std::string& name : db->IndexNames(std::nullopt)) std::cout << "  index " << name << '\n';
    for (const auto& type : db->RelationshipTypes()) {
        std::cout << "  relationship " << type->Name() << " -";
        for (const auto& role : type->RoleTypes()) std::cout << ' ' << role->Name() << " (" << role->RelatedTable() << ')';
        for (const auto& property : type->Properties()) std::cout << ' ' << property->Name();
        std::cout << '\n';
    }

    // Follow the pipes of one pump, and back from the valve it feeds.
    DO::KivRelationshipType& pipe = db->RelationshipTypes()["Pipe"];
    const auto feed = db->Tables()["Pump"].Select("Tag = 'P-1003'");
    if (!feed.empty()) {
        const std::int32_t pumpId = feed.front()->RowId();
        for (const auto& connection : pipe.GetRelationships("From", pumpId)) {
            auto to = db->GetRow((*connection)["To"]);
            std::printf("\nPipe %d from %s to %s: %s mm, %s\n", connection->RelationshipId(),
                        Text(feed.front()->Item("Tag")).c_str(), to ? Text(to->Item("Tag")).c_str() : "?",
                        Text(connection->PropertyValues()["Diameter"]).c_str(),
                        Text(connection->PropertyValues()["Medium"]).c_str());
            std::cout << "  pumps feeding " << (to ? Text(to->Item("Tag")) : std::string("?")) << ':';
            for (std::int32_t feeder : pipe.FindRelatedRows("To", (*connection)["To"], "From"))
                if (auto row = db->GetRow(feeder)) std::cout << ' ' << Text(row->Item("Tag"));
            std::cout << '\n';
        }
    }

    DO::KivTable& pump = db->Tables()["Pump"];
    DO::KivTable& valve = db->Tables()["Valve"];
    auto start = std::chrono::steady_clock::now();
    const auto strong = pump.Select("Flow > 150 AND Running = TRUE");
    const auto high = valve.Select("Rating = 'PN40' AND Bore >= 200");
    std::printf("\nSelected %zu running pumps above 150 m3/h and %zu PN40 valves of 200 mm or more in %.2f s\n",
                strong.size(), high.size(), Seconds(start));
    if (!strong.empty()) {
        const auto& first = strong.front();
        std::printf("  first pump: %s, %s m3/h at %s m, %.1f kW, installed %s, serial %s\n", Text(first->Item("Tag")).c_str(),
                    Text(first->Item("Flow")).c_str(), Text(first->Item("Head")).c_str(),
                    first->Item("HydraulicPower").GetDouble(), Text(first->Item("Installed")).substr(0, 10).c_str(),
                    Text(first->Item("Serial")).c_str());
    }

    // Edit and reject: the loaded values come back.
    for (const auto& row : strong) row->SetItem("Flow", Value(row->Item("Flow").GetDouble() * 1.1));
    std::cout.flush();
    std::cout << "\nRaised the flow of those pumps by 10%: pending changes " << (db->HasChanges() ? "yes" : "no");
    db->RejectChanges();
    std::cout << "; rejected: pending changes " << (db->HasChanges() ? "yes" : "no") << ", first pump back at "
              << (strong.empty() ? std::string("-") : Text(strong.front()->Item("Flow"))) << " m3/h\n";

    // Delete and accept: the pipes of the valves go with them.
    const std::size_t pipesBefore = pipe.Select().size();
    for (const auto& row : high) row->Delete();
    db->AcceptChanges();
    std::cout << "Deleted those " << high.size() << " valves with " << pipesBefore - pipe.Select().size()
              << " pipes and accepted\n";
    db->Close();

    db = DO::KivDatabase::Open(&link);
    std::cout << "\nOpened again: " << db->Tables()["Pump"].Select().size() << " pumps, "
              << db->Tables()["Valve"].Select().size() << " valves, " << db->Tables()["Valve"].Select("Rating = 'PN40'").size()
              << " of them PN40, " << db->RelationshipTypes()["Pipe"].Select().size() << " pipes; schema revision "
              << db->SchemaRevision() << '\n';
    db->Close();
    return 0;
}

}  // namespace

// A link to a new database on the server KIV_DEMO_MYSQL names; its keywords become the link's
// parameters (the password among them, which the demo never prints).
bool MySqlLink(DO::DbEngine::KivDatabaseLink& link, std::string& where) {
    const char* server = std::getenv("KIV_DEMO_MYSQL");
    if (server == nullptr || *server == '\0') {
        std::cerr << "KIV_DEMO_MYSQL names no server (\"Server=...;Port=...;User Id=...;Password=...\").\n";
        return false;
    }
    link.SetDatabaseEngine(DO::KivDatabase::MySqlEngineClass);
    const D::Client::DbConnectionStringBuilder builder(server);
    std::string host = "127.0.0.1", port = "3306";
    for (const auto& entry : builder.Entries()) {
        link.Add(entry.Key, Value(entry.Value));
        if (entry.Key == "Server") host = entry.Value;
        if (entry.Key == "Port") port = entry.Value;
    }
    link.Add("Initial Catalog", Value("kiv_demo_plant"));
    where = "kiv_demo_plant on the MariaDB server " + host + ":" + port;
    return true;
}

int main(int argc, char** argv) {
    std::filesystem::path file;
    std::filesystem::path scratch;
    DO::DbEngine::KivDatabaseLink link("plant");
    std::string where;
    if (argc > 1 && std::string(argv[1]) == "--mysql") {
        if (!MySqlLink(link, where)) return 2;
    } else if (argc > 1) {
        file = argv[1];
        std::error_code error;
        if (std::filesystem::exists(file, error)) {
            std::cerr << file.string() << " exists already; give the name of a new file.\n";
            return 2;
        }
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "Cannot make a temporary directory.\n";
            return 1;
        }
        scratch = pattern;
        file = scratch / "plant.kdb";
    }
    if (!file.empty()) {
        link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
        link.Add("Data Source", Value(file.string()));
        where = file.string();
    }
    int status = 1;
    try {
        status = Run(link, where);
    } catch (const DO::KivException& failure) {
        std::cerr << "Failed: " << failure.what() << '\n';
        for (std::exception_ptr inner = failure.InnerException(); inner;) {
            try {
                std::rethrow_exception(inner);
            } catch (const DO::KivException& cause) {
                std::cerr << "  because: " << cause.what() << '\n';
                inner = cause.InnerException();
            } catch (const std::exception& cause) {
                std::cerr << "  because: " << cause.what() << '\n';
                inner = nullptr;
            }
        }
    } catch (const std::exception& failure) {
        std::cerr << "Failed: " << failure.what() << '\n';
    }
    if (!scratch.empty()) {
        std::error_code error;
        std::filesystem::remove_all(scratch, error);
    }
    return status;
}
