// The row-relation entries of rows selected into the cache: read with the rows when storage holds
// any, and found at the first lookup of a row's relationships when the select had none to read.
#include <gtest/gtest.h>

#include <kiv/rows/KivDirectTableRow.h>

#include "database/ProjectDatabaseSupport.h"
#include "rows/KivRelationshipsAccess.h"
#include "support/KivPlant.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivRelationshipsAccess;

// On every engine of the list.
class RowRelationLoad : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    // A pump and a vessel in the database, without relationships.
    void SetUp() override {
        if (!Files.Available()) GTEST_SKIP() << GetParam().Name << " cannot run here";
        auto db = Files.Create();
        KivTest::Plant plant = KivTest::Plant::Define(*db);
        Pump = plant.Add(*plant.Pump, "P-1");
        Vessel = plant.Add(*plant.Vessel, "V-1");
        db->AcceptChanges();
        db->Close();
    }

    // Another database stores a pipe from the pump to the vessel.
    std::int32_t StorePipe() const {
        auto other = Files.Open();
        KivTest::Plant plant = KivTest::Plant::Bind(*other);
        const std::int32_t pipe = plant.Connect(Pump, Vessel)->RelationshipId();
        other->AcceptChanges();
        other->Close();
        return pipe;
    }

    KivTest::ProjectFiles Files{&GetParam()};
    std::int32_t Pump = 0;
    std::int32_t Vessel = 0;
};

INSTANTIATE_TEST_SUITE_P(Engines, RowRelationLoad, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
                         KivTest::EngineName);

TEST_P(RowRelationLoad, RowsSelectedWhileStorageHasNoneFindRelationshipsStoredLater) {
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    EXPECT_EQ(plant.Equipment->Select().size(), 2u);
    const std::int32_t pipe = StorePipe();
    const auto found = plant.Pipe->GetRelationships("To", Vessel);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->RelationshipId(), pipe);
}

TEST_P(RowRelationLoad, RowsSelectedWhileStorageHasSomeBringTheirRelationships) {
    const std::int32_t pipe = StorePipe();
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    EXPECT_EQ(plant.Pipe->Relationships().Count(), 0);
    EXPECT_EQ(plant.Equipment->Select().size(), 2u);
    EXPECT_EQ(plant.Pipe->Relationships().Count(), 1);
    EXPECT_TRUE(KivRelationshipsAccess::IsLoaded(plant.Pipe->Relationships(), pipe));
}

// A directly read row whose base level is no longer cached (the select that read it cached that
// level, the cache released it since) is cached on its first write with its relationships, as a
// row selected into the cache is.
TEST_P(RowRelationLoad, ADirectlyReadRowCachedOnItsFirstWriteBringsItsRelationships) {
    const std::int32_t pipe = StorePipe();
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    const DO::KivRowIdArray ids{Pump};
    auto rows = plant.Pump->Select("", &ids, false);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_NE(dynamic_cast<DO::KivDirectTableRow*>(rows[0].get()), nullptr);
    db->ReleaseRows(ids);
    ASSERT_FALSE(db->Tables()[DO::KivDatabase::KivBase].Rows().IsLoaded(Pump));
    EXPECT_EQ(plant.Pipe->Relationships().Count(), 0);
    rows[0]->SetItem("Tag", Veltrane::Oristal::Data::Value("P-1b"));
    EXPECT_EQ(plant.Pipe->Relationships().Count(), 1);
    EXPECT_TRUE(KivRelationshipsAccess::IsLoaded(plant.Pipe->Relationships(), pipe));
    EXPECT_EQ(plant.Pump->Rows().Find(Pump)->Item("Tag"), Veltrane::Oristal::Data::Value("P-1b"));
}

}  // namespace
