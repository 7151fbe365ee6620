// Edit mode: what is recorded, compared and raised at EndEdit, the operation it reports,
// CancelEdit, a cancelled constraint check, row states and cloning.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRowUpdatedData.h>

#include "database/KivDatabaseAccess.h"
#include "rows/KivRowAccess.h"
#include "support/KivClassTree.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataRowState;
using Veltrane::Oristal::Data::Value;

namespace {

// Gathers the events of the watched tables as text in one shared list, so a test can check the
// order across class levels and not just within one table. The handlers capture `this`, so a
// recorder must stay alive and at the same address for as long as those tables can raise events.
struct ColumnEvents {
    std::vector<std::string> Lines;
    void Watch(KivTable& table) {
        // The name is a local that the handlers capture by copy, so they can still use it after
        // Watch has returned.
        const std::string name = table.Name();
        table.ColumnChanging().Subscribe(
            [=, this](KivTable&, KivColumnChangeEventArgs& e) { Lines.push_back(name + " changing " + e.Column()->Name()); });
        table.ColumnChanged().Subscribe(
            [=, this](KivTable&, KivColumnChangeEventArgs& e) { Lines.push_back(name + " changed " + e.Column()->Name()); });
        // Row lines carry no column name. Every action other than Commit is written as "rollback",
        // so that word alone doesn't tell which other action was raised.
        table.RowChanged().Subscribe([=, this](KivTable&, KivRowChangeEventArgs& e) {
            Lines.push_back(name + (e.Action() == KivRowAction::Commit ? " commit" : " rollback"));
        });
    }
};

}  // namespace

TEST(KivRowEdit, WritingBackTheOldValueRaisesNothingForThatColumn) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    row->SetItem("Stages", Value(std::int16_t{4}));
    tree.Db->AcceptChanges();
    // Accepting a time stamp of 0 gives the row a known starting point, so a stamp above 0 at the
    // end can only have been written by EndEdit. The recorder subscribes after this setup, which
    // keeps these writes out of the list.
    KivRowAccess::SetTimestamp(*row, 0);
    tree.Db->AcceptChanges();
    ColumnEvents events;
    events.Watch(*tree.Centrifugal);
    events.Watch(*tree.Base);

    row->BeginEdit();
    row->SetItem("Stages", Value(std::int16_t{5}));
    // Stages goes 4, 5, 4 within the edit. EndEdit compares with the value from before the edit,
    // not with the previous write, so neither write leaves a Stages line.
    row->SetItem("Stages", Value(std::int16_t{4}));
    EXPECT_EQ(row->Item("Stages"), Value(std::int16_t{4}));
    row->EndEdit();
    // Both "changing" lines come before either "changed" line, with the derived table ahead of the
    // base. The commits run the other way, base first. Pump and Equipment aren't watched, so they
    // can't appear here.
    EXPECT_EQ(events.Lines, (std::vector<std::string>{"CentrifugalPump changing KivTimestamp",
                                                      "KivBase changing KivTimestamp", "CentrifugalPump changed KivTimestamp",
                                                      "KivBase changed KivTimestamp", "KivBase commit",
                                                      "CentrifugalPump commit"}));
    // The DataRow behind the row stays Unchanged while the row as a whole is Modified, so the
    // row's state takes in more than this one DataRow.
    EXPECT_EQ(KivRowAccess::GetDataRow(*std::dynamic_pointer_cast<KivTableRow>(row))->RowState(),
              DataRowState::Unchanged);
    EXPECT_EQ(row->RowState(), DataRowState::Modified);  // the time stamp did change
    EXPECT_GT(row->Timestamp(), 0);
}

TEST(KivRowEdit, EndEditReportsTheValuesBeforeTheEdit) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    row->SetItem("Stages", Value(std::int16_t{4}));
    // The stamp is accepted as 1234 so that the record can be checked for the old stamp, which
    // EndEdit replaces.
    KivRowAccess::SetTimestamp(*row, 1234);
    tree.Db->AcceptChanges();
    std::vector<std::any> reported;
    tree.Db->OperationOccurred().Subscribe([&](KivDatabase&, KivOperationOccurredEventArgs& e) {
        if (e.OperationCode() == KivOperationCode::RowUpdated) reported.push_back(e.OperationData());
    });
    row->BeginEdit();
    EXPECT_TRUE(KivRowAccess::InEditMode(*std::dynamic_pointer_cast<KivTableRow>(row)));
    row->SetItem("Stages", Value(std::int16_t{6}));
    // A write inside an edit isn't reported. The single RowUpdated operation comes from EndEdit.
    EXPECT_TRUE(reported.empty());
    row->EndEdit();
    // This has to be an ASSERT, because the next step reads element 0 and must not run on an empty
    // vector.
    ASSERT_EQ(reported.size(), 1u);
    // The cast needs exactly this shared pointer type; any other content makes it throw and the
    // test fail.
    auto record = std::any_cast<std::shared_ptr<KivRowUpdatedData>>(reported[0]);
    EXPECT_EQ(record->Tablename(), "CentrifugalPump");
    EXPECT_EQ(record->RowId(), row->RowId());
    // This is the state before the edit, like the values below it: the record gives Stages as 4
    // while the row already holds 6.
    EXPECT_EQ(record->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(record->Columnnames(), (std::vector<std::string>{"Stages", "KivTimestamp"}));
    // The lower-case name finds the column listed as "Stages", so the lookup doesn't depend on
    // case.
    EXPECT_EQ((*record)["stages"], Value(std::int16_t{4}));
    EXPECT_EQ((*record)["KivTimestamp"], Value(std::int64_t{1234}));
    EXPECT_EQ(row->Item("Stages"), Value(std::int16_t{6}));
    EXPECT_FALSE(KivRowAccess::InEditMode(*std::dynamic_pointer_cast<KivTableRow>(row)));
}

TEST(KivRowEdit, CancelRestoresAndRollsBackOnceOnThePrincipalBase) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    row->SetItem("Tag", Value("before"));
    tree.Db->AcceptChanges();
    ColumnEvents events;
    // All four class levels are watched, so a second rollback raised by another level would show
    // up as an extra line.
    for (KivTable* table : {tree.Base, tree.Equipment, tree.Pump, tree.Centrifugal}) events.Watch(*table);
    row->BeginEdit();
    row->SetItem("Tag", Value("during"));
    // Stages had no value before the edit, so cancelling must bring back null here, whereas Tag
    // returns to "before".
    row->SetItem("Stages", Value(std::int16_t{2}));
    row->CancelEdit();
    EXPECT_EQ(events.Lines, std::vector<std::string>{"KivBase rollback"});
    EXPECT_EQ(row->Item("Tag"), Value("before"));
    EXPECT_TRUE(row->IsNull("Stages"));
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    EXPECT_FALSE(tree.Db->HasChanges());
}

TEST(KivRowEdit, ACancelledConstraintCheckKeepsTheEditOpen) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Pump);
    tree.Db->AcceptChanges();
    bool refuse = true;
    // The handler reads `refuse` by reference, so this one subscription first blocks the edit and
    // later lets it through. Only the Change action is affected.
    tree.Db->RowConstraintsCheck().Subscribe([&](KivDatabase&, KivRowConstraintsCheckEventArgs& e) {
        if (e.Action() == KivRowAction::Change) e.SetCancel(refuse);
    });
    row->BeginEdit();
    row->SetItem("Flow", Value(std::int32_t{99}));
    try {
        row->EndEdit();
        // FAIL returns from the test at once, so an edit that ends despite the refusal isn't
        // carried into the checks below.
        FAIL() << "the edit ended";
    } catch (const KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::ConstraintViolation);
    }
    EXPECT_TRUE(KivRowAccess::InEditMode(*std::dynamic_pointer_cast<KivTableRow>(row)));
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{99}));  // the pending value
    refuse = false;
    // No new BeginEdit is needed: the refused edit is still open with 99 pending, and this call
    // completes it.
    row->EndEdit();
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{99}));
    EXPECT_EQ(row->RowState(), DataRowState::Modified);
}

TEST(KivRowEdit, RowStatesAndClone) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    EXPECT_EQ(row->RowState(), DataRowState::Added);
    row->SetItem("Tag", Value("C-1"));
    row->SetItem("Stages", Value(std::int16_t{3}));
    KivRowAccess::SetTimestamp(*row, 4321);
    tree.Db->AcceptChanges();
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);

    // The clone keeps the row id and the table but is Detached, so an equal id doesn't mean that
    // it is the row held by the table.
    auto clone = std::dynamic_pointer_cast<KivTableRow>(row)->Clone();
    EXPECT_EQ(clone->RowState(), DataRowState::Detached);
    EXPECT_EQ(clone->RowId(), row->RowId());
    EXPECT_EQ(clone->Table(), row->Table());
    for (std::int32_t ordinal = 0; ordinal < tree.Centrifugal->ColumnsCount(); ++ordinal)
        EXPECT_EQ(clone->Item(ordinal), row->Item(ordinal)) << tree.Centrifugal->FindColumn(ordinal).Name();
    EXPECT_EQ(clone->Timestamp(), 4321);

    // Without BeginEdit the write counts at once, and the state turns Modified. RejectChanges then
    // goes back to the accepted 3, not to the null from before the first write.
    row->SetItem("Stages", Value(std::int16_t{4}));
    EXPECT_EQ(row->RowState(), DataRowState::Modified);
    row->RejectChanges();
    EXPECT_EQ(row->Item("Stages"), Value(std::int16_t{3}));
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
}

TEST(KivRowReject, NewRowsGoModifiedRowsReturnToTheirValues) {
    KivTest::ClassTree tree;
    auto kept = tree.Add(*tree.Pump);
    kept->SetItem("Flow", Value(std::int32_t{10}));
    tree.Db->AcceptChanges();
    // Now there is one row with an accepted 10 and a pending 11, and next one that was never
    // accepted, so a single reject has to treat them differently.
    kept->SetItem("Flow", Value(std::int32_t{11}));
    auto fresh = tree.Add(*tree.Pump);
    std::vector<std::string> log;
    tree.Pump->RowChanging().Subscribe([&](KivTable&, KivRowChangeEventArgs& e) { log.push_back("changing " + std::to_string(e.RowId())); });
    tree.Pump->RowChanged().Subscribe([&](KivTable&, KivRowChangeEventArgs& e) { log.push_back("changed " + std::to_string(e.RowId())); });
    tree.Pump->RowDeleted().Subscribe([&](KivTable&, KivRowChangeEventArgs& e) { log.push_back("deleted " + std::to_string(e.RowId())); });
    tree.Db->RejectChanges();
    const std::string k = std::to_string(kept->RowId()), f = std::to_string(fresh->RowId());
    // The modified row raises changing and changed, the new row only deleted. The handlers were
    // added after the writes, so the log holds nothing but the reject.
    EXPECT_EQ(log, (std::vector<std::string>{"changing " + k, "changed " + k, "deleted " + f}));
    EXPECT_EQ(kept->Item("Flow"), Value(std::int32_t{10}));
    // The caller's pointer keeps the rejected row usable: its id could still be read above,
    // although it no longer belongs to a table.
    EXPECT_EQ(fresh->RowState(), DataRowState::Detached);
    EXPECT_EQ(tree.Pump->Rows().Count(), 1);
    EXPECT_EQ(tree.Base->Rows().Count(), 1);
    EXPECT_FALSE(tree.Db->HasChanges());

    // A new row rejected on its own leaves the collections too.
    auto alone = tree.Add(*tree.Pump);
    alone->RejectChanges();
    EXPECT_FALSE(tree.Pump->Rows().IsLoaded(alone->RowId()));
    EXPECT_FALSE(tree.Base->Rows().IsLoaded(alone->RowId()));
    EXPECT_EQ(tree.Pump->Rows().Find(alone->RowId()), nullptr);
    // Only the id of `kept` is left, since both rejected new rows have gone from the cache as
    // well.
    EXPECT_EQ(KivDatabaseAccess::CachedRowIds(*tree.Db).Count(), 1);
}
