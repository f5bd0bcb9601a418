// Recovery at open over an index filled to capacity, which it finds sound and
// so only reads, against a plain sequential read of the same file in 512-byte
// records: the cost that every open of the program pays.
#include <benchmark/benchmark.h>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/full_index.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/recovery.h"

namespace patentes::bench {

namespace {

void runRecovery(benchmark::State& state, const TempFolder& dir) {
  IndexFile file;
  file.bind(fullIndexFile(dir));
  file.open();
  for (auto _ : state) {
    if (recoverIndex(file) != RecoveryResult::SOUND) {
      state.SkipWithError("the full index is not sound");
      break;
    }
  }
  countFullIndexRecords(state);
}

void runPlainRead(benchmark::State& state, const TempFolder& dir) {
  readFullIndexPlainly(state, dir);
  countFullIndexRecords(state);
}

}  // namespace

void registerRecoveryBenchmarks(const TempFolder& dir) {
  const auto add = [&dir](const char* name, FullIndexBody body) {
    registerFullIndexBenchmark(name, body, dir);
  };
  add(RECOVERY, runRecovery);
  add(RECOVERY_PLAIN_READ, runPlainRead);
}

}  // namespace patentes::bench
