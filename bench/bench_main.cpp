// The benchmarks of the program: insertion against its I/O floor, SQLite and
// LMDB, "G" with its commits against SQLite and LMDB, the syncs of a commit,
// the report against a plain read, the open of a full index, the program's
// peak memory for "G", and patentes-explorar's start and moves.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/benchmarks.h"
#include "bench/summary_reporter.h"
#include "tests/support/temp_folder.h"

int main(int argc, char** argv) {
  // The repetitions of all benchmarks run in a shuffled order, so that a drift
  // of the machine's speed falls on every contender alike. The same flag on
  // the command line, which comes later, overrides it.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], interleave};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
    return 1;
  }
  const patentes::testing::TempFolder dir("bench");
  patentes::bench::registerInsertBenchmarks(dir);
  patentes::bench::registerReportBenchmarks(dir);
  patentes::bench::registerMemoryBenchmarks(dir, PATENTES_BINARY);
  patentes::bench::registerCacheBenchmarks(dir, PATENTES_BINARY);
  patentes::bench::registerToolBenchmarks(dir);
  patentes::bench::registerProgressBenchmarks(dir);
  patentes::bench::registerRecoveryBenchmarks(dir);
  patentes::bench::registerAddedBenchmarks(dir);
  patentes::bench::registerSyncBenchmarks(dir);
  patentes::bench::registerBytesBenchmarks(dir, PATENTES_BINARY);
  patentes::bench::registerOpenBenchmarks(dir, PATENTES_BINARY, PATENTES_OPEN_LOCK_MAP,
                                          PATENTES_OPEN_LOCK_MAP_RUNTIME);
#ifdef PATENTES_EXPLORER
  patentes::bench::registerExplorerBenchmarks(dir);
#endif
  patentes::bench::registerReaderBenchmarks(dir, PATENTES_BINARY, PATENTES_MAPPED_PASS,
                                            PATENTES_MAPPED_PASS_RUNTIME);
  patentes::bench::SummaryReporter reporter(::isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.anyFailed() ? 1 : 0;
}
