// Copying a project database into a new one: whole, metadata only, or the listed objects with the
// relationships among them; the table copies it is made of and the copy of the counters.
//
// A copy is never written into a database that exists already: the destination is refused
// before anything touches it, so that the drop that follows a failing copy only ever removes
// what the copy made itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::DataTable;
using Data::Value;
using Data::Client::DbCommand;
using Data::Client::DbDataReader;
using DbEngine::KivDatabaseLink;
using DbEngine::KivDbEngine;
using IS = KivInformationSchema;

namespace {

using Clock = std::chrono::steady_clock;

// The metadata tables a copy takes over, in the order they are copied.
constexpr std::string_view CopiedMetadataTables[] = {
    IS::TABLES,          IS::PROPERTIES, IS::TABLEATTRIBUTES,        IS::COLUMNATTRIBUTES, IS::RELATIONSHIPTYPES,
    IS::ROLETYPES,       IS::RELATIONSHIPPROPERTIES, IS::INDEXES, IS::INDEXCOLUMNS};

// Steps of a copy, named in progress reports.
constexpr std::string_view StepMetadata = "Copy metadata";
constexpr std::string_view StepDataTables = "Copy data tables";
constexpr std::string_view StepRowRelations = "Copy row relations";
constexpr std::string_view StepRelationships = "Copy relationships";
constexpr std::string_view StepCounters = "Copy counters";

std::string Milliseconds(Clock::time_point since) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void Report(const KivProgressCallback& progress, std::string_view step, std::int64_t done, std::int64_t total) {
    if (progress) progress(step, done, total);
}

// The record's value as an insert parameter takes it: the database null for none, a GUID parsed
// from its text for a GUID parameter given text.
Value ParameterValue(const Data::Client::DbParameter& parameter, Value value) {
    if (value.IsNull()) return Value::DbNull();
    if (parameter.DbType() == Data::Client::DbType::Guid && value.IsString())
        return Value(Data::Guid::Parse(value.GetString()));
    return value;
}

// Inserts records through a table adapter's insert command, as many rows per execution as the
// command takes. Each insert parameter reads the record's field of its source column, found once
// per column name.
class RecordInserter {
public:
    explicit RecordInserter(DbCommand& insert) : m_insert(insert) {}

    // Reads every record of the reader into the table.
    void InsertAll(DbDataReader& reader) {
        BindTo(reader);
        while (reader.Read()) {
            std::vector<Value> row(m_ordinals.size());
            for (std::size_t i = 0; i < m_ordinals.size(); ++i)
                row[i] = ParameterValue(m_insert.Parameters()[i],
                                        m_ordinals[i] < 0 ? Value::DbNull() : reader.GetValue(m_ordinals[i]));
            Add(std::move(row));
        }
        Flush();
    }

    // Inserts the current values of the in-memory rows (deleted and detached rows left out), or
    // of those the filter keeps.
    void InsertRows(const DataTable& table, const std::function<bool(const Data::DataRow&)>& keep = {}) {
        for (const auto& source : table.Rows()) {
            if (source->RowState() == DataRowState::Deleted || source->RowState() == DataRowState::Detached) continue;
            if (keep && !keep(*source)) continue;
            std::vector<Value> row(m_insert.Parameters().Count());
            for (std::size_t i = 0; i < row.size(); ++i) {
                const auto& parameter = m_insert.Parameters()[i];
                const bool present = table.Columns().Contains(parameter.SourceColumn());
                row[i] = ParameterValue(parameter, present ? (*source)[parameter.SourceColumn()] : Value::DbNull());
            }
            Add(std::move(row));
        }
        Flush();
    }

private:
    void BindTo(const DbDataReader& reader) {
        std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual> fields;
        for (std::int32_t i = 0; i < reader.FieldCount(); ++i) fields.emplace(reader.GetName(i), i);
        m_ordinals.clear();
        for (std::size_t i = 0; i < m_insert.Parameters().Count(); ++i) {
            const auto found = fields.find(m_insert.Parameters()[i].SourceColumn());
            m_ordinals.push_back(found == fields.end() ? -1 : found->second);
        }
    }

    void Add(std::vector<Value> row) {
        m_batch.push_back(std::move(row));
        if (m_batch.size() >= m_insert.RowsPerExecution()) Flush();
    }

    void Flush() {
        if (m_batch.empty()) return;
        std::vector<std::vector<const Value*>> pointers(m_batch.size());
        std::vector<std::span<const Value* const>> rows;
        rows.reserve(m_batch.size());
        for (std::size_t r = 0; r < m_batch.size(); ++r) {
            for (const Value& value : m_batch[r]) pointers[r].push_back(&value);
            rows.emplace_back(pointers[r]);
        }
        if (rows.size() == 1)
            m_insert.ExecuteNonQuery(rows.front());
        else
            m_insert.ExecuteNonQueryRows(rows);
        m_batch.clear();
    }

    DbCommand& m_insert;
    std::vector<std::int32_t> m_ordinals;
    std::vector<std::vector<Value>> m_batch;
};

// Hands the reader to the destination engine's bulk copy, or inserts its records one by one.
void WriteRecords(KivDbEngine& destination, const DataTable& destinationTable, DbDataReader& reader) {
    if (destination.SupportsBulkCopy()) {
        destination.BulkCopy(destinationTable, reader);
        return;
    }
    const auto adapter = destination.FindAdapter(destinationTable);
    if (!adapter->InsertCommand()) throw KivExceptionAccess::Create(KivCompletionStatus::UnregognizedTable);
    RecordInserter(*adapter->InsertCommand()).InsertAll(reader);
}

bool HasLiveRows(const DataTable& table) {
    for (const auto& row : table.Rows())
        if (row->RowState() != DataRowState::Deleted && row->RowState() != DataRowState::Detached) return true;
    return false;
}

// Whether the in-memory row's key column holds one of the ids (sorted).
bool KeyIsListed(const Data::DataRow& row, std::string_view keyColumn, const std::vector<std::int32_t>& ids) {
    const Value key = row[keyColumn];
    return key.IsInteger() && std::binary_search(ids.begin(), ids.end(), static_cast<std::int32_t>(key.GetInteger()));
}

// The ids once each, in ascending order: a relationship's role rows are counted once per role.
std::vector<std::int32_t> DistinctIds(const KivRowIdArray& rowIds) {
    std::vector<std::int32_t> ids(rowIds.begin(), rowIds.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

template <class Visit>
void ForEachBatch(const std::vector<std::int32_t>& ids, std::size_t batchSize, Visit&& visit) {
    for (std::size_t start = 0; start < ids.size(); start += batchSize) {
        KivRowIdArray batch;
        const std::size_t end = std::min(ids.size(), start + batchSize);
        for (std::size_t i = start; i < end; ++i) batch.AddLast(ids[i]);
        visit(batch);
    }
}

// A database made or opened by a link: the destination when the storage it names exists. A file
// engine names a file; a server engine is asked by connecting to the database.
bool StorageExists(KivDbEngine& engine, const KivDatabaseLink& link) {
    const DbEngine::KivConnectionParameters parameters = link.ToDictionary();
    const std::string file = engine.DatabaseFileName(parameters);
    if (!file.empty()) {
        std::error_code error;
        return std::filesystem::exists(file, error);
    }
    try {
        engine.Connect(parameters);
    } catch (const std::exception&) {
        Common::TraceSwallowedException();
        return false;
    }
    engine.Disconnect();
    return true;
}

// The parameter that names the file of a file engine's database.
constexpr std::string_view DataSourceParameter = "Data Source";

// The files a database file may have beside it while it is open or after its process died.
void RemoveDatabaseFiles(const std::string& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code error;
        std::filesystem::remove(file + suffix, error);
        if (error) throw std::filesystem::filesystem_error("Cannot remove an unfinished copy", file + suffix, error);
    }
}

// Forces the entries of the file's directory to the disk, so that a copy renamed there and
// reported complete is found under its name after a crash (its own commits forced its content).
void SyncDirectoryOf(const std::string& file) {
    const std::string directory = std::filesystem::path(file).parent_path().string();
    const int descriptor = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = descriptor < 0 ? errno : 0;
    if (descriptor >= 0) {
        // A file system that cannot synchronise a directory (EINVAL) has nothing to force.
        if (::fsync(descriptor) != 0 && errno != EINVAL) error = errno;
        ::close(descriptor);
    }
    if (error != 0)
        throw std::filesystem::filesystem_error("Cannot make the finished copy durable", directory,
                                                std::error_code(error, std::generic_category()));
}

// On a file engine the copy is built in a file of its own beside the destination's, which takes
// the destination's name only once the copy is complete: a copy cut off half-way (a process
// killed) leaves no file that reads as a database at the link, only that file beside it, which
// the next copy to the link removes. The link to it, or nothing for a server engine (or a link
// that names its file otherwise).
std::optional<KivDatabaseLink> BuildingLink(KivDbEngine& engine, const KivDatabaseLink& link, std::string& file,
                                            std::string& buildingFile) {
    file = engine.DatabaseFileName(link.ToDictionary());
    if (file.empty() || !link.ToDictionary().Contains(DataSourceParameter)) return std::nullopt;
    KivDatabaseLink building = link.Clone();
    building.SetParameter(DataSourceParameter, Value(file + ".copying"));
    buildingFile = engine.DatabaseFileName(building.ToDictionary());
    if (buildingFile != file + ".copying") return std::nullopt;
    return building;
}

}  // namespace

// ---- The copy forms -------------------------------------------------------------------------------------------------

std::unique_ptr<KivDatabase> KivDatabase::CreateCopy(const KivDatabaseLink* link, KivDatabase& source,
                                                     const KivProgressCallback& progress) {
    return CreateCopy(link, source, false, true, false, false, false, progress);
}

std::unique_ptr<KivDatabase> KivDatabase::CreateCopy(const KivDatabaseLink* link, KivDatabase& source,
                                                     bool usingPersistentCache, bool forceUsingPersistentCache,
                                                     bool forceDropPersistentCache,
                                                     const KivProgressCallback& progress) {
    return CreateCopy(link, source, false, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache,
                      false, progress);
}

std::unique_ptr<KivDatabase> KivDatabase::CreateCopy(const KivDatabaseLink* link, KivDatabase& source,
                                                     bool metadataOnly, bool usingPersistentCache,
                                                     bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                     const KivProgressCallback& progress) {
    return CreateCopy(link, source, metadataOnly, usingPersistentCache, forceUsingPersistentCache,
                      forceDropPersistentCache, false, progress);
}

std::unique_ptr<KivDatabase> KivDatabase::CreateCopy(const KivDatabaseLink* link, KivDatabase& source,
                                                     bool metadataOnly, bool usingPersistentCache,
                                                     bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                     bool createFullCache, const KivProgressCallback& progress) {
    return CopyDatabase(link, source, metadataOnly, usingPersistentCache, forceUsingPersistentCache,
                        forceDropPersistentCache, createFullCache, nullptr, progress);
}

std::unique_ptr<KivDatabase> KivDatabase::CreateCopy(const KivDatabaseLink* link, KivDatabase& source,
                                                     bool metadataOnly, bool usingPersistentCache,
                                                     bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                     bool createFullCache, const KivRowIdArray& rowIds,
                                                     const KivProgressCallback& progress) {
    return CopyDatabase(link, source, metadataOnly, usingPersistentCache, forceUsingPersistentCache,
                        forceDropPersistentCache, createFullCache, &rowIds, progress);
}

std::unique_ptr<KivDatabase> KivDatabase::CreateCopy(const KivDatabaseLink* link, const KivDatabaseLink* sourceLink,
                                                     const KivProgressCallback& progress) {
    return CreateCopy(link, sourceLink, true, false, false, progress);
}

std::unique_ptr<KivDatabase> KivDatabase::CreateCopy(const KivDatabaseLink* link, const KivDatabaseLink* sourceLink,
                                                     bool usingPersistentCache, bool forceUsingPersistentCache,
                                                     bool forceDropPersistentCache,
                                                     const KivProgressCallback& progress) {
    if (sourceLink == nullptr) throw Common::ArgumentNullException("sourceLink");
    std::unique_ptr<KivDatabase> source = Open(sourceLink);
    KivScopeGuard close([&source] { source->Close(); });
    auto copy = CreateCopy(link, *source, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache,
                           progress);
    close.Run();
    return copy;
}

// ---- The copy --------------------------------------------------------------------------------------------------------

std::unique_ptr<KivDatabase> KivDatabase::CopyDatabase(const KivDatabaseLink* link, KivDatabase& source,
                                                       bool metadataOnly, bool usingPersistentCache,
                                                       bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                       bool createFullCache, const KivRowIdArray* rowIds,
                                                       const KivProgressCallback& progress) {
    if (link == nullptr) throw Common::ArgumentNullException("link");
    if (!source.m_dataSet) throw KivExceptionAccess::Create(KivCompletionStatus::NotInitialized);
    auto destination = std::unique_ptr<KivDatabase>(new KivDatabase(ResolveEngineType(link->DatabaseEngine()),
                                                                    usingPersistentCache, forceUsingPersistentCache,
                                                                    forceDropPersistentCache, createFullCache));
    if (StorageExists(*destination->DBEngine(), *link))
        throw KivExceptionAccess::Create(
            KivCompletionStatus::DatabaseCreationFailed,
            std::make_exception_ptr(Common::InvalidOperationException(
                "The database '" + link->Name() +
                "' exists already; a copy is only ever written into a database it makes itself.")));

    std::string file, buildingFile;
    const std::optional<KivDatabaseLink> building = BuildingLink(*destination->DBEngine(), *link, file, buildingFile);
    if (building) {
        try {
            RemoveDatabaseFiles(buildingFile);
        } catch (const std::exception&) {
            const std::exception_ptr cause = std::current_exception();
            throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseCreationFailed, cause);
        }
    }

    const std::string& trace = source.m_name;
    Clock::time_point step = Clock::now();
    bool inTransaction = false;
    try {
        // The link is known before the storage is made, so that a failure part way through making
        // it can still reach what was made and drop it (a server's database, say).
        destination->TakeLink(building ? *building : *link);
        destination->CreateStorage(building ? *building : *link, source.Version());
        destination->Open(KivDatabaseMode::Shared);
        KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Create Empty DB: " + Milliseconds(step));
        step = Clock::now();

        destination->StartTransaction();
        inTransaction = true;
        destination->WriteDatabaseDescriptor(*destination->m_dataSet);
        const std::int64_t metadataTables = std::size(CopiedMetadataTables);
        std::int64_t done = 0;
        for (std::string_view name : CopiedMetadataTables) {
            CopyTable(source, *destination, name, name, nullptr);
            Report(progress, StepMetadata, ++done, metadataTables);
        }
        destination->FillDataset(false);
        KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Copy metadata DB: " + Milliseconds(step));
        step = Clock::now();

        if (!metadataOnly) {
            std::vector<std::int32_t> ids;
            if (rowIds != nullptr) ids = DistinctIds(*rowIds);
            CopyDataTables(source, *destination, rowIds != nullptr ? &ids : nullptr, progress);
            KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Copy data tables: " + Milliseconds(step));
            step = Clock::now();
            if (rowIds == nullptr) {
                CopyTable(source, *destination, IS::ROWRELATIONS, IS::ROWRELATIONS, nullptr);
                Report(progress, StepRowRelations, 1, 1);
                KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Copy Row Relations: " + Milliseconds(step));
                step = Clock::now();
                CopyRelationshipTables(source, *destination, nullptr, progress);
            } else {
                CopyRelationshipsAmong(source, *destination, ids, progress);
            }
            KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Copy Relationships: " + Milliseconds(step));
            step = Clock::now();
            for (const std::string& index : destination->IndexNames(std::nullopt))
                destination->CreatePhysicalIndex(index);
        }

        // Written as a pending change, accepted once the transaction has committed.
        if (Data::DataRow* descriptor = destination->DescriptorRow())
            descriptor->SetItem(IS::DATABASE_TABLE::METADATAREVISION, Value(source.SchemaRevision()));
        destination->WriteDatabaseDescriptor(*destination->m_dataSet);
        KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Extra work: " + Milliseconds(step));
        step = Clock::now();
        destination->CommitTransaction();
        inTransaction = false;
        destination->m_dataSet->Tables()[IS::DATABASE].AcceptChanges();

        if (!metadataOnly) {
            CopyCounters(source, *destination);
            Report(progress, StepCounters, 1, 1);
        }
        destination->Upgrade();
        if (building) {
            // Complete: the copy takes the destination's name and reconnects under it.
            destination->DisconnectStep();
            std::error_code error;
            if (std::filesystem::exists(file, error) || error)
                throw Common::InvalidOperationException("The database '" + link->Name() +
                                                        "' was made by another while the copy was built.");
            std::filesystem::rename(buildingFile, file);
            try {
                SyncDirectoryOf(file);
            } catch (const std::exception&) {
                // Not known to last: the copy goes back to its building name, where the failed
                // copy's drop removes it.
                const std::exception_ptr cause = std::current_exception();
                std::error_code ignored;
                std::filesystem::rename(file, buildingFile, ignored);
                std::rethrow_exception(cause);
            }
            destination->TakeLink(*link);
            destination->Connect();
        }
        KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Commit " + Milliseconds(step));
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        DropFailedCopy(*destination, inTransaction);
        try {
            std::rethrow_exception(cause);
        } catch (const KivException&) {
            throw;
        } catch (const std::exception&) {
            throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseCreationFailed, cause);
        }
    }
    return destination;
}

void KivDatabase::DropFailedCopy(KivDatabase& destination, bool inTransaction) noexcept {
    try {
        if (inTransaction) destination.RollbackTransaction();
    } catch (...) {
        Common::TraceSwallowedException();
    }
    // Dropped on a shared connection: no one else knows the new database, and a server may still
    // count a session of the copy that just ended, which an exclusive connection would wait for.
    try {
        if (destination.HasEngine()) {
            if (!destination.DBEngine()->IsConnected()) destination.ConnectStorage(KivDatabaseMode::Shared);
            destination.DBEngine()->DropDatabase();
        }
    } catch (...) {
        Common::TraceSwallowedException();
    }
    destination.Close();
}

// The class tables from each principal base down: a class whose source holds stored rows gets
// its physical table (with those of its bases) and its rows, all of them or those of the ids.
void KivDatabase::CopyDataTables(KivDatabase& source, KivDatabase& destination, const std::vector<std::int32_t>* ids,
                                 const KivProgressCallback& progress) {
    std::vector<KivTable*> order;
    std::vector<KivTable*> pending;
    for (const auto& table : destination.m_tablecoll)
        if (table->BaseTable() == nullptr) pending.push_back(table.get());
    while (!pending.empty()) {
        KivTable* table = pending.front();
        pending.erase(pending.begin());
        order.push_back(table);
        for (const std::string& derived : table->DerivedTables())
            if (KivTable* next = destination.m_tablecoll.Find(derived)) pending.push_back(next);
    }
    const std::int64_t total = static_cast<std::int64_t>(order.size());
    std::int64_t done = 0;
    for (KivTable* table : order) {
        KivTable* sourceTable = source.m_tablecoll.Find(table->Name());
        // Without an engine the source holds all its rows in memory.
        const bool hasRows = sourceTable != nullptr && (source.HasEngine() ? source.TableHasRows(*sourceTable)
                                                                           : HasLiveRows(sourceTable->GetInternals()));
        if (hasRows) {
            // Indexes come before the rows: a server engine makes them on a connection of its own,
            // which would wait for the copy's transaction once that has written to the table.
            destination.EnsurePhysicalTable(*table);
            for (const std::string& index : destination.IndexNames(table->Name())) destination.CreatePhysicalIndex(index);
            if (ids == nullptr)
                CopyTable(source.DBEngine(), *destination.DBEngine(), sourceTable->GetInternals(),
                          table->GetInternals());
            else
                CopyTable(source.DBEngine(), *destination.DBEngine(), sourceTable->GetInternals(),
                          table->GetInternals(), IS::KIVBASE_TABLE::KIVID, *ids);
        }
        Report(progress, StepDataTables, ++done, total);
    }
}

// The relationship tables of the types whose source holds stored relationships, with their role
// indexes: all relationships, or those of the ids.
void KivDatabase::CopyRelationshipTables(KivDatabase& source, KivDatabase& destination,
                                         const RelationshipIdsByType* relationshipIds,
                                         const KivProgressCallback& progress) {
    const std::int64_t total = source.m_rtypecoll.Count();
    std::int64_t done = 0;
    for (const auto& sourceType : source.m_rtypecoll) {
        KivRelationshipType* type = destination.m_rtypecoll.Find(sourceType->Name());
        const std::vector<std::int32_t>* ids = nullptr;
        if (relationshipIds != nullptr) {
            const auto found = relationshipIds->find(sourceType->Name());
            if (found == relationshipIds->end()) {
                Report(progress, StepRelationships, ++done, total);
                continue;
            }
            ids = &found->second;
        }
        const bool hasRelationships =
            source.HasEngine() ? source.TableHasRelationships(*sourceType)
                               : HasLiveRows(KivRelationshipTypeAccess::AsDataTable(*sourceType));
        if (type != nullptr && hasRelationships) {
            DataTable& table = KivRelationshipTypeAccess::AsDataTable(*type);
            destination.CreatePhysicalTable(type->Name(), table, nullptr, false);
            destination.CreateRelationshipIndexes(*type);
            const DataTable& sourceTable = KivRelationshipTypeAccess::AsDataTable(*sourceType);
            if (ids == nullptr)
                CopyTable(source.DBEngine(), *destination.DBEngine(), sourceTable, table);
            else
                CopyTable(source.DBEngine(), *destination.DBEngine(), sourceTable, table, IS::RELATIONSHIP_TABLE::KIVID,
                          *ids);
        }
        Report(progress, StepRelationships, ++done, total);
    }
}

// The relationships among the listed rows: those whose every role row is listed, with all their
// row-relation entries. A relationship with one unlisted role row stays behind, entries and all,
// so the copy holds no relationship that points outside it.
void KivDatabase::CopyRelationshipsAmong(KivDatabase& source, KivDatabase& destination,
                                         const std::vector<std::int32_t>& ids, const KivProgressCallback& progress) {
    using RR = IS::ROWRELATIONS_TABLE;
    const std::string& trace = source.m_name;
    Clock::time_point step = Clock::now();
    KivDbEngine* engine = source.DBEngine();
    const std::vector<std::string> columns{std::string(RR::ROWID), std::string(RR::RELATIONID),
                                           std::string(RR::RELATIONSHIPTYPENAME)};
    // Without an engine the entries are the source's in-memory row relations.
    const DataTable* memoryEntries = engine == nullptr ? source.GetRowRelationsTable() : nullptr;
    if (engine == nullptr && memoryEntries == nullptr) return;
    const auto forEachMemoryEntry = [&](const std::function<void(const Data::DataRow&)>& visit) {
        for (const auto& row : memoryEntries->Rows())
            if (row->RowState() != DataRowState::Deleted && row->RowState() != DataRowState::Detached &&
                row->Item(RR::RELATIONID, Data::DataRowVersion::Current).IsInteger())
                visit(*row);
    };
    // Entries of the listed rows, counted per relationship.
    std::unordered_map<std::int32_t, std::int64_t> listed;
    if (engine == nullptr) {
        forEachMemoryEntry([&](const Data::DataRow& row) {
            if (KeyIsListed(row, RR::ROWID, ids)) ++listed[static_cast<std::int32_t>(row[RR::RELATIONID].GetInteger())];
        });
    } else {
        ForEachBatch(ids, CopyBatchSize, [&](const KivRowIdArray& batch) {
            auto reader = engine->GetReader(IS::ROWRELATIONS, RR::ROWID, &batch, nullptr, columns, false, {});
            // No reader for a batch of ids is a read that failed: the copy would lack relationships.
            if (!reader) throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
            while (reader->Read()) ++listed[static_cast<std::int32_t>(reader->GetValue(1).GetInteger())];
        });
    }
    KivTrace::WriteToDatabaseListener(trace, "CreateRowRelationsTableCopy - Group: " + Milliseconds(step));
    step = Clock::now();
    if (listed.empty()) {
        Report(progress, StepRowRelations, 1, 1);
        return;
    }
    std::vector<std::int32_t> candidates;
    candidates.reserve(listed.size());
    for (const auto& [relationId, count] : listed) candidates.push_back(relationId);
    std::sort(candidates.begin(), candidates.end());

    // Every entry of the candidates: a relationship is taken when all its entries are listed.
    struct Entry {
        Value RowId;
        Value RelationId;
        Value TypeName;
    };
    std::unordered_map<std::int32_t, std::vector<Entry>> entries;
    if (engine == nullptr) {
        forEachMemoryEntry([&](const Data::DataRow& row) {
            if (KeyIsListed(row, RR::RELATIONID, candidates))
                entries[static_cast<std::int32_t>(row[RR::RELATIONID].GetInteger())].push_back(
                    Entry{row[RR::ROWID], row[RR::RELATIONID], row[RR::RELATIONSHIPTYPENAME]});
        });
    } else {
        ForEachBatch(candidates, CopyBatchSize, [&](const KivRowIdArray& batch) {
            auto reader = engine->GetReader(IS::ROWRELATIONS, RR::RELATIONID, &batch, nullptr, columns, false, {});
            if (!reader) throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
            while (reader->Read())
                entries[static_cast<std::int32_t>(reader->GetValue(1).GetInteger())].push_back(
                    Entry{reader->GetValue(0), reader->GetValue(1), reader->GetValue(2)});
        });
    }
    DataTable& rowRelations = destination.m_dataSet->Tables()[IS::ROWRELATIONS];
    const auto adapter = destination.DBEngine()->FindAdapter(rowRelations);
    auto copied = rowRelations.Clone();
    KivDatabase::RelationshipIdsByType relationshipIds;
    for (std::int32_t relationId : candidates) {
        const auto& all = entries[relationId];
        if (all.empty() || static_cast<std::int64_t>(all.size()) != listed[relationId]) continue;
        relationshipIds[std::string(all.front().TypeName.GetString())].push_back(relationId);
        for (const Entry& entry : all) {
            auto row = copied->NewRow();
            row->SetItem(RR::ROWID, entry.RowId);
            row->SetItem(RR::RELATIONID, entry.RelationId);
            row->SetItem(RR::RELATIONSHIPTYPENAME, entry.TypeName);
            copied->Rows().Add(row);
        }
    }
    if (!adapter->InsertCommand()) throw KivExceptionAccess::Create(KivCompletionStatus::UnregognizedTable);
    RecordInserter(*adapter->InsertCommand()).InsertRows(*copied);
    KivTrace::WriteToDatabaseListener(trace, "CreateRowRelationsTableCopy - Copy: " + Milliseconds(step));
    KivTrace::WriteToDatabaseListener(trace, "CreateCopy - Copy Row Relations: " + Milliseconds(step));
    Report(progress, StepRowRelations, 1, 1);
    CopyRelationshipTables(source, destination, &relationshipIds, progress);
}

// ---- Table copies --------------------------------------------------------------------------------------------------

void KivDatabase::CopyTable(KivDbEngine* sourceEngine, KivDbEngine& destinationEngine, const DataTable& sourceTable,
                            const DataTable& destinationTable) {
    const auto adapter = destinationEngine.FindAdapter(destinationTable);
    if (!adapter->InsertCommand()) throw KivExceptionAccess::Create(KivCompletionStatus::UnregognizedTable);
    if (sourceEngine == nullptr) {
        RecordInserter(*adapter->InsertCommand()).InsertRows(sourceTable);
        return;
    }
    std::unique_ptr<DbDataReader> reader;
    try {
        const auto sourceAdapter = sourceEngine->FindAdapter(sourceTable);
        if (sourceAdapter->SelectCommand()) reader = sourceAdapter->SelectCommand()->ExecuteReader();
    } catch (const std::exception&) {
        // The table is then copied from the source's pending changes alone.
        Common::TraceSwallowedException();
    }
    if (reader) {
        WriteRecords(destinationEngine, destinationTable, *reader);
        reader->Close();
    }
    // The pending changes go through a copy of them, so that the source's rows keep their states.
    const std::shared_ptr<DataTable> changes = sourceTable.GetChanges();
    if (changes && changes->Rows().Count() != 0) {
        const bool accept = adapter->AcceptChangesDuringUpdate();
        adapter->SetAcceptChangesDuringUpdate(false);
        KivScopeGuard restore([&] { adapter->SetAcceptChangesDuringUpdate(accept); });
        adapter->Update(*changes);
        restore.Run();
    }
}

void KivDatabase::CopyTable(KivDbEngine* sourceEngine, KivDbEngine& destinationEngine, const DataTable& sourceTable,
                            const DataTable& destinationTable, std::string_view keyColumn,
                            const std::vector<std::int32_t>& rowIds) {
    if (rowIds.empty()) return;
    const auto adapter = destinationEngine.FindAdapter(destinationTable);
    if (!adapter->InsertCommand()) throw KivExceptionAccess::Create(KivCompletionStatus::UnregognizedTable);
    RecordInserter inserter(*adapter->InsertCommand());
    if (sourceEngine == nullptr) {
        // The source's rows are all in memory.
        std::vector<std::int32_t> sorted = rowIds;
        std::sort(sorted.begin(), sorted.end());
        inserter.InsertRows(sourceTable, [&](const Data::DataRow& row) { return KeyIsListed(row, keyColumn, sorted); });
        return;
    }
    ForEachBatch(rowIds, CopyBatchSize, [&](const KivRowIdArray& batch) {
        auto reader = sourceEngine->GetReader(sourceTable.TableName(), keyColumn, &batch, nullptr, {}, false, {});
        if (!reader) throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
        if (destinationEngine.SupportsBulkCopy())
            destinationEngine.BulkCopy(destinationTable, *reader);
        else
            inserter.InsertAll(*reader);
        reader->Close();
    });
}

void KivDatabase::CopyTable(KivDatabase& source, KivDatabase& destination, std::string_view sourceTableName,
                            std::string_view destinationTableName, const std::vector<std::int32_t>* rowIds) {
    const DataTable* destinationTable = destination.GetDataTable(destinationTableName);
    const DataTable* sourceTable = source.GetDataTable(sourceTableName);
    if (destinationTable == nullptr || sourceTable == nullptr) return;
    if (rowIds == nullptr)
        CopyTable(source.DBEngine(), *destination.DBEngine(), *sourceTable, *destinationTable);
    else
        CopyTable(source.DBEngine(), *destination.DBEngine(), *sourceTable, *destinationTable, KivID, *rowIds);
}

// ---- Counters -----------------------------------------------------------------------------------------------------

void KivDatabase::CopyCounters(KivDatabase& source, KivDatabase& destination) {
    using P = IS::PROPERTIES_TABLE;
    std::vector<std::pair<std::string, std::string>> counters;
    if (const DataTable* properties = source.GetDataTable(IS::PROPERTIES)) {
        for (const auto& row : properties->Rows()) {
            if (row->RowState() == DataRowState::Deleted || row->RowState() == DataRowState::Detached) continue;
            if (!IS::ReadFlag((*row)[P::ISCOUNTER])) continue;
            counters.emplace_back(std::string((*row)[P::TABLENAME].GetString()),
                                  std::string((*row)[P::PROPERTYNAME].GetString()));
        }
    }
    counters.emplace_back(std::string(RELATIONSHIPCOUNTER), std::string(KivID));
    std::vector<std::int32_t> values;
    values.reserve(counters.size());
    for (const auto& [table, column] : counters) values.push_back(source.GetCounterValue(table, column, true));
    for (std::size_t i = 0; i < counters.size(); ++i)
        destination.SeedCounter(counters[i].first, counters[i].second, values[i]);
}

}  // namespace Veltrane::Oristal::DataObjects
