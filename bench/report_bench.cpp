// The report over an index filled to capacity, against a plain sequential read
// of the same file in 512-byte records and one pass over it through a mapping.
#include <benchmark/benchmark.h>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/full_index.h"
#include "bench/workloads.h"
#include "console/console.h"
#include "console/frontend.h"
#include "index/index_file.h"
#include "operations/report.h"

namespace patentes::bench {

namespace {

// A window that nobody looks at, whose user presses Enter whenever asked.
class EnterFrontend final : public Frontend {
 public:
  void show(const Screen&) override {}
  std::optional<Key> pollKey() override { return std::nullopt; }
  Key waitKey(const Screen&) override { return Key::character(ENTER_CODE); }
  void showRunError(std::string_view) override {}
};

void runReport(benchmark::State& state, const TempFolder& dir) {
  IndexFile file;
  file.bind(fullIndexFile(dir));
  file.open();
  EnterFrontend frontend;
  Console console(frontend);
  for (auto _ : state) {
    reportIndex(file, console);
  }
  countFullIndexRecords(state);
}

// The report's one pass: every record read once in file order, its level,
// count and link kept.
void runPass(benchmark::State& state, const TempFolder& dir) {
  IndexFile file;
  file.bind(fullIndexFile(dir));
  file.open();
  for (auto _ : state) {
    benchmark::DoNotOptimize(readReportShape(file));
  }
  countFullIndexRecords(state);
}

// The report's walk down the leftmost path and along the leaf chain, in
// memory, over the pass read once before.
void runChain(benchmark::State& state, const TempFolder& dir) {
  IndexFile file;
  file.bind(fullIndexFile(dir));
  file.open();
  const TreeShape shape = readReportShape(file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(measureChain(shape));
  }
  countFullIndexRecords(state);
}

void runPlainRead(benchmark::State& state, const TempFolder& dir) {
  readFullIndexPlainly(state, dir);
  countFullIndexRecords(state);
}
void runMappedPass(benchmark::State& state, const TempFolder& dir) {
  passFullIndexMapped(state, dir);
  countFullIndexRecords(state);
}

}  // namespace

void registerReportBenchmarks(const TempFolder& dir) {
  const auto add = [&dir](const char* name, FullIndexBody body) {
    registerFullIndexBenchmark(name, body, dir);
  };
  add(REPORT, runReport);
  add(PLAIN_READ, runPlainRead);
  add(MAPPED_PASS, runMappedPass);
  add(REPORT_PASS, runPass);
  add(REPORT_CHAIN, runChain);
}

}  // namespace patentes::bench
