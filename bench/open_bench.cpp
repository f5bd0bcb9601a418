// Open and "T" of an index filled to capacity (65,536 records), once its
// journal exists: the records that open, prepareForWriting and close read
// (counted through the file seam, which then maps nothing, so that every
// record read comes to it), against the first open, which walks the file
// before it creates the journal; and the program's whole process, typed
// "NAME" and "T" on a stream, against a program of the benchmarks that only
// opens the file, locks it as a writer does and maps it (open_lock_map.cpp).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/full_index.h"
#include "bench/io_trace.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/journal.h"
#include "index/recovery.h"
#include "tests/support/program_run.h"

namespace patentes::bench {

namespace {

// A copy of the full index of `dir` of its own, made on first use.
const std::string& openIndex(const TempFolder& dir) {
  static const std::string path = [&dir] {
    const std::string copy = dir.file("open.idx");
    std::filesystem::copy_file(fullIndexFile(dir), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
  }();
  return path;
}

// Opens the index at `path` as the program does for writing, and closes it.
// Returns the records read from it through `io`.
std::uint64_t openAndClose(CountingFileIo& io, const std::string& path) {
  io.reset();
  IndexFile file(io);
  file.bind(path);
  file.open();
  prepareForWriting(file);
  file.refreshLength();
  file.close();
  return (io.of(path).bytesRead + NODE_SIZE - 1) / NODE_SIZE;
}

void runRecordsRead(benchmark::State& state, const TempFolder& dir) {
  const std::string& path = openIndex(dir);
  CountingFileIo io(systemFileIo(), false);
  std::uint64_t first = 0;
  std::uint64_t later = 0;
  for (auto _ : state) {
    std::filesystem::remove(journalPathFor(path));
    first = openAndClose(io, path);
    later = openAndClose(io, path);
  }
  state.counters[FIRST_OPEN_COUNTER] = static_cast<double>(first);
  state.counters[RECORDS_READ_COUNTER] = static_cast<double>(later);
}

// Runs `program` with `options` once per iteration; each must end with 0.
void runProcess(benchmark::State& state, const TempFolder& dir, const std::string& program,
                testing::ProgramOptions options) {
  const std::string& path = openIndex(dir);
  if (!std::filesystem::exists(journalPathFor(path))) {
    CountingFileIo io(systemFileIo(), true);
    openAndClose(io, path);
  }
  for (auto& argument : options.arguments) {
    argument = argument == "@" ? path : argument;
  }
  options.input = options.input.empty() ? "" : path + options.input;
  for (auto _ : state) {
    if (testing::runProgram(program, options).exitCode != 0) {
      state.SkipWithError("the process did not end with 0");
      break;
    }
  }
}

}  // namespace

void registerOpenBenchmarks(const TempFolder& dir, const std::string& program,
                            const std::string& probe) {
  benchmark::RegisterBenchmark(
      OPEN_RECORDS_READ,
      [&dir](benchmark::State& state) { guarded(state, [&] { runRecordsRead(state, dir); }); })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  const auto add = [&dir](const char* name, const std::string& binary,
                          const testing::ProgramOptions& options) {
    benchmark::RegisterBenchmark(name,
                                 [&dir, binary, options](benchmark::State& state) {
                                   guarded(state, [&] { runProcess(state, dir, binary, options); });
                                 })
        ->UseRealTime()
        ->Repetitions(5)
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  };
  testing::ProgramOptions typed;
  typed.input = "\nT\n";  // after the index's name
  add(OPEN_PROGRAM, program, typed);
  testing::ProgramOptions named;
  named.arguments = {"@"};
  named.closeInput = true;
  add(OPEN_LOCK_MAP, probe, named);
}

}  // namespace patentes::bench
