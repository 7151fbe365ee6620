// Tombstones of deleted objects and counters, on every engine of the list.
#include <gtest/gtest.h>

#include <kiv/data/DateTime.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/ProjectDatabaseSupport.h"
#include "rows/KivRowAccess.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
using DO::KivRowAccess;
namespace D = Veltrane::Oristal::Data;
using D::ValueKind;

// Equipment below "KivBase", Pump below Equipment, and Tank beside them.
struct Plant {
    // Files has to stay above Db: members are initialised in the order of declaration, and Db is
    // created from Files. On destruction the order is reversed, so the database goes before its
    // files.
    KivTest::ProjectFiles Files;
    std::unique_ptr<DO::KivDatabase> Db = Files.Create();
    // These are borrowed pointers. The shared pointers they come from end with the constructor, so
    // they hold only as long as the database keeps the tables.
    DO::KivTable* Pump = nullptr;
    DO::KivTable* Tank = nullptr;

    explicit Plant(const KivTest::EngineUnderTest& engine) : Files(&engine) {
        // Each class is built on a pointer to its base table, so bases come first; KivBase is
        // already present in a new database.
        auto equipment = std::make_shared<DO::KivTable>("Equipment", &Db->Tables()["KivBase"], true);
        equipment->Columns().Add(std::make_shared<DO::KivColumn>("Tag", D::DataType::Of(ValueKind::String), 20));
        Db->Tables().Add(equipment);
        auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
        pump->Columns().Add(std::make_shared<DO::KivColumn>("Number", D::DataType::Of(ValueKind::Int32), true));
        Db->Tables().Add(pump);
        Pump = pump.get();
        auto tank = std::make_shared<DO::KivTable>("Tank", &Db->Tables()["KivBase"], false);
        Db->Tables().Add(tank);
        Tank = tank.get();
        Db->AcceptChanges();
    }
    // The row is accepted at once, so a later Delete meets an accepted object and not a pending
    // addition. Everything else pending in the database is accepted with it.
    std::shared_ptr<DO::KivRow> Add(DO::KivTable& table) {
        auto row = table.NewRow();
        table.Rows().Add(row);
        Db->AcceptChanges();
        return row;
    }
    // The stored tombstones as "class guid" texts.
    std::vector<std::string> Stored() {
        std::vector<std::string> tombstones;
        // The engine's reader is asked, not the table in memory, so the result shows what has
        // reached the storage. The column list fixes the positions: 0 is the class name, 1 the
        // guid.
        auto reader = Db->DBEngine()->GetReader("KivTombstone", "", nullptr, nullptr, {"KivClassName", "KivGuid"}, false, {});
        while (reader && reader->Read()) tombstones.push_back(reader->GetString(0) + " " + reader->GetValue(1).ToString());
        return tombstones;
    }
};

// On every engine of the list.
class KivDatabaseTombstones : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so an engine that is not available
        // shows as skipped and not as failed.
        if (!KivTest::ProjectFiles(&GetParam()).Available()) GTEST_SKIP() << GetParam().Name << " cannot run here";
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, KivDatabaseTombstones, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
                         KivTest::EngineName);

TEST_P(KivDatabaseTombstones, OnlyTrackedClassesLeaveTombstonesAndOnlyWhileTheyAreBeingCreated) {
    Plant plant(GetParam());
    // Tracking is set on Equipment only. The concrete question is answered for that very class, in
    // any case of letters, while the general one also follows the base classes: Pump is covered
    // through Equipment, Tank is not, and an unknown class gives false without an error.
    plant.Db->AddTableTombstoneTracking("Equipment");
    EXPECT_TRUE(plant.Db->TrackingConcreteTableTombstone("EQUIPMENT"));
    EXPECT_FALSE(plant.Db->TrackingConcreteTableTombstone("Pump"));
    EXPECT_TRUE(plant.Db->TrackingTableTombstone("Pump"));
    EXPECT_FALSE(plant.Db->TrackingTableTombstone("Tank"));
    EXPECT_FALSE(plant.Db->TrackingTableTombstone("NoSuchClass"));

    // Pump is tracked here, but the switch for creating tombstones is still off, and both
    // conditions are needed.
    auto quiet = plant.Add(*plant.Pump);
    quiet->Delete();
    plant.Db->AcceptChanges();
    EXPECT_TRUE(plant.Stored().empty());  // tombstones are not being created

    plant.Db->SetCreatingTombstones(true);
    auto pump = plant.Add(*plant.Pump);
    auto tank = plant.Add(*plant.Tank);
    // The guid is copied before the row is deleted, since it is needed afterwards to find the
    // tombstone.
    const D::Guid pumpGuid = *pump->RowGuid();
    pump->Delete();
    tank->Delete();
    plant.Db->AcceptChanges();
    // Both objects were deleted, but only the tracked class leaves a tombstone. It carries the
    // object's own class, Pump, not Equipment where tracking was set.
    EXPECT_EQ(plant.Stored(), std::vector<std::string>{"Pump " + D::Value(pumpGuid).ToString()});
    EXPECT_TRUE(plant.Db->TombstoneExists(pumpGuid));
    EXPECT_FALSE(plant.Db->TombstoneExists(D::Guid::NewGuid()));

    // An object made again under the same identity loses its tombstone.
    auto again = plant.Pump->NewRow();
    // The old guid is set before the row is added, so the new object is stored under that identity
    // from the start.
    KivRowAccess::SetRowGuid(*again, pumpGuid);
    plant.Pump->Rows().Add(again);
    plant.Db->AcceptChanges();
    EXPECT_TRUE(plant.Stored().empty());
    EXPECT_FALSE(plant.Db->TombstoneExists(pumpGuid));

    // Ending the tracking of the base class ends it for the derived Pump too.
    plant.Db->RemoveTableTombstoneTracking("equipment");
    EXPECT_FALSE(plant.Db->TrackingTableTombstone("Pump"));
}

TEST_P(KivDatabaseTombstones, ClearingRemovesTheTombstonesOfAClassWrittenAfterATime) {
    Plant plant(GetParam());
    plant.Db->SetCreatingTombstones(true);
    plant.Db->AddTableTombstoneTracking("Equipment");
    plant.Db->AddTableTombstoneTracking("Tank");
    const D::DateTime before = D::DateTime::FromParts(2000, 1, 1);
    auto pump = plant.Add(*plant.Pump);
    auto tank = plant.Add(*plant.Tank);
    pump->Delete();
    tank->Delete();
    plant.Db->AcceptChanges();
    ASSERT_EQ(plant.Stored().size(), 2u);

    // The bound is the present time plus one day of ticks, which lies after every tombstone just
    // written.
    plant.Db->ClearTombstone("Pump", D::DateTime(D::DateTime::UtcNow().Ticks() + D::DateTime::TicksPerDay));
    EXPECT_EQ(plant.Stored().size(), 2u);  // none written after tomorrow
    plant.Db->ClearTombstone("Pump' OR 'x'='x", before);
    EXPECT_EQ(plant.Stored().size(), 2u);  // a class name is a value, never part of the statement
    plant.Db->ClearTombstone("Pump", before);
    ASSERT_EQ(plant.Stored().size(), 1u);
    // The five characters take in the blank after the class name, so the whole name is compared
    // while the guid is left out.
    EXPECT_EQ(plant.Stored()[0].substr(0, 5), "Tank ");
    // Clearing must not leave pending deletions in memory, or a later accept would try to remove
    // the same tombstones again.
    EXPECT_FALSE(KivDatabaseAccess::GetDataTable(*plant.Db, "KivTombstone")->HasChanges());
}

TEST_P(KivDatabaseTombstones, CountersOfAnEngineContinueAcrossDatabaseObjects) {
    Plant plant(GetParam());
    // The first value is not assumed; only the step of one between two requests is checked.
    const std::int32_t first = KivDatabaseAccess::GetNextCounterValue(*plant.Db, "Pump", "Number");
    EXPECT_EQ(KivDatabaseAccess::GetNextCounterValue(*plant.Db, "Pump", "Number"), first + 1);
    KivDatabaseAccess::SeedCounter(*plant.Db, "Pump", "Number", 500);
    // After seeding with 500 the next value may be 500 or more. At least 500 has then been handed
    // out, so the reopened database must give 501 or more.
    EXPECT_GE(KivDatabaseAccess::GetNextCounterValue(*plant.Db, "Pump", "Number"), 500);
    plant.Db->Close();
    auto reopened = plant.Files.Open();
    EXPECT_GE(KivDatabaseAccess::GetNextCounterValue(*reopened, "Pump", "Number"), 501);
}

}  // namespace
