// Main of every benchmark program. Each figure F is a benchmark named "F" that runs beside its
// baselines in the same process: "Baseline_F" is the plain one, "Baseline<Label>_F" a further one
// (same arguments), "BaselineSoci_F" for instance. After the run one line is printed per figure:
//   F: <value> <unit> (<ratio>x baseline[, <ratio>x <Label>]) [range <low>-<high> over <n> runs]
// The value is the real time per iteration, unless the benchmark sets the counter "figure"
// (memory in bytes, for instance), in which case that counter is compared instead. With
// repetitions (--benchmark_repetitions=N) the value and the ratios are medians and the range
// gives the lowest and highest run of the figure. A figure or baseline that failed says so.
// A process started by KivBench::MeasureInFreshProcess runs that measurement instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/KivBenchChild.h"

namespace {

constexpr const char* kBaselinePrefix = "Baseline";

struct Figure {
    std::vector<double> Values;
    std::string Unit;
    std::string Failure;

    double Median() const {
        std::vector<double> sorted = Values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
};

// The name a figure is printed under: the function and its arguments, without the run options.
std::string FigureName(const benchmark::BenchmarkReporter::Run& run) {
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
}

class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            std::string name = FigureName(run);
            std::string label;
            if (name.rfind(kBaselinePrefix, 0) == 0 && name.find('_') != std::string::npos) {
                const std::size_t separator = name.find('_');
                label = name.substr(std::char_traits<char>::length(kBaselinePrefix),
                                    separator - std::char_traits<char>::length(kBaselinePrefix));
                name = name.substr(separator + 1);
            }
            Figure& figure = label.empty() && FigureName(run) == name ? FigureOf(name) : m_baselines[name][label];
            if (run.error_occurred) {
                figure.Failure = run.error_message;
                continue;
            }
            auto counter = run.counters.find("figure");
            if (counter != run.counters.end()) {
                figure.Values.push_back(counter->second.value);
                figure.Unit = "bytes";
            } else {
                figure.Values.push_back(run.GetAdjustedRealTime());
                figure.Unit = benchmark::GetTimeUnitString(run.time_unit);
            }
        }
    }

    void Finalize() override {
        for (const std::string& name : m_order) {
            const Figure& figure = m_figures[name];
            if (!figure.Failure.empty() || figure.Values.empty()) {
                std::printf("%s: failed (%s)\n", name.c_str(), figure.Failure.c_str());
                continue;
            }
            const double value = figure.Median();
            std::string ratios;
            for (const auto& [label, baseline] : m_baselines[name]) {
                if (!ratios.empty()) ratios += ", ";
                const std::string against = label.empty() ? "baseline" : label;
                char text[128];
                if (!baseline.Failure.empty() || baseline.Values.empty() || baseline.Median() <= 0) {
                    std::snprintf(text, sizeof text, "%s failed", against.c_str());
                } else {
                    std::snprintf(text, sizeof text, "%.2fx %s", value / baseline.Median(), against.c_str());
                }
                ratios += text;
            }
            std::printf("%s: %.4g %s", name.c_str(), value, figure.Unit.c_str());
            if (!ratios.empty()) std::printf(" (%s)", ratios.c_str());
            if (figure.Values.size() > 1) {
                const auto [low, high] = std::minmax_element(figure.Values.begin(), figure.Values.end());
                std::printf(" range %.4g-%.4g over %zu runs", *low, *high, figure.Values.size());
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    bool ReportContext(const Context&) override { return true; }

private:
    Figure& FigureOf(const std::string& name) {
        if (m_figures.find(name) == m_figures.end()) m_order.push_back(name);
        return m_figures[name];
    }

    std::vector<std::string> m_order;
    std::map<std::string, Figure> m_figures;
    // Per figure, its baselines by label ("" for the plain one).
    std::map<std::string, std::map<std::string, Figure>> m_baselines;
};

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (KivBench::RunChildMeasurementIfAsked(exitCode)) return exitCode;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
