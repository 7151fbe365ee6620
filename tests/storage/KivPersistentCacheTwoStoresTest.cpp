// The forwarding rules with a cache engine attached: reads come from the local file, schema
// changes go to both stores with the file's tolerance of stale copies and failures, and
// transactions span both stores, failing in either without leaving them half done.
#include <gtest/gtest.h>

#include <kiv/common/KivErrors.h>
#include <kiv/data/Constraints.h>
#include <kiv/data/DataColumn.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbengine/KivDbSelectCommand.h>

#include <kiv/expression/KivFilterParameter.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivSelectFilter.h>

#include "storage/KivPersistentCacheAccess.h"
#include "storage/KivPersistentCacheReader.h"
#include "storage/StorageTestSupport.h"
#include "support/KivInjectingEngine.h"

using namespace KivFacadeTest;

namespace {

// Runs a raw statement past the façade, under whatever transaction the engine has at that moment.
// Inside StartTransaction the statement therefore shares the fate of the engine's other writes,
// and outside one it runs without a transaction.
void Execute(KivDbEngine& engine, const std::string& text) {
    auto command = engine.CreateCommand(text);
    command->SetTransaction(engine.Transaction());
    command->ExecuteNonQuery();
}

class Stores : public TwoStores {
protected:
    // The order matters: the base SetUp attaches the cache engine first, so the CreateTable calls
    // in MakeStorage reach both stores. Made before attaching, the tables would exist in the
    // database alone and every direct write to the file would fail.
    void SetUp() override {
        TwoStores::SetUp();
        MakeStorage();
    }

    // The base table stands for the whole object, because StoreObject writes a row at each level
    // up to KivBase whatever the class.
    static std::vector<std::int64_t> Ids(KivDbEngine& store) { return StoredIds(store, "KivBase"); }

    // A table whose inserts fail at commit: each row names a parent that must exist by then.
    static void MakeDeferredCheck(KivDbEngine& store) {
        Execute(store, "PRAGMA foreign_keys = ON");
        Execute(store, "create table Parent (id INTEGER PRIMARY KEY)");
        // Deferring moves the check from the insert to the commit: "insert into Child values (1,
        // 99)" is accepted although Parent has no row 99, and only the commit that follows is
        // refused.
        Execute(store, "create table Child (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES Parent(id) "
                       "DEFERRABLE INITIALLY DEFERRED)");
    }
};

}  // namespace

TEST_F(Stores, ReadsComeFromTheLocalFile) {
    EXPECT_EQ(m_cache->CacheEngine(), m_cacheEngine.get());
    EXPECT_EQ(m_cache->CacheDbEngineForExecute(), m_cacheEngine.get());
    // The two stores are given different ids on purpose, 1 in the database and 2 in the file, so
    // that each answer below shows which store was asked.
    StoreObject(*m_engine, *m_tree.Pump, 1, {{"Tag", Value("in the database")}});
    StoreObject(*m_cacheEngine, *m_tree.Pump, 2, {{"Tag", Value("in the file")}});

    auto reader = m_cache->SelectDataRows(*m_tree.Pump, nullptr, nullptr, false);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->RowId(), 2);
    EXPECT_EQ(&reader->Engine(), m_cacheEngine.get());
    EXPECT_FALSE(reader->Read());

    EXPECT_EQ(KivEngineTest::FirstColumn(m_cache->GetReader("KivBase", "KivID", nullptr, nullptr, {"KivID"}, false, {})),
              std::vector<std::int64_t>{2});
    // Row 1 exists in the database, yet the façade denies it: a read that misses in the file does
    // not fall back to the database.
    EXPECT_FALSE(m_cache->RowExists(1));
    EXPECT_EQ(m_cache->GetRowClassName(2), std::optional<std::string>("Pump"));
    EXPECT_NE(m_cache->GetDataRow(2, nullptr, false), nullptr);

    // The general row checker follows the cache engine while one is attached. The two synch
    // checkers are each tied to one store, since comparing the stores needs a command on both
    // sides.
    EXPECT_EQ(&KivPersistentCacheAccess::RowChecker(*m_cache)->DBEngine(), m_cacheEngine.get());
    EXPECT_EQ(&KivPersistentCacheAccess::CacheRowSynchChecker(*m_cache)->DBEngine(), m_cacheEngine.get());
    EXPECT_EQ(&KivPersistentCacheAccess::DbRowSynchChecker(*m_cache)->DBEngine(), m_engine.get());
    // The counters stay the database's.
    EXPECT_EQ(m_cache->GetCounter("KivBase", "KivID"), m_engine->GetCounter("KivBase", "KivID"));
}

TEST_F(Stores, ChangingTheCacheEngineReleasesThePreparedCommands) {
    // Detaching sends reads back to the database. RowExists(1) is asked here so that a command is
    // in use on the database engine before the cache engine returns.
    KivPersistentCacheAccess::SetCacheEngine(*m_cache, nullptr);
    StoreObject(*m_engine, *m_tree.Pump, 1, {});
    EXPECT_TRUE(m_cache->RowExists(1));
    EXPECT_EQ(&KivPersistentCacheAccess::RowChecker(*m_cache)->DBEngine(), m_engine.get());
    KivPersistentCacheAccess::SetCacheEngine(*m_cache, m_cacheEngine);
    EXPECT_EQ(&KivPersistentCacheAccess::RowChecker(*m_cache)->DBEngine(), m_cacheEngine.get());
    // The same question now gives the opposite answer, as the file has no row 1. A checker kept
    // from the database engine would still say true.
    EXPECT_FALSE(m_cache->RowExists(1));
}

// Existence is the conjunction of both stores, so a caller that finds something missing can create
// it again through the façade and fill the gap in whichever store lacks it.
TEST_F(Stores, ExistenceNeedsEveryStore) {
    // Dropped and indexed through the engines directly, which leaves the stores different; the
    // same calls on the façade would change both.
    m_cacheEngine->DropTable("CentrifugalPump");
    m_engine->CreateIndex("IX_Tag", "Equipment", {"Tag"});
    struct Case {
        const char* Name;
        bool Result;
        std::function<bool()> Test;
    };
    const std::vector<Case> cases = {
        {"table in both", true, [&] { return m_cache->TableExists("Pump"); }},
        {"table in the database only", false, [&] { return m_cache->TableExists("CentrifugalPump"); }},
        {"column in both", true, [&] { return m_cache->ColumnExists("Pump", "Flow"); }},
        {"column in the database only", false, [&] { return m_cache->ColumnExists("CentrifugalPump", "Stages"); }},
        {"index in the database only", false, [&] { return m_cache->IndexExists("IX_Tag", "Equipment"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Test(), c.Result);
    }
    // The database already has this index and only the file lacks it. The call must get past the
    // existing one and still create the other, after which both stores agree.
    m_cache->CreateIndex("IX_Tag", "Equipment", {"Tag"});
    EXPECT_TRUE(m_cache->IndexExists("IX_Tag", "Equipment"));
    // DropIndex takes the table first and the index second, the reverse of CreateIndex and
    // IndexExists; both are strings, so swapped arguments would compile.
    m_cache->DropIndex("Equipment", "IX_Tag");
    EXPECT_FALSE(m_engine->IndexExists("IX_Tag", "Equipment"));
    EXPECT_FALSE(m_cacheEngine->IndexExists("IX_Tag", "Equipment"));
}

TEST_F(Stores, ATableIsMadeAfreshInTheFileWithoutConstraints) {
    auto valve = KivEngineTest::ClassTable("Valve", {{"Tag", ValueKind::String, 20}});
    // The unique constraint on Tag is what tells the two stores apart later: equal tags with
    // different ids can be refused by nothing else.
    valve->Constraints().Add("Valve_Tag_UNQ", {valve->Columns().At(1)}, false);
    // A stale copy in the file, with a row the database never had.
    m_cacheEngine->CreateTable(*valve);
    KivEngineTest::Insert(*m_cacheEngine, "Valve", {{"KivID", Value(std::int64_t{1})}, {"Tag", Value("stale")}});

    m_cache->CreateTable(*valve, nullptr);
    // The table object passed in has to come back unchanged, and the file engine's switch for
    // leaving out constraints has to be off again, or later tables made on that engine would
    // silently lose theirs.
    EXPECT_EQ(valve->TableName(), "Valve");
    EXPECT_FALSE(m_cacheEngine->SurpressDDLConstraints());
    EXPECT_TRUE(StoredIds(*m_cacheEngine, "Valve").empty());
    // The database keeps the unique constraint, the file does not.
    for (std::int64_t id : {1, 2}) KivEngineTest::Insert(*m_cacheEngine, "Valve", {{"KivID", Value(id)}, {"Tag", Value("V")}});
    KivEngineTest::Insert(*m_engine, "Valve", {{"KivID", Value(std::int64_t{1})}, {"Tag", Value("V")}});
    // Id 2 is new, so the primary key accepts it and the repeated tag "V" is the sole reason for
    // the failure.
    EXPECT_ANY_THROW(KivEngineTest::Insert(*m_engine, "Valve", {{"KivID", Value(std::int64_t{2})}, {"Tag", Value("V")}}));

    // Made again through the façade, the database's table stays as it is.
    m_cache->CreateTable(*valve, nullptr);
    // The row with id 1 surviving shows the table was not dropped and remade, and the absence of
    // "Valve1" shows that no second table was made under a numbered name.
    EXPECT_EQ(StoredIds(*m_engine, "Valve"), std::vector<std::int64_t>{1});
    EXPECT_FALSE(m_engine->TableExists("Valve1"));
}

TEST_F(Stores, ColumnChangesTolerateTheFile) {
    m_engine->DropTable("CentrifugalPump");
    DataTable& centrifugal = m_tree.Centrifugal->GetInternals();
    // The column joins the in-memory table first, because AlterTableAddColumn receives only its
    // name and the later AlterTable call takes the column object from the same collection.
    centrifugal.Columns().Add(DO::KivHelpers::CreateColumn("Speed", std::nullopt, D::DataType::Of(ValueKind::Int32), 0, false));
    // With the table missing from the database, the call neither fails nor creates it there, and
    // the file still gets the column.
    m_cache->AlterTableAddColumn(centrifugal, &m_tree.Pump->GetInternals(), "Speed");
    EXPECT_FALSE(m_engine->TableExists("CentrifugalPump"));
    EXPECT_TRUE(m_cacheEngine->ColumnExists("CentrifugalPump", "Speed"));
    // Adding it again fails in the file, which the façade tolerates.
    m_cache->AlterTableAddColumn(centrifugal, &m_tree.Pump->GetInternals(), "Speed");

    // The overload is chosen by the second argument: a column name removes that column, while a
    // column object, as two lines further down, adds it.
    m_cache->AlterTable("CentrifugalPump", "Speed");
    EXPECT_FALSE(m_cacheEngine->ColumnExists("CentrifugalPump", "Speed"));
    m_cache->AlterTable("CentrifugalPump", centrifugal.Columns()["Speed"]);
    EXPECT_TRUE(m_cacheEngine->ColumnExists("CentrifugalPump", "Speed"));

    m_cache->DropTable("Pump");
    EXPECT_FALSE(m_engine->TableExists("Pump"));
    EXPECT_FALSE(m_cacheEngine->TableExists("Pump"));
}

// Two rounds on the same façade: object 1 is committed and object 2 rolled back, so exactly {1}
// must remain in each store. The objects are written to the engines directly, which works because
// each engine holds its own open transaction.
TEST_F(Stores, TransactionsSpanBothStores) {
    m_cache->StartTransaction();
    EXPECT_EQ(m_engine->TransactionLevel(), 1);
    EXPECT_EQ(m_cacheEngine->TransactionLevel(), 1);
    StoreObject(*m_engine, *m_tree.Base, 1, {});
    StoreObject(*m_cacheEngine, *m_tree.Base, 1, {});
    m_cache->CommitTransaction();
    m_cache->StartTransaction();
    StoreObject(*m_engine, *m_tree.Base, 2, {});
    StoreObject(*m_cacheEngine, *m_tree.Base, 2, {});
    m_cache->RollbackTransaction();
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
    EXPECT_EQ(m_cacheEngine->TransactionLevel(), 0);
    EXPECT_EQ(Ids(*m_engine), std::vector<std::int64_t>{1});
    EXPECT_EQ(Ids(*m_cacheEngine), std::vector<std::int64_t>{1});
}

TEST_F(Stores, ACacheThatCannotStartUndoesTheDatabaseStart) {
    m_cacheEngine->Disconnect();
    // The database has already started when the file refuses, so its start must be undone before
    // the error reaches the caller. Otherwise its level would stay at 1 and the next transaction
    // would nest inside one that nobody ends.
    EXPECT_EQ(StatusOf([&] { m_cache->StartTransaction(); }), KivCompletionStatus::DatabaseDisconnected);
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
    EXPECT_EQ(m_engine->Transaction(), nullptr);
    EXPECT_EQ(m_cache->TransactionLevel(), 0);
}

TEST_F(Stores, ACacheCommitThatFailsIsRolledBackAndTheDatabaseCommitStays) {
    MakeDeferredCheck(*m_cacheEngine);
    m_cache->StartTransaction();
    StoreObject(*m_engine, *m_tree.Base, 1, {});
    StoreObject(*m_cacheEngine, *m_tree.Base, 1, {});
    Execute(*m_cacheEngine, "insert into Child values (1, 99)");
    // The database commits before the file does, and a finished commit cannot be taken back.
    // Object 1 therefore stays in the database while the file loses it together with the Child
    // row; the caller gets the exception, and the file is left behind the database.
    EXPECT_ANY_THROW(m_cache->CommitTransaction());
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
    EXPECT_EQ(m_cacheEngine->TransactionLevel(), 0);
    EXPECT_EQ(m_cacheEngine->Transaction(), nullptr);
    EXPECT_EQ(Ids(*m_engine), std::vector<std::int64_t>{1});
    EXPECT_TRUE(Ids(*m_cacheEngine).empty());
}

TEST_F(Stores, ADatabaseCommitThatFailsRollsTheCacheBack) {
    MakeDeferredCheck(*m_engine);
    m_cache->StartTransaction();
    StoreObject(*m_engine, *m_tree.Base, 1, {});
    StoreObject(*m_cacheEngine, *m_tree.Base, 1, {});
    Execute(*m_engine, "insert into Child values (1, 99)");
    // The opposite case: the database is first to commit, so when it fails the file has not
    // committed yet and can still be rolled back. Neither store keeps object 1.
    EXPECT_ANY_THROW(m_cache->CommitTransaction());
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
    EXPECT_EQ(m_cacheEngine->TransactionLevel(), 0);
    EXPECT_TRUE(Ids(*m_engine).empty());
    EXPECT_TRUE(Ids(*m_cacheEngine).empty());
}

TEST_F(Stores, ARollbackThatFailsInTheDatabaseStillRollsTheCacheBack) {
    m_cache->StartTransaction();
    StoreObject(*m_engine, *m_tree.Base, 1, {});
    StoreObject(*m_cacheEngine, *m_tree.Base, 1, {});
    // The database's transaction is ended behind the engine's back, so its rollback fails.
    Execute(*m_engine, "COMMIT");
    // SQLite refuses a rollback when no transaction is active. The error is still reported, but
    // only after the file has been rolled back and both levels are at 0. Object 1 stays in the
    // database because the raw COMMIT had already made it permanent.
    EXPECT_THROW(m_cache->RollbackTransaction(), Veltrane::Oristal::Common::InvalidOperationException);
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
    EXPECT_EQ(m_cacheEngine->TransactionLevel(), 0);
    EXPECT_EQ(Ids(*m_engine), std::vector<std::int64_t>{1});
    EXPECT_TRUE(Ids(*m_cacheEngine).empty());
}

TEST_F(Stores, DisconnectingLeavesTheFileConnected) {
    // Only the database connection closes. The cache engine stays attached as well as connected,
    // unlike after Dispose or DropDatabase.
    m_cache->Disconnect();
    EXPECT_FALSE(m_engine->IsConnected());
    EXPECT_TRUE(m_cacheEngine->IsConnected());
    EXPECT_EQ(m_cache->CacheEngine(), m_cacheEngine.get());
}

TEST_F(Stores, AdaptersOfBothStoresAreInvalidated) {
    DataTable& pump = m_tree.Pump->GetInternals();
    // The adapters held before the call serve as the reference: an engine that kept its adapter
    // would return an equal one afterwards.
    const auto databaseAdapter = m_engine->FindAdapter(pump);
    const auto cacheAdapter = m_cacheEngine->FindAdapter(pump);
    m_cache->InvalidateTableAdapter(pump);
    EXPECT_NE(m_engine->FindAdapter(pump), databaseAdapter);
    EXPECT_NE(m_cacheEngine->FindAdapter(pump), cacheAdapter);
}

TEST_F(Stores, DroppingTheDatabaseDropsTheFileAndReleasesBothEngines) {
    // Both files must be gone from disk, not merely closed. The names checked below are those
    // given to the engines in the two base SetUp methods.
    m_cache->DropDatabase();
    EXPECT_EQ(m_cache->CacheEngine(), nullptr);
    EXPECT_FALSE(m_cache->HasEngine());
    EXPECT_EQ(m_cache->CacheDbEngineForExecute(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "project.db"));
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "local.plc"));
}

TEST_F(Stores, DisposingReleasesTheCacheEngine) {
    // Disposing closes the file's engine but leaves the database engine connected. The fixture
    // holds its own shared pointers, so both can still be asked after the façade has let go of the
    // cache engine.
    m_cache->Dispose();
    EXPECT_EQ(m_cache->CacheEngine(), nullptr);
    EXPECT_FALSE(m_cacheEngine->IsConnected());
    EXPECT_TRUE(m_engine->IsConnected());
}

// A project database whose façade reads from a local cache file (here a second connection to the
// project file itself, which holds every table and view): a select filter prepared then carries a
// command on that engine over the class's view, and the reader of the class without ids runs it,
// with the filter's current parameter values, instead of a statement of its own; with ids it
// reads them as before.
TEST(LocalCacheFilter, TheReaderWithoutIdsRunsTheFiltersPreparedCommand) {
    // Declared first so that the directory is destroyed last, after the database and the second
    // connection that work on the file inside it.
    TempDir temp;
    const std::string file = (temp.Path() / "project.kdb").string();
    DO::DbEngine::KivDatabaseLink link("project");
    link.SetDatabaseEngine(DO::KivDatabase::SQLiteEngineClass);
    link.Add("Data Source", Value(file));
    auto db = DO::KivDatabase::Create(&link);
    auto pump = std::make_shared<KivTable>("Pump", &db->Tables()["KivBase"], false);
    pump->Columns().Add(std::make_shared<DO::KivColumn>("Flow", D::DataType::Of(ValueKind::Double), 0));
    db->Tables().Add(pump);
    std::vector<std::int32_t> ids;
    for (const double flow : {10.0, 20.0, 30.0}) {
        auto row = pump->NewRow();
        row->SetItem("Flow", Value(flow));
        pump->Rows().Add(row);
        ids.push_back(row->RowId());
    }
    // This stores the class and its three rows in the file. It has to come before the second
    // connection reads, which sees only what is committed there.
    db->AcceptChanges();

    auto cacheEngine = std::make_shared<KivTest::InjectingEngine>(KivTest::SQLiteEngineUnderTest().Make());
    cacheEngine->Connect(SQLiteFileParameters(file));
    KivPersistentCache& storage = *KivDatabaseAccess::PersistentCache(*db);
    // The engine must be attached before PrepareFilter, since the filter's command is made for the
    // engine that serves reads at that moment.
    KivPersistentCacheAccess::SetCacheEngine(storage, cacheEngine);

    const auto filter = pump->PrepareFilter("Flow > :f");
    ASSERT_NE(filter->CommandToExecute(), nullptr);
    EXPECT_EQ(filter->CommandToExecute()->TableName(), cacheEngine->MakeViewName("Pump"));
    EXPECT_EQ(filter->CommandToExecute()->SelectList(), KivTableAccess::SelectListColumns(*pump));
    const auto bound = filter->Parameters().Find("f");
    bound->SetParamType(&D::DataType::Of(ValueKind::Double));
    // One filter object serves all the calls, so a value set on its parameter between them is seen
    // by the next run. The ids are sorted because no order is requested from the reader.
    const auto read = [&](const KivRowIdArray* rowIds) {
        std::vector<std::int32_t> found;
        auto reader = storage.SelectDataRows(*pump, filter, rowIds, false);
        while (reader->Read()) found.push_back(reader->RowId());
        std::sort(found.begin(), found.end());
        return found;
    };
    // Taken after the filter is prepared, so reads made during setup do not count; the checks
    // below compare against this number rather than zero.
    const int reads = cacheEngine->Counts["read"];
    bound->SetValue(Value(15.0));
    // With flows 10, 20 and 30, the bound 15 leaves the second and third rows, and 25 below leaves
    // only the third. The changed result shows that the prepared command picks up the new value.
    EXPECT_EQ(read(nullptr), (std::vector<std::int32_t>{ids[1], ids[2]}));
    bound->SetValue(Value(25.0));
    EXPECT_EQ(read(nullptr), (std::vector<std::int32_t>{ids[2]}));
    EXPECT_EQ(cacheEngine->Counts["read"], reads) << "the reader ran a statement of its own";

    const KivRowIdArray all{ids[0], ids[1], ids[2]};
    // Giving ids narrows the filter rather than replacing it: all three are offered, but the bound
    // is still 25, so only the third row comes back. This path costs exactly one read on the
    // engine.
    EXPECT_EQ(read(&all), (std::vector<std::int32_t>{ids[2]}));
    EXPECT_EQ(cacheEngine->Counts["read"], reads + 1);
    KivPersistentCacheAccess::SetCacheEngine(storage, nullptr);
}
