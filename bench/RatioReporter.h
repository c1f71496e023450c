// A console reporter that keeps each benchmark's mean real time, so that a
// program can print the ratio of our code to the implementation it is measured
// against.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zqbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A run that failed gives no time, so no ratio is printed from it.
        for (const auto& r : runs)
            if (r.iterations > 0 && !r.error_occurred)
                m_secs[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    double Secs(const std::string& name) const
    {
        auto it = m_secs.find(name);
        return it == m_secs.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_secs;
};

}  // namespace zqbench
