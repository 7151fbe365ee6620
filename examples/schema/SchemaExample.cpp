// Builds a schema on a new SQLite file (the argument): a class hierarchy with unique, default,
// length-limited and not-null properties, an expression column, an index, and a relationship type
// with roles, cardinalities and a property; stores two objects and a relationship between them,
// opens the file again and prints what it finds. The part between the "schema" markers is the
// README's schema snippet, word for word (scripts/test.sh compares them).
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <kiv/kiv.h>

using namespace Veltrane::Oristal;
using DataObjects::KivColumn, DataObjects::KivDatabase, DataObjects::KivTable;
using Data::DataType, Data::Value, Data::ValueKind;

namespace {

void DefineSchema(KivDatabase& db) {
    // [schema]
    // Equipment (abstract) below the principal base class KivBase, Pump and Valve below Equipment.
    auto equipment = std::make_shared<KivTable>("Equipment", &db.Tables()["KivBase"], /*isAbstract*/ true);
    auto tag = std::make_shared<KivColumn>("Tag", DataType::Of(ValueKind::String), 20);  // at most 20 characters
    tag->SetIsUnique(true);                                                               // no two objects share a tag
    equipment->Columns().Add(tag);
    // A counter: numbered by the database, never null, always unique.
    equipment->Columns().Add(std::make_shared<KivColumn>("Serial", DataType::Of(ValueKind::Int32), /*isCounter*/ true));
    db.Tables().Add(equipment);

    auto pump = std::make_shared<KivTable>("Pump", equipment.get(), false);
    pump->Columns().Add(std::make_shared<KivColumn>("Flow", DataType::Of(ValueKind::Double), 0));   // m3/h
    pump->Columns().Add(std::make_shared<KivColumn>("Head", DataType::Of(ValueKind::Double), 0));   // m
    auto stages = std::make_shared<KivColumn>("Stages", DataType::Of(ValueKind::Int16), 0);
    stages->SetDefaultValue(Value(std::int16_t{1}));                                                // a new pump has 1
    pump->Columns().Add(stages);
    // Computed from the row, never stored: kW of hydraulic power for water.
    pump->Columns().Add(std::make_shared<KivColumn>("Power", DataType::Of(ValueKind::Double), 0, "Flow * Head / 367"));
    db.Tables().Add(pump);

    auto valve = std::make_shared<KivTable>("Valve", equipment.get(), false);
    valve->Columns().Add(std::make_shared<KivColumn>("Rating", DataType::Of(ValueKind::String), 10));
    db.Tables().Add(valve);

    const DataObjects::KivTableIndex byFlow("IX_PumpFlow", "Pump", {"Flow"});
    db.CreateIndex(&byFlow);

    // A pipe runs from one piece of equipment to another; a valve closes at most one pipe
    // (cardinality One), equipment may have many pipes; each pipe has a diameter.
    auto pipe = std::make_shared<DataObjects::KivRelationshipType>("Pipe");
    pipe->RoleTypes().Add(std::make_shared<DataObjects::KivRoleType>("From", "Equipment", DataObjects::RoleCardinality::Many));
    pipe->RoleTypes().Add(std::make_shared<DataObjects::KivRoleType>("To", "Valve", DataObjects::RoleCardinality::One));
    pipe->Properties().Add(
        std::make_shared<DataObjects::KivRelationshipProperty>("Diameter", DataType::Of(ValueKind::Int32), 0));
    db.RelationshipTypes().Add(pipe);

    db.AcceptChanges();  // the whole schema in one transaction
    // [schema]
}

std::int32_t AddPump(KivDatabase& db) {
    KivTable& pump = db.Tables()["Pump"];
    auto row = pump.NewRow();
    row->SetItem("Tag", Value("P-101"));
    row->SetItem("Flow", Value(120.0));
    row->SetItem("Head", Value(45.0));
    pump.Rows().Add(row);
    return row->RowId();
}

std::int32_t AddValve(KivDatabase& db) {
    KivTable& valve = db.Tables()["Valve"];
    auto row = valve.NewRow();
    row->SetItem("Tag", Value("V-201"));
    row->SetItem("Rating", Value("PN16"));
    valve.Rows().Add(row);
    return row->RowId();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiv_schema_example <new database file>\n");
        return 2;
    }
    try {
        DataObjects::DbEngine::KivDatabaseLink link("schema");
        link.SetDatabaseEngine(KivDatabase::SQLiteEngineClass);
        link.Add("Data Source", Value(argv[1]));
        {
            auto db = KivDatabase::Create(&link);
            DefineSchema(*db);
            const std::int32_t pump = AddPump(*db);
            const std::int32_t valve = AddValve(*db);
            auto& pipe = db->RelationshipTypes()["Pipe"];
            auto connection = pipe.CreateRelationship({{"From", pump}, {"To", valve}});
            connection->PropertyValues().SetItem("Diameter", Value(std::int32_t{80}));
            pipe.Relationships().Add(connection);
            db->AcceptChanges();
            db->Close();
        }
        auto db = KivDatabase::Open(&link);
        const auto pumps = db->Tables()["Pump"].Select("Flow > 100");
        if (pumps.size() != 1) {
            std::fprintf(stderr, "schema example: %zu pumps found, 1 expected\n", pumps.size());
            return 1;
        }
        const auto& found = pumps.front();
        std::printf("%s: serial %s, %s stage(s), %.1f kW, %zu pipe(s)\n", found->Item("Tag").ToString().c_str(),
                    found->Item("Serial").ToString().c_str(), found->Item("Stages").ToString().c_str(),
                    found->Item("Power").GetDouble(), db->RelationshipTypes()["Pipe"].Select().size());
        return found->Item("Stages") == Value(std::int16_t{1}) && !found->Item("Serial").IsNull() ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "schema example: %s\n", failure.what());
        return 1;
    }
}
