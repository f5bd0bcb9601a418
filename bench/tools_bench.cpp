// The companion tools as a script runs them, each a whole process on the
// index filled to capacity (65,536 records), and the logic of the reading
// tools in this process, beside a plain sequential read of the same file in
// 512-byte records and one pass over it through a mapping in this process,
// and a process that does nothing. Each run reports the peak resident set of the tool's process
// (ru_maxrss of wait4, which also counts the copy of this process before the
// exec, as the floor shows) as peak_KiB; the tools' logic run in this
// process reports the resident memory that it adds at its peak.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/full_index.h"
#include "bench/workloads.h"
#include "index/file_io.h"
#include "index/node.h"
#include "tests/support/program_run.h"
#include "tools/buscar.h"
#include "tools/command_line.h"
#include "tools/dibujar.h"
#include "tools/estadisticas.h"
#include "tools/volcar.h"

namespace patentes::bench {

namespace {

constexpr int LOAD_KEYS = 20'000;

struct ToolCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's path; "@" is the full index
  const char* input;                   // the file on standard input, or nullptr
};

std::string toolPath(const std::string& tool) {
  std::string path = PATENTES_TOOLS_DIR;
  path += "/patentes-";
  path += tool;
  return path;
}

// Runs `program` with `arguments` through the shared runner, standard input
// from the file `input` (or nothing), and returns its exit code and peak KiB.
std::pair<int, long> runTool(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& input) {
  testing::ProgramOptions options;
  options.arguments = arguments;
  if (!input.empty()) {
    options.beforeExec = [&input] {
      const int fd = ::open(input.c_str(), O_RDONLY);
      ::dup2(fd, 0);
      ::close(fd);
    };
  }
  const testing::ProgramRun run = testing::runProgram(program, options);
  return {run.exitCode, run.maxRssKiB};
}

// The first LOAD_KEYS lines of the full index's dump, written once.
const std::string& loadInput(const TempFolder& dir) {
  static const std::string path = [&dir] {
    const std::string lines = dir.file("tools-load.txt");
    // Built by appending: g++ 12 at -O3 takes a chain of + for an overlapping
    // copy and stops the Release build (-Werror=restrict).
    std::string command = "'";
    command += toolPath("volcar");
    command += "' '";
    command += fullIndexFile(dir);
    command += "' | head -n ";
    command += std::to_string(LOAD_KEYS);
    command += " > '";
    command += lines;
    command += "'";
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("the lines for the loader could not be written");
    }
    return lines;
  }();
  return path;
}

void runToolCase(benchmark::State& state, const TempFolder& dir, const ToolCase& c) {
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    arguments.push_back(argument == "@" ? fullIndexFile(dir) : argument);
  }
  const bool loads = c.input != nullptr;
  const std::string input = loads ? loadInput(dir) : "";
  const std::string target = dir.file("tools-load.idx");
  if (loads) {
    arguments = {target};
  }
  const std::string program = c.name[0] == '/' ? c.name : toolPath(c.name);
  long peak = 0;
  for (auto _ : state) {
    if (loads) {
      state.PauseTiming();
      std::remove(target.c_str());
      state.ResumeTiming();
    }
    const auto [code, kib] = runTool(program, arguments, input);
    if (code != 0) {
      state.SkipWithError("the tool did not end with 0");
      break;
    }
    peak = std::max(peak, kib);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak);
}

// Runs `command` through the shell; throws when it fails.
void shell(const std::string& command, const char* what) {
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error(what);
  }
}

// True when `program` is found in PATH.
bool onPath(const char* program) {
  std::string command = "command -v ";
  command += program;
  command += " > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The whole dump of the full index (2.48 million lines), written once.
const std::string& fullDump(const TempFolder& dir) {
  static const std::string path = [&dir] {
    const std::string lines = dir.file("tools-full.txt");
    std::string command = "'";
    command += toolPath("volcar");
    command += "' '";
    command += fullIndexFile(dir);
    command += "' > '";
    command += lines;
    command += "'";
    shell(command, "the full index could not be dumped");
    return lines;
  }();
  return path;
}

// The same keys and references as Berkeley DB's db_load -T reads them, a key
// and its value on lines of their own, written once.
const std::string& berkeleyInput(const TempFolder& dir) {
  static const std::string path = [&dir] {
    const std::string lines = dir.file("tools-full.bdb.txt");
    std::string command = "awk -F '\t' '{ print $1; print $2 }' '";
    command += fullDump(dir);
    command += "' > '";
    command += lines;
    command += "'";
    shell(command, "the lines for db_load could not be written");
    return lines;
  }();
  return path;
}

// The full index's keys as a Berkeley DB btree, loaded once.
const std::string& berkeleyDatabase(const TempFolder& dir) {
  static const std::string path = [&dir] {
    const std::string database = dir.file("tools-full.db");
    std::string command = "db_load -T -t btree -f '";
    command += berkeleyInput(dir);
    command += "' '";
    command += database;
    command += "'";
    shell(command, "the Berkeley DB database could not be loaded");
    return database;
  }();
  return path;
}

// A whole load of the full index's dump into a new file, as one process per
// iteration: `patentes-cargar` or Berkeley DB's `db_load -T` (its peer).
void runFullLoad(benchmark::State& state, const TempFolder& dir, bool berkeley) {
  const std::string target = dir.file(berkeley ? "tools-load-full.db" : "tools-load-full.idx");
  const std::string input = berkeley ? berkeleyInput(dir) : fullDump(dir);
  const std::vector<std::string> arguments =
      berkeley ? std::vector<std::string>{"-T", "-t", "btree", "-f", input, target}
               : std::vector<std::string>{target};
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    std::remove((target + "-diario").c_str());
    state.ResumeTiming();
    const auto [code, kib] =
        runTool(berkeley ? "db_load" : toolPath("cargar"), arguments, berkeley ? "" : input);
    if (code != 0) {
      state.SkipWithError("the load did not end with 0");
      break;
    }
    state.counters["peak_KiB"] = static_cast<double>(kib);
  }
}

// A stream that drops what it is given.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The value in KiB of the field `name` ("VmHWM:") of /proc/self/status.
long statusKiB(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) {
      return std::stol(line.substr(std::string_view(name).size()));
    }
  }
  return -1;
}

using ToolRun = int (*)(const std::vector<std::string>&, FileIo&, std::ostream&, std::ostream&);

// A tool's logic in this process on the full index: the resident set that it
// adds at its peak over what this process held before it (the peak is reset
// first through /proc/self/clear_refs), as extra_KiB.
void runInProcess(benchmark::State& state, const TempFolder& dir, ToolRun tool,
                  std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), fullIndexFile(dir));
  NullBuffer nothing;
  std::ostream out(&nothing);
  long extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS:");
    state.ResumeTiming();
    if (tool(arguments, readOnlyFileIo(), out, out) != 0) {
      state.SkipWithError("the tool did not end with 0");
      break;
    }
    extra = std::max(extra, statusKiB("VmHWM:") - before);
  }
  state.counters["extra_KiB"] = static_cast<double>(extra);
}

// What every reading tool does before its own work, and all that the
// verifier does on a sound index: the open, the pass over the file and the
// check of the tree.
int runCheck(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
             std::ostream& err) {
  static const ToolInfo tool{"patentes-comprobar", "ARCHIVO", "", {}, false, false};
  return runReadingTool(
      tool, argv, io, out, err,
      [](const ToolArguments&, CheckedIndex& index, std::ostream&, std::ostream&) {
        return index.check.sound() ? EXIT_DONE : EXIT_UNSOUND;
      });
}

// patentes-buscar with its keys on the command line and nothing on its input.
int runSearch(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
              std::ostream& err) {
  std::istringstream nothing;
  return runSearchTool(argv, io, nothing, out, err);
}

}  // namespace

void registerToolBenchmarks(const TempFolder& dir) {
  static const std::vector<ToolCase> cases = {
      // The floor of a run: a process that does nothing, started the same way
      // (its peak also counts the copy of this process before the exec).
      {"/bin/true", {}, nullptr},
      {"verificar", {"@"}, nullptr},
      {"estadisticas", {"@"}, nullptr},
      {"estadisticas", {"@", "--json"}, nullptr},
      {"buscar", {"@", "AAA000", "MMM500", "ZZZ999"}, nullptr},
      {"volcar", {"@"}, nullptr},
      {"dibujar", {"@"}, nullptr},
      {"cargar", {}, ""},
  };
  const auto settings = [](benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
  };
  settings(benchmark::RegisterBenchmark(TOOLS_PLAIN_READ, [&dir](benchmark::State& state) {
    guarded(state, [&] { readFullIndexPlainly(state, dir); });
  }));
  settings(benchmark::RegisterBenchmark(TOOLS_MAPPED_PASS, [&dir](benchmark::State& state) {
    guarded(state, [&] { passFullIndexMapped(state, dir); });
  }));
  static const struct {
    const char* name;
    ToolRun run;
    std::vector<std::string> arguments;
  } inProcess[] = {
      {TOOLS_IN_PROCESS_CHECK, runCheck, {}},
      {"tools/in_process/estadisticas", runStatisticsTool, {}},
      {"tools/in_process/buscar", runSearch, {"AAA000", "MMM500", "ZZZ999"}},
      {"tools/in_process/volcar", runDumpTool, {}},
      {"tools/in_process/dibujar", runPictureTool, {}},
  };
  for (const auto& c : inProcess) {
    settings(benchmark::RegisterBenchmark(c.name, [&dir, &c](benchmark::State& state) {
      guarded(state, [&] { runInProcess(state, dir, c.run, c.arguments); });
    }));
  }
  // Berkeley DB's utilities, from Debian's db-util, as peers when present.
  const auto once = [](benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
  };
  once(benchmark::RegisterBenchmark(TOOLS_FULL_LOAD, [&dir](benchmark::State& state) {
    guarded(state, [&] { runFullLoad(state, dir, false); });
  }));
  if (onPath("db_stat") && onPath("db_load")) {
    settings(benchmark::RegisterBenchmark(TOOLS_DB_STAT, [&dir](benchmark::State& state) {
      guarded(state, [&] {
        const std::vector<std::string> arguments = {"-d", berkeleyDatabase(dir)};
        for (auto _ : state) {
          if (runTool("db_stat", arguments, "").first != 0) {
            state.SkipWithError("db_stat did not end with 0");
            break;
          }
        }
      });
    }));
    once(benchmark::RegisterBenchmark(TOOLS_DB_LOAD, [&dir](benchmark::State& state) {
      guarded(state, [&] { runFullLoad(state, dir, true); });
    }));
  }
  for (const ToolCase& c : cases) {
    std::string name = "tools/";
    name += c.name[0] == '/' ? "process_floor" : c.name;
    for (std::size_t i = 1; i < c.arguments.size(); ++i) {
      if (c.arguments[i].starts_with("--")) {
        name += '_';
        name += c.arguments[i].substr(2);
      }
    }
    if (c.input != nullptr) {
      name += '_';
      name += std::to_string(LOAD_KEYS);
      name += "_keys";
    }
    settings(benchmark::RegisterBenchmark(name.c_str(), [&dir, &c](benchmark::State& state) {
      guarded(state, [&] { runToolCase(state, dir, c); });
    }));
  }
}

}  // namespace patentes::bench
