// The benchmark families of the program and what they share.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <string>

#include "runtime/run_error.h"
#include "tests/support/temp_folder.h"

namespace patentes::bench {

using testing::TempFolder;

// Each registers its benchmarks, whose files live in `dir`.
void registerInsertBenchmarks(const TempFolder& dir);
void registerReportBenchmarks(const TempFolder& dir);
void registerMemoryBenchmarks(const TempFolder& dir, const std::string& program);
void registerCacheBenchmarks(const TempFolder& dir, const std::string& program);
void registerToolBenchmarks(const TempFolder& dir);
void registerProgressBenchmarks(const TempFolder& dir);
void registerRecoveryBenchmarks(const TempFolder& dir);
void registerAddedBenchmarks(const TempFolder& dir);
void registerSyncBenchmarks(const TempFolder& dir);
// `program` is the program's binary, whose whole "G" is counted too.
void registerBytesBenchmarks(const TempFolder& dir, const std::string& program);
void registerExplorerBenchmarks(const TempFolder& dir);
// `program` is the program's binary; `probe` and `probeWithRuntime` the one
// that maps an index and reads it once (mapped_pass.cpp).
void registerReaderBenchmarks(const TempFolder& dir, const std::string& program,
                              const std::string& probe, const std::string& probeWithRuntime);
// `program` is the program's binary; `probe`, the one that opens, locks and
// maps an index and exits (open_lock_map.cpp), and `probeWithRuntime` the
// same with the C++ runtime loaded.
void registerOpenBenchmarks(const TempFolder& dir, const std::string& program,
                            const std::string& probe, const std::string& probeWithRuntime);

// Runs `body`, turning an exception or a run-time error into the benchmark's
// error, so that a failed run is reported and not measured.
template <typename Body>
void guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const RunError& e) {
    state.SkipWithError(formatRunError(e).c_str());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace patentes::bench
