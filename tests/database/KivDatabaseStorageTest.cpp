// The metadata of a project database on a SQLite file: what a database writes comes back when it
// is opened again, run-time schema changes reach storage when they are accepted, and metadata
// saved by another database object is taken over.
#include <gtest/gtest.h>

#include <algorithm>

#include <kiv/data/DataType.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivTable.h>
#include <kiv/schema/KivTableIndex.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivRelationshipProperty.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "database/ProjectDatabaseSupport.h"
#include "schema/KivTableAccess.h"
#include "support/KivClassTree.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
using DO::KivTableAccess;
namespace D = Veltrane::Oristal::Data;
using D::ValueKind;
using DO::KivCompletionStatus;

using KivTest::Column;

// Every value kind a property may have, with a default value of its own where it has one.
struct TypedProperty {
    const char* Name;
    ValueKind Kind;
    // An empty Value means the property has no default: DefinePlantModel then leaves the column's
    // default unset, and the reopened column is expected to report an empty default too.
    D::Value Default;
};

// The list is built once and handed out by reference, so the model that is written and the loop
// that checks it after reopening work from the same kinds and defaults.
const std::vector<TypedProperty>& TypedProperties() {
    // Several defaults lie outside the next narrower or the signed type: 60000 is over the Int16
    // limit of 32767, 4000000000 over the Int32 limit of 2147483647, and 18000000000000000000 over
    // the Int64 limit of about 9.22e18. A kind stored through the wrong integer type would come
    // back changed. 1.5 and 2.25 are exact in binary, so comparing them for equality is sound.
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
    // The base is given as a pointer into the table collection, so "KivBase" has to exist in the
    // database before this runs. The last argument makes the class abstract.
    auto equipment = std::make_shared<DO::KivTable>("Equipment", &db.Tables()["KivBase"], true);
    auto tag = Column("Tag", ValueKind::String, 40);
    tag->SetIsUnique(true);
    equipment->Columns().Add(tag);
    equipment->Columns().Add(Column("Weight", ValueKind::Double));
    // The last argument makes this a counter column, which the reopening test reads back with
    // IsCounter.
    equipment->Columns().Add(std::make_shared<DO::KivColumn>("Serial", D::DataType::Of(ValueKind::Int32), true));
    db.Tables().Add(equipment);
    equipment->SetTableAttribute("Category", "Rotating", "Text");
    equipment->SetColumnAttribute("Tag", "DisplayName", "Tag number");

    auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
    for (const auto& property : TypedProperties()) {
        // Only the text property gets a length, 30; the other kinds pass 0.
        auto column = Column(property.Name, property.Kind, property.Kind == ValueKind::String ? 30 : 0);
        if (!property.Default.IsMissing()) column->SetDefaultValue(property.Default);
        pump->Columns().Add(column);
    }
    auto flow = Column("Flow", ValueKind::Double);
    flow->SetCheckConstraint("Flow >= 0");
    pump->Columns().Add(flow);
    // The fourth argument is the expression that makes the column computed. It names another
    // column of the class, Flow, which is added just before.
    pump->Columns().Add(
        std::make_shared<DO::KivColumn>("FlowPerWeight", D::DataType::Of(ValueKind::Double), 0, "Flow / 2"));
    db.Tables().Add(pump);
    const DO::KivTableIndex byWeight("IX_Weight", "Equipment", {"Weight"});
    // Like the classes above, the index is only pending here. Nothing of the model is in storage
    // until the caller runs AcceptChanges.
    db.CreateIndex(&byWeight);
}

// Counts by asking the engine for the stored rows, past the database object's own tables, so
// pending changes in memory do not show. A null reader also gives 0, so a zero alone does not
// prove that the table exists.
std::int64_t CountStored(DO::KivDatabase& db, const std::string& table) {
    auto reader = db.DBEngine()->GetReader(table, "", nullptr, nullptr, {}, false, {});
    std::int64_t count = 0;
    while (reader && reader->Read()) ++count;
    return count;
}

// The cases that hold on every engine of the list.
class DatabaseStorage : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    // A skip raised in SetUp keeps the test body from running, so no case needs its own check for
    // an engine that is not available on this machine.
    void SetUp() override {
        if (!KivTest::ProjectFiles(&GetParam()).Available()) GTEST_SKIP() << GetParam().Name << " cannot run here";
    }
};

// Each TEST_P below runs once for every engine in this list. The plain TEST cases of the other
// suite are not repeated and use ProjectFiles without an engine.
INSTANTIATE_TEST_SUITE_P(Engines, DatabaseStorage, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
                         KivTest::EngineName);

// The writing database lives in an inner scope and is gone before the file is opened again, so
// what is checked has to come from storage and not from objects still in memory.
TEST_P(DatabaseStorage, AClassTreeWithEveryPropertyTypeComesBackWhenOpenedAgain) {
    KivTest::ProjectFiles files(&GetParam());
    {
        auto db = files.Create();
        DefinePlantModel(*db);
        db->AcceptChanges();
    }
    auto db = files.Open();
    // These two stop the test when a class is missing, because the references taken next are used
    // by all the checks that follow.
    ASSERT_TRUE(db->Tables().Contains("Equipment"));
    ASSERT_TRUE(db->Tables().Contains("Pump"));
    DO::KivTable& equipment = db->Tables()["Equipment"];
    DO::KivTable& pump = db->Tables()["Pump"];
    EXPECT_TRUE(equipment.IsAbstract());
    EXPECT_FALSE(pump.IsAbstract());
    // Compares addresses: the base of a reopened class has to be the very object in this
    // database's table collection, not an equal copy of it.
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
    // The model sets Category on Equipment only, so Pump has to find the value through its base
    // class.
    EXPECT_EQ(pump.GetTableAttributeValue("Category"), "Rotating");
    EXPECT_EQ(equipment.GetColumnAttribute("Tag", "DisplayName"), "Tag number");
    // The optional is dereferenced on the next line, so an absent index must end the test here.
    ASSERT_TRUE(db->GetIndex("IX_Weight").has_value());
    EXPECT_EQ(db->GetIndex("IX_Weight")->Columns(), std::vector<std::string>{"Weight"});
    // DefinePlantModel does not define this type; a database made by Create already has it, with
    // its two roles.
    ASSERT_TRUE(db->RelationshipTypes().Contains("ReferenceRelationship"));
    EXPECT_EQ(db->RelationshipTypes()["ReferenceRelationship"].RoleTypes().Count(), 2);
    // Building the schema from storage must not count as editing it, or a database that was only
    // opened would have something to save.
    EXPECT_FALSE(db->HasChanges());
}

// Classes, columns and indexes made at run time reach storage when they are accepted; a class's
// table (with its view and indexes) when its first rows are saved.
TEST_P(DatabaseStorage, RunTimeSchemaChangesWaitForTheAcceptAndTablesForTheFirstRows) {
    KivTest::ProjectFiles files(&GetParam());
    auto db = files.Create();
    DO::DbEngine::KivDbEngine& engine = *db->DBEngine();
    auto valve = std::make_shared<DO::KivTable>("Valve", &db->Tables()["KivBase"], false);
    valve->Columns().Add(Column("Size", ValueKind::Int32));
    db->Tables().Add(valve);
    const DO::KivTableIndex bySize("IX_Size", "Valve", {"Size"});
    db->CreateIndex(&bySize);
    // Taken after the class was added in memory. That the count is exactly one higher after the
    // accept shows both that adding wrote nothing and that accepting wrote one class.
    const std::int64_t classesBefore = CountStored(*db, "KivTables");
    EXPECT_EQ(CountStored(*db, "KivIndexes"), 0);

    db->AcceptChanges();
    EXPECT_EQ(CountStored(*db, "KivTables"), classesBefore + 1);
    EXPECT_EQ(CountStored(*db, "KivIndexes"), 1);
    // The definition is stored by now, but the class has no rows yet, so it has no table of its
    // own.
    EXPECT_FALSE(engine.TableExists("Valve"));

    auto row = valve->NewRow();
    row->SetItem("Size", D::Value(std::int32_t{50}));
    valve->Rows().Add(row);
    // This accept saves the first row, and with it makes the table, the view and the index that
    // was accepted earlier without a table to stand on.
    db->AcceptChanges();
    EXPECT_TRUE(engine.TableExists("Valve"));
    EXPECT_TRUE(engine.TableExists(engine.MakeViewName("Valve")));
    EXPECT_TRUE(engine.IndexExists("IX_Size", "Valve"));

    // Columns of a class whose table exists: stored ones alter the table when accepted; a
    // computed one never has a physical column, also when it is removed again.
    valve->Columns().Add(Column("Rating", ValueKind::String, 10));
    valve->Columns().Add(std::make_shared<DO::KivColumn>("Double", D::DataType::Of(ValueKind::Int32), 0, "\"Size\" * 2"));
    // The table exists, yet adding the column touched only memory. The physical column comes with
    // the accept below.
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
    // The row was saved before the table was altered twice, once to add Rating and once to remove
    // it, and must have survived both.
    EXPECT_EQ(reopened->Tables()["Valve"].Select().size(), 1u);
}

// Two database objects on one file: what one saves, the other takes over when it synchronizes.
TEST_P(DatabaseStorage, SynchronizingTakesOverClassesAndColumnsAnotherDatabaseSaved) {
    KivTest::ProjectFiles files(&GetParam());
    {
        auto db = files.Create();
        DefinePlantModel(*db);
        db->AcceptChanges();
    }
    auto mine = files.Open();
    auto theirs = files.Open();
    // Filled by SchemaRevisionChanged with the revision found in storage, which is compared below
    // with the one the other database saved.
    std::int32_t stored = 0;
    EXPECT_FALSE(mine->SchemaRevisionChanged(stored));
    mine->SynchronizeMetadata();  // nothing to take over

    auto valve = std::make_shared<DO::KivTable>("Valve", &theirs->Tables()["Equipment"], false);
    valve->Columns().Add(Column("Bore", ValueKind::Int32));
    theirs->Tables().Add(valve);
    // The base of this class is itself still unsaved. Both go out in one accept, so the reader has
    // to handle a base and its derived class arriving together.
    auto gate = std::make_shared<DO::KivTable>("GateValve", valve.get(), false);
    theirs->Tables().Add(gate);
    theirs->Tables()["Pump"].Columns().Add(Column("Speed", ValueKind::Double));
    theirs->AcceptChanges();

    std::vector<std::string> added;
    // Subscribed before the synchronization so that the order of the events is recorded. A base
    // class must be announced before the classes derived from it, since those point to it.
    mine->SchemaChanged().Subscribe([&](DO::KivDatabase&, DO::KivSchemaChangedEventArgs& args) {
        if (args.DatabaseAction() == DO::KivDatabaseAction::TableAdded) added.push_back(args.Table()->Name());
    });
    // The check only reports the difference; the new classes arrive with the SynchronizeMetadata
    // call after it.
    EXPECT_TRUE(mine->SchemaRevisionChanged(stored));
    EXPECT_EQ(stored, theirs->SchemaRevision());
    mine->SynchronizeMetadata();
    EXPECT_EQ(mine->SchemaRevision(), theirs->SchemaRevision());
    EXPECT_EQ(added, (std::vector<std::string>{"Valve", "GateValve"}));
    ASSERT_TRUE(mine->Tables().Contains("GateValve"));
    // The derived class must hang below this database's own Valve, not below the object of the
    // database that saved it.
    EXPECT_EQ(mine->Tables()["GateValve"].BaseTable(), &mine->Tables()["Valve"]);
    EXPECT_TRUE(mine->Tables()["Valve"].Columns().Contains("Bore"));
    EXPECT_TRUE(mine->Tables()["Pump"].Columns().Contains("Speed"));
    // What was taken over is already in storage. If it counted as a pending change, the next
    // accept would try to save it a second time.
    EXPECT_FALSE(mine->HasChanges());

    // Another user removes a column and a derived class with its base: the derived class goes first.
    theirs->Tables()["Pump"].Columns().Remove("Speed");
    // The order matters: dropping a class that still has derived classes is refused with
    // TableHasDerivations, so GateValve has to go before Valve.
    theirs->DropTable("GateValve");
    theirs->DropTable("Valve");
    theirs->AcceptChanges();
    mine->SynchronizeMetadata();
    EXPECT_FALSE(mine->Tables().Contains("GateValve"));
    EXPECT_FALSE(mine->Tables().Contains("Valve"));
    EXPECT_FALSE(mine->Tables()["Pump"].Columns().Contains("Speed"));
    // A column from the original model is still there, so the synchronization removed the dropped
    // column and did not empty the class.
    EXPECT_TRUE(mine->Tables()["Pump"].Columns().Contains("PDouble"));
    EXPECT_FALSE(mine->HasChanges());
    mine->Close();
    EXPECT_FALSE(files.Open()->Tables().Contains("Valve"));
}

// Two database objects on one file: a select of one takes over what the other saved before it
// reads rows, without being asked to synchronize.
TEST(KivDatabaseStorage, ASelectTakesOverTheMetadataAnotherDatabaseSaved) {
    KivTest::ProjectFiles files;
    {
        auto db = files.Create();
        DefinePlantModel(*db);
        // Serves the last part of the test, where one database drops it and the other has to
        // notice.
        db->Tables().Add(std::make_shared<DO::KivTable>("Tank", &db->Tables()["Equipment"], false));
        db->AcceptChanges();
    }
    auto mine = files.Open();
    auto theirs = files.Open();
    // Both databases are at the same revision here, so this select has nothing to take over and
    // finds no rows.
    EXPECT_TRUE(mine->Tables()["Pump"].Select().empty());

    auto valve = std::make_shared<DO::KivTable>("Valve", &theirs->Tables()["Equipment"], false);
    valve->Columns().Add(Column("Bore", ValueKind::Int32));
    theirs->Tables().Add(valve);
    theirs->Tables()["Pump"].Columns().Add(Column("Speed", ValueKind::Double));
    const DO::KivTableIndex bySpeed("IX_Speed", "Pump", {"Speed"});
    // The index covers a column that is itself still pending, and the relationship type below
    // names the pending class Valve. One accept has to save them all, along with the row.
    theirs->CreateIndex(&bySpeed);
    auto feeds = std::make_shared<DO::KivRelationshipType>("Feeds");
    feeds->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Source", "Pump", DO::RoleCardinality::Many));
    feeds->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Target", "Valve", DO::RoleCardinality::Many));
    feeds->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Rate", D::DataType::Of(ValueKind::Double), 0));
    theirs->RelationshipTypes().Add(feeds);
    auto pump = theirs->Tables()["Pump"].NewRow();
    pump->SetItem("Speed", D::Value(1450.0));
    theirs->Tables()["Pump"].Rows().Add(pump);
    theirs->AcceptChanges();

    // The metadata must be taken over before the rows are read: without the new Speed column, the
    // row could not deliver its value of 1450.
    const auto rows = mine->Tables()["Pump"].Select();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ((*rows[0])["Speed"], D::Value(1450.0));
    EXPECT_EQ(mine->SchemaRevision(), theirs->SchemaRevision());
    ASSERT_TRUE(mine->Tables().Contains("Valve"));
    EXPECT_TRUE(mine->Tables()["Valve"].Columns().Contains("Bore"));
    EXPECT_TRUE(mine->IndexExists("IX_Speed"));
    ASSERT_TRUE(mine->RelationshipTypes().Contains("Feeds"));
    EXPECT_TRUE(mine->RelationshipTypes()["Feeds"].Properties().Contains("Rate"));
    EXPECT_FALSE(mine->HasChanges());

    // A class the other drops is gone from this database after its next select.
    theirs->DropTable("Tank");
    // Looking in the table collection does not ask storage, so the dropped class is still listed
    // until the next select.
    EXPECT_TRUE(mine->Tables().Contains("Tank"));
    // The select is on Valve, not on Tank: reading any one class brings the whole schema up to
    // date.
    EXPECT_EQ(mine->Tables()["Valve"].Select().size(), 0u);
    EXPECT_FALSE(mine->Tables().Contains("Tank"));
    EXPECT_FALSE(mine->HasChanges());
}

// The read of the stored schema revision that every select makes is prepared once for the
// connection: after the database reconnects it reads on the new connection, and what another
// database saved meanwhile is taken over by the next select.
TEST(KivDatabaseStorage, TheRevisionCheckOfASelectFollowsAReconnection) {
    KivTest::ProjectFiles files;
    {
        auto db = files.Create();
        DefinePlantModel(*db);
        db->AcceptChanges();
    }
    auto mine = files.Open();
    auto theirs = files.Open();
    // Makes the first revision check on the first connection, so that there is a prepared read
    // which the reconnection below has to replace.
    EXPECT_TRUE(mine->Tables()["Pump"].Select().empty());
    mine->Disconnect();
    mine->Connect();
    theirs->Tables()["Pump"].Columns().Add(Column("Speed", ValueKind::Double));
    theirs->AcceptChanges();
    // No rows exist, so the empty result proves little; the two checks after it show that the
    // select read the revision over the new connection.
    EXPECT_TRUE(mine->Tables()["Pump"].Select().empty());
    EXPECT_TRUE(mine->Tables()["Pump"].Columns().Contains("Speed"));
    EXPECT_EQ(mine->SchemaRevision(), theirs->SchemaRevision());
    // And again on the same connection.
    theirs->Tables()["Pump"].Columns().Add(Column("Stages", ValueKind::Int32));
    theirs->AcceptChanges();
    EXPECT_TRUE(mine->Tables()["Pump"].Select().empty());
    EXPECT_TRUE(mine->Tables()["Pump"].Columns().Contains("Stages"));
}

// A delete by id list that storage refuses is reported, never taken for one that happened: the
// repair of an audit and the drop of a class rely on it to roll back instead of committing half.
TEST_P(DatabaseStorage, ADeleteByIdListThatStorageRefusesFails) {
    KivTest::ProjectFiles files(&GetParam());
    auto db = files.Create();
    const DO::KivRowIdArray ids{1, 2};
    // The ids need not exist. The first call fails on the table and the second on the column of a
    // table that does exist, so both kinds of refusal are covered.
    EXPECT_ANY_THROW(db->DBEngine()->DeleteRows("NoSuchTable", "KivID", &ids));
    EXPECT_ANY_THROW(db->DBEngine()->DeleteRows("KivBase", "NoSuchColumn", &ids));
    db->Close();
}

TEST_P(DatabaseStorage, DroppingAClassAtOnceDeletesItsStoredRowsAndRefusesWhatItCannotDrop) {
    KivTest::ProjectFiles files(&GetParam());
    auto db = files.Create();
    DefinePlantModel(*db);
    auto tank = std::make_shared<DO::KivTable>("Tank", &db->Tables()["Equipment"], false);
    tank->Columns().Add(Column("Volume", ValueKind::Double));
    db->Tables().Add(tank);
    for (int i = 0; i < 3; ++i) {
        auto row = tank->NewRow();
        // Tag is unique in Equipment, so each row gets its own: T-0, T-1 and T-2.
        row->SetItem("Tag", D::Value("T-" + std::to_string(i)));
        tank->Rows().Add(row);
    }
    db->AcceptChanges();
    // Every Tank object also has a row in the tables of its base classes. Only Tank rows are added
    // here, so this count serves for both KivBase and Equipment after the drop.
    const std::int64_t storedObjects = CountStored(*db, "KivBase");

    EXPECT_EQ(db->Tables()["Tank"].Rows().Count(), 3);
    // Turns the outcome of a drop into a status: the error code of a KivException, or Success when
    // nothing is thrown. Other exceptions pass through and fail the test.
    const auto statusOf = [&](std::string_view name) {
        try {
            db->DropTable(name);
        } catch (const DO::KivException& failure) {
            return failure.ErrorCode();
        }
        return KivCompletionStatus::Success;
    };
    // The three rows are accepted but still held in memory, and the drop is refused while they are
    // there. After the reopening below, with no rows read, the same drop succeeds.
    EXPECT_EQ(statusOf("Tank"), KivCompletionStatus::TableHasOutstandingChanges);
    EXPECT_EQ(statusOf("Equipment"), KivCompletionStatus::TableHasDerivations);
    EXPECT_EQ(statusOf("Nothing"), KivCompletionStatus::TableDoesNotExist);

    db->Close();
    db = files.Open();
    db->DropTable("Tank");
    EXPECT_FALSE(db->Tables().Contains("Tank"));
    EXPECT_FALSE(db->HasChanges());
    EXPECT_FALSE(db->DBEngine()->TableExists("Tank"));
    // Dropping the class must delete its share of the rows in the base tables as well, three in
    // each, or objects without a class would stay behind.
    EXPECT_EQ(CountStored(*db, "KivBase"), storedObjects - 3);
    EXPECT_EQ(CountStored(*db, "Equipment"), storedObjects - 3);
    db->Close();
    EXPECT_FALSE(files.Open()->Tables().Contains("Tank"));
}

TEST_P(DatabaseStorage, MaterializedTablesWithTheirIndexesAndRoleIndexes) {
    KivTest::ProjectFiles files(&GetParam());
    auto db = files.Create();
    DefinePlantModel(*db);
    db->AcceptChanges();
    DO::DbEngine::KivDbEngine& engine = *db->DBEngine();
    EXPECT_FALSE(engine.TableExists("Pump"));
    // Only Pump is named, but its base tables must be made with it. The unknown name is passed
    // over without an error.
    db->MaterializeTables(true, {"Pump", "NoSuchClass"});
    for (const char* name : {"KivBase", "Equipment", "Pump"}) {
        EXPECT_TRUE(engine.TableExists(name)) << name;
        // Asks the mark that the table object keeps, which has to agree with what the engine
        // itself just reported.
        EXPECT_TRUE(KivTableAccess::PhysicalTableExists(db->Tables()[name])) << name;
    }
    EXPECT_TRUE(engine.IndexExists("IX_Weight", "Equipment"));
    EXPECT_TRUE(engine.TableExists("ReferenceRelationship"));
    // Each of the two roles has an index of its own, named after the relationship type with the
    // role's position, 0 or 1.
    EXPECT_TRUE(engine.IndexExists("ReferenceRelationship_0", "ReferenceRelationship"));
    EXPECT_TRUE(engine.IndexExists("ReferenceRelationship_1", "ReferenceRelationship"));
    db->MaterializeTables(true, {"Pump"});  // all there: nothing more
}

// A class name longer than the engine's table names: the engine's name is recorded when the table
// is made, and taken back, with the existence mark, when that transaction rolls back.
TEST_P(DatabaseStorage, ARolledBackTableCreationTakesBackThePhysicalNameAndMark) {
    KivTest::ProjectFiles files(&GetParam());
    auto db = files.Create();
    const std::string name(70, 'L');
    auto table = std::make_shared<DO::KivTable>(name, &db->Tables()["KivBase"], false);
    table->Columns().Add(Column("Length", ValueKind::Double));
    db->Tables().Add(table);
    db->AcceptChanges();
    // The base table is made before the transaction starts, so the rollback below concerns the
    // long-named class alone.
    db->MaterializeTables(false, {"KivBase"});

    db->StartTransaction();
    db->MaterializeTables(false, {name});
    EXPECT_TRUE(KivTableAccess::PhysicalTableExists(*table));
    EXPECT_NE(KivTableAccess::PhysicalName(*table), name);
    db->RollbackTransaction();
    EXPECT_FALSE(KivTableAccess::PhysicalTableExists(*table));
    EXPECT_EQ(KivTableAccess::PhysicalName(*table), name);
    // The definition row must return to the full name too. Otherwise a later save would record the
    // name of a table that was rolled back.
    EXPECT_EQ(KivTableAccess::DefinitionRow(*table)->Item("PhysicalName", D::DataRowVersion::Current), D::Value(name));
    EXPECT_FALSE(db->DBEngine()->TableExists(name.substr(0, 56)));

    // Making the table again works only because the mark was taken back; with a stale mark the
    // table would pass for existing and not be made.
    db->MaterializeTables(false, {name});
    EXPECT_TRUE(KivTableAccess::PhysicalTableExists(*table));
    const std::string physical = KivTableAccess::PhysicalName(*table);
    db->AcceptChanges();
    EXPECT_FALSE(db->HasChanges());
    db->Close();
    auto reopened = files.Open();
    EXPECT_EQ(KivTableAccess::PhysicalName(reopened->Tables()[name]), physical);
    EXPECT_TRUE(KivTableAccess::PhysicalTableExists(reopened->Tables()[name]));
}

// Another connection holds the write lock: the schema cannot be saved, memory keeps its pending
// changes, storage stays as it was, and the next try succeeds.
TEST(KivDatabaseStorage, AFailedSchemaSaveKeepsThePendingChangesForTheNextTry) {
    KivTest::ProjectFiles files;
    auto db = files.Create();
    auto other = files.Open();
    const std::int32_t revision = db->SchemaRevision();
    DefinePlantModel(*db);
    // Takes the write lock, so the accept that follows cannot write until this transaction ends.
    other->StartTransaction();
    EXPECT_THROW(db->AcceptChanges(), DO::KivException);
    other->RollbackTransaction();
    EXPECT_TRUE(db->HasChanges());
    // The revision in memory must not move on with a failed save, or this database would be out of
    // step with storage.
    EXPECT_EQ(db->SchemaRevision(), revision);
    // A new database stores one class. Equipment and Pump make it three once the second accept
    // succeeds, so a count of 2 would mean a half-saved schema.
    EXPECT_EQ(CountStored(*db, "KivTables"), 1);
    db->AcceptChanges();
    EXPECT_FALSE(db->HasChanges());
    // One accept raises the revision by one, however many classes, columns and indexes it saves.
    EXPECT_EQ(db->SchemaRevision(), revision + 1);
    EXPECT_EQ(CountStored(*db, "KivTables"), 3);
    db->AcceptChanges();  // nothing pending: the revision stays
    EXPECT_EQ(db->SchemaRevision(), revision + 1);
}

// Stored type names of a host's own types resolve once the module that brings them is registered.
TEST(KivDatabaseStorage, PropertyTypesOfARegisteredModuleResolveStoredTypeNames) {
    KivTest::ProjectFiles files;
    const std::string module = "KivTestPropertyTypes.dll";
    {
        auto db = files.Create();
        db->UsingAssembly(module);
        db->UsingAssembly(module);  // once is enough
        const D::DataType* pressure = KivDatabaseAccess::ResolvePropertyType(*db, "Host.Units.Pressure");
        ASSERT_NE(pressure, nullptr);
        EXPECT_EQ(pressure->Kind(), ValueKind::Double);
        // Compares addresses: a built-in type name must resolve to the one shared type object of
        // its kind. An unknown name gives null, as the next check shows.
        EXPECT_EQ(KivDatabaseAccess::ResolvePropertyType(*db, "System.Int32"), &D::DataType::Of(ValueKind::Int32));
        EXPECT_EQ(KivDatabaseAccess::ResolvePropertyType(*db, "Host.Nothing"), nullptr);
        auto vessel = std::make_shared<DO::KivTable>("Vessel", &db->Tables()["KivBase"], false);
        vessel->Columns().Add(std::make_shared<DO::KivColumn>("Design", *pressure, 0));
        db->Tables().Add(vessel);
        auto row = vessel->NewRow();
        row->SetItem("Design", D::Value(16.5));
        vessel->Rows().Add(row);
        auto feeds = std::make_shared<DO::KivRelationshipType>("Feeds");
        feeds->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Source", "Vessel", DO::RoleCardinality::Many));
        feeds->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Target", "Vessel", DO::RoleCardinality::Many));
        feeds->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Drop", *pressure, 0));
        db->RelationshipTypes().Add(feeds);
        // Both roles refer to the same row, which is not saved yet. Its id must already be usable
        // here and still be valid after reopening, where the relationship is looked up by it.
        auto feed = feeds->CreateRelationship({{"Source", row->RowId()}, {"Target", row->RowId()}});
        feed->PropertyValues().SetItem("Drop", D::Value(0.5));
        feeds->Relationships().Add(feed);
        db->AcceptChanges();
    }
    try {
        // Opened without the module, so the stored type name cannot be resolved. The open must
        // fail with its own code rather than go on with a column of unknown type.
        files.Open();
        ADD_FAILURE() << "an unknown stored type name was read";
    } catch (const DO::KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::UnregognizedPropertyType);
    }
    // The module goes in with the open call because type names are resolved while the schema is
    // read; registering it afterwards would be too late.
    auto db = DO::KivDatabase::Open("Data Source=" + files.File().string(), {module});
    const DO::KivColumn& design = db->Tables()["Vessel"].Columns().Item("Design");
    // The column keeps the host's type name, although its kind is plain Double.
    EXPECT_EQ(design.ColumnType().FullName(), "Host.Units.Pressure");
    ASSERT_EQ(db->Tables()["Vessel"].Select().size(), 1u);
    EXPECT_EQ(db->Tables()["Vessel"].Select()[0]->Item("Design"), D::Value(16.5));
    DO::KivRelationshipType& feeds = db->RelationshipTypes()["Feeds"];
    EXPECT_EQ(feeds.Properties()["Drop"].PropertyType().FullName(), "Host.Units.Pressure");
    const auto feed = feeds.GetRelationships("Source", db->Tables()["Vessel"].Select()[0]->RowId());
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]->PropertyValues()["Drop"], D::Value(0.5));

    try {
        db->UsingAssembly("NoSuchModule.dll");
        ADD_FAILURE() << "a missing module was used";
    } catch (const DO::KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::CannotUseAssembly);
        // The cause of the failed load must stay attached to the exception, next to the general
        // error code.
        EXPECT_NE(failure.InnerException(), nullptr);
    }
}

}  // namespace
