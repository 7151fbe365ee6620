// Rows a host keeps after the database let go of them: released from the cache, deleted and
// accepted, of a dropped class, of a closed or destroyed database. Each answers with a status and
// never touches freed memory (the suite runs under the sanitizers too).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <kiv/foundation/KivException.h>

#include "database/KivDatabaseAccess.h"
#include "support/KivClassTree.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataRowState;
using Veltrane::Oristal::Data::Value;

namespace {

using KivTest::StatusOf;

// Names only the two actions the release test expects. Any other action becomes "other", so an
// unexpected event makes the log comparison fail instead of passing unnoticed.
std::string ActionName(KivRowAction action) {
    switch (action) {
        case KivRowAction::UncachingRelease: return "releasing";
        case KivRowAction::Uncached: return "uncached";
        default: return "other";
    }
}

}  // namespace

// Walks one row through two refused releases and a successful one. Each refusal has its own cause,
// pending changes first and then a cancelling handler, and each cause is removed before the next
// attempt.
TEST(KivRowOwnership, ReleasedRowCannotBeReloadedWithoutStorage) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    row->SetItem("Tag", Value("R-1"));
    tree.Db->AcceptChanges();
    std::vector<std::string> log;
    // A CentrifugalPump row has a part in each of these four classes, and each class raises its
    // own events. The shared log therefore records the order across levels.
    for (KivTable* table : {tree.Base, tree.Equipment, tree.Pump, tree.Centrifugal})
        table->RowCacheStatusChanged().Subscribe([&log, name = table->Name()](KivTable&, KivRowCacheStatusChangedEventArgs& e) {
            log.push_back(name + " " + ActionName(e.Action()));
        });

    row->SetItem("Tag", Value("R-2"));  // pending changes keep a row cached
    EXPECT_FALSE(KivDatabaseAccess::ReleaseRow(*tree.Db, row->RowId(), KivRowAction::UncachingRelease));
    tree.Db->AcceptChanges();
    // One cancelling handler on a middle level is enough to refuse the release of the whole row.
    // The token is kept so the handler can be removed before the release that must succeed.
    auto keep = tree.Pump->RowCacheStatusChanged().Subscribe(
        [](KivTable&, KivRowCacheStatusChangedEventArgs& e) { e.SetCancel(true); });
    EXPECT_FALSE(KivDatabaseAccess::ReleaseRow(*tree.Db, row->RowId(), KivRowAction::UncachingRelease));
    EXPECT_EQ(row->Item("Tag"), Value("R-2"));
    tree.Pump->RowCacheStatusChanged().Unsubscribe(keep);
    // Drops whatever the refused attempts logged, so the comparison below sees the successful
    // release alone.
    log.clear();

    ASSERT_TRUE(KivDatabaseAccess::ReleaseRow(*tree.Db, row->RowId(), KivRowAction::UncachingRelease));
    // Every level is asked first, from the concrete class up to KivBase, and only then is every
    // level told. A cancel at any level thus comes before any level has been reported as uncached.
    EXPECT_EQ(log, (std::vector<std::string>{"CentrifugalPump releasing", "Pump releasing", "Equipment releasing",
                                             "KivBase releasing", "CentrifugalPump uncached", "Pump uncached",
                                             "Equipment uncached", "KivBase uncached"}));
    EXPECT_EQ(row->RowState(), DataRowState::Detached);
    EXPECT_EQ(StatusOf([&] { row->Item("Tag"); }), KivCompletionStatus::RowHasBeenDeleted);
    EXPECT_EQ(StatusOf([&] { row->SetItem("Stages", Value(std::int16_t{1})); }), KivCompletionStatus::RowHasBeenDeleted);
    EXPECT_EQ(StatusOf([&] { row->ClassName(); }), KivCompletionStatus::RowHasBeenDeleted);
    EXPECT_EQ(tree.Centrifugal->Rows().Count(), 0);
    // The KivBase level is checked through its internals as well, to show that no part of the row
    // stays behind in a base class.
    EXPECT_EQ(tree.Base->GetInternals().Rows().Count(), 0u);
    EXPECT_EQ(KivDatabaseAccess::CachedRowIds(*tree.Db).Count(), 0);
    EXPECT_FALSE(tree.Db->HasChanges());
    // Without storage the database does not release rows on request, as it could not bring them back.
    auto other = tree.Add(*tree.Pump);
    tree.Db->AcceptChanges();
    tree.Db->ReleaseRows(KivRowIdArray{other->RowId()});
    // Flow was never set, so 7 is its default; reading it shows that the row is still attached and
    // answering.
    EXPECT_EQ(other->Item("Flow"), Value(std::int32_t{7}));
}

TEST(KivRowOwnership, DeletedAndAcceptedRow) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Pump);
    tree.Db->AcceptChanges();
    // Until the deletion is accepted the row still answers reads. Accepting it detaches the row,
    // and from then on reads and a second Delete give RowHasBeenDeleted.
    row->Delete();
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{7}));
    tree.Db->AcceptChanges();
    // The database reports a row as deleted only while the deletion is pending, so an accepted one
    // gives false here.
    EXPECT_FALSE(tree.Db->IsRowDeleted(row->RowId()));
    EXPECT_EQ(row->RowState(), DataRowState::Detached);
    EXPECT_EQ(StatusOf([&] { row->Item("Flow"); }), KivCompletionStatus::RowHasBeenDeleted);
    EXPECT_EQ(StatusOf([&] { row->Delete(); }), KivCompletionStatus::RowHasBeenDeleted);
    EXPECT_EQ(tree.Pump->Rows().Find(row->RowId()), nullptr);
}

TEST(KivRowOwnership, RowOfADroppedClass) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    row->SetItem("Impeller", Value("bronze"));
    tree.Db->AcceptChanges();
    // Share returns an owning pointer, which keeps the column usable after its class is dropped.
    auto column = tree.Centrifugal->Columns().Share("Impeller");
    // Dropping the class marks its accepted row as Deleted rather than detaching it, so the old
    // values can be read until AcceptChanges.
    tree.Db->Tables().Remove("CentrifugalPump");
    EXPECT_EQ(row->Table()->Name(), "CentrifugalPump");
    EXPECT_TRUE(row->Table()->IsDisposed());
    EXPECT_EQ(row->RowState(), DataRowState::Deleted);
    EXPECT_EQ(row->Item("Impeller"), Value("bronze"));  // deleted, not yet accepted
    EXPECT_EQ(StatusOf([&] { row->SetItem("Impeller", Value("steel")); }), KivCompletionStatus::RowHasBeenDeleted);
    // A disposed table refuses these two calls with different statuses: ObjectExposed for its
    // rows, TableIsNotPartOfDatabase for a new row.
    EXPECT_EQ(StatusOf([&] { row->Table()->Rows(); }), KivCompletionStatus::ObjectExposed);
    EXPECT_EQ(StatusOf([&] { row->Table()->NewRow(); }), KivCompletionStatus::TableIsNotPartOfDatabase);
    tree.Db->AcceptChanges();
    // After acceptance the status is ObjectExposed, not the RowHasBeenDeleted that an ordinary
    // deleted row gives, because here the table is gone too.
    EXPECT_EQ(StatusOf([&] { row->Item("Impeller"); }), KivCompletionStatus::ObjectExposed);
    EXPECT_EQ(column->Name(), "Impeller");
    EXPECT_EQ(tree.Base->GetInternals().Rows().Count(), 0u);
}

TEST(KivRowOwnership, RowsOutliveTheirDatabase) {
    // Declared outside the block so that these pointers are still held when the tree and its
    // database are destroyed.
    std::shared_ptr<KivRow> row;
    std::shared_ptr<KivRow> fresh;
    std::shared_ptr<KivColumn> column;
    {
        KivTest::ClassTree tree;
        row = tree.Add(*tree.Centrifugal);
        row->SetItem("Tag", Value("gone"));
        tree.Db->AcceptChanges();
        fresh = tree.Centrifugal->NewRow();
        column = tree.Equipment->Columns().Share("Tag");
        tree.Db->Close();
        // Closing alone is enough to make the row refuse reads; the same status is expected again
        // after destruction.
        EXPECT_EQ(StatusOf([&] { row->Item("Tag"); }), KivCompletionStatus::ObjectExposed);
    }
    EXPECT_EQ(StatusOf([&] { row->Item("Tag"); }), KivCompletionStatus::ObjectExposed);
    EXPECT_EQ(StatusOf([&] { row->SetItem("Tag", Value("x")); }), KivCompletionStatus::ObjectExposed);
    // Delete answers with a different status from the reads and writes above.
    EXPECT_EQ(StatusOf([&] { row->Delete(); }), KivCompletionStatus::TableIsNotPartOfDatabase);
    EXPECT_EQ(row->RowState(), DataRowState::Detached);
    // The row still reaches its table, but the table no longer points to a database, so callers
    // must expect null here.
    EXPECT_EQ(row->Table()->Database(), nullptr);
    EXPECT_EQ(column->Name(), "Tag");
    EXPECT_EQ(fresh->RowState(), DataRowState::Detached);
    // A row that was never added keeps its values readable even without a database, unlike the
    // accepted row above.
    EXPECT_EQ(StatusOf([&] { fresh->Item("Tag"); }), KivCompletionStatus::Success);
}
