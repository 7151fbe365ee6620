// A copy that fails at any statement of its destination (or of its source, for a copy by ids)
// leaves no destination and the source as it was, and the same copy then succeeds (a failing copy
// that made a server's database drops it, on a shared connection); a copying
// process killed at any statement leaves the finished copy or none at the link, and the next copy
// to the link succeeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "database/KivSourcePlant.h"
#include "database/KivStorageSupport.h"

namespace {

using namespace KivStorageTest;
using DO::KivCompletionStatus;

// Whether storage the link names exists: the file of a file engine, else a database the engine
// can connect to.
bool DestinationExists(const KivTest::EngineUnderTest& engine, const Eng::KivDatabaseLink& link) {
    const auto probe = engine.Make();
    const std::string file = probe->DatabaseFileName(link.ToDictionary());
    if (!file.empty()) return std::filesystem::exists(file) || std::filesystem::exists(file + ".copying");
    try {
        probe->Connect(link.ToDictionary());
    } catch (const std::exception&) {
        return false;
    }
    probe->Disconnect();
    return true;
}

// The dump of storage without the counters' values: reading a counter reserves its next block,
// so a copy moves the source's counters on (as any reader's use of them does) by design.
std::string WithoutCounterValues(const std::string& dump) {
    std::istringstream in(dump);
    std::string out, line;
    bool counter = false;
    while (std::getline(in, line)) {
        if (line.rfind("  ", 0) != 0) counter = line.rfind("table KivSys_", 0) == 0;
        if (!counter || line.rfind("  ", 0) != 0) out += line + '\n';
    }
    return out;
}

// The source: the stored plant on a SQLite file, reached through an InjectingEngine.
struct CopySource {
    explicit CopySource(const std::filesystem::path& file) : Link(LinkTo(file)) {
        Db = DO::KivDatabase::Create(&Link);
        Engine = KivTest::LastInjectingEngine();
        Plant = std::make_unique<KivTest::SourcePlant>(*Db);
        Stored = WithoutCounterValues(DumpStorage(Engine->Inner()));
        Content = KivTest::StoredContent(*Db);
    }
    ~CopySource() {
        if (Db) Db->Close();
    }
    Eng::KivDatabaseLink Link;
    std::unique_ptr<DO::KivDatabase> Db;
    InjectingEngine* Engine = nullptr;
    std::unique_ptr<KivTest::SourcePlant> Plant;
    std::string Stored;
    std::map<std::string, std::multiset<std::string>> Content;
};

// Arms every InjectingEngine made while it lives (the copy's destination) with the call.
class ArmedEngines {
public:
    explicit ArmedEngines(std::function<void(InjectingEngine&)> arm) { KivTest::OnInjectingEngineMade() = std::move(arm); }
    ~ArmedEngines() { KivTest::OnInjectingEngineMade() = {}; }
    ArmedEngines(const ArmedEngines&) = delete;
    ArmedEngines& operator=(const ArmedEngines&) = delete;
};

class CopyFaults : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    void SetUp() override {
        if (!LinkTo(GetParam(), Temp.Path(), "probe")) GTEST_SKIP() << GetParam().Name << " cannot run here";
        Source = std::make_unique<CopySource>(Temp.Path() / "source.kdb");
    }

    std::unique_ptr<DO::KivDatabase> Copy(const Eng::KivDatabaseLink& link, bool byIds) {
        if (!byIds) return DO::KivDatabase::CreateCopy(&link, *Source->Db);
        const DO::KivRowIdArray ids{Source->Plant->P1, Source->Plant->V1};
        return DO::KivDatabase::CreateCopy(&link, *Source->Db, false, true, false, false, false, ids);
    }

    // A failure at each statement of one side in turn, until the copy gets through.
    void FailEachStatement(bool byIds, bool inSource) {
        for (int failAt = 1;; ++failAt) {
            const std::string name = std::string(byIds ? "ids" : "full") + (inSource ? "s" : "d") + std::to_string(failAt);
            const auto link = *LinkTo(GetParam(), Temp.Path(), name);
            const int sourceStart = Source->Engine->Statements;
            KivCompletionStatus status;
            {
                ArmedEngines armed([&](InjectingEngine& engine) {
                    if (!inSource) engine.FailAt = failAt;
                });
                if (inSource) Source->Engine->FailAt = sourceStart + failAt;
                status = KivTest::StatusOf([&] { Copy(link, byIds)->Close(); });
                Source->Engine->FailAt = 0;
            }
            EXPECT_EQ(WithoutCounterValues(DumpStorage(Source->Engine->Inner())), Source->Stored) << name;
            if (status == KivCompletionStatus::Success) {
                EXPECT_GT(failAt, 3) << name;
                break;
            }
            EXPECT_FALSE(DestinationExists(GetParam(), link)) << name << ": " << static_cast<int>(status);
            // The same copy then succeeds (tried after every fourth failure: a server's copy is slow).
            if (failAt % 4 != 1) continue;
            auto again = Copy(link, byIds);
            if (!byIds) {
                EXPECT_EQ(KivTest::StoredContent(*again), Source->Content) << name;
            }
            again->Close();
            ASSERT_LT(failAt, 300);
        }
    }

    TempDir Temp;
    std::unique_ptr<CopySource> Source;
};

INSTANTIATE_TEST_SUITE_P(Engines, CopyFaults, ::testing::ValuesIn(KivTest::EnginesUnderTest()), KivTest::EngineName);

TEST_P(CopyFaults, AFailureAtAnyStatementOfAFullCopyLeavesNoDestinationAndTheSourceAsItWas) {
    FailEachStatement(false, false);
}

TEST_P(CopyFaults, AFailureAtAnyStatementOfACopyByIdsOnEitherSideLeavesNoDestinationAndTheSourceAsItWas) {
    FailEachStatement(true, false);
    FailEachStatement(true, true);
}

// On a SQLite file the copy is built beside the link's file and moved there at its end: a copy
// killed at any statement leaves nothing at the link or the finished copy, and the next copy to
// the link removes what the killed one left.
TEST(CopyKills, AProcessKilledAtAnyStatementOfACopyLeavesTheFinishedCopyOrNoneAndTheNextCopySucceeds) {
    TempDir temp;
    const auto sourceFile = temp.Path() / "source.kdb";
    std::string stored;
    std::map<std::string, std::multiset<std::string>> content;
    int statements = 0;
    {
        CopySource source(sourceFile);
        stored = source.Stored;
        content = source.Content;
        const auto link = LinkTo(temp.Path() / "count.kdb");
        ArmedEngines armed([&](InjectingEngine& engine) {
            engine.OnStatement = [&](const std::string&) { ++statements; };
        });
        DO::KivDatabase::CreateCopy(&link, *source.Db)->Close();
    }
    ASSERT_GT(statements, 5);
    const auto sourceLink = LinkTo(sourceFile);
    for (int killAt = 1; killAt <= statements; ++killAt) {
        const auto file = temp.Path() / ("killed" + std::to_string(killAt) + ".kdb");
        const auto link = LinkTo(file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                auto source = DO::KivDatabase::Open(&sourceLink);
                int seen = 0;
                // The engine made from here on is the copy's destination.
                KivTest::OnInjectingEngineMade() = [&](InjectingEngine& engine) {
                    engine.OnStatement = [&](const std::string&) {
                        if (++seen == killAt) std::raise(SIGKILL);
                    };
                };
                DO::KivDatabase::CreateCopy(&link, *source)->Close();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "statement " << killAt << ": " << status;
        if (std::filesystem::exists(file)) {
            auto copy = DO::KivDatabase::Open(&link);
            EXPECT_EQ(KivTest::StoredContent(*copy), content) << "statement " << killAt;
            copy->Close();
            continue;
        }
        auto source = DO::KivDatabase::Open(&sourceLink);
        EXPECT_EQ(WithoutCounterValues(DumpStorage(KivTest::LastInjectingEngine()->Inner())), stored)
            << "statement " << killAt;
        auto copy = DO::KivDatabase::CreateCopy(&link, *source);
        EXPECT_EQ(KivTest::StoredContent(*copy), content) << "statement " << killAt;
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".copying")) << "statement " << killAt;
        copy->Close();
        source->Close();
    }
}

}  // namespace
