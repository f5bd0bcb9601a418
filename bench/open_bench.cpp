// Open and "T" of an index filled to capacity (65,536 records), once its
// journal exists: the records that open, prepareForWriting and close read
// (counted through the file seam, which then maps nothing, so that every
// record read comes to it), against an open with no journal yet, which walks
// the file (until a commit creates the journal); and the program's whole process, "NAME" and
// "T" on a stream, against a program of the benchmarks that only opens the
// file, locks it as a writer does and maps it (open_lock_map.cpp), built
// twice: as the linker leaves it, with the C library alone, and with the C++
// runtime loaded as well, as the program has it.
//
// The processes are started PROCESSES_A_RUN at a time by a shell loop
// (bench/process_loop.h).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/full_index.h"
#include "bench/io_trace.h"
#include "bench/process_loop.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/journal.h"
#include "index/recovery.h"
#include "tests/support/program_run.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::bench {

namespace {

constexpr int PROCESSES_A_RUN = 50;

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
    // A commit creates the journal; from then on the open reads nothing.
    testing::writeDoneJournal(path);
    later = openAndClose(io, path);
  }
  state.counters[FIRST_OPEN_COUNTER] = static_cast<double>(first);
  state.counters[RECORDS_READ_COUNTER] = static_cast<double>(later);
}

// Runs `program` with the full index's path as its one argument, or with
// `typed` after that path on its standard input, PROCESSES_A_RUN times an
// iteration; each must end with 0.
void runProcess(benchmark::State& state, const TempFolder& dir, const std::string& program,
                const std::string& typed) {
  const std::string& path = openIndex(dir);
  if (!std::filesystem::exists(journalPathFor(path))) {
    testing::writeDoneJournal(path);
  }
  std::string input = "/dev/null";
  std::vector<std::string> command = {program};
  if (typed.empty()) {
    command.push_back(path);
  } else {
    input = dir.file("open-typed.txt");
    std::ofstream(input) << path << typed;
  }
  runProcessLoop(state, command, input, PROCESSES_A_RUN);
}

}  // namespace

void registerOpenBenchmarks(const TempFolder& dir, const std::string& program,
                            const std::string& probe, const std::string& probeWithRuntime) {
  benchmark::RegisterBenchmark(
      OPEN_RECORDS_READ,
      [&dir](benchmark::State& state) { guarded(state, [&] { runRecordsRead(state, dir); }); })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // `typed` goes after the index's name on the standard input; without it
  // the name is the one argument.
  const auto add = [&dir](const char* name, const std::string& binary, const std::string& typed) {
    benchmark::RegisterBenchmark(name,
                                 [&dir, binary, typed](benchmark::State& state) {
                                   guarded(state, [&] { runProcess(state, dir, binary, typed); });
                                 })
        ->UseRealTime()
        ->Repetitions(5)
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  };
  add(OPEN_PROGRAM, program, "\nT\n");
  add(OPEN_LOCK_MAP, probe, "");
  add(OPEN_LOCK_MAP_RUNTIME, probeWithRuntime, "");
}

}  // namespace patentes::bench
