// A small class tree in an in-memory database, shared by the schema, row and database tests:
//   KivBase <- Equipment (Tag: text 20; Weight: double; Serial: counter)
//           <- Pump (Flow: 32-bit, default 7; Rated: bool)
//           <- CentrifugalPump (Stages: 16-bit; Impeller: text)
#pragma once

#include <memory>
#include <string>

#include <kiv/data/DataType.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

namespace KivTest {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

inline const D::DataType& TypeOf(D::ValueKind kind) { return D::DataType::Of(kind); }

inline std::shared_ptr<DO::KivColumn> Column(const std::string& name, D::ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, TypeOf(kind), length);
}

struct ClassTree {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("tree");
    DO::KivTable* Base = nullptr;
    DO::KivTable* Equipment = nullptr;
    DO::KivTable* Pump = nullptr;
    DO::KivTable* Centrifugal = nullptr;

    ClassTree() {
        Base = &Db->Tables()[DO::KivDatabase::KivBase];
        auto equipment = std::make_shared<DO::KivTable>("Equipment", Base, true);
        equipment->Columns().Add(Column("Tag", D::ValueKind::String, 20));
        equipment->Columns().Add(Column("Weight", D::ValueKind::Double));
        equipment->Columns().Add(std::make_shared<DO::KivColumn>("Serial", TypeOf(D::ValueKind::Int32), true));
        Db->Tables().Add(equipment);
        Equipment = equipment.get();

        auto pump = std::make_shared<DO::KivTable>("Pump", Equipment, false);
        auto flow = Column("Flow", D::ValueKind::Int32);
        flow->SetDefaultValue(D::Value(std::int32_t{7}));
        pump->Columns().Add(flow);
        pump->Columns().Add(Column("Rated", D::ValueKind::Boolean));
        Db->Tables().Add(pump);
        Pump = pump.get();

        auto centrifugal = std::make_shared<DO::KivTable>("CentrifugalPump", Pump, false);
        centrifugal->Columns().Add(Column("Stages", D::ValueKind::Int16));
        centrifugal->Columns().Add(Column("Impeller", D::ValueKind::String));
        Db->Tables().Add(centrifugal);
        Centrifugal = centrifugal.get();
        Db->AcceptChanges();
    }

    // A new row of the class, added.
    std::shared_ptr<DO::KivRow> Add(DO::KivTable& table) {
        auto row = table.NewRow();
        table.Rows().Add(row);
        return row;
    }
};

}  // namespace KivTest
