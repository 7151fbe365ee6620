// Upgrade, audit and repair of stored databases of the older versions, built from the stored
// layout by the fixture script (KivFixtures.h), over real SQLite files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivFixtures.h"
#include "database/ProjectDatabaseSupport.h"
#include "support/KivClassTree.h"
#include "support/KivEngineList.h"
#include "support/KivInjectingEngine.h"
#include "support/KivStatus.h"
#include "support/KivTempDir.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using DO::KivCompletionStatus;
using KivTest::FixtureOptions;

// One report as it was received; the log keeps these in arrival order, which the backward search
// and the final summary both rely on.
struct ProgressCall {
    // Held as a string of its own because the callback receives only a string_view, which may not
    // stay valid after the call.
    std::string Step;
    std::int64_t Done;
    std::int64_t Total;
};

// Records the progress reports and checks them as they come: on the calling thread, each step's
// total fixed, done never going back and never past the total.
struct ProgressLog {
    std::vector<ProgressCall> Calls;
    // Taken when the log is constructed, so the log has to be created on the thread that then runs
    // the upgrade or audit.
    std::thread::id Thread = std::this_thread::get_id();
    // The returned function captures this, so the log must outlive the operation and must not be
    // moved or copied away while the callback is in use.
    DO::KivProgressCallback Callback() {
        return [this](std::string_view step, std::int64_t done, std::int64_t total) {
            EXPECT_EQ(std::this_thread::get_id(), Thread);
            // Searches backwards for the latest report of the same step, so reports of different
            // steps may interleave. After 3 of 10, another 3 of 10 passes, while 2 of 10 or 4 of
            // 11 fails. A step seen for the first time has nothing to compare with and meets only
            // the check against its total.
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
        // A later call overwrites an earlier one under the same key, so the final report of a step
        // stays. Nothing is checked here; the tests compare Done with Total themselves.
        for (const ProgressCall& call : Calls) last[call.Step] = call;
        return last;
    }
};

// Drops order and duplicates. Comparing two such sets ignores column order, and a set smaller than
// its source list reveals a repeated value.
std::set<std::string> AsSet(const std::vector<std::string>& values) { return {values.begin(), values.end()}; }

// Common base of the SQLite tests: it builds a fixture file under a name, opens it through the
// ordinary SQLite engine and can produce a reference file at the current version.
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
        // The database is made through the public interface, not the fixture script, so its layout
        // is what the library itself writes. It is closed before the path is returned, because the
        // tests then read the file directly.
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
    // One table of objects and one of relationships stand for the two kinds of rows that carry
    // system values.
    for (const std::string table : {"KivBase", "Pipe"}) {
        const auto guids = KivTest::SQLiteColumn(file, "select KivGuid from \"" + table + "\"");
        // Without this an empty table would pass the remaining checks with nothing examined.
        EXPECT_FALSE(guids.empty()) << table;
        EXPECT_EQ(AsSet(guids).size(), guids.size()) << table;
        // SQLiteColumn gives a null as the text NULL. A single null would still count as a
        // distinct value and pass the uniqueness check above, hence this separate count.
        EXPECT_EQ(std::count(guids.begin(), guids.end(), "NULL"), 0) << table;
        EXPECT_EQ(KivTest::SQLiteColumn(file, "select count(*) from \"" + table + "\" where KivTimestamp is null"),
                  std::vector<std::string>{"0"})
            << table;
    }
}

// ---- The upgrade of each fixture ------------------------------------------------------------------------

struct FixtureCase {
    // Becomes the suffix of the test name, so it must be unique within its suite and hold only
    // characters that GoogleTest accepts in names.
    const char* Name;
    FixtureOptions Options;
};

class UpgradeFixtures : public Upgrade, public ::testing::WithParamInterface<FixtureCase> {};

// Goes through three stages on one file: the old storage opened without upgrade, the upgrade with
// its progress, and the upgraded result, compared first as stored tables and then through the
// library.
TEST_P(UpgradeFixtures, ReachesTheLayoutOfANewDatabaseWithEveryValueKept) {
    const FixtureOptions options = GetParam().Options;
    const auto file = Fixture(options);
    const auto before = KivTest::SQLiteContent(file);
    // The id is read only from version 1 on. For version 0 the list stays empty, which later
    // switches off the check that the id survived.
    const auto dbId = options.Version >= 1 ? KivTest::SQLiteColumn(file, "select DBID from KivDatabase")
                                           : std::vector<std::string>{};

    // Without upgrade the old storage is read as it is, and nothing changes it.
    {
        // The block ends with the database closed, so the content compared below is what remains
        // in the file after a full open, read and close.
        auto db = Open(file);
        EXPECT_EQ(db->Version(), options.Version);
        auto pump = db->GetRow(2);
        ASSERT_TRUE(pump);
        EXPECT_EQ(pump->Table()->Name(), "CentrifugalPump");
        EXPECT_EQ(pump->Item("Impeller"), D::Value("closed"));
        EXPECT_EQ(pump->Item("Speed"), D::Value(std::int64_t{1452}));
        EXPECT_EQ(pump->Item("Tag"), D::Value("T-000002"));
        // Nothing was changed before this call, so the refusal depends on the version of the
        // storage and not on pending rows.
        EXPECT_EQ(KivTest::StatusOf([&] { db->AcceptChanges(); }), KivCompletionStatus::OlderDatabaseVersion);
        db->Close();
    }
    EXPECT_EQ(KivTest::SQLiteContent(file), before);

    ProgressLog progress;
    {
        auto db = Open(file);
        db->Upgrade(progress.Callback());
        // Read from the same object that ran the upgrade: the new version has to show without
        // reopening.
        EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
        db->Close();
    }
    const auto last = progress.Last();
    for (const char* step : {"Upgrade metadata", "Add system columns", "Fill system columns", "Write version"}) {
        // A fatal check, because the lookup with at() on the next line would throw for a step that
        // was never reported.
        ASSERT_TRUE(last.count(step)) << step;
        EXPECT_EQ(last.at(step).Done, last.at(step).Total) << step;
    }
    // Reported only when starting from version 0; from version 1 the step must not appear at all.
    EXPECT_EQ(last.count("Create role indexes"), options.Version == 0 ? 1u : 0u);
    // The division is an integer one: 12 rows would give 12 + 6 = 18, and 13 rows 13 + 6 = 19.
    EXPECT_EQ(last.at("Fill system columns").Total, options.Rows + options.Rows / 2);

    // The stored layout of a database made at the current version.
    const auto reference = CurrentReference();
    // Compared as sets, because a column added to an existing SQLite table comes last, while a new
    // database may declare it elsewhere. Names must match in both directions, so a surplus column
    // fails as well as a lacking one.
    for (const std::string table : {"KivDatabase", "KivTables", "KivTombstone", "KivProperties",
                                    "KivRelationshipTypes", "KivRoleTypes", "KivRelationshipProperties",
                                    "KivTableAttributes", "KivColumnAttributes", "KivRowRelations", "KivIndexes",
                                    "KivIndexColumns", "KivBase"})
        EXPECT_EQ(AsSet(KivTest::SQLiteColumns(file, table)), AsSet(KivTest::SQLiteColumns(reference, table))) << table;
    // The relationship table is checked against a written-out list instead of the reference file,
    // so a change to its system columns must be made here too.
    EXPECT_EQ(AsSet(KivTest::SQLiteColumns(file, "Pipe")),
              (std::set<std::string>{"KivID", "KivGuid", "KivTimestamp", "From", "To", "Diameter", "Medium"}));
    // The same two indexes are expected from either starting version, although the step that
    // creates them is reported only from version 0.
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select name from sqlite_master where type = 'index' and tbl_name = 'Pipe' "
                                          "order by name"),
              (std::vector<std::string>{"Pipe.Pipe_0", "Pipe.Pipe_1"}));
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select Version from KivDatabase"), std::vector<std::string>{"2"});
    // An upgrade must keep the identity of the database; this applies where the old storage
    // already had one.
    if (!dbId.empty()) {
        EXPECT_EQ(KivTest::SQLiteColumn(file, "select DBID from KivDatabase"), dbId);
    }
    ExpectSystemValuesComplete(file);

    // The upgraded database reads its objects, relationships, attributes and indexes and takes
    // changes.
    auto db = Open(file);
    // A fresh open, so the values below come from the file and not from anything the upgrading
    // object still held.
    EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
    auto pump = db->GetRow(2);
    ASSERT_TRUE(pump);
    EXPECT_EQ(pump->Item("Impeller"), D::Value("closed"));
    EXPECT_EQ(pump->Item("Flow"), D::Value(3.0));
    // The GUID filled in by the upgrade is reachable as an ordinary column of the row.
    EXPECT_FALSE(pump->Item("KivGuid").IsNull());
    EXPECT_EQ(db->Tables()["Pump"].GetTableAttributeValue("DisplayName"), "Pump unit");
    EXPECT_EQ(db->Tables()["Pump"].GetColumnAttribute("Flow", "Unit"), "m3/h");
    EXPECT_TRUE(db->IndexExists("IX_PumpFlow"));
    const auto relationships = db->SelectRowRelationships(1);
    // Fatal, because the next lines index the first element.
    ASSERT_EQ(relationships.size(), 1u);
    EXPECT_EQ(relationships[0]->PropertyValues()["Diameter"], D::Value(std::int32_t{50}));
    // A default-constructed Guid would mean that the relationship was loaded without the value the
    // upgrade stored.
    EXPECT_NE(relationships[0]->RelationshipGuid(), D::Guid());
    // Writing is the counterpart of the refusal seen before the upgrade: the same AcceptChanges
    // call must now go through.
    auto valve = db->Tables()["Valve"].NewRow();
    valve->SetItem("Tag", D::Value("V-NEW"));
    db->Tables()["Valve"].Rows().Add(valve);
    db->AcceptChanges();
    db->Close();
    // A quarter of the fixture's rows are valves, plus the one just added: 12 rows would give 12 /
    // 4 + 1 = 4. The condition on KivGuid makes the count cover the new row's GUID as well as the
    // upgraded ones.
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select count(*) from KivBase where KivGuid is not null and KivClassName = "
                                          "'Valve'"),
              std::vector<std::string>{std::to_string(options.Rows / 4 + 1)});
}

// Crosses both old versions with and without the late columns, since the presence of those columns
// does not follow from the version number. Options not named here keep their defaults.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, UpgradeFixtures,
    ::testing::Values(FixtureCase{"Version0", {.Version = 0, .NoLateColumns = true}},
                      FixtureCase{"Version0WithLateColumns", {.Version = 0}},
                      FixtureCase{"Version1", {.Version = 1}},
                      FixtureCase{"Version1WithoutLateColumns", {.Version = 1, .NoLateColumns = true}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.Name); });

// ---- Small cases -------------------------------------------------------------------------------------

TEST_F(Upgrade, ACurrentStorageIsLeftAloneAndCompleteLateColumnsTakeNoTransaction) {
    // The injecting engine serves purely as a statement counter here; FailAt is not set in this
    // test.
    const std::string engineClass = KivTest::RegisterInjectingEngine(KivTest::SQLiteEngineUnderTest());
    const auto file = m_files.File("current.kdb");
    {
        const auto link = Link(file);
        // Closed at once, so that the snapshot below is taken from a finished file.
        DO::KivDatabase::Create(&link)->Close();
    }
    const auto before = KivTest::SQLiteContent(file);
    const auto link = KivTest::SQLiteFileLink(file, engineClass);
    auto db = DO::KivDatabase::Open(&link);
    KivTest::InjectingEngine& engine = *KivTest::LastInjectingEngine();
    // The baseline is taken after the open, whose own statements must not count. Equality further
    // down means that neither upgrade call sent a single statement, not even a read.
    const int statements = engine.Statements;
    db->Upgrade();
    db->UpgradeMetadata();
    EXPECT_EQ(engine.Statements, statements);
    EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
    // Called after the statement count was compared, so it may run statements of its own; the
    // final content comparison still requires that it changes nothing.
    EXPECT_TRUE(db->FixMetadata());
    db->Close();
    EXPECT_EQ(KivTest::SQLiteContent(file), before);
}

// Here no upgrade is called: the columns have to arrive as part of an ordinary accept.
TEST_F(Upgrade, AnAcceptWithMetadataUpgradeAddsTheLateColumns) {
    // A storage of the current version whose "KivProperties" lacks the late columns.
    const auto file = Fixture({.Version = 2, .NoLateColumns = true});
    auto db = Open(file);
    auto valve = db->Tables()["Valve"].NewRow();
    db->Tables()["Valve"].Rows().Add(valve);
    // The last argument asks for the metadata upgrade. The storage is at version 2, so the accept
    // is not refused as one on an older version would be.
    db->AcceptChanges(DO::KivRowIdArray(), false, true);
    db->Close();
    // Tests for presence only; the other columns of the table are not compared here.
    const auto columns = AsSet(KivTest::SQLiteColumns(file, "KivProperties"));
    for (const char* column : {"Length", "IsExpression", "Expression"}) EXPECT_TRUE(columns.count(column)) << column;
}

// A trace sink that keeps every line.
class KeptLines : public DO::KivTraceSink {
public:
    // Copies the text, since the view need not stay valid after the call.
    void WriteLine(std::string_view text) override { Lines.emplace_back(text); }
    void Flush() override {}
    std::vector<std::string> Lines;
};

// ---- Audit and repair ---------------------------------------------------------------------------------

std::multiset<std::pair<KivCompletionStatus, std::string>> Findings(const std::vector<DO::KivAuditIssue>& issues) {
    // A multiset ignores the order of the issues but keeps their number, which matters because the
    // same status and value can occur twice in one audit.
    std::multiset<std::pair<KivCompletionStatus, std::string>> findings;
    for (const auto& issue : issues) findings.emplace(issue.Status, issue.Value);
    return findings;
}

struct AuditCase {
    const char* Name;
    // Selects which system value is missing: true plants null GUIDs, false plants null time
    // stamps.
    bool NullGuid;
};

class AuditFixtures : public Upgrade, public ::testing::WithParamInterface<AuditCase> {};

// Audits three times on one open database: reporting only, repairing, and reporting again to show
// that nothing is left.
TEST_P(AuditFixtures, FindsWhatTheFixturePlantedAndTheRepairMendsExactlyThat) {
    const bool nullGuid = GetParam().NullGuid;
    // Exactly one of the two kinds of null is planted per case, because NullTimestamp is the
    // negation of NullGuid.
    const auto file = Fixture({.Version = 2, .VanishedClass = true, .NullGuid = nullGuid, .NullTimestamp = !nullGuid});
    const auto before = KivTest::SQLiteContent(file);
    // Object 1 and relationship 1 are left out of these two snapshots, since they carry the
    // planted nulls and are expected to change. The rest must come through the repair identical.
    const auto otherObjects = KivTest::SQLiteColumn(file, "select KivID, KivGuid, KivTimestamp from KivBase where KivID between 2 and 12");
    const auto otherPipes = KivTest::SQLiteColumn(file, "select KivID, KivGuid, KivTimestamp from Pipe where KivID > 1");
    const auto firstGuid = KivTest::SQLiteColumn(file, "select KivGuid from KivBase where KivID = 1");
    // The expected value is KivGuid in both cases, also when the time stamp is what is missing.
    // The entry stands twice, so a plain set would lose one.
    const std::multiset<std::pair<KivCompletionStatus, std::string>> planted = {
        {KivCompletionStatus::TableDoesNotExist, "Compressor"},
        {KivCompletionStatus::NullSystemColumnValue, "KivGuid"},
        {KivCompletionStatus::NullSystemColumnValue, "KivGuid"}};

    auto db = Open(file);
    std::vector<DO::KivAuditIssue> issues;
    db->Audit(false, issues);
    EXPECT_EQ(Findings(issues), planted);
    // Auditing without repair must not write, even though it has found something to mend.
    EXPECT_EQ(KivTest::SQLiteContent(file), before);

    ProgressLog progress;
    // The vector still holds the three issues of the first audit. The comparison that follows
    // expects three again and not six, so Audit has to replace the content of the vector, not
    // append to it.
    db->Audit(true, issues, progress.Callback());
    EXPECT_EQ(Findings(issues), planted);
    for (const auto& [step, call] : progress.Last()) EXPECT_EQ(call.Done, call.Total) << step;
    // Matches the three findings above, one unit of work for each.
    EXPECT_EQ(progress.Last().at("Repair objects").Total, 3);
    EXPECT_EQ(progress.Last().at("Audit objects").Total, 14);

    // The objects of the vanished class are gone from every class table; the rows without
    // system values have them, a GUID they had is kept; nothing else changed.
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select count(*) from KivBase where KivClassName = 'Compressor'"),
              std::vector<std::string>{"0"});
    // The rows of the vanished class have ids above 12. Checking Equipment as well as KivBase
    // shows that the delete reached a derived class table too, leaving no half of an object
    // behind.
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select count(*) from Equipment where KivID > 12"), std::vector<std::string>{"0"});
    ExpectSystemValuesComplete(file);
    // Meaningful only where the GUID existed before: filling in a missing time stamp must not give
    // the object a new identity.
    if (!nullGuid) {
        EXPECT_EQ(KivTest::SQLiteColumn(file, "select KivGuid from KivBase where KivID = 1"), firstGuid);
    }
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select KivID, KivGuid, KivTimestamp from KivBase where KivID between 2 and 12"),
              otherObjects);
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select KivID, KivGuid, KivTimestamp from Pipe where KivID > 1"), otherPipes);

    // Starts with the old issues still in the vector, so an empty result also depends on Audit
    // clearing it.
    db->Audit(false, issues);
    EXPECT_TRUE(issues.empty());
}

// Reporting works on an old version, repairing does not. After Upgrade the same open database
// accepts the repair without being reopened.
TEST_F(Upgrade, AnAuditOfAnOlderStorageFindsTheVanishedClassAndRepairsOnlyAtTheCurrentVersion) {
    const auto file = Fixture({.Version = 1, .VanishedClass = true});
    auto db = Open(file);
    std::vector<DO::KivAuditIssue> issues;
    db->Audit(false, issues);
    EXPECT_EQ(Findings(issues), (std::multiset<std::pair<KivCompletionStatus, std::string>>{
                                    {KivCompletionStatus::TableDoesNotExist, "Compressor"}}));
    EXPECT_EQ(KivTest::StatusOf([&] { db->Audit(true, issues); }), KivCompletionStatus::OlderDatabaseVersion);
    db->Upgrade();
    db->Audit(true, issues);
    // Read directly from the file while the database is still open, so the repair must already be
    // committed when Audit returns.
    EXPECT_EQ(KivTest::SQLiteColumn(file, "select count(*) from KivBase where KivClassName = 'Compressor'"),
              std::vector<std::string>{"0"});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AuditFixtures,
                         ::testing::Values(AuditCase{"NullGuid", true}, AuditCase{"NullTimestamp", false}),
                         [](const ::testing::TestParamInfo<AuditCase>& info) { return std::string(info.param.Name); });

TEST_F(Upgrade, ABrokenClassTreeOpensWithoutTheBrokenClassesAndTheAuditNamesEach) {
    const auto file = Fixture({.Version = 2, .BrokenTree = true});
    // A property type that resolves nowhere fails the open, naming the class.
    const DO::KivException failure = KivTest::Failure([&] { Open(file); });
    // The open fails as a whole in this case, unlike the broken base classes below, which are
    // skipped while the other classes load.
    EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::UnregognizedPropertyType);
    EXPECT_EQ(KivTest::Parameter(failure, DO::KivException::PARAM_TABLENAME), "Gauge");
    // Removes the offending properties directly in the file. Gauge itself remains a valid class,
    // which is why it is expected among the tables further down.
    KivTest::SQLiteExecute(file, "delete from KivProperties where TableName = 'Gauge'");

    // The open writes each broken class to the exceptions trace.
    auto sink = std::make_shared<KeptLines>();
    // Sink and switches must be in place before the open, since that is when the lines are
    // written. Both are withdrawn right after it, so later tests in this process do not run with
    // them.
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1", 1);
    auto db = Open(file);
    ::unsetenv("KIV_TRACE_SWITCHES");
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
    for (const char* broken : {"Orphan", "Loop1", "Loop2"})
        EXPECT_EQ(std::count_if(sink->Lines.begin(), sink->Lines.end(),
                                [&](const std::string& line) { return line.find(broken) != std::string::npos; }),
                  1)
            << broken;

    EXPECT_TRUE(db->Tables().Contains("CentrifugalPump"));
    EXPECT_TRUE(db->Tables().Contains("Gauge"));
    for (const char* broken : {"Orphan", "Loop1", "Loop2"}) EXPECT_FALSE(db->Tables().Contains(broken)) << broken;
    // An object of an intact class must still load although its neighbours in the class tree are
    // broken.
    ASSERT_TRUE(db->GetRow(2));
    std::vector<DO::KivAuditIssue> issues;
    db->Audit(false, issues);
    // The class whose base is missing gets a status of its own, different from that of the two
    // loop classes. Gauge no longer appears, as its properties were deleted above.
    EXPECT_EQ(Findings(issues), (std::multiset<std::pair<KivCompletionStatus, std::string>>{
                                    {KivCompletionStatus::BaseTableDoesNotExist, "Orphan"},
                                    {KivCompletionStatus::TableIsNotPartOfDatabase, "Loop1"},
                                    {KivCompletionStatus::TableIsNotPartOfDatabase, "Loop2"}}));
}

// ---- Reliability --------------------------------------------------------------------------------------

// What a file holds, schema and rows, for comparing it with what it held before.
struct FileState {
    std::vector<std::string> Schema;
    std::vector<std::string> Content;
    explicit FileState(const std::filesystem::path& file)
        : Schema(KivTest::SQLiteSchema(file)), Content(KivTest::SQLiteContent(file)) {}
    // Compares both lists element by element, order included. Both sides come from the same
    // helpers, and a GUID or time stamp written anew would show as a difference.
    bool operator==(const FileState&) const = default;
};

// The file is either as it was or upgraded completely; the next upgrade then succeeds.
void ExpectOldOrComplete(const std::filesystem::path& file, const FileState& old, int oldVersion,
                         const std::string& context) {
    // Uses the ordinary engine, so no injected failure can reach this check.
    const auto link = KivTest::SQLiteFileLink(file, DO::KivDatabase::SQLiteEngineClass);
    auto db = DO::KivDatabase::Open(&link);
    if (db->Version() == oldVersion) {
        // Closed before the comparison and opened again after it, so that the file is read without
        // this connection on it.
        db->Close();
        EXPECT_TRUE(FileState(file) == old) << context << ": the old storage changed";
        db = DO::KivDatabase::Open(&link);
    } else {
        EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT) << context;
        ExpectSystemValuesComplete(file);
    }
    // Runs in both branches: it completes an old file, and on a finished one it must succeed
    // without harm.
    db->Upgrade();
    EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT) << context;
    db->Close();
    ExpectSystemValuesComplete(file);
}

class UpgradeFaults : public Upgrade, public ::testing::WithParamInterface<FixtureCase> {
protected:
    // A fresh copy of the fixture for every run.
    std::filesystem::path FreshCopy(const std::filesystem::path& master, int run) {
        // The run number keeps the names apart; copy_file without options fails if the target
        // already exists.
        const auto file = m_files.File("run" + std::to_string(run) + ".kdb");
        std::filesystem::copy_file(master, file);
        return file;
    }
};

// Lets the first statement of the upgrade fail, then the second on a new copy, and so on, until an
// upgrade ends before its failure point. That undisturbed run is the regular way out of the loop.
TEST_P(UpgradeFaults, AFailureAtEveryStatementLeavesTheOldVersionIntact) {
    const FixtureOptions options = GetParam().Options;
    const auto master = Fixture(options, "master.kdb");
    const FileState old(master);
    const std::string engineClass = KivTest::RegisterInjectingEngine(KivTest::SQLiteEngineUnderTest());
    int failures = 0;
    for (int n = 1;; ++n) {
        // Bounds the loop, which would otherwise not end if an upgrade kept running into its
        // failure.
        ASSERT_LT(n, 400) << "the upgrade never got through";
        const auto file = FreshCopy(master, n);
        const auto link = KivTest::SQLiteFileLink(file, engineClass);
        auto db = DO::KivDatabase::Open(&link);
        KivTest::InjectingEngine& engine = *KivTest::LastInjectingEngine();
        // FailAt is an absolute count, so the statements already used by the open are added. If
        // the open took 20, n = 3 arms statement 23, the third one of the upgrade.
        engine.FailAt = engine.Statements + n;
        bool failed = false;
        try {
            db->Upgrade();
        } catch (const std::exception&) {
            failed = true;
        }
        // Evaluated before Close, so that statements sent while closing cannot make it look as if
        // the failure had struck during the upgrade.
        const bool injected = engine.Statements >= engine.FailAt;
        db->Close();
        if (!injected) {
            EXPECT_FALSE(failed);
            break;
        }
        // Catches a failed statement whose error was swallowed, with the upgrade then reporting
        // success.
        EXPECT_TRUE(failed) << "statement " << n << " failed unnoticed";
        ++failures;
        ExpectOldOrComplete(file, old, options.Version, "statement " + std::to_string(n));
    }
    // Guards against an empty pass: if the injection had no effect, the loop would leave at n = 1
    // with no failures counted.
    EXPECT_GT(failures, 10);
}

// Stops the upgrade at report k on a new copy each time, until k exceeds the number of reports.
TEST_P(UpgradeFaults, AProgressCallbackThatThrowsStopsTheUpgradeAtEveryReport) {
    const FixtureOptions options = GetParam().Options;
    const auto master = Fixture(options, "master.kdb");
    const FileState old(master);
    for (int k = 1;; ++k) {
        ASSERT_LT(k, 200);
        const auto file = FreshCopy(master, k);
        auto db = Open(file);
        int calls = 0;
        bool thrown = false;
        try {
            db->Upgrade([&](std::string_view, std::int64_t, std::int64_t) {
                // Throws at exactly one report. With six reports in all, k = 7 is not reached and
                // ends the loop.
                if (++calls == k) throw std::runtime_error("stopped by the host");
            });
        } catch (const DO::KivException& failure) {
            thrown = true;
            // The host's exception must arrive as a KivException that still carries the original
            // text. Another exception type would escape this handler and fail the test.
            EXPECT_NE(std::string(failure.what()).find("stopped by the host"), std::string::npos) << failure.what();
        }
        db->Close();
        if (calls < k) {
            EXPECT_FALSE(thrown);
            break;
        }
        EXPECT_TRUE(thrown);
        // Stricter than the check after a failed statement: only the old state is accepted, even
        // for the last report. It follows that no report may be sent after the upgrade has been
        // committed.
        EXPECT_TRUE(FileState(file) == old) << "report " << k;
    }
}

// A process upgrading the file is killed at a report of its progress, or after a random time;
// the file is then at its old version untouched or at the new one complete.
TEST_P(UpgradeFaults, AProcessKilledAnywhereInTheUpgradeLeavesTheOldVersionOrTheNewOne) {
    FixtureOptions options = GetParam().Options;
    // More rows lengthen the upgrade, which gives the kills at a random time a wider span to land
    // in.
    options.Rows = 4000;
    const auto master = Fixture(options, "master.kdb");
    const FileState old(master);
    // A fixed seed repeats the same sequence of delays, though where a kill lands still depends on
    // the speed of the machine.
    std::mt19937 random(7);
    for (int run = 1; run <= 24; ++run) {
        const auto file = FreshCopy(master, run);
        // Runs 1 to 16 die at the report of their own number; runs 17 to 24 get 0, which the
        // counter, starting at 1, does not match, and are killed from outside.
        const int killAt = run <= 16 ? run : 0;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child opens its own connection after the fork, as a SQLite connection must not be
        // carried across one. It leaves through _exit on both paths, so it neither returns into
        // GoogleTest nor runs the exit handlers inherited from the parent.
        if (child == 0) {
            try {
                const auto link = KivTest::SQLiteFileLink(file, DO::KivDatabase::SQLiteEngineClass);
                auto db = DO::KivDatabase::Open(&link);
                int calls = 0;
                db->Upgrade([&](std::string_view, std::int64_t, std::int64_t) {
                    // SIGKILL cannot be handled, so no destructor and no rollback runs; recovery
                    // is left to the next open of the file.
                    if (++calls == killAt) ::raise(SIGKILL);
                });
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        if (killAt == 0) {
            // Waits up to 150 milliseconds. The child may have finished by then; its process id
            // stays reserved until waitpid, so the signal cannot hit another process.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random)));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        // The child must be gone, and its file locks with it, before the parent opens the file.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Accepts a killed child or one that finished, as happens when there are fewer reports
        // than killAt. Exit code 2 marks an exception in the child and fails the run.
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "run " << run;
        ExpectOldOrComplete(file, old, options.Version, "run " + std::to_string(run));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UpgradeFaults,
    ::testing::Values(FixtureCase{"Version0", {.Version = 0, .NoLateColumns = true}},
                      FixtureCase{"Version1", {.Version = 1}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.Name); });

// Derived for FreshCopy alone. Its test is a TEST_F without a parameter, so GetParam must not be
// called in it.
class AuditFaults : public UpgradeFaults {};

// The same sweep over the statements as for the upgrade, here for a repairing audit, and with the
// same database object used again after the failure.
TEST_F(AuditFaults, AFailureAtEveryStatementOfARepairRepairsAllOrNothing) {
    const auto master = Fixture({.Version = 2, .VanishedClass = true, .NullGuid = true}, "master.kdb");
    const FileState old(master);
    const std::string engineClass = KivTest::RegisterInjectingEngine(KivTest::SQLiteEngineUnderTest());
    int failures = 0;
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 200);
        const auto file = FreshCopy(master, n);
        const auto link = KivTest::SQLiteFileLink(file, engineClass);
        auto db = DO::KivDatabase::Open(&link);
        KivTest::InjectingEngine& engine = *KivTest::LastInjectingEngine();
        engine.FailAt = engine.Statements + n;
        std::vector<DO::KivAuditIssue> issues;
        bool failed = false;
        try {
            db->Audit(true, issues);
        } catch (const std::exception&) {
            failed = true;
        }
        const bool injected = engine.Statements >= engine.FailAt;
        // Disarms the engine, because the repair below runs through this same connection and must
        // not be interrupted.
        engine.FailAt = 0;
        if (!injected) {
            EXPECT_FALSE(failed);
            db->Close();
            break;
        }
        EXPECT_TRUE(failed) << "statement " << n;
        ++failures;
        // Read while the database is still open: the failed repair has to be rolled back by the
        // time the exception leaves Audit, not at Close.
        EXPECT_TRUE(FileState(file) == old) << "statement " << n << ": a part of the repair stayed";
        // The next repair does all of it.
        db->Audit(true, issues);
        // One object of the vanished class and two rows with nulls. The number also shows that
        // nothing collected by the failed audit is left in the vector.
        EXPECT_EQ(issues.size(), 3u);
        db->Audit(false, issues);
        EXPECT_TRUE(issues.empty()) << "statement " << n;
        db->Close();
    }
    // The reads, the deletes from each class table, the commit.
    EXPECT_GE(failures, 8);
}

// ---- On a MariaDB server ----------------------------------------------------------------------------

const KivTest::EngineUnderTest& MariaDB() {
    for (const KivTest::EngineUnderTest& engine : KivTest::EnginesUnderTest())
        if (engine.ClassName == DO::KivDatabase::MySqlEngineClass) return engine;
    // An engine lacking from the list is an error in the test setup and therefore throws, whereas
    // a server that is not running only skips the test.
    throw std::logic_error("the MariaDB engine is not in the list of engines under test");
}

class ServerUpgrade : public ::testing::TestWithParam<FixtureCase> {
protected:
    // Also runs after a fatal check has ended a test early, so databases still listed are dropped
    // then too. Each drop has its own handler, so one that fails is reported without keeping the
    // others from being tried.
    void TearDown() override {
        for (const auto& parameters : m_made) {
            try {
                KivTest::DropMySqlDatabase(parameters);
            } catch (const std::exception& failure) {
                ADD_FAILURE() << failure.what();
            }
        }
    }
    // A new database holding the fixture; none when no server runs here.
    std::optional<KivTest::ServerParameters> Fixture(const FixtureOptions& options) {
        auto parameters = MariaDB().Database(m_dir.Path(), "upgrade");
        if (!parameters) return std::nullopt;
        // Recorded before the fixture is built, so a database left half filled by a failing build
        // is still dropped.
        m_made.push_back(*parameters);
        KivTest::BuildMySqlFixture(*parameters, options);
        return parameters;
    }
    // The engine class is a parameter because the same database is opened twice per round, first
    // through the injecting engine and then through the plain one.
    static DO::DbEngine::KivDatabaseLink Link(const KivTest::ServerParameters& parameters, const std::string& engineClass) {
        DO::DbEngine::KivDatabaseLink link("upgrade");
        link.SetDatabaseEngine(engineClass);
        for (const auto& [key, value] : parameters) link.Add(key, value);
        return link;
    }
    static void ExpectComplete(const KivTest::ServerParameters& parameters, const std::string& context) {
        for (const std::string table : {"KivBase", "Pipe"}) {
            EXPECT_EQ(KivTest::MySqlRows(parameters, "select count(*) from `" + table +
                                                         "` where KivGuid is null or KivTimestamp is null"),
                      std::vector<std::string>{"0"})
                << context << " " << table;
            // The comparison yields 1 when it holds. 12 rows with 12 different GUIDs give 1; if
            // two rows shared one, 11 = 12 would give 0.
            EXPECT_EQ(KivTest::MySqlRows(parameters, "select count(distinct KivGuid) = count(*) from `" + table + "`"),
                      std::vector<std::string>{"1"})
                << context << " " << table;
        }
    }

    KivTest::TempDir m_dir;
    // Databases made and not yet dropped; TearDown works through what is left here.
    std::vector<KivTest::ServerParameters> m_made;
};

// MariaDB commits implicitly at statements that change the schema, so a failed upgrade cannot be
// rolled back as a whole. The test therefore does not ask for an unchanged database, only for one
// that the next upgrade can complete.
TEST_P(ServerUpgrade, AFailureAtEveryStatementIsCompletedByTheNextUpgrade) {
    const FixtureOptions options = GetParam().Options;
    const std::string engineClass = KivTest::RegisterInjectingEngine(MariaDB());
    int failures = 0;
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 400) << "the upgrade never got through";
        const auto parameters = Fixture(options);
        if (!parameters) GTEST_SKIP() << "no MariaDB server here (KIV_TEST_MYSQL)";
        const std::string context = "statement " + std::to_string(n);
        const auto injecting = Link(*parameters, engineClass);
        auto db = DO::KivDatabase::Open(&injecting);
        // Reading the old storage is checked once, in the first round. It happens before FailAt is
        // set, so its statements do not shift the failure point.
        if (n == 1) {
            EXPECT_EQ(db->Version(), options.Version);
            auto pump = db->GetRow(2);
            ASSERT_TRUE(pump);
            EXPECT_EQ(pump->Item("Impeller"), D::Value("closed"));
        }
        KivTest::InjectingEngine& engine = *KivTest::LastInjectingEngine();
        engine.FailAt = engine.Statements + n;
        bool failed = false;
        try {
            db->Upgrade();
        } catch (const std::exception&) {
            failed = true;
        }
        const bool injected = engine.Statements >= engine.FailAt;
        db->Close();
        const auto plain = Link(*parameters, std::string(DO::KivDatabase::MySqlEngineClass));
        if (!injected) {
            EXPECT_FALSE(failed);
            ExpectComplete(*parameters, "without failure");
            auto upgraded = DO::KivDatabase::Open(&plain);
            EXPECT_EQ(upgraded->GetRow(2)->Item("Impeller"), D::Value("closed"));
            EXPECT_EQ(upgraded->SelectRowRelationships(1).size(), 1u);
            break;
        }
        EXPECT_TRUE(failed) << context;
        ++failures;
        // The stored version is the old one, or the new one with everything in place; the next
        // upgrade completes what a failure left.
        auto reopened = DO::KivDatabase::Open(&plain);
        // A current version together with incomplete rows would fail here, so the version may be
        // written only after the data is in place.
        if (reopened->Version() == DO::KivDatabase::DB_VERSION_CURRENT)
            ExpectComplete(*parameters, context);
        else
            EXPECT_EQ(reopened->Version(), options.Version) << context;
        reopened->Upgrade();
        EXPECT_EQ(reopened->Version(), DO::KivDatabase::DB_VERSION_CURRENT) << context;
        reopened->Close();
        ExpectComplete(*parameters, context);
        // Dropped in each round, so that databases do not pile up on the server. The entry is
        // removed after the drop; if the drop throws, TearDown still finds it and tries again.
        KivTest::DropMySqlDatabase(*parameters);
        m_made.pop_back();
    }
    // As in the file-based sweep, a minimum that fails if the injection did not take effect.
    EXPECT_GT(failures, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ServerUpgrade,
    ::testing::Values(FixtureCase{"Version0", {.Version = 0, .NoLateColumns = true}},
                      FixtureCase{"Version1", {.Version = 1}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.Name); });

}  // namespace
