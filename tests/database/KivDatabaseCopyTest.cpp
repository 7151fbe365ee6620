// Copies of a stored project database from a SQLite file into a new database of every engine of
// the list: whole, metadata only and by row ids, compared with the source by what storage holds;
// the refusal of an existing destination, the removal of a failed copy, and progress reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "database/KivSourcePlant.h"
#include "database/ProjectDatabaseSupport.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivTableAccess.h"
#include "support/KivPlant.h"
#include "support/KivStatus.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::Value;
using DO::KivCompletionStatus;
using DO::KivDatabaseAccess;
using IS = DO::KivInformationSchema;

const std::set<std::string> MetadataTables{
    std::string(IS::TABLES),    std::string(IS::PROPERTIES),           std::string(IS::TABLEATTRIBUTES),
    std::string(IS::COLUMNATTRIBUTES), std::string(IS::RELATIONSHIPTYPES), std::string(IS::ROLETYPES),
    std::string(IS::RELATIONSHIPPROPERTIES), std::string(IS::INDEXES), std::string(IS::INDEXCOLUMNS)};

class DatabaseCopy : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    void SetUp() override {
        if (!Target.Available()) GTEST_SKIP() << GetParam().Name << " cannot run here";
        SourceDb = Source.Create();
        Plant = std::make_unique<KivTest::SourcePlant>(*SourceDb);
    }
    void TearDown() override {
        if (SourceDb) SourceDb->Close();
    }

    KivTest::ProjectFiles Source;
    KivTest::ProjectFiles Target{&GetParam()};
    std::unique_ptr<DO::KivDatabase> SourceDb;
    std::unique_ptr<KivTest::SourcePlant> Plant;
};

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseCopy, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
                         KivTest::EngineName);

TEST_P(DatabaseCopy, AFullCopyReopensWithTheSourcesStoredContentAndCounters) {
    const auto link = Target.Link("copy.kdb");
    auto copy = DO::KivDatabase::CreateCopy(&link, *SourceDb);
    // Both hand out the same next numbers.
    for (const auto& [table, column] : {std::pair{"KivBase", "KivID"}, std::pair{"RelationshipSystem", "KivID"}})
        EXPECT_EQ(KivDatabaseAccess::GetNextCounterValue(*copy, table, column),
                  KivDatabaseAccess::GetNextCounterValue(*SourceDb, table, column))
            << table;
    copy->Close();
    auto reopened = Target.Open("copy.kdb");
    EXPECT_EQ(KivTest::StoredContent(*reopened), KivTest::StoredContent(*SourceDb));
    EXPECT_EQ(reopened->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
    EXPECT_EQ(reopened->SchemaRevision(), SourceDb->SchemaRevision());
    EXPECT_TRUE(reopened->DBEngine()->IndexExists("Equipment_Tag", DO::KivTableAccess::PhysicalName(reopened->Tables()["Equipment"])));

    // The copy works as a database of its own: its objects and relationships load.
    KivTest::Plant plant = KivTest::Plant::Bind(*reopened);
    const auto fromP1 = plant.Pipe->GetRelationships("From", Plant->P1);
    ASSERT_EQ(fromP1.size(), 1u);
    EXPECT_EQ((*fromP1[0])["To"], Plant->V1);
    EXPECT_EQ(fromP1[0]->PropertyValues()["Medium"], Value("steam"));
    EXPECT_EQ(reopened->Tables()["Pump"].GetTableAttributeValue("Icon"), "pump.png");
    reopened->Close();
}

TEST_P(DatabaseCopy, AMetadataOnlyCopyHasEveryClassTypeAttributeAndIndexButNoRows) {
    const auto link = Target.Link("meta.kdb");
    auto copy = DO::KivDatabase::CreateCopy(&link, *SourceDb, true, true, false, false);
    copy->Close();
    auto reopened = Target.Open("meta.kdb");
    auto copied = KivTest::StoredContent(*reopened);
    auto expected = KivTest::StoredContent(*SourceDb);
    for (auto* content : {&copied, &expected})
        for (auto& [table, rows] : *content)
            if (!MetadataTables.count(table)) rows.clear();
    EXPECT_EQ(copied, expected);
    for (const auto& table : reopened->Tables()) EXPECT_FALSE(reopened->DBEngine()->TableExists(DO::KivTableAccess::PhysicalName(*table)));
    reopened->Close();
}

// Relationships travel exactly when every row in their roles is listed: V1's pipe to itself and
// the pipe P1 -> V1 do, the pipe to the unlisted P2 and the loop over the unlisted sensor do not.
TEST_P(DatabaseCopy, ACopyByIdsTakesTheRelationshipsWhoseEveryRoleRowIsListed) {
    const auto link = Target.Link("some.kdb");
    const DO::KivRowIdArray ids{Plant->P1, Plant->V1, Plant->V1};
    auto copy = DO::KivDatabase::CreateCopy(&link, *SourceDb, false, true, false, false, false, ids);
    copy->Close();
    auto reopened = Target.Open("some.kdb");
    KivTest::Plant plant = KivTest::Plant::Bind(*reopened);
    EXPECT_TRUE(reopened->RowExists(Plant->P1));
    EXPECT_TRUE(reopened->RowExists(Plant->V1));
    EXPECT_FALSE(reopened->RowExists(Plant->P2));
    EXPECT_FALSE(reopened->RowExists(Plant->Sensor));
    std::set<std::int32_t> pipes;
    for (const auto& pipe : plant.Pipe->Select()) pipes.insert(pipe->RelationshipId());
    EXPECT_EQ(pipes, (std::set<std::int32_t>{Plant->PipeIn, Plant->SelfPipe}));
    EXPECT_TRUE(plant.Control->Select().empty());
    std::set<std::pair<std::int32_t, std::int32_t>> entries;
    {
        // The reader ends before the database closes its connection.
        auto reader = reopened->DBEngine()->CreateCommand("select ROWID, RELID from KivRowRelations")->ExecuteReader();
        while (reader->Read())
            entries.emplace(static_cast<std::int32_t>(reader->GetValue(0).GetInteger()),
                            static_cast<std::int32_t>(reader->GetValue(1).GetInteger()));
    }
    EXPECT_EQ(entries, (std::set<std::pair<std::int32_t, std::int32_t>>{
                           {Plant->P1, Plant->PipeIn}, {Plant->V1, Plant->PipeIn}, {Plant->V1, Plant->SelfPipe},
                           {Plant->V1, Plant->SelfPipe}}));
    reopened->Close();
}

TEST_P(DatabaseCopy, AnExistingDestinationIsRefusedAndLeftAsItWas) {
    auto existing = Target.Create("existing.kdb");
    KivTest::Plant other = KivTest::Plant::Define(*existing);
    const std::int32_t kept = other.Add(*other.Pump, "kept");
    existing->AcceptChanges();
    existing->Close();

    const auto link = Target.Link("existing.kdb");
    EXPECT_EQ(KivTest::StatusOf([&] { DO::KivDatabase::CreateCopy(&link, *SourceDb); }),
              KivCompletionStatus::DatabaseCreationFailed);
    auto reopened = Target.Open("existing.kdb");
    EXPECT_TRUE(reopened->RowExists(kept));
    reopened->Close();
}

// A callback that throws stops the copy as a failure does: the destination is gone and a copy to
// the same link then succeeds. Progress never goes back within a step.
TEST_P(DatabaseCopy, AFailingCopyLeavesNoDestinationAndProgressStopsIt) {
    const auto link = Target.Link("stopped.kdb");
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> last;
    bool ordered = true;
    const auto record = [&](std::string_view step, std::int64_t done, std::int64_t total) {
        auto& [previousDone, previousTotal] = last[std::string(step)];
        ordered = ordered && done >= previousDone && done <= total;
        previousDone = done;
        previousTotal = total;
    };
    const auto stop = [&](std::string_view step, std::int64_t done, std::int64_t total) {
        record(step, done, total);
        if (step == "Copy data tables") throw std::runtime_error("stopped by the host");
    };
    EXPECT_EQ(KivTest::StatusOf([&] { DO::KivDatabase::CreateCopy(&link, *SourceDb, stop); }),
              KivCompletionStatus::DatabaseCreationFailed);
    if (GetParam().ClassName == DO::KivDatabase::SQLiteEngineClass) {
        EXPECT_FALSE(std::filesystem::exists(Target.File("stopped.kdb")));
    }

    last.clear();
    auto copy = DO::KivDatabase::CreateCopy(&link, *SourceDb, record);
    EXPECT_TRUE(ordered);
    for (const char* step : {"Copy metadata", "Copy data tables", "Copy row relations", "Copy relationships"}) {
        ASSERT_TRUE(last.count(step)) << step;
        EXPECT_EQ(last[step].first, last[step].second) << step;
    }
    copy->Close();
    auto reopened = Target.Open("stopped.kdb");
    EXPECT_EQ(KivTest::StoredContent(*reopened), KivTest::StoredContent(*SourceDb));
    reopened->Close();
}

}  // namespace

// A database without engine (read from an export) holds all its rows in memory: a copy of it
// takes them, whole or by ids, as a copy of the stored source would.
TEST_P(DatabaseCopy, ACopyOfADatabaseReadFromAnExportTakesItsRowsRelationshipsAndRowRelations) {
    for (const auto& table : SourceDb->Tables()) table->Select();
    std::stringstream exported;
    SourceDb->WriteXml(nullptr, exported);
    auto memory = DO::KivDatabase::Open("exported", exported);

    const auto link = Target.Link("frommemory.kdb");
    DO::KivDatabase::CreateCopy(&link, *memory)->Close();
    auto reopened = Target.Open("frommemory.kdb");
    EXPECT_EQ(KivTest::StoredContent(*reopened), KivTest::StoredContent(*SourceDb));
    // The copy's counters go on from the source's: no id it hands out is taken.
    EXPECT_GE(KivDatabaseAccess::GetNextCounterValue(*reopened, "KivBase", "KivID"),
              KivDatabaseAccess::GetNextCounterValue(*memory, "KivBase", "KivID"));
    reopened->Close();

    const auto some = Target.Link("somefrommemory.kdb");
    const DO::KivRowIdArray ids{Plant->P1, Plant->V1};
    DO::KivDatabase::CreateCopy(&some, *memory, false, true, false, false, false, ids)->Close();
    auto part = Target.Open("somefrommemory.kdb");
    KivTest::Plant plant = KivTest::Plant::Bind(*part);
    EXPECT_FALSE(part->RowExists(Plant->P2));
    std::set<std::int32_t> pipes;
    for (const auto& pipe : plant.Pipe->Select()) pipes.insert(pipe->RelationshipId());
    EXPECT_EQ(pipes, (std::set<std::int32_t>{Plant->PipeIn, Plant->SelfPipe}));
    EXPECT_TRUE(plant.Control->Select().empty());
    // P1 and V1 in the pipe between them, V1 in its pipe to itself.
    EXPECT_EQ(KivTest::StoredRows(*part, std::string(IS::ROWRELATIONS)).size(), 3u);
    part->Close();
}
