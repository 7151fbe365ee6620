// Undo and redo over a project database on a SQLite file: a change saved and then undone is
// saved back by the next accept; nothing is loaded while reverting; and long random histories of
// changes, groups, undos, redos and accepts, checked against snapshots of every point undone to
// and, after a reopen, against storage.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include <kiv/undo/KivUndoRecorder.h>

#include "database/ProjectDatabaseSupport.h"
#include "undo/UndoTestSupport.h"

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::DataRowState;

namespace {

// Every value of the rows and relationships in memory, time stamps and revisions aside.
std::string Snapshot(DO::KivDatabase& db, const KivTest::Plant& plant, bool fromStorage) {
    std::ostringstream text;
    // Keyed by id in ordered maps, rows and pipes come out in id order, so two snapshots of equal
    // states are equal strings whatever order the collections list them in.
    std::map<std::int32_t, std::string> rows;
    for (const auto& base : db.Tables()[DO::KivDatabase::KivBase].Rows()) {
        std::shared_ptr<DO::KivTableRow> row = DO::KivDatabaseAccess::GetCachedRow(db, base->RowId());
        std::ostringstream line;
        line << row->Table()->Name();
        for (DO::KivColumn& column : row->Table()->AllColumns()) {
            if (column.IsExpression() || column.IsExtensionColumn()) continue;
            // An accept may fall between a mark and the undo back to it, and a value that moved
            // with the save would make the two snapshots differ.
            if (column.Name() == "KivTimestamp" || column.Name() == "KivRevision") continue;
            const D::Value value = row->Item(column);
            line << " " << column.Name() << "=" << (value.IsNull() ? "null" : value.ToString());
        }
        rows[base->RowId()] = line.str();
    }
    for (const auto& [id, line] : rows) text << id << ": " << line << "\n";
    std::map<std::int32_t, std::string> pipes;
    auto describe = [&](DO::KivRelationship& pipe) {
        std::ostringstream line;
        // With the guid in the line and the id as its key, a pipe brought back by an undo must be
        // the same pipe, not a new one between the same ends.
        line << pipe.Item("From") << "->" << pipe.Item("To") << " " << pipe.RelationshipGuid().ToString() << " "
             << pipe.PropertyValues().Item("Diameter").ToString() << " " << pipe.PropertyValues().Item("Medium").ToString();
        pipes[pipe.RelationshipId()] = line.str();
    };
    if (fromStorage) {
        for (const auto& pipe : plant.Pipe->Select()) describe(*pipe);
    } else {
        for (const auto& pipe : plant.Pipe->Relationships()) describe(*pipe);
    }
    for (const auto& [id, line] : pipes) text << "pipe " << id << ": " << line << "\n";
    return text.str();
}

class UndoStorage : public ::testing::Test {
protected:
    KivTest::ProjectFiles Files;
};

TEST_F(UndoStorage, AChangeSavedAndThenUndoneIsSavedBackByTheNextAccept) {
    std::int32_t id = 0;
    {
        auto db = Files.Create();
        KivTest::Plant plant = KivTest::Plant::Define(*db);
        id = plant.Add(*plant.Pump, "P-1");
        // Accepted before the recorder exists, so the rename is the one group it can undo.
        db->AcceptChanges();
        DO::KivDatabaseUndoRecorder recorder(*db);
        recorder.WriteStartMark("rename");
        plant.Pump->Rows().Find(id)->SetItem("Tag", D::Value("P-2"));
        db->AcceptChanges();
        recorder.Undo();
        auto pump = plant.Pump->Rows().Find(id);
        EXPECT_EQ(pump->Item("Tag"), D::Value("P-1"));
        // Storage holds "P-2": the restored value is pending, not accepted in memory.
        EXPECT_EQ(pump->RowState(), DataRowState::Modified);
        db->AcceptChanges();
        recorder.Dispose();
        db->Close();
    }
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    EXPECT_EQ(plant.Pump->Rows().Find(id)->Item("Tag"), D::Value("P-1"));
}

TEST_F(UndoStorage, AColumnRevertLeavesARowWithAPendingRelationshipModified) {
    auto db = Files.Create();
    KivTest::Plant plant = KivTest::Plant::Define(*db);
    const std::int32_t id = plant.Add(*plant.Pump, "P-1");
    db->AcceptChanges();
    DO::KivDatabaseUndoRecorder recorder(*db);
    recorder.WriteStartMark("flow");
    plant.Pump->Rows().Find(id)->SetItem("Flow", D::Value(std::int32_t{5}));
    // A mark of its own puts the loop in the newest group: DiscardUndo takes that group off and
    // keeps its change, and Undo then reaches the flow group.
    recorder.WriteStartMark("loop");
    auto loop = plant.Connect(id, id);
    recorder.DiscardUndo();  // the loop stays
    recorder.Undo();         // the flow goes back to its stored value
    EXPECT_TRUE(plant.Pump->Rows().Find(id)->Item("Flow").IsDbNull());
    // Its values are the stored ones, but the row carries the new relationship to storage.
    EXPECT_EQ(plant.Pump->Rows().Find(id)->RowState(), DataRowState::Modified);
    db->AcceptChanges();
    // The accept reaches the loop through its row; had the revert marked the row Unchanged, the
    // loop would still be pending here.
    EXPECT_EQ(loop->RelationshipState(), DataRowState::Unchanged);
    recorder.Dispose();
}

TEST_F(UndoStorage, RevertingLoadsNoRowFromStorage) {
    std::int32_t id = 0;
    std::vector<std::uint8_t> record;
    {
        auto db = Files.Create();
        KivTest::Plant plant = KivTest::Plant::Define(*db);
        id = plant.Add(*plant.Pump, "P-1");
        db->AcceptChanges();
        // Subscribed after the add is accepted, so record 0 is the Flow edit.
        KivTest::OperationLog log(*db);
        plant.Pump->Rows().Find(id)->SetItem("Flow", D::Value(std::int32_t{2}));
        // Copied, since the span does not own its bytes and the log ends with this block.
        record.assign(log.Record(0).begin(), log.Record(0).end());
        db->AcceptChanges();
        db->Close();
    }
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    const auto result = db->RevertOperation(record);
    EXPECT_EQ(result.OperationCode(), DO::KivOperationCode::ColumnUpdated);
    EXPECT_FALSE(result.OperationData().has_value());
    // Asked before the Find below, which brings the row into memory.
    EXPECT_FALSE(db->IsBaseRowLoaded(id));
    EXPECT_EQ(plant.Pump->Rows().Find(id)->Item("Flow"), D::Value(std::int32_t{2}));
}

// ---- Random histories ----------------------------------------------------------------------------------------

class UndoHistory : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        Db = Files.Create();
        P = KivTest::Plant::Define(*Db);
        // The choices of the history all come from this generator, so with the same standard
        // library the seed in a failure message is enough to run that history again.
        Random.seed(GetParam());
        Recorder = std::make_unique<DO::KivDatabaseUndoRecorder>(*Db);
        // This mark is the bottom of the stack. Step does not undo it, so MarkPoints holds at
        // least one entry throughout the history.
        Mark();
    }
    void TearDown() override {
        if (Recorder) Recorder->Dispose();
    }

    std::string Now() { return Snapshot(*Db, P, false); }
    // The distribution includes both ends, so Pick(3) gives 0, 1 or 2; below must be at least 1.
    int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(Random); }

    std::vector<std::int32_t> LiveRows(bool equipmentOnly) {
        std::vector<std::int32_t> ids;
        for (const auto& row : Db->Tables()[DO::KivDatabase::KivBase].Rows()) {
            const std::string className = row->ClassName();
            if (!equipmentOnly || className == "Pump" || className == "Vessel") ids.push_back(row->RowId());
        }
        // Sorted, so an index drawn from the seed does not depend on the order in which the table
        // lists its rows.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::shared_ptr<DO::KivTableRow> AnyRow() {
        const auto ids = LiveRows(false);
        return ids.empty() ? nullptr : DO::KivDatabaseAccess::GetCachedRow(*Db, ids[static_cast<std::size_t>(Pick(static_cast<int>(ids.size())))]);
    }
    D::Value AnyValue(const std::string& column) {
        if (Pick(6) == 0) return D::Value::DbNull();
        if (column == "Tag") return D::Value("T-" + std::to_string(Pick(50)));
        if (column == "Flow") return D::Value(static_cast<std::int32_t>(Pick(1000)));
        return D::Value(static_cast<double>(Pick(1000)) / 4);
    }
    static std::vector<std::string> Writable(DO::KivTableRow& row) {
        const std::string name = row.Table()->Name();
        if (name == "Pump") return {"Tag", "Flow"};
        if (name == "Vessel") return {"Tag", "Volume"};
        return {"Range"};
    }

    // One change a user can undo; false when there was nothing to change.
    bool Change() {
        // Eleven equal draws weight the changes: four set one column, one edits a row as a whole,
        // two add a row, one deletes a row, two connect and the last deletes a pipe.
        switch (Pick(11)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                auto row = AnyRow();
                if (!row) return false;
                const auto columns = Writable(*row);
                const std::string& column = columns[static_cast<std::size_t>(Pick(static_cast<int>(columns.size())))];
                row->SetItem(column, AnyValue(column));
                return true;
            }
            case 4: {
                auto row = AnyRow();
                if (!row) return false;
                // Each column is set on a coin toss, so about one Pump edit in four sets nothing.
                row->BeginEdit();
                for (const std::string& column : Writable(*row))
                    if (Pick(2) == 0) row->SetItem(column, AnyValue(column));
                row->EndEdit();
                return true;
            }
            case 5:
            case 6: {
                DO::KivTable* classes[] = {P.Pump, P.Vessel, P.Instrument};
                P.Add(*classes[Pick(3)], "N-" + std::to_string(Pick(100)));
                return true;
            }
            case 7: {
                auto row = AnyRow();
                if (!row) return false;
                // Snapshots list pipes as well as rows, so whatever this does to pipes at the row
                // has to come back with the undo.
                row->Delete();
                return true;
            }
            case 8:
            case 9: {
                const auto ids = LiveRows(true);
                if (ids.size() < 2) return false;
                const std::int32_t from = ids[static_cast<std::size_t>(Pick(static_cast<int>(ids.size())))];
                const std::int32_t to = ids[static_cast<std::size_t>(Pick(static_cast<int>(ids.size())))];
                // The two ends are drawn independently, so a loop is possible. The pair is
                // compared with its direction: an existing 3->5 rules out another 3->5 but not
                // 5->3.
                for (const auto& pipe : P.Pipe->Relationships())
                    if (pipe->Item("From") == from && pipe->Item("To") == to) return false;
                P.Connect(from, to, static_cast<double>(Pick(10)) / 10, "m" + std::to_string(Pick(5)));
                return true;
            }
            default: {
                std::vector<std::shared_ptr<DO::KivRelationship>> pipes;
                for (const auto& pipe : P.Pipe->Relationships()) pipes.push_back(pipe);
                if (pipes.empty()) return false;
                std::sort(pipes.begin(), pipes.end(),
                          [](const auto& a, const auto& b) { return a->RelationshipId() < b->RelationshipId(); });
                pipes[static_cast<std::size_t>(Pick(static_cast<int>(pipes.size())))]->Delete();
                return true;
            }
        }
    }

    void Changed() {
        // Change can return true with nothing altered, as when a row edit sets no column. The
        // points are therefore dropped when the recorder has dropped its own redo entries, not
        // after every change.
        if (Recorder->RedoCount() == 0) RedoPoints.clear();
    }
    void Mark() {
        Recorder->WriteStartMark("m" + std::to_string(++Marks));
        // Taken right after the mark is written, so the entry is the state an undo of that mark
        // must restore. RedoPoints stays as it is: the checks in Step expect a mark alone to keep
        // redo possible.
        MarkPoints.push_back(Now());
    }

    void Step(int step) {
        const std::string where = "seed " + std::to_string(GetParam()) + " step " + std::to_string(step);
        const int what = Pick(20);
        if (what < 9) {
            if (Change()) Changed();
        } else if (what < 11) {
            Mark();
        } else if (what < 13) {
            // A group of edits, delivered or cancelled as one.
            const std::string before = Now();
            const bool cancel = Pick(2) == 0;
            Db->BeginEdits();
            // One to three changes. Changed waits for EndEdits, as the group is delivered as one.
            // After a cancel it is not called at all, so the redo check at the end of the step
            // also requires a cancelled group to leave redo untouched.
            for (int i = Pick(3) + 1; i > 0; --i) Change();
            if (cancel) {
                Db->CancelEdits();
                ASSERT_EQ(Now(), before) << where << ": cancelled group";
            } else {
                Db->EndEdits();
                Changed();
            }
        } else if (what < 16) {
            // The undo stack always holds the first mark; one more is needed to undo to.
            const int groups = std::min<int>(Pick(3) + 1, static_cast<int>(MarkPoints.size()) - 1);
            // With three marks a draw of three is cut to two; with the first mark alone the result
            // is zero and the step does nothing.
            if (groups <= 0) return;
            const std::string before = Now();
            Recorder->Undo(groups);
            // With marks A, B, C, D and two groups, this takes C and D. The state must then equal
            // C, the oldest mark undone, while A and B stay on the stack.
            std::vector<std::string> undone(MarkPoints.end() - groups, MarkPoints.end());
            MarkPoints.resize(MarkPoints.size() - static_cast<std::size_t>(groups));
            ASSERT_EQ(Now(), undone.front()) << where << ": undo of " << groups << " groups";
            // One entry per Undo call, not per group, as one Redo takes back the whole call.
            RedoPoints.push_back({before, std::move(undone)});
        } else if (what < 18) {
            if (RedoPoints.empty()) return;
            Recorder->Redo();
            auto [before, marks] = std::move(RedoPoints.back());
            RedoPoints.pop_back();
            ASSERT_EQ(Now(), before) << where << ": redo";
            MarkPoints.insert(MarkPoints.end(), marks.begin(), marks.end());
        } else {
            // Neither list changes here: a save must leave both undo and redo possible.
            Db->AcceptChanges();
        }
        ASSERT_EQ(RedoPoints.empty(), Recorder->RedoCount() == 0) << where;
        ASSERT_EQ(Recorder->MarkNames().size(), MarkPoints.size()) << where;
    }

    KivTest::ProjectFiles Files;
    std::unique_ptr<DO::KivDatabase> Db;
    KivTest::Plant P;
    std::mt19937 Random;
    std::unique_ptr<DO::KivDatabaseUndoRecorder> Recorder;
    int Marks = 0;
    // The state at each start mark on the undo stack, oldest first.
    std::vector<std::string> MarkPoints;
    // For each Undo that Redo can still redo: the state before it and the marks it undid.
    std::vector<std::pair<std::string, std::vector<std::string>>> RedoPoints;
};

TEST_P(UndoHistory, EveryUndoAndRedoComesBackToItsSnapshotAndStorageToMemory) {
    for (int step = 0; step < 600; ++step) {
        Step(step);
        // A failed ASSERT in Step returns from Step alone, so the loop has to look for the failure
        // and stop before later steps run on a broken state.
        if (HasFatalFailure()) return;
    }
    Db->AcceptChanges();
    const std::string memory = Now();
    // The recorder was built on the old database, so it is disposed and destroyed before Db is
    // replaced.
    Recorder->Dispose();
    Recorder.reset();
    Db->Close();
    Db = Files.Open();
    P = KivTest::Plant::Bind(*Db);
    // Snapshot walks the rows in memory and uses the cached row without a null check, so the rows
    // of all three classes are selected first.
    for (DO::KivTable* table : {P.Pump, P.Vessel, P.Instrument}) table->Select();
    EXPECT_EQ(Snapshot(*Db, P, true), memory) << "seed " << GetParam();
}

// Seed 83 found a row accepted in memory by a column revert while a new relationship of its own
// waited for the accept that goes through it.
INSTANTIATE_TEST_SUITE_P(Seeds, UndoHistory, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 83u));

}  // namespace
