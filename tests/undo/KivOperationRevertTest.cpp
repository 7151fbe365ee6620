// Reverting one record: what each code restores and what the revert reports in turn.
#include <gtest/gtest.h>

#include <functional>

#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRowUpdatedData.h>

#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "undo/UndoTestSupport.h"

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivRowAccess;
using DO::KivRowsAccess;
namespace D = Veltrane::Oristal::Data;
using D::DataRowState;
using DO::KivOperationCode;

namespace {

// Round trips of a change and its revert on an in-memory plant database. A test makes a change
// while an OperationLog captures its binary records, passes a record to Db.RevertOperation, then
// checks the data, the row states and the reported codes. ChangeAndRevert does this in one go for
// changes still pending. Tests that have to save changes or remove a table between the two steps
// copy the record out of a scoped log themselves.
struct OperationRevert : ::testing::Test {
    // Stays the first member: Db and P bind to parts of it, and members are initialised in
    // declaration order.
    KivTest::MemoryPlant Plant;
    DO::KivDatabase& Db = *Plant.Db;
    KivTest::Plant& P = Plant.P;

    // Records what the change reports, then reverts its records newest first; the codes the
    // reverts report in turn.
    std::vector<KivOperationCode> ChangeAndRevert(const std::function<void()>& change) {
        // Owns copies of the bytes, because the records are replayed after the log that captured
        // them is gone.
        std::vector<std::vector<std::uint8_t>> records;
        {
            KivTest::OperationLog log(Db);
            change();
            for (std::size_t i = 0; i < log.Operations.size(); ++i)
                records.emplace_back(log.Record(i).begin(), log.Record(i).end());
        }
        // A second log, opened only after the change, so the returned codes are those of the
        // reverts alone.
        KivTest::OperationLog inverse(Db);
        // Newest first, so that each record meets the state its own operation left behind. For a
        // deleted relationship the RelationshipAfterDeleted record goes in before the
        // RelationshipDeleted one.
        for (auto record = records.rbegin(); record != records.rend(); ++record) Db.RevertOperation(*record);
        return inverse.Codes();
    }
};

TEST_F(OperationRevert, EachRevertReportsTheInverseOperation) {
    const std::int32_t a = P.Add(*P.Pump, "P-1");
    const std::int32_t b = P.Add(*P.Vessel, "V-1");
    using Codes = std::vector<KivOperationCode>;
    EXPECT_EQ(ChangeAndRevert([&] { P.Pump->Rows().Find(a)->SetItem("Flow", D::Value(std::int32_t{9})); }),
              Codes{KivOperationCode::ColumnUpdated});
    // The edit sets a single column, yet it must come back as one RowUpdated and not as a
    // ColumnUpdated.
    EXPECT_EQ(ChangeAndRevert([&] {
                  auto pump = P.Pump->Rows().Find(a);
                  pump->BeginEdit();
                  pump->SetItem("Flow", D::Value(std::int32_t{8}));
                  pump->EndEdit();
              }),
              Codes{KivOperationCode::RowUpdated});
    EXPECT_EQ(ChangeAndRevert([&] { P.Add(*P.Instrument); }), Codes{KivOperationCode::RowDeleted});
    // The inverse of one connect is a deletion, which reports two codes. The parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ChangeAndRevert([&] { P.Connect(a, b); }),
              (Codes{KivOperationCode::RelationshipDeleted, KivOperationCode::RelationshipAfterDeleted}));
    // Connected outside the recorded change, so the deletion below is what gets reverted, not the
    // connection.
    auto pipe = P.Connect(a, b);
    // Deleting reports RelationshipDeleted and RelationshipAfterDeleted; only the first reverts.
    EXPECT_EQ(ChangeAndRevert([&] { pipe->Delete(); }), Codes{KivOperationCode::NewRelationship});
    const std::int32_t c = P.Add(*P.Instrument);
    EXPECT_EQ(ChangeAndRevert([&] { P.Instrument->Rows().Find(c)->Delete(); }), Codes{KivOperationCode::NewRow});
}

TEST_F(OperationRevert, ColumnUpdateOfACleanRowLeavesItCleanAndOfAModifiedRowModified) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    // Saving makes the row Unchanged, the state the first revert has to bring back along with the
    // old tag.
    Db.AcceptChanges();
    ChangeAndRevert([&] { P.Pump->Rows().Find(id)->SetItem("Tag", D::Value("P-2")); });
    auto pump = P.Pump->Rows().Find(id);
    EXPECT_EQ(pump->Item("Tag"), D::Value("P-1"));
    EXPECT_EQ(pump->RowState(), DataRowState::Unchanged);

    // Written outside ChangeAndRevert, so this edit stays pending. Reverting the tag must then
    // leave the row Modified, or the unsaved Flow value would pass for a saved one.
    pump->SetItem("Flow", D::Value(std::int32_t{1}));
    ChangeAndRevert([&] { pump->SetItem("Tag", D::Value("P-3")); });
    EXPECT_EQ(pump->Item("Tag"), D::Value("P-1"));
    EXPECT_EQ(pump->RowState(), DataRowState::Modified);
}

TEST_F(OperationRevert, ColumnUpdateWhoseOldValueWasNullWritesTheNullValue) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    auto pump = P.Pump->Rows().Find(id);
    ChangeAndRevert([&] { pump->SetItem("Flow", D::Value(std::int32_t{12})); });
    EXPECT_TRUE(pump->Item("Flow").IsDbNull());
}

TEST_F(OperationRevert, RowUpdateWithANullOldIntegerValueWritesTheNullValueBack) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    auto pump = P.Pump->Rows().Find(id);
    // Two columns change in one edit, one from null and one from a text, so both kinds of old
    // value have to be restored.
    ChangeAndRevert([&] {
        pump->BeginEdit();
        pump->SetItem("Flow", D::Value(std::int32_t{12}));
        pump->SetItem("Tag", D::Value("P-7"));
        pump->EndEdit();
    });
    EXPECT_TRUE(pump->Item("Flow").IsDbNull());
    EXPECT_EQ(pump->Item("Tag"), D::Value("P-1"));
    EXPECT_FALSE(KivRowAccess::InEditMode(*KivRowAccess::AsTableRow(*pump)));
}

TEST_F(OperationRevert, DeletionThatWasSavedComesBackAsANewRowWithTheSameIdAndValues) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    P.Pump->Rows().Find(id)->SetItem("Flow", D::Value(std::int32_t{40}));
    Db.AcceptChanges();
    std::vector<std::uint8_t> record;
    {
        KivTest::OperationLog log(Db);
        P.Pump->Rows().Find(id)->Delete();
        record.assign(log.Record(0).begin(), log.Record(0).end());
    }
    // Saving the deletion removes the row for good, so the revert cannot just cancel a pending
    // deletion and has to rebuild the row from the record.
    Db.AcceptChanges();
    ASSERT_EQ(P.Pump->Rows().Find(id), nullptr);
    const auto result = Db.RevertOperation(record);
    // The result carries the code of the record that was reverted, not that of the inverse
    // operation: RowDeleted, although a row was added.
    EXPECT_EQ(result.OperationCode(), KivOperationCode::RowDeleted);
    auto pump = P.Pump->Rows().Find(id);
    ASSERT_NE(pump, nullptr);
    // Added and not Unchanged, since the saved data no longer holds this row and the next save has
    // to treat it as new.
    EXPECT_EQ(pump->RowState(), DataRowState::Added);
    EXPECT_EQ(pump->Item("Tag"), D::Value("P-1"));
    EXPECT_EQ(pump->Item("Flow"), D::Value(std::int32_t{40}));
    // The result hands back the very row now in the table: the shared pointers are compared, not
    // the values.
    EXPECT_EQ(std::any_cast<std::shared_ptr<DO::KivRow>>(result.OperationData()), pump);
}

TEST_F(OperationRevert, DeletionNotYetSavedRestoresTheRowIntoEveryCollection) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    Db.AcceptChanges();
    ChangeAndRevert([&] { P.Pump->Rows().Find(id)->Delete(); });
    // The row has to be back in all three collections; a restore into the Pump table alone would
    // fail here.
    for (DO::KivTable* table : {P.Pump, P.Equipment, &Db.Tables()[DO::KivDatabase::KivBase]})
        EXPECT_NE(KivRowsAccess::FindCached(table->Rows(), id), nullptr) << table->Name();
    EXPECT_FALSE(Db.IsRowDeleted(id));
    EXPECT_EQ(P.Pump->Rows().Find(id)->Item("Tag"), D::Value("P-1"));
}

TEST_F(OperationRevert, RelationshipDeletionWhoseRowIsGoneDoesNothing) {
    const std::int32_t a = P.Add(*P.Pump, "P-1");
    const std::int32_t b = P.Add(*P.Vessel, "V-1");
    auto pipe = P.Connect(a, b);
    Db.AcceptChanges();
    std::vector<std::uint8_t> record;
    {
        KivTest::OperationLog log(Db);
        pipe->Delete();
        record.assign(log.Record(0).begin(), log.Record(0).end());
    }
    Db.AcceptChanges();
    // With the vessel deleted and saved as well, one end of the recorded relationship no longer
    // exists.
    P.Vessel->Rows().Find(b)->Delete();
    Db.AcceptChanges();
    const auto result = Db.RevertOperation(record);
    EXPECT_EQ(result.OperationCode(), KivOperationCode::RelationshipDeleted);
    // Empty data is the sign that nothing was restored, as the code alone reads the same as after
    // a successful revert.
    EXPECT_FALSE(result.OperationData().has_value());
    EXPECT_EQ(P.Pipe->Relationships().Count(), 0);
}

TEST_F(OperationRevert, SavedRelationshipDeletionIsMadeAgainWithItsIdGuidAndProperties) {
    const std::int32_t a = P.Add(*P.Pump, "P-1");
    const std::int32_t b = P.Add(*P.Vessel, "V-1");
    auto pipe = P.Connect(a, b, 0.5, "steam");
    // Id and guid are read while the relationship exists, to compare with the one made again.
    const std::int32_t relId = pipe->RelationshipId();
    const D::Guid guid = pipe->RelationshipGuid();
    Db.AcceptChanges();
    std::vector<std::uint8_t> record;
    {
        KivTest::OperationLog log(Db);
        pipe->Delete();
        record.assign(log.Record(0).begin(), log.Record(0).end());
    }
    Db.AcceptChanges();
    // Both end rows still exist, so the relationship can be made again from the record although
    // its deletion was saved.
    Db.RevertOperation(record);
    auto back = P.Pipe->Relationships().Find(relId);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->RelationshipGuid(), guid);
    EXPECT_EQ(back->Item("From"), a);
    EXPECT_EQ(back->PropertyValues().Item("Medium"), D::Value("steam"));
    EXPECT_EQ(back->PropertyValues().Item("Diameter"), D::Value(0.5));
}

TEST_F(OperationRevert, RelationshipAfterDeletedAndNoOpRecordsDoNothing) {
    const std::int32_t a = P.Add(*P.Pump, "P-1");
    const std::int32_t b = P.Add(*P.Vessel, "V-1");
    auto pipe = P.Connect(a, b);
    std::vector<std::uint8_t> after;
    {
        KivTest::OperationLog log(Db);
        pipe->Delete();
        // Record 1 is the second report of the one deletion, the RelationshipAfterDeleted.
        after.assign(log.Record(1).begin(), log.Record(1).end());
    }
    KivTest::OperationLog inverse(Db);
    EXPECT_EQ(Db.RevertOperation(after).OperationCode(), KivOperationCode::RelationshipAfterDeleted);
    EXPECT_EQ(P.Pipe->Relationships().Count(), 0);
    EXPECT_TRUE(inverse.Operations.empty());
}

TEST_F(OperationRevert, ARevertOfAClassThatIsGoneAnswersTheCodeAndChangesNothing) {
    auto extra = std::make_shared<DO::KivTable>("Extra", &Db.Tables()[DO::KivDatabase::KivBase], false);
    Db.Tables().Add(extra);
    std::vector<std::uint8_t> record;
    {
        KivTest::OperationLog log(Db);
        P.Add(*extra);
        record.assign(log.Record(0).begin(), log.Record(0).end());
    }
    // Discards the pending row before its table is removed, which leaves the record naming a class
    // the database no longer has.
    Db.RejectChanges();
    Db.Tables().Remove("Extra");
    ASSERT_EQ(Db.Tables().Find("Extra"), nullptr);
    const auto result = Db.RevertOperation(record);
    EXPECT_EQ(result.OperationCode(), KivOperationCode::NewRow);
    EXPECT_FALSE(result.OperationData().has_value());
}

TEST_F(OperationRevert, RevertingDuringARevertFailsWithRevertingInProgress) {
    const std::int32_t id = P.Add(*P.Pump, "P-1");
    std::vector<std::uint8_t> record;
    {
        KivTest::OperationLog log(Db);
        P.Pump->Rows().Find(id)->SetItem("Flow", D::Value(std::int32_t{3}));
        record.assign(log.Record(0).begin(), log.Record(0).end());
    }
    // Stays empty if the nested revert never runs or does not throw, and the comparison below then
    // fails.
    std::optional<DO::KivCompletionStatus> inner;
    bool reverting = false;
    // Subscribed after the recorded write, so the handler first runs when the outer revert writes
    // the column, in the middle of that revert.
    P.Pump->ColumnChanged().Subscribe([&](DO::KivTable&, DO::KivColumnChangeEventArgs&) {
        reverting = Db.IsReverting();
        try {
            Db.RevertOperation(record);
        } catch (const DO::KivException& failure) {
            inner = failure.ErrorCode();
        }
    });
    Db.RevertOperation(record);
    EXPECT_TRUE(reverting);
    EXPECT_EQ(inner, DO::KivCompletionStatus::RevertingInProgress);
    EXPECT_FALSE(Db.IsReverting());
    // The refused inner call did not disturb the outer one: Flow is back to the null it had before
    // 3 was written.
    EXPECT_TRUE(P.Pump->Rows().Find(id)->Item("Flow").IsDbNull());
}

}  // namespace
