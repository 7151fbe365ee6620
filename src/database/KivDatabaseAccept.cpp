// Accepting and rejecting changes: writing the pending changes of a set of rows and the pending
// metadata to storage in one transaction, then marking them unchanged in memory; or restoring the
// loaded state.
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <iterator>
#include <unordered_set>
#include <utility>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DateTime.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "database/KivRowIdFlatSet.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivColumnsAccess.h"
#include "schema/KivRelationshipTypesAccess.h"
#include "schema/KivTablesAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::DataTable;
using Data::Value;
using IS = KivInformationSchema;
using B = IS::KIVBASE_TABLE;
using RowPtrs = std::vector<std::shared_ptr<DataRow>>;

namespace {

// Used as the filter for picking pending rows: a row matches when its state is one of these three,
// so unchanged and detached rows are left out.
constexpr DataRowState kChanged = DataRowState::Added | DataRowState::Modified | DataRowState::Deleted;
// The largest value a 16-bit signed integer holds. WriteRevisions counts up to it and then starts
// again: 32766 is followed by 32767, and 32767 by 0.
constexpr std::int16_t kHighestRevision = 32767;

// Values come in column order, so that index i can be written back to column i later. The row must
// have the version asked for: an added row has no original one, a deleted row no current one.
std::vector<Value> ValuesOf(const DataRow& row, DataRowVersion version) {
    const std::size_t count = row.Table()->Columns().Count();
    std::vector<Value> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(row.Item(i, version));
    return values;
}

// Writes only the values that differ, so that keys and unchanged columns are not touched.
void WriteDifferences(DataRow& row, const std::vector<Value>& values) {
    // The values are matched to columns by position, so the list must come from a row of the same
    // table layout. An empty list writes nothing.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(row.Item(i, DataRowVersion::Current) == values[i])) row.SetItem(i, values[i]);
}

// One row of a metadata table as it was before an accept, so that a rolled-back accept can put
// back the pending changes that the saving steps accepted or made.
struct MetadataEntry {
    // Kept apart from the row, because a row that has left its table can no longer name it, and
    // RestoreEntry needs the table to put a new row in.
    DataTable* Table;
    std::shared_ptr<DataRow> Row;
    // The state at the time of the snapshot. It decides which steps RestoreEntry takes, whatever
    // state the row has reached since.
    DataRowState State;
    // Empty for a row that was added, since it has no original version.
    std::vector<Value> Original;
    // Empty for a row that was deleted, since it has no current version.
    std::vector<Value> Current;
};

// Gives a new row object in the added state. Callers that need another state accept it first and
// go on from there.
std::shared_ptr<DataRow> AddRowWith(DataTable& table, const std::vector<Value>& values) {
    auto row = table.NewRow();
    row->SetItemArray(values);
    table.Rows().Add(row);
    return row;
}

// Brings the row to a known accepted state where needed, then replays the noted state on top.
// UndoSavingSteps switches constraints and cascading off before, since rows are put back one by
// one and may not fit together in between.
void RestoreEntry(const MetadataEntry& entry) {
    DataRow& row = *entry.Row;
    // Accepting a deletion takes the row out of its table for good. Such a row is not revived: a
    // new one with the noted values takes its place.
    const bool inTable = row.Table() != nullptr && row.RowState() != DataRowState::Detached;
    switch (entry.State) {
        case DataRowState::Unchanged:
            if (!inTable) {
                AddRowWith(*entry.Table, entry.Current)->AcceptChanges();
                return;
            }
            // A deleted row has no current values to compare or overwrite, so the deletion is
            // taken back before the differences are written.
            if (row.RowState() == DataRowState::Deleted) row.RejectChanges();
            WriteDifferences(row, entry.Current);
            row.AcceptChanges();
            return;
        case DataRowState::Added:
            if (!inTable) {
                AddRowWith(*entry.Table, entry.Current);
                return;
            }
            if (row.RowState() == DataRowState::Deleted) row.RejectChanges();
            WriteDifferences(row, entry.Current);
            // Still added means that no saving step accepted it, and the values are right already.
            // Otherwise the row is accepted first, so that SetAdded starts from an unchanged row.
            if (row.RowState() == DataRowState::Added) return;
            row.AcceptChanges();
            row.SetAdded();
            return;
        case DataRowState::Modified: {
            std::shared_ptr<DataRow> target = entry.Row;
            if (!inTable) {
                // The original values go in first and are accepted below, which makes them the
                // original version of the new row.
                target = AddRowWith(*entry.Table, entry.Original);
            } else {
                if (row.RowState() == DataRowState::Deleted) row.RejectChanges();
                WriteDifferences(row, entry.Original);
            }
            // Two passes rebuild both versions. With original 5 and current 7, the row gets 5, is
            // accepted, then gets 7: it is modified again, with 5 as original and 7 as current.
            target->AcceptChanges();
            WriteDifferences(*target, entry.Current);
            // A row can be modified with current values equal to its original ones. Nothing was
            // then written after the accept, so the state is set by hand.
            if (target->RowState() == DataRowState::Unchanged) target->SetModified();
            return;
        }
        case DataRowState::Deleted:
            if (!inTable) {
                // Delete needs an accepted row here: deleting a row that is merely added would
                // drop it instead of leaving a pending deletion.
                auto restored = AddRowWith(*entry.Table, entry.Original);
                restored->AcceptChanges();
                restored->Delete();
                return;
            }
            // The deletion is still pending and its original values are untouched, so there is
            // nothing to restore.
            if (row.RowState() == DataRowState::Deleted) return;
            WriteDifferences(row, entry.Original);
            row.AcceptChanges();
            row.Delete();
            return;
        default: return;
    }
}

// Walks over many rows ask for the row a few places ahead: each row is a separate allocation,
// and a walk with much work per row would otherwise wait for each one in turn.
void FetchAhead(std::span<const std::shared_ptr<DataRow>> rows, std::size_t at) noexcept {
    // Near the end of the list no request is made. The request is only a hint to the processor: it
    // reads the pointer from the list and does not touch the row itself.
    constexpr std::size_t ahead = 8;
    if (at + ahead < rows.size()) __builtin_prefetch(rows[at + ahead].get());
}

// The steady clock never runs backwards, so a change of the system time during an accept does not
// spoil the figures.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The row id of a class table's row (its original one when deleted); the column is the table's
// "KivID" when known, else looked up by name.
std::int32_t IdOf(const DataRow& row, const Data::DataColumn* idColumn = nullptr) {
    // A deleted row keeps only its original values, and reading its current version would fail.
    const DataRowVersion version =
        row.RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current;
    const Value id = idColumn != nullptr ? row.Item(*idColumn, version) : row.Item(B::KIVID, version);
    // A missing or non-integer id gives -1, which ChangedRowIds drops because it keeps only ids
    // above 0.
    return id.IsInteger() ? static_cast<std::int32_t>(id.GetInteger()) : -1;
}

}  // namespace

// Everything one accept works with: the row-id, process, class and relationship sets, and what
// the saving steps changed in memory, for a rollback.
struct KivDatabase::AcceptRun {
    using NameSet = std::unordered_set<std::string, Common::KivCIHash, Common::KivCIEqual>;

    // The revision a row had in memory before WriteRevisions raised it.
    struct RevisionMark {
        std::shared_ptr<DataRow> Row;
        Value Revision;
    };
    // The last sync time a table had before SaveDataTable replaced it. The shared pointer keeps
    // the table alive until a possible rollback.
    struct SyncMark {
        std::shared_ptr<KivTable> Table;
        Data::DateTime Time;
    };

    // When set, only class tables are saved: metadata, relationships and row relations stay
    // pending.
    bool Shallow = false;
    // Maps each accepted row id to 0 for a cached row or 1 for a deleted one. An unchanged cached
    // row stays here although it is not in Process, so that its relationships can still be taken.
    KivRowIdSet RowIdSet;
    // The process set: its ids in order, the new and modified rows' before the deleted rows'
    // (from FirstDeleted on); each id is there once.
    KivRowIdFlatSet Process;
    // Example: with rows 4 and 6 modified and 9 deleted, the order is 4, 6, 9 and FirstDeleted is
    // 2. With no deleted rows, FirstDeleted equals the size.
    std::vector<std::int32_t> ProcessOrder;
    std::size_t FirstDeleted = 0;
    // Names of the classes with rows to write, together with all their base classes. Walks down
    // the class tree enter a derived class only if its name is here, and names compare without
    // regard to case.
    NameSet ClassSet;
    KivRowIdFlatSet RelationshipSet;
    // Handed to SaveRelationships for each type. After the commit these relationships are removed
    // from the deleted ones kept in memory.
    std::vector<std::int32_t> DeletedRelationships;
    // Tells that the second metadata save wrote something, which may be accepted in memory only
    // after the commit.
    bool MetadataSavedAgain = false;
    // Set also when there is no engine, so that row relations are accepted in memory in that case
    // too.
    bool RowRelationsWritten = false;
    // The roots from which AcceptSavedChanges walks down again, in the order in which they were
    // saved.
    std::vector<KivTable*> SavedPrincipalBases;
    // The relationship rows (per type) and row-relation entries the saving steps took.
    std::unordered_map<const KivRelationshipType*, std::vector<std::shared_ptr<DataRow>>> SavedRelationships;
    std::vector<std::shared_ptr<DataRow>> SavedRowRelations;

    // Filled before the first saving step. RestoreEntry works from these entries alone.
    std::vector<MetadataEntry> Metadata;
    std::vector<RevisionMark> RevisionMarks;
    std::vector<SyncMark> SyncMarks;
    ValueMarks RelationshipTimestampMarks;
    // True only between a successful start and the commit or rollback, which keeps a rollback from
    // running twice or without a transaction.
    bool TransactionOpen = false;

    // Milliseconds for the trace. CommitMs holds the second metadata save as well as the commit
    // itself.
    double CollectMs = 0, MetadataMs = 0, DataMs = 0, RelationshipMs = 0, RowRelationMs = 0, CommitMs = 0, AcceptMs = 0,
           PostMetadataMs = 0, DataTablesMs = 0, RelationshipsAcceptMs = 0, RowRelationsAcceptMs = 0, ReleaseMs = 0;
};

// ---- Pending changes ----------------------------------------------------------------------------

bool KivDatabase::HasChanges() const noexcept {
    return m_dataSet && m_dataSet->HasChanges();
}

KivRowIdArray KivDatabase::AllChangedRowIds() const {
    KivRowIdArray ids;
    for (std::int32_t rowId : ChangedRowIds()) ids.AddLast(rowId);
    return ids;
}

// Reads the KivBase level only. A missing or disposed base table gives an empty list, and rows
// without a positive id are skipped.
std::vector<std::int32_t> KivDatabase::ChangedRowIds() const {
    std::vector<std::int32_t> ids;
    KivTable* base = m_tablecoll.Find(KivBase);
    if (base == nullptr || base->IsDisposed()) return ids;
    const DataTable& internals = base->GetInternals();
    const Data::DataColumn* idColumn = base->IdColumn();
    auto take = [&](const DataRow& row) {
        if (const std::int32_t id = IdOf(row, idColumn); id > 0) ids.push_back(id);
    };
    ids.reserve(internals.ChangedRowCount());
    // The walk only reads the ids of the changed rows: it keeps none of them.
    internals.Select(kChanged, [&](const DataRow& row) {
        take(row);
        return false;
    });
    return ids;
}

// ---- Accepting ----------------------------------------------------------------------------------

// Close dropped the changes that were pending; accepting or rejecting them afterwards cannot do
// what the caller asks, so it fails instead of doing nothing.
void KivDatabase::ThrowIfClosedWithChanges() const {
    if (m_bClosedWithChanges) throw KivExceptionAccess::Create(KivCompletionStatus::NotInitialized);
}

void KivDatabase::AcceptChanges() {
    // A null list stands for every changed row. That differs from an empty list, which takes no
    // rows but still saves pending metadata.
    AcceptChanges(nullptr, false, false);
}

void KivDatabase::AcceptChanges(const KivRowIdArray& rowIds) {
    AcceptChanges(&rowIds, false, false);
}

void KivDatabase::AcceptChanges(const KivRowIdArray& rowIds, bool shallow) {
    AcceptChanges(&rowIds, shallow, false);
}

void KivDatabase::AcceptChanges(const KivRowIdArray& rowIds, bool shallow, bool upgradeMetadata) {
    AcceptChanges(&rowIds, shallow, upgradeMetadata);
}

void KivDatabase::AcceptChanges(const KivRowIdArray* rowIds, bool shallow, bool upgradeMetadata) {
    if (!m_dataSet) {
        ThrowIfClosedWithChanges();
        return;
    }
    CheckVersion();
    // The held operations of an open group are delivered before the changes they describe are saved.
    EndEdits();
    try {
        if (upgradeMetadata) UpgradeMetadata();
        if (rowIds != nullptr) {
            const std::vector<std::int32_t> ids(rowIds->begin(), rowIds->end());
            AcceptChangesInternal(ids, shallow);
        } else {
            AcceptChangesInternal(ChangedRowIds(), shallow);
        }
    } catch (const KivException& failure) {
        if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected ||
            failure.ErrorCode() == KivCompletionStatus::FailedToAcceptChanged ||
            failure.ErrorCode() == KivCompletionStatus::ConcurrencyViolation)
            throw;
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAcceptChanged, std::current_exception());
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAcceptChanged, std::current_exception());
    }
}

void KivDatabase::AcceptChangesInternal(std::span<const std::int32_t> rowIds, bool shallow) {
    AcceptRun run;
    run.Shallow = shallow;
    const auto collectStart = std::chrono::steady_clock::now();
    PrepareAcceptSets(run, rowIds);
    run.CollectMs = MillisecondsSince(collectStart);

    // The database's own transaction: what the metadata and table steps record for a rollback
    // is undone with it.
    const bool withEngine = HasEngine();
    auto rollback = [&]() noexcept {
        if (!withEngine || !run.TransactionOpen) return;
        run.TransactionOpen = false;
        try {
            RollbackTransaction();
        } catch (...) {
            // A lost connection cannot roll back; ending the transaction still makes the engine
            // forget it, so that the next accept starts a fresh one.
            Common::TraceSwallowedException();
        }
    };
    KivScopeGuard undo([&] {
        rollback();
        UndoSavingSteps(run);
    });
    if (withEngine) {
        StartTransaction();
        run.TransactionOpen = true;
    }
    SaveAcceptedChanges(run);
    const auto commitStart = std::chrono::steady_clock::now();
    if (withEngine) {
        // A commit that fails has ended the transaction already; rolling back then does nothing.
        CommitTransaction();
        run.TransactionOpen = false;
    }
    run.CommitMs += MillisecondsSince(commitStart);
    undo.Dismiss();
    // Storage holds the changes now: every in-memory step runs, and a failure among them is
    // reported once they all have.
    AcceptSavedChanges(run);
}

void KivDatabase::PrepareAcceptSets(AcceptRun& run, std::span<const std::int32_t> rowIds) {
    std::vector<std::int32_t> unique;
    unique.reserve(rowIds.size());
    run.RowIdSet.reserve(rowIds.size());
    for (std::int32_t rowId : rowIds)
        if (run.RowIdSet.emplace(rowId, 0).second) unique.push_back(rowId);
    if (m_OnDatabasePersistAction.HasSubscribers()) {
        KivDatabasePersistActionEventArgs accepting(KivDatabasePersistAction::Accepting, &run.RowIdSet, this);
        m_OnDatabasePersistAction.Raise(*this, accepting);
    }
    KivTable* base = PrincipalBaseTable();
    // Most rows of one accept share a few classes: each class enters the set once.
    std::unordered_set<const KivTable*> classesSeen;
    const KivTable* lastTable = nullptr;
    auto addTableAndBases = [&](KivTable* table) {
        if (table == nullptr || table == lastTable) return;
        lastTable = table;
        if (!classesSeen.insert(table).second) return;
        for (; table != nullptr; table = table->BaseTable()) run.ClassSet.insert(table->Name());
    };
    auto addClassAndBases = [&](std::string_view className) { addTableAndBases(m_tablecoll.Find(className)); };
    const bool withBase = base != nullptr && !base->IsDisposed();
    // The class of a changed base-level row, by its class name; consecutive rows mostly share it.
    // The name is read as the row's ClassName reads it (a base-level row is its own principal
    // level, and a changed one has its data row), without copying the text.
    const KivColumn* classColumn = withBase ? base->OwnSystemColumn(KivTable::SystemColumn::ClassName) : nullptr;
    std::string lastClassName;
    KivTable* lastClass = nullptr;
    auto classOf = [&](KivTableRow& baseRow) {
        const DataRow* data = KivRowAccess::GetDataRow(baseRow);
        const Value stored = classColumn != nullptr && data != nullptr
                                 ? data->Item(KivColumnAccess::GetDataColumn(*classColumn), DataRowVersion::Default)
                                 : Value();
        const std::string_view name = stored.IsString() ? stored.GetString() : std::string_view();
        if (lastClass == nullptr || name != lastClassName) {
            lastClass = m_tablecoll.Find(name);
            lastClassName = std::string(name);
        }
        return lastClass;
    };
    run.Process.Reserve(unique.size());
    run.ProcessOrder.reserve(unique.size());
    std::vector<std::int32_t> possiblyDeleted;
    for (std::int32_t rowId : unique) {
        if (KivTableRow* baseRow = withBase ? KivRowsAccess::FindCachedRow(base->Rows(), rowId) : nullptr) {
            DataRowState state = baseRow->RowState();
            KivTable* concrete = nullptr;
            if (state == DataRowState::Added || state == DataRowState::Modified) {
                concrete = classOf(*baseRow);
            } else if (std::shared_ptr<KivTableRow> row = GetCachedRow(rowId)) {
                // A change may lie at a derived level only.
                state = row->RowState();
                concrete = row->Table();
            }
            if (state == DataRowState::Added || state == DataRowState::Modified) {
                addTableAndBases(concrete);
                run.Process.Insert(rowId);
                run.ProcessOrder.push_back(rowId);
            }
            continue;
        }
        run.RowIdSet.erase(rowId);
        possiblyDeleted.push_back(rowId);
    }
    run.FirstDeleted = run.ProcessOrder.size();
    for (std::int32_t rowId : possiblyDeleted) {
        std::shared_ptr<KivTableRow> deleted = GetDeletedRow(rowId);
        if (!deleted) continue;
        addClassAndBases(ExistingClassOfDeletedRow(deleted));
        run.RowIdSet[rowId] = 1;
        run.Process.Insert(rowId);
        run.ProcessOrder.push_back(rowId);
    }
}

std::string KivDatabase::ExistingClassOfDeletedRow(const std::shared_ptr<KivTableRow>& row) const {
    const KivTableRow* principal = row.get();
    while (KivRowAccess::GetBaseRow(*principal) != nullptr) principal = KivRowAccess::GetBaseRow(*principal);
    const DataRow* data = KivRowAccess::GetDataRow(*principal);
    const Value stored = data != nullptr ? data->Item(B::CLASSNAME, DataRowVersion::Original) : Value();
    std::string className = stored.IsString() ? std::string(stored.GetString()) : row->Table()->Name();
    // A row deleted with its class belongs to the nearest base class that still exists.
    const DataTable* tables = m_dataSet->Tables().Find(IS::TABLES);
    for (std::size_t guard = 0; tables != nullptr && m_tablecoll.Find(className) == nullptr && guard < 1000; ++guard) {
        std::string baseName;
        for (const auto& definition : tables->Select({}, DataRowState::Deleted)) {
            const Value name = definition->Item(IS::TABLES_TABLE::TABLENAME, DataRowVersion::Original);
            if (!name.IsString() || CompareIdentifiers(name.GetString(), className) != 0) continue;
            const Value baseTable = definition->Item(IS::TABLES_TABLE::BASETABLE, DataRowVersion::Original);
            if (baseTable.IsString()) baseName = std::string(baseTable.GetString());
            break;
        }
        if (baseName.empty()) break;
        className = std::move(baseName);
    }
    return className;
}

// Steps inside the transaction: metadata, class tables, row relations, metadata again.
void KivDatabase::SaveAcceptedChanges(AcceptRun& run) {
    // What the saving steps change in memory is noted first, so that a rollback can restore it.
    static constexpr std::string_view kMetadataTables[] = {IS::DATABASE,         IS::TABLES,
                                                           IS::PROPERTIES,       IS::TABLEATTRIBUTES,
                                                           IS::COLUMNATTRIBUTES, IS::RELATIONSHIPTYPES,
                                                           IS::ROLETYPES,        IS::RELATIONSHIPPROPERTIES,
                                                           IS::INDEXES,          IS::INDEXCOLUMNS};
    // The snapshot has to be complete before SaveMetadata runs, because the first metadata save is
    // accepted in memory while the transaction can still fail.
    for (std::string_view name : kMetadataTables) {
        DataTable* table = m_dataSet->Tables().Find(name);
        if (table == nullptr) continue;
        // In these two tables unchanged rows are noted as well, so that a change the accept makes
        // to a row without pending changes is undone too.
        const bool everyRow = name == IS::DATABASE || name == IS::TABLES;
        const auto rows =
            everyRow ? table->Select({}, kChanged | DataRowState::Unchanged) : table->Select({}, kChanged);
        for (const auto& row : rows) {
            MetadataEntry entry{table, row, row->RowState(), {}, {}};
            // Only the versions the state provides are read. A modified or unchanged row gives
            // both lists, an added or deleted one a single list.
            if (entry.State != DataRowState::Added) entry.Original = ValuesOf(*row, DataRowVersion::Original);
            if (entry.State != DataRowState::Deleted) entry.Current = ValuesOf(*row, DataRowVersion::Current);
            run.Metadata.push_back(std::move(entry));
        }
    }

    auto start = std::chrono::steady_clock::now();
    // Metadata goes first, since rows can only be written to classes and columns that storage
    // knows. What was saved is accepted at once, so that the second save finds only what changed
    // after this point.
    if (!run.Shallow && SaveMetadata()) {
        AcceptMetadataChanges();
        if (KivTable* base = PrincipalBaseTable()) base->CleanRowsetSchema();
    }
    run.MetadataMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    if (!run.ProcessOrder.empty()) {
        for (const auto& table : m_tablecoll) {
            // Only the roots are started here, because SaveDataTable goes down to the derived
            // classes itself.
            if (!table->IsPrincipalBase() || !run.ClassSet.contains(table->Name())) continue;
            SaveDataTable(*table, run);
            run.SavedPrincipalBases.push_back(table.get());
        }
    }
    run.DataMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    // Has to run before the row relations: SaveRowRelationChanges picks its entries by the
    // relationship ids gathered in RelationshipSet here.
    if (!run.Shallow)
        for (const auto& type : m_rtypecoll)
            if (!type->IsDisposed())
                SaveRelationships(*type, run.RowIdSet, run.RelationshipSet, run.DeletedRelationships,
                                  run.RelationshipTimestampMarks, run.SavedRelationships[type.get()]);
    run.RelationshipMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    if (!run.Shallow) run.RowRelationsWritten = SaveRowRelationChanges(run);
    run.RowRelationMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    // The steps above may change metadata again. This save is not accepted in memory yet:
    // AcceptSavedChanges does that once the commit has succeeded.
    if (!run.Shallow) run.MetadataSavedAgain = SaveMetadata();
    run.CommitMs = MillisecondsSince(start);
}

// Steps after the commit. Each runs even when one before it failed; the first failure is then
// reported, and nothing is undone: storage holds the changes already.
void KivDatabase::AcceptSavedChanges(AcceptRun& run) {
    std::exception_ptr failure;
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            // The first failure is the one reported; later ones are traced.
            if (failure)
                Common::TraceSwallowedException();
            else
                failure = std::current_exception();
        }
    };
    const auto acceptStart = std::chrono::steady_clock::now();
    auto start = acceptStart;
    if (run.MetadataSavedAgain) attempt([&] { AcceptMetadataChanges(); });
    run.PostMetadataMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    std::function<void(KivTable&)> acceptDown = [&](KivTable& table) {
        attempt([&] { AcceptDataTableChanges(table, run); });
        for (const std::string& name : std::vector<std::string>(table.DerivedTables()))
            if (KivTable* derived = m_tablecoll.Find(name); derived != nullptr && run.ClassSet.contains(name))
                acceptDown(*derived);
    };
    for (KivTable* table : run.SavedPrincipalBases) acceptDown(*table);
    // The levels of a row deleted together with its class are in no class of the class set.
    for (std::size_t i = run.FirstDeleted; i < run.ProcessOrder.size(); ++i)
        if (std::shared_ptr<KivTableRow> deleted = GetDeletedRow(run.ProcessOrder[i]))
            attempt([&] { deleted->AcceptChanges(); });
    run.DataTablesMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    if (!run.Shallow)
        for (const auto& type : m_rtypecoll)
            if (!type->IsDisposed())
                attempt([&] {
                    const auto saved = run.SavedRelationships.find(type.get());
                    AcceptRelationshipChanges(*type, run.RowIdSet, run.RelationshipSet,
                                              saved != run.SavedRelationships.end()
                                                  ? std::span<const std::shared_ptr<DataRow>>(saved->second)
                                                  : std::span<const std::shared_ptr<DataRow>>());
                });
    run.RelationshipsAcceptMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    if (!run.Shallow && run.RowRelationsWritten)
        attempt([&] { AcceptRowRelationChanges(run.RowIdSet, run.RelationshipSet, run.SavedRowRelations); });
    run.RowRelationsAcceptMs = MillisecondsSince(start);

    for (std::int32_t rowId : run.ProcessOrder) RemoveDeletedRow(rowId);
    for (std::int32_t relationshipId : run.DeletedRelationships) RemoveDeletedRelationship(relationshipId);
    run.AcceptMs = MillisecondsSince(acceptStart);

    start = std::chrono::steady_clock::now();
    // A shallow accept leaves relationships pending: a row with a pending relationship is marked
    // modified again, so that a later full accept takes it with its relationships.
    if (run.Shallow)
        for (const auto& [rowId, value] : run.RowIdSet)
            attempt([&, rowId = rowId] { MarkRowWithPendingRelationships(rowId); });
    const double shallowMs = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    if (UsingPersistentLocalCache()) {
        KivRowIdArray accepted;
        for (const auto& [rowId, value] : run.RowIdSet) accepted.AddLast(rowId);
        attempt([&] { ReleaseRows(accepted, KivRowAction::UncachingRelease); });
    }
    run.ReleaseMs = MillisecondsSince(start) + shallowMs;

    if (m_OnDatabasePersistAction.HasSubscribers())
        attempt([&] {
            KivDatabasePersistActionEventArgs accepted(KivDatabasePersistAction::Accepted, &run.RowIdSet, this);
            m_OnDatabasePersistAction.Raise(*this, accepted);
        });
    attempt([&] { WriteAcceptTimings(run); });
    if (failure) throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAcceptChanged, failure);
}

// ---- Saving a class's data table ----------------------------------------------------------------

void KivDatabase::SaveDataTable(KivTable& table, AcceptRun& run) {
    // Writes one class table, then its derived tables, so a row's base level is written before its
    // derived levels. Without an engine nothing is written and the changes are accepted in memory
    // only.
    if (DBEngine() == nullptr || !run.ClassSet.contains(table.Name())) return;
    RowPtrs rows;
    CollectRowsToWrite(table, run, rows);
    if (table.IsPrincipalBase()) {
        // Has to come before the rows are written, so that the new revision goes to storage in the
        // same update. Only the principal base gets this step, which runs once per row and not
        // once per level.
        WriteRevisions(table, rows, run);
        NoteTombstones(rows);
    }
    // The table must exist in storage before any row can be written to it, and this runs even when
    // there are no rows.
    EnsurePhysicalTable(table);
    DataTable& internals = table.GetInternals();
    if (!rows.empty()) {
        if (table.HasUniqueIndex()) {
            // A unique value may move from one row to another: deletions first, additions last.
            for (const DataRowState state : {DataRowState::Deleted, DataRowState::Modified, DataRowState::Added}) {
                RowPtrs part;
                for (const auto& row : rows)
                    if (row->RowState() == state) part.push_back(row);
                if (!part.empty()) WriteRows(internals, part);
            }
        } else {
            WriteRows(internals, rows);
        }
    }
    if (table.IsPrincipalBase()) SaveTombstones();
    if (table.WasLastSyncDateTimeChanged()) {
        // The former time is noted before the new one is set, so that a rollback can bring it
        // back.
        run.SyncMarks.push_back({table.shared_from_this(), table.LastSyncDateTime()});
        table.SetLastSyncDateTime(Data::DateTime::UtcNow());
        table.ClearLastSyncDateTimeChanged();
    }
    for (const std::string& name : std::vector<std::string>(table.DerivedTables()))
        if (KivTable* derived = m_tablecoll.Find(name); derived != nullptr && run.ClassSet.contains(name))
            SaveDataTable(*derived, run);
}

void KivDatabase::CollectRowsToWrite(KivTable& table, const AcceptRun& run, RowPtrs& rows) {
    if (run.ProcessOrder.size() == 1) {
        const std::int32_t rowId = run.ProcessOrder.front();
        const bool deleted = run.FirstDeleted == 0;
        std::shared_ptr<KivTableRow> level = KivRowsAccess::FindCached(table.Rows(), rowId);
        if (!level && deleted)
            if (std::shared_ptr<KivTableRow> row = GetDeletedRow(rowId))
                if (KivTableRow* own = KivRowAccess::LevelOf(*row, &table))
                    level = std::static_pointer_cast<KivTableRow>(own->shared_from_this());
        const DataRow* data = level ? KivRowAccess::GetDataRow(*level) : nullptr;
        if (data != nullptr && data->RowState() != DataRowState::Unchanged &&
            data->RowState() != DataRowState::Detached)
            rows.push_back(KivRowAccess::SharedDataRow(*level));
        return;
    }
    const Data::DataColumn* idColumn = table.IdColumn();
    rows = table.GetInternals().Select(kChanged, [&](const DataRow& row) { return run.Process.Contains(IdOf(row, idColumn)); });
}

namespace {

// A row another client changed since it was loaded carries another stored revision; one it
// deleted has none. Runs before any revision is raised, so that a failure changes nothing.
template <typename StoredRevision>
void CheckStoredRevisions(std::span<const std::shared_ptr<DataRow>> rows, const Data::DataColumn& revisionColumn,
                          const Data::DataColumn* idColumn, StoredRevision& storedRevision) {
    for (const auto& row : rows) {
        const DataRowState state = row->RowState();
        if (state != DataRowState::Modified && state != DataRowState::Deleted) continue;
        const std::int32_t id = IdOf(*row, idColumn);
        const Value loaded = row->Item(revisionColumn, Data::DataRowVersion::Original);
        const std::int16_t* stored = storedRevision(id);
        if (stored != nullptr && loaded.IsInteger() && loaded.GetInteger() == *stored) continue;
        const Value className = row->Item(B::CLASSNAME, Data::DataRowVersion::Original);
        const std::string what = stored == nullptr ? "deleted" : "changed";
        KivExceptionParameters parameters;
        parameters.Add(KivException::PARAM_TABLENAME, className.IsString() ? std::string(className.GetString()) : std::string());
        parameters.Add(KivException::PARAM_ROWID, std::to_string(id));
        throw KivExceptionAccess::Create(
            KivCompletionStatus::ConcurrencyViolation,
            std::make_exception_ptr(Common::InvalidOperationException("The row " + std::to_string(id) + " was " + what +
                                                                      " by another client since it was loaded.")),
            parameters);
    }
}

}  // namespace

void KivDatabase::WriteRevisions(KivTable& base, RowPtrs& rows, AcceptRun& run) {
    const Data::DataColumn* idColumn = base.IdColumn();
    std::vector<std::int32_t> ids;
    // The modified rows by their place among the rows, with their ids.
    std::vector<std::pair<std::size_t, std::int32_t>> modified;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FetchAhead(rows, i);
        const DataRow& row = *rows[i];
        const DataRowState state = row.RowState();
        if (state != DataRowState::Modified && state != DataRowState::Deleted) continue;
        ids.push_back(IdOf(row, idColumn));
        if (state == DataRowState::Modified) modified.emplace_back(i, ids.back());
    }
    if (ids.empty()) return;
    // The stored revisions by row id, read in batches of ids.
    std::vector<std::pair<std::int32_t, std::int16_t>> stored;
    stored.reserve(ids.size());
    {
        const std::vector<std::string> selectList{std::string(B::KIVID), std::string(B::REVISION)};
        for (std::size_t at = 0; at < ids.size(); at += PrefetchSize) {
            KivRowIdArray batch;
            const std::size_t end = std::min(ids.size(), at + PrefetchSize);
            for (std::size_t i = at; i < end; ++i) batch.AddLast(ids[i]);
            auto reader = DBEngine()->GetReader(base.PhysicalName(), B::KIVID, &batch, nullptr, selectList, false, {});
            Value values[2];
            while (reader && reader->Read()) {
                if (reader->GetValues(values) < 2) continue;
                const Value& id = values[0];
                const Value& revision = values[1];
                if (id.IsInteger() && revision.IsInteger())
                    stored.emplace_back(static_cast<std::int32_t>(id.GetInteger()),
                                        static_cast<std::int16_t>(revision.GetInteger()));
            }
        }
    }
    // Should storage give an id twice, the revision read last counts. Storage mostly answers in
    // the order of the ids, and the rows are mostly asked for in that order too.
    const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(stored.begin(), stored.end(), byId)) std::stable_sort(stored.begin(), stored.end(), byId);
    std::size_t next = 0;
    const auto storedRevision = [&](std::int32_t id) -> const std::int16_t* {
        if (next < stored.size() && stored[next].first == id &&
            (next + 1 == stored.size() || stored[next + 1].first != id))
            return &stored[next++].second;
        const auto after = std::upper_bound(stored.begin(), stored.end(), id,
                                            [](std::int32_t value, const auto& entry) { return value < entry.first; });
        if (after == stored.begin() || std::prev(after)->first != id) return nullptr;
        next = static_cast<std::size_t>(after - stored.begin());
        return &std::prev(after)->second;
    };
    const Data::DataColumn* revisionColumn = base.GetInternals().Columns().Find(B::REVISION);
    if (revisionColumn == nullptr) return;
    if (m_checkConcurrency) CheckStoredRevisions(rows, *revisionColumn, idColumn, storedRevision);
    run.RevisionMarks.reserve(run.RevisionMarks.size() + modified.size());
    for (std::size_t at = 0; at < modified.size(); ++at) {
        if (at + 8 < modified.size()) __builtin_prefetch(rows[modified[at + 8].first].get());
        const auto& [index, id] = modified[at];
        const std::shared_ptr<DataRow>& row = rows[index];
        if (row->RowState() != DataRowState::Modified) continue;
        const Value cached = (*row)[*revisionColumn];
        std::int32_t highest = cached.IsInteger() ? static_cast<std::int32_t>(cached.GetInteger()) : 0;
        if (const std::int16_t* found = storedRevision(id))
            highest = std::max<std::int32_t>(highest, *found);
        const std::int16_t next =
            highest >= kHighestRevision ? std::int16_t{0} : static_cast<std::int16_t>(highest + 1);
        run.RevisionMarks.push_back({row, cached});
        row->SetItem(*revisionColumn, Value(next));
    }
}

void KivDatabase::WriteRows(DataTable& table, std::span<const std::shared_ptr<DataRow>> rows) {
    std::shared_ptr<Data::Client::DbDataAdapter> adapter = DBEngine()->FindAdapter(table);
    // The rows stay pending until the transaction has committed.
    const bool accepting = adapter->AcceptChangesDuringUpdate();
    adapter->SetAcceptChangesDuringUpdate(false);
    KivScopeGuard restore([&] { adapter->SetAcceptChangesDuringUpdate(accepting); });
    // The adapter reports a failing row alone; its id goes into the failure, so that the host
    // learns which object the storage refused.
    std::int32_t failedRowId = 0;
    const auto token = adapter->RowUpdated.Subscribe(
        [&failedRowId](Data::Client::DbDataAdapter&, Data::Client::RowUpdatedEventArgs& args) {
            if (args.Status() == Data::Client::UpdateStatus::ErrorsOccurred && args.RowCount() == 1 &&
                args.Row()->Table() != nullptr && args.Row()->Table()->Columns().Find(B::KIVID) != nullptr)
                failedRowId = IdOf(*args.Row());
        });
    KivScopeGuard unsubscribe([&] { adapter->RowUpdated.Unsubscribe(token); });
    try {
        adapter->Update(rows);
    } catch (const KivException&) {
        throw;
    } catch (const std::exception&) {
        KivExceptionParameters parameters;
        parameters.Set(KivException::PARAM_TABLENAME, table.TableName());
        if (failedRowId > 0) parameters.Set(KivException::PARAM_ROWID, std::to_string(failedRowId));
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAcceptChanged, std::current_exception(),
                                         parameters);
    }
    unsubscribe.Run();
    restore.Run();
}

void KivDatabase::AcceptDataTableChanges(KivTable& table, const AcceptRun& run) {
    KivRows& rows = table.Rows();
    // The cached levels are accepted together, so that the table can forget its changed rows at
    // once when they are all of them; the row ids are distinct, and so are their levels.
    std::vector<DataRow*> cachedRows;
    cachedRows.reserve(run.ProcessOrder.size());
    for (std::int32_t rowId : run.ProcessOrder) {
        if (KivTableRow* cached = KivRowsAccess::FindCachedRow(rows, rowId)) {
            // An unchanged level that is not being edited has nothing to accept.
            DataRow* data = KivRowAccess::GetDataRow(*cached);
            if (data == nullptr) continue;
            const DataRowState state = data->RowState();
            if (state != DataRowState::Detached && (state != DataRowState::Unchanged || data->IsEditing()))
                cachedRows.push_back(data);
            continue;
        }
        std::shared_ptr<KivTableRow> deleted = GetDeletedRow(rowId);
        KivTableRow* level = deleted ? KivRowAccess::LevelOf(*deleted, &table) : nullptr;
        if (level != nullptr && KivRowAccess::GetDataRow(*level) != nullptr &&
            KivRowAccess::GetDataRow(*level)->RowState() == DataRowState::Deleted)
            KivRowAccess::AcceptDataRowChanges(*level);
    }
    if (!cachedRows.empty()) table.GetInternals().AcceptRows(cachedRows);
}

// Writes the entries belonging to the relationships this accept takes; others stay pending. The
// result tells whether AcceptSavedChanges has entries to settle.
bool KivDatabase::SaveRowRelationChanges(AcceptRun& run) {
    DbEngine::KivDbEngine* engine = DBEngine();
    // Nothing can be written without an engine, but true lets the changes be accepted in memory.
    if (engine == nullptr) return true;
    DataTable* relations = GetRowRelationsTable();
    if (relations == nullptr || !relations->HasChanges()) return false;
    const Data::DataColumn& relationIdColumn = relations->Columns()[IS::ROWRELATIONS_TABLE::RELATIONID];
    // The entries of the relationships the accept takes.
    RowPtrs kept = relations->Select(DataRowState::Added | DataRowState::Deleted, [&](const DataRow& row) {
        // The relation id of a deleted entry is readable only in its original version.
        const DataRowVersion version =
            row.RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current;
        const Value relationId = row.Item(relationIdColumn, version);
        return relationId.IsInteger() &&
               run.RelationshipSet.Contains(static_cast<std::int32_t>(relationId.GetInteger()));
    });
    if (kept.empty()) return false;
    WriteRows(*relations, kept);
    // Kept so that the accept after the commit settles exactly the entries written here.
    run.SavedRowRelations = std::move(kept);
    return true;
}

// Puts memory back as it was before the saving steps, after the transaction was rolled back.
void KivDatabase::UndoSavingSteps(AcceptRun& run) noexcept {
    if (!m_dataSet) return;
    const bool enforce = m_dataSet->EnforceConstraints();
    const bool cascading = m_dataSet->EnableCascading();
    try {
        m_dataSet->SetEnforceConstraints(false);
    } catch (...) {
        Common::TraceSwallowedException();
    }
    m_dataSet->SetEnableCascading(false);
    for (auto mark = run.RevisionMarks.rbegin(); mark != run.RevisionMarks.rend(); ++mark) {
        try {
            if (mark->Row->Table() != nullptr) mark->Row->SetItem(B::REVISION, mark->Revision);
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    for (auto mark = run.RelationshipTimestampMarks.rbegin(); mark != run.RelationshipTimestampMarks.rend(); ++mark) {
        try {
            if (mark->first->Table() != nullptr)
                mark->first->SetItem(IS::RELATIONSHIP_TABLE::TIMESTAMP, mark->second);
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    for (auto mark = run.SyncMarks.rbegin(); mark != run.SyncMarks.rend(); ++mark) {
        try {
            mark->Table->SetLastSyncDateTime(mark->Time);
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    for (const MetadataEntry& entry : run.Metadata) {
        try {
            RestoreEntry(entry);
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    if (DataTable* tombstones = m_dataSet->Tables().Find(IS::TOMBSTONE)) {
        try {
            tombstones->Clear();
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    m_dataSet->SetEnableCascading(cascading);
    try {
        m_dataSet->SetEnforceConstraints(enforce);
    } catch (...) {
        Common::TraceSwallowedException();
    }
}

void KivDatabase::WriteAcceptTimings(const AcceptRun& run) {
    if (!KivTrace::IsBooleanSwitchOn()) return;
    auto ms = [](double value) { return std::to_string(static_cast<std::int64_t>(value)) + " ms"; };
    WriteToDatabaseListener(
        "----------------------------------------------\nCollected classnames " + ms(run.CollectMs) +
                    ".\nMetadata save " + ms(run.MetadataMs) + ".\nData table save " + ms(run.DataMs) +
                    ".\nRelationship save " + ms(run.RelationshipMs) + ".\nRow relations save " +
                    ms(run.RowRelationMs) + ".\ncommit " + ms(run.CommitMs) + ".\nAccept " + ms(run.AcceptMs) +
                    ".\n    post metadata " + ms(run.PostMetadataMs) + ".\n    data tables " + ms(run.DataTablesMs) +
                    ".\n    relationships " + ms(run.RelationshipsAcceptMs) + ".\n    row relations " +
                    ms(run.RowRelationsAcceptMs) + ".\nRelease memory " + ms(run.ReleaseMs) + ".\n");
}

// ---- Metadata -----------------------------------------------------------------------------------

void KivDatabase::AcceptDeletedRows(DataTable& table, std::string_view filter) {
    // Accepting a deleted row removes it from the table. The loop walks the list that Select
    // returned, so these removals do not disturb it.
    for (const auto& row : table.Select(filter, DataRowState::Deleted)) row->AcceptChanges();
}

void KivDatabase::RejectMetadataChanges() {
    if (!m_dataSet) return;
    using T = IS::TABLES_TABLE;
    using P = IS::PROPERTIES_TABLE;
    const auto text = [](const DataRow& row, std::string_view column) {
        const Value value = row[column];
        return value.IsString() ? std::string(value.GetString()) : std::string();
    };
    try {
        KivScopeGuard enforce([this] { m_dataSet->SetEnforceConstraints(true); });
        m_dataSet->SetEnforceConstraints(false);
        if (DataTable* descriptor = GetDataTable(IS::DATABASE)) descriptor->RejectChanges();
        // New classes leave with their in-memory tables, derived ones first.
        if (DataTable* tables = GetDataTable(IS::TABLES)) {
            std::vector<std::shared_ptr<KivTable>> added;
            for (const auto& row : tables->Select({}, DataRowState::Added))
                if (std::shared_ptr<KivTable> table = m_tablecoll.Share(text(*row, T::TABLENAME))) added.push_back(table);
            std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) {
                return a->IsKindOf(b->Name()) && !b->IsKindOf(a->Name());
            });
            for (const auto& table : added) {
                DataTable& internals = table->GetInternals();
                internals.Constraints().Clear();
                if (m_dataSet->Tables().Find(internals.TableName()) == &internals) m_dataSet->Tables().Remove(internals);
                KivTablesAccess::RemoveItem(m_tablecoll, *table);
                if (KivTable* base = table->BaseTable()) base->ResetDerivedTables();
                if (m_basetable == table.get()) m_basetable = nullptr;
                table->Dispose();
            }
            tables->RejectChanges();
        }
        // New columns of the classes that stay leave their classes.
        if (DataTable* properties = GetDataTable(IS::PROPERTIES)) {
            for (const auto& row : properties->Select({}, DataRowState::Added)) {
                KivTable* table = m_tablecoll.Find(text(*row, P::TABLENAME));
                if (table == nullptr) continue;
                const std::string name = text(*row, P::PROPERTYNAME);
                if (std::shared_ptr<KivColumn> column = table->Columns().Share(name))
                    KivColumnsAccess::RemoveItem(table->Columns(), *column);
                DataTable& internals = table->GetInternals();
                if (Data::DataColumn* platform = internals.Columns().Find(name)) {
                    // Its single-column unique constraint goes with it.
                    for (const auto& constraint : std::vector<std::shared_ptr<Data::Constraint>>(
                             internals.Constraints().begin(), internals.Constraints().end())) {
                        const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
                        if (unique != nullptr && !unique->IsPrimaryKey() && unique->Columns().size() == 1 &&
                            unique->Columns().front().get() == platform)
                            internals.Constraints().Remove(*constraint);
                    }
                    internals.Columns().Remove(*platform);
                }
                table->CleanRowsetSchema();
            }
            properties->RejectChanges();
        }
        for (std::string_view name : {IS::TABLEATTRIBUTES, IS::COLUMNATTRIBUTES, IS::RELATIONSHIPTYPES, IS::ROLETYPES,
                                      IS::RELATIONSHIPPROPERTIES, IS::INDEXES, IS::INDEXCOLUMNS})
            if (DataTable* table = GetDataTable(name)) table->RejectChanges();
        // What the restored metadata describes and memory lacks is built again: dropped classes
        // and their tables, removed columns.
        m_dataSet->BeginInit();
        KivScopeGuard endInit([this] { m_dataSet->EndInit(); });
        CreateClassTables();
        CreateRelationshipTypeTables();
        endInit.Run();
        KivTablesAccess::Initialize(m_tablecoll, false, true);
        KivRelationshipTypesAccess::Initialize(m_rtypecoll, false, true);
        for (const auto& table : m_tablecoll) table->InvalidateAttributes();
        enforce.Run();
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToRejectChanged, std::current_exception());
    }
}

void KivDatabase::RejectAttributeChanges() {
    try {
        if (DataTable* columnAttributes = GetDataTable(IS::COLUMNATTRIBUTES)) columnAttributes->RejectChanges();
        if (DataTable* tableAttributes = GetDataTable(IS::TABLEATTRIBUTES)) tableAttributes->RejectChanges();
        for (const auto& table : m_tablecoll) table->InvalidateAttributes();
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToRejectChanged, std::current_exception());
    }
}

// ---- Rejecting ----------------------------------------------------------------------------------

void KivDatabase::RejectChanges() {
    if (!m_dataSet) {
        ThrowIfClosedWithChanges();
        return;
    }
    EndEdits();
    // The accept that closes a rejection writes pending metadata: it would store the drop of a
    // class whose rows are being brought back. While a drop is pending, rejecting everything takes
    // back the schema changes first: the dropped class comes back as stored, a new one leaves.
    const DataTable* classes = GetDataTable(IS::TABLES);
    if (classes != nullptr && !classes->Select({}, DataRowState::Deleted).empty()) RejectMetadataChanges();
    RejectChanges(AllChangedRowIds());
}

void KivDatabase::RejectChanges(const KivRowIdArray& rowIds) {
    if (!m_dataSet) {
        ThrowIfClosedWithChanges();
        return;
    }
    EndEdits();
    if (rowIds.Empty()) return;
    KivRowIdSet rowIdSet;
    for (std::int32_t rowId : rowIds) rowIdSet.emplace(rowId, 0);
    try {
        KivScopeGuard enforce([this] { m_dataSet->SetEnforceConstraints(true); });
        if (m_OnDatabasePersistAction.HasSubscribers()) {
            KivDatabasePersistActionEventArgs rejecting(KivDatabasePersistAction::Rejecting, &rowIdSet, this);
            m_OnDatabasePersistAction.Raise(*this, rejecting);
        }
        m_dataSet->SetEnforceConstraints(false);
        for (std::int32_t rowId : rowIds) RejectRow(rowId);
        for (std::int32_t rowId : rowIds)
            if (IsRowDeleted(rowId)) RestoreDeletedRow(rowId);
        RejectRelationshipChanges(rowIdSet);
        RejectRowRelationChanges(rowIdSet);
        AcceptChanges(rowIds);
        enforce.Run();
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToRejectChanged, std::current_exception());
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
    if (state == DataRowState::Added && m_tablecoll.Find(row->ClassName()) == nullptr) {
        // A new row of a class whose creation was rejected: its remaining levels leave the cache.
        for (KivTableRow* level = row.get(); level != nullptr; level = KivRowAccess::GetBaseRow(*level)) {
            if (!level->Table()->IsDisposed()) KivRowsAccess::RemoveItem(level->Table()->Rows(), rowId);
            KivRowAccess::RemoveFromCache(*level);
        }
        return;
    }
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
        // A handler's failure does not stop the rejection.
        Common::TraceSwallowedException();
    }
    if (table.RowChanged().HasSubscribers()) {
        KivRowChangeEventArgs args(KivRowAction::Change, row, table.Name(), rowId);
        table.RowChanged().Raise(table, args);
    }
}

void KivDatabase::RestoreDeletedRow(std::int32_t rowId) {
    std::shared_ptr<KivTableRow> row = UndeleteRow(rowId);
    if (!row) return;
    std::vector<KivTableRow*> levels;
    for (KivTableRow* level = row.get(); level != nullptr; level = KivRowAccess::GetBaseRow(*level))
        levels.push_back(level);
    // A row deleted by the drop of its class has no class to come back to: its levels leave the
    // cache unchanged, and the class, when its drop is rejected, reads the row from storage again.
    if (std::any_of(levels.begin(), levels.end(), [](KivTableRow* level) { return level->Table()->IsDisposed(); })) {
        for (KivTableRow* level : levels) {
            if (!level->Table()->IsDisposed()) KivRowsAccess::RemoveItem(level->Table()->Rows(), rowId);
            KivRowAccess::RemoveFromCache(*level);
        }
        return;
    }
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        KivTable& table = *(*level)->Table();
        auto shared = std::static_pointer_cast<KivTableRow>((*level)->shared_from_this());
        KivRowsAccess::AddItem(table.Rows(), shared);
        if (table.TableNewRow().HasSubscribers()) {
            KivTableNewRowEventArgs args(shared);
            table.TableNewRow().Raise(table, args);
        }
    }
    row->AcceptChanges();
    try {
        CheckRowConstraints(*row, KivRowAction::Add);
    } catch (...) {
        // A handler's failure does not stop the rejection.
        Common::TraceSwallowedException();
    }
}

}  // namespace Veltrane::Oristal::DataObjects
