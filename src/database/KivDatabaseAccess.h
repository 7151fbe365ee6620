// The library's access point to the members of KivDatabase that a host never calls (see
// KivAccess.h): the forwarders below reach the private members of the same name, and the
// factories the constructors a host does not use (a host makes a database with CreateInMemory,
// Create or Open).
#pragma once

#include <kiv/database/KivDatabase.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivDatabaseAccess {
public:
    using ValueMarks = KivDatabase::ValueMarks;
    using KivSelectTrace = KivDatabase::KivSelectTrace;
    static constexpr std::int32_t RowRelationBatchSize = KivDatabase::RowRelationBatchSize;

    // An empty database object without engine and without data set.
    static std::unique_ptr<KivDatabase> MakeEmpty() { return std::unique_ptr<KivDatabase>(new KivDatabase()); }
    // A database over the engine (null: none) with the four cache flags.
    static std::unique_ptr<KivDatabase> MakeOverEngine(std::shared_ptr<DbEngine::KivDbEngine> engine,
                                                       bool usingPersistentCache, bool forceUsingPersistentCache,
                                                       bool forceDropPersistentCache, bool createFullCache) {
        return std::unique_ptr<KivDatabase>(new KivDatabase(std::move(engine), usingPersistentCache,
                                                            forceUsingPersistentCache, forceDropPersistentCache,
                                                            createFullCache));
    }

    // ---- Making a database and its state ---------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, AdoptDataSet)
    KIV_ACCESS_FORWARD(KivDatabase, GetDataSet)
    KIV_ACCESS_FORWARD(KivDatabase, GetDataTable)
    KIV_ACCESS_FORWARD(KivDatabase, GetColumnAttributesTable)
    KIV_ACCESS_FORWARD(KivDatabase, GetRowRelationsTable)
    KIV_ACCESS_FORWARD(KivDatabase, PrincipalBaseTable)
    KIV_ACCESS_FORWARD(KivDatabase, SetSchemaRevision)
    KIV_ACCESS_FORWARD(KivDatabase, CheckVersion)
    KIV_ACCESS_FORWARD(KivDatabase, GetDisplayName)

    // ---- Events and operation reporting ----------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, CheckRowConstraints)
    KIV_ACCESS_FORWARD(KivDatabase, RaiseSchemaChanged)
    KIV_ACCESS_FORWARD(KivDatabase, HasOperationSubscribers)
    KIV_ACCESS_FORWARD(KivDatabase, OnRowOperationOccurred)
    KIV_ACCESS_FORWARD(KivDatabase, OnColumnOperationOccurred)
    KIV_ACCESS_FORWARD(KivDatabase, RevertRecord)
    KIV_ACCESS_FORWARD(KivDatabase, SetReverting)
    KIV_ACCESS_FORWARD(KivDatabase, ClearOperationStack)
    KIV_ACCESS_FORWARD(KivDatabase, IsEditGroupOpen)

    // ---- Storage ---------------------------------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, HasEngine)
    KIV_ACCESS_FORWARD(KivDatabase, FillKivTable)
    KIV_ACCESS_FORWARD(KivDatabase, WriteSelectTrace)
    KIV_ACCESS_FORWARD(KivDatabase, LoadBaseDataRow)
    KIV_ACCESS_FORWARD(KivDatabase, LoadDerivedDataRow)
    KIV_ACCESS_FORWARD(KivDatabase, ReloadDataRow)
    KIV_ACCESS_FORWARD(KivDatabase, ReadDirectRecord)
    KIV_ACCESS_FORWARD(KivDatabase, TableHasRows)
    KIV_ACCESS_FORWARD(KivDatabase, StoredRowRelationsMayExist)
    KIV_ACCESS_FORWARD(KivDatabase, PersistentCache)
    KIV_ACCESS_FORWARD(KivDatabase, ResolvePropertyType)
    KIV_ACCESS_FORWARD(KivDatabase, CreateStorage)
    KIV_ACCESS_FORWARD(KivDatabase, FillDataset)
    KIV_ACCESS_FORWARD(KivDatabase, MetadataUpgraded)

    // ---- Classes and relationship types ----------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, CreateTable)
    KIV_ACCESS_FORWARD(KivDatabase, DropTable)
    KIV_ACCESS_FORWARD(KivDatabase, GetDerivedTables)
    KIV_ACCESS_FORWARD(KivDatabase, TableHasDerivations)
    KIV_ACCESS_FORWARD(KivDatabase, WriteColumnRecord)
    KIV_ACCESS_FORWARD(KivDatabase, DeleteColumnRecord)
    KIV_ACCESS_FORWARD(KivDatabase, CreateRelationshipType)
    KIV_ACCESS_FORWARD(KivDatabase, DropRelationshipType)
    KIV_ACCESS_FORWARD(KivDatabase, WriteRoleTypeRecord)
    KIV_ACCESS_FORWARD(KivDatabase, WriteRelationshipPropertyRecord)
    KIV_ACCESS_FORWARD(KivDatabase, DeleteRelationshipPropertyRecord)
    KIV_ACCESS_FORWARD(KivDatabase, CreateRelationshipTypeTables)
    KIV_ACCESS_FORWARD(KivDatabase, SaveMetadata)
    KIV_ACCESS_FORWARD(KivDatabase, CreatePhysicalTable)
    KIV_ACCESS_FORWARD(KivDatabase, EnsurePhysicalTable)
    KIV_ACCESS_FORWARD(KivDatabase, CreatePhysicalIndex)
    KIV_ACCESS_FORWARD(KivDatabase, DropPhysicalIndex)
    KIV_ACCESS_FORWARD(KivDatabase, CreateRelationshipIndexes)
    KIV_ACCESS_FORWARD(KivDatabase, DataColumnFromInfRow)
    KIV_ACCESS_FORWARD(KivDatabase, DropIndex)

    // ---- Counters --------------------------------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, GetNextCounterValue)
    KIV_ACCESS_FORWARD(KivDatabase, GetCurrentCounterValue)
    KIV_ACCESS_FORWARD(KivDatabase, GetCounterValue)
    KIV_ACCESS_FORWARD(KivDatabase, SeedCounter)

    // ---- Rows, the row cache and deleted rows ----------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, GetRow)
    KIV_ACCESS_FORWARD(KivDatabase, LoadBaseRow)
    KIV_ACCESS_FORWARD(KivDatabase, SelectDistinct)
    KIV_ACCESS_FORWARD(KivDatabase, ReleaseRows)
    KIV_ACCESS_FORWARD(KivDatabase, ReleaseRow)
    KIV_ACCESS_FORWARD(KivDatabase, GetCachedRow)
    KIV_ACCESS_FORWARD(KivDatabase, AddRowCache)
    KIV_ACCESS_FORWARD(KivDatabase, RemoveRowCache)
    KIV_ACCESS_FORWARD(KivDatabase, CachedRowIds)
    KIV_ACCESS_FORWARD(KivDatabase, AddDeletedRow)
    KIV_ACCESS_FORWARD(KivDatabase, RemoveDeletedRow)
    KIV_ACCESS_FORWARD(KivDatabase, GetDeletedRow)
    KIV_ACCESS_FORWARD(KivDatabase, HasDeletedRows)
    KIV_ACCESS_FORWARD(KivDatabase, UndeleteRow)
    KIV_ACCESS_FORWARD(KivDatabase, AcceptDeletedRows)

    // ---- Relationships and row relations ---------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, AddDeletedRelationship)
    KIV_ACCESS_FORWARD(KivDatabase, RemoveDeletedRelationship)
    KIV_ACCESS_FORWARD(KivDatabase, IsRelationshipDeleted)
    KIV_ACCESS_FORWARD(KivDatabase, HasDeletedRelationships)
    KIV_ACCESS_FORWARD(KivDatabase, GetDeletedRelationship)
    KIV_ACCESS_FORWARD(KivDatabase, UndeleteRelationship)
    KIV_ACCESS_FORWARD(KivDatabase, TableHasRelationships)
    KIV_ACCESS_FORWARD(KivDatabase, ReadDirectRelationship)
    KIV_ACCESS_FORWARD(KivDatabase, ReadRelationshipsInRole)
    KIV_ACCESS_FORWARD(KivDatabase, AddRowRelation)
    KIV_ACCESS_FORWARD(KivDatabase, GetRowRelations)
    KIV_ACCESS_FORWARD(KivDatabase, ClearRowRelationEntry)
    KIV_ACCESS_FORWARD(KivDatabase, ClearRowRelaionEntry)
    KIV_ACCESS_FORWARD(KivDatabase, InsertRowRelations)
    KIV_ACCESS_FORWARD(KivDatabase, RemoveRowRelations)
    KIV_ACCESS_FORWARD(KivDatabase, UndeleteRowRelations)
    KIV_ACCESS_FORWARD(KivDatabase, LoadRowRelations)
    KIV_ACCESS_FORWARD(KivDatabase, EnsureRowRelationsLoaded)
    KIV_ACCESS_FORWARD(KivDatabase, ReadRelationshipRecords)
    KIV_ACCESS_FORWARD(KivDatabase, SelectRowRelationshipsInMemory)
    KIV_ACCESS_FORWARD(KivDatabase, LoadKivRelationships)
    KIV_ACCESS_FORWARD(KivDatabase, FillKivRelationship)
    KIV_ACCESS_FORWARD(KivDatabase, SelectRelationshipRows)
    KIV_ACCESS_FORWARD(KivDatabase, FillRowRelationMap)
    KIV_ACCESS_FORWARD(KivDatabase, HighestRelationshipId)
    KIV_ACCESS_FORWARD(KivDatabase, ForgetRelationshipsOfType)
    KIV_ACCESS_FORWARD(KivDatabase, RemoveCachedRowRelationships)
    KIV_ACCESS_FORWARD(KivDatabase, SaveRelationships)
    KIV_ACCESS_FORWARD(KivDatabase, MarkRowWithPendingRelationships)
    KIV_ACCESS_FORWARD(KivDatabase, AcceptRelationshipChanges)
    KIV_ACCESS_FORWARD(KivDatabase, AcceptRowRelationChanges)
    KIV_ACCESS_FORWARD(KivDatabase, RejectRelationshipChanges)
    KIV_ACCESS_FORWARD(KivDatabase, RejectRowRelationChanges)

    // ---- Cross-database references ---------------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, RegisterExtensionSource)
    KIV_ACCESS_FORWARD(KivDatabase, UnregisterExtensionSource)
    KIV_ACCESS_FORWARD(KivDatabase, FindExtensionSource)
    KIV_ACCESS_FORWARD(KivDatabase, FindExtensionSourceForColumn)

    // ---- Tombstones ------------------------------------------------------------------------------
    KIV_ACCESS_FORWARD(KivDatabase, DeleteTombstoneRow)
    KIV_ACCESS_FORWARD(KivDatabase, AddTombstoneRow)
    KIV_ACCESS_FORWARD(KivDatabase, NoteTombstones)
    KIV_ACCESS_FORWARD(KivDatabase, SaveTombstones)

    // ---- Static members --------------------------------------------------------------------------
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, CreateMetadataTables)
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, AddUniqueConstraint)
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, MakePrincipalBaseTable)
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, MakeReferenceRelationshipType)
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, RoleColumnFromInfRow)
    KIV_ACCESS_FORWARD(KivDatabase, RelationshipPropertyColumnFromInfRow)
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, CreateMetadataTablesInStorage)
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, GetPrincipalBaseTables)
    KIV_ACCESS_FORWARD_STATIC(KivDatabase, CopyCounters)
    // The table copy has three static forms of the same name.
    template <class... Args>
    static void CopyTable(Args&&... args) {
        KivDatabase::CopyTable(std::forward<Args>(args)...);
    }
    // The descriptor writer has a static form (over an engine) and a member form of the same name.
    static void WriteDatabaseDescriptor(DbEngine::KivDbEngine& engine, Data::DataSet& dataSet) {
        KivDatabase::WriteDatabaseDescriptor(engine, dataSet);
    }
    static void WriteDatabaseDescriptor(KivDatabase& database, Data::DataSet& dataSet) {
        database.WriteDatabaseDescriptor(dataSet);
    }
};

}  // namespace Veltrane::Oristal::DataObjects
