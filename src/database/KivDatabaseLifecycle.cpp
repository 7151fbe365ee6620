// The life of a database on storage: the factories, finding the engine, making the storage,
// the open step, connecting and disconnecting, the connection mode, dropping, closing, the
// transaction pass-through, property-type assemblies, attached databases and exempt classes.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <istream>
#include <sstream>
#include <thread>
#include <typeinfo>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/dbengine/KivEngineModule.h>
#include <kiv/expression/KivIdent.h>
#include <kiv/expression/KivQryValueNodes.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivTable.h>
#include <kiv/storage/KivPersistentCache.h>

#include "database/KivExportDocument.h"
#include "database/KivInformationSchema.h"
#include "database/KivPropertyTypeAssembly.h"
#include "database/KivRowRelationMap.h"
#include "database/KivTombstoneTracking.h"
#include "database/KivTransactionSteps.h"
#include "dbengine/KivXmlHelper.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipTypesAccess.h"
#include "schema/KivTablesAccess.h"
#include "storage/KivPersistentCacheAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataTable;
using Data::Value;
using DbEngine::KivConnectionMode;
using DbEngine::KivDatabaseLink;
using DbEngine::KivDbEngine;
using IS = KivInformationSchema;

namespace {

constexpr std::string_view SQLiteEngineModule = "KivSQLiteEngine.dll";
constexpr std::string_view MySqlEngineModule = "KivMySqlEngine.dll";
constexpr std::string_view DataSourceParam = "Data Source";
constexpr std::string_view TempName = "tempname";
// CreateStorage tries to connect for up to 60 seconds with a pause of one second after each
// failure, which makes about 60 tries at most when a failed try returns at once.
constexpr auto ConnectRetryTime = std::chrono::milliseconds(60000);
constexpr auto ConnectRetryPause = std::chrono::milliseconds(1000);

// Only Exclusive maps to an exclusive connection; any other mode connects as shared.
KivConnectionMode EngineMode(KivDatabaseMode mode) noexcept {
    return mode == KivDatabaseMode::Exclusive ? KivConnectionMode::Exclusive : KivConnectionMode::Shared;
}

// Call it only from inside a catch block: it takes the exception being handled as the cause, and
// outside a handler there would be none.
[[noreturn]] void Wrap(KivCompletionStatus status) {
    throw KivExceptionAccess::Create(status, std::current_exception());
}

// Runs the body; a KivException passes unchanged, any other failure becomes the status.
template <class Body>
auto Guarded(KivCompletionStatus status, Body&& body) {
    try {
        return body();
    } catch (const KivException&) {
        // This handler has to stand before the one for std::exception, so that a failure with a
        // status of its own is not covered by the general one.
        throw;
    } catch (const std::exception&) {
        Wrap(status);
    }
}

// Where a link leads, for the text of a failure to reach it: the file or server and the database
// name, as "name=value" pairs of the parameters that say so. User names and passwords stay out.
std::string StorageDescription(const KivDatabaseLink* link) {
    if (link == nullptr) return {};
    std::string description;
    // The outer loop runs over the names, so the text has a fixed order whatever the order in the
    // link. A link with Database=plan, Password=x and Server=db1 gives "Server=db1;Database=plan".
    for (std::string_view name : {"Data Source", "Server", "Port", "Database", "Initial Catalog"}) {
        for (const auto& parameter : *link) {
            // Compared as identifiers, while the text below shows the parameter's name as the link
            // spells it.
            if (KivDatabase::CompareIdentifiers(parameter->Name(), name) != 0) continue;
            if (!description.empty()) description += ';';
            description += parameter->Name() + "=" + parameter->Value().ToString();
        }
    }
    return description;
}

// The failure of reaching a database, raised again with the parameter DATABASE naming it: a
// KivException keeps its own status (a version the library does not know, a file another client
// holds) and gains the parameter; any other failure, and a failure of a type derived from
// KivException (which a copy would not keep), becomes `status` with the failure as cause. A
// failure that names the database already, or one of a link that names nothing, passes unchanged.
[[noreturn]] void ThrowNamingStorage(KivCompletionStatus status, const KivDatabaseLink* link) {
    const std::string description = StorageDescription(link);
    try {
        // Raises the exception being handled again to sort it by type, so this function may be
        // called only from within a catch block.
        throw;
    } catch (const KivException& failure) {
        if (description.empty() || failure.Parameters().Contains(KivDatabase::PARAM_DATABASE)) throw;
        // typeid on a reference yields the dynamic type, so a derived exception is recognised here
        // although the handler catches it as KivException.
        if (typeid(failure) != typeid(KivException))
            throw KivExceptionAccess::Create(
                status, std::current_exception(),
                KivExceptionParameters{{std::string(KivDatabase::PARAM_DATABASE), description}});
        // The parameters of the failure are copied one by one into a new set, because the original
        // exception is left unchanged; its inner exception is passed on as well.
        KivExceptionParameters parameters;
        for (const auto& [name, value] : failure.Parameters()) parameters.Set(name, value);
        parameters.Set(KivDatabase::PARAM_DATABASE, description);
        throw KivExceptionAccess::Create(failure.ErrorCode(), failure.InnerException(), parameters);
    } catch (const std::exception&) {
        if (description.empty()) Wrap(status);
        throw KivExceptionAccess::Create(
            status, std::current_exception(),
            KivExceptionParameters{{std::string(KivDatabase::PARAM_DATABASE), description}});
    }
}

// Runs the body of opening or creating the database the link leads to; its failure names the
// database (ThrowNamingStorage).
template <class Body>
auto NamingStorage(KivCompletionStatus status, const KivDatabaseLink* link, Body&& body) {
    // Only failures derived from std::exception are given the name; anything else passes through
    // untouched.
    try {
        return body();
    } catch (const std::exception&) {
        ThrowNamingStorage(status, link);
    }
}

// Uses the overload with an error code, so a path that cannot be examined counts as not existing
// instead of raising an exception. An empty name, which an engine without a file may give, is
// false too.
bool FileExists(const std::string& file) noexcept {
    std::error_code error;
    return !file.empty() && std::filesystem::exists(file, error);
}

}  // namespace

// Private to the factories in practice: it only sets up members and wraps the engine, and touches
// no storage. A database is usable after one of the Open steps or after AdoptDataSet.
KivDatabase::KivDatabase(std::shared_ptr<KivDbEngine> engine, bool usingPersistentCache, bool forceUsingPersistentCache,
                         bool forceDropPersistentCache, bool createFullCache)
    : m_tablecoll(this),
      m_rtypecoll(this),
      m_rowrelations(std::make_unique<KivRowRelationMap>()),
      m_bUsingLocalPersistentCache(usingPersistentCache),
      m_bForceUsingLocalCache(forceUsingPersistentCache),
      m_bForceDropPersistentCache(forceDropPersistentCache),
      m_bFullBuildOnCreate(createFullCache),
      m_tombstones(std::make_unique<KivTombstoneTracking>()),
      m_transactions(std::make_unique<KivTransactionSteps>()) {
    KivTrace::Reset();
    if (engine) {
        // The engine is handed over to the persistent cache, and both pointers then lead to that
        // same object, so all storage calls pass through the cache. Without an engine both stay
        // empty and the database lives in memory only.
        m_dbCache =
            KivPersistentCacheAccess::Make(*this, std::move(engine), usingPersistentCache, forceUsingPersistentCache,
                                           forceDropPersistentCache, createFullCache);
        m_storageEngine = m_dbCache;
    }
}

// ---- Static helpers ----------------------------------------------------------------------------------------

std::shared_ptr<KivDbEngine> KivDatabase::ResolveEngineType(std::string_view engineClass) {
    std::string module;
    if (std::optional<std::string> registered = DbEngine::KivEngineModuleLoader::RegisteredModuleFile(engineClass))
        module = std::move(*registered);
    else if (CompareIdentifiers(engineClass, SQLiteEngineClass) == 0)
        module = SQLiteEngineModule;
    else if (CompareIdentifiers(engineClass, MySqlEngineClass) == 0)
        module = MySqlEngineModule;
    std::shared_ptr<KivDbEngine> engine;
    try {
        engine = KivDbEngine::Create(module, engineClass);
    } catch (const std::exception&) {
        // Every failure to load gets the same status, with the real reason kept as its cause.
        Wrap(KivCompletionStatus::FailedToCreateDbEngine);
    }
    // A factory may also answer with no engine instead of throwing. Turning that into an exception
    // lets callers use the result without a test.
    if (!engine) throw KivExceptionAccess::Create(KivCompletionStatus::FailedToCreateDbEngine);
    return engine;
}

// Creates an engine just to ask it for the file name; nothing is connected, and the engine goes
// away on return.
std::string KivDatabase::GetDataFilename(const KivDatabaseLink* link) {
    if (link == nullptr) throw Common::ArgumentNullException("link");
    std::shared_ptr<KivDbEngine> engine = ResolveEngineType(link->DatabaseEngine());
    return engine->DatabaseFileName(link->ToDictionary());
}

// Replaces colons, backslashes and dots by underscores, so "C:\data\p.db" becomes "C__data_p_db".
// Different names can end up equal: "a.b" and "a:b" both give "a_b".
std::string KivDatabase::MakeDatabaseName(std::string_view name) {
    std::string result(name);
    std::replace_if(result.begin(), result.end(), [](char c) { return c == ':' || c == '\\' || c == '.'; }, '_');
    return result;
}

// A missing value gives empty text rather than a literal, so a caller that builds a statement has
// to expect an empty string.
std::string KivDatabase::ToSQLLiteral(const Value& value) {
    if (value.IsMissing()) return {};
    return Expression::KivQryLiteral::ToSQLLiteral(value);
}

std::string KivDatabase::ToSQLIdentifier(std::string_view name) { return Expression::KivIdent(name).ToString(); }

// ---- Factories -----------------------------------------------------------------------------------------------

std::unique_ptr<KivDatabase> KivDatabase::Create(const KivDatabaseLink* link) { return Create(link, true, false, false, false); }

// Creates the storage, opens it like an existing one, then adds the initial schema and stores it.
// The order matters: CreateStorage leaves the engine disconnected and the link taken over, and the
// schema can be defined only on the collections that Open has filled.
std::unique_ptr<KivDatabase> KivDatabase::Create(const KivDatabaseLink* link, bool usingPersistentCache,
                                                 bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                 bool createFullCache) {
    if (link == nullptr) throw Common::ArgumentNullException("link");
    return NamingStorage(KivCompletionStatus::DatabaseCreationFailed, link, [&] {
        auto database = std::unique_ptr<KivDatabase>(new KivDatabase(ResolveEngineType(link->DatabaseEngine()),
                                                                     usingPersistentCache, forceUsingPersistentCache,
                                                                     forceDropPersistentCache, createFullCache));
        database->CreateStorage(*link, DB_VERSION_CURRENT);
        database->Open(KivDatabaseMode::Shared);
        database->DefineInitialSchema();
        // Writes out the schema defined just above; until then it exists only as pending changes.
        database->AcceptChanges();
        return database;
    });
}

std::unique_ptr<KivDatabase> KivDatabase::Open(const KivDatabaseLink* link) { return Open(link, true, false, false, false); }

std::unique_ptr<KivDatabase> KivDatabase::Open(const KivDatabaseLink* link, bool usingPersistentCache,
                                               bool forceUsingPersistentCache, bool forceDropPersistentCache) {
    return Open(link, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache, false);
}

std::unique_ptr<KivDatabase> KivDatabase::Open(const KivDatabaseLink* link, bool usingPersistentCache,
                                               bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                               bool createFullCache) {
    return OpenByLink(link, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache, createFullCache);
}

// The common end of the factories that open by link or by name. The link is copied, so the caller
// may change or destroy it afterwards.
std::unique_ptr<KivDatabase> KivDatabase::OpenByLink(const KivDatabaseLink* link, bool usingPersistentCache,
                                                     bool forceUsingPersistentCache, bool forceDropPersistentCache,
                                                     bool createFullCache) {
    if (link == nullptr) throw Common::ArgumentNullException("link");
    return NamingStorage(KivCompletionStatus::FailedToOpenDatabase, link, [&] {
        auto database = std::unique_ptr<KivDatabase>(new KivDatabase(ResolveEngineType(link->DatabaseEngine()),
                                                                     usingPersistentCache, forceUsingPersistentCache,
                                                                     forceDropPersistentCache, createFullCache));
        // Has to precede Open, which takes the connection parameters and the name of the data set
        // from what TakeLink stores.
        database->TakeLink(*link);
        database->Open(KivDatabaseMode::Shared);
        return database;
    });
}

// Opens over a connection the caller already has, with all persistent cache options off. The
// takeOwnership flag goes on to the engine together with the connection.
std::unique_ptr<KivDatabase> KivDatabase::Open(const KivDatabaseLink* link,
                                               std::shared_ptr<Data::Client::DbConnection> connection,
                                               bool takeOwnership) {
    if (link == nullptr) throw Common::ArgumentNullException("link");
    return NamingStorage(KivCompletionStatus::FailedToOpenDatabase, link, [&] {
        auto database = std::unique_ptr<KivDatabase>(
            new KivDatabase(ResolveEngineType(link->DatabaseEngine()), false, false, false, false));
        database->TakeLink(*link);
        database->Open(std::move(connection), KivDatabaseMode::Shared, takeOwnership);
        return database;
    });
}

std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view name) { return Open(name, {}, {}, true, false, false, false); }

std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view name, std::string_view userId, std::string_view password) {
    return Open(name, userId, password, true, false, false, false);
}

std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view name, bool usingPersistentCache,
                                               bool forceUsingPersistentCache, bool forceDropPersistentCache) {
    return Open(name, {}, {}, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache, false);
}

std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view name, std::string_view userId, std::string_view password,
                                               bool usingPersistentCache, bool forceUsingPersistentCache,
                                               bool forceDropPersistentCache) {
    return Open(name, userId, password, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache, false);
}

// Tries the name as an SQLite data source first and as an XML link file second. A name that is
// neither fails with the error of the first attempt, since that is the more likely meaning.
std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view name, std::string_view userId, std::string_view password,
                                               bool usingPersistentCache, bool forceUsingPersistentCache,
                                               bool forceDropPersistentCache, bool createFullCache) {
    std::exception_ptr first;
    {
        // The user id and password play no part in this attempt; they are added only to a link
        // read from a file.
        KivDatabaseLink link{std::string(name)};
        link.SetDatabaseEngine(SQLiteEngineClass);
        link.Add(DataSourceParam, Value(name));
        try {
            return OpenByLink(&link, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache,
                              createFullCache);
        } catch (const std::exception&) {
            // Kept for the case that the second attempt cannot read a link either. The block ends
            // here so that its link is gone before another is read.
            first = std::current_exception();
        }
    }
    KivDatabaseLink link;
    try {
        link = KivDatabaseLink::FromXmlFile(std::string(name));
    } catch (const std::exception&) {
        // The name is no link file, so the failure that counts is that of opening it as a
        // database.
        std::rethrow_exception(first);
    }
    // Empty values are not added, so the link file's own user id and password stay in force when
    // the caller gives none.
    if (!userId.empty()) link.Add(KivDatabaseLink::UserIDParam, Value(userId));
    if (!password.empty()) link.Add(KivDatabaseLink::PasswordParam, Value(password));
    // Outside any try block: once a link file has been read, a failure to open what it leads to is
    // reported as it is, and the first failure is dropped.
    return OpenByLink(&link, usingPersistentCache, forceUsingPersistentCache, forceDropPersistentCache, createFullCache);
}

std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view connectionString,
                                               const std::vector<std::string>& assemblyFiles) {
    return Open(connectionString, assemblyFiles, true, false, false, false);
}

std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view connectionString,
                                               const std::vector<std::string>& assemblyFiles,
                                               bool usingPersistentCache, bool forceUsingPersistentCache,
                                               bool forceDropPersistentCache) {
    return Open(connectionString, assemblyFiles, usingPersistentCache, forceUsingPersistentCache,
                forceDropPersistentCache, false);
}

std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view connectionString,
                                               const std::vector<std::string>& assemblyFiles,
                                               bool usingPersistentCache, bool forceUsingPersistentCache,
                                               bool forceDropPersistentCache, bool createFullCache) {
    // The pairs of the connection string become the link's parameters; the database is named
    // after the data source alone, since the whole string may carry a password.
    const Data::Client::DbConnectionStringBuilder builder(connectionString);
    KivDatabaseLink link;
    link.SetDatabaseEngine(SQLiteEngineClass);
    // An engine named in the connection string is ignored, because these factories work with the
    // SQLite engine only.
    for (const auto& entry : builder.Entries())
        if (CompareIdentifiers(entry.Key, KivDatabaseLink::DatabaseEngineParam) != 0) link.Add(entry.Key, Value(entry.Value));
    std::string dataSource;
    // Without a Data Source entry the name stays empty, and TakeLink then uses its substitute
    // name.
    builder.TryGetValue(DataSourceParam, dataSource);
    link.SetName(dataSource);
    return NamingStorage(KivCompletionStatus::FailedToOpenDatabase, &link, [&] {
        auto database = std::unique_ptr<KivDatabase>(new KivDatabase(ResolveEngineType(SQLiteEngineClass),
                                                                     usingPersistentCache, forceUsingPersistentCache,
                                                                     forceDropPersistentCache, createFullCache));
        // The assemblies go first, so that ResolvePropertyType can already find their types while
        // the open step builds the tables.
        for (const std::string& file : assemblyFiles) database->UsingAssembly(file);
        database->TakeLink(link);
        database->Open(KivDatabaseMode::Shared);
        return database;
    });
}

// Builds a database in memory from an XML document. It has no engine, so the storage operations of
// this class do nothing on it or answer with defaults.
std::unique_ptr<KivDatabase> KivDatabase::Open(std::string_view name, std::istream& stream) {
    auto database = std::unique_ptr<KivDatabase>(new KivDatabase(nullptr, false, false, false, false));
    database->m_bUsePersistentCache = false;
    try {
        // An export carries its schema inline; anything else is read as a data set document.
        constexpr std::string_view context = "Cannot read the database from the XML stream";
        // Asks for one byte more than allowed: a document of exactly the maximum size passes,
        // while a larger one shows itself by that extra byte without being read to its end.
        const std::string document = DbEngine::Xml::ReadStream(stream, MaxXmlDocumentSize + 1);
        if (document.size() > MaxXmlDocumentSize)
            throw Common::FormatException(std::string(context) + ": the document is larger than " +
                                          std::to_string(MaxXmlDocumentSize) + " bytes.");
        const DbEngine::Xml::Element root = DbEngine::Xml::ParseDocument(document, std::string(context));
        std::unique_ptr<Data::DataSet> dataSet;
        if (ExportDocument::IsExport(root)) {
            dataSet = ExportDocument::Read(root, std::string(context));
        } else {
            dataSet = std::make_unique<Data::DataSet>();
            std::istringstream in(document);
            dataSet->ReadXml(in);
        }
        // Loaded rows would otherwise count as newly added; after this call they are the unchanged
        // starting state.
        dataSet->AcceptChanges();
        database->AdoptDataSet(std::move(dataSet), std::string(name));
    } catch (const std::exception&) {
        // Here even a KivException is wrapped, so callers see one status for any failure to read
        // the stream and find the reason in the cause.
        Wrap(KivCompletionStatus::FailedToOpenDatabase);
    }
    return database;
}

// Stores a copy of the link for later connections and failure texts. A link without a name leaves
// the database with the substitute name, so m_name is never empty after this.
void KivDatabase::TakeLink(const KivDatabaseLink& link) {
    m_dbparams = std::make_unique<KivDatabaseLink>(link.Clone());
    m_name = link.Name().empty() ? std::string(TempName) : link.Name();
}

// Adds the principal base table and the reference relationship only where they are absent, so a
// second call changes nothing.
void KivDatabase::DefineInitialSchema() {
    if (m_tablecoll.Find(KivBase) == nullptr) m_tablecoll.Add(MakePrincipalBaseTable());
    if (!m_rtypecoll.Contains(KivRelationshipType::ReferenceRelationship)) m_rtypecoll.Add(MakeReferenceRelationshipType());
}

// ---- Making the storage ----------------------------------------------------------------------------------------

void KivDatabase::CreateStorage(const KivDatabaseLink& link, std::int32_t version) {
    if (!HasEngine()) return;
    KivDbEngine& engine = *DBEngine();
    const DbEngine::KivConnectionParameters parameters = link.ToDictionary();
    // Only a database this call brought into being is removed again when a later step fails.
    std::string madeFile;
    try {
        // A data set for this call only: it describes the metadata tables to be made and carries
        // the one descriptor row.
        Data::DataSet scratch;
        CreateMetadataTables(scratch, version);
        DataTable& descriptor = scratch.Tables()[IS::DATABASE];
        // The descriptor starts with both revisions at 0 and the version that ReadStoredVersion
        // finds on the next open.
        auto row = descriptor.NewRow();
        row->SetItem(IS::DATABASE_TABLE::DBID, Value(Data::Guid::NewGuid()));
        row->SetItem(IS::DATABASE_TABLE::DBTYPE, Value(DB_TYPE_REGULAR));
        row->SetItem(IS::DATABASE_TABLE::VERSION, Value(version));
        row->SetItem(IS::DATABASE_TABLE::METADATAREVISION, Value(std::int32_t{0}));
        row->SetItem(IS::DATABASE_TABLE::DATAREVISION, Value(std::int64_t{0}));
        descriptor.Rows().Add(row);

        const std::string file = engine.DatabaseFileName(parameters);
        // Has to be asked before CreateDatabase, because afterwards a new file cannot be told from
        // an old one.
        const bool existed = FileExists(file);
        const bool attached = engine.CreateDatabase(parameters);
        // All three conditions are needed: the file was not there, the engine did not report the
        // database as attached, and the file is there now. Otherwise madeFile stays empty and the
        // cleanup drops nothing.
        if (!existed && !attached && FileExists(file)) madeFile = file;

        const auto start = std::chrono::steady_clock::now();
        // The loop ends when the engine is connected or the time is up; a failed try is traced and
        // not reported. An engine that CreateDatabase left connected skips the loop.
        while (!engine.IsConnected() && std::chrono::steady_clock::now() - start < ConnectRetryTime) {
            try {
                engine.Connect(parameters);
            } catch (const std::exception&) {
                Common::TraceSwallowedException();
                std::this_thread::sleep_for(ConnectRetryPause);
            }
        }
        if (!attached) {
            // A project database is never written over tables that are there already: a project
            // database made before, or tables of some other program.
            for (const auto& table : scratch.Tables())
                if (engine.TableExists(table->TableName()))
                    throw Common::InvalidOperationException("The storage holds a table named '" + table->TableName() +
                                                            "' already.");
            engine.StartTransaction();
            // Rolls back on any exception between here and the commit, so the tables and the
            // descriptor are stored together or not at all.
            KivScopeGuard rollback([&engine] { engine.RollbackTransaction(); });
            CreateMetadataTablesInStorage(engine, scratch);
            WriteDatabaseDescriptor(engine, scratch);
            engine.CommitTransaction();
            // Only after the commit has succeeded; from then on there is nothing left to roll
            // back.
            rollback.Dismiss();
        }
        engine.Disconnect();
    } catch (const std::exception&) {
        // Taken before the cleanup, whose own failures are only traced, so that the first failure
        // is the one reported.
        const std::exception_ptr cause = std::current_exception();
        try {
            if (!madeFile.empty()) {
                // Dropping needs a connection, and the failure may have come before there was one
                // or after it was closed.
                if (!engine.IsConnected()) engine.Connect(parameters);
                engine.DropDatabase();
            } else if (engine.IsConnected()) {
                engine.Disconnect();
            }
        } catch (...) {
            Common::TraceSwallowedException();
        }
        // This local hides the connection parameters of the same name, which the cleanup above
        // still uses. With the name of the database set here, NamingStorage lets the exception
        // pass unchanged.
        KivExceptionParameters parameters;
        if (const std::string description = StorageDescription(&link); !description.empty())
            parameters.Set(PARAM_DATABASE, description);
        throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseCreationFailed, cause, parameters);
    }
    TakeLink(link);
    m_bMetadataUpgraded = true;
}

// ---- The open step -----------------------------------------------------------------------------------------------

void KivDatabase::Open() { Open(KivDatabaseMode::Shared); }

void KivDatabase::Open(KivDatabaseMode mode) { OpenStep(mode, false); }

// Connects the engine over the given connection before the common step, which then finds it
// connected and makes no connection of its own. Unlike Open by mode, it allows the upgrade of an
// older storage.
void KivDatabase::Open(std::shared_ptr<Data::Client::DbConnection> connection, KivDatabaseMode mode, bool takeOwnership) {
    if (m_bClosed) throw KivExceptionAccess::Create(KivCompletionStatus::FailedToOpenDatabase);
    if (!HasEngine()) return;
    try {
        const DbEngine::KivConnectionParameters parameters =
            m_dbparams ? m_dbparams->ToDictionary() : DbEngine::KivConnectionParameters();
        m_revisionCommand.reset();
        DBEngine()->Connect(std::move(connection), parameters, EngineMode(mode), takeOwnership);
        // Set only once the connection stands, so a failure leaves the former mode in place.
        m_mode = mode;
    } catch (const std::exception&) {
        ThrowNamingStorage(KivCompletionStatus::FailedToOpenDatabase, m_dbparams.get());
    }
    OpenStep(mode, true);
}

// The step shared by all opens with an engine: connect if needed, load the data set, open the
// persistent cache, then tell subscribers. A closed database cannot be opened again, and one
// without an engine returns at once.
void KivDatabase::OpenStep(KivDatabaseMode mode, bool upgrade, const KivProgressCallback& progress) {
    if (m_bClosed) throw KivExceptionAccess::Create(KivCompletionStatus::FailedToOpenDatabase);
    if (!HasEngine()) return;
    try {
        if (!DBEngine()->IsConnected()) ConnectStorage(mode);
        // True if the storage was older than the current version when it was read; the persistent
        // cache is told so when it opens.
        const bool older = FillDataset(upgrade, progress);
        if (PersistentCache() != nullptr) PersistentCache()->Open(older);
        RaisePersistAction(KivDatabasePersistAction::Connected);
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        try {
            // A database that failed to open does not keep its connection. A failure of this
            // disconnect is traced only, so that it cannot hide the cause.
            if (DBEngine()->IsConnected()) DBEngine()->Disconnect();
        } catch (...) {
            Common::TraceSwallowedException();
        }
        try {
            // Raised again because ThrowNamingStorage works on the exception being handled.
            std::rethrow_exception(cause);
        } catch (const std::exception&) {
            ThrowNamingStorage(KivCompletionStatus::FailedToOpenDatabase, m_dbparams.get());
        }
    }
}

// Connects with the stored link, or with no parameters if no link was taken. It raises no event;
// callers do so once their own step is complete.
void KivDatabase::ConnectStorage(KivDatabaseMode mode) {
    const DbEngine::KivConnectionParameters parameters =
        m_dbparams ? m_dbparams->ToDictionary() : DbEngine::KivConnectionParameters();
    // A command prepared on an earlier connection is not used on this one.
    m_revisionCommand.reset();
    DBEngine()->Connect(parameters, EngineMode(mode));
    m_mode = mode;
}

// Gives the version of the storage: version 0 if there is no descriptor table or its version is
// null, and the current version if the table is there but has no row. Fills the descriptor table
// in memory on the way.
std::int32_t KivDatabase::ReadStoredVersion() {
    if (!HasEngine()) return DB_VERSION_CURRENT;
    if (!DBEngine()->TableExists(IS::DATABASE)) return DB_VERSION_0;
    DataTable& descriptor = *GetDataTable(IS::DATABASE);
    FillMetadataTable(IS::DATABASE);
    // Only the first row counts; the loop returns in its first pass.
    for (const auto& row : descriptor.Rows()) {
        const Value version = (*row)[IS::DATABASE_TABLE::VERSION];
        return version.IsNull() ? DB_VERSION_0 : version.GetInt32();
    }
    return DB_VERSION_CURRENT;
}

// Builds the whole data set from storage and puts it in place of the present one. On failure the
// previous data set comes back and the exception goes on. The result says whether the storage was
// older when the call began, even if it has been upgraded since.
bool KivDatabase::FillDataset(bool upgrade, const KivProgressCallback& progress) {
    auto dataSet = std::make_unique<Data::DataSet>(m_name);
    dataSet->BeginInit();
    // Off while the tables fill, because rows may arrive before those they refer to; it is
    // switched on again once everything is loaded.
    dataSet->SetEnforceConstraints(false);
    CreateMetadataTables(*dataSet, DB_VERSION_CURRENT);
    // Kept alive until the end, so that the handler below can put it back. On a first open it is
    // empty, and a failure then leaves the database without a data set.
    std::unique_ptr<Data::DataSet> previous = std::move(m_dataSet);
    m_dataSet = std::move(dataSet);
    // These pointers led into the data set just replaced and must not be used on the new one.
    m_attributeTable = nullptr;
    m_rowRelationsTable = nullptr;
    m_version = -1;
    bool upgrading = false;
    try {
        const std::int32_t stored = ReadStoredVersion();
        // A storage newer than this library is refused before anything is changed, and the
        // exception carries the version found. An older one is accepted even if it is not to be
        // upgraded.
        if (stored > DB_VERSION_CURRENT) {
            KivExceptionParameters parameters;
            parameters.Add(KivException::PARAM_VERSION, std::to_string(stored));
            throw KivExceptionAccess::Create(KivCompletionStatus::UnrecognizedDatabaseVersion, nullptr, parameters);
        }
        // The whole upgrade is one transaction whose last statement writes the new version.
        upgrading = upgrade && stored < DB_VERSION_CURRENT && HasEngine();
        if (upgrading) {
            StartTransaction();
            UpgradeMetadataStorage(*m_dataSet, stored, DB_VERSION_CURRENT, progress);
        }
        // The descriptor is read again after an upgrade. A read that fails (another client holds
        // the storage) fails the open: a database without its descriptor would pass for one of
        // version 0.
        m_dataSet->Tables()[IS::DATABASE].Clear();
        if (DBEngine()->TableExists(IS::DATABASE)) FillMetadataTable(IS::DATABASE);
        LoadMetadataTables();
        CreateClassTables();
        CreateRelationshipTypeTables();
        m_dataSet->EndInit();
        m_dataSet->SetEnforceConstraints(true);
        m_basetable = nullptr;
        m_version = -1;
        // Row relations and deleted relationships belonged to the data set just replaced.
        m_rowrelations->Clear();
        m_deletedRelationships.clear();
        // The collections are built from the new tables, so this has to follow the loading of
        // metadata and the making of class and relationship tables.
        KivTablesAccess::Initialize(m_tablecoll, true, false);
        KivRelationshipTypesAccess::Initialize(m_rtypecoll, true, false);
        MarkStoredTables();
        // The second half of the upgrade needs the loaded schema, while the first half had to run
        // before the metadata could be read in its current form.
        if (upgrading) {
            UpgradeDataStorage(*m_dataSet, stored, DB_VERSION_CURRENT, progress);
            WriteStoredVersion(DB_VERSION_CURRENT, progress);
            upgrading = false;
            CommitTransaction();
            // Memory is built again from the upgraded storage, exactly as a later open sees it.
            FillDataset(false);
        } else {
            TraceClassTreeFindings();
        }
        return stored < DB_VERSION_CURRENT;
    } catch (...) {
        if (upgrading) {
            try {
                RollbackTransaction();
            } catch (...) {
                // The failure that ends the upgrade is the one reported.
                Common::TraceSwallowedException();
            }
        }
        // The collections refer to the data set that failed, so they are emptied before the
        // assignment below destroys it.
        m_rtypecoll.Dispose();
        m_tablecoll.Dispose();
        m_basetable = nullptr;
        m_attributeTable = nullptr;
        m_rowRelationsTable = nullptr;
        m_dataSet = std::move(previous);
        m_version = -1;
        throw;
    }
}

// ---- Connecting, disconnecting, the mode --------------------------------------------------------------------

bool KivDatabase::IsOpen() const {
    if (m_bClosed) return false;
    return !HasEngine() || m_storageEngine->IsConnected();
}

// A database without an engine has no server to lose and answers true.
bool KivDatabase::Ping() { return !HasEngine() || DBEngine()->PingServer(); }

// Silent during destruction, when handlers would be given a database that is already being taken
// apart.
void KivDatabase::RaisePersistAction(KivDatabasePersistAction action) {
    if (m_bDestroying || !m_OnDatabasePersistAction.HasSubscribers()) return;
    KivDatabasePersistActionEventArgs args(action, nullptr, this);
    m_OnDatabasePersistAction.Raise(*this, args);
}

// Connects again after Disconnect or a lost connection, in the mode last used. The data set is
// kept as it is and not read again. Does nothing without an engine or while connected.
void KivDatabase::Connect() {
    if (!HasEngine() || DBEngine()->IsConnected()) return;
    Guarded(KivCompletionStatus::FailedToConnect, [&] {
        // A connection that was lost may have left a transaction behind; the next transaction
        // must start on the new connection, not on that one.
        if (m_transactions->IsOpen() || DBEngine()->Transaction()) {
            UndoTransactionSteps();
            DBEngine()->Disconnect();
        }
        ConnectStorage(m_mode);
        RaisePersistAction(KivDatabasePersistAction::Connected);
    });
}

void KivDatabase::Disconnect() {
    if (!HasEngine() || !DBEngine()->IsConnected()) return;
    Guarded(KivCompletionStatus::FailedToDisconnect, [&] { DisconnectStep(); });
}

// The order is fixed: subscribers and collections are told while the connection still works, then
// prepared commands are released and open transaction steps undone, and only then does the engine
// disconnect. Connect, SetMode and Drop rely on this state afterwards.
void KivDatabase::DisconnectStep() {
    if (!HasEngine()) return;
    RaisePersistAction(KivDatabasePersistAction::Disconnecting);
    KivTablesAccess::Disconnecting(m_tablecoll);
    KivRelationshipTypesAccess::Disconnecting(m_rtypecoll);
    // Prepared commands belong to the connection that goes away.
    m_tombstones->ReleaseSelectCommand();
    m_revisionCommand.reset();
    // The engine's transaction does not outlive the connection, so the changes in memory that
    // belong to it are taken back too.
    UndoTransactionSteps();
    DBEngine()->Disconnect();
    RaisePersistAction(KivDatabasePersistAction::Disconnected);
}

// Changes the mode by disconnecting and connecting again, which also ends an open transaction. The
// present mode returns before the open test, so asking for it is accepted on a disconnected
// database as well.
void KivDatabase::SetMode(KivDatabaseMode mode) {
    if (mode == m_mode) return;
    if (!IsOpen()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
    if (!HasEngine()) {
        m_mode = mode;
        return;
    }
    // ConnectStorage overwrites m_mode, so the old value is saved for the way back.
    const KivDatabaseMode previous = m_mode;
    try {
        DisconnectStep();
        ConnectStorage(mode);
        RaisePersistAction(KivDatabasePersistAction::Connected);
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        if (DBEngine()->IsConnected()) DBEngine()->Disconnect();
        // Goes back to the earlier mode, so the caller gets the exception but keeps a connected
        // database.
        ConnectStorage(previous);
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToChangeDatabaseMode, cause);
    }
}

// ---- Dropping, closing ---------------------------------------------------------------------------------------

void KivDatabase::Drop() {
    if (!m_bUsePersistentCache || m_bClosed || !HasEngine()) return;
    if (!DBEngine()->IsConnected()) throw KivExceptionAccess::Create(KivCompletionStatus::DatabaseDisconnected);
    try {
        DisconnectStep();
        // Dropping is done over an exclusive connection, which takes the place of the present one;
        // while another client holds the storage, the failure comes here and not halfway through
        // the drop.
        ConnectStorage(KivDatabaseMode::Exclusive);
        DBEngine()->DropDatabase();
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        try {
            if (DBEngine()->IsConnected()) DisconnectStep();
        } catch (...) {
            Common::TraceSwallowedException();
        }
        try {
            std::rethrow_exception(cause);
        } catch (const KivException&) {
            throw;
        } catch (const std::exception&) {
            Wrap(KivCompletionStatus::FailedToDropDatabase);
        }
    }
    // An engine may stay connected after the drop; this brings it into the same state as one that
    // disconnects by itself.
    if (DBEngine()->IsConnected()) DisconnectStep();
}

void KivDatabase::CloseStorage() noexcept {
    // Set before the disconnect, so subscribers called during it already see IsOpen answer false,
    // and an attempt to open again from there is refused.
    if (m_dataSet) m_bClosed = true;
    m_tombstones->ReleaseSelectCommand();
    m_revisionCommand.reset();
    if (!m_storageEngine) return;
    try {
        // Goes through the full step so that subscribers hear of it; a failure is traced only,
        // because closing must come to its end.
        if (m_storageEngine->IsConnected()) DisconnectStep();
    } catch (...) {
        Common::TraceSwallowedException();
    }
    m_transactions->Forget();
    // The cache is disposed while the engine pointer still holds it, and both pointers are
    // released last. A second call finds no engine and returns early.
    if (m_dbCache) m_dbCache->Dispose();
    m_storageEngine->Dispose();
    m_storageEngine.reset();
    m_dbCache.reset();
}

void KivDatabase::Dispose() noexcept {
    Close();
    KivTrace::FlushListener();
}

// ---- Transactions -----------------------------------------------------------------------------------------------

void KivDatabase::StartTransaction() {
    if (!HasEngine()) return;
    DBEngine()->StartTransaction();
    m_transactions->Begin();
}

// Without an open transaction it does nothing, so a commit after a disconnect has undone the
// transaction is harmless to the caller.
void KivDatabase::CommitTransaction() {
    if (!HasEngine() || !m_transactions->IsOpen()) return;
    // The level ends before the engine commits, and the answer says whether it was the outermost.
    // With two starts, the first commit gets false and the second true.
    const bool outermost = m_transactions->End();
    try {
        DBEngine()->CommitTransaction();
    } catch (...) {
        // A failed outermost commit ends the transaction without its work.
        if (outermost) UndoTransactionSteps();
        throw;
    }
    // Commit steps wait for the outermost commit, since until then a rollback could still take the
    // work back.
    if (outermost) m_transactions->Committed();
}

// Undo steps run only when the outermost level ends, and before the engine rolls back. An inner
// rollback leaves them registered for the level around it.
void KivDatabase::RollbackTransaction() {
    if (!HasEngine() || !m_transactions->IsOpen()) return;
    if (m_transactions->End()) UndoTransactionSteps();
    DBEngine()->RollbackTransaction();
}

// Registers a step that takes a change back. It is reached through UndoTransactionSteps: by a
// rollback, a failed outermost commit, a disconnect, or Connect after a lost connection.
void KivDatabase::OnRollback(std::function<void()> undo) {
    m_transactions->OnRollback(std::move(undo));
}

// Registers a step that has to wait until the work is stored; the outermost commit sets it off,
// never an inner one.
void KivDatabase::OnCommit(std::function<void()> step) {
    m_transactions->OnCommit(std::move(step));
}

void KivDatabase::UndoTransactionSteps() noexcept {
    m_transactions->Undo();
}

// Any failure, a KivException included, is reported with the status of compression and keeps its
// cause.
void KivDatabase::Compress() {
    if (!HasEngine()) return;
    try {
        DBEngine()->CompactDatabase({{std::string(RELATIONSHIPCOUNTER), std::string(KivID)}});
    } catch (const std::exception&) {
        Wrap(KivCompletionStatus::DatabaseCompressionFailed);
    }
}

void KivDatabase::BackupDatabase() {
    if (HasEngine()) DBEngine()->BackupDatabase();
}

Value KivDatabase::GetCurrentConnectionId() { return HasEngine() ? DBEngine()->GetCurrentConnectionId() : Value(); }

std::vector<Value> KivDatabase::GetAllActiveConnectionIds() {
    return HasEngine() ? DBEngine()->GetAllActiveConnectionIds() : std::vector<Value>();
}

// ---- Property-type assemblies --------------------------------------------------------------------------------------

void KivDatabase::UsingAssembly(std::string_view fileName) {
    if (std::find(m_assemblyFiles.begin(), m_assemblyFiles.end(), fileName) != m_assemblyFiles.end()) return;
    try {
        auto& factory = DbEngine::KivEngineModuleLoader::LoadFactory<KivPropertyTypeAssembly>(fileName);
        std::shared_ptr<KivPropertyTypeAssembly> assembly = factory.CreateEngine(KivPropertyTypeAssembly::ClassName);
        if (!assembly)
            throw Common::InvalidOperationException("The module '" + std::string(fileName) + "' holds no property types.");
        m_assemblies.push_back(std::move(assembly));
        // Recorded only after the module has been loaded, so a file that failed can be tried
        // again.
        m_assemblyFiles.emplace_back(fileName);
    } catch (const std::exception&) {
        Wrap(KivCompletionStatus::CannotUseAssembly);
    }
}

// Built-in types come first, then the assemblies in the order they were added. An assembly can
// therefore not replace a built-in type, and of two assemblies with the same name the earlier one
// wins. An unknown name gives null.
const Data::DataType* KivDatabase::ResolvePropertyType(std::string_view fullName) const noexcept {
    if (const Data::DataType* type = IS::ResolvePropertyType(fullName)) return type;
    for (const auto& assembly : m_assemblies)
        if (const Data::DataType* type = assembly->Find(fullName)) return type;
    return nullptr;
}

// ---- Attached databases, exempt classes ------------------------------------------------------------------------------

void KivDatabase::AttachDatabase(std::string_view name, KivDatabase* database) {
    for (auto& entry : m_attacheDbs)
        if (CompareIdentifiers(entry.Name, name) == 0) {
            entry.Database = database;
            return;
        }
    m_attacheDbs.push_back({std::string(name), database});
}

// Only forgets the entry; the other database is neither closed nor destroyed. An unknown name
// changes nothing.
void KivDatabase::DetachDatabase(std::string_view name) noexcept {
    std::erase_if(m_attacheDbs, [&](const AttachedDatabase& entry) { return CompareIdentifiers(entry.Name, name) == 0; });
}

// Null means an unknown name, but also a name that was attached with a null pointer.
KivDatabase* KivDatabase::GetAttachedDatabase(std::string_view name) const noexcept {
    for (const auto& entry : m_attacheDbs)
        if (CompareIdentifiers(entry.Name, name) == 0) return entry.Database;
    return nullptr;
}

std::vector<std::string> KivDatabase::GetAttachedDatabaseNames() const {
    std::vector<std::string> names;
    for (const auto& entry : m_attacheDbs) names.push_back(entry.Name);
    return names;
}

// Tests first, so a class stands in the list once however often it is added, in the spelling of
// the first call.
void KivDatabase::ExemptTableFromRelationships(std::string_view className) {
    if (!IsTableExempt(className)) m_exemptTables.emplace_back(className);
}

bool KivDatabase::IsTableExempt(std::string_view className) const noexcept {
    return std::any_of(m_exemptTables.begin(), m_exemptTables.end(),
                       [&](const std::string& name) { return CompareIdentifiers(name, className) == 0; });
}

std::vector<std::string> KivDatabase::ExemptTables() const { return m_exemptTables; }

// Matches names in the same way as IsTableExempt, so whatever that reports as exempt can be
// removed here in any spelling it accepts.
void KivDatabase::RemoveFromExempt(std::string_view className) noexcept {
    std::erase_if(m_exemptTables, [&](const std::string& name) { return CompareIdentifiers(name, className) == 0; });
}

}  // namespace Veltrane::Oristal::DataObjects
