// Peak memory of the program itself for "G": a thousand keys into a new
// index, two million keys into a new index in one run, and "G" on an index
// filled to capacity; and the anonymous memory that G's own loop, with its
// transactions, adds at its peak, read in a child of the benchmarks.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/io_trace.h"
#include "bench/process_loop.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/journal.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::bench {

namespace {

// Reads the value in KiB of the line `field` of /proc/<pid>/status, or -1.
long statusKiB(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// The resident KiB of the mappings of `path` in /proc/<pid>/smaps, or -1
// when the process maps no file of that name.
long mappedKiB(pid_t pid, const std::string& path) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  const std::size_t slash = path.find_last_of('/');
  std::string name = "/";
  name.append(path, slash == std::string::npos ? 0 : slash + 1);
  std::string line;
  bool inside = false;
  long total = -1;
  while (std::getline(smaps, line)) {
    const bool header = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                        line.find('-') < line.find(' ');
    if (header) {
      inside = line.size() >= name.size() &&
               line.compare(line.size() - name.size(), std::string::npos, name) == 0;
    } else if (inside && line.compare(0, 4, "Rss:") == 0) {
      total = (total < 0 ? 0 : total) + std::stol(line.substr(4));
    }
  }
  return total;
}

// A run of the program with its peak memory.
struct MeasuredRun {
  long peakKiB = -1;      // the program's own peak resident set (VmHWM), before its last line
  long anonKiB = -1;      // its anonymous memory then (RssAnon): heap, stack and data
  long anonPeakKiB = -1;  // the most anonymous memory seen, read every millisecond of the run
  long indexKiB = -1;     // the index file's pages then in its mapping (the first typed line)
  testing::ProgramRun run;
};

// Reads a process's anonymous memory every millisecond, from the first
// call of watch until stop, and keeps the most it saw.
class AnonSampler {
 public:
  ~AnonSampler() { stop(); }
  // Starts watching `pid`, unless watching already.
  void watch(pid_t pid) {
    if (!thread_.joinable()) {
      thread_ = std::thread([this, pid] {
        while (!done_) {
          most_ = std::max(most_.load(), statusKiB(pid, "RssAnon"));
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
  }
  // Stops watching; returns the most seen, or -1.
  long stop() {
    done_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    return most_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_ = false;
  std::atomic<long> most_ = -1;
};

// Types each of `lines` followed by a line end, waits until the menu has been
// shown `menus` times, reads the program's peak memory, then types
// `lastLine` and waits for the end. When the program ends before the menu
// count is reached, peakKiB stays -1.
MeasuredRun runMeasured(const std::string& program, const std::vector<std::string>& lines,
                        std::size_t menus, const std::string& lastLine) {
  MeasuredRun measured;
  testing::ProgramOptions options;
  for (const std::string& line : lines) {
    options.input += line + "\n";
  }
  options.timeLimit = std::chrono::milliseconds(0);
  const std::string menu = testing::menuPage();
  std::size_t menusSeen = 0;
  std::size_t searchFrom = 0;
  AnonSampler sampler;
  options.whileRunning = [&](pid_t pid, const std::string& output) -> std::optional<std::string> {
    sampler.watch(pid);
    for (auto at = output.find(menu, searchFrom); at != std::string::npos;
         at = output.find(menu, searchFrom)) {
      ++menusSeen;
      searchFrom = at + menu.size();
    }
    if (menusSeen < menus) {
      return std::nullopt;
    }
    measured.peakKiB = statusKiB(pid, "VmHWM");
    measured.anonKiB = statusKiB(pid, "RssAnon");
    measured.indexKiB = lines.empty() ? -1 : mappedKiB(pid, lines.front());
    return lastLine + "\n";
  };
  measured.run = testing::runProgram(program, options);
  measured.anonPeakKiB = sampler.stop();
  return measured;
}

// Runs the program on `lines`, each menu shown once per command and once at
// the start, then ends it with "T"; reports its peak memory.
MeasuredRun measureRun(benchmark::State& state, const std::string& program,
                       const std::vector<std::string>& lines, std::size_t commands) {
  MeasuredRun measured;
  for (auto _ : state) {
    measured = runMeasured(program, lines, commands + 1, "T");
  }
  if (measured.peakKiB < 0 || measured.run.exitCode != 0) {
    state.SkipWithError("the program did not run its script to the end");
    return measured;
  }
  state.counters[PEAK_COUNTER] = static_cast<double>(measured.peakKiB);
  state.counters[ANON_COUNTER] = static_cast<double>(measured.anonKiB);
  state.counters[INDEX_COUNTER] = static_cast<double>(measured.indexKiB);
  state.counters[ANON_PEAK_COUNTER] = static_cast<double>(measured.anonPeakKiB);
  state.counters["ru_maxrss_KiB"] = static_cast<double>(measured.run.maxRssKiB);
  return measured;
}

// Throws unless the index at `path` is sound and holds `keys` keys.
void requireKeys(const std::string& path, std::uint64_t keys) {
  IndexFile file;
  file.bind(path);
  file.open();
  const TreeCheck check = checkTree(file);
  if (!check.sound() || check.keys != keys) {
    throw std::runtime_error("the program's index is not sound or lacks keys");
  }
}

void runNewIndex(benchmark::State& state, const TempFolder& dir, const std::string& program) {
  const std::string index = dir.file("program.idx");
  std::filesystem::remove(index);
  const auto keys = static_cast<std::size_t>(state.range(0));
  std::size_t commands = 0;
  const std::vector<std::string> lines = generateScript(index, keys, commands);
  if (measureRun(state, program, lines, commands).run.exitCode == 0) {
    requireKeys(index, keys);
  }
}

void runFullIndex(benchmark::State& state, const TempFolder& dir, const std::string& program) {
  const std::string index = dir.file("program-full.idx");
  std::filesystem::copy_file(fullIndexFile(dir), index,
                             std::filesystem::copy_options::overwrite_existing);
  // The generator stops at the first insertion that needs a new record, says
  // so and waits for Enter.
  const std::vector<std::string> lines{index, "G", std::to_string(LARGEST_REQUEST), ""};
  const MeasuredRun measured = measureRun(state, program, lines, 1);
  if (measured.run.output.find("lleno") == std::string::npos) {
    state.SkipWithError("the generator did not say that the index is full");
  }
}

// What the child of runGPeak reports, in KiB.
struct ChildPeak {
  long before = -1;  // its resident set before G (VmRSS)
  long peak = -1;    // its peak resident set from then to the end of G (VmHWM)
};

// G's own loop (generateCommitted) of that many keys into a new index, in a
// child of this process. Its file maps nothing, so that every record is read
// into the program's own buffers and the resident set grows by anonymous
// memory alone (the transactions' memory does not depend on where a record
// is read from). Before G the child hands its free heap back to the system
// and resets its peak, so that what G allocates shows in full.
void runGPeak(benchmark::State& state, const TempFolder& dir) {
  const std::vector<KeyedRef> keys =
      distinctKeys(static_cast<std::size_t>(state.range(0)), KEY_SEED);
  const std::string index = dir.file("peak.idx");
  ChildPeak child;
  for (auto _ : state) {
    std::filesystem::remove(index);
    std::filesystem::remove(journalPathFor(index));
    int report[2];
    if (::pipe(report) != 0) {
      throw std::runtime_error("no pipe for the child");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      ChildPeak measured;
      try {
        CountingFileIo io(systemFileIo(), false);
        IndexFile file(io);
        file.bind(index);
        testing::createEmptyIndex(file);
        prepareForWriting(file);
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        measured.before = statusKiB(::getpid(), "VmRSS");
        if (generateCommitted(file, keys.data(), keys.size()) == keys.size()) {
          measured.peak = statusKiB(::getpid(), "VmHWM");
        }
      } catch (...) {
      }
      const bool sent = ::write(report[1], &measured, sizeof measured) == sizeof measured;
      ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    const bool got = pid > 0 && ::read(report[0], &child, sizeof child) == sizeof child;
    ::close(report[0]);
    int status = 0;
    if (pid > 0) {
      ::waitpid(pid, &status, 0);
    }
    if (!got || child.peak < 0 || child.before < 0) {
      state.SkipWithError("G did not run to its end in the child");
      return;
    }
  }
  state.counters[ADDED_PEAK_COUNTER] = static_cast<double>(child.peak - child.before);
}

}  // namespace

void registerMemoryBenchmarks(const TempFolder& dir, const std::string& program) {
  const auto add = [&dir, program](const char* name, auto body) {
    return benchmark::RegisterBenchmark(name,
                                        [&dir, program, body](benchmark::State& state) {
                                          guarded(state, [&] { body(state, dir, program); });
                                        })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  add(MEMORY_NEW_INDEX, runNewIndex)->Arg(1'000)->Arg(2'000'000);
  add(MEMORY_FULL, runFullIndex);
  benchmark::RegisterBenchmark(
      MEMORY_G_PEAK,
      [&dir](benchmark::State& state) { guarded(state, [&] { runGPeak(state, dir); }); })
      ->Arg(1'000)
      ->Arg(2'000'000)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace patentes::bench
