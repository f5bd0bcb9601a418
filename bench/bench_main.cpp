// The benchmarks of the program: insertion against its I/O floor and SQLite,
// the report against a plain read, and the program's peak memory for "G".
#include <benchmark/benchmark.h>

#include "bench/benchmarks.h"
#include "bench/scratch_dir.h"
#include "bench/summary_reporter.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  const patentes::bench::ScratchDir dir;
  patentes::bench::registerInsertBenchmarks(dir);
  patentes::bench::registerReportBenchmarks(dir);
  patentes::bench::registerMemoryBenchmarks(dir, PATENTES_BINARY);
  patentes::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.anyFailed() ? 1 : 0;
}
