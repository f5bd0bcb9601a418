// The console report of the benchmarks followed by a summary that sets the
// contenders measured in this run side by side as ratios against the targets.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace patentes::bench {

class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  // Colours the table when `color`, as on a terminal.
  explicit SummaryReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints the usual table's end, then the summary of whatever ran.
  void Finalize() override;

  // True when some benchmark reported an error.
  bool anyFailed() const { return failed_; }

 private:
  struct Measure {
    double seconds = 0;  // real time per iteration
    std::map<std::string, double> counters;
  };
  using Name = std::pair<std::string, std::string>;  // function name, arguments

  const Measure* find(const char* function, const std::string& args = "") const;
  // Milliseconds per process of a contender that counts its processes.
  static double msPerProcess(const Measure* m);
  void printInsertion(std::ostream& out) const;
  void printCommitted(std::ostream& out) const;
  // The limit beside G's loop, from `perKey`(family, contender, keys): the
  // microseconds per key of a contender, or 0 when it did not run.
  void printLimit(std::ostream& out,
                  const std::function<double(const char*, const char*, const char*)>& perKey) const;
  void printSyncs(std::ostream& out) const;
  void printBytes(std::ostream& out) const;
  void printOpen(std::ostream& out) const;
  void printExplorer(std::ostream& out) const;
  void printCacheStates(std::ostream& out) const;
  void printReport(std::ostream& out) const;
  void printTools(std::ostream& out) const;
  void printReaders(std::ostream& out) const;
  void printRecovery(std::ostream& out) const;
  void printMemory(std::ostream& out) const;

  std::map<Name, Measure> measures_;
  bool failed_ = false;
};

}  // namespace patentes::bench
