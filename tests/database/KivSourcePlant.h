// A stored plant for copies and exports (on the plant model of support/KivPlant.h): attributes,
// an index, rows of three classes, pipes, a control loop over three roles and a pipe from a
// vessel to itself, all accepted; and what storage holds of a project database, to compare a
// copy with its source.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/schema/KivTableIndex.h>

#include "database/KivInformationSchema.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivTableAccess.h"
#include "support/KivPlant.h"

namespace KivTest {

// The stored rows of a table as sorted lines of "column=value" pairs (columns sorted by name
// without regard to case); an absent table holds nothing.
inline std::multiset<std::string> StoredRows(DO::KivDatabase& db, const std::string& table) {
    std::multiset<std::string> rows;
    DO::DbEngine::KivDbEngine& engine = *db.DBEngine();
    if (!engine.TableExists(table)) return rows;
    auto reader = engine.CreateCommand("select * from " + engine.ToIdentifier(table))->ExecuteReader();
    while (reader->Read()) {
        std::map<std::string, std::string> fields;
        for (std::int32_t i = 0; i < reader->FieldCount(); ++i)
            fields[Veltrane::Oristal::Common::CaseKey(reader->GetName(i))] = reader->GetValue(i).ToString();
        std::string line;
        for (const auto& [name, value] : fields) line += name + "=" + value + ";";
        rows.insert(line);
    }
    return rows;
}

// Everything a copy must carry over, by stored table: the metadata (classes, properties,
// attributes, relationship types, roles, indexes), the rows of every class, the relationships of
// every type and the row relations.
inline std::map<std::string, std::multiset<std::string>> StoredContent(DO::KivDatabase& db) {
    using IS = DO::KivInformationSchema;
    std::map<std::string, std::multiset<std::string>> content;
    for (std::string_view name : {IS::TABLES, IS::PROPERTIES, IS::TABLEATTRIBUTES, IS::COLUMNATTRIBUTES,
                                  IS::RELATIONSHIPTYPES, IS::ROLETYPES, IS::RELATIONSHIPPROPERTIES, IS::INDEXES,
                                  IS::INDEXCOLUMNS, IS::ROWRELATIONS})
        content[std::string(name)] = StoredRows(db, std::string(name));
    for (const auto& table : db.Tables()) content[table->Name()] = StoredRows(db, DO::KivTableAccess::PhysicalName(*table));
    for (const auto& type : db.RelationshipTypes())
        content[type->Name()] = StoredRows(db, DO::KivRelationshipTypeAccess::PhysicalName(*type));
    return content;
}

// The plant, defined on the database and accepted, with the ids of its objects and relationships.
struct SourcePlant {
    std::int32_t P1 = 0, P2 = 0, V1 = 0, Sensor = 0;
    std::int32_t PipeIn = 0, PipeOut = 0, SelfPipe = 0, Loop = 0;

    explicit SourcePlant(DO::KivDatabase& db) {
        Plant plant = Plant::Define(db);
        plant.Pump->SetTableAttribute("Icon", "pump.png", "System.String");
        plant.Equipment->SetColumnAttribute("Tag", "Caption", "Tag number");
        const DO::KivTableIndex index("Equipment_Tag", "Equipment", {"Tag"});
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
