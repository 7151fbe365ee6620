// Loading rows from storage into the row cache: finding a row by id, choosing which stored rows a
// class load must read, reading them in batches through the class's view, single-row loads,
// preloading and deleting by id, and distinct values.
#include <chrono>
#include <exception>
#include <optional>
#include <unordered_set>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "database/KivTransactionSteps.h"
#include "database/KivRowRelationMap.h"
#include "foundation/ProperyValueArrayComparer.h"
#include "rows/KivDataRecord.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivColumnAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using Data::Client::DbDataReader;
using B = KivInformationSchema::KIVBASE_TABLE;

namespace {

// The current record of an open reader, as the class loader reads it. Every level of the class
// tree reads the row id and its own columns from the same record, so the record is read from the
// reader once (at the first value asked after each Read) and served from there.
class ReaderRecord final : public KivDataRecord {
public:
    // Sizes the value buffer once from the reader's field count, so FieldCount keeps the same
    // answer for the record's whole life. The reader is held by reference and must outlive this
    // object.
    explicit ReaderRecord(DbDataReader& reader)
        : m_reader(reader), m_values(static_cast<std::size_t>(reader.FieldCount())) {}
    // The flag is cleared before the reader moves. If the move throws, the values of the previous
    // record are not served as though they belonged to the new one.
    bool Read() {
        m_fresh = false;
        return m_reader.Read();
    }
    std::int32_t FieldCount() const override { return static_cast<std::int32_t>(m_values.size()); }
    Value GetValue(std::int32_t ordinal) const override {
        if (!m_fresh) {
            m_reader.GetValues(m_values);
            m_fresh = true;
        }
        // The bounds-checked at() also covers a negative ordinal: -1 becomes a huge size_t and
        // throws std::out_of_range instead of reading outside the buffer.
        return m_values.at(static_cast<std::size_t>(ordinal));
    }
    // Null when the record cannot be read whole; the loader then asks value by value.
    const Value* HeldValues() const override {
        if (m_values.empty()) return nullptr;
        try {
            return Values().data();
        } catch (...) {
            Common::TraceSwallowedException();
            return nullptr;
        }
    }
    // Hands out a reference to the shared buffer, not a copy. Once Read has moved on, the next
    // value access refills that buffer, so a caller that keeps the values past the current record
    // must copy them.
    const std::vector<Value>& Values() const {
        if (!m_fresh) {
            m_reader.GetValues(m_values);
            m_fresh = true;
        }
        return m_values;
    }

private:
    DbDataReader& m_reader;
    // Mutable because the const accessors fill the buffer lazily, on the first value asked after a
    // Read.
    mutable std::vector<Value> m_values;
    mutable bool m_fresh = false;
};

// A single record read ahead and kept, for a directly read row that fills its missing values.
class KeptRecord final : public KivDataRecord {
public:
    // Takes over the values, so the record stays readable after the reader it came from is closed.
    explicit KeptRecord(std::vector<Value> values) noexcept : m_values(std::move(values)) {}
    std::int32_t FieldCount() const override { return static_cast<std::int32_t>(m_values.size()); }
    Value GetValue(std::int32_t ordinal) const override { return m_values.at(static_cast<std::size_t>(ordinal)); }

private:
    std::vector<Value> m_values;
};

// The result columns of a reader as the class loader takes them: rows of ("ColumnName",
// "ColumnOrdinal").
std::shared_ptr<DataTable> RowsetSchemaOf(const DbDataReader& reader) {
    // Cell 0 is the name and cell 1 the ordinal, matching the order in which the two columns are
    // added. A reader with columns A and B gives the rows (A, its ordinal) and (B, its ordinal).
    // AcceptChanges at the end leaves them as unchanged rows rather than added ones.
    auto schema = std::make_shared<DataTable>("SchemaTable");
    schema->Columns().Add(
        KivHelpers::CreateColumn("ColumnName", std::nullopt, Data::DataType::Of(ValueKind::String), 0, false));
    schema->Columns().Add(
        KivHelpers::CreateColumn("ColumnOrdinal", std::nullopt, Data::DataType::Of(ValueKind::Int32), 0, false));
    for (const auto& column : reader.GetColumnSchema()) {
        auto row = schema->NewRow();
        row->SetItem(std::size_t{0}, Value(column.ColumnName));
        row->SetItem(std::size_t{1}, Value(column.ColumnOrdinal));
        schema->Rows().Add(row);
    }
    schema->AcceptChanges();
    return schema;
}

// A value that is not an integer, a database null for example, gives -1. Stored ids that count are
// positive, so callers can drop such a record with a plain test for an id above 0.
std::int32_t IdOf(const Value& value) {
    return value.IsInteger() ? static_cast<std::int32_t>(value.GetInteger()) : -1;
}

// A revision that is not an integer gives -1, which differs from a cached revision of 0 or more.
// The comparison in GetRowIdsToLoad then picks that row for reading again.
std::int16_t RevisionOf(const Value& value) {
    return value.IsInteger() ? static_cast<std::int16_t>(value.GetInteger()) : std::int16_t{-1};
}

// The ids in order, each once, cut into batches of at most `size`.
std::vector<KivRowIdArray> Batches(const KivRowIdArray& rowIds, std::int32_t size) {
    // A new batch starts when there is none yet or the last one is full. Ids 5, 7, 5, 9 with a
    // size of 2 give the batches (5, 7) and (9): the second 5 is dropped before it can take up
    // room. An empty list gives no batch, so a loop over the result makes no request.
    std::vector<KivRowIdArray> batches;
    std::unordered_set<std::int32_t> seen;
    seen.reserve(static_cast<std::size_t>(rowIds.Count()));
    for (std::int32_t rowId : rowIds) {
        if (!seen.insert(rowId).second) continue;
        if (batches.empty() || batches.back().Count() >= size) batches.emplace_back();
        batches.back().AddLast(rowId);
    }
    return batches;
}

// Uses the steady clock, so a change of the system time during a load cannot produce a negative or
// inflated duration.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The cast cuts off the fraction, so 12.9 becomes "12" and a step shorter than one millisecond
// shows as "0".
std::string Milliseconds(double value) {
    return std::to_string(static_cast<std::int64_t>(value));
}

// Restores the data set's constraint and cascading settings when a load leaves early.
class LoadSettings {
public:
    // Remembers both settings as they are at construction, so the object must be created before a
    // load switches them off.
    explicit LoadSettings(Data::DataSet& dataSet) noexcept
        : m_dataSet(dataSet), m_enforce(dataSet.EnforceConstraints()), m_cascading(dataSet.EnableCascading()) {}
    ~LoadSettings() {
        // Cascading goes back unconditionally, while enforcement is touched only if it was on
        // before. Switching enforcement on can throw when rows violate a constraint. That must not
        // escape a destructor, where it would end the program, hence the catch below.
        m_dataSet.SetEnableCascading(m_cascading);
        if (!m_enforce) return;
        try {
            m_dataSet.SetEnforceConstraints(true);
        } catch (...) {
            // Leaving after a failure already under way; the loaded rows were put back.
            Common::TraceSwallowedException();
        }
    }
    LoadSettings(const LoadSettings&) = delete;
    LoadSettings& operator=(const LoadSettings&) = delete;
    bool Enforce() const noexcept { return m_enforce; }
    bool Cascading() const noexcept { return m_cascading; }

private:
    Data::DataSet& m_dataSet;
    bool m_enforce;
    bool m_cascading;
};

}  // namespace

// ---- Finding a row by id ------------------------------------------------------------------------

KivDatabase::RowPtr KivDatabase::GetRow(std::int32_t rowId, const std::vector<std::string>* selectList) {
    return GetRow(rowId, selectList, false);
}

KivDatabase::RowPtr KivDatabase::GetRow(std::int32_t rowId, bool reRead) {
    return GetRow(rowId, nullptr, reRead);
}

// Same as GetRow with reRead set: a cached row is released and found again, and a row that is not
// cached is simply found.
KivDatabase::RowPtr KivDatabase::RegetRow(std::int32_t rowId) {
    return GetRow(rowId, nullptr, true);
}

KivDatabase::RowPtr KivDatabase::GetRow(std::int32_t rowId, const std::vector<std::string>* selectList, bool reRead) {
    // Ids of 0 or below and rows marked as deleted are answered with null before any lookup, so a
    // deleted row cannot come back through a find.
    if (rowId <= 0 || IsRowDeleted(rowId)) return nullptr;
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr || base->IsDisposed()) return nullptr;
    std::shared_ptr<KivTableRow> cached = KivRowsAccess::FindCached(base->Rows(), rowId);
    if (!reRead) {
        // A cached base-level row already knows its class, which saves asking GetRowTableName. The
        // find then runs on the table of that class rather than on the base, so the caller gets
        // the row at its own class level. An unknown or empty class name gives null.
        const std::string className = cached ? cached->ClassName() : GetRowTableName(rowId);
        KivTable* table = className.empty() ? nullptr : m_tablecoll.Find(className);
        return table != nullptr ? table->Rows().Find(rowId, selectList) : nullptr;
    }
    if (!cached) return GetRow(rowId, selectList, false);
    // The class name is copied before the release, because it decides where the row is looked up
    // afterwards. Releasing comes before Find, since otherwise Find could answer with the object
    // that is still cached. If the class is no longer in the collection, the plain path determines
    // the class afresh.
    const std::string className = cached->ClassName();
    if (className.empty()) return nullptr;
    ReleaseRow(rowId, KivRowAction::UncachingRelease);
    KivTable* table = m_tablecoll.Find(className);
    return table != nullptr ? table->Rows().Find(rowId, selectList) : GetRow(rowId, selectList, false);
}

std::unordered_map<std::int32_t, std::string> KivDatabase::ReadTableNames(const KivRowIdArray& rowIds) {
    std::unordered_map<std::int32_t, std::string> names;
    DbEngine::KivDbEngine* engine = DBEngine();
    KivTable* base = PrincipalBaseTable();
    if (engine == nullptr || base == nullptr) return names;
    const std::vector<std::string> selectList{std::string(B::KIVID), std::string(B::CLASSNAME)};
    KivRowIdArray batch;
    // Reads the names for the ids gathered so far and empties the batch. The select list fixes the
    // ordinals: 0 is the id, 1 the class name. An id without a stored row, or whose class name is
    // not a string, gets no entry in the map, so callers must expect gaps.
    auto readBatch = [&] {
        try {
            auto reader = engine->GetReader(base->PhysicalName(), B::KIVID, &batch, nullptr, selectList, false, {});
            while (reader && reader->Read()) {
                const Value name = reader->GetValue(1);
                if (name.IsString()) names.try_emplace(IdOf(reader->GetValue(0)), std::string(name.GetString()));
            }
        } catch (...) {
            // A batch that cannot be read leaves its ids out.
            Common::TraceSwallowedException();
        }
        // Runs after a failed read as well. Otherwise the next id would push the count past
        // PrefetchSize, the equality test in the loop below would no longer match, and the
        // remaining ids would pile up into one oversized request.
        batch.Clear();
    };
    for (std::int32_t rowId : rowIds) {
        batch.AddLast(rowId);
        if (batch.Count() == PrefetchSize) readBatch();
    }
    // Reads the last, partly filled batch. If PrefetchSize were 100, 250 ids would take three
    // requests: two of 100 in the loop and one of 50 here.
    if (!batch.Empty()) readBatch();
    return names;
}

// ---- Single rows --------------------------------------------------------------------------------

bool KivDatabase::LoadBaseRow(std::int32_t rowId) {
    // The row object itself is dropped; what counts is that Find on the base table succeeded.
    // Without a usable base table the answer is false.
    KivTable* base = PrincipalBaseTable();
    return base != nullptr && !base->IsDisposed() && base->Rows().Find(rowId) != nullptr;
}

// Reads one row through the class's view into a standalone row object and puts nothing into the
// row cache. Null means there is no engine, the id is 0 or below, or storage has no such row; a
// failing read throws. The values are taken out and the reader is closed before the row is built,
// so the row does not depend on an open reader.
std::shared_ptr<KivDirectTableRow> KivDatabase::ReadDirectRow(KivTable& table, std::int32_t rowId) {
    DbEngine::KivDbEngine* engine = DBEngine();
    if (engine == nullptr || rowId <= 0) return nullptr;
    const std::vector<std::string>& selectList = table.SelectListColumns();
    std::unique_ptr<DbDataReader> reader = engine->GetRowViewReader(table.PhysicalName(), B::KIVID, rowId, selectList);
    if (!reader || !reader->Read()) return nullptr;
    std::vector<Value> values(static_cast<std::size_t>(reader->FieldCount()));
    reader->GetValues(values);
    reader->Close();
    return std::make_shared<KivDirectTableRow>(table.shared_from_this(), std::move(values));
}

std::shared_ptr<KivTableRow> KivDatabase::LoadBaseDataRow(KivTable& table, std::int32_t rowId) {
    std::shared_ptr<KivDirectTableRow> direct = ReadDirectRow(table, rowId);
    return direct ? LoadBaseDataRow(table, *direct) : nullptr;
}

// Moves a directly read row into the cache. PrepareForLoad and DoneWithLoad must stay paired on
// both ways out, and on failure the recovery of the id comes between them.
// InitializeRowsCollection follows only after a successful load. The result is looked up in the
// cache at the end, so it is the cached object and not the direct row passed in.
std::shared_ptr<KivTableRow> KivDatabase::LoadBaseDataRow(KivTable& table, KivDirectTableRow& row) {
    const std::int32_t rowId = row.RowId();
    table.PrepareForLoad();
    try {
        // Other classes go through LoadDataRow, while the principal base takes the values directly
        // and only when the id is not loaded yet. A base row already in the cache therefore keeps
        // its current values, pending edits included.
        if (!table.IsPrincipalBase())
            table.LoadDataRow(row, false);
        else if (!table.Rows().IsLoaded(rowId))
            table.LoadDirectValues(row);
    } catch (...) {
        table.RecoverRowsCollection(KivRowIdArray{rowId});
        table.DoneWithLoad();
        throw;
    }
    table.DoneWithLoad();
    table.InitializeRowsCollection(KivRowIdArray{rowId});
    // Relations are loaded here for the principal base only: first the relation entries of the
    // row, then the relationships.
    if (table.IsPrincipalBase()) {
        const KivRowIdArray ids{rowId};
        LoadRowRelations(ids);
        LoadKivRelationships(ids);
    }
    return KivRowsAccess::FindCached(table.Rows(), rowId);
}

// Returns the direct row itself as the result; unlike LoadBaseDataRow, nothing is entered in the
// cache.
std::shared_ptr<KivTableRow> KivDatabase::LoadDerivedDataRow(KivTable& table, std::int32_t rowId) {
    return ReadDirectRow(table, rowId);
}

// Runs the batch loader with a list of one id and caching on. It does nothing without an engine or
// for a row marked as deleted. On failure the id is recovered before DoneWithLoad and the
// exception goes on to the caller.
void KivDatabase::ReloadDataRow(KivTable& table, std::int32_t rowId) {
    if (DBEngine() == nullptr || IsRowDeleted(rowId)) return;
    const KivRowIdArray ids{rowId};
    table.PrepareForLoad();
    try {
        std::vector<std::int32_t> read;
        LoadDataRowsFast(table, &ids, nullptr, false, nullptr, true, read);
    } catch (...) {
        table.RecoverRowsCollection(ids);
        table.DoneWithLoad();
        throw;
    }
    table.DoneWithLoad();
}

// Copies the values out of a freshly read direct row into a record of their own, and returns null
// when the row could not be found.
std::unique_ptr<KivDataRecord> KivDatabase::ReadDirectRecord(KivTable& table, std::int32_t rowId) {
    std::shared_ptr<KivDirectTableRow> direct = ReadDirectRow(table, rowId);
    if (!direct) return nullptr;
    return std::make_unique<KeptRecord>(KivRowAccess::Values(*direct));
}

bool KivDatabase::StoredRowRelationsMayExist() {
    DbEngine::KivDbEngine* engine = DBEngine();
    if (engine == nullptr) return false;
    // A failed check answers true. A false would make the load skip relationships that may exist,
    // while a needless true only costs an extra read. Without an engine there is nothing stored to
    // ask about, so the answer is false.
    try {
        return engine->TableHasRows(KivInformationSchema::ROWRELATIONS);
    } catch (...) {
        Common::TraceSwallowedException();
        return true;
    }
}

bool KivDatabase::TableHasRows(KivTable& table) {
    DbEngine::KivDbEngine* engine = DBEngine();
    // Unlike StoredRowRelationsMayExist, a failing query is not caught here and reaches the
    // caller.
    if (engine == nullptr) return false;
    return engine->TableHasRows(table.PhysicalName());
}

// ---- Choosing the rows to load ------------------------------------------------------------------

KivRowIdArray KivDatabase::GetRowIdsToLoad(KivTable& table, KivSelectFilter* filter, const KivRowIdArray* rowIds,
                                           bool refresh, KivRowIdArray& goneRows) {
    // Returns the ids to read and adds to goneRows the cached ids that storage no longer reports.
    // Three cases: given ids without refresh need no query, just those not loaded yet; no ids
    // compares the whole class, or its filtered part, with storage; given ids with refresh
    // compares just those. The engine is dereferenced unchecked, so the caller must have made sure
    // there is one.
    DbEngine::KivDbEngine& engine = *DBEngine();
    KivTable* base = PrincipalBaseTable();
    KivRows& rows = table.Rows();
    KivRowIdArray toLoad;
    // Whether the id's cached object is of another class than this one or one derived from it.
    auto foreignClass = [&](std::int32_t rowId) {
        std::shared_ptr<KivTableRow> baseRow =
            base != nullptr ? KivRowsAccess::FindCached(base->Rows(), rowId) : nullptr;
        if (!baseRow) return false;
        // A class name that is not in the collection counts as foreign too. For a class Dog
        // derived from Animal, an id cached as Dog is not foreign to a load of Animal, but an id
        // cached as Animal is foreign to a load of Dog.
        KivTable* owner = m_tablecoll.Find(baseRow->ClassName());
        return owner == nullptr || !owner->IsKindOf(table.Name());
    };

    if (rowIds != nullptr && !refresh) {
        std::unordered_set<std::int32_t> seen;
        for (std::int32_t rowId : *rowIds) {
            if (!seen.insert(rowId).second || foreignClass(rowId) || rows.IsLoaded(rowId)) continue;
            toLoad.AddLast(rowId);
        }
        return toLoad;
    }

    // Cached rows that may be stale or gone, with their cached revision.
    std::unordered_map<std::int32_t, std::int16_t> candidates;
    // Compares the stored ids and revisions with the candidates and strikes out those it meets.
    // With 4 (revision 2), 7 (revision 1) and 9 (revision 3) cached, and storage returning 4
    // (revision 2), 7 (revision 2) and 11, the ids to load are 7 and 11. Id 4 is current and is
    // left alone, and 9 stays behind as a candidate.
    auto collect = [&](DbDataReader& reader) {
        const std::int32_t idOrdinal = reader.GetOrdinal(B::KIVID);
        const std::int32_t revisionOrdinal = reader.GetOrdinal(B::REVISION);
        while (reader.Read()) {
            const std::int32_t rowId = IdOf(reader.GetValue(idOrdinal));
            if (rowId <= 0 || IsRowDeleted(rowId)) continue;
            auto candidate = candidates.find(rowId);
            if (candidate == candidates.end()) {
                toLoad.AddLast(rowId);
                continue;
            }
            if (candidate->second != RevisionOf(reader.GetValue(revisionOrdinal))) toLoad.AddLast(rowId);
            candidates.erase(candidate);
        }
    };

    if (rowIds == nullptr) {
        for (const auto& row : rows) {
            // A row added in memory has no stored counterpart yet. As a candidate it would be left
            // over after the comparison and be released as gone.
            if (row->RowState() == DataRowState::Added) continue;
            // The reader below returns only rows that match the filter, so the cached side is
            // narrowed the same way. Without this, a cached row outside the filter would be taken
            // for a deleted one.
            if (filter != nullptr && !filter->ExecuteExpression(*row)) continue;
            candidates.emplace(row->RowId(), row->RevisionNumber());
        }
        std::unique_ptr<DbDataReader> reader;
        if (filter != nullptr)
            reader = filter->ExecuteReader2();
        else
            reader = engine.GetViewReader(table.PhysicalName(), B::KIVID, nullptr, nullptr,
                                          {std::string(B::KIVID), std::string(B::REVISION)}, false, {});
        // Without a reader nothing is known about the stored rows: no cached row counts as gone.
        if (!reader) return toLoad;
        collect(*reader);
    } else {
        // Ids and revisions come from the base table, which answers for an id whatever its class.
        // A cached id that no batch returns remains a candidate, and an id that is neither cached
        // nor stored drops out silently.
        KivRowIdArray query;
        for (std::int32_t rowId : *rowIds) {
            if (foreignClass(rowId)) continue;
            if (auto cached = KivRowsAccess::FindCached(rows, rowId))
                candidates.emplace(rowId, cached->RevisionNumber());
            query.AddLast(rowId);
        }
        if (base != nullptr) {
            const std::vector<std::string> selectList{std::string(B::KIVID), std::string(B::REVISION)};
            for (const KivRowIdArray& batch : Batches(query, PrefetchSize))
                if (auto reader =
                        engine.GetReader(base->PhysicalName(), B::KIVID, &batch, nullptr, selectList, false, {}))
                    collect(*reader);
        }
    }
    // What is left was cached but did not turn up among the stored rows read above. The caller
    // releases these rows after its load.
    for (const auto& [rowId, revision] : candidates) goneRows.AddLast(rowId);
    return toLoad;
}

// ---- The memory-caching path ----------------------------------------------------------------------

KivDatabase::RowList KivDatabase::FillKivTable(KivTable& table, KivSelectFilter* filter, const KivRowIdArray* rowIds,
                                               bool refresh, std::exception_ptr& delayedException, bool cache,
                                               bool loadRelationships) {
    // The inner call fills the trace only when it gets as far as loading. After an early return
    // Measured is still false and WriteSelectTrace writes nothing.
    KivSelectTrace trace;
    RowList rows = FillKivTable(table, filter, rowIds, refresh, delayedException, cache, loadRelationships, &trace);
    WriteSelectTrace(table, filter, rowIds, refresh, trace, rows.size());
    return rows;
}

KivDatabase::RowList KivDatabase::FillKivTable(KivTable& table, KivSelectFilter* filter, const KivRowIdArray* rowIds,
                                               bool refresh, std::exception_ptr& delayedException, bool cache,
                                               bool loadRelationships, KivSelectTrace* trace) {
    // A missing engine, data set or table, or an empty id list, gives an empty result without
    // touching storage. A null id list is different: it stands for the whole class.
    if (DBEngine() == nullptr || !m_dataSet || table.IsDisposed()) return {};
    if (rowIds != nullptr && rowIds->Empty()) return {};
    // Metadata another user saved is taken over before reading rows that may follow it; inside a
    // transaction the database is in the middle of writing its own, and stays as it is.
    if (!m_transactions->IsOpen()) {
        // Taking over metadata can dispose the very table being loaded, which is why the disposal
        // test is repeated right after it.
        SynchronizeMetadata();
        if (table.IsDisposed()) return {};
    }
    CollectCacheRows();
    const auto chooseStart = std::chrono::steady_clock::now();
    // Storage gets the filter only if it has an expression and neither it nor the table depends on
    // expression columns, extension columns or runtime extensions. Otherwise storageFilter is null
    // and rows are chosen as if no filter had been given, so more rows may be loaded than the
    // filter describes.
    const bool filterInStorage = filter != nullptr && filter->Expression() != nullptr &&
                                 !filter->HasExpressionColumn() && !filter->HasExtensionColumn() &&
                                 table.RuntimeExtensions().empty();
    KivSelectFilter* storageFilter = filterInStorage ? filter : nullptr;

    KivRowIdArray goneRows;
    std::optional<KivRowIdArray> chosen;
    // Nothing cached in the class and nothing pending anywhere: there is nothing to compare, and
    // the rows asked for are read in one request (by the filter, when the class is read whole).
    const Expression::KivQryNode* condition = nullptr;
    // With something cached or pending, GetRowIdsToLoad leaves out rows that are already current,
    // so the result of this method holds the rows read by this call and not the whole selection.
    // An empty choice makes FillKivTableFast return at once, and gone rows are still released
    // below.
    if (!m_dataSet->HasChanges() && table.Rows().Count() == 0) {
        if (rowIds != nullptr)
            chosen = *rowIds;
        else if (storageFilter != nullptr)
            condition = storageFilter->Expression();
    } else {
        chosen = GetRowIdsToLoad(table, storageFilter, rowIds, refresh, goneRows);
    }
    const double chooseMs = MillisecondsSince(chooseStart);

    const auto loadStart = std::chrono::steady_clock::now();
    RowList rows = FillKivTableFast(table, chosen ? &*chosen : nullptr, condition, refresh, delayedException, cache,
                                    loadRelationships);
    const double loadMs = MillisecondsSince(loadStart);

    if (trace != nullptr) {
        trace->Measured = true;
        trace->Where = storageFilter != nullptr && !storageFilter->Filter().empty()
                           ? " where " + storageFilter->Filter()
                           : std::string();
        trace->ChooseMs = chooseMs;
        trace->LoadMs = loadMs;
    }
    if (!goneRows.Empty()) ReleaseRows(goneRows, KivRowAction::UncachingDeleted);
    return rows;
}

void KivDatabase::WriteSelectTrace(const KivTable& table, const KivSelectFilter* filter, const KivRowIdArray* rowIds,
                                   bool refresh, const KivSelectTrace& trace, std::size_t returned) const {
    // Both tests come before any text is built, so a load costs no formatting while tracing is
    // switched off.
    if (!trace.Measured || !KivTrace::IsBooleanSwitchOn()) return;
    std::string values;
    try {
        if (filter != nullptr)
            for (const auto& parameter : filter->Parameters()) values += "<" + parameter->Value().ToString() + ">";
    } catch (...) {
        Common::TraceSwallowedException();
        // Drops a half-built parameter list when a value cannot be turned into text; the rest of
        // the trace line is still written.
        values.clear();
    }
    const std::string requested = rowIds != nullptr ? std::to_string(rowIds->Count()) : std::string("all");
    WriteToDatabaseListener("select from '" + table.Name() + "'" + trace.Where + " [" + values + "]" +
                            (refresh ? " refresh cache " : "") + "(# rows: requested <" + requested + "> returned " +
                            std::to_string(returned) + "): (" + Milliseconds(trace.ChooseMs) + " ms/" +
                            Milliseconds(trace.LoadMs) + " ms)");
}

KivDatabase::RowList KivDatabase::FillKivTableFast(KivTable& table, const KivRowIdArray* rowIds,
                                                   const Expression::KivQryNode* condition, bool refresh,
                                                   std::exception_ptr& delayedException, bool cache,
                                                   bool loadRelationships) {
    if (rowIds != nullptr && rowIds->Empty()) return {};
    // Filled only when caching is off; with caching on, the loader gets a null pointer and builds
    // no direct rows.
    DirectRows directRows;
    // The ids a load of the whole class read, in order; the list form only where one is needed.
    std::vector<std::int32_t> loaded;
    auto loadedList = [&loaded] {
        KivRowIdArray list;
        for (std::int32_t rowId : loaded) list.AddLast(rowId);
        return list;
    };
    {
        // Created before the two settings are switched off, and destroyed at the end of this block
        // on the normal way out and on a throw alike. The settings are therefore back before the
        // rows collection is initialised further down. Constraints stay off while reading because
        // a row may arrive before the row it refers to.
        LoadSettings settings(*m_dataSet);
        table.PrepareForLoad();
        m_dataSet->SetEnforceConstraints(false);
        m_dataSet->SetEnableCascading(false);
        try {
            if (rowIds == nullptr) {
                LoadDataRowsFast(table, nullptr, condition, refresh, cache ? nullptr : &directRows, cache, loaded);
            } else {
                // Only satisfies the loader's signature. For a load by ids, the requested ids
                // serve for recovery and for building the result.
                std::vector<std::int32_t> read;
                for (const KivRowIdArray& batch : Batches(*rowIds, PrefetchSize))
                    LoadDataRowsFast(table, &batch, nullptr, refresh, cache ? nullptr : &directRows, cache, read);
            }
        } catch (...) {
            // The rows read before the failure go back, those of a whole-class load included.
            table.RecoverRowsCollection(rowIds != nullptr ? *rowIds : loadedList());
            table.DoneWithLoad();
            throw;
        }
        if (settings.Enforce()) {
            // Switching enforcement back on makes the data set check the freshly loaded rows. On a
            // violation it is switched off again before the rows are recovered, and the
            // LoadSettings destructor then restores it with those rows out of the way.
            try {
                m_dataSet->SetEnforceConstraints(true);
            } catch (const std::exception&) {
                // A constraint the loaded rows violate: the caller reports it; the rows go back.
                delayedException = std::current_exception();
                m_dataSet->SetEnforceConstraints(false);
                table.RecoverRowsCollection(rowIds != nullptr ? *rowIds : loadedList());
            }
        }
        table.DoneWithLoad();
    }
    // After a constraint violation the result is empty and the exception is left for the caller,
    // so an empty list alone does not mean that nothing matched.
    if (delayedException) return {};

    if (rowIds != nullptr)
        table.InitializeRowsCollection(*rowIds);
    else
        table.InitializeLoadedRowsCollection(loaded);
    // Runs over the ids of the load: the requested ones, or those a whole-class load read.
    auto forEachId = [&](auto&& visit) {
        if (rowIds != nullptr)
            for (std::int32_t rowId : *rowIds) visit(rowId);
        else
            for (std::int32_t rowId : loaded) visit(rowId);
    };
    const std::size_t idCount = rowIds != nullptr ? static_cast<std::size_t>(rowIds->Count()) : loaded.size();
    // Without a stored row-relation entry there is nothing to load for any row; a later lookup of
    // a row's relationships still reads its entries then (the row is not marked as loaded).
    bool relationsRead = false;
    // Relationships are read only for rows that went into the cache. Ids whose relation entries
    // are already loaded, or whose base row is not cached, are filtered out first, so a repeated
    // load does not fetch the same entries again.
    if (loadRelationships && cache && StoredRowRelationsMayExist()) {
        relationsRead = true;
        KivRowIdArray cachedIds;
        const KivRowRelationMap& rowRelations = *m_rowrelations;
        forEachId([&](std::int32_t rowId) {
            if (!rowRelations.IsLoaded(rowId) && IsBaseRowLoaded(rowId)) cachedIds.AddLast(rowId);
        });
        for (const KivRowIdArray& batch : Batches(cachedIds, PrefetchSize)) LoadRowRelations(batch);
        LoadKivRelationships(cachedIds);
    }

    RowList result;
    result.reserve(idCount);
    // The events of rows found cached are raised only when someone listens; the ids of a load of
    // the whole class are distinct already.
    const bool reporting = table.RowCacheStatusChanged().HasSubscribers();
    KivRowIdArray foundCached;
    std::unordered_set<std::int32_t> seen;
    if (rowIds != nullptr) seen.reserve(idCount);
    KivRows& rows = table.Rows();
    // The level objects a load of the whole class made, when they line up with the ids it read,
    // are the cached rows of those ids: no lookup per id. Reading relationships may have loaded
    // and released other rows since, so then each id is looked up.
    std::vector<KivLoadedRow> made = table.TakeLoadedRows();
    if (rowIds == nullptr && !relationsRead && made.size() == loaded.size()) {
        std::size_t at = 0;
        for (; at < made.size(); ++at) {
            // A differing id or a missing level object ends the shortcut. Level pointers may have
            // been moved into the result by then, so the partial result and the list of found ids
            // are cleared and rebuilt by lookup, which also avoids entering rows twice.
            if (made[at].RowId != loaded[at] || !made[at].Level) break;
            if (reporting) foundCached.AddLast(made[at].RowId);
            result.push_back(std::move(made[at].Level));
        }
        if (at == made.size()) {
            if (reporting) table.FireRowCacheStatusChanged(foundCached, KivRowAction::Cached);
            return result;
        }
        result.clear();
        foundCached.Clear();
    }
    made = {};
    // The result follows the order of the ids and names a repeated id once. A cached row is
    // preferred over the direct row read for the same id, so pending changes in the cache stay
    // visible. An id with neither is left out, which can make the result shorter than the request.
    forEachId([&](std::int32_t rowId) {
        if (rowIds != nullptr && !seen.insert(rowId).second) return;
        if (auto cached = KivRowsAccess::FindCached(rows, rowId)) {
            result.push_back(std::move(cached));
            if (reporting) foundCached.AddLast(rowId);
        } else if (auto direct = directRows.find(rowId); direct != directRows.end()) {
            result.push_back(direct->second);
        }
    });
    if (reporting) table.FireRowCacheStatusChanged(foundCached, KivRowAction::Cached);
    return result;
}

void KivDatabase::LoadDataRowsFast(KivTable& table, const KivRowIdArray* rowIds,
                                   const Expression::KivQryNode* condition, bool refresh, DirectRows* directRows,
                                   bool cache, std::vector<std::int32_t>& read) {
    // Reads one request through the class's view and loads it record by record, appending the ids
    // to `read` for the caller's recovery. The caller must have an engine and have called
    // PrepareForLoad; DoneWithLoad is also the caller's part. No reader means nothing is loaded
    // and no error is raised.
    const std::vector<std::string>& selectList = table.SelectListColumns();
    std::unique_ptr<DbDataReader> reader =
        DBEngine()->GetViewReader(table.PhysicalName(), B::KIVID, rowIds, condition, selectList, false, {});
    if (!reader) return;
    // The schema is kept on the table once it has been derived from a reader. A later load that
    // finds it there uses it without looking at its own reader's columns, so the view's columns
    // must keep the positions recorded in it.
    std::shared_ptr<DataTable> schema = table.RowsetSchema();
    if (!schema) {
        schema = RowsetSchemaOf(*reader);
        table.SetRowsetSchema(schema);
    }
    table.BeginLoadData(schema);
    // Declared outside the try so that the handler can still ask for the id of the failing record,
    // but constructed inside it so that a failure there also ends the load data phase.
    std::optional<ReaderRecord> record;
    // True only between a successful Read and the end of LoadDataRow. If Read itself throws, the
    // flag is still false and no id is taken from a record that was not reached. Once a record is
    // loaded, its id is in `read` already and must not be added again.
    bool onRecord = false;
    try {
        record.emplace(*reader);
        std::shared_ptr<KivTable> shared = directRows != nullptr ? table.shared_from_this() : nullptr;
        while ((onRecord = record->Read())) {
            const std::int32_t rowId = table.LoadDataRow(*record, refresh, !cache);
            onRecord = false;
            read.push_back(rowId);
            if (directRows == nullptr) continue;
            directRows->insert_or_assign(rowId, std::make_shared<KivDirectTableRow>(shared, record->Values()));
        }
    } catch (...) {
        // The record that failed may have loaded its upper levels already: its id goes back too.
        if (onRecord) {
            try {
                const std::int32_t failed = IdOf(record->GetValue(table.GetSelectColumnOrdinal(B::KIVID)));
                if (failed > 0) read.push_back(failed);
            } catch (...) {
                // Its id cannot be read either; the levels it reached stay as the failure left them.
                Common::TraceSwallowedException();
            }
        }
        // Both exits close the reader and then call EndLoadData, matching the BeginLoadData above.
        // The exception is passed on because the caller does the recovery, using the ids collected
        // here.
        reader->Close();
        table.EndLoadData();
        throw;
    }
    reader->Close();
    table.EndLoadData();
}

// ---- Preloading and deleting by id --------------------------------------------------------------

namespace {

// The ids grouped by the class of their cached base-level rows, classes in order of first id.
std::vector<std::pair<std::string, KivRowIdArray>> GroupByClass(KivTable& base, const KivRowIdArray& rowIds) {
    // The map holds positions in the vector rather than pointers, which growing the vector would
    // invalidate. Class names are matched without regard to case. Ids 3 (A), 8 (B), 3 and 5 (A)
    // give A with (3, 5) and B with (8). An id without a cached base row has no known class here
    // and is skipped, so callers select the base level first.
    std::vector<std::pair<std::string, KivRowIdArray>> groups;
    std::unordered_map<std::string, std::size_t, Common::KivCIHash, Common::KivCIEqual> positions;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t rowId : rowIds) {
        if (!seen.insert(rowId).second) continue;
        std::shared_ptr<KivTableRow> row = KivRowsAccess::FindCached(base.Rows(), rowId);
        if (!row) continue;
        const std::string className = row->ClassName();
        auto [position, added] = positions.try_emplace(className, groups.size());
        if (added) groups.emplace_back(className, KivRowIdArray{});
        groups[position->second].second.AddLast(rowId);
    }
    return groups;
}

}  // namespace

void KivDatabase::PreloadRows(const KivRowIdArray& rowIds) {
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr || DBEngine() == nullptr) return;
    KivRowIdArray unique;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t rowId : rowIds)
        if (seen.insert(rowId).second) unique.AddLast(rowId);
    // The base level must come first, since GroupByClass takes the class of an id from its cached
    // base row.
    base->Select({}, &unique, true, true);
    // The rows playing a role in the rows' relationships come along.
    KivRowIdArray related;
    // An unfilled role gives an id of 0 or below and is passed over. `seen` already holds the
    // requested ids, so a row that was asked for, or that plays several roles, is collected once.
    // Only the relationships of the requested rows are followed, not those of the related rows
    // found here.
    for (const auto& relationship : SelectRowRelationships(unique)) {
        const std::int32_t roles = relationship->RelationshipType()->RoleTypes().Count();
        for (std::int32_t position = 0; position < roles; ++position)
            if (const std::int32_t rowId = relationship->Item(position); rowId > 0 && seen.insert(rowId).second)
                related.AddLast(rowId);
    }
    if (!related.Empty()) {
        base->Select({}, &related, true, true);
        for (std::int32_t rowId : related) unique.AddLast(rowId);
    }
    // Loads the rows at the level of their own class, one request per class. Rows whose class is
    // the base itself are complete after the selects above.
    for (const auto& [className, group] : GroupByClass(*base, unique))
        if (KivTable* table = m_tablecoll.Find(className); table != nullptr && table != base)
            table->Select({}, &group, true, true);
}

void KivDatabase::DeleteRows(const KivRowIdArray& rowIds) {
    if (!m_dataSet) return;
    CheckVersion();
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr) return;
    // Brings the rows into the cache at base level and then at class level, because
    // DeleteCachedRows can delete only what it finds cached. Without an engine this step is
    // skipped and just the rows already in memory are deleted.
    if (DBEngine() != nullptr) {
        base->Select({}, &rowIds, true, true);
        for (const auto& [className, group] : GroupByClass(*base, rowIds))
            if (KivTable* table = m_tablecoll.Find(className); table != nullptr && table != base)
                table->Select({}, &group, true, true);
    }
    DeleteCachedRows(rowIds);
}

void KivDatabase::DeleteCachedRows(const KivRowIdArray& rowIds) {
    // The data set must exist; DeleteRows has tested that. Constraints are off while rows go one
    // after another, since the state in between may break a constraint that holds again once the
    // last row is gone. The earlier setting is put back rather than simply switched on.
    const bool enforce = m_dataSet->EnforceConstraints();
    m_dataSet->BeginInit();
    m_dataSet->SetEnforceConstraints(false);
    KivScopeGuard restore([&] {
        m_dataSet->EndInit();
        m_dataSet->SetEnforceConstraints(enforce);
    });
    for (std::int32_t rowId : rowIds)
        if (auto row = GetCachedRow(rowId)) row->Delete();
    // Run explicitly on the normal way out, so that a constraint violation raised by switching
    // enforcement back on surfaces here as an ordinary exception.
    restore.Run();
}

// ---- Distinct values ----------------------------------------------------------------------------

std::shared_ptr<DataTable> KivDatabase::SelectDistinct(KivTable& table, KivSelectFilter* filter,
                                                       const KivRowIdArray* rowIds,
                                                       const std::vector<std::string>& columnNames) {
    std::vector<KivColumn*> columns;
    auto result = std::make_shared<DataTable>(table.Name());
    // True as soon as one requested column is an expression or extension column. Such values are
    // worked out from a full record, so the select list below must then cover the whole class and
    // not just the requested columns.
    bool computed = false;
    for (const std::string& name : columnNames) {
        KivColumn& column = table.FindColumn(name);
        computed = computed || column.IsExpression() || column.IsExtensionColumn();
        columns.push_back(&column);
        const Data::DataColumn& definition = KivColumnAccess::GetDataColumn(column);
        result->Columns().Add(KivHelpers::CreateColumn(definition.ColumnName(), std::nullopt, definition.Type(),
                                                       definition.MaxLength(), false));
    }
    // Merging is needed when values must be computed or when changes are pending, as storage alone
    // would then give incomplete or outdated values. It decides below whether cached rows take
    // part and whether duplicates are removed here.
    const bool merge = computed || HasChanges();

    // Bring the cached rows up to date first, so that their in-memory values are the ones merged.
    {
        // The ids are gathered before the fill, because the fill can load and release rows of the
        // collection being walked.
        KivRowIdArray cachedIds;
        for (const auto& row : table.Rows())
            if (rowIds == nullptr || rowIds->Contains(row->RowId())) cachedIds.AddLast(row->RowId());
        std::exception_ptr dropped;
        if (!cachedIds.Empty()) FillKivTable(table, filter, &cachedIds, true, dropped, true, true);
    }

    std::unordered_set<std::vector<Value>, ProperyValueArrayComparer, ProperyValueArrayComparer> tuples;
    auto add = [&](std::vector<Value> tuple) {
        // When merging, a tuple enters the result once, whichever side it came from: two stored
        // rows and one cached row with the value "Oslo" give a single row. Without merging, the
        // reader's tuples are added as they arrive.
        if (merge && !tuples.insert(tuple).second) return;
        if (!merge) tuples.insert(tuple);
        auto row = result->NewRow();
        row->SetItemArray(tuple);
        result->Rows().Add(row);
    };

    DbEngine::KivDbEngine* engine = DBEngine();
    if (engine != nullptr) {
        std::vector<std::string> selectList;
        // The requested columns come first and in order, so ordinal i belongs to column i. The row
        // id goes last in order not to shift them: for columns A and B the list is A, B, KIVID,
        // with the tuple read from ordinals 0 and 1.
        if (!computed) {
            for (KivColumn* column : columns) selectList.push_back(column->Name());
            if (merge) selectList.emplace_back(B::KIVID);
        } else {
            selectList = table.SelectListColumns();
        }
        try {
            const Expression::KivQryNode* condition =
                filter != nullptr && !filter->HasExpressionColumn() && !filter->HasExtensionColumn()
                    ? filter->Expression()
                    : nullptr;
            auto reader =
                engine->GetViewReader(table.PhysicalName(), B::KIVID, rowIds, condition, selectList, !merge, {});
            std::int32_t idOrdinal = -1;
            if (reader && merge) idOrdinal = reader->GetOrdinal(B::KIVID);
            while (reader && reader->Read()) {
                if (merge) {
                    const std::int32_t rowId = IdOf(reader->GetValue(idOrdinal));
                    // A loaded row is represented by its in-memory values in the merge below. If
                    // storage has "Rome" and the cached row was changed to "Oslo", taking the
                    // stored record too would list a value the row no longer has. Rows deleted in
                    // memory are left out for the same reason.
                    if (table.Rows().IsLoaded(rowId) || IsRowDeleted(rowId)) continue;
                }
                std::vector<Value> tuple;
                tuple.reserve(columns.size());
                if (!computed) {
                    for (std::size_t i = 0; i < columns.size(); ++i)
                        tuple.push_back(reader->GetValue(static_cast<std::int32_t>(i)));
                } else {
                    std::vector<Value> values(static_cast<std::size_t>(reader->FieldCount()));
                    reader->GetValues(values);
                    // A temporary row outside the cache gives expressions and extension columns a
                    // full record to work on without loading the row.
                    KivDirectTableRow record(table.shared_from_this(), std::move(values));
                    for (KivColumn* column : columns) {
                        const Value value = column->IsExpression()
                                                ? KivColumnAccess::EvaluateExpression(*column, record)
                                                : record.Item(*column);
                        // Missing values become database nulls, as the cached side does with its
                        // nulls below, so that rows without a value fall together into one tuple.
                        tuple.push_back(value.IsMissing() ? Value::DbNull() : value);
                    }
                }
                add(std::move(tuple));
            }
        } catch (...) {
            // What was read so far is kept; a failure while reading distinct values is dropped.
            Common::TraceSwallowedException();
        }
    }

    // Adds the values of the cached rows. The id list and the filter are applied in memory here,
    // because pending changes can make a row match or stop matching in a way storage does not
    // know.
    if (merge) {
        for (const auto& row : table.Rows()) {
            if (rowIds != nullptr && !rowIds->Contains(row->RowId())) continue;
            if (filter != nullptr && !filter->ExecuteExpression(*row)) continue;
            std::vector<Value> tuple;
            tuple.reserve(columns.size());
            for (KivColumn* column : columns) {
                const Value value = row->Item(*column);
                tuple.push_back(value.IsNull() ? Value::DbNull() : value);
            }
            add(std::move(tuple));
        }
    }
    // Marks the collected rows as unchanged, so that the result does not look like a table full of
    // newly added rows.
    result->AcceptChanges();
    return result;
}

}  // namespace Veltrane::Oristal::DataObjects
