// The relationship operations of a relationship type: creating relationships with their checks,
// adding them with the duplicate check, deleting them (also for a deleted row), restoring them
// for operation replay, the lookups from a row to its relationships and related rows, and
// selecting relationships.
#include <algorithm>
#include <exception>
#include <memory_resource>
#include <unordered_set>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DateTime.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRelationshipAccess.h"
#include "rows/KivRelationshipsAccess.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivRoleTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::Value;
using R = KivInformationSchema::RELATIONSHIP_TABLE;

namespace {

// Carries a relationship through its life in memory and answers questions about it.
// CreateRelationship checks the role and row pairs and returns an object over a detached data row;
// AddRelationship then gives it an id and enters it in the table, the collection and the
// database's row relations, taking these back when a step fails. RemoveRelationship and
// UneraseRelationship move it to and from the database's list of deleted relationships. Lookups go
// from a role's list of ids to the cached objects, loading what is needed first, while a database
// with a persistent local cache is asked for its stored rows instead. Creating, adding, deleting
// and restoring also touch the cached rows that play the roles.
KivExceptionParameters TypeParameters(const KivRelationshipType& type) {
    return KivExceptionParameters{{std::string(KivException::PARAM_RELATIONSHIPTYPE), type.Name()}};
}

[[noreturn]] void ThrowDegreeViolation(const KivRelationshipType& type) {
    // Covers both a pair list of the wrong length and a role named twice, so a caller cannot tell
    // the two apart by the status.
    throw KivExceptionAccess::Create(KivCompletionStatus::RelationshipDegreeViolation, nullptr, TypeParameters(type));
}

// A role row that is cached and still there is marked modified and stamped with the time of the
// change; `now` is read from the clock once for the rows of one touch.
void TouchRow(KivTableRow& row, std::int64_t& now) {
    const DataRowState state = row.RowState();
    // Rows that are deleted or outside their table are left as they are, without a new time stamp.
    if (state == DataRowState::Deleted || state == DataRowState::Detached) return;
    // Zero means that the clock has not been read yet. A caller that passes a time of its own, as
    // CreateRelationship does, gets that same time on each row.
    if (now == 0) now = Data::DateTime::UtcNow().Ticks();
    // Only an unchanged row is switched to modified. An added row keeps its state, since it must
    // still count as new, and just takes the new time.
    if (state == DataRowState::Unchanged) row.SetModified();
    KivRowAccess::SetTimestamp(row, now);
}

// The principal base table when it is there and usable, else none.
KivTable* UsableBase(KivDatabase& db) {
    KivTable* base = KivDatabaseAccess::PrincipalBaseTable(db);
    return base != nullptr && !base->IsDisposed() ? base : nullptr;
}

// The row of an id held by the principal base's cache and not deleted in memory, else none.
KivTableRow* CachedBaseRow(KivDatabase& db, KivTable* base, std::int32_t rowId) {
    // Ids of zero or less and rows deleted in memory are turned away before the cache is asked.
    // The result is a plain pointer into the cache and keeps nothing alive.
    if (base == nullptr || rowId <= 0 || db.IsRowDeleted(rowId)) return nullptr;
    return KivRowsAccess::FindCachedRow(base->Rows(), rowId);
}

// The class name of a cached row; a row that cannot tell names no class, as the database answers.
std::string ClassNameOf(KivTableRow& row) {
    try {
        return row.ClassName();
    } catch (...) {
        // The failure is traced and becomes an empty class name, which CreateRelationship reports
        // as RowNotFound.
        Common::TraceSwallowedException();
        return {};
    }
}

std::int32_t RowIdInRole(KivRelationship& relationship, const KivRoleType& role) {
    // A memory relationship has its role row id read directly; a relationship of another kind,
    // such as one read straight from storage, answers through Item. The comparisons and touches
    // below can therefore treat both alike.
    if (KivMemoryRelationship* cached = KivRelationshipAccess::AsMemoryRelationship(relationship))
        return KivRelationshipAccess::RoleRowId(*cached, role);
    return relationship.Item(role);
}

}  // namespace

// ---- The collection ------------------------------------------------------------------------------------

KivRelationships& KivRelationshipType::Relationships() {
    // Without a collection there is nothing to hand out, so this throws. Methods that should stay
    // quiet in that state, such as GetCachedRelationships and DeleteRowRelationships, test
    // m_relationships before they call here.
    if (!m_relationships) throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed, m_name, "");
    if (m_relationshipsPending) InitializeRelationships();
    return *m_relationships;
}

void KivRelationshipType::InitializeRelationships() {
    if (!m_relationships) return;
    // The loading constructor runs before the type is shared; its collection is built on first use.
    if (weak_from_this().expired()) {
        // Relationship objects are made with shared_from_this(), as in CreateRelationship, and
        // that fails while no shared_ptr owns the type. The flag makes the next call of
        // Relationships() do the work.
        m_relationshipsPending = true;
        return;
    }
    // Cleared before the build, so that a call of Relationships() made during it returns the
    // collection instead of starting a second build.
    m_relationshipsPending = false;
    KivRelationshipsAccess::Initialize(*m_relationships);
}

bool KivRelationshipType::HasRelationships() {
    // A cached relationship settles the answer without asking the database. A type without a
    // database is judged by its collection alone.
    if (Relationships().Count() > 0) return true;
    return m_db != nullptr && KivDatabaseAccess::TableHasRelationships(*m_db, *this);
}

KivDatabase& KivRelationshipType::RequireDatabase(KivCompletionStatus status) const {
    // A disposed type is treated like one that was never attached. The caller picks the status:
    // adding and restoring report RelationshipIsNotPartOfDatabase, deleting reports
    // TableIsNotPartOfDatabase.
    if (m_db == nullptr || m_disposed) throw KivExceptionAccess::Create(status, nullptr, TypeParameters(*this));
    return *m_db;
}

KivRoleType& KivRelationshipType::RequireRole(std::string_view roleName) const { return m_rolescoll[roleName]; }

// ---- Creating --------------------------------------------------------------------------------------------

KivRelationshipType::RelationshipPtr KivRelationshipType::CreateRelationship(const RolePairs& pairs) {
    CheckNotDisposed();
    const std::int32_t degree = m_rolescoll.Count();
    // Equal length here and the test for repeated names below together prove that each role gets
    // exactly one row. With roles A and B, the pairs A, A pass this test with length 2, and the
    // second A then fails because named[0] is already set.
    if (static_cast<std::int64_t>(pairs.size()) != degree) ThrowDegreeViolation(*this);

    // Every pair is checked before anything changes. The lists of one creation live on the stack
    // (a type has a few roles); a type with very many roles spills to the heap.
    std::byte scratch[512];
    std::pmr::monotonic_buffer_resource arena(scratch, sizeof scratch);
    std::pmr::vector<bool> named(static_cast<std::size_t>(degree), false, &arena);
    std::pmr::vector<KivTable*> classes(&arena);
    std::pmr::vector<const KivRoleType*> roles(&arena);
    std::pmr::vector<KivTableRow*> baseRows(&arena);
    // Reserving up front matters with a monotonic resource: it does not reuse the blocks a growing
    // vector gives up. With 8-byte pointers the three lists take 24 bytes per role, so about 20
    // roles fit in the 512 bytes.
    classes.reserve(pairs.size());
    roles.reserve(pairs.size());
    baseRows.reserve(pairs.size());
    KivTable* base = nullptr;
    std::string lastClassName;
    for (const auto& [roleName, rowId] : pairs) {
        // A position of -1 must end in an exception from RequireRole, because the position is used
        // as an index right afterwards.
        const std::int32_t position = m_rolescoll.IndexOf(roleName);
        // The indexer reports an unknown name.
        const KivRoleType& role = position >= 0 ? m_rolescoll[position] : RequireRole(roleName);
        // A role named twice leaves another role without a row.
        if (named[static_cast<std::size_t>(position)]) ThrowDegreeViolation(*this);
        named[static_cast<std::size_t>(position)] = true;
        // Asked for inside the loop, so an unknown or repeated role name is reported before a
        // missing database.
        KivDatabase& db = RequireDatabase(KivCompletionStatus::RelationshipIsNotPartOfDatabase);
        if (base == nullptr) base = UsableBase(db);
        // A row cached at the principal base level answers its class itself; any other row is
        // asked of the database.
        KivTableRow* cached = CachedBaseRow(db, base, rowId);
        // The class name decides both which table the row is looked up in and whether it may play
        // the role. An empty name skips the class lookup and ends in RowNotFound.
        std::string className = cached != nullptr ? ClassNameOf(*cached) : db.GetRowTableName(rowId);
        // Rows of one class in several roles (the common case) look their class up once.
        KivTable* rowClass = nullptr;
        // classes.back() and lastClassName are set together at the end of each round, so they
        // describe the same class. Two roles filled by rows of one class cost a single lookup in
        // Tables().
        if (!className.empty())
            rowClass = !classes.empty() && className == lastClassName ? classes.back() : db.Tables().Find(className);
        // Reached for a row whose class cannot be told and also for a class name that the
        // database's tables do not hold.
        if (rowClass == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::RowNotFound, nullptr, rowId);
        if (!rowClass->IsKindOf(role.RelatedTableName())) {
            KivExceptionParameters parameters;
            parameters.Add(KivException::PARAM_TABLENAME, className);
            parameters.Add(KivException::PARAM_RELATIONSHIPTYPE, m_name);
            parameters.Add(KivException::PARAM_ROLENAME, role.Name());
            throw KivExceptionAccess::Create(KivCompletionStatus::WrongRowForRole, nullptr, parameters);
        }
        classes.push_back(rowClass);
        roles.push_back(&role);
        baseRows.push_back(cached);
        lastClassName = std::move(className);
    }

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Loads a role row whose class level is not cached yet, so that it is touched below.
        const std::int32_t rowId = pairs[i].second;
        // No load is needed when the base row belongs to the class itself or when the class level
        // already holds the row. Otherwise Find is called just for its effect of loading.
        if (baseRows[i] != nullptr && (baseRows[i]->Table() == classes[i] || classes[i]->Rows().IsLoaded(rowId))) continue;
        (void)classes[i]->Rows().Find(rowId);
        // The pointer was taken before the load, so it is dropped and the touching pass below
        // looks the row up again by its id.
        baseRows[i] = nullptr;
    }

    // One clock reading serves the relationship's own time stamp and the role rows touched below,
    // so they all carry the same time.
    const std::int64_t now = Data::DateTime::UtcNow().Ticks();
    // The new row is not in the table yet, and its "KivID" is left unset. AddRelationship relies
    // on this: it takes only a detached row and fills in the id itself.
    std::shared_ptr<DataRow> dataRow = m_table->NewRow();
    for (std::size_t i = 0; i < pairs.size(); ++i)
        dataRow->SetItem(KivRoleTypeAccess::AsDataColumn(*roles[i]), Value(static_cast<std::int64_t>(pairs[i].second)));
    dataRow->SetItem(R::KIVGUID, Value(Data::Guid::NewGuid()));
    dataRow->SetItem(R::TIMESTAMP, Value(now));
    // The id -1 marks a relationship that has not been added; UndoAddRelationship goes back to the
    // same value.
    auto relationship = std::make_shared<KivMemoryRelationship>(shared_from_this(), dataRow, -1);
    // Setting the GUID and the time stamp touches the role rows: they are modified and carry
    // the time of the change (one pass serves both writes). The rows reached are remembered for
    // the touches that follow while the relationship is being made.
    KivRelationshipAccess::MakingRows making;
    making.Rows.reserve(pairs.size());
    // Becomes false when one role row cannot be reached. The rows are then not remembered, and a
    // later touch looks each of them up in the ordinary way.
    bool complete = base != nullptr;
    std::int64_t touched = now;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Taking shared ownership keeps the row objects alive for as long as they are remembered,
        // even if the cache lets them go.
        std::shared_ptr<KivTableRow> row =
            baseRows[i] != nullptr ? std::static_pointer_cast<KivTableRow>(baseRows[i]->shared_from_this())
                                   : RelatedBaseRow(pairs[i].second);
        if (row) TouchRow(*row, touched);
        if (!row) complete = false;
        making.Rows.push_back(std::move(row));
    }
    if (complete) {
        // The address of the cache and its count of departures act as a stamp. TouchMakingRows
        // uses the remembered rows only while both still match.
        making.Cache = &base->Rows();
        making.Departures = KivRowsAccess::Departures(base->Rows());
        KivRelationshipAccess::RememberMakingRows(*relationship, std::move(making));
    }
    return relationship;
}

// ---- Adding ------------------------------------------------------------------------------------------------

void KivRelationshipType::AddRelationship(const RelationshipPtr& relationship) {
    KivDatabase& db = RequireDatabase(KivCompletionStatus::RelationshipIsNotPartOfDatabase);
    // The version is checked before an id is drawn, so a failed check does not use up a number of
    // the counter.
    KivDatabaseAccess::CheckVersion(db);
    const std::int32_t id =
        KivDatabaseAccess::GetNextCounterValue(db, KivDatabase::RELATIONSHIPCOUNTER, KivDatabase::KivID);
    // Passing true tells InsertRowRelations that the id was just drawn from the counter. Nothing
    // here returns the number when the add fails, for example on a duplicate, so the ids in use
    // can have gaps.
    AddRelationship(id, relationship, true);
}

// Adds under an id chosen by the caller. The version is not checked here; the overload above does
// that before it draws an id, and a direct caller has to see to it.
void KivRelationshipType::AddRelationship(std::int32_t relationshipId, const RelationshipPtr& relationship, bool freshId) {
    KivDatabase& db = RequireDatabase(KivCompletionStatus::RelationshipIsNotPartOfDatabase);
    if (!relationship) throw Common::ArgumentNullException("relationship");
    KivMemoryRelationship* memory = KivRelationshipAccess::AsMemoryRelationship(*relationship);
    if (memory == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
    const std::shared_ptr<DataRow>& dataRow = KivRelationshipAccess::SharedDataRow(*memory);
    // The data row must belong to this type's current table and still be detached. That also stops
    // a second add of the same object, since its row has joined the table by then.
    if (memory->RelationshipType() != this || !dataRow || dataRow->Table() != m_table.get() ||
        dataRow->RowState() != DataRowState::Detached)
        throw KivException("The relationship is not a new relationship of the type '" + m_name + "'.");
    // Must come before RelationshipExists, which reads m_relationships directly and so needs a
    // collection that exists and is no longer pending.
    KivRelationships& relationships = Relationships();
    if (RelationshipExists(*memory))
        throw KivExceptionAccess::Create(KivCompletionStatus::DuplicatedRelationship, nullptr, TypeParameters(*this));

    auto shared = std::static_pointer_cast<KivMemoryRelationship>(relationship);
    // The id is the primary key, so it has to be in the row before the row joins the table.
    dataRow->SetItem(R::KIVID, Value(static_cast<std::int64_t>(relationshipId)));
    try {
        m_table->Rows().Add(dataRow);
    } catch (...) {
        // Puts the row back to its state without an id, so that the relationship is still a new
        // one after the failure.
        dataRow->SetItem(R::KIVID, Value::DbNull());
        throw;
    }
    KivRelationshipAccess::SetRelationshipId(*memory, relationshipId);
    // Records how far the steps got, so that the undo takes the relationship out of the collection
    // only if it went in.
    bool entered = false;
    try {
        SetRelatedRowsAsModified(*memory);
        KivRelationshipsAccess::AddItem(relationships, shared);
        entered = true;
        KivDatabaseAccess::InsertRowRelations(db, *memory, freshId);
    } catch (...) {
        // The undo is noexcept and keeps its own failures to itself, so the caller receives the
        // exception that stopped the add.
        UndoAddRelationship(shared, entered);
        throw;
    }
    // The relationship is made: later touches find its rows afresh.
    KivRelationshipAccess::ForgetMakingRows(*memory);
    // An id that was deleted earlier and is now in use again must leave the deleted list, because
    // SelectInternal skips stored relationships found there.
    KivDatabaseAccess::RemoveDeletedRelationship(db, relationshipId);
    // Listeners run once the relationship is fully in place. They are outside the try block, so an
    // exception from one of them reaches the caller but does not undo the add.
    KivDatabaseAccess::OnRowOperationOccurred(db, KivOperationCode::NewRelationship, relationship);
    if (m_OnNewRelationship.HasSubscribers()) {
        KivNewRelationshipEventArgs args(relationship);
        m_OnNewRelationship.Raise(*this, args);
    }
}

void KivRelationshipType::UndoAddRelationship(const std::shared_ptr<KivMemoryRelationship>& relationship,
                                              bool entered) noexcept {
    try {
        // Works backwards through the add: collection, row relations, data row, id. The role row
        // ids are read while the data row is still there.
        if (entered) KivRelationshipsAccess::RemoveItem(*m_relationships, *relationship);
        const std::int32_t id = relationship->RelationshipId();
        if (m_db != nullptr)
            for (const auto& role : m_rolescoll) {
                const std::int32_t rowId = KivRelationshipAccess::RoleRowId(*relationship, *role);
                for (const auto& entry : KivDatabaseAccess::GetRowRelations(*m_db, rowId)) {
                    const Value relId = (*entry)[KivInformationSchema::ROWRELATIONS_TABLE::RELATIONID];
                    // Only entries that carry this id and are still in state Added are taken out.
                    // Entries of the row's other relationships and entries that existed before
                    // stay.
                    if (relId.IsInteger() && relId.GetInteger() == id && entry->RowState() == DataRowState::Added) {
                        KivDatabaseAccess::ClearRowRelationEntry(*m_db, rowId, id);
                        entry->Delete();
                    }
                }
            }
        // A data row without a table has nothing to be deleted from, so it is passed over.
        if (DataRow* row = KivRelationshipAccess::SharedDataRow(*relationship).get();
            row != nullptr && row->Table() != nullptr)
            row->Delete();
        KivRelationshipAccess::SetRelationshipId(*relationship, -1);
    } catch (...) {
        Common::TraceSwallowedException();
    }
}

// Chooses the role whose id list RelationshipExists will search. A duplicate has the same row in
// each role, so searching through one role is enough and the choice affects only the cost. With
// two Many roles measured at 40 and 3, the second is taken; on a tie the earlier one stays.
// Without a Many role the first role is used, so the type must have at least one role.
KivRoleType& KivRelationshipType::ProbeRole() const {
    // The cardinality is read once per role: it lives in the role column's extended properties.
    KivRoleType* probe = nullptr;
    std::int32_t probeMeasure = 0;
    for (const auto& role : m_rolescoll) {
        if (role->Cardinality() != RoleCardinality::Many) continue;
        const std::int32_t measure = KivRoleTypeAccess::ManyMeasure(*role);
        if (probe == nullptr || measure < probeMeasure) {
            probe = role.get();
            probeMeasure = measure;
        }
    }
    return probe != nullptr ? *probe : m_rolescoll[0];
}

// Looks for another relationship with the same row in each role; property values play no part. A
// type without roles never reports a duplicate, which also guards ProbeRole.
bool KivRelationshipType::RelationshipExists(KivRelationship& relationship) {
    if (m_rolescoll.Count() == 0) return false;
    KivRoleType& probe = ProbeRole();
    const std::int32_t probeRowId = RowIdInRole(relationship, probe);
    // With the base rows of all roles loaded, the role's id list and the cached objects are
    // enough. If one row is not loaded, GetRelationships is used, which may load relationships
    // first.
    bool allLoaded = m_db != nullptr;
    for (const auto& role : m_rolescoll)
        if (allLoaded && !m_db->IsBaseRowLoaded(RowIdInRole(relationship, *role))) allLoaded = false;

    const auto matches = [&](KivRelationship& candidate) {
        // The relationship being tested may itself be among the candidates and must not count as
        // its own duplicate.
        if (&candidate == &relationship) return false;
        // A new pair Referencing 5, Referenced 9 matches an existing 5, 9 but not 5, 7, since one
        // differing role is enough to tell them apart.
        for (const auto& role : m_rolescoll)
            if (RowIdInRole(candidate, *role) != RowIdInRole(relationship, *role)) return false;
        return true;
    };
    if (allLoaded) {
        const std::span<const std::int32_t> ids = probe.GetRelationshipIds(probeRowId);
        if (ids.empty()) return false;
        // Feeds the length just seen back to the role, so that later calls of ProbeRole choose by
        // real list sizes. An empty list has returned before this and leaves the measure alone.
        KivRoleTypeAccess::AdjustMeasure(probe, static_cast<std::int32_t>(ids.size()));
        for (std::int32_t id : ids)
            if (KivMemoryRelationship* candidate = KivRelationshipsAccess::FindCached(*m_relationships, id);
                candidate != nullptr && matches(*candidate))
                return true;
        return false;
    }
    const RelationshipList candidates = GetRelationships(probe.Name(), probeRowId);
    if (candidates.empty()) return false;
    KivRoleTypeAccess::AdjustMeasure(probe, static_cast<std::int32_t>(candidates.size()));
    return std::any_of(candidates.begin(), candidates.end(), [&](const RelationshipPtr& candidate) { return matches(*candidate); });
}

// ---- Touching related rows ---------------------------------------------------------------------------------

void KivRelationshipType::SetRelatedRowsAsModified(KivRelationship& relationship) {
    if (m_db == nullptr) return;
    // The rows remembered at creation are tried first, which saves looking each row up again. The
    // id lists below are built only when that does not work.
    if (TouchMakingRows(relationship)) return;
    std::int32_t rowIds[8];
    std::vector<std::int32_t> more;
    std::span<const std::int32_t> ids;
    const auto count = static_cast<std::size_t>(m_rolescoll.Count());
    // Up to 8 role row ids are kept on the stack; a type with 9 roles or more uses the vector.
    // Both end up in the same span.
    if (count <= std::size(rowIds)) {
        std::size_t i = 0;
        for (const auto& role : m_rolescoll) rowIds[i++] = RowIdInRole(relationship, *role);
        ids = std::span<const std::int32_t>(rowIds, count);
    } else {
        for (const auto& role : m_rolescoll) more.push_back(RowIdInRole(relationship, *role));
        ids = more;
    }
    SetRelatedRowsAsModified(ids);
}

// Touches the rows that CreateRelationship remembered. False means that no row was touched and the
// caller must find the rows by id.
bool KivRelationshipType::TouchMakingRows(KivRelationship& relationship) {
    KivMemoryRelationship* memory = KivRelationshipAccess::AsMemoryRelationship(relationship);
    if (memory == nullptr) return false;
    const KivRelationshipAccess::MakingRows& making = KivRelationshipAccess::Making(*memory);
    if (making.Cache == nullptr || making.Rows.size() != static_cast<std::size_t>(m_rolescoll.Count())) return false;
    KivTable* base = UsableBase(*m_db);
    // Every remembered row is still the cached one while the base cache has lost none.
    if (base == nullptr || &base->Rows() != making.Cache ||
        KivRowsAccess::Departures(base->Rows()) != making.Departures) {
        // The remembered rows can no longer be relied on, so they are dropped and later touches go
        // straight to the lookup.
        KivRelationshipAccess::ForgetMakingRows(*memory);
        return false;
    }
    // Starts from zero, so the rows get the time of this touch and not the earlier time of
    // creation.
    std::int64_t now = 0;
    for (const auto& row : making.Rows) TouchRow(*row, now);
    return true;
}

std::shared_ptr<KivTableRow> KivRelationshipType::RelatedBaseRow(std::int32_t rowId) {
    KivTable* base = m_db != nullptr ? UsableBase(*m_db) : nullptr;
    if (base == nullptr) return nullptr;
    // The row comes back with shared ownership, which lets callers keep it through later loads. If
    // it is not cached, it is loaded only when the database has an engine, the row is not deleted
    // in memory and no revert is under way; otherwise the result is null.
    std::shared_ptr<KivTableRow> row = KivRowsAccess::FindCached(base->Rows(), rowId);
    // A stored row is brought into the cache, so that the change of its relationship is saved
    // with it: an accept takes relationships through their rows.
    if (!row && rowId > 0 && KivDatabaseAccess::HasEngine(*m_db) && !m_db->IsRowDeleted(rowId) &&
        !m_db->IsReverting() && base->Rows().Find(rowId) != nullptr)
        row = KivRowsAccess::FindCached(base->Rows(), rowId);
    return row;
}

void KivRelationshipType::SetRelatedRowsAsModified(std::span<const std::int32_t> rowIds) {
    if (m_db == nullptr || UsableBase(*m_db) == nullptr) return;
    std::int64_t now = 0;
    // Ids without a reachable row are skipped. A row that plays two roles is touched twice with
    // the same time, which changes nothing further.
    for (std::int32_t rowId : rowIds)
        if (std::shared_ptr<KivTableRow> row = RelatedBaseRow(rowId)) TouchRow(*row, now);
}

// ---- Deleting ------------------------------------------------------------------------------------------------

bool KivRelationshipType::RemoveRelationship(const RelationshipPtr& relationship) {
    KivDatabase& db = RequireDatabase(KivCompletionStatus::TableIsNotPartOfDatabase);
    KivDatabaseAccess::CheckVersion(db);
    if (!relationship) throw Common::ArgumentNullException("relationship");
    KivMemoryRelationship* memory = KivRelationshipAccess::AsMemoryRelationship(*relationship);
    if (memory == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
    KivRelationships& relationships = Relationships();
    const std::int32_t id = memory->RelationshipId();
    // The object itself must be the one cached under its id. A second delete of the same object,
    // or another object with the same id, is refused as already deleted.
    if (KivRelationshipsAccess::FindCached(relationships, id) != memory)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, id);
    DataRow& dataRow = KivRelationshipAccess::GetDataRow(*memory);
    // Holds the relationship for the rest of the method, since RemoveItem and the handlers may
    // give up other owners while memory and dataRow are still in use.
    std::shared_ptr<KivMemoryRelationship> keep = std::static_pointer_cast<KivMemoryRelationship>(relationship);

    // Handlers see the relationship while it is still complete. An exception from one of them ends
    // the call before anything has been removed.
    if (m_OnRelationshipDeleting.HasSubscribers()) {
        KivRelationshipChangeEventArgs args(KivRelationshipAction::Delete, relationship, m_name, id);
        m_OnRelationshipDeleting.Raise(*this, args);
    }
    KivDatabaseAccess::OnRowOperationOccurred(db, KivOperationCode::RelationshipDeleted, relationship);
    // The collection, the row relations and the role rows are dealt with while the data row still
    // has its current values, because these steps work with the role row ids. Deleting the data
    // row comes after them.
    KivRelationshipsAccess::RemoveItem(relationships, *memory);
    KivDatabaseAccess::RemoveRowRelations(db, *memory);
    SetRelatedRowsAsModified(*memory);
    KivDatabaseAccess::AddDeletedRelationship(db, id, relationship);
    KivDatabaseAccess::OnRowOperationOccurred(db, KivOperationCode::RelationshipAfterDeleted, relationship);
    dataRow.Delete();
    // A row that is detached after Delete has left the table altogether, so no deleted record
    // remains for it and its entry in the deleted list is taken out again.
    if (dataRow.RowState() == DataRowState::Detached) KivDatabaseAccess::RemoveDeletedRelationship(db, id);
    if (m_OnRelationshipDeleted.HasSubscribers()) {
        KivRelationshipChangeEventArgs args(KivRelationshipAction::Delete, relationship, m_name, id);
        m_OnRelationshipDeleted.Raise(*this, args);
    }
    return true;
}

void KivRelationshipType::DeleteRowRelationships(std::int32_t rowId) {
    if (m_disposed || !m_relationships) return;
    KivRelationships& relationships = Relationships();
    // The stored relationships of a row loaded without them are reached too.
    if (m_db != nullptr) KivDatabaseAccess::EnsureRowRelationsLoaded(*m_db, rowId);
    // The ids are gathered in a list of their own because each RemoveRelationship changes the role
    // lists they come from.
    std::vector<std::int32_t> ids;
    for (const auto& role : m_rolescoll)
        for (std::int32_t id : role->GetRelationshipIds(rowId)) ids.push_back(id);
    if (ids.empty()) return;
    // A row that plays two roles of one relationship finds its id twice. Lists 4, 7 and 7 become
    // 4, 7, so relationship 7 is deleted once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::int32_t id : ids)
        if (auto relationship = KivRelationshipsAccess::ShareCached(relationships, id))
            RemoveRelationship(relationship);
}

std::shared_ptr<KivMemoryRelationship> KivRelationshipType::UneraseRelationship(std::int32_t relationshipId) {
    KivDatabase& db = RequireDatabase(KivCompletionStatus::RelationshipIsNotPartOfDatabase);
    std::shared_ptr<KivMemoryRelationship> relationship = KivDatabaseAccess::UndeleteRelationship(db, relationshipId);
    // Null means that the database could not restore a relationship of that id; nothing else has
    // been changed here at that point.
    if (!relationship) return nullptr;
    KivRelationshipsAccess::AddItem(Relationships(), relationship);
    KivDatabaseAccess::InsertRowRelations(db, *relationship);
    // Leaves the deleted list only after the relationship is back in the collection and the row
    // relations. Listeners then hear the same operation code as for a new relationship, but the
    // type's own new-relationship event is not raised.
    KivDatabaseAccess::RemoveDeletedRelationship(db, relationshipId);
    SetRelatedRowsAsModified(*relationship);
    KivDatabaseAccess::OnRowOperationOccurred(db, KivOperationCode::NewRelationship,
                                              std::static_pointer_cast<KivRelationship>(relationship));
    return relationship;
}

// ---- Caching read relationships -------------------------------------------------------------------------------

std::shared_ptr<DataRow> KivRelationshipType::LoadRelationshipRecord(const KivDirectRelationship& direct) {
    const std::vector<std::string>& names = KivRelationshipAccess::ColumnNames(direct);
    const std::vector<Value>& values = KivRelationshipAccess::Values(direct);
    // The record follows the table's column order, whatever order the values were read in. With
    // the roles Referencing and Referenced, a value named Referenced goes to position 4, after the
    // three system columns and Referencing. Columns that were not read keep an empty Value.
    std::vector<Value> record(m_table->Columns().Count(), Value());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::int32_t ordinal = GetColumnOrdinal(names[i]);
        // A name the table does not have gives -1 and its value is left out.
        if (ordinal >= 0) record[static_cast<std::size_t>(ordinal)] = values[i];
    }
    return m_table->LoadDataRow(record, Data::LoadOption::PreserveChanges);
}

std::shared_ptr<KivMemoryRelationship> KivRelationshipType::CacheDirectRelationship(const KivDirectRelationship& direct,
                                                                                    bool refresh) {
    KivRelationships& relationships = Relationships();
    const std::int32_t id = direct.RelationshipId();
    // Without refresh, a cached relationship is returned as it is and the values just read are
    // ignored, so changes in memory are not disturbed.
    if (!refresh)
        if (auto cached = KivRelationshipsAccess::ShareCached(relationships, id)) return cached;
    LoadRelationshipRecord(direct);
    const std::int32_t ids[] = {id};
    // The record has to be in the table before the collection is told to set up this one id.
    KivRelationshipsAccess::Initialize(relationships, ids);
    return KivRelationshipsAccess::ShareCached(relationships, id);
}

// ---- Lookups -----------------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<KivMemoryRelationship>> KivRelationshipType::GetCachedRelationships(const KivRoleType& role,
                                                                                                std::int32_t rowId) {
    std::vector<std::shared_ptr<KivMemoryRelationship>> found;
    if (!m_relationships) return found;
    KivRelationships& relationships = Relationships();
    const std::span<const std::int32_t> ids = role.GetRelationshipIds(rowId);
    found.reserve(ids.size());
    // Ids whose relationship is not cached are skipped and no load is started for them, so the
    // result can be shorter than the role's list.
    for (std::int32_t id : ids)
        if (auto relationship = KivRelationshipsAccess::ShareCached(relationships, id))
            found.push_back(std::move(relationship));
    return found;
}

KivRelationshipType::RelationshipList KivRelationshipType::GetRelationships(std::string_view roleName, std::int32_t rowId) {
    CheckNotDisposed();
    KivRoleType& role = RequireRole(roleName);
    RelationshipList found;
    if (m_db == nullptr) return found;
    // In this mode the role selects the relationships itself, so neither the base row nor the
    // role's id list is used.
    if (m_db->UsingPersistentLocalCache()) return role.SelectRelationships(rowId);
    KivRelationships& relationships = Relationships();
    // A row that is neither loaded nor loadable gives an empty list, not an error.
    if (!m_db->IsBaseRowLoaded(rowId) && !KivDatabaseAccess::LoadBaseRow(*m_db, rowId)) return found;
    // Has to run before the ids are read: it brings in the row's stored relations, without which
    // the role's list could be incomplete.
    KivDatabaseAccess::EnsureRowRelationsLoaded(*m_db, rowId);
    const std::span<const std::int32_t> listed = role.GetRelationshipIds(rowId);
    if (listed.empty()) return found;
    // Finding may load relationships, which changes the index: walk a copy (a short list on the
    // stack).
    std::int32_t few[8];
    std::vector<std::int32_t> many;
    std::span<const std::int32_t> ids;
    if (listed.size() <= std::size(few)) {
        std::copy(listed.begin(), listed.end(), few);
        ids = std::span<const std::int32_t>(few, listed.size());
    } else {
        many.assign(listed.begin(), listed.end());
        ids = many;
    }
    found.reserve(ids.size());
    // An id for which Find returns nothing is left out, so the result holds no null entries.
    for (std::int32_t id : ids)
        if (auto relationship = relationships.Find(id)) found.push_back(std::move(relationship));
    return found;
}

std::vector<std::int32_t> KivRelationshipType::FindRelatedRows(std::string_view roleName, std::int32_t rowId,
                                                               std::string_view otherRoleName) {
    std::vector<std::int32_t> related;
    std::vector<std::size_t> ends;
    // Runs the form for several rows with just one row and ignores the end positions. Repeats are
    // kept: in a type with three roles, relationships 5, 9, 1 and 5, 9, 2 give 9 twice, while the
    // KivRowIdArray overload gives it once.
    FindRelatedRowsOfEach(roleName, std::span<const std::int32_t>(&rowId, 1), otherRoleName, related, ends);
    return related;
}

void KivRelationshipType::FindRelatedRowsOfEach(std::string_view roleName, std::span<const std::int32_t> rowIds,
                                                std::string_view otherRoleName, std::vector<std::int32_t>& related,
                                                std::vector<std::size_t>& ends) {
    // The checks of FindRelatedRows, once.
    const KivRoleType& other = RequireRole(otherRoleName);
    CheckNotDisposed();
    KivRoleType& role = RequireRole(roleName);
    // Finding may load relationships, which changes the index: each row's list is walked in a
    // copy, kept between rows.
    std::vector<std::int32_t> listed;
    // Results are appended to both output lists, so a caller who wants positions counted from zero
    // passes them in empty.
    for (std::int32_t rowId : rowIds) {
        if (m_db != nullptr && m_db->UsingPersistentLocalCache()) {
            for (const auto& relationship : role.SelectRelationships(rowId)) related.push_back(relationship->Item(other));
        } else if (m_db != nullptr) {
            KivRelationships& relationships = Relationships();
            if (m_db->IsBaseRowLoaded(rowId) || KivDatabaseAccess::LoadBaseRow(*m_db, rowId)) {
                KivDatabaseAccess::EnsureRowRelationsLoaded(*m_db, rowId);
                const std::span<const std::int32_t> ids = role.GetRelationshipIds(rowId);
                listed.assign(ids.begin(), ids.end());
                for (std::int32_t id : listed) {
                    // A cached relationship is read where it is; any other is found as
                    // GetRelationships finds it.
                    if (KivMemoryRelationship* cached = KivRelationshipsAccess::FindCached(relationships, id))
                        related.push_back(cached->Item(other));
                    else if (auto relationship = relationships.Find(id))
                        related.push_back(relationship->Item(other));
                }
            }
        }
        // Written for each row, even one that found nothing or could not be loaded, so ends[i]
        // belongs to rowIds[i]. Rows with 2, 0 and 1 related rows give 2, 2, 3; the second row's
        // part runs from 2 to 2 and is empty.
        ends.push_back(related.size());
    }
}

std::vector<std::int32_t> KivRelationshipType::FindRelatedRows(std::string_view roleName, const KivRowIdArray& rowIds,
                                                               std::string_view otherRoleName) {
    CheckNotDisposed();
    KivRoleType& role = RequireRole(roleName);
    const KivRoleType& other = RequireRole(otherRoleName);
    std::vector<std::int32_t> related;
    std::unordered_set<std::int32_t> seen;
    const auto collect = [&](const RelationshipList& relationships) {
        for (const auto& relationship : relationships) {
            const std::int32_t rowId = relationship->Item(other);
            // The set drops repeats across all the given rows, while the vector keeps the order in
            // which the related rows were first met.
            if (seen.insert(rowId).second) related.push_back(rowId);
        }
    };
    if (m_db != nullptr && m_db->UsingPersistentLocalCache()) {
        // All row ids go into one selection here, where the path below asks for each row
        // separately.
        collect(role.SelectRelationships(rowIds));
        return related;
    }
    for (std::int32_t rowId : rowIds) collect(GetRelationships(role.Name(), rowId));
    return related;
}

bool KivRelationshipType::HasRelatedRows(std::string_view roleName, std::int32_t rowId, std::string_view otherRoleName) {
    CheckNotDisposed();
    KivRoleType& role = RequireRole(roleName);
    // Called only to report an unknown role name; its result is not needed.
    RequireRole(otherRoleName);
    // CreateRelationship demands a row for each role, so a relationship in one role is enough to
    // show a related row in the other, and no list has to be read.
    if (m_db != nullptr && m_db->UsingPersistentLocalCache()) return role.HasRelationships(rowId);
    return !FindRelatedRows(roleName, rowId, otherRoleName).empty();
}

KivRelationshipType::RelationshipList KivRelationshipType::SelectHasRowId(std::int32_t rowId) {
    CheckNotDisposed();
    RelationshipList found;
    // The lists of the roles are joined as they are. A relationship in which the row plays two
    // roles appears once for each of them.
    for (const auto& role : m_rolescoll) {
        RelationshipList inRole = GetRelationships(role->Name(), rowId);
        found.insert(found.end(), inRole.begin(), inRole.end());
    }
    return found;
}

// ---- Selecting ------------------------------------------------------------------------------------------------------

KivRelationshipType::RelationshipList KivRelationshipType::Select(const std::vector<std::int32_t>& relationshipIds,
                                                                  bool synchronizeCache) {
    return SelectInternal(&relationshipIds, synchronizeCache);
}

KivRelationshipType::RelationshipList KivRelationshipType::Select() { return SelectInternal(nullptr, true); }

// A null list asks for all relationships, while an empty list names none, and cached() then
// returns nothing. The cached objects are put ahead of stored copies, since they carry the changes
// made in memory.
KivRelationshipType::RelationshipList KivRelationshipType::SelectInternal(const std::vector<std::int32_t>* relationshipIds,
                                                                          bool synchronizeCache) {
    CheckNotDisposed();
    KivRelationships& relationships = Relationships();
    RelationshipList result;
    // The cached relationships of the ids (each once, in the order given), or all of them by id.
    const auto cached = [&]() {
        std::vector<std::shared_ptr<KivMemoryRelationship>> list;
        if (relationshipIds != nullptr) {
            std::unordered_set<std::int32_t> seen;
            for (std::int32_t id : *relationshipIds)
                if (seen.insert(id).second)
                    if (auto relationship = KivRelationshipsAccess::ShareCached(relationships, id))
                        list.push_back(std::move(relationship));
        } else {
            for (const auto& relationship : relationships) list.push_back(relationship);
            // Sorting by id makes the result independent of the order in which the collection is
            // walked.
            std::sort(list.begin(), list.end(),
                      [](const auto& a, const auto& b) { return a->RelationshipId() < b->RelationshipId(); });
        }
        return list;
    };
    if (m_db != nullptr && m_db->UsingPersistentLocalCache()) {
        RelationshipList read =
            KivDatabaseAccess::SelectRelationshipRows(*m_db, *this, relationshipIds, synchronizeCache);
        // Taken after the read, so it shows the collection as the read left it.
        std::vector<std::shared_ptr<KivMemoryRelationship>> held = cached();
        // With nothing cached and nothing deleted in memory, there is nothing to merge and the
        // stored relationships are the answer.
        if (held.empty() && !KivDatabaseAccess::HasDeletedRelationships(*m_db)) return read;
        std::unordered_set<std::int32_t> matched;
        // Say 1, 2 and 3 are stored, 2 is deleted in memory, 3 is cached and 4 exists only in
        // memory. Then 1 comes from the read, 2 is skipped, 3 is replaced by its cached object and
        // marked as matched, and the loop after this one adds 4.
        for (auto& relationship : read) {
            const std::int32_t id = relationship->RelationshipId();
            if (KivDatabaseAccess::IsRelationshipDeleted(*m_db, id)) continue;
            if (auto memory = KivRelationshipsAccess::ShareCached(relationships, id)) {
                matched.insert(id);
                result.push_back(std::move(memory));
            } else {
                result.push_back(std::move(relationship));
            }
        }
        for (auto& relationship : held)
            if (matched.find(relationship->RelationshipId()) == matched.end()) result.push_back(std::move(relationship));
        return result;
    }
    // Brings the wanted relationships into memory before cached() collects them. synchronizeCache
    // has no influence on this path, and a type without a database returns just what it holds.
    if (m_db != nullptr) KivDatabaseAccess::FillKivRelationship(*m_db, *this, relationshipIds);
    for (auto& relationship : cached()) result.push_back(std::move(relationship));
    return result;
}

KivRelationshipType::RelationshipList KivRelationshipType::Select(const std::vector<Data::Guid>& guids, bool synchronizeCache) {
    // Selects all relationships of the type and filters them by GUID, so the cost follows the size
    // of the type and not the number of GUIDs. The result keeps the order of that selection, and a
    // GUID without a match leaves no gap.
    RelationshipList all = SelectInternal(nullptr, synchronizeCache);
    RelationshipList result;
    for (auto& relationship : all) {
        const Data::Guid guid = relationship->RelationshipGuid();
        if (std::find(guids.begin(), guids.end(), guid) != guids.end()) result.push_back(std::move(relationship));
    }
    return result;
}

}  // namespace Veltrane::Oristal::DataObjects
