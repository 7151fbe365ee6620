// The SQL Server engine through the exact SQL it sends: a recording client stands in for the
// server (no SQL Server runs here), records every command and answers from a script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/Constraints.h>
#include <kiv/data/DataColumn.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbengine/KivCounter.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/expression/KivQryProduction.h>
#include <kiv/expression/KivQryValueNodes.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/foundation/KivRowIdArray.h>

#include "dbengine/KivMsSQLDbEngine.h"
#include "dbengine/KivMsSQLFormatter.h"
#include "dbengine/MsSQLRecordingClient.h"
#include "support/KivEngineTestSupport.h"
#include "support/KivStatus.h"

using namespace KivEngineTest;
using namespace KivMsSQLTest;
namespace Expr = Veltrane::Oristal::DataObjects::Expression;
using DO::KivCompletionStatus;
using DO::KivException;
using DO::KivRowIdArray;
using DO::KivSortItem;
using DO::ListSortDirection;
using Eng::KivMsSQLDbEngine;
using KivTest::StatusOf;
using Veltrane::Oristal::Data::Guid;

namespace {

using Params = std::vector<std::pair<std::string, Value>>;

// Adds the entries in the order given; the names are passed on exactly as spelled, which matters
// to the tests on letter case.
Eng::KivConnectionParameters ParametersOf(const std::vector<std::pair<std::string, Value>>& entries) {
    Eng::KivConnectionParameters parameters;
    for (const auto& [name, value] : entries) parameters.Add(name, value);
    return parameters;
}


std::string Param(const Recorded& statement, std::string_view name) {
    for (const auto& [key, value] : statement.Parameters)
        if (key == name) return value.IsNull() ? "NULL" : value.ToString();
    return "<none>";
}

// A connection string's keywords and values, in keyword order.
std::map<std::string, std::string> Pairs(const std::string& connectionString) {
    // The map sorts by keyword, so two connection strings compare equal whatever order their parts
    // were written in.
    std::map<std::string, std::string> pairs;
    const Client::DbConnectionStringBuilder builder(connectionString);
    for (const auto& entry : builder.Entries()) pairs[entry.Key] = entry.Value;
    return pairs;
}

// Tells existence queries from statements that do work. The first prefix covers both the object_id
// call for tables and views and the query on sys.columns, the second the index query. The
// comparison heeds letter case, so a changed spelling in the engine would make lookups show up in
// Changes().
bool IsLookup(const std::string& text) {
    return text.rfind("select object_id", 0) == 0 || text.rfind("SELECT 1 FROM sys.indexes", 0) == 0;
}

// Joins an engine to a recording client and keeps a small model of the server in m_existing. Tests
// add keys to it to pretend that objects exist, script other results with Answer, and compare the
// recorded statements. Usually Connect comes first.
class MsSQLEngine : public ::testing::Test {
protected:
    MsSQLEngine() : m_log(std::make_shared<Log>()), m_engine(std::make_shared<RecordingClient>(m_log)) {
        // Object lookups answer from m_existing: "[dbo].[T]:U" (table), ":V" (view),
        // "[dbo].[T].Column" (column), "[dbo].[T]#Index" (index).
        m_log->Responder = [this](const Recorded& statement) -> std::optional<KivMsSQLTest::Answer> {
            // Creation is noted before the lookup check, so an existence query that follows a
            // create statement already finds the new object.
            NoteCreated(statement.Text);
            // Only existence queries are answered here. The others, such as counts and counter
            // reservations, get their results from what a test scripts.
            if (!IsLookup(statement.Text)) return std::nullopt;
            std::string key = Param(statement, "@KivObjectName");
            // The key is built from the bound values, not from the statement text: a table bound
            // as [dbo].[T] with column Tag gives "[dbo].[T].Tag". The column and index names stay
            // without brackets.
            if (statement.Text.find("sys.columns") != std::string::npos)
                key += "." + Param(statement, "@KivColumnName");
            else if (statement.Text.find("sys.indexes") != std::string::npos)
                key += "#" + Param(statement, "@KivIndexName");
            else
                key += ":" + Param(statement, "@KivObjectKind");
            // An answer without rows means that the object does not exist; a single row of any
            // value means that it does.
            if (std::find(m_existing.begin(), m_existing.end(), key) == m_existing.end()) return KivMsSQLTest::Answer{};
            return Rows({{Value(std::int32_t(1))}});
        };
    }

    // Tables and views the engine created exist from then on.
    void NoteCreated(const std::string& text) {
        for (const auto& [head, tail, kind] : {std::tuple<std::string, std::string, std::string>{"Create table ", " (", ":U"},
                                               {"Create table ", "(", ":U"},
                                               {"create view ", " as ", ":V"}}) {
            // The name is what stands between head and tail: "create view [dbo].[T_KIV] as select
            // ..." is noted as "[dbo].[T_KIV]:V". The head must match in letter case and stand at
            // the very start. Nothing is taken out again when a drop statement runs.
            if (text.rfind(head, 0) != 0) continue;
            const std::size_t end = text.find(tail, head.size());
            if (end == std::string::npos) continue;
            m_existing.push_back(text.substr(head.size(), end - head.size()) + kind);
            return;
        }
    }

    // Connects to SRV and Projects, with the extra entries after these two. The record is cleared
    // afterwards so that the session setup sent on connecting does not appear in what a test
    // expects.
    void Connect(const std::vector<std::pair<std::string, Value>>& extra = {}) {
        std::vector<std::pair<std::string, Value>> entries{{"Data Source", Value("SRV")},
                                                           {"Initial Catalog", Value("Projects")}};
        entries.insert(entries.end(), extra.begin(), extra.end());
        m_engine.Connect(ParametersOf(entries));
        m_log->Statements.clear();
    }
    // Scripts a result for statements containing the given piece of text. Entries are added at the
    // end of the script and stay there for the rest of the test.
    void Answer(std::string piece, KivMsSQLTest::Answer answer) {
        m_log->Script.emplace_back(std::move(piece), std::move(answer));
    }
    std::vector<std::string> Texts() const { return m_log->Texts(); }
    // The statements that change something: lookups left out.
    std::vector<std::string> Changes() const {
        std::vector<std::string> texts;
        for (const auto& text : Texts())
            if (!IsLookup(text)) texts.push_back(text);
        return texts;
    }

    // Declared before m_engine because members are initialised in this order and the engine's
    // client is built from the log.
    std::shared_ptr<Log> m_log;
    KivMsSQLDbEngine m_engine;
    // The objects the pretended server has, as keys in the form the responder builds. Tests may
    // replace the whole list, which also forgets what earlier statements created.
    std::vector<std::string> m_existing;
};

}  // namespace

// ---- connecting ----

// A count that fails answers "no rows" only for a table that is not there; for a table that
// exists the failure is raised, so a busy server is not taken for an empty class.
TEST_F(MsSQLEngine, HasRowsAnswersNoneOnlyForAMissingTable) {
    Connect();
    Answer("select count (*) from [dbo].[T]", KivMsSQLTest::Failing("Invalid object name 'dbo.T'."));
    EXPECT_FALSE(m_engine.TableHasRows("T"));
    // The same count still fails, but now the table is known to exist, so the failure has to come
    // out instead of the answer "no rows".
    m_existing.push_back("[dbo].[T]:U");
    EXPECT_ANY_THROW(m_engine.TableHasRows("T"));
}

TEST_F(MsSQLEngine, ConnectionStringUsesIntegratedSecurityOnlyWithoutAUserId) {
    struct Case {
        std::vector<std::pair<std::string, Value>> Parameters;
        std::string Expected;
    };
    // The outcome turns on the user id: a non-empty one gives Integrated Security=False, even
    // against SSPI in the link, and a missing or empty one gives True. An id given as UID is
    // expected under User ID. Three defaults, for pooling, timeout and multiple result sets,
    // appear in each case.
    const std::vector<Case> cases = {
        {{{"Data Source", Value("SRV")}, {"Initial Catalog", Value("Projects")}},
         "Pooling=True;Connect Timeout=10;MultipleActiveResultSets=True;Data Source=SRV;Initial Catalog=Projects;"
         "Integrated Security=True"},
        {{{"Data Source", Value("SRV")}, {"User ID", Value("kiv")}, {"Password", Value("pw")}},
         "Pooling=True;Connect Timeout=10;MultipleActiveResultSets=True;Data Source=SRV;Password=pw;User ID=kiv;"
         "Integrated Security=False"},
        // A given user id wins over integrated security asked for in the link.
        {{{"Data Source", Value("SRV")}, {"Integrated Security", Value("SSPI")}, {"UID", Value("kiv")}},
         "Pooling=True;Connect Timeout=10;MultipleActiveResultSets=True;Data Source=SRV;Integrated Security=False;"
         "User ID=kiv"},
        // The engine's own names and unknown keywords are not sent; an empty user id is none.
        {{{"Data Source", Value("SRV")}, {"schema", Value("Design")}, {"GrantPublicRole", Value("true")},
          {"Bogus", Value("x")}, {"User ID", Value("")}},
         "Pooling=True;Connect Timeout=10;MultipleActiveResultSets=True;Data Source=SRV;User ID=;"
         "Integrated Security=True"},
    };
    // Each case gets its own log and engine, since a connected engine refuses a second Connect.
    for (const auto& c : cases) {
        auto log = std::make_shared<Log>();
        KivMsSQLDbEngine engine(std::make_shared<RecordingClient>(log));
        engine.Connect(ParametersOf(c.Parameters));
        ASSERT_EQ(log->Opened.size(), 1u);
        EXPECT_EQ(Pairs(log->Opened[0]), Pairs(c.Expected));
        // Connecting sends exactly one statement, the session setting.
        EXPECT_EQ(log->Texts(), std::vector<std::string>{"set ansi_warnings on"});
    }
}

TEST_F(MsSQLEngine, ConnectSetsNameSchemaAndRefusesASecondConnection) {
    Connect({{"Schema", Value("Design")}});
    // The display name is the data source and the catalog joined by a backslash.
    EXPECT_EQ(m_engine.DbName(), "SRV\\Projects");
    EXPECT_EQ(m_engine.Schema(), "Design");
    EXPECT_TRUE(m_engine.IsConnected());
    EXPECT_TRUE(m_engine.IsServerDbms());
    EXPECT_TRUE(m_engine.SupportsBulkCopy());
    // The refusal has its own status, and it must leave the existing connection usable, as the
    // Disconnect below relies on it.
    EXPECT_EQ(StatusOf([&] { m_engine.Connect(ParametersOf({{"Data Source", Value("SRV")}})); }),
              KivCompletionStatus::DatabaseAlreadyConnected);
    m_engine.Disconnect();
    EXPECT_FALSE(m_engine.IsConnected());

    // A connection of another client is refused; one of the engine's client is taken as it is.
    auto other = std::make_shared<Log>();
    auto foreign = RecordingClient(other).CreateConnection("Data Source=X");
    // This engine is built on the ODBC client, while the connection comes from a recording client.
    // The mismatch is reported as Failed.
    KivMsSQLDbEngine strict(Client::SqlServerClient::Odbc());
    EXPECT_EQ(StatusOf([&] { strict.Connect(foreign, {}, Eng::KivConnectionMode::Shared, false); }),
              KivCompletionStatus::Failed);
    auto mine = RecordingClient(m_log).CreateConnection("Data Source=SRV;Initial Catalog=Projects");
    mine->Open();
    // Takes over a connection that is already open. No parameters are given, so the schema is the
    // default dbo; the Design of the earlier connection is not carried over.
    m_engine.Connect(mine, {}, Eng::KivConnectionMode::Exclusive, false);
    EXPECT_EQ(m_engine.Mode(), Eng::KivConnectionMode::Exclusive);
    EXPECT_EQ(m_engine.Schema(), "dbo");
    m_engine.Disconnect();
    // Disconnect lets go of an adopted connection without closing it: whoever opened it still owns
    // it.
    EXPECT_TRUE(mine->IsOpen());
}

TEST_F(MsSQLEngine, PasswordsReachNoMessageAndNoTraceLine) {
    // Collects every trace line in one string, so the search for the password covers the whole
    // trace and not just its last line.
    struct Lines final : DO::KivTraceSink {
        void WriteLine(std::string_view text) override { All += std::string(text) + "\n"; }
        void Flush() override {}
        std::string All;
    };
    auto sink = std::make_shared<Lines>();
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1", 1);
    // The trace switches come from the environment, so Reset follows each change of the variable,
    // here and after the attempt.
    DO::KivTrace::Reset();
    // Makes opening fail, because the failure path is where a connection string is most likely to
    // end up in a message.
    m_log->FailOpen = true;
    std::string message;
    try {
        // The secret is given three times: as the password, under an unknown keyword and as a
        // timeout that is no number. Hiding only the Password value would not be enough to pass.
        m_engine.Connect(ParametersOf({{"Data Source", Value("SRV")},
                                       {"User ID", Value("kiv")},
                                       {"Password", Value("S3cr3t-pw")},
                                       {"Bogus Keyword", Value("S3cr3t-pw")},
                                       {"Connect Timeout", Value("S3cr3t-pw")}}));
    } catch (const std::exception& failure) {
        message = failure.what();
    }
    ::unsetenv("KIV_TRACE_SWITCHES");
    // Trace switches and sinks are shared by the whole process, so they are put back before the
    // checks, whatever these find.
    DO::KivTrace::Reset();
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
    // An empty message would mean that Connect did not fail, and the search for the secret would
    // then pass without having tested anything.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("S3cr3t"), std::string::npos) << message;
    // The trace has to name the ignored keyword, which shows that the sink did receive lines, but
    // not the value given with it.
    EXPECT_NE(sink->All.find("Bogus Keyword"), std::string::npos) << sink->All;
    EXPECT_EQ(sink->All.find("S3cr3t"), std::string::npos) << sink->All;
}

// ---- creating, dropping and locating databases ----

TEST_F(MsSQLEngine, CreateDatabaseStatements) {
    struct Case {
        std::string Name;
        std::vector<std::pair<std::string, Value>> Parameters;
        bool Exists;
        std::vector<std::string> Expected;
    };
    // The database name is bound as a parameter here, while the create, alter and use statements
    // need it in brackets as part of the text.
    const std::string lookup = "select name from master.dbo.sysdatabases where [name]=@KivDatabaseName";
    // The expected lists show the order: look up, create, switch on snapshot reads, enter the new
    // database, grant or create the schema there, and return to master. Schema and grant belong to
    // the current database, so they must stand between the two use statements. Attaching skips the
    // lookup, and an existing database is neither created nor altered.
    const std::vector<Case> cases = {
        {"new, public role not granted by default",
         {{"Initial Catalog", Value("Projects")}},
         false,
         {lookup, "create database [Projects]", "alter database [Projects] set read_committed_snapshot on",
          "use [Projects]", "use [master]"}},
        {"new, public role granted when asked",
         {{"Initial Catalog", Value("Projects")}, {"GrantPublicRole", Value(true)}},
         false,
         {lookup, "create database [Projects]", "alter database [Projects] set read_committed_snapshot on",
          "use [Projects]", "grant control to public", "use [master]"}},
        {"GrantPublicRole compares its name with regard to case",
         {{"Initial Catalog", Value("Projects")}, {"grantpublicrole", Value("true")}},
         false,
         {lookup, "create database [Projects]", "alter database [Projects] set read_committed_snapshot on",
          "use [Projects]", "use [master]"}},
        {"existing: no creation, snapshot or grant, but the schema",
         {{"Initial Catalog", Value("Projects")}, {"GrantPublicRole", Value("true")}, {"Schema", Value("Design")}},
         true,
         {lookup, "use [Projects]", "create schema [Design]", "use [master]"}},
        {"attach",
         {{"Initial Catalog", Value("Projects")}, {"Attach", Value(true)}, {"AttachDBFilename", Value("D:\\db\\p.mdf")}},
         false,
         {"exec sp_attach_db @KivDatabaseName,@KivDataFile,@KivLogFile",
          "alter database [Projects] set read_committed_snapshot on", "use [Projects]", "use [master]"}},
        {"a closing bracket in the name",
         {{"Initial Catalog", Value("a]b")}},
         false,
         {lookup, "create database [a]]b]", "alter database [a]]b] set read_committed_snapshot on", "use [a]]b]",
          "use [master]"}},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<Log>();
        // One row from sysdatabases is what makes the engine take the database as existing;
        // without the script the lookup finds nothing.
        if (c.Exists) log->Script.emplace_back("sysdatabases", Rows({{Value("Projects")}}));
        KivMsSQLDbEngine engine(std::make_shared<RecordingClient>(log));
        std::vector<std::pair<std::string, Value>> parameters{{"Data Source", Value("SRV")}};
        parameters.insert(parameters.end(), c.Parameters.begin(), c.Parameters.end());
        const bool attached = engine.CreateDatabase(ParametersOf(parameters));
        EXPECT_EQ(log->Texts(), c.Expected) << c.Name;
        // The return value tells whether a file was attached. It is false both for a newly created
        // database and for one that was already there.
        EXPECT_EQ(attached, c.Name == "attach") << c.Name;
        ASSERT_EQ(log->Opened.size(), 1u) << c.Name;
        // The connection goes to master, since the requested database may not exist yet. The file
        // to attach travels as a parameter of the statement and must not appear in the connection
        // string.
        EXPECT_NE(log->Opened[0].find("Initial Catalog=master"), std::string::npos) << c.Name;
        EXPECT_EQ(log->Opened[0].find("AttachDBFilename"), std::string::npos) << c.Name;
        // Bound names are not escaped: the database a]b is bound as a]b but written [a]]b] in the
        // statement text.
        EXPECT_EQ(Param(log->Statements[0], "@KivDatabaseName"), c.Name == "a closing bracket in the name" ? "a]b" : "Projects");
        if (c.Name == "attach") {
            EXPECT_EQ(Param(log->Statements[0], "@KivDataFile"), "D:\\db\\p.mdf");
            // No log file was given, so its name is derived from the data file by changing the
            // extension: p.mdf gives p.ldf in the same directory.
            EXPECT_EQ(Param(log->Statements[0], "@KivLogFile"), "D:\\db\\p.ldf");
        }
    }
}

// The first call asks for an attach without naming a file, the second gives no catalog. Both are
// refused before a connection is opened.
TEST_F(MsSQLEngine, CreateDatabaseRefusesAnAttachWithoutFileAndADatabaseWithoutName) {
    EXPECT_EQ(StatusOf([&] { m_engine.CreateDatabase(ParametersOf({{"Initial Catalog", Value("P")}, {"Attach", Value(true)}})); }),
              KivCompletionStatus::FailedToCreateDatabase);
    EXPECT_EQ(StatusOf([&] { m_engine.CreateDatabase(ParametersOf({{"Data Source", Value("SRV")}})); }),
              KivCompletionStatus::FailedToCreateDatabase);
    EXPECT_TRUE(m_log->Statements.empty());
    EXPECT_TRUE(m_log->Opened.empty());
}

TEST_F(MsSQLEngine, DropDatabaseEndsOtherSessionsThenDrops) {
    Connect();
    m_engine.DropDatabase();
    // The order matters. Moving to master first takes the engine's own session out of the
    // database, so the loop does not come across it; a session cannot kill itself, and a database
    // in use cannot be dropped. The loop then walks the remaining sessions by rising spid until
    // min(spid) yields NULL.
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "use [master]",
                           "DECLARE @spid int DECLARE @kill varchar(20) SELECT @spid = min(spid) from "
                           "master.dbo.sysprocesses where dbid = db_id(@KivDatabaseName) WHILE @spid IS NOT NULL BEGIN "
                           "SELECT @kill = 'KILL ' + cast(@spid as varchar(11)) EXECUTE (@kill) SELECT @spid = "
                           "min(spid) from master.dbo.sysprocesses where dbid = db_id(@KivDatabaseName) AND spid > "
                           "@spid END",
                           "drop database [Projects]"}));
    EXPECT_EQ(Param(m_log->Statements[1], "@KivDatabaseName"), "Projects");
    EXPECT_FALSE(m_engine.IsConnected());

    auto log = std::make_shared<Log>();
    KivMsSQLDbEngine design(std::make_shared<RecordingClient>(log));
    // With a schema other than the default, DropDatabase sends nothing and stays connected. The
    // database may hold other schemas, and dropping it would take them along.
    design.Connect(ParametersOf({{"Initial Catalog", Value("Projects")}, {"schema", Value("Design")}}));
    log->Statements.clear();
    design.DropDatabase();
    EXPECT_TRUE(log->Statements.empty());
    EXPECT_TRUE(design.IsConnected());
}

TEST_F(MsSQLEngine, DatabaseFileNameConnectsForTheCallOnly) {
    m_log->Script.emplace_back("database_files", Rows({{Value("/var/opt/mssql/data/Projects.mdf")}}));
    // Called on an engine that is not connected: it connects, asks and disconnects again. The
    // Attach entry does not lead to an attach statement.
    EXPECT_EQ(m_engine.DatabaseFileName(ParametersOf({{"Data Source", Value("SRV")},
                                                      {"Initial Catalog", Value("Projects")},
                                                      {"Attach", Value(true)}})),
              "/var/opt/mssql/data/Projects.mdf");
    EXPECT_EQ(m_log->Texts(), (std::vector<std::string>{
                                  "set ansi_warnings on",
                                  "select physical_name from [Projects].sys.database_files where type_desc=N'ROWS'"}));
    EXPECT_FALSE(m_engine.IsConnected());
    // When the connection cannot be opened, the answer is an empty name and no exception.
    m_log->FailOpen = true;
    EXPECT_EQ(m_engine.DatabaseFileName(ParametersOf({{"Initial Catalog", Value("Projects")}})), "");
}

// ---- data access ----

TEST_F(MsSQLEngine, ReadingAndDeletingStatements) {
    Connect();
    Expr::KivQryParser parser;
    // Supplies the value for :name while the condition is parsed, so the filter already carries it
    // when a reader is built from it.
    parser.SetProduction(std::make_shared<HeldParameters>(std::map<std::string, Value>{{"name", Value("it's")}}));
    const auto filter = parser.ParseCondition("Name = :name OR Weight > 2.5");
    const KivRowIdArray ids{1, 2, 3};
    // A null pointer and an empty list mean different things: null sets no restriction on ids, an
    // empty list selects no row at all and so must run no statement. For a delete, mixing them up
    // would empty the table.
    const KivRowIdArray none;
    const std::vector<KivSortItem> order{KivSortItem("a", ListSortDirection::Descending), KivSortItem("b", ListSortDirection::Ascending)};
    // Gives the count query a result of 3, so that the "has rows" case has something to be true
    // about.
    Answer("count (*)", Rows({{Value(std::int32_t(3))}}));

    struct Case {
        std::string Name;
        std::function<void()> Action;
        std::vector<std::string> Expected;
    };
    // With ids present, the filter is put in parentheses: AND binds tighter than OR, so without
    // them a row with a high Weight would match whatever its id. Values held by the parser become
    // @KivFilter parameters, while literals in a condition are printed into the text. In an
    // update, a null is written as NULL and other values are bound.
    const std::vector<Case> cases = {
        {"reader: ids, filter, order, distinct",
         [&] { m_engine.GetReader("T", "KivID", &ids, filter.get(), {"a", "b"}, true, order); },
         {"select distinct [a],[b] from [dbo].[T] where [KivID] in (1,2,3) and ([Name]=@KivFilter0 OR [Weight]>2.5) order "
          "by [a] desc,[b]"}},
        {"reader: filter alone", [&] { m_engine.GetReader("T", "KivID", nullptr, filter.get(), {}, false, {}); },
         {"select * from [dbo].[T] where [Name]=@KivFilter0 OR [Weight]>2.5"}},
        {"reader: empty id list runs nothing", [&] { EXPECT_EQ(m_engine.GetReader("T", "KivID", &none, nullptr, {}, false, {}), nullptr); }, {}},
        {"view reader", [&] { m_engine.GetViewReader("Pump", "KivID", &ids, nullptr, {}, false, {}); },
         {"select * from [dbo].[Pump_KIV] where [KivID] in (1,2,3)"}},
        {"row reader", [&] { m_engine.GetRowReader("T", "KivID", 7, {}); },
         {"select * from [dbo].[T] where [KivID]=@KivID"}},
        {"row view reader", [&] { m_engine.GetRowViewReader("Pump", "KivID", 7, {"Tag"}); },
         {"select [Tag] from [dbo].[Pump_KIV] where [KivID]=@KivID"}},
        {"select command", [&] {
             // The parameter is declared with its type and size before it gets a value. The :t of
             // the condition becomes @t, the name that AddParameter's "t" refers to.
             auto command = m_engine.CreateSelectCommand("T", "Tag = :t", {"KivID"}, false, order);
             command->Prepare();
             command->AddParameter("t", DataType::Of(ValueKind::String), 50);
             command->SetParameterValue("t", Value("P-1"));
             command->Execute();
         },
         {"select [KivID] from [dbo].[T] where [Tag]=@t order by [a] desc,[b]"}},
        {"has rows", [&] { EXPECT_TRUE(m_engine.TableHasRows("T")); }, {"select count (*) from [dbo].[T]"}},
        {"delete by ids", [&] { m_engine.DeleteRows("T", "KivID", &ids); }, {"delete from [dbo].[T] where [KivID] in (1,2,3)"}},
        {"delete all", [&] { m_engine.DeleteRows("T", "KivID", nullptr); }, {"delete from [dbo].[T]"}},
        {"delete none", [&] { m_engine.DeleteRows("T", "KivID", &none); }, {}},
        {"delete by condition", [&] { m_engine.DeleteRows("T", "Tag = 'O''Brien' AND Flag = TRUE"); },
         {"delete from [dbo].[T] where [Tag]=N'O''Brien' AND [Flag]=1"}},
        {"update by condition", [&] { m_engine.UpdateRows("T", {{"Tag", Value("x'y")}, {"Weight", Value::DbNull()}}, "KivID = 5"); },
         {"update [dbo].[T] set [Tag]=@KivValue0,[Weight]=NULL where [KivID]=5"}},
        {"ping", [&] { EXPECT_TRUE(m_engine.PingServer()); }, {"select current_timestamp"}},
        {"connection id", [&] { m_engine.GetCurrentConnectionId(); },
         {"SELECT connection_id FROM sys.dm_exec_connections where session_id = @@spid"}},
        {"all connection ids", [&] { m_engine.GetAllActiveConnectionIds(); }, {"SELECT connection_id FROM sys.dm_exec_connections"}},
    };
    for (const auto& c : cases) {
        // Clearing before each action makes an empty expected list mean that nothing was sent.
        m_log->Statements.clear();
        c.Action();
        EXPECT_EQ(Texts(), c.Expected) << c.Name;
    }
}

TEST_F(MsSQLEngine, ValuesTravelAsParameters) {
    Connect();
    Expr::KivQryParser parser;
    // Contains a quote and a comment mark, so it would change the statement if it were ever pasted
    // into the text.
    const std::string hostile = "x' OR 1=1 --";
    parser.SetProduction(std::make_shared<HeldParameters>(std::map<std::string, Value>{{"n", Value(hostile)}, {"m", Value(true)}}));
    const auto filter = parser.ParseCondition("Name = :n AND Flag = :m");
    m_engine.GetReader("T", "", nullptr, filter.get(), {}, false, {});
    ASSERT_EQ(m_log->Statements.size(), 1u);
    const Recorded& read = m_log->Statements[0];
    // Filter parameters are numbered in the order in which they occur in the condition; the value
    // is found only in the parameter list.
    EXPECT_EQ(read.Text, "select * from [dbo].[T] where [Name]=@KivFilter0 AND [Flag]=@KivFilter1");
    EXPECT_EQ(read.Parameters, (Params{{"@KivFilter0", Value(hostile)}, {"@KivFilter1", Value(true)}}));
    // Without the environment variable, the command timeout is 30 seconds.
    EXPECT_EQ(read.Timeout, 30);

    m_log->Statements.clear();
    m_engine.UpdateRows("T", {{"Tag", Value(hostile)}}, "KivID = :id");
    ASSERT_EQ(m_log->Statements.size(), 1u);
    // New column values are named @KivValue and a number, which sets them apart from parameters
    // that the condition names itself.
    EXPECT_EQ(m_log->Statements[0].Text, "update [dbo].[T] set [Tag]=@KivValue0 where [KivID]=@id");
    EXPECT_EQ(m_log->Statements[0].Parameters, (Params{{"@KivValue0", Value(hostile)}}));

    m_log->Statements.clear();
    m_engine.GetRowReader("T", "KivID", 42, {});
    // The row id is bound as a 64-bit integer, matching the bigint key column that the engine
    // creates.
    EXPECT_EQ(m_log->Statements.at(0).Parameters, (Params{{"@KivID", Value(std::int64_t(42))}}));
}

TEST_F(MsSQLEngine, StatementsRunInTheCurrentTransactionWithTheCommandTimeout) {
    Connect();
    ::setenv("CorlaSqlCommandTimeout", "120", 1);
    // The variable is read on each call and not kept from the first one, so a change takes effect
    // without a new engine.
    EXPECT_EQ(KivMsSQLDbEngine::CommandTimeout(), 120);
    m_engine.StartTransaction();
    m_engine.DeleteRows("T", "KivID", nullptr);
    m_engine.CommitTransaction();
    m_engine.DeleteRows("T", "KivID", nullptr);
    ::setenv("CorlaSqlCommandTimeout", "soon", 1);
    // Text that is no number falls back to the default of 30.
    EXPECT_EQ(KivMsSQLDbEngine::CommandTimeout(), 30);
    ::unsetenv("CorlaSqlCommandTimeout");
    ASSERT_EQ(m_log->Statements.size(), 2u);
    // The first delete lies between start and commit, the second after the commit. The engine has
    // to attach the open transaction to each command itself and stop doing so once it has ended.
    EXPECT_TRUE(m_log->Statements[0].InTransaction);
    EXPECT_EQ(m_log->Statements[0].Timeout, 120);
    EXPECT_FALSE(m_log->Statements[1].InTransaction);
}

TEST_F(MsSQLEngine, FailuresOfALostConnectionBecomeDatabaseDisconnected) {
    Connect();
    // The failure text is the same in both halves of the test. Only the state of the connection
    // decides how it is reported.
    Answer("delete", Failing("Communication link failure"));
    // While the connection is still up, the client's own exception comes through unchanged and the
    // engine remains connected.
    EXPECT_THROW(m_engine.DeleteRows("T", "KivID", nullptr), Client::DbException);
    EXPECT_TRUE(m_engine.IsConnected());
    // From here on the connection counts as lost, so the same failure becomes the status
    // DatabaseDisconnected, for readers as well as for deletes.
    m_log->Broken = true;
    EXPECT_EQ(StatusOf([&] { m_engine.DeleteRows("T", "KivID", nullptr); }), KivCompletionStatus::DatabaseDisconnected);
    Answer("select", Failing("Communication link failure"));
    EXPECT_EQ(StatusOf([&] { m_engine.GetReader("T", "", nullptr, nullptr, {}, false, {}); }),
              KivCompletionStatus::DatabaseDisconnected);
    // A ping reports the loss by its result and does not throw.
    EXPECT_FALSE(m_engine.PingServer());
}

TEST_F(MsSQLEngine, AdapterCommands) {
    Connect();
    // With the key in front, the columns stand at 0 KivID, 1 Tag, 2 Stamp and 3 Flow. Parameters
    // are numbered by this position, so leaving out the row version, which the server fills in
    // itself, gives @D1 and then @D3.
    auto table = ClassTable("Pump", {{"Tag", ValueKind::String, 50}, {"Stamp", ValueKind::RowVersion}, {"Flow", ValueKind::Double}});
    const auto adapter = m_engine.FindAdapter(*table);
    EXPECT_EQ(adapter->SelectCommand()->CommandText(), "select * from [dbo].[Pump]");
    EXPECT_EQ(adapter->InsertCommand()->CommandText(),
              "insert into [dbo].[Pump] ([KivID],[Tag],[Flow]) values (@D0,@D1,@D3)");
    EXPECT_EQ(adapter->UpdateCommand()->CommandText(),
              "update [dbo].[Pump] set [Tag]=@D1,[Flow]=@D3 where [KivID]=@K0Original");
    EXPECT_EQ(adapter->DeleteCommand()->CommandText(), "delete from [dbo].[Pump] where [KivID]=@K0Original");
    const auto& key = adapter->UpdateCommand()->Parameters()["@K0Original"];
    EXPECT_EQ(key.SourceColumn(), "KivID");
    // The key parameter takes the original version of the row, so an update or delete finds the
    // stored row even if the key was changed in memory.
    EXPECT_EQ(key.SourceVersion(), Veltrane::Oristal::Data::DataRowVersion::Original);
    EXPECT_EQ(key.DbType(), Client::DbType::Int64);
    EXPECT_EQ(adapter->InsertCommand()->Parameters()["@D1"].DbType(), Client::DbType::String);
    EXPECT_EQ(adapter->InsertCommand()->CommandTimeout(), 30);
}

TEST_F(MsSQLEngine, BulkCopyInsertsTheColumnsBothSidesHave) {
    Connect();
    auto target = ClassTable("Pump", {{"Tag", ValueKind::String, 50}, {"Flow", ValueKind::Double}});
    KivMsSQLTest::Answer source;
    // Columns are matched by name without regard to case, so TAG fills Tag. Other has no target
    // column and Flow no source column; both are left out.
    source.Columns = {"TAG", "KivID", "Other"};
    source.Rows = {{Value("P-1"), Value(std::int64_t(1)), Value(1)}, {Value::DbNull(), Value(std::int64_t(2)), Value(2)}};
    RecordingReader reader(source);
    m_engine.StartTransaction();
    m_engine.BulkCopy(*target, reader);
    m_engine.CommitTransaction();
    ASSERT_EQ(m_log->Statements.size(), 2u);
    // One insert is sent for each source row, and each of them has to run in the open transaction.
    for (const auto& statement : m_log->Statements) {
        EXPECT_EQ(statement.Text, "insert into [dbo].[Pump] ([KivID],[Tag]) values (@B0,@B1)");
        EXPECT_TRUE(statement.InTransaction);
    }
    // The parameters follow the order of the target: the source row P-1, 1, 1 gives @B0 = 1 and
    // @B1 = P-1. A null in the source stays a database null.
    EXPECT_EQ(m_log->Statements[0].Parameters, (Params{{"@B0", Value(std::int64_t(1))}, {"@B1", Value("P-1")}}));
    EXPECT_EQ(m_log->Statements[1].Parameters, (Params{{"@B0", Value(std::int64_t(2))}, {"@B1", Value::DbNull()}}));
}

// ---- counters ----

TEST_F(MsSQLEngine, CounterReservesBlocksByTheIdentityItsInsertGenerated) {
    Connect();
    // The server's answer to a reservation is the identity value of the inserted row, which is the
    // first number of the new block.
    Answer("output inserted.cnt", Rows({{Value(std::int64_t(101))}}));
    const auto counter = m_engine.GetCounter("Valve", "Tag");
    // The delete keeps the counter table from growing. The identity value goes on rising
    // regardless, and "output inserted.cnt" returns the value of this very insert, not one made by
    // another session.
    const std::string reserve =
        "delete from [dbo].[KivSys_Valve_Tag];insert into [dbo].[KivSys_Valve_Tag] (d) output inserted.cnt values (NULL)";
    EXPECT_EQ(Changes(), (std::vector<std::string>{"Create table [dbo].[KivSys_Valve_Tag](cnt bigint identity (1,100),d char (1))",
                                                   reserve}));
    // The first statement is the lookup for the counter table; it is created because that lookup
    // found nothing.
    EXPECT_EQ(Param(m_log->Statements[0], "@KivObjectName"), "[dbo].[KivSys_Valve_Tag]");
    // The identity rises in steps of 100, so one insert reserves 100 numbers. Starting from 101
    // these are 101 to 200, and handing them out sends no further statement.
    for (std::int64_t expected = 101; expected <= 200; ++expected) EXPECT_EQ(counter->NextValue(), expected);
    EXPECT_EQ(Changes().size(), 2u);
    // The next call finds the block used up and has to reserve another, which is the third change.
    counter->NextValue();
    EXPECT_EQ(Changes().back(), reserve);
    EXPECT_EQ(Changes().size(), 3u);

    m_log->Statements.clear();
    // Seeding moves the identity and reserves a block at once, so the numbers left over from the
    // old block are not handed out.
    counter->Seed(500);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"dbcc checkident (N'[dbo].[KivSys_Valve_Tag]',RESEED,500)", reserve}));
    // Despite its name, CurrentValue moves on with each call: the second call returns one more
    // than the first.
    const std::int64_t first = counter->CurrentValue();
    EXPECT_EQ(counter->CurrentValue(), first + 1);
}

TEST_F(MsSQLEngine, CounterNamesAreEscapedForBothQuotingLevelsAndFitTheIdentifierLimit) {
    Connect();
    // The counter table is declared as existing, so GetCounter does not create it. The key also
    // fixes the spelling of the lookup: the closing bracket is doubled, the quote is not.
    m_existing = {"[dbo].[KivSys_O'Brien]]s_Tag]:U"};
    Answer("output inserted.cnt", Rows({{Value(std::int64_t(1))}}));
    const auto counter = m_engine.GetCounter("O'Brien]s", "Tag");
    m_log->Statements.clear();
    counter->Seed(7);
    // Here the bracketed name stands inside a string literal, so the quote is doubled on top of
    // the bracket: O'Brien]s becomes O''Brien]]s.
    EXPECT_EQ(Texts().at(0), "dbcc checkident (N'[dbo].[KivSys_O''Brien]]s_Tag]',RESEED,7)");

    // Written out in full the name would have 7 + 56 + 1 + 100 = 164 characters, more than the
    // limit, so it has to be shortened to exactly MaxIdentifierLength.
    const std::string longTable(56, 'T');
    const std::string longColumn(100, 'c');
    const std::string name = KivMsSQLDbEngine::CounterTableName(longTable, longColumn);
    EXPECT_EQ(name.size(), KivMsSQLDbEngine::MaxIdentifierLength);
    EXPECT_EQ(name.rfind("KivSys_" + longTable + "_ccc", 0), 0u);
    // The short name must be the same each time, or a counter would lose its table. It must also
    // depend on the part cut off: the two columns differ only in their hundredth character.
    EXPECT_EQ(name, KivMsSQLDbEngine::CounterTableName(longTable, longColumn));
    EXPECT_NE(name, KivMsSQLDbEngine::CounterTableName(longTable, std::string(99, 'c') + "d"));
    EXPECT_EQ(KivMsSQLDbEngine::CounterTableName("Valve", "Tag"), "KivSys_Valve_Tag");
}

// ---- schema ----

TEST_F(MsSQLEngine, ExistenceLookupsBindTheBracketedName) {
    Connect();
    m_existing = {"[dbo].[T]:U", "[dbo].[T].Tag", "[dbo].[T]#IX"};
    // T is found as a table with the first query, while a]b is asked for as a table and then as a
    // view. That makes the three object_id statements expected below.
    EXPECT_TRUE(m_engine.TableExists("T"));
    EXPECT_FALSE(m_engine.TableExists("a]b"));
    EXPECT_TRUE(m_engine.ColumnExists("T", "Tag"));
    EXPECT_TRUE(m_engine.IndexExists("IX", "T"));
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "select object_id(@KivObjectName,@KivObjectKind)",
                           "select object_id(@KivObjectName,@KivObjectKind)",
                           "select object_id(@KivObjectName,@KivObjectKind)",
                           "select object_id from sys.columns where Name=@KivColumnName and object_id = object_id "
                           "(@KivObjectName)",
                           "SELECT 1 FROM sys.indexes WHERE name=@KivIndexName and object_id=OBJECT_ID (@KivObjectName)"}));
    // The closing bracket is doubled inside the bound value too, because object_id reads its
    // argument as a quoted SQL name.
    EXPECT_EQ(Param(m_log->Statements[1], "@KivObjectName"), "[dbo].[a]]b]");
    EXPECT_EQ(Param(m_log->Statements[2], "@KivObjectKind"), "V");
}

TEST_F(MsSQLEngine, CreateTableKeepsDeclaredLengthsAndMakesUniqueIndexesAndCounters) {
    Connect();
    // The string columns cover each outcome for lengths: 100 and 1000 are kept, 0 stands for no
    // declared length and becomes 4000, and 5000 is above what NVarChar takes as a number and
    // becomes max.
    auto table = ClassTable("Pump", {{"Name", ValueKind::String, 100},
                                     {"Notes", ValueKind::String, 0},
                                     {"Text", ValueKind::String, 5000},
                                     {"Tag", ValueKind::String, 1000},
                                     {"Flag", ValueKind::Boolean},
                                     {"Id", ValueKind::Guid},
                                     {"Stamp", ValueKind::RowVersion},
                                     {"Count", ValueKind::Int32},
                                     {"Size", ValueKind::Single}});
    table->Constraints().Add(std::make_shared<Veltrane::Oristal::Data::UniqueConstraint>(
        "UX_Tag", std::vector<std::shared_ptr<Veltrane::Oristal::Data::DataColumn>>{table->Columns()["Tag"].shared_from_this()}));
    // Marks Count as a counter column, which makes CreateTable set up a counter table for it along
    // with the class table.
    DO::KivHelpers::SetBoolXProperty(table->Columns()["Count"], Eng::KivCounter::XPROP_ISCOUNTER, true);
    Answer("output inserted.cnt", Rows({{Value(std::int64_t(1))}}));
    m_engine.CreateTable(*table);
    // The class table comes first, since the index needs it. The unique constraint becomes an
    // index of its own and not part of the table definition.
    EXPECT_EQ(Changes(), (std::vector<std::string>{
                             "Create table [dbo].[Pump] ([KivID] bigint,[Name] NVarChar (100),[Notes] NVarChar (4000),"
                             "[Text] NVarChar(max),[Tag] NVarChar (1000),[Flag] bit,[Id] uniqueidentifier,[Stamp] "
                             "rowversion,[Count] integer,[Size] float,Primary key ([KivID]))",
                             "Create table [dbo].[KivSys_Pump_Count](cnt bigint identity (1,100),d char (1))",
                             "create unique index [UX_Tag] on [dbo].[Pump] ([Tag])"}));
    // Creating the unique index must not shorten the declared length of the indexed column.
    EXPECT_EQ(table->Columns()["Tag"].MaxLength(), 1000);
}

TEST_F(MsSQLEngine, CreateTableFindsAFreePhysicalName) {
    Connect();
    // Pump is taken by a table and Pump1 by a view. Both kinds block a name, so the number goes up
    // to 2.
    m_existing = {"[dbo].[Pump]:U", "[dbo].[Pump1]:V"};
    auto table = ClassTable("Pump", {});
    m_engine.CreateTable(*table);
    // The name found is written back into the table object, so later calls with this object reach
    // the right table.
    EXPECT_EQ(table->TableName(), "Pump2");
    EXPECT_EQ(Changes(), std::vector<std::string>{"Create table [dbo].[Pump2] ([KivID] bigint,Primary key ([KivID]))"});

    const std::string sixty(60, 'x');
    auto longTable = ClassTable(sixty, {});
    m_engine.CreateTable(*longTable);
    // A name of 60 characters is cut to 56, and the object carries the shortened name from then
    // on.
    EXPECT_EQ(longTable->TableName(), std::string(56, 'x'));
}

TEST_F(MsSQLEngine, UnsupportedColumnTypesFailBeforeAnythingRuns) {
    Connect();
    for (const ValueKind kind : {ValueKind::DateTime, ValueKind::SByte, ValueKind::UInt64, ValueKind::Bytes}) {
        auto table = ClassTable("Pump", {{"When", kind}});
        m_log->Statements.clear();
        EXPECT_EQ(StatusOf([&] { m_engine.CreateTable(*table, nullptr); }), KivCompletionStatus::UnsupportedDataType);
        // The types are checked before the first lookup, so a refused table leaves nothing half
        // made on the server and keeps its name.
        EXPECT_TRUE(m_log->Statements.empty());
        EXPECT_EQ(table->TableName(), "Pump");
    }
}

TEST_F(MsSQLEngine, ViewsJoinTheBaseClassViewOnTheKey) {
    Connect();
    auto base = ClassTable("Equipment", {{"Tag", ValueKind::String, 50}});
    auto pump = ClassTable("Pump", {{"Flow", ValueKind::Double}, {"Stamp", ValueKind::RowVersion}});
    auto bare = ClassTable("Bare", {});
    struct Case {
        std::string Name;
        std::function<void()> Action;
        std::vector<std::string> Expected;
    };
    // The cases run in order and build on each other through m_existing: creating the first class
    // registers its table and view, and the later cases add one object at a time.
    const std::vector<Case> cases = {
        {"class without base", [&] { m_engine.CreateTable(*base, nullptr); },
         {"Create table [dbo].[Equipment] ([KivID] bigint,[Tag] NVarChar (50),Primary key ([KivID]))",
          "create view [dbo].[Equipment_KIV] as select [dbo].[Equipment].[KivID],[dbo].[Equipment].[Tag] from "
          "[dbo].[Equipment]"}},
        {"derived class whose table is missing", [&] { m_engine.CreateViewDefinition(*pump, base.get()); }, {}},
        {"derived class", [&] {
             // The table exists now but none of its own columns is known on the server, so the
             // view offers the base view's columns only.
             m_existing.push_back("[dbo].[Pump]:U");
             m_engine.CreateViewDefinition(*pump, base.get());
         },
         {"create view [dbo].[Pump_KIV] as select [dbo].[Equipment_KIV].* from [dbo].[Pump],[dbo].[Equipment_KIV] "
          "where [dbo].[Equipment_KIV].[KivID]=[dbo].[Pump].[KivID]"}},
        {"derived class, physical columns", [&] {
             // Once Flow is known as a physical column, it joins the select list. Stamp is
             // declared but was not added here, so it stays out.
             m_existing.push_back("[dbo].[Pump].Flow");
             m_engine.CreateViewDefinition(*pump, base.get());
         },
         {"create view [dbo].[Pump_KIV] as select [dbo].[Equipment_KIV].*,[dbo].[Pump].[Flow] from [dbo].[Pump],"
          "[dbo].[Equipment_KIV] where [dbo].[Equipment_KIV].[KivID]=[dbo].[Pump].[KivID]"}},
        {"derived class without own columns", [&] {
             m_existing.push_back("[dbo].[Bare]:U");
             m_engine.CreateViewDefinition(*bare, base.get());
         },
         {"create view [dbo].[Bare_KIV] as select [dbo].[Equipment_KIV].* from [dbo].[Bare],[dbo].[Equipment_KIV] "
          "where [dbo].[Equipment_KIV].[KivID]=[dbo].[Bare].[KivID]"}},
        {"drop view", [&] { m_engine.DropViewDefinition(*pump, base.get()); }, {"drop view [dbo].[Pump_KIV]"}},
    };
    for (const auto& c : cases) {
        m_log->Statements.clear();
        c.Action();
        EXPECT_EQ(Changes(), c.Expected) << c.Name;
    }
}

TEST_F(MsSQLEngine, AlterDropAndIndexStatements) {
    Connect();
    // The existing objects include the view and each column of T, so that the rebuilt view can
    // name them.
    m_existing = {"[dbo].[T]:U", "[dbo].[T_KIV]:V", "[dbo].[T].KivID", "[dbo].[T].Tag", "[dbo].[T].Extra"};
    auto table = ClassTable("T", {{"Tag", ValueKind::String, 20}, {"Extra", ValueKind::Int16}});
    struct Case {
        std::string Name;
        std::function<void()> Action;
        std::vector<std::string> Expected;
    };
    // Changing a column means dropping and recreating the view, because its column list is fixed
    // when it is created. The pretended server does not forget dropped columns, so the same text,
    // with Extra in it, is expected after the drop as well.
    const std::string view =
        "create view [dbo].[T_KIV] as select [dbo].[T].[KivID],[dbo].[T].[Tag],[dbo].[T].[Extra] from [dbo].[T]";
    const std::vector<Case> cases = {
        {"add column", [&] { m_engine.AlterTableAddColumn(*table, nullptr, "Extra"); },
         {"Alter table [dbo].[T] add [Extra] smallint", "drop view [dbo].[T_KIV]", view}},
        {"drop column", [&] { m_engine.AlterTableDropColumn(*table, nullptr, "Extra"); },
         {"Alter table [dbo].[T] drop column [Extra]", "drop view [dbo].[T_KIV]", view}},
        {"alter a table that does not exist", [&] { m_engine.AlterTable("Gone", "Tag"); }, {}},
        {"create index", [&] { m_engine.CreateIndex("IX_Tag", "T", {"Tag", "Extra"}); },
         {"create index [IX_Tag] on [dbo].[T] ([Tag],[Extra])"}},
        {"drop index", [&] { m_engine.DropIndex("T", "IX_Tag"); }, {"drop index [dbo].[T].[IX_Tag]"}},
        {"drop table", [&] { m_engine.DropTable("T"); }, {"Drop table [dbo].[T]", "drop view [dbo].[T_KIV]"}},
        {"drop a table that does not exist", [&] { m_engine.DropTable("Gone"); }, {}},
    };
    for (const auto& c : cases) {
        m_log->Statements.clear();
        c.Action();
        EXPECT_EQ(Changes(), c.Expected) << c.Name;
    }
    // Index and view failures are ignored; others are not.
    Answer("create index", Failing("no"));
    // These scripted failures come after the loop, since they would otherwise upset its cases.
    Answer("drop view", Failing("no"));
    Answer("Alter table", Failing("no"));
    EXPECT_NO_THROW(m_engine.CreateIndex("IX", "T", {"Tag"}));
    EXPECT_NO_THROW(m_engine.DropViewDefinition(*table, nullptr));
    EXPECT_THROW(m_engine.AlterTable("T", "Tag"), Client::DbException);
}

// ---- dialect ----

TEST(MsSQLDialect, TypeMapping) {
    KivMsSQLDbEngine engine(std::make_shared<RecordingClient>(std::make_shared<Log>()));
    // Each row gives the kind, the declared length, the SQL type and the parameter type. For
    // strings, 4000 is the last length written as a number, 4001 turns into max, and -1 is treated
    // as no declared length.
    const std::vector<std::tuple<ValueKind, int, std::string, Client::DbType>> cases = {
        {ValueKind::Boolean, 0, "bit", Client::DbType::Boolean},
        {ValueKind::Char, 0, "smallint", Client::DbType::Int16},
        {ValueKind::Byte, 0, "tinyint", Client::DbType::Byte},
        {ValueKind::Int16, 0, "smallint", Client::DbType::Int16},
        {ValueKind::UInt16, 0, "smallint", Client::DbType::Int16},
        {ValueKind::Int32, 0, "integer", Client::DbType::Int32},
        {ValueKind::UInt32, 0, "integer", Client::DbType::Int32},
        {ValueKind::Int64, 0, "bigint", Client::DbType::Int64},
        {ValueKind::Single, 0, "float", Client::DbType::Single},
        {ValueKind::Double, 0, "double precision", Client::DbType::Double},
        {ValueKind::Decimal, 0, "double precision", Client::DbType::Double},
        {ValueKind::String, 1, "NVarChar (1)", Client::DbType::String},
        {ValueKind::String, 4000, "NVarChar (4000)", Client::DbType::String},
        {ValueKind::String, 4001, "NVarChar(max)", Client::DbType::String},
        {ValueKind::String, -1, "NVarChar (4000)", Client::DbType::String},
        {ValueKind::RowVersion, 0, "rowversion", Client::DbType::Binary},
        {ValueKind::Guid, 0, "uniqueidentifier", Client::DbType::Guid},
    };
    for (const auto& [kind, length, sql, parameter] : cases) {
        // The type text depends on the column with its length, the parameter type on the kind
        // alone.
        auto column = DO::KivHelpers::CreateColumn("c", std::nullopt, DataType::Of(kind), length, false);
        EXPECT_EQ(engine.TypeToSQLString(*column), sql);
        EXPECT_EQ(KivMsSQLDbEngine::TypeToSqlDbType(kind), parameter);
    }
}

TEST(MsSQLDialect, NamesAndParameters) {
    KivMsSQLDbEngine engine(std::make_shared<RecordingClient>(std::make_shared<Log>()));
    const std::vector<std::pair<std::string, std::string>> identifiers = {
        {"Pump", "[Pump]"}, {"a]b", "[a]]b]"}, {"my col", "[my col]"}, {"[x]", "[[x]]]"}};
    for (const auto& [name, sql] : identifiers) EXPECT_EQ(engine.ToIdentifier(name), sql);
    // A space becomes an underscore, and other characters not allowed in a name become _x and
    // their hexadecimal code: the hyphen is 2D, so a-b gives @a_x2Db, and the semicolon is 3B.
    // Letters outside ASCII stay as they are.
    const std::vector<std::pair<std::string, std::string>> parameters = {
        {"KivID", "@KivID"}, {"my par", "@my_par"}, {"a-b", "@a_x2Db"}, {"x;drop", "@x_x3Bdrop"}, {"Größe", "@Größe"}};
    for (const auto& [name, sql] : parameters) EXPECT_EQ(engine.MakeParameterName(name), sql);
    EXPECT_EQ(engine.MakeViewName("Pump"), "Pump_KIV");
    EXPECT_EQ(engine.MakeQualifiedTableName("Pump"), "[dbo].[Pump]");
    // Takes a name that is already bracketed and doubles only the single quotes; the doubled
    // bracket is not touched again.
    EXPECT_EQ(KivMsSQLDbEngine::ToQuotedName("[dbo].[O'B]]x]"), "N'[dbo].[O''B]]x]'");
    auto parameter = engine.MakeParameter("Tag", DataType::Of(ValueKind::String), 50);
    EXPECT_EQ(parameter->ParameterName(), "@Tag");
    EXPECT_EQ(parameter->Size(), 50);
}

TEST(MsSQLDialect, LocalDataSources) {
    // A dot, (local) and localhost count as this machine when an instance follows, in any letter
    // case, and so does the machine's own name, with or without one. A bare localhost does not,
    // nor does an empty name in front of the backslash.
    const std::vector<std::pair<std::string, bool>> cases = {
        {".\\SQLEXPRESS", true}, {"(LOCAL)\\SQLEXPRESS", true}, {"LocalHost\\X", true}, {"MYPC\\SQLEXPRESS", true},
        {"mypc", true}, {"localhost", false}, {"OTHER\\SQLEXPRESS", false}, {"\\X", false}};
    for (const auto& [source, local] : cases) EXPECT_EQ(KivMsSQLDbEngine::IsLocalDataSource(source, "MYPC"), local) << source;
}

TEST(MsSQLDialect, FormatterPrintsTransactSql) {
    KivMsSQLDbEngine engine(std::make_shared<RecordingClient>(std::make_shared<Log>()));
    const auto formatter = engine.FilterFormatter();
    // Parentheses are printed only where the meaning needs them: a = 1 OR b = 2 AND c = 3 needs
    // none, since AND binds tighter, while (a = 1 OR b = 2) AND c = 3 keeps them. The subtraction
    // keeps its pair because a-b+c would be another value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Name = 'O''Brien' AND Weight > 2.5", "[Name]=N'O''Brien' AND [Weight]>2.5"},
        {"a = 1 OR b = 2 AND c = 3", "[a]=1 OR [b]=2 AND [c]=3"},
        {"(a = 1 OR b = 2) AND c = 3", "([a]=1 OR [b]=2) AND [c]=3"},
        {"a - (b + c) > 0", "[a]-([b]+[c])>0"},
        {"-(a + b) < 1", "-([a]+[b])<1"},
        {"(a + b) * c = 1", "([a]+[b])*[c]=1"},
        {"x NOT IN (1, 2)", " NOT ([x] IN (1,2))"},
        {"id = :p", "[id]=@p"},
        {"g = GUID'0F8FAD5B-D9CB-469F-A165-70867728950E'", "[g]='0f8fad5b-d9cb-469f-a165-70867728950e'"},
        {"\"my col\" = 1", "[my col]=1"},
        {"flag = TRUE", "[flag]=1"},
        {"flag = FALSE", "[flag]=0"},
    };
    for (const auto& [condition, sql] : cases) {
        Expr::KivQryParser parser;
        // No parameter values are supplied here, so :p is printed as a plain @p with nothing bound
        // to it.
        EXPECT_EQ(parser.ParseCondition(condition)->ToSQLString(formatter.get()), sql) << condition;
    }
    EXPECT_EQ(Eng::KivMsSQLFormatter::StrToSQLString("it's"), "N'it''s'");
    EXPECT_EQ(Eng::KivMsSQLFormatter::BoolToSQLString(true), "1");
}

TEST(MsSQLDialect, FoundByTheFactoryWithoutAModule) {
    // The module name is empty, so the class name alone has to be enough for the factory to find
    // this engine.
    const auto engine = Eng::KivDbEngine::Create("", "Veltrane.Oristal.DataObjects.DbEngine.KivMsSQLDbEngine");
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(dynamic_cast<KivMsSQLDbEngine*>(engine.get()), nullptr);
    EXPECT_TRUE(engine->IsServerDbms());
}

TEST_F(MsSQLEngine, TheSchemaQualifiesEveryTable) {
    // The schema name contains a closing bracket, so each statement also shows that the schema is
    // escaped like any other name: De]sign becomes [De]]sign].
    Connect({{"schema", Value("De]sign")}});
    Answer("output inserted.cnt", Rows({{Value(std::int64_t(1))}}));
    const KivRowIdArray ids{4};
    m_engine.DeleteRows("T", "Tag = 'x'");
    m_engine.UpdateRows("T", {{"Tag", Value("y")}}, "");
    m_engine.DeleteRows("T", "KivID", &ids);
    m_engine.GetRowReader("T", "KivID", 4, {});
    m_engine.GetViewReader("T", "KivID", &ids, nullptr, {}, false, {});
    m_engine.TableHasRows("T");
    m_engine.GetCounter("T", "N");
    for (const auto& text : Changes()) {
        // The search text stops before the closing bracket of the table name, so it accepts the
        // table T as well as its view T_KIV. The counter table has a name of its own and is
        // checked separately.
        const bool qualified = text.find("[De]]sign].[T") != std::string::npos ||
                               text.find("[De]]sign].[KivSys_T_N]") != std::string::npos;
        EXPECT_TRUE(qualified) << text;
    }
    // Six calls change or read one table or view each, and GetCounter adds two statements, the
    // creation and the first reservation: 6 + 2 = 8. Without this count, a statement that was not
    // sent would go unnoticed.
    EXPECT_EQ(Changes().size(), 8u);
}
