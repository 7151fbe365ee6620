// Writes to rows in their table: a write that no index sees goes in place, every other one is
// checked in full; both must end alike in values, versions, states and the changed-row counts,
// and a refused write must leave the row as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>

namespace Veltrane::Oristal::Data {
namespace {

using RowPtr = std::shared_ptr<DataRow>;

// Parent (Id key, Code unique, Stamp not null, Note) and Child (Id key, ParentId referring to a
// parent, Stamp not null); parents 1 and 2, child 10 of parent 1; all unchanged.
struct Family {
    // Set owns both tables. Parents and Children only point into it, so they are valid no longer
    // than the Family object is.
    DataSet Set{"S"};
    DataTable* Parents;
    DataTable* Children;

    Family() {
        Parents = Set.Tables().Add("Parent").get();
        Parents->SetPrimaryKey({Parents->Columns().Add("Id", ValueKind::Int64)});
        Parents->Constraints().Add("UQ_Code", {Parents->Columns().Add("Code", ValueKind::String)}, false);
        Parents->Columns().Add("Stamp", ValueKind::Int64)->SetAllowDBNull(false);
        Parents->Columns().Add("Note", ValueKind::String);
        Children = Set.Tables().Add("Child").get();
        Children->SetPrimaryKey({Children->Columns().Add("Id", ValueKind::Int64)});
        Children->Columns().Add("ParentId", ValueKind::Int64);
        Children->Columns().Add("Stamp", ValueKind::Int64)->SetAllowDBNull(false);
        // Columns are taken by position: 0 is the parent's Id, 1 the child's ParentId, so the
        // order of the adds above must not change.
        Set.Relations().Add("FK_Child_Parent", {Parents->Columns().At(0)}, {Children->Columns().At(1)});
        // With cascading off, changing a parent key that a child refers to is refused instead of
        // being passed on to the child, which the last write case depends on.
        Set.SetEnableCascading(false);
        // The parents go in first, because the relation would refuse child 10 while parent 1 is
        // missing.
        Load(*Parents, {Value(1L), Value("a"), Value(100L), Value::DbNull()});
        Load(*Parents, {Value(2L), Value("b"), Value(200L), Value::DbNull()});
        Load(*Children, {Value(10L), Value(1L), Value(1000L)});
    }

    static void Load(DataTable& table, std::vector<Value> values) { table.LoadDataRow(values, LoadOption::OverwriteChanges); }
};

// Which way a write ended: accepted, refused because of a null, or refused by a unique or foreign
// key constraint. The last two stand for the two exception types that the test catches.
enum class Outcome { Written, NoNull, Constraint };

struct WriteCase {
    // Becomes the suffix of the test's name, so it must be unique within the list and made of
    // letters, digits or underscores.
    const char* Name;
    bool Child;  // the child row 10, else the parent row 1
    const char* Column;
    Value NewValue;
    Outcome Expected;
    // Compared in full, and only when the write is expected to be refused.
    const char* Message;  // of the refusal
};

class SingleWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(SingleWriteTest, EndsAsTheChecksSay) {
    const WriteCase& c = GetParam();
    Family f;
    DataTable& table = c.Child ? *f.Children : *f.Parents;
    const RowPtr row = table.Rows().Find(c.Child ? 10 : 1);
    // A copy of all values before the write, used at the end to show that both a rejected write
    // and a refused one leave nothing behind.
    const std::vector<Value> before = row->ItemArray();
    std::string message;
    Outcome outcome = Outcome::Written;
    try {
        row->SetItem(c.Column, c.NewValue);
    } catch (const NoNullAllowedException& e) {
        outcome = Outcome::NoNull;
        message = e.what();
    } catch (const ConstraintException& e) {
        outcome = Outcome::Constraint;
        message = e.what();
    }
    // The message is printed on a mismatch, so an unexpected refusal shows its reason.
    ASSERT_EQ(outcome, c.Expected) << message;
    if (c.Expected == Outcome::Written) {
        EXPECT_EQ(row->RowState(), DataRowState::Modified);
        EXPECT_EQ((*row)[c.Column], c.NewValue);
        // The original version must still hold the value from before the write; the snapshot is
        // indexed by the column's position.
        EXPECT_EQ(row->Item(c.Column, DataRowVersion::Original), before[static_cast<std::size_t>(table.Columns().IndexOf(c.Column))]);
        EXPECT_EQ(table.ChangedRowCount(), 1u);
        EXPECT_TRUE(f.Set.HasChanges());
        // Undoing the accepted write brings this branch to the same starting state as the refusal
        // branch, so the checks after the branches hold for both.
        row->RejectChanges();
        EXPECT_EQ(row->ItemArray(), before);
    } else {
        EXPECT_EQ(message, c.Message);
        EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
        EXPECT_EQ(table.ChangedRowCount(), 0u);
    }
    EXPECT_EQ(row->ItemArray(), before);
    EXPECT_FALSE(f.Set.HasChanges());
    // The keys still find the rows they found before.
    EXPECT_EQ(f.Parents->Rows().Find(1)->Item("Code", DataRowVersion::Current), Value("a"));
    // Where the child was moved to parent 2 and then rejected, this shows that the relation's
    // index has followed it back to parent 1.
    EXPECT_EQ(f.Parents->Rows().Find(1)->GetChildRows("FK_Child_Parent").size(), 1u);
}

// The first five writes are accepted, the other five refused. "B" collides with parent 2's "b"
// because case is ignored, and the message quotes the new spelling; parent 1 can't become 50
// because child 10 still refers to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleWriteTest,
    testing::Values(
        WriteCase{"NotNullColumnGetsAValue", false, "Stamp", Value(101L), Outcome::Written, ""},
        WriteCase{"NullableColumn", false, "Note", Value("n"), Outcome::Written, ""},
        WriteCase{"NotNullColumnOfAChildTable", true, "Stamp", Value(1001L), Outcome::Written, ""},
        WriteCase{"UniqueColumnGetsAFreeValue", false, "Code", Value("c"), Outcome::Written, ""},
        WriteCase{"ChildKeyGetsAnotherParent", true, "ParentId", Value(2L), Outcome::Written, ""},
        WriteCase{"NullIntoNotNullColumn", false, "Stamp", Value::DbNull(), Outcome::NoNull,
                  "Column 'Stamp' does not allow nulls."},
        WriteCase{"NullIntoNotNullColumnOfAChildTable", true, "Stamp", Value::DbNull(), Outcome::NoNull,
                  "Column 'Stamp' does not allow nulls."},
        WriteCase{"DuplicateIntoUniqueColumn", false, "Code", Value("B"), Outcome::Constraint,
                  "Column 'Code' is constrained to be unique.  Value 'B' is already present."},
        WriteCase{"ChildKeyWithoutParent", true, "ParentId", Value(99L), Outcome::Constraint,
                  "ForeignKeyConstraint FK_Child_Parent requires the child key values (99) to exist in the parent table."},
        WriteCase{"ParentKeyThatStrandsAChild", false, "Id", Value(50L), Outcome::Constraint,
                  "Cannot make this change because constraints are enforced on relation FK_Child_Parent, and changing "
                  "this value will strand child rows."}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.Name); });

// Writes while the checks are deferred are checked when the checks resume.
TEST(DataTableWriteTest, DeferredWritesAreCheckedWhenChecksResume) {
    Family f;
    // Between BeginLoadData and EndLoadData the null below is taken without complaint; it only
    // comes to light when the loading ends.
    f.Parents->BeginLoadData();
    f.Parents->Rows().Find(1)->SetItem("Stamp", Value::DbNull());
    f.Parents->Rows().Find(2)->SetItem("Stamp", Value(201L));
    try {
        f.Parents->EndLoadData();
        FAIL() << "a null in a not-null column passed";
    } catch (const NoNullAllowedException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to enable constraints. Column 'Stamp' does not allow nulls.");
    }
    // The failed end has left the null in the row, so it is repaired here. The second begin and
    // end then check the whole table again and must pass.
    f.Parents->Rows().Find(1)->SetItem("Stamp", Value(102L));
    f.Parents->BeginLoadData();
    f.Parents->EndLoadData();
    EXPECT_EQ((*f.Parents->Rows().Find(2))["Stamp"], Value(201L));

    // The same deferral for the whole set, which also covers the foreign key between the tables.
    f.Set.SetEnforceConstraints(false);
    const RowPtr child = f.Children->Rows().Find(10);
    child->SetItem("Stamp", Value::DbNull());
    // The child now breaks two rules at once. The null is reported first, and the missing parent
    // only after the null has been repaired.
    child->SetItem("ParentId", Value(99L));
    EXPECT_THROW(f.Set.SetEnforceConstraints(true), NoNullAllowedException);
    child->SetItem("Stamp", Value(5L));
    try {
        f.Set.SetEnforceConstraints(true);
        FAIL() << "a child without a parent passed";
    } catch (const ConstraintException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to enable constraints. ForeignKeyConstraint FK_Child_Parent requires the "
                                         "child key values (99) to exist in the parent table.");
    }
    // Once both faults are repaired the checks can be switched on. The failed attempts have not
    // touched the row's state or its original value of 1000.
    child->SetItem("ParentId", Value(2L));
    f.Set.SetEnforceConstraints(true);
    EXPECT_EQ(child->RowState(), DataRowState::Modified);
    EXPECT_EQ(child->Item("Stamp", DataRowVersion::Original), Value(1000L));
}

// A column that an index comes to cover is checked from then on, and written in place again once
// the index is gone.
TEST(DataTableWriteTest, ColumnsGainAndLoseTheirChecksWithTheirIndexes) {
    Family f;
    const RowPtr row = f.Parents->Rows().Find(1);
    row->SetItem("Stamp", Value(200L));  // the same as parent 2, unchecked
    // Undone before the constraint is added, since two parents with the stamp 200 would already
    // break it.
    row->RejectChanges();
    f.Parents->Constraints().Add("UQ_Stamp", {f.Parents->Columns().At(2)}, false);
    EXPECT_THROW(row->SetItem("Stamp", Value(200L)), ConstraintException);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    f.Parents->Constraints().Remove("UQ_Stamp");
    // The value refused three lines earlier is accepted now that the constraint is gone.
    row->SetItem("Stamp", Value(200L));
    EXPECT_EQ((*row)["Stamp"], Value(200L));

    // A relation over a plain column: a child row whose key changes moves to its new parent.
    f.Children->Columns().Add("Other", ValueKind::Int64);
    // Child 10 has null in the new column and so refers to no parent, which lets the relation be
    // added over existing rows.
    f.Set.Relations().Add("FK_Other", {f.Parents->Columns().At(0)}, {f.Children->Columns().At(3)});
    const RowPtr child = f.Children->Rows().Find(10);
    EXPECT_THROW(child->SetItem("Other", Value(99L)), ConstraintException);
    child->SetItem("Other", Value(2L));
    // The child was under no parent in this relation before; the accepted write must enter it
    // under parent 2, where GetChildRows finds it.
    EXPECT_EQ(f.Parents->Rows().Find(2)->GetChildRows("FK_Other").size(), 1u);
}

// Ids of the changed rows in ascending order, so that callers need not know the table's order.
// GetChanges gives null when nothing has changed, which becomes an empty list here, and deleted
// rows are read by their original id.
std::vector<std::int64_t> ChangedIds(const DataTable& table) {
    std::vector<std::int64_t> ids;
    if (auto changes = table.GetChanges())
        for (const RowPtr& row : changes->Rows())
            ids.push_back(row->Item(0, row->RowState() == DataRowState::Deleted ? DataRowVersion::Original
                                                                                 : DataRowVersion::Current)
                              .GetInteger());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The changed rows are counted once however often they are written, through accepting all at
// once and one by one, rejecting, deleting, adding, removing, clearing and compacting the rows.
TEST(DataTableWriteTest, ChangedRowsAreCountedOnceThroughEveryTransition) {
    DataSet set("S");
    DataTable& table = *set.Tables().Add("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    table.Columns().Add("V", ValueKind::Int64);
    for (std::int64_t id = 1; id <= 5; ++id) table.LoadDataRow(std::vector<Value>{Value(id), Value(id)}, LoadOption::OverwriteChanges);
    auto row = [&](std::int64_t id) { return table.Rows().Find(id); };
    // Checks that four views of the same fact agree: the copied changes, the counter, and the
    // flags of the table and the set. The ids must be passed in ascending order, as ChangedIds
    // sorts its own.
    auto expect = [&](std::vector<std::int64_t> ids) {
        EXPECT_EQ(ChangedIds(table), ids);
        EXPECT_EQ(table.ChangedRowCount(), ids.size());
        EXPECT_EQ(table.HasChanges(), !ids.empty());
        EXPECT_EQ(set.HasChanges(), !ids.empty());
    };

    // Six writes to two rows must count as two changes, not six.
    for (int pass = 0; pass < 3; ++pass) {
        row(1)->SetItem(1, Value(10L + pass));
        row(2)->SetItem(1, Value(20L + pass));
    }
    expect({1, 2});
    // The plain pointers outlive the temporary shared pointers because the table holds the rows
    // too. The list runs against the table's order.
    DataRow* const both[] = {row(2).get(), row(1).get()};
    table.AcceptRows(both);
    expect({});
    EXPECT_EQ(row(1)->RowState(), DataRowState::Unchanged);

    row(2)->SetItem(1, Value(21L));
    row(1)->SetItem(1, Value(11L));
    row(2)->SetItem(1, Value(22L));
    // Marks the row as changed without writing a value, which must count like any other change.
    row(3)->SetModified();
    expect({1, 2, 3});
    row(1)->AcceptChanges();
    expect({2, 3});
    row(3)->RejectChanges();
    expect({2});
    row(4)->Delete();
    // Row 2 was already counted as modified; deleting it must neither count it twice nor drop it.
    row(2)->Delete();
    expect({2, 4});
    const RowPtr added = table.Rows().Add(std::vector<Value>{Value(6L), Value(6L)});
    // Editing an added row leaves it counted once.
    added->SetItem(1, Value(60L));
    expect({2, 4, 6});
    // Removing takes the added row out at once, along with its place among the changes, unlike
    // Delete on the loaded rows above.
    table.Rows().Remove(*added);
    expect({2, 4});
    table.RejectChanges();
    expect({});
    EXPECT_EQ(table.Rows().Count(), 5u);
    // 22 is the value accepted after the three passes (20 + 2), so the reject has returned the row
    // to its last accepted state.
    EXPECT_EQ((*row(2))[1], Value(22L));

    row(5)->SetItem(1, Value(50L));
    table.AcceptChanges();
    expect({});
    row(5)->SetItem(1, Value(51L));
    expect({5});
    // Row 5 still has a pending change here, so clearing the rows has to clear the changed set as
    // well.
    table.Clear();
    expect({});

    // Compaction moves changed rows to other positions in the row list.
    for (std::int64_t id = 1; id <= 5; ++id) table.LoadDataRow(std::vector<Value>{Value(id), Value(id)}, LoadOption::OverwriteChanges);
    row(4)->SetItem(1, Value(40L));
    row(5)->SetItem(1, Value(50L));
    // Rows 4 and 5 move from positions 3 and 4 to 2 and 3. A changed set that remembers positions
    // must be adjusted, or the accepts and rejects below would reach the wrong rows.
    table.Rows().Remove(*row(2));
    EXPECT_EQ(table.Rows()[1]->Item(0, DataRowVersion::Current), Value(3L));
    expect({4, 5});
    row(5)->AcceptChanges();
    expect({4});
    // Row 3 has moved as well but was unchanged at the time, so it must enter the changed set
    // under its new position.
    row(3)->SetItem(1, Value(30L));
    expect({3, 4});
    row(4)->RejectChanges();
    expect({3});
    // Rejecting has restored row 4's own original value and not that of a neighbour.
    EXPECT_EQ((*row(4))[1], Value(4L));
}

}  // namespace
}  // namespace Veltrane::Oristal::Data
