// Separate databases in separate threads: each thread makes, fills, accepts and reads databases
// of its own files while the others do the same, with tracing on, so that the process-wide state
// (trace switches set afresh by every database construction, the trace sink and its registry,
// the loaded engine modules, the message resources) is used from all threads at once.
// scripts/test.sh also runs this program built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kiv/foundation/KivTrace.h>

#include "database/ProjectDatabaseSupport.h"
#include "support/KivStatus.h"
#include "support/KivPlant.h"

namespace {

using namespace KivTest;

// Sets an environment variable for the test's duration.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A sink a host registers in code, counting what it is given.
class CountingSink : public DO::KivTraceSink {
public:
    void WriteLine(std::string_view) override { ++m_lines; }
    void Flush() override {}

private:
    int m_lines = 0;
};

TEST(Threads, SeparateDatabasesInSeparateThreadsWorkSideBySide) {
    TempDir trace;
    const ScopedVariable switches("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1");
    const ScopedVariable listener("KIV_TRACE_LISTENER", "file:" + (trace.Path() / "trace.log").string());
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    constexpr int kRows = 20;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            try {
                for (int round = 0; round < kRounds; ++round) {
                    ProjectFiles files;
                    {
                        auto db = files.Create();
                        Plant plant = Plant::Define(*db);
                        for (int i = 0; i < kRows; ++i) plant.Add(*plant.Pump, "T" + std::to_string(t));
                        db->AcceptChanges();
                    }
                    auto db = files.Open();
                    const auto rows = db->Tables()["Pump"].Select("Tag = 'T" + std::to_string(t) + "'");
                    if (rows.size() != static_cast<std::size_t>(kRows))
                        failures[static_cast<std::size_t>(t)] = "read " + std::to_string(rows.size()) + " rows";
                    // A failure the library answers with a status, traced as it is raised.
                    if (StatusOf([&] { db->Tables()["NoSuchClass"]; }) != DO::KivCompletionStatus::TableDoesNotExist)
                        failures[static_cast<std::size_t>(t)] = "an unknown class was found";
                }
            } catch (...) {
                failures[static_cast<std::size_t>(t)] = Describe(std::current_exception());
            }
        });
    // Meanwhile a host registers and replaces its own sink under the library's name.
    auto sink = std::make_shared<CountingSink>();
    for (int i = 0; i < 50; ++i) {
        DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), i % 2 == 0 ? sink : nullptr);
        std::this_thread::yield();
    }
    for (std::thread& thread : threads) thread.join();
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << "thread " << t;
    EXPECT_GT(DO::KivTrace::LineCount(), 0u);
}

}  // namespace
