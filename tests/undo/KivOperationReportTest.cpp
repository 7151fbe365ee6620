// What the database reports as operations, and the records it builds for them.
#include <gtest/gtest.h>

#include <kiv/rows/KivRowUpdatedData.h>

#include "undo/UndoTestSupport.h"

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using DO::KivOperationCode;
using KivTest::EntryNames;
using KivTest::EntryValue;

namespace {

// Plant has to be declared first, because the references below it are bound in declaration order.
struct OperationReport : ::testing::Test {
    KivTest::MemoryPlant Plant;
    DO::KivDatabase& Db = *Plant.Db;
    KivTest::Plant& P = Plant.P;
};

// Every kind of change a user can undo, once.
void ChangeEverything(const KivTest::Plant& p) {
    const std::int32_t a = p.Add(*p.Pump, "P-1");
    const std::int32_t b = p.Add(*p.Vessel, "V-1");
    auto pump = p.Pump->Rows().Find(a);
    pump->SetItem("Flow", D::Value(std::int32_t{5}));
    // Writes between BeginEdit and EndEdit are reported together as one RowUpdated, unlike the
    // single write above, which gives a ColumnUpdated.
    pump->BeginEdit();
    pump->SetItem("Tag", D::Value("P-2"));
    pump->EndEdit();
    auto pipe = p.Connect(a, b);
    // The pipe goes before the vessel it ends at, so no live relationship refers to the vessel
    // when its row is deleted.
    pipe->Delete();
    p.Vessel->Rows().Find(b)->Delete();
}

// RecordsWritten is a running total, so the test compares it with its value at the start. Without
// a subscriber the total must stand still, both for direct changes and for changes held in a group
// that is then ended.
TEST_F(OperationReport, NoRecordIsBuiltWithoutASubscriber) {
    const std::uint64_t before = DO::KivOperationSerializer::RecordsWritten();
    ChangeEverything(P);
    Db.BeginEdits();
    ChangeEverything(P);
    Db.EndEdits();
    EXPECT_EQ(DO::KivOperationSerializer::RecordsWritten(), before);

    // From here on there is a subscriber, and each reported operation must cost exactly one
    // record: the eight operations of ChangeEverything raise the total by 8.
    KivTest::OperationLog log(Db);
    ChangeEverything(P);
    EXPECT_EQ(DO::KivOperationSerializer::RecordsWritten(), before + log.Operations.size());
    EXPECT_FALSE(log.Operations.empty());
}

TEST_F(OperationReport, EachChangeReportsItsCodesInOrderWithARecordOpeningWithTheCode) {
    KivTest::OperationLog log(Db);
    ChangeEverything(P);
    // Seven changes give eight codes, because deleting the pipe reports twice, as
    // RelationshipDeleted and then RelationshipAfterDeleted. The tags given to Add do not show up,
    // since they are set before the row is added.
    const std::vector<KivOperationCode> expected = {
        KivOperationCode::NewRow,           KivOperationCode::NewRow,
        KivOperationCode::ColumnUpdated,    KivOperationCode::RowUpdated,
        KivOperationCode::NewRelationship,  KivOperationCode::RelationshipDeleted,
        KivOperationCode::RelationshipAfterDeleted, KivOperationCode::RowDeleted};
    EXPECT_EQ(log.Codes(), expected);
    for (std::size_t i = 0; i < log.Operations.size(); ++i) {
        const auto entries = DO::KivOperationSerializer::ReadEntries(log.Record(i));
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].Name, "$$OpCode");
        // The code is compared as a 16-bit value, whereas row ids, states and counts in the
        // records are compared as 32-bit ones.
        EXPECT_EQ(entries[0].Value, D::Value(static_cast<std::int16_t>(log.Operations[i].OperationCode())));
    }
}

TEST_F(OperationReport, NotReportedAreSetPropertyValueRelationshipPropertiesAndSchemaChanges) {
    const std::int32_t a = P.Add(*P.Pump, "P-1");
    const std::int32_t b = P.Add(*P.Pump, "P-2");
    auto pipe = P.Connect(a, b);
    // Subscribes after the set-up, so the operations of adding the rows and the pipe stay out of
    // the log.
    KivTest::OperationLog log(Db);
    // Writes through SetPropertyValue go unreported, while SetItem on the same column gives a
    // ColumnUpdated.
    P.Pump->Rows().Find(a)->SetPropertyValue("Flow", D::Value(std::int32_t{3}));
    pipe->PropertyValues().SetItem("Diameter", D::Value(0.3));
    P.Instrument->Columns().Add(std::make_shared<DO::KivColumn>("Unit", D::DataType::Of(D::ValueKind::String), 10));
    auto pump = P.Pump->Rows().Find(b);
    pump->BeginEdit();
    pump->EndEdit();  // an edit that changed nothing
    EXPECT_TRUE(log.Operations.empty());
}

TEST_F(OperationReport, ColumnUpdateRecordNamesTheOwningClassTheStateAndTheOldValue) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    // Accepting makes the row Unchanged, so the states in the two records below can be told apart.
    Db.AcceptChanges();
    KivTest::OperationLog log(Db);
    auto pump = P.Pump->Rows().Find(id);
    pump->SetItem("Tag", D::Value("P-9"));
    pump->SetItem("Flow", D::Value(std::int32_t{7}));
    ASSERT_EQ(log.Operations.size(), 2u);
    const std::vector<std::string> layout = {"$$OpCode", "$$tname", "$$RowId", "$$State", "$$Name", "$$Value"};
    EXPECT_EQ(EntryNames(log.Record(0)), layout);
    // Tag is declared on Equipment, so the record names that class although the write went through
    // a row of Pump. Flow is Pump's own column, and the second record names Pump.
    EXPECT_EQ(EntryValue(log.Record(0), "$$tname"), D::Value("Equipment"));
    EXPECT_EQ(EntryValue(log.Record(0), "$$RowId"), D::Value(id));
    // The state is the one before the write. The first write finds the row Unchanged and makes it
    // Modified, which is what the second record then holds.
    EXPECT_EQ(EntryValue(log.Record(0), "$$State"), D::Value(static_cast<std::int32_t>(D::DataRowState::Unchanged)));
    EXPECT_EQ(EntryValue(log.Record(0), "$$Value"), D::Value("P-1"));
    // The old value was null: the entry holds no value.
    EXPECT_EQ(EntryValue(log.Record(1), "$$tname"), D::Value("Pump"));
    EXPECT_EQ(EntryValue(log.Record(1), "$$State"), D::Value(static_cast<std::int32_t>(D::DataRowState::Modified)));
    EXPECT_TRUE(EntryValue(log.Record(1), "$$Value").IsMissing());

    // Casting to a reference avoids a copy of the shared pointer and throws std::bad_any_cast if
    // the operation carries data of another type.
    const auto& args = std::any_cast<const std::shared_ptr<DO::KivColumnOperationArgs>&>(log.Operations[0].OperationData());
    // The row in the arguments is the one of the owning class too, not the Pump row the test wrote
    // to.
    EXPECT_EQ(args->Row()->Table(), P.Equipment);
    EXPECT_EQ(args->Column()->Name(), "Tag");
    EXPECT_EQ(args->OldValue(), D::Value("P-1"));
    EXPECT_EQ(args->NewValue(), D::Value("P-9"));
}

// Column writes are reported through one report object filled again for each write: what a
// subscriber reads must be the write's own record and data, a write made from a handler gets a
// report of its own, and nothing keeps the row once the report is over.
TEST_F(OperationReport, EachColumnReportHoldsItsOwnWriteAndKeepsNothingAfterwards) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    Db.AcceptChanges();
    auto pump = P.Pump->Rows().Find(id);
    // Taken before any report is made, as the base for the check at the end that no report still
    // shares the row.
    const long shares = pump.use_count();
    std::vector<std::string> written;
    std::shared_ptr<DO::KivColumnOperationArgs> kept;
    auto token = Db.OperationOccurred().Subscribe([&](DO::KivDatabase&, DO::KivOperationOccurredEventArgs& args) {
        const auto& data = std::any_cast<const std::shared_ptr<DO::KivColumnOperationArgs>&>(args.OperationData());
        // Length, not the size of the buffer, says where the record ends.
        const std::span<const std::uint8_t> record(args.Buffer().data(), static_cast<std::size_t>(args.Length()));
        // The same bytes as the writing form makes of the same data.
        EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()),
                  DO::KivOperationSerializer(args.OperationCode(), args.OperationData()).Write());
        written.push_back(data->Column()->Name() + "=" + data->NewValue().ToString());
        // The check on kept limits the nested write to the first Tag report. The write of P-3 is a
        // Tag report as well, but finds kept already set.
        if (data->Column()->Name() == "Tag" && !kept) {
            kept = data;  // this one is kept: later reports must not change it
            pump->SetItem("Flow", D::Value(std::int32_t{8}));
        }
    });
    pump->SetItem("Tag", D::Value("P-2"));
    pump->SetItem("Tag", D::Value("P-3"));
    pump->SetItem("Flow", D::Value(std::int32_t{9}));
    Db.OperationOccurred().Unsubscribe(token);
    // The nested write is reported in full before the outer SetItem returns, so Flow=8 stands
    // between the two Tag writes.
    EXPECT_EQ(written, (std::vector<std::string>{"Tag=P-2", "Flow=8", "Tag=P-3", "Flow=9"}));
    ASSERT_TRUE(kept);
    // Three more writes were reported after this object was kept, one of them from inside its own
    // report, yet it must still describe P-1 becoming P-2.
    EXPECT_EQ(kept->NewValue(), D::Value("P-2"));
    EXPECT_EQ(kept->OldValue(), D::Value("P-1"));
    // The test's own hold on the report data has to go before the count, or it could keep a share
    // of the row alive.
    kept.reset();
    EXPECT_EQ(pump.use_count(), shares);
}

TEST_F(OperationReport, RowUpdateRecordNumbersItsColumnPairs) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    // Subscribes after Add, so the edit's RowUpdated is the only code in the log.
    KivTest::OperationLog log(Db);
    auto pump = P.Pump->Rows().Find(id);
    pump->BeginEdit();
    pump->SetItem("Tag", D::Value("P-2"));
    pump->SetItem("Flow", D::Value(std::int32_t{4}));
    pump->EndEdit();
    ASSERT_EQ(log.Codes(), std::vector<KivOperationCode>{KivOperationCode::RowUpdated});
    const auto& update = std::any_cast<const std::shared_ptr<DO::KivRowUpdatedData>&>(log.Operations[0].OperationData());
    // Taken from the operation's data rather than written as 2, because the update also covers a
    // column the test did not set, KivTimestamp.
    const auto count = static_cast<std::int32_t>(update->Columnnames().size());
    EXPECT_EQ(EntryValue(log.Record(0), "$$Count"), D::Value(count));
    // Five fixed entries come first, then a name and a value for each column, numbered from 0. For
    // three columns that adds $$n0, $$v0, $$n1, $$v1, $$n2 and $$v2.
    std::vector<std::string> layout = {"$$OpCode", "$$tname", "$$RowId", "$$State", "$$Count"};
    for (std::int32_t i = 0; i < count; ++i) {
        layout.push_back("$$n" + std::to_string(i));
        layout.push_back("$$v" + std::to_string(i));
    }
    EXPECT_EQ(EntryNames(log.Record(0)), layout);
    // The changed columns with their values before the edit (Flow had none), and the time stamp.
    std::vector<std::string> columns;
    for (std::int32_t i = 0; i < count; ++i)
        columns.emplace_back(EntryValue(log.Record(0), "$$n" + std::to_string(i)).GetString());
    // Looked up by name, so the test does not depend on the order in which the changed columns are
    // listed.
    EXPECT_NE(std::find(columns.begin(), columns.end(), "Tag"), columns.end());
    EXPECT_NE(std::find(columns.begin(), columns.end(), "Flow"), columns.end());
    EXPECT_NE(std::find(columns.begin(), columns.end(), "KivTimestamp"), columns.end());
    // The columns were collected in the order of their numbers, so a position in the vector is
    // also the number in the entry's name: Flow at position 1 has its old value in $$v1.
    const auto flow = std::find(columns.begin(), columns.end(), "Flow") - columns.begin();
    EXPECT_TRUE(EntryValue(log.Record(0), "$$v" + std::to_string(flow)).IsMissing());
}

TEST_F(OperationReport, DeletedRowRecordHoldsEveryStoredColumnInOrdinalOrder) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    KivTest::OperationLog log(Db);
    P.Pump->Rows().Find(id)->Delete();
    ASSERT_EQ(log.Codes(), std::vector<KivOperationCode>{KivOperationCode::RowDeleted});
    std::vector<std::string> layout = {"$$OpCode", "$$tname", "$$RowId", "$$State"};
    // Expression and extension columns are left out of the record. AllColumns includes the
    // inherited ones, so Tag from Equipment is expected beside Pump's own Flow.
    for (DO::KivColumn& column : P.Pump->AllColumns())
        if (!column.IsExpression() && !column.IsExtensionColumn()) layout.push_back(column.Name());
    EXPECT_EQ(EntryNames(log.Record(0)), layout);
    EXPECT_EQ(EntryValue(log.Record(0), "Tag"), D::Value("P-1"));
    // Flow was never set. A null column keeps its entry, so the layout above still lists it, but
    // the entry holds no value.
    EXPECT_TRUE(EntryValue(log.Record(0), "Flow").IsMissing());
}

TEST_F(OperationReport, DeletedRelationshipRecordHoldsGuidTimeRolesAndProperties) {
    const std::int32_t a = P.Add(*P.Pump, "P-1");
    const std::int32_t b = P.Add(*P.Vessel, "V-1");
    auto pipe = P.Connect(a, b, 0.25, "oil");
    // Read while the pipe still exists, to compare with what the record holds after the delete.
    const D::Guid guid = pipe->RelationshipGuid();
    KivTest::OperationLog log(Db);
    pipe->Delete();
    ASSERT_EQ(log.Codes().at(0), KivOperationCode::RelationshipDeleted);
    // Four heading entries are followed by the guid and the time stamp, then the roles and the
    // properties, each in the order Plant::Define added them.
    const std::vector<std::string> layout = {"$$OpCode", "$$rname",     "$$RelId", "$$State",  "KivGuid",
                                             "KivTimestamp", "From", "To",      "Diameter", "Medium"};
    EXPECT_EQ(EntryNames(log.Record(0)), layout);
    // A role is recorded as the row id of the row that fills it.
    EXPECT_EQ(EntryValue(log.Record(0), "From"), D::Value(a));
    EXPECT_EQ(EntryValue(log.Record(0), "To"), D::Value(b));
    EXPECT_EQ(EntryValue(log.Record(0), "Medium"), D::Value("oil"));
    EXPECT_EQ(EntryValue(log.Record(0), "KivGuid"), D::Value(guid));
    // The second record belongs to RelationshipAfterDeleted and holds the heading entries alone;
    // roles and property values are found just in the first.
    EXPECT_EQ(EntryNames(log.Record(1)), (std::vector<std::string>{"$$OpCode", "$$rname", "$$RelId", "$$State"}));
}

}  // namespace
