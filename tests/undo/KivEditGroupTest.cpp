// Edit groups: operations held back between BeginEdits and EndEdits or CancelEdits.
#include <gtest/gtest.h>

#include <stdexcept>

#include "undo/UndoTestSupport.h"

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using DO::KivOperationCode;
using Codes = std::vector<KivOperationCode>;

namespace {

// Gives each test one pump, P-1, whose Flow is still null. The order of the members matters: Db
// and P refer into Plant, and Pump is filled by a call through P.
struct EditGroup : ::testing::Test {
    KivTest::MemoryPlant Plant;
    DO::KivDatabase& Db = *Plant.Db;
    KivTest::Plant& P = Plant.P;
    std::int32_t Pump = P.Add(*P.Pump, "P-1");

    // Makes the added pump an Unchanged row, the state a cancelled group must bring it back to.
    void SetUp() override { Db.AcceptChanges(); }
    std::shared_ptr<DO::KivRow> Row() { return P.Pump->Rows().Find(Pump); }
    void Write(std::int32_t flow) { Row()->SetItem("Flow", D::Value(flow)); }
};

// Holds three operations: Flow from null to 1, a new instrument, and Flow from 1 to 2. BeginEdits
// runs twice but a single EndEdits delivers everything, so groups are not counted.
TEST_F(EditGroup, HeldOperationsAreDeliveredOldestFirstWhenTheGroupEnds) {
    KivTest::OperationLog log(Db);
    Db.BeginEdits();
    Write(1);
    P.Add(*P.Instrument);
    Db.BeginEdits();  // a group already open is kept
    Write(2);
    EXPECT_TRUE(log.Operations.empty());
    Db.EndEdits();
    EXPECT_EQ(log.Codes(), (Codes{KivOperationCode::ColumnUpdated, KivOperationCode::NewRow, KivOperationCode::ColumnUpdated}));
    // A record carries the value before the write. The first write replaced null, which is
    // recorded as a missing value, and the second replaced 1.
    EXPECT_TRUE(KivTest::EntryValue(log.Record(0), "$$Value").IsMissing());
    EXPECT_EQ(KivTest::EntryValue(log.Record(2), "$$Value"), D::Value(std::int32_t{1}));
    EXPECT_FALSE(DO::KivDatabaseAccess::IsEditGroupOpen(Db));
    // With the group closed a write is reported at once: three held operations and this one make
    // 4.
    Write(3);
    EXPECT_EQ(log.Operations.size(), 4u);
}

// The log subscribed first, so it still sees the second operation before the other subscriber
// throws on it. The third write is not delivered, which leaves 2 in the log, and EndEdits neither
// passes the exception on nor leaves the group open.
TEST_F(EditGroup, AFailingSubscriberEndsTheDeliveryAndTheRestIsDropped) {
    KivTest::OperationLog log(Db);
    int seen = 0;
    const auto token = Db.OperationOccurred().Subscribe([&](DO::KivDatabase&, DO::KivOperationOccurredEventArgs&) {
        if (++seen == 2) throw std::runtime_error("subscriber fails");
    });
    Db.BeginEdits();
    Write(1);
    Write(2);
    Write(3);
    EXPECT_NO_THROW(Db.EndEdits());
    EXPECT_EQ(log.Operations.size(), 2u);
    EXPECT_FALSE(DO::KivDatabaseAccess::IsEditGroupOpen(Db));
    Db.OperationOccurred().Unsubscribe(token);
}

TEST_F(EditGroup, OperationsReportedWhileTheGroupIsDeliveredAreDropped) {
    KivTest::OperationLog log(Db);
    bool changed = false;
    const auto token = Db.OperationOccurred().Subscribe([&](DO::KivDatabase&, DO::KivOperationOccurredEventArgs&) {
        // Lets the handler add just one instrument. Without the flag, an add that was reported
        // after all would call the handler again without end.
        if (changed) return;
        changed = true;
        P.Add(*P.Instrument);
    });
    Db.BeginEdits();
    Write(1);
    Db.EndEdits();
    EXPECT_EQ(log.Codes(), Codes{KivOperationCode::ColumnUpdated});
    // Only the report is dropped; the row added by the handler stays.
    EXPECT_EQ(P.Instrument->Rows().Count(), 1);
    Db.OperationOccurred().Unsubscribe(token);
}

TEST_F(EditGroup, CancelledChangesAreRevertedNewestFirstAndNobodySeesThem) {
    KivTest::OperationLog log(Db);
    std::vector<D::Value> reverted;
    P.Pump->ColumnChanged().Subscribe([&](DO::KivTable&, DO::KivColumnChangeEventArgs& args) {
        // IsReverting tells the writes of the revert from the test's own two. Undoing 1 to 2
        // proposes 1, then undoing null to 1 proposes DbNull, which gives the order expected
        // below.
        if (Db.IsReverting()) reverted.push_back(args.ProposedValue());
    });
    Db.BeginEdits();
    Write(1);
    Write(2);
    const std::int32_t instrument = P.Add(*P.Instrument);
    Db.CancelEdits();
    EXPECT_TRUE(log.Operations.empty());
    EXPECT_FALSE(DO::KivDatabaseAccess::IsEditGroupOpen(Db));
    EXPECT_EQ(reverted, (std::vector<D::Value>{D::Value(std::int32_t{1}), D::Value::DbNull()}));
    EXPECT_TRUE(Row()->Item("Flow").IsDbNull());
    EXPECT_EQ(Row()->RowState(), D::DataRowState::Unchanged);
    EXPECT_EQ(P.Instrument->Rows().Find(instrument), nullptr);
}

// Clearing drops the held reports but not the changes themselves: Flow stays 1, and the later
// EndEdits has nothing to deliver.
TEST_F(EditGroup, ClearingTheStackDropsTheGroup) {
    KivTest::OperationLog log(Db);
    Db.BeginEdits();
    Write(1);
    DO::KivDatabaseAccess::ClearOperationStack(Db);
    EXPECT_FALSE(DO::KivDatabaseAccess::IsEditGroupOpen(Db));
    Db.EndEdits();
    EXPECT_TRUE(log.Operations.empty());
    EXPECT_EQ(Row()->Item("Flow"), D::Value(std::int32_t{1}));
}

TEST_F(EditGroup, AcceptingAndRejectingFirstDeliverTheHeldOperations) {
    for (bool accepting : {true, false}) {
        std::vector<std::string> order;
        const auto operations = Db.OperationOccurred().Subscribe(
            [&](DO::KivDatabase&, DO::KivOperationOccurredEventArgs&) { order.push_back("operation"); });
        const auto persist = Db.DatabasePersistActionOccurred().Subscribe(
            [&](DO::KivDatabase&, DO::KivDatabasePersistActionEventArgs& args) {
                if (args.Action() == DO::KivDatabasePersistAction::Accepting ||
                    args.Action() == DO::KivDatabasePersistAction::Rejecting)
                    order.push_back("persist");
            });
        Db.BeginEdits();
        // The first pass leaves Flow accepted at 5, so the second writes 6 to make a real change
        // again.
        Write(accepting ? 5 : 6);
        if (accepting)
            Db.AcceptChanges();
        else
            Db.RejectChanges();
        EXPECT_FALSE(DO::KivDatabaseAccess::IsEditGroupOpen(Db));
        // Must stop the test here, since front() on an empty vector is undefined.
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), "operation") << (accepting ? "accept" : "reject");
        // Both handlers refer to this pass's order vector, which is gone when the pass ends, so
        // they have to be removed first.
        Db.OperationOccurred().Unsubscribe(operations);
        Db.DatabasePersistActionOccurred().Unsubscribe(persist);
    }
}

}  // namespace
