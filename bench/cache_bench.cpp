// "G" by the program on a nearly full index whose cached pages came about in
// three ways: built by small writes, as the program's own growth builds them;
// dropped and read back from the disk in large reads; written in one piece.
// The same file, the same command; only the pages in the cache differ.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/workloads.h"
#include "index/node.h"
#include "tests/support/program_run.h"

namespace patentes::bench {

namespace {

enum class CacheState { SMALL_WRITES, READ_BACK, WRITTEN_WHOLE };

using Bytes = std::vector<std::uint8_t>;

Bytes readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Bytes bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  const bool read =
      ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (fd < 0 || !read) {
    throw std::runtime_error("the nearly full index cannot be read");
  }
  return bytes;
}

void require(bool done) {
  if (!done) {
    throw std::runtime_error("the index copy could not be prepared");
  }
}

// Writes `bytes` into a new file at `path`, leaving its pages in the cache in
// `state`.
void prepare(const std::string& path, const Bytes& bytes, CacheState state) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  require(fd >= 0);
  const auto size = static_cast<ssize_t>(bytes.size());
  if (state == CacheState::SMALL_WRITES) {
    for (std::size_t at = 0; at < bytes.size(); at += NODE_SIZE) {
      require(::pwrite(fd, bytes.data() + at, NODE_SIZE, static_cast<off_t>(at)) ==
              static_cast<ssize_t>(NODE_SIZE));
    }
  } else {
    require(::pwrite(fd, bytes.data(), bytes.size(), 0) == size);
  }
  // On the disk in every state, so that the sync at the end of "G" writes
  // only what "G" changed.
  require(::fdatasync(fd) == 0);
  if (state == CacheState::READ_BACK) {
    // Clean pages only can be dropped: out of the cache, then read back as a
    // copy of the file would read it.
    require(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0);
    Bytes chunk(128 * 1024);
    for (off_t at = 0; ::pread(fd, chunk.data(), chunk.size(), at) > 0;
         at += static_cast<off_t>(chunk.size())) {
    }
  }
  ::close(fd);
}

void runCacheState(benchmark::State& state, const TempFolder& dir, const std::string& program,
                   CacheState cache) {
  const Bytes bytes = readWhole(nearlyFullIndexFile(dir));
  const std::string index = dir.file("cache-state.idx");
  testing::ProgramOptions options;
  options.input = index + "\nG\n" + std::to_string(CACHE_STATE_KEYS) + "\nT\n";
  for (auto _ : state) {
    state.PauseTiming();
    prepare(index, bytes, cache);
    state.ResumeTiming();
    const testing::ProgramRun run = testing::runProgram(program, options);
    if (run.exitCode != 0) {
      state.SkipWithError("the program did not run its script to the end");
      return;
    }
  }
  state.counters[KEYS_COUNTER] = CACHE_STATE_KEYS;
}

}  // namespace

void registerCacheBenchmarks(const TempFolder& dir, const std::string& program) {
  const auto add = [&dir, program](const char* name, CacheState cache) {
    benchmark::RegisterBenchmark(name,
                                 [&dir, program, cache](benchmark::State& state) {
                                   guarded(state,
                                           [&] { runCacheState(state, dir, program, cache); });
                                 })
        ->Iterations(1)
        ->Repetitions(5)
        ->DisplayAggregatesOnly()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  add(CACHE_SMALL_WRITES, CacheState::SMALL_WRITES);
  add(CACHE_READ_BACK, CacheState::READ_BACK);
  add(CACHE_WRITTEN_WHOLE, CacheState::WRITTEN_WHOLE);
}

}  // namespace patentes::bench
