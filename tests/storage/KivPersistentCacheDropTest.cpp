// Deleting every stored row of a dropped class: its rows at every class level, their row
// relations, the relationships those point to and the row relations of their other roles, in
// every present store, one timing line per store; a failure rolls every store back.
#include <gtest/gtest.h>

#include <regex>

#include "storage/StorageTestSupport.h"

using namespace KivFacadeTest;

namespace {

// Collects the trace lines in memory. The text is copied into a string because a string_view does
// not keep its characters alive after the call.
class RecordingSink : public DO::KivTraceSink {
public:
    void WriteLine(std::string_view text) override { Lines.emplace_back(text); }
    void Flush() override {}
    std::vector<std::string> Lines;
};

// Pumps 1 and 2, centrifugal pumps 4 and 5. Relationships: 100 (1-4), 101 (1-2), 102 (4-5).
template <class Fixture>
class DroppedClass : public Fixture {
protected:
    // Tracing is switched on after MakeStorage, so nothing traced while the storage is being made
    // can add to the lines counted later.
    void SetUp() override {
        Fixture::SetUp();
        this->MakeStorage();
        m_sink = std::make_shared<RecordingSink>();
        DO::KivTrace::Reset();
        DO::KivTrace::TraceSwitch()->SetEnabled(true);
        DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), m_sink);
    }
    // The sink registry and the trace switch are shared by the whole process, so both are put back
    // before the next test sets them up again.
    void TearDown() override {
        DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
        DO::KivTrace::Reset();
        Fixture::TearDown();
    }

    // Writes the same small data set into whichever store is passed. Going through "this" is
    // needed because the base class depends on the template parameter.
    void StoreObjects(KivDbEngine& store) {
        auto& tree = this->m_tree;
        for (std::int64_t id : {1, 2}) this->StoreObject(store, *tree.Pump, id, {{"Tag", Value("P")}});
        for (std::int64_t id : {4, 5}) this->StoreObject(store, *tree.Centrifugal, id, {{"Stages", Value(std::int16_t{2})}});
        this->StoreConnection(store, 100, 1, 4, 1.0);
        this->StoreConnection(store, 101, 1, 2, 1.0);
        this->StoreConnection(store, 102, 4, 5, 1.0);
    }

    // What the store holds after CentrifugalPump was emptied.
    void ExpectCentrifugalPumpsGone(KivDbEngine& store) {
        // Removing rows 4 and 5 takes relationships 100 (1-4) and 102 (4-5) with them.
        // Relationship 101 (1-2) touches neither and has to stay whole.
        EXPECT_TRUE(StoredIds(store, "CentrifugalPump").empty());
        for (const char* level : {"Pump", "Equipment", "KivBase"})
            EXPECT_EQ(StoredIds(store, level), (std::vector<std::int64_t>{1, 2})) << level;
        EXPECT_EQ(StoredIds(store, "Connects"), std::vector<std::int64_t>{101});
        // A relationship has one row relation per role, so 101 appears twice, once for row 1 and
        // once for row 2.
        EXPECT_EQ(StoredIds(store, "KivRowRelations", "RELID"), (std::vector<std::int64_t>{101, 101}));
        EXPECT_EQ(StoredIds(store, "KivRowRelations", "ROWID"), (std::vector<std::int64_t>{1, 2}));
    }
    void ExpectAllKept(KivDbEngine& store) {
        EXPECT_EQ(StoredIds(store, "CentrifugalPump"), (std::vector<std::int64_t>{4, 5}));
        EXPECT_EQ(StoredIds(store, "KivBase"), (std::vector<std::int64_t>{1, 2, 4, 5}));
        EXPECT_EQ(StoredIds(store, "Connects"), (std::vector<std::int64_t>{100, 101, 102}));
        // Three relationships with two roles each make six row relations.
        EXPECT_EQ(StoredIds(store, "KivRowRelations", "RELID").size(), 6u);
    }

    // The count is an ASSERT, so a wrong number of lines ends the check at once. regex_match needs
    // the whole line to fit the pattern, in which the second figure has no unit.
    void ExpectTimingLines(std::size_t count) {
        ASSERT_EQ(m_sink->Lines.size(), count);
        const std::regex line(
            "DeleteRows = \\d+ ms, DeleteRowRelationsByRow = \\d+, DeleteRowRelations = \\d+ ms, DeleteRelations = \\d+ ms");
        for (const auto& text : m_sink->Lines) EXPECT_TRUE(std::regex_match(text, line)) << text;
    }

    // Makes "KivTables" of the store name a physical table for Pump that does not exist, so that
    // the deletion fails when it reaches that level.
    static void DamageMetadata(KivDbEngine& store) {
        store.UpdateRows("KivTables", {{"PhysicalName", Value("PumpGone")}}, "TableName = 'Pump'");
    }

    std::shared_ptr<RecordingSink> m_sink;
};

using OneStore = DroppedClass<StoredTree>;
using BothStores = DroppedClass<TwoStores>;

}  // namespace

TEST_F(OneStore, DeletesTheRowsAtEveryLevelWithTheirRelations) {
    StoreObjects(*m_engine);
    m_cache->DeleteAllTableRows(*m_tree.Centrifugal);
    ExpectCentrifugalPumpsGone(*m_engine);
    ExpectTimingLines(1);
    EXPECT_EQ(m_cache->TransactionLevel(), 0);
}

// Empties the class's own table and leaves rows 4 and 5 at the levels above. They must survive,
// which shows that the rows to delete are looked up in the class's own table.
TEST_F(OneStore, AClassWithoutRowsDeletesNothing) {
    StoreObjects(*m_engine);
    m_engine->DeleteRows("CentrifugalPump", "");
    m_cache->DeleteAllTableRows(*m_tree.Centrifugal);
    EXPECT_EQ(StoredIds(*m_engine, "KivBase"), (std::vector<std::int64_t>{1, 2, 4, 5}));
    EXPECT_EQ(StoredIds(*m_engine, "Connects"), (std::vector<std::int64_t>{100, 101, 102}));
}

// Adds 2100 centrifugal pumps, ids 1000 to 3099, each connected to pump 2 by relationships 11000
// to 13099. Pump 2 stays while its 2100 row relations for them must go, so the expected end state
// is the same as for the small set.
TEST_F(OneStore, ManyRowsAreDeletedInGroups) {
    m_engine->StartTransaction();
    StoreObjects(*m_engine);
    for (std::int64_t id = 1000; id < 3100; ++id) {
        StoreObject(*m_engine, *m_tree.Centrifugal, id, {});
        StoreConnection(*m_engine, id + 10000, 2, id, 0.0);
    }
    m_engine->CommitTransaction();
    m_cache->DeleteAllTableRows(*m_tree.Centrifugal);
    ExpectCentrifugalPumpsGone(*m_engine);
}

TEST_F(OneStore, AFailureLeavesTheStoreAsItWas) {
    StoreObjects(*m_engine);
    DamageMetadata(*m_engine);
    EXPECT_ANY_THROW(m_cache->DeleteAllTableRows(*m_tree.Centrifugal));
    EXPECT_EQ(m_cache->TransactionLevel(), 0);
    ExpectAllKept(*m_engine);
}

TEST_F(BothStores, DeletesInEveryStore) {
    StoreObjects(*m_engine);
    StoreObjects(*m_cacheEngine);
    m_cache->DeleteAllTableRows(*m_tree.Centrifugal);
    ExpectCentrifugalPumpsGone(*m_engine);
    ExpectCentrifugalPumpsGone(*m_cacheEngine);
    ExpectTimingLines(2);
}

// Just the cache's metadata is damaged, so the database could have completed its own deletion. It
// must still end up with all its rows, since both stores succeed or fail together.
TEST_F(BothStores, AFailureInTheCacheRollsTheDatabaseBackToo) {
    StoreObjects(*m_engine);
    StoreObjects(*m_cacheEngine);
    DamageMetadata(*m_cacheEngine);
    EXPECT_ANY_THROW(m_cache->DeleteAllTableRows(*m_tree.Centrifugal));
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
    EXPECT_EQ(m_cacheEngine->TransactionLevel(), 0);
    ExpectAllKept(*m_engine);
    ExpectAllKept(*m_cacheEngine);
}
