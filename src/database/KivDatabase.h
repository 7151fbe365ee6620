// The database: one project database with its in-memory data set (the twelve metadata tables,
// one table per class and per relationship type), its class collection, its events, the row
// cache bookkeeping and the library's name and size constants.
//
// This is the in-memory core of the database object: everything here works without a database
// engine, and a database made by CreateInMemory lives in memory only. The members that reach
// storage (loading rows, counters of an engine, saving) answer as a database without engine
// does: loads find nothing, counters continue from the rows held, TableHasRows is false. The
// storage-backed database builds on these members.
//
// Events are raised synchronously on the caller's thread and only when they have subscribers.
// Operations reported through OperationOccurred carry their code and data; their serialized
// record is empty until operation records are built.
//
// Lifetime. The database owns its classes and data set; Close (also run by the destructor)
// disposes every class, so rows a host still holds answer ObjectExposed instead of touching
// freed memory, and releases the data set (GetDataTable then fails with NotInitialized).
#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/KivApi.h"
#include "common/KivCaseInsensitive.h"
#include "data/DataSet.h"
#include "data/Guid.h"
#include "data/Value.h"
#include "foundation/KivEventArgs.h"
#include "foundation/KivForward.h"
#include "rows/KivRowIdArray.h"
#include "schema/KivRelationshipTypes.h"
#include "schema/KivTableIndex.h"
#include "schema/KivTables.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {
class KivDbEngine;
}

namespace Veltrane::Oristal::DataObjects {

class KivTableRow;
class KivBaseTableRow;
class KivDataRecord;
class KivExtensionSource;
class KivRoleType;
class KivRelationshipProperty;
class KivRelationship;
class KivMemoryRelationship;
class KivDirectRelationship;
class KivSelectFilter;

class KIV_API KivDatabase {
public:
    using RowPtr = std::shared_ptr<KivRow>;
    using RowList = std::vector<RowPtr>;
    // The source of display names: the text of a resource id, or nothing when it has none.
    using DisplayNameSource = std::function<std::optional<std::string>(std::string_view resourceId)>;

    // ---- Constants ----------------------------------------------------------------------------------
    static constexpr std::string_view KivID = "KivID";
    static constexpr std::string_view KivBase = "KivBase";
    static constexpr std::int32_t MaxColumnNameLength = 64;
    static constexpr std::int32_t MaxTableNameLength = 128;
    static constexpr std::int32_t MaxAttributeNameLength = 128;
    static constexpr std::int32_t MaxStringValueLength = 64000;
    static constexpr std::int32_t DefaultStringValueLength = 255;
    static constexpr std::int32_t MaxAttributeValueLength = 255;
    static constexpr std::string_view DisplayNameAttribute = "DisplayName";
    static constexpr std::int32_t PrefetchSize = 1000;
    static constexpr std::string_view RELATIONSHIPCOUNTER = "RelationshipSystem";
    static constexpr std::string_view MsSQLEngineClass = "Veltrane.Oristal.DataObjects.DbEngine.KivMsSQLDbEngine";
    static constexpr std::string_view SQLiteEngineClass = "Veltrane.Oristal.DataObjects.DbEngine.KivSQLiteEngine";
    static constexpr std::string_view MySqlEngineClass = "Veltrane.Oristal.DataObjects.DbEngine.KivMySqlEngine";
    static constexpr std::int32_t DB_VERSION_0 = 0;
    static constexpr std::int32_t DB_VERSION_1 = 1;
    static constexpr std::int32_t DB_VERSION_1_5 = 2;
    static constexpr std::int32_t DB_VERSION_CURRENT = DB_VERSION_1_5;
    static constexpr std::string_view DB_TYPE_REGULAR = "Regular";

    // ---- Making a database ----------------------------------------------------------------------------
    // A new database without engine: the twelve metadata tables with a descriptor row (a new
    // identity, "Regular", the current version), the abstract principal base "KivBase" with its
    // six system columns, all accepted. An empty name becomes "tempname".
    static std::unique_ptr<KivDatabase> CreateInMemory(std::string name);

    // Library-internal: an empty database object without engine and without data set.
    KivDatabase();
    // Library-internal: takes over a data set that holds the metadata tables and the class and
    // relationship type tables (accepted), under that name, and builds the class and relationship
    // type collections from it. The version is read from its descriptor (no descriptor, or a null
    // version: version 0).
    void AdoptDataSet(std::unique_ptr<Data::DataSet> dataSet, std::string name);
    virtual ~KivDatabase();
    KivDatabase(const KivDatabase&) = delete;
    KivDatabase& operator=(const KivDatabase&) = delete;

    // Ordinal comparison ignoring case; 0 when equal.
    static int CompareIdentifiers(std::string_view a, std::string_view b) noexcept;
    // Adds the twelve metadata tables with their columns, keys, "FK" constraints and relations.
    // The layout is the same for every version.
    static void CreateMetadataTables(Data::DataSet& dataSet, std::int32_t version);
    // The single-column unique constraint of a unique column: "<table>_<column>_UNQ", unless the
    // table has a unique constraint over exactly that one column already.
    static void AddUniqueConstraint(Data::DataTable& table, Data::DataColumn& column);
    // The abstract principal base "KivBase" (detached) with its six system columns and its key.
    static std::shared_ptr<KivTable> MakePrincipalBaseTable();
    // The relationship type "ReferenceRelationship" (detached) with its roles "Referencing" and
    // "Referenced", both played by "KivBase" with cardinality Many.
    static std::shared_ptr<KivRelationshipType> MakeReferenceRelationshipType();

    // ---- State ----------------------------------------------------------------------------------------
    const std::string& Name() const noexcept { return m_name; }
    KivTables& Tables() noexcept { return m_tablecoll; }
    KivRelationshipTypes& RelationshipTypes() noexcept { return m_rtypecoll; }
    bool IsDisposed() const noexcept { return m_dataSet == nullptr; }
    bool IsOpen() const noexcept { return true; }
    Data::DataSet* GetDataSet() const noexcept { return m_dataSet.get(); }
    // A table of the data set by name (null when absent); NotInitialized when the data set is gone.
    Data::DataTable* GetDataTable(std::string_view name) const;
    Data::DataTable* GetColumnAttributesTable();
    Data::DataTable* GetRowRelationsTable();
    // The class "KivBase", looked up on first use; null when there is none.
    KivTable* PrincipalBaseTable();

    // ---- Descriptor and version -----------------------------------------------------------------------
    std::int32_t Version();
    Data::Guid DbId() const;
    std::string DbType() const;
    std::int32_t SchemaRevision() const;
    // Writes the descriptor row and marks it unchanged.
    void SetSchemaRevision(std::int32_t revision);
    // OlderDatabaseVersion (VERSION) unless the storage is at the current version.
    void CheckVersion() {
        if (m_version != DB_VERSION_CURRENT) CheckStoredVersion();
    }

    // ---- Settings -------------------------------------------------------------------------------------
    bool TruncateLongStrings() const noexcept { return m_truncateLongStrings; }
    void SetTruncateLongStrings(bool truncate) noexcept { m_truncateLongStrings = truncate; }
    bool EnforceConstraints() const noexcept;
    void SetEnforceConstraints(bool enforce);
    bool EnableCascading() const noexcept;
    void SetEnableCascading(bool enable) noexcept;
    void BeginInit() noexcept;
    void EndInit();
    const DisplayNameSource& DisplayNamesResourceManager() const noexcept { return m_rm; }
    void SetDisplayNamesResourceManager(DisplayNameSource source) { m_rm = std::move(source); }
    // The text of the id in the display-name source; the default when there is no source, no
    // such text, or the lookup fails.
    std::string GetDisplayName(std::string_view resourceId, std::string_view defaultText) const;

    // ---- Events ---------------------------------------------------------------------------------------
    KivDatabasePersistActionEvent& DatabasePersistActionOccurred() noexcept { return m_OnDatabasePersistAction; }
    KivSchemaChangedEvent& SchemaChanged() noexcept { return m_OnSchemaChanged; }
    KivOperationOccurredEvent& OperationOccurred() noexcept { return m_OnOperationOccurred; }
    KivRowConstraintsCheckEvent& RowConstraintsCheck() noexcept { return m_OnRowConstraintsCheck; }
    // Library-internal: raises RowConstraintsCheck; true when a handler cancelled.
    bool CheckRowConstraints(KivRow& row, KivRowAction action);
    void RaiseSchemaChanged(KivSchemaChangedEventArgs& args) { m_OnSchemaChanged.Raise(*this, args); }

    // ---- Operation reporting (library-internal) ---------------------------------------------------------
    bool HasOperationSubscribers() const noexcept { return m_OnOperationOccurred.HasSubscribers(); }
    void OnRowOperationOccurred(KivOperationCode code, std::any data);
    void OnColumnOperationOccurred(KivOperationCode code, KivRow& row, KivColumn& column, const Data::Value& oldValue,
                                   const Data::Value& newValue);
    bool IsReverting() const noexcept { return m_bReverting; }
    void SetReverting(bool reverting) noexcept { m_bReverting = reverting; }

    // ---- Storage (library-internal; a database without engine reaches none) ------------------------------
    bool HasEngine() const noexcept { return false; }
    // The engine storage goes through; null without engine.
    DbEngine::KivDbEngine* DBEngine() const noexcept { return nullptr; }
    bool UsingPersistentLocalCache() const noexcept { return false; }
    // Rows the memory-caching load produced for the class and the filter (null: none); none without
    // engine. A constraint violated by the loaded rows is stored in delayedException, not raised.
    RowList FillKivTable(KivTable& table, KivSelectFilter* filter, const KivRowIdArray* rowIds, bool refresh,
                         std::exception_ptr& delayedException, bool cache, bool loadRelationships);
    // The class's row of the id read from storage and cached; null without engine.
    std::shared_ptr<KivTableRow> LoadBaseDataRow(KivTable& table, std::int32_t rowId);
    std::shared_ptr<KivTableRow> LoadDerivedDataRow(KivTable& table, std::int32_t rowId);
    // Reads the class's data rows of the id again (a released row being reloaded).
    void ReloadDataRow(KivTable& table, std::int32_t rowId);
    // The record of the id in the persistent local cache, in the class's select-list order.
    std::unique_ptr<KivDataRecord> ReadDirectRecord(KivTable& table, std::int32_t rowId);
    bool TableHasRows(KivTable& table);

    // ---- Classes (library-internal) -------------------------------------------------------------------
    // Records a new class: BaseTableDoesNotExist, ColumnAlreadyExistsInBaseTable; on failure the
    // class, its table and the metadata are as before.
    void CreateTable(KivTable& table);
    // Drops a class from memory: TableDoesNotExist, TableHasDerivations, else FailedToDropTable.
    void DropTable(KivTable& table, bool synching);
    std::vector<std::string> GetDerivedTables(std::string_view tableName) const;
    bool TableHasDerivations(std::string_view tableName) const;
    // Adds the column's "KivProperties" row; the column adopts it.
    std::shared_ptr<Data::DataRow> WriteColumnRecord(KivTable& table, KivColumn& column);
    void DeleteColumnRecord(KivTable& table, std::string_view columnName, bool synching);
    // Writes pending metadata changes; without engine that accepts them in memory and raises the
    // schema revision when there were any.
    void AcceptSchemaChanges();

    // ---- Relationship types (library-internal) ----------------------------------------------------------
    // Records a new type: the version check, WrongTableInRole (TABLE_NAME) for a role whose class
    // does not exist, ArgumentException for a name a type or a table of the data set already has;
    // then its "KivRelationshipTypes", "KivRoleTypes" and "KivRelationshipProperties" rows, its
    // table in the data set, and SchemaChanged (RelationshipTypeAdded). On failure the type, its
    // table and the metadata are as before. The stored table is made later, by the storage step.
    void CreateRelationshipType(KivRelationshipType& type);
    // Drops a type from memory: RelationshipTypeDoesNotExist for a type not in the collection,
    // the version check, else FailedToDropRelationshipType. Its role indexes are cleared, its
    // table leaves the data set, its metadata rows are deleted (accepted at once when synching),
    // then SchemaChanged (RelationshipTypeDropped).
    void DropRelationshipType(KivRelationshipType& type, bool synching);
    // Adds the role's "KivRoleTypes" row; the role adopts it.
    std::shared_ptr<Data::DataRow> WriteRoleTypeRecord(KivRelationshipType& type, KivRoleType& role);
    // Adds the property's "KivRelationshipProperties" row (the caller lets the property adopt it).
    std::shared_ptr<Data::DataRow> WriteRelationshipPropertyRecord(KivRelationshipType& type,
                                                                   const KivRelationshipProperty& property);
    void DeleteRelationshipPropertyRecord(KivRelationshipType& type, std::string_view propertyName);
    // Builds the in-memory table of each "KivRelationshipTypes" row from the metadata, reusing the
    // data set's table of its physical name and adding the columns it lacks: "KivID" (primary key
    // "PK"), from version 1 on "KivGuid" and "KivTimestamp", then a role column per
    // "KivRoleTypes" row and a property column per "KivRelationshipProperties" row, in row order.
    void CreateRelationshipTypeTables();
    // A 32-bit role column from a "KivRoleTypes" row, with "TableInRole" and "Cardinality".
    static std::shared_ptr<Data::DataColumn> RoleColumnFromInfRow(const Data::DataRow& row);
    // A property column from a "KivRelationshipProperties" row; UnregognizedPropertyType.
    static std::shared_ptr<Data::DataColumn> RelationshipPropertyColumnFromInfRow(const Data::DataRow& row);

    // ---- Indexes --------------------------------------------------------------------------------------
    // Failed (null index), TableDoesNotExist, NoIndexColumns, IndexAlreadyExists,
    // ColumnDoesNotExist (a column that is not one of the class's own).
    void CreateIndex(const KivTableIndex* index);
    // IndexDoesNotExist for an unknown name.
    void DropIndex(std::string_view name);
    void DropIndex(std::string_view name, bool synching);
    bool IndexExists(std::string_view name) const;
    // The indexes of the class, or all of them without a class name.
    std::vector<std::string> IndexNames(std::optional<std::string_view> tableName) const;
    std::optional<KivTableIndex> GetIndex(std::string_view name) const;

    // ---- Counters (library-internal) ------------------------------------------------------------------
    // Without engine the values continue from the highest value among the rows held; a counter
    // that cannot be derived fails with ReadOnlyDatabase.
    std::int32_t GetNextCounterValue(std::string_view tableName, std::string_view columnName);
    std::int32_t GetCurrentCounterValue(std::string_view tableName, std::string_view columnName);

    // ---- Rows and the row cache -------------------------------------------------------------------------
    // The object's row at its concrete class, or null.
    RowPtr GetRow(std::int32_t rowId);
    // The concrete class name; "" when unknown or deleted.
    std::string GetRowTableName(std::int32_t rowId);
    bool RowExists(std::int32_t rowId);
    bool IsRowDeleted(std::int32_t rowId) const noexcept { return m_deletedRows.find(rowId) != m_deletedRows.end(); }
    bool IsBaseRowLoaded(std::int32_t rowId);
    // Deletes the cached objects of the ids in memory.
    void DeleteRows(const KivRowIdArray& rowIds);
    // Removes unchanged rows from the cache (only a database with an engine can load them again).
    void ReleaseRows(const KivRowIdArray& rowIds, KivRowAction reason = KivRowAction::UncachingRelease);
    // Library-internal: releases one cached row (unchanged, not in edit mode, not cancelled by a
    // RowCacheStatusChanged handler); returns whether it was released.
    bool ReleaseRow(std::int32_t rowId, KivRowAction reason);
    bool CacheAlways() const noexcept { return m_bCacheAlways; }
    void SetCacheAlways(bool always) noexcept { m_bCacheAlways = always; }
    std::int32_t CacheSize() const noexcept { return m_maxCacheSize; }
    void SetCacheSize(std::int32_t size) noexcept { m_maxCacheSize = size; }
    std::int32_t CacheCollectionInterval() const noexcept { return m_collectionInterval; }
    void SetCacheCollectionInterval(std::int32_t milliseconds) noexcept { m_collectionInterval = milliseconds; }
    // Library-internal: the cached row at the concrete class level, or null.
    std::shared_ptr<KivTableRow> GetCachedRow(std::int32_t rowId);
    // Library-internal: the cache order list (newest first).
    void AddRowCache(KivBaseTableRow& row);
    void RemoveRowCache(KivBaseTableRow& row) noexcept;
    const KivRowIdArray& CachedRowIds() const noexcept { return m_cachedrowids; }

    // ---- Deleted rows (library-internal) -----------------------------------------------------------------
    void AddDeletedRow(std::int32_t rowId, const std::shared_ptr<KivTableRow>& row);
    bool RemoveDeletedRow(std::int32_t rowId) noexcept { return m_deletedRows.erase(rowId) != 0; }
    std::shared_ptr<KivTableRow> GetDeletedRow(std::int32_t rowId) const noexcept;
    bool HasDeletedRows() const noexcept { return !m_deletedRows.empty(); }
    // Rejects the deletion of every level (principal base first) and forgets the row; returns it,
    // or null when it was not recorded or ends up detached.
    std::shared_ptr<KivTableRow> UndeleteRow(std::int32_t rowId);

    // ---- Relationships and row relations (library-internal) ------------------------------------------------
    using RelationshipPtr = std::shared_ptr<KivRelationship>;
    using RelationshipList = std::vector<RelationshipPtr>;
    // Entries of the row-relation map of one row: relationship id to its "KivRowRelations" row.
    using RowRelationEntries = std::unordered_map<std::int32_t, std::shared_ptr<Data::DataRow>>;

    // Relationships deleted in memory and not yet accepted, by id. Only cached relationships are
    // recorded, and an id keeps its first entry.
    void AddDeletedRelationship(std::int32_t relationshipId, const RelationshipPtr& relationship);
    bool RemoveDeletedRelationship(std::int32_t relationshipId) noexcept {
        return m_deletedRelationships.erase(relationshipId) != 0;
    }
    bool IsRelationshipDeleted(std::int32_t relationshipId) const noexcept {
        return m_deletedRelationships.find(relationshipId) != m_deletedRelationships.end();
    }
    bool HasDeletedRelationships() const noexcept { return !m_deletedRelationships.empty(); }
    std::shared_ptr<KivMemoryRelationship> GetDeletedRelationship(std::int32_t relationshipId) const noexcept;
    // Rejects the data-row changes of the recorded relationship, forgets it and returns it; null
    // when it was not recorded.
    std::shared_ptr<KivMemoryRelationship> UndeleteRelationship(std::int32_t relationshipId);
    // Whether the stored table of the type has rows (false without engine).
    bool TableHasRelationships(KivRelationshipType& type);
    // The relationship of the id read from storage; null without engine or when storage has none.
    std::shared_ptr<KivDirectRelationship> ReadDirectRelationship(KivRelationshipType& type, std::int32_t relationshipId);
    // The relationships the persistent local cache holds in which the rows play the role, read
    // in batches of 1000 ids; none without it.
    std::vector<std::shared_ptr<KivDirectRelationship>> ReadRelationshipsInRole(KivRoleType& role, const KivRowIdArray& rowIds);
    // Makes sure the principal base level of the row is cached with its relationships; false when
    // there is no such row.
    bool LoadBaseRow(std::int32_t rowId);

    // The row-relation map: row id to the "KivRowRelations" entries of the relationships the row
    // plays a role in. Deleted and detached entries are never entered; a row whose entries are all
    // gone leaves the map.
    void AddRowRelation(std::int32_t rowId, const std::shared_ptr<Data::DataRow>& entry);
    // The row's entries that are neither deleted nor detached (empty when the row has none).
    std::vector<std::shared_ptr<Data::DataRow>> GetRowRelations(std::int32_t rowId) const;
    void ClearRowRelationEntry(std::int32_t rowId, std::int32_t relationshipId) noexcept;
    void ClearRowRelaionEntry(std::int32_t rowId) noexcept { m_rowrelations.erase(rowId); }
    // Makes (or restores) one entry per role row of a relationship being added or restored.
    void InsertRowRelations(KivRelationship& relationship);
    // Marks the entries of a relationship being removed deleted, loading those not yet held.
    void RemoveRowRelations(KivRelationship& relationship);
    // Restores one deleted entry; false when the map holds no live entry for it.
    bool UndeleteRowRelations(std::int32_t rowId, std::int32_t relationshipId);
    // Loads the stored entries of the rows (nothing without engine).
    void LoadRowRelations(std::int32_t rowId);
    void LoadRowRelations(const KivRowIdArray& rowIds);
    // The relationships of a row: the cached ones reached through its entries and, with storage,
    // those storage holds (never one deleted in memory).
    RelationshipList SelectRowRelationships(std::int32_t rowId);
    RelationshipList SelectRowRelationships(const KivRowIdArray& rowIds, bool synchronize);
    RelationshipList SelectRowRelationships(const KivRowIdArray& rowIds) { return SelectRowRelationships(rowIds, true); }
    RelationshipList SelectRowRelationshipsInMemory(std::int32_t rowId);
    // Loads the relationships of the cached rows' entries that their types have not loaded.
    void LoadKivRelationships(const KivRowIdArray& rowIds);
    // Loads the type's relationships of the ids (all stored ones without ids) that it has not
    // loaded, and caches them; nothing without engine.
    void FillKivRelationship(KivRelationshipType& type, const std::vector<std::int32_t>* relationshipIds);
    // The type's relationships read from storage as direct relationships (none without engine).
    RelationshipList SelectRelationshipRows(KivRelationshipType& type, const std::vector<std::int32_t>* relationshipIds,
                                            bool synchronize);
    // Releasing a row: its cached relationships whose other role rows are not cached leave their
    // types, and its unchanged entries are deleted and accepted; then its map entry goes.
    void RemoveCachedRowRelationships(std::int32_t rowId);

    // ---- Accepting and rejecting relationships (library-internal) ------------------------------------------
    // Chooses the type's relationship changes that go with the rows of the row-id set (value 1 for
    // rows deleted in memory): a new or modified relationship when one of its role rows is in the
    // set and none is a cached new row outside it (relationship set value 0); a deleted one when
    // one of its role rows is in the set (value 1, and its id joins the deleted list). With an
    // engine those changes are written.
    void SaveRelationships(KivRelationshipType& type, const KivRowIdSet& rowIdSet, KivRowIdSet& relationshipSet,
                           std::vector<std::int32_t>& deletedList);
    void AcceptRelationshipChanges(KivRelationshipType& type, const KivRowIdSet& rowIdSet,
                                   const KivRowIdSet& relationshipSet);
    // Chooses (and with an engine writes) the entries of the relationships of the relationship
    // set; true when there are entries to accept.
    bool SaveRowRelationChanges(const KivRowIdSet& relationshipSet);
    void AcceptRowRelationChanges(const KivRowIdSet& rowIdSet, const KivRowIdSet& relationshipSet);
    // The relationship part of a reject: relationships with a role row in the set are restored to
    // their accepted state (new ones disappear, deleted ones return, modified ones get their
    // values back).
    void RejectRelationshipChanges(const KivRowIdSet& rowIdSet);
    void RejectRowRelationChanges(const KivRowIdSet& rowIdSet);

    // ---- Accepting and rejecting changes in memory ---------------------------------------------------------
    bool HasChanges() const noexcept;
    // Accepts the pending changes of the rows of the ids (all changed rows without ids) and the
    // pending metadata. FailedToAcceptChanged.
    void AcceptChanges();
    void AcceptChanges(const KivRowIdArray& rowIds);
    // Restores the accepted state of the rows of the ids (all changed rows without ids): new rows
    // disappear, modified rows get their values back, deleted rows return. FailedToRejectChanged.
    void RejectChanges();
    void RejectChanges(const KivRowIdArray& rowIds);

    // ---- Cross-database references (library-internal) ------------------------------------------------------
    // Registers the reference under its name (replacing one of the same name).
    void RegisterExtensionSource(std::string name, std::shared_ptr<KivExtensionSource> source);
    void UnregisterExtensionSource(std::string_view name) noexcept;
    KivExtensionSource* FindExtensionSource(std::string_view name) const noexcept;
    // The first reference, in registration order, whose column map holds the name.
    KivExtensionSource* FindExtensionSourceForColumn(std::string_view columnName) const noexcept;

    // ---- Closing -----------------------------------------------------------------------------------------
    void Close() noexcept;
    void Dispose() noexcept { Close(); }

private:
    struct ExtensionEntry {
        std::string Name;
        std::shared_ptr<KivExtensionSource> Source;
    };

    void BuildInMemory(std::string name);
    void CheckStoredVersion();
    Data::DataRow* DescriptorRow() const;
    void WriteKeyColumnRecord(KivTable& table, const Data::DataColumn& column, bool isObjectId);
    void UndoCreateTable(KivTable& table, const std::shared_ptr<Data::DataRow>& definitionRow,
                         const std::vector<std::string>& copiedColumns, bool tableAdded);
    std::int32_t DeriveCounterStart(std::string_view tableName, std::string_view columnName);
    std::int32_t CounterValue(std::string_view tableName, std::string_view columnName);
    KivRowIdArray AllChangedRowIds() const;
    void AcceptInMemory(const KivRowIdArray& rowIds);
    void RejectRow(std::int32_t rowId);
    void RestoreDeletedRow(std::int32_t rowId);
    bool MetadataHasChanges() const;
    void AcceptMetadataChanges();
    void BuildRelationshipTypeTable(const Data::DataRow& definition);
    void UndoCreateRelationshipType(KivRelationshipType& type, const std::shared_ptr<Data::DataRow>& definitionRow,
                                    const std::vector<std::shared_ptr<Data::DataRow>>& records, bool tableAdded);

    KivDatabasePersistActionEvent m_OnDatabasePersistAction;
    KivSchemaChangedEvent m_OnSchemaChanged;
    KivOperationOccurredEvent m_OnOperationOccurred;
    KivRowConstraintsCheckEvent m_OnRowConstraintsCheck;

    std::string m_name;
    std::unique_ptr<Data::DataSet> m_dataSet;
    Data::DataTable* m_attributeTable = nullptr;
    Data::DataTable* m_rowRelationsTable = nullptr;
    KivTables m_tablecoll;
    KivRelationshipTypes m_rtypecoll;
    KivTable* m_basetable = nullptr;
    DisplayNameSource m_rm;
    bool m_truncateLongStrings = true;
    std::unordered_map<std::int32_t, std::shared_ptr<KivTableRow>> m_deletedRows;
    std::unordered_map<std::int32_t, std::shared_ptr<KivMemoryRelationship>> m_deletedRelationships;
    std::unordered_map<std::int32_t, RowRelationEntries> m_rowrelations;
    bool m_bReverting = false;
    std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual> m_offlineCounters;
    std::int32_t m_maxCacheSize = 100000;
    std::int32_t m_collectionInterval = 30000;
    KivRowIdArray m_cachedrowids;
    bool m_bCacheAlways = false;
    std::int32_t m_version = -1;
    std::vector<ExtensionEntry> m_extensions;
};

}  // namespace Veltrane::Oristal::DataObjects
