// Accepting relationship changes on every engine of the list when a statement fails: storage and memory stay
// as they were (time stamps, tombstones and row relations included) and a retry writes them once.
#include <gtest/gtest.h>

#include <string>

#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/schema/KivRelationshipType.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivStorageSupport.h"

namespace {

using namespace KivStorageTest;
using D::DataRowState;
using DO::KivCompletionStatus;

// Answers -1 when the value is not an integer, such as a null, so that a missing result cannot be
// mistaken for a count of 0.
std::int64_t Scalar(Eng::KivDbEngine& engine, const std::string& sql) {
    const Value value = engine.CreateCommand(sql)->ExecuteScalar();
    return value.IsInteger() ? value.GetInteger() : -1;
}

// Pumps A, B and C with the links A-B (then given another medium), B-C (then deleted) and C-A
// (new), while tombstones are made for "Link".
struct LinkChanges {
    // Declared first, so it is built before and destroyed after the relationships below, which
    // belong to its database.
    StoredTree Stored;
    // Does not own the type: it points into the one added to the database and is valid while the
    // database keeps it.
    DO::KivRelationshipType* Link = nullptr;
    std::int32_t A = 0, B = 0, C = 0;
    std::shared_ptr<DO::KivRelationship> Changed, Removed, Added;
    D::Guid RemovedGuid;

    explicit LinkChanges(const Eng::KivDatabaseLink& database) : Stored(database) {
        auto link = std::make_shared<DO::KivRelationshipType>("Link");
        link->RoleTypes().Add(std::make_shared<DO::KivRoleType>("From", "Equipment", DO::RoleCardinality::Many));
        link->RoleTypes().Add(std::make_shared<DO::KivRoleType>("To", "Equipment", DO::RoleCardinality::Many));
        link->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Medium", D::DataType::Of(D::ValueKind::String), 20));
        Stored.Db().RelationshipTypes().Add(link);
        Link = link.get();
        A = Stored.AddPump(1, "A")->RowId();
        B = Stored.AddPump(2, "B")->RowId();
        C = Stored.AddPump(3, "C")->RowId();
        Changed = Connect(A, B, "water");
        Removed = Connect(B, C, "water");
        // Makes A-B and B-C stored links. Without this accept, the edits below would touch links
        // that were never written, and there would be no update or delete to test.
        Stored.Db().AcceptChanges();

        // Turned on after the first accept and before the delete, so that the accept under test
        // has exactly one tombstone to write, the one for B-C.
        Stored.Db().SetCreatingTombstones(true);
        Stored.Db().AddTableTombstoneTracking("Link");
        Changed->PropertyValues().SetItem("Medium", Value("steam"));
        RemovedGuid = Removed->RelationshipGuid();
        Removed->Delete();
        Added = Connect(C, A, "air");
    }

    std::shared_ptr<DO::KivRelationship> Connect(std::int32_t from, std::int32_t to, const std::string& medium) {
        auto relationship = Link->CreateRelationship({{"From", from}, {"To", to}});
        relationship->PropertyValues().SetItem("Medium", Value(medium));
        Link->Relationships().Add(relationship);
        return relationship;
    }

    // The relationship bookkeeping the data set dump does not show.
    std::string Bookkeeping() {
        // Joined into one string, so that a single comparison before and after a failed accept
        // covers the link count, the deleted mark, both row states and the time stamp.
        return std::to_string(Link->Relationships().Count()) + " " +
               std::to_string(KivDatabaseAccess::IsRelationshipDeleted(Stored.Db(), Removed->RelationshipId())) + " " +
               std::to_string(static_cast<int>(Changed->RelationshipState())) + " " +
               std::to_string(static_cast<int>(Added->RelationshipState())) + " " +
               std::to_string(Changed->Timestamp());
    }

    void ExpectAccepted() {
        // Reads through the wrapped engine, so these checks do not pass through the one that
        // injects failures.
        Eng::KivDbEngine& raw = Stored.Engine->Inner();
        const auto id = [](const std::shared_ptr<DO::KivRelationship>& r) { return std::to_string(r->RelationshipId()); };
        // Of the three links, B-C is gone, which leaves A-B and C-A. Each has a row relation for
        // both of its roles, hence the 4 expected in KivRowRelations below.
        EXPECT_EQ(Scalar(raw, "select count(*) from Link"), 2);
        EXPECT_EQ(Scalar(raw, "select count(*) from Link where Medium = 'steam' and KivID = " + id(Changed)), 1);
        EXPECT_EQ(Scalar(raw, "select KivTimestamp from Link where KivID = " + id(Changed)), Changed->Timestamp());
        // The column is named after the role "From", which is an SQL keyword, so the engine has to
        // quote it.
        EXPECT_EQ(Scalar(raw, "select count(*) from Link where " + raw.ToIdentifier("From") + " = " + std::to_string(C) + " and KivID = " + id(Added)), 1);
        EXPECT_EQ(Scalar(raw, "select count(*) from KivRowRelations"), 4);
        EXPECT_EQ(Scalar(raw, "select count(*) from KivRowRelations where RELID = " + id(Removed)), 0);
        EXPECT_EQ(Scalar(raw, "select count(*) from KivTombstone where KivClassName = 'Link'"), 1);
        EXPECT_TRUE(Stored.Db().TombstoneExists(RemovedGuid));
        EXPECT_FALSE(Stored.Db().HasChanges());
        EXPECT_FALSE(KivDatabaseAccess::HasDeletedRelationships(Stored.Db()));
        EXPECT_EQ(Changed->RelationshipState(), DataRowState::Unchanged);
        EXPECT_EQ(Added->RelationshipState(), DataRowState::Unchanged);
    }
};

class RelationshipAcceptFaults : public ::testing::TestWithParam<KivTest::EngineUnderTest> {};

INSTANTIATE_TEST_SUITE_P(Engines, RelationshipAcceptFaults, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
                         KivTest::EngineName);

TEST_P(RelationshipAcceptFaults, AFailureAtAnyStatementLeavesStorageAndMemoryAsTheyWereAndARetrySucceeds) {
    TempDir temp;
    if (!LinkTo(GetParam(), temp.Path(), "probe")) GTEST_SKIP() << GetParam().Name << " cannot run here";
    int statements = 0;
    // Moves the failure one statement further on each pass until it lies beyond the last one and
    // the accept succeeds. If an accept takes 9 statements, passes 1 to 9 fail and pass 10 ends
    // the loop.
    for (int failAt = 1;; ++failAt) {
        // Every pass starts from a database of its own, because the retry at the end of a failed
        // pass changes the stored data for good.
        LinkChanges scenario(*LinkTo(GetParam(), temp.Path(), "fail" + std::to_string(failAt)));
        InjectingEngine& engine = *scenario.Stored.Engine;
        const std::string storageBefore = DumpStorage(engine.Inner());
        const std::string memoryBefore = DumpMemory(scenario.Stored.Db());
        const std::string bookkeepingBefore = scenario.Bookkeeping();
        // Read after the set-up, because FailAt is an absolute position in the engine's count:
        // with 40 statements already run and failAt 3, statement 43 fails.
        const int first = engine.Statements;
        engine.FailAt = first + failAt;
        const KivCompletionStatus status = StatusOf([&] { scenario.Stored.Db().AcceptChanges(); });
        // Disarmed before anything else runs, so neither the comparisons nor the retry can meet
        // the injected failure.
        engine.FailAt = 0;
        if (status == KivCompletionStatus::Success) {
            statements = engine.Statements - first;
            scenario.ExpectAccepted();
            break;
        }
        EXPECT_EQ(status, KivCompletionStatus::FailedToAcceptChanged) << "statement " << failAt;
        EXPECT_EQ(DumpStorage(engine.Inner()), storageBefore) << "statement " << failAt;
        EXPECT_EQ(DumpMemory(scenario.Stored.Db()), memoryBefore) << "statement " << failAt;
        EXPECT_EQ(scenario.Bookkeeping(), bookkeepingBefore) << "statement " << failAt;
        // The retry gets no new edits: the changes still pending in memory must be enough.
        // ExpectAccepted then shows that they were written once, with no leftovers from the failed
        // attempt.
        ASSERT_EQ(StatusOf([&] { scenario.Stored.Db().AcceptChanges(); }), KivCompletionStatus::Success)
            << "retry after statement " << failAt;
        scenario.ExpectAccepted();
        // Ends the test if accepts keep failing, since the loop has no other bound.
        ASSERT_LT(failAt, 100);
    }
    // begin, the revision read, the rows, the relationships, the tombstone, the row relations, commit.
    EXPECT_GE(statements, 6);
}

}  // namespace
