// The life of a project database on a SQLite file: creating, opening by link, by name (with the
// fall-back to a link file), by connection string and from XML; connecting, disconnecting, the
// connection mode, closing and dropping; the version check; and what failures leave behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivTable.h>
#include <kiv/storage/KivPersistentCache.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "database/ProjectDatabaseSupport.h"
#include "support/KivStatus.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
namespace D = Veltrane::Oristal::Data;
using DO::KivCompletionStatus;
using DO::KivDatabaseMode;
using DO::KivDatabasePersistAction;

using KivTest::StatusOf;
using KivTest::TempDir;

// Keeps the actions in the order they were raised, repeats included, so a test can compare the
// whole sequence and notice an event too many as well as one missing.
struct PersistLog {
    std::vector<KivDatabasePersistAction> Actions;
    void Attach(DO::KivDatabase& db) {
        db.DatabasePersistActionOccurred().Subscribe(
            [this](DO::KivDatabase&, DO::KivDatabasePersistActionEventArgs& args) {
                Actions.push_back(args.Action());
            });
    }
};

// Derives the class from KivBase, so the database must already hold that table. A test that looks
// for the class after reopening the file calls AcceptChanges first. On a storage with an older
// version this throws OlderDatabaseVersion and the class does not join the tables.
void AddClass(DO::KivDatabase& db, const std::string& name) {
    auto table = std::make_shared<DO::KivTable>(name, &db.Tables()["KivBase"], false);
    table->Columns().Add(std::make_shared<DO::KivColumn>("Bore", D::DataType::Of(D::ValueKind::Int32), 0));
    db.Tables().Add(table);
}

// Sets the stored descriptor's version, as an older or newer program would have left it.
void StoreVersion(const KivTest::ProjectFiles& files, std::int32_t version) {
    // Works through a bare engine because a KivDatabase checks the version when it opens and would
    // get in the way of planting an unsuitable one. No database object learns of the change, so a
    // test has to open the file again to see it.
    auto engine = DO::DbEngine::KivDbEngine::Create("KivSQLiteEngine.dll", DO::KivDatabase::SQLiteEngineClass);
    engine->Connect(files.Link().ToDictionary());
    engine->UpdateRows(DO::KivInformationSchema::DATABASE, {{"Version", D::Value(version)}}, "");
    engine->Disconnect();
}

TEST(KivDatabaseLifecycle, ANewDatabaseHoldsItsDescriptorBaseClassAndReferenceRelationship) {
    KivTest::ProjectFiles files;
    auto db = files.Create();
    EXPECT_TRUE(std::filesystem::exists(files.File()));
    EXPECT_TRUE(db->IsOpen());
    EXPECT_TRUE(db->Ping());
    EXPECT_EQ(db->Name(), "project.kdb");
    EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
    EXPECT_EQ(db->DbType(), "Regular");
    EXPECT_NE(db->DbId(), D::Guid());
    EXPECT_TRUE(KivDatabaseAccess::MetadataUpgraded(*db));
    DO::KivTable& base = db->Tables()["KivBase"];
    EXPECT_TRUE(base.IsAbstract());
    EXPECT_EQ(base.Columns().Count(), 6);
    EXPECT_TRUE(db->RelationshipTypes().Contains("ReferenceRelationship"));
    // Creating the database has already stored its own metadata, so a new one starts with nothing
    // pending.
    EXPECT_FALSE(db->HasChanges());
    // Id and revision are read before Close and compared after reopening, which shows that they
    // come from the file and were not made anew.
    const D::Guid id = db->DbId();
    const std::int32_t revision = db->SchemaRevision();
    db->Close();

    auto link = files.Link();
    // The name travels with the link and not with the file: after this call the same file opens
    // under the name tempname, while id and revision stay as they were.
    link.SetName("");
    auto reopened = DO::KivDatabase::Open(&link);
    EXPECT_EQ(reopened->Name(), "tempname");
    EXPECT_EQ(reopened->DbId(), id);
    EXPECT_EQ(reopened->SchemaRevision(), revision);
    EXPECT_EQ(reopened->Mode(), KivDatabaseMode::Shared);
}

TEST(KivDatabaseLifecycle, ConnectDisconnectAndCloseRaiseTheirEventsAndKeepOrReleaseMemory) {
    KivTest::ProjectFiles files;
    auto db = files.Create();
    AddClass(*db, "Valve");
    db->AcceptChanges();
    PersistLog log;
    // Attached only after the class is saved, so the log starts empty and holds nothing from
    // creation or from AcceptChanges.
    log.Attach(*db);

    db->Disconnect();
    EXPECT_FALSE(db->IsOpen());
    EXPECT_TRUE(db->Tables().Contains("Valve"));  // memory stays
    db->Disconnect();                             // nothing more to do
    db->Connect();
    EXPECT_TRUE(db->IsOpen());
    // Two Disconnect calls and one Connect give three entries: the first Disconnect raises a pair,
    // the second raises nothing because the connection is already gone, and Connect raises a
    // single event once it is done.
    EXPECT_EQ(log.Actions, (std::vector{KivDatabasePersistAction::Disconnecting, KivDatabasePersistAction::Disconnected,
                                        KivDatabasePersistAction::Connected}));

    db->Close();
    EXPECT_TRUE(db->IsDisposed());
    EXPECT_FALSE(db->IsOpen());
    // Close releases the memory that Disconnect kept, so asking for a metadata table now fails
    // with NotInitialized. Compare the Valve lookup above, which still worked while disconnected.
    EXPECT_EQ(StatusOf([&] { KivDatabaseAccess::GetDataTable(*db, "KivTables"); }),
              KivCompletionStatus::NotInitialized);
    EXPECT_EQ(StatusOf([&] { db->Open(); }), KivCompletionStatus::FailedToOpenDatabase);
    // On a closed database these three calls return without an error, unlike Open just before.
    // Drop must also leave the file alone, which the last check confirms.
    db->Connect();
    db->Disconnect();
    db->Drop();
    EXPECT_TRUE(std::filesystem::exists(files.File()));
}

// A connection lost in the middle of a transaction: connecting again starts afresh, and the next
// schema save is accepted in memory once it has committed.
TEST(KivDatabaseLifecycle, ConnectingAfterALostConnectionLeavesNoTransactionBehind) {
    KivTest::ProjectFiles files;
    auto db = files.Create();
    AddClass(*db, "Valve");
    db->AcceptChanges();
    db->StartTransaction();
    // Closes the connection underneath the database, past its own Disconnect, so nothing has ended
    // the transaction that was just started.
    db->DBEngine()->Connection()->Close();
    EXPECT_FALSE(db->IsOpen());
    db->Connect();
    EXPECT_TRUE(db->IsOpen());
    // The level must be back at 0. A leftover level of 1 would make the next save look nested
    // inside a transaction that no longer exists, and its changes would not count as committed.
    EXPECT_EQ(db->DBEngine()->TransactionLevel(), 0);
    // DropTable saves by itself: there is no AcceptChanges here, yet nothing is pending afterwards
    // and the transaction level is 0 again.
    db->DropTable("Valve");
    EXPECT_FALSE(db->HasChanges());
    EXPECT_EQ(db->DBEngine()->TransactionLevel(), 0);
    db->Close();
    // A second database object reads the file, so this proves that the drop was committed to
    // storage and not just made in memory.
    EXPECT_FALSE(files.Open()->Tables().Contains("Valve"));
}

TEST(KivDatabaseLifecycle, DropRemovesTheFileOnlyFromAConnectedDatabase) {
    KivTest::ProjectFiles files;
    auto db = files.Create();
    db->Disconnect();
    // A disconnected database refuses to drop with an error, whereas a closed one ignores the
    // call. The file survives in both cases.
    EXPECT_EQ(StatusOf([&] { db->Drop(); }), KivCompletionStatus::DatabaseDisconnected);
    EXPECT_TRUE(std::filesystem::exists(files.File()));
    db->Connect();
    db->Drop();
    EXPECT_FALSE(std::filesystem::exists(files.File()));
    EXPECT_FALSE(db->IsOpen());
}

// A dropped database holds no engine: opening, connecting, selecting, adding and accepting fail
// with DatabaseDoesNotExist naming it, and none of them makes the file again.
TEST(KivDatabaseLifecycle, ADroppedDatabaseHoldsNoEngineAndEveryLaterUseFails) {
    KivTest::ProjectFiles files;
    auto db = files.Create();
    AddClass(*db, "Valve");
    db->AcceptChanges();
    // The row is added while the file still exists and is not accepted before the drop, so the
    // database goes into the failing calls with work that was never confirmed.
    auto valve = db->Tables()["Valve"].NewRow();
    db->Tables()["Valve"].Rows().Add(valve);
    db->Drop();
    ASSERT_FALSE(std::filesystem::exists(files.File()));
    EXPECT_FALSE(KivDatabaseAccess::PersistentCache(*db)->HasEngine());
    EXPECT_FALSE(db->IsOpen());
    // The calls are stored and not run here. They capture db by reference and run one after
    // another on the same dropped object, so each also shows that the failure before it left the
    // state unchanged.
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"Open", [&] { db->Open(); }},
        {"Connect", [&] { db->Connect(); }},
        {"Select", [&] { db->Tables()["Valve"].Select(); }},
        {"Add", [&] { db->Tables()["Valve"].Rows().Add(db->Tables()["Valve"].NewRow()); }},
        {"AcceptChanges", [&] { db->AcceptChanges(); }},
        {"StartTransaction", [&] { db->StartTransaction(); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        const DO::KivException failure = KivTest::Failure(use);
        const std::string why = failure.what();
        EXPECT_NE(why.find("DatabaseDoesNotExist"), std::string::npos) << why;
        EXPECT_NE(why.find(db->Name()), std::string::npos) << why;
        // Checked after every call, because SQLite by default creates a missing file when it is
        // asked to open one. A single stray reconnect would bring back an empty database.
        EXPECT_FALSE(std::filesystem::exists(files.File()));
    }
    // Ending the use of a dropped database stays allowed: neither call throws, and neither makes
    // the file again.
    db->Disconnect();
    db->Close();
    EXPECT_FALSE(std::filesystem::exists(files.File()));
}

TEST(KivDatabaseLifecycle, ExclusiveModeKeepsOthersOutAndAFailedChangeKeepsThePreviousMode) {
    KivTest::ProjectFiles files;
    auto first = files.Create();
    PersistLog log;
    log.Attach(*first);
    first->SetMode(KivDatabaseMode::Exclusive);
    EXPECT_EQ(first->Mode(), KivDatabaseMode::Exclusive);
    // The mode belongs to the connection, so changing it means disconnecting and connecting again.
    // Listeners see the same three events as for an explicit Disconnect and Connect.
    EXPECT_EQ(log.Actions, (std::vector{KivDatabasePersistAction::Disconnecting, KivDatabasePersistAction::Disconnected,
                                        KivDatabasePersistAction::Connected}));
    EXPECT_EQ(StatusOf([&] { files.Open(); }), KivCompletionStatus::DatabaseAlreadyOpenedInExclusiveMode);

    // Going back to Shared lets a second database open the same file, which was refused a moment
    // ago.
    first->SetMode(KivDatabaseMode::Shared);
    auto second = files.Open();
    second->StartTransaction();  // holds the write lock
    // Exclusive access cannot be had while the second database holds its lock. By then the first
    // has to give up its old connection, so the failure must also restore the previous mode and
    // connect again.
    EXPECT_EQ(StatusOf([&] { first->SetMode(KivDatabaseMode::Exclusive); }),
              KivCompletionStatus::FailedToChangeDatabaseMode);
    // The lock is released before the first database is checked, since saving the new class below
    // needs to write.
    second->RollbackTransaction();
    EXPECT_EQ(first->Mode(), KivDatabaseMode::Shared);
    EXPECT_TRUE(first->IsOpen());
    // Saving a class proves that the restored connection can really write, which Mode and IsOpen
    // alone would not show.
    AddClass(*first, "StillWorks");
    first->AcceptChanges();

    first->Disconnect();
    // The comparison with the current mode comes before the check for a connection. Asking for
    // Shared while disconnected therefore passes, and asking for Exclusive on the next line fails.
    first->SetMode(KivDatabaseMode::Shared);  // its current mode: nothing happens
    EXPECT_EQ(StatusOf([&] { first->SetMode(KivDatabaseMode::Exclusive); }), KivCompletionStatus::DatabaseDisconnected);
}

TEST(KivDatabaseLifecycle, ANewerStorageIsRefusedAndAnOlderOneIsReadOnly) {
    KivTest::ProjectFiles files;
    // The returned database is not kept, so it is destroyed at the end of this statement, before
    // StoreVersion connects to the same file.
    files.Create();
    StoreVersion(files, 3);
    try {
        files.Open();
        FAIL() << "a newer storage opened";
    } catch (const DO::KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::UnrecognizedDatabaseVersion);
        // The exception carries the version found in the file, as text, so a caller can tell the
        // user which version was met.
        EXPECT_EQ(failure.Parameters()[DO::KivException::PARAM_VERSION], "3");
    }

    // Version 1 is below the current one. Opening succeeds and the tables can be read; the refusal
    // comes only when something is to be changed.
    StoreVersion(files, 1);
    auto db = files.Open();
    EXPECT_EQ(db->Version(), 1);
    EXPECT_TRUE(db->Tables().Contains("KivBase"));
    try {
        AddClass(*db, "Valve");
        FAIL() << "an older storage took a new class";
    } catch (const DO::KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::OlderDatabaseVersion);
        EXPECT_EQ(failure.Parameters()[DO::KivException::PARAM_VERSION], "1");
    }
    // The refusal must come before the table joins the collection, otherwise memory would show a
    // class that the file can never receive.
    EXPECT_FALSE(db->Tables().Contains("Valve"));
    // The upgrade finds everything of version 2 there already and writes only the version.
    db->Upgrade();
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
    // The same object that refused the class before the upgrade takes it now, so no reopening is
    // needed.
    AddClass(*db, "Valve");
    EXPECT_TRUE(db->Tables().Contains("Valve"));
    db->Close();

    // The first layout had no descriptor at all.
    {
        auto engine = DO::DbEngine::KivDbEngine::Create("KivSQLiteEngine.dll", DO::KivDatabase::SQLiteEngineClass);
        engine->Connect(files.Link().ToDictionary());
        engine->DropTable(DO::KivInformationSchema::DATABASE);
        engine->Disconnect();
    }
    auto first = files.Open();
    // A missing descriptor table is not an error: it is read as DB_VERSION_0, and the database
    // opens under the same limits as any older storage.
    EXPECT_EQ(first->Version(), DO::KivDatabase::DB_VERSION_0);
    EXPECT_EQ(first->DbId(), D::Guid());
    EXPECT_EQ(StatusOf([&] { AddClass(*first, "Valve"); }), KivCompletionStatus::OlderDatabaseVersion);
}

TEST(KivDatabaseLifecycle, OpeningByNameFallsBackToALinkFile) {
    KivTest::ProjectFiles files;
    files.Create();
    const auto linkFile = files.Dir().Path() / "project.klink";
    files.Link().ToXmlFile(linkFile.string(), false);

    auto direct = DO::KivDatabase::Open(files.File().string());
    EXPECT_TRUE(direct->Tables().Contains("KivBase"));
    direct->Close();

    auto linked = DO::KivDatabase::Open(linkFile.string(), "engineer", "");
    EXPECT_TRUE(linked->Tables().Contains("KivBase"));
    // The user name given to Open ends up in the link of the opened database, also when the first
    // argument was a link file and not the database itself.
    EXPECT_EQ(linked->GetDatabaseLink()->GetParameter(DO::DbEngine::KivDatabaseLink::UserIDParam),
              D::Value("engineer"));
    linked->Close();

    // A file that is neither: the failure of opening it as a database is the one reported.
    const auto neither = files.Dir().Path() / "notes.txt";
    TempDir::WriteFile(neither, "just some text");
    EXPECT_EQ(StatusOf([&] { DO::KivDatabase::Open(neither.string()); }), KivCompletionStatus::FailedToOpenDatabase);
}

// A trace sink that keeps every line.
class KeptLines : public DO::KivTraceSink {
public:
    // Copies the text, since a string_view is not sure to be valid once the call has returned.
    void WriteLine(std::string_view text) override { Lines.emplace_back(text); }
    void Flush() override {}
    std::vector<std::string> Lines;
};

TEST(KivDatabaseLifecycle, AConnectionStringNamesTheDatabaseAfterItsDataSourceAndThePasswordIsShownNowhere) {
    KivTest::ProjectFiles files;
    files.Create();
    auto sink = std::make_shared<KeptLines>();
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1", 1);
    const std::string secret = "S3cr3t-Pa55";
    {
        auto db = DO::KivDatabase::Open("Data Source=" + files.File().string() + ";Password=" + secret, {});
        // A connection string carries no separate name, so the data source, here the full path,
        // serves as the name. The password is no part of it.
        EXPECT_EQ(db->Name(), files.File().string());
        // The steps from here to the filtered Select change the schema, insert, save and query, so
        // that many kinds of trace line are written and can be searched for the password.
        AddClass(*db, "Valve");
        auto row = db->Tables()["Valve"].NewRow();
        db->Tables()["Valve"].Rows().Add(row);
        db->AcceptChanges();
        db->Tables()["Valve"].Select("Bore = 1");
    }
    std::string messages;
    try {
        DO::KivDatabase::Open(
            "Data Source=" + (files.Dir().Path() / "missing" / "x.kdb").string() + ";Password=" + secret, {});
        // ADD_FAILURE and not FAIL, because FAIL would return from the test and leave the
        // environment variable and the sink in place for the tests that follow.
        ADD_FAILURE() << "a missing file opened";
    } catch (...) {
        messages = KivTest::Describe(std::current_exception());
    }
    try {
        // The second way in: the password comes as an argument of its own, not inside a connection
        // string, and must stay out of that failure too.
        DO::KivDatabase::Open((files.Dir().Path() / "missing.kdb").string(), "engineer", secret);
        ADD_FAILURE() << "a missing file opened";
    } catch (...) {
        messages += KivTest::Describe(std::current_exception());
    }
    ::unsetenv("KIV_TRACE_SWITCHES");
    // Reads the switches again now that the variable is gone. Without it tracing would stay on for
    // later tests until another database is constructed.
    DO::KivTrace::Reset();
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
    // Guards the loop below, which would pass without checking anything if tracing had been off.
    EXPECT_FALSE(sink->Lines.empty());
    for (const std::string& line : sink->Lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_FALSE(messages.empty());
    EXPECT_EQ(messages.find(secret), std::string::npos) << messages;
}

// The diagnostics of a database: every construction, the one without engine too, reads the
// switches afresh, and the database's lines carry its name.
TEST(KivDatabaseLifecycle, EveryDatabaseReadsTheTraceSwitchesAfreshAndNamesItselfInItsLines) {
    auto sink = std::make_shared<KeptLines>();
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1", 1);
    auto db = DO::KivDatabase::CreateInMemory("Plant");
    EXPECT_TRUE(DO::KivDatabase::IsBooleanSwitchOn());
    db->WriteToDatabaseListener("hello");
    // Only the first switch is on at this point, so the exception is dropped. Exceptions need the
    // second switch as well.
    db->WriteExceptionToListener(std::runtime_error("not shown"));
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1", 1);
    auto other = DO::KivDatabase::CreateInMemory("Other");
    other->WriteExceptionToListener(std::runtime_error("boom"));
    DO::KivDatabase::WriteToListener("plain");
    DO::KivDatabase::FlushListener();
    ::unsetenv("KIV_TRACE_SWITCHES");
    // Constructing this database is what turns tracing off again, so the test needs no call to
    // Reset.
    auto quiet = DO::KivDatabase::CreateInMemory("Quiet");
    EXPECT_FALSE(DO::KivDatabase::IsBooleanSwitchOn());
    quiet->WriteToDatabaseListener("not written");
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
    // Five writes lead to three lines: the first exception and the last message were switched off.
    // The static WriteToListener belongs to no database, so its line has no name in front.
    EXPECT_EQ(sink->Lines, (std::vector<std::string>{"Plant: hello", "Other: Exception <boom>", "plain"}));
}

TEST(KivDatabaseLifecycle, ADatabaseReadFromXmlLivesInMemoryWithCountersFromItsRows) {
    KivTest::ProjectFiles files;
    std::stringstream document;
    {
        auto db = files.Create();
        auto tank = std::make_shared<DO::KivTable>("Tank", &db->Tables()["KivBase"], false);
        tank->Columns().Add(std::make_shared<DO::KivColumn>("Number", D::DataType::Of(D::ValueKind::Int32), true));
        db->Tables().Add(tank);
        for (int i = 0; i < 3; ++i) tank->Rows().Add(tank->NewRow());
        db->AcceptChanges();
        // Brings the rows into the data set first, because the document is written from the data
        // set alone.
        tank->Select();
        KivDatabaseAccess::GetDataSet(*db)->WriteXml(document);
    }
    auto db = DO::KivDatabase::Open("snapshot", document);
    EXPECT_EQ(db->Name(), "snapshot");
    EXPECT_FALSE(KivDatabaseAccess::HasEngine(*db));
    EXPECT_FALSE(db->UsingPersistentCache());
    // Without an engine there is no connection to lose, so a database that lives in memory counts
    // as open and answers Ping.
    EXPECT_TRUE(db->IsOpen());
    EXPECT_TRUE(db->Ping());
    ASSERT_TRUE(db->Tables().Contains("Tank"));
    EXPECT_EQ(db->Tables()["Tank"].Select().size(), 3u);
    // The three rows used the numbers 1 to 3, so the counter goes on with 4. Taking 4 moves it on,
    // and the current value is then 5, the number the next call would hand out.
    EXPECT_EQ(KivDatabaseAccess::GetNextCounterValue(*db, "Tank", "Number"), 4);
    EXPECT_EQ(KivDatabaseAccess::GetCurrentCounterValue(*db, "Tank", "Number"), 5);
    // A counter that did not come with the document cannot be started here, and the request fails
    // instead of returning a first value.
    EXPECT_EQ(StatusOf([&] { KivDatabaseAccess::GetNextCounterValue(*db, "Nothing", "Number"); }),
              KivCompletionStatus::ReadOnlyDatabase);
    db->Drop();  // nothing to drop without an engine

    std::stringstream broken("<not a data set");
    EXPECT_EQ(StatusOf([&] { DO::KivDatabase::Open("broken", broken); }), KivCompletionStatus::FailedToOpenDatabase);
}

TEST(KivDatabaseLifecycle, FailedCreationLeavesAnExistingFileAndLeavesNoNewOne) {
    KivTest::ProjectFiles files;
    {
        auto db = files.Create();
        AddClass(*db, "Valve");
        db->AcceptChanges();
    }
    // Creating over an existing file fails, and the cleanup after that failure must not delete a
    // file that this call did not make. Finding Valve after reopening shows that the content is
    // untouched too.
    EXPECT_EQ(StatusOf([&] { files.Create(); }), KivCompletionStatus::DatabaseCreationFailed);
    auto existing = files.Open();
    EXPECT_TRUE(existing->Tables().Contains("Valve"));
    existing->Close();

    // A file of another program that holds a table of a metadata table's name is left alone.
    {
        auto engine = DO::DbEngine::KivDbEngine::Create("KivSQLiteEngine.dll", DO::KivDatabase::SQLiteEngineClass);
        const auto link = files.Link("other.kdb");
        engine->CreateDatabase(link.ToDictionary());
        engine->Connect(link.ToDictionary());
        engine->CreateCommand("create table KivTombstone (Note text)")->ExecuteNonQuery();
        // The engine lets go of the file before Create tries it, so the failure comes from the
        // table name that is already taken and not from an open connection.
        engine->Disconnect();
        EXPECT_EQ(StatusOf([&] { DO::KivDatabase::Create(&link); }), KivCompletionStatus::DatabaseCreationFailed);
        engine->Connect(link.ToDictionary());
        EXPECT_TRUE(engine->TableExists("KivTombstone"));
        // Nothing of the half-made metadata may stay behind: the foreign table is still there and
        // no descriptor table has joined it.
        EXPECT_FALSE(engine->TableExists("KivDatabase"));
        engine->Disconnect();
    }

    const auto nowhere = files.Dir().Path() / "no-such-dir";
    auto link = files.Link();
    link.SetParameter("Data Source", D::Value((nowhere / "x.kdb").string()));
    EXPECT_EQ(StatusOf([&] { DO::KivDatabase::Create(&link); }), KivCompletionStatus::DatabaseCreationFailed);
    // Create does not make missing folders on the way to its file.
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    DO::DbEngine::KivDatabaseLink unknown;
    unknown.SetDatabaseEngine("No.Such.Engine");
    // Finding the engine comes before any work on a file and has its own status, distinct from
    // DatabaseCreationFailed.
    EXPECT_EQ(StatusOf([&] { DO::KivDatabase::Create(&unknown); }), KivCompletionStatus::FailedToCreateDbEngine);
    EXPECT_THROW(DO::KivDatabase::Create(nullptr), std::exception);
}

TEST(KivDatabaseLifecycle, AttachedDatabasesAndExemptClassesAreNamedWithoutRegardToCase) {
    auto db = DO::KivDatabase::CreateInMemory("host");
    auto other = DO::KivDatabase::CreateInMemory("other");
    db->AttachDatabase("Catalog", other.get());
    EXPECT_EQ(db->GetAttachedDatabase("CATALOG"), other.get());
    // Attaching under a name that differs only in case replaces the database but keeps the first
    // spelling: one entry, still listed as Catalog, now leading to db itself.
    db->AttachDatabase("catalog", db.get());
    EXPECT_EQ(db->GetAttachedDatabaseNames(), std::vector<std::string>{"Catalog"});
    EXPECT_EQ(db->GetAttachedDatabase("Catalog"), db.get());
    // Detaching a name that was never attached is ignored.
    db->DetachDatabase("nothing");
    db->DetachDatabase("CaTaLoG");
    EXPECT_EQ(db->GetAttachedDatabase("Catalog"), nullptr);

    db->ExemptTableFromRelationships("Pump");
    db->ExemptTableFromRelationships("PUMP");
    EXPECT_TRUE(db->IsTableExempt("pump"));
    // Both spellings count as one entry, so a single removal is enough to end the exemption.
    EXPECT_EQ(db->ExemptTables().size(), 1u);
    db->RemoveFromExempt("Pump");
    EXPECT_FALSE(db->IsTableExempt("Pump"));

    // Colon, backslash and dot each become one underscore, so the colon and backslash after the
    // drive letter give two in a row.
    EXPECT_EQ(DO::KivDatabase::MakeDatabaseName("C:\\data\\plant.kdb"), "C__data_plant_kdb");
    EXPECT_EQ(DO::KivDatabase::ToSQLIdentifier("Tag"), "Tag");
    // Quotes are added only where the name needs them, here for the blank; a plain name such as
    // Tag passes unchanged.
    EXPECT_EQ(DO::KivDatabase::ToSQLIdentifier("two words"), "\"two words\"");
    EXPECT_EQ(DO::KivDatabase::ToSQLLiteral(D::Value()), "");
    // The quote inside the text is doubled, as SQL requires, so it does not end the literal early.
    EXPECT_EQ(DO::KivDatabase::ToSQLLiteral(D::Value("it's")), "'it''s'");
}

}  // namespace
