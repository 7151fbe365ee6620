// The row side of the database: finding rows by id, the cache order list, releasing rows, the
// bookkeeping of rows deleted in memory, and accepting and rejecting row changes in memory.
#include <exception>
#include <unordered_set>

#include "database/KivDatabase.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivException.h"
#include "rows/KivRows.h"
#include "rows/KivTableRow.h"
#include "schema/KivColumn.h"
#include "schema/KivRelationshipType.h"
#include "schema/KivTable.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::DataRowVersion;
using Data::Value;
using IS = KivInformationSchema;

namespace {

// The levels of a row from the principal base down to the given level.
std::vector<KivTableRow*> LevelsFromBase(KivTableRow& row) {
    std::vector<KivTableRow*> levels;
    for (KivTableRow* level = &row; level != nullptr; level = level->GetBaseRow()) levels.push_back(level);
    return {levels.rbegin(), levels.rend()};
}

std::shared_ptr<KivTableRow> Shared(KivTableRow& row) {
    return std::static_pointer_cast<KivTableRow>(row.shared_from_this());
}

}  // namespace

// ---- Finding rows -------------------------------------------------------------------------------------------

std::shared_ptr<KivTableRow> KivDatabase::GetCachedRow(std::int32_t rowId) {
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr || base->IsDisposed() || rowId <= 0) return nullptr;
    std::shared_ptr<KivTableRow> baseRow = base->Rows().FindCached(rowId);
    if (!baseRow) return nullptr;
    for (KivTable* table = m_tablecoll.Find(baseRow->ClassName()); table != nullptr; table = table->BaseTable())
        if (auto row = table->Rows().FindCached(rowId)) return row;
    return baseRow;
}

KivDatabase::RowPtr KivDatabase::GetRow(std::int32_t rowId) {
    if (IsRowDeleted(rowId) || rowId <= 0) return nullptr;
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr) return nullptr;
    std::string className;
    if (auto cached = base->Rows().FindCached(rowId))
        className = cached->ClassName();
    else
        className = GetRowTableName(rowId);
    KivTable* table = className.empty() ? nullptr : m_tablecoll.Find(className);
    return table != nullptr ? table->Rows().Find(rowId) : nullptr;
}

std::string KivDatabase::GetRowTableName(std::int32_t rowId) {
    try {
        if (IsRowDeleted(rowId)) return {};
        KivTable* base = PrincipalBaseTable();
        if (base == nullptr) return {};
        if (auto cached = base->Rows().FindCached(rowId)) return cached->ClassName();
        auto row = base->Rows().Find(rowId);
        return row ? row->ClassName() : std::string();
    } catch (...) {
        return {};
    }
}

bool KivDatabase::RowExists(std::int32_t rowId) {
    try {
        if (IsRowDeleted(rowId)) return false;
        KivTable* base = PrincipalBaseTable();
        if (base == nullptr) return false;
        if (base->Rows().IsLoaded(rowId)) return true;
        return base->Rows().Find(rowId) != nullptr;
    } catch (...) {
        return false;
    }
}

bool KivDatabase::IsBaseRowLoaded(std::int32_t rowId) {
    KivTable* base = PrincipalBaseTable();
    return base != nullptr && !base->IsDisposed() && base->Rows().IsLoaded(rowId);
}

void KivDatabase::DeleteRows(const KivRowIdArray& rowIds) {
    if (!m_dataSet) return;
    const bool enforce = m_dataSet->EnforceConstraints();
    m_dataSet->BeginInit();
    m_dataSet->SetEnforceConstraints(false);
    try {
        for (std::int32_t rowId : rowIds)
            if (auto row = GetCachedRow(rowId)) row->Delete();
    } catch (...) {
        m_dataSet->EndInit();
        m_dataSet->SetEnforceConstraints(enforce);
        throw;
    }
    m_dataSet->EndInit();
    m_dataSet->SetEnforceConstraints(enforce);
}

// ---- The row cache --------------------------------------------------------------------------------------------

void KivDatabase::AddRowCache(KivBaseTableRow& row) {
    if (row.CacheNode()) return;
    row.SetCacheNode(m_cachedrowids.AddFirst(row.RowId()));
}

void KivDatabase::RemoveRowCache(KivBaseTableRow& row) noexcept {
    if (!row.CacheNode()) return;
    m_cachedrowids.Remove(*row.CacheNode());
    row.SetCacheNode(std::nullopt);
}

void KivDatabase::ReleaseRows(const KivRowIdArray& rowIds, KivRowAction reason) {
    if (!m_dataSet || !HasEngine()) return;
    const bool cascading = m_dataSet->EnableCascading();
    m_dataSet->SetEnableCascading(false);
    try {
        for (std::int32_t rowId : rowIds) ReleaseRow(rowId, reason);
    } catch (...) {
        m_dataSet->SetEnableCascading(cascading);
        throw;
    }
    m_dataSet->SetEnableCascading(cascading);
}

bool KivDatabase::ReleaseRow(std::int32_t rowId, KivRowAction reason) {
    std::shared_ptr<KivTableRow> row = GetCachedRow(rowId);
    if (!row || row->RowState() != DataRowState::Unchanged || row->InEditMode()) return false;
    const std::vector<KivTableRow*> levels = [&] {
        std::vector<KivTableRow*> up;
        for (KivTableRow* level = row.get(); level != nullptr; level = level->GetBaseRow()) up.push_back(level);
        return up;
    }();
    for (KivTableRow* level : levels) {
        KivTable& table = *level->Table();
        if (!table.RowCacheStatusChanged().HasSubscribers()) continue;
        KivRowCacheStatusChangedEventArgs args(rowId, Shared(*level), reason);
        table.RowCacheStatusChanged().Raise(table, args);
        if (args.Cancel()) return false;
    }
    RemoveCachedRowRelationships(rowId);
    // Keep every level alive while the levels leave their collections.
    std::vector<std::shared_ptr<KivTableRow>> keep;
    for (KivTableRow* level : levels) keep.push_back(Shared(*level));
    for (const auto& level : keep) {
        KivTable& table = *level->Table();
        table.Rows().RemoveItem(rowId);
        if (table.RowCacheStatusChanged().HasSubscribers()) {
            KivRowCacheStatusChangedEventArgs args(rowId, level, KivRowAction::Uncached);
            table.RowCacheStatusChanged().Raise(table, args);
        }
        level->RemoveFromCache();
    }
    return true;
}

// ---- Deleted rows -----------------------------------------------------------------------------------------------

void KivDatabase::AddDeletedRow(std::int32_t rowId, const std::shared_ptr<KivTableRow>& row) {
    if (!row || row->RowState() != DataRowState::Deleted) return;
    m_deletedRows.emplace(rowId, row);
}

std::shared_ptr<KivTableRow> KivDatabase::GetDeletedRow(std::int32_t rowId) const noexcept {
    auto found = m_deletedRows.find(rowId);
    return found != m_deletedRows.end() ? found->second : nullptr;
}

std::shared_ptr<KivTableRow> KivDatabase::UndeleteRow(std::int32_t rowId) {
    auto found = m_deletedRows.find(rowId);
    if (found == m_deletedRows.end()) return nullptr;
    std::shared_ptr<KivTableRow> row = found->second;
    for (KivTableRow* level : LevelsFromBase(*row))
        if (level->GetDataRow() != nullptr && level->GetDataRow()->RowState() != DataRowState::Detached)
            level->RejectDataRowChanges();
    m_deletedRows.erase(found);
    return row->RowState() == DataRowState::Detached ? nullptr : row;
}

// ---- Accepting and rejecting ----------------------------------------------------------------------------------------

bool KivDatabase::HasChanges() const noexcept { return m_dataSet && m_dataSet->HasChanges(); }

KivRowIdArray KivDatabase::AllChangedRowIds() const {
    KivRowIdArray ids;
    KivTable* base = m_tablecoll.Find(KivBase);
    if (base == nullptr) return ids;
    Data::DataTable& table = base->GetInternals();
    for (const auto& row : table.Select({}, DataRowState::Added | DataRowState::Modified | DataRowState::Deleted)) {
        const DataRowVersion version =
            row->RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current;
        const Value id = row->Item(IS::KIVBASE_TABLE::KIVID, version);
        if (id.IsInteger()) ids.AddLast(static_cast<std::int32_t>(id.GetInteger()));
    }
    return ids;
}

void KivDatabase::AcceptChanges() { AcceptChanges(AllChangedRowIds()); }

void KivDatabase::AcceptChanges(const KivRowIdArray& rowIds) {
    if (!m_dataSet) return;
    CheckVersion();
    try {
        AcceptInMemory(rowIds);
    } catch (const KivException& failure) {
        if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
        throw KivException::Create(KivCompletionStatus::FailedToAcceptChanged, std::current_exception());
    } catch (const std::exception&) {
        throw KivException::Create(KivCompletionStatus::FailedToAcceptChanged, std::current_exception());
    }
}

void KivDatabase::AcceptInMemory(const KivRowIdArray& rowIds) {
    KivRowIdSet rowIdSet;
    for (std::int32_t rowId : rowIds) rowIdSet.emplace(rowId, 0);
    if (m_OnDatabasePersistAction.HasSubscribers()) {
        KivDatabasePersistActionEventArgs accepting(KivDatabasePersistAction::Accepting, &rowIdSet, this);
        m_OnDatabasePersistAction.Raise(*this, accepting);
    }
    KivTable* base = PrincipalBaseTable();
    std::vector<std::pair<std::int32_t, bool>> process;  // id, deleted
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t rowId : rowIds) {
        if (!seen.insert(rowId).second) continue;
        auto cached = base != nullptr ? base->Rows().FindCached(rowId) : nullptr;
        if (cached) {
            const DataRowState state = cached->RowState();
            if (state == DataRowState::Added || state == DataRowState::Modified) process.emplace_back(rowId, false);
            continue;
        }
        rowIdSet.erase(rowId);
        if (IsRowDeleted(rowId)) {
            rowIdSet[rowId] = 1;
            process.emplace_back(rowId, true);
        }
    }
    AcceptSchemaChanges();
    KivRowIdSet relationshipSet;
    std::vector<std::int32_t> deletedRelationships;
    for (const auto& type : m_rtypecoll) SaveRelationships(*type, rowIdSet, relationshipSet, deletedRelationships);
    const bool rowRelationsChanged = SaveRowRelationChanges(relationshipSet);
    for (const auto& [rowId, deleted] : process) {
        if (!deleted) {
            if (auto row = GetCachedRow(rowId)) row->AcceptChanges();
        } else if (auto row = GetDeletedRow(rowId); row && row->RowState() == DataRowState::Deleted) {
            row->AcceptChanges();
        }
    }
    for (const auto& type : m_rtypecoll) AcceptRelationshipChanges(*type, rowIdSet, relationshipSet);
    if (rowRelationsChanged) AcceptRowRelationChanges(rowIdSet, relationshipSet);
    for (const auto& [rowId, deleted] : process) RemoveDeletedRow(rowId);
    for (std::int32_t relationshipId : deletedRelationships) RemoveDeletedRelationship(relationshipId);
    if (m_OnDatabasePersistAction.HasSubscribers()) {
        KivDatabasePersistActionEventArgs accepted(KivDatabasePersistAction::Accepted, &rowIdSet, this);
        m_OnDatabasePersistAction.Raise(*this, accepted);
    }
}

void KivDatabase::RejectChanges() { RejectChanges(AllChangedRowIds()); }

void KivDatabase::RejectChanges(const KivRowIdArray& rowIds) {
    if (!m_dataSet || rowIds.Empty()) return;
    KivRowIdSet rowIdSet;
    for (std::int32_t rowId : rowIds) rowIdSet.emplace(rowId, 0);
    if (m_OnDatabasePersistAction.HasSubscribers()) {
        KivDatabasePersistActionEventArgs rejecting(KivDatabasePersistAction::Rejecting, &rowIdSet, this);
        m_OnDatabasePersistAction.Raise(*this, rejecting);
    }
    try {
        m_dataSet->SetEnforceConstraints(false);
        for (std::int32_t rowId : rowIds) RejectRow(rowId);
        for (std::int32_t rowId : rowIds)
            if (IsRowDeleted(rowId)) RestoreDeletedRow(rowId);
        RejectRelationshipChanges(rowIdSet);
        RejectRowRelationChanges(rowIdSet);
        AcceptInMemory(rowIds);
        m_dataSet->SetEnforceConstraints(true);
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        try {
            m_dataSet->SetEnforceConstraints(true);
        } catch (...) {
        }
        throw KivException::Create(KivCompletionStatus::FailedToRejectChanged, cause);
    }
    if (m_OnDatabasePersistAction.HasSubscribers()) {
        KivDatabasePersistActionEventArgs rejected(KivDatabasePersistAction::Rejected, &rowIdSet, this);
        m_OnDatabasePersistAction.Raise(*this, rejected);
    }
}

void KivDatabase::RejectRow(std::int32_t rowId) {
    std::shared_ptr<KivTableRow> row = GetCachedRow(rowId);
    if (!row) return;
    const DataRowState state = row->RowState();
    if (state == DataRowState::Added) {
        row->Delete();
        return;
    }
    if (state != DataRowState::Modified) return;
    KivTable& table = *row->Table();
    if (table.RowChanging().HasSubscribers()) {
        KivRowChangeEventArgs args(KivRowAction::Change, row, table.Name(), rowId);
        table.RowChanging().Raise(table, args);
    }
    row->RejectChanges();
    try {
        CheckRowConstraints(*row, KivRowAction::Change);
    } catch (...) {
    }
    if (table.RowChanged().HasSubscribers()) {
        KivRowChangeEventArgs args(KivRowAction::Change, row, table.Name(), rowId);
        table.RowChanged().Raise(table, args);
    }
}

void KivDatabase::RestoreDeletedRow(std::int32_t rowId) {
    std::shared_ptr<KivTableRow> row = UndeleteRow(rowId);
    if (!row) return;
    for (KivTableRow* level : LevelsFromBase(*row)) {
        KivTable& table = *level->Table();
        std::shared_ptr<KivTableRow> shared = Shared(*level);
        table.Rows().AddItem(shared);
        if (table.TableNewRow().HasSubscribers()) {
            KivTableNewRowEventArgs args(shared);
            table.TableNewRow().Raise(table, args);
        }
    }
    row->AcceptChanges();
    try {
        CheckRowConstraints(*row, KivRowAction::Add);
    } catch (...) {
    }
}

}  // namespace Veltrane::Oristal::DataObjects
