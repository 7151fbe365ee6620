// The failure policy: a failure stopped on purpose reaches the exceptions trace, a scope guard
// undoes a step on the way out of a failure without hiding it, and KIV_ASSERT stops on a broken
// invariant where assertions are active.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/foundation/KivAssert.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/foundation/KivTrace.h>

using namespace Veltrane::Oristal;
using namespace Veltrane::Oristal::DataObjects;

namespace {

// Keeps written lines in memory for the tests to inspect, and throws on writing when FailWrite is
// set, to play a sink that has broken down.
class LineSink : public KivTraceSink {
public:
    void WriteLine(std::string_view text) override {
        if (FailWrite) throw std::runtime_error("disk full");
        Lines.emplace_back(text);
    }
    void Flush() override {}
    std::vector<std::string> Lines;
    bool FailWrite = false;
};

// The switches come from an environment variable and the sink sits in a registry, both of which
// outlast a single test. TearDown therefore removes the sink and the variable before it resets the
// trace.
class KivFailurePolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sink = std::make_shared<LineSink>();
        KivTraceSinkRegistry::Register(std::string(KivTrace::ListenerName), m_sink);
    }
    void TearDown() override {
        KivTraceSinkRegistry::Unregister(KivTrace::ListenerName);
        ::unsetenv("KIV_TRACE_SWITCHES");
        KivTrace::Reset();
    }
    static void Switches(const char* value) {
        ::setenv("KIV_TRACE_SWITCHES", value, 1);
        // Reset comes after the variable is changed so that the trace picks up the new switches.
        KivTrace::Reset();
    }
    std::shared_ptr<LineSink> m_sink;
};

void StopsAFailure() {
    try {
        throw std::runtime_error("lost connection");
    } catch (...) {
        // The call has to stay inside the handler, where the exception is still the current one
        // and its text can be read. The expected trace line contains the name of this function, so
        // renaming it means changing the test.
        Common::TraceSwallowedException();
    }
}

TEST_F(KivFailurePolicyTest, StoppedFailureIsWrittenWithItsFunctionWhenBothSwitchesAreOn) {
    Switches("DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1");
    StopsAFailure();
    ASSERT_EQ(m_sink->Lines.size(), 1u);
    EXPECT_NE(m_sink->Lines[0].find("StopsAFailure (KivFailurePolicyTest.cpp:"), std::string::npos) << m_sink->Lines[0];
    EXPECT_NE(m_sink->Lines[0].find("): Exception <lost connection>"), std::string::npos) << m_sink->Lines[0];
}

TEST_F(KivFailurePolicyTest, StoppedFailureWritesNothingUnlessBothSwitchesAreOn) {
    // Each list leaves at least one switch off. The sink is kept across the three passes, so a
    // line written in an earlier pass would show up in the later ones too.
    for (const char* switches : {"DataObjectsSwitch=1", "DataObjectsExceptionsSwitch=1", ""}) {
        Switches(switches);
        StopsAFailure();
        EXPECT_TRUE(m_sink->Lines.empty()) << switches;
    }
}

TEST_F(KivFailurePolicyTest, FailingSinkDoesNotTurnAStoppedFailureIntoANewOne) {
    Switches("DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1");
    m_sink->FailWrite = true;
    // The sink throws while the first failure is being traced, and that second exception must not
    // leave the handler. Its line is lost, so one line is expected after the next call.
    EXPECT_NO_THROW(StopsAFailure());
    m_sink->FailWrite = false;
    StopsAFailure();  // the sink is looked up again
    EXPECT_EQ(m_sink->Lines.size(), 1u);
}

TEST_F(KivFailurePolicyTest, GuardUndoesOnFailureAndTheFirstFailureIsTheOneReported) {
    Switches("DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1");
    int undone = 0;
    try {
        // The guard runs while "step failed" is unwinding the stack. An exception leaving a
        // destructor at that moment would end the program through std::terminate, so the guard
        // catches "undo failed" and sends it to the trace.
        KivScopeGuard undo([&] {
            ++undone;
            throw std::runtime_error("undo failed");
        });
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "step failed");
    }
    EXPECT_EQ(undone, 1);
    ASSERT_EQ(m_sink->Lines.size(), 1u);
    EXPECT_NE(m_sink->Lines[0].find("Exception <undo failed>"), std::string::npos) << m_sink->Lines[0];
}

TEST_F(KivFailurePolicyTest, GuardRunOrDismissedDoesNothingMoreAndRunPassesItsFailureOn) {
    int runs = 0;
    {
        KivScopeGuard restore([&] { ++runs; });
        restore.Run();
    }
    {
        KivScopeGuard rollback([&] { ++runs; });
        rollback.Dismiss();
    }
    // The one run comes from the explicit call: the destructor does not repeat it, and the
    // dismissed guard adds nothing.
    EXPECT_EQ(runs, 1);
    KivScopeGuard failing([] { throw std::runtime_error("constraint violated"); });
    // Run is called by ordinary code rather than during unwinding, so its failure can be passed on
    // to the caller.
    EXPECT_THROW(failing.Run(), std::runtime_error);
}

#if !defined(NDEBUG) || defined(KIV_ASSERTIONS)
TEST(KivAssertDeathTest, BrokenInvariantStopsWithTheCondition) {
    const int count = 0;
    // The statement runs in a child process whose error output is matched, so stopping there does
    // not end the test program.
    EXPECT_DEATH(KIV_ASSERT(count > 0), "KIV_ASSERT failed: count > 0");
}
#endif

}  // namespace
