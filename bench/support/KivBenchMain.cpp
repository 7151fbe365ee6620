// Main of every benchmark program. Each figure F is a benchmark named "F" that runs beside its
// baseline "Baseline_F" (same arguments) in the same process. After the run one line is printed
// per figure:
//   F: <value> <unit> (<ratio>x baseline)
// The value is the real time per iteration, unless the benchmark sets the counter "figure"
// (memory in bytes, for instance), in which case that counter is compared instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kBaselinePrefix = "Baseline_";

struct Figure {
    double Value = 0;
    std::string Unit;
};

class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Figure figure;
            auto counter = run.counters.find("figure");
            if (counter != run.counters.end()) {
                figure.Value = counter->second.value;
                figure.Unit = "bytes";
            } else {
                figure.Value = run.GetAdjustedRealTime();
                figure.Unit = benchmark::GetTimeUnitString(run.time_unit);
            }
            const std::string name = run.benchmark_name();
            if (name.rfind(kBaselinePrefix, 0) == 0) {
                m_baselines[name.substr(std::char_traits<char>::length(kBaselinePrefix))] = figure;
            } else {
                m_order.push_back(name);
                m_figures[name] = figure;
            }
        }
    }

    void Finalize() override {
        for (const std::string& name : m_order) {
            const Figure& figure = m_figures[name];
            auto baseline = m_baselines.find(name);
            if (baseline != m_baselines.end() && baseline->second.Value > 0) {
                std::printf("%s: %.4g %s (%.2fx baseline)\n", name.c_str(), figure.Value, figure.Unit.c_str(),
                            figure.Value / baseline->second.Value);
            } else {
                std::printf("%s: %.4g %s\n", name.c_str(), figure.Value, figure.Unit.c_str());
            }
        }
        std::fflush(stdout);
    }

    bool ReportContext(const Context&) override { return true; }

private:
    std::vector<std::string> m_order;
    std::map<std::string, Figure> m_figures;
    std::map<std::string, Figure> m_baselines;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
