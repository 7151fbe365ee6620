// Accepting and rejecting over real storage (a SQLite file, and a database of every other engine
// of the list that can run here): one transaction with the tables made by the first rows, the
// revision rule, partial accepts, the events, a failure at every statement of an accept, a
// process killed in the middle of one (SQLite), a lost connection, a failure after the commit,
// and rejecting back to the loaded state.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>

#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/schema/KivTableIndex.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivStorageSupport.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivTableAccess.h"

namespace {

using namespace KivStorageTest;
using D::DataRowState;
using DO::KivCompletionStatus;
using DO::KivDatabasePersistAction;
using DO::KivRowIdArray;

// Events of the database, in order, each with the row-id set it carried.
struct PersistLog {
    // An event that carries no row-id set is logged with an empty one, so the two cases look the
    // same here. The set is copied and can be read after the event is over.
    std::vector<std::pair<KivDatabasePersistAction, DO::KivRowIdSet>> Events;
    // The handler captures this and nothing here unsubscribes it, so the log must stay where it is
    // for as long as db can raise these events.
    explicit PersistLog(DO::KivDatabase& db) {
        db.DatabasePersistActionOccurred().Subscribe(
            [this](DO::KivDatabase&, DO::KivDatabasePersistActionEventArgs& args) {
                Events.emplace_back(args.Action(), args.RowIdsSet() != nullptr ? *args.RowIdsSet() : DO::KivRowIdSet{});
            });
    }
};

// Anything but an integer reads as -1. No count, flow or revision expected in these tests is
// negative, so such a result fails the comparison instead of passing for zero.
std::int64_t Scalar(Eng::KivDbEngine& engine, const std::string& sql) {
    const Value value = engine.CreateCommand(sql)->ExecuteScalar();
    return value.IsInteger() ? value.GetInteger() : -1;
}

// On every engine of the list.
class Accept : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    // The skip returns from SetUp, so Stored is only made for an engine that gave a link, and the
    // test body does not run without one.
    void SetUp() override {
        Link = LinkTo(GetParam(), Temp.Path(), "plant");
        if (!Link) GTEST_SKIP() << GetParam().Name << " cannot run here";
        Stored.Make(*Link, StoredTree::How::Create);
    }
    // The engine beneath the wrapper that counts, logs and fails statements. Checks go through it
    // so that they neither change Counts nor trip an armed fault.
    Eng::KivDbEngine& Raw() { return Stored.Engine->Inner(); }
    std::int64_t StoredRevision(std::int32_t rowId) {
        return Scalar(Raw(), "select KivRevision from KivBase where KivID = " + std::to_string(rowId));
    }
    std::int64_t StoredFlow(std::int32_t rowId) {
        return Scalar(Raw(), "select Flow from Pump where KivID = " + std::to_string(rowId));
    }

    // Declared before Stored because members are destroyed in reverse order: the tree lets go of
    // its database before the directory goes away.
    TempDir Temp;
    std::optional<Eng::KivDatabaseLink> Link;
    StoredTree Stored;
};

INSTANTIATE_TEST_SUITE_P(Engines, Accept, ::testing::ValuesIn(KivTest::EnginesUnderTest()), KivTest::EngineName);

// Both rows are new and so are their tables. Row A has a part in KivBase, Equipment and Pump; the
// centrifugal row has one in those three and in CentrifugalPump.
TEST_P(Accept, WritesEveryLevelInOneTransactionAndMakesTablesWithTheFirstRows) {
    DO::KivTableIndex byFlow("PumpByFlow", "Pump", {"Flow"});
    Stored.Db().CreateIndex(&byFlow);
    PersistLog log(Stored.Db());
    const std::int32_t a = Stored.AddPump(10, "A")->RowId();
    auto centrifugal = Stored.Centrifugal->NewRow();
    centrifugal->SetItem("Stages", Value(std::int16_t{4}));
    Stored.Centrifugal->Rows().Add(centrifugal);
    const std::int32_t c = centrifugal->RowId();

    Stored.Db().AcceptChanges();

    // One begin and one commit for four tables, their views, an index and two rows: making a table
    // must not open a transaction of its own.
    EXPECT_EQ(Stored.Engine->Counts["begin"], 1);
    EXPECT_EQ(Stored.Engine->Counts["commit"], 1);
    for (const char* name : {"KivBase", "Equipment", "Pump", "CentrifugalPump"}) {
        EXPECT_TRUE(Raw().TableExists(name)) << name;
        EXPECT_TRUE(Raw().TableExists(Raw().MakeViewName(name))) << name;
        // The table object in memory must also know that its physical table exists now, not just
        // the engine.
        EXPECT_TRUE(KivTableAccess::PhysicalTableExists(Stored.Db().Tables()[name])) << name;
    }
    EXPECT_TRUE(Raw().IndexExists("PumpByFlow", "Pump"));
    EXPECT_EQ(Scalar(Raw(), "select count(*) from KivBase"), 2);
    // Two, since the centrifugal row is stored at the Pump level as well.
    EXPECT_EQ(Scalar(Raw(), "select count(*) from Pump"), 2);
    EXPECT_EQ(Scalar(Raw(), "select Stages from CentrifugalPump_KIV where KivID = " + std::to_string(c)), 4);
    EXPECT_EQ(StoredFlow(a), 10);
    EXPECT_FALSE(Stored.Db().HasChanges());
    EXPECT_EQ(centrifugal->RowState(), DataRowState::Unchanged);
    ASSERT_EQ(log.Events.size(), 2u);
    EXPECT_EQ(log.Events[0].first, KivDatabasePersistAction::Accepting);
    EXPECT_EQ(log.Events[1].first, KivDatabasePersistAction::Accepted);
    // The set maps each accepted row id to a flag, which is 0 for a row that is now stored.
    EXPECT_EQ(log.Events[1].second, (DO::KivRowIdSet{{a, 0}, {c, 0}}));

    // A modification and a deletion: the deleted row's id carries 1, and it leaves every level.
    log.Events.clear();
    Stored.Db().GetRow(a)->SetItem("Flow", Value(std::int32_t{11}));
    centrifugal->Delete();
    Stored.Db().AcceptChanges();
    EXPECT_EQ(log.Events[1].second, (DO::KivRowIdSet{{a, 0}, {c, 1}}));
    EXPECT_EQ(StoredFlow(a), 11);
    // The first save stored revision 0, so the first modification stores 1.
    EXPECT_EQ(StoredRevision(a), 1);
    EXPECT_EQ(Scalar(Raw(), "select count(*) from KivBase where KivID = " + std::to_string(c)), 0);
    EXPECT_EQ(Scalar(Raw(), "select count(*) from CentrifugalPump"), 0);
    // Once the deletion is stored, memory keeps no record of it: the id no longer counts as
    // deleted.
    EXPECT_FALSE(Stored.Db().IsRowDeleted(c));
    EXPECT_FALSE(KivDatabaseAccess::HasDeletedRows(Stored.Db()));
}

// The saved revision is one above the larger of the cached and the stored one, and starts again at
// 0 after 32767. So 5 and 9 give 10, 9 and 5 give 10 too, and 32767 with 3 gives 0.
TEST_P(Accept, RaisesTheRevisionAboveTheLoadedAndTheStoredOne) {
    struct Case {
        std::int16_t cached;
        std::int16_t stored;
        std::int16_t saved;
    };
    for (const Case& c : {Case{5, 9, 10}, Case{9, 5, 10}, Case{32767, 32767, 0}, Case{32767, 3, 0}, Case{0, 0, 1}}) {
        auto row = Stored.AddPump(1, "R");
        Stored.Db().AcceptChanges();
        KivRowAccess::SetRevisionNumber(*row, c.cached);
        row->AcceptChanges();
        // Changes storage behind the database's back, as another writer would; the row in memory
        // still carries the cached revision.
        Raw().UpdateRows("KivBase", {{"KivRevision", Value(c.stored)}}, "KivID = " + std::to_string(row->RowId()));
        // Gives the accept something to write, since an unchanged row would not get a new
        // revision.
        row->SetItem("Flow", Value(std::int32_t{2}));
        Stored.Db().AcceptChanges();
        EXPECT_EQ(StoredRevision(row->RowId()), c.saved) << c.cached << " " << c.stored;
        EXPECT_EQ(row->RevisionNumber(), c.saved) << c.cached << " " << c.stored;
    }
}

// The same cases in one accept, a new row among them: each row gets its own stored revision.
TEST_P(Accept, RaisesTheRevisionOfEachRowOfOneAccept) {
    struct Case {
        std::int16_t cached;
        std::int16_t stored;
        std::int16_t saved;
    };
    // The numbers differ between rows so that a mix-up shows: if one stored revision were applied
    // to all rows, the row with 7 and 30 would not end at 31 while the row with 0 and 0 ends at 1.
    const std::vector<Case> cases{{5, 9, 10}, {9, 5, 10}, {32767, 32767, 0}, {32767, 3, 0}, {0, 0, 1}, {7, 30, 31}};
    std::vector<std::shared_ptr<DO::KivRow>> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) rows.push_back(Stored.AddPump(static_cast<std::int32_t>(i), "R"));
    Stored.Db().AcceptChanges();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        KivRowAccess::SetRevisionNumber(*rows[i], cases[i].cached);
        rows[i]->AcceptChanges();
        Raw().UpdateRows("KivBase", {{"KivRevision", Value(cases[i].stored)}}, "KivID = " + std::to_string(rows[i]->RowId()));
    }
    // All six rows are pending at the same time, so one accept has to match each stored revision
    // it reads to the right row.
    for (const auto& row : rows) row->SetItem("Flow", Value(std::int32_t{2}));
    auto fresh = Stored.AddPump(99, "N");
    Stored.Db().AcceptChanges();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(StoredRevision(rows[i]->RowId()), cases[i].saved) << i;
        EXPECT_EQ(rows[i]->RevisionNumber(), cases[i].saved) << i;
    }
    // A new row has no stored revision to rise above and starts at 0, even next to rows that end
    // at 10 or 31.
    EXPECT_EQ(StoredRevision(fresh->RowId()), 0);
}

TEST_P(Accept, APartialAcceptLeavesTheOtherRowsPending) {
    auto a = Stored.AddPump(1, "A");
    auto b = Stored.AddPump(2, "B");
    // Only the listed ids are written. Row b stays Added and keeps HasChanges true, and the later
    // full accept adds just that row, taking the count from 1 to 2.
    Stored.Db().AcceptChanges(KivRowIdArray{a->RowId()});
    EXPECT_EQ(a->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(b->RowState(), DataRowState::Added);
    EXPECT_EQ(Scalar(Raw(), "select count(*) from KivBase"), 1);
    EXPECT_TRUE(Stored.Db().HasChanges());
    Stored.Db().AcceptChanges();
    EXPECT_EQ(Scalar(Raw(), "select count(*) from KivBase"), 2);
    EXPECT_FALSE(Stored.Db().HasChanges());
}

TEST_P(Accept, WithNothingPendingRaisesBothEventsAndWritesNothing) {
    Stored.AddPump(1, "A");
    Stored.Db().AcceptChanges();
    const std::int32_t revision = Stored.Db().SchemaRevision();
    // Read after the first accept, whose own writes are in the count; the second accept must leave
    // it as it is.
    const int writes = Stored.Engine->Counts["write"];
    PersistLog log(Stored.Db());
    Stored.Db().AcceptChanges();
    ASSERT_EQ(log.Events.size(), 2u);
    EXPECT_EQ(log.Events[0].first, KivDatabasePersistAction::Accepting);
    EXPECT_EQ(log.Events[1].first, KivDatabasePersistAction::Accepted);
    EXPECT_EQ(Stored.Engine->Counts["write"], writes);
    // An accept that stores nothing must not raise the schema revision either.
    EXPECT_EQ(Stored.Db().SchemaRevision(), revision);
}

// One accept with a bit of everything: a new class with a unique column and an index, rows added
// at three levels, a modified row (its stored revision is read) and a deleted one.
struct MixedAccept {
    // Holds its own tree, so that each scenario starts from storage that no earlier one has
    // touched. The four ids are kept because the checks look the rows up in storage by id.
    StoredTree Stored;
    std::int32_t Modified = 0, Deleted = 0, Added = 0, Valve = 0;

    explicit MixedAccept(const std::filesystem::path& file) : Stored(file) { Make(); }
    explicit MixedAccept(const Eng::KivDatabaseLink& link) : Stored(link) { Make(); }

    // Works in two steps. M and D are accepted first, so that there are stored rows to modify and
    // delete; all that follows is left pending for the caller to accept.
    void Make() {
        Modified = Stored.AddPump(10, "M")->RowId();
        Deleted = Stored.AddPump(20, "D")->RowId();
        Stored.Db().AcceptChanges();

        auto valve = std::make_shared<DO::KivTable>("Valve", Stored.Equipment, false);
        auto code = KivTest::Column("Code", D::ValueKind::String, 10);
        code->SetIsUnique(true);
        valve->Columns().Add(code);
        Stored.Db().Tables().Add(valve);
        // The index is asked for while its class has no table in storage yet, so the accept has to
        // make the table first and the index after it.
        DO::KivTableIndex byCode("ValveByCode", "Valve", {"Code"});
        Stored.Db().CreateIndex(&byCode);
        auto row = valve->NewRow();
        row->SetItem("Code", Value("V-1"));
        valve->Rows().Add(row);
        Valve = row->RowId();
        Added = Stored.AddPump(30, "N")->RowId();
        Stored.Db().GetRow(Modified)->SetItem("Flow", Value(std::int32_t{11}));
        Stored.Db().GetRow(Deleted)->Delete();
    }

    // What storage holds once the accept has happened.
    void ExpectAccepted() {
        Eng::KivDbEngine& raw = Stored.Engine->Inner();
        const auto id = [](std::int32_t rowId) { return std::to_string(rowId); };
        EXPECT_EQ(Scalar(raw, "select Flow from Pump where KivID = " + id(Modified)), 11);
        // M was stored with revision 0 and changed once. After a failed try and a retry it must
        // still be 1: the failed attempt may not use up a number.
        EXPECT_EQ(Scalar(raw, "select KivRevision from KivBase where KivID = " + id(Modified)), 1);
        EXPECT_EQ(Scalar(raw, "select count(*) from KivBase where KivID = " + id(Deleted)), 0);
        EXPECT_EQ(Scalar(raw, "select count(*) from Valve_KIV where Code = 'V-1' and KivID = " + id(Valve)), 1);
        EXPECT_EQ(Scalar(raw, "select Flow from Pump where KivID = " + id(Added)), 30);
        EXPECT_TRUE(raw.IndexExists("ValveByCode", "Valve"));
        EXPECT_FALSE(Stored.Db().HasChanges());
        EXPECT_FALSE(KivDatabaseAccess::HasDeletedRows(Stored.Db()));
    }
};

// Over every engine of the list: on a server, where schema statements commit on their own, the
// engine undoes the ones a failed accept made.
class AcceptFaultsOnEngines : public ::testing::TestWithParam<KivTest::EngineUnderTest> {};

INSTANTIATE_TEST_SUITE_P(Engines, AcceptFaultsOnEngines, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
                         KivTest::EngineName);

// Each round builds a fresh scenario and fails one statement of its accept, the first in round 1,
// the second in round 2, and so on. Storage and memory are dumped before and after and must match;
// then the same tree, with no repair, has to accept successfully.
TEST_P(AcceptFaultsOnEngines, AFailureAtAnyStatementLeavesStorageAndMemoryAsTheyWereAndARetrySucceeds) {
    TempDir temp;
    if (!LinkTo(GetParam(), temp.Path(), "probe")) GTEST_SKIP() << GetParam().Name << " cannot run here";
    int statements = 0;
    // No end condition: with N statements in the accept, rounds 1 to N fail, and round N + 1 has
    // no statement left to fail, succeeds and breaks out.
    for (int failAt = 1;; ++failAt) {
        // A name of its own for each round, so that no round meets the tables of the one before.
        const auto link = LinkTo(GetParam(), temp.Path(), "fail" + std::to_string(failAt));
        MixedAccept scenario(*link);
        InjectingEngine& engine = *scenario.Stored.Engine;
        const std::string storageBefore = DumpStorage(engine.Inner());
        const std::string memoryBefore = DumpMemory(scenario.Stored.Db());
        // The scenario's setup has already run statements, and FailAt is a position in the running
        // count. With 40 behind it and failAt 3, the 43rd statement fails.
        const int first = engine.Statements;
        engine.FailAt = first + failAt;
        KivCompletionStatus status = StatusOf([&] { scenario.Stored.Db().AcceptChanges(); });
        // Disarmed before the dumps and the retry, so that the fault cannot hit those as well.
        engine.FailAt = 0;
        if (status == KivCompletionStatus::Success) {
            statements = engine.Statements - first;
            // Success is only right if the accept ended before reaching statement failAt.
            // Otherwise that statement failed and the failure was swallowed.
            EXPECT_LT(statements, failAt);
            scenario.ExpectAccepted();
            break;
        }
        EXPECT_EQ(status, KivCompletionStatus::FailedToAcceptChanged) << "statement " << failAt;
        EXPECT_EQ(DumpStorage(engine.Inner()), storageBefore) << "statement " << failAt;
        EXPECT_EQ(DumpMemory(scenario.Stored.Db()), memoryBefore) << "statement " << failAt;
        // A level left above 0 would nest the retry in a dead transaction.
        EXPECT_EQ(engine.Inner().TransactionLevel(), 0);
        ASSERT_EQ(StatusOf([&] { scenario.Stored.Db().AcceptChanges(); }), KivCompletionStatus::Success)
            << "retry after statement " << failAt;
        scenario.ExpectAccepted();
        // Stops the loop if the accept never succeeds at all.
        ASSERT_LT(failAt, 200);
    }
    // begin, tables, views and indexes, the revision read, the rows of four tables, commit.
    EXPECT_GE(statements, 8);
}

// EXPECT_EXIT runs its block in a child process, which dies by SIGKILL: no destructor, handler or
// rollback runs there. What the parent then finds in the file is down to the commit and SQLite's
// own recovery.
TEST(AcceptFaults, AProcessKilledInTheMiddleLeavesNoneOfTheAcceptAndOneKilledAfterTheCommitAllOfIt) {
    TempDir temp;
    struct Case {
        const char* name;
        bool afterCommit;
    };
    for (const Case& c : {Case{"middle", false}, Case{"committed", true}}) {
        const auto file = temp.Path() / (std::string(c.name) + ".db");
        EXPECT_EXIT(
            {
                StoredTree stored(file);
                for (int i = 0; i < 50; ++i) stored.AddPump(i, "K");
                int writes = 0;
                stored.Engine->OnStatement = [&](const std::string& kind) {
                    // The second write, so that the transaction is open and under way, with the
                    // commit still to come.
                    if (!c.afterCommit && kind == "write" && ++writes == 2) std::raise(SIGKILL);
                };
                stored.Db().DatabasePersistActionOccurred().Subscribe(
                    [&](DO::KivDatabase&, DO::KivDatabasePersistActionEventArgs& args) {
                        // Accepted is raised after the commit, so by then the 50 rows must survive
                        // whatever happens to the process.
                        if (c.afterCommit && args.Action() == KivDatabasePersistAction::Accepted) std::raise(SIGKILL);
                    });
                stored.Db().AcceptChanges();
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGKILL), "")
            << c.name;
        // The parent did not build the child's tree, so all it sees here comes from the file.
        StoredTree reopened(file, StoredTree::How::Open);
        const auto rows = reopened.Pump->Select();
        if (c.afterCommit) {
            EXPECT_EQ(rows.size(), 50u);
            EXPECT_EQ(Scalar(reopened.Engine->Inner(), "select count(*) from KivBase"), 50);
        } else {
            EXPECT_TRUE(rows.empty());
            // SQLite makes tables inside the transaction, so the new table has to vanish along
            // with its rows.
            EXPECT_FALSE(reopened.Engine->Inner().TableExists("Pump"));
        }
    }
}

TEST_P(Accept, ALostConnectionIsReportedAsItIsAndTheNextAcceptRunsOnAFreshTransaction) {
    auto row = Stored.AddPump(1, "A");
    const std::string memoryBefore = DumpMemory(Stored.Db());
    // The third statement from here, which falls inside the accept and after its begin.
    Stored.Engine->DisconnectAt = Stored.Engine->Statements + 3;
    // A lost connection keeps its own status instead of being folded into FailedToAcceptChanged,
    // so a caller can tell that reconnecting comes before a retry.
    EXPECT_EQ(StatusOf([&] { Stored.Db().AcceptChanges(); }), KivCompletionStatus::DatabaseDisconnected);
    Stored.Engine->DisconnectAt = 0;
    EXPECT_EQ(DumpMemory(Stored.Db()), memoryBefore);
    EXPECT_EQ(Raw().TransactionLevel(), 0);
    // No transaction object may be left over from the lost connection, or the next accept would go
    // on using it.
    EXPECT_EQ(Raw().Transaction(), nullptr);

    // The accept does not reconnect by itself here; after this call, the row that is still pending
    // is written as if for the first time.
    Stored.Db().Connect();
    Stored.Db().AcceptChanges();
    EXPECT_EQ(Scalar(Raw(), "select count(*) from KivBase"), 1);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
}

// The handler throws while Accepted is raised, when the rows are already committed. The status is
// FailedToAcceptChanged all the same, so that status alone does not prove that nothing was stored;
// the row states and HasChanges do tell.
TEST_P(Accept, AFailureAfterTheCommitIsReportedAndTheRowsAreNotWrittenTwice) {
    auto row = Stored.AddPump(1, "A");
    bool fail = true;
    Stored.Db().DatabasePersistActionOccurred().Subscribe(
        [&](DO::KivDatabase&, DO::KivDatabasePersistActionEventArgs& args) {
            // Throws just once, so that the second accept can show that it has nothing left to
            // write.
            if (args.Action() == KivDatabasePersistAction::Accepted && fail) {
                fail = false;
                throw std::runtime_error("handler");
            }
        });
    EXPECT_EQ(StatusOf([&] { Stored.Db().AcceptChanges(); }), KivCompletionStatus::FailedToAcceptChanged);
    EXPECT_EQ(Scalar(Raw(), "select count(*) from KivBase"), 1);
    EXPECT_EQ(row->RowState(), DataRowState::Unchanged);
    EXPECT_FALSE(Stored.Db().HasChanges());
    const int writes = Stored.Engine->Counts["write"];
    Stored.Db().AcceptChanges();
    EXPECT_EQ(Stored.Engine->Counts["write"], writes);
    EXPECT_EQ(Scalar(Raw(), "select count(*) from KivBase"), 1);
}

TEST_P(Accept, RejectRestoresTheLoadedStateWithItsEvents) {
    auto modified = Stored.AddPump(10, "M");
    auto deleted = Stored.AddPump(20, "D");
    Stored.Db().AcceptChanges();
    // Both dumps are taken after the accept and before the edits: this is the loaded state the
    // reject has to return to.
    const std::string storageBefore = DumpStorage(Raw());
    const std::string memoryBefore = DumpMemory(Stored.Db());
    auto added = Stored.AddPump(30, "N");
    modified->SetItem("Flow", Value(std::int32_t{11}));
    deleted->Delete();
    EXPECT_TRUE(Stored.Db().HasChanges());

    std::vector<std::string> events;
    // From the principal base down, so that the log shows at which levels an event is raised and
    // in which order. The name is captured by value because it ends with each pass of the loop.
    for (DO::KivTable* table : {Stored.Base, Stored.Equipment, Stored.Pump}) {
        const std::string name = table->Name();
        table->RowChanging().Subscribe([&events, name](DO::KivTable&, DO::KivRowChangeEventArgs& a) {
            events.push_back("changing " + name + " " + std::to_string(a.RowId()));
        });
        table->RowChanged().Subscribe([&events, name](DO::KivTable&, DO::KivRowChangeEventArgs& a) {
            events.push_back("changed " + name + " " + std::to_string(a.RowId()));
        });
        table->TableNewRow().Subscribe([&events, name](DO::KivTable&, DO::KivTableNewRowEventArgs& a) {
            events.push_back("new " + name + " " + std::to_string(a.Row()->RowId()));
        });
    }
    PersistLog log(Stored.Db());
    Stored.Db().RejectChanges();

    EXPECT_FALSE(Stored.Db().HasChanges());
    EXPECT_EQ(added->RowState(), DataRowState::Detached);
    EXPECT_EQ(modified->Item("Flow"), Value(std::int32_t{10}));
    EXPECT_EQ(deleted->RowState(), DataRowState::Unchanged);
    // The very same row object comes back to the cache, so references held from before the
    // deletion stay valid.
    EXPECT_EQ(KivRowsAccess::FindCached(Stored.Pump->Rows(), deleted->RowId()), deleted);
    const std::string m = std::to_string(modified->RowId());
    const std::string d = std::to_string(deleted->RowId());
    // The modified row raises changing and changed on its own class only. The deleted one comes
    // back as a new row at each level, base first. The added row just becomes Detached, without an
    // event on these tables.
    EXPECT_EQ(events, (std::vector<std::string>{"changing Pump " + m, "changed Pump " + m, "new KivBase " + d,
                                                "new Equipment " + d, "new Pump " + d}));
    EXPECT_EQ(log.Events.front().first, KivDatabasePersistAction::Rejecting);
    EXPECT_EQ(log.Events.back().first, KivDatabasePersistAction::Rejected);
    // Rejecting works on memory alone; storage is as the accept left it.
    EXPECT_EQ(DumpStorage(Raw()), storageBefore);
    EXPECT_EQ(DumpMemory(Stored.Db()), memoryBefore);
}

}  // namespace

namespace {

// Five kinds of pending change are made at once: a new class, a new column, a removed column, a
// table attribute and a column attribute. None of them has been accepted, so one reject must undo
// them all.
TEST_P(Accept, RejectingMetadataTakesBackNewClassesAndColumnsAndRestoresRemovedOnes) {
    auto valve = std::make_shared<DO::KivTable>("Valve", Stored.Equipment, false);
    valve->Columns().Add(KivTest::Column("Code", D::ValueKind::String, 10));
    Stored.Db().Tables().Add(valve);
    Stored.Pump->Columns().Add(KivTest::Column("Note", D::ValueKind::String, 40));
    Stored.Pump->Columns().Remove("Rated");
    Stored.Pump->SetTableAttribute("Colour", "blue", "System.String");
    Stored.Pump->SetColumnAttribute("Flow", "Unit", "m3/h");
    ASSERT_TRUE(Stored.Db().HasChanges());

    Stored.Db().RejectMetadataChanges();
    EXPECT_FALSE(Stored.Db().Tables().Contains("Valve"));
    // The test's own shared pointer keeps the object alive, so it can still be asked; for the
    // database it is gone.
    EXPECT_TRUE(valve->IsDisposed());
    EXPECT_FALSE(Stored.Pump->Columns().Contains("Note"));
    EXPECT_TRUE(Stored.Pump->Columns().Contains("Rated"));
    // An attribute that is not set reads as empty text, so this shows that it was taken back.
    EXPECT_EQ(Stored.Pump->GetTableAttributeValue("Colour"), "");
    EXPECT_EQ(Stored.Pump->GetColumnAttribute("Flow", "Unit"), "");
    EXPECT_FALSE(Stored.Db().HasChanges());

    // The restored column works, and storage learns nothing of what was taken back.
    auto row = Stored.AddPump(3, "R");
    row->SetItem("Rated", Value(true));
    Stored.Db().AcceptChanges();
    // A second tree opened over the same link reads its classes from storage, so a rejected class
    // or column that had been written by the accept would show up here.
    StoredTree reopened(*Link, StoredTree::How::Open);
    EXPECT_FALSE(reopened.Db().Tables().Contains("Valve"));
    EXPECT_FALSE(reopened.Pump->Columns().Contains("Note"));
    EXPECT_EQ(reopened.Db().GetRow(row->RowId())->Item("Rated"), Value(true));
}

// The narrower reject: both attributes go, while the new column stays and alone keeps HasChanges
// true.
TEST_P(Accept, RejectingAttributesLeavesOtherMetadataPending) {
    Stored.Pump->SetTableAttribute("Colour", "blue", "System.String");
    Stored.Pump->SetColumnAttribute("Flow", "Unit", "m3/h");
    Stored.Pump->Columns().Add(KivTest::Column("Note", D::ValueKind::String, 40));
    Stored.Db().RejectAttributeChanges();
    EXPECT_EQ(Stored.Pump->GetTableAttributeValue("Colour"), "");
    EXPECT_EQ(Stored.Pump->GetColumnAttribute("Flow", "Unit"), "");
    EXPECT_TRUE(Stored.Pump->Columns().Contains("Note"));
    EXPECT_TRUE(Stored.Db().HasChanges());
}

}  // namespace

namespace {

class TraceLines final : public DO::KivTraceSink {
public:
    // The view need not outlive the call, so its text is copied into a string.
    void WriteLine(std::string_view text) override { Lines.emplace_back(text); }
    void Flush() override {}
    std::vector<std::string> Lines;
};

// The accept's statements in order: the new tables from the principal base down, each class's
// rows after its table and after its base class's rows, the commit last; and its timing lines.
TEST_P(Accept, WritesInPhaseOrderAndTracesItsTimings) {
    // Shared with the registry, so the lines can still be read after the sink is unregistered.
    auto sink = std::make_shared<TraceLines>();
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1", 1);
    // Reset follows each change of the variable, here and after the select, since the trace
    // settings belong to the whole process and later tests must not inherit them.
    DO::KivTrace::Reset();
    // One row of the most derived class is enough to make and write all four levels.
    auto centrifugal = Stored.Centrifugal->NewRow();
    Stored.Centrifugal->Rows().Add(centrifugal);
    Stored.Db().AcceptChanges();
    const std::size_t selected = Stored.Pump->Select("Flow = 7").size();
    ::unsetenv("KIV_TRACE_SWITCHES");
    DO::KivTrace::Reset();
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);

    const auto& log = Stored.Engine->Log;
    // Gives the position of an entry's first appearance. For an absent entry it records a failure
    // and returns the log's size, a position after every real entry.
    auto at = [&](const std::string& entry) {
        const auto found = std::find(log.begin(), log.end(), entry);
        EXPECT_NE(found, log.end()) << entry;
        return found - log.begin();
    };
    // Nothing may reach the engine ahead of the transaction.
    EXPECT_EQ(log.front(), "begin");
    EXPECT_LT(at("create table KivBase"), at("create table Equipment"));
    EXPECT_LT(at("create table Equipment"), at("create table Pump"));
    EXPECT_LT(at("create table Pump"), at("create table CentrifugalPump"));
    EXPECT_LT(at("write KivBase"), at("write Equipment"));
    EXPECT_LT(at("write Equipment"), at("write Pump"));
    EXPECT_LT(at("write Pump"), at("write CentrifugalPump"));
    // Tables and rows are both ordered by level, but that alone would allow a write ahead of its
    // own table; this check ties the two together.
    EXPECT_LT(at("create table CentrifugalPump"), at("write CentrifugalPump"));
    EXPECT_LT(at("write CentrifugalPump"), at("commit"));

    // Looks for the text inside a single WriteLine call. The line breaks in the parts are
    // therefore content of one call, not borders between calls.
    const auto has = [&](const std::string& text) {
        return std::any_of(sink->Lines.begin(), sink->Lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    for (const char* part : {"----------------------------------------------\nCollected classnames ",
                             "\nMetadata save ", "\nData table save ", "\nRelationship save ", "\nRow relations save ",
                             "\ncommit ", "\nAccept ", "\n    post metadata ", "\n    data tables ",
                             "\n    relationships ", "\n    row relations ", "\nRelease memory "})
        EXPECT_TRUE(has(part)) << part;
    // The second text spans the end of one timing and the start of the next, so it only matches if
    // the metadata figure ends in its unit and the data table line follows directly.
    EXPECT_TRUE(has("\nMetadata save ") && has(" ms.\nData table save ")) << "accept timings carry their unit";
    // The select line counts the rows the select returned, and each duration has its unit.
    EXPECT_TRUE(has("select from 'Pump' where Flow = 7 [] refresh cache (# rows: requested <all> returned " +
                    std::to_string(selected) + "): ("))
        << sink->Lines.back();
    EXPECT_TRUE(has(" ms/")) << sink->Lines.back();
}

}  // namespace
