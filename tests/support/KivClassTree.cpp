/*
 * Defines three classes, each derived from the one before, for tests to work on. The constructor
 * runs DefineOn on its own database, then finds the tables by name and accepts the changes;
 * DefineOn alone leaves accepting to its caller.
 */
#include "support/KivClassTree.h"

#include <cstdint>

namespace KivTest {

const D::DataType& TypeOf(D::ValueKind kind) { return D::DataType::Of(kind); }

std::shared_ptr<DO::KivColumn> Column(const std::string& name, D::ValueKind kind, int length) {
    return std::make_shared<DO::KivColumn>(name, TypeOf(kind), length);
}

ClassTree::ClassTree() {
    DefineOn(*Db);
    // The lookups need the classes DefineOn has just added.
    Base = &Db->Tables()[DO::KivDatabase::KivBase];
    Equipment = &Db->Tables()["Equipment"];
    Pump = &Db->Tables()["Pump"];
    Centrifugal = &Db->Tables()["CentrifugalPump"];
    Db->AcceptChanges();
}

void ClassTree::DefineOn(DO::KivDatabase& db) {
    DO::KivTable& base = db.Tables()[DO::KivDatabase::KivBase];
    auto equipment = std::make_shared<DO::KivTable>("Equipment", &base, true);
    equipment->Columns().Add(Column("Tag", D::ValueKind::String, 20));
    equipment->Columns().Add(Column("Weight", D::ValueKind::Double));
    // Made without Column(), whose third parameter is a length: true would become a length of 1
    // there.
    equipment->Columns().Add(std::make_shared<DO::KivColumn>("Serial", TypeOf(D::ValueKind::Int32), true));
    db.Tables().Add(equipment);

    // Each base is passed as a raw pointer, so it is created and added before its subclass.
    auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
    auto flow = Column("Flow", D::ValueKind::Int32);
    flow->SetDefaultValue(D::Value(std::int32_t{7}));
    pump->Columns().Add(flow);
    pump->Columns().Add(Column("Rated", D::ValueKind::Boolean));
    db.Tables().Add(pump);

    auto centrifugal = std::make_shared<DO::KivTable>("CentrifugalPump", pump.get(), false);
    centrifugal->Columns().Add(Column("Stages", D::ValueKind::Int16));
    centrifugal->Columns().Add(Column("Impeller", D::ValueKind::String));
    db.Tables().Add(centrifugal);
}

std::shared_ptr<DO::KivRow> ClassTree::Add(DO::KivTable& table) {
    auto row = table.NewRow();
    // Add doesn't accept the row; that is left to the test.
    table.Rows().Add(row);
    return row;
}

}  // namespace KivTest
