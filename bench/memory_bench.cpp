// Peak memory of the program itself for "G": a thousand keys into a new
// index, two million keys into a new index in one run, and "G" on an index
// filled to capacity.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/program_run.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "tools/tree_check.h"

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

// Runs the program on `lines`, each menu shown once per command and once at
// the start, then ends it with "T"; reports its peak memory.
ProgramRun measureRun(benchmark::State& state, const std::string& program,
                      const std::vector<std::string>& lines, std::size_t commands) {
  ProgramRun run;
  for (auto _ : state) {
    run = runProgram(program, lines, commands + 1, "T");
  }
  if (run.peakKiB < 0 || run.exitStatus != 0) {
    state.SkipWithError("the program did not run its script to the end");
    return run;
  }
  state.counters[PEAK_COUNTER] = static_cast<double>(run.peakKiB);
  state.counters[ANON_COUNTER] = static_cast<double>(run.anonKiB);
  state.counters["ru_maxrss_KiB"] = static_cast<double>(run.maxRssKiB);
  return run;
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
  if (measureRun(state, program, lines, commands).exitStatus == 0) {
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
  const ProgramRun run = measureRun(state, program, lines, 1);
  if (run.output.find("lleno") == std::string::npos) {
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
