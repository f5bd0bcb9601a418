// The bytes that "G" writes. Held to one commit and counted through the file
// seam, at 2,000,000 keys into a new index and 1,000,000 added to G's base of
// 1,000,000: the bytes written to the index against the bytes of the records
// the commit leaves changed, and to the journal against one segment of the
// originals it rewrites and a checksum per changed record, framed, and the
// header's two writes. And the program's one "G" of 2,000,000 keys into a new
// index, as a script types it, its writes to the index counted by strace
// against the index's size. Each is counted once: the counts do not vary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "bench/added_base.h"
#include "bench/bench_names.h"
#include "bench/benchmarks.h"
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

// Longer than any run here: G commits only at its end.
constexpr std::chrono::milliseconds ONE_COMMIT = std::chrono::hours(24);

// What one commit leaves changed: the records below the start whose bytes
// differ, and the records past it.
struct ChangedRecords {
  std::uint64_t rewritten = 0;  // below the start: each needs its original journaled
  std::uint64_t appended = 0;
  std::uint64_t all() const { return rewritten + appended; }
};

ChangedRecords changedRecords(const std::vector<std::uint8_t>& before,
                              const std::vector<std::uint8_t>& after) {
  ChangedRecords changed;
  const std::size_t start = before.size() / NODE_SIZE;
  const std::size_t end = after.size() / NODE_SIZE;
  for (std::size_t r = 0; r < std::min(start, end); ++r) {
    changed.rewritten +=
        std::memcmp(before.data() + r * NODE_SIZE, after.data() + r * NODE_SIZE, NODE_SIZE) != 0;
  }
  changed.appended = end > start ? end - start : 0;
  return changed;
}

// Stores `count` keys from `keys` into the index at `path` (as it stands, its
// journal existing) by generateCommitted held to one commit, counting
// through the seam, and reports the bytes against the records changed.
void countOneCommit(benchmark::State& state, const std::string& path, const KeyedRef* keys,
                    std::size_t count) {
  const std::vector<std::uint8_t> before = fileBytes(path);
  CountingFileIo io(systemFileIo(), true);
  IndexFile file(io);
  file.bind(path);
  file.open();
  prepareForWriting(file);
  io.reset();
  const std::size_t stored = generateCommitted(file, keys, count, ONE_COMMIT);
  const CountingFileIo::Counts index = io.of(path);
  const CountingFileIo::Counts journal = io.of(journalPathFor(path));
  file.close();
  const ChangedRecords changed = changedRecords(before, fileBytes(path));
  // Every changed record is written once at least: fewer bytes mean that the
  // seam missed some of the writes.
  if (stored != count || journal.bytesWritten == 0 ||
      index.bytesWritten < changed.all() * NODE_SIZE) {
    state.SkipWithError("G did not store every key, or the seam missed its writes");
    return;
  }
  // The journal's least for one commit: its header marked hot and then done,
  // and one segment of the originals and a checksum of every changed record.
  const std::uint64_t allowance =
      2 * JOURNAL_HEADER_USED +
      std::uint64_t{segmentSectors(changed.rewritten, changed.all())} * JOURNAL_SECTOR;
  state.counters[INDEX_BYTES_COUNTER] = static_cast<double>(index.bytesWritten);
  state.counters[CHANGED_BYTES_COUNTER] = static_cast<double>(changed.all() * NODE_SIZE);
  state.counters[JOURNAL_BYTES_COUNTER] = static_cast<double>(journal.bytesWritten);
  state.counters[JOURNAL_ALLOWANCE_COUNTER] = static_cast<double>(allowance);
  state.counters["records_rewritten"] = static_cast<double>(changed.rewritten);
  state.counters["records_appended"] = static_cast<double>(changed.appended);
}

void runOneCommitNew(benchmark::State& state, const TempFolder& dir) {
  const std::vector<KeyedRef> keys = distinctKeys(BYTES_NEW_KEYS, KEY_SEED);
  const std::string path = dir.file("bytes-new.idx");
  for (auto _ : state) {
    std::filesystem::remove(path);
    testing::writeDoneJournal(path);
    IndexFile file;
    file.bind(path);
    testing::createEmptyIndex(file);
    file.close();
    countOneCommit(state, path, keys.data(), keys.size());
  }
}

void runOneCommitAdded(benchmark::State& state, const TempFolder& dir) {
  const std::string from = committedBase(dir);
  const std::string path = dir.file("bytes-added.idx");
  for (auto _ : state) {
    copyForRun(from, path);
    testing::writeDoneJournal(path);
    countOneCommit(state, path, firstAdded(), BYTES_ADDED_KEYS);
  }
}

// The bytes that the pwrite64 and write calls of the strace log `log`
// report written.
std::uint64_t tracedBytesWritten(const std::string& log) {
  // "pwrite64(3, ..., 512, 0) = 512", or the end of a call that strace
  // showed in two pieces: "<... pwrite64 resumed>) = 512".
  static const std::regex CALL(R"((pwrite64|write)(\(| resumed>).*\) += (\d+)$)");
  std::ifstream in(log);
  std::uint64_t bytes = 0;
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, CALL)) {
      bytes += std::stoull(match[3].str());
    }
  }
  return bytes;
}

void runProgramNew(benchmark::State& state, const TempFolder& dir, const std::string& program) {
  const std::string index = dir.file("bytes-program.idx");
  const std::string log = dir.file("bytes-program.strace");
  // One G of all the keys: G takes any count, and commits once a second of
  // work and at its end.
  testing::ProgramOptions options;
  options.input = index + "\nG\n" + std::to_string(BYTES_NEW_KEYS) + "\nT\n";
  options.timeLimit = std::chrono::milliseconds(0);
  options.arguments = {"-f", "-qq", "-o", log, "-e", "trace=pwrite64,write", "-P", index, program};
  for (auto _ : state) {
    std::filesystem::remove(index);
    std::filesystem::remove(journalPathFor(index));
    const testing::ProgramRun run = testing::runProgram("strace", options);
    if (run.exitCode != 0 || !std::filesystem::exists(log)) {
      state.SetLabel("not counted: strace is not installed, cannot trace, or the program failed");
      return;
    }
  }
  IndexFile file;
  file.bind(index);
  file.open();
  requireSound(file, BYTES_NEW_KEYS);
  const std::uint64_t written = tracedBytesWritten(log);
  const std::uint64_t size = std::filesystem::file_size(index);
  // A new index is written whole once at least: fewer bytes mean that the
  // log was misread.
  if (written < size) {
    state.SkipWithError("strace's log shows fewer bytes written than the index holds");
    return;
  }
  state.counters[INDEX_BYTES_COUNTER] = static_cast<double>(written);
  state.counters[INDEX_SIZE_COUNTER] = static_cast<double>(size);
}

}  // namespace

void registerBytesBenchmarks(const TempFolder& dir, const std::string& program) {
  const auto add = [&dir](const char* name, auto body) {
    benchmark::RegisterBenchmark(
        name, [&dir, body](benchmark::State& state) { guarded(state, [&] { body(state, dir); }); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  add(BYTES_ONE_COMMIT_NEW, runOneCommitNew);
  add(BYTES_ONE_COMMIT_ADDED, runOneCommitAdded);
  add(BYTES_PROGRAM_NEW, [program](benchmark::State& state, const TempFolder& folder) {
    runProgramNew(state, folder, program);
  });
}

}  // namespace patentes::bench
