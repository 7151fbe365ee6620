// The storage façade: the object through which a database reaches storage. Every database owns
// one, made with the database's engine (the database engine), and calls it instead of that engine
// for connecting, transactions, reading, writing and schema changes. It is itself an engine.
//
// Modes. In pass-through mode (the mode a database starts in) every operation goes to the
// database engine. With a local cache file in use, a second engine, the cache engine, works on
// that file: reads are served by the cache engine, schema changes and written rows go to both
// stores and transactions span both. Bringing the file up to date with the database is the work
// of the Synchronize... members, which do nothing in pass-through mode.
//
// Forwarding, with a cache engine present (otherwise only the database engine's part applies):
//   Connect                 the database engine only.
//   Disconnect              releases the prepared commands, then the database engine only.
//   StartTransaction        the database first, then the cache; when the cache cannot start,
//                           the database's level is rolled back and the failure raised.
//   CommitTransaction       the database first, then the cache; when either fails, the cache is
//                           rolled back and the failure raised (a database commit that succeeded
//                           stays).
//   RollbackTransaction     both, always; a database failure is raised after the cache has been
//                           rolled back, a cache failure is dropped.
//   Readers                 the cache engine when present, else the database engine.
//   CreateTable             the database only when it lacks the table; in the cache a stale copy
//                           is dropped (failures ignored) and the table made with DDL constraints
//                           suppressed.
//   DropTable               both; cache failures ignored.
//   AlterTable              each engine that has the table.
//   AlterTableAdd/DropColumn  the database when it has the table; the cache with failures ignored.
//   Table/Index/ColumnExists  true only when every present engine says so (asked database first).
//   CreateIndex             the database only when it lacks the index; in the cache the index is
//                           dropped first (failures ignored), then made.
//   DropIndex, views        both.
//   InvalidateTableAdapter  both, cache first.
//   DropDatabase            both (cache failures ignored); both engines are released.
//   everything else         the database engine.
// A façade without a database engine does nothing for the lifecycle, transaction and schema
// operations and answers the others as the engine base class does.
//
// Dropping. Once DropDatabase has dropped the database, the façade holds no engine (HasEngine()
// is false, DBEngine() null, the database engine disconnected and let go) and every later
// operation that would reach storage fails with DatabaseDoesNotExist, parameter DATABASE the
// database's name, rather than doing nothing or reconnecting to a database that is gone;
// Disconnect, RollbackTransaction and disposing do nothing then. A drop that fails keeps both
// engines, so the caller can try again.
//
// The façade holds no connection of its own: Connection(), Transaction(), TransactionLevel(), Mode()
// and DbName() show the database engine's, and RowUpdated passes on the database engine's
// notifications.
//
// Prepared commands. The row and relation lookups run select commands prepared on first use on
// CacheDbEngineForExecute() and kept until Disconnect, DropDatabase, a change of the cache engine
// or disposal: RowRelationChecker, RowRelationsGetter, RowChecker, RowClassChecker,
// CacheRowSynchChecker (cache engine only), DbRowSynchChecker (database engine only), and one
// reader command per relationship type.
//
// Failures. A failure of an engine while reading passes that engine's HandleException before it
// is raised again. DeleteAllTableRows works in one transaction of the façade and rolls both
// stores back on any failure.
//
// The façade refers to its database, which must outlive it; it owns its engines (shared with
// whoever else holds them). One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivEvent.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivDirectRelationship;
class KivDirectTableRow;
class KivPersistentCacheDataAdapter;
class KivPersistentCacheReader;
class KivPersistentCacheRelationshipReader;
class KivSelectFilter;

// The storage façade through which the database reaches its engine.
class KIV_API KivPersistentCache final : public DbEngine::KivDbEngine {
public:
    // Ids per statement of the readers, lookups and deletes.
    static constexpr std::int32_t BatchSize = 1000;
    // Relation ids per statement when the row relations of a dropped class are deleted.
    static constexpr std::int32_t RelationBatchSize = 10000;

    ~KivPersistentCache() override;

    // ---- State ----------------------------------------------------------------------------------------
    KivDatabase& Database() const noexcept { return m_database; }
    bool HasEngine() const noexcept { return m_dbEngine != nullptr; }
    // The database engine; null when there is none.
    DbEngine::KivDbEngine* DBEngine() const noexcept { return m_dbEngine.get(); }
    const std::shared_ptr<DbEngine::KivDbEngine>& SharedDBEngine() const noexcept { return m_dbEngine; }
    // The engine on the local cache file; null in pass-through mode.
    DbEngine::KivDbEngine* CacheEngine() const noexcept { return m_cacheEngine.get(); }
    // The engine every read of rows and relationships goes to: the cache engine when present,
    // else the database engine (null when neither is).
    DbEngine::KivDbEngine* CacheDbEngineForExecute() const noexcept;
    bool UsingLocalPersistentCache() const noexcept { return m_bUsingLocalPersistentCache; }
    bool ForceUsingLocalCache() const noexcept { return m_bForceUsingLocalCache; }
    bool ForceDropPersistentCache() const noexcept { return m_bForceDropPersistentCache; }
    bool FullBuildOnCreate() const noexcept { return m_bFullBuildOnCreate; }
    // While set, ending the cache's own transaction is left to a later caller.
    bool PostponedCommit() const noexcept { return m_bPostponedCommit; }
    void SetPostponedCommit(bool postpone) noexcept { m_bPostponedCommit = postpone; }

    // ---- Lifecycle ------------------------------------------------------------------------------------
    // Decides the mode once the database is connected and its metadata loaded (bClearCache: the
    // stored database was older than the current version, so a local copy must be discarded).
    // True when the façade is to work in pass-through mode (no local cache asked for, or a local
    // database that needs no copy); false when a local cache was asked for and none could be
    // opened, which leaves the façade in pass-through mode too.
    bool Open(bool bClearCache);
    // Releases the prepared commands and the cache engine (disconnected and disposed). The
    // database engine is kept; it disconnects when the last holder lets it go.
    void Dispose() noexcept;
    void ReleasePreparedCommands() noexcept;
    // Disposes the engines' prepared row reader of the table (or view), in both stores.
    void InvalidateRowReader(std::string_view tableName) noexcept;

    // ---- Engine operations ------------------------------------------------------------------------------
    bool CreateDatabase(const DbEngine::KivConnectionParameters& parameters) override;
    std::string DatabaseFileName(const DbEngine::KivConnectionParameters& parameters) override;
    void DropDatabase() override;
    void Connect(std::shared_ptr<Data::Client::DbConnection> connection,
                 const DbEngine::KivConnectionParameters& parameters, DbEngine::KivConnectionMode mode,
                 bool takeOwnership) override;
    void Connect(const DbEngine::KivConnectionParameters& parameters, DbEngine::KivConnectionMode mode) override;
    void Connect(const DbEngine::KivConnectionParameters& parameters) override;
    void Disconnect() override;
    void StartTransaction() override;
    void StartTransaction(Data::Client::IsolationLevel level) override;
    bool IsLocalDatabase() const override;
    bool IsServerDbms() const override;
    bool SupportsBulkCopy() const override;
    void BulkCopy(const Data::DataTable& targetTable, Data::Client::DbDataReader& reader) override;
    void CommitTransaction() override;
    void RollbackTransaction() override;
    Data::Value GetCurrentConnectionId() override;
    std::vector<Data::Value> GetAllActiveConnectionIds() override;
    std::unique_ptr<DbEngine::KivDbSelectCommand> CreateSelectCommand(std::string_view tableName,
                                                                      std::string_view condition,
                                                                      const std::vector<std::string>& selectList,
                                                                      bool distinct,
                                                                      const std::vector<KivSortItem>& orderBy) override;
    std::shared_ptr<Data::Client::DbDataAdapter> FindAdapter(const Data::DataTable& table) override;
    void InvalidateTableAdapter(const Data::DataTable& table) override;
    std::unique_ptr<Data::Client::DbDataReader> GetReader(std::string_view tableName, std::string_view keyColumn,
                                                          const KivRowIdArray* rowIds,
                                                          const Expression::KivQryNode* filter,
                                                          const std::vector<std::string>& selectList, bool distinct,
                                                          const std::vector<KivSortItem>& orderBy) override;
    bool TableHasRows(std::string_view tableName) override;
    std::unique_ptr<Data::Client::DbDataReader> GetViewReader(std::string_view tableName, std::string_view keyColumn,
                                                              const KivRowIdArray* rowIds,
                                                              const Expression::KivQryNode* filter,
                                                              const std::vector<std::string>& selectList,
                                                              bool distinct,
                                                              const std::vector<KivSortItem>& orderBy) override;
    std::unique_ptr<Data::Client::DbDataReader> GetRowReader(std::string_view tableName, std::string_view keyColumn,
                                                             std::int32_t rowId,
                                                             const std::vector<std::string>& selectList) override;
    std::unique_ptr<Data::Client::DbDataReader> GetRowViewReader(std::string_view tableName,
                                                                 std::string_view keyColumn, std::int32_t rowId,
                                                                 const std::vector<std::string>& selectList) override;
    void DeleteRows(std::string_view tableName, std::string_view condition) override;
    void DeleteRows(std::string_view tableName, std::string_view keyColumn, const KivRowIdArray* rowIds) override;
    void UpdateRows(std::string_view tableName, const std::vector<std::pair<std::string, Data::Value>>& values,
                    std::string_view condition) override;
    // The database's schema lock; the cache is this client's own.
    void LockSchema() override;
    void CreateTable(Data::DataTable& table) override;
    void CreateTable(Data::DataTable& table, const Data::DataTable* baseTable) override;
    void DropTable(std::string_view tableName) override;
    void AlterTableAddColumn(const Data::DataTable& table, const Data::DataTable* baseTable,
                             std::string_view columnName) override;
    void AlterTableDropColumn(const Data::DataTable& table, const Data::DataTable* baseTable,
                              std::string_view columnName) override;
    void CreateIndex(std::string_view indexName, std::string_view tableName,
                     const std::vector<std::string>& columns) override;
    void DropIndex(std::string_view tableName, std::string_view indexName) override;
    bool IsConnected() const override;
    bool PingServer() override;
    std::shared_ptr<DbEngine::KivCounter> GetCounter(std::string_view tableName, std::string_view columnName) override;
    void CompactDatabase(const std::vector<DbEngine::KivCounterKey>& counters) override;
    void BackupDatabase() override;
    std::vector<std::string> CheckIntegrity() override;
    bool TableExists(std::string_view name) override;
    bool IndexExists(std::string_view indexName, std::string_view tableName) override;
    bool ColumnExists(std::string_view tableName, std::string_view columnName) override;
    void CreateViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable) override;
    void DropViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable) override;
    std::unique_ptr<Expression::KivSQLFormatter> FilterFormatter() const override;
    std::unique_ptr<Data::Client::DbCommand> CreateCommand(std::string text) override;
    std::string ToIdentifier(std::string_view name) const override;
    std::string MakeParameterName(std::string_view name) const override;
    std::string TypeToSQLString(const Data::DataColumn& column) const override;
    std::string MakeViewName(std::string_view tableName) const override;
    std::shared_ptr<Data::Client::DbParameter> MakeParameter(std::string_view name, const Data::DataType& type,
                                                             std::int32_t length) const override;
    void AlterTable(std::string_view tableName, std::string_view columnName) override;
    void AlterTable(std::string_view tableName, const Data::DataColumn& column) override;
    bool UpdateSelect() const override;
    void CheckEngine() override;
    void HandleException(const std::exception_ptr& failure) override;
    std::int32_t UpdateBatchSize() const override;
    std::string MakeQualifiedTableName(std::string_view name) const override;
    std::unique_ptr<Expression::KivSQLFormatter> FilterFormatterFor(std::string_view tableName) override;

    // ---- Reading services ---------------------------------------------------------------------------------
    // The class's rows of the ids (none: all) that satisfy the filter (none: every row). Without a
    // cache engine a reader on the database engine; with one, the rows concerned are first brought
    // up to date when bSynchCache is set, then read from the cache. Null without any engine.
    std::unique_ptr<KivPersistentCacheReader> SelectDataRows(KivTable& table, std::shared_ptr<KivSelectFilter> filter,
                                                             const KivRowIdArray* rowIds, bool bSynchCache);
    // The same for the relationships of a type.
    std::unique_ptr<KivPersistentCacheRelationshipReader> SelectRelationshipRows(KivRelationshipType& type,
                                                                                 const KivRowIdArray* relationIds,
                                                                                 bool bSyncCache);
    // A reader of the one row: the class's select-list columns of its view, key "KivID".
    std::unique_ptr<Data::Client::DbDataReader> GetDataRowReader(KivTable& table, std::int32_t rowId,
                                                                 bool bCheckDatabase);
    // The row read as a direct row: the select list's columns (none: all of the class's select
    // list) that the class stores and has saved, and "KivID". When nothing is found, bCheckDatabase
    // is set and a cache engine is present, the row is brought up to date and read again. Null when
    // not found.
    std::shared_ptr<KivDirectTableRow> GetDataRow(KivTable& table, std::int32_t rowId,
                                                  const std::vector<std::string>* selectList, bool bCheckDatabase);
    // The same for a row of any class, found through its stored class name; null when no class of
    // the database has that name.
    std::shared_ptr<KivDirectTableRow> GetDataRow(std::int32_t rowId, const std::vector<std::string>* selectList,
                                                  bool bCheckDatabase);
    // The stored class name of the row ("" when no store holds it); none when the lookup command
    // cannot be made.
    std::optional<std::string> GetRowClassName(std::int32_t rowId);
    bool RowExists(std::int32_t rowId);
    // Whether the row is stored, without bringing anything up to date.
    bool LoadDataRow(std::int32_t rowId);
    // "KivID" and "KivRevision" of the rows from "KivBase".
    std::unique_ptr<Data::Client::DbDataReader> SelectRevisions(const KivRowIdArray& rowIds);
    // The stored relationship of the id as a directly read relationship (not cached), its values in
    // the type's select-list order, read with the type's prepared reader command; null when not
    // found or without an engine. bCheckDatabase is accepted for the callers' form; the read is
    // the same either way.
    std::shared_ptr<KivDirectRelationship> GetRelationship(KivRelationshipType& type, std::int32_t relationId,
                                                           bool bCheckDatabase);
    // The adapters both engines hold for the table (a table the cache file lacks has none there).
    std::unique_ptr<KivPersistentCacheDataAdapter> GetAdapter(const Data::DataTable& table);
    // A select command on CacheDbEngineForExecute() over the table, or its view when bUseView.
    std::unique_ptr<DbEngine::KivDbSelectCommand> CreateSelectCommandLocalCache(std::string_view tableName, bool bUseView,
                                                                                std::string_view condition,
                                                                                const std::vector<std::string>& selectList,
                                                                                bool bDistinct,
                                                                                const std::vector<KivSortItem>& orderBy);
    // Bring parts of the local cache file up to date; nothing in pass-through mode.
    void SynchronizePersistentCache(KivTable* table, const KivRowIdArray* rowIds, const KivSelectFilter* filter);
    void SynchronizePersistentCache(KivRelationshipType& type, const KivRowIdArray* relationIds);
    void SynchronizePersistentCacheRow(std::int32_t rowId);

    // ---- Writing ------------------------------------------------------------------------------------------
    // Deletes every stored row of the class and everything hanging on them (row relations and the
    // relationships they point to), first in the database, then in the cache, in one transaction;
    // on failure both stores are rolled back and the failure raised.
    void DeleteAllTableRows(KivTable& table);

    // Deletes every row of the physical table of a class, and what hangs on them, in one engine.
    static void DeleteAllTableRows(DbEngine::KivDbEngine& engine, std::string_view physicalTableName);

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivPersistentCacheAccess (src/storage/KivPersistentCacheAccess.h), which only the
    // library, its modules, tests and benchmarks include.
    friend class KivPersistentCacheAccess;

    // Made by the database it serves (KivPersistentCacheAccess::Make). Creates no file. The four
    // flags steer the local cache file: use one, use one even for a local database, drop an
    // existing file, build a new file fully.
    KivPersistentCache(KivDatabase& database, std::shared_ptr<DbEngine::KivDbEngine> dbEngine,
                       bool bUsingLocalPersistentCache, bool bForceUsingLocalCache, bool bForceDropPersistentCache,
                       bool bFullBuildOnCreate);

    // Library-internal: takes the engine that works on the local cache file (null: back to
    // pass-through mode); the prepared commands are released, as they may run on the old one.
    void SetCacheEngine(std::shared_ptr<DbEngine::KivDbEngine> cacheEngine);

    // ---- Prepared commands (library-internal) ---------------------------------------------------------------
    // "ROWID" from "KivRowRelations" where "ROWID"=:rid and "RELID"=:relid.
    DbEngine::KivDbSelectCommand* RowRelationChecker();
    // "RELID", "RelationshipTypeName" from "KivRowRelations" where "ROWID"=:p1.
    DbEngine::KivDbSelectCommand* RowRelationsGetter();
    // "KivID" from "KivBase" where "KivID"=:p1.
    DbEngine::KivDbSelectCommand* RowChecker();
    // "KivClassName" from "KivBase" where "KivID"=:p1.
    DbEngine::KivDbSelectCommand* RowClassChecker();
    // "KivID", "KivRevision", "KivClassName" from "KivBase" where "KivID"=:p1, on the cache engine
    // (null without one) and on the database engine.
    DbEngine::KivDbSelectCommand* CacheRowSynchChecker();
    DbEngine::KivDbSelectCommand* DbRowSynchChecker();
    // The type's select list from its physical table where "KivID"=:p1; one per type name, made
    // again when the type's select list is no longer the one it reads.
    DbEngine::KivDbSelectCommand* GetRelationshipReaderCommand(KivRelationshipType& type);

    using CommandPtr = std::unique_ptr<DbEngine::KivDbSelectCommand>;
    using CommandMap = std::unordered_map<std::string, CommandPtr, Common::KivCIHash, Common::KivCIEqual>;

    friend class KivPersistentCacheMirror;

    // Shows the database engine's connection, transaction, level, mode and name as the façade's own.
    void MirrorDatabaseEngine();
    // After the drop: disconnects and lets go of the database engine; operations fail from now on.
    void ReleaseDatabaseEngine() noexcept;
    // DatabaseDoesNotExist once the database was dropped.
    void ThrowIfDropped() const;
    // Runs the command on the id, giving the first record's values; none when nothing is found.
    std::optional<std::vector<Data::Value>> RunForId(DbEngine::KivDbSelectCommand& command, std::int32_t id);
    std::shared_ptr<KivDirectTableRow> ReadDataRow(KivTable& table, std::int32_t rowId,
                                                   const std::vector<std::string>& columns);

    KivDatabase& m_database;
    std::shared_ptr<DbEngine::KivDbEngine> m_dbEngine;
    std::shared_ptr<DbEngine::KivDbEngine> m_cacheEngine;
    Common::KivEventToken m_rowUpdatedToken;
    bool m_bUsingLocalPersistentCache;
    bool m_bForceUsingLocalCache;
    bool m_bForceDropPersistentCache;
    bool m_bFullBuildOnCreate;
    bool m_bPostponedCommit = false;
    bool m_bDropped = false;
    // Declared after the engines: destroyed before them.
    CommandPtr m_rowRelationChecker;
    CommandPtr m_rowRelationsGetter;
    CommandPtr m_rowChecker;
    CommandPtr m_rowClassChecker;
    CommandPtr m_cacheRowSynchChecker;
    CommandPtr m_dbRowSynchChecker;
    CommandMap m_relationshipReaders;
};

}  // namespace Veltrane::Oristal::DataObjects