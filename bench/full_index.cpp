/*
 * Sums the count byte of each record in the full index in two ways, by one pread per record and
 * through a shared mapping. Both passes have the shape that registerFullIndexBenchmark takes and
 * runs under guarded. countFullIndexRecords turns the iterations done into record and byte
 * figures.
 */
#include "bench/full_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "bench/benchmarks.h"
#include "bench/workloads.h"
#include "index/node.h"

namespace patentes::bench {

void readFullIndexPlainly(benchmark::State& state, const testing::TempFolder& dir) {
  // The path is obtained and the file opened before the loop, so neither is timed.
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
    // Handing over the sum keeps the compiler from dropping the loop that builds it.
    benchmark::DoNotOptimize(entries);
  }
  ::close(fd);
}

void passFullIndexMapped(benchmark::State& state, const testing::TempFolder& dir) {
  const int fd = ::open(fullIndexFile(dir).c_str(), O_RDONLY | O_CLOEXEC);
  const std::size_t size = std::size_t{MAX_RECORDS} * NODE_SIZE;
  for (auto _ : state) {
    // Mapped anew in every iteration, so the time includes setting up the mapping and its page
    // faults.
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      state.SkipWithError("the file cannot be mapped");
      break;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(base);
    std::uint64_t entries = 0;
    for (std::size_t at = 0; at < size; at += NODE_SIZE) {
      entries += bytes[at + COUNT_OFFSET];
    }
    benchmark::DoNotOptimize(entries);
    ::munmap(base, size);
  }
  ::close(fd);
}

void countFullIndexRecords(benchmark::State& state) {
  state.counters["records"] = MAX_RECORDS;
  // Counts whole records, although the passes above add up one byte of each.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MAX_RECORDS *
                          static_cast<std::int64_t>(NODE_SIZE));
}

void registerFullIndexBenchmark(const char* name, FullIndexBody body,
                                const testing::TempFolder& dir) {
  // The lambda holds dir by reference and runs later, so dir must outlive the benchmark run.
  benchmark::RegisterBenchmark(
      name, [&dir, body](benchmark::State& state) { guarded(state, [&] { body(state, dir); }); })
      ->UseRealTime()
      ->Repetitions(5)
      ->DisplayAggregatesOnly()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace patentes::bench
