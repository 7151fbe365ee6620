// A stored plant for copies and exports (on the plant model of support/KivPlant.h): attributes,
// an index, rows of three classes, pipes, a control loop over three roles and a pipe from a
// vessel to itself, all accepted.
#pragma once

#include <cstdint>

#include <kiv/data/Value.h>
#include <kiv/schema/KivTableIndex.h>

#include "support/KivPlant.h"

namespace KivTest {

struct SourcePlant {
    std::int32_t P1 = 0, P2 = 0, V1 = 0, Sensor = 0;
    std::int32_t PipeIn = 0, PipeOut = 0, SelfPipe = 0, Loop = 0;

    explicit SourcePlant(Veltrane::Oristal::DataObjects::KivDatabase& db) {
        Plant plant = Plant::Define(db);
        plant.Pump->SetTableAttribute("Icon", "pump.png", "System.String");
        plant.Equipment->SetColumnAttribute("Tag", "Caption", "Tag number");
        const Veltrane::Oristal::DataObjects::KivTableIndex index("Equipment_Tag", "Equipment", {"Tag"});
        db.CreateIndex(&index);
        P1 = plant.Add(*plant.Pump, "P-1");
        P2 = plant.Add(*plant.Pump, "P-2");
        V1 = plant.Add(*plant.Vessel, "V-1");
        Sensor = plant.Add(*plant.Instrument);
        PipeIn = plant.Connect(P1, V1, 0.25, "steam")->RelationshipId();
        PipeOut = plant.Connect(V1, P2, 0.1, "water")->RelationshipId();
        SelfPipe = plant.Connect(V1, V1, 0.05, "bypass")->RelationshipId();
        auto loop = plant.Control->CreateRelationship({{"Sensor", Sensor}, {"Actuated", P2}, {"Loop", V1}});
        loop->PropertyValues().SetItem("Gain", Veltrane::Oristal::Data::Value(1.5));
        plant.Control->Relationships().Add(loop);
        Loop = loop->RelationshipId();
        db.AcceptChanges();
    }
};

}  // namespace KivTest
