// The database: one project database with its in-memory data set (the twelve metadata tables,
// one table per class and per relationship type), its class collection, its events, the row
// cache bookkeeping and the library's name and size constants.
//
// A database made by CreateInMemory, or read from XML, lives in memory only: the members that
// reach storage answer as a database without engine does (loads find nothing, counters continue
// from the rows held, TableHasRows is false). A database made by Create or Open lives on storage,
// reached through its engine and the storage façade (see "The project database on storage").
//
// Events are raised synchronously on the caller's thread and only when they have subscribers.
// Operations reported through OperationOccurred carry their code, their data and their record
// (built only while the event has a subscriber), which RevertOperation takes back. Between
// BeginEdits and EndEdits or CancelEdits the reports are held back and delivered, or reverted,
// together.
//
// Lifetime. The database owns its classes and data set; Close (also run by the destructor)
// disconnects, disposes every class, so rows a host still holds answer ObjectExposed instead of
// touching freed memory, and releases the data set (GetDataTable then fails with NotInitialized).
// The destructor raises no events: their handlers may belong to objects destroyed already.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/Guid.h>
#include <kiv/data/Value.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/foundation/KivCompletionStatus.h>
#include <kiv/foundation/KivEventArgs.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivTableIndex.h>
#include <kiv/schema/KivTables.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {
class KivDbEngine;
class KivDbSelectCommand;
}

namespace Veltrane::Oristal::DataObjects::Expression {
class KivQryNode;
}

namespace Veltrane::Oristal::Data::Client {
class DbConnection;
}

namespace Veltrane::Oristal::DataObjects {

class KivTableRow;
class KivBaseTableRow;
class KivColumnOperationArgs;
class KivDataRecord;
class KivExtensionSource;
class KivRoleType;
class KivRelationshipProperty;
class KivRelationship;
class KivMemoryRelationship;
class KivDirectRelationship;
class KivSelectFilter;
class KivDirectTableRow;
class KivPropertyTypeAssembly;
class KivPersistentCache;
class KivRowIdFlatSet;
class KivRowRelationMap;
class KivTombstoneTracking;
class KivTransactionSteps;

// The connection mode of a database; it maps one to one onto the engine's connection mode.
enum class KivDatabaseMode : std::int32_t {
    Shared = 0,
    Exclusive = 1,
};

// The progress of a long operation (a copy, an export): after each batch and each step, the
// step's name, the units done and the units the step has in all (counted before it starts; done
// never goes back). Called on the calling thread; a callback that throws stops the operation as
// any failure does, with the callback's exception as the cause. An empty callback is not called.
using KivProgressCallback = std::function<void(std::string_view step, std::int64_t done, std::int64_t total)>;

// One finding of KivDatabase::Audit: a status and the value it concerns.
//   TableDoesNotExist, class name       stored objects of a class the metadata does not hold
//   NullSystemColumnValue, "KivGuid"    an object or relationship without "KivGuid" or "KivTimestamp"
//   BaseTableDoesNotExist, class name   a class whose base class is not stored
//   TableIsNotPartOfDatabase, class     a class outside the tree below "KivBase": its bases form a
//                                       cycle, or it is "KivBase" and was given a base
//   UnregognizedPropertyType, class     a property of the class whose stored type resolves nowhere
//                                       (such a database does not open: Open fails with it)
// The last three are left to the host to repair; Open writes the first two kinds of the class
// tree to the exceptions trace, and the classes they name are left out.
struct KivAuditIssue {
    KivCompletionStatus Status = KivCompletionStatus::Success;
    std::string Value;
    bool operator==(const KivAuditIssue&) const = default;
};

// A project database: its classes, relationship types, row cache and storage, and the accepting and
// rejecting of changes.
class KIV_API KivDatabase {
public:
    // The parameter of a failure to create or open a database that names it: the file, or the
    // server and the database name, as the link gives them (never a user name or a password).
    // Every failure of creating or opening carries it: one of the library's own status keeps that
    // status (UnrecognizedDatabaseVersion, DatabaseAlreadyOpenedInExclusiveMode, ...); any other
    // becomes the operation's status with the failure as inner exception.
    static constexpr std::string_view PARAM_DATABASE = "DATABASE";
    // The largest XML document Open(name, stream) reads: the XML parser's own limit for a
    // document held in memory.
    static constexpr std::size_t MaxXmlDocumentSize = 0x7FFFFFFF;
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

    virtual ~KivDatabase();
    KivDatabase(const KivDatabase&) = delete;
    KivDatabase& operator=(const KivDatabase&) = delete;

    // Ordinal comparison ignoring case; 0 when equal.
    static int CompareIdentifiers(std::string_view a, std::string_view b) noexcept;

    // ---- Diagnostics (the trace facility of <kiv/foundation/KivTrace.h>) ---------------------------------
    // Every database construction, with or without engine, sets both trace switches afresh from
    // the environment and forgets the trace sink found so far.
    // True when the trace switch "DataObjectsSwitch" exists and is on.
    static bool IsBooleanSwitchOn() noexcept;
    // One line to the trace sink, when the trace switch is on.
    static void WriteToListener(std::string_view text);
    static void FlushListener() noexcept;
    // "<database name>: <text>".
    void WriteToDatabaseListener(std::string_view text) const;
    // "<database name>: Exception <message>", when the exceptions switch is on as well.
    void WriteExceptionToListener(const std::exception& exception) const;

    // ---- State ----------------------------------------------------------------------------------------
    const std::string& Name() const noexcept { return m_name; }
    KivTables& Tables() noexcept { return m_tablecoll; }
    KivRelationshipTypes& RelationshipTypes() noexcept { return m_rtypecoll; }
    bool IsDisposed() const noexcept { return m_dataSet == nullptr; }
    // The engine's IsConnected; always true without engine; false once closed.
    bool IsOpen() const;

    // ---- Descriptor and version -----------------------------------------------------------------------
    std::int32_t Version();
    Data::Guid DbId() const;
    std::string DbType() const;
    std::int32_t SchemaRevision() const;

    // ---- Settings -------------------------------------------------------------------------------------
    bool TruncateLongStrings() const noexcept { return m_truncateLongStrings; }
    void SetTruncateLongStrings(bool truncate) noexcept { m_truncateLongStrings = truncate; }
    // Off by default: the last accept wins, each class level of a row is written whole, and an
    // update of a row another client deleted counts as written. On: an accept fails with
    // ConcurrencyViolation (TABLE_NAME the row's class, ROWID), rolled back with every change
    // still pending, when a row it updates or deletes was changed by another client since it was
    // loaded (its stored KivRevision moved) or was deleted.
    bool CheckConcurrency() const noexcept { return m_checkConcurrency; }
    void SetCheckConcurrency(bool check) noexcept { m_checkConcurrency = check; }
    // On by default: a filter or expression text given to a public operation (Select, SelectIds,
    // PrepareFilter, an expression column's definition, a query's filter) fails with a KivExpressionException
    // (eQryErSynWrongToken at the first left-over token) when tokens follow its complete condition
    // or expression. Off: parsing stops at the end of the condition and ignores the rest. Expression
    // columns read back from storage load either way and write a trace line for left-over text.
    bool StrictExpressionText() const noexcept { return m_strictExpressionText; }
    void SetStrictExpressionText(bool strict) noexcept { m_strictExpressionText = strict; }
    bool EnforceConstraints() const noexcept;
    void SetEnforceConstraints(bool enforce);
    bool EnableCascading() const noexcept;
    void SetEnableCascading(bool enable) noexcept;
    void BeginInit() noexcept;
    void EndInit();
    const DisplayNameSource& DisplayNamesResourceManager() const noexcept { return m_rm; }
    void SetDisplayNamesResourceManager(DisplayNameSource source) { m_rm = std::move(source); }

    // ---- Events ---------------------------------------------------------------------------------------
    KivDatabasePersistActionEvent& DatabasePersistActionOccurred() noexcept { return m_OnDatabasePersistAction; }
    KivSchemaChangedEvent& SchemaChanged() noexcept { return m_OnSchemaChanged; }
    KivOperationOccurredEvent& OperationOccurred() noexcept { return m_OnOperationOccurred; }
    KivRowConstraintsCheckEvent& RowConstraintsCheck() noexcept { return m_OnRowConstraintsCheck; }

    // ---- Edit groups and reverting operations -------------------------------------------------------------
    // Opens a group: operations are held back until it closes (a group already open is kept).
    void BeginEdits();
    // Closes the group, delivering the held operations oldest first to the current subscribers;
    // a failing subscriber ends the delivery (traced) and the rest of the group is dropped.
    void EndEdits();
    // Closes the group, reverting the held operations newest first; nobody sees them or the
    // operations their reverts report. A failing revert ends the walk (traced).
    void CancelEdits();
    // Reverts one operation record and answers with the code and the object the revert reached,
    // the buffer and its length. A buffer that is not a well-formed record changes nothing and
    // answers NoOp without data. RevertingInProgress while another revert runs.
    KivOperationOccurredEventArgs RevertOperation(std::span<const std::uint8_t> buffer);
    // True during RevertOperation: row lookups load nothing from storage meanwhile.
    bool IsReverting() const noexcept { return m_bReverting; }

    // ---- Storage --------------------------------------------------------------------------------------
    // The engine storage goes through; null without engine.
    DbEngine::KivDbEngine* DBEngine() const noexcept { return m_storageEngine.get(); }
    bool UsingPersistentLocalCache() const noexcept { return false; }

    // ---- Indexes --------------------------------------------------------------------------------------
    // Failed (null index), TableDoesNotExist, NoIndexColumns, IndexAlreadyExists,
    // ColumnDoesNotExist (a column that is not one of the class's own).
    void CreateIndex(const KivTableIndex* index);
    // IndexDoesNotExist for an unknown name.
    void DropIndex(std::string_view name);
    bool IndexExists(std::string_view name) const;
    // The indexes of the class, or all of them without a class name.
    std::vector<std::string> IndexNames(std::optional<std::string_view> tableName) const;
    std::optional<KivTableIndex> GetIndex(std::string_view name) const;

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
    void ReleaseRows(const KivRowIdArray& rowIds);
    bool CacheAlways() const noexcept { return m_bCacheAlways; }
    void SetCacheAlways(bool always) noexcept { m_bCacheAlways = always; }
    std::int32_t CacheSize() const noexcept { return m_maxCacheSize; }
    void SetCacheSize(std::int32_t size) noexcept { m_maxCacheSize = size; }
    std::int32_t CacheCollectionInterval() const noexcept { return m_collectionInterval; }
    void SetCacheCollectionInterval(std::int32_t milliseconds) noexcept { m_collectionInterval = milliseconds; }

    // ---- Relationships of rows --------------------------------------------------------------------------
    using RelationshipPtr = std::shared_ptr<KivRelationship>;
    using RelationshipList = std::vector<RelationshipPtr>;
    // The relationships of a row: the cached ones reached through its entries and, with storage,
    // those storage holds (never one deleted in memory).
    RelationshipList SelectRowRelationships(std::int32_t rowId);
    RelationshipList SelectRowRelationships(const KivRowIdArray& rowIds, bool synchronize);
    RelationshipList SelectRowRelationships(const KivRowIdArray& rowIds) {
        return SelectRowRelationships(rowIds, true);
    }

    // ---- Accepting and rejecting changes in memory ---------------------------------------------------------
    bool HasChanges() const noexcept;
    // Accepts the pending changes of the rows of the ids (all changed rows without ids) and the
    // pending metadata. FailedToAcceptChanged. After Close, both fail with NotInitialized when changes
    // were pending at the close (they were dropped with the memory) and do nothing otherwise.
    void AcceptChanges();
    void AcceptChanges(const KivRowIdArray& rowIds);
    // Restores the accepted state of the rows of the ids (all changed rows without ids): new rows
    // disappear, modified rows get their values back, deleted rows return. FailedToRejectChanged.
    void RejectChanges();
    void RejectChanges(const KivRowIdArray& rowIds);

    // ==== Loading rows, the row cache, accepting and rejecting ====================================================
    // (KivDatabaseLoad.cpp, KivDatabaseCache.cpp, KivDatabaseAccept.cpp)
    //
    // Loading. Rows are read from the engine into the row cache (the memory-caching path,
    // FillKivTable) whenever the storage has no local copy of its own; that is every database whose
    // engine works on a local file. Which stored rows a load reads is decided by revision: a cached
    // row without pending changes is read again when its stored "KivRevision" differs from the
    // cached one. Any difference counts, because revisions wrap from 32767 to 0. Id lists go to the
    // engine in batches of PrefetchSize.
    //
    // Accepting writes the pending changes of the rows asked for, and the pending metadata, in one
    // engine transaction: metadata, the class tables from each principal base down (creating a
    // class's physical table, view and indexes with its first rows), relationships, row relations,
    // metadata again, commit; then the rows are accepted in memory. When anything before the commit
    // fails, the transaction is rolled back and memory is put back as it was: the pending metadata,
    // revisions, time stamps, physical-table marks and synchronization stamps the saving steps had
    // changed. Once the commit has happened the in-memory steps all run; a failure among them is
    // reported afterwards (FailedToAcceptChanged) and nothing is undone, so that a retry does not
    // write the rows a second time.

    // The object's row at its concrete class, reading the columns of the select list (null: all).
    RowPtr GetRow(std::int32_t rowId, const std::vector<std::string>* selectList);
    RowPtr RegetRow(std::int32_t rowId);
    // The stored class names of the ids (read in batches; a failing batch is left out).
    std::unordered_map<std::int32_t, std::string> ReadTableNames(const KivRowIdArray& rowIds);
    // Loads the rows of the ids, and the rows playing a role in their relationships, at their
    // concrete classes. Failures propagate.
    void PreloadRows(const KivRowIdArray& rowIds);

    // The full accept: the rows of the ids (null: all changed rows); shallow leaves metadata,
    // relationships and row relations alone. upgradeMetadata first adds the late "KivProperties"
    // columns storage lacks (UpgradeMetadata).
    // OlderDatabaseVersion before anything happens; DatabaseDisconnected and FailedToAcceptChanged
    // as they are; any other failure FailedToAcceptChanged with the cause.
    void AcceptChanges(const KivRowIdArray* rowIds, bool shallow, bool upgradeMetadata);
    void AcceptChanges(const KivRowIdArray& rowIds, bool shallow);
    void AcceptChanges(const KivRowIdArray& rowIds, bool shallow, bool upgradeMetadata);
    // Rejects the pending metadata changes: new classes and columns leave, the rest is restored.
    // FailedToRejectChanged.
    void RejectMetadataChanges();
    // Rejects the pending class and column attribute changes. FailedToRejectChanged.
    void RejectAttributeChanges();

    // ==== The project database on storage ====================================================================
    // Creating, opening, connecting, closing and dropping a database on an engine, its metadata on
    // storage, tombstones and counters. Every operation against storage goes through
    // PersistentCache(). A KivException raised inside these operations passes on unchanged; other
    // failures are wrapped into the operation's own status with the cause as inner exception.
    // Passwords never reach a name, a message or a trace line.

    // ---- Making and opening a database on storage ---------------------------------------------------------
    // A new physical database from the link (the twelve metadata tables and the descriptor), opened
    // in shared mode, with "KivBase" and "ReferenceRelationship" defined and accepted.
    // ArgumentNullException for a missing link; FailedToCreateDbEngine; DatabaseCreationFailed.
    static std::unique_ptr<KivDatabase> Create(const DbEngine::KivDatabaseLink* link);
    static std::unique_ptr<KivDatabase> Create(const DbEngine::KivDatabaseLink* link, bool usingPersistentCache,
                                               bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                               bool createFullCache);
    // Opens the database the link names in shared mode, without upgrading. The database is named
    // after the link ("tempname" for an empty name). FailedToCreateDbEngine, FailedToOpenDatabase.
    static std::unique_ptr<KivDatabase> Open(const DbEngine::KivDatabaseLink* link);
    static std::unique_ptr<KivDatabase> Open(const DbEngine::KivDatabaseLink* link, bool usingPersistentCache,
                                             bool forceUsingPersistentCache, bool forceDropPersistentCache);
    static std::unique_ptr<KivDatabase> Open(const DbEngine::KivDatabaseLink* link, bool usingPersistentCache,
                                             bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                             bool createFullCache);
    // Opens on a connection the caller already has (the engine owns it with takeOwnership), with
    // the storage upgraded; no local cache.
    static std::unique_ptr<KivDatabase> Open(const DbEngine::KivDatabaseLink* link,
                                             std::shared_ptr<Data::Client::DbConnection> connection,
                                             bool takeOwnership);
    // Opens the SQLite file of that name; when that fails, reads the file as a database link and
    // opens what it names, with the user and password (when not empty) in place of the link's.
    // When the file is no link either, the failure of the first attempt is reported.
    static std::unique_ptr<KivDatabase> Open(std::string_view name);
    static std::unique_ptr<KivDatabase> Open(std::string_view name, std::string_view userId, std::string_view password);
    static std::unique_ptr<KivDatabase> Open(std::string_view name, bool usingPersistentCache,
                                             bool forceUsingPersistentCache, bool forceDropPersistentCache);
    static std::unique_ptr<KivDatabase> Open(std::string_view name, std::string_view userId, std::string_view password,
                                             bool usingPersistentCache, bool forceUsingPersistentCache,
                                             bool forceDropPersistentCache);
    static std::unique_ptr<KivDatabase> Open(std::string_view name, std::string_view userId, std::string_view password,
                                             bool usingPersistentCache, bool forceUsingPersistentCache,
                                             bool forceDropPersistentCache, bool createFullCache);
    // Opens through the SQLite engine after registering the property-type assemblies. The pairs
    // of the connection string become the link's parameters; the database is named after its
    // "Data Source" (never after the whole string, which may carry a password).
    static std::unique_ptr<KivDatabase> Open(std::string_view connectionString,
                                             const std::vector<std::string>& assemblyFiles);
    static std::unique_ptr<KivDatabase> Open(std::string_view connectionString,
                                             const std::vector<std::string>& assemblyFiles, bool usingPersistentCache,
                                             bool forceUsingPersistentCache, bool forceDropPersistentCache);
    static std::unique_ptr<KivDatabase> Open(std::string_view connectionString,
                                             const std::vector<std::string>& assemblyFiles, bool usingPersistentCache,
                                             bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                             bool createFullCache);
    // A database without engine, in memory only, read from an XML export (WriteXml) or from a
    // data set document (the form Data::DataSet::WriteXml writes). The document is read whole, at
    // most MaxXmlDocumentSize bytes, without document types or entities. FailedToOpenDatabase,
    // the reason inside; nothing is kept of a document that cannot be read.
    static std::unique_ptr<KivDatabase> Open(std::string_view name, std::istream& stream);

    // The file of the database the link names (the engine's DatabaseFileName).
    static std::string GetDataFilename(const DbEngine::KivDatabaseLink* link);
    // The name with every ':', '\\' and '.' replaced by '_'.
    static std::string MakeDatabaseName(std::string_view name);
    // The expression language's literal of the value; the empty text for a missing value.
    static std::string ToSQLLiteral(const Data::Value& value);
    // The expression language's identifier of the name (delimited when it needs to be).
    static std::string ToSQLIdentifier(std::string_view name);

    // ---- Lifecycle --------------------------------------------------------------------------------------------
    // The open step: connects in the mode, fills the data set from storage and raises
    // DatabasePersistActionOccurred (Connected). No upgrade.
    void Open();
    void Open(KivDatabaseMode mode);
    // The open step on an existing connection, upgrading the storage.
    void Open(std::shared_ptr<Data::Client::DbConnection> connection, KivDatabaseMode mode, bool takeOwnership);
    // Connects again in the current mode when there is an engine and it is not connected; raises
    // Connected. FailedToConnect.
    void Connect();
    // Raises Disconnecting, lets the classes know, disconnects the storage, raises Disconnected.
    // The data set and the cached rows stay. FailedToDisconnect.
    void Disconnect();
    // Destroys the physical database. DatabaseDisconnected when the database has an engine and is
    // not connected; FailedToDropDatabase. Once dropped, the storage holds no engine any more:
    // every later use of storage (opening, connecting, selecting, changing, accepting) fails with
    // DatabaseDoesNotExist, and nothing makes the physical database again.
    void Drop();
    KivDatabaseMode Mode() const noexcept { return m_mode; }
    // Reconnects in the new mode (Connected is raised). DatabaseDisconnected when not connected;
    // FailedToChangeDatabaseMode, the previous mode restored, when the new mode cannot be had.
    void SetMode(KivDatabaseMode mode);
    // The engine's PingServer; always true without engine.
    bool Ping();
    // Passed to the storage. Transactions nest flatly, as the engine's do: only the outermost
    // commit or rollback decides. Marks the storage steps made inside a transaction (a physical
    // table created, its name recorded) are undone when it rolls back.
    void StartTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // Compacts the database (the relationship id counter kept). DatabaseCompressionFailed.
    void Compress();
    void BackupDatabase();

    // ---- Copies -------------------------------------------------------------------------------------------
    // A new database from the link holding a copy of the source (Open'ed with the cache flags,
    // default true, false, false, false): the metadata, and unless metadataOnly the stored rows,
    // row relations, relationships and counters; with row ids only those objects and the
    // relationships whose every role row is listed, with their row relations. The copy is made
    // at the source's storage version, then upgraded. A source without engine (read from XML)
    // holds all its rows in memory and is copied from them. On a file engine the copy is built
    // in a file beside the link's and takes its name at the end, so that a copy cut off leaves
    // none at the link (the next copy removes what it left). The link must name storage that does not
    // exist yet: an existing database is refused before it is touched (DatabaseCreationFailed).
    // A failing copy is rolled back and the database it made is dropped; the failure passes on (a
    // KivException unchanged, any other as DatabaseCreationFailed with the cause). Progress
    // steps: "Copy metadata" (tables), "Copy data tables" (classes), "Copy row relations",
    // "Copy relationships" (types), "Copy counters".
    static std::unique_ptr<KivDatabase> CreateCopy(const DbEngine::KivDatabaseLink* link, KivDatabase& source,
                                                   const KivProgressCallback& progress = {});
    static std::unique_ptr<KivDatabase> CreateCopy(const DbEngine::KivDatabaseLink* link, KivDatabase& source,
                                                   bool usingPersistentCache, bool forceUsingPersistentCache,
                                                   bool forceDropPersistentCache,
                                                   const KivProgressCallback& progress = {});
    static std::unique_ptr<KivDatabase> CreateCopy(const DbEngine::KivDatabaseLink* link, KivDatabase& source,
                                                   bool metadataOnly, bool usingPersistentCache,
                                                   bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                   const KivProgressCallback& progress = {});
    static std::unique_ptr<KivDatabase> CreateCopy(const DbEngine::KivDatabaseLink* link, KivDatabase& source,
                                                   bool metadataOnly, bool usingPersistentCache,
                                                   bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                   bool createFullCache, const KivProgressCallback& progress = {});
    static std::unique_ptr<KivDatabase> CreateCopy(const DbEngine::KivDatabaseLink* link, KivDatabase& source,
                                                   bool metadataOnly, bool usingPersistentCache,
                                                   bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                   bool createFullCache, const KivRowIdArray& rowIds,
                                                   const KivProgressCallback& progress = {});
    // Opens the source link with the default flags, copies it and closes the source in every case.
    static std::unique_ptr<KivDatabase> CreateCopy(const DbEngine::KivDatabaseLink* link,
                                                   const DbEngine::KivDatabaseLink* sourceLink,
                                                   const KivProgressCallback& progress = {});
    static std::unique_ptr<KivDatabase> CreateCopy(const DbEngine::KivDatabaseLink* link,
                                                   const DbEngine::KivDatabaseLink* sourceLink,
                                                   bool usingPersistentCache, bool forceUsingPersistentCache,
                                                   bool forceDropPersistentCache,
                                                   const KivProgressCallback& progress = {});
    // Writes the XML export of the objects of the ids (null: every cached object, which for a
    // database read from XML is every object it holds) to the stream: the metadata, the data
    // rows of every class level of each object, the relationships whose every role row is among
    // them with their row relations, and the inline schema of all the tables; Open(name, stream)
    // reads it back. The objects are cached first. The document is built whole before the
    // stream is written, so a failure (passed on as it comes) writes nothing. Progress steps:
    // "Export metadata" (tables), "Export rows" (classes), "Export relationships" (types, then
    // the row relations), "Write document" (tables).
    void WriteXml(const KivRowIdArray* rowIds, std::ostream& stream, const KivProgressCallback& progress = {});
    // ---- Upgrade, audit and repair -------------------------------------------------------------------------
    // Brings an older storage to the current version; nothing when it is current. The whole
    // upgrade runs in one transaction and writes the new version last, so that a storage whose
    // upgrade stopped (a failure, a killed process) reads at its old version; each step skips
    // what storage already has, so that the next upgrade completes one a server had half made
    // (its schema statements commit on their own). Progress steps: "Upgrade metadata" (steps),
    // "Create role indexes" (relationship types), "Add system columns" (tables),
    // "Fill system columns" (rows), "Write version" (1).
    void Upgrade(const KivProgressCallback& progress = {});
    // Adds the late "KivProperties" columns (Length, IsExpression, Expression) that storage
    // lacks; a column that cannot be added is traced and the next one tried.
    void UpgradeMetadata();
    // Drops and makes again the view of every class (from each principal base down) and of every
    // relationship type; a view that cannot be made is traced and left. Answers true.
    bool FixMetadata();
    // Makes the issue list anew with what storage holds amiss (KivAuditIssue) and, with repair,
    // deletes the objects of unknown classes from every class table and gives the objects and
    // relationships without system values a new "KivTimestamp" (and a new "KivGuid" where it was
    // null). The repair is all or nothing: it runs in one transaction, and a step that fails rolls
    // it back before the failure passes on. Progress steps: "Audit objects" (rows),
    // "Audit relationships" (relationship types), "Repair objects" (rows),
    // "Repair relationships" (rows).
    void Audit(bool repair, std::vector<KivAuditIssue>& issues, const KivProgressCallback& progress = {});
    // The link the database was created or opened with; null for a database without one.
    const DbEngine::KivDatabaseLink* GetDatabaseLink() const noexcept { return m_dbparams.get(); }
    bool UsingPersistentCache() const noexcept { return m_bUsePersistentCache; }
    // The engine's answers; missing and empty without engine.
    Data::Value GetCurrentConnectionId();
    std::vector<Data::Value> GetAllActiveConnectionIds();

    // ---- Property-type assemblies ---------------------------------------------------------------------------
    // Loads the module once (the engine modules' rules: trusted places only, ABI check; see
    // KivPropertyTypeAssembly.h) and registers its types for resolving stored type names.
    // CannotUseAssembly, the cause inside.
    void UsingAssembly(std::string_view fileName);

    // ---- Attached databases, exempt classes ------------------------------------------------------------------
    // A registry of other open databases by name (without regard to case); the databases are not
    // owned. Attaching under a used name replaces the entry.
    void AttachDatabase(std::string_view name, KivDatabase* database);
    void DetachDatabase(std::string_view name) noexcept;
    KivDatabase* GetAttachedDatabase(std::string_view name) const noexcept;
    std::vector<std::string> GetAttachedDatabaseNames() const;
    void ExemptTableFromRelationships(std::string_view className);
    bool IsTableExempt(std::string_view className) const noexcept;
    std::vector<std::string> ExemptTables() const;
    void RemoveFromExempt(std::string_view className) noexcept;

    // ---- Metadata on storage -------------------------------------------------------------------------------
    // Deletes the class's rows in storage and drops the class at once. TableDoesNotExist,
    // TableHasDerivations, TableHasOutstandingChanges (loaded rows), OlderDatabaseVersion.
    void DropTable(std::string_view name);
    // In one transaction, the missing physical tables: of every relationship type when asked,
    // then of the listed classes, with their indexes. FailedToAcceptChanged.
    void MaterializeTables(bool withRelationshipTypes, const std::vector<std::string>& classNames);
    // Whether another user saved metadata: the stored schema revision differs from the loaded one.
    bool SchemaRevisionChanged(std::int32_t& storedRevision);
    // Takes over metadata saved by others when the schema revision changed. The memory-caching
    // select runs it before reading rows (outside a transaction of this database).
    void SynchronizeMetadata();
    // Writes pending metadata changes; without engine that accepts them in memory and raises the
    // schema revision when there were any.
    void AcceptSchemaChanges();

    // ---- Tombstones --------------------------------------------------------------------------------------------
    bool CreatingTombstones() const noexcept;
    void SetCreatingTombstones(bool creating) noexcept;
    void AddTableTombstoneTracking(std::string_view name);
    void RemoveTableTombstoneTracking(std::string_view name) noexcept;
    bool TrackingConcreteTableTombstone(std::string_view name) const noexcept;
    // The class exists and is a kind of some tracked name.
    bool TrackingTableTombstone(std::string_view className) const noexcept;
    bool TombstoneExists(const Data::Guid& guid);
    // Deletes the tombstones of the class written after the time.
    void ClearTombstone(std::string_view className, const Data::DateTime& time);

    // ---- Closing -----------------------------------------------------------------------------------------
    void Close() noexcept;
    // Close, then flushes the trace sink and releases the prepared tombstone command.
    void Dispose() noexcept;

private:
    // ==== Library-internal ===============================================================================
    // Members the library calls on a database and a host never does. They are reached through
    // KivDatabaseAccess (src/database/KivDatabaseAccess.h), which only the library, its modules, tests
    // and benchmarks include.
    friend class KivDatabaseAccess;

    // ---- Making a database ----------------------------------------------------------------------------
    // Library-internal: an empty database object without engine and without data set.
    KivDatabase();
    // Library-internal: takes over a data set that holds the metadata tables and the class and
    // relationship type tables (accepted), under that name, and builds the class and relationship
    // type collections from it. The version is read from its descriptor (no descriptor, or a null
    // version: version 0).
    void AdoptDataSet(std::unique_ptr<Data::DataSet> dataSet, std::string name);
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
    Data::DataSet* GetDataSet() const noexcept { return m_dataSet.get(); }
    // A table of the data set by name (null when absent); NotInitialized when the data set is gone.
    Data::DataTable* GetDataTable(std::string_view name) const;
    Data::DataTable* GetColumnAttributesTable();
    Data::DataTable* GetRowRelationsTable();
    // The class "KivBase", looked up on first use; null when there is none.
    KivTable* PrincipalBaseTable();
    // Writes the descriptor row and marks it unchanged.
    void SetSchemaRevision(std::int32_t revision);
    // OlderDatabaseVersion (VERSION) unless the storage is at the current version.
    void CheckVersion() {
        if (m_version != DB_VERSION_CURRENT) CheckStoredVersion();
    }
    // The text of the id in the display-name source; the default when there is no source, no
    // such text, or the lookup fails.
    std::string GetDisplayName(std::string_view resourceId, std::string_view defaultText) const;

    // ---- Events ---------------------------------------------------------------------------------------
    // Library-internal: raises RowConstraintsCheck; true when a handler cancelled.
    bool CheckRowConstraints(KivRow& row, KivRowAction action);
    void RaiseSchemaChanged(KivSchemaChangedEventArgs& args) { m_OnSchemaChanged.Raise(*this, args); }

    // ---- Operation reporting (library-internal) ---------------------------------------------------------
    bool HasOperationSubscribers() const noexcept { return m_OnOperationOccurred.HasSubscribers(); }
    // The report's data is wrapped only when someone listens: wrapping a shared pointer allocates.
    template <class Data>
    void OnRowOperationOccurred(KivOperationCode code, Data&& data) {
        if (HasOperationSubscribers()) RaiseRowOperation(code, std::any(std::forward<Data>(data)));
    }
    // RevertOperation without its answer: what a recorder that keeps no answer calls.
    void RevertRecord(std::span<const std::uint8_t> buffer);
    void OnColumnOperationOccurred(KivOperationCode code, KivRow& row, KivColumn& column, const Data::Value& oldValue,
                                   const Data::Value& newValue);
    void SetReverting(bool reverting) noexcept { m_bReverting = reverting; }
    // Drops a held group without delivering or reverting it.
    void ClearOperationStack() noexcept;
    bool IsEditGroupOpen() const noexcept { return m_opStack != nullptr; }

    // ---- Storage (a database without engine reaches none) ---------------------------------------------
    bool HasEngine() const noexcept { return m_storageEngine != nullptr; }
    // What the storage read of a select measured, kept for the select's trace line: the select
    // writes that line itself once it knows the rows it returns, cached ones included.
    struct KivSelectTrace {
        bool Measured = false;
        // " where <condition>" when the condition was run in storage; empty otherwise.
        std::string Where;
        double ChooseMs = 0;
        double LoadMs = 0;
    };
    // Rows the memory-caching load produced for the class and the filter (null: none); none without
    // engine. A constraint violated by the loaded rows is stored in delayedException, not raised.
    // The trace line names the rows loaded.
    RowList FillKivTable(KivTable& table, KivSelectFilter* filter, const KivRowIdArray* rowIds, bool refresh,
                         std::exception_ptr& delayedException, bool cache, bool loadRelationships);
    // The same, with the timings left in `trace` (when given) for the caller's trace line instead
    // of a line of its own.
    RowList FillKivTable(KivTable& table, KivSelectFilter* filter, const KivRowIdArray* rowIds, bool refresh,
                         std::exception_ptr& delayedException, bool cache, bool loadRelationships,
                         KivSelectTrace* trace);
    // Writes the trace line of a select that returned `returned` rows, when the data objects
    // switch is on and the storage read was measured.
    void WriteSelectTrace(const KivTable& table, const KivSelectFilter* filter, const KivRowIdArray* rowIds,
                          bool refresh, const KivSelectTrace& trace, std::size_t returned) const;
    // The class's row of the id read from storage and cached; null without engine.
    std::shared_ptr<KivTableRow> LoadBaseDataRow(KivTable& table, std::int32_t rowId);
    std::shared_ptr<KivTableRow> LoadDerivedDataRow(KivTable& table, std::int32_t rowId);
    // Reads the class's data rows of the id again (a released row being reloaded).
    void ReloadDataRow(KivTable& table, std::int32_t rowId);
    // The record of the id in the persistent local cache, in the class's select-list order.
    std::unique_ptr<KivDataRecord> ReadDirectRecord(KivTable& table, std::int32_t rowId);
    bool TableHasRows(KivTable& table);
    // Whether the stored row-relation table may hold entries (true when that cannot be told).
    bool StoredRowRelationsMayExist();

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
    // A property column from a "KivRelationshipProperties" row, its type resolved as a class
    // column's is (the registered modules' types included); UnregognizedPropertyType.
    std::shared_ptr<Data::DataColumn> RelationshipPropertyColumnFromInfRow(const Data::DataRow& row) const;

    // ---- Indexes --------------------------------------------------------------------------------------
    // When synching the deletion of the index's metadata rows is accepted at once.
    void DropIndex(std::string_view name, bool synching);

    // ---- Counters (library-internal) ------------------------------------------------------------------
    // Without engine the values continue from the highest value among the rows held; a counter
    // that cannot be derived fails with ReadOnlyDatabase.
    std::int32_t GetNextCounterValue(std::string_view tableName, std::string_view columnName);
    std::int32_t GetCurrentCounterValue(std::string_view tableName, std::string_view columnName);

    // ---- Rows and the row cache -------------------------------------------------------------------------
    // ReleaseRows with the reason RowCacheStatusChanged handlers are told.
    void ReleaseRows(const KivRowIdArray& rowIds, KivRowAction reason);
    // Library-internal: releases one cached row (unchanged, not in edit mode, not cancelled by a
    // RowCacheStatusChanged handler); returns whether it was released.
    bool ReleaseRow(std::int32_t rowId, KivRowAction reason);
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
    // The same for the row recorded under the row's id.
    std::shared_ptr<KivTableRow> UndeleteRow(const KivTableRow& row);

    // ---- Relationships and row relations ---------------------------------------------------------------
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
    // The row-relation map: row id to the "KivRowRelations" entries of the relationships the row
    // plays a role in. Deleted and detached entries are never entered; a row whose entries are all
    // gone leaves the map.
    void AddRowRelation(std::int32_t rowId, const std::shared_ptr<Data::DataRow>& entry);
    // The row's entries that are neither deleted nor detached (empty when the row has none).
    std::vector<std::shared_ptr<Data::DataRow>> GetRowRelations(std::int32_t rowId) const;
    void ClearRowRelationEntry(std::int32_t rowId, std::int32_t relationshipId) noexcept;
    void ClearRowRelaionEntry(std::int32_t rowId) noexcept;
    // Makes (or restores) one entry per role row of a relationship being added or restored.
    // `freshId`: the relationship id was just drawn from the counter, so no entry of it can be
    // held, deleted or not; the entries are then added as new rows without being looked for.
    void InsertRowRelations(KivRelationship& relationship, bool freshId = false);
    // Marks the entries of a relationship being removed deleted, loading those not yet held.
    void RemoveRowRelations(KivRelationship& relationship);
    // Restores one deleted entry; false when the map holds no live entry for it.
    bool UndeleteRowRelations(std::int32_t rowId, std::int32_t relationshipId);
    // Loads the stored entries of the rows (nothing without engine) that the map does not hold
    // yet, and notes the rows as having their entries loaded.
    void LoadRowRelations(std::int32_t rowId);
    void LoadRowRelations(const KivRowIdArray& rowIds);
    // A cached row whose entries were never loaded (it was loaded without its relationships)
    // gets them and their relationships now, so that its role indexes are complete.
    void EnsureRowRelationsLoaded(std::int32_t rowId);
    // Reads the records of the type's relationships of the ids into its table, pending changes kept.
    void ReadRelationshipRecords(KivRelationshipType& type, const KivRowIdArray& relationshipIds);
    // Row ids per row-relation lookup of SelectRowRelationships.
    static constexpr std::int32_t RowRelationBatchSize = 5000;
    RelationshipList SelectRowRelationshipsInMemory(std::int32_t rowId);
    // Loads the relationships of the cached rows' entries that their types have not loaded.
    void LoadKivRelationships(const KivRowIdArray& rowIds);
    // Loads the type's relationships of the ids (all stored ones without ids) that it has not
    // loaded, and caches them; nothing without engine.
    void FillKivRelationship(KivRelationshipType& type, const std::vector<std::int32_t>* relationshipIds);
    // The type's relationships read from storage as direct relationships (none without engine).
    RelationshipList SelectRelationshipRows(KivRelationshipType& type, const std::vector<std::int32_t>* relationshipIds,
                                            bool synchronize);
    // Enters every live entry of the in-memory "KivRowRelations" table into the map (a data set
    // taken over with its rows).
    void FillRowRelationMap();
    // The highest relationship id held in memory by any type (0 when none): where an offline
    // relationship counter continues.
    std::int32_t HighestRelationshipId() const;
    // A type being dropped: its relationships leave the deleted list, and its pending row-relation
    // entries are rolled back (nothing would ever save them) and leave the map.
    void ForgetRelationshipsOfType(const KivRelationshipType& type) noexcept;
    // Releasing a row: its cached relationships whose other role rows are not cached leave their
    // types, and its unchanged entries are deleted and accepted; then its map entry goes.
    void RemoveCachedRowRelationships(std::int32_t rowId);

    // ---- Accepting and rejecting relationships (library-internal) ------------------------------------------
    // A data row and a value it held before a save changed it.
    using ValueMarks = std::vector<std::pair<std::shared_ptr<Data::DataRow>, Data::Value>>;
    // Chooses the type's relationship changes that go with the rows of the row-id set (value 1 for
    // rows deleted in memory): a new or modified relationship when one of its role rows is in the
    // set and none is a cached new row outside it; a deleted one when one of its role rows is in
    // the set. Their ids join the relationship set, a deleted one's also the deleted list. With an
    // engine those changes are written, inside the caller's transaction: the type's physical table
    // and role indexes are made when storage lacks them, modified relationships get the current
    // time as their time stamp (the values before go to the marks), and while tombstones are
    // being created for the type's name, deleted relationships leave a tombstone and new ones
    // delete any tombstone of their GUID.
    // The rows taken (new, modified and deleted) are appended to `saved`, for the accept step.
    void SaveRelationships(KivRelationshipType& type, const KivRowIdSet& rowIdSet, KivRowIdFlatSet& relationshipSet,
                           std::vector<std::int32_t>& deletedList, ValueMarks& timestampMarks,
                           std::vector<std::shared_ptr<Data::DataRow>>& saved);
    // Marks the cached row modified when a relationship it plays a role in has pending changes
    // (after a shallow accept).
    void MarkRowWithPendingRelationships(std::int32_t rowId);
    // Both accept the rows of the relationship set; `saved` (the rows the saving step took, of
    // this table or none) are taken first, so that only the changes left over are searched.
    void AcceptRelationshipChanges(KivRelationshipType& type, const KivRowIdSet& rowIdSet,
                                   const KivRowIdFlatSet& relationshipSet,
                                   std::span<const std::shared_ptr<Data::DataRow>> saved = {});
    void AcceptRowRelationChanges(const KivRowIdSet& rowIdSet, const KivRowIdFlatSet& relationshipSet,
                                  std::span<const std::shared_ptr<Data::DataRow>> saved = {});
    // The relationship part of a reject: relationships with a role row in the set are restored to
    // their accepted state (new ones disappear, deleted ones return, modified ones get their
    // values back).
    void RejectRelationshipChanges(const KivRowIdSet& rowIdSet);
    void RejectRowRelationChanges(const KivRowIdSet& rowIdSet);

    // ---- Cross-database references (library-internal) ------------------------------------------------------
    // Registers the reference under its name (replacing one of the same name).
    void RegisterExtensionSource(std::string name, std::shared_ptr<KivExtensionSource> source);
    void UnregisterExtensionSource(std::string_view name) noexcept;
    KivExtensionSource* FindExtensionSource(std::string_view name) const noexcept;
    // The first reference, in registration order, whose column map holds the name.
    KivExtensionSource* FindExtensionSourceForColumn(std::string_view columnName) const noexcept;

    // ---- Loading rows ------------------------------------------------------------------------------------
    // Re-reading first releases a cached copy without pending changes.
    RowPtr GetRow(std::int32_t rowId, bool reRead);
    RowPtr GetRow(std::int32_t rowId, const std::vector<std::string>* selectList, bool reRead);
    // Library-internal: whether the base-level row of the id is cached or can be loaded.
    bool LoadBaseRow(std::int32_t rowId);
    // Library-internal: caches the directly read row at its class and returns the cached row.
    std::shared_ptr<KivTableRow> LoadBaseDataRow(KivTable& table, KivDirectTableRow& row);
    // Library-internal: the distinct value tuples of the columns over the rows of the class that
    // satisfy the filter (null: all), of the ids (null: all); in-memory values of pending changes
    // count. A failure while reading storage keeps what was read.
    std::shared_ptr<Data::DataTable> SelectDistinct(KivTable& table, KivSelectFilter* filter,
                                                    const KivRowIdArray* rowIds,
                                                    const std::vector<std::string>& columnNames);
    // Library-internal: accepts the deleted rows of the metadata table that match the row filter
    // (the data set's filter syntax; values in it must have their apostrophes doubled).
    void AcceptDeletedRows(Data::DataTable& table, std::string_view filter);

    // ---- Storage and lifecycle -------------------------------------------------------------------------
    // Library-internal: a database over the engine (null: none) with the four cache flags.
    KivDatabase(std::shared_ptr<DbEngine::KivDbEngine> engine, bool usingPersistentCache,
                bool forceUsingPersistentCache, bool forceDropPersistentCache, bool createFullCache);
    // Library-internal: the storage façade the factories make over the database's engine; null
    // without engine. Every storage operation goes through DBEngine(), which is this façade when
    // there is one.
    KivPersistentCache* PersistentCache() const noexcept { return m_dbCache.get(); }
    // A stored type name: the library's types first, then those of the registered assemblies in
    // registration order; null when none has the name.
    const Data::DataType* ResolvePropertyType(std::string_view fullName) const noexcept;

    // ---- Storage creation and the open step (library-internal) ----------------------------------------------
    // Makes the physical database with the metadata tables and a descriptor at that version.
    // Nothing without engine. DatabaseCreationFailed.
    void CreateStorage(const DbEngine::KivDatabaseLink& link, std::int32_t version);
    // Has the engine create the twelve metadata tables from the data set's definitions.
    static void CreateMetadataTablesInStorage(DbEngine::KivDbEngine& engine, Data::DataSet& dataSet);
    // Writes the pending changes of the data set's "KivDatabase" table.
    static void WriteDatabaseDescriptor(DbEngine::KivDbEngine& engine, Data::DataSet& dataSet);
    void WriteDatabaseDescriptor(Data::DataSet& dataSet);
    // Builds a new data set from storage; true when the stored version is older than current.
    // With upgrade, an older storage is first brought to the current version in one transaction.
    bool FillDataset(bool upgrade, const KivProgressCallback& progress = {});
    bool MetadataUpgraded() const noexcept { return m_bMetadataUpgraded; }

    // ---- Metadata on storage --------------------------------------------------------------------------
    // Library-internal (accepting changes): writes the pending metadata changes to storage;
    // true when anything changed.
    bool SaveMetadata();
    // Makes the physical table of a class (isClass) or relationship type unless storage has it;
    // true when it was made.
    bool CreatePhysicalTable(std::string_view name, Data::DataTable& table, const Data::DataTable* baseTable,
                             bool isClass);
    // The class's physical table with its declared indexes, unless it is known to exist; the mark
    // is undone when the enclosing transaction rolls back.
    void EnsurePhysicalTable(KivTable& table);
    void CreatePhysicalIndex(std::string_view indexName);
    void DropPhysicalIndex(std::string_view tableName, std::string_view indexName);
    // The role indexes "<type>_<position>" of a relationship type's physical table, in role order,
    // up to the first that exists already.
    void CreateRelationshipIndexes(KivRelationshipType& type);
    // The in-memory column of a "KivProperties" row. UnregognizedPropertyType.
    std::shared_ptr<Data::DataColumn> DataColumnFromInfRow(const Data::DataRow& row) const;
    // The classes among the "KivTables" rows whose base class is not among them.
    static std::vector<std::string> GetPrincipalBaseTables(const std::vector<std::shared_ptr<Data::DataRow>>& rows);

    // ---- Tombstones -----------------------------------------------------------------------------------
    // Library-internal (saving): marks the tombstone of the GUID deleted in the tombstone table.
    bool DeleteTombstoneRow(Data::DataTable& tombstoneTable, const Data::Guid& guid);
    // Library-internal (saving): a tombstone of a deleted object in the tombstone table.
    void AddTombstoneRow(Data::DataTable& tombstoneTable, const Data::Guid& guid, std::string_view className);
    // Library-internal (saving the principal base's rows): while tombstones are being created, a
    // deleted object of a tracked class gets a tombstone and a new one loses any of its GUID.
    void NoteTombstones(const std::vector<std::shared_ptr<Data::DataRow>>& rows);
    // Library-internal: writes the noted tombstone changes and clears the in-memory table.
    void SaveTombstones();

    // ---- Counters (library-internal) ---------------------------------------------------------------------------
    // With an engine its counter (CounterDoesNotExist when it has none); without, the offline
    // counters, which both forms advance.
    std::int32_t GetCounterValue(std::string_view tableName, std::string_view columnName, bool current);
    void SeedCounter(std::string_view tableName, std::string_view columnName, std::int64_t value);

    void RaiseRowOperation(KivOperationCode code, std::any data);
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
    // The ids of the changed base-level rows, in table order.
    std::vector<std::int32_t> ChangedRowIds() const;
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
    bool m_checkConcurrency = false;
    bool m_strictExpressionText = true;
    std::unordered_map<std::int32_t, std::shared_ptr<KivTableRow>> m_deletedRows;
    std::unordered_map<std::int32_t, std::shared_ptr<KivMemoryRelationship>> m_deletedRelationships;
    // The row-relation map and the rows whose stored entries it holds (KivRowRelationMap.h).
    std::unique_ptr<KivRowRelationMap> m_rowrelations;
    bool m_bReverting = false;
    // The held operations of the open edit group, oldest first; null when no group is open.
    std::unique_ptr<std::deque<KivOperationOccurredEventArgs>> m_opStack;
    // The buffer the next operation record is built in (that of the last report raised).
    std::vector<std::uint8_t> m_opRecord;
    // The report of column writes, raised again for each write while nobody keeps its data; set
    // while it is being raised, when a write its subscribers make is reported with a report of its own.
    std::unique_ptr<KivOperationOccurredEventArgs> m_columnReport;
    // The report's data, where its operation data holds it.
    std::shared_ptr<KivColumnOperationArgs>* m_columnReportData = nullptr;
    bool m_bColumnReportRaised = false;
    // Set while a group is being delivered or cancelled: operations reported meanwhile are dropped.
    bool m_bCompletingOperation = false;
    std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual> m_offlineCounters;
    std::int32_t m_maxCacheSize = 100000;
    std::int32_t m_collectionInterval = 30000;
    KivRowIdArray m_cachedrowids;
    bool m_bCacheAlways = false;
    std::int32_t m_version = -1;
    std::vector<ExtensionEntry> m_extensions;

    // ==== Loading rows, the row cache, accepting and rejecting (private) ===========================================
    struct AcceptRun;
    using DirectRows = std::unordered_map<std::int32_t, std::shared_ptr<KivDirectTableRow>>;

    KivRowIdArray GetRowIdsToLoad(KivTable& table, KivSelectFilter* filter, const KivRowIdArray* rowIds, bool refresh,
                                  KivRowIdArray& goneRows);
    // Loads the ids (null: every row of the class satisfying the condition, null: all).
    RowList FillKivTableFast(KivTable& table, const KivRowIdArray* rowIds, const Expression::KivQryNode* condition,
                             bool refresh, std::exception_ptr& delayedException, bool cache, bool loadRelationships);
    // Appends the ids read to `read` as it goes, so that a load failing half-way knows the rows it
    // brought in.
    void LoadDataRowsFast(KivTable& table, const KivRowIdArray* rowIds, const Expression::KivQryNode* condition,
                          bool refresh, DirectRows* directRows, bool cache, std::vector<std::int32_t>& read);
    std::shared_ptr<KivDirectTableRow> ReadDirectRow(KivTable& table, std::int32_t rowId);
    void CollectCacheRows();
    static std::int64_t SteadyNanoseconds() noexcept;
    void DeleteCachedRows(const KivRowIdArray& rowIds);

    void AcceptChangesInternal(std::span<const std::int32_t> rowIds, bool shallow);
    void PrepareAcceptSets(AcceptRun& run, std::span<const std::int32_t> rowIds);
    std::string ExistingClassOfDeletedRow(const std::shared_ptr<KivTableRow>& row) const;
    void SaveAcceptedChanges(AcceptRun& run);
    void AcceptSavedChanges(AcceptRun& run);
    void SaveDataTable(KivTable& table, AcceptRun& run);
    void CollectRowsToWrite(KivTable& table, const AcceptRun& run, std::vector<std::shared_ptr<Data::DataRow>>& rows);
    void WriteRevisions(KivTable& base, std::vector<std::shared_ptr<Data::DataRow>>& rows, AcceptRun& run);
    void WriteRows(Data::DataTable& table, std::span<const std::shared_ptr<Data::DataRow>> rows);
    void AcceptDataTableChanges(KivTable& table, const AcceptRun& run);
    bool SaveRowRelationChanges(AcceptRun& run);
    void UndoSavingSteps(AcceptRun& run) noexcept;
    void WriteAcceptTimings(const AcceptRun& run);

    std::shared_ptr<DbEngine::KivDbEngine> m_storageEngine;
    // Steady-clock nanoseconds of the last cache collection (at first: when the database was made).
    std::int64_t m_lastCollected = SteadyNanoseconds();

    // ==== The project database on storage (state) ===============================================================
    struct AttachedDatabase {
        std::string Name;
        KivDatabase* Database;
    };

    static std::shared_ptr<DbEngine::KivDbEngine> ResolveEngineType(std::string_view engineClass);
    static std::unique_ptr<KivDatabase> OpenByLink(const DbEngine::KivDatabaseLink* link, bool usingPersistentCache,
                                                   bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                   bool createFullCache);
    void TakeLink(const DbEngine::KivDatabaseLink& link);
    void OpenStep(KivDatabaseMode mode, bool upgrade, const KivProgressCallback& progress = {});
    void ConnectStorage(KivDatabaseMode mode);
    void DisconnectStep();
    void RaisePersistAction(KivDatabasePersistAction action);
    void CloseStorage() noexcept;
    void DefineInitialSchema();
    void LoadMetadataTables();
    void FillMetadataTable(std::string_view name);
    void CreateClassTables();
    // Marks each class whose physical table storage holds.
    void MarkStoredTables();
    void BuildClassTable(std::string_view className, std::vector<std::string>& visited);
    std::int32_t ReadStoredVersion();
    // ==== Upgrade and audit (src/database/upgrade) ===============================================================
    // The metadata and the data part of the upgrade from one version to another, each step
    // skipping what storage has already; the stored version is left as it was.
    void UpgradeMetadataStorage(Data::DataSet& dataSet, std::int32_t fromVersion, std::int32_t toVersion,
                                const KivProgressCallback& progress);
    void UpgradeDataStorage(Data::DataSet& dataSet, std::int32_t fromVersion, std::int32_t toVersion,
                            const KivProgressCallback& progress);
    // Writes the version into the stored descriptor: the last step of an upgrade.
    void WriteStoredVersion(std::int32_t version, const KivProgressCallback& progress);
    // Gives the rows of the stored table a new "KivGuid" where it is null and the current time as
    // "KivTimestamp" where that is null; progress after each batch.
    void FillSystemColumns(std::string_view physicalName, const KivProgressCallback& progress, std::int64_t& done,
                           std::int64_t total);
    std::int64_t CountStoredRows(std::string_view physicalName);
    // Drops and makes again the views of all classes, from each principal base down, and of all
    // relationship types; a failure of one is traced (ignoreFailures) or passed on.
    void RebuildAllViews(bool ignoreFailures);
    // The findings of the stored class tree (Open traces them, Audit reports them).
    std::vector<KivAuditIssue> ClassTreeFindings() const;
    void TraceClassTreeFindings() const;
    void WriteTableChanges(Data::DataTable& table, const std::vector<std::shared_ptr<Data::DataRow>>& rows);
    bool SaveTableMetadata();
    bool SaveRelationshipMetadata();
    void DropPhysicalClassTree(std::string_view principal, const std::vector<std::shared_ptr<Data::DataRow>>& dropped);
    void RebuildViews(KivTable& table);
    // Memory changes of storage steps inside a transaction (a class marked as having its physical
    // table, a physical name recorded, the schema revision raised) are undone when the
    // transaction rolls back; outside a transaction the step stands at once.
    void OnRollback(std::function<void()> undo);
    void UndoTransactionSteps() noexcept;
    // Memory steps that may only follow a commit (accepting saved metadata): run at once outside a
    // transaction, else after the outermost commit. A failure of one is reported once all ran.
    void OnCommit(std::function<void()> step);
    DbEngine::KivDbSelectCommand& TombstoneSelectCommand();

    std::shared_ptr<KivPersistentCache> m_dbCache;
    bool m_bUsingLocalPersistentCache = true;
    bool m_bForceUsingLocalCache = false;
    bool m_bForceDropPersistentCache = false;
    bool m_bFullBuildOnCreate = false;
    std::unique_ptr<DbEngine::KivDatabaseLink> m_dbparams;
    bool m_bMetadataUpgraded = false;
    std::vector<AttachedDatabase> m_attacheDbs;
    std::vector<std::shared_ptr<KivPropertyTypeAssembly>> m_assemblies;
    std::vector<std::string> m_assemblyFiles;
    KivDatabaseMode m_mode = KivDatabaseMode::Shared;
    bool m_bUsePersistentCache = true;
    // Whether saves create tombstones, the tracked classes, the prepared lookup (KivTombstoneTracking.h).
    std::unique_ptr<KivTombstoneTracking> m_tombstones;
    // The prepared read of the stored schema revision that every memory-caching select runs; it
    // belongs to the connection and goes with it (disconnect, close) or after a failed read.
    std::unique_ptr<DbEngine::KivDbSelectCommand> m_revisionCommand;
    std::vector<std::string> m_exemptTables;
    // Set by Close once the database had a data set: a closed database is not opened again.
    bool m_bClosed = false;
    void ThrowIfClosedWithChanges() const;
    // Set by Close when changes were pending: they are gone, and a later accept or reject says so.
    bool m_bClosedWithChanges = false;
    bool m_bDestroying = false;
    // Set while SynchronizeMetadata runs: the rows it drops are selected on the way, and those
    // selects do not synchronize again.
    bool m_bSynchronizingMetadata = false;
    // Nesting of StartTransaction through this database and the memory steps of the open
    // transaction (KivTransactionSteps.h).
    std::unique_ptr<KivTransactionSteps> m_transactions;

    // ==== Copies (KivDatabaseCopy.cpp) ==============================================================================
    // Ids go to storage in batches of this size when copying.
    static constexpr std::size_t CopyBatchSize = 10000;
    using RelationshipIdsByType =
        std::unordered_map<std::string, std::vector<std::int32_t>, Common::KivCIHash, Common::KivCIEqual>;
    static std::unique_ptr<KivDatabase> CopyDatabase(const DbEngine::KivDatabaseLink* link, KivDatabase& source,
                                                     bool metadataOnly, bool usingPersistentCache,
                                                     bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                     bool createFullCache, const KivRowIdArray* rowIds,
                                                     const KivProgressCallback& progress);
    static void DropFailedCopy(KivDatabase& destination, bool inTransaction) noexcept;
    static void CopyDataTables(KivDatabase& source, KivDatabase& destination, const std::vector<std::int32_t>* ids,
                               const KivProgressCallback& progress);
    static void CopyRelationshipTables(KivDatabase& source, KivDatabase& destination,
                                       const RelationshipIdsByType* relationshipIds,
                                       const KivProgressCallback& progress);
    static void CopyRelationshipsAmong(KivDatabase& source, KivDatabase& destination,
                                       const std::vector<std::int32_t>& ids, const KivProgressCallback& progress);
    // Library-internal: the full table copy (the source's stored rows, bulk copied when the
    // destination engine can, then its pending in-memory changes; without a source engine its
    // in-memory rows), the copy of the rows whose key column holds one of the ids (in batches of
    // CopyBatchSize), and the form by databases and table names (nothing when either database
    // has no such table; keyed by "KivID" with ids).
    static void CopyTable(DbEngine::KivDbEngine* sourceEngine, DbEngine::KivDbEngine& destinationEngine,
                          const Data::DataTable& sourceTable, const Data::DataTable& destinationTable);
    static void CopyTable(DbEngine::KivDbEngine* sourceEngine, DbEngine::KivDbEngine& destinationEngine,
                          const Data::DataTable& sourceTable, const Data::DataTable& destinationTable,
                          std::string_view keyColumn, const std::vector<std::int32_t>& rowIds);
    static void CopyTable(KivDatabase& source, KivDatabase& destination, std::string_view sourceTableName,
                          std::string_view destinationTableName, const std::vector<std::int32_t>* rowIds);
    // Library-internal: seeds each counter of the destination (the "KivProperties" counters and
    // the relationship id counter) with the source's current value.
    static void CopyCounters(KivDatabase& source, KivDatabase& destination);
};

}  // namespace Veltrane::Oristal::DataObjects
