// Relationships in memory: the checks that refuse bad input with nothing changed, the events and
// operations of each change in their order, deleting with rows, the lookups from rows, accepting
// and rejecting, directly read relationships and released ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivTableRow.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "rows/KivRelationshipAccess.h"
#include "rows/KivRelationshipsAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "support/KivPlant.h"
#include "support/KivStatus.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
using DO::KivRelationshipAccess;
using DO::KivRelationshipsAccess;
using DO::KivRelationshipTypeAccess;
namespace D = Veltrane::Oristal::Data;
namespace C = Veltrane::Oristal::Common;
using D::DataRowState;
using D::Value;
using DO::KivCompletionStatus;
using DO::KivException;
using KivTest::Failure;
using KivTest::Parameter;

// Keeps order and repetitions, so the expectations built on it check the sequence of a result and
// not just its contents.
std::vector<std::int32_t> IdsOf(const std::vector<std::shared_ptr<DO::KivRelationship>>& relationships) {
    std::vector<std::int32_t> ids;
    for (const auto& relationship : relationships) ids.push_back(relationship->RelationshipId());
    return ids;
}

// The ids a role's index lists for a row.
std::vector<std::int32_t> IdsOf(const DO::KivRoleType& role, std::int32_t rowId) {
    // A span doesn't own its ids and has no equality operator, so they are copied into a vector
    // that the expectations can compare and print.
    const std::span<const std::int32_t> ids = role.GetRelationshipIds(rowId);
    return std::vector<std::int32_t>(ids.begin(), ids.end());
}

// The members initialise in declaration order and depend on it: the database must exist before the
// plant is defined in it, and the plant before rows are added through it. Moving a member up would
// use one that is not yet constructed.
struct InMemoryPlant {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("plant");
    KivTest::Plant Plant = KivTest::Plant::Define(*Db);
    std::int32_t P1 = Plant.Add(*Plant.Pump, "P-1");
    std::int32_t P2 = Plant.Add(*Plant.Pump, "P-2");
    std::int32_t V1 = Plant.Add(*Plant.Vessel, "V-1");
    std::int32_t Sensor = Plant.Add(*Plant.Instrument);

    // Accepting makes the four rows Unchanged at the start of each test. Without it a row would
    // still be Added, and the checks that a relationship turns it Modified would mean nothing.
    InMemoryPlant() { Db->AcceptChanges(); }

    // The entries of the row-relation map of the row, as (relationship id, state).
    std::vector<std::pair<std::int32_t, DataRowState>> Entries(std::int32_t rowId) const {
        std::vector<std::pair<std::int32_t, DataRowState>> entries;
        for (const auto& entry : KivDatabaseAccess::GetRowRelations(*Db, rowId))
            entries.emplace_back(
                static_cast<std::int32_t>((*entry)[DO::KivInformationSchema::ROWRELATIONS_TABLE::RELATIONID].GetInteger()),
                entry->RowState());
        // Sorted by id and then by state, so expected lists don't depend on the order in which the
        // map returns its entries.
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

// ---- Creating ------------------------------------------------------------------------------------------

TEST(KivRelationshipCreating, BadPairsAreRefusedBeforeAnythingChanges) {
    InMemoryPlant plant;
    DO::KivRelationshipType& pipe = *plant.Plant.Pipe;
    // The vessel is accepted before it is deleted, so that it is a saved row with a pending
    // deletion. That gives the case table an id that did exist, next to 9999, which never did.
    const std::int32_t deleted = plant.Plant.Add(*plant.Plant.Vessel);
    plant.Db->AcceptChanges();
    plant.Plant.Vessel->Rows().Find(deleted)->Delete();
    // The pending deletion above may count as a change itself, so the end of the loop compares
    // with this value instead of expecting false.
    const bool pendingBefore = plant.Db->HasChanges();

    struct Case {
        const char* name;
        DO::KivRelationshipType::RolePairs pairs;
        KivCompletionStatus status;
    };
    // The pair {"from", V1} next to "From" shows that role names are matched without regard to
    // case: it counts as a role given twice. A comparison by exact case would report "from" as an
    // unknown role, with RoleDoesNotExist.
    const Case cases[] = {
        {"one pair for two roles", {{"From", plant.P1}}, KivCompletionStatus::RelationshipDegreeViolation},
        {"three pairs for two roles", {{"From", plant.P1}, {"To", plant.V1}, {"To", plant.P2}}, KivCompletionStatus::RelationshipDegreeViolation},
        {"a role named twice", {{"From", plant.P1}, {"from", plant.V1}}, KivCompletionStatus::RelationshipDegreeViolation},
        {"an unknown role", {{"From", plant.P1}, {"Into", plant.V1}}, KivCompletionStatus::RoleDoesNotExist},
        {"a row that does not exist", {{"From", plant.P1}, {"To", 9999}}, KivCompletionStatus::RowNotFound},
        {"a row deleted in memory", {{"From", plant.P1}, {"To", deleted}}, KivCompletionStatus::RowNotFound},
        {"a row of another class", {{"From", plant.Sensor}, {"To", plant.V1}}, KivCompletionStatus::WrongRowForRole},
    };
    // A successful creation turns the rows it names Modified, so P1 still being Unchanged shows
    // that the refusal came before any row was touched. P1 is a valid half of six of the seven
    // cases.
    for (const Case& c : cases) {
        EXPECT_EQ(Failure([&] { pipe.CreateRelationship(c.pairs); }).ErrorCode(), c.status) << c.name;
        EXPECT_EQ(plant.Plant.Pump->Rows().Find(plant.P1)->RowState(), DataRowState::Unchanged) << c.name;
        EXPECT_EQ(KivRelationshipTypeAccess::AsDataTable(pipe).Rows().Count(), 0u) << c.name;
    }
    EXPECT_EQ(plant.Db->HasChanges(), pendingBefore);

    // The good pair comes first here, so the exception has to pick out the role that is really at
    // fault. It names the class of the row that was passed, "Instrument", not the class the role
    // asks for.
    const KivException wrongRow = Failure([&] { pipe.CreateRelationship({{"To", plant.V1}, {"From", plant.Sensor}}); });
    EXPECT_EQ(Parameter(wrongRow, KivException::PARAM_TABLENAME), "Instrument");
    EXPECT_EQ(Parameter(wrongRow, KivException::PARAM_RELATIONSHIPTYPE), "Pipe");
    EXPECT_EQ(Parameter(wrongRow, KivException::PARAM_ROLENAME), "From");

    // The Actuated role takes pumps only; a vessel is equipment but no pump.
    EXPECT_EQ(Failure([&] {
                  plant.Plant.Control->CreateRelationship({{"Sensor", plant.Sensor}, {"Actuated", plant.V1}, {"Loop", plant.P1}});
              }).ErrorCode(),
              KivCompletionStatus::WrongRowForRole);
}

TEST(KivRelationshipCreating, ANewRelationshipIsDetachedAndTouchesItsRows) {
    InMemoryPlant plant;
    auto row = plant.Plant.Pump->Rows().Find(plant.P1);
    // Read before the creation, because CreateRelationship moves the timestamp of the rows it
    // joins.
    const std::int64_t before = row->Timestamp();
    std::int32_t events = 0;
    // The count stays 0 to the end: NewRelationship belongs to adding a relationship to its type,
    // not to creating the object.
    plant.Plant.Pipe->NewRelationship().Subscribe([&](DO::KivRelationshipType&, DO::KivNewRelationshipEventArgs&) { ++events; });

    // Roles may come in any order, and rows of derived classes play roles of their base class.
    auto pipe = plant.Plant.Pipe->CreateRelationship({{"To", plant.V1}, {"From", plant.P1}});
    // A detached relationship has the id -1; a positive id is given when it is added.
    EXPECT_EQ(pipe->RelationshipId(), -1);
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Detached);
    EXPECT_EQ((*pipe)["From"], plant.P1);
    // The index follows the order of the roles in the type, not the order of the pairs. "To" was
    // passed first, yet position 1 reads V1, as "From" is position 0.
    EXPECT_EQ((*pipe)[1], plant.V1);
    EXPECT_FALSE(pipe->RelationshipGuid().IsEmpty());
    EXPECT_GT(pipe->Timestamp(), before);
    EXPECT_TRUE(pipe->PropertyValues().IsNull("Diameter"));
    // The type does not count a detached relationship, although the row it names is already
    // Modified below. Creating one therefore leaves a pending change even if it is not added.
    EXPECT_EQ(plant.Plant.Pipe->Relationships().Count(), 0);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(row->RowState(), DataRowState::Modified);
    // Equality is allowed, since the row may carry the same timestamp as the relationship that
    // touched it, but not an earlier one.
    EXPECT_GE(row->Timestamp(), pipe->Timestamp());
    // Two roles mean positions 0 and 1. Reading past them is a degree violation, whereas reading
    // past the two properties, Diameter and Medium, is IndexOutOfRange.
    EXPECT_EQ(Failure([&] { (void)(*pipe)[2]; }).ErrorCode(), KivCompletionStatus::RelationshipDegreeViolation);
    EXPECT_EQ(Failure([&] { (void)(*pipe)["Into"]; }).ErrorCode(), KivCompletionStatus::RoleDoesNotExist);
    // Roles and properties are separate name spaces: "From" is known to the relationship itself
    // but is no column of its property values.
    EXPECT_EQ(Failure([&] { (void)pipe->PropertyValues()["From"]; }).ErrorCode(), KivCompletionStatus::ColumnDoesNotExist);
    EXPECT_EQ(Failure([&] { (void)pipe->PropertyValues()[2]; }).ErrorCode(), KivCompletionStatus::IndexOutOfRange);
}

// ---- Adding ------------------------------------------------------------------------------------------------

TEST(KivRelationshipAdding, AnAddedRelationshipIsIndexedWithRowRelationsAndReportedInOrder) {
    InMemoryPlant plant;
    DO::KivRelationshipType& control = *plant.Plant.Control;
    std::vector<std::string> order;
    // Filtered to one code, so that other operations reported while the relationship is created
    // and added don't enter the order being checked.
    plant.Db->OperationOccurred().Subscribe([&](DO::KivDatabase&, DO::KivOperationOccurredEventArgs& args) {
        if (args.OperationCode() == DO::KivOperationCode::NewRelationship) order.push_back("operation");
    });
    std::shared_ptr<DO::KivRelationship> raised;
    control.NewRelationship().Subscribe([&](DO::KivRelationshipType&, DO::KivNewRelationshipEventArgs& args) {
        order.push_back("event");
        raised = args.Relationship();
        // Checked inside the handler because the moment matters: when the event is raised, the
        // relationship must already have its id and be found in the cache.
        EXPECT_EQ(KivRelationshipsAccess::FindCached(control.Relationships(), args.Relationship()->RelationshipId()),
                  args.Relationship().get());
    });

    // P2 plays two roles on purpose. The lookups below differ in whether they count it per role or
    // per relationship.
    auto link = control.CreateRelationship({{"Sensor", plant.Sensor}, {"Actuated", plant.P2}, {"Loop", plant.P2}});
    link->PropertyValues().SetItem("Gain", Value(2.0));
    control.Relationships().Add(link);
    // Read after Add, since the id is -1 until then.
    const std::int32_t id = link->RelationshipId();
    EXPECT_GT(id, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"operation", "event"}));
    // The handler must get the very object that was added, not another one describing the same
    // relationship.
    EXPECT_EQ(raised, link);
    EXPECT_EQ(link->RelationshipState(), DataRowState::Added);
    EXPECT_TRUE(control.Relationships().Contains(*link));
    EXPECT_EQ(IdsOf(control.RoleTypes()["Actuated"], plant.P2), (std::vector<std::int32_t>{id}));
    EXPECT_EQ(IdsOf(control.RoleTypes()["Loop"], plant.P2), (std::vector<std::int32_t>{id}));
    // One entry per row, also for a row playing two roles.
    EXPECT_EQ(plant.Entries(plant.P2), (std::vector<std::pair<std::int32_t, DataRowState>>{{id, DataRowState::Added}}));
    EXPECT_EQ(plant.Entries(plant.Sensor), (std::vector<std::pair<std::int32_t, DataRowState>>{{id, DataRowState::Added}}));
    // Lists the relationship once per role the row plays, so P2 gives its id twice. The lookup
    // through the database on the next line gives it once.
    EXPECT_EQ(IdsOf(control.SelectHasRowId(plant.P2)), (std::vector<std::int32_t>{id, id}));
    EXPECT_EQ(IdsOf(plant.Db->SelectRowRelationships(plant.P2)), (std::vector<std::int32_t>{id}));
    // Goes from the row in one role to the rows in another: P2 as Actuated leads to the id of the
    // Sensor row.
    EXPECT_EQ(control.FindRelatedRows("Actuated", plant.P2, "Sensor"), (std::vector<std::int32_t>{plant.Sensor}));
    // An id that is not held gives null, not an exception.
    EXPECT_EQ(control.Relationships().Find(0), nullptr);
    EXPECT_EQ(control.Relationships().Find(id), link);

    // Adding the same object twice is refused.
    EXPECT_EQ(Failure([&] { control.Relationships().Add(link); }).ErrorCode(), KivCompletionStatus::Failed);
}

TEST(KivRelationshipAdding, ADuplicateIsRefusedWhateverItsPropertiesWithNothingChanged) {
    InMemoryPlant plant;
    DO::KivRelationshipType& pipe = *plant.Plant.Pipe;
    auto first = plant.Plant.Connect(plant.P1, plant.V1, 0.1, "water");
    // Creating a second relationship for the same rows is allowed; the duplicate is found when it
    // is added.
    auto second = pipe.CreateRelationship({{"From", plant.P1}, {"To", plant.V1}});
    second->PropertyValues().SetItem("Medium", Value("steam"));
    // Counted after the first relationship is in, so an equal count later means that the refused
    // one left no entry behind.
    const std::size_t entries = KivDatabaseAccess::GetRowRelationsTable(*plant.Db)->Rows().Count();

    const KivException duplicate = Failure([&] { pipe.Relationships().Add(second); });
    EXPECT_EQ(duplicate.ErrorCode(), KivCompletionStatus::DuplicatedRelationship);
    EXPECT_EQ(Parameter(duplicate, KivException::PARAM_RELATIONSHIPTYPE), "Pipe");
    // After the refusal the object is as it was before Add: detached and with the id -1. The
    // following checks go through every place an addition writes to: the type's count, its table,
    // the map between rows and relationships, and the role index.
    EXPECT_EQ(second->RelationshipState(), DataRowState::Detached);
    EXPECT_EQ(second->RelationshipId(), -1);
    EXPECT_EQ(pipe.Relationships().Count(), 1);
    EXPECT_EQ(KivRelationshipTypeAccess::AsDataTable(pipe).Rows().Count(), 1u);
    EXPECT_EQ(KivDatabaseAccess::GetRowRelationsTable(*plant.Db)->Rows().Count(), entries);
    EXPECT_EQ(IdsOf(pipe.RoleTypes()["From"], plant.P1), (std::vector<std::int32_t>{first->RelationshipId()}));

    // The other direction, and the same rows in a type with three roles where one differs, are not duplicates.
    plant.Plant.Connect(plant.V1, plant.P1);
    // Three relationships are compared role by role. This one and the next differ just in Loop, V1
    // against P2, which is enough to make them distinct.
    auto loop = plant.Plant.Control->CreateRelationship({{"Sensor", plant.Sensor}, {"Actuated", plant.P1}, {"Loop", plant.V1}});
    plant.Plant.Control->Relationships().Add(loop);
    auto other = plant.Plant.Control->CreateRelationship({{"Sensor", plant.Sensor}, {"Actuated", plant.P1}, {"Loop", plant.P2}});
    plant.Plant.Control->Relationships().Add(other);
    // The same rows in the same roles as the first loop, with the pairs in another order. It is
    // still a duplicate, so the comparison goes by role and not by position in the list.
    auto same = plant.Plant.Control->CreateRelationship({{"Loop", plant.V1}, {"Actuated", plant.P1}, {"Sensor", plant.Sensor}});
    EXPECT_EQ(Failure([&] { plant.Plant.Control->Relationships().Add(same); }).ErrorCode(),
              KivCompletionStatus::DuplicatedRelationship);
    EXPECT_EQ(plant.Plant.Control->Relationships().Count(), 2);
}

TEST(KivRelationshipAdding, ATypeOutsideADatabaseHasNoRelationships) {
    // Built directly, without a plant, so the type belongs to no database. Calls that would create
    // or restore something fail with a status, while the two questions at the end simply answer
    // that there is nothing.
    auto type = std::make_shared<DO::KivRelationshipType>("Loose");
    type->RoleTypes().Add(std::make_shared<DO::KivRoleType>("Left", "KivBase", DO::RoleCardinality::Many));
    EXPECT_EQ(Failure([&] { type->CreateRelationship({{"Left", 1}}); }).ErrorCode(),
              KivCompletionStatus::RelationshipIsNotPartOfDatabase);
    EXPECT_EQ(Failure([&] { KivRelationshipTypeAccess::UneraseRelationship(*type, 1); }).ErrorCode(),
              KivCompletionStatus::RelationshipIsNotPartOfDatabase);
    EXPECT_FALSE(type->HasRelationships());
    EXPECT_TRUE(type->GetRelationships("Left", 1).empty());
}

// ---- Deleting ----------------------------------------------------------------------------------------------

TEST(KivRelationshipDeleting, DeletingRaisesReportsAndListsASavedRelationship) {
    InMemoryPlant plant;
    DO::KivRelationshipType& pipe = *plant.Plant.Pipe;
    auto saved = plant.Plant.Connect(plant.P1, plant.V1);
    // Needed for the path under test: deleting a relationship that was still Added would detach it
    // at once instead of listing it as deleted.
    plant.Db->AcceptChanges();
    // Stops the test here if the relationship isn't saved, because the checks below would then
    // fail for a misleading reason.
    ASSERT_EQ(saved->RelationshipState(), DataRowState::Unchanged);
    const std::int32_t id = saved->RelationshipId();

    std::vector<std::string> order;
    plant.Db->OperationOccurred().Subscribe([&](DO::KivDatabase&, DO::KivOperationOccurredEventArgs& args) {
        // Logs the numeric value of the code, so the expected "operation 5" and "operation 7"
        // depend on the numbering of the enum.
        order.push_back("operation " + std::to_string(static_cast<int>(args.OperationCode())));
    });
    pipe.RelationshipDeleting().Subscribe([&](DO::KivRelationshipType&, DO::KivRelationshipChangeEventArgs& args) {
        order.push_back("deleting");
        EXPECT_EQ(args.Action(), DO::KivRelationshipAction::Delete);
        EXPECT_EQ(args.RelId(), id);
        // During this event the relationship is still in the cache, so a handler can look it up by
        // its id. After Delete has returned it no longer can.
        EXPECT_TRUE(KivRelationshipsAccess::IsLoaded(pipe.Relationships(), id));
    });
    pipe.RelationshipDeleted().Subscribe([&](DO::KivRelationshipType&, DO::KivRelationshipChangeEventArgs& args) {
        order.push_back("deleted");
        EXPECT_EQ(args.RelationshipTypeName(), "Pipe");
        EXPECT_EQ(args.Relationship()->RelationshipState(), DataRowState::Deleted);
        // A deleted relationship still reads its roles and values.
        EXPECT_EQ((*args.Relationship())["To"], plant.V1);
    });
    saved->Delete();
    EXPECT_EQ(order, (std::vector<std::string>{"deleting", "operation 5", "operation 7", "deleted"}));
    EXPECT_TRUE(KivDatabaseAccess::IsRelationshipDeleted(*plant.Db, id));
    // A pending deletion is taken out of the cache, the role index, the row map and Find at once.
    // What remains is its id in the database's list of deleted relationships.
    EXPECT_FALSE(KivRelationshipsAccess::IsLoaded(pipe.Relationships(), id));
    EXPECT_TRUE(pipe.RoleTypes()["From"].GetRelationshipIds(plant.P1).empty());
    EXPECT_TRUE(plant.Entries(plant.P1).empty());
    EXPECT_EQ(pipe.Relationships().Find(id), nullptr);
    // Removing a relationship touches the rows it joined, just as creating one does.
    EXPECT_EQ(plant.Plant.Pump->Rows().Find(plant.P1)->RowState(), DataRowState::Modified);
    EXPECT_EQ(Failure([&] { saved->Delete(); }).ErrorCode(), KivCompletionStatus::RowHasBeenDeleted);
    EXPECT_EQ(Failure([&] { saved->PropertyValues().SetItem("Medium", Value("oil")); }).ErrorCode(),
              KivCompletionStatus::RowHasBeenDeleted);

    // Accepting makes the deletion final: the id leaves the list of deleted ones and the object
    // goes from Deleted to Detached.
    plant.Db->AcceptChanges();
    EXPECT_FALSE(KivDatabaseAccess::IsRelationshipDeleted(*plant.Db, id));
    EXPECT_FALSE(plant.Db->HasChanges());
    EXPECT_EQ(saved->RelationshipState(), DataRowState::Detached);
}

TEST(KivRelationshipDeleting, ANeverSavedRelationshipDeletedIsGoneAndNotListed) {
    InMemoryPlant plant;
    auto pipe = plant.Plant.Connect(plant.P1, plant.V1);
    const std::int32_t id = pipe->RelationshipId();
    // The relationship is still Added, so no saved state has to be remembered. It goes straight to
    // Detached and its id is not listed as deleted.
    pipe->Delete();
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Detached);
    EXPECT_FALSE(KivDatabaseAccess::IsRelationshipDeleted(*plant.Db, id));
    // It was the sole relationship in the plant, so the whole map must be empty, not just the
    // entries of its rows.
    EXPECT_EQ(KivDatabaseAccess::GetRowRelationsTable(*plant.Db)->Rows().Count(), 0u);
    EXPECT_EQ(KivRelationshipTypeAccess::AsDataTable(*plant.Plant.Pipe).Rows().Count(), 0u);
    // In contrast to a saved relationship, whose roles can still be read in the Deleted state,
    // this one has no values left to read.
    EXPECT_EQ(Failure([&] { (void)(*pipe)["From"]; }).ErrorCode(), KivCompletionStatus::RowHasBeenDeleted);
}

TEST(KivRelationshipDeleting, DeletingARowDeletesItsRelationshipsTypeByTypeInIdOrderBetweenItsRowEvents) {
    InMemoryPlant plant;
    // P1 plays "To" here, "From" in the next one and two roles in the control loop, so the
    // deletion has to find relationships through every role. The last one joins P2 and V1 without
    // P1 and must survive.
    auto third = plant.Plant.Connect(plant.P2, plant.P1);
    auto first = plant.Plant.Connect(plant.P1, plant.V1);
    auto loop = plant.Plant.Control->CreateRelationship({{"Sensor", plant.Sensor}, {"Actuated", plant.P1}, {"Loop", plant.P1}});
    plant.Plant.Control->Relationships().Add(loop);
    auto untouched = plant.Plant.Connect(plant.P2, plant.V1);
    plant.Db->AcceptChanges();

    std::vector<std::string> events;
    for (DO::KivRelationshipType* type : {plant.Plant.Pipe, plant.Plant.Control})
        type->RelationshipDeleted().Subscribe([&](DO::KivRelationshipType& sender, DO::KivRelationshipChangeEventArgs& args) {
            events.push_back(sender.Name() + " " + std::to_string(args.RelId()));
        });
    for (DO::KivTable* table : {plant.Plant.Pump, plant.Plant.Equipment}) {
        // The table pointer is captured by value because the loop variable is gone when the event
        // arrives; the list of events outlives the handlers' use and is captured by reference.
        table->RowDeleting().Subscribe([&, table](DO::KivTable&, DO::KivRowChangeEventArgs&) { events.push_back("deleting " + table->Name()); });
        table->RowDeleted().Subscribe([&, table](DO::KivTable&, DO::KivRowChangeEventArgs&) { events.push_back("deleted " + table->Name()); });
    }
    plant.Plant.Pump->Rows().Find(plant.P1)->Delete();
    // The expected order is by id, whatever ids the two pipes were given, so the smaller one is
    // worked out here instead of relying on the order of creation.
    const auto low = std::min(third->RelationshipId(), first->RelationshipId());
    const auto high = std::max(third->RelationshipId(), first->RelationshipId());
    // The relationships go after the last RowDeleting and before the first RowDeleted. The loop is
    // reported once, although P1 plays two roles in it.
    EXPECT_EQ(events, (std::vector<std::string>{"deleting Pump", "deleting Equipment", "Pipe " + std::to_string(low),
                                                "Pipe " + std::to_string(high), "Control " + std::to_string(loop->RelationshipId()),
                                                "deleted Equipment", "deleted Pump"}));
    EXPECT_EQ(untouched->RelationshipState(), DataRowState::Unchanged);
    // V1 was the target of two pipes. The one from P1 has left the index with its row and the one
    // from P2 stays.
    EXPECT_EQ(IdsOf(plant.Plant.Pipe->GetRelationships("To", plant.V1)), (std::vector<std::int32_t>{untouched->RelationshipId()}));

    // Rejecting brings the row back with every relationship it took along.
    plant.Db->RejectChanges();
    EXPECT_FALSE(plant.Db->HasChanges());
    for (const auto& relationship : {third, first, loop}) EXPECT_EQ(relationship->RelationshipState(), DataRowState::Unchanged);
    // Three are the two pipes and the loop, which counts once here even though P1 holds two of its
    // roles.
    EXPECT_EQ(IdsOf(plant.Db->SelectRowRelationships(plant.P1)).size(), 3u);
    // Going through the role index shows that the rejection has rebuilt it too, and not just
    // restored the states of the objects.
    EXPECT_EQ(plant.Plant.Control->FindRelatedRows("Loop", plant.P1, "Sensor"), (std::vector<std::int32_t>{plant.Sensor}));
    EXPECT_FALSE(KivDatabaseAccess::HasDeletedRelationships(*plant.Db));
}

// ---- Accepting and rejecting ------------------------------------------------------------------------------

TEST(KivRelationshipChanges, RejectingRestoresEveryKindOfChangeOfTheRows) {
    InMemoryPlant plant;
    // Four fates meet in one rejection: this relationship has a property changed, the next is
    // deleted, a third is added between saved rows, and a fourth leads to a row that is itself
    // new.
    auto kept = plant.Plant.Connect(plant.P1, plant.V1, 0.25, "steam");
    auto gone = plant.Plant.Connect(plant.V1, plant.P2);
    plant.Db->AcceptChanges();
    kept->PropertyValues().SetItem("Medium", Value("oil"));
    gone->Delete();
    auto added = plant.Plant.Connect(plant.P2, plant.P1);
    // This row disappears with the rejection, so a pipe leading to it must go as well.
    const std::int32_t newRow = plant.Plant.Add(*plant.Plant.Vessel, "V-2");
    auto toNewRow = plant.Plant.Connect(plant.P1, newRow);

    plant.Db->RejectChanges();
    EXPECT_FALSE(plant.Db->HasChanges());
    EXPECT_EQ(kept->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(kept->PropertyValues()["Medium"], Value("steam"));
    EXPECT_EQ(gone->RelationshipState(), DataRowState::Unchanged);
    // The deleted relationship comes back as the same object, so references held by callers remain
    // usable.
    EXPECT_EQ(plant.Plant.Pipe->Relationships().Find(gone->RelationshipId()), gone);
    EXPECT_EQ(added->RelationshipState(), DataRowState::Detached);
    EXPECT_EQ(toNewRow->RelationshipState(), DataRowState::Detached);
    // The two saved pipes. The two that were added are detached and no longer counted.
    EXPECT_EQ(plant.Plant.Pipe->Relationships().Count(), 2);
    // P2 was also joined by the pipe added after the accept; its entry must be gone, leaving the
    // restored one.
    EXPECT_EQ(plant.Entries(plant.P2), (std::vector<std::pair<std::int32_t, DataRowState>>{{gone->RelationshipId(), DataRowState::Unchanged}}));
    EXPECT_EQ(plant.Plant.Pipe->FindRelatedRows("From", plant.P1, "To"), (std::vector<std::int32_t>{plant.V1}));
}

TEST(KivRelationshipChanges, APartialAcceptKeepsRelationshipsOfNewRowsOutsideItPending) {
    InMemoryPlant plant;
    // Both rows are new. One pipe joins them to each other and the other joins the first to a
    // saved vessel, so the two pipes differ in what a partial accept can settle.
    const std::int32_t a = plant.Plant.Add(*plant.Plant.Pump, "A");
    const std::int32_t b = plant.Plant.Add(*plant.Plant.Vessel, "B");
    auto pipe = plant.Plant.Connect(a, b);
    auto toStored = plant.Plant.Connect(a, plant.V1);

    // Only row a is accepted. The pipe to b stays Added because its other end is still unsaved,
    // while the one to V1 now has two saved ends and is settled.
    plant.Db->AcceptChanges(DO::KivRowIdArray{a});
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Added);
    EXPECT_EQ(toStored->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(plant.Entries(b), (std::vector<std::pair<std::int32_t, DataRowState>>{{pipe->RelationshipId(), DataRowState::Added}}));
    // With b accepted as well, both ends of the pending pipe are saved and it turns Unchanged,
    // along with its entries in the row map.
    plant.Db->AcceptChanges(DO::KivRowIdArray{b});
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Unchanged);
    EXPECT_EQ(plant.Entries(a).size(), 2u);
    // Index 0 is the entry with the lowest id, since Entries sorts its result.
    EXPECT_EQ(plant.Entries(a)[0].second, DataRowState::Unchanged);
    // The stored vessel was touched by its new pipe and waits for its own accept.
    EXPECT_EQ(plant.Plant.Vessel->Rows().Find(plant.V1)->RowState(), DataRowState::Modified);
    plant.Db->AcceptChanges();
    EXPECT_FALSE(plant.Db->HasChanges());
}

// ---- Restoring, selecting, direct and released relationships -------------------------------------------------

TEST(KivRelationshipReplay, UneraseRestoresADeletedRelationshipWithItsEntries) {
    InMemoryPlant plant;
    auto pipe = plant.Plant.Connect(plant.P1, plant.V1);
    plant.Db->AcceptChanges();
    const std::int32_t id = pipe->RelationshipId();
    pipe->Delete();
    // Counts from after the deletion, so it covers the restoring alone: bringing a relationship
    // back must not look like a new one to subscribers.
    std::int32_t events = 0;
    plant.Plant.Pipe->NewRelationship().Subscribe([&](DO::KivRelationshipType&, DO::KivNewRelationshipEventArgs&) { ++events; });

    // Returns the object that was deleted, with its id and its saved state, so the entries in the
    // row map are Unchanged and not Added.
    EXPECT_EQ(KivRelationshipTypeAccess::UneraseRelationship(*plant.Plant.Pipe, id), pipe);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(pipe->RelationshipState(), DataRowState::Unchanged);
    EXPECT_FALSE(KivDatabaseAccess::IsRelationshipDeleted(*plant.Db, id));
    EXPECT_EQ(plant.Entries(plant.V1), (std::vector<std::pair<std::int32_t, DataRowState>>{{id, DataRowState::Unchanged}}));
    EXPECT_EQ(IdsOf(plant.Plant.Pipe->GetRelationships("To", plant.V1)), (std::vector<std::int32_t>{id}));
    // The id is no longer listed as deleted, so a second call finds nothing to restore and returns
    // null.
    EXPECT_EQ(KivRelationshipTypeAccess::UneraseRelationship(*plant.Plant.Pipe, id), nullptr);
}

TEST(KivRelationshipSelecting, SelectByIdsAndGuids) {
    InMemoryPlant plant;
    auto a = plant.Plant.Connect(plant.P1, plant.V1);
    auto b = plant.Plant.Connect(plant.V1, plant.P2);
    auto c = plant.Plant.Connect(plant.P2, plant.P1);
    DO::KivRelationshipType& pipe = *plant.Plant.Pipe;
    EXPECT_EQ(IdsOf(pipe.Select()), (std::vector<std::int32_t>{a->RelationshipId(), b->RelationshipId(), c->RelationshipId()}));
    // The result follows the order asked for: c, then a. The unknown id 999 is skipped without an
    // error, and the second c is not repeated.
    EXPECT_EQ(IdsOf(pipe.Select(std::vector<std::int32_t>{c->RelationshipId(), 999, a->RelationshipId(), c->RelationshipId()})),
              (std::vector<std::int32_t>{c->RelationshipId(), a->RelationshipId()}));
    EXPECT_EQ(IdsOf(pipe.Select(std::vector<D::Guid>{b->RelationshipGuid(), D::Guid::NewGuid()})),
              (std::vector<std::int32_t>{b->RelationshipId()}));
    // The targets come in the order of the rows passed: P2 leads to P1 through c, P1 to V1 through
    // a, and V1 to P2 through b.
    EXPECT_EQ(pipe.FindRelatedRows("From", DO::KivRowIdArray{plant.P2, plant.P1, plant.V1}, "To"),
              (std::vector<std::int32_t>{plant.P1, plant.V1, plant.P2}));
    std::vector<std::shared_ptr<DO::KivRelationship>> copy(4);
    // Three relationships copied from index 1 fill places 1 to 3 of four and leave place 0 null.
    // Starting at index 2 leaves two places for three, which is refused.
    pipe.Relationships().CopyTo(copy, 1);
    EXPECT_EQ(copy[0], nullptr);
    EXPECT_THROW(pipe.Relationships().CopyTo(copy, 2), C::ArgumentException);
}

TEST(KivDirectRelationship, ReadsItsValuesAndForwardsWritesToTheCachedRelationship) {
    InMemoryPlant plant;
    DO::KivRelationshipType& pipe = *plant.Plant.Pipe;
    auto cached = plant.Plant.Connect(plant.P1, plant.V1, 0.2, "water");
    plant.Db->AcceptChanges();
    const std::int32_t id = cached->RelationshipId();
    // The names are matched to the values by position, so both lists in the constructor calls
    // below must keep this order.
    const std::vector<std::string> columns{"KivID", "KivGuid", "KivTimestamp", "From", "To", "Diameter", "Medium"};

    // The id 77 is in no cache, so this object can answer just from the values it was given. Its
    // guid and timestamp are null on purpose.
    auto loose = std::make_shared<DO::KivDirectRelationship>(
        pipe.shared_from_this(), columns,
        std::vector<Value>{Value(std::int64_t{77}), Value::DbNull(), Value::DbNull(), Value(std::int64_t{plant.P2}),
                           Value(std::int64_t{plant.V1}), Value(0.5), Value("oil")});
    EXPECT_EQ(loose->RelationshipId(), 77);
    EXPECT_EQ((*loose)["From"], plant.P2);
    EXPECT_EQ((*loose)[1], plant.V1);
    EXPECT_EQ(loose->PropertyValues()["Medium"], Value("oil"));
    EXPECT_EQ(loose->RelationshipState(), DataRowState::Unchanged);
    // Null system values don't prevent construction; the failure comes when one of them is read.
    EXPECT_EQ(Failure([&] { (void)loose->RelationshipGuid(); }).ErrorCode(), KivCompletionStatus::NullSystemColumnValue);
    EXPECT_EQ(Failure([&] { (void)loose->Timestamp(); }).ErrorCode(), KivCompletionStatus::NullSystemColumnValue);
    EXPECT_THROW(KivRelationshipAccess::SetItem(*loose, "From", plant.P1), C::NotImplementedException);

    // A direct relationship of a cached id reads the cached values and writes through it.
    auto direct = std::make_shared<DO::KivDirectRelationship>(
        pipe.shared_from_this(), columns,
        std::vector<Value>{Value(std::int64_t{id}), Value(cached->RelationshipGuid()), Value(cached->Timestamp()),
                           Value(std::int64_t{plant.P1}), Value(std::int64_t{plant.V1}), Value(0.2), Value("water")});
    // The direct relationship was built with "water". Reading "steam" from it proves that the
    // cached object answers, not the values passed in.
    cached->PropertyValues().SetItem("Medium", Value("steam"));
    EXPECT_EQ(direct->PropertyValues()["Medium"], Value("steam"));
    // The edit is begun and ended on the direct object, yet the new diameter is read from the
    // cached one, so the whole edit is forwarded and not just the single write.
    direct->BeginEdit();
    direct->PropertyValues().SetItem("Diameter", Value(0.3));
    direct->EndEdit();
    EXPECT_EQ(cached->PropertyValues()["Diameter"], Value(0.3));
    EXPECT_EQ(direct->RelationshipState(), DataRowState::Modified);
    direct->Delete();
    // Deleted and not Detached, because the relationship had been accepted before and its removal
    // still waits for an accept.
    EXPECT_EQ(cached->RelationshipState(), DataRowState::Deleted);
}

TEST(KivRelationshipLifetime, RelationshipsOfADroppedTypeAnswerObjectExposed) {
    InMemoryPlant plant;
    auto pipe = plant.Plant.Connect(plant.P1, plant.V1);
    plant.Db->AcceptChanges();
    // Keeps the type alive after it is removed from the database. The checks below call it and
    // compare its address, which needs an object that still exists.
    std::shared_ptr<DO::KivRelationshipType> type = plant.Plant.Pipe->shared_from_this();
    plant.Db->RelationshipTypes().Remove("Pipe");
    EXPECT_EQ(Failure([&] { (void)(*pipe)["From"]; }).ErrorCode(), KivCompletionStatus::ObjectExposed);
    EXPECT_EQ(Failure([&] { (void)type->Relationships(); }).ErrorCode(), KivCompletionStatus::ObjectExposed);
    // Even a released relationship still names its type; it is the reading of roles and values
    // that fails.
    EXPECT_EQ(pipe->RelationshipType(), type.get());

    auto loop = plant.Plant.Control->CreateRelationship({{"Sensor", plant.Sensor}, {"Actuated", plant.P1}, {"Loop", plant.V1}});
    plant.Plant.Control->Relationships().Add(loop);
    // The second way to release relationships: closing the database has the same effect on a loop
    // whose type was not dropped.
    plant.Db->Close();
    EXPECT_EQ(Failure([&] { (void)loop->PropertyValues()["Gain"]; }).ErrorCode(), KivCompletionStatus::ObjectExposed);
}

TEST(KivRelationshipLifetime, DroppingATypeLeavesNoPendingRelationshipChangesBehind) {
    InMemoryPlant plant;
    auto saved = plant.Plant.Connect(plant.P1, plant.V1);
    plant.Db->AcceptChanges();
    // Leaves one pending deletion, and the next line adds a pending new pipe, so dropping the type
    // has to clear both kinds.
    saved->Delete();
    plant.Plant.Connect(plant.V1, plant.P2);
    // Makes sure there is a deletion to clear; otherwise the check after the removal would pass
    // without testing anything.
    ASSERT_TRUE(KivDatabaseAccess::HasDeletedRelationships(*plant.Db));
    plant.Db->RelationshipTypes().Remove("Pipe");
    EXPECT_FALSE(KivDatabaseAccess::HasDeletedRelationships(*plant.Db));
    EXPECT_FALSE(KivDatabaseAccess::GetRowRelationsTable(*plant.Db)->HasChanges());
    EXPECT_TRUE(plant.Entries(plant.P2).empty());
    EXPECT_TRUE(plant.Db->SelectRowRelationships(plant.V1).empty());
    // The rows touched by the two pipes can still be pending after the type is gone. This accept
    // settles them and must not stumble over changes of the dropped type.
    plant.Db->AcceptChanges();
    EXPECT_FALSE(plant.Db->HasChanges());
}

TEST(KivRelationshipLoading, ADatabaseReadFromXmlHasItsRelationshipsAndRowRelations) {
    InMemoryPlant plant;
    auto pipe = plant.Plant.Connect(plant.P1, plant.V1, 0.3, "oil");
    auto loop = plant.Plant.Control->CreateRelationship({{"Sensor", plant.Sensor}, {"Actuated", plant.P2}, {"Loop", plant.V1}});
    plant.Plant.Control->Relationships().Add(loop);
    plant.Db->AcceptChanges();
    std::stringstream xml;
    // The round trip goes through the data set alone, so the copy has to rebuild the role indexes
    // and caches behind the lookups below from what the XML holds.
    KivDatabaseAccess::GetDataSet(*plant.Db)->WriteXml(xml);

    auto copy = DO::KivDatabase::Open("copy", xml);
    KivTest::Plant again = KivTest::Plant::Bind(*copy);
    EXPECT_EQ(again.Pipe->Relationships().Count(), 1);
    // Uses the row id from the first plant, so row ids have to survive writing and reading.
    const auto found = again.Pipe->GetRelationships("To", plant.V1);
    // Guards the access to the first element on the next line, which would be undefined for an
    // empty result.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->PropertyValues()["Medium"], Value("oil"));
    // V1 ends the pipe and plays Loop in the control relationship, so the lookup has to gather
    // from both types.
    EXPECT_EQ(IdsOf(copy->SelectRowRelationships(plant.V1)).size(), 2u);
    // Offline, relationship ids continue after the highest one held.
    auto more = again.Pipe->CreateRelationship({{"From", plant.P2}, {"To", plant.P1}});
    again.Pipe->Relationships().Add(more);
    // The highest id is taken over both types. With ids 1 for the pipe and 2 for the loop, the new
    // pipe gets 3, although the highest id among pipes is 1.
    EXPECT_EQ(more->RelationshipId(), std::max(pipe->RelationshipId(), loop->RelationshipId()) + 1);
}

}  // namespace
