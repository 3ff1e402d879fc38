// The headline every benchmark program prints after its table: for each pair
// of benchmarks it compares, the two sides as each was timed alone, in wall
// time, as the median over the benchmark's repetitions (blocks of iterations
// run one after another in this process), and the ratio of the two.
//
// A side is found by its function name (BM_...). With repetitions its
// "median" aggregate is used, else its one run; a side that failed or did not
// run is reported as missing rather than as a figure.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace pellux_bench {

// How the ratio reads: Time compares wall time per iteration (ours / theirs,
// lower is better); Rate compares iterations per wall second (ours / theirs,
// higher is better).
enum class Compare { Time, Rate };

struct Comparison {
  std::string what;    // "get_connection_status round trip"
  std::string ours;    // function name of our side
  std::string ours_label = "ours";
  std::string theirs;  // function name of the other side
  std::string theirs_label;  // "plain blocking stub"
  Compare compare = Compare::Time;
  std::string goal;  // "<= 1.2", shown as written
  // For Rate: what one iteration is worth ("lines") and how many it counts.
  std::string unit = "calls";
  double per_iteration = 1;
};

class WallRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that saved output stays plain text.
  explicit WallRatioReporter(std::vector<Comparison> comparisons)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), comparisons_(std::move(comparisons)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      const std::string& name = run.run_name.function_name;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") sides_[name] = Side{seconds, static_cast<int>(run.repetitions)};
      } else if (run.repetitions <= 1) {
        sides_[name] = Side{seconds, 1};
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nHeadline: each side timed alone, wall time, median of its blocks\n");
    for (const Comparison& c : comparisons_) {
      auto ours = sides_.find(c.ours);
      auto theirs = sides_.find(c.theirs);
      if (ours == sides_.end() || theirs == sides_.end()) {
        std::printf("  %s: missing a side (%s or %s did not complete)\n", c.what.c_str(), c.ours.c_str(),
                    c.theirs.c_str());
        continue;
      }
      const Side& o = ours->second;
      const Side& t = theirs->second;
      if (c.compare == Compare::Time) {
        std::printf("  %s: %s %s, %s %s (medians of %d and %d blocks): ratio %.2f (goal %s)\n", c.what.c_str(),
                    c.ours_label.c_str(), duration(o.seconds).c_str(), c.theirs_label.c_str(), duration(t.seconds).c_str(), o.blocks,
                    t.blocks, o.seconds / t.seconds, c.goal.c_str());
      } else {
        std::printf("  %s: %s %.0f %s/s, %s %.0f %s/s (medians of %d and %d blocks): ratio %.2f (goal %s)\n",
                    c.what.c_str(), c.ours_label.c_str(), c.per_iteration / o.seconds, c.unit.c_str(), c.theirs_label.c_str(),
                    c.per_iteration / t.seconds, c.unit.c_str(), o.blocks, t.blocks, t.seconds / o.seconds,
                    c.goal.c_str());
      }
    }
    std::fflush(stdout);
  }

 private:
  struct Side {
    double seconds;  // wall time per iteration
    int blocks;
  };

  static std::string duration(double seconds) {
    char text[32];
    if (seconds >= 1e-3) {
      std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else if (seconds >= 1e-6) {
      std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    } else {
      std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    }
    return text;
  }

  std::vector<Comparison> comparisons_;
  std::map<std::string, Side> sides_;
};

// Runs the benchmarks chosen on the command line and prints the headline.
inline int run_with_headline(int argc, char** argv, std::vector<Comparison> comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  WallRatioReporter reporter(std::move(comparisons));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace pellux_bench
