/*
 * Checks an in-memory table of versioned rows: key lookup, uniqueness, filters by state, loading,
 * importing, accepting and rejecting, schema changes and enumeration. Each test builds its own
 * tables, fills them mostly through Load, which leaves the rows unchanged, and then edits, deletes
 * or adds rows to reach the other states. Results are read back through Find, Select or
 * GetChanges, and Ids reduces them to the integers of column 0, so both the rows and their order
 * are compared. No state is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>

namespace Veltrane::Oristal::Data {
namespace {

using RowPtr = std::shared_ptr<DataRow>;

// Column 0 must hold an integer in every row passed in. A deleted row is read by its original
// version whatever version the caller asks for, because it has no current values left; the
// argument only affects the other rows.
std::vector<std::int64_t> Ids(const std::vector<RowPtr>& rows, DataRowVersion version = DataRowVersion::Default) {
    std::vector<std::int64_t> ids;
    for (const RowPtr& row : rows)
        ids.push_back(row->Item(0, row->RowState() == DataRowState::Deleted ? DataRowVersion::Original : version)
                          .GetInteger());
    return ids;
}

// Enumerating Rows() also yields rows that are deleted but not yet accepted, so such ids appear in
// the result, as 2 does in the list 2, 4, 7 of a later test.
std::vector<std::int64_t> Ids(const DataTable& table) {
    std::vector<RowPtr> rows;
    for (const RowPtr& row : table.Rows()) rows.push_back(row);
    return Ids(rows);
}

// With the default option the values become both the current and the original version, so the row
// ends unchanged. On a table with a primary key, a row holding the same key is overwritten in
// place; without a key there is nothing to match, and the values go in as a further row.
RowPtr Load(DataTable& table, std::vector<Value> values, LoadOption option = LoadOption::OverwriteChanges) {
    return table.LoadDataRow(values, option);
}

// Lookups skip the probe for ids above every id the key index has held: an id raised by an edit,
// a table cleared and refilled, and a load of an id that is held must all still be found.
TEST(DataTableTest, FindsIdsAboveTheLargestLoadedOne) {
    DataTable table("A");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    Load(table, {Value(std::int64_t{3})});
    Load(table, {Value(std::int64_t{7})});
    // The edit raises a key from 3 to 100, past 7, the largest id that a load has brought in. The
    // bound that lets lookups skip the probe has to rise with edits too, or the next Find would
    // miss this row.
    table.Rows().Find(3)->SetItem(0, Value(std::int64_t{100}));
    ASSERT_NE(table.Rows().Find(100), nullptr);
    EXPECT_EQ(table.Rows().Find(3), nullptr);
    EXPECT_EQ(table.Rows().Find(101), nullptr);
    // Loading the raised id again overwrites the row instead of adding a second one.
    Load(table, {Value(std::int64_t{100})});
    // The two rows are 7 and the one that started as 3.
    EXPECT_EQ(table.Rows().Count(), 2u);
    // Adding does not merge by key as Load does: an id that is held is refused.
    EXPECT_THROW(table.Rows().Add(std::vector<Value>{Value(std::int64_t{100})}), ConstraintException);

    // After clearing, both sides of the old bound matter: 100 was the largest id and 7 was below
    // it, and neither may be found again, while the newly loaded 1 must be.
    table.Clear();
    EXPECT_EQ(table.Rows().Find(100), nullptr);
    Load(table, {Value(std::int64_t{1})});
    EXPECT_NE(table.Rows().Find(1), nullptr);
    EXPECT_EQ(table.Rows().Find(7), nullptr);
}

// Each key shape is tested with a hit and with a near miss that shares something with a stored
// key, so that an index comparing only part of the key would fail here.
TEST(DataTableTest, FindsByEveryKeyShape) {
    DataTable byId("A");
    byId.SetPrimaryKey({byId.Columns().Add("Id", ValueKind::Int64)});
    // The ids include a negative one and one beyond 32 bits (2 to the power 40), so neither the
    // sign nor the upper half may be lost in the index.
    for (std::int64_t id : {std::int64_t{5}, std::int64_t{-3}, std::int64_t{1} << 40}) Load(byId, {Value(id)});
    EXPECT_EQ(byId.Rows().Find(-3)->Item(0, DataRowVersion::Current), Value(-3L));
    EXPECT_NE(byId.Rows().Find(1LL << 40), nullptr);
    EXPECT_EQ(byId.Rows().Find(4), nullptr);

    DataTable byPair("B");
    byPair.SetPrimaryKey({byPair.Columns().Add("A", ValueKind::Int64), byPair.Columns().Add("B", ValueKind::Int64)});
    // The two rows hold the same numbers in opposite order. Find(2, 1) must give the row whose
    // column A is 2, so the order of the key columns has to count in both hashing and comparing.
    Load(byPair, {Value(1L), Value(2L)});
    Load(byPair, {Value(2L), Value(1L)});
    EXPECT_EQ(byPair.Rows().Find(2, 1)->Item(0, DataRowVersion::Current), Value(2L));
    // The value 2 occurs in both columns, but not in the same row.
    EXPECT_EQ(byPair.Rows().Find(2, 2), nullptr);

    DataTable byGuid("C");
    byGuid.SetPrimaryKey({byGuid.Columns().Add("G", ValueKind::Guid)});
    const Guid g = Guid::NewGuid();
    Load(byGuid, {Value(g)});
    EXPECT_NE(byGuid.Rows().Find(g), nullptr);
    EXPECT_EQ(byGuid.Rows().Find(Guid::NewGuid()), nullptr);

    DataTable byTexts("D");
    byTexts.SetPrimaryKey({byTexts.Columns().Add("X", ValueKind::String), byTexts.Columns().Add("Y", ValueKind::String),
                           byTexts.Columns().Add("Z", ValueKind::String)});
    // The second text has letters outside ASCII and the lookup below gives them in the opposite
    // case, so case folding must reach beyond ASCII. The third is long, so that keys which are not
    // held inline are compared as well.
    Load(byTexts, {Value("Alpha"), Value("\xC3\x89t\xC3\xA9"), Value("a long text beyond the inline capacity")});
    EXPECT_NE(byTexts.Rows().Find("ALPHA", "\xC3\xA9T\xC3\x89", "A LONG TEXT BEYOND THE INLINE CAPACITY"), nullptr);
    // Case is ignored but accents are not: plain "ete" must not match the accented text, although
    // the other two parts do match.
    EXPECT_EQ(byTexts.Rows().Find("ALPHA", "ete", "a long text beyond the inline capacity"), nullptr);
    // The number of values must equal the number of key columns. One value for a key of three is
    // an argument error, not a search by prefix and not a plain miss.
    EXPECT_THROW((void)byTexts.Rows().Find("ALPHA"), Common::ArgumentException);

    DataTable noKey("E");
    noKey.Columns().Add("Id", ValueKind::Int64);
    // Without a primary key a lookup is an error rather than a null result, so a caller can't
    // mistake a missing key for a missing row.
    EXPECT_THROW((void)noKey.Rows().Find(1), Common::InvalidOperationException);
}

// Pairs of ids are indexed by both values side by side; pairs beyond 32 bits, negative ones and
// ones holding a null are indexed otherwise. Each must be found, told from its neighbours across
// those limits, and refused a second time.
TEST(DataTableTest, PairKeysAcrossTheirWordLimits) {
    // 2 to the power 32 is the first value that needs more than 32 bits; big - 1 is the largest
    // that still fits.
    constexpr std::int64_t big = std::int64_t{1} << 32;
    // The neighbours are chosen to collide if two values were packed as (a << 32) | b without a
    // range check. (0, big) would then equal (1, 0), (big, 0) would wrap round to (0, 0), and (big
    // - 1, big - 1) would have the same bits as (-1, -1).
    const std::vector<std::pair<std::int64_t, std::int64_t>> pairs = {
        {0, 0},       {0, 1},       {1, 0},       {0, big},      {big, 0},     {big - 1, big - 1},
        {-1, 0},      {0, -1},      {-1, -1},     {1, big + 1},  {big + 1, 1}, {INT64_MAX, INT64_MIN},
        {INT64_MIN, INT64_MAX}};
    DataTable table("P");
    table.SetPrimaryKey({table.Columns().Add("A", ValueKind::Int64), table.Columns().Add("B", ValueKind::Int64)});
    for (const auto& [a, b] : pairs) table.Rows().Add(std::vector<Value>{Value(a), Value(b)});
    for (const auto& [a, b] : pairs) {
        // Checking both columns of the found row, not just that one was found, shows that a lookup
        // did not land on a colliding neighbour.
        const RowPtr row = table.Rows().Find(a, b);
        ASSERT_NE(row, nullptr) << a << ", " << b;
        EXPECT_EQ(row->Item(0, DataRowVersion::Current), Value(a));
        EXPECT_EQ(row->Item(1, DataRowVersion::Current), Value(b));
        EXPECT_THROW(table.Rows().Add(std::vector<Value>{Value(a), Value(b)}), ConstraintException) << a << ", " << b;
    }
    // For both of these misses each half is stored in its own column, but in different rows: 1
    // comes from (1, 0) and (0, 1), big from (big, 0) and (0, big).
    EXPECT_EQ(table.Rows().Find(1, 1), nullptr);
    EXPECT_EQ(table.Rows().Find(big, big), nullptr);
    // Removing some leaves the others found; a removed pair can come back.
    for (std::size_t i = 0; i < pairs.size(); i += 2) table.Rows().Find(pairs[i].first, pairs[i].second)->Delete();
    // The rows were added and not accepted, so deleting one takes it out of the table altogether.
    // Pairs at even positions are gone and those at odd positions must still be found, including
    // the ones that share a half with a deleted pair.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        EXPECT_EQ(table.Rows().Find(pairs[i].first, pairs[i].second) != nullptr, i % 2 == 1) << i;
    table.Rows().Add(std::vector<Value>{Value(std::int64_t{0}), Value(std::int64_t{0})});
    EXPECT_NE(table.Rows().Find(0, 0), nullptr);

    // Narrower id columns, a null beside an id, and lookups by values of other integer types.
    DataTable narrow("N");
    auto a = narrow.Columns().Add("A", ValueKind::Int32);
    auto b = narrow.Columns().Add("B", ValueKind::Int16);
    // A unique constraint, unlike a primary key, lets a null into its columns, which the second
    // row below relies on.
    narrow.Constraints().Add("UQ_AB", {a, b}, false);
    narrow.Rows().Add(std::vector<Value>{Value(0), Value(std::int16_t{1})});
    // Null beside 1 must not be taken for 0 beside 1, which the row before holds; if null were
    // indexed as zero, this add would be refused.
    narrow.Rows().Add(std::vector<Value>{Value::DbNull(), Value(std::int16_t{1})});
    EXPECT_THROW(narrow.Rows().Add(std::vector<Value>{Value(0), Value(std::int16_t{1})}), ConstraintException);
    // The refused third row has not been left behind in the table.
    EXPECT_EQ(narrow.Rows().Count(), 2u);
    DataTable keyed("K");
    keyed.SetPrimaryKey({keyed.Columns().Add("A", ValueKind::Int32), keyed.Columns().Add("B", ValueKind::Int16)});
    keyed.Rows().Add(std::vector<Value>{Value(7), Value(std::int16_t{-2})});
    // The key columns are Int32 and Int16, but the lookup passes a UInt64 and an Int64. The
    // numbers have to match whatever integer type carries them, the negative one included.
    const Value byOtherTypes[] = {Value(std::uint64_t{7}), Value(std::int64_t{-2})};
    EXPECT_NE(keyed.Rows().Find(std::span<const Value>(byOtherTypes)), nullptr);
    // Differs from the stored key (7, -2) only in the sign of the second part.
    EXPECT_EQ(keyed.Rows().Find(7, 2), nullptr);
}

TEST(DataTableTest, KeyIndexFollowsWritesDeletesAndRejects) {
    DataTable table("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int32)});
    for (int id = 0; id < 1000; ++id) Load(table, {Value(id)});
    // This pointer is kept to prove identity later: the lookups must return the same row object,
    // not an equal one.
    RowPtr row = table.Rows().Find(10);
    row->SetItem(0, Value(5000));
    EXPECT_EQ(table.Rows().Find(10), nullptr);
    EXPECT_EQ(table.Rows().Find(5000), row);
    // 11 belongs to another row, so the write is refused. The row must then still be indexed under
    // 5000, which fails if the old entry is dropped before the new key is checked and is not put
    // back.
    EXPECT_THROW(row->SetItem(0, Value(11)), ConstraintException);
    EXPECT_EQ(table.Rows().Find(5000), row);
    // A loaded row that is deleted stays in the table until the deletion is accepted, but the key
    // lookup no longer returns it.
    table.Rows().Find(20)->Delete();
    EXPECT_EQ(table.Rows().Find(20), nullptr);
    Load(table, {Value(20)}, LoadOption::PreserveChanges);  // finds the deleted row, keeps it deleted
    // The deleted row still counts and the load has added none, so the total stays at 1000.
    EXPECT_EQ(table.Rows().Count(), 1000u);
    // Rejecting has to move the index back along with the values: the row returns from 5000 to 10,
    // and row 20 becomes findable again.
    table.RejectChanges();
    EXPECT_EQ(table.Rows().Find(10), row);
    EXPECT_NE(table.Rows().Find(20), nullptr);
    EXPECT_EQ(table.Rows().Find(5000), nullptr);
    EXPECT_FALSE(table.HasChanges());
}

TEST(DataTableTest, UniqueConstraintRefusesDuplicatesIgnoringCase) {
    DataTable table("T");
    auto name = table.Columns().Add("Name", ValueKind::String);
    table.Constraints().Add("UQ_Name", {name}, false);
    Load(table, {Value("abc")});
    try {
        // The table has no primary key, so the load can't match the held row and tries to add one,
        // which the unique constraint refuses because it ignores case.
        Load(table, {Value("ABC")});
        FAIL() << "duplicate accepted";
    } catch (const ConstraintException& e) {
        EXPECT_EQ(e.ConstraintName(), "UQ_Name");
        // The exception carries the refused value in its own spelling, not the "abc" that is
        // already held.
        EXPECT_EQ(e.Key(), "ABC");
    }
    EXPECT_EQ(table.Rows().Count(), 1u);
    // A detached row takes any value without a uniqueness check; the check comes when the row is
    // added.
    auto fresh = table.NewRow();
    fresh->SetItem(0, Value("Abc"));
    EXPECT_THROW(table.Rows().Add(fresh), ConstraintException);
    // The refused row stays detached, so the same object can be corrected and added again, as the
    // next lines do.
    EXPECT_EQ(fresh->RowState(), DataRowState::Detached);
    fresh->SetItem(0, Value("abd"));
    table.Rows().Add(fresh);
    EXPECT_EQ(fresh->RowState(), DataRowState::Added);
}

TEST(DataTableTest, SelectsByStateMaskAndFilter) {
    DataTable table("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    table.Columns().Add("Kind", ValueKind::String);
    table.Columns().Add("Flag", ValueKind::Boolean);
    Load(table, {Value(1L), Value("x"), Value(true)});
    Load(table, {Value(2L), Value("y"), Value(false)});
    Load(table, {Value(3L), Value("x"), Value(false)});
    Load(table, {Value(4L), Value("It's"), Value(true)});
    // From here on the states are: 1 and 4 unchanged, 2 modified from "y" to "X", 3 deleted, 5
    // added. The expected lists below follow from these.
    table.Rows().Find(3)->Delete();
    table.Rows().Find(2)->SetItem(1, Value("X"));
    table.Rows().Add(std::vector<Value>{Value(5L), Value("x"), Value(true)});

    // Without a mask only rows with current values are searched. Row 2 matches through its edited
    // value, and row 3 is left out although its Kind was "x".
    EXPECT_EQ(Ids(table.Select("Kind = 'X'")), (std::vector<std::int64_t>{1, 2, 5}));
    // Row 2 drops out because its Flag is false. Spaces around the equals sign and brackets around
    // a column name are optional.
    EXPECT_EQ(Ids(table.Select("Kind='x' AND [Flag] = true")), (std::vector<std::int64_t>{1, 5}));
    // A doubled quote inside a literal stands for one quote, so this finds "It's"; the column name
    // is matched without regard to case.
    EXPECT_EQ(Ids(table.Select("kind = 'it''s'")), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(Ids(table.Select("Id = 2")), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(Ids(table.Select("", DataRowState::Added | DataRowState::Modified)), (std::vector<std::int64_t>{2, 5}));
    // Deleted rows are matched on their original values.
    EXPECT_EQ(Ids(table.Select("Kind = 'x'", DataRowState::Deleted)), (std::vector<std::int64_t>{3}));
    // The only deleted row had "x". Row 2 did have "y" originally, but it is modified, not
    // deleted, so the mask keeps it out.
    EXPECT_EQ(Ids(table.Select("Kind = 'y'", DataRowState::Deleted)), (std::vector<std::int64_t>{}));
    EXPECT_EQ(Ids(table.Select()), (std::vector<std::int64_t>{1, 2, 4, 5}));

    // An unclosed literal, a missing operator and OR are all syntax errors. Conditions can be
    // joined by AND, as above, but not by OR.
    EXPECT_THROW(table.Select("Kind = 'x"), SyntaxErrorException);
    EXPECT_THROW(table.Select("Kind 'x'"), SyntaxErrorException);
    EXPECT_THROW(table.Select("Kind = 'x' OR Id = 1"), SyntaxErrorException);
    // Well-formed text that can't be applied to this table, through an unknown column or a literal
    // that doesn't convert to the column's type, raises a different exception from malformed text.
    EXPECT_THROW(table.Select("Nope = 1"), EvaluateException);
    EXPECT_THROW(table.Select("Id = 'abc'"), EvaluateException);
}

// Changed rows come back in table order both when they are few of the table's rows and when
// they are most of them; rows changed from the back to the front leave the changed set in another
// order than the table's. A predicate sees only rows of the mask, each once, in the same order.
TEST(DataTableTest, SelectsChangedRowsInTableOrderWhetherFewOrMostChanged) {
    // With 1 the table ends with 8 rows, of which 5 are changed; with 40 it has 47, of which the
    // same 5 are changed.
    for (const std::int64_t unchanged : {std::int64_t{1}, std::int64_t{40}}) {
        SCOPED_TRACE(unchanged);
        DataTable table("T");
        table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
        table.Columns().Add("V", ValueKind::Int32);
        for (std::int64_t id = 1; id <= 6 + unchanged; ++id) Load(table, {Value(id), Value(0)});
        table.Rows().Add(std::vector<Value>{Value(100L), Value(1)});
        // Together with the add above, rows change in the order 100, 6, 5, 3, 1, while the table's
        // order is 1, 3, 5, 6, 100.
        table.Rows().Find(6)->SetItem(1, Value(2));
        table.Rows().Find(5)->Delete();
        table.Rows().Find(3)->SetItem(1, Value(3));
        table.Rows().Find(1)->Delete();
        const DataRowState changed = DataRowState::Added | DataRowState::Modified | DataRowState::Deleted;

        EXPECT_EQ(Ids(table.Select("", changed)), (std::vector<std::int64_t>{1, 3, 5, 6, 100}));
        EXPECT_EQ(Ids(table.Select("", DataRowState::Modified | DataRowState::Deleted)),
                  (std::vector<std::int64_t>{1, 3, 5, 6}));
        EXPECT_EQ(Ids(table.Select("V = 2", changed)), (std::vector<std::int64_t>{6}));
        std::vector<std::int64_t> seen;
        // The predicate may read current values without checking the state because the mask lets
        // no deleted row through to it.
        const auto kept = table.Select(DataRowState::Added | DataRowState::Modified, [&](const DataRow& row) {
            seen.push_back(row.Item(0, DataRowVersion::Current).GetInteger());
            return !(row.Item(1, DataRowVersion::Current) == Value(2));
        });
        EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 6, 100}));
        EXPECT_EQ(Ids(kept), (std::vector<std::int64_t>{3, 100}));
        // An empty predicate filters nothing, so the mask alone decides.
        EXPECT_EQ(table.Select(changed, {}).size(), 5u);
        // 6 + unchanged rows were loaded and 1, 3, 5 and 6 of them changed, which leaves unchanged
        // + 2 untouched; the two deleted rows bring that to unchanged + 4.
        EXPECT_EQ(table.Select(DataRowState::Unchanged | DataRowState::Deleted, {}).size(),
                  static_cast<std::size_t>(unchanged + 4));
        // Changes copied with unchanged rows in the mask are still only the changed rows.
        auto changes = table.GetChanges(DataRowState::Unchanged | DataRowState::Modified);
        ASSERT_NE(changes, nullptr);
        EXPECT_EQ(Ids(*changes), (std::vector<std::int64_t>{3, 6}));
    }
}

TEST(DataTableTest, AcceptAndRejectTouchOnlyChangedRowsAndKeepOrder) {
    DataTable table("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    table.Columns().Add("V", ValueKind::Int32);
    for (std::int64_t id = 1; id <= 6; ++id) Load(table, {Value(id), Value(0)});
    // One row in each changed state: 2 deleted, 4 modified, 7 added; the other four stay
    // unchanged.
    table.Rows().Find(2)->Delete();
    table.Rows().Find(4)->SetItem(1, Value(9));
    table.Rows().Add(std::vector<Value>{Value(7L), Value(1)});
    EXPECT_TRUE(table.HasChanges());

    auto changes = table.GetChanges();
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(Ids(*changes), (std::vector<std::int64_t>{2, 4, 7}));
    // The copy holds the rows by position in table order, and the deleted row is read this way
    // because a key lookup would not return it.
    EXPECT_EQ(changes->Rows()[0]->RowState(), DataRowState::Deleted);
    // Both versions must travel with the copy; with the current one alone, a modified row could no
    // longer tell what it was changed from.
    EXPECT_EQ(changes->Rows()[1]->Item(1, DataRowVersion::Original), Value(0));
    EXPECT_EQ(changes->Rows()[1]->Item(1, DataRowVersion::Current), Value(9));
    EXPECT_EQ(changes->Rows()[2]->RowState(), DataRowState::Added);
    // The copied table has the primary key too, so lookups work on it.
    EXPECT_NE(changes->Rows().Find(4), nullptr);
    auto onlyAdded = table.GetChanges(DataRowState::Added | DataRowState::Modified,
                                      [](const DataRow& row) { return row[1] == Value(1); });
    ASSERT_NE(onlyAdded, nullptr);
    EXPECT_EQ(Ids(*onlyAdded), (std::vector<std::int64_t>{7}));
    // When no row passes, the result is null rather than an empty table, so callers must test the
    // pointer before using it.
    EXPECT_EQ(table.GetChanges(DataRowState::Deleted, [](const DataRow&) { return false; }), nullptr);

    table.AcceptChanges();
    EXPECT_FALSE(table.HasChanges());
    EXPECT_EQ(table.GetChanges(), nullptr);
    // Accepting drops the deleted row 2 for good and leaves the rest in their order.
    EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{1, 3, 4, 5, 6, 7}));
    // Row 4 now has 9 as its original value as well, so a later reject would return to 9 and not
    // to 0.
    EXPECT_EQ(table.Rows().Find(4)->Item(1, DataRowVersion::Original), Value(9));
}

TEST(DataTableTest, ImportRowKeepsStateAndBothVersions) {
    DataTable source("S");
    source.SetPrimaryKey({source.Columns().Add("Id", ValueKind::Int64)});
    source.Columns().Add("Name", ValueKind::String);
    Load(source, {Value(1L), Value("one")});
    Load(source, {Value(2L), Value("two")});
    source.Rows().Find(1)->SetItem(1, Value("uno"));
    source.Rows().Find(2)->Delete();

    DataTable target("T");  // columns in another order, matched by name, with another integer type
    target.Columns().Add("name", ValueKind::String);
    target.SetPrimaryKey({target.Columns().Add("Id", ValueKind::Int32)});
    // The enumeration includes the deleted row 2, so both rows are imported, each with its state.
    for (const RowPtr& row : source.Rows()) target.ImportRow(*row);
    auto detached = source.NewRow();
    // A detached row has no place in any table yet; importing it does nothing, which the count of
    // 2 confirms.
    target.ImportRow(*detached);
    ASSERT_EQ(target.Rows().Count(), 2u);
    RowPtr modified = target.Rows().Find(1);
    ASSERT_NE(modified, nullptr);
    EXPECT_EQ(modified->RowState(), DataRowState::Modified);
    EXPECT_EQ(modified->Item(0, DataRowVersion::Original), Value("one"));
    EXPECT_EQ((*modified)[0], Value("uno"));
    // Read by position, since the key lookup skips deleted rows.
    EXPECT_EQ(target.Rows()[1]->RowState(), DataRowState::Deleted);
    EXPECT_EQ(target.Rows()[1]->Item("Id", DataRowVersion::Original), Value(2));
    // Importing doesn't merge with a row of the same key: key 1 is already held, so the import is
    // refused and the count stays the same.
    EXPECT_THROW(target.ImportRow(*source.Rows().Find(1)), ConstraintException);
    EXPECT_EQ(target.Rows().Count(), 2u);
}

TEST(DataTableTest, LoadKeepsPendingChangesAndChecksAtTheEnd) {
    DataSet set;
    auto& table = *set.Tables().Add("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    table.Columns().Add("Name", ValueKind::String);
    Load(table, {Value(1L), Value("a")});
    Load(table, {Value(2L), Value("b")});
    Load(table, {Value(3L), Value("c")});
    // The pending states before the load are: 1 modified, 2 deleted, 3 unchanged, 4 added; 5 does
    // not exist yet.
    table.Rows().Find(1)->SetItem(1, Value("mine"));
    table.Rows().Find(2)->Delete();
    table.Rows().Add(std::vector<Value>{Value(4L), Value("new")});

    table.BeginLoadData();
    for (std::int64_t id = 1; id <= 5; ++id)
        Load(table, {Value(id), Value("db" + std::to_string(id))}, LoadOption::PreserveChanges);
    table.EndLoadData();

    // PreserveChanges refreshes the original values and keeps the pending ones, so the row still
    // counts as modified, now against "db1".
    RowPtr one = table.Rows().Find(1);
    EXPECT_EQ(one->RowState(), DataRowState::Modified);
    EXPECT_EQ(one->Item(1, DataRowVersion::Original), Value("db1"));
    EXPECT_EQ((*one)[1], Value("mine"));
    const auto deleted = table.Select("", DataRowState::Deleted);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]->Item(1, DataRowVersion::Original), Value("db2"));
    EXPECT_EQ(table.Rows().Find(3)->RowState(), DataRowState::Unchanged);
    EXPECT_EQ((*table.Rows().Find(3))[1], Value("db3"));
    // Row 4 was added here and the load now gives it an original version. It therefore turns from
    // added into modified, while its own value "new" stays current.
    RowPtr four = table.Rows().Find(4);
    EXPECT_EQ(four->RowState(), DataRowState::Modified);
    EXPECT_EQ((*four)[1], Value("new"));
    EXPECT_EQ(table.Rows().Find(5)->RowState(), DataRowState::Unchanged);
    EXPECT_TRUE(set.HasChanges());

    // A load may break a constraint for a while; EndLoadData reports it and the rows stay for repair.
    auto name = table.Columns().Find("Name");
    // The names are all different at this point, so the constraint can be added. Only the load
    // below breaks it, with "DB3" equal to the "db3" of row 3 once case is ignored.
    table.Constraints().Add("UQ", {table.Columns().At(static_cast<std::size_t>(name->Ordinal()))}, false);
    table.BeginLoadData();
    Load(table, {Value(6L), Value("DB3")});
    EXPECT_THROW(table.EndLoadData(), ConstraintException);
    // Loading mode ends even when EndLoadData throws, so the caller need not call it again before
    // repairing the row.
    EXPECT_FALSE(table.IsLoading());
    table.Rows().Find(6)->SetItem(1, Value("db6"));
}

TEST(DataTableTest, ColumnsComeAndGoWhileRowsExist) {
    DataTable table("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    Load(table, {Value(1L)});
    auto extra = std::make_shared<DataColumn>("Extra", ValueKind::Int32);
    // The default has to be set before the column is added, because that is when existing rows are
    // filled with it.
    extra->SetDefaultValue(Value(7));
    table.Columns().Add(extra);
    EXPECT_EQ((*table.Rows().Find(1))["extra"], Value(7));
    auto other = table.Columns().Add("Other", ValueKind::String);
    // A column without a default gives existing rows the database null.
    EXPECT_TRUE(table.Rows().Find(1)->IsNull(*other));
    // Id is part of the primary key, and a column that the key relies on can't be removed.
    EXPECT_THROW(table.Columns().Remove("Id"), Common::ArgumentException);
    table.Columns().Remove("Extra");
    // Removing Extra closes the gap: Other moves from position 2 to 1, so positions saved before a
    // removal go stale.
    EXPECT_EQ(other->Ordinal(), 1);
    // The removed column lives on through the shared pointer held here, but no longer names a
    // table.
    EXPECT_EQ(extra->Table(), nullptr);
    EXPECT_EQ(table.Rows().Find(1)->ItemArray().size(), 2u);
    // Adding "ID" beside "Id" is allowed, since names may differ by case alone. Only the rename to
    // "Other" is refused, and the new column stays in the table as "ID" at position 2.
    EXPECT_THROW(table.Columns().Add("ID", ValueKind::Int32)->SetColumnName("Other"), DuplicateNameException);
    // "Id" and "ID" both exist now: the exact spelling finds each, another spelling neither.
    EXPECT_EQ(table.Columns().IndexOf("ID"), 2);
    EXPECT_EQ(table.Columns().IndexOf("Id"), 0);
    EXPECT_EQ(table.Columns().IndexOf("id"), -1);
    // A spelling in another case still works where it fits just one column.
    EXPECT_EQ(table.Columns().IndexOf("OTHER"), 1);
}

TEST(DataTableTest, CloneCopiesSchemaOnly) {
    DataTable table("T");
    auto id = table.Columns().Add("Id", ValueKind::Int64);
    auto name = table.Columns().Add("Name", ValueKind::String);
    name->SetMaxLength(12);
    name->SetCaption("The name");
    name->ExtendedProperties().Set("Hint", Value("x"));
    table.SetPrimaryKey({id});
    table.Constraints().Add("UQ", {name}, false);
    Load(table, {Value(1L), Value("a")});
    // Row 1 is in the table at this point, so the empty row count below shows that cloning leaves
    // data behind while key, constraint and column settings come along.
    auto clone = table.Clone();
    EXPECT_EQ(clone->TableName(), "T");
    EXPECT_EQ(clone->Rows().Count(), 0u);
    ASSERT_EQ(clone->PrimaryKey().size(), 1u);
    EXPECT_EQ(clone->PrimaryKey()[0]->ColumnName(), "Id");
    EXPECT_EQ(clone->Columns()["Name"].MaxLength(), 12);
    EXPECT_EQ(clone->Columns()["Name"].Caption(), "The name");
    EXPECT_EQ(clone->Columns()["Name"].ExtendedProperties().Get("Hint"), Value("x"));
    EXPECT_NE(clone->Constraints().Find("UQ"), nullptr);
}

TEST(DataTableTest, EnumerationSurvivesRemovalAndCompaction) {
    DataTable table("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    for (std::int64_t id = 0; id < 200; ++id) Load(table, {Value(id)});
    std::vector<std::int64_t> seen;
    for (const RowPtr& row : table.Rows()) {
        // The id is copied first, since the row may be removed from the table a few lines further
        // on and the id is needed after that.
        const std::int64_t id = row->Item(0, DataRowVersion::Current).GetInteger();
        seen.push_back(id);
        if (id % 2 == 0) table.Rows().Remove(*row);
        if (id == 150) {  // removing many at once compacts the row list under the iterator
            for (std::int64_t gone = 151; gone < 190; ++gone) table.Rows().Remove(*table.Rows().Find(gone));
            table.AcceptChanges();
        }
    }
    std::vector<std::int64_t> expected;
    // Rows up to 150 are each seen once, even the ones removed during their own visit. 151 to 189
    // were removed before the iterator reached them, so it continues at 190 without skipping or
    // repeating.
    for (std::int64_t id = 0; id <= 150; ++id) expected.push_back(id);
    for (std::int64_t id = 190; id < 200; ++id) expected.push_back(id);
    EXPECT_EQ(seen, expected);
    // The odd ids remain: 75 of them from 1 to 149 and 5 from 191 to 199.
    EXPECT_EQ(table.Rows().Count(), 75u + 5u);
}

// Accepting a list of rows: all of the changed rows at once, or some of them (or rows being
// edited or deleted) one by one; either way each row ends as DataRow::AcceptChanges leaves it.
TEST(DataTableTest, AcceptRowsAcceptsAllChangedRowsAtOnceOrEachInTurn) {
    DataSet set("S");
    DataTable& table = *set.Tables().Add("A");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    table.Columns().Add("Name", ValueKind::String);
    for (std::int64_t id = 1; id <= 4; ++id) Load(table, {Value(id), Value("old")});
    const RowPtr modified = table.Rows().Find(1);
    modified->SetItem(1, Value("new"));
    const RowPtr added = table.Rows().Add(std::vector<Value>{Value(std::int64_t{5}), Value("added")});
    // The list holds plain pointers, so the shared pointers above keep the rows alive. It names
    // every changed row, in another order than the table's.
    std::vector<DataRow*> all{added.get(), modified.get()};
    table.AcceptRows(all);
    EXPECT_FALSE(set.HasChanges());
    EXPECT_EQ(table.ChangedRowCount(), 0u);
    EXPECT_EQ(added->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(modified->Item(1, DataRowVersion::Original), Value("new"));
    // Changing a row after the joint accept must count as a new change, which fails if the accept
    // leaves the row marked or listed in a stale way.
    modified->SetItem(1, Value("again"));
    EXPECT_EQ(modified->RowState(), DataRowState::Modified);
    EXPECT_TRUE(set.HasChanges());

    // Some of the changed rows, one of them deleted and one being edited.
    table.Rows().Find(2)->Delete();
    const RowPtr edited = table.Rows().Find(3);
    // The edit stays open, so AcceptRows has to end it itself before accepting the new value.
    edited->BeginEdit();
    edited->SetItem(1, Value("edited"));
    RowPtr deleted;
    // The deleted row is searched for by state because Find doesn't return deleted rows.
    for (const RowPtr& row : table.Rows())
        if (row->RowState() == DataRowState::Deleted) deleted = row;
    ASSERT_NE(deleted, nullptr);
    // The row in modified has a pending change too but is left off the list, so it must stay
    // modified.
    std::vector<DataRow*> some{deleted.get(), edited.get()};
    table.AcceptRows(some);
    // Accepting a deletion takes the row out of the table; the object survives only through the
    // pointer held here.
    EXPECT_EQ(deleted->RowState(), DataRowState::Detached);
    EXPECT_EQ(edited->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(edited->Item(1, DataRowVersion::Original), Value("edited"));
    EXPECT_EQ(table.ChangedRowCount(), 1u);
    EXPECT_EQ(modified->RowState(), DataRowState::Modified);
    EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{1, 3, 4, 5}));

    // Every changed row, the last of them deleted: the rows are accepted each in turn, the ones
    // before the deleted one from the values they had.
    table.Rows().Find(4)->Delete();
    const RowPtr fresh = table.Rows().Add(std::vector<Value>{Value(std::int64_t{6}), Value("fresh")});
    RowPtr gone;
    for (const RowPtr& row : table.Rows())
        if (row->RowState() == DataRowState::Deleted) gone = row;
    ASSERT_NE(gone, nullptr);
    std::vector<DataRow*> every{modified.get(), fresh.get(), gone.get()};
    // The list is as long as the set of changed rows, yet it can't be taken as a simple joint
    // accept, because one row has to leave the table.
    ASSERT_EQ(every.size(), table.ChangedRowCount());
    table.AcceptRows(every);
    EXPECT_FALSE(set.HasChanges());
    EXPECT_EQ(modified->Item(1, DataRowVersion::Original), Value("again"));
    EXPECT_EQ(fresh->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(gone->RowState(), DataRowState::Detached);
    EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{1, 3, 5, 6}));
    // A further edit and reject shows which values were accepted: the row must return to "again",
    // not to the older "new".
    modified->SetItem(1, Value("later"));
    modified->RejectChanges();
    EXPECT_EQ(modified->Item(1, DataRowVersion::Current), Value("again"));
}

// A load that picks the values from a wider record: unmapped columns and positions past the record
// give the database null, an existing row keeps its pending change under PreserveChanges, and a
// value of another kind is converted as in the plain load.
TEST(DataTableTest, LoadsValuesPickedFromARecord) {
    DataTable table("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    table.Columns().Add("Name", ValueKind::String);
    table.Columns().Add("Size", ValueKind::Int32);
    // Entry i gives the position in the record for column i: Id from 2, Name from 0, Size from
    // nowhere. With the record below, that gives 7, "pump" and null, and the 99 at position 1 is
    // not used.
    const std::vector<std::int32_t> map{2, 0, -1};
    const std::vector<Value> first{Value("pump"), Value(99), Value(7L)};
    RowPtr row = table.LoadDataRow(first, map, LoadOption::PreserveChanges);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(row->Item(0, DataRowVersion::Current), Value(7L));
    EXPECT_EQ(row->Item(1, DataRowVersion::Current), Value("pump"));
    EXPECT_TRUE(row->Item(2, DataRowVersion::Current).IsNull());

    row->SetItem(1, Value("edited"));
    // Id now comes from position 1, an Int32 that must match the stored Int64 key 7; Size points
    // to position 5 of a record with two values and so becomes null.
    const std::vector<std::int32_t> wider{1, 0, 5};
    const std::vector<Value> second{Value("stored"), Value(std::int32_t{7})};
    // The existing row object comes back, so no second row is made for the same key.
    EXPECT_EQ(table.LoadDataRow(second, wider, LoadOption::PreserveChanges), row);
    EXPECT_EQ(table.Rows().Count(), 1u);
    EXPECT_EQ(row->RowState(), DataRowState::Modified);
    EXPECT_EQ(row->Item(1, DataRowVersion::Current), Value("edited"));
    EXPECT_EQ(row->Item(1, DataRowVersion::Original), Value("stored"));
    EXPECT_TRUE(row->Item(2, DataRowVersion::Original).IsNull());

    // The map may be shorter than the column list; a column past its end is treated as unmapped
    // and gets null.
    const std::vector<std::int32_t> shortMap{0};
    RowPtr other = table.LoadDataRow(std::vector<Value>{Value(std::int32_t{8})}, shortMap, LoadOption::OverwriteChanges);
    EXPECT_EQ(other->Item(0, DataRowVersion::Current), Value(8L));
    EXPECT_TRUE(other->Item(1, DataRowVersion::Current).IsNull());
}

}  // namespace
}  // namespace Veltrane::Oristal::Data
