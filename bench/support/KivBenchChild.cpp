/*
 * Runs a registered measurement in a fresh copy of the same program and brings its number back
 * through a pipe. MeasureInFreshProcess starts the copy with two environment variables, one for
 * the measurement's name and one for its argument, and reads the copy's standard output to its
 * end. In the copy, RunChildMeasurementIfAsked finds the name, looks it up in the registry and
 * prints the result. The measurement must therefore be registered before main asks for it.
 */
#include "support/KivBenchChild.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace KivBench {

namespace {

constexpr const char* kNameVariable = "KIV_BENCH_CHILD";
constexpr const char* kArgumentVariable = "KIV_BENCH_CHILD_ARGUMENT";

// The map is built on first use, so registrations made during the static initialization of other
// source files find it ready, whatever order those files are initialized in.
std::map<std::string, ChildMeasurement>& Registry() {
    static std::map<std::string, ChildMeasurement> registry;
    return registry;
}

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

bool RegisterChildMeasurement(const char* name, ChildMeasurement measurement) {
    Registry()[name] = measurement;
    return true;
}

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (!(statm >> size >> resident)) throw std::runtime_error("cannot read /proc/self/statm");
    // The kernel counts in pages: 500 resident pages of 4096 bytes answer 2,048,000.
    return resident * sysconf(_SC_PAGESIZE);
}

double MeasureInFreshProcess(const std::string& name, const std::string& argument) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw SystemError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);

    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // Inherited values are dropped first, as a name listed twice in an environment leaves open
        // which entry getenv finds.
        if (variable.rfind(std::string(kNameVariable) + "=", 0) == 0) continue;
        if (variable.rfind(std::string(kArgumentVariable) + "=", 0) == 0) continue;
        variables.push_back(variable);
    }
    variables.push_back(std::string(kNameVariable) + "=" + name);
    variables.push_back(std::string(kArgumentVariable) + "=" + argument);
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};

    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // As long as the parent held its own write end open, the read loop below would never meet the
    // end of the output.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        // posix_spawn returns its error code and need not set errno, which is where SystemError
        // looks.
        errno = spawned;
        throw SystemError("posix_spawn");
    }
    std::string output;
    char buffer[256];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measurement " + name + " failed in its process");
    char* end = nullptr;
    const double value = std::strtod(output.c_str(), &end);
    if (end == output.c_str()) throw std::runtime_error("the measurement " + name + " printed no number: " + output);
    return value;
}

bool RunChildMeasurementIfAsked(int& exitCode) {
    const char* name = std::getenv(kNameVariable);
    if (name == nullptr) return false;
    const char* argument = std::getenv(kArgumentVariable);
    const auto measurement = Registry().find(name);
    if (measurement == Registry().end()) {
        std::fprintf(stderr, "no measurement named %s\n", name);
        exitCode = 2;
        return true;
    }
    try {
        // Seventeen significant digits bring a double back unchanged through the parent's strtod.
        std::printf("%.17g\n", measurement->second(argument != nullptr ? argument : ""));
        std::fflush(stdout);
        exitCode = 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", name, failure.what());
        exitCode = 1;
    }
    return true;
}

}  // namespace KivBench
