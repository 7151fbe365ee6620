// Upgrade, audit and repair of stored databases of the older versions, built from the stored
// layout by the fixture script (KivFixtures.h), over real SQLite files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivFixtures.h"
#include "database/ProjectDatabaseSupport.h"
#include "support/KivClassTree.h"
#include "support/KivEngineList.h"
#include "support/KivStatus.h"
#include "support/KivTempDir.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using DO::KivCompletionStatus;
using KivTest::FixtureOptions;

struct ProgressCall {
    std::string Step;
    std::int64_t Done;
    std::int64_t Total;
};

// Records the progress reports and checks them as they come: on the calling thread, each step's
// total fixed, done never going back and never past the total.
struct ProgressLog {
    std::vector<ProgressCall> Calls;
    std::thread::id Thread = std::this_thread::get_id();
    DO::KivProgressCallback Callback() {
        return [this](std::string_view step, std::int64_t done, std::int64_t total) {
            EXPECT_EQ(std::this_thread::get_id(), Thread);
            for (auto it = Calls.rbegin(); it != Calls.rend(); ++it) {
                if (it->Step != step) continue;
                EXPECT_EQ(it->Total, total) << step;
                EXPECT_GE(done, it->Done) << step;
                break;
            }
            EXPECT_LE(done, total) << step;
            Calls.push_back({std::string(step), done, total});
        };
    }
    // The last report of each step, which must have finished it.
    std::map<std::string, ProgressCall> Last() const {
        std::map<std::string, ProgressCall> last;
        for (const ProgressCall& call : Calls) last[call.Step] = call;
        return last;
    }
};

std::set<std::string> AsSet(const std::vector<std::string>& values) { return {values.begin(), values.end()}; }

class Upgrade : public ::testing::Test {
protected:
    std::filesystem::path Fixture(const FixtureOptions& options, const std::string& name = "old.kdb") {
        const auto file = m_files.File(name);
        KivTest::BuildSQLiteFixture(file, options);
        return file;
    }
    DO::DbEngine::KivDatabaseLink Link(const std::filesystem::path& file) const {
        return KivTest::SQLiteFileLink(file, DO::KivDatabase::SQLiteEngineClass);
    }
    std::unique_ptr<DO::KivDatabase> Open(const std::filesystem::path& file) const {
        const auto link = Link(file);
        return DO::KivDatabase::Open(&link);
    }
    // What a database made by this library at the current version holds, with the fixture's
    // model on it.
    std::filesystem::path CurrentReference() {
        const auto file = m_files.File("current.kdb");
        const auto link = Link(file);
        auto db = DO::KivDatabase::Create(&link);
        KivTest::ClassTree::DefineOn(*db);
        auto row = db->Tables()["CentrifugalPump"].NewRow();
        db->Tables()["CentrifugalPump"].Rows().Add(row);
        db->AcceptChanges();
        db->Close();
        return file;
    }

    KivTest::ProjectFiles m_files;
};

// Every object and relationship of the upgraded file has its own GUID and a time stamp.
void ExpectSystemValuesComplete(const std::filesystem::path& file) {
    for (const std::string table : {"KivBase", "Pipe"}) {
        const auto guids = KivTest::SQLiteColumn(file, "select KivGuid from \"" + table + "\"");
        EXPECT_FALSE(guids.empty()) << table;
        EXPECT_EQ(AsSet(guids).size(), guids.size()) << table;
        EXPECT_EQ(std::count(guids.begin(), guids.end(), "NULL"), 0) << table;
        EXPECT_EQ(KivTest::SQLiteColumn(file, "select count(*) from \"" + table + "\" where KivTimestamp is null"),
                  std::vector<std::string>{"0"})
            << table;
    }
}

// ---- The upgrade of each fixture ------------------------------------------------------------------------

struct FixtureCase {
    const char* Name;
    FixtureOptions Options;
};

class UpgradeFixtures : public Upgrade, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(UpgradeFixtures, ReachesTheLayoutOfANewDatabaseWithEveryValueKept) {
    const FixtureOptions options = GetParam().Options;
    const auto file = Fixture(options);
    const auto before = KivTest::SQLiteContent(file);
    const auto dbId = options.Version >= 1 ? KivTest::SQLiteColumn(file, "select DBID from KivDatabase")
                                           : std::vector<std::string>{};

    // Without upgrade the old storage is read as it is, and nothing changes it.
    {
        auto db = Open(file);
        EXPECT_EQ(db->Version(), options.Version);
        auto pump = db->GetRow(2);
        ASSERT_TRUE(pump);
        EXPECT_EQ(pump->Table()->Name(), "CentrifugalPump");
        EXPECT_EQ(pump->Item("Impeller"), D::Value("closed"));
        EXPECT_EQ(pump->Item("Speed"), D::Value(std::int64_t{1452}));
        EXPECT_EQ(pump->Item("Tag"), D::Value("T-000002"));
        EXPECT_EQ(KivTest::StatusOf([&] { db->AcceptChanges(); }), KivCompletionStatus::OlderDatabaseVersion);
        db->Close();
    }
    EXPECT_EQ(KivTest::SQLiteContent(file), before);

    ProgressLog progress;
    {
        auto db = Open(file);
        db->Upgrade(progress.Callback());
        EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
        db->Close();
    }
    const auto last = progress.Last();
    for (const char* step : {"Upgrade metadata", "Add system columns", "Fill system columns", "Write version"}) {
        ASSERT_TRUE(last.count(step)) << step;
        EXPECT_EQ(last.at(step).Done, last.at(step).Total) << step;
    }
    EXPECT_EQ(last.count("Create role indexes"), options.Version == 0 ? 1u : 0u);
    EXPECT_EQ(last.at("Fill system columns").Total, options.Rows + options.Rows / 2);

    // The stored layout of a database made at the current version.
    const auto reference = CurrentReference();
    for (const std::string table : {"KivDatabase", "KivTables", "KivTombstone", "KivProperties",
                                    "KivRelationshipTypes", "KivRoleTypes", "KivRelationshipProperties",
                                    "KivTableAttributes", "KivColumnAttributes", "KivRowRelations", "KivIndexes",
                                    "KivIndexColumns", "KivBase"})
        EXPECT_EQ(AsSet(KivTest::SQLiteColumns(file, table)), AsSet(KivTest::SQLiteColumns(reference, table))) << table;
    EXPECT_EQ(AsSet(KivTest::SQLiteColumns(file, "Pipe")),
              (std::set<std::string>{"KivID", "KivGuid", "KivTimestamp", "From", "To", "Diameter", "Medium"}));
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select name from sqlite_master where type = 'index' and tbl_name = 'Pipe' "
                                          "order by name"),
              (std::vector<std::string>{"Pipe.Pipe_0", "Pipe.Pipe_1"}));
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select Version from KivDatabase"), std::vector<std::string>{"2"});
    if (!dbId.empty()) {
        EXPECT_EQ(KivTest::SQLiteColumn(file, "select DBID from KivDatabase"), dbId);
    }
    ExpectSystemValuesComplete(file);

    // The upgraded database reads its objects, relationships, attributes and indexes and takes
    // changes.
    auto db = Open(file);
    EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
    auto pump = db->GetRow(2);
    ASSERT_TRUE(pump);
    EXPECT_EQ(pump->Item("Impeller"), D::Value("closed"));
    EXPECT_EQ(pump->Item("Flow"), D::Value(3.0));
    EXPECT_FALSE(pump->Item("KivGuid").IsNull());
    EXPECT_EQ(db->Tables()["Pump"].GetTableAttributeValue("DisplayName"), "Pump unit");
    EXPECT_EQ(db->Tables()["Pump"].GetColumnAttribute("Flow", "Unit"), "m3/h");
    EXPECT_TRUE(db->IndexExists("IX_PumpFlow"));
    const auto relationships = db->SelectRowRelationships(1);
    ASSERT_EQ(relationships.size(), 1u);
    EXPECT_EQ(relationships[0]->PropertyValues()["Diameter"], D::Value(std::int32_t{50}));
    EXPECT_NE(relationships[0]->RelationshipGuid(), D::Guid());
    auto valve = db->Tables()["Valve"].NewRow();
    valve->SetItem("Tag", D::Value("V-NEW"));
    db->Tables()["Valve"].Rows().Add(valve);
    db->AcceptChanges();
    db->Close();
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select count(*) from KivBase where KivGuid is not null and KivClassName = "
                                          "'Valve'"),
              std::vector<std::string>{std::to_string(options.Rows / 4 + 1)});
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UpgradeFixtures,
    ::testing::Values(FixtureCase{"Version0", {.Version = 0, .NoLateColumns = true}},
                      FixtureCase{"Version0WithLateColumns", {.Version = 0}},
                      FixtureCase{"Version1", {.Version = 1}},
                      FixtureCase{"Version1WithoutLateColumns", {.Version = 1, .NoLateColumns = true}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.Name); });

}  // namespace
