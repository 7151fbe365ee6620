// The metadata of a project database on a SQLite file: what a database writes comes back when it
// is opened again, run-time schema changes reach storage when they are accepted, and metadata
// saved by another database object is taken over.
#include <gtest/gtest.h>

#include <algorithm>

#include "data/DataType.h"
#include "database/KivInformationSchema.h"
#include "database/ProjectDatabaseSupport.h"
#include "dbclient/DbDataReader.h"
#include "dbengine/KivDbEngine.h"
#include "foundation/KivException.h"
#include "rows/KivRow.h"
#include "rows/KivRows.h"
#include "schema/KivColumn.h"
#include "schema/KivRelationshipType.h"
#include "schema/KivRelationshipTypes.h"
#include "schema/KivTable.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::ValueKind;
using DO::KivCompletionStatus;

std::shared_ptr<DO::KivColumn> Column(const std::string& name, ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length);
}

// Every value kind a property may have, with a default value of its own where it has one.
struct TypedProperty {
    const char* Name;
    ValueKind Kind;
    D::Value Default;
};

const std::vector<TypedProperty>& TypedProperties() {
    static const std::vector<TypedProperty> properties = {
        {"PBool", ValueKind::Boolean, D::Value(true)},
        {"PChar", ValueKind::Char, D::Value()},
        {"PSByte", ValueKind::SByte, D::Value(std::int8_t{-5})},
        {"PByte", ValueKind::Byte, D::Value(std::uint8_t{200})},
        {"PInt16", ValueKind::Int16, D::Value(std::int16_t{-300})},
        {"PUInt16", ValueKind::UInt16, D::Value(std::uint16_t{60000})},
        {"PInt32", ValueKind::Int32, D::Value(std::int32_t{-70000})},
        {"PUInt32", ValueKind::UInt32, D::Value(std::uint32_t{4000000000u})},
        {"PInt64", ValueKind::Int64, D::Value(std::int64_t{-9000000000})},
        {"PUInt64", ValueKind::UInt64, D::Value(std::uint64_t{18000000000000000000ull})},
        {"PSingle", ValueKind::Single, D::Value(1.5f)},
        {"PDouble", ValueKind::Double, D::Value(2.25)},
        {"PDecimal", ValueKind::Decimal, D::Value()},
        {"PDate", ValueKind::DateTime, D::Value(D::DateTime::FromParts(2020, 2, 29, 13, 14, 15))},
        {"PGuid", ValueKind::Guid, D::Value()},
        {"PText", ValueKind::String, D::Value("none")},
    };
    return properties;
}

// Equipment (abstract) below "KivBase" with a unique tag, an index and attributes; Pump below it
// with a computed column and every property type.
void DefinePlantModel(DO::KivDatabase& db) {
    auto equipment = std::make_shared<DO::KivTable>("Equipment", &db.Tables()["KivBase"], true);
    auto tag = Column("Tag", ValueKind::String, 40);
    tag->SetIsUnique(true);
    equipment->Columns().Add(tag);
    equipment->Columns().Add(Column("Weight", ValueKind::Double));
    equipment->Columns().Add(std::make_shared<DO::KivColumn>("Serial", D::DataType::Of(ValueKind::Int32), true));
    db.Tables().Add(equipment);
    equipment->SetTableAttribute("Category", "Rotating", "Text");
    equipment->SetColumnAttribute("Tag", "DisplayName", "Tag number");

    auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
    for (const auto& property : TypedProperties()) {
        auto column = Column(property.Name, property.Kind, property.Kind == ValueKind::String ? 30 : 0);
        if (!property.Default.IsMissing()) column->SetDefaultValue(property.Default);
        pump->Columns().Add(column);
    }
    auto flow = Column("Flow", ValueKind::Double);
    flow->SetCheckConstraint("Flow >= 0");
    pump->Columns().Add(flow);
    pump->Columns().Add(
        std::make_shared<DO::KivColumn>("FlowPerWeight", D::DataType::Of(ValueKind::Double), 0, "Flow / 2"));
    db.Tables().Add(pump);
    const DO::KivTableIndex byWeight("IX_Weight", "Equipment", {"Weight"});
    db.CreateIndex(&byWeight);
}

std::int64_t CountStored(DO::KivDatabase& db, const std::string& table) {
    auto reader = db.DBEngine()->GetReader(table, "", nullptr, nullptr, {}, false, {});
    std::int64_t count = 0;
    while (reader && reader->Read()) ++count;
    return count;
}

TEST(KivDatabaseStorage, AClassTreeWithEveryPropertyTypeComesBackWhenOpenedAgain) {
    KivTest::ProjectFiles files;
    {
        auto db = files.Create();
        DefinePlantModel(*db);
        db->AcceptChanges();
    }
    auto db = files.Open();
    ASSERT_TRUE(db->Tables().Contains("Equipment"));
    ASSERT_TRUE(db->Tables().Contains("Pump"));
    DO::KivTable& equipment = db->Tables()["Equipment"];
    DO::KivTable& pump = db->Tables()["Pump"];
    EXPECT_TRUE(equipment.IsAbstract());
    EXPECT_FALSE(pump.IsAbstract());
    EXPECT_EQ(equipment.BaseTable(), &db->Tables()["KivBase"]);
    EXPECT_EQ(pump.BaseTable(), &equipment);

    EXPECT_EQ(equipment.Columns().Item("Tag").Length(), 40);
    EXPECT_TRUE(equipment.Columns().Item("Tag").IsUnique());
    EXPECT_TRUE(equipment.Columns().Item("Serial").IsCounter());
    EXPECT_TRUE(db->Tables()["KivBase"].Columns().Item("KivClassName").IsSystem());
    for (const auto& property : TypedProperties()) {
        SCOPED_TRACE(property.Name);
        const DO::KivColumn& column = pump.Columns().Item(property.Name);
        EXPECT_EQ(column.ColumnType().Kind(), property.Kind);
        EXPECT_EQ(column.DefaultValue(), property.Default);
    }
    EXPECT_EQ(pump.Columns().Item("PText").Length(), 30);
    EXPECT_EQ(pump.Columns().Item("Flow").CheckConstraint(), "Flow >= 0");
    const DO::KivColumn& computed = pump.Columns().Item("FlowPerWeight");
    EXPECT_TRUE(computed.IsExpression());
    EXPECT_EQ(computed.Expression(), "Flow / 2");
    EXPECT_EQ(equipment.GetTableAttributeValue("Category"), "Rotating");
    EXPECT_EQ(pump.GetTableAttributeValue("Category"), "Rotating");
    EXPECT_EQ(equipment.GetColumnAttribute("Tag", "DisplayName"), "Tag number");
    ASSERT_TRUE(db->GetIndex("IX_Weight").has_value());
    EXPECT_EQ(db->GetIndex("IX_Weight")->Columns(), std::vector<std::string>{"Weight"});
    ASSERT_TRUE(db->RelationshipTypes().Contains("ReferenceRelationship"));
    EXPECT_EQ(db->RelationshipTypes()["ReferenceRelationship"].RoleTypes().Count(), 2);
    EXPECT_FALSE(db->HasChanges());
}

// Classes, columns and indexes made at run time reach storage when they are accepted; a class's
// table (with its view and indexes) when its first rows are saved.
TEST(KivDatabaseStorage, RunTimeSchemaChangesWaitForTheAcceptAndTablesForTheFirstRows) {
    KivTest::ProjectFiles files;
    auto db = files.Create();
    DO::DbEngine::KivDbEngine& engine = *db->DBEngine();
    auto valve = std::make_shared<DO::KivTable>("Valve", &db->Tables()["KivBase"], false);
    valve->Columns().Add(Column("Size", ValueKind::Int32));
    db->Tables().Add(valve);
    const DO::KivTableIndex bySize("IX_Size", "Valve", {"Size"});
    db->CreateIndex(&bySize);
    const std::int64_t classesBefore = CountStored(*db, "KivTables");
    EXPECT_EQ(CountStored(*db, "KivIndexes"), 0);

    db->AcceptChanges();
    EXPECT_EQ(CountStored(*db, "KivTables"), classesBefore + 1);
    EXPECT_EQ(CountStored(*db, "KivIndexes"), 1);
    EXPECT_FALSE(engine.TableExists("Valve"));

    auto row = valve->NewRow();
    row->SetItem("Size", D::Value(std::int32_t{50}));
    valve->Rows().Add(row);
    db->AcceptChanges();
    EXPECT_TRUE(engine.TableExists("Valve"));
    EXPECT_TRUE(engine.TableExists(engine.MakeViewName("Valve")));
    EXPECT_TRUE(engine.IndexExists("IX_Size", "Valve"));

    // Columns of a class whose table exists: stored ones alter the table when accepted; a
    // computed one never has a physical column, also when it is removed again.
    valve->Columns().Add(Column("Rating", ValueKind::String, 10));
    valve->Columns().Add(std::make_shared<DO::KivColumn>("Double", D::DataType::Of(ValueKind::Int32), 0, "Size * 2"));
    EXPECT_FALSE(engine.ColumnExists("Valve", "Rating"));
    db->AcceptChanges();
    EXPECT_TRUE(engine.ColumnExists("Valve", "Rating"));
    EXPECT_FALSE(engine.ColumnExists("Valve", "Double"));
    valve->Columns().Remove("Double");
    valve->Columns().Remove("Rating");
    db->AcceptChanges();
    EXPECT_FALSE(engine.ColumnExists("Valve", "Rating"));
    EXPECT_TRUE(engine.ColumnExists("Valve", "Size"));
    db->Close();

    auto reopened = files.Open();
    DO::KivTable& stored = reopened->Tables()["Valve"];
    EXPECT_TRUE(stored.Columns().Contains("Size"));
    EXPECT_FALSE(stored.Columns().Contains("Rating"));
    EXPECT_FALSE(stored.Columns().Contains("Double"));
    EXPECT_EQ(reopened->Tables()["Valve"].Select().size(), 1u);
}

}  // namespace
