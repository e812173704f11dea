// What the benchmarks on the Linux kernel source tree share: where the tree is, a console reporter
// that also keeps each benchmark's median times for the summary printed after the run, and the
// ratio column of that summary. Header only.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace benchsupport {

// $ZV_BENCH_LINUX_TREE, else ${XDG_CACHE_HOME:-$HOME/.cache}/zizedi-vezud/linux (where
// bench/path_search/prepare-corpus unpacks it).
inline std::string LinuxTreeRoot() {
  if (const char* t = std::getenv("ZV_BENCH_LINUX_TREE"); t != nullptr && *t != 0) return t;
  std::string cache;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && *x != 0) {
    cache = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr) {
    cache = std::string(h) + "/.cache";
  }
  return cache + "/zizedi-vezud/linux";
}

// Prints as the console reporter does and keeps the median of every benchmark run with
// repetitions, by benchmark name, in the benchmark's time unit.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        real_[r.run_name.function_name] = r.GetAdjustedRealTime();
        cpu_[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median wall time; 0 for a benchmark that did not run.
  double Median(const std::string& name) const { return Find(real_, name); }
  // The median processor time of this process alone (not of the programs it starts).
  double MedianCpu(const std::string& name) const { return Find(cpu_, name); }

 private:
  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    const auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

// a / b with two decimals; "-" when b is not positive.
inline std::string Ratio(double a, double b) { return b > 0 ? fmt::format("{:.2f}", a / b) : std::string("-"); }

}  // namespace benchsupport
