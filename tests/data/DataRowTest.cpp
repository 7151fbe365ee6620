/*
 * Checks how a row of an in-memory table moves between its states, and which of its Original,
 * Current and Proposed versions can be read in each. The transitions are entries of one array:
 * each starts from a fresh table with one unchanged row and runs an action, then a shared
 * parameterized test compares state, versions, row count, change flag and key lookup. The separate
 * tests below cover what does not fit that pattern, such as exceptions, conversion of written
 * values, writes of several columns at once, failed edits and rows that outlive their table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>

namespace Veltrane::Oristal::Data {
namespace {

using RowPtr = std::shared_ptr<DataRow>;

// A keyed table holding one unchanged row (1, "a").
struct OneRowTable {
    std::shared_ptr<DataTable> Table = std::make_shared<DataTable>("T");
    RowPtr Row;

    OneRowTable() {
        auto id = Table->Columns().Add("Id", ValueKind::Int64);
        Table->Columns().Add("Name", ValueKind::String);
        Table->SetPrimaryKey({id});
        const Value values[] = {Value(1L), Value("a")};
        // Loading, unlike NewRow and Add, leaves the row Unchanged with "a" as both Original and
        // Current, which is the start the transition cases count on.
        Row = Table->LoadDataRow(values, LoadOption::OverwriteChanges);
    }
};

struct TransitionCase {
    const char* Name;
    // Gets the fixture by mutable reference because an action may put another row into t.Row; the
    // checks then look at that one.
    std::function<void(OneRowTable&)> Act;
    DataRowState State;
    std::optional<std::string> Original;  // nullopt: the row has no Original version
    std::optional<std::string> Current;
    std::optional<std::string> Proposed;
};

// Reads column 1, the name. HasVersion has to be asked first, since Item throws for a version the
// row does not have.
std::optional<std::string> Read(const DataRow& row, DataRowVersion version) {
    if (!row.HasVersion(version)) return std::nullopt;
    return std::string(row.Item(1, version).GetString());
}

class RowTransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(RowTransitionTest, StateAndVersions) {
    const TransitionCase& c = GetParam();
    OneRowTable t;
    c.Act(t);
    const DataRow& row = *t.Row;
    EXPECT_EQ(row.RowState(), c.State);
    EXPECT_EQ(Read(row, DataRowVersion::Original), c.Original);
    EXPECT_EQ(Read(row, DataRowVersion::Current), c.Current);
    EXPECT_EQ(Read(row, DataRowVersion::Proposed), c.Proposed);
    const bool inTable = c.State != DataRowState::Detached;
    // A detached row may still know its table: one fresh from NewRow has a Current version and its
    // table, while a removed one has neither.
    EXPECT_EQ(row.Table() == t.Table.get(), inTable || row.HasVersion(DataRowVersion::Current));
    // A deleted row still counts here; it leaves the table only when the deletion is accepted.
    EXPECT_EQ(t.Table->Rows().Count(), inTable ? 1u : 0u);
    const bool changed = c.State == DataRowState::Added || c.State == DataRowState::Modified ||
                         c.State == DataRowState::Deleted;
    EXPECT_EQ(t.Table->HasChanges(), changed);
    // The key lookup passes over deleted rows although they are still counted. The actions keep
    // the key at 1, so one lookup serves all cases.
    EXPECT_EQ(t.Table->Rows().Find(1) == t.Row,
              c.State != DataRowState::Detached && c.State != DataRowState::Deleted);
}

// Replaces the loaded row by an added one. The old row must go first, because both use the key 1
// and the primary key allows it once.
void MakeAdded(OneRowTable& t) {
    t.Table->Rows().Remove(*t.Row);
    t.Row = t.Table->NewRow();
    t.Row->SetItem(0, Value(1L));
    t.Row->SetItem(1, Value("n"));
    t.Table->Rows().Add(t.Row);
}

const TransitionCase kTransitions[] = {
    {"Loaded", [](OneRowTable&) {}, DataRowState::Unchanged, "a", "a", std::nullopt},
    {"NewRowIsDetached",
     [](OneRowTable& t) {
         t.Table->Rows().Remove(*t.Row);
         t.Row = t.Table->NewRow();
         t.Row->SetItem(1, Value("n"));
     },
     DataRowState::Detached, std::nullopt, "n", std::nullopt},
    {"Added", MakeAdded, DataRowState::Added, std::nullopt, "n", std::nullopt},
    {"AddedAccepted",
     [](OneRowTable& t) {
         MakeAdded(t);
         t.Row->AcceptChanges();
     },
     DataRowState::Unchanged, "n", "n", std::nullopt},
    {"AddedDeletedLeaves",
     [](OneRowTable& t) {
         MakeAdded(t);
         // An added row has no Original to keep, so deleting it takes it out of the table at once
         // instead of marking it Deleted.
         t.Row->Delete();
     },
     DataRowState::Detached, std::nullopt, std::nullopt, std::nullopt},
    {"AddedRejectedLeaves",
     [](OneRowTable& t) {
         MakeAdded(t);
         // With no Original to return to, rejecting an added row also removes it.
         t.Row->RejectChanges();
     },
     DataRowState::Detached, std::nullopt, std::nullopt, std::nullopt},
    {"Written", [](OneRowTable& t) { t.Row->SetItem("name", Value("b")); }, DataRowState::Modified, "a", "b",
     std::nullopt},
    {"WrittenRejected",
     [](OneRowTable& t) {
         t.Row->SetItem(1, Value("b"));
         t.Row->RejectChanges();
     },
     DataRowState::Unchanged, "a", "a", std::nullopt},
    {"WrittenAccepted",
     [](OneRowTable& t) {
         t.Row->SetItem(1, Value("b"));
         t.Table->AcceptChanges();
     },
     DataRowState::Unchanged, "b", "b", std::nullopt},
    {"WrittenTwiceKeepsFirstOriginal",
     [](OneRowTable& t) {
         t.Row->SetItem(1, Value("b"));
         // The second write replaces only Current; Original stays at the loaded "a" and does not
         // become "b".
         t.Row->SetItem(1, Value("c"));
     },
     DataRowState::Modified, "a", "c", std::nullopt},
    {"Deleted", [](OneRowTable& t) { t.Row->Delete(); }, DataRowState::Deleted, "a", std::nullopt, std::nullopt},
    {"ModifiedDeletedKeepsOriginal",
     [](OneRowTable& t) {
         t.Row->SetItem(1, Value("b"));
         // The pending "b" is dropped with Current, while Original "a" remains for a later reject.
         t.Row->Delete();
     },
     DataRowState::Deleted, "a", std::nullopt, std::nullopt},
    {"DeletedRejectedComesBack",
     [](OneRowTable& t) {
         t.Row->SetItem(1, Value("b"));
         t.Row->Delete();
         // Undoes the deletion and the earlier write together, as the row is restored from
         // Original.
         t.Table->RejectChanges();
     },
     DataRowState::Unchanged, "a", "a", std::nullopt},
    {"DeletedAcceptedLeaves",
     [](OneRowTable& t) {
         t.Row->Delete();
         // Accepting makes the deletion final, so the row becomes Detached and loses its last
         // version.
         t.Row->AcceptChanges();
     },
     DataRowState::Detached, std::nullopt, std::nullopt, std::nullopt},
    {"Editing",
     [](OneRowTable& t) {
         t.Row->BeginEdit();
         // Between BeginEdit and EndEdit a write goes to Proposed only, so Current stays "a" and
         // the state Unchanged.
         t.Row->SetItem(1, Value("p"));
     },
     DataRowState::Unchanged, "a", "a", "p"},
    {"EditEnded",
     [](OneRowTable& t) {
         t.Row->BeginEdit();
         t.Row->SetItem(1, Value("p"));
         t.Row->EndEdit();
     },
     DataRowState::Modified, "a", "p", std::nullopt},
    {"EditCancelled",
     [](OneRowTable& t) {
         t.Row->BeginEdit();
         t.Row->SetItem(1, Value("p"));
         t.Row->CancelEdit();
     },
     DataRowState::Unchanged, "a", "a", std::nullopt},
    {"EditAcceptedCommitsProposed",
     [](OneRowTable& t) {
         t.Row->BeginEdit();
         t.Row->SetItem(1, Value("p"));
         // Accepting closes the open edit first: "p" moves from Proposed to Current and then
         // becomes Original as well.
         t.Row->AcceptChanges();
     },
     DataRowState::Unchanged, "p", "p", std::nullopt},
    {"SetModified", [](OneRowTable& t) { t.Row->SetModified(); }, DataRowState::Modified, "a", "a", std::nullopt},
    {"SetModifiedRejected",
     [](OneRowTable& t) {
         // Changes the state but no value, so Original and Current both remain "a".
         t.Row->SetModified();
         t.Row->RejectChanges();
     },
     DataRowState::Unchanged, "a", "a", std::nullopt},
    {"SetAdded", [](OneRowTable& t) { t.Row->SetAdded(); }, DataRowState::Added, std::nullopt, "a", std::nullopt},
    {"SetAddedAccepted",
     [](OneRowTable& t) {
         // Drops Original and keeps Current "a"; accepting then makes that value Original again.
         t.Row->SetAdded();
         t.Row->AcceptChanges();
     },
     DataRowState::Unchanged, "a", "a", std::nullopt},
    {"RemovedFromTable", [](OneRowTable& t) { t.Table->Rows().Remove(*t.Row); }, DataRowState::Detached, std::nullopt,
     std::nullopt, std::nullopt},
    {"ModifiedOverwrittenByLoad",
     [](OneRowTable& t) {
         t.Row->SetItem(1, Value("b"));
         const Value values[] = {Value(1L), Value("l")};
         // The key 1 matches the existing row, so the load updates it rather than adding a second
         // one, and the pending "b" is lost.
         t.Table->LoadDataRow(values, LoadOption::OverwriteChanges);
     },
     DataRowState::Unchanged, "l", "l", std::nullopt},
    {"ModifiedPreservedByLoad",
     [](OneRowTable& t) {
         t.Row->SetItem(1, Value("b"));
         const Value values[] = {Value(1L), Value("l")};
         // The loaded value becomes Original and the pending "b" stays Current, so the row remains
         // Modified against a newer base.
         t.Table->LoadDataRow(values, LoadOption::PreserveChanges);
     },
     DataRowState::Modified, "l", "b", std::nullopt},
    {"UnchangedPreserveLoadTakesValues",
     [](OneRowTable& t) {
         const Value values[] = {Value(1L), Value("l")};
         // There is no pending change to preserve, so both versions take the loaded value.
         t.Table->LoadDataRow(values, LoadOption::PreserveChanges);
     },
     DataRowState::Unchanged, "l", "l", std::nullopt},
    {"DeletedPreservedByLoad",
     [](OneRowTable& t) {
         t.Row->Delete();
         const Value values[] = {Value(1L), Value("l")};
         // The deletion stands, but its Original is refreshed from "a" to "l".
         t.Table->LoadDataRow(values, LoadOption::PreserveChanges);
     },
     DataRowState::Deleted, "l", std::nullopt, std::nullopt},
    {"DeletedOverwrittenByLoad",
     [](OneRowTable& t) {
         t.Row->Delete();
         const Value values[] = {Value(1L), Value("l")};
         // Here the load wins over the deletion and brings the row back under its key.
         t.Table->LoadDataRow(values, LoadOption::OverwriteChanges);
     },
     DataRowState::Unchanged, "l", "l", std::nullopt},
    {"AddedPreservedByLoad",
     [](OneRowTable& t) {
         MakeAdded(t);
         const Value values[] = {Value(1L), Value("l")};
         // The load gives the added row an Original, "l". It now differs from a known base, so its
         // state turns from Added to Modified.
         t.Table->LoadDataRow(values, LoadOption::PreserveChanges);
     },
     DataRowState::Modified, "l", "n", std::nullopt},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(DataRow, RowTransitionTest, ::testing::ValuesIn(kTransitions),
                         [](const ::testing::TestParamInfo<TransitionCase>& info) { return info.param.Name; });

TEST(DataRowTest, RowThatLeftItsTableReadsAsDetachedAndFailsClearly) {
    OneRowTable t;
    t.Table->Rows().Remove(*t.Row);
    EXPECT_EQ(t.Row->RowState(), DataRowState::Detached);
    EXPECT_EQ(t.Row->Table(), nullptr);
    EXPECT_THROW((void)(*t.Row)[0], RowNotInTableException);
    EXPECT_THROW(t.Row->SetItem(0, Value(2L)), RowNotInTableException);
}

// The table ends with the inner block while the row pointers live on. Both the loaded row and the
// one never added must then report Detached and throw on access, not reach for the destroyed
// table.
TEST(DataRowTest, RowsOutliveTheirTable) {
    RowPtr row, fresh;
    {
        OneRowTable t;
        row = t.Row;
        fresh = t.Table->NewRow();
    }
    EXPECT_EQ(row->RowState(), DataRowState::Detached);
    EXPECT_EQ(fresh->RowState(), DataRowState::Detached);
    EXPECT_THROW((void)(*row)[0], RowNotInTableException);
    EXPECT_THROW((void)(*fresh)[0], RowNotInTableException);
}

TEST(DataRowTest, DeletedRowKeepsOriginalReadableOnly) {
    OneRowTable t;
    t.Row->Delete();
    EXPECT_THROW((void)(*t.Row)[1], DeletedRowInaccessibleException);
    EXPECT_THROW(t.Row->SetItem(1, Value("x")), DeletedRowInaccessibleException);
    // A second Delete is an error too, not a silent repeat.
    EXPECT_THROW(t.Row->Delete(), DeletedRowInaccessibleException);
    EXPECT_EQ(t.Row->Item("Name", DataRowVersion::Original).GetString(), "a");
    EXPECT_THROW((void)t.Row->Item(1, DataRowVersion::Proposed), VersionNotFoundException);
}

TEST(DataRowTest, ReadItemsReadsEachVersionAsItemDoes) {
    OneRowTable t;
    t.Row->SetItem(1, Value("b"));
    // The order is reversed on purpose: values[0] receives column 1 and values[1] column 0, so
    // results follow the given ordinals and not the column order.
    const std::size_t ordinals[] = {1, 0};
    Value values[2];
    t.Row->ReadItems(ordinals, DataRowVersion::Original, values);
    EXPECT_EQ(values[0], Value("a"));
    EXPECT_EQ(values[1], Value(1L));
    t.Row->ReadItems(ordinals, DataRowVersion::Current, values);
    EXPECT_EQ(values[0], Value("b"));
    EXPECT_EQ(t.Table->ChangedRowCount(), 1u);

    // The table has two columns, so ordinal 2 is the first one out of range.
    const std::size_t beyond[] = {0, 2};
    EXPECT_THROW(t.Row->ReadItems(beyond, DataRowVersion::Current, values), Common::ArgumentOutOfRangeException);
    EXPECT_THROW(t.Row->ReadItems(ordinals, DataRowVersion::Proposed, values), VersionNotFoundException);
    t.Row->AcceptChanges();
    EXPECT_EQ(t.Table->ChangedRowCount(), 0u);
    t.Row->Delete();
    EXPECT_THROW(t.Row->ReadItems(ordinals, DataRowVersion::Current, values), DeletedRowInaccessibleException);
}

TEST(DataRowTest, WritesAreConvertedAndChecked) {
    DataTable table("T");
    table.Columns().Add("Small", ValueKind::Int16);
    auto text = table.Columns().Add("Text", ValueKind::String);
    text->SetMaxLength(3);
    auto fixed = table.Columns().Add("Fixed", ValueKind::Int32);
    fixed->SetReadOnly(true);
    auto row = table.NewRow();
    row->SetItem(0, Value(7));  // Int32 into Int16
    EXPECT_EQ(row->Item(0, DataRowVersion::Current), Value(std::int16_t{7}));
    row->SetItem(0, Value("12"));
    EXPECT_EQ((*row)[0], Value(std::int16_t{12}));
    // 100000 is above the Int16 maximum of 32767 and "x" is no number. Both writes fail and leave
    // the earlier 12 in place.
    EXPECT_THROW(row->SetItem(0, Value(100000)), Common::ArgumentException);
    EXPECT_THROW(row->SetItem(0, Value("x")), Common::ArgumentException);
    EXPECT_EQ((*row)[0], Value(std::int16_t{12}));
    row->SetItem(1, Value("\xC3\xA9t\xC3\xA9"));  // three code points, five bytes
    EXPECT_THROW(row->SetItem(1, Value("abcd")), Common::ArgumentException);
    row->SetItem(2, Value(5));  // a new row may set a read-only column
    table.Rows().Add(row);
    // From here on the row is no longer new, so the read-only column refuses writes, and a refused
    // write must not turn the row Modified.
    table.AcceptChanges();
    EXPECT_THROW(row->SetItem(2, Value(6)), ReadOnlyException);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
}

TEST(DataRowTest, ItemArrayWritesAllOrNothing) {
    OneRowTable t;
    t.Table->Columns()[1].SetAllowDBNull(false);
    // Value() means "leave this column alone", whereas DbNull is a real null, which the second
    // column now refuses.
    const Value bad[] = {Value(), Value::DbNull()};
    EXPECT_THROW(t.Row->SetItemArray(bad), NoNullAllowedException);
    EXPECT_EQ(t.Row->RowState(), DataRowState::Unchanged);
    // The failed call must not leave an edit open behind the caller's back.
    EXPECT_FALSE(t.Row->IsEditing());
    const Value good[] = {Value(), Value("z")};  // missing leaves the key as it is
    t.Row->SetItemArray(good);
    const std::vector<Value> expected = {Value(1L), Value("z")};
    EXPECT_EQ(t.Row->ItemArray(), expected);
}

TEST(DataRowTest, EndEditFailureKeepsTheEditOpen) {
    OneRowTable t;
    const Value other[] = {Value(2L), Value("b")};
    t.Table->LoadDataRow(other, LoadOption::OverwriteChanges);
    t.Row->BeginEdit();
    t.Row->SetItem(0, Value(2L));
    // The key 2 belongs to the other row. The clash is reported when the edit ends, not at the
    // write inside it.
    EXPECT_THROW(t.Row->EndEdit(), ConstraintException);
    EXPECT_TRUE(t.Row->IsEditing());
    EXPECT_EQ(t.Row->Item(0, DataRowVersion::Current), Value(1L));
    // The edit is still open, so the key can be corrected and EndEdit tried again; the lookup then
    // finds the row under 3 and no longer under 1.
    t.Row->SetItem(0, Value(3L));
    t.Row->EndEdit();
    EXPECT_EQ(t.Table->Rows().Find(3), t.Row);
    EXPECT_EQ(t.Table->Rows().Find(1), nullptr);
}

// Pins the numeric values, so that reordering or renumbering the enum cannot go unnoticed.
TEST(DataRowTest, StateNumbersAreTheStoredOnes) {
    EXPECT_EQ(static_cast<int>(DataRowState::Detached), 1);
    EXPECT_EQ(static_cast<int>(DataRowState::Unchanged), 2);
    EXPECT_EQ(static_cast<int>(DataRowState::Added), 4);
    EXPECT_EQ(static_cast<int>(DataRowState::Deleted), 8);
    EXPECT_EQ(static_cast<int>(DataRowState::Modified), 16);
}

}  // namespace
}  // namespace Veltrane::Oristal::Data
