// A small class tree in an in-memory database, shared by the schema, row, database and storage
// tests:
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

const D::DataType& TypeOf(D::ValueKind kind);

// A column of the type and length, to add to a class.
std::shared_ptr<DO::KivColumn> Column(const std::string& name, D::ValueKind kind, int length = 0);

struct ClassTree {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("tree");
    DO::KivTable* Base = nullptr;
    DO::KivTable* Equipment = nullptr;
    DO::KivTable* Pump = nullptr;
    DO::KivTable* Centrifugal = nullptr;

    // The tree on a database of its own, accepted.
    ClassTree();

    // Adds the classes of the tree to the database, without accepting them.
    static void DefineOn(DO::KivDatabase& db);

    // A new row of the class, added.
    std::shared_ptr<DO::KivRow> Add(DO::KivTable& table);
};

}  // namespace KivTest
