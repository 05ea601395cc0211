// The machines the benchmarks run on are shared and noisy: every benchmark
// here reports the median of repetitions taken in random order, so that a
// slow moment falls on no case in particular. Arguments given on the command
// line come after these defaults and win.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace bench {

inline void initialize_with_medians(int& argc, char**& argv, std::vector<char*>& storage) {
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    storage.assign(argv, argv + argc);
    storage.insert(storage.begin() + 1, {repetitions, interleaving, aggregates});
    argc = static_cast<int>(storage.size());
    argv = storage.data();
    benchmark::Initialize(&argc, argv);
}

// The median of a benchmark's repetitions in seconds, or a negative value
// for any other run.
inline double median_seconds(const benchmark::BenchmarkReporter::Run& run) {
    if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Aggregate || run.aggregate_name != "median") return -1.0;
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

}  // namespace bench
