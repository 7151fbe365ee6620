// The façade in pass-through mode: every operation reaches the database engine, with the few
// rules the façade adds (tables and indexes made only where missing, schema changes only where
// the table exists), and the façade shows the engine's state as its own.
#include <gtest/gtest.h>

#include <functional>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataColumn.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbengine/KivCounter.h>

#include "schema/KivTableAccess.h"
#include "storage/KivPersistentCacheAccess.h"
#include "storage/KivPersistentCacheReader.h"
#include "storage/StorageTestSupport.h"

using namespace KivFacadeTest;

namespace {

// Adds the façade to the stored tree, so that m_cache stands in front of the single engine
// m_engine.
class PassThrough : public StoredTree {
protected:
    void SetUp() override {
        StoredTree::SetUp();
        MakeStorage();
    }
};

}  // namespace

TEST_F(PassThrough, EveryReadGoesToTheDatabaseEngine) {
    EXPECT_TRUE(m_cache->HasEngine());
    // With no cache engine, the engine used for executing statements is the database engine
    // itself.
    EXPECT_EQ(m_cache->DBEngine(), m_engine.get());
    EXPECT_EQ(m_cache->CacheEngine(), nullptr);
    EXPECT_EQ(m_cache->CacheDbEngineForExecute(), m_engine.get());

    // The row is written straight to the engine, so a façade reader that returns it must have read
    // from there.
    StoreObject(*m_engine, *m_tree.Pump, 5, {{"Tag", Value("P-5")}});
    // Each reader form reads what the engine stored.
    const KivRowIdArray ids{5};
    EXPECT_EQ(KivEngineTest::FirstColumn(m_cache->GetReader("KivBase", "KivID", &ids, nullptr, {"KivID"}, false, {})),
              std::vector<std::int64_t>{5});
    EXPECT_EQ(KivEngineTest::FirstColumn(m_cache->GetViewReader("Pump", "KivID", &ids, nullptr, {"KivID"}, false, {})),
              std::vector<std::int64_t>{5});
    EXPECT_EQ(KivEngineTest::FirstColumn(m_cache->GetRowReader("Pump", "KivID", 5, {"KivID"})),
              std::vector<std::int64_t>{5});
    EXPECT_EQ(KivEngineTest::FirstColumn(m_cache->GetRowViewReader("Pump", "KivID", 5, {"KivID"})),
              std::vector<std::int64_t>{5});
    // The engine keeps the first select list of a table's row reader until it is invalidated.
    EXPECT_EQ(m_cache->GetRowViewReader("Pump", "KivID", 5, {"KivID", "Tag"})->FieldCount(), 1);
    // The kept reader is filed under the view's name because this form reads the view, so that
    // name has to be passed. Afterwards the longer list takes effect and the field count goes from
    // 1 to 2.
    m_cache->InvalidateRowReader(m_cache->MakeViewName("Pump"));
    EXPECT_EQ(m_cache->GetRowViewReader("Pump", "KivID", 5, {"KivID", "Tag"})->FieldCount(), 2);
    EXPECT_TRUE(m_cache->TableHasRows("Pump"));
    // CentrifugalPump has a table of its own, and a row stored as a Pump does not appear in it.
    EXPECT_FALSE(m_cache->TableHasRows("CentrifugalPump"));
}

// Compares connection and transaction state on both sides, then shows how nested transactions end.
TEST_F(PassThrough, ShowsTheEngineConnectionAndTransactionAsItsOwn) {
    EXPECT_TRUE(m_cache->IsConnected());
    EXPECT_TRUE(m_cache->PingServer());
    EXPECT_EQ(m_cache->Connection(), m_engine->Connection());
    EXPECT_EQ(m_cache->DbName(), m_engine->DbName());
    EXPECT_EQ(m_cache->IsLocalDatabase(), m_engine->IsLocalDatabase());

    m_cache->StartTransaction();
    // Starting again inside an open transaction raises the level to 2; both sides must report the
    // same number.
    m_cache->StartTransaction();
    EXPECT_EQ(m_engine->TransactionLevel(), 2);
    EXPECT_EQ(m_cache->TransactionLevel(), 2);
    ASSERT_NE(m_cache->Transaction(), nullptr);
    EXPECT_EQ(m_cache->Transaction(), m_engine->Transaction());
    // A command made through the façade runs in the façade's transaction.
    KivEngineTest::Insert(*m_cache, "KivBase", {{"KivID", Value(std::int64_t{9})}});
    // At level 2 a rollback just steps down to level 1 and does not undo row 9. The commit that
    // follows reaches level 0 and stores the row, so an inner rollback can't be relied on to
    // discard work.
    m_cache->RollbackTransaction();
    m_cache->CommitTransaction();
    EXPECT_EQ(m_cache->TransactionLevel(), 0);
    EXPECT_EQ(m_cache->Transaction(), nullptr);
    EXPECT_EQ(StoredIds(*m_engine, "KivBase"), std::vector<std::int64_t>{9});

    m_cache->StartTransaction();
    KivEngineTest::Insert(*m_cache, "KivBase", {{"KivID", Value(std::int64_t{10})}});
    // Here the level is 1, so the rollback ends the transaction and row 10 is gone.
    m_cache->RollbackTransaction();
    EXPECT_EQ(StoredIds(*m_engine, "KivBase"), std::vector<std::int64_t>{9});

    // Disconnecting through the façade closes the engine's connection too, and Connection() then
    // answers null.
    m_cache->Disconnect();
    EXPECT_FALSE(m_cache->IsConnected());
    EXPECT_FALSE(m_engine->IsConnected());
    EXPECT_EQ(m_cache->Connection(), nullptr);
    m_cache->Connect(m_parameters, Eng::KivConnectionMode::Shared);
    EXPECT_TRUE(m_engine->IsConnected());
    EXPECT_EQ(m_cache->Mode(), Eng::KivConnectionMode::Shared);
}

// Runs an update, two forms of delete and a select inside one transaction, then reads the tables
// after the commit.
TEST_F(PassThrough, StatementsRunInTheOpenTransaction) {
    StoreObject(*m_engine, *m_tree.Pump, 1, {{"Tag", Value("P-1")}, {"Flow", Value(std::int32_t{3})}});
    StoreObject(*m_engine, *m_tree.Pump, 2, {{"Tag", Value("P-2")}, {"Flow", Value(std::int32_t{4})}});
    m_cache->StartTransaction();
    m_cache->UpdateRows("Pump", {{"Flow", Value(std::int32_t{40})}}, "KivID = 2");
    m_cache->DeleteRows("Equipment", "Tag = 'P-1'");
    const KivRowIdArray one{1};
    // This form deletes by a list of ids in the named column, where the call before it takes a
    // filter text.
    m_cache->DeleteRows("KivBase", "KivID", &one);
    // The select must see the update that is not yet committed: the stored flows were 3 and 4, so
    // "Flow > 10" can match just the new value 40.
    auto select = m_cache->CreateSelectCommand("Pump", "Flow > 10", {"KivID"}, false, {});
    EXPECT_EQ(KivEngineTest::FirstColumn(select->Execute()), std::vector<std::int64_t>{2});
    select.reset();
    m_cache->CommitTransaction();

    EXPECT_EQ(StoredIds(*m_engine, "KivBase"), std::vector<std::int64_t>{2});
    EXPECT_EQ(StoredIds(*m_engine, "Equipment"), std::vector<std::int64_t>{2});
    // The deletes act on the named table alone. Row 1 is gone from KivBase and Equipment but still
    // has its Pump record, which is why two rows are expected and row 2 is at position 1.
    const auto pumps = Stored(*m_engine, "Pump", {"KivID", "Flow"});
    ASSERT_EQ(pumps.size(), 2u);
    EXPECT_EQ(pumps[1], (std::vector<Value>{Value(std::int64_t{2}), Value(std::int32_t{40})}));
}

TEST_F(PassThrough, TablesAndIndexesAreMadeOnlyWhereMissing) {
    // The engine would make a second table under a new name; the façade leaves the one there.
    m_cache->CreateTable(m_tree.Pump->GetInternals(), &m_tree.Equipment->GetInternals());
    EXPECT_EQ(KivTableAccess::PhysicalName(*m_tree.Pump), "Pump");
    EXPECT_FALSE(m_engine->TableExists("Pump1"));

    m_cache->CreateIndex("IX_Tag", "Equipment", {"Tag"});
    m_cache->CreateIndex("IX_Tag", "Equipment", {"Tag"});
    EXPECT_TRUE(m_cache->IndexExists("IX_Tag", "Equipment"));
    m_cache->DropIndex("Equipment", "IX_Tag");
    EXPECT_FALSE(m_engine->IndexExists("IX_Tag", "Equipment"));

    EXPECT_TRUE(m_cache->TableExists("Pump"));
    EXPECT_TRUE(m_cache->ColumnExists("Pump", "Flow"));
    EXPECT_FALSE(m_cache->TableExists("Valve"));
    EXPECT_FALSE(m_cache->ColumnExists("Pump", "Stroke"));
}

TEST_F(PassThrough, ColumnsChangeOnlyWhereTheTableExists) {
    // Valve exists as a table in memory and not in the database, so each of the four calls below
    // has to pass without an error and without creating it.
    DataTable valve("Valve");
    valve.Columns().Add("KivID", ValueKind::Int64);
    valve.Columns().Add("Size", ValueKind::Int32);
    // Neither form fails for a table the database does not have.
    m_cache->AlterTable("Valve", valve.Columns()["Size"]);
    m_cache->AlterTable("Valve", "Size");
    m_cache->AlterTableAddColumn(valve, nullptr, "Size");
    m_cache->AlterTableDropColumn(valve, nullptr, "Size");
    EXPECT_FALSE(m_engine->TableExists("Valve"));

    DataTable& pump = m_tree.Pump->GetInternals();
    auto stroke = DO::KivHelpers::CreateColumn("Stroke", std::nullopt, D::DataType::Of(ValueKind::Double), 0, false);
    // The column goes into the table in memory first, because the call that alters the database
    // receives just its name.
    pump.Columns().Add(stroke);
    // The second argument is the table of the base class. The new column must show up in the view
    // as well as in the table.
    m_cache->AlterTableAddColumn(pump, &m_tree.Equipment->GetInternals(), "Stroke");
    EXPECT_TRUE(m_engine->ColumnExists("Pump", "Stroke"));
    EXPECT_TRUE(m_engine->ColumnExists(m_engine->MakeViewName("Pump"), "Stroke"));
    // For the drop the column is taken out of the table in memory first, so the call works from
    // the name alone.
    pump.Columns().Remove("Stroke");
    m_cache->AlterTableDropColumn(pump, &m_tree.Equipment->GetInternals(), "Stroke");
    EXPECT_FALSE(m_engine->ColumnExists("Pump", "Stroke"));

    m_cache->DropTable("CentrifugalPump");
    EXPECT_FALSE(m_engine->TableExists("CentrifugalPump"));
}

// Compares answers from both sides instead of fixed texts, so the test holds for whatever quoting
// and naming the engine uses.
TEST_F(PassThrough, DialectAndCountersAreTheEngines) {
    EXPECT_EQ(m_cache->ToIdentifier("a\"b"), m_engine->ToIdentifier("a\"b"));
    EXPECT_EQ(m_cache->MakeViewName("Pump"), m_engine->MakeViewName("Pump"));
    EXPECT_EQ(m_cache->MakeParameterName("p1"), m_engine->MakeParameterName("p1"));
    EXPECT_EQ(m_cache->MakeQualifiedTableName("Pump"), m_engine->MakeQualifiedTableName("Pump"));
    EXPECT_EQ(m_cache->UpdateBatchSize(), m_engine->UpdateBatchSize());
    EXPECT_EQ(m_cache->GetCounter("KivBase", "KivID"), m_engine->GetCounter("KivBase", "KivID"));
    // Both lookups get the same table and must give the same result, so the façade has no separate
    // set of adapters.
    EXPECT_EQ(m_cache->FindAdapter(m_tree.Pump->GetInternals()), m_engine->FindAdapter(m_tree.Pump->GetInternals()));
}

TEST_F(PassThrough, PassesOnTheEnginesRowUpdatedNotifications) {
    std::vector<D::Client::StatementType> seen;
    // The notification starts in the engine but must reach subscribers with the façade as its
    // sender, since that is the object they subscribed to.
    m_cache->RowUpdated.Subscribe([&](KivDbEngine& sender, D::Client::RowUpdatedEventArgs& args) {
        EXPECT_EQ(&sender, m_cache.get());
        seen.push_back(args.StatementType());
    });
    DataTable& base = m_tree.Base->GetInternals();
    auto row = base.NewRow();
    row->SetItem("KivID", Value(std::int64_t{77}));
    base.Rows().Add(row);
    // The row added above is still pending, so the update writes it as one insert and gives
    // exactly one notification.
    m_cache->GetAdapter(base)->UpdateTable(base);
    EXPECT_EQ(seen, std::vector<D::Client::StatementType>{D::Client::StatementType::Insert});
}

// Dropping removes the file and lets the engine go: the façade holds none afterwards, the engine
// is disconnected, and every later use fails with DatabaseDoesNotExist instead of doing nothing
// or reaching a database that is gone; nothing makes the file again.
TEST_F(PassThrough, DroppingTheDatabaseRemovesItsFileAndReleasesTheEngine) {
    const DataTable& pump = m_tree.Pump->GetInternals();
    m_cache->DropDatabase();
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "project.db"));
    EXPECT_FALSE(m_cache->HasEngine());
    EXPECT_EQ(m_cache->DBEngine(), nullptr);
    EXPECT_EQ(m_cache->CacheDbEngineForExecute(), nullptr);
    EXPECT_FALSE(m_engine->IsConnected());
    EXPECT_FALSE(m_cache->IsConnected());
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"Connect", [&] { m_cache->Connect(m_parameters); }},
        {"StartTransaction", [&] { m_cache->StartTransaction(); }},
        {"TableExists", [&] { m_cache->TableExists("Pump"); }},
        {"GetReader", [&] { m_cache->GetReader("KivBase", "KivID", nullptr, nullptr, {"KivID"}, false, {}); }},
        {"RowExists", [&] { m_cache->RowExists(1); }},
        {"FindAdapter", [&] { m_cache->FindAdapter(pump); }},
        {"DropDatabase", [&] { m_cache->DropDatabase(); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        const KivException failure = KivTest::Failure(use);
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::DatabaseDoesNotExist);
        EXPECT_EQ(KivTest::Parameter(failure, DO::KivDatabase::PARAM_DATABASE), m_tree.Db->Name());
    }
    m_cache->Disconnect();
    m_cache->RollbackTransaction();
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "project.db"));
}

TEST(PersistentCacheMode, OpenChoosesPassThroughUnlessALocalCacheIsAskedFor) {
    TempDir temp;
    KivTest::ClassTree tree;
    const auto parameters = SQLiteFileParameters(temp.Path() / "mode.db");
    struct Case {
        const char* Name;
        bool Using;
        bool Force;
        bool Result;
    };
    for (const Case& c : {Case{"no local cache", false, false, true},
                          Case{"a local file needs no copy", true, false, true},
                          Case{"a copy forced, none available", true, true, false}}) {
        SCOPED_TRACE(c.Name);
        auto engine = KivTest::SQLiteEngineUnderTest().Make();
        engine->CreateDatabase(parameters);
        const auto owned = KivPersistentCacheAccess::Make(*tree.Db, engine, c.Using, c.Force, false, false);
        KivPersistentCache& cache = *owned;
        cache.Connect(parameters);
        EXPECT_EQ(cache.Open(false), c.Result);
        EXPECT_EQ(cache.CacheEngine(), nullptr);
        EXPECT_EQ(cache.CacheDbEngineForExecute(), engine.get());
    }
}

TEST(PersistentCacheMode, WithoutAnEngineNothingIsReached) {
    KivTest::ClassTree tree;
    const auto owned = KivPersistentCacheAccess::Make(*tree.Db, nullptr, false, false, false, false);
    KivPersistentCache& cache = *owned;
    EXPECT_FALSE(cache.HasEngine());
    EXPECT_EQ(cache.CacheDbEngineForExecute(), nullptr);
    cache.Connect(Eng::KivConnectionParameters{});
    cache.StartTransaction();
    cache.CommitTransaction();
    cache.CreateTable(tree.Pump->GetInternals());
    EXPECT_FALSE(cache.IsConnected());
    EXPECT_FALSE(cache.TableExists("Pump"));
    EXPECT_EQ(cache.SelectDataRows(*tree.Pump, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(cache.GetRowClassName(1), std::nullopt);
    EXPECT_FALSE(cache.RowExists(1));
    EXPECT_EQ(cache.GetDataRow(1, nullptr, true), nullptr);
    EXPECT_THROW(cache.CreateCommand("select 1"), Veltrane::Oristal::Common::NotImplementedException);
}
