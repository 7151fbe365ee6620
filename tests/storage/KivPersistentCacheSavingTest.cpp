// Saving changed rows through the façade's adapter pair: the database alone in pass-through mode,
// the database and then the local cache file when a cache engine is attached, and failures that
// leave the rows pending and, inside the caller's transaction, both stores as they were.
#include <gtest/gtest.h>

#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>

#include "storage/StorageTestSupport.h"

using namespace KivFacadeTest;
using D::DataRowState;

namespace {

// The states of the data rows of the class levels of one object, principal base first.
std::vector<DataRowState> LevelStates(const std::vector<KivTable*>& levels, std::int32_t rowId) {
    std::vector<DataRowState> states;
    for (KivTable* level : levels) {
        auto row = level->GetInternals().Rows().Find(static_cast<std::int64_t>(rowId));
        states.push_back(row ? row->RowState() : DataRowState::Detached);
    }
    return states;
}

class Saving : public StoredTree {
protected:
    void SetUp() override {
        StoredTree::SetUp();
        MakeStorage();
    }

    // Writes each level's table through the façade's adapters, principal base first (last when
    // deleting); returns the rows written to the database.
    std::int32_t Save(bool deleting = false) {
        std::vector<KivTable*> levels = Levels();
        if (deleting) std::reverse(levels.begin(), levels.end());
        std::int32_t written = 0;
        for (KivTable* level : levels) written += m_cache->GetAdapter(level->GetInternals())->UpdateTable(level->GetInternals());
        return written;
    }

    std::vector<KivTable*> Levels() const { return {m_tree.Base, m_tree.Equipment, m_tree.Pump}; }

    std::shared_ptr<DO::KivRow> NewPump(const std::string& tag) {
        auto pump = m_tree.Add(*m_tree.Pump);
        pump->SetItem("Tag", Value(tag));
        return pump;
    }
};

}  // namespace

TEST_F(Saving, ChangedRowsReachTheDatabase) {
    auto adapter = m_cache->GetAdapter(m_tree.Pump->GetInternals());
    EXPECT_NE(adapter->DbAdapter(), nullptr);
    EXPECT_EQ(adapter->CacheAdapter(), nullptr);

    auto pump = NewPump("P-1");
    const std::int32_t id = pump->RowId();
    EXPECT_EQ(Save(), 3);
    EXPECT_EQ(LevelStates(Levels(), id), std::vector<DataRowState>(3, DataRowState::Unchanged));
    EXPECT_EQ(StoredIds(*m_engine, "Pump"), std::vector<std::int64_t>{id});

    pump->SetItem("Flow", Value(std::int32_t{12}));
    EXPECT_EQ(Save(), 2);  // the Pump level and the time stamp of the principal base level
    EXPECT_EQ(Stored(*m_engine, "Pump", {"Flow"}).at(0).at(0), Value(std::int32_t{12}));

    pump->Delete();
    EXPECT_EQ(Save(true), 3);
    EXPECT_TRUE(StoredIds(*m_engine, "KivBase").empty());
    EXPECT_TRUE(StoredIds(*m_engine, "Pump").empty());
}

TEST_F(Saving, AFailedWriteKeepsTheRowsPendingAndTheDatabaseAsItWas) {
    auto first = NewPump("P-1");
    auto second = NewPump("P-2");
    // The second object's id is taken in the database already.
    StoreObject(*m_engine, *m_tree.Base, second->RowId(), {});
    DataTable& base = m_tree.Base->GetInternals();
    EXPECT_ANY_THROW(m_cache->GetAdapter(base)->UpdateTable(base));
    EXPECT_EQ(LevelStates({m_tree.Base}, first->RowId()), std::vector<DataRowState>{DataRowState::Added});
    EXPECT_EQ(LevelStates({m_tree.Base}, second->RowId()), std::vector<DataRowState>{DataRowState::Added});
    EXPECT_EQ(StoredIds(*m_engine, "KivBase"), std::vector<std::int64_t>{second->RowId()});
}

TEST_F(Saving, FillingReadsTheDatabase) {
    StoreObject(*m_engine, *m_tree.Base, 31, {});
    StoreObject(*m_engine, *m_tree.Base, 32, {});
    DataTable copy("KivBase");
    EXPECT_EQ(m_cache->GetAdapter(m_tree.Base->GetInternals())->FillTable(copy), 2);
    EXPECT_EQ(copy.Rows().Count(), 2u);
}

namespace {

class SavingTwoStores : public TwoStores {
protected:
    void SetUp() override {
        TwoStores::SetUp();
        MakeStorage();
    }

    std::int32_t Save(const std::vector<KivTable*>& levels) {
        std::int32_t written = 0;
        for (KivTable* level : levels) written += m_cache->GetAdapter(level->GetInternals())->UpdateTable(level->GetInternals());
        return written;
    }
    std::vector<KivTable*> Levels() const { return {m_tree.Base, m_tree.Equipment, m_tree.Pump}; }
    std::vector<KivTable*> LevelsDown() const { return {m_tree.Pump, m_tree.Equipment, m_tree.Base}; }
};

}  // namespace

TEST_F(SavingTwoStores, ChangedRowsReachBothStoresAndAreAcceptedOnce) {
    auto adapter = m_cache->GetAdapter(m_tree.Pump->GetInternals());
    EXPECT_NE(adapter->CacheAdapter(), nullptr);

    auto pump = m_tree.Add(*m_tree.Pump);
    pump->SetItem("Tag", Value("P-1"));
    const std::int64_t id = pump->RowId();
    EXPECT_EQ(Save(Levels()), 3);
    EXPECT_EQ(LevelStates(Levels(), pump->RowId()), std::vector<DataRowState>(3, DataRowState::Unchanged));
    for (KivDbEngine* store : {m_engine.get(), m_cacheEngine.get()})
        for (const char* table : {"KivBase", "Equipment", "Pump"}) EXPECT_EQ(StoredIds(*store, table), std::vector<std::int64_t>{id});

    pump->SetItem("Tag", Value("P-1a"));
    Save(Levels());
    EXPECT_EQ(Stored(*m_engine, "Equipment", {"Tag"}).at(0).at(0), Value("P-1a"));
    EXPECT_EQ(Stored(*m_cacheEngine, "Equipment", {"Tag"}).at(0).at(0), Value("P-1a"));

    pump->Delete();
    EXPECT_EQ(Save(LevelsDown()), 3);
    for (KivDbEngine* store : {m_engine.get(), m_cacheEngine.get()}) EXPECT_TRUE(StoredIds(*store, "KivBase").empty());
}

TEST_F(SavingTwoStores, ARowTheFileLacksIsInsertedThereWhenUpdatedAndForgottenWhenDeleted) {
    auto kept = m_tree.Add(*m_tree.Pump);
    auto dropped = m_tree.Add(*m_tree.Pump);
    Save(Levels());
    const std::int64_t keptId = kept->RowId();
    // The file loses both rows (as a copy that is out of date would).
    for (const char* table : {"KivBase", "Equipment", "Pump"}) m_cacheEngine->DeleteRows(table, "");

    kept->SetItem("Tag", Value("P-7"));
    Save(Levels());
    EXPECT_EQ(StoredIds(*m_cacheEngine, "Equipment"), std::vector<std::int64_t>{keptId});
    EXPECT_EQ(Stored(*m_cacheEngine, "Equipment", {"Tag"}).at(0).at(0), Value("P-7"));
    EXPECT_EQ(LevelStates(Levels(), kept->RowId()), std::vector<DataRowState>(3, DataRowState::Unchanged));

    dropped->Delete();
    Save(LevelsDown());
    EXPECT_EQ(StoredIds(*m_engine, "KivBase"), std::vector<std::int64_t>{keptId});
    EXPECT_EQ(StoredIds(*m_cacheEngine, "Equipment"), std::vector<std::int64_t>{keptId});
}

TEST_F(SavingTwoStores, ACacheFailureInsideATransactionLeavesBothStoresAsTheyWere) {
    auto pump = m_tree.Add(*m_tree.Pump);
    // The file holds a row of that id already, so the cache's insert fails.
    StoreObject(*m_cacheEngine, *m_tree.Base, pump->RowId(), {});
    DataTable& base = m_tree.Base->GetInternals();
    m_cache->StartTransaction();
    EXPECT_ANY_THROW(m_cache->GetAdapter(base)->UpdateTable(base));
    m_cache->RollbackTransaction();

    EXPECT_EQ(LevelStates({m_tree.Base}, pump->RowId()), std::vector<DataRowState>{DataRowState::Added});
    EXPECT_TRUE(StoredIds(*m_engine, "KivBase").empty());
    EXPECT_EQ(StoredIds(*m_cacheEngine, "KivBase"), std::vector<std::int64_t>{pump->RowId()});
    // The database adapter accepts again once it writes alone.
    EXPECT_TRUE(m_engine->FindAdapter(base)->AcceptChangesDuringUpdate());
}

TEST_F(SavingTwoStores, ATableTheFileLacksIsWrittenToTheDatabaseAlone) {
    m_cacheEngine->DropTable("CentrifugalPump");
    auto adapter = m_cache->GetAdapter(m_tree.Centrifugal->GetInternals());
    EXPECT_NE(adapter->DbAdapter(), nullptr);
    EXPECT_EQ(adapter->CacheAdapter(), nullptr);

    auto pump = m_tree.Add(*m_tree.Centrifugal);
    DataTable& table = m_tree.Centrifugal->GetInternals();
    EXPECT_EQ(adapter->UpdateTable(table), 1);
    EXPECT_EQ(table.Rows().Find(static_cast<std::int64_t>(pump->RowId()))->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(StoredIds(*m_engine, "CentrifugalPump"), std::vector<std::int64_t>{pump->RowId()});
}
