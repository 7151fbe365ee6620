// Two clients of one stored database, each a process of its own (the integrity worker): both
// accepting in a loop, and one changing or deleting a row another has loaded, with and without
// CheckConcurrency. The cases run on every engine of the engine list that can run here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/ProjectDatabaseSupport.h"
#include "support/KivEngineList.h"

extern char** environ;

namespace {

using namespace KivTest;
using DO::KivCompletionStatus;
using DO::KivException;
using D = Veltrane::Oristal::Data::Value;
using Link = DO::DbEngine::KivDatabaseLink;

// A link to a new database of the engine, or none when the engine cannot run here.
std::optional<Link> LinkOf(const EngineUnderTest& engine, const std::filesystem::path& scratch) {
    std::optional<DO::DbEngine::KivConnectionParameters> parameters = engine.Database(scratch, "contention");
    if (!parameters) return std::nullopt;
    Link link("contention");
    link.SetDatabaseEngine(engine.ClassName);
    for (const auto& [name, value] : *parameters) link.Add(name, value);
    // Short waits for the other client's lock, so that the clients often meet and retry. An
    // engine without the parameter ignores it.
    if (engine.ClassName == DO::KivDatabase::SQLiteEngineClass) link.Add("Busy Timeout", D(std::int32_t{1}));
    return link;
}

// A worker process with its output going to a file.
class Worker {
public:
    Worker(const std::filesystem::path& linkFile, const std::vector<std::string>& arguments,
           const std::filesystem::path& output)
        : m_output(output) {
        std::vector<std::string> all{KIV_INTEGRITY_WORKER, linkFile.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string errors = output.string() + ".err";
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // The exit code (-1 when it did not start or did not exit normally).
    int Wait() {
        if (m_pid <= 0) return -1;
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    // Waits until the process has written something, at most the limit; whether it has.
    bool WaitForOutput(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::error_code error;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::file_size(m_output, error) > 0 && !error) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Kills the process at once, wherever it is.
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    std::string Output() const { return Read(m_output); }
    std::string Errors() const { return Read(m_output.string() + ".err"); }

private:
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path m_output;
    pid_t m_pid = -1;
};

class Contention : public ::testing::TestWithParam<EngineUnderTest> {
protected:
    void SetUp() override {
        std::optional<Link> link = LinkOf(GetParam(), m_dir.Path());
        if (!link) GTEST_SKIP() << GetParam().Name << " cannot run here";
        m_link.emplace(std::move(*link));
        // A link with a password (a server's) is written with the password encrypted: the test
        // and its workers, which inherit the environment, share a key made for the run.
        ::setenv(("KIV_SETTING_" + std::string(Link::KeySetting)).c_str(), "8f1c2a6b9d3e4f5061728394a5b6c7d8", 0);
        ::setenv(("KIV_SETTING_" + std::string(Link::IVSetting)).c_str(), "0a1b2c3d4e5f60718293a4b5c6d7e8f9", 0);
        m_linkFile = m_dir.Path() / "contention.kdl";
        m_link->ToXmlFile(m_linkFile.string());
    }
    std::unique_ptr<DO::KivDatabase> Create() { return DO::KivDatabase::Create(&*m_link); }
    std::unique_ptr<DO::KivDatabase> Open() { return DO::KivDatabase::Open(&*m_link); }
    // Runs a worker to its end; its failure output when it failed.
    void RunWorker(const std::vector<std::string>& arguments) {
        Worker worker(m_linkFile, arguments, m_dir.Path() / "worker.out");
        ASSERT_EQ(worker.Wait(), 0) << worker.Errors();
    }

    TempDir m_dir;
    std::optional<Link> m_link;
    std::filesystem::path m_linkFile;
};

std::shared_ptr<DO::KivColumn> Column(const std::string& name, Veltrane::Oristal::Data::ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, Veltrane::Oristal::Data::DataType::Of(kind), length);
}

// The class the contending workers fill: who wrote the row, in which of its accepts, and a
// counter column.
void DefineTickets(DO::KivDatabase& db) {
    auto ticket = std::make_shared<DO::KivTable>("Ticket", &db.Tables()[DO::KivDatabase::KivBase], false);
    ticket->Columns().Add(Column("Worker", Veltrane::Oristal::Data::ValueKind::String, 10));
    ticket->Columns().Add(Column("Seq", Veltrane::Oristal::Data::ValueKind::Int32));
    ticket->Columns().Add(std::make_shared<DO::KivColumn>(
        "Number", Veltrane::Oristal::Data::DataType::Of(Veltrane::Oristal::Data::ValueKind::Int32), true));
    db.Tables().Add(ticket);
    db.AcceptChanges();
}

// Two processes each accept 250 rows one by one on the same database; row ids and the class's
// counter column come from counters both draw from. Every accepted row is found afterwards,
// once, with the id and number its client was given, and no id or number is given twice.
TEST_P(Contention, TwoClientsAcceptingInALoopLoseNothing) {
    {
        // The class's table is there before the clients start: two clients making one new table at
        // the same moment is not what this case is about.
        auto db = Create();
        DefineTickets(*db);
        db->MaterializeTables(false, {"Ticket"});
        db->AcceptChanges();
    }
    constexpr int kAccepts = 250;
    Worker a(m_linkFile, {"contend", "a", std::to_string(kAccepts)}, m_dir.Path() / "a.out");
    Worker b(m_linkFile, {"contend", "b", std::to_string(kAccepts)}, m_dir.Path() / "b.out");
    ASSERT_EQ(a.Wait(), 0) << a.Errors();
    ASSERT_EQ(b.Wait(), 0) << b.Errors();

    // (worker, seq) -> (row id, number), as each client reported them.
    std::map<std::pair<std::string, std::int64_t>, std::pair<std::int64_t, std::int64_t>> reported;
    for (auto [name, worker] : {std::pair<std::string, Worker*>{"a", &a}, {"b", &b}}) {
        std::istringstream lines(worker->Output());
        std::int64_t id = 0, seq = 0, number = 0;
        while (lines >> id >> seq >> number) reported[{name, seq}] = {id, number};
    }
    ASSERT_EQ(reported.size(), 2u * kAccepts);

    auto db = Open();
    std::map<std::pair<std::string, std::int64_t>, std::pair<std::int64_t, std::int64_t>> stored;
    std::set<std::int64_t> numbers;
    for (const auto& row : db->Tables()["Ticket"].Select()) {
        const auto key = std::make_pair(std::string(row->Item("Worker").GetString()), row->Item("Seq").GetInteger());
        EXPECT_TRUE(stored.emplace(key, std::make_pair(std::int64_t{row->RowId()}, row->Item("Number").GetInteger())).second)
            << key.first << key.second << " stored twice";
        EXPECT_TRUE(numbers.insert(row->Item("Number").GetInteger()).second) << "number given twice";
    }
    EXPECT_EQ(stored, reported);
}

// Client A loads a row; client B, another process, changes or deletes it and accepts; then A
// changes another value of the same class level and accepts.
TEST_P(Contention, AnAcceptOverAnotherClientsChangeWinsUnlessConcurrencyIsChecked) {
    std::int32_t id = 0;
    {
        auto db = Create();
        auto gauge = std::make_shared<DO::KivTable>("Gauge", &db->Tables()[DO::KivDatabase::KivBase], false);
        gauge->Columns().Add(Column("Weight", Veltrane::Oristal::Data::ValueKind::Int32));
        gauge->Columns().Add(Column("Mark", Veltrane::Oristal::Data::ValueKind::Int32));
        db->Tables().Add(gauge);
        auto row = gauge->NewRow();
        row->SetItem("Weight", D(std::int32_t{1}));
        row->SetItem("Mark", D(std::int32_t{0}));
        gauge->Rows().Add(row);
        db->AcceptChanges();
        id = row->RowId();
    }
    const auto storedValues = [&]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        auto db = Open();
        auto row = db->GetRow(id);
        if (!row) return std::nullopt;
        return std::make_pair(row->Item("Weight").GetInteger(), row->Item("Mark").GetInteger());
    };
    const struct {
        bool check;
        bool deleteIt;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.check ? "checked, " : "unchecked, ") + (c.deleteIt ? "deleted" : "changed"));
        auto db = Open();
        db->SetCheckConcurrency(c.check);
        auto row = db->GetRow(id);
        ASSERT_NE(row, nullptr);
        const std::int64_t loadedMark = row->Item("Mark").GetInteger();
        if (c.deleteIt)
            RunWorker({"delete", std::to_string(id)});
        else
            RunWorker({"set", std::to_string(id), "Mark", std::to_string(loadedMark + 7)});
        row->SetItem("Weight", D(std::int32_t{2}));
        if (!c.check) {
            db->AcceptChanges();
            EXPECT_FALSE(db->HasChanges());
            // The last accept wins: the whole level goes back as this client had it. An update
            // of a row another client deleted counts as written.
            if (c.deleteIt)
                EXPECT_EQ(storedValues(), std::nullopt);
            else
                EXPECT_EQ(storedValues(), std::make_optional(std::make_pair(std::int64_t{2}, loadedMark)));
        } else {
            try {
                db->AcceptChanges();
                ADD_FAILURE() << "accepted";
            } catch (const KivException& failure) {
                EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::ConcurrencyViolation) << Describe(std::current_exception());
                EXPECT_EQ(failure.Parameters()[KivException::PARAM_TABLENAME], "Gauge");
                EXPECT_EQ(failure.Parameters()[KivException::PARAM_ROWID], std::to_string(id));
            }
            EXPECT_TRUE(db->HasChanges());
            EXPECT_EQ(row->Item("Weight").GetInteger(), 2);
            if (c.deleteIt)
                EXPECT_EQ(storedValues(), std::nullopt);
            else
                EXPECT_EQ(storedValues(), std::make_optional(std::make_pair(std::int64_t{1}, loadedMark + 7)));
        }
        if (c.deleteIt) {
            // The next case starts from a stored row again.
            db.reset();
            auto again = Open();
            DO::KivTable& gauge = again->Tables()["Gauge"];
            auto fresh = gauge.NewRow();
            fresh->SetItem("Weight", D(std::int32_t{1}));
            fresh->SetItem("Mark", D(std::int32_t{0}));
            gauge.Rows().Add(fresh);
            again->AcceptChanges();
            id = fresh->RowId();
        }
    }
}

// A client killed at any moment of its accepts, again and again: every accept is in storage whole
// or not at all (each writes three rows), the accepts a client reported are all there, and the
// file stays whole.
TEST_P(Contention, AClientKilledAtAnyMomentLeavesEachAcceptWholeOrAbsent) {
    DefineTickets(*Create());
    constexpr int kRounds = 25;
    constexpr int kRowsPerAccept = 3;
    std::minstd_rand delays(20250104);
    std::size_t storedAccepts = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "k" + std::to_string(round);
        Worker worker(m_linkFile, {"contend", name, "100000", std::to_string(kRowsPerAccept)},
                      m_dir.Path() / (name + ".out"));
        // The kill comes at a random moment after the client has begun accepting, however long a
        // loaded machine takes to start it.
        ASSERT_TRUE(worker.WaitForOutput(std::chrono::seconds(60))) << worker.Errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(delays() % 120));
        worker.Kill();
        std::istringstream lines(worker.Output());
        std::set<std::int64_t> reported;
        std::int64_t id = 0, seq = 0, number = 0;
        while (lines >> id >> seq >> number) reported.insert(seq);

        auto db = Open();
        std::map<std::int64_t, int> rowsOfAccept;
        for (const auto& row : db->Tables()["Ticket"].Select("Worker = '" + name + "'"))
            ++rowsOfAccept[row->Item("Seq").GetInteger()];
        SCOPED_TRACE(name + ": " + std::to_string(rowsOfAccept.size()) + " accepts stored, " +
                     std::to_string(reported.size()) + " reported");
        std::int64_t expected = 1;
        for (const auto& [stored, rows] : rowsOfAccept) {
            EXPECT_EQ(stored, expected++);
            EXPECT_EQ(rows, kRowsPerAccept) << "accept " << stored;
        }
        for (const std::int64_t accepted : reported) EXPECT_TRUE(rowsOfAccept.contains(accepted)) << accepted;
        storedAccepts += rowsOfAccept.size();
    }
    EXPECT_GE(storedAccepts, static_cast<std::size_t>(kRounds));
    if (GetParam().ClassName == DO::KivDatabase::SQLiteEngineClass) {
        auto engine = GetParam().Make();
        engine->Connect(*GetParam().Database(m_dir.Path(), "contention"));
        EXPECT_EQ(engine->CheckIntegrity(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Contention, ::testing::ValuesIn(EnginesUnderTest()), EngineName);

}  // namespace
