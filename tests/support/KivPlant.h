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
    static Plant Define(DO::KivDatabase& db);

    // The plant of a database that holds it (a reopened one).
    static Plant Bind(DO::KivDatabase& db);

    // A new row of the class with the tag (when the class has one), added; its row id.
    std::int32_t Add(DO::KivTable& table, const std::string& tag = {}) const;

    // A pipe from one row to another, added.
    std::shared_ptr<DO::KivRelationship> Connect(std::int32_t from, std::int32_t to, double diameter = 0.1,
                                                 const std::string& medium = "water") const;
};

}  // namespace KivTest
