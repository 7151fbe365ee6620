// The row lifecycle of a class: making, adding, deleting, finding and selecting rows.
#include <exception>
#include <functional>
#include <unordered_set>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "foundation/KivLookupFailure.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivColumnsAccess.h"
#include "schema/KivExtensionSource.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::Value;
using IS = KivInformationSchema;

namespace {

// A load whose rows break a constraint of the class (a stored row with the unique value of a new
// one) has put the rows it read back as they were; answering with the rows kept in memory alone
// would hide the stored ones.
void RaiseDelayedLoadFailure(const std::exception_ptr& delayed, std::string_view className) {
    // An empty exception_ptr tests false, so a load without a delayed failure passes straight
    // through. The callers run this before they hand out a result, so rows gathered by a failed
    // load do not reach the user.
    if (delayed) throw KivExceptionAccess::Create(KivCompletionStatus::ConstraintViolation, delayed, className, "");
}

// The row must already be owned by a shared_ptr, since shared_from_this throws std::bad_weak_ptr
// otherwise. The cast goes down without a check, which holds because the argument is a
// KivTableRow.
std::shared_ptr<KivTableRow> Shared(KivTableRow& row) {
    return std::static_pointer_cast<KivTableRow>(row.shared_from_this());
}

}  // namespace

// Cached rows settle the question without touching storage, so a row added in memory and not yet
// stored counts too. Without a database the answer comes from the cache alone.
bool KivTable::HasRows() {
    if (m_rowscoll && m_rowscoll->Count() > 0) return true;
    if (m_db == nullptr) return false;
    return LookUpInStorage(m_name, [&] { return KivDatabaseAccess::TableHasRows(*m_db, *this); });
}

// ---- Making rows ----------------------------------------------------------------------------------------------------

KivTable::RowPtr KivTable::NewRow() { return NewRow(std::string_view(m_name)); }

// The row is only built here: no level enters the data table or the cache until AddRow. Counter
// values are drawn at once, so a row that is then abandoned has still used them up.
KivTable::RowPtr KivTable::NewRow(std::string_view className) {
    RequireDatabase();
    CheckNotDisposed();
    return NewLevel(className, nullptr, std::nullopt);
}

// With an id given, NewLevel skips defaults, counters and system values; the id is the one value
// written, at the principal base and then copied to each derived level.
KivTable::RowPtr KivTable::NewRow(std::int32_t rowId) {
    RequireDatabase();
    CheckNotDisposed();
    return NewLevel(m_name, nullptr, rowId);
}

// Builds the levels from the principal base upwards. For a class C based on B based on A, the call
// on C first asks B, which first asks A; A's level is then wrapped by B's and that by C's, which
// is returned. The class name travels down unchanged, so A records the concrete class and not its
// own name.
std::shared_ptr<KivTableRow> KivTable::NewLevel(std::string_view className, const std::shared_ptr<KivTableRow>&,
                                                const std::optional<std::int32_t>& rowId) {
    std::shared_ptr<KivTableRow> baseLevel = m_basetable ? m_basetable->NewLevel(className, nullptr, rowId) : nullptr;
    std::shared_ptr<DataRow> dataRow = m_table->NewRow();
    Data::DataColumn* id = IdColumn();
    if (!rowId) {
        // Only the principal base owns the id; a derived class gets nullptr here, which matches no
        // column, and takes its id from the base level below.
        const KivColumn* ownId = IsPrincipalBase() ? OwnSystemColumn(SystemColumn::Id) : nullptr;
        for (const auto& column : KivColumnsAccess::Items(m_columnscoll)) {
            if (column.get() == ownId) {
                // A placeholder: AcquireRowId treats an id that is not above zero as missing and
                // draws the real one then, so making a row uses no row id.
                dataRow->SetItem(KivColumnAccess::GetDataColumn(*column), Value(std::int64_t{-1}));
            } else if (column->IsExpression()) {
                continue;
            } else if (column->IsCounter()) {
                // The counter is identified by the name of the data table and the column's name,
                // and the value is drawn when the row is made, not when it is added.
                const std::int32_t next =
                    KivDatabaseAccess::GetNextCounterValue(RequireDatabase(), m_table->TableName(), column->Name());
                dataRow->SetItem(KivColumnAccess::GetDataColumn(*column), Value(next));
            } else {
                // The default as DefaultValue() gives it, read in place: most columns have none.
                Data::DataColumn& dataColumn = KivColumnAccess::GetDataColumn(*column);
                const Value* defaultValue = dataColumn.ExtendedProperties().Find(KivColumn::XPROP_DEFAULTVALUE);
                if (defaultValue != nullptr && !defaultValue->IsNull()) dataRow->SetItem(dataColumn, *defaultValue);
            }
        }
    } else if (IsPrincipalBase() && id != nullptr) {
        // Derived levels skip this write, because their id is copied from the base level a few
        // lines on.
        dataRow->SetItem(*id, Value(static_cast<std::int64_t>(*rowId)));
    }
    if (baseLevel) {
        const DataRow* baseData = KivRowAccess::GetDataRow(*baseLevel);
        const Data::DataColumn* baseId = m_basetable->IdColumn();
        // Keeps one id across all levels: given id 42, the base row holds 42 and each derived row
        // copies 42; a new row copies the placeholder -1 in the same way.
        if (baseData != nullptr && id != nullptr && baseId != nullptr) dataRow->SetItem(*id, baseData->Item(*baseId, DataRowVersion::Default));
        return std::make_shared<KivDerivedTableRow>(shared_from_this(), dataRow, baseLevel);
    }
    auto level = std::make_shared<KivBaseTableRow>(shared_from_this(), dataRow);
    if (!rowId) {
        // Only the level without a base gets this far, so the system values are written once per
        // row. A row made for a known id gets none of them.
        const std::pair<SystemColumn, Value> systemValues[] = {
            {SystemColumn::ClassName, Value(className)},
            {SystemColumn::Status, Value(std::int16_t{0})},
            {SystemColumn::Revision, Value(std::int16_t{0})},
            {SystemColumn::Guid, Value(Data::Guid::NewGuid())},
            {SystemColumn::Timestamp, Value(Data::DateTime::UtcNow().Ticks())}};
        for (const auto& [which, value] : systemValues) {
            // A principal base without that system column simply has no such value.
            KivColumn* column = OwnSystemColumn(which);
            if (column == nullptr) continue;
            try {
                dataRow->SetItem(KivColumnAccess::GetDataColumn(*column), value);
            } catch (...) {
                // A value the column refuses is traced and left out; the loop goes on with the
                // remaining system values, and the row is still made.
                Common::TraceSwallowedException();
            }
        }
    }
    // Has to follow the write of the id column above, or the level would take up a row id from
    // before it was set.
    KivRowAccess::ReadRowId(*level);
    return level;
}

// Wraps a data row that exists already and writes no values to it. The base level is looked up in
// the base class's cache only and is not loaded, so the parent stays null when the base row is not
// cached; base levels must be cached first if they are to be linked.
std::shared_ptr<KivTableRow> KivTable::MakeTableRow(std::shared_ptr<DataRow> dataRow) {
    if (IsPrincipalBase()) {
        auto level = std::make_shared<KivBaseTableRow>(shared_from_this(), std::move(dataRow));
        KivRowAccess::ReadRowId(*level);
        return level;
    }
    // A deleted row is read in its Original version, as SelectDeletedRowIds does too; other rows
    // give their Default version.
    const DataRowVersion version =
        dataRow->RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Default;
    const Value id = dataRow->Item(IS::KIVBASE_TABLE::KIVID, version);
    std::shared_ptr<KivTableRow> parent;
    // An id that is null or not an integer leaves the parent empty instead of failing.
    if (id.IsInteger() && m_basetable && m_basetable->m_rowscoll)
        parent = KivRowsAccess::FindCached(*m_basetable->m_rowscoll, static_cast<std::int32_t>(id.GetInteger()));
    return std::make_shared<KivDerivedTableRow>(shared_from_this(), std::move(dataRow), std::move(parent));
}

// Takes the id from the caller and does not compare it with the data row, so the two must agree:
// it becomes the base level's row id, or the key under which the parent is looked up.
std::shared_ptr<KivTableRow> KivTable::MakeTableRow(std::shared_ptr<DataRow> dataRow, std::int32_t rowId) {
    if (IsPrincipalBase()) {
        auto level = std::make_shared<KivBaseTableRow>(shared_from_this(), std::move(dataRow));
        KivRowAccess::SetRowId(*level, rowId);
        return level;
    }
    std::shared_ptr<KivTableRow> parent =
        m_basetable && m_basetable->m_rowscoll ? KivRowsAccess::FindCached(*m_basetable->m_rowscoll, rowId) : nullptr;
    return std::make_shared<KivDerivedTableRow>(shared_from_this(), std::move(dataRow), std::move(parent));
}

// Asks the data table and not the row cache, so a data row counts even when no KivTableRow has
// been made for it.
bool KivTable::HasRow(std::int64_t key) const { return m_table->Rows().Contains(key); }

bool KivTable::HasRow(std::span<const Value> key) const { return m_table->Rows().Contains(key); }

// ---- Adding rows ----------------------------------------------------------------------------------------------------

void KivTable::AcquireRowId(KivTableRow& row) {
    using B = IS::KIVBASE_TABLE;
    // Zero and the placeholder -1 both mean that no id has been given; a row with a positive id is
    // left alone, so a second call draws nothing.
    if (row.RowId() > 0) return;
    KivTableRow* baseLevel = KivRowAccess::GetBaseRow(row);
    // The base level goes first because a derived level copies its id: if the base draws 57, the
    // derived row below reads 57 from it.
    if (baseLevel != nullptr) baseLevel->Table()->AcquireRowId(*baseLevel);
    DataRow& dataRow = KivRowAccess::GetDataRowCheck(row);
    Data::DataColumn* id = IdColumn();
    if (id == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_name, B::KIVID);
    const Value current = dataRow.Item(*id, DataRowVersion::Default);
    // A positive id already in the cell is kept and the counter is not advanced.
    if (current.IsInteger() && current.GetInteger() > 0) return;
    if (baseLevel == nullptr) {
        // The counter is the one on KIVBASE's id column whatever class is being added, so rows of
        // different classes draw from one sequence.
        const std::int32_t next = KivDatabaseAccess::GetNextCounterValue(RequireDatabase(), IS::KIVBASE, B::KIVID);
        dataRow.SetItem(*id, Value(static_cast<std::int64_t>(next)));
        // The id lives in two places, the data row and the row object, and both are set here so
        // that they agree.
        KivRowAccess::SetRowId(row, next);
    } else {
        const Data::DataColumn* baseId = m_basetable->IdColumn();
        if (baseId == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_basetable->Name(), B::KIVID);
        dataRow.SetItem(*id, KivRowAccess::GetDataRowCheck(*baseLevel).Item(*baseId, DataRowVersion::Default));
    }
}

// Starts with the row as both level and concrete row; AddLevel tells the concrete level by
// comparing the two. UneraseRow passes true for unerasing, which skips the insertion into the data
// table.
void KivTable::AddRow(KivTableRow& row, bool unerasing) { AddLevel(row, row, unerasing); }

// Adds the base levels first, each one completely, its event included. A subscriber of a base
// class is therefore called while the derived levels are not yet in their data tables or caches.
void KivTable::AddLevel(KivTableRow& level, KivTableRow& concrete, bool unerasing) {
    CheckNotDisposed();
    KivTableRow* baseLevel = KivRowAccess::GetBaseRow(level);
    if (baseLevel != nullptr) baseLevel->Table()->AddLevel(*baseLevel, concrete, unerasing);
    if (!unerasing) {
        try {
            m_table->Rows().Add(KivRowAccess::SharedDataRow(level));
        } catch (...) {
            // This level has not been cached, so only the levels beneath it are taken back. When a
            // middle level fails, its own handler undoes its bases and the exception passes
            // through the levels above, which have added nothing yet.
            if (baseLevel != nullptr) baseLevel->Table()->UndoAddRow(*baseLevel);
            throw;
        }
    }
    std::shared_ptr<KivTableRow> shared = Shared(level);
    KivRowsAccess::AddItem(*m_rowscoll, shared);
    // Runs once per row, at the concrete level, when all the levels are in. The id is struck from
    // the deleted rows that RemoveConcreteRow records, as it belongs to a live row again.
    if (&level == &concrete && m_db != nullptr) {
        KivDatabaseAccess::RemoveDeletedRow(*m_db, level.RowId());
        KivDatabaseAccess::OnRowOperationOccurred(*m_db, KivOperationCode::NewRow,
                                                  std::static_pointer_cast<KivRow>(shared));
    }
    if (m_OnTableNewRow.HasSubscribers()) {
        KivTableNewRowEventArgs args(shared);
        m_OnTableNewRow.Raise(*this, args);
    }
}

// Takes a partly added row back from the given level down to the principal base, leaving out the
// checks and Deleting events of RemoveConcreteRow.
void KivTable::UndoAddRow(KivTableRow& row) {
    std::string className;
    try {
        // Read before a data row is deleted, since the event arguments of all levels need it; if
        // it cannot be read, this class's name stands in.
        className = row.ClassName();
    } catch (...) {
        Common::TraceSwallowedException();
        className = m_name;
    }
    const std::int32_t rowId = row.RowId();
    std::function<void(KivTableRow&)> undo = [&](KivTableRow& level) {
        // Holds the level while the cache lets go of it, and supplies the row to the event raised
        // at the end.
        std::shared_ptr<KivTableRow> keep = Shared(level);
        KivTable& table = *level.Table();
        // Compares the row itself and not just the id: if another row is cached under the same id,
        // that one stays.
        if (table.m_rowscoll && KivRowsAccess::FindCached(*table.m_rowscoll, rowId) == keep)
            KivRowsAccess::RemoveItem(*table.m_rowscoll, rowId);
        KivRowAccess::DeleteDataRow(level);
        // The recursion comes before the event, so the principal base raises its deleted event
        // first and the starting level last.
        if (KivTableRow* baseLevel = KivRowAccess::GetBaseRow(level)) undo(*baseLevel);
        if (table.m_OnRowDeleted.HasSubscribers()) {
            KivRowChangeEventArgs args(KivRowAction::Delete, keep, className, rowId);
            table.m_OnRowDeleted.Raise(table, args);
        }
    };
    undo(row);
}

// ---- Deleting rows ----------------------------------------------------------------------------------------------------

void KivTable::RemoveConcreteRow(KivTableRow& row) {
    // Deletes the whole row from whichever level the caller holds. The order matters: the refusals
    // come first, then the Deleting events while the row is still complete, then the removal of
    // the levels, and last the entry among the deleted rows.
    KivDatabase& db = RequireDatabase();
    KivDatabaseAccess::CheckVersion(db);
    const std::int32_t rowId = row.RowId();
    const DataRowState state = row.RowState();
    if (state == DataRowState::Deleted || state == DataRowState::Detached)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, rowId);
    const std::string className = row.ClassName();
    // The row belongs to a class derived from this one. For a row of class C reached through its
    // base A, C's own level is fetched and the call repeated there; the names then agree and the
    // deletion goes ahead.
    if (KivDatabase::CompareIdentifiers(className, m_name) != 0) {
        KivTable* concreteTable = db.Tables().Find(className);
        std::shared_ptr<KivRow> concrete = concreteTable != nullptr ? concreteTable->Rows().Find(rowId) : nullptr;
        // A row read through a base class is cached at that level only: the concrete class reads
        // its own levels directly, and caches them to delete them.
        if (auto* direct = dynamic_cast<KivDirectTableRow*>(concrete.get()); direct != nullptr)
            concrete = concreteTable->CacheDirectRow(*direct, false);
        KivTableRow* concreteRow = concrete ? KivRowAccess::AsTableRow(*concrete) : nullptr;
        // The level found must belong to the concrete class; a missing row or a level of another
        // class ends here instead of being passed on.
        if (concreteRow == nullptr || concreteRow->Table() != concreteTable)
            throw KivExceptionAccess::Create(KivCompletionStatus::CannotDeleteRow, nullptr, rowId);
        concreteTable->RemoveConcreteRow(*concreteRow);
        return;
    }
    // A true answer means that the row may not be deleted; it is refused before a subscriber hears
    // of the deletion.
    if (KivDatabaseAccess::CheckRowConstraints(db, row, KivRowAction::Delete))
        throw KivExceptionAccess::Create(KivCompletionStatus::ConstraintViolation, nullptr, rowId);
    // Walks from the concrete level down to the base, and all levels are announced before the
    // first is removed. The events after removal come in the opposite order, base first.
    for (KivTableRow* level = &row; level != nullptr; level = KivRowAccess::GetBaseRow(*level)) {
        KivTable& table = *level->Table();
        if (!table.m_OnRowDeleting.HasSubscribers()) continue;
        KivRowChangeEventArgs args(KivRowAction::Delete, Shared(*level), className, rowId);
        table.m_OnRowDeleting.Raise(table, args);
    }
    // The cache gives up its share during the removal, yet the row is still needed for the entry
    // among the deleted rows.
    std::shared_ptr<KivTableRow> keep = Shared(row);
    RemoveLevel(row, row, rowId, className);
    KivDatabaseAccess::AddDeletedRow(db, rowId, keep);
}

// Goes straight to the removal: no constraint check, no Deleting events and no entry among the
// deleted rows, which are RemoveConcreteRow's work.
void KivTable::RemoveRow(KivTableRow& row) { RemoveLevel(row, row, row.RowId(), row.ClassName()); }

// Id and class name are passed along as values, so that the levels and their events do not have to
// read them from a row whose data is already deleted.
void KivTable::RemoveLevel(KivTableRow& level, KivTableRow& concrete, std::int32_t rowId, const std::string& className) {
    std::shared_ptr<KivTableRow> keep = Shared(level);
    // Relationships hang on the row id that all levels share, so they are deleted once, at the
    // concrete level, before any level is removed.
    if (&level == &concrete && m_db != nullptr)
        for (const auto& type : m_db->RelationshipTypes()) type->DeleteRowRelationships(rowId);
    if (m_rowscoll) KivRowsAccess::RemoveItem(*m_rowscoll, rowId);
    if (&level == &concrete && m_db != nullptr)
        KivDatabaseAccess::OnRowOperationOccurred(*m_db, KivOperationCode::RowDeleted,
                                                  std::static_pointer_cast<KivRow>(keep));
    // References without an extension source in the database are skipped.
    if (m_db != nullptr)
        for (const std::string& reference : m_runtimeExtensions)
            if (KivExtensionSource* source = KivDatabaseAccess::FindExtensionSource(*m_db, reference))
                source->RemoveReferencedRow(rowId);
    // The derived data row goes before its base row, the reverse of the order in which AddLevel
    // puts them in.
    KivRowAccess::DeleteDataRow(level);
    if (KivTableRow* baseLevel = KivRowAccess::GetBaseRow(level))
        baseLevel->Table()->RemoveLevel(*baseLevel, concrete, rowId, className);
    // Raised after the recursion, so the base class reports first, and when the concrete class
    // reports, all levels are gone.
    if (m_OnRowDeleted.HasSubscribers()) {
        KivRowChangeEventArgs args(KivRowAction::Delete, keep, className, rowId);
        m_OnRowDeleted.Raise(*this, args);
    }
}

// Returns null when there is nothing to bring back under this id. The row is added through its own
// class, which need not be the class this was called on.
KivTable::RowPtr KivTable::UneraseRow(std::int32_t rowId) {
    KivDatabase& db = RequireDatabase();
    std::shared_ptr<KivTableRow> row = KivDatabaseAccess::UndeleteRow(db, rowId);
    if (!row) return nullptr;
    row->Table()->AddRow(*row, true);
    return row;
}

// ---- Finding and selecting rows ------------------------------------------------------------------------------------------

std::shared_ptr<KivTableRow> KivTable::SelectRow(std::int32_t rowId) {
    if (m_db == nullptr) return nullptr;
    return IsPrincipalBase() ? KivDatabaseAccess::LoadBaseDataRow(*m_db, *this, rowId)
                             : KivDatabaseAccess::LoadDerivedDataRow(*m_db, *this, rowId);
}

// Loads nothing: ids that are not cached are left out. The result follows the order of the ids and
// names each row once, so 5, 3, 5 gives rows 5 and 3.
KivTable::RowList KivTable::SelectCached(const KivRowIdArray& rowIds, std::string_view filter) {
    const std::shared_ptr<KivSelectFilter> prepared = PrepareFilter(filter);
    RowList rows;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t rowId : rowIds) {
        if (!seen.insert(rowId).second) continue;
        if (auto row = KivRowsAccess::FindCached(Rows(), rowId); row && prepared->ExecuteExpression(*row))
            rows.push_back(row);
    }
    return rows;
}

KivTable::RowList KivTable::SelectCached(std::string_view filter) {
    const std::shared_ptr<KivSelectFilter> prepared = PrepareFilter(filter);
    RowList rows;
    for (const auto& row : Rows())
        if (prepared->ExecuteExpression(*row)) rows.push_back(row);
    return rows;
}

KivTable::RowList KivTable::Select(std::string_view filter, const std::vector<std::string>* selectList,
                                   const KivRowIdArray* rowIds, bool cache, bool loadRelationships,
                                   bool synchronizeCache) {
    CheckNotDisposed();
    const std::shared_ptr<KivSelectFilter> prepared = PrepareFilter(filter, selectList, nullptr);
    std::exception_ptr delayed;
    RowList rows = SelectInternal(*prepared, rowIds, true, nullptr, delayed, cache, loadRelationships, synchronizeCache);
    // Must come before the return: a delayed failure replaces the whole result, even if rows were
    // gathered.
    RaiseDelayedLoadFailure(delayed, m_name);
    return rows;
}

// This overload and the shorter ones below only fill in arguments: no select list, and true for
// each of caching, loading relationships and synchronizing that the caller cannot name.
KivTable::RowList KivTable::Select(std::string_view filter, const KivRowIdArray* rowIds, bool cache,
                                   bool loadRelationships, bool synchronizeCache) {
    return Select(filter, nullptr, rowIds, cache, loadRelationships, synchronizeCache);
}

KivTable::RowList KivTable::Select(std::string_view filter, const KivRowIdArray* rowIds, bool cache,
                                   bool loadRelationships) {
    return Select(filter, nullptr, rowIds, cache, loadRelationships, true);
}

KivTable::RowList KivTable::Select(std::string_view filter, const KivRowIdArray* rowIds, bool cache) {
    return Select(filter, nullptr, rowIds, cache, true, true);
}

KivTable::RowList KivTable::Select(std::string_view filter, const KivRowIdArray* rowIds) {
    return Select(filter, nullptr, rowIds, true, true, true);
}

KivTable::RowList KivTable::Select(std::string_view filter) { return Select(filter, nullptr, nullptr, true, true, true); }

KivTable::RowList KivTable::Select() { return Select({}, nullptr, nullptr, true, true, true); }

KivRowIdArray KivTable::SelectIds(std::string_view filter, const KivRowIdArray* rowIds) {
    CheckNotDisposed();
    const std::shared_ptr<KivSelectFilter> prepared = PrepareFilter(filter);
    std::exception_ptr delayed;
    KivRowIdArray ids;
    // Caching and loading relationships are switched off, since only the ids of the rows are kept.
    const RowList rows = SelectInternal(*prepared, rowIds, false, nullptr, delayed, false, false, true);
    RaiseDelayedLoadFailure(delayed, m_name);
    for (const auto& row : rows) ids.AddLast(row->RowId());
    return ids;
}

KivTable::RowList KivTable::SelectRefreshed(const KivRowIdArray& rowIds) {
    return Select({}, nullptr, &rowIds, true, true, true);
}

KivRowIdArray KivTable::SelectCachedIds() {
    KivRowIdArray ids;
    for (const auto& row : Rows()) ids.AddLast(row->RowId());
    return ids;
}

void KivTable::RefreshCachedRows() {
    // The ids are gathered into an array first, so the release does not work on the collection
    // while it is being walked. Nothing is read again here.
    if (m_db != nullptr) m_db->ReleaseRows(SelectCachedIds());
}

void KivTable::SynchronizeRows(const KivRowIdArray& rowIds, std::string_view filter) {
    if (m_db == nullptr) return;
    const std::shared_ptr<KivSelectFilter> prepared = PrepareFilter(filter);
    std::exception_ptr delayed;
    // The fill gets a bare pointer to the filter, so the shared pointer above has to live until
    // the call is over.
    KivDatabaseAccess::FillKivTable(*m_db, *this, prepared.get(), &rowIds, false, delayed, true, true);
    RaiseDelayedLoadFailure(delayed, m_name);
}

// The same fill as SynchronizeRows but with no filter, so the ids alone choose the rows. Without a
// database both do nothing.
void KivTable::EnsureCached(const KivRowIdArray& rowIds) {
    if (m_db == nullptr) return;
    std::exception_ptr delayed;
    KivDatabaseAccess::FillKivTable(*m_db, *this, nullptr, &rowIds, false, delayed, true, true);
    RaiseDelayedLoadFailure(delayed, m_name);
}

KivRowIdArray KivTable::SelectDeletedRowIds() {
    KivRowIdArray ids;
    // Reads the data table, because deleted rows have left the row cache by then; their ids come
    // from the Original version.
    for (const auto& row : m_table->Select({}, DataRowState::Deleted)) {
        const Value id = row->Item(IS::KIVBASE_TABLE::KIVID, DataRowVersion::Original);
        if (id.IsInteger()) ids.AddLast(static_cast<std::int32_t>(id.GetInteger()));
    }
    return ids;
}

// Rows are looked up in the cache, and ids not found there raise no event. To report rows that are
// leaving, call this while they are still cached.
void KivTable::FireRowCacheStatusChanged(const KivRowIdArray& rowIds, KivRowAction action) {
    if (!m_OnRowCacheStatusChanged.HasSubscribers() || !m_rowscoll) return;
    for (std::int32_t rowId : rowIds) {
        auto row = KivRowsAccess::FindCached(*m_rowscoll, rowId);
        if (!row) continue;
        KivRowCacheStatusChangedEventArgs args(rowId, row, action);
        m_OnRowCacheStatusChanged.Raise(*this, args);
    }
}

}  // namespace Veltrane::Oristal::DataObjects
