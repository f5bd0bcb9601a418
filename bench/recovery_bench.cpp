// Recovery at open over an index filled to capacity, which it finds sound and
// so only reads, against a plain sequential read of the same file in 512-byte
// records: the cost that every open of the program pays.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/recovery.h"

namespace patentes::bench {

namespace {

void setRecords(benchmark::State& state) {
  state.counters["records"] = MAX_RECORDS;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MAX_RECORDS *
                          static_cast<std::int64_t>(NODE_SIZE));
}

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
  setRecords(state);
}

void runPlainRead(benchmark::State& state, const TempFolder& dir) {
  const int fd = ::open(fullIndexFile(dir).c_str(), O_RDONLY | O_CLOEXEC);
  NodeRecord record;
  for (auto _ : state) {
    std::uint64_t entries = 0;
    for (std::uint64_t r = 0; r < MAX_RECORDS; ++r) {
      if (::pread(fd, record.data(), NODE_SIZE, static_cast<off_t>(r * NODE_SIZE)) !=
          static_cast<ssize_t>(NODE_SIZE)) {
        state.SkipWithError("a record read came short");
        break;
      }
      entries += record[COUNT_OFFSET];
    }
    benchmark::DoNotOptimize(entries);
  }
  ::close(fd);
  setRecords(state);
}

}  // namespace

void registerRecoveryBenchmarks(const TempFolder& dir) {
  const auto add = [&dir](const char* name, void (*body)(benchmark::State&, const TempFolder&)) {
    benchmark::RegisterBenchmark(
        name, [&dir, body](benchmark::State& state) { guarded(state, [&] { body(state, dir); }); })
        ->UseRealTime()
        ->Repetitions(5)
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  };
  add(RECOVERY, runRecovery);
  add(RECOVERY_PLAIN_READ, runPlainRead);
}

}  // namespace patentes::bench
