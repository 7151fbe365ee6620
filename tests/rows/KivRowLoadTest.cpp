// Rows coming from storage: the load protocol that puts records into the tables of every class
// level, recovery after a failed load, and rows read directly that become cached on first write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivDirectTableRow.h>

#include "rows/KivDataRecord.h"
#include "schema/KivTableAccess.h"
#include "support/KivClassTree.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataRowState;
using Veltrane::Oristal::Data::DataRowVersion;
using Veltrane::Oristal::Data::DataTable;
using Veltrane::Oristal::Data::Guid;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

using KivTest::StatusOf;

// A record of values in select-list order, as an engine's reader hands it over.
class ValuesRecord final : public KivDataRecord {
public:
    // The record owns its values, so it can be built from a temporary vector.
    explicit ValuesRecord(std::vector<Value> values) : m_values(std::move(values)) {}
    std::int32_t FieldCount() const override { return static_cast<std::int32_t>(m_values.size()); }
    // `at` throws on an ordinal past the end. A negative one turns into a huge index and throws
    // too.
    Value GetValue(std::int32_t ordinal) const override { return m_values.at(static_cast<std::size_t>(ordinal)); }

private:
    std::vector<Value> m_values;
};

// The result schema of a read of the class's select list; names may come quoted.
std::shared_ptr<DataTable> SchemaOf(KivTable& table) {
    auto schema = std::make_shared<DataTable>("schema");
    schema->Columns().Add("ColumnName", ValueKind::String);
    schema->Columns().Add("ColumnOrdinal", ValueKind::Int32);
    std::int32_t ordinal = 0;
    // Ordinals follow the select list, and the values of a record must come in the same order.
    for (const std::string& name : KivTableAccess::SelectListColumns(table)) {
        // Even ordinals get quotes and odd ones don't, so KivID at 0 is quoted and KivClassName at
        // 1 is plain. Each load thus covers both spellings.
        const Value values[] = {Value(ordinal % 2 == 0 ? "\"" + name + "\"" : name), Value(ordinal)};
        schema->Rows().Add(values);
        ++ordinal;
    }
    return schema;
}

// A stored pump: KivID, KivClassName, KivStatus, KivRevision, KivGuid, KivTimestamp, Tag, Weight,
// Serial, Flow, Rated.
std::vector<Value> StoredPump(std::int32_t rowId, std::int16_t revision, std::string tag, std::int32_t flow) {
    // Position alone ties a value to its column. The row id is reused as Serial, and each call
    // makes a new Guid, so two records for the same id still differ there.
    return {Value(static_cast<std::int64_t>(rowId)), Value("Pump"), Value(std::int16_t{0}), Value(revision),
            Value(Guid::NewGuid()), Value(std::int64_t{99}), Value(std::move(tag)), Value(2.5),
            Value(std::int32_t{rowId}), Value(flow), Value(true)};
}

// Runs a complete load: prepare, begin with the schema, add the records, end, release. The ids
// gathered in record order are handed to the rows collection last, once the load is closed.
void Load(KivTable& table, const std::vector<std::vector<Value>>& records, bool refresh) {
    KivTableAccess::PrepareForLoad(table);
    KivTableAccess::BeginLoadData(table, SchemaOf(table));
    KivRowIdArray ids;
    for (const auto& values : records)
        ids.AddLast(KivTableAccess::LoadDataRow(table, ValuesRecord(values), refresh, false));
    KivTableAccess::EndLoadData(table);
    KivTableAccess::DoneWithLoad(table);
    KivTableAccess::InitializeRowsCollection(table, ids);
}

}  // namespace

TEST(KivRowLoad, RecordsEnterEveryClassLevel) {
    KivTest::ClassTree tree;
    // Without PrepareForLoad and BeginLoadData a record is refused with NotLoading. The refusal
    // leaves nothing behind that hinders the proper load that follows.
    EXPECT_EQ(StatusOf([&] {
                  KivTableAccess::LoadDataRow(*tree.Pump, ValuesRecord(StoredPump(500, 1, "L-1", 40)), false, false);
              }),
              KivCompletionStatus::NotLoading);
    Load(*tree.Pump, {StoredPump(500, 1, "L-1", 40), StoredPump(501, 1, "L-2", 41)}, false);

    auto row = tree.Pump->Rows().Find(500);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{40}));
    EXPECT_EQ(row->Item("Tag"), Value("L-1"));
    EXPECT_EQ(row->ClassName(), "Pump");
    EXPECT_EQ(row->RevisionNumber(), 1);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    // One id is checked on the base and the other on the middle level, to show that a Pump record
    // also enters the tables above it.
    EXPECT_TRUE(tree.Base->Rows().IsLoaded(500));
    EXPECT_TRUE(tree.Equipment->Rows().IsLoaded(501));
    // The lookup by id through the database names no table, yet the row it gives has the Pump
    // column Flow.
    EXPECT_EQ(tree.Db->GetRow(501)->Item("Flow"), Value(std::int32_t{41}));
    EXPECT_FALSE(tree.Db->HasChanges());
    // New ids continue above the loaded ones.
    EXPECT_GT(tree.Add(*tree.Pump)->RowId(), 0);
}

TEST(KivRowLoad, RefreshKeepsPendingChangesAndRecoveryPutsBackThePriorValues) {
    KivTest::ClassTree tree;
    Load(*tree.Pump, {StoredPump(500, 1, "L-1", 40)}, false);
    auto row = tree.Pump->Rows().Find(500);
    // Tag now has a pending change and Flow has none, so the refresh below has to treat the two
    // columns differently.
    row->SetItem("Tag", Value("mine"));

    // The steps are written out instead of calling Load, because the values are checked while the
    // load is still open and it ends in recovery.
    KivTableAccess::PrepareForLoad(*tree.Pump);
    KivTableAccess::BeginLoadData(*tree.Pump, SchemaOf(*tree.Pump));
    KivTableAccess::LoadDataRow(*tree.Pump, ValuesRecord(StoredPump(500, 2, "theirs", 50)), true, false);
    KivTableAccess::LoadDataRow(*tree.Pump, ValuesRecord(StoredPump(502, 1, "new", 60)), true, false);
    // Flow had no pending change, so its current value follows storage from 40 to 50.
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{50}));
    EXPECT_EQ(row->Item("Tag"), Value("mine"));  // the pending value stays current
    // The refresh replaces the original value beneath the pending one: current stays "mine",
    // original becomes "theirs".
    EXPECT_EQ(std::dynamic_pointer_cast<KivTableRow>(row)->Item("Tag", DataRowVersion::Original), Value("theirs"));
    auto levels = std::dynamic_pointer_cast<KivTableRow>(row);
    EXPECT_EQ(levels->Item("KivRevision", DataRowVersion::Original), Value(std::int16_t{2}));

    // The load failed: both ids go back to what they were.
    KivTableAccess::RecoverRowsCollection(*tree.Pump, KivRowIdArray{500, 502});
    KivTableAccess::EndLoadData(*tree.Pump);
    KivTableAccess::DoneWithLoad(*tree.Pump);
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{40}));
    EXPECT_EQ(levels->Item("KivRevision", DataRowVersion::Original), Value(std::int16_t{1}));
    EXPECT_EQ(row->Item("Tag"), Value("mine"));
    EXPECT_FALSE(KivTableAccess::HasRow(*tree.Pump, 502));
    // The base level is checked too, since the load had entered the row at every class level.
    EXPECT_FALSE(KivTableAccess::HasRow(*tree.Base, 502));
    EXPECT_EQ(tree.Pump->Rows().Find(502), nullptr);
}

TEST(KivRowLoad, DirectRowsReadTheirValuesAndAreCachedOnFirstWrite) {
    KivTest::ClassTree tree;
    auto pump = tree.Db->Tables().Share("Pump");
    // A direct row takes its values in the same select-list order as a loaded record.
    auto direct = std::make_shared<KivDirectTableRow>(pump, StoredPump(600, 3, "D-1", 70));
    EXPECT_EQ(direct->RowId(), 600);
    EXPECT_EQ(direct->Item("Flow"), Value(std::int32_t{70}));
    EXPECT_EQ(direct->ClassName(), "Pump");
    EXPECT_EQ(direct->RevisionNumber(), 3);
    EXPECT_EQ(direct->RowState(), DataRowState::Unchanged);
    // Reading columns and system values hasn't put the row into the collection; only a write does
    // that.
    EXPECT_FALSE(tree.Pump->Rows().IsLoaded(600));

    direct->BeginEdit();  // remembered until the row is cached
    // This first write caches the row on the Pump and base levels. The edit begun earlier carries
    // over, which is why EndEdit can finish it below.
    direct->SetItem("Flow", Value(std::int32_t{71}));
    EXPECT_TRUE(tree.Pump->Rows().IsLoaded(600));
    EXPECT_TRUE(tree.Base->Rows().IsLoaded(600));
    direct->EndEdit();
    EXPECT_EQ(direct->Item("Flow"), Value(std::int32_t{71}));
    EXPECT_EQ(direct->RowState(), DataRowState::Modified);
    // The cached row also has the columns that were never written, so the values read directly
    // went along with it.
    EXPECT_EQ(tree.Pump->Rows().Find(600)->Item("Tag"), Value("D-1"));

    auto bare = std::make_shared<KivDirectTableRow>(pump, 601);  // nothing to read it from
    EXPECT_TRUE(bare->Item("Flow").IsDbNull());
    // An ordinary column without a value reads as null, but the class name is a system column and
    // its absence is reported as an error.
    EXPECT_EQ(StatusOf([&] { bare->ClassName(); }), KivCompletionStatus::NullSystemColumnValue);
    EXPECT_EQ(bare->RowState(), DataRowState::Unchanged);
}
