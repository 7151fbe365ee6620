// A small plant model on any database, shared by the relationship tests:
//   KivBase <- Equipment (Tag: text 20) <- Pump (Flow: 32-bit)
//                                       <- Vessel (Volume: double)
//           <- Instrument (Range: double)
// and two relationship types:
//   "Pipe"    From (Equipment, Many), To (Equipment, Many); Diameter (double), Medium (text 40)
//   "Control" Sensor (Instrument, One), Actuated (Pump, Many), Loop (Equipment, Many); Gain (double)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kiv/data/DataType.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

namespace KivTest {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

struct Plant {
    DO::KivDatabase* Db = nullptr;
    DO::KivTable* Equipment = nullptr;
    DO::KivTable* Pump = nullptr;
    DO::KivTable* Vessel = nullptr;
    DO::KivTable* Instrument = nullptr;
    DO::KivRelationshipType* Pipe = nullptr;
    DO::KivRelationshipType* Control = nullptr;

    // Defines the classes and types on the database and accepts them.
    static Plant Define(DO::KivDatabase& db) {
        Plant plant;
        plant.Db = &db;
        DO::KivTable* base = &db.Tables()[DO::KivDatabase::KivBase];
        auto column = [](const std::string& name, D::ValueKind kind, int length = 0) {
            return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length);
        };
        auto equipment = std::make_shared<DO::KivTable>("Equipment", base, true);
        equipment->Columns().Add(column("Tag", D::ValueKind::String, 20));
        db.Tables().Add(equipment);
        auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
        pump->Columns().Add(column("Flow", D::ValueKind::Int32));
        db.Tables().Add(pump);
        auto vessel = std::make_shared<DO::KivTable>("Vessel", equipment.get(), false);
        vessel->Columns().Add(column("Volume", D::ValueKind::Double));
        db.Tables().Add(vessel);
        auto instrument = std::make_shared<DO::KivTable>("Instrument", base, false);
        instrument->Columns().Add(column("Range", D::ValueKind::Double));
        db.Tables().Add(instrument);

        auto pipe = std::make_shared<DO::KivRelationshipType>("Pipe");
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
        db.AcceptChanges();
        return Bind(db);
    }

    // The plant of a database that holds it (a reopened one).
    static Plant Bind(DO::KivDatabase& db) {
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

    // A new row of the class with the tag (when the class has one), added; its row id.
    std::int32_t Add(DO::KivTable& table, const std::string& tag = {}) const {
        auto row = table.NewRow();
        if (!tag.empty() && table.ContainsColumn("Tag")) row->SetItem("Tag", D::Value(tag));
        table.Rows().Add(row);
        return row->RowId();
    }

    // A pipe from one row to another, added.
    std::shared_ptr<DO::KivRelationship> Connect(std::int32_t from, std::int32_t to, double diameter = 0.1,
                                                 const std::string& medium = "water") const {
        auto pipe = Pipe->CreateRelationship({{"From", from}, {"To", to}});
        pipe->PropertyValues().SetItem("Diameter", D::Value(diameter));
        pipe->PropertyValues().SetItem("Medium", D::Value(medium));
        Pipe->Relationships().Add(pipe);
        return pipe;
    }
};

}  // namespace KivTest
