/*
 * Builds the plant schema on a database and hands out raw pointers into it, so a Plant owns
 * nothing and is usable only while that database and its tables live. Define creates the schema,
 * accepts it and ends in Bind, which looks the tables and types up by name. Bind alone serves a
 * database that already holds them. Add and Connect create rows and pipes through those pointers
 * without accepting them, so a test that needs unchanged rows must call AcceptChanges itself.
 */
#include "support/KivPlant.h"

#include "support/KivClassTree.h"

namespace KivTest {

Plant Plant::Define(DO::KivDatabase& db) {
    Plant plant;
    plant.Db = &db;
    DO::KivTable* base = &db.Tables()[DO::KivDatabase::KivBase];
    auto equipment = std::make_shared<DO::KivTable>("Equipment", base, true);
    equipment->Columns().Add(Column("Tag", D::ValueKind::String, 20));
    db.Tables().Add(equipment);
    auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
    pump->Columns().Add(Column("Flow", D::ValueKind::Int32));
    db.Tables().Add(pump);
    auto vessel = std::make_shared<DO::KivTable>("Vessel", equipment.get(), false);
    vessel->Columns().Add(Column("Volume", D::ValueKind::Double));
    db.Tables().Add(vessel);
    auto instrument = std::make_shared<DO::KivTable>("Instrument", base, false);
    instrument->Columns().Add(Column("Range", D::ValueKind::Double));
    db.Tables().Add(instrument);

    auto pipe = std::make_shared<DO::KivRelationshipType>("Pipe");
    // Roles refer to their class by name. Pump and Vessel derive from Equipment, so rows of both
    // can stand at either end of a pipe.
    pipe->RoleTypes().Add(std::make_shared<DO::KivRoleType>("From", "Equipment", DO::RoleCardinality::Many));
    pipe->RoleTypes().Add(std::make_shared<DO::KivRoleType>("To", "Equipment", DO::RoleCardinality::Many));
    pipe->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Diameter", D::DataType::Of(D::ValueKind::Double), 0));
    pipe->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Medium", D::DataType::Of(D::ValueKind::String), 40));
    db.RelationshipTypes().Add(pipe);

    auto control = std::make_shared<DO::KivRelationshipType>("Control");
    control->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Sensor", "Instrument", DO::RoleCardinality::One));
    control->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Actuated", "Pump", DO::RoleCardinality::Many));
    control->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Loop", "Equipment", DO::RoleCardinality::Many));
    control->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Gain", D::DataType::Of(D::ValueKind::Double), 0));
    db.RelationshipTypes().Add(control);
    // Accepted before any row exists, so the definitions are not among the changes a test later
    // accepts or rejects.
    db.AcceptChanges();
    return Bind(db);
}

Plant Plant::Bind(DO::KivDatabase& db) {
    Plant plant;
    plant.Db = &db;
    plant.Equipment = &db.Tables()["Equipment"];
    plant.Pump = &db.Tables()["Pump"];
    plant.Vessel = &db.Tables()["Vessel"];
    plant.Instrument = &db.Tables()["Instrument"];
    plant.Pipe = &db.RelationshipTypes()["Pipe"];
    plant.Control = &db.RelationshipTypes()["Control"];
    return plant;
}

std::int32_t Plant::Add(DO::KivTable& table, const std::string& tag) const {
    auto row = table.NewRow();
    // A class without a Tag column, such as Instrument, ignores the tag without an error. The tag
    // is set before the row is added, so the whole call reports one NewRow and no column update.
    if (!tag.empty() && table.ContainsColumn("Tag")) row->SetItem("Tag", D::Value(tag));
    table.Rows().Add(row);
    return row->RowId();
}

std::shared_ptr<DO::KivRelationship> Plant::Connect(std::int32_t from, std::int32_t to, double diameter,
                                                    const std::string& medium) const {
    auto pipe = Pipe->CreateRelationship({{"From", from}, {"To", to}});
    pipe->PropertyValues().SetItem("Diameter", D::Value(diameter));
    pipe->PropertyValues().SetItem("Medium", D::Value(medium));
    Pipe->Relationships().Add(pipe);
    return pipe;
}

}  // namespace KivTest
