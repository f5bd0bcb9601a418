// Peak memory of the program itself for "G": a thousand keys into a new
// index, two million keys into a new index in one run, and "G" on an index
// filled to capacity.
#include <benchmark/benchmark.h>

#include <cctype>

#include <filesystem>
#include <fstream>
#include <optional>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/tree_check.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"

namespace patentes::bench {

namespace {

// The most that one "G" asks for: its count is a signed 16-bit number.
constexpr std::size_t LARGEST_REQUEST = 32767;

// The typed lines that open `index` and add `keys` new keys by as many "G"
// commands as needed; `commands` receives their number.
std::vector<std::string> generateScript(const std::string& index, std::size_t keys,
                                        std::size_t& commands) {
  std::vector<std::string> lines{index};
  commands = 0;
  for (std::size_t left = keys; left > 0; ++commands) {
    const std::size_t request = left < LARGEST_REQUEST ? left : LARGEST_REQUEST;
    lines.push_back("G");
    lines.push_back(std::to_string(request));
    left -= request;
  }
  return lines;
}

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
  long peakKiB = -1;   // the program's own peak resident set (VmHWM), before its last line
  long anonKiB = -1;   // its anonymous memory then (RssAnon): heap, stack and data
  long indexKiB = -1;  // the index file's pages then in its mapping (the first typed line)
  testing::ProgramRun run;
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
  options.whileRunning = [&](pid_t pid, const std::string& output) -> std::optional<std::string> {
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
}

}  // namespace patentes::bench
