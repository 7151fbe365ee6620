/*
 * Joins a database engine and an optional cache engine behind one engine interface. Reads of rows,
 * relationships and revisions run on the cache engine when one is set and on the database engine
 * otherwise, while row updates and most dialect questions go to the database engine and schema
 * changes go to both. Failures of the database reach the caller, whereas several failures of the
 * cache are traced and swallowed because it is a copy. Lookups by id use prepared commands that
 * are built on first use and must be released before the engine they were prepared on is replaced.
 * After calls that change the connection or transaction, a guard copies the database engine's
 * state into this object. Once the database is dropped, most calls throw, but the ones needed for
 * cleaning up still work.
 */
#include <kiv/storage/KivPersistentCache.h>

#include <chrono>
#include <exception>
#include <set>
#include <unordered_set>
#include <utility>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivTableAccess.h"
#include "storage/KivPersistentCacheCursor.h"
#include "storage/KivPersistentCacheDataAdapter.h"
#include "storage/KivPersistentCacheReader.h"
#include "storage/KivPersistentCacheRelationshipReader.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using Data::Client::DbDataReader;
using Data::Client::IsolationLevel;
using DbEngine::KivDbEngine;
using DbEngine::KivDbSelectCommand;
using IS = KivInformationSchema;

namespace {

// These names appear both in the condition text and in the parameters added to the command, so the
// two must agree. They carry no colon here; EqualsParameter writes it.
constexpr std::string_view PARAM_ROWID = "rid";
constexpr std::string_view PARAM_RELID = "relid";
// RunForId sets a value for this parameter alone, so a command meant for it has to be built with
// this name as its single parameter.
constexpr std::string_view PARAM_ID = "p1";

// "{0}=:p1" for the column.
std::string EqualsParameter(std::string_view column, std::string_view parameter) {
    // The column goes into the SQL text as it stands, unquoted, which suits the schema constants
    // the callers pass. Column RowId with parameter rid gives RowId=:rid.
    return std::string(column) + "=:" + std::string(parameter);
}

// A select command prepared on the engine, with 64-bit parameters of no length.
std::unique_ptr<KivDbSelectCommand> MakePrepared(KivDbEngine& engine, std::string_view table, std::string condition,
                                                 std::vector<std::string> selectList,
                                                 std::initializer_list<std::string_view> parameters) {
    // The last two arguments ask for no duplicate removal and no ordering.
    std::unique_ptr<KivDbSelectCommand> command =
        engine.CreateSelectCommand(table, condition, selectList, false, {});
    command->Prepare();
    for (const std::string_view name : parameters) command->AddParameter(name, Data::DataType::Of(ValueKind::Int64), -1);
    return command;
}

// Null and other non-text values become an empty string, which the callers below read as "nothing
// given".
std::string TextOf(const Value& value) { return value.IsString() ? std::string(value.GetString()) : std::string(); }

// Consecutive groups of at most size ids.
std::vector<KivRowIdArray> Groups(const std::vector<std::int32_t>& ids, std::int32_t size) {
    // With ids 1 to 5 and size 2 the groups are {1,2}, {3,4} and {5}. No ids give no groups at
    // all, so a loop that deletes by group then issues no statement.
    std::vector<KivRowIdArray> groups;
    for (const std::int32_t id : ids) {
        // The test for an empty list has to come first, because back() on an empty vector is
        // undefined.
        if (groups.empty() || groups.back().Count() == size) groups.emplace_back();
        groups.back().AddLast(id);
    }
    return groups;
}

// Every record of the columns of a whole table (nothing when the engine has no such table).
std::vector<std::vector<Value>> ReadTable(KivDbEngine& engine, std::string_view table,
                                          std::vector<std::string> columns) {
    // The records are copied into memory and the cursor is gone when this returns, so a caller can
    // run further statements on the engine while it walks the result.
    std::vector<std::vector<Value>> records;
    KivPersistentCacheCursor cursor(engine, std::string(table), false, "", std::move(columns), nullptr, nullptr);
    while (cursor.Read()) records.push_back(cursor.Values());
    return records;
}

// The physical tables of a class's levels, the class's own first: its base classes are found
// through the engine's "KivTables" (TableName, BaseTable, PhysicalName).
std::vector<std::string> LevelTables(KivDbEngine& engine, std::string_view physicalTableName) {
    // The class list is read once and the chain is then followed in memory. In each record,
    // position 0 is the class name, 1 the base class and 2 the physical table; the lookups below
    // rely on that order.
    const std::vector<std::vector<Value>> classes =
        ReadTable(engine, IS::TABLES, {std::string(IS::TABLES_TABLE::TABLENAME), std::string(IS::TABLES_TABLE::BASETABLE),
                                       std::string(IS::TABLES_TABLE::PHYSICALNAME)});
    // A linear search in which the first match wins, comparing names as KivDatabase compares
    // identifiers. The pointer it returns leads into classes, which does not change while the
    // chain is walked, so it stays valid.
    const auto find = [&](std::size_t column, std::string_view name) -> const std::vector<Value>* {
        for (const auto& record : classes)
            if (KivDatabase::CompareIdentifiers(TextOf(record[column]), name) == 0) return &record;
        return nullptr;
    };
    // Suppose T_Emp belongs to Employee with base Person, and Person has table T_Person and no
    // base. The walk starts with T_Emp, finds Employee by its table, adds T_Person, then stops at
    // the empty base name, giving {T_Emp, T_Person}.
    std::vector<std::string> levels{std::string(physicalTableName)};
    std::unordered_set<std::string, Common::KivCIHash, Common::KivCIEqual> visited{std::string(physicalTableName)};
    // The first lookup goes by physical name, the later ones by class name. When the class is not
    // listed, the loop does not run and the given table is the whole answer.
    const std::vector<Value>* level = find(2, physicalTableName);
    while (level != nullptr) {
        const std::string baseName = TextOf((*level)[1]);
        if (baseName.empty()) break;
        level = find(0, baseName);
        // A base that is not listed, or has no physical name, is taken to have a table of its own
        // class name. If it was not listed, level is null and the walk ends after adding it.
        std::string physical = level != nullptr ? TextOf((*level)[2]) : std::string();
        if (physical.empty()) physical = baseName;
        // A base chain that comes back to a table already met is damaged metadata: stop there.
        if (!visited.insert(physical).second) break;
        levels.push_back(std::move(physical));
    }
    return levels;
}

// The physical table of each relationship type the engine's "KivRelationshipTypes" lists.
std::unordered_map<std::string, std::string, Common::KivCIHash, Common::KivCIEqual> RelationshipTables(
    KivDbEngine& engine) {
    // Names are matched without regard to case, so a type name written differently in the row
    // relations still finds its table.
    std::unordered_map<std::string, std::string, Common::KivCIHash, Common::KivCIEqual> tables;
    for (const auto& record :
         ReadTable(engine, IS::RELATIONSHIPTYPES,
                   {std::string(IS::RELATIONSHIPTYPES_TABLE::RELATIONSHIPTYPENAME),
                    std::string(IS::RELATIONSHIPTYPES_TABLE::PHYSICALNAME)})) {
        const std::string physical = TextOf(record[1]);
        // A type without a physical name is left out, which makes the caller fall back to the type
        // name itself. emplace keeps the first entry when a name is listed twice.
        if (!physical.empty()) tables.emplace(TextOf(record[0]), physical);
    }
    return tables;
}

// The steady clock does not jump when the system time is set. The duration is cut to whole
// milliseconds, so 1.9 ms counts as 1.
std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Shows the database engine's state as the façade's own once an operation is over, whether or not
// it failed.
class KivPersistentCacheMirror {
public:
    // Declare the guard as a local before the engine calls it covers, so that its destructor runs
    // after them, on return as well as on an exception.
    explicit KivPersistentCacheMirror(KivPersistentCache& cache) noexcept : m_cache(cache) {}
    // It may run while another exception unwinds the stack, where an exception leaving a
    // destructor would end the program; hence nothing is let out.
    ~KivPersistentCacheMirror() {
        try {
            m_cache.MirrorDatabaseEngine();
        } catch (...) {
            // Only the display name can fail to copy; the state that matters is set first.
            Common::TraceSwallowedException();
        }
    }
    KivPersistentCacheMirror(const KivPersistentCacheMirror&) = delete;
    KivPersistentCacheMirror& operator=(const KivPersistentCacheMirror&) = delete;

private:
    // The guard does not keep the cache alive; it is meant to live no longer than one of that
    // object's method calls.
    KivPersistentCache& m_cache;
};

// ---- Construction and state ---------------------------------------------------------------------------------

KivPersistentCache::KivPersistentCache(KivDatabase& database, std::shared_ptr<KivDbEngine> dbEngine,
                                       bool bUsingLocalPersistentCache, bool bForceUsingLocalCache,
                                       bool bForceDropPersistentCache, bool bFullBuildOnCreate)
    : m_database(database),
      m_dbEngine(std::move(dbEngine)),
      m_bUsingLocalPersistentCache(bUsingLocalPersistentCache),
      m_bForceUsingLocalCache(bForceUsingLocalCache),
      m_bForceDropPersistentCache(bForceDropPersistentCache),
      m_bFullBuildOnCreate(bFullBuildOnCreate) {
    // The connection shown is the database engine's: the façade never closes it itself.
    SetOwnConnection(false);
    // The engine may be null. The object can still be used then, with calls answered by the base
    // class or with an empty result.
    if (m_dbEngine) {
        // The handler captures this, so the subscription must end before the object does. The
        // token is kept for the destructor and ReleaseDatabaseEngine, which both unsubscribe with
        // it.
        m_rowUpdatedToken = m_dbEngine->RowUpdated.Subscribe(
            [this](KivDbEngine&, Data::Client::RowUpdatedEventArgs& args) { FireRowUpdated(args); });
        MirrorDatabaseEngine();
    }
}

// Prepared commands and the cache engine go first, while the database engine is still held. The
// database engine itself is neither disconnected nor disposed here, since it is shared and others
// may still use it.
KivPersistentCache::~KivPersistentCache() {
    Dispose();
    if (m_dbEngine) m_dbEngine->RowUpdated.Unsubscribe(m_rowUpdatedToken);
    // The base class must not act on the database engine's connection and transaction.
    SetConnection(nullptr);
    // A transaction or level left over from the last mirroring would look to the base class like
    // work of its own still to be finished.
    SetTransaction(nullptr);
    SetTransactionLevel(0);
}

// Without an engine nothing is touched, so the cleared state that ReleaseDatabaseEngine leaves
// behind survives a guard that ends after it. The display name has to stay last: the guard
// swallows a failure to copy it on the assumption that everything else is already set.
void KivPersistentCache::MirrorDatabaseEngine() {
    if (!m_dbEngine) return;
    SetConnection(m_dbEngine->Connection());
    SetTransaction(m_dbEngine->Transaction());
    SetTransactionLevel(m_dbEngine->TransactionLevel());
    SetMode(m_dbEngine->Mode());
    SetDbName(m_dbEngine->DbName());
}

// The one place that decides where reads run: the cache engine when set, else the database engine,
// else null. The pointer is not owned by the caller. Commands prepared on it are tied to this
// choice, so whoever changes the cache engine must release them.
KivDbEngine* KivPersistentCache::CacheDbEngineForExecute() const noexcept {
    return m_cacheEngine ? m_cacheEngine.get() : m_dbEngine.get();
}

// Returns true when no local cache is asked for, or when the database is itself local and the
// cache is not forced. With the cache asked for and forced, the answer is false even for a local
// database.
bool KivPersistentCache::Open(bool bClearCache) {
    ThrowIfDropped();
    // Nothing is kept locally yet, so there is no copy that bClearCache could discard.
    static_cast<void>(bClearCache);
    if (!m_bUsingLocalPersistentCache) return true;
    if (!m_bForceUsingLocalCache && m_dbEngine && m_dbEngine->IsLocalDatabase()) return true;
    return false;
}

// The kept commands were prepared on the engine used until now, so they go before the switch and
// are prepared again on demand. Passing null sends reads back to the database engine. The previous
// cache engine is not disconnected here; this object just gives up its share of it.
void KivPersistentCache::SetCacheEngine(std::shared_ptr<KivDbEngine> cacheEngine) {
    ReleasePreparedCommands();
    m_cacheEngine = std::move(cacheEngine);
}

// Pointers handed out earlier by the command getters become invalid here, so callers should fetch
// a command when they need it and not store it. The getters build a command again at the next
// request.
void KivPersistentCache::ReleasePreparedCommands() noexcept {
    m_rowRelationChecker.reset();
    m_rowRelationsGetter.reset();
    m_rowChecker.reset();
    m_rowClassChecker.reset();
    m_cacheRowSynchChecker.reset();
    m_dbRowSynchChecker.reset();
    m_relationshipReaders.clear();
}

// Both engines are told, because each may keep a prepared row reader of its own for the table.
void KivPersistentCache::InvalidateRowReader(std::string_view tableName) noexcept {
    if (m_dbEngine) m_dbEngine->InvalidateRowReader(tableName);
    if (m_cacheEngine) m_cacheEngine->InvalidateRowReader(tableName);
}

// Ends the cache engine and leaves the database engine connected. A second call finds no cache
// engine and does no more than release commands, so the destructor may run it after an earlier
// explicit call.
void KivPersistentCache::Dispose() noexcept {
    ReleasePreparedCommands();
    if (!m_cacheEngine) return;
    try {
        m_cacheEngine->Disconnect();
    } catch (...) {
        // Disposing never fails.
        Common::TraceSwallowedException();
    }
    // Reached even when disconnecting failed, so the engine is disposed of either way.
    m_cacheEngine->Dispose();
    m_cacheEngine.reset();
}

// ---- Lifecycle and transactions ---------------------------------------------------------------------------

bool KivPersistentCache::CreateDatabase(const DbEngine::KivConnectionParameters& parameters) {
    ThrowIfDropped();
    // The base class name is spelled out on purpose: an unqualified call would enter this same
    // method again. The other forwarding methods follow the same pattern for an object without a
    // database engine.
    return m_dbEngine ? m_dbEngine->CreateDatabase(parameters) : KivDbEngine::CreateDatabase(parameters);
}

std::string KivPersistentCache::DatabaseFileName(const DbEngine::KivConnectionParameters& parameters) {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->DatabaseFileName(parameters) : KivDbEngine::DatabaseFileName(parameters);
}

// If the database's own drop throws, the cache engine stays and the object is not marked as
// dropped, so it can still be used; the prepared commands are simply built again. After success
// the engine is released and later guarded calls throw.
void KivPersistentCache::DropDatabase() {
    ThrowIfDropped();
    KivPersistentCacheMirror mirror(*this);
    ReleasePreparedCommands();
    if (m_dbEngine) m_dbEngine->DropDatabase();
    if (m_cacheEngine) {
        try {
            m_cacheEngine->DropDatabase();
        } catch (...) {
            // The local copy goes whatever happens to it; the database's own drop decides.
            Common::TraceSwallowedException();
        }
        m_cacheEngine.reset();
    }
    ReleaseDatabaseEngine();
}

// The flag is set before the test for an engine, so the object counts as dropped even if it had
// none.
void KivPersistentCache::ReleaseDatabaseEngine() noexcept {
    m_bDropped = true;
    if (!m_dbEngine) return;
    try {
        if (m_dbEngine->IsConnected()) m_dbEngine->Disconnect();
    } catch (...) {
        // The storage is gone; a connection that cannot be closed cleanly is closed with the engine.
        Common::TraceSwallowedException();
    }
    // Others may hold the engine too and it may go on raising events, so the handler that points
    // to this object is removed before the share is given up. With the pointer null, the
    // destructor skips its own unsubscribe.
    m_dbEngine->RowUpdated.Unsubscribe(m_rowUpdatedToken);
    m_dbEngine.reset();
    SetConnection(nullptr);
    SetTransaction(nullptr);
    SetTransactionLevel(0);
}

// Called at the start of operations that need the database. Disconnect, RollbackTransaction,
// IsConnected and Dispose leave it out, so that a caller can still clean up after a drop.
void KivPersistentCache::ThrowIfDropped() const {
    if (m_bDropped)
        throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDoesNotExist, nullptr,
                                   KivExceptionParameters{{std::string(KivDatabase::PARAM_DATABASE), m_database.Name()}});
}

void KivPersistentCache::Connect(std::shared_ptr<Data::Client::DbConnection> connection,
                                 const DbEngine::KivConnectionParameters& parameters,
                                 DbEngine::KivConnectionMode mode, bool takeOwnership) {
    ThrowIfDropped();
    KivPersistentCacheMirror mirror(*this);
    // The ownership flag goes to the database engine, which then decides about closing the
    // connection; this object just shows it through the mirror. The cache engine is not connected
    // here.
    if (m_dbEngine) m_dbEngine->Connect(std::move(connection), parameters, mode, takeOwnership);
}

void KivPersistentCache::Connect(const DbEngine::KivConnectionParameters& parameters, DbEngine::KivConnectionMode mode) {
    ThrowIfDropped();
    KivPersistentCacheMirror mirror(*this);
    if (m_dbEngine) m_dbEngine->Connect(parameters, mode);
}

void KivPersistentCache::Connect(const DbEngine::KivConnectionParameters& parameters) {
    ThrowIfDropped();
    KivPersistentCacheMirror mirror(*this);
    if (m_dbEngine) m_dbEngine->Connect(parameters);
}

// Commands are released before the connection closes, since without a cache engine they were
// prepared on it. A cache engine keeps its own connection until Dispose.
void KivPersistentCache::Disconnect() {
    KivPersistentCacheMirror mirror(*this);
    ReleasePreparedCommands();
    if (m_dbEngine) m_dbEngine->Disconnect();
}

void KivPersistentCache::StartTransaction() {
    ThrowIfDropped();
    // Read committed is the level used when the caller names none.
    StartTransaction(IsolationLevel::ReadCommitted);
}

// The database starts first. If the cache engine then cannot start, the database's transaction is
// rolled back again, so a failed call does not leave a transaction open on one side alone.
void KivPersistentCache::StartTransaction(IsolationLevel level) {
    ThrowIfDropped();
    KivPersistentCacheMirror mirror(*this);
    if (m_dbEngine) m_dbEngine->StartTransaction(level);
    if (!m_cacheEngine) return;
    try {
        m_cacheEngine->StartTransaction(level);
    } catch (...) {
        if (m_dbEngine) {
            try {
                m_dbEngine->RollbackTransaction();
            } catch (...) {
                // The cache's failure is the one to report.
                Common::TraceSwallowedException();
            }
        }
        // The inner handler has ended by now, so this rethrows the cache engine's failure and not
        // one from the rollback.
        throw;
    }
}

// The database commits first, so a commit it refuses is not made in the copy either. After a
// failure the cache engine is rolled back here, while a database transaction that is still open is
// left for the caller to end with RollbackTransaction.
void KivPersistentCache::CommitTransaction() {
    ThrowIfDropped();
    KivPersistentCacheMirror mirror(*this);
    try {
        if (m_dbEngine) m_dbEngine->CommitTransaction();
        if (m_cacheEngine) m_cacheEngine->CommitTransaction();
    } catch (...) {
        if (m_cacheEngine) {
            try {
                m_cacheEngine->RollbackTransaction();
            } catch (...) {
                // The commit's failure is the one to report.
                Common::TraceSwallowedException();
            }
        }
        throw;
    }
}

// Both sides are tried whatever happens to the other. A database failure is put aside until the
// cache engine has had its turn and is thrown at the end; throwing it at once would leave the
// cache engine's transaction open.
void KivPersistentCache::RollbackTransaction() {
    KivPersistentCacheMirror mirror(*this);
    std::exception_ptr databaseFailure;
    if (m_dbEngine) {
        try {
            m_dbEngine->RollbackTransaction();
        } catch (...) {
            databaseFailure = std::current_exception();
        }
    }
    if (m_cacheEngine) {
        try {
            m_cacheEngine->RollbackTransaction();
        } catch (...) {
            // The cache is a copy: what it failed to undo is brought up to date later.
            Common::TraceSwallowedException();
        }
    }
    if (databaseFailure) std::rethrow_exception(databaseFailure);
}

// The database engine's connection alone counts, not the cache engine's. After a drop the answer
// is false and not an exception.
bool KivPersistentCache::IsConnected() const { return m_dbEngine && m_dbEngine->IsConnected(); }

bool KivPersistentCache::PingServer() {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->PingServer() : KivDbEngine::PingServer();
}

bool KivPersistentCache::IsLocalDatabase() const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->IsLocalDatabase() : KivDbEngine::IsLocalDatabase();
}

bool KivPersistentCache::IsServerDbms() const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->IsServerDbms() : KivDbEngine::IsServerDbms();
}

bool KivPersistentCache::SupportsBulkCopy() const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->SupportsBulkCopy() : KivDbEngine::SupportsBulkCopy();
}

// The rows go to the database engine; this call does not put them into the cache engine.
void KivPersistentCache::BulkCopy(const DataTable& targetTable, DbDataReader& reader) {
    ThrowIfDropped();
    if (m_dbEngine)
        m_dbEngine->BulkCopy(targetTable, reader);
    else
        KivDbEngine::BulkCopy(targetTable, reader);
}

Value KivPersistentCache::GetCurrentConnectionId() {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->GetCurrentConnectionId() : KivDbEngine::GetCurrentConnectionId();
}

std::vector<Value> KivPersistentCache::GetAllActiveConnectionIds() {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->GetAllActiveConnectionIds() : KivDbEngine::GetAllActiveConnectionIds();
}

// Compacting, checking and backing up act on the database engine and leave the cache engine out.
void KivPersistentCache::CompactDatabase(const std::vector<DbEngine::KivCounterKey>& counters) {
    ThrowIfDropped();
    if (m_dbEngine)
        m_dbEngine->CompactDatabase(counters);
    else
        KivDbEngine::CompactDatabase(counters);
}

std::vector<std::string> KivPersistentCache::CheckIntegrity() {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->CheckIntegrity() : KivDbEngine::CheckIntegrity();
}

void KivPersistentCache::BackupDatabase() {
    ThrowIfDropped();
    if (m_dbEngine)
        m_dbEngine->BackupDatabase();
    else
        KivDbEngine::BackupDatabase();
}

// ---- Statements, adapters, readers --------------------------------------------------------------------------

std::unique_ptr<KivDbSelectCommand> KivPersistentCache::CreateSelectCommand(std::string_view tableName,
                                                                            std::string_view condition,
                                                                            const std::vector<std::string>& selectList,
                                                                            bool distinct,
                                                                            const std::vector<KivSortItem>& orderBy) {
    ThrowIfDropped();
    // The command runs on the database engine even while a cache engine is set.
    // CreateSelectCommandLocalCache is the counterpart that follows the engine used for reads.
    return m_dbEngine ? m_dbEngine->CreateSelectCommand(tableName, condition, selectList, distinct, orderBy)
                      : KivDbEngine::CreateSelectCommand(tableName, condition, selectList, distinct, orderBy);
}

// Finds the database engine's adapter; GetAdapter pairs it with the cache engine's.
std::shared_ptr<Data::Client::DbDataAdapter> KivPersistentCache::FindAdapter(const DataTable& table) {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->FindAdapter(table) : KivDbEngine::FindAdapter(table);
}

// The table arrives as a DataTable while the relationship readers are kept by type name, so they
// are all dropped and not just the one concerned. The next request for each prepares it again.
void KivPersistentCache::InvalidateTableAdapter(const DataTable& table) {
    // A relationship type's columns may have changed with its table: its reader is prepared anew.
    m_relationshipReaders.clear();
    if (m_cacheEngine) m_cacheEngine->InvalidateTableAdapter(table);
    if (m_dbEngine) m_dbEngine->InvalidateTableAdapter(table);
}

std::unique_ptr<DbDataReader> KivPersistentCache::GetReader(std::string_view tableName, std::string_view keyColumn,
                                                            const KivRowIdArray* rowIds,
                                                            const Expression::KivQryNode* filter,
                                                            const std::vector<std::string>& selectList, bool distinct,
                                                            const std::vector<KivSortItem>& orderBy) {
    ThrowIfDropped();
    // The engine is read as it stands, with no synchronizing first; SelectDataRows is the call
    // that brings the copy up to date before reading. The same holds for the three readers that
    // follow.
    if (KivDbEngine* engine = CacheDbEngineForExecute())
        return engine->GetReader(tableName, keyColumn, rowIds, filter, selectList, distinct, orderBy);
    return KivDbEngine::GetReader(tableName, keyColumn, rowIds, filter, selectList, distinct, orderBy);
}

std::unique_ptr<DbDataReader> KivPersistentCache::GetViewReader(std::string_view tableName, std::string_view keyColumn,
                                                                const KivRowIdArray* rowIds,
                                                                const Expression::KivQryNode* filter,
                                                                const std::vector<std::string>& selectList,
                                                                bool distinct,
                                                                const std::vector<KivSortItem>& orderBy) {
    ThrowIfDropped();
    if (KivDbEngine* engine = CacheDbEngineForExecute())
        return engine->GetViewReader(tableName, keyColumn, rowIds, filter, selectList, distinct, orderBy);
    return KivDbEngine::GetViewReader(tableName, keyColumn, rowIds, filter, selectList, distinct, orderBy);
}

std::unique_ptr<DbDataReader> KivPersistentCache::GetRowReader(std::string_view tableName, std::string_view keyColumn,
                                                               std::int32_t rowId,
                                                               const std::vector<std::string>& selectList) {
    ThrowIfDropped();
    if (KivDbEngine* engine = CacheDbEngineForExecute())
        return engine->GetRowReader(tableName, keyColumn, rowId, selectList);
    return KivDbEngine::GetRowReader(tableName, keyColumn, rowId, selectList);
}

std::unique_ptr<DbDataReader> KivPersistentCache::GetRowViewReader(std::string_view tableName,
                                                                   std::string_view keyColumn, std::int32_t rowId,
                                                                   const std::vector<std::string>& selectList) {
    ThrowIfDropped();
    if (KivDbEngine* engine = CacheDbEngineForExecute())
        return engine->GetRowViewReader(tableName, keyColumn, rowId, selectList);
    return KivDbEngine::GetRowViewReader(tableName, keyColumn, rowId, selectList);
}

// Asks the database and not the copy, so the answer does not depend on which rows the cache engine
// holds.
bool KivPersistentCache::TableHasRows(std::string_view tableName) {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->TableHasRows(tableName) : KivDbEngine::TableHasRows(tableName);
}

// This, the overload by ids and UpdateRows change the database engine alone. Code that must clear
// both sides has to call each engine itself, as DeleteAllTableRows does.
void KivPersistentCache::DeleteRows(std::string_view tableName, std::string_view condition) {
    ThrowIfDropped();
    if (m_dbEngine)
        m_dbEngine->DeleteRows(tableName, condition);
    else
        KivDbEngine::DeleteRows(tableName, condition);
}

void KivPersistentCache::DeleteRows(std::string_view tableName, std::string_view keyColumn,
                                    const KivRowIdArray* rowIds) {
    ThrowIfDropped();
    if (m_dbEngine)
        m_dbEngine->DeleteRows(tableName, keyColumn, rowIds);
    else
        KivDbEngine::DeleteRows(tableName, keyColumn, rowIds);
}

void KivPersistentCache::UpdateRows(std::string_view tableName,
                                    const std::vector<std::pair<std::string, Value>>& values,
                                    std::string_view condition) {
    ThrowIfDropped();
    if (m_dbEngine)
        m_dbEngine->UpdateRows(tableName, values, condition);
    else
        KivDbEngine::UpdateRows(tableName, values, condition);
}

// Without a database engine the result is null, not a base class counter, so callers must test it.
// Numbers come from the database engine even when a cache engine is set.
std::shared_ptr<DbEngine::KivCounter> KivPersistentCache::GetCounter(std::string_view tableName,
                                                                     std::string_view columnName) {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->GetCounter(tableName, columnName) : nullptr;
}

// ---- Schema -------------------------------------------------------------------------------------------------

namespace {

// Suppresses DDL constraints on the engine for the span of one statement.
class SuppressedConstraints {
public:
    // The former setting is read before it is overwritten. If constraints were already suppressed,
    // the destructor puts back true and not false, so guards can be nested.
    explicit SuppressedConstraints(KivDbEngine& engine) noexcept
        : m_engine(engine), m_previous(engine.SurpressDDLConstraints()) {
        m_engine.SetSurpressDDLConstraints(true);
    }
    ~SuppressedConstraints() { m_engine.SetSurpressDDLConstraints(m_previous); }
    SuppressedConstraints(const SuppressedConstraints&) = delete;
    SuppressedConstraints& operator=(const SuppressedConstraints&) = delete;

private:
    KivDbEngine& m_engine;
    bool m_previous;
};

// Each use wraps a call on the cache engine. Do not put a database engine call in it, because the
// caller would not learn that the call failed.
template <class Action>
void IgnoringFailures(Action&& action) noexcept {
    try {
        action();
    } catch (...) {
        // The local copy tolerates this: it is brought up to date from the database.
        Common::TraceSwallowedException();
    }
}

}  // namespace

// Locks the schema of the database engine; the cache engine takes no part.
void KivPersistentCache::LockSchema() {
    ThrowIfDropped();
    if (m_dbEngine) m_dbEngine->LockSchema();
}

// The two sides are treated differently. The database's table is created when missing and
// otherwise left with its rows, whereas the cache's table is dropped and made again so that its
// columns match the definition given. Failing to drop is tolerated, for instance when there is no
// such table yet, but failing to create reaches the caller.
void KivPersistentCache::CreateTable(DataTable& table) {
    ThrowIfDropped();
    if (m_dbEngine && !m_dbEngine->TableExists(table.TableName())) m_dbEngine->CreateTable(table);
    if (!m_cacheEngine) return;
    IgnoringFailures([&] { m_cacheEngine->DropTable(table.TableName()); });
    // The guard lasts to the end of the method, so the suppression covers the creation and is
    // lifted even if that throws.
    SuppressedConstraints suppressed(*m_cacheEngine);
    m_cacheEngine->CreateTable(table);
}

// Follows the same steps as the overload above, handing the base table on to both engines.
void KivPersistentCache::CreateTable(DataTable& table, const DataTable* baseTable) {
    ThrowIfDropped();
    if (m_dbEngine && !m_dbEngine->TableExists(table.TableName())) m_dbEngine->CreateTable(table, baseTable);
    if (!m_cacheEngine) return;
    IgnoringFailures([&] { m_cacheEngine->DropTable(table.TableName()); });
    SuppressedConstraints suppressed(*m_cacheEngine);
    m_cacheEngine->CreateTable(table, baseTable);
}

// A failure of the database ends the call before the cache engine is touched, so the copy does not
// lose a table that the database still has.
void KivPersistentCache::DropTable(std::string_view tableName) {
    ThrowIfDropped();
    if (m_dbEngine) m_dbEngine->DropTable(tableName);
    if (m_cacheEngine) IgnoringFailures([&] { m_cacheEngine->DropTable(tableName); });
}

void KivPersistentCache::AlterTableAddColumn(const DataTable& table, const DataTable* baseTable,
                                             std::string_view columnName) {
    ThrowIfDropped();
    // A table the database does not hold is passed over without an error. The cache engine gets no
    // such test because its failure is ignored anyway.
    if (m_dbEngine && m_dbEngine->TableExists(table.TableName()))
        m_dbEngine->AlterTableAddColumn(table, baseTable, columnName);
    if (m_cacheEngine) IgnoringFailures([&] { m_cacheEngine->AlterTableAddColumn(table, baseTable, columnName); });
}

void KivPersistentCache::AlterTableDropColumn(const DataTable& table, const DataTable* baseTable,
                                              std::string_view columnName) {
    ThrowIfDropped();
    // Works as for adding a column: a missing table is skipped on the database, and any failure is
    // ignored on the cache engine.
    if (m_dbEngine && m_dbEngine->TableExists(table.TableName()))
        m_dbEngine->AlterTableDropColumn(table, baseTable, columnName);
    if (m_cacheEngine) IgnoringFailures([&] { m_cacheEngine->AlterTableDropColumn(table, baseTable, columnName); });
}

void KivPersistentCache::AlterTable(std::string_view tableName, std::string_view columnName) {
    ThrowIfDropped();
    if (m_dbEngine && m_dbEngine->TableExists(tableName)) m_dbEngine->AlterTable(tableName, columnName);
    // Here a failure of the cache engine does reach the caller, so the table is looked up first to
    // keep a missing one from becoming an error.
    if (m_cacheEngine && m_cacheEngine->TableExists(tableName)) m_cacheEngine->AlterTable(tableName, columnName);
}

void KivPersistentCache::AlterTable(std::string_view tableName, const Data::DataColumn& column) {
    ThrowIfDropped();
    if (m_dbEngine && m_dbEngine->TableExists(tableName)) m_dbEngine->AlterTable(tableName, column);
    if (m_cacheEngine && m_cacheEngine->TableExists(tableName)) m_cacheEngine->AlterTable(tableName, column);
}

// As with tables, the database's index is made when missing and the cache's is made anew. Mind the
// argument order: CreateIndex and IndexExists take the index name first, DropIndex the table name
// first. Both are plain text, so the compiler accepts them swapped.
void KivPersistentCache::CreateIndex(std::string_view indexName, std::string_view tableName,
                                     const std::vector<std::string>& columns) {
    ThrowIfDropped();
    if (m_dbEngine && !m_dbEngine->IndexExists(indexName, tableName))
        m_dbEngine->CreateIndex(indexName, tableName, columns);
    if (!m_cacheEngine) return;
    IgnoringFailures([&] { m_cacheEngine->DropIndex(tableName, indexName); });
    m_cacheEngine->CreateIndex(indexName, tableName, columns);
}

void KivPersistentCache::DropIndex(std::string_view tableName, std::string_view indexName) {
    ThrowIfDropped();
    if (m_dbEngine) m_dbEngine->DropIndex(tableName, indexName);
    if (m_cacheEngine) m_cacheEngine->DropIndex(tableName, indexName);
}

// True when each engine that is set has the table. A table in the database but missing from the
// cache gives false. That is why CreateTable asks the engines one by one: this answer does not
// tell which side lacks it.
bool KivPersistentCache::TableExists(std::string_view name) {
    ThrowIfDropped();
    // Needed because the last line yields true when there is no cache engine, which would report a
    // table with no engine present at all.
    if (!m_dbEngine && !m_cacheEngine) return false;
    if (m_dbEngine && !m_dbEngine->TableExists(name)) return false;
    return !m_cacheEngine || m_cacheEngine->TableExists(name);
}

// Follows the rule of TableExists: an index found on one of two engines does not count.
bool KivPersistentCache::IndexExists(std::string_view indexName, std::string_view tableName) {
    ThrowIfDropped();
    if (!m_dbEngine && !m_cacheEngine) return false;
    if (m_dbEngine && !m_dbEngine->IndexExists(indexName, tableName)) return false;
    return !m_cacheEngine || m_cacheEngine->IndexExists(indexName, tableName);
}

// The same rule again for a column: both sides must have it when both are set.
bool KivPersistentCache::ColumnExists(std::string_view tableName, std::string_view columnName) {
    ThrowIfDropped();
    if (!m_dbEngine && !m_cacheEngine) return false;
    if (m_dbEngine && !m_dbEngine->ColumnExists(tableName, columnName)) return false;
    return !m_cacheEngine || m_cacheEngine->ColumnExists(tableName, columnName);
}

void KivPersistentCache::CreateViewDefinition(const DataTable& table, const DataTable* baseTable) {
    ThrowIfDropped();
    // Made where it is missing: the view may be missing from one side only.
    const std::string view = MakeViewName(table.TableName());
    // The view name is formed once, by the database engine where there is one, and both engines
    // are asked about that same name.
    if (m_dbEngine && !m_dbEngine->TableExists(view)) m_dbEngine->CreateViewDefinition(table, baseTable);
    if (m_cacheEngine && !m_cacheEngine->TableExists(view)) m_cacheEngine->CreateViewDefinition(table, baseTable);
}

// No lookup comes first and nothing is swallowed, so a failure on the database leaves the cache's
// view in place and a failure on either side reaches the caller.
void KivPersistentCache::DropViewDefinition(const DataTable& table, const DataTable* baseTable) {
    ThrowIfDropped();
    if (m_dbEngine) m_dbEngine->DropViewDefinition(table, baseTable);
    if (m_cacheEngine) m_cacheEngine->DropViewDefinition(table, baseTable);
}

// ---- Dialect ------------------------------------------------------------------------------------------------

std::unique_ptr<Expression::KivSQLFormatter> KivPersistentCache::FilterFormatter() const {
    // Dialect questions are answered by the database engine even while reads run on the cache
    // engine. Text meant for the cache engine should be formed by that engine, as
    // CreateSelectCommandLocalCache does for view names.
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->FilterFormatter() : KivDbEngine::FilterFormatter();
}

std::unique_ptr<Expression::KivSQLFormatter> KivPersistentCache::FilterFormatterFor(std::string_view tableName) {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->FilterFormatterFor(tableName) : KivDbEngine::FilterFormatterFor(tableName);
}

std::unique_ptr<Data::Client::DbCommand> KivPersistentCache::CreateCommand(std::string text) {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->CreateCommand(std::move(text)) : KivDbEngine::CreateCommand(std::move(text));
}

std::string KivPersistentCache::ToIdentifier(std::string_view name) const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->ToIdentifier(name) : KivDbEngine::ToIdentifier(name);
}

std::string KivPersistentCache::MakeParameterName(std::string_view name) const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->MakeParameterName(name) : KivDbEngine::MakeParameterName(name);
}

std::string KivPersistentCache::TypeToSQLString(const Data::DataColumn& column) const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->TypeToSQLString(column) : KivDbEngine::TypeToSQLString(column);
}

std::string KivPersistentCache::MakeViewName(std::string_view tableName) const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->MakeViewName(tableName) : KivDbEngine::MakeViewName(tableName);
}

std::shared_ptr<Data::Client::DbParameter> KivPersistentCache::MakeParameter(std::string_view name,
                                                                             const Data::DataType& type,
                                                                             std::int32_t length) const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->MakeParameter(name, type, length) : KivDbEngine::MakeParameter(name, type, length);
}

bool KivPersistentCache::UpdateSelect() const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->UpdateSelect() : KivDbEngine::UpdateSelect();
}

void KivPersistentCache::CheckEngine() {
    ThrowIfDropped();
    if (m_dbEngine) m_dbEngine->CheckEngine();
}

// There is no check for a dropped database here: this runs while another failure is being handled,
// and a new exception would hide that one. Without an engine it returns quietly and leaves the
// failure to the caller.
void KivPersistentCache::HandleException(const std::exception_ptr& failure) {
    if (m_dbEngine) m_dbEngine->HandleException(failure);
}

std::int32_t KivPersistentCache::UpdateBatchSize() const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->UpdateBatchSize() : KivDbEngine::UpdateBatchSize();
}

std::string KivPersistentCache::MakeQualifiedTableName(std::string_view name) const {
    ThrowIfDropped();
    return m_dbEngine ? m_dbEngine->MakeQualifiedTableName(name) : KivDbEngine::MakeQualifiedTableName(name);
}

// ---- Prepared commands ---------------------------------------------------------------------------------------

KivDbSelectCommand* KivPersistentCache::RowRelationChecker() {
    // Prepared at the first request and then kept. The result belongs to this object, holds until
    // ReleasePreparedCommands, and is null when there is no engine. If preparing throws, the
    // member stays empty and the next request tries again.
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (!m_rowRelationChecker && engine != nullptr) {
        // Both the row and the relation must match. As the command has two parameters, neither
        // named p1, it cannot be run through RunForId; the caller sets rid and relid.
        const std::string condition = EqualsParameter(IS::ROWRELATIONS_TABLE::ROWID, PARAM_ROWID) + " and " +
                                      EqualsParameter(IS::ROWRELATIONS_TABLE::RELATIONID, PARAM_RELID);
        m_rowRelationChecker = MakePrepared(*engine, IS::ROWRELATIONS, condition,
                                            {std::string(IS::ROWRELATIONS_TABLE::ROWID)}, {PARAM_ROWID, PARAM_RELID});
    }
    return m_rowRelationChecker.get();
}

KivDbSelectCommand* KivPersistentCache::RowRelationsGetter() {
    KivDbEngine* engine = CacheDbEngineForExecute();
    // One row can have many relations, and RunForId returns just the first record, so a caller
    // that wants the whole list must execute the command and read on itself.
    if (!m_rowRelationsGetter && engine != nullptr)
        m_rowRelationsGetter = MakePrepared(*engine, IS::ROWRELATIONS, EqualsParameter(IS::ROWRELATIONS_TABLE::ROWID, PARAM_ID),
                                            {std::string(IS::ROWRELATIONS_TABLE::RELATIONID),
                                             std::string(IS::ROWRELATIONS_TABLE::RELATIONSHIPTYPENAME)},
                                            {PARAM_ID});
    return m_rowRelationsGetter.get();
}

// Selects nothing but the id, because callers just need to know whether a record comes back.
KivDbSelectCommand* KivPersistentCache::RowChecker() {
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (!m_rowChecker && engine != nullptr)
        m_rowChecker = MakePrepared(*engine, IS::KIVBASE, EqualsParameter(IS::KIVBASE_TABLE::KIVID, PARAM_ID),
                                    {std::string(IS::KIVBASE_TABLE::KIVID)}, {PARAM_ID});
    return m_rowChecker.get();
}

// Uses the same condition as RowChecker but fetches the class name, from which the row's table is
// found.
KivDbSelectCommand* KivPersistentCache::RowClassChecker() {
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (!m_rowClassChecker && engine != nullptr)
        m_rowClassChecker = MakePrepared(*engine, IS::KIVBASE, EqualsParameter(IS::KIVBASE_TABLE::KIVID, PARAM_ID),
                                         {std::string(IS::KIVBASE_TABLE::CLASSNAME)}, {PARAM_ID});
    return m_rowClassChecker.get();
}

namespace {

// Both synch checkers share this list, so a record from the cache and one from the database line
// up position by position: id, revision, class name.
std::vector<std::string> SynchColumns() {
    return {std::string(IS::KIVBASE_TABLE::KIVID), std::string(IS::KIVBASE_TABLE::REVISION),
            std::string(IS::KIVBASE_TABLE::CLASSNAME)};
}

}  // namespace

// Tied to the cache engine by name and not to the engine used for reads, so it is null when no
// cache is set. DbRowSynchChecker is its counterpart.
KivDbSelectCommand* KivPersistentCache::CacheRowSynchChecker() {
    if (!m_cacheRowSynchChecker && m_cacheEngine)
        m_cacheRowSynchChecker = MakePrepared(*m_cacheEngine, IS::KIVBASE,
                                              EqualsParameter(IS::KIVBASE_TABLE::KIVID, PARAM_ID), SynchColumns(), {PARAM_ID});
    return m_cacheRowSynchChecker.get();
}

// Asks the database engine even when a cache is set; falling back to the read engine would compare
// the copy with itself.
KivDbSelectCommand* KivPersistentCache::DbRowSynchChecker() {
    if (!m_dbRowSynchChecker && m_dbEngine)
        m_dbRowSynchChecker = MakePrepared(*m_dbEngine, IS::KIVBASE, EqualsParameter(IS::KIVBASE_TABLE::KIVID, PARAM_ID),
                                           SynchColumns(), {PARAM_ID});
    return m_dbRowSynchChecker.get();
}

KivDbSelectCommand* KivPersistentCache::GetRelationshipReaderCommand(KivRelationshipType& type) {
    const std::vector<std::string>& selectList = KivRelationshipTypeAccess::SelectListColumns(type);
    // A kept command serves as long as its select list equals the type's present one. If it was
    // prepared for KivId and Since and the type now also lists Note, the lists differ and a new
    // command is prepared.
    const auto found = m_relationshipReaders.find(type.Name());
    // A property saved since (here or by another user) is read once the command names it.
    if (found != m_relationshipReaders.end() && found->second->SelectList() == selectList) return found->second.get();
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (engine == nullptr) return nullptr;
    // The new command is complete before the map is touched, so if preparing fails, the earlier
    // entry stays and no empty one is added.
    CommandPtr command = MakePrepared(*engine, KivRelationshipTypeAccess::PhysicalName(type),
                                      EqualsParameter(IS::RELATIONSHIP_TABLE::KIVID, PARAM_ID), selectList, {PARAM_ID});
    CommandPtr& kept = m_relationshipReaders[type.Name()];
    // This destroys the command kept before under the name, so a pointer from an earlier call for
    // the same type must not be used any longer.
    kept = std::move(command);
    return kept.get();
}

// Runs a prepared command for one id and returns the first record, or nothing when there is none;
// further records are not read. The reader closes on return, so the command can be run again for
// the next id.
std::optional<std::vector<Value>> KivPersistentCache::RunForId(KivDbSelectCommand& command, std::int32_t id) {
    // The id is widened because MakePrepared declares its parameters as 64-bit integers.
    command.SetParameterValue(PARAM_ID, Value(static_cast<std::int64_t>(id)));
    std::unique_ptr<DbDataReader> reader = command.Execute();
    if (!reader) return std::nullopt;
    try {
        if (!reader->Read()) return std::nullopt;
        // The vector is given its full size beforehand, since GetValues fills the places it is
        // handed.
        std::vector<Value> values(static_cast<std::size_t>(reader->FieldCount()));
        reader->GetValues(values);
        return values;
    } catch (...) {
        // The failure goes to the engine the command was prepared on, which may be the cache
        // engine, and not to this object's HandleException, which knows just the database engine.
        // If that returns, the original failure is thrown on.
        command.DBEngine().HandleException(std::current_exception());
        throw;
    }
}

// ---- Reading services ---------------------------------------------------------------------------------------

std::unique_ptr<KivPersistentCacheReader> KivPersistentCache::SelectDataRows(KivTable& table,
                                                                             std::shared_ptr<KivSelectFilter> filter,
                                                                             const KivRowIdArray* rowIds,
                                                                             bool bSynchCache) {
    ThrowIfDropped();
    // Synchronizing comes before the reader is made, so that the reader sees the refreshed rows.
    // The filter is borrowed here and handed over below; the order cannot be swapped, as the
    // pointer is empty after the move.
    if (m_cacheEngine && bSynchCache) SynchronizePersistentCache(&table, rowIds, filter.get());
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (engine == nullptr) return nullptr;
    // shared_from_this requires that the table is already held by a shared pointer; otherwise it
    // throws.
    return std::make_unique<KivPersistentCacheReader>(*engine, table.shared_from_this(), std::move(filter), rowIds);
}

std::unique_ptr<KivPersistentCacheRelationshipReader> KivPersistentCache::SelectRelationshipRows(
    KivRelationshipType& type, const KivRowIdArray* relationIds, bool bSyncCache) {
    ThrowIfDropped();
    // Works like SelectDataRows: bring the copy up to date, then read. The result is null when
    // there is no engine.
    if (m_cacheEngine && bSyncCache) SynchronizePersistentCache(type, relationIds);
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (engine == nullptr) return nullptr;
    return std::make_unique<KivPersistentCacheRelationshipReader>(*engine, type.shared_from_this(), relationIds);
}

std::unique_ptr<DbDataReader> KivPersistentCache::GetDataRowReader(KivTable& table, std::int32_t rowId,
                                                                   bool bCheckDatabase) {
    ThrowIfDropped();
    static_cast<void>(bCheckDatabase);
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (engine == nullptr) return nullptr;
    return engine->GetRowViewReader(KivTableAccess::PhysicalName(table), IS::KIVBASE_TABLE::KIVID, rowId,
                                    KivTableAccess::SelectListColumns(table));
}

// Builds a row whose values sit at the positions of the table's select list, leaving columns not
// asked for at the default value. With select list KivId, Name, Age and columns KivId and Age, row
// 7 becomes (7, default, 42). Returns null when there is no engine or no such row.
std::shared_ptr<KivDirectTableRow> KivPersistentCache::ReadDataRow(KivTable& table, std::int32_t rowId,
                                                                   const std::vector<std::string>& columns) {
    // Always the whole select list: the engine keeps the first select list asked for a table's
    // row reader, and other readers of the same row rely on it.
    std::unique_ptr<DbDataReader> reader = GetDataRowReader(table, rowId, false);
    if (!reader) return nullptr;
    std::vector<Value> values(KivTableAccess::SelectListColumns(table).size());
    try {
        if (!reader->Read()) return nullptr;
        for (std::int32_t i = 0; i < reader->FieldCount(); ++i) {
            const std::string& name = reader->GetName(i);
            // Positions are looked up by name and not taken from i, because the reader's column
            // order may differ from the present select list.
            const std::int32_t position = KivTableAccess::GetSelectColumnOrdinal(table, name);
            // A column the table no longer selects has a negative position and must not be used as
            // an index.
            if (position < 0) continue;
            bool wanted = false;
            for (const std::string& column : columns) wanted = wanted || KivDatabase::CompareIdentifiers(column, name) == 0;
            if (wanted) values[static_cast<std::size_t>(position)] = reader->GetValue(i);
        }
    } catch (...) {
        // The engine cannot be null here, since the reader came from it.
        CacheDbEngineForExecute()->HandleException(std::current_exception());
        throw;
    }
    return std::make_shared<KivDirectTableRow>(table.shared_from_this(), std::move(values));
}

std::shared_ptr<KivDirectTableRow> KivPersistentCache::GetDataRow(KivTable& table, std::int32_t rowId,
                                                                  const std::vector<std::string>* selectList,
                                                                  bool bCheckDatabase) {
    ThrowIfDropped();
    std::vector<std::string> columns;
    const auto wanted = [&](const std::string& name) {
        // Unknown columns, columns still new and columns outside the select list are dropped
        // without an error. So a caller may name a column that cannot be read yet and simply get
        // no value for it.
        const KivColumn* column = table.FindColumnOrNull(name);
        if (column == nullptr || column->IsNew() || KivTableAccess::GetSelectColumnOrdinal(table, name) < 0) return;
        for (const std::string& taken : columns)
            if (KivDatabase::CompareIdentifiers(taken, name) == 0) return;
        columns.push_back(name);
    };
    if (selectList != nullptr) {
        for (const std::string& name : *selectList) wanted(name);
        // The id is added even if the caller left it out, so the row can be identified. The
        // duplicate test keeps it from appearing twice: Name, name gives Name, KivId.
        wanted(std::string(IS::KIVBASE_TABLE::KIVID));
    } else {
        for (const std::string& name : KivTableAccess::SelectListColumns(table)) wanted(name);
    }
    std::shared_ptr<KivDirectTableRow> row = ReadDataRow(table, rowId, columns);
    // A row missing from the copy may still be in the database, so it is fetched and read once
    // more. Without a cache engine the first answer came from the database and is final.
    if (!row && bCheckDatabase && m_cacheEngine) {
        SynchronizePersistentCacheRow(rowId);
        row = ReadDataRow(table, rowId, columns);
    }
    return row;
}

std::shared_ptr<KivDirectTableRow> KivPersistentCache::GetDataRow(std::int32_t rowId,
                                                                  const std::vector<std::string>* selectList,
                                                                  bool bCheckDatabase) {
    ThrowIfDropped();
    // Synchronizing comes before the class lookup, since the class name is read from the same
    // engine. The final call passes false because the work is already done.
    if (bCheckDatabase) SynchronizePersistentCacheRow(rowId);
    const std::optional<std::string> className = GetRowClassName(rowId);
    // Covers both an unknown class and a row that was not found; see GetRowClassName for the
    // difference.
    if (!className || className->empty()) return nullptr;
    const std::shared_ptr<KivTable> table = m_database.Tables().Share(*className);
    if (!table) return nullptr;
    return GetDataRow(*table, rowId, selectList, false);
}

// Gives three kinds of answer: nothing when the lookup could not be prepared or there is no
// engine, an empty text when the row was not found or has no class name, and otherwise the class
// name.
std::optional<std::string> KivPersistentCache::GetRowClassName(std::int32_t rowId) {
    ThrowIfDropped();
    KivDbSelectCommand* checker = nullptr;
    try {
        checker = RowClassChecker();
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
    if (checker == nullptr) return std::nullopt;
    std::optional<std::vector<Value>> record = RunForId(*checker, rowId);
    if (!record && m_cacheEngine) {
        SynchronizePersistentCacheRow(rowId);
        // The same prepared command is run again; it sees the new row because each run executes
        // the query afresh.
        record = RunForId(*checker, rowId);
    }
    return record && !record->empty() ? TextOf(record->front()) : std::string();
}

// Looks twice when a cache engine is set, synchronizing the row in between, so a row missing from
// the copy is not reported as absent at once.
bool KivPersistentCache::RowExists(std::int32_t rowId) {
    ThrowIfDropped();
    KivDbSelectCommand* checker = RowChecker();
    if (checker == nullptr) return false;
    if (RunForId(*checker, rowId)) return true;
    if (!m_cacheEngine) return false;
    SynchronizePersistentCacheRow(rowId);
    return RunForId(*checker, rowId).has_value();
}

// Looks once in the engine used for reads and, unlike RowExists, does not synchronize.
bool KivPersistentCache::LoadDataRow(std::int32_t rowId) {
    ThrowIfDropped();
    KivDbSelectCommand* checker = RowChecker();
    return checker != nullptr && RunForId(*checker, rowId).has_value();
}

std::unique_ptr<DbDataReader> KivPersistentCache::SelectRevisions(const KivRowIdArray& rowIds) {
    ThrowIfDropped();
    // Neither table nor filter is given, so the ids alone say which rows are to be brought up to
    // date.
    SynchronizePersistentCache(nullptr, &rowIds, nullptr);
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (engine == nullptr) return nullptr;
    // No ordering is asked for, so callers must match revisions to rows by the id column and not
    // by the order of rowIds.
    return engine->GetReader(IS::KIVBASE, IS::KIVBASE_TABLE::KIVID, &rowIds, nullptr,
                             {std::string(IS::KIVBASE_TABLE::KIVID), std::string(IS::KIVBASE_TABLE::REVISION)}, false,
                             {});
}

std::shared_ptr<KivDirectRelationship> KivPersistentCache::GetRelationship(KivRelationshipType& type,
                                                                          std::int32_t relationId,
                                                                          bool bCheckDatabase) {
    ThrowIfDropped();
    static_cast<void>(bCheckDatabase);
    KivDbSelectCommand* command = GetRelationshipReaderCommand(type);
    if (command == nullptr) return nullptr;
    std::optional<std::vector<Value>> record = RunForId(*command, relationId);
    if (!record) return nullptr;
    // The command's own select list goes along with the values, so names and values match by
    // position even if the type's list changes later.
    return std::make_shared<KivDirectRelationship>(type.shared_from_this(), command->SelectList(), std::move(*record));
}

// Pairs the adapters of both engines for one table. Either may be null: the database's without a
// database engine, the cache's without a cache engine or when that engine does not know the table.
// Other failures of the cache engine are passed on.
std::unique_ptr<KivPersistentCacheDataAdapter> KivPersistentCache::GetAdapter(const DataTable& table) {
    ThrowIfDropped();
    std::shared_ptr<Data::Client::DbDataAdapter> dbAdapter = m_dbEngine ? m_dbEngine->FindAdapter(table) : nullptr;
    std::shared_ptr<Data::Client::DbDataAdapter> cacheAdapter;
    if (m_cacheEngine) {
        try {
            cacheAdapter = m_cacheEngine->FindAdapter(table);
        } catch (const KivException& failure) {
            // A table the file does not hold yet has no adapter there.
            if (failure.ErrorCode() != KivCompletionStatus::UnregognizedTable) throw;
            Common::TraceSwallowedException();
        }
    }
    // The cache engine is handed over as a plain pointer, so the adapter does not keep it alive
    // past Dispose or SetCacheEngine.
    return std::make_unique<KivPersistentCacheDataAdapter>(std::move(dbAdapter), m_cacheEngine.get(),
                                                           std::move(cacheAdapter));
}

std::unique_ptr<KivDbSelectCommand> KivPersistentCache::CreateSelectCommandLocalCache(
    std::string_view tableName, bool bUseView, std::string_view condition, const std::vector<std::string>& selectList,
    bool bDistinct, const std::vector<KivSortItem>& orderBy) {
    ThrowIfDropped();
    KivDbEngine* engine = CacheDbEngineForExecute();
    if (engine == nullptr) return KivDbEngine::CreateSelectCommand(tableName, condition, selectList, bDistinct, orderBy);
    // The view name comes from the same engine that will run the command, so that the two agree on
    // how views are named.
    const std::string table = bUseView ? engine->MakeViewName(tableName) : std::string(tableName);
    return engine->CreateSelectCommand(table, condition, selectList, bDistinct, orderBy);
}

// Without a cache engine there is no local copy to bring up to date.
void KivPersistentCache::SynchronizePersistentCache(KivTable*, const KivRowIdArray*, const KivSelectFilter*) {}
void KivPersistentCache::SynchronizePersistentCache(KivRelationshipType&, const KivRowIdArray*) {}
void KivPersistentCache::SynchronizePersistentCacheRow(std::int32_t) {}

// ---- Deleting the rows of a dropped class --------------------------------------------------------------------

void KivPersistentCache::DeleteAllTableRows(KivTable& table) {
    ThrowIfDropped();
    const std::string physicalName = KivTableAccess::PhysicalName(table);
    // Started outside the try block: a start that fails undoes its own work, so there is nothing
    // to roll back here. From this point both engines are cleared together or rolled back
    // together.
    StartTransaction();
    try {
        if (m_dbEngine) DeleteAllTableRows(*m_dbEngine, physicalName);
        if (m_cacheEngine) DeleteAllTableRows(*m_cacheEngine, physicalName);
        CommitTransaction();
    } catch (...) {
        // The rollback has a handler of its own, so the throw below still rethrows the failure
        // that stopped the deletion.
        try {
            RollbackTransaction();
        } catch (...) {
            // The failure that stopped the deletion is the one to report.
            Common::TraceSwallowedException();
        }
        throw;
    }
}

// Works in two phases: first the ids of rows and relationships are gathered, then records are
// deleted. The order matters, because the relationships can be found just through the row
// relations, which the second phase removes. The caller provides the transaction.
void KivPersistentCache::DeleteAllTableRows(KivDbEngine& engine, std::string_view physicalTableName) {
    using Clock = std::chrono::steady_clock;
    // The same key column is used to delete from the tables of all levels, because one object has
    // the same id on each level.
    const std::string key(IS::KIVBASE_TABLE::KIVID);

    std::vector<std::int32_t> rowIds;
    {
        KivPersistentCacheCursor cursor(engine, std::string(physicalTableName), true, key, {key}, nullptr, nullptr);
        // Records whose id is not an integer are passed over. The braces close the cursor before
        // the next statement runs on the engine.
        while (cursor.Read())
            if (cursor.Values()[0].IsInteger()) rowIds.push_back(static_cast<std::int32_t>(cursor.Values()[0].GetInteger()));
    }
    const std::vector<KivRowIdArray> rowGroups = Groups(rowIds, BatchSize);

    // The relationships the rows take part in, by type.
    std::vector<std::int32_t> relationIds;
    // A relationship between two rows of this class is met once for each end. If relation 9 joins
    // rows 1 and 2, it comes up twice and the set lets it through the first time.
    std::set<std::int32_t> relationsMet;
    std::unordered_map<std::string, std::vector<std::int32_t>, Common::KivCIHash, Common::KivCIEqual> relationsByType;
    // The map has no order of its own, so this list keeps the types in the order they were met. A
    // name is added when its map entry is new, so spellings that differ just in case count as one
    // type.
    std::vector<std::string> typeOrder;
    for (const KivRowIdArray& group : rowGroups) {
        KivPersistentCacheCursor cursor(engine, std::string(IS::ROWRELATIONS), false,
                                        std::string(IS::ROWRELATIONS_TABLE::ROWID),
                                        {std::string(IS::ROWRELATIONS_TABLE::RELATIONID),
                                         std::string(IS::ROWRELATIONS_TABLE::RELATIONSHIPTYPENAME)},
                                        nullptr, &group);
        while (cursor.Read()) {
            const Value& relation = cursor.Values()[0];
            if (!relation.IsInteger()) continue;
            const auto relationId = static_cast<std::int32_t>(relation.GetInteger());
            if (!relationsMet.insert(relationId).second) continue;
            relationIds.push_back(relationId);
            const std::string typeName = TextOf(cursor.Values()[1]);
            auto [entry, added] = relationsByType.try_emplace(typeName);
            if (added) typeOrder.push_back(typeName);
            entry->second.push_back(relationId);
        }
    }

    auto start = Clock::now();
    // Runs from the class's own table up to its topmost base, so the derived part of a row goes
    // before the part it builds on.
    for (const std::string& level : LevelTables(engine, physicalTableName))
        for (const KivRowIdArray& group : rowGroups) engine.DeleteRows(level, key, &group);
    const std::int64_t deleteRows = MillisecondsSince(start);

    start = Clock::now();
    for (const KivRowIdArray& group : rowGroups) engine.DeleteRows(IS::ROWRELATIONS, IS::ROWRELATIONS_TABLE::ROWID, &group);
    const std::int64_t deleteRowRelationsByRow = MillisecondsSince(start);

    start = Clock::now();
    // The pass above removed the entries of the rows themselves; this one removes those at the
    // other end. If relation 9 joins row 1 here to row 50 of another class, the first pass deletes
    // (1, 9) and this one (50, 9).
    for (const KivRowIdArray& group : Groups(relationIds, RelationBatchSize))
        engine.DeleteRows(IS::ROWRELATIONS, IS::ROWRELATIONS_TABLE::RELATIONID, &group);
    const std::int64_t deleteRowRelations = MillisecondsSince(start);

    start = Clock::now();
    // The type list is not read from the engine when the rows had no relationships.
    if (!typeOrder.empty()) {
        const auto relationshipTables = RelationshipTables(engine);
        for (const std::string& typeName : typeOrder) {
            const auto listed = relationshipTables.find(typeName);
            // A type that is not listed, or has no physical name, is looked for under its own
            // name. Both branches are existing const strings, so the reference binds without a
            // copy.
            const std::string& table = listed != relationshipTables.end() ? listed->second : typeName;
            // A type whose table was never made holds no relationships.
            if (!engine.TableExists(table)) continue;
            // Names in typeOrder were added together with their map entry, so this lookup does not
            // create a new one.
            for (const KivRowIdArray& group : Groups(relationsByType[typeName], BatchSize))
                engine.DeleteRows(table, IS::RELATIONSHIP_TABLE::KIVID, &group);
        }
    }
    const std::int64_t deleteRelations = MillisecondsSince(start);

    // Gathering the ids is not timed. Reading the class chain counts towards DeleteRows, and
    // reading the type list and testing for tables counts towards DeleteRelations.
    KivTrace::WriteToListener("DeleteRows = " + std::to_string(deleteRows) +
                              " ms, DeleteRowRelationsByRow = " + std::to_string(deleteRowRelationsByRow) +
                              ", DeleteRowRelations = " + std::to_string(deleteRowRelations) +
                              " ms, DeleteRelations = " + std::to_string(deleteRelations) + " ms");
}

}  // namespace Veltrane::Oristal::DataObjects
