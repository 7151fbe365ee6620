#include <kiv/foundation/KivTrace.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/common/KivText.h>

namespace Veltrane::Oristal::DataObjects {

namespace {

constexpr const char* kSwitchesVariable = "KIV_TRACE_SWITCHES";
constexpr const char* kListenerVariable = "KIV_TRACE_LISTENER";
constexpr std::uint64_t kFlushInterval = 10;

struct TraceState {
    // Published once by the first Reset() and never freed: a reader on another thread may hold them.
    std::atomic<KivBooleanSwitch*> TraceSwitch{nullptr};
    std::atomic<KivBooleanSwitch*> ExceptionsSwitch{nullptr};
    // Guards Sink, the sink registry and the making of the switches. Recursive: a sink's
    // WriteLine may trace, reset or unregister.
    std::recursive_mutex Mutex;
    std::shared_ptr<KivTraceSink> Sink;
    std::atomic<std::uint64_t> LineCount{0};
};

TraceState& State() {
    // Never destroyed, so that tracing from destructors of other static objects stays safe.
    static TraceState* state = new TraceState();
    return *state;
}

// Never destroyed either, for the same reason as the state. The transparent comparer lets a
// string_view be looked up without building a string; names here are case-sensitive, unlike switch
// names.
std::map<std::string, std::shared_ptr<KivTraceSink>, std::less<>>& Registry() {
    static auto* registry = new std::map<std::string, std::shared_ptr<KivTraceSink>, std::less<>>();
    return *registry;
}

bool IsOnValue(std::string_view value) noexcept {
    value = Common::Trim(value);
    if (Common::EqualsIgnoreCase(value, "true")) return true;
    long long number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    return error == std::errc() && end == value.data() + value.size() && number != 0;
}

// The setting of the switch in KIV_TRACE_SWITCHES; a later entry of the same name wins.
bool SwitchSetting(std::string_view name) {
    const char* variable = std::getenv(kSwitchesVariable);
    if (variable == nullptr) return false;
    std::string_view rest(variable);
    bool enabled = false;
    while (!rest.empty()) {
        const auto end = rest.find_first_of(";,");
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        if (Common::EqualsIgnoreCase(Common::Trim(entry.substr(0, equals)), name)) enabled = IsOnValue(entry.substr(equals + 1));
    }
    return enabled;
}

std::shared_ptr<KivTraceSink> SinkFromEnvironment() {
    const char* variable = std::getenv(kListenerVariable);
    if (variable == nullptr) return nullptr;
    const std::string_view setting = Common::Trim(variable);
    if (Common::EqualsIgnoreCase(setting, "stderr")) return std::make_shared<KivStandardErrorTraceSink>();
    constexpr std::string_view filePrefix = "file:";
    if (setting.size() > filePrefix.size() && Common::EqualsIgnoreCase(setting.substr(0, filePrefix.size()), filePrefix))
        return std::make_shared<KivFileTraceSink>(std::string(setting.substr(filePrefix.size())));
    return nullptr;
}

// The trace cannot report its own failures: a sink that cannot be found or flushed is dropped,
// and the next line looks it up again.
void LookUpSink(TraceState& state) noexcept {
    try {
        state.Sink = KivTraceSinkRegistry::Find(KivTrace::ListenerName);
    } catch (...) {
        state.Sink = nullptr;
    }
}

void FlushSink(TraceState& state, KivTraceSink& sink) noexcept {
    try {
        sink.Flush();
    } catch (...) {
        state.Sink = nullptr;
    }
}

// The writer of Common::TraceSwallowedException: "<function> (<file name>:<line>): Exception
// <what>" when both switches are on. A sink that fails to take the line is dropped, as above: the
// report of a failure stopped on purpose must not fail in turn.
void WriteSwallowedException(const char* function, const char* file, int line) noexcept {
    if (!KivTrace::IsExceptionsSwitchOn() || !KivTrace::IsBooleanSwitchOn()) return;
    const std::exception_ptr failure = std::current_exception();
    if (!failure) return;
    try {
        std::string_view fileName(file);
        if (const auto slash = fileName.rfind('/'); slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
        std::string place(function);
        place.append(" (").append(fileName).append(":").append(std::to_string(line)).append(")");
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& exception) {
            KivTrace::WriteExceptionToListener(place, exception);
        } catch (...) {
            KivTrace::WriteExceptionToListener(place, std::runtime_error("a failure that is not a std::exception"));
        }
    } catch (...) {
        TraceState& state = State();
        const std::lock_guard lock(state.Mutex);
        state.Sink = nullptr;
    }
}

[[maybe_unused]] const bool g_swallowedExceptionWriterInstalled =
    (Common::SetSwallowedExceptionWriter(&WriteSwallowedException), true);

}  // namespace

KivTraceSink::~KivTraceSink() = default;

struct KivFileTraceSink::Impl {
    std::ofstream Stream;
};

KivFileTraceSink::KivFileTraceSink(const std::string& path) : m_impl(std::make_unique<Impl>()) {
    m_impl->Stream.open(path, std::ios::out | std::ios::app);
    if (!m_impl->Stream) throw Common::InvalidOperationException("Cannot open the trace file '" + path + "'.");
}

// Defined here because the unique_ptr's deleter needs the complete Impl.
KivFileTraceSink::~KivFileTraceSink() = default;

void KivFileTraceSink::WriteLine(std::string_view text) {
    m_impl->Stream << text << '\n';
}

void KivFileTraceSink::Flush() { m_impl->Stream.flush(); }

KivStandardErrorTraceSink::~KivStandardErrorTraceSink() = default;

void KivStandardErrorTraceSink::WriteLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

void KivStandardErrorTraceSink::Flush() { std::fflush(stderr); }

void KivTraceSinkRegistry::Register(std::string name, std::shared_ptr<KivTraceSink> sink) {
    const std::lock_guard lock(State().Mutex);
    auto& registry = Registry();
    if (!sink) {
        registry.erase(name);
        return;
    }
    registry[std::move(name)] = std::move(sink);
}

bool KivTraceSinkRegistry::Unregister(std::string_view name) {
    const std::lock_guard lock(State().Mutex);
    auto& registry = Registry();
    auto found = registry.find(name);
    if (found == registry.end()) return false;
    registry.erase(found);
    return true;
}

std::shared_ptr<KivTraceSink> KivTraceSinkRegistry::Find(std::string_view name) {
    const std::lock_guard lock(State().Mutex);
    auto& registry = Registry();
    if (auto found = registry.find(name); found != registry.end()) return found->second;
    if (name == KivTrace::ListenerName) return SinkFromEnvironment();
    return nullptr;
}

// The setting is read through m_name because name has been moved from by then; this relies on
// m_name being declared before m_enabled.
KivBooleanSwitch::KivBooleanSwitch(std::string name, std::string description)
    : m_name(std::move(name)), m_description(std::move(description)), m_enabled(SwitchSetting(m_name)) {}

namespace {

// The switch, made on first use with its setting, else set afresh; never replaced, so that a
// reader on another thread never sees it go.
void SetAfresh(std::atomic<KivBooleanSwitch*>& slot, std::string_view name, std::string_view description) {
    if (KivBooleanSwitch* existing = slot.load(std::memory_order_acquire)) {
        existing->SetEnabled(SwitchSetting(name));
        return;
    }
    slot.store(new KivBooleanSwitch(std::string(name), std::string(description)), std::memory_order_release);
}

bool IsOn(const std::atomic<KivBooleanSwitch*>& slot) noexcept {
    const KivBooleanSwitch* current = slot.load(std::memory_order_acquire);
    return current != nullptr && current->Enabled();
}

}  // namespace

void KivTrace::Reset() {
    TraceState& state = State();
    const std::lock_guard lock(state.Mutex);
    SetAfresh(state.TraceSwitch, TraceSwitchName, TraceSwitchDescription);
    SetAfresh(state.ExceptionsSwitch, ExceptionsSwitchName, ExceptionsSwitchDescription);
    state.Sink = nullptr;
}

bool KivTrace::IsBooleanSwitchOn() noexcept { return IsOn(State().TraceSwitch); }

bool KivTrace::IsExceptionsSwitchOn() noexcept { return IsOn(State().ExceptionsSwitch); }

KivBooleanSwitch* KivTrace::TraceSwitch() noexcept { return State().TraceSwitch.load(std::memory_order_acquire); }

KivBooleanSwitch* KivTrace::ExceptionsSwitch() noexcept {
    return State().ExceptionsSwitch.load(std::memory_order_acquire);
}

void KivTrace::WriteToListener(std::string_view text) {
    if (!IsBooleanSwitchOn()) return;
    TraceState& state = State();
    // Lines of several threads reach the sink one at a time, whole.
    const std::lock_guard lock(state.Mutex);
    if (!state.Sink) LookUpSink(state);
    if (!state.Sink) return;
    // Hold the sink: a host may unregister or the library reset it from inside WriteLine.
    const std::shared_ptr<KivTraceSink> sink = state.Sink;
    const std::uint64_t count = ++state.LineCount;
    sink->WriteLine(text);
    if (count % kFlushInterval == 0) FlushSink(state, *sink);
}

void KivTrace::FlushListener() noexcept {
    TraceState& state = State();
    const std::lock_guard lock(state.Mutex);
    const std::shared_ptr<KivTraceSink> sink = state.Sink;
    if (sink) FlushSink(state, *sink);
}

void KivTrace::WriteToDatabaseListener(std::string_view databaseName, std::string_view text) {
    if (!IsBooleanSwitchOn()) return;
    std::string line;
    line.reserve(databaseName.size() + 2 + text.size());
    line.append(databaseName).append(": ").append(text);
    WriteToListener(line);
}

void KivTrace::WriteExceptionToListener(std::string_view databaseName, const std::exception& exception) {
    // Only the exceptions switch is tested here; the main switch is tested further down, so both
    // must be on. Database "Main" and message "No row" give "Main: Exception <No row>".
    if (!IsExceptionsSwitchOn()) return;
    std::string text = "Exception <";
    text += exception.what();
    text += '>';
    WriteToDatabaseListener(databaseName, text);
}

std::uint64_t KivTrace::LineCount() noexcept { return State().LineCount.load(); }

}  // namespace Veltrane::Oristal::DataObjects
