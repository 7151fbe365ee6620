// Diagnostic trace: two named on/off switches and one named trace sink.
//
//   "DataObjectsSwitch"            ("Data Object Trace Excecution Switch")  governs all output
//   "DataObjectsExceptionsSwitch"  ("Data Object Exception Switch")         governs exception lines
//   "DataObjectsListener"          the sink the lines go to
//
// Until the first Reset() (which every KivDatabase construction calls) there are no switches:
// IsBooleanSwitchOn() is false and nothing is written. The first Reset() makes both switches;
// every Reset() sets them afresh from the environment variable KIV_TRACE_SWITCHES and forgets
// the sink found so far. The switch objects, once made, live as long as the process.
//
// KIV_TRACE_SWITCHES is a list of name=value pairs separated by ';' or ',', for example
// "DataObjectsSwitch=1;DataObjectsExceptionsSwitch=1". Names compare without regard to case; a
// value is on when it is a non-zero integer or "true" (any case); anything else, or a switch not
// listed, is off.
//
// The sink is looked up by name on the first write after a Reset(): first among the sinks a host
// registered with KivTraceSinkRegistry::Register, then from the environment variable
// KIV_TRACE_LISTENER ("stderr", or "file:<path>" to append to a file). A failed lookup is
// ignored and repeated at the next write. Every written line counts on a process-wide counter;
// the sink is flushed after every 10th line. A sink that cannot be looked up or flushed is
// dropped and looked up again at the next write; a failure of the sink's WriteLine reaches the
// caller. Failures the library stops on purpose (Common::TraceSwallowedException) are written as
// exception lines.
//
// All of this is process-wide and safe to use from several threads at once (separate databases
// in separate threads): the switches are read and set atomically, and looking up the sink,
// writing a line to it and the registry of sinks are serialised by one lock, which a sink's
// WriteLine may take again (it may trace, reset or unregister).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects {

// Where trace lines go.
class KIV_API KivTraceSink {
public:
    virtual ~KivTraceSink();
    virtual void WriteLine(std::string_view text) = 0;
    virtual void Flush() = 0;
};

// Appends lines to a file, created when missing. Opening fails with InvalidOperationException.
class KIV_API KivFileTraceSink : public KivTraceSink {
public:
    explicit KivFileTraceSink(const std::string& path);
    ~KivFileTraceSink() override;
    void WriteLine(std::string_view text) override;
    void Flush() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Writes lines to the standard error stream.
class KIV_API KivStandardErrorTraceSink : public KivTraceSink {
public:
    ~KivStandardErrorTraceSink() override;
    void WriteLine(std::string_view text) override;
    void Flush() override;
};

// Sinks a host configures in code, by name.
class KIV_API KivTraceSinkRegistry {
public:
    // Adds the sink or replaces the one of that name; a null sink removes the name.
    static void Register(std::string name, std::shared_ptr<KivTraceSink> sink);
    static bool Unregister(std::string_view name);
    // The registered sink of that name, else the one KIV_TRACE_LISTENER describes when the name
    // is that of the library's sink, else null. Fails when the environment names a file that
    // cannot be opened.
    static std::shared_ptr<KivTraceSink> Find(std::string_view name);
};

// A named on/off switch.
class KIV_API KivBooleanSwitch {
public:
    // The setting comes from KIV_TRACE_SWITCHES.
    KivBooleanSwitch(std::string name, std::string description);

    const std::string& DisplayName() const noexcept { return m_name; }
    const std::string& Description() const noexcept { return m_description; }
    bool Enabled() const noexcept { return m_enabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool enabled) noexcept { m_enabled.store(enabled, std::memory_order_relaxed); }

private:
    std::string m_name;
    std::string m_description;
    std::atomic<bool> m_enabled;
};

// The diagnostic trace: the switches "DataObjectsSwitch" and "DataObjectsExceptionsSwitch" and the
// sink "DataObjectsListener".
class KIV_API KivTrace {
public:
    static constexpr std::string_view TraceSwitchName = "DataObjectsSwitch";
    static constexpr std::string_view TraceSwitchDescription = "Data Object Trace Excecution Switch";
    static constexpr std::string_view ExceptionsSwitchName = "DataObjectsExceptionsSwitch";
    static constexpr std::string_view ExceptionsSwitchDescription = "Data Object Exception Switch";
    static constexpr std::string_view ListenerName = "DataObjectsListener";

    // Sets both switches afresh from the environment (making them the first time) and forgets the
    // sink.
    static void Reset();

    // True when "DataObjectsSwitch" exists and is enabled.
    static bool IsBooleanSwitchOn() noexcept;
    // True when "DataObjectsExceptionsSwitch" exists and is enabled.
    static bool IsExceptionsSwitchOn() noexcept;
    // The switches, null before the first Reset().
    static KivBooleanSwitch* TraceSwitch() noexcept;
    static KivBooleanSwitch* ExceptionsSwitch() noexcept;

    // Writes one line to the sink when "DataObjectsSwitch" is on.
    static void WriteToListener(std::string_view text);
    static void FlushListener() noexcept;
    // Writes "<databaseName>: <text>".
    static void WriteToDatabaseListener(std::string_view databaseName, std::string_view text);
    // Writes "<databaseName>: Exception <message>" when both switches are on.
    static void WriteExceptionToListener(std::string_view databaseName, const std::exception& exception);

    // Lines written since the process started.
    static std::uint64_t LineCount() noexcept;
};

}  // namespace Veltrane::Oristal::DataObjects
