// The row side of the database: finding rows by id, the cache order list, releasing rows and the
// bookkeeping of rows deleted in memory.
#include <exception>
#include <unordered_set>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "foundation/KivLookupFailure.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::DataRowVersion;
using Data::Value;
using IS = KivInformationSchema;

namespace {

// The levels of a row from the principal base down to the given level.
std::vector<KivTableRow*> LevelsFromBase(KivTableRow& row) {
    // The walk starts at the given level and climbs through GetBaseRow, so it gathers the most
    // derived level first. The reversed copy turns that round: for a row of class C over B over A
    // the walk gives C, B, A and the caller gets A, B, C.
    std::vector<KivTableRow*> levels;
    for (KivTableRow* level = &row; level != nullptr; level = KivRowAccess::GetBaseRow(*level)) levels.push_back(level);
    return {levels.rbegin(), levels.rend()};
}

// The row must already be owned by a shared_ptr, because the new pointer joins that ownership
// instead of starting one of its own.
std::shared_ptr<KivTableRow> Shared(KivTableRow& row) {
    return std::static_pointer_cast<KivTableRow>(row.shared_from_this());
}

}  // namespace

// ---- Finding rows -------------------------------------------------------------------------------------------

std::shared_ptr<KivTableRow> KivDatabase::GetCachedRow(std::int32_t rowId) {
    // The base level is looked up first because its class name tells which class the row belongs
    // to. Only memory is searched, so a null result does not mean that storage lacks the row.
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr || base->IsDisposed() || rowId <= 0) return nullptr;
    std::shared_ptr<KivTableRow> baseRow = KivRowsAccess::FindCached(base->Rows(), rowId);
    if (!baseRow) return nullptr;
    // Climbing from the row's own class towards the base returns the most derived level in memory.
    // If a row of C over B over A is cached as B and A only, the step at C finds nothing and B is
    // returned.
    for (KivTable* table = m_tablecoll.Find(baseRow->ClassName()); table != nullptr; table = table->BaseTable())
        if (auto row = KivRowsAccess::FindCached(table->Rows(), rowId)) return row;
    return baseRow;
}

KivDatabase::RowPtr KivDatabase::GetRow(std::int32_t rowId) { return GetRow(rowId, nullptr, false); }

// An absent row answers empty; storage that cannot answer (another client's lock, a damaged
// file) is a failure, so that a host can tell a busy database from a missing row.
std::string KivDatabase::GetRowTableName(std::int32_t rowId) {
    // A row deleted in memory may still be in storage until the deletion is saved, so this test
    // has to come before the lookups.
    if (IsRowDeleted(rowId)) return {};
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr) return {};
    if (auto cached = KivRowsAccess::FindCached(base->Rows(), rowId)) return cached->ClassName();
    return LookUpInStorage(rowId, [&] {
        auto row = base->Rows().Find(rowId);
        return row ? row->ClassName() : std::string();
    });
}

bool KivDatabase::RowExists(std::int32_t rowId) {
    if (IsRowDeleted(rowId)) return false;
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr) return false;
    // A loaded row is answered from memory, which spares the storage lookup and the failure it can
    // raise.
    if (base->Rows().IsLoaded(rowId)) return true;
    return LookUpInStorage(rowId, [&] { return base->Rows().Find(rowId) != nullptr; });
}

bool KivDatabase::IsBaseRowLoaded(std::int32_t rowId) {
    KivTable* base = PrincipalBaseTable();
    return base != nullptr && !base->IsDisposed() && base->Rows().IsLoaded(rowId);
}

// ---- The row cache --------------------------------------------------------------------------------------------

void KivDatabase::AddRowCache(KivBaseTableRow& row) {
    // A row that holds a node is already listed, so a second call neither adds a duplicate nor
    // moves the row to the front.
    if (KivRowAccess::CacheNode(row)) return;
    KivRowAccess::SetCacheNode(row, m_cachedrowids.AddFirst(row.RowId()));
}

void KivDatabase::RemoveRowCache(KivBaseTableRow& row) noexcept {
    if (!KivRowAccess::CacheNode(row)) return;
    m_cachedrowids.Remove(*KivRowAccess::CacheNode(row));
    // Clearing the node lets AddRowCache list the row again and makes a second removal do nothing.
    KivRowAccess::SetCacheNode(row, std::nullopt);
}

void KivDatabase::ReleaseRows(const KivRowIdArray& rowIds) {
    ReleaseRows(rowIds, KivRowAction::UncachingRelease);
}

void KivDatabase::ReleaseRows(const KivRowIdArray& rowIds, KivRowAction reason) {
    // Cascading is off for the whole batch and goes back to its former value on both ways out. The
    // result of ReleaseRow is not looked at, so a row that refuses stays cached and the rest are
    // still tried.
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
    // A row with pending changes or in edit mode is kept, since releasing it would lose what has
    // not been saved.
    if (!row || row->RowState() != DataRowState::Unchanged || KivRowAccess::InEditMode(*row)) return false;
    const std::vector<KivTableRow*> levels = [&] {
        std::vector<KivTableRow*> up;
        for (KivTableRow* level = row.get(); level != nullptr; level = KivRowAccess::GetBaseRow(*level))
            up.push_back(level);
        return up;
    }();
    // Each level with subscribers is asked before anything is removed, so a cancel at the last
    // level still leaves the row whole in memory. The events in the later loop come after the
    // removal, and their Cancel is not read.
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
        KivRowsAccess::RemoveItem(table.Rows(), rowId);
        if (table.RowCacheStatusChanged().HasSubscribers()) {
            KivRowCacheStatusChangedEventArgs args(rowId, level, KivRowAction::Uncached);
            table.RowCacheStatusChanged().Raise(table, args);
        }
        KivRowAccess::RemoveFromCache(*level);
    }
    return true;
}

// ---- Deleted rows -----------------------------------------------------------------------------------------------

void KivDatabase::AddDeletedRow(std::int32_t rowId, const std::shared_ptr<KivTableRow>& row) {
    // Rows in another state are ignored, and emplace keeps the first entry when the id is already
    // recorded.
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
    // Changes are rejected from the principal base down to the row's own level. A level without a
    // data row, or with a detached one, is passed over.
    for (KivTableRow* level : LevelsFromBase(*row))
        if (KivRowAccess::GetDataRow(*level) != nullptr &&
            KivRowAccess::GetDataRow(*level)->RowState() != DataRowState::Detached)
            KivRowAccess::RejectDataRowChanges(*level);
    // The local pointer taken above keeps the row alive once its entry is gone.
    m_deletedRows.erase(found);
    // A row whose data is still detached belongs to no table, so the caller gets null although the
    // entry has been removed.
    return row->RowState() == DataRowState::Detached ? nullptr : row;
}

std::shared_ptr<KivTableRow> KivDatabase::UndeleteRow(const KivTableRow& row) { return UndeleteRow(row.RowId()); }

}  // namespace Veltrane::Oristal::DataObjects
