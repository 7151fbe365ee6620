// What a host meets when something goes wrong, through the public API on real SQLite files: the
// text of a failure says why (status, parameters, causes; the class and row an accept was writing;
// the database an open was reaching), a driver's exception never leaves an operation raw, a closed
// database does not drop pending changes in silence, and every failure of the expression language
// reaches the caller as a KivExpressionException with code, text and position.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/kiv.h>

#include "support/KivStatus.h"
#include "support/KivTempDir.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using DO::KivColumn;
using DO::KivCompletionStatus;
using DO::KivDatabase;
using DO::KivTable;
using DO::Expression::EQryError;
using DO::Expression::KivExpressionException;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TraceLines final : public DO::KivTraceSink {
public:
    // The view is copied into a string because the lines are read long after the call that
    // delivered them.
    void WriteLine(std::string_view text) override { Lines.emplace_back(text); }
    void Flush() override {}
    std::vector<std::string> Lines;
};

class HostFailures : public ::testing::Test {
protected:
    // Only describes the database; the file comes into being when a case calls MakePlant. Cases
    // then open it again through the same link, which they may extend first.
    void SetUp() override {
        Path = Temp.File("plant.kdb").string();
        Link = std::make_unique<DO::DbEngine::KivDatabaseLink>("plant");
        Link->SetDatabaseEngine(KivDatabase::SQLiteEngineClass);
        Link->Add("Data Source", D::Value(Path));
    }

    // Equipment (Tag: unique text 20) <- Pump (Flow: double, Running: 32-bit), one pump stored.
    std::unique_ptr<KivDatabase> MakePlant() {
        auto db = KivDatabase::Create(Link.get());
        auto equipment = std::make_shared<KivTable>("Equipment", &db->Tables()["KivBase"], false);
        auto tag = std::make_shared<KivColumn>("Tag", D::DataType::Of(D::ValueKind::String), 20);
        // The duplicate tag case depends on this: it is what makes the engine refuse a second P-1.
        tag->SetIsUnique(true);
        equipment->Columns().Add(tag);
        // Equipment goes in before Pump, which names it as its base table.
        db->Tables().Add(equipment);
        auto pump = std::make_shared<KivTable>("Pump", equipment.get(), false);
        pump->Columns().Add(std::make_shared<KivColumn>("Flow", D::DataType::Of(D::ValueKind::Double), 0));
        pump->Columns().Add(std::make_shared<KivColumn>("Running", D::DataType::Of(D::ValueKind::Int32), 0));
        db->Tables().Add(pump);
        // Flow 150 and Running 0 are what later cases count on: the row passes "Flow > 100", would
        // fail "Running = 1", and doubles to 300.
        AddPump(*db, "P-1", 150.0);
        // Stores the classes and the row, so that closing the returned database drops nothing.
        db->AcceptChanges();
        return db;
    }

    // Leaves the row pending; the caller decides whether to accept it. Tag is set on the Pump row
    // although the column is defined on Equipment. The id is read after Add, the step that needs
    // the id counter.
    static std::int32_t AddPump(KivDatabase& db, const std::string& tag, double flow) {
        KivTable& pump = db.Tables()["Pump"];
        auto row = pump.NewRow();
        row->SetItem("Tag", D::Value(tag));
        row->SetItem("Flow", D::Value(flow));
        row->SetItem("Running", D::Value(0));
        pump.Rows().Add(row);
        return row->RowId();
    }

    // Runs a statement on the stored plant, as another program would.
    void ExecuteOnPlant(const std::string& statement) {
        // Uses a connection of its own and closes it, so the change is in the file before the
        // caller opens the plant again. The statement goes straight to the engine, past the
        // pending changes that AcceptChanges would write.
        auto db = KivDatabase::Open(Link.get());
        db->DBEngine()->CreateCommand(statement)->ExecuteNonQuery();
        db->Close();
    }

    KivTest::TempDir Temp;
    std::string Path;
    std::unique_ptr<DO::DbEngine::KivDatabaseLink> Link;
};

TEST_F(HostFailures, AcceptNamesTheRowItWroteAndTheEngineCause) {
    MakePlant()->Close();
    // The stored P-1 is not in memory, so only the engine sees the duplicate.
    auto db = KivDatabase::Open(Link.get());
    // Adding works, since nothing in memory clashes; the refusal comes only when AcceptChanges
    // writes to the file.
    const std::int32_t rowId = AddPump(*db, "P-1", 90.0);
    const DO::KivException failure = KivTest::Failure([&] { db->AcceptChanges(); });
    EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::FailedToAcceptChanged);
    const std::string why = failure.what();
    EXPECT_TRUE(Contains(why, "KivCompletionStatus.FailedToAcceptChanged")) << why;
    EXPECT_TRUE(Contains(why, "UNIQUE constraint failed: Equipment.Tag")) << why;
    // The failure names Equipment and not Pump, because Tag is stored in the base table and that
    // write is the one refused. The row id is the one AddPump returned for the pump.
    EXPECT_EQ(KivTest::Parameter(failure, DO::KivException::PARAM_TABLENAME), "Equipment") << why;
    EXPECT_EQ(KivTest::Parameter(failure, DO::KivException::PARAM_ROWID), std::to_string(rowId)) << why;
    // A failed accept must leave the new row pending, so the host does not lose it.
    EXPECT_TRUE(db->HasChanges());
}

TEST_F(HostFailures, OpenNamesTheDatabaseItReached) {
    const std::string missing = Temp.File("absent.kdb").string();
    DO::DbEngine::KivDatabaseLink link("absent");
    link.SetDatabaseEngine(KivDatabase::SQLiteEngineClass);
    link.Add("Data Source", D::Value(missing));
    // Nothing ever creates this file, so opening must fail, and the text has to say which path was
    // tried.
    const DO::KivException failure = KivTest::Failure([&] { KivDatabase::Open(&link); });
    EXPECT_TRUE(Contains(failure.what(), missing)) << failure.what();

    const std::string damaged = Temp.File("damaged.kdb").string();
    // The file exists and is not empty, but it does not start with the SQLite header, so the
    // failure comes from its content and not from a missing path.
    KivTest::TempDir::WriteFile(damaged, std::string(4096, 'x'));
    DO::DbEngine::KivDatabaseLink damagedLink("damaged");
    damagedLink.SetDatabaseEngine(KivDatabase::SQLiteEngineClass);
    damagedLink.Add("Data Source", D::Value(damaged));
    const DO::KivException broken = KivTest::Failure([&] { KivDatabase::Open(&damagedLink); });
    EXPECT_EQ(broken.ErrorCode(), KivCompletionStatus::FailedToOpenDatabase);
    EXPECT_TRUE(Contains(broken.what(), damaged)) << broken.what();
}

// Failures of opening or creating that carry a status of their own keep it and name the database
// (the file path); the user name and password of the link appear nowhere in the text.
TEST_F(HostFailures, OpenFailuresOfEveryStatusNameTheDatabase) {
    const std::string secret = "S3cr3t-Pa55";
    // Both values are distinctive enough to be searched for in the failure text below; neither may
    // turn up there.
    Link->Add(DO::DbEngine::KivDatabaseLink::UserIDParam, D::Value("engineer"));
    Link->Add(DO::DbEngine::KivDatabaseLink::PasswordParam, D::Value(secret));
    // The exclusive holder is met at once rather than waited for.
    Link->Add("Busy Timeout", D::Value(50));
    // Damage runs on a freshly made and closed plant, and Call is the operation that must then
    // fail with Status.
    struct Case {
        const char* Name;
        std::function<void()> Damage;
        std::function<void()> Call;
        KivCompletionStatus Status;
    };
    // Declared outside the cases so that a database opened in Damage is still open when Call runs.
    std::unique_ptr<KivDatabase> holder;
    const std::vector<Case> cases = {
        {"a version the library does not know",
         [&] { ExecuteOnPlant("update KivDatabase set Version = 999"); }, [&] { KivDatabase::Open(Link.get()); },
         KivCompletionStatus::UnrecognizedDatabaseVersion},
        {"a property type nothing provides",
         [&] { ExecuteOnPlant("update KivProperties set PropertyType = 'No.Such.Type' where PropertyName = 'Flow'"); },
         [&] { KivDatabase::Open(Link.get()); }, KivCompletionStatus::UnregognizedPropertyType},
        {"an engine class that is not there",
         [&] { Link->SetDatabaseEngine("No.Such.Engine"); }, [&] { KivDatabase::Open(Link.get()); },
         KivCompletionStatus::FailedToCreateDbEngine},
        {"creating with an engine class that is not there",
         [&] { Link->SetDatabaseEngine("No.Such.Engine"); }, [&] { KivDatabase::Create(Link.get()); },
         KivCompletionStatus::FailedToCreateDbEngine},
        {"a file another client holds exclusively",
         [&] {
             holder = KivDatabase::Open(Link.get());
             // The mode is held by the open database, so it lasts after this function returns and
             // meets the second Open.
             holder->SetMode(DO::KivDatabaseMode::Exclusive);
         },
         [&] { KivDatabase::Open(Link.get()); }, KivCompletionStatus::DatabaseAlreadyOpenedInExclusiveMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each round starts from a new file and the real engine class, because the damage of the
        // round before outlasts it, in the file or in the link. On the first round there is no
        // file yet, and remove then just returns false.
        std::filesystem::remove(Path);
        Link->SetDatabaseEngine(KivDatabase::SQLiteEngineClass);
        MakePlant()->Close();
        c.Damage();
        const DO::KivException failure = KivTest::Failure(c.Call);
        // Lets go of the file before the next round deletes and recreates it.
        holder.reset();
        const std::string why = failure.what();
        EXPECT_EQ(failure.ErrorCode(), c.Status) << why;
        // The parameter is compared whole: it holds the data source and nothing else of the link,
        // so neither the user name nor the timeout may appear in it.
        EXPECT_EQ(KivTest::Parameter(failure, KivDatabase::PARAM_DATABASE), "Data Source=" + Path) << why;
        EXPECT_TRUE(Contains(why, Path)) << why;
        EXPECT_FALSE(Contains(why, secret)) << why;
        EXPECT_FALSE(Contains(why, "engineer")) << why;
    }
}

// Another client holds the file locked for writing, so the counter that gives a new row its id
// cannot be written: the driver's failure comes wrapped, with the driver's text as cause.
TEST_F(HostFailures, DriverFailureOfAnAddComesWrapped) {
    MakePlant()->Close();
    Link->Add("Busy Timeout", D::Value(50));
    auto db = KivDatabase::Open(Link.get());
    // A plain SQLite connection plays the other client, so the lock owes nothing to the library's
    // own modes.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &other), SQLITE_OK);
    // An exclusive transaction takes its lock at once, without waiting for a first write. The
    // library's database is already open by then, so the lock meets the add and not the open.
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    KivTable& pump = db->Tables()["Pump"];
    auto row = pump.NewRow();
    try {
        pump.Rows().Add(row);
        ADD_FAILURE() << "a row was added to a locked file";
    } catch (const DO::KivException& failure) {
        // The counter that hands out row ids names itself.
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::Failed) << failure.what();
        // KivBase is the root of both Equipment and Pump, and the failure names it rather than the
        // table the row was added to.
        EXPECT_EQ(KivTest::Parameter(failure, DO::KivException::PARAM_TABLENAME), "KivBase") << failure.what();
        // The driver's own exception has to stay attached as the cause; the check below looks for
        // its wording in the text.
        EXPECT_TRUE(failure.InnerException() != nullptr) << failure.what();
        EXPECT_TRUE(Contains(failure.what(), "locked")) << failure.what();
    } catch (const std::exception& other) {
        // The handler for KivException stands first, so only a failure of another type gets here.
        ADD_FAILURE() << "a raw failure escaped: " << other.what();
    }
    // Closing the connection ends its transaction and with it the lock, before the collection is
    // asked for its count.
    sqlite3_close(other);
    // The refused row must not stay behind in the collection.
    EXPECT_EQ(pump.Rows().Count(), 0);
}

TEST_F(HostFailures, ClosedDatabaseRefusesToAcceptOrRejectWhatItDropped) {
    auto db = MakePlant();
    db->Close();
    // Nothing was pending: there is nothing to refuse.
    EXPECT_EQ(KivTest::StatusOf([&] { db->AcceptChanges(); }), KivCompletionStatus::Success);

    auto pending = KivDatabase::Open(Link.get());
    AddPump(*pending, "P-2", 10.0);
    pending->Close();
    // The same call that succeeded above is refused here, because Close dropped the unaccepted
    // P-2. Reporting success would tell the host that the row had been stored.
    EXPECT_EQ(KivTest::StatusOf([&] { pending->AcceptChanges(); }), KivCompletionStatus::NotInitialized);
    EXPECT_EQ(KivTest::StatusOf([&] { pending->RejectChanges(); }), KivCompletionStatus::NotInitialized);
    // One row means that only P-1 is in the file and that neither refused call wrote P-2. The
    // temporary database lives until the end of the expression, so the select runs while it is
    // open.
    EXPECT_EQ(KivDatabase::Open(Link.get())->Tables()["Pump"].Select().size(), 1u);
}

// One failing call of the expression language through a public operation.
struct ExpressionCase {
    const char* Name;
    std::function<void(KivTable&)> Call;
    const char* Text;
    EQryError Code;
};

TEST_F(HostFailures, ExpressionFailuresReachTheCallerWithCodeTextAndPosition) {
    auto db = MakePlant();
    KivTable& pump = db->Tables()["Pump"];
    // Every column case uses the same name, Derived. That works only because each add is refused;
    // one that succeeded would also fail the check after the loop.
    const auto expression = [](const char* text) {
        return std::make_shared<KivColumn>("Derived", D::DataType::Of(D::ValueKind::Double), 0, text);
    };
    // Three kinds of failure, each tried through a select or filter and through an expression
    // column: an operator with no operand after it, operand types that do not fit, and text left
    // over once a complete expression has been read. In "Flow > 100 AN Running = 1" the expression
    // is complete after 100, and AN is not an operator.
    const std::vector<ExpressionCase> cases{
        {"syntax in Select", [](KivTable& t) { t.Select("Flow >"); }, "Flow >", EQryError::eQryErSynExprEx},
        {"type in Select", [](KivTable& t) { t.Select("Flow LIKE 'P%'"); }, "Flow LIKE 'P%'",
         EQryError::eQryErSynTypeMatch},
        {"type in SelectIds", [](KivTable& t) { t.SelectIds("Tag + 1 > 2 AND Flow LIKE 'x'", nullptr); },
         "Tag + 1 > 2 AND Flow LIKE 'x'", EQryError::eQryErSynTypeMatch},
        {"trailing in PrepareFilter", [](KivTable& t) { t.PrepareFilter("Flow > 100 AN Running = 1"); },
         "Flow > 100 AN Running = 1", EQryError::eQryErSynWrongToken},
        {"syntax in expression column", [&](KivTable& t) { t.Columns().Add(expression("Flow *")); }, "Flow *",
         EQryError::eQryErSynExprEx},
        {"type in expression column", [&](KivTable& t) { t.Columns().Add(expression("-Tag")); }, "-Tag",
         EQryError::eQryErSynTypeMatch},
        {"trailing in expression column", [&](KivTable& t) { t.Columns().Add(expression("Flow * 2 Running")); },
         "Flow * 2 Running", EQryError::eQryErSynWrongToken},
    };
    for (const ExpressionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Call(pump);
            ADD_FAILURE() << "no failure";
        } catch (const KivExpressionException& failure) {
            EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::QueryProcessingError);
            EXPECT_EQ(failure.ExpressionErrorCode(), c.Code) << failure.what();
            EXPECT_EQ(failure.ExpressionString(), c.Text);
            // Only a position past the start is asked for here; the next test pins an exact one.
            EXPECT_GT(failure.SyntaxErrorPosition(), 0) << failure.what();
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not an expression failure: " << other.what();
        }
    }
    // A refused expression must not leave its column behind in the table.
    EXPECT_FALSE(pump.Columns().Contains("Derived"));
}

TEST_F(HostFailures, TrailingTextFailsAtItsFirstTokenUnlessTheDatabaseAllowsIt) {
    auto db = MakePlant();
    KivTable& pump = db->Tables()["Pump"];
    // Strictness is what a newly created database has without being asked.
    EXPECT_TRUE(db->StrictExpressionText());
    try {
        pump.Select("Flow > 100 AN Running = 1");
        ADD_FAILURE() << "trailing text was ignored";
    } catch (const KivExpressionException& failure) {
        EXPECT_EQ(failure.ExpressionErrorCode(), EQryError::eQryErSynWrongToken);
        // Positions count from zero: "Flow > 100 " fills 0 to 10.
        EXPECT_EQ(failure.SyntaxErrorPosition(), 11) << failure.what();  // where "AN" starts
    }
    db->SetStrictExpressionText(false);
    // P-1 has Running 0, so it would fail a condition that included "Running = 1". Getting it back
    // shows that only "Flow > 100" was applied.
    EXPECT_EQ(pump.Select("Flow > 100 AN Running = 1").size(), 1u);
    // A column defined without strictness keeps loading and evaluating by the parser's rule.
    pump.Columns().Add(std::make_shared<KivColumn>("Double", D::DataType::Of(D::ValueKind::Double), 0,
                                                   "Flow * 2 Running"));
    // Writes the new column to the file, which the reopening below depends on.
    db->AcceptChanges();
    db->Close();
    auto sink = std::make_shared<TraceLines>();
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1", 1);
    // The sink and the variable are in place before this call, and it comes before Open, so the
    // lines written while the columns load are caught.
    DO::KivTrace::Reset();
    // Nothing turns strictness off for this database, yet the stored column has to load.
    auto reopened = KivDatabase::Open(Link.get());
    const auto rows = reopened->Tables()["Pump"].Select();
    ASSERT_EQ(rows.size(), 1u);
    // Flow 150 times 2; the word Running after it plays no part.
    EXPECT_EQ(rows.front()->Item("Double"), D::Value(300.0));
    ::unsetenv("KIV_TRACE_SWITCHES");
    DO::KivTrace::Reset();
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
    bool traced = false;
    for (const std::string& line : sink->Lines)
        traced = traced || Contains(line, "Expression column Pump.Double ignores the text after its expression");
    // Ignoring the text is allowed but not silent: the trace has to name the column concerned.
    EXPECT_TRUE(traced);
}

// The select line counts the rows the select returned: the stored rows it read and the cached
// ones it returns without reading them (an unchanged cached row, a new row not yet stored).
TEST_F(HostFailures, SelectTraceCountsTheRowsItReturned) {
    MakePlant()->Close();
    auto sink = std::make_shared<TraceLines>();
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1", 1);
    DO::KivTrace::Reset();
    std::vector<std::size_t> returned;
    {
        // Opened after tracing is on and closed at the end of the block while it still is, so all
        // three selects leave their line.
        auto db = KivDatabase::Open(Link.get());
        KivTable& pump = db->Tables()["Pump"];
        returned.push_back(pump.Select().size());
        returned.push_back(pump.Select("Flow > 100").size());
        AddPump(*db, "P-2", 120.0);
        returned.push_back(pump.Select("Flow > 100").size());
    }
    ::unsetenv("KIV_TRACE_SWITCHES");
    // Tracing is shared by the whole process, so it is turned off before the checks, one of which
    // can end the test early.
    DO::KivTrace::Reset();
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
    // The first select reads P-1 from the file, the second returns it again although it is now
    // cached, and the third adds the pending P-2, whose flow of 120 is also above 100.
    EXPECT_EQ(returned, (std::vector<std::size_t>{1, 1, 2}));
    std::vector<std::string> selects;
    for (const std::string& line : sink->Lines)
        if (Contains(line, "select from 'Pump'")) selects.push_back(line);
    // One line for each select, in the order they ran; without this the loop below would pair
    // lines with the wrong counts or read past the end.
    ASSERT_EQ(selects.size(), returned.size());
    for (std::size_t i = 0; i < selects.size(); ++i) {
        // The closing bracket is part of the search, so an expected 1 does not match a line that
        // says 12.
        EXPECT_TRUE(Contains(selects[i], "returned " + std::to_string(returned[i]) + ")")) << selects[i];
        // The time taken differs from run to run, so only its unit is looked for.
        EXPECT_TRUE(Contains(selects[i], " ms/")) << selects[i];
    }
}

}  // namespace
