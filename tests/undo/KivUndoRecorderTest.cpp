// The undo recorder: groups, undo, redo, discard, marks, the recording switches and the memory limit.
#include <gtest/gtest.h>

#include <kiv/undo/KivUndoRecorder.h>

#include "undo/UndoTestSupport.h"

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

namespace {

// Drives an undo recorder over a plant with one saved pump, whose Flow column shows how far an
// undo or redo has gone. WriteStartMark opens a group, the changes after it belong to that group,
// and Undo reverts whole groups while recording the reverts for Redo. The memory tests first
// measure what a group takes and derive their limits from that, so they depend on no fixed byte
// counts. SetUp saves the pump before the recorder exists, so both stacks start empty.
struct UndoRecorder : ::testing::Test {
    KivTest::MemoryPlant Plant;
    DO::KivDatabase& Db = *Plant.Db;
    KivTest::Plant& P = Plant.P;
    // Added during member initialisation, before there is a recorder, so no undo can take this
    // pump away. It needs P to be declared above it.
    std::int32_t Pump = P.Add(*P.Pump, "P-1");
    // The last member, so it is destroyed before the plant whose database it records. A pointer
    // lets SetUp create it late and a test drop it early.
    std::unique_ptr<DO::KivDatabaseUndoRecorder> Recorder;

    void SetUp() override {
        Db.AcceptChanges();
        Recorder = std::make_unique<DO::KivDatabaseUndoRecorder>(Db);
    }
    void Write(std::int32_t flow) { P.Pump->Rows().Find(Pump)->SetItem("Flow", D::Value(flow)); }
    D::Value Flow() { return P.Pump->Rows().Find(Pump)->Item("Flow"); }
    std::vector<std::int32_t> AddPumps(int count) {
        std::vector<std::int32_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(P.Add(*P.Pump, "N-" + std::to_string(i)));
        return ids;
    }
    std::size_t Existing(const std::vector<std::int32_t>& ids) {
        std::size_t found = 0;
        for (std::int32_t id : ids) found += P.Pump->Rows().Find(id) != nullptr ? 1 : 0;
        return found;
    }
    // What one recorded group of new pumps takes on the undo stack, and its redo history after an
    // undo, measured on pumps of their own.
    std::pair<std::size_t, std::size_t> ProbeNewPumps(int count) {
        // Needs both stacks empty on entry, because MemoryUsed counts them together. The mark
        // makes the new rows one group, so a single Undo takes them all.
        Recorder->WriteStartMark("probe");
        AddPumps(count);
        // With the redo stack empty this is the group alone, mark included; after the Undo the
        // undo stack is empty and the same call gives the redo history alone.
        const std::size_t group = Recorder->MemoryUsed();
        Recorder->Undo();
        const std::size_t history = Recorder->MemoryUsed();
        Write(0);  // empties the redo stack
        // Drops the unmarked entry that the write above left, so the caller starts from empty
        // stacks. Flow stays at 0.
        Recorder->DiscardUndo();
        EXPECT_EQ(Recorder->MemoryUsed(), 0u);
        return {group, history};
    }
};

// The most the stacks took after any operation the recorder took (its handler runs first).
class PeakWatch {
public:
    PeakWatch(DO::KivDatabase& db, const DO::KivUndoRecorder& recorder) : m_db(db) {
        // The handler keeps references to this object and to the recorder, so both have to live
        // until the destructor unsubscribes.
        m_token = db.OperationOccurred().Subscribe(
            [this, &recorder](DO::KivDatabase&, DO::KivOperationOccurredEventArgs&) { Peak = std::max(Peak, recorder.MemoryUsed()); });
    }
    ~PeakWatch() { m_db.OperationOccurred().Unsubscribe(m_token); }
    // A copy would hold the same token and unsubscribe it a second time, while the handler went on
    // updating the original's Peak.
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    std::size_t Peak = 0;

private:
    DO::KivDatabase& m_db;
    Veltrane::Oristal::Common::KivEventToken m_token;
};

TEST_F(UndoRecorder, UndoRevertsTheLatestGroupAndRedoPutsItBackWithItsMark) {
    Recorder->WriteStartMark("A");
    Write(1);
    Recorder->WriteStartMark("B");
    Write(2);
    Write(3);
    // Takes both changes of group B, 3 first and then 2, so Flow goes from 3 through 2 to 1.
    Recorder->Undo();
    EXPECT_EQ(Flow(), D::Value(std::int32_t{1}));
    EXPECT_EQ(Recorder->MarkNames(), std::vector<std::string>{"A"});
    EXPECT_EQ(Recorder->UndoCount(), 2u);  // mark A and change 1
    // The redo stack from the top: mark B, the reverts (of change 2 on top), the redo start.
    EXPECT_EQ(Recorder->RedoCount(), 4u);
    Recorder->Redo();
    EXPECT_EQ(Flow(), D::Value(std::int32_t{3}));
    EXPECT_EQ(Recorder->MarkNames(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(Recorder->RedoCount(), 0u);
    // Counted in marks from the newest, starting at 1: B is 1 and A is 2, however many changes lie
    // between them.
    EXPECT_EQ(Recorder->MarkIndex("A"), 2);
    // The redone group undoes again as one.
    Recorder->Undo();
    EXPECT_EQ(Flow(), D::Value(std::int32_t{1}));
}

TEST_F(UndoRecorder, UndoByNameGoesBackThroughThatMarkAndAnUnknownNameDoesNothing) {
    Recorder->WriteStartMark("A");
    Write(1);
    Recorder->WriteStartMark("B");
    Write(2);
    Recorder->Undo("nope");
    EXPECT_EQ(Flow(), D::Value(std::int32_t{2}));
    Recorder->Undo("a");  // names compare exactly
    EXPECT_EQ(Flow(), D::Value(std::int32_t{2}));
    Recorder->Undo("A");
    EXPECT_TRUE(Flow().IsDbNull());
    // False means that the undo stack is empty, since the query answers the inverse of its name.
    EXPECT_FALSE(Recorder->IsUndoStackEmpty());
    // One Redo redoes both groups.
    Recorder->Redo();
    EXPECT_EQ(Flow(), D::Value(std::int32_t{2}));
    EXPECT_EQ(Recorder->MarkNames(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(UndoRecorder, ANewChangeEmptiesTheRedoStackAndAMarkAloneDoesNot) {
    Recorder->WriteStartMark("A");
    Write(1);
    Recorder->Undo();
    EXPECT_TRUE(Recorder->IsRedoStackEmpty());  // inverse answer: the stack holds entries
    Recorder->WriteStartMark("B");
    EXPECT_TRUE(Recorder->IsRedoStackEmpty());
    // The redo entries belong to the state the undo left. A change moves the data away from it, so
    // they have to go, while a mark changes no data.
    Write(2);
    EXPECT_FALSE(Recorder->IsRedoStackEmpty());
    EXPECT_EQ(Recorder->RedoCount(), 0u);
}

TEST_F(UndoRecorder, TheStackQueriesAnswerTheInverseOfTheirNames) {
    // Both stacks are empty here and both queries answer false; one recorded change turns the undo
    // query true. Callers have to read true as "has entries".
    EXPECT_FALSE(Recorder->IsUndoStackEmpty());
    EXPECT_FALSE(Recorder->IsRedoStackEmpty());
    Write(1);
    EXPECT_TRUE(Recorder->IsUndoStackEmpty());
}

TEST_F(UndoRecorder, UndoFromAHandlerWhileUndoingDoesNothing) {
    Recorder->WriteStartMark("A");
    Write(1);
    Recorder->WriteStartMark("B");
    Write(2);
    int nested = 0;
    P.Pump->ColumnChanged().Subscribe([&](DO::KivTable&, DO::KivColumnChangeEventArgs&) {
        // Lets only changes made by the undo itself through. Undoing B writes Flow once, hence one
        // nested call.
        if (!Recorder->IsUndoing()) return;
        ++nested;
        // Were this call carried out, group A would be undone too and Flow would end as null
        // instead of 1.
        Recorder->Undo();
        Recorder->Redo();
    });
    Recorder->Undo();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(Flow(), D::Value(std::int32_t{1}));
    EXPECT_FALSE(Recorder->IsUndoing());
}

TEST_F(UndoRecorder, EnablingRecordingTwiceRecordsEachChangeOnce) {
    // The switch returns the setting it replaces: true here, as a new recorder already records. A
    // second subscription would show as two entries for the next write.
    EXPECT_TRUE(Recorder->EnableRecording(true));
    Write(1);
    EXPECT_EQ(Recorder->UndoCount(), 1u);
    EXPECT_TRUE(Recorder->EnableRecording(false));
    // Made while recording is off, so it leaves no entry and the count stays at 1.
    Write(2);
    EXPECT_EQ(Recorder->UndoCount(), 1u);
    EXPECT_FALSE(Recorder->EnableRecording(true));
    Write(3);
    EXPECT_EQ(Recorder->UndoCount(), 2u);
}

TEST_F(UndoRecorder, WithoutRedoRecordingUndoLeavesNoRedo) {
    EXPECT_TRUE(Recorder->EnableRedoRecording(false));
    Recorder->WriteStartMark("A");
    Write(1);
    // The revert itself still happens; only its recording for Redo is left out.
    Recorder->Undo();
    EXPECT_TRUE(Flow().IsDbNull());
    EXPECT_EQ(Recorder->RedoCount(), 0u);
    EXPECT_FALSE(Recorder->EnableRedoRecording(true));
}

TEST_F(UndoRecorder, DiscardRemovesGroupsWithoutRevertingThem) {
    Recorder->WriteStartMark("A");
    Write(1);
    Recorder->WriteStartMark("B");
    Write(2);
    // Drops group B without writing to the database: Flow stays 2, and there is nothing to redo.
    Recorder->DiscardUndo();
    EXPECT_EQ(Flow(), D::Value(std::int32_t{2}));
    EXPECT_EQ(Recorder->MarkNames(), std::vector<std::string>{"A"});
    EXPECT_EQ(Recorder->RedoCount(), 0u);
    Recorder->DiscardUndo("A");
    EXPECT_EQ(Recorder->UndoCount(), 0u);
    // Zero groups, and then an undo on an empty stack, both have to leave the data alone.
    Recorder->Undo(0);
    Recorder->Undo();
    EXPECT_EQ(Flow(), D::Value(std::int32_t{2}));
}

TEST_F(UndoRecorder, RowsRelationshipsAndEditsUndoAndRedo) {
    Recorder->WriteStartMark("build");
    const std::int32_t vessel = P.Add(*P.Vessel, "V-1");
    auto pipe = P.Connect(Pump, vessel, 0.2, "air");
    const std::int32_t relId = pipe->RelationshipId();
    auto row = P.Pump->Rows().Find(Pump);
    row->BeginEdit();
    row->SetItem("Tag", D::Value("P-9"));
    row->EndEdit();
    Recorder->WriteStartMark("tear down");
    pipe->Delete();
    P.Vessel->Rows().Find(vessel)->Delete();

    // Reverting newest first brings the vessel back before the pipe, which needs the vessel as one
    // of its ends.
    Recorder->Undo();
    ASSERT_NE(P.Vessel->Rows().Find(vessel), nullptr);
    ASSERT_NE(P.Pipe->Relationships().Find(relId), nullptr);
    EXPECT_EQ(P.Pipe->Relationships().Find(relId)->PropertyValues().Item("Medium"), D::Value("air"));
    // Takes back the whole build group: the tag edit, the connection and the new vessel.
    Recorder->Undo();
    EXPECT_EQ(P.Vessel->Rows().Find(vessel), nullptr);
    EXPECT_EQ(P.Pipe->Relationships().Count(), 0);
    EXPECT_EQ(P.Pump->Rows().Find(Pump)->Item("Tag"), D::Value("P-1"));
    // Groups return in the order they were first made, so build comes before tear down.
    Recorder->Redo();
    EXPECT_NE(P.Vessel->Rows().Find(vessel), nullptr);
    EXPECT_EQ(P.Pipe->Relationships().Count(), 1);
    EXPECT_EQ(P.Pump->Rows().Find(Pump)->Item("Tag"), D::Value("P-9"));
    Recorder->Redo();
    EXPECT_EQ(P.Vessel->Rows().Find(vessel), nullptr);
    EXPECT_EQ(P.Pipe->Relationships().Count(), 0);
}

// A recorder derived from the database recorder reverts through its own RevertOperation.
TEST_F(UndoRecorder, ADerivedRecorderRevertsThroughItsOwnRevertOperation) {
    // Counts each call and passes it on, which shows whether both Undo and Redo go through the
    // virtual method.
    class Counting : public DO::KivDatabaseUndoRecorder {
    public:
        using KivDatabaseUndoRecorder::KivDatabaseUndoRecorder;
        DO::KivOperationOccurredEventArgs RevertOperation(std::span<const std::uint8_t> buffer) override {
            ++Reverted;
            return KivDatabaseUndoRecorder::RevertOperation(buffer);
        }
        int Reverted = 0;
    };
    // Leaves the derived recorder as the only one listening to the database.
    Recorder.reset();
    Counting counting(Db);
    counting.WriteStartMark("A");
    Write(1);
    Write(2);
    counting.Undo();
    // One call for each of the two changes; the mark reverts nothing and is not counted. The redo
    // adds two more, which makes 4.
    EXPECT_EQ(counting.Reverted, 2);
    EXPECT_TRUE(Flow().IsDbNull());
    counting.Redo();
    EXPECT_EQ(counting.Reverted, 4);
    EXPECT_EQ(Flow(), D::Value(std::int32_t{2}));
}

TEST_F(UndoRecorder, DisposedRecorderRecordsNothing) {
    Recorder->Dispose();
    // Dispose ended the recorder's subscription, and no other was left on the event.
    EXPECT_FALSE(Db.OperationOccurred().HasSubscribers());
    Write(1);
    EXPECT_EQ(Recorder->UndoCount(), 0u);
    EXPECT_EQ(Recorder->Database(), nullptr);
}

// ---- The memory limit --------------------------------------------------------------------------------------

TEST_F(UndoRecorder, MemoryCountsBuffersAndEntriesOnBothStacks) {
    // A limit of 0 sets no bound: the entries below are kept although they take memory.
    EXPECT_EQ(Recorder->MemoryLimit(), 0u);
    EXPECT_EQ(Recorder->MemoryUsed(), 0u);
    Recorder->WriteStartMark("A");
    // A mark costs one entry plus the length of its name, here 1 for "A".
    EXPECT_EQ(Recorder->MemoryUsed(), DO::KivUndoRecorder::EntryCost + 1);
    Write(1);
    const std::size_t recorded = Recorder->MemoryUsed();
    // Two entries and the mark's name, plus the bytes of the update record, hence strictly more.
    EXPECT_GT(recorded, 2 * DO::KivUndoRecorder::EntryCost + 1);
    Recorder->Undo();
    EXPECT_GT(Recorder->MemoryUsed(), 0u);
    EXPECT_EQ(Recorder->UndoCount(), 0u);
    Recorder->DiscardUndo();
    Write(2);  // empties the redo stack
    EXPECT_EQ(Recorder->RedoCount(), 0u);
    // What is left is one update without a mark, so a mark's cost of EntryCost + 1 is missing. The
    // undo had put Flow back to null, so both updates start from the same old value and take the
    // same space.
    EXPECT_EQ(Recorder->MemoryUsed(), recorded - DO::KivUndoRecorder::EntryCost - 1);
}

TEST_F(UndoRecorder, PastTheLimitTheOldestGroupsLeaveWhole) {
    Recorder->WriteStartMark("probe");
    Write(0);
    const std::size_t group = Recorder->MemoryUsed();  // one mark and one column update
    Recorder->DiscardUndo();
    // Room for three groups and a half. The spare half absorbs small differences in size, such as
    // longer mark names, and still leaves no room for a fourth group.
    Recorder->SetMemoryLimit(3 * group + group / 2);
    for (int i = 1; i <= 10; ++i) {
        Recorder->WriteStartMark("G" + std::to_string(i));
        Write(i);
        EXPECT_LE(Recorder->MemoryUsed(), Recorder->MemoryLimit());
    }
    EXPECT_EQ(Recorder->MarkNames(), (std::vector<std::string>{"G10", "G9", "G8"}));
    // Three groups of one mark and one change each. Undo(3) then takes back 10, 9 and 8 and stops
    // at 7, whose own group has been dropped.
    EXPECT_EQ(Recorder->UndoCount(), 6u);
    Recorder->Undo(3);
    EXPECT_EQ(Flow(), D::Value(std::int32_t{7}));
}

TEST_F(UndoRecorder, AGroupThatAlonePassesTheLimitIsDroppedUntilTheNextMark) {
    Recorder->WriteStartMark("probe");
    Write(0);
    const std::size_t group = Recorder->MemoryUsed();
    Recorder->DiscardUndo();
    Recorder->SetMemoryLimit(2 * group);
    Recorder->WriteStartMark("small");
    Write(1);
    Recorder->WriteStartMark("big");
    // Six changes under one mark outgrow a limit of two probe groups. The older group "small"
    // goes, and then "big" itself goes whole, since a remainder could only be undone halfway.
    for (int i = 2; i < 8; ++i) Write(i);
    EXPECT_LE(Recorder->MemoryUsed(), Recorder->MemoryLimit());
    EXPECT_EQ(Recorder->UndoCount(), 0u);
    // A new mark ends the dropping, so the next write is recorded again.
    Recorder->WriteStartMark("next");
    Write(20);
    EXPECT_EQ(Recorder->MarkNames(), std::vector<std::string>{"next"});
    Recorder->Undo();
    // Undo returns to 7, the last value written by the dropped group, and cannot go back further.
    EXPECT_EQ(Flow(), D::Value(std::int32_t{7}));
}

// Undoing new rows records deleted rows, far larger: the redo history grows past what the group took.
TEST_F(UndoRecorder, AnUndoMakesRoomForItsRedoHistoryByDroppingTheGroupsItDoesNotReach) {
    const auto [group, history] = ProbeNewPumps(3);
    // Guards the setup: if the history were not the larger one, the undo would need no extra room
    // and the test would prove nothing.
    ASSERT_GT(history, group + DO::KivUndoRecorder::EntryCost);
    Recorder->WriteStartMark("old1");
    Write(1);
    Recorder->WriteStartMark("old2");
    Write(2);
    const std::size_t old = Recorder->MemoryUsed();
    Recorder->WriteStartMark("rows");
    const auto ids = AddPumps(3);
    // Room for the history and one old group, not two.
    const std::size_t limit = history + old - old / 4;
    Recorder->SetMemoryLimit(limit);
    // Setting the limit drops nothing yet, so the loss of old1 further down is the undo's doing.
    ASSERT_EQ(Recorder->MarkNames(), (std::vector<std::string>{"rows", "old2", "old1"}));
    PeakWatch watch(Db, *Recorder);
    Recorder->Undo();
    EXPECT_EQ(Existing(ids), 0u);
    // Checked at each operation on the way, so room has to be made before the history grows and
    // not only once the undo is over.
    EXPECT_LE(watch.Peak, limit);
    EXPECT_LE(Recorder->MemoryUsed(), limit);
    EXPECT_EQ(Recorder->MarkNames(), std::vector<std::string>{"old2"});
    Recorder->Redo();
    EXPECT_EQ(Existing(ids), 3u);
    EXPECT_LE(watch.Peak, limit);
    EXPECT_EQ(Recorder->MarkNames(), (std::vector<std::string>{"rows", "old2"}));
    // Takes the rows and then old2, which moves Flow from 2 back to the 1 that old1 had written.
    Recorder->Undo(2);
    EXPECT_EQ(Existing(ids), 0u);
    EXPECT_EQ(Flow(), D::Value(std::int32_t{1}));
}

TEST_F(UndoRecorder, AnUndoWhoseRedoHistoryAlonePassesTheLimitStillUndoesAndKeepsNoRedo) {
    const auto [group, history] = ProbeNewPumps(3);
    Recorder->WriteStartMark("rows");
    const auto ids = AddPumps(3);
    // Halfway between the group with one more entry and the history: the first fits, the second
    // does not. With 400 and 1000 the limit is 700.
    const std::size_t limit = (group + DO::KivUndoRecorder::EntryCost + history) / 2;
    ASSERT_LT(limit, history);
    Recorder->SetMemoryLimit(limit);
    PeakWatch watch(Db, *Recorder);
    Recorder->Undo();
    EXPECT_EQ(Existing(ids), 0u);
    EXPECT_LE(watch.Peak, limit);
    EXPECT_EQ(Recorder->RedoCount(), 0u);
    EXPECT_EQ(Recorder->UndoCount(), 0u);
    // With no history kept, Redo does nothing and the rows stay away.
    Recorder->Redo();
    EXPECT_EQ(Existing(ids), 0u);
}

// Redoing deleted rows records them again, far larger than the new rows the undo recorded.
TEST_F(UndoRecorder, ARedoMakesRoomForTheGroupsItPutsBackByDroppingOlderOnes) {
    const auto ids = AddPumps(3);
    Db.AcceptChanges();
    Recorder->WriteStartMark("old");
    Write(1);
    // Includes the entries of the three unmarked additions above, which lie below the mark "old"
    // on the stack.
    const std::size_t old = Recorder->MemoryUsed();
    Recorder->WriteStartMark("delete");
    for (std::int32_t id : ids) P.Pump->Rows().Find(id)->Delete();
    const std::size_t deleted = Recorder->MemoryUsed() - old;
    Recorder->Undo();
    ASSERT_EQ(Existing(ids), 3u);
    const std::size_t afterUndo = Recorder->MemoryUsed();
    ASSERT_LT(afterUndo, old + deleted);
    // Room for what is there now and for the redone group, not for both it and the old group.
    const std::size_t limit = std::max(afterUndo, deleted) + (old + deleted - std::max(afterUndo, deleted)) / 2;
    ASSERT_LT(limit, old + deleted);
    Recorder->SetMemoryLimit(limit);
    PeakWatch watch(Db, *Recorder);
    Recorder->Redo();
    EXPECT_EQ(Existing(ids), 0u);
    EXPECT_LE(watch.Peak, limit);
    EXPECT_LE(Recorder->MemoryUsed(), limit);
    EXPECT_EQ(Recorder->MarkNames(), std::vector<std::string>{"delete"});
    // The redone group was kept whole, so one Undo brings all three pumps back.
    Recorder->Undo();
    EXPECT_EQ(Existing(ids), 3u);
}

}  // namespace
