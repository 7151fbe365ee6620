// What the engine base class does by itself: the failures of the operations a dialect provides,
// the defaults, the batch-size setting, the factory's registry and the counter's block logic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataTable.h>
#include <kiv/dbengine/KivCounter.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivRowIdArray.h>

#include "support/KivEngineTestSupport.h"

using namespace KivEngineTest;
using Eng::KivConnectionParameters;
using Eng::KivCounter;
using Eng::KivDbEngine;
using Veltrane::Oristal::Common::NotImplementedException;

namespace {

// Turns the outcome of an action into a string, so that a test can compare one value. Only
// NotImplementedException is caught; another exception type passes through and fails the calling
// test.
std::string NotImplementedMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const NotImplementedException& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace

// Messages are compared as whole strings, so the text a dialect's author sees for an operation not
// provided is part of the contract. Overloads share one name: the three Connect rows expect the
// same message.
TEST(KivDbEngineBase, OperationsOfTheDialectFailWithTheirNames) {
    KivDbEngine engine;
    KivConnectionParameters parameters;
    DataTable table("T");
    table.Columns().Add("C", ValueKind::Int32);
    // The actions capture the engine, the parameters and the table by reference, so those locals
    // have to be declared before this array and outlive it.
    const struct {
        const char* Message;
        std::function<void()> Action;
    } cases[] = {
        {"KivDbEngine::CreateDatabase", [&] { engine.CreateDatabase(parameters); }},
        {"KivDbEngine::DatabaseFileName", [&] { engine.DatabaseFileName(parameters); }},
        {"KivDbEngine::DropDatabase", [&] { engine.DropDatabase(); }},
        {"KivDbEngine::Connect", [&] { engine.Connect(nullptr, parameters, Eng::KivConnectionMode::Shared, true); }},
        {"KivDbEngine::Connect", [&] { engine.Connect(parameters, Eng::KivConnectionMode::Exclusive); }},
        {"KivDbEngine::Connect", [&] { engine.Connect(parameters); }},
        {"KivDbEngine::GetCurrentConnectionId", [&] { engine.GetCurrentConnectionId(); }},
        {"KivDbEngine::GetAllActiveConnectionIds", [&] { engine.GetAllActiveConnectionIds(); }},
        {"KivDbEngine::CreateSelectCommand", [&] { engine.CreateSelectCommand("T", "", {}, false, {}); }},
        {"KivDbEngine::GetReader", [&] { engine.GetReader("T", "", nullptr, nullptr, {}, false, {}); }},
        {"KivDbEngine::TableHasRows", [&] { engine.TableHasRows("T"); }},
        {"KivDbEngine::GetViewReader (4)", [&] { engine.GetViewReader("T", "", nullptr, nullptr, {}, false, {}); }},
        {"KivDbEngine::DeleteRows", [&] { engine.DeleteRows("T", "KivID", nullptr); }},
        {"KivDbEngine::CreateTable", [&] { engine.CreateTable(table); }},
        {"KivDbEngine::CreateTable", [&] { engine.CreateTable(table, nullptr); }},
        {"KivDbEngine::DropTable", [&] { engine.DropTable("T"); }},
        {"KivDbEngine::CreateIndex", [&] { engine.CreateIndex("I", "T", {"C"}); }},
        {"KivDbEngine::DropIndex", [&] { engine.DropIndex("T", "I"); }},
        {"KivDbEngine::CompactDatabase", [&] { engine.CompactDatabase({}); }},
        {"KivDbEngine::BackupDatabase", [&] { engine.BackupDatabase(); }},
        {"KivDbEngine::TableExists", [&] { engine.TableExists("T"); }},
        {"KivDbEngine::IndexExists", [&] { engine.IndexExists("I", "T"); }},
        {"KivDbEngine::ColumnExists", [&] { engine.ColumnExists("T", "C"); }},
        {"KivDbEngine::CreateViewDefinition", [&] { engine.CreateViewDefinition(table, nullptr); }},
        {"KivDbEngine::DropViewDefinition", [&] { engine.DropViewDefinition(table, nullptr); }},
        {"KivDbEngine::FilterFormatter::get", [&] { engine.FilterFormatter(); }},
        {"KivDbEngine::CreateCommand", [&] { engine.CreateCommand("select 1"); }},
        {"KivDbEngine::MakeParameterName", [&] { engine.MakeParameterName("p"); }},
        {"KivDbEngine::TypeToSQLString", [&] { engine.TypeToSQLString(table.Columns()[0]); }},
        {"KivDbEngine::MakeViewName", [&] { engine.MakeViewName("T"); }},
        {"KivDbEngine::MakeParameter", [&] { engine.MakeParameter("p", DataType::Of(ValueKind::Int32), 0); }},
        {"KivDbEngine::AlterTable", [&] { engine.AlterTable("T", "C"); }},
        {"KivDbEngine::AlterTable", [&] { engine.AlterTable("T", table.Columns()[0]); }},
        {"KivDbEngine::AlterTable", [&] { engine.AlterTableAddColumn(table, nullptr, "C"); }},
        {"KivDbEngine::MakeViewName", [&] { engine.GetRowViewReader("T", "KivID", 1, {}); }},
        {"KivDbEngine::CreateKivCounter", [&] { engine.GetCounter("T", "C"); }},
    };
    // Some rows expect the name of another operation than the one called: GetRowViewReader fails
    // as MakeViewName and GetCounter as CreateKivCounter, because the base carries out part of the
    // work and then reaches an operation it leaves to the dialect. EXPECT_EQ lets the loop go on,
    // so one run shows every row that differs.
    for (const auto& c : cases) EXPECT_EQ(NotImplementedMessage(c.Action), c.Message);
}

TEST(KivDbEngineBase, DefaultsOfTheBase) {
    KivDbEngine engine;
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_TRUE(engine.PingServer());
    EXPECT_FALSE(engine.IsLocalDatabase());
    EXPECT_FALSE(engine.IsServerDbms());
    EXPECT_FALSE(engine.SupportsBulkCopy());
    EXPECT_FALSE(engine.UpdateSelect());
    // The base returns the name unchanged, blank included; quoting is left to a dialect.
    EXPECT_EQ(engine.ToIdentifier("a b"), "a b");
    EXPECT_EQ(engine.MakeQualifiedTableName("T"), "T");
    EXPECT_EQ(engine.Mode(), Eng::KivConnectionMode::Shared);
    EXPECT_TRUE(engine.OwnConnection());
    EXPECT_FALSE(engine.SurpressDDLConstraints());
    // These calls carry no expectation of their own: an exception from one of them would fail the
    // test. HandleException therefore has to return even when it is given a real exception.
    engine.CheckEngine();
    engine.HandleException(std::make_exception_ptr(std::runtime_error("x")));
    engine.CommitTransaction();
    engine.RollbackTransaction();
    // A commit and a rollback without a begun transaction leave the level at 0 instead of taking
    // it below.
    EXPECT_EQ(engine.TransactionLevel(), 0);
    engine.Disconnect();
    // Without a connection there is no transaction to begin.
    try {
        engine.StartTransaction();
        ADD_FAILURE() << "no failure";
    } catch (const DO::KivException& e) {
        EXPECT_EQ(e.ErrorCode(), DO::KivCompletionStatus::DatabaseDisconnected);
    }
    // The refused start must not have raised the level, or the engine would count a transaction
    // that never began.
    EXPECT_EQ(engine.TransactionLevel(), 0);
}

// One engine serves all the cases while the variable changes between them, so the setting has to
// be read at each call; a value kept from the first case would fail the second.
TEST(KivDbEngineBase, UpdateBatchSizeComesFromTheSetting) {
    // A negative number is raised to 1, while "0" stays 0. Text that is no number gives 0 like a
    // missing setting, and so does 99999999999, which exceeds the 32-bit maximum of 2147483647.
    const struct {
        const char* Setting;
        std::int32_t Expected;
    } cases[] = {{nullptr, 0}, {"200", 200}, {"-5", 1}, {"many", 0}, {"0", 0}, {"99999999999", 0}};
    KivDbEngine engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting ? c.Setting : "(missing)");
        // The last argument of setenv replaces the value left by the case before. The missing case
        // has to unset the variable, since the process may have inherited one.
        if (c.Setting)
            ::setenv("KIV_SETTING_KivUpdateBatchSize", c.Setting, 1);
        else
            ::unsetenv("KIV_SETTING_KivUpdateBatchSize");
        EXPECT_EQ(engine.UpdateBatchSize(), c.Expected);
    }
    ::unsetenv("KIV_SETTING_KivUpdateBatchSize");
}

TEST(KivDbEngineBase, PrimaryKeyColumnsAreFoundWithoutRegardToCase) {
    auto table = ClassTable("Pump", {{"Tag", ValueKind::String, 10}});
    EXPECT_TRUE(KivDbEngine::IsPrimaryKey(*table, "kivid"));
    EXPECT_FALSE(KivDbEngine::IsPrimaryKey(*table, "Tag"));
    // This column bears the usual key name, but the table declares no primary key: the answer
    // comes from the declared key, not from the name.
    DataTable keyless("Loose");
    keyless.Columns().Add("KivID", ValueKind::Int64);
    EXPECT_FALSE(KivDbEngine::IsPrimaryKey(keyless, "KivID"));
}

TEST(KivDbEngineBase, TheFactoryMakesRegisteredClassesByExactName) {
    class BuiltIn final : public KivDbEngine {
    public:
        bool IsServerDbms() const override { return true; }
    };
    // The registry belongs to the class, not to an engine object, so this entry outlives the test.
    // An empty module name in Create then leads to the registered function.
    KivDbEngine::RegisterEngineClass("Kiv.Tests.BuiltInEngine", [] { return std::make_unique<BuiltIn>(); });
    const auto engine = KivDbEngine::Create("", "Kiv.Tests.BuiltInEngine");
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->IsServerDbms());
    EXPECT_EQ(KivDbEngine::Create("", "kiv.tests.builtinengine"), nullptr);
    EXPECT_EQ(KivDbEngine::Create("", "Kiv.Tests.Unknown"), nullptr);
    // Registering a name again replaces the earlier function, and a function that yields nullptr
    // passes that on to the caller of Create.
    KivDbEngine::RegisterEngineClass("Kiv.Tests.BuiltInEngine", [] { return nullptr; });
    EXPECT_EQ(KivDbEngine::Create("", "Kiv.Tests.BuiltInEngine"), nullptr);
}

// With a module file named, a missing module is an exception, unlike an unknown class name without
// a module, which gives nullptr.
TEST(KivDbEngineBase, TheFactoryDoesNotMakeUpAMissingModule) {
    EXPECT_THROW(KivDbEngine::Create("KivNoSuchEngine.dll", "Veltrane.Oristal.DataObjects.DbEngine.KivNoSuchEngine"),
                 std::filesystem::filesystem_error);
}

namespace {

// A counter whose blocks come from a plain number, so that the base's block logic shows alone.
class CountingCounter final : public KivCounter {
public:
    CountingCounter(KivDbEngine& engine) : KivCounter(engine, "Valve", "Tag") {}
    int Reservations = 0;
    // Stands in for the stored sequence. Reset of the base does not touch it, so numbering goes on
    // after a reset instead of starting again at 1.
    std::int64_t Next = 1;

protected:
    // A block runs from m_currcnt up to, but not including, m_maxcnt. With the increment of 100
    // the first call sets 1 and 101, which covers the values 1 to 100; the second sets 101 and
    // 201.
    void GetNextSequence() override {
        ++Reservations;
        m_currcnt = Next;
        m_maxcnt = Next + s_increment;
        Next += s_increment;
    }
};

}  // namespace

TEST(KivCounterBase, BlocksAreReservedOnlyWhenUsedUp) {
    KivDbEngine engine;
    CountingCounter counter(engine);
    EXPECT_EQ(counter.CounterName(), "KivSys_Valve_Tag");
    EXPECT_EQ(KivCounter::CounterName("Pump", "KivID"), "KivSys_Pump_KivID");
    EXPECT_EQ(counter.NextValue(), 1);
    for (int i = 2; i <= 100; ++i) EXPECT_EQ(counter.NextValue(), i);
    EXPECT_EQ(counter.Reservations, 1);
    // Reading the current value does not use it up: both reads give 101, and NextValue then hands
    // out the same 101. The three calls together cost one reservation.
    EXPECT_EQ(counter.CurrentValue(), 101);
    EXPECT_EQ(counter.CurrentValue(), 101);
    EXPECT_EQ(counter.NextValue(), 101);
    EXPECT_EQ(counter.Reservations, 2);
    // Reset drops the rest of the block. The values 102 to 200 are never handed out, and the next
    // call reserves the block that begins at 201.
    counter.Reset();
    EXPECT_EQ(counter.NextValue(), 201);
    EXPECT_EQ(counter.Reservations, 3);
    // In the base, Allocate reserves nothing, even for a count ten times the size of a block.
    counter.Allocate(1000);
    EXPECT_EQ(counter.Reservations, 3);

    KivCounter plain(engine, "T", "C");
    EXPECT_EQ(NotImplementedMessage([&] { plain.Prepare(); }), "KivCounter::Prepare");
    EXPECT_EQ(NotImplementedMessage([&] { plain.Seed(1); }), "KivCounter::Seed");
    // A new counter holds no block, so the first NextValue goes straight to GetNextSequence, and
    // the message names that step.
    EXPECT_EQ(NotImplementedMessage([&] { plain.NextValue(); }), "KivCounter::GetNextSequence");
}
