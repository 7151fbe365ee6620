// Loading rows from a SQLite file into the row cache: by class, by filter, by id list and by id,
// which stored rows a load reads (by revision), rows another user deleted, and the cache policy.
#include <gtest/gtest.h>

#include <set>

#include "database/KivStorageSupport.h"
#include "expression/KivSelectFilter.h"
#include "foundation/KivException.h"
#include "rows/KivDirectTableRow.h"

namespace {

using namespace KivStorageTest;
using D::DataRowState;
using DO::KivRowAction;
using DO::KivRowIdArray;

std::set<std::int32_t> IdsOf(const DO::KivTable::RowList& rows) {
    std::set<std::int32_t> ids;
    for (const auto& row : rows) ids.insert(row->RowId());
    return ids;
}

// A file written by one database (the writer) and read by another that opened it afresh (the
// reader), each with the same class tree.
class RowCache : public ::testing::Test {
protected:
    void SetUp() override {
        Writer = std::make_unique<StoredTree>(Temp.Path() / "plant.db");
        for (std::int32_t i = 1; i <= 5; ++i) Ids.push_back(Writer->AddPump(i * 10, "P" + std::to_string(i))->RowId());
        auto centrifugal = Writer->Tree.Centrifugal->NewRow();
        centrifugal->SetItem("Flow", Value(std::int32_t{99}));
        centrifugal->SetItem("Stages", Value(std::int16_t{3}));
        Writer->Tree.Centrifugal->Rows().Add(centrifugal);
        CentrifugalId = centrifugal->RowId();
        Writer->Db().AcceptChanges();
        Reader = std::make_unique<StoredTree>(Temp.Path() / "plant.db");
    }

    // Changes a stored value behind the reader's back without touching the revision.
    void WriteBehind(std::string_view table, std::int32_t rowId, std::string column, Value value) {
        Writer->Engine->Inner().UpdateRows(table, {{std::move(column), std::move(value)}},
                                           "KivID = " + std::to_string(rowId));
    }

    TempDir Temp;
    std::unique_ptr<StoredTree> Writer;
    std::unique_ptr<StoredTree> Reader;
    std::vector<std::int32_t> Ids;
    std::int32_t CentrifugalId = 0;
};

TEST_F(RowCache, LoadsAClassWithItsDerivedRowsAtEveryLevel) {
    auto rows = Reader->Tree.Pump->Select();
    std::set<std::int32_t> expected(Ids.begin(), Ids.end());
    expected.insert(CentrifugalId);
    EXPECT_EQ(IdsOf(rows), expected);
    for (const auto& row : rows) EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    // Every level of a loaded row is cached: the base level, Equipment's and Pump's.
    EXPECT_TRUE(Reader->Db().IsBaseRowLoaded(Ids[2]));
    EXPECT_NE(Reader->Tree.Equipment->Rows().FindCached(Ids[2]), nullptr);
    auto third = Reader->Tree.Pump->Rows().FindCached(Ids[2]);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Item("Flow"), Value(std::int32_t{30}));
    EXPECT_EQ(third->Item("Tag"), Value("P3"));
    EXPECT_EQ(third->ClassName(), "Pump");
    // The concrete class of a row is found by id.
    auto centrifugal = Reader->Db().GetRow(CentrifugalId);
    ASSERT_NE(centrifugal, nullptr);
    EXPECT_EQ(centrifugal->Item("Stages"), Value(std::int16_t{3}));
    EXPECT_EQ(Reader->Db().GetRowTableName(CentrifugalId), "CentrifugalPump");
}

TEST_F(RowCache, LoadsByFilterAndByIdList) {
    EXPECT_EQ(IdsOf(Reader->Tree.Pump->Select("Flow > 25 and Flow < 99")),
              (std::set<std::int32_t>{Ids[2], Ids[3], Ids[4]}));
    // Only the rows asked for were read.
    EXPECT_EQ(Reader->Tree.Pump->Rows().Count(), 3);

    KivRowIdArray ids{Ids[0], Ids[0], Ids[4], 424242};
    auto rows = Reader->Tree.Pump->Select({}, &ids);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(IdsOf(rows), (std::set<std::int32_t>{Ids[0], Ids[4]}));
    // A row of another class is not returned by a class it is no kind of.
    KivRowIdArray centrifugal{CentrifugalId};
    Reader->Tree.Centrifugal->Select({}, &centrifugal);
    EXPECT_TRUE(Reader->Tree.Equipment->Select({}, &centrifugal).size() == 1);
}

TEST_F(RowCache, AFilterOnAPendingValueDecidesByTheValueInMemory) {
    auto rows = Reader->Tree.Pump->Select("Flow = 10");
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->SetItem("Flow", Value(std::int32_t{11}));
    EXPECT_TRUE(Reader->Tree.Pump->Select("Flow = 10").empty());
    EXPECT_EQ(IdsOf(Reader->Tree.Pump->Select("Flow = 11")), (std::set<std::int32_t>{Ids[0]}));
    // The pending change survives the loads.
    EXPECT_EQ(rows[0]->Item("Flow"), Value(std::int32_t{11}));
    EXPECT_EQ(rows[0]->RowState(), DataRowState::Modified);
}

TEST_F(RowCache, RereadsACachedRowOnlyWhenItsStoredRevisionDiffers) {
    Reader->Tree.Pump->Select();
    auto cached = Reader->Tree.Pump->Rows().FindCached(Ids[0]);
    // Same revision: the cached values stay, even though storage holds other ones.
    WriteBehind(Writer->Tree.Pump->PhysicalName(), Ids[0], "Flow", Value(std::int32_t{12}));
    Reader->Tree.Pump->Select();
    EXPECT_EQ(cached->Item("Flow"), Value(std::int32_t{10}));

    struct Case {
        std::int16_t stored;
        std::int32_t flow;
    };
    // A higher revision, a lower one, and one that wrapped from 32767 to 0 all count.
    for (const Case& c : {Case{5, 13}, Case{2, 14}, Case{32767, 15}, Case{0, 16}}) {
        WriteBehind("KivBase", Ids[0], "KivRevision", Value(c.stored));
        WriteBehind(Writer->Tree.Pump->PhysicalName(), Ids[0], "Flow", Value(c.flow));
        Reader->Tree.Pump->Select();
        EXPECT_EQ(cached->Item("Flow"), Value(c.flow)) << "stored revision " << c.stored;
        EXPECT_EQ(cached->RevisionNumber(), c.stored);
    }
}

TEST_F(RowCache, ReleasesRowsAnotherUserDeleted) {
    Reader->Tree.Pump->Select();
    std::vector<std::pair<std::int32_t, KivRowAction>> events;
    Reader->Tree.Pump->RowCacheStatusChanged().Subscribe(
        [&](DO::KivTable&, DO::KivRowCacheStatusChangedEventArgs& args) {
            events.emplace_back(args.RowId(), args.Action());
        });
    auto held = Reader->Tree.Pump->Rows().FindCached(Ids[1]);
    Writer->Tree.Pump->Select();
    Writer->Db().GetRow(Ids[1])->Delete();
    Writer->Db().AcceptChanges();

    auto rows = Reader->Tree.Pump->Select("Flow > 0");
    EXPECT_FALSE(IdsOf(rows).contains(Ids[1]));
    EXPECT_FALSE(Reader->Db().IsBaseRowLoaded(Ids[1]));
    EXPECT_EQ(events, (std::vector<std::pair<std::int32_t, KivRowAction>>{{Ids[1], KivRowAction::UncachingDeleted},
                                                                          {Ids[1], KivRowAction::Uncached}}));
    // The object a host still holds answers that it is gone.
    EXPECT_EQ(StatusOf([&] { held->Item("Flow"); }), DO::KivCompletionStatus::RowHasBeenDeleted);
}

}  // namespace
