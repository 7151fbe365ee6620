// Loading rows from a SQLite file into the row cache: by class, by filter, by id list and by id,
// which stored rows a load reads (by revision), rows another user deleted, and the cache policy.
#include <gtest/gtest.h>

#include <set>

#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/schema/KivSelectFilter.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivStorageSupport.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivTableAccess.h"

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
        auto centrifugal = Writer->Centrifugal->NewRow();
        centrifugal->SetItem("Flow", Value(std::int32_t{99}));
        centrifugal->SetItem("Stages", Value(std::int16_t{3}));
        Writer->Centrifugal->Rows().Add(centrifugal);
        CentrifugalId = centrifugal->RowId();
        Writer->Db().AcceptChanges();
        Reader = std::make_unique<StoredTree>(Temp.Path() / "plant.db", StoredTree::How::Open);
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
    auto rows = Reader->Pump->Select();
    std::set<std::int32_t> expected(Ids.begin(), Ids.end());
    expected.insert(CentrifugalId);
    EXPECT_EQ(IdsOf(rows), expected);
    for (const auto& row : rows) EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    // Every level of a loaded row is cached: the base level, Equipment's and Pump's.
    EXPECT_TRUE(Reader->Db().IsBaseRowLoaded(Ids[2]));
    EXPECT_NE(KivRowsAccess::FindCached(Reader->Equipment->Rows(), Ids[2]), nullptr);
    auto third = KivRowsAccess::FindCached(Reader->Pump->Rows(), Ids[2]);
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
    EXPECT_EQ(IdsOf(Reader->Pump->Select("Flow > 25 and Flow < 99")), (std::set<std::int32_t>{Ids[2], Ids[3], Ids[4]}));
    // Only the rows asked for were read.
    EXPECT_EQ(Reader->Pump->Rows().Count(), 3);

    KivRowIdArray ids{Ids[0], Ids[0], Ids[4], 424242};
    auto rows = Reader->Pump->Select({}, &ids);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(IdsOf(rows), (std::set<std::int32_t>{Ids[0], Ids[4]}));
    // A row of another class is not returned by a class it is no kind of.
    KivRowIdArray centrifugal{CentrifugalId};
    Reader->Centrifugal->Select({}, &centrifugal);
    EXPECT_TRUE(Reader->Equipment->Select({}, &centrifugal).size() == 1);
}

// A stored value that its column cannot hold fails the load of the whole class half-way: the rows
// read before it leave the in-memory tables again, and once the value is mended the load succeeds.
TEST_F(RowCache, ALoadFailingHalfWayLeavesNoRowsBehind) {
    WriteBehind("Pump", Ids[2], "Flow", Value("not a number"));
    EXPECT_ANY_THROW(Reader->Pump->Select());
    for (DO::KivTable* table : {Reader->Pump, Reader->Equipment, &Reader->Db().Tables()[DO::KivDatabase::KivBase]}) {
        EXPECT_EQ(table->GetInternals().Rows().Count(), 0u) << table->Name();
        EXPECT_EQ(table->Rows().Count(), 0) << table->Name();
    }
    WriteBehind("Pump", Ids[2], "Flow", Value(std::int32_t{30}));
    EXPECT_EQ(Reader->Pump->Select().size(), Ids.size() + 1);
    EXPECT_EQ(Reader->Pump->Rows().Find(Ids[2])->Item("Flow"), Value(std::int32_t{30}));
}

TEST_F(RowCache, AFilterOnAPendingValueDecidesByTheValueInMemory) {
    auto rows = Reader->Pump->Select("Flow = 10");
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->SetItem("Flow", Value(std::int32_t{11}));
    EXPECT_TRUE(Reader->Pump->Select("Flow = 10").empty());
    EXPECT_EQ(IdsOf(Reader->Pump->Select("Flow = 11")), (std::set<std::int32_t>{Ids[0]}));
    // The pending change survives the loads.
    EXPECT_EQ(rows[0]->Item("Flow"), Value(std::int32_t{11}));
    EXPECT_EQ(rows[0]->RowState(), DataRowState::Modified);
}

TEST_F(RowCache, RereadsACachedRowOnlyWhenItsStoredRevisionDiffers) {
    Reader->Pump->Select();
    auto cached = KivRowsAccess::FindCached(Reader->Pump->Rows(), Ids[0]);
    // Same revision: the cached values stay, even though storage holds other ones.
    WriteBehind(KivTableAccess::PhysicalName(*Writer->Pump), Ids[0], "Flow", Value(std::int32_t{12}));
    Reader->Pump->Select();
    EXPECT_EQ(cached->Item("Flow"), Value(std::int32_t{10}));

    struct Case {
        std::int16_t stored;
        std::int32_t flow;
    };
    // A higher revision, a lower one, and one that wrapped from 32767 to 0 all count.
    for (const Case& c : {Case{5, 13}, Case{2, 14}, Case{32767, 15}, Case{0, 16}}) {
        WriteBehind("KivBase", Ids[0], "KivRevision", Value(c.stored));
        WriteBehind(KivTableAccess::PhysicalName(*Writer->Pump), Ids[0], "Flow", Value(c.flow));
        Reader->Pump->Select();
        EXPECT_EQ(cached->Item("Flow"), Value(c.flow)) << "stored revision " << c.stored;
        EXPECT_EQ(cached->RevisionNumber(), c.stored);
    }
}

TEST_F(RowCache, ReleasesRowsAnotherUserDeleted) {
    Reader->Pump->Select();
    std::vector<std::pair<std::int32_t, KivRowAction>> events;
    Reader->Pump->RowCacheStatusChanged().Subscribe([&](DO::KivTable&, DO::KivRowCacheStatusChangedEventArgs& args) {
        events.emplace_back(args.RowId(), args.Action());
    });
    auto held = KivRowsAccess::FindCached(Reader->Pump->Rows(), Ids[1]);
    Writer->Pump->Select();
    Writer->Db().GetRow(Ids[1])->Delete();
    Writer->Db().AcceptChanges();

    auto rows = Reader->Pump->Select("Flow > 0");
    EXPECT_FALSE(IdsOf(rows).contains(Ids[1]));
    EXPECT_FALSE(Reader->Db().IsBaseRowLoaded(Ids[1]));
    EXPECT_EQ(events, (std::vector<std::pair<std::int32_t, KivRowAction>>{{Ids[1], KivRowAction::UncachingDeleted},
                                                                          {Ids[1], KivRowAction::Uncached}}));
    // The object a host still holds answers that it is gone.
    EXPECT_EQ(StatusOf([&] { held->Item("Flow"); }), DO::KivCompletionStatus::RowHasBeenDeleted);
}

}  // namespace

namespace {

TEST_F(RowCache, CollectsTheOldestRowsAboveTheCacheSizeAndKeepsPendingOnes) {
    auto& db = Reader->Db();
    KivRowIdArray first{Ids[0], Ids[1]};
    Reader->Pump->Select({}, &first);
    KivRowIdArray rest{Ids[2], Ids[3], Ids[4]};
    Reader->Pump->Select({}, &rest);
    // The oldest cached row has a pending change: collection passes it over.
    db.GetRow(Ids[0])->SetItem("Flow", Value(std::int32_t{1}));
    db.SetCacheSize(2);
    db.SetCacheCollectionInterval(0);
    KivRowIdArray other{CentrifugalId};
    Reader->Centrifugal->Select({}, &other);
    // Five cached before the load, three above the size: the three oldest, of which one stays.
    EXPECT_TRUE(db.IsBaseRowLoaded(Ids[0]));
    EXPECT_FALSE(db.IsBaseRowLoaded(Ids[1]));
    EXPECT_FALSE(db.IsBaseRowLoaded(Ids[2]));
    EXPECT_TRUE(db.IsBaseRowLoaded(Ids[3]));
    EXPECT_TRUE(db.IsBaseRowLoaded(Ids[4]));
    EXPECT_TRUE(db.IsBaseRowLoaded(CentrifugalId));
    EXPECT_EQ(db.GetRow(Ids[0])->Item("Flow"), Value(std::int32_t{1}));

    // With a size of 0 every load first releases every row that can go.
    db.SetCacheSize(0);
    KivRowIdArray none{Ids[4]};
    Reader->Pump->Select({}, &none);
    EXPECT_EQ(KivDatabaseAccess::CachedRowIds(db).Count(), 2);
    EXPECT_TRUE(db.IsBaseRowLoaded(Ids[0]));
    EXPECT_TRUE(db.IsBaseRowLoaded(Ids[4]));
}

TEST_F(RowCache, AHandlerThatCancelsKeepsTheRowCached) {
    Reader->Pump->Select();
    Reader->Equipment->RowCacheStatusChanged().Subscribe(
        [&](DO::KivTable&, DO::KivRowCacheStatusChangedEventArgs& args) {
            if (args.RowId() == Ids[1] && args.Action() == KivRowAction::UncachingRelease) args.SetCancel(true);
        });
    Reader->Db().ReleaseRows(KivRowIdArray{Ids[0], Ids[1]});
    EXPECT_FALSE(Reader->Db().IsBaseRowLoaded(Ids[0]));
    EXPECT_TRUE(Reader->Db().IsBaseRowLoaded(Ids[1]));
    EXPECT_NE(KivRowsAccess::FindCached(Reader->Pump->Rows(), Ids[1]), nullptr);
}

TEST_F(RowCache, AReleasedRowReloadsWhenItIsUsed) {
    auto row = Reader->Db().GetRow(Ids[3]);
    ASSERT_NE(row, nullptr);
    Reader->Pump->Select();
    auto cached = KivRowsAccess::FindCached(Reader->Pump->Rows(), Ids[3]);
    Reader->Db().ReleaseRows(KivRowIdArray{Ids[3]});
    EXPECT_FALSE(Reader->Db().IsBaseRowLoaded(Ids[3]));
    EXPECT_EQ(cached->Item("Flow"), Value(std::int32_t{40}));
    EXPECT_EQ(cached->Item("Tag"), Value("P4"));
    EXPECT_TRUE(Reader->Db().IsBaseRowLoaded(Ids[3]));
    // Re-reading drops an unchanged cached copy and reads storage again.
    WriteBehind(KivTableAccess::PhysicalName(*Writer->Pump), Ids[3], "Flow", Value(std::int32_t{41}));
    EXPECT_EQ(Reader->Db().RegetRow(Ids[3])->Item("Flow"), Value(std::int32_t{41}));
}

TEST_F(RowCache, LookupsByIdAnswerForDeletedAndUnknownRows) {
    auto& db = Reader->Db();
    auto row = db.GetRow(Ids[0]);
    ASSERT_NE(row, nullptr);
    row->Delete();
    EXPECT_EQ(db.GetRow(Ids[0]), nullptr);
    EXPECT_FALSE(db.RowExists(Ids[0]));
    EXPECT_EQ(db.GetRowTableName(Ids[0]), "");
    EXPECT_TRUE(db.IsRowDeleted(Ids[0]));
    EXPECT_EQ(db.GetRow(777777), nullptr);
    EXPECT_FALSE(db.RowExists(777777));
    EXPECT_TRUE(db.RowExists(Ids[1]));
    EXPECT_EQ(db.GetRow(0), nullptr);
    EXPECT_EQ(db.GetRow(-3), nullptr);
    // An empty id list loads nothing and sends nothing.
    const int reads = Reader->Engine->Counts["read"];
    KivRowIdArray empty;
    EXPECT_TRUE(Reader->Pump->Select({}, &empty).empty());
    EXPECT_EQ(Reader->Engine->Counts["read"], reads);
}

TEST_F(RowCache, ReadsClassNamesInBatchesOfAThousand) {
    KivRowIdArray ids;
    for (std::int32_t id = 1; id <= 2500; ++id) ids.AddLast(id);
    const int reads = Reader->Engine->Counts["read"];
    auto names = Reader->Db().ReadTableNames(ids);
    EXPECT_EQ(Reader->Engine->Counts["read"] - reads, 3);
    EXPECT_EQ(names.size(), Ids.size() + 1);
    EXPECT_EQ(names.at(CentrifugalId), "CentrifugalPump");
    EXPECT_EQ(names.at(Ids[0]), "Pump");
}

TEST_F(RowCache, PreloadsAndDeletesByIdAtTheConcreteClasses) {
    auto& db = Reader->Db();
    db.PreloadRows(KivRowIdArray{Ids[0], CentrifugalId, Ids[0]});
    EXPECT_NE(KivRowsAccess::FindCached(Reader->Pump->Rows(), Ids[0]), nullptr);
    EXPECT_NE(KivRowsAccess::FindCached(Reader->Centrifugal->Rows(), CentrifugalId), nullptr);

    db.DeleteRows(KivRowIdArray{Ids[1], CentrifugalId});
    EXPECT_TRUE(db.IsRowDeleted(Ids[1]));
    EXPECT_TRUE(db.IsRowDeleted(CentrifugalId));
    db.AcceptChanges();
    auto fresh = std::make_unique<StoredTree>(Temp.Path() / "plant.db", StoredTree::How::Open);
    std::set<std::int32_t> left(Ids.begin(), Ids.end());
    left.erase(Ids[1]);
    EXPECT_EQ(IdsOf(fresh->Pump->Select()), left);
}

TEST_F(RowCache, DistinctValuesMergeStorageWithPendingChanges) {
    auto& db = Reader->Db();
    auto flows = [&] {
        std::set<std::string> values;
        auto table =
            KivDatabaseAccess::SelectDistinct(db, *Reader->Pump, nullptr, nullptr, std::vector<std::string>{"Flow"});
        for (const auto& row : table->Rows()) values.insert((*row)[std::size_t{0}].ToString());
        return values;
    };
    EXPECT_EQ(flows(), (std::set<std::string>{"10", "20", "30", "40", "50", "99"}));
    db.GetRow(Ids[0])->SetItem("Flow", Value(std::int32_t{20}));
    db.GetRow(Ids[4])->SetItem("Flow", Value(std::int32_t{55}));
    EXPECT_EQ(flows(), (std::set<std::string>{"20", "30", "40", "55", "99"}));
}

TEST_F(RowCache, DistinctValuesOfAClassFollowTheFilterAndTheIdsAndRefuseUnknownColumns) {
    const auto values = [](const std::shared_ptr<D::DataTable>& table) {
        std::set<std::string> found;
        for (const auto& row : table->Rows()) found.insert((*row)[std::size_t{0}].ToString());
        return found;
    };
    EXPECT_EQ(values(Reader->Pump->SelectDistinct({"Flow"}, "Flow > 25", nullptr)),
              (std::set<std::string>{"30", "40", "50", "99"}));
    const KivRowIdArray ids{Ids[0], Ids[1], CentrifugalId};
    EXPECT_EQ(values(Reader->Pump->SelectDistinct({"Flow"}, "", &ids)), (std::set<std::string>{"10", "20", "99"}));
    EXPECT_EQ(StatusOf([&] { Reader->Pump->SelectDistinct({"Flow", "Nope"}, "", nullptr); }),
              DO::KivCompletionStatus::ColumnDoesNotExist);
}

// A stored row deleted in memory comes back by its id or by the row object, at every level, and is
// no longer listed as deleted; an id that was not deleted gives none.
TEST_F(RowCache, UndeletingARowByIdOrByRowRestoresEveryLevel) {
    auto& db = Reader->Db();
    for (const bool byRow : {false, true}) {
        auto row = Reader->Centrifugal->Rows().Find(CentrifugalId);
        ASSERT_TRUE(row);
        row->Delete();
        ASSERT_TRUE(db.IsRowDeleted(CentrifugalId));
        const auto restored = byRow ? KivDatabaseAccess::UndeleteRow(db, dynamic_cast<DO::KivTableRow&>(*row))
                                    : KivDatabaseAccess::UndeleteRow(db, CentrifugalId);
        ASSERT_TRUE(restored) << byRow;
        EXPECT_EQ(restored->RowState(), D::DataRowState::Unchanged);
        EXPECT_FALSE(db.IsRowDeleted(CentrifugalId));
        EXPECT_EQ(restored->Item("Stages"), Value(std::int16_t{3}));
    }
    EXPECT_EQ(KivDatabaseAccess::UndeleteRow(db, Ids[0]), nullptr);
    EXPECT_FALSE(db.HasChanges());
}

}  // namespace

// A directly read row of a derived class, read through one of its base classes, is cached at its
// own class on its first write: every level of it is cached, the concrete one with its own values.
TEST_F(RowCache, ARowReadThroughABaseClassIsCachedAtItsOwnClass) {
    const KivRowIdArray ids{CentrifugalId};
    auto rows = Reader->Equipment->Select("", &ids, false);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_NE(dynamic_cast<DO::KivDirectTableRow*>(rows[0].get()), nullptr);
    rows[0]->SetItem("Tag", Value("C-1"));
    const auto concrete = KivRowsAccess::FindCached(Reader->Centrifugal->Rows(), CentrifugalId);
    ASSERT_TRUE(concrete);
    EXPECT_EQ(concrete->Item("Stages"), Value(std::int16_t{3}));
    EXPECT_EQ(concrete->Item("Tag"), Value("C-1"));
    EXPECT_EQ(concrete->RowState(), DataRowState::Modified);
    EXPECT_EQ(KivRowsAccess::FindCached(Reader->Equipment->Rows(), CentrifugalId)->Item("Tag"), Value("C-1"));
    EXPECT_EQ(rows[0]->Item("Tag"), Value("C-1"));
}
