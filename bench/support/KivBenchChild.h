// Measurements that need a process of their own: resident memory growth is only honest in a
// process whose heap no earlier benchmark has grown and freed (freed pages are reused without
// showing as growth). A benchmark program registers such a measurement by name; a benchmark then
// runs it in a fresh copy of the program and receives the number it printed.
#pragma once

#include <cstdint>
#include <string>

namespace KivBench {

// A measurement run in a fresh process: takes the argument given to MeasureInFreshProcess and
// answers one number.
using ChildMeasurement = double (*)(const std::string& argument);

// Registers a measurement under name (at static initialization); answers true.
bool RegisterChildMeasurement(const char* name, ChildMeasurement measurement);

// Runs the measurement registered under name in a new process of this program and answers what
// it printed. Throws std::runtime_error when the process fails or prints no number.
double MeasureInFreshProcess(const std::string& name, const std::string& argument);

// Resident bytes of this process now (/proc/self/statm): heap blocks and mapped blocks alike.
std::int64_t ResidentBytes();

// Called by the shared main: when this process was started by MeasureInFreshProcess, runs the
// measurement, prints its number and answers true (the process then ends without running any
// benchmark).
bool RunChildMeasurementIfAsked(int& exitCode);

}  // namespace KivBench
