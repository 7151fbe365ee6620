// Relationships of a project database on every engine of the list: saved with their row relations, found
// again after reopening, rejected back to the stored state, deleted with their rows, and the
// tombstones of deleted relationships.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "database/ProjectDatabaseSupport.h"
#include "rows/KivRelationshipAccess.h"
#include "support/KivPlant.h"
#include "support/KivStatus.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
namespace D = Veltrane::Oristal::Data;
using D::DataRowState;
using D::Value;
using DO::KivCompletionStatus;

using KivTest::StatusOf;

// A value the database's storage answers to a statement of the test.
std::int64_t Scalar(DO::KivDatabase& db, const std::string& sql) {
    // An answer that is not an integer becomes -1. No test here expects -1, so such an answer
    // fails its comparison instead of passing as a count of 0.
    const Value value = db.DBEngine()->CreateCommand(sql)->ExecuteScalar();
    return value.IsInteger() ? value.GetInteger() : -1;
}

// The stored rows of a statement's first two columns, as text pairs.
std::set<std::pair<std::int64_t, std::int64_t>> Pairs(DO::KivDatabase& db, const std::string& sql) {
    // A set makes the comparison independent of the order in which the engine returns rows. It
    // also swallows repeated pairs, so a test that cares about duplicates has to count the rows as
    // well. Both columns are read as integers without a null check.
    std::set<std::pair<std::int64_t, std::int64_t>> pairs;
    auto reader = db.DBEngine()->CreateCommand(sql)->ExecuteReader();
    while (reader->Read()) pairs.emplace(reader->GetValue(0).GetInteger(), reader->GetValue(1).GetInteger());
    return pairs;
}

// Sorts the ids, so an expected list has to be written in ascending order. The tests do this by
// listing relationships in the order they were created. Unlike the pairs above, a relationship
// returned twice stays in the list twice and fails the comparison.
std::vector<std::int32_t> IdsOf(const DO::KivDatabase::RelationshipList& relationships) {
    std::vector<std::int32_t> ids;
    for (const auto& relationship : relationships) ids.push_back(relationship->RelationshipId());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// On every engine of the list.
class RelationshipStorage : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the bodies can create and
    // open files without asking again whether the engine is available.
    void SetUp() override {
        if (!Files.Available()) GTEST_SKIP() << GetParam().Name << " cannot run here";
    }
    // Built anew for each test, because GoogleTest constructs one fixture object per test. It is
    // initialised before SetUp runs, which is why SetUp can already ask it about availability.
    KivTest::ProjectFiles Files{&GetParam()};
};

// Each TEST_P of this suite runs once for every engine in the list, with EngineName supplying the
// suffix of the test's name. The SQL in the bodies therefore has to be accepted by all of them.
INSTANTIATE_TEST_SUITE_P(Engines, RelationshipStorage, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
                         KivTest::EngineName);

TEST_P(RelationshipStorage, SavedRelationshipsWithTheirPropertiesAreFoundAfterReopening) {
    // Declared outside the block because the ids outlive the first database object: they are what
    // the reopened database is checked against.
    std::int32_t p1 = 0, p2 = 0, v1 = 0, sensor = 0, pipe = 0, loop = 0, control = 0;
    {
        auto db = Files.Create();
        KivTest::Plant plant = KivTest::Plant::Define(*db);
        p1 = plant.Add(*plant.Pump, "P-1");
        p2 = plant.Add(*plant.Pump, "P-2");
        v1 = plant.Add(*plant.Vessel, "V-1");
        sensor = plant.Add(*plant.Instrument);
        pipe = plant.Connect(p1, v1, 0.25, "steam")->RelationshipId();
        loop = plant.Connect(v1, p2, 0.1, "water")->RelationshipId();
        // CreateRelationship takes its roles by name, so their order in the list does not matter;
        // the stored plant further down names the same roles in another order. The object joins
        // its type only with the Add below, after the property has been set.
        auto link = plant.Control->CreateRelationship({{"Loop", v1}, {"Sensor", sensor}, {"Actuated", p2}});
        link->PropertyValues().SetItem("Gain", Value(1.5));
        plant.Control->Relationships().Add(link);
        control = link->RelationshipId();
        // One accept writes the rows, the relationships and the row relations. Closing and
        // reopening afterwards means that the later checks are answered from storage and not from
        // objects left in memory.
        db->AcceptChanges();
        EXPECT_FALSE(db->HasChanges());
        EXPECT_EQ(link->RelationshipState(), DataRowState::Unchanged);
        db->Close();
    }
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 2);
    // One pair for each role a row fills: two for each of the two pipes and three for the control
    // loop, seven in all. V1 appears three times because it takes part in every relationship.
    EXPECT_EQ(Pairs(*db, "select ROWID, RELID from KivRowRelations"),
              (std::set<std::pair<std::int64_t, std::int64_t>>{
                  {p1, pipe}, {v1, pipe}, {v1, loop}, {p2, loop}, {v1, control}, {sensor, control}, {p2, control}}));

    // Nothing is cached until a row asks for its relationships.
    EXPECT_EQ(plant.Pipe->Relationships().Count(), 0);
    // Asking by role and row id reads the matching relationships from storage. Only the pipe
    // leaving P1 qualifies; the one from V1 to P2 has another row in the From role.
    const auto fromP1 = plant.Pipe->GetRelationships("From", p1);
    ASSERT_EQ(fromP1.size(), 1u);
    EXPECT_EQ(fromP1[0]->RelationshipId(), pipe);
    EXPECT_EQ((*fromP1[0])["To"], v1);
    EXPECT_EQ(fromP1[0]->PropertyValues()["Diameter"], Value(0.25));
    EXPECT_EQ(fromP1[0]->PropertyValues()["Medium"], Value("steam"));
    EXPECT_EQ(fromP1[0]->RelationshipState(), DataRowState::Unchanged);
    EXPECT_FALSE(fromP1[0]->RelationshipGuid().IsEmpty());

    EXPECT_EQ(plant.Pipe->FindRelatedRows("To", v1, "From"), (std::vector<std::int32_t>{p1}));
    // The repeated v1 adds nothing to the result. V1 leads to P2 through the second pipe and P1
    // leads to V1 through the first, so two ids come back. They are compared as a vector, so their
    // order counts too.
    EXPECT_EQ(plant.Pipe->FindRelatedRows("From", DO::KivRowIdArray{v1, p1, v1}, "To"), (std::vector<std::int32_t>{p2, v1}));
    EXPECT_TRUE(plant.Pipe->HasRelatedRows("From", v1, "To"));
    // P2 does take part in a pipe, but only in the To role. The lookup goes by role and not just
    // by whether the row has relationships.
    EXPECT_FALSE(plant.Pipe->HasRelatedRows("From", p2, "To"));
    const auto controlled = plant.Control->GetRelationships("Actuated", p2);
    ASSERT_EQ(controlled.size(), 1u);
    EXPECT_EQ((*controlled[0])["Sensor"], sensor);
    EXPECT_EQ((*controlled[0])["Loop"], v1);
    EXPECT_EQ(controlled[0]->PropertyValues()["Gain"], Value(1.5));

    // This lookup starts from the row and crosses relationship types, so it returns both pipes and
    // the control loop, whereas the select on Pipe in the next check gives only the pipes.
    EXPECT_EQ(IdsOf(db->SelectRowRelationships(v1)), (std::vector<std::int32_t>{pipe, loop, control}));
    EXPECT_EQ(IdsOf(plant.Pipe->Select()), (std::vector<std::int32_t>{pipe, loop}));
    EXPECT_EQ(plant.Pipe->Relationships().Find(loop)->Item("From"), v1);
    // An id that belongs to no relationship gives a null pointer and no exception, so callers have
    // to test the result before using it.
    EXPECT_EQ(plant.Pipe->Relationships().Find(0), nullptr);
    EXPECT_TRUE(plant.Control->HasRelationships());
    // Loading relationships through all these lookups must not mark anything as modified, or
    // merely reading would cause a write at the next accept.
    EXPECT_FALSE(db->HasChanges());
}

// A stored plant: two pumps and a vessel, pipes P1->V1 and V1->P2, a control loop over V1.
struct StoredPlant {
    std::int32_t P1 = 0, P2 = 0, V1 = 0, Sensor = 0, PipeIn = 0, PipeOut = 0, Loop = 0;

    // Writes the plant and closes the database before returning, so a test constructs this first
    // and then opens the same files with an empty cache. Only the ids are kept, and they stay
    // valid in any database object that opens the files later.
    explicit StoredPlant(const KivTest::ProjectFiles& files) {
        auto db = files.Create();
        KivTest::Plant plant = KivTest::Plant::Define(*db);
        P1 = plant.Add(*plant.Pump, "P-1");
        P2 = plant.Add(*plant.Pump, "P-2");
        V1 = plant.Add(*plant.Vessel, "V-1");
        Sensor = plant.Add(*plant.Instrument);
        PipeIn = plant.Connect(P1, V1, 0.25, "steam")->RelationshipId();
        PipeOut = plant.Connect(V1, P2, 0.1, "water")->RelationshipId();
        auto loop = plant.Control->CreateRelationship({{"Sensor", Sensor}, {"Actuated", P2}, {"Loop", V1}});
        plant.Control->Relationships().Add(loop);
        Loop = loop->RelationshipId();
        db->AcceptChanges();
        db->Close();
    }
};

// Turns the stored relationships and row relations into one text that can be compared before and
// after an operation. Every statement is ordered, so equal contents give equal text. The timestamp
// column is included so that a rewrite with the same property values but a new timestamp would
// still show.
std::string StoredRelationships(DO::KivDatabase& db) {
    std::string text;
    // From and To are SQL keywords, so these column names go through the engine's own quoting;
    // engines differ in how they quote an identifier.
    const auto name = [&](const char* column) { return db.DBEngine()->ToIdentifier(column); };
    for (const std::string& sql :
         {"select KivID, " + name("From") + ", " + name("To") + ", Diameter, Medium, KivTimestamp from Pipe order by KivID",
          "select KivID, Sensor, Actuated, " + name("Loop") + ", Gain from Control order by KivID",
          std::string("select ROWID, RELID, RelationshipTypeName from KivRowRelations order by ROWID, RELID")}) {
        auto reader = db.DBEngine()->CreateCommand(sql)->ExecuteReader();
        while (reader->Read()) {
            for (std::int32_t i = 0; i < reader->FieldCount(); ++i) text += reader->GetValue(i).ToString() + ",";
            text += "\n";
        }
        // The separator closes each statement's part, so a row that moved from one result to
        // another could not produce the same text.
        text += "--\n";
    }
    return text;
}

TEST_P(RelationshipStorage, RejectingRestoresNewDeletedAndModifiedRelationshipsAndWritesNothing) {
    StoredPlant stored(Files);
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    // Taken before any change, as the reference for both comparisons below: straight after the
    // reject and again after reopening.
    const std::string before = StoredRelationships(*db);

    auto in = plant.Pipe->Relationships().Find(stored.PipeIn);
    auto out = plant.Pipe->Relationships().Find(stored.PipeOut);
    ASSERT_TRUE(in && out);
    // Changing a property may move the timestamp, so the loaded one is kept to check that the
    // reject brings it back along with the values.
    const std::int64_t stamp = in->Timestamp();
    in->PropertyValues().SetItem("Diameter", Value(0.5));
    in->PropertyValues().SetItem("Medium", Value("oil"));
    EXPECT_EQ(in->RelationshipState(), DataRowState::Modified);
    out->Delete();
    // The third kind of pending change, beside the modified and the deleted pipe. It runs from P2
    // to P1, a direction no stored pipe has, so it is not a duplicate.
    auto added = plant.Connect(stored.P2, stored.P1, 0.3, "air");
    const std::int32_t addedId = added->RelationshipId();
    EXPECT_TRUE(db->HasChanges());

    // One call has to undo three kinds of change: the modified pipe gets its stored values back,
    // the deleted one becomes Unchanged, and the added one is Detached and can no longer be found
    // by its id.
    db->RejectChanges();
    EXPECT_FALSE(db->HasChanges());
    EXPECT_EQ(in->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(in->PropertyValues()["Diameter"], Value(0.25));
    EXPECT_EQ(in->PropertyValues()["Medium"], Value("steam"));
    EXPECT_EQ(in->Timestamp(), stamp);
    EXPECT_EQ(out->RelationshipState(), DataRowState::Unchanged);
    EXPECT_FALSE(KivDatabaseAccess::IsRelationshipDeleted(*db, stored.PipeOut));
    EXPECT_EQ(added->RelationshipState(), DataRowState::Detached);
    EXPECT_EQ(plant.Pipe->Relationships().Find(addedId), nullptr);
    EXPECT_EQ(IdsOf(plant.Pipe->GetRelationships("From", stored.V1)), (std::vector<std::int32_t>{stored.PipeOut}));
    // The rejected pipe was the only one with P2 in the From role. An empty answer shows that it
    // has also left the lookup by role, not just the type's list.
    EXPECT_TRUE(plant.Pipe->GetRelationships("From", stored.P2).empty());
    // P2 keeps its two stored relationships: it is the To row of the outgoing pipe and the
    // Actuated row of the control loop. The rejected pipe, which also used P2, must not appear
    // here.
    EXPECT_EQ(IdsOf(db->SelectRowRelationships(stored.P2)), (std::vector<std::int32_t>{stored.PipeOut, stored.Loop}));
    EXPECT_EQ(StoredRelationships(*db), before);

    db->Close();
    auto reopened = Files.Open();
    EXPECT_EQ(StoredRelationships(*reopened), before);
}

TEST_P(RelationshipStorage, DeletingARowDeletesItsRelationshipsOfEveryTypeInStorage) {
    StoredPlant stored(Files);
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    // The handlers below hold this vector by reference and append to it, so it has to exist for as
    // long as they can be called.
    std::vector<std::string> events;
    for (DO::KivRelationshipType* type : {plant.Pipe, plant.Control}) {
        // The deleting handler takes the type's name from the sender and the deleted handler takes
        // it from the arguments, so the comparison below covers both sources.
        type->RelationshipDeleting().Subscribe([&](DO::KivRelationshipType& sender, DO::KivRelationshipChangeEventArgs& args) {
            events.push_back("deleting " + sender.Name() + " " + std::to_string(args.RelId()));
        });
        type->RelationshipDeleted().Subscribe([&](DO::KivRelationshipType&, DO::KivRelationshipChangeEventArgs& args) {
            events.push_back("deleted " + args.RelationshipTypeName() + " " + std::to_string(args.RelId()));
        });
    }
    plant.Vessel->RowDeleting().Subscribe([&](DO::KivTable&, DO::KivRowChangeEventArgs&) { events.push_back("row deleting"); });
    plant.Vessel->RowDeleted().Subscribe([&](DO::KivTable&, DO::KivRowChangeEventArgs&) { events.push_back("row deleted"); });

    auto vessel = plant.Vessel->Rows().Find(stored.V1);
    ASSERT_TRUE(vessel);
    // The relationships are deleted within this call, not at the accept: the events are checked
    // before anything is accepted.
    vessel->Delete();
    const auto pipeIn = std::to_string(stored.PipeIn), pipeOut = std::to_string(stored.PipeOut),
               loop = std::to_string(stored.Loop);
    // The row's events around those of its relationships, each relationship's two events together;
    // the relationships come in the order storage gives their row relations.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events.front(), "row deleting");
    EXPECT_EQ(events.back(), "row deleted");
    std::set<std::pair<std::string, std::string>> pairs;
    // Steps over the relationship events two at a time: indices 1 and 2, 3 and 4, 5 and 6. At i =
    // 7 the condition 8 < 8 fails, so the closing row event is not paired.
    for (std::size_t i = 1; i + 1 < events.size(); i += 2) pairs.emplace(events[i], events[i + 1]);
    EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{"deleting Pipe " + pipeIn, "deleted Pipe " + pipeIn},
                                                                    {"deleting Pipe " + pipeOut, "deleted Pipe " + pipeOut},
                                                                    {"deleting Control " + loop, "deleted Control " + loop}}));
    // Before the accept the deletion is only pending, and the database lists the relationship as
    // deleted. After the accept that list is empty and the stored rows are gone.
    EXPECT_TRUE(KivDatabaseAccess::IsRelationshipDeleted(*db, stored.PipeIn));
    EXPECT_TRUE(plant.Pipe->GetRelationships("To", stored.P2).empty());
    db->AcceptChanges();
    EXPECT_FALSE(db->HasChanges());
    EXPECT_FALSE(KivDatabaseAccess::HasDeletedRelationships(*db));
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 0);
    EXPECT_EQ(Scalar(*db, "select count(*) from Control"), 0);
    EXPECT_EQ(Scalar(*db, "select count(*) from KivRowRelations"), 0);
    EXPECT_EQ(Scalar(*db, "select count(*) from KivBase where KivID = " + std::to_string(stored.V1)), 0);
    // The other role rows were touched and saved with a new revision.
    for (std::int32_t other : {stored.P1, stored.P2, stored.Sensor})
        EXPECT_EQ(Scalar(*db, "select KivRevision from KivBase where KivID = " + std::to_string(other)), 1) << other;

    db->Close();
    auto reopened = Files.Open();
    KivTest::Plant again = KivTest::Plant::Bind(*reopened);
    EXPECT_TRUE(again.Pipe->GetRelationships("From", stored.P1).empty());
    EXPECT_TRUE(reopened->SelectRowRelationships(stored.P2).empty());
}

TEST_P(RelationshipStorage, DeletedRelationshipsLeaveTombstonesUnderTheirTypeName) {
    StoredPlant stored(Files);
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    // A tombstone needs both settings: the database-wide switch and tracking of the type by name.
    // Control is left untracked on purpose, so that its deletion shows the difference.
    db->SetCreatingTombstones(true);
    db->AddTableTombstoneTracking("Pipe");

    auto in = plant.Pipe->Relationships().Find(stored.PipeIn);
    auto loop = plant.Control->Relationships().Find(stored.Loop);
    ASSERT_TRUE(in && loop);
    // Both guids are read before the deletions, because after the accept a deleted relationship
    // refuses to give its guid, as the status check below shows.
    const D::Guid guid = in->RelationshipGuid();
    const D::Guid untracked = loop->RelationshipGuid();
    in->Delete();
    loop->Delete();
    db->AcceptChanges();
    // Two relationships were deleted but one tombstone is stored, under the class name Pipe.
    EXPECT_EQ(Scalar(*db, "select count(*) from KivTombstone"), 1);
    EXPECT_EQ(Scalar(*db, "select count(*) from KivTombstone where KivClassName = 'Pipe'"), 1);
    EXPECT_TRUE(db->TombstoneExists(guid));
    EXPECT_FALSE(db->TombstoneExists(untracked));
    // An accepted deletion is gone for good.
    EXPECT_EQ(StatusOf([&] { (void)loop->RelationshipGuid(); }), KivCompletionStatus::RowHasBeenDeleted);

    // The same object made again loses its tombstone.
    auto again = plant.Pipe->CreateRelationship({{"From", stored.P1}, {"To", stored.V1}});
    // The guid is set before the Add, so the new relationship enters its type under the identity
    // of the deleted one. That guid is what ties it to the tombstone, which the accept then
    // removes.
    again->SetRelationshipGuid(guid);
    plant.Pipe->Relationships().Add(again);
    db->AcceptChanges();
    EXPECT_EQ(Scalar(*db, "select count(*) from KivTombstone"), 0);
    EXPECT_FALSE(db->TombstoneExists(guid));

    // Without the switch nothing is written, tracked or not.
    db->SetCreatingTombstones(false);
    // Pipe is still tracked at this point, so the missing tombstone is due to the switch alone.
    again->Delete();
    db->AcceptChanges();
    EXPECT_EQ(Scalar(*db, "select count(*) from KivTombstone"), 0);
}

TEST_P(RelationshipStorage, APartialAcceptWritesARelationshipOnlyWithItsNewRows) {
    auto db = Files.Create();
    KivTest::Plant plant = KivTest::Plant::Define(*db);
    const std::int32_t a = plant.Add(*plant.Pump, "A");
    const std::int32_t b = plant.Add(*plant.Vessel, "B");
    auto pipe = plant.Connect(a, b);

    // Only the pump is named, so only its base row is stored. The pipe also needs the vessel,
    // which is still new and unwritten, so it stays Added; writing it now would store a relation
    // to a row that storage does not have.
    db->AcceptChanges(DO::KivRowIdArray{a});
    EXPECT_EQ(Scalar(*db, "select count(*) from KivBase"), 1);
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Added);
    // Holds both when the Pipe table does not exist yet and when it exists but is empty. The
    // existence test comes first, so the count is not sent to a missing table.
    EXPECT_FALSE(db->DBEngine()->TableExists("Pipe") && Scalar(*db, "select count(*) from Pipe") != 0);

    // Naming the already stored pump again does no harm. With both role rows in the list the pipe
    // is written together with its two row relations.
    db->AcceptChanges(DO::KivRowIdArray{a, b});
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 1);
    EXPECT_EQ(Scalar(*db, "select count(*) from KivRowRelations"), 2);
    EXPECT_FALSE(db->HasChanges());

    // A deletion goes with any one of its role rows.
    pipe->Delete();
    // Unlike the insert above, the deletion does not need both ends in the list: the vessel alone
    // takes the pipe and both of its row relations out of storage.
    db->AcceptChanges(DO::KivRowIdArray{b});
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 0);
    EXPECT_EQ(Scalar(*db, "select count(*) from KivRowRelations"), 0);
    EXPECT_FALSE(KivDatabaseAccess::HasDeletedRelationships(*db));
}

// An accept that takes some of the pending relationships and row relations accepts those and
// leaves the others pending, to be written by the next accept.
TEST_P(RelationshipStorage, AnAcceptOfSomeRowsLeavesTheOtherRelationshipsPending) {
    auto db = Files.Create();
    KivTest::Plant plant = KivTest::Plant::Define(*db);
    const std::int32_t a = plant.Add(*plant.Pump, "A");
    const std::int32_t b = plant.Add(*plant.Vessel, "B");
    const std::int32_t c = plant.Add(*plant.Pump, "C");
    const std::int32_t d = plant.Add(*plant.Vessel, "D");
    // Storing all four rows first separates this case from the previous test. No role row is new
    // any more, so naming one end of a pipe is enough to have it written.
    db->AcceptChanges();
    auto taken = plant.Connect(a, b);
    auto left = plant.Connect(c, d);

    db->AcceptChanges(DO::KivRowIdArray{a});
    EXPECT_EQ(taken->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(left->RelationshipState(), DataRowState::Added);
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 1);
    // Both relations of the accepted pipe are stored, including the one of B, which was not named.
    // Nothing of the pipe between C and D may appear.
    EXPECT_EQ(Pairs(*db, "select ROWID, RELID from KivRowRelations"),
              (std::set<std::pair<std::int64_t, std::int64_t>>{{a, taken->RelationshipId()}, {b, taken->RelationshipId()}}));
    EXPECT_TRUE(db->HasChanges());

    db->AcceptChanges();
    EXPECT_EQ(left->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 2);
    EXPECT_EQ(Scalar(*db, "select count(*) from KivRowRelations where RELID = " + std::to_string(left->RelationshipId())), 2);
    EXPECT_FALSE(db->HasChanges());
}

TEST_P(RelationshipStorage, AShallowAcceptLeavesRelationshipsPendingAndTheRowModified) {
    auto db = Files.Create();
    KivTest::Plant plant = KivTest::Plant::Define(*db);
    const std::int32_t a = plant.Add(*plant.Pump, "A");
    const std::int32_t b = plant.Add(*plant.Vessel, "B");
    db->AcceptChanges();
    auto pipe = plant.Connect(a, b);

    // The second argument makes the accept shallow: the row itself is written, as revision 1
    // shows, but its relationship is not. The row stays Modified because its pipe is still
    // pending, and the ordinary accept below then writes that pipe.
    db->AcceptChanges(DO::KivRowIdArray{a}, true);
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Added);
    EXPECT_EQ(Scalar(*db, "select KivRevision from KivBase where KivID = " + std::to_string(a)), 1);
    EXPECT_EQ(plant.Pump->Rows().Find(a)->RowState(), DataRowState::Modified);

    db->AcceptChanges(DO::KivRowIdArray{a});
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 1);
}

TEST_P(RelationshipStorage, StoredRelationshipsAreFoundForRowsLoadedWithoutThemAndRefuseDuplicates) {
    StoredPlant stored(Files);
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    const DO::KivRowIdArray ids{stored.P1, stored.V1};
    // Loads the two rows but none of their relationships, as the count of 0 shows. A cached row is
    // therefore no proof that its relationships are cached, and the role lookup below still has to
    // reach storage.
    EXPECT_EQ(plant.Equipment->Select("", &ids, true, false).size(), 2u);
    EXPECT_EQ(plant.Pipe->Relationships().Count(), 0);

    EXPECT_EQ(IdsOf(plant.Pipe->GetRelationships("To", stored.V1)), (std::vector<std::int32_t>{stored.PipeIn}));
    // Names the roles in the opposite order to the stored pipe. It counts as a duplicate all the
    // same, because the rows in the roles are compared and not the order in which they were given.
    auto duplicate = plant.Pipe->CreateRelationship({{"To", stored.V1}, {"From", stored.P1}});
    // Counted after the object is created and before the Add, so the comparison shows that the
    // refused Add left nothing in the cache.
    const std::int32_t cached = plant.Pipe->Relationships().Count();
    EXPECT_EQ(StatusOf([&] { plant.Pipe->Relationships().Add(duplicate); }), KivCompletionStatus::DuplicatedRelationship);
    EXPECT_EQ(duplicate->RelationshipState(), DataRowState::Detached);
    EXPECT_EQ(plant.Pipe->Relationships().Count(), cached);
    // The reverse direction is another relationship.
    auto reverse = plant.Pipe->CreateRelationship({{"From", stored.V1}, {"To", stored.P1}});
    plant.Pipe->Relationships().Add(reverse);
    db->AcceptChanges();
    // The two stored pipes and the reverse one; the refused duplicate was not written.
    EXPECT_EQ(Scalar(*db, "select count(*) from Pipe"), 3);
}

TEST_P(RelationshipStorage, ARoleRowReleasedWhileTheRelationshipIsMadeIsLoadedAgainAndTouched) {
    StoredPlant stored(Files);
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    const DO::KivRowIdArray ids{stored.P1, stored.P2};
    EXPECT_EQ(plant.Pump->Select("", &ids, true, false).size(), 2u);

    // Creating the relationship already touches its role rows, before it is added to its type. The
    // next line sees that as a Modified pump.
    auto pipe = plant.Pipe->CreateRelationship({{"From", stored.P1}, {"To", stored.P2}});
    EXPECT_EQ(plant.Pump->Rows().Find(stored.P1)->RowState(), DataRowState::Modified);
    // The touched rows are saved and leave the cache before the relationship is finished.
    db->AcceptChanges();
    db->ReleaseRows(ids);
    ASSERT_FALSE(db->IsBaseRowLoaded(stored.P1));
    ASSERT_FALSE(db->IsBaseRowLoaded(stored.P2));

    // Setting a property on the unfinished relationship touches its role rows again. They are no
    // longer cached, so they have to be loaded first; the loop below finds both loaded and
    // Modified.
    pipe->PropertyValues().SetItem("Diameter", Value(0.3));
    for (std::int32_t rowId : {stored.P1, stored.P2}) {
        ASSERT_TRUE(db->IsBaseRowLoaded(rowId));
        auto row = db->Tables()["KivBase"].Rows().Find(rowId);
        EXPECT_EQ(row->RowState(), DataRowState::Modified);
        // A role row must not carry an earlier timestamp than its relationship, or a reader going
        // by row timestamps could miss the change. The stored timestamps are checked against the
        // same bound at the end.
        EXPECT_GE(row->Timestamp(), pipe->Timestamp());
    }
    plant.Pipe->Relationships().Add(pipe);
    db->AcceptChanges();
    EXPECT_FALSE(db->HasChanges());
    const std::string stamped = "select count(*) from KivBase where KivTimestamp >= " + std::to_string(pipe->Timestamp()) +
                                " and KivID in (" + std::to_string(stored.P1) + "," + std::to_string(stored.P2) + ")";
    EXPECT_EQ(Scalar(*db, stamped), 2);
}

// A property added to or removed from a stored type reaches the type's stored table with the
// accept: a value set on the new property is stored, and a modified relationship can still be
// accepted once a property is gone.
TEST_P(RelationshipStorage, PropertiesAddedToOrRemovedFromAStoredTypeAlterItsStoredTable) {
    StoredPlant stored(Files);
    {
        auto db = Files.Open();
        KivTest::Plant plant = KivTest::Plant::Bind(*db);
        plant.Pipe->Properties().Add(
            std::make_shared<DO::KivRelationshipProperty>("Pressure", D::DataType::Of(D::ValueKind::Double), 0));
        auto pipe = plant.Pipe->GetRelationships("From", stored.P1);
        ASSERT_EQ(pipe.size(), 1u);
        // The stored table has no column for this property yet. The accept therefore has to alter
        // the table before it writes the value.
        pipe[0]->PropertyValues().SetItem("Pressure", Value(4.5));
        db->AcceptChanges();
        EXPECT_FALSE(db->HasChanges());
        db->Close();
    }
    {
        auto db = Files.Open();
        KivTest::Plant plant = KivTest::Plant::Bind(*db);
        auto pipe = plant.Pipe->GetRelationships("From", stored.P1);
        ASSERT_EQ(pipe.size(), 1u);
        EXPECT_EQ(pipe[0]->PropertyValues()["Pressure"], Value(4.5));
        EXPECT_TRUE(plant.Pipe->Properties().Remove("Medium"));
        db->AcceptChanges();
        // This relationship was loaded while Medium still existed. Its update must no longer write
        // the dropped column, or the accept would fail.
        pipe[0]->PropertyValues().SetItem("Diameter", Value(0.5));
        db->AcceptChanges();
        EXPECT_FALSE(db->HasChanges());
        db->Close();
    }
    auto db = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*db);
    EXPECT_FALSE(plant.Pipe->Properties().Contains("Medium"));
    auto pipe = plant.Pipe->GetRelationships("From", stored.P1);
    ASSERT_EQ(pipe.size(), 1u);
    EXPECT_EQ(pipe[0]->PropertyValues()["Diameter"], Value(0.5));
    EXPECT_EQ(pipe[0]->PropertyValues()["Pressure"], Value(4.5));
}

// A relationship read directly from storage is the stored relationship: its roles and property
// values by name, the properties another database object saved since this one first read it
// included.
TEST_P(RelationshipStorage, ADirectlyReadRelationshipCarriesThePropertiesSavedSince) {
    StoredPlant stored(Files);
    auto mine = Files.Open();
    KivTest::Plant plant = KivTest::Plant::Bind(*mine);
    auto first = KivDatabaseAccess::ReadDirectRelationship(*mine, *plant.Pipe, stored.PipeIn);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((*first)["From"], stored.P1);
    EXPECT_EQ((*first)["To"], stored.V1);
    EXPECT_EQ(DO::KivRelationshipAccess::GetPropertyValue(*first, "Medium"), Value("steam"));
    // Far beyond the few ids used by this small plant, so nothing is stored under it. A missing
    // relationship is answered with null, not with an exception.
    EXPECT_EQ(KivDatabaseAccess::ReadDirectRelationship(*mine, *plant.Pipe, stored.PipeIn + 1000), nullptr);
    {
        // A second database object on the same files, opened while the first stays open. It adds
        // the property and saves a value, which the first one learns about only afterwards.
        auto theirs = Files.Open();
        KivTest::Plant their = KivTest::Plant::Bind(*theirs);
        their.Pipe->Properties().Add(
            std::make_shared<DO::KivRelationshipProperty>("Pressure", D::DataType::Of(D::ValueKind::Double), 0));
        auto pipe = their.Pipe->GetRelationships("From", stored.P1);
        ASSERT_EQ(pipe.size(), 1u);
        pipe[0]->PropertyValues().SetItem("Pressure", Value(4.5));
        theirs->AcceptChanges();
        theirs->Close();
    }
    // Brings the property added by the other database object into this one's type, so that
    // Pressure is known by name before the relationship is read again.
    mine->SynchronizeMetadata();
    ASSERT_TRUE(plant.Pipe->Properties().Contains("Pressure"));
    auto again = KivDatabaseAccess::ReadDirectRelationship(*mine, *plant.Pipe, stored.PipeIn);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ((*again)["To"], stored.V1);
    EXPECT_EQ(DO::KivRelationshipAccess::GetPropertyValue(*again, "Pressure"), Value(4.5));
    // Medium is checked again beside the new property, because values matched to the wrong columns
    // after the table changed would show up here.
    EXPECT_EQ(DO::KivRelationshipAccess::GetPropertyValue(*again, "Medium"), Value("steam"));
}

// Preloading rows brings in the rows their relationships lead to, at their concrete classes, also
// those another database object related to them since this one opened.
TEST_P(RelationshipStorage, PreloadingRowsLoadsTheRowsOfTheirRelationships) {
    StoredPlant stored(Files);
    // Opened before the other database object adds its vessel and pipe, so the preload has to find
    // a relationship that was not there when this one opened.
    auto mine = Files.Open();
    std::int32_t v2 = 0;
    {
        auto theirs = Files.Open();
        KivTest::Plant plant = KivTest::Plant::Bind(*theirs);
        v2 = plant.Add(*plant.Vessel, "V-2");
        plant.Connect(stored.P2, v2, 0.2, "oil");
        theirs->AcceptChanges();
        theirs->Close();
    }
    KivTest::Plant plant = KivTest::Plant::Bind(*mine);
    // P2 leads to V1 through the outgoing pipe, to V1 and the sensor through the control loop, and
    // to the new vessel through the pipe just added.
    mine->PreloadRows(DO::KivRowIdArray{stored.P2});
    for (std::int32_t rowId : {stored.P2, stored.V1, stored.Sensor, v2})
        EXPECT_TRUE(mine->IsBaseRowLoaded(rowId)) << rowId;
    // P1 is related to V1 but not to P2, so the preload goes one step from the named rows and does
    // not follow the relationships of the rows it brings in.
    EXPECT_FALSE(mine->IsBaseRowLoaded(stored.P1));
    // V1 and the new vessel are cached in the Vessel table itself, not just as base rows.
    EXPECT_EQ(plant.Vessel->Rows().Count(), 2);
    EXPECT_EQ(plant.Instrument->Rows().Count(), 1);
    EXPECT_FALSE(mine->HasChanges());
}

}  // namespace
