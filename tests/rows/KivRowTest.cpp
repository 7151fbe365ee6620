// Rows: making and adding, values by name, ordinal, column and version, system properties,
// edit mode, deleting, finding and selecting, rejecting, and bad input refused with nothing
// changed.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/rows/KivRowUpdatedData.h>

#include "database/KivDatabaseAccess.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "support/KivClassTree.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataRowState;
using Veltrane::Oristal::Data::DataRowVersion;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

using KivTest::StatusOf;

// Returns the part of a row that belongs to one class of its hierarchy, or null when the row has
// no such level. The raw pointer from KivRowAccess is turned into an owning one through
// shared_from_this. The row must be a KivTableRow, since the result of the cast is used unchecked.
std::shared_ptr<KivTableRow> LevelOf(const std::shared_ptr<KivRow>& row, const KivTable* table) {
    auto* level = KivRowAccess::LevelOf(*std::dynamic_pointer_cast<KivTableRow>(row), table);
    return level != nullptr ? std::static_pointer_cast<KivTableRow>(level->shared_from_this()) : nullptr;
}

}  // namespace

TEST(KivRowLifecycle, NewRowIsDetachedWithDefaultsCountersAndSystemValues) {
    KivTest::ClassTree tree;
    std::size_t raised = 0;
    // Subscribes on Pump and both of its base classes, so one added row should count once for each
    // level, three in all.
    for (KivTable* table : {tree.Base, tree.Equipment, tree.Pump})
        table->TableNewRow().Subscribe([&](KivTable&, KivTableNewRowEventArgs&) { ++raised; });
    auto row = tree.Pump->NewRow();
    // A row has the id -1 until it is added; the first add in this database gives it 1.
    EXPECT_EQ(row->RowId(), -1);
    EXPECT_EQ(row->RowState(), DataRowState::Detached);
    EXPECT_EQ(row->ClassName(), "Pump");
    // The counter value is drawn when the row is made, not when it is added. That is why the next
    // new row below already gets 2.
    EXPECT_EQ(row->Item("Serial"), Value(std::int32_t{1}));
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{7}));
    EXPECT_TRUE(row->IsNull("Rated"));
    EXPECT_EQ(row->RevisionNumber(), 0);
    EXPECT_TRUE(row->RowGuid().has_value());
    EXPECT_GT(row->Timestamp(), 0);
    // TableNewRow is not raised by NewRow itself. It comes with Rows().Add, where the count goes
    // from 0 to 3.
    EXPECT_EQ(raised, 0u);
    EXPECT_EQ(tree.Pump->Rows().Count(), 0);

    tree.Pump->Rows().Add(row);
    EXPECT_EQ(row->RowId(), 1);
    EXPECT_EQ(row->RowState(), DataRowState::Added);
    EXPECT_EQ(raised, 3u);
    EXPECT_EQ(tree.Pump->NewRow()->Item("Serial"), Value(std::int32_t{2}));  // drawn even if never added
    EXPECT_EQ(KivDatabaseAccess::CachedRowIds(*tree.Db).First(), row->RowId());

    // A table outside any database cannot make rows, and the call says so with a status.
    KivTable loose("Loose");
    EXPECT_EQ(StatusOf([&] { loose.NewRow(); }), KivCompletionStatus::TableIsNotPartOfDatabase);
}

TEST(KivRowLifecycle, ValuesByNameOrdinalColumnAndVersion) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    row->SetItem("Tag", Value("P-1"));
    tree.Db->AcceptChanges();
    const std::int32_t tagOrdinal = 6;  // after the six columns of KivBase
    EXPECT_EQ(row->Item(tagOrdinal), Value("P-1"));
    // A column object of a base class works on a row of a derived class, because Tag is declared
    // by Equipment and inherited by CentrifugalPump.
    EXPECT_EQ(row->Item(tree.Equipment->Columns()["Tag"]), Value("P-1"));
    // Ordinal 0 holds the row id as a 64-bit value while RowId() is 32-bit, so the cast is needed
    // for the two values to compare equal.
    EXPECT_EQ(row->Item(0), Value(static_cast<std::int64_t>(row->RowId())));
    row->SetItem(tagOrdinal, Value("P-2"));
    // The reads by version are made through KivTableRow, hence the cast.
    auto tableRow = std::dynamic_pointer_cast<KivTableRow>(row);
    EXPECT_EQ(tableRow->Item("Tag", DataRowVersion::Original), Value("P-1"));
    EXPECT_EQ(tableRow->Item("Tag", DataRowVersion::Current), Value("P-2"));
    EXPECT_EQ(row->RowState(), DataRowState::Modified);
    // Only the Equipment level changed its own data; the state comes from the highest changed level.
    EXPECT_EQ(KivRowAccess::GetDataRow(*LevelOf(row, tree.Pump))->RowState(), DataRowState::Unchanged);
    // Tag belongs to Equipment, so that level is Modified while the Pump level stays Unchanged,
    // and the row as a whole reports Modified.
    EXPECT_EQ(KivRowAccess::GetDataRow(*LevelOf(row, tree.Equipment))->RowState(), DataRowState::Modified);
    EXPECT_FALSE(row->IsNull(tree.Equipment->Columns()["Tag"]));

    row->Delete();
    EXPECT_EQ(row->RowState(), DataRowState::Deleted);
    EXPECT_EQ(row->Item("Tag"), Value("P-1"));  // a deleted row answers from its Original values
    // Asking for Current on a deleted row also gives the Original value: the unsaved P-2 is not
    // returned.
    EXPECT_EQ(tableRow->Item("Tag", DataRowVersion::Current), Value("P-1"));
}

TEST(KivRowLifecycle, WritesRaiseBothEventsEvenForTheSameValue) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Pump);
    tree.Db->AcceptChanges();
    std::vector<std::string> log;
    tree.Pump->ColumnChanging().Subscribe([&](KivTable&, KivColumnChangeEventArgs& e) {
        log.push_back("changing " + e.ProposedValue().ToString() + " over " + e.CurrentValue().ToString());
    });
    tree.Pump->ColumnChanged().Subscribe([&](KivTable&, KivColumnChangeEventArgs& e) {
        log.push_back("changed " + e.ProposedValue().ToString() + " over " + e.CurrentValue().ToString());
    });
    // Flow already holds its default 7. Writing 7 again is not skipped: both events are raised and
    // the row becomes Modified.
    row->SetItem("Flow", Value(std::int32_t{7}));
    EXPECT_EQ(log, (std::vector<std::string>{"changing 7 over 7", "changed 7 over 7"}));
    EXPECT_EQ(row->RowState(), DataRowState::Modified);
    log.clear();
    // The text is converted to the column's type, so "8" is read back as the 32-bit number 8.
    row->SetItem("Flow", Value("8"));
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{8}));
    row->SetItem("Flow", Value(""));  // an empty text into a number: null
    EXPECT_TRUE(row->IsNull("Flow"));
}

TEST(KivRowLifecycle, BadInputIsRefusedWithTheRightStatusAndNothingChanges) {
    KivTest::ClassTree tree;
    // A computed column, added before the row is made, which serves the read-only expression case
    // below.
    tree.Pump->Columns().Add(std::make_shared<KivColumn>("Twice", KivTest::TypeOf(ValueKind::Int32), 0, "Flow * 2"));
    auto row = tree.Add(*tree.Pump);
    row->SetItem("Tag", Value("T-1"));
    tree.Db->AcceptChanges();
    // Truncation must be off, or the over-long text in the last case would not be refused.
    tree.Db->SetTruncateLongStrings(false);
    // Taken after AcceptChanges, so an equal timestamp at the end shows that no refused call
    // touched the row.
    const std::int64_t stamp = row->Timestamp();
    std::size_t changing = 0, changed = 0;
    // The events are counted on Equipment because Tag, the column of the over-long write, is
    // declared there.
    tree.Equipment->ColumnChanging().Subscribe([&](KivTable&, KivColumnChangeEventArgs&) { ++changing; });
    tree.Equipment->ColumnChanged().Subscribe([&](KivTable&, KivColumnChangeEventArgs&) { ++changed; });

    // Each case pairs a call with the status it must fail with. An unknown name gives
    // ColumnDoesNotExist for reading and writing but IndexOutOfRange for the null test, so the two
    // must not be merged. The over-long text has 21 characters, more than Tag allows.
    const struct {
        std::string Name;
        std::function<void()> Action;
        KivCompletionStatus Status;
    } cases[] = {
        {"unknown name", [&] { row->SetItem("NoSuch", Value(std::int32_t{1})); }, KivCompletionStatus::ColumnDoesNotExist},
        {"unknown name read", [&] { row->Item("NoSuch"); }, KivCompletionStatus::ColumnDoesNotExist},
        {"unknown ordinal", [&] { row->SetItem(99, Value(std::int32_t{1})); }, KivCompletionStatus::IndexOutOfRange},
        {"unknown name null test", [&] { row->IsNull("NoSuch"); }, KivCompletionStatus::IndexOutOfRange},
        {"system column", [&] { row->SetItem("KivClassName", Value("Valve")); }, KivCompletionStatus::ReadOnlyColumn},
        {"counter column", [&] { row->SetItem("Serial", Value(std::int32_t{5})); }, KivCompletionStatus::ReadOnlyColumn},
        {"expression column", [&] { row->SetItem("Twice", Value(std::int32_t{5})); }, KivCompletionStatus::ReadOnlyColumn},
        {"column of another class", [&] { row->Item(tree.Centrifugal->Columns()["Stages"]); },
         KivCompletionStatus::ColumnDoesNotExist},
        {"over-long text", [&] { row->SetItem("Tag", Value(std::string(21, 'x'))); },
         KivCompletionStatus::MaxColumnLengthViolation},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusOf(c.Action), c.Status) << c.Name;
    // The over-long write was announced but never made.
    EXPECT_EQ(changing, 1u);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(row->Item("Tag"), Value("T-1"));
    EXPECT_EQ(row->Timestamp(), stamp);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    EXPECT_FALSE(tree.Db->HasChanges());

    // A value the store cannot convert fails the store's way and changes nothing either.
    EXPECT_THROW(row->SetItem("Flow", Value("lots")), std::exception);
    // The failed conversion leaves the default 7 in place and the database without changes.
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{7}));
    EXPECT_FALSE(tree.Db->HasChanges());
}

TEST(KivRowLifecycle, AddingRefusesWrongRowsAndUndoesAFailedAdd) {
    KivTest::ClassTree tree;
    auto code = KivTest::Column("Code", ValueKind::String);
    // Uniqueness is set before the column joins Equipment, so it holds for rows of every class
    // derived from it, Pump included.
    code->SetIsUnique(true);
    tree.Equipment->Columns().Add(code);
    EXPECT_THROW(tree.Pump->Rows().Add(nullptr), Veltrane::Oristal::Common::ArgumentNullException);
    // A collection takes only rows of its own class: a CentrifugalPump row is refused by Pump
    // although it derives from it.
    EXPECT_EQ(StatusOf([&] { tree.Pump->Rows().Add(tree.Centrifugal->NewRow()); }), KivCompletionStatus::WrongRowType);
    // A direct row is refused as well, even though it is made for the Pump table itself, because
    // it is of the wrong row type.
    auto direct = std::make_shared<KivDirectTableRow>(tree.Db->Tables().Share("Pump"), 77);
    EXPECT_EQ(StatusOf([&] { tree.Pump->Rows().Add(direct); }), KivCompletionStatus::WrongRowType);
    auto added = tree.Add(*tree.Pump);
    // A row that is already in the collection is refused with an ArgumentException.
    EXPECT_THROW(tree.Pump->Rows().Add(added), Veltrane::Oristal::Common::ArgumentException);

    // A handler that cancels leaves the row detached with its id.
    auto token = tree.Db->RowConstraintsCheck().Subscribe([](KivDatabase&, KivRowConstraintsCheckEventArgs& e) {
        if (e.Action() == KivRowAction::Add) e.SetCancel(true);
    });
    auto cancelled = tree.Pump->NewRow();
    EXPECT_EQ(StatusOf([&] { tree.Pump->Rows().Add(cancelled); }), KivCompletionStatus::ConstraintViolation);
    // The id is given out before the constraints check, so a cancelled add still leaves a positive
    // id on a row that is detached and loaded nowhere.
    EXPECT_GT(cancelled->RowId(), 0);
    EXPECT_EQ(cancelled->RowState(), DataRowState::Detached);
    EXPECT_FALSE(tree.Base->Rows().IsLoaded(cancelled->RowId()));
    // Without this every later add in the test would be cancelled too, and the duplicate would
    // fail for the wrong reason.
    tree.Db->RowConstraintsCheck().Unsubscribe(token);

    // A second row with the same unique code is refused by the Equipment level: the KivBase level
    // already added is undone, with its RowDeleted.
    added->SetItem("Code", Value("T-9"));
    std::vector<std::string> deleted;
    tree.Base->RowDeleted().Subscribe([&](KivTable&, KivRowChangeEventArgs& e) { deleted.push_back(e.TableName()); });
    auto duplicate = tree.Pump->NewRow();
    // The code differs from "T-9" only in case and still counts as a duplicate. Setting it on the
    // detached row is accepted; the clash is found only by Rows().Add.
    duplicate->SetItem("Code", Value("t-9"));
    EXPECT_THROW(tree.Pump->Rows().Add(duplicate), Veltrane::Oristal::Data::ConstraintException);
    // The event is raised by KivBase but carries the name of the row's own class, Pump.
    EXPECT_EQ(deleted, std::vector<std::string>{"Pump"});
    EXPECT_FALSE(tree.Base->Rows().IsLoaded(duplicate->RowId()));
    // Only the first row is left: neither the cancelled nor the duplicate row leaves a part in the
    // base class.
    EXPECT_EQ(tree.Base->GetInternals().Rows().Count(), 1u);
    EXPECT_EQ(tree.Pump->Rows().Count(), 1);
}

TEST(KivRowLifecycle, DeletingThroughTheBaseAndCancelledDeletes) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    tree.Db->AcceptChanges();
    // FindCached on Pump gives the Pump level of the CentrifugalPump row, not the concrete row.
    // Remove and Delete treat such a level differently, as the next steps show.
    auto pumpLevel = KivRowsAccess::FindCached(tree.Pump->Rows(), row->RowId());
    ASSERT_TRUE(pumpLevel);
    EXPECT_FALSE(tree.Pump->Rows().Remove(pumpLevel));  // a derived row seen through its base: nothing deleted
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);

    auto token = tree.Db->RowConstraintsCheck().Subscribe([](KivDatabase&, KivRowConstraintsCheckEventArgs& e) {
        if (e.Action() == KivRowAction::Delete) e.SetCancel(true);
    });
    // A cancelled delete is all or nothing: the call fails with ConstraintViolation, and the row
    // stays unchanged and loaded.
    EXPECT_EQ(StatusOf([&] { row->Delete(); }), KivCompletionStatus::ConstraintViolation);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    EXPECT_TRUE(tree.Pump->Rows().IsLoaded(row->RowId()));
    tree.Db->RowConstraintsCheck().Unsubscribe(token);

    // Unlike Remove above, Delete called on a base level reaches the whole row and unloads it from
    // every class.
    pumpLevel->Delete();  // deletes the concrete row
    EXPECT_EQ(row->RowState(), DataRowState::Deleted);
    EXPECT_FALSE(tree.Centrifugal->Rows().IsLoaded(row->RowId()));
    EXPECT_FALSE(tree.Base->Rows().IsLoaded(row->RowId()));
    // The deletion is still pending, but lookups already treat the row as absent: Find and GetRow
    // give null and the table name is empty. They do not throw.
    EXPECT_EQ(tree.Centrifugal->Rows().Find(row->RowId()), nullptr);
    EXPECT_EQ(tree.Db->GetRow(row->RowId()), nullptr);
    EXPECT_EQ(tree.Db->GetRowTableName(row->RowId()), "");
    EXPECT_EQ(StatusOf([&] { row->Delete(); }), KivCompletionStatus::RowHasBeenDeleted);
    EXPECT_EQ(StatusOf([&] { row->SetItem("Stages", Value(std::int16_t{1})); }), KivCompletionStatus::RowHasBeenDeleted);
    // The id of the pending deletion can still be found through the list of deleted rows.
    EXPECT_EQ(tree.Centrifugal->SelectDeletedRowIds().First(), row->RowId());
}

TEST(KivRowLifecycle, FindAndSelect) {
    KivTest::ClassTree tree;
    auto a = tree.Add(*tree.Pump);
    auto b = tree.Add(*tree.Centrifugal);
    // Row a now has Flow 100 while b keeps the default 7, so the filters below can tell them
    // apart.
    a->SetItem("Flow", Value(std::int32_t{100}));
    // Zero, negative and unknown ids give null rather than an exception.
    EXPECT_EQ(tree.Pump->Rows().Find(0), nullptr);
    EXPECT_EQ(tree.Pump->Rows().Find(-5), nullptr);
    EXPECT_EQ(tree.Pump->Rows().Find(999), nullptr);
    EXPECT_EQ(tree.Db->GetRow(b->RowId()), b);
    EXPECT_EQ(tree.Db->GetRowTableName(b->RowId()), "CentrifugalPump");
    EXPECT_TRUE(tree.Db->RowExists(a->RowId()));

    auto big = tree.Pump->Select("Flow > 50");
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0]->RowId(), a->RowId());  // the unsaved value decides
    // Selecting on Pump includes rows of derived classes, so both the Pump and the CentrifugalPump
    // row are returned.
    EXPECT_EQ(tree.Pump->Select().size(), 2u);
    // Flow is declared by Pump, so the base class Equipment cannot resolve it. The status is the
    // same as for the malformed filter below.
    EXPECT_EQ(StatusOf([&] { tree.Equipment->Select("Flow > 50"); }), KivCompletionStatus::QueryProcessingError);
    EXPECT_EQ(StatusOf([&] { tree.Pump->Select("Flow >"); }), KivCompletionStatus::QueryProcessingError);
    // A repeated id yields its row once: three ids here give two rows.
    const KivRowIdArray twice{b->RowId(), b->RowId(), a->RowId()};
    EXPECT_EQ(tree.Pump->Select("", &twice).size(), 2u);
    // Only b matches, as a was set to 100.
    EXPECT_EQ(tree.Pump->SelectIds("Flow = 7", nullptr).Count(), 1);
    EXPECT_EQ(tree.Pump->SelectCachedIds().Count(), 2);
}
