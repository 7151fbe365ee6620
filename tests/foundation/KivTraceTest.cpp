/*
 * Checks the tracing path from the switches in KIV_TRACE_SWITCHES, through the sink found by the
 * listener name, to the lines and flushes that sink receives. Switches, registry and line count
 * are shared by the whole process, so the fixture clears what it set after each case and cases
 * compare line counts with an earlier reading. A change of the switch variable, or of a sink
 * already found, takes effect at KivTrace::Reset. The last cases name the sink through
 * KIV_TRACE_LISTENER instead of registering one in code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivTrace.h>

#include "foundation/KivExceptionAccess.h"
#include "support/KivTempDir.h"

using KivTest::TempDir;
using namespace Veltrane::Oristal::DataObjects;

namespace {

// Records every line and every flush, in order.
class RecordingSink : public KivTraceSink {
public:
    // The prefix keeps a line whose text is "F" apart from a flush, which is recorded as a bare F.
    void WriteLine(std::string_view text) override { Events.push_back("W:" + std::string(text)); }
    // The event is recorded before the throw, so a failed flush still shows in Events.
    void Flush() override {
        Events.push_back("F");
        if (FailFlush) throw std::runtime_error("flush failed");
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        // Drops the flushes and cuts the two characters of "W:" to give back the text as written.
        for (const auto& event : Events)
            if (event != "F") lines.push_back(event.substr(2));
        return lines;
    }
    std::vector<std::string> Events;
    bool FailFlush = false;
};

// Fails on writing but not on flushing, so an exception that reaches the caller can only come from
// the write.
class ThrowingSink : public KivTraceSink {
public:
    void WriteLine(std::string_view) override { throw std::runtime_error("disk full"); }
    void Flush() override {}
};

// Each case sets the switches through the environment, then makes them anew as a database
// construction does. The sink is registered in code.
class KivTraceTest : public ::testing::Test {
protected:
    // The sink is made but not registered; a case calls RegisterSink itself, which lets others run
    // with no sink at all.
    void SetUp() override {
        ::unsetenv("KIV_TRACE_LISTENER");
        m_sink = std::make_shared<RecordingSink>();
    }
    // Reset comes last: with the variables and the registration gone, it remakes the switches as
    // off and forgets the sink, so nothing carries over into the next case.
    void TearDown() override {
        KivTraceSinkRegistry::Unregister(KivTrace::ListenerName);
        ::unsetenv("KIV_TRACE_SWITCHES");
        ::unsetenv("KIV_TRACE_LISTENER");
        KivTrace::Reset();
    }
    // Setting the variable alone changes nothing until Reset reads it, so the two belong together.
    // The value replaces the whole earlier setting, including a switch it does not mention.
    static void Switches(const char* value) {
        ::setenv("KIV_TRACE_SWITCHES", value, 1);
        KivTrace::Reset();
    }
    void RegisterSink() { KivTraceSinkRegistry::Register(std::string(KivTrace::ListenerName), m_sink); }

    std::shared_ptr<RecordingSink> m_sink;
};

}  // namespace

TEST_F(KivTraceTest, SwitchesCarryTheirNamesAndDescriptions) {
    Switches("");
    ASSERT_NE(KivTrace::TraceSwitch(), nullptr);
    EXPECT_EQ(KivTrace::TraceSwitch()->DisplayName(), "DataObjectsSwitch");
    EXPECT_EQ(KivTrace::TraceSwitch()->Description(), "Data Object Trace Excecution Switch");
    EXPECT_EQ(KivTrace::ExceptionsSwitch()->DisplayName(), "DataObjectsExceptionsSwitch");
    EXPECT_EQ(KivTrace::ExceptionsSwitch()->Description(), "Data Object Exception Switch");
}

TEST_F(KivTraceTest, SwitchSettingsAreParsed) {
    struct Case {
        const char* setting;
        bool trace;
        bool exceptions;
    };
    // Pairs are separated by a semicolon or a comma, and the later of two settings for one switch
    // wins, so TRUE followed by 0 is off. A nonzero number such as 4 is on, while "yes" and "1x"
    // leave the switch off. A name without a value is passed over without spoiling the pair after
    // it.
    const Case cases[] = {
        {"DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1", true, true},
        {"dataobjectsswitch = true , DataObjectsExceptionsSwitch=0", true, false},
        {"DataObjectsSwitch=TRUE;DataObjectsSwitch=0", false, false},
        {"DataObjectsSwitch=4", true, false},
        {"DataObjectsSwitch=yes;DataObjectsExceptionsSwitch=1x", false, false},
        {"DataObjectsSwitch;DataObjectsExceptionsSwitch=true", false, true},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Switches(c.setting);
        EXPECT_EQ(KivTrace::IsBooleanSwitchOn(), c.trace);
        EXPECT_EQ(KivTrace::IsExceptionsSwitchOn(), c.exceptions);
    }
}

TEST_F(KivTraceTest, BeforeFirstResetNothingIsOn) {
    // The switches exist from the first Reset to the end of the process, and every other case
    // resets at least in TearDown. The check therefore runs only when this case comes first in its
    // process.
    if (KivTrace::TraceSwitch() != nullptr) GTEST_SKIP() << "another case in this process already reset the switches";
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1", 1);
    RegisterSink();
    EXPECT_FALSE(KivTrace::IsBooleanSwitchOn());
    KivTrace::WriteToListener("early");
    EXPECT_TRUE(m_sink->Events.empty());
}

TEST_F(KivTraceTest, SwitchOffWritesNothingEvenWithSink) {
    RegisterSink();
    // The exceptions switch is on here to show that it cannot let an exception line through while
    // the main switch is off.
    Switches("DataObjectsSwitch=0;DataObjectsExceptionsSwitch=1");
    const auto before = KivTrace::LineCount();
    KivTrace::WriteToListener("one");
    KivTrace::WriteToDatabaseListener("Db", "two");
    KivTrace::WriteExceptionToListener("Db", std::runtime_error("three"));
    EXPECT_TRUE(m_sink->Events.empty());
    EXPECT_EQ(KivTrace::LineCount(), before);
}

TEST_F(KivTraceTest, NoSinkDropsLinesAndLooksAgainAtNextWrite) {
    Switches("DataObjectsSwitch=1");
    const auto before = KivTrace::LineCount();
    // A dropped line is not counted. The failed search for a sink is not remembered either, so
    // registering one is enough for the next write, without a Reset.
    KivTrace::WriteToListener("dropped");
    KivTrace::FlushListener();
    EXPECT_EQ(KivTrace::LineCount(), before);
    RegisterSink();
    KivTrace::WriteToListener("kept");
    EXPECT_EQ(m_sink->Lines(), std::vector<std::string>{"kept"});
}

TEST_F(KivTraceTest, FlushFollowsEveryTenthLine) {
    RegisterSink();
    Switches("DataObjectsSwitch=1");
    const auto start = KivTrace::LineCount();
    std::vector<std::string> expected;
    for (int i = 1; i <= 25; ++i) {
        KivTrace::WriteToListener("line " + std::to_string(i));
        expected.push_back("W:line " + std::to_string(i));
        if ((start + static_cast<std::uint64_t>(i)) % 10 == 0) expected.push_back("F");
    }
    EXPECT_EQ(m_sink->Events, expected);
    EXPECT_EQ(KivTrace::LineCount(), start + 25);
    KivTrace::FlushListener();
    EXPECT_EQ(m_sink->Events.back(), "F");
}

TEST_F(KivTraceTest, ExceptionLinesNeedBothSwitches) {
    RegisterSink();
    const KivException error = KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, "Pump", "");

    // Each switch is tried alone first; the shared Events list must still be empty when both are
    // turned on.
    Switches("DataObjectsSwitch=1");
    KivTrace::WriteExceptionToListener("Plant", error);
    EXPECT_TRUE(m_sink->Events.empty());

    Switches("DataObjectsExceptionsSwitch=1");
    KivTrace::WriteExceptionToListener("Plant", error);
    EXPECT_TRUE(m_sink->Events.empty());

    Switches("DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1");
    KivTrace::WriteExceptionToListener("Plant", error);
    KivTrace::WriteToDatabaseListener("Plant", "opened");
    EXPECT_EQ(m_sink->Lines(),
              (std::vector<std::string>{
                  "Plant: Exception <KivCompletionStatus.TableDoesNotExist [(table_name=<Pump>)]>",
                  "Plant: opened"}));
}

TEST_F(KivTraceTest, ResetForgetsTheSinkFound) {
    RegisterSink();
    Switches("DataObjectsSwitch=1");
    KivTrace::WriteToListener("first");
    auto other = std::make_shared<RecordingSink>();
    // Registering under a name already in use replaces the entry, but KivTrace holds on to the
    // sink it found until it is reset.
    KivTraceSinkRegistry::Register(std::string(KivTrace::ListenerName), other);
    KivTrace::WriteToListener("second");  // still the sink found before
    KivTrace::Reset();
    KivTrace::WriteToListener("third");
    EXPECT_EQ(m_sink->Lines(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(other->Lines(), std::vector<std::string>{"third"});
}

TEST_F(KivTraceTest, FlushFailuresAreSwallowedWriteFailuresAreNot) {
    m_sink->FailFlush = true;
    RegisterSink();
    Switches("DataObjectsSwitch=1");
    // Twelve lines in a row pass a multiple of ten whatever the count was before, so at least one
    // failing flush happens inside the loop.
    for (int i = 0; i < 12; ++i) EXPECT_NO_THROW(KivTrace::WriteToListener("x"));
    EXPECT_NO_THROW(KivTrace::FlushListener());

    KivTraceSinkRegistry::Register(std::string(KivTrace::ListenerName), std::make_shared<ThrowingSink>());
    // Without this the recording sink found earlier would stay in use and the write would not
    // throw.
    KivTrace::Reset();
    EXPECT_THROW(KivTrace::WriteToListener("x"), std::runtime_error);
}

TEST_F(KivTraceTest, SinkOtherThanTheLibrarysNameIsIgnored) {
    KivTraceSinkRegistry::Register("SomeOtherListener", m_sink);
    Switches("DataObjectsSwitch=1");
    KivTrace::WriteToListener("x");
    EXPECT_TRUE(m_sink->Events.empty());
    // TearDown removes only the library's own listener name, so this entry has to be removed here.
    // The second call returns false because nothing is left under the name.
    EXPECT_TRUE(KivTraceSinkRegistry::Unregister("SomeOtherListener"));
    EXPECT_FALSE(KivTraceSinkRegistry::Unregister("SomeOtherListener"));
}

TEST_F(KivTraceTest, FileSinkFromEnvironmentAppendsLines) {
    TempDir temp;
    const auto path = temp.Path() / "trace.log";
    // The line already in the file shows that the sink appends instead of starting the file
    // afresh.
    TempDir::WriteFile(path, "earlier\n");
    ::setenv("KIV_TRACE_LISTENER", ("file:" + path.string()).c_str(), 1);
    Switches("DataObjectsSwitch=1");
    KivTrace::WriteToListener("alpha");
    KivTrace::WriteToDatabaseListener("Plant", "beta");
    // Two lines need not reach the flush at a multiple of ten, so they are pushed out before the
    // file is read.
    KivTrace::FlushListener();
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "earlier\nalpha\nPlant: beta\n");
}

TEST_F(KivTraceTest, UnopenableFileSinkIsSilentlyMissing) {
    TempDir temp;
    ::setenv("KIV_TRACE_LISTENER", ("file:" + (temp.Path() / "no" / "such" / "dir.log").string()).c_str(), 1);
    Switches("DataObjectsSwitch=1");
    const auto before = KivTrace::LineCount();
    // Through KivTrace a file that cannot be opened behaves like a missing sink: the line is
    // dropped and not counted. Constructing the file sink directly, as below, does throw.
    EXPECT_NO_THROW(KivTrace::WriteToListener("lost"));
    EXPECT_EQ(KivTrace::LineCount(), before);
    EXPECT_THROW(KivFileTraceSink((temp.Path() / "no" / "x.log").string()),
                 Veltrane::Oristal::Common::InvalidOperationException);
}

TEST_F(KivTraceTest, StandardErrorSinkFromEnvironment) {
    ::setenv("KIV_TRACE_LISTENER", "stderr", 1);
    Switches("DataObjectsSwitch=1");
    ::testing::internal::CaptureStderr();
    KivTrace::WriteToListener("to standard error");
    KivTrace::FlushListener();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to standard error\n");
}
