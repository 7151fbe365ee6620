// The relationship side of the database: the bookkeeping of relationships deleted in memory, the
// row-relation map (row id to the "KivRowRelations" entries of the relationships the row plays a
// role in), finding the relationships of rows, and the relationship and row-relation steps of
// accepting and rejecting changes.
//
// The "KivRowRelations" entries are the reverse index of the relationship tables: one entry per
// (row playing a role, relationship), with the relationship's type name. A relationship in which
// one row plays two roles has one entry for that row.
#include <algorithm>
#include <unordered_set>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DateTime.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>
#include <kiv/storage/KivPersistentCache.h>

#include "database/KivInformationSchema.h"
#include "database/KivRowIdFlatSet.h"
#include "database/KivRowRelationMap.h"
#include "rows/KivRelationshipAccess.h"
#include "rows/KivRelationshipsAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivRoleTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::DataTable;
using Data::Value;
using IS = KivInformationSchema;
using RR = KivInformationSchema::ROWRELATIONS_TABLE;
using RT = KivInformationSchema::RELATIONSHIP_TABLE;

namespace {

// Gone covers two states: a deletion still pending, whose original values can be read, and a row
// that no longer belongs to a table. Code that needs an id from a row pending deletion therefore
// tests for Deleted itself and reads the original version.
bool IsGone(const DataRow& row) noexcept {
    const DataRowState state = row.RowState();
    return state == DataRowState::Deleted || state == DataRowState::Detached;
}

// A null or other non-integer value gives -1. The methods here that check ids accept only those
// above zero, so -1 cannot pass for a real one. The caller must name a version the row has:
// original for a deleted row, current for a new one.
std::int32_t IdValue(const DataRow& row, std::string_view column, DataRowVersion version) {
    const Value value = row.Item(column, version);
    return value.IsInteger() ? static_cast<std::int32_t>(value.GetInteger()) : -1;
}

// The same by column, for walks over many rows of one table: no lookup of the name per row.
std::int32_t IdValue(const DataRow& row, const Data::DataColumn& column, DataRowVersion version) {
    const Value value = row.Item(column, version);
    return value.IsInteger() ? static_cast<std::int32_t>(value.GetInteger()) : -1;
}

// A relationship held in memory is asked through its access class, and every other kind through
// its general item lookup, so the callers need not know which kind they were given.
std::int32_t RowIdInRole(KivRelationship& relationship, const KivRoleType& role) {
    if (KivMemoryRelationship* cached = KivRelationshipAccess::AsMemoryRelationship(relationship))
        return KivRelationshipAccess::RoleRowId(*cached, role);
    return relationship.Item(role);
}

// The distinct row ids playing the roles of a relationship, in role order. Relationships of a
// few roles, the usual case, are served without allocating.
class DistinctRoleRows {
public:
    // Ids of zero or less count as an unfilled role and are left out, and an id already kept is
    // not added again. Roles holding 12, 0, 12 and 30 give 12, 30. A relationship without a type
    // gives an empty range.
    explicit DistinctRoleRows(KivRelationship& relationship) {
        KivRelationshipType* type = relationship.RelationshipType();
        if (type == nullptr) return;
        for (const auto& role : type->RoleTypes()) {
            const std::int32_t rowId = RowIdInRole(relationship, *role);
            if (rowId > 0 && std::find(begin(), end(), rowId) == end()) Add(rowId);
        }
    }
    // The start is worked out anew on each call, because adding an id can move the list from the
    // array to the vector. A pointer taken before an addition must not be used after it.
    const std::int32_t* begin() const noexcept { return m_more.empty() ? m_few : m_more.data(); }
    const std::int32_t* end() const noexcept { return begin() + m_count; }

private:
    void Add(std::int32_t rowId) {
        // The first four ids stay in the array. The fifth finds it full, so the four are copied to
        // the vector and the fifth is appended, making the count 5. From then on the vector is not
        // empty, which is what tells this method and begin() where the ids are.
        if (m_count < std::size(m_few) && m_more.empty()) {
            m_few[m_count++] = rowId;
            return;
        }
        if (m_more.empty()) m_more.assign(m_few, m_few + m_count);
        m_more.push_back(rowId);
        ++m_count;
    }
    std::int32_t m_few[4] = {};
    std::vector<std::int32_t> m_more;
    std::size_t m_count = 0;
};

// The row ids a relationship's data row holds in its roles, read from the readable version.
template <class Visit>
bool AnyRoleRow(const KivRelationshipType& type, const DataRow& row, DataRowVersion version, Visit&& visit) {
    for (const auto& role : type.RoleTypes()) {
        const Value rowId = row.Item(KivRoleTypeAccess::AsDataColumn(*role), version);
        // The walk ends at the first role for which the visitor returns true, and roles without an
        // integer value are passed over. A visitor that returns false every time is led through
        // all the roles, which the rejecting of deletions uses to load every role row.
        if (rowId.IsInteger() && visit(static_cast<std::int32_t>(rowId.GetInteger()))) return true;
    }
    return false;
}

}  // namespace

// ---- Deleted relationships -------------------------------------------------------------------------------

void KivDatabase::AddDeletedRelationship(std::int32_t relationshipId, const RelationshipPtr& relationship) {
    // Null and relationships of any other kind are ignored without an error. The static cast below
    // relies on this check, since it does not test the type itself.
    KivMemoryRelationship* memory = relationship ? KivRelationshipAccess::AsMemoryRelationship(*relationship) : nullptr;
    if (memory == nullptr) return;
    // If the id is already recorded, emplace leaves the earlier relationship in place and drops
    // the new one. Replacing it takes a removal first.
    m_deletedRelationships.emplace(relationshipId, std::static_pointer_cast<KivMemoryRelationship>(relationship));
}

std::shared_ptr<KivMemoryRelationship> KivDatabase::GetDeletedRelationship(std::int32_t relationshipId) const noexcept {
    auto found = m_deletedRelationships.find(relationshipId);
    return found != m_deletedRelationships.end() ? found->second : nullptr;
}

// Takes the relationship out of the deleted ones and gives it back with its data row restored, or
// returns null when the id is not recorded. Putting it back into its type's collection and
// restoring its row-relation entries are left to the caller.
std::shared_ptr<KivMemoryRelationship> KivDatabase::UndeleteRelationship(std::int32_t relationshipId) {
    auto found = m_deletedRelationships.find(relationshipId);
    if (found == m_deletedRelationships.end()) return nullptr;
    std::shared_ptr<KivMemoryRelationship> relationship = found->second;
    // A row that has left its table has no pending deletion to undo, so it is rejected only while
    // it still names a table.
    if (DataRow* row = KivRelationshipAccess::SharedDataRow(*relationship).get();
        row != nullptr && row->Table() != nullptr)
        row->RejectChanges();
    // The record goes last: if rejecting the row throws, the relationship can still be found among
    // the deleted ones. The copy of the shared pointer made above keeps the object alive past the
    // erase.
    m_deletedRelationships.erase(found);
    return relationship;
}

// ---- Reading from storage ---------------------------------------------------------------------------------

namespace {

// The order matters to the readers of these rows: they take position 0 as the row id, 1 as the
// relationship id and 2 as the type name.
std::vector<std::string> RowRelationColumns() {
    return {std::string(RR::ROWID), std::string(RR::RELATIONID), std::string(RR::RELATIONSHIPTYPENAME)};
}

// The ids in order, each once, cut into batches of at most `size`.
template <class Ids>
std::vector<KivRowIdArray> IdBatches(const Ids& ids, std::int32_t size) {
    std::vector<KivRowIdArray> batches;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t id : ids) {
        // Duplicates are dropped before the size is checked, so they take no room in a batch. With
        // a size of 2, the ids 5, 7, 5, 9 give the batches 5, 7 and 9. An empty input gives no
        // batches.
        if (!seen.insert(id).second) continue;
        if (batches.empty() || batches.back().Count() >= size) batches.emplace_back();
        batches.back().AddLast(id);
    }
    return batches;
}

}  // namespace

bool KivDatabase::TableHasRelationships(KivRelationshipType& type) {
    DbEngine::KivDbEngine* engine = DBEngine();
    if (engine == nullptr) return false;
    // The existence test has to come first, and the short circuit keeps the row test from being
    // made on a table that storage does not have yet.
    return engine->TableExists(KivRelationshipTypeAccess::PhysicalName(type)) &&
           engine->TableHasRows(KivRelationshipTypeAccess::PhysicalName(type));
}

std::shared_ptr<KivDirectRelationship> KivDatabase::ReadDirectRelationship(KivRelationshipType& type,
                                                                           std::int32_t relationshipId) {
    KivPersistentCache* storage = PersistentCache();
    // Each of these conditions gives null before storage is asked: no cache, a cache without an
    // engine, an id that is not positive, or a disposed type.
    if (storage == nullptr || !storage->HasEngine() || relationshipId <= 0 || type.IsDisposed()) return nullptr;
    return storage->GetRelationship(type, relationshipId, true);
}

std::vector<std::shared_ptr<KivDirectRelationship>> KivDatabase::ReadRelationshipsInRole(KivRoleType&, const KivRowIdArray&) {
    // Only the persistent local cache answers these lookups; every other database finds a row's
    // relationships through the role indexes of the rows it has loaded.
    return {};
}

void KivDatabase::LoadRowRelations(std::int32_t rowId) { LoadRowRelations(KivRowIdArray{rowId}); }

// Brings the stored entries of the given rows into the entries table and the map. Only the entries
// are loaded here; the relationships they name are read by LoadKivRelationships, which finds them
// through the map and so has to run afterwards.
void KivDatabase::LoadRowRelations(const KivRowIdArray& rowIds) {
    DbEngine::KivDbEngine* engine = DBEngine();
    DataTable* entries = GetRowRelationsTable();
    if (rowIds.Empty() || entries == nullptr) return;
    KivRowRelationMap& rowRelations = *m_rowrelations;
    if (engine != nullptr) {
        auto reader = engine->GetReader(IS::ROWRELATIONS, RR::ROWID, &rowIds, nullptr, RowRelationColumns(), false, {});
        std::vector<Value> values(3);
        while (reader && reader->Read()) {
            reader->GetValues(values);
            // An entry without both ids cannot be placed in the map, so it is skipped and the
            // reading goes on.
            if (!values[0].IsInteger() || !values[1].IsInteger()) continue;
            const auto rowId = static_cast<std::int32_t>(values[0].GetInteger());
            const auto relationshipId = static_cast<std::int32_t>(values[1].GetInteger());
            // An entry the map already holds in a live state is kept as it is. One that is
            // missing, pending deletion or out of its table goes on to the load, and
            // AddRowRelation then refuses it if it still counts as deleted, so a pending deletion
            // does not come back through the map.
            if (KivRowRelationMap::Entries* held = rowRelations.Find(rowId))
                if (auto entry = held->find(relationshipId);
                    entry != held->end() && entry->second->Table() != nullptr && !IsGone(*entry->second))
                    continue;
            AddRowRelation(rowId, entries->LoadDataRow(values, Data::LoadOption::PreserveChanges));
        }
    }
    // Every requested id is noted, including those for which storage had no entry. Otherwise
    // EnsureRowRelationsLoaded would ask storage again on each call for a row that has no
    // relationships.
    for (std::int32_t rowId : rowIds) rowRelations.NoteLoaded(rowId);
}

void KivDatabase::EnsureRowRelationsLoaded(std::int32_t rowId) {
    // Does nothing without an engine, when the row's entries were loaded before, or when the row
    // itself is not in memory. In the last case the row is not noted as loaded, so a later call,
    // made once the row is there, still reads its entries.
    if (DBEngine() == nullptr || m_rowrelations->IsLoaded(rowId) || !IsBaseRowLoaded(rowId)) return;
    const KivRowIdArray ids{rowId};
    // The order is needed: the second call walks the map that the first one fills, and would find
    // no relationships to load if it came first.
    LoadRowRelations(ids);
    LoadKivRelationships(ids);
}

// Reads the records into the type's data table only. They become relationships when the caller
// passes the same ids to Initialize, so the two steps belong together.
void KivDatabase::ReadRelationshipRecords(KivRelationshipType& type, const KivRowIdArray& relationshipIds) {
    DbEngine::KivDbEngine* engine = DBEngine();
    if (engine == nullptr || relationshipIds.Empty()) return;
    DataTable& table = KivRelationshipTypeAccess::AsDataTable(type);
    const std::vector<std::string>& selectList = KivRelationshipTypeAccess::SelectListColumns(type);
    // A single id uses the engine's reader for one row, and several ids go as one list. Both
    // readers return the columns in the order of the select list, which the copying below depends
    // on.
    std::unique_ptr<Data::Client::DbDataReader> reader =
        relationshipIds.Count() == 1 ? engine->GetRowReader(KivRelationshipTypeAccess::PhysicalName(type), RT::KIVID,
                                                            relationshipIds.First(), selectList)
                                     : engine->GetReader(KivRelationshipTypeAccess::PhysicalName(type), RT::KIVID,
                                                         &relationshipIds, nullptr, selectList, false, {});
    // The select list can leave out columns not stored yet: values go to their table positions.
    std::vector<std::int32_t> ordinals;
    ordinals.reserve(selectList.size());
    for (const std::string& name : selectList) ordinals.push_back(KivRelationshipTypeAccess::GetColumnOrdinal(type, name));
    std::vector<Value> values(selectList.size());
    // The record is as wide as the table and is reused for every row. If the table has four
    // columns and the select list maps to positions 0, 1 and 3, position 2 keeps its empty value
    // throughout, while the other three are overwritten for each row read.
    std::vector<Value> record(table.Columns().Count());
    while (reader && reader->Read()) {
        reader->GetValues(values);
        for (std::size_t i = 0; i < values.size(); ++i) record[static_cast<std::size_t>(ordinals[i])] = std::move(values[i]);
        table.LoadDataRow(record, Data::LoadOption::PreserveChanges);
    }
    if (reader) reader->Close();
}

// A null list asks for every stored relationship of the type, while an empty list asks for none.
// In both cases those already loaded are left out, so their objects and any pending changes are
// not touched.
void KivDatabase::FillKivRelationship(KivRelationshipType& type, const std::vector<std::int32_t>* relationshipIds) {
    DbEngine::KivDbEngine* engine = DBEngine();
    if (engine == nullptr || type.IsDisposed()) return;
    KivRelationships& relationships = type.Relationships();
    std::vector<std::int32_t> wanted;
    if (relationshipIds != nullptr) {
        for (std::int32_t id : *relationshipIds)
            if (id > 0 && !KivRelationshipsAccess::IsLoaded(relationships, id)) wanted.push_back(id);
    } else if (engine->TableExists(KivRelationshipTypeAccess::PhysicalName(type))) {
        // Only the ids are read in this pass. The full records follow in batches, and only for the
        // relationships that are not in memory yet.
        auto reader = engine->GetReader(KivRelationshipTypeAccess::PhysicalName(type), RT::KIVID, nullptr, nullptr,
                                        {std::string(RT::KIVID)}, false, {});
        while (reader && reader->Read()) {
            const Value id = reader->GetValue(0);
            if (id.IsInteger() &&
                !KivRelationshipsAccess::IsLoaded(relationships, static_cast<std::int32_t>(id.GetInteger())))
                wanted.push_back(static_cast<std::int32_t>(id.GetInteger()));
        }
    }
    if (wanted.empty()) return;
    std::vector<std::int32_t> loaded;
    // The records are read in batches of at most PrefetchSize ids, and the ids are gathered so
    // that the collection is set up once, after all the records are in the table. Duplicate ids in
    // the request disappear here too.
    for (const KivRowIdArray& batch : IdBatches(wanted, PrefetchSize)) {
        ReadRelationshipRecords(type, batch);
        loaded.insert(loaded.end(), batch.begin(), batch.end());
    }
    KivRelationshipsAccess::Initialize(relationships, loaded);
}

KivDatabase::RelationshipList KivDatabase::SelectRelationshipRows(KivRelationshipType&, const std::vector<std::int32_t>*,
                                                                  bool) {
    // The persistent local cache's reading; without it relationships are cached and selected in memory.
    return {};
}

// ---- The row-relation map -----------------------------------------------------------------------------------

void KivDatabase::AddRowRelation(std::int32_t rowId, const std::shared_ptr<DataRow>& entry) {
    // Entries that are null, deleted or detached do not enter the map. The check also protects the
    // next line, which reads the current version and goes through the entry's table.
    if (!entry || IsGone(*entry)) return;
    const std::int32_t relationshipId = IdValue(*entry, entry->Table()->Columns()[RR::RELATIONID], DataRowVersion::Current);
    m_rowrelations->Add(rowId, relationshipId, entry);
}

// Returns a list of its own, not a view of the map. Callers may therefore delete entries or change
// the map while they walk the result, as RemoveCachedRowRelationships does with the entries.
std::vector<std::shared_ptr<DataRow>> KivDatabase::GetRowRelations(std::int32_t rowId) const {
    std::vector<std::shared_ptr<DataRow>> entries;
    const KivRowRelationMap::Entries* found = m_rowrelations->Find(rowId);
    if (found == nullptr) return entries;
    entries.reserve(found->size());
    // The map can still hold entries whose deletion is pending or whose row has left the table,
    // since they are cleared only when the change is accepted or rejected. They are filtered out
    // here, so callers see live entries only.
    for (const auto& [relationshipId, entry] : *found)
        if (entry->Table() != nullptr && !IsGone(*entry)) entries.push_back(entry);
    return entries;
}

void KivDatabase::ClearRowRelationEntry(std::int32_t rowId, std::int32_t relationshipId) noexcept {
    m_rowrelations->Remove(rowId, relationshipId);
}

void KivDatabase::ClearRowRelaionEntry(std::int32_t rowId) noexcept { m_rowrelations->Remove(rowId); }

// Tells InsertRowRelations whether the map already had a usable entry for this row and
// relationship. On false the caller has to make one.
bool KivDatabase::UndeleteRowRelations(std::int32_t rowId, std::int32_t relationshipId) {
    KivRowRelationMap::Entries* found = m_rowrelations->Find(rowId);
    if (found == nullptr) return false;
    auto entry = found->find(relationshipId);
    if (entry == found->end()) return false;
    DataRow& row = *entry->second;
    // An entry that has left its table cannot be brought back. It is dropped from the map so that
    // the new entry the caller makes can take its place.
    if (row.Table() == nullptr || row.RowState() == DataRowState::Detached) {
        ClearRowRelationEntry(rowId, relationshipId);
        return false;
    }
    if (row.RowState() != DataRowState::Unchanged) row.RejectChanges();
    return true;
}

// Makes one entry for each distinct row in the relationship's roles. A relationship whose two
// roles both hold row 12 gets a single entry, because the row id and relationship id together
// identify it.
void KivDatabase::InsertRowRelations(KivRelationship& relationship, bool freshId) {
    DataTable* entries = GetRowRelationsTable();
    KivRelationshipType* type = relationship.RelationshipType();
    if (entries == nullptr || type == nullptr) return;
    const std::int32_t relationshipId = relationship.RelationshipId();
    const Value typeName(type->Name());
    for (std::int32_t rowId : DistinctRoleRows(relationship)) {
        const Value values[] = {Value(static_cast<std::int64_t>(rowId)), Value(static_cast<std::int64_t>(relationshipId)),
                                typeName};
        // The caller promises with freshId that the id was never used, so no earlier entry can
        // exist and the lookups are skipped. Passing true for an id that already has entries would
        // try to add a second row with the same pair of ids.
        if (freshId) {
            m_rowrelations->Add(rowId, relationshipId, entries->Rows().Add(values));
            continue;
        }
        if (UndeleteRowRelations(rowId, relationshipId)) continue;
        std::shared_ptr<DataRow> entry = entries->LoadDataRow(values, Data::LoadOption::PreserveChanges);
        // The two tests run in this order for a reason: an entry pending deletion is first
        // restored, and if that leaves it unchanged it is then marked as new, like an entry that
        // was just loaded. Without that mark it would not count as a change and would not be
        // written.
        if (entry->RowState() == DataRowState::Deleted) entry->RejectChanges();
        if (entry->RowState() == DataRowState::Unchanged) entry->SetAdded();
        if (!IsGone(*entry)) m_rowrelations->Add(rowId, relationshipId, std::move(entry));
    }
}

// Marks the entries of the relationship's role rows as deleted. Stored entries stay in the table
// and the map until AcceptRowRelationChanges removes them from both, which lets a reject restore
// them.
void KivDatabase::RemoveRowRelations(KivRelationship& relationship) {
    DataTable* entries = GetRowRelationsTable();
    KivRelationshipType* type = relationship.RelationshipType();
    if (entries == nullptr || type == nullptr) return;
    const std::int32_t relationshipId = relationship.RelationshipId();
    for (std::int32_t rowId : DistinctRoleRows(relationship)) {
        std::shared_ptr<DataRow> entry = entries->Rows().Find(static_cast<std::int64_t>(rowId), relationshipId);
        if (!entry) {
            // Not loaded yet: load it, so that its deletion is written.
            const Value values[] = {Value(static_cast<std::int64_t>(rowId)), Value(static_cast<std::int64_t>(relationshipId)),
                                    Value(type->Name())};
            entry = entries->LoadDataRow(values, Data::LoadOption::PreserveChanges);
            AddRowRelation(rowId, entry);
        }
        // An entry already deleted or detached is not deleted a second time.
        if (!IsGone(*entry)) entry->Delete();
        // A new entry deleted again has left the table.
        if (entry->RowState() == DataRowState::Detached) ClearRowRelationEntry(rowId, relationshipId);
    }
}

void KivDatabase::FillRowRelationMap() {
    // The map is emptied first and then rebuilt from the table alone. Entries pending deletion are
    // not put back, so the rebuilt map holds live entries only.
    m_rowrelations->ClearEntries();
    DataTable* entries = GetRowRelationsTable();
    if (entries == nullptr) return;
    for (const auto& entry : entries->Rows())
        if (!IsGone(*entry)) AddRowRelation(IdValue(*entry, RR::ROWID, DataRowVersion::Current), entry);
}

// Looks only at the rows in memory, over all relationship types, and gives 0 when there are none.
// An unreadable id counts as -1 and so cannot raise the result.
std::int32_t KivDatabase::HighestRelationshipId() const {
    std::int32_t highest = 0;
    for (const auto& type : m_rtypecoll)
        for (const auto& row : KivRelationshipTypeAccess::AsDataTable(*type).Rows()) {
            // Rows pending deletion are counted as well, through their original values, since they
            // have no current ones. If the rows 4 and 9 are loaded and 9 is deleted but not
            // accepted, the result is still 9.
            const DataRowVersion version = row->RowState() == DataRowState::Deleted ? DataRowVersion::Original
                                                                                    : DataRowVersion::Current;
            highest = std::max(highest, IdValue(*row, RT::KIVID, version));
        }
    return highest;
}

void KivDatabase::ForgetRelationshipsOfType(const KivRelationshipType& type) noexcept {
    // This compares the type objects by address, whereas the entries below know their type only by
    // name and are compared through CompareIdentifiers.
    std::erase_if(m_deletedRelationships, [&](const auto& entry) { return entry.second->RelationshipType() == &type; });
    DataTable* entries = m_dataSet ? m_dataSet->Tables().Find(IS::ROWRELATIONS) : nullptr;
    if (entries == nullptr) return;
    try {
        // Only new and deleted entries are rolled back here; unchanged ones are not part of the
        // selection.
        for (const auto& entry : entries->Select({}, DataRowState::Added | DataRowState::Deleted)) {
            const DataRowVersion version =
                entry->RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current;
            const Value typeName = entry->Item(RR::RELATIONSHIPTYPENAME, version);
            if (!typeName.IsString() || CompareIdentifiers(typeName.GetString(), type.Name()) != 0) continue;
            // The ids are read before the reject. Rejecting changes the entry's state, and the
            // version chosen above might then no longer be readable.
            ClearRowRelationEntry(IdValue(*entry, RR::ROWID, version), IdValue(*entry, RR::RELATIONID, version));
            entry->RejectChanges();
        }
    } catch (...) {
        // What could not be rolled back stays pending; the drop itself has happened.
        Common::TraceSwallowedException();
    }
}

// ---- Relationships of rows --------------------------------------------------------------------------------------

KivDatabase::RelationshipList KivDatabase::SelectRowRelationshipsInMemory(std::int32_t rowId) {
    RelationshipList found;
    for (const auto& entry : GetRowRelations(rowId)) {
        const Value typeName = (*entry)[RR::RELATIONSHIPTYPENAME];
        KivRelationshipType* type = typeName.IsString() ? m_rtypecoll.Find(typeName.GetString()) : nullptr;
        if (type == nullptr || type->IsDisposed()) continue;
        if (auto relationship = type->Relationships().Find(IdValue(*entry, RR::RELATIONID, DataRowVersion::Current)))
            found.push_back(std::move(relationship));
    }
    return found;
}

KivDatabase::RelationshipList KivDatabase::SelectRowRelationships(std::int32_t rowId) {
    // A row that cannot be loaded has no relationships to give. Loading it first also matters for
    // the next call, which does nothing for a row that is not in memory.
    if (!LoadBaseRow(rowId)) return {};
    EnsureRowRelationsLoaded(rowId);
    return SelectRowRelationshipsInMemory(rowId);
}

// Works in two passes: memory answers first, with its pending changes, and storage adds the
// relationships memory did not give. If memory gives 7 and storage lists 7, 9 and 9, the result is
// 7 and 9. Rows that are not loaded are answered by storage alone.
KivDatabase::RelationshipList KivDatabase::SelectRowRelationships(const KivRowIdArray& rowIds, bool synchronize) {
    RelationshipList found;
    if (rowIds.Empty()) return found;
    std::unordered_set<std::int32_t> answered;
    const auto add = [&](RelationshipPtr relationship) {
        const std::int32_t id = relationship->RelationshipId();
        // Ids are unique across the types: they come from one counter.
        if (answered.insert(id).second) found.push_back(std::move(relationship));
    };
    for (std::int32_t rowId : rowIds) {
        if (!IsBaseRowLoaded(rowId)) continue;
        for (auto& relationship : SelectRowRelationshipsInMemory(rowId)) add(std::move(relationship));
    }
    DbEngine::KivDbEngine* engine = DBEngine();
    if (engine == nullptr) return found;
    // Ids met in storage are kept apart from those already answered. Were they put into the
    // answered set at once, the add at the end would take the selected relationships for
    // duplicates and drop them.
    std::unordered_set<std::int32_t> met;
    std::vector<std::pair<KivRelationshipType*, std::vector<std::int32_t>>> byType;
    for (const KivRowIdArray& batch : IdBatches(rowIds, RowRelationBatchSize)) {
        auto reader = engine->GetReader(IS::ROWRELATIONS, RR::ROWID, &batch, nullptr, RowRelationColumns(), false, {});
        while (reader && reader->Read()) {
            const Value id = reader->GetValue(1);
            const Value typeName = reader->GetValue(2);
            if (!id.IsInteger() || !typeName.IsString()) continue;
            const auto relationshipId = static_cast<std::int32_t>(id.GetInteger());
            // Storage can still list a relationship whose deletion is only pending in memory, so
            // it is held back here. The test of the met ids stays last because it also records the
            // id.
            if (IsRelationshipDeleted(relationshipId) || answered.contains(relationshipId) || !met.insert(relationshipId).second)
                continue;
            KivRelationshipType* type = m_rtypecoll.Find(typeName.GetString());
            if (type == nullptr || type->IsDisposed()) continue;
            // The groups are kept in a vector so that the types are selected in the order in which
            // they were first met, and each type is asked once for all its ids. The search is
            // linear in the number of types met.
            auto group = std::find_if(byType.begin(), byType.end(), [&](const auto& entry) { return entry.first == type; });
            if (group == byType.end()) group = byType.insert(byType.end(), {type, {}});
            group->second.push_back(relationshipId);
        }
    }
    // Without an engine the method has returned before this point, so only ids read from storage
    // are selected here.
    for (auto& [type, ids] : byType)
        for (auto& relationship : type->Select(ids, synchronize)) add(std::move(relationship));
    return found;
}

// Loads the relationships named by the entries in the map, grouped by type. Rows that are not in
// memory are skipped, and entries not loaded yet are not seen, so LoadRowRelations must come
// first.
void KivDatabase::LoadKivRelationships(const KivRowIdArray& rowIds) {
    std::unordered_map<KivRelationshipType*, std::vector<std::int32_t>> byType;
    for (std::int32_t rowId : rowIds) {
        if (!IsBaseRowLoaded(rowId)) continue;
        for (const auto& entry : GetRowRelations(rowId)) {
            const Value typeName = (*entry)[RR::RELATIONSHIPTYPENAME];
            KivRelationshipType* type = typeName.IsString() ? m_rtypecoll.Find(typeName.GetString()) : nullptr;
            if (type == nullptr || type->IsDisposed()) continue;
            const std::int32_t relationshipId = IdValue(*entry, RR::RELATIONID, DataRowVersion::Current);
            // A relationship between two of the requested rows is collected twice, once from each
            // row's entries. IdBatches removes the repetition before anything is read.
            if (!KivRelationshipsAccess::IsLoaded(type->Relationships(), relationshipId))
                byType[type].push_back(relationshipId);
        }
    }
    for (auto& [type, ids] : byType) {
        for (const KivRowIdArray& batch : IdBatches(ids, PrefetchSize)) {
            ReadRelationshipRecords(*type, batch);
            const std::vector<std::int32_t> loaded(batch.begin(), batch.end());
            KivRelationshipsAccess::Initialize(type->Relationships(), loaded);
        }
    }
}

// Takes the row's unchanged entries, and the relationships nobody else in memory needs, out of the
// cache. Nothing is deleted in storage.
void KivDatabase::RemoveCachedRowRelationships(std::int32_t rowId) {
    for (const auto& entry : GetRowRelations(rowId)) {
        // An entry with a pending change stays in the table, so that the change can still be
        // written.
        if (entry->RowState() != DataRowState::Unchanged) continue;
        const Value typeName = (*entry)[RR::RELATIONSHIPTYPENAME];
        KivRelationshipType* type = typeName.IsString() ? m_rtypecoll.Find(typeName.GetString()) : nullptr;
        const std::int32_t relationshipId = IdValue(*entry, RR::RELATIONID, DataRowVersion::Current);
        if (type != nullptr && !type->IsDisposed()) {
            std::shared_ptr<KivMemoryRelationship> cached =
                KivRelationshipsAccess::ShareCached(type->Relationships(), relationshipId);
            // A relationship with pending changes stays, so that nothing unsaved is lost.
            if (cached && cached->RelationshipState() == DataRowState::Unchanged) {
                // A relationship is shared by all its role rows. If row 12 leaves and row 30, in
                // the other role, is still loaded, the relationship stays; it goes when no other
                // role row is in memory.
                bool otherRowCached = false;
                for (std::int32_t other : KivRelationshipAccess::RoleRowIds(*cached))
                    if (other != rowId && IsBaseRowLoaded(other)) otherRowCached = true;
                if (!otherRowCached) {
                    KivRelationshipsAccess::RemoveItem(type->Relationships(), *cached);
                    KivRelationshipAccess::RemoveFromCache(*cached);
                }
            }
        }
        // Deleting and accepting at once takes the entry out of the table with no deletion left
        // pending. Without the accept, the next save would see a change and could remove the entry
        // from storage.
        entry->Delete();
        if (entry->Table() != nullptr) entry->AcceptChanges();
    }
    ClearRowRelaionEntry(rowId);
    // Forgetting the loaded mark makes EnsureRowRelationsLoaded read the entries again when the
    // row comes back. If the mark stayed, the row would seem to have no relationships.
    m_rowrelations->ForgetLoaded(rowId);
}

// ---- Accepting ----------------------------------------------------------------------------------------------------

void KivDatabase::SaveRelationships(KivRelationshipType& type, const KivRowIdSet& rowIdSet, KivRowIdFlatSet& relationshipSet,
                                    std::vector<std::int32_t>& deletedList, ValueMarks& timestampMarks,
                                    std::vector<std::shared_ptr<DataRow>>& saved) {
    DataTable& table = KivRelationshipTypeAccess::AsDataTable(type);
    // An empty set takes nothing; it does not stand for all rows.
    if (!table.HasChanges() || rowIdSet.empty()) return;
    KivTable* base = PrincipalBaseTable();
    const auto inSet = [&](std::int32_t rowId) { return rowIdSet.find(rowId) != rowIdSet.end(); };
    // A new row the accept does not take keeps the relationships it plays a role in pending.
    const auto cachedNew = [&](std::int32_t rowId) {
        KivTableRow* row = base != nullptr ? KivRowsAccess::FindCachedRow(base->Rows(), rowId) : nullptr;
        return row != nullptr && row->RowState() == DataRowState::Added;
    };
    // A new or modified relationship is taken when a role row is in the set and no role row is a
    // new row outside it; each role row is looked up once.
    const auto takes = [&](const DataRow& row) {
        // With row 10 in the set and row 25 new and outside it, the relationship is refused,
        // because it would be stored before one of its rows. If row 25 is already stored, it is
        // taken. A relationship with no role row in the set is not taken.
        bool inside = false;
        for (const auto& role : type.RoleTypes()) {
            const Value value = row.Item(KivRoleTypeAccess::AsDataColumn(*role), DataRowVersion::Current);
            if (!value.IsInteger()) continue;
            const auto rowId = static_cast<std::int32_t>(value.GetInteger());
            if (inSet(rowId))
                inside = true;
            else if (cachedNew(rowId))
                return false;
        }
        return inside;
    };
    const Data::DataColumn& idColumn = table.Columns()[RT::KIVID];
    // The changed rows are gathered once, in table order, each with its id and state as it was
    // read; the new and modified ones are written before the deleted ones.
    struct Taken {
        std::int32_t Id;
        DataRowState State;
    };
    std::vector<Taken> taken;
    taken.reserve(table.ChangedRowCount());
    // The filter also fills the taken list, adding to it exactly when it returns true. This keeps
    // position i of both lists on the same row, so a new condition must return false before
    // anything is pushed.
    std::vector<std::shared_ptr<DataRow>> rows = table.Select(
        DataRowState::Added | DataRowState::Modified | DataRowState::Deleted, [&](const DataRow& row) {
            const DataRowState state = row.RowState();
            if (state == DataRowState::Deleted) {
                // A deletion needs only one role row in the set. Unlike a new relationship it does
                // not wait for the other rows, and its roles are read from the original version.
                if (!AnyRoleRow(type, row, DataRowVersion::Original, inSet)) return false;
                taken.push_back({IdValue(row, idColumn, DataRowVersion::Original), state});
                return true;
            }
            if (!takes(row)) return false;
            taken.push_back({IdValue(row, idColumn, DataRowVersion::Current), state});
            return true;
        });
    // The list may already hold rows saved earlier by the caller. This position marks where the
    // rows of this type begin, so that only they are written below.
    const std::size_t first = saved.size();
    saved.reserve(first + rows.size());
    relationshipSet.Reserve(relationshipSet.Size() + rows.size());
    std::size_t modified = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (taken[i].State == DataRowState::Deleted) continue;
        if (taken[i].State == DataRowState::Modified) ++modified;
        relationshipSet.Insert(taken[i].Id);
        saved.push_back(std::move(rows[i]));
    }
    // The first loop has moved its rows out, leaving null pointers behind. The state is therefore
    // taken from the recorded list and not from the row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (taken[i].State != DataRowState::Deleted) continue;
        relationshipSet.Insert(taken[i].Id);
        deletedList.push_back(taken[i].Id);
        saved.push_back(std::move(rows[i]));
    }
    // The span is made only now, after all the additions, because a growing vector would leave an
    // earlier one pointing at freed memory.
    const auto written = std::span<const std::shared_ptr<DataRow>>(saved).subspan(first);
    // Without an engine nothing is written, but the id set, the deleted ids and the saved rows are
    // already filled, so the accepting steps can still work from them.
    if (written.empty() || !HasEngine()) return;

    // The indexes are made only when the call for the physical table returns true.
    if (CreatePhysicalTable(type.Name(), table, nullptr, false)) CreateRelationshipIndexes(type);
    DataTable* tombstones = m_dataSet->Tables().Find(IS::TOMBSTONE);
    // A relationship's tombstone names its type, so the type's own name is what is tracked.
    const bool tracked = tombstones != nullptr && CreatingTombstones() && TrackingConcreteTableTombstone(type.Name());
    // The time is taken once, so all the modified relationships of this save carry the same
    // timestamp.
    const std::int64_t now = Data::DateTime::UtcNow().Ticks();
    // Without tombstones only the modified rows need a look.
    for (const auto& row : tracked || modified > 0 ? written : std::span<const std::shared_ptr<DataRow>>()) {
        switch (row->RowState()) {
            case DataRowState::Modified:
                // The previous timestamp is noted together with its row before it is overwritten;
                // afterwards it could not be read from the current values. The stamping also has
                // to come before the rows are written, or storage would get the old value.
                timestampMarks.emplace_back(row, (*row)[RT::TIMESTAMP]);
                row->SetItem(RT::TIMESTAMP, Value(now));
                break;
            case DataRowState::Deleted:
                if (tracked)
                    if (const Value guid = row->Item(RT::KIVGUID, DataRowVersion::Original); guid.Kind() == Data::ValueKind::Guid)
                        AddTombstoneRow(*tombstones, guid.GetGuid(), type.Name());
                break;
            case DataRowState::Added:
                // A relationship added under an id that has a tombstone exists again, so its
                // tombstone is removed. Otherwise storage would hold the relationship and a record
                // of its deletion at the same time.
                if (tracked)
                    if (const Value guid = (*row)[RT::KIVGUID]; guid.Kind() == Data::ValueKind::Guid)
                        DeleteTombstoneRow(*tombstones, guid.GetGuid());
                break;
            default: break;
        }
    }
    // New and modified rows stand before deleted ones in this span. The tombstones are written
    // afterwards, from the changes gathered in the loop above.
    WriteRows(table, written);
    if (tracked && tombstones->HasChanges()) {
        WriteTableChanges(*tombstones, tombstones->Select({}, DataRowState::Added | DataRowState::Deleted));
        // The in-memory table holds the tombstone changes of one write only.
        tombstones->AcceptChanges();
        tombstones->Clear();
    }
    if (KivRelationshipTypeAccess::WasLastSyncDateTimeChanged(type)) {
        KivRelationshipTypeAccess::SetLastSyncDateTime(type, Data::DateTime::UtcNow());
        KivRelationshipTypeAccess::ClearLastSyncDateTimeChanged(type);
    }
}

void KivDatabase::MarkRowWithPendingRelationships(std::int32_t rowId) {
    // The map is read directly and not through GetRowRelations, because that method leaves out
    // deleted entries, and a deleted relationship is a pending change of the row too.
    const KivRowRelationMap::Entries* found = m_rowrelations->Find(rowId);
    if (found == nullptr) return;
    for (const auto& [relationshipId, entry] : *found) {
        const Value typeName = entry->Table() != nullptr ? entry->Item(RR::RELATIONSHIPTYPENAME, entry->RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current) : Value();
        KivRelationshipType* type = typeName.IsString() ? m_rtypecoll.Find(typeName.GetString()) : nullptr;
        std::shared_ptr<KivMemoryRelationship> relationship;
        if (type != nullptr && !type->IsDisposed())
            relationship = KivRelationshipsAccess::ShareCached(type->Relationships(), relationshipId);
        // A deleted relationship may no longer be in its type's collection, so the deleted ones
        // are searched next. The same search serves entries whose type name no longer leads to a
        // usable type.
        if (!relationship) relationship = GetDeletedRelationship(relationshipId);
        if (!relationship) continue;
        const DataRowState state = relationship->RelationshipState();
        // One pending relationship is enough, so the search ends at the first. The row may be
        // missing, in which case nothing is marked.
        if (state == DataRowState::Added || state == DataRowState::Modified || state == DataRowState::Deleted) {
            if (RowPtr row = GetRow(rowId)) row->SetModified();
            return;
        }
    }
}

namespace {

// The version a changed row's id is read from: deleted rows have only their original values.
DataRowVersion ReadableVersion(const DataRow& row) noexcept {
    return row.RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current;
}

// How far ahead walks over the saved rows ask for the rows they reach next: each row is a
// separate allocation, and the walk would otherwise wait for each one in turn.
constexpr std::size_t kRowsAhead = 8;

// Unchanged and detached rows are not pending. The accepting methods use this to pass over saved
// rows that were settled in the meantime.
bool IsPending(const DataRow& row) noexcept {
    const DataRowState state = row.RowState();
    return state == DataRowState::Added || state == DataRowState::Modified || state == DataRowState::Deleted;
}

}  // namespace

void KivDatabase::AcceptRelationshipChanges(KivRelationshipType& type, const KivRowIdSet& rowIdSet,
                                            const KivRowIdFlatSet& relationshipSet,
                                            std::span<const std::shared_ptr<DataRow>> saved) {
    // Either set being empty ends the call, so neither can be left empty to mean everything.
    if (rowIdSet.empty() || relationshipSet.Empty()) return;
    DataTable& table = KivRelationshipTypeAccess::AsDataTable(type);
    if (!table.HasChanges()) return;
    const Data::DataColumn& idColumn = table.Columns()[RT::KIVID];
    const auto chosen = [&](const DataRow& row, DataRowVersion version) {
        return relationshipSet.Contains(IdValue(row, idColumn, version));
    };
    // Accepted together, so that the table can forget its changed rows at once when they are all
    // of them; the saved rows are distinct.
    std::vector<DataRow*> accepted;
    accepted.reserve(saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        // The check keeps the look ahead inside the list: with 20 saved rows the last request is
        // made at position 11, for row 19. The prefetch is only a hint and has no effect on the
        // result.
        if (i + kRowsAhead < saved.size()) __builtin_prefetch(saved[i + kRowsAhead].get());
        DataRow& row = *saved[i];
        // The saved list can hold rows of other tables, which are passed over. The state is tested
        // before the id is read, since a detached row has no current version to read it from.
        if (row.Table() == &table && IsPending(row) && chosen(row, ReadableVersion(row))) accepted.push_back(&row);
    }
    if (!accepted.empty()) table.AcceptRows(accepted);
    if (!table.HasChanges()) return;
    // Changed rows that were not in the saved list but whose relationship is in the set are
    // accepted here. When the saved rows were all the changes, the return above has already
    // skipped these selections.
    for (const auto& row : table.Select({}, DataRowState::Added | DataRowState::Modified))
        if (chosen(*row, DataRowVersion::Current)) row->AcceptChanges();
    // Deleted rows need a pass of their own because their ids can be read only from the original
    // version.
    for (const auto& row : table.Select({}, DataRowState::Deleted))
        if (chosen(*row, DataRowVersion::Original)) row->AcceptChanges();
}

void KivDatabase::AcceptRowRelationChanges(const KivRowIdSet& rowIdSet, const KivRowIdFlatSet& relationshipSet,
                                           std::span<const std::shared_ptr<DataRow>> saved) {
    DataTable* entries = GetRowRelationsTable();
    if (rowIdSet.empty() || relationshipSet.Empty() || entries == nullptr || !entries->HasChanges()) return;
    const Data::DataColumn& rowIdColumn = entries->Columns()[RR::ROWID];
    const Data::DataColumn& relIdColumn = entries->Columns()[RR::RELATIONID];
    const auto chosen = [&](const DataRow& row, DataRowVersion version) {
        return relationshipSet.Contains(IdValue(row, relIdColumn, version));
    };
    // A deleted entry leaves the table and the map together.
    const auto acceptDeleted = [&](DataRow& entry) {
        // Both ids are read before the accept. Accepting a deleted entry detaches it, and its
        // values are then gone, so the map could not be cleared afterwards.
        const std::int32_t rowId = IdValue(entry, rowIdColumn, DataRowVersion::Original);
        const std::int32_t relationshipId = IdValue(entry, relIdColumn, DataRowVersion::Original);
        entry.AcceptChanges();
        ClearRowRelationEntry(rowId, relationshipId);
    };
    // The new and modified entries are accepted together, after the deleted ones, so that the
    // table can forget its changed rows at once when they are all of them.
    std::vector<DataRow*> accepted;
    accepted.reserve(saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (i + kRowsAhead < saved.size()) __builtin_prefetch(saved[i + kRowsAhead].get());
        DataRow& entry = *saved[i];
        // Choosing goes by the relationship alone, not by the row: when relationship 40 joins rows
        // 12 and 30, both of its entries are accepted even if only row 12 was in the accepted set.
        if (entry.Table() != entries || !IsPending(entry) || !chosen(entry, ReadableVersion(entry))) continue;
        if (entry.RowState() == DataRowState::Deleted)
            acceptDeleted(entry);
        else
            accepted.push_back(&entry);
    }
    // If the saved entries are a new A, a deleted B and a new C, B is accepted during the loop,
    // and A and C together here.
    if (!accepted.empty()) entries->AcceptRows(accepted);
    if (!entries->HasChanges()) return;
    for (const auto& entry : entries->Select({}, DataRowState::Added | DataRowState::Modified))
        if (chosen(*entry, DataRowVersion::Current)) entry->AcceptChanges();
    // Deletions of chosen relationships that were not in the saved list go through the same step,
    // so the map loses them as well.
    for (const auto& entry : entries->Select({}, DataRowState::Deleted))
        if (chosen(*entry, DataRowVersion::Original)) acceptDeleted(*entry);
}

// ---- Rejecting -------------------------------------------------------------------------------------------------------

void KivDatabase::RejectRelationshipChanges(const KivRowIdSet& rowIdSet) {
    // Undoes the pending changes of every relationship with a role row in the set. This has to
    // come before RejectRowRelationChanges, which restores a deleted entry only when its
    // relationship can be found again.
    if (rowIdSet.empty()) return;
    KivTable* base = PrincipalBaseTable();
    const auto inSet = [&](std::int32_t rowId) { return rowIdSet.find(rowId) != rowIdSet.end(); };
    for (const auto& type : m_rtypecoll) {
        DataTable& table = KivRelationshipTypeAccess::AsDataTable(*type);
        if (type->IsDisposed() || !table.HasChanges()) continue;
        KivRelationships& relationships = type->Relationships();
        for (const auto& row : table.Select({}, DataRowState::Added | DataRowState::Modified)) {
            if (!AnyRoleRow(*type, *row, DataRowVersion::Current, inSet)) continue;
            const std::int32_t id = IdValue(*row, RT::KIVID, DataRowVersion::Current);
            std::shared_ptr<KivMemoryRelationship> cached = KivRelationshipsAccess::ShareCached(relationships, id);
            // The relationship leaves the collection while its row still has the changed values
            // and returns after the old ones are back. If a role was changed from row 5 to row 8,
            // it is removed under 8 and added again under 5.
            if (cached) KivRelationshipsAccess::RemoveItem(relationships, *cached);
            // A new relationship disappears; a modified one gets its accepted values back, so
            // that the accept closing the reject writes nothing for it.
            const bool added = row->RowState() == DataRowState::Added;
            row->RejectChanges();
            if (!added && cached) KivRelationshipsAccess::AddItem(relationships, cached);
        }
        for (const auto& row : table.Select({}, DataRowState::Deleted)) {
            if (!AnyRoleRow(*type, *row, DataRowVersion::Original, inSet)) continue;
            // The id is read while the row is still deleted, from its original values, and is used
            // below both to find the deleted relationship and to remove its record.
            const std::int32_t id = IdValue(*row, RT::KIVID, DataRowVersion::Original);
            // The role rows are brought into the cache, so that the restored relationship's
            // index entries name rows that are there.
            if (base != nullptr)
                AnyRoleRow(*type, *row, DataRowVersion::Original, [&](std::int32_t rowId) {
                    (void)base->Rows().Find(rowId);
                    // Returning false keeps the walk going, so every role row is looked up and not
                    // just the first.
                    return false;
                });
            row->RejectChanges();
            std::shared_ptr<KivMemoryRelationship> relationship = GetDeletedRelationship(id);
            // The recorded object is used again only if it stands on this very data row, so that
            // references to it stay valid. Otherwise a new object is made on the restored row.
            if (!relationship || KivRelationshipAccess::SharedDataRow(*relationship) != row)
                relationship = std::make_shared<KivMemoryRelationship>(type, row, id);
            KivRelationshipsAccess::AddItem(relationships, relationship);
            // The record is removed after the relationship is back in the collection, so that it
            // is not listed as deleted and live at once.
            RemoveDeletedRelationship(id);
        }
    }
}

void KivDatabase::RejectRowRelationChanges(const KivRowIdSet& rowIdSet) {
    DataTable* entries = GetRowRelationsTable();
    if (rowIdSet.empty() || entries == nullptr || !entries->HasChanges()) return;
    const auto inSet = [&](std::int32_t rowId) { return rowIdSet.find(rowId) != rowIdSet.end(); };

    const std::vector<std::shared_ptr<DataRow>> added = entries->Select({}, DataRowState::Added);
    // The relationships are gathered first, because an entry must also go when only the other row
    // is in the set. With a new relationship 40 between rows 12 and 30 and only row 12 in the set,
    // the entries of both rows are rejected.
    std::unordered_set<std::int32_t> newRelationships;
    for (const auto& entry : added)
        if (inSet(IdValue(*entry, RR::ROWID, DataRowVersion::Current)))
            newRelationships.insert(IdValue(*entry, RR::RELATIONID, DataRowVersion::Current));
    for (const auto& entry : added) {
        const std::int32_t relationshipId = IdValue(*entry, RR::RELATIONID, DataRowVersion::Current);
        if (newRelationships.find(relationshipId) == newRelationships.end()) continue;
        // The map is cleared first, while the row id can still be read. Rejecting a new entry
        // takes it out of the table, and its current values go with it.
        ClearRowRelationEntry(IdValue(*entry, RR::ROWID, DataRowVersion::Current), relationshipId);
        entry->RejectChanges();
    }

    const std::vector<std::shared_ptr<DataRow>> deleted = entries->Select({}, DataRowState::Deleted);
    // The same gathering for deletions, read from the original values: if the deletion of one
    // row's entry is undone, the entries of the relationship's other rows are restored with it.
    std::unordered_set<std::int32_t> deletedRelationships;
    for (const auto& entry : deleted)
        if (inSet(IdValue(*entry, RR::ROWID, DataRowVersion::Original)))
            deletedRelationships.insert(IdValue(*entry, RR::RELATIONID, DataRowVersion::Original));
    for (const auto& entry : deleted) {
        const std::int32_t rowId = IdValue(*entry, RR::ROWID, DataRowVersion::Original);
        const std::int32_t relationshipId = IdValue(*entry, RR::RELATIONID, DataRowVersion::Original);
        if (!inSet(rowId) && deletedRelationships.find(relationshipId) == deletedRelationships.end()) continue;
        const Value typeName = entry->Item(RR::RELATIONSHIPTYPENAME, DataRowVersion::Original);
        KivRelationshipType* type = typeName.IsString() ? m_rtypecoll.Find(typeName.GetString()) : nullptr;
        // An entry is restored only when its relationship is found in the type's collection.
        // Otherwise it stays deleted, so the map does not point to a relationship that is not
        // there.
        if (type == nullptr || type->IsDisposed() || !type->Relationships().Find(relationshipId)) continue;
        entry->RejectChanges();
        // The entry is added to the map after the reject, because AddRowRelation refuses entries
        // that are still deleted. It may have been dropped from the map in the meantime, for
        // instance by a rebuild.
        AddRowRelation(rowId, entry);
    }
}

}  // namespace Veltrane::Oristal::DataObjects
