// The readers over the index filled to capacity (65,536 records), each a
// whole process as a script runs it, PROCESSES_A_RUN at a time: every reading
// tool, R (the program opening the index, R, Enter and T), and LMDB's
// mdb_dump of the same keys as the dump's peer, against a process that maps
// the file and reads every record once. Standard output goes to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/process_loop.h"
#include "bench/workloads.h"
#include "index/descent.h"
#include "index/index_file.h"
#ifdef PATENTES_HAVE_LMDB
#include "bench/lmdb_table.h"
#endif

namespace patentes::bench {

namespace {

constexpr int PROCESSES_A_RUN = 10;

std::string toolPath(const std::string& tool) {
  return std::string(PATENTES_TOOLS_DIR) + "/patentes-" + tool;
}

#ifdef PATENTES_HAVE_LMDB
// True when `program` is found in PATH.
bool onPath(const char* program) {
  const std::string command = std::string("command -v ") + program + " > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The full index's keys and references in an LMDB database file of its own
// (MDB_NOSUBDIR), loaded once in key order.
const std::string& lmdbFullIndex(const TempFolder& dir) {
  static const std::string path = [&dir] {
    const std::string database = dir.file("readers.mdb");
    IndexFile file;
    file.bind(fullIndexFile(dir));
    file.open();
    LmdbTable table(database, LmdbMode::ONE_TRANSACTION);
    LeafWalk walk(file, file.size());
    do {
      const NodeView leaf = walk.leaf();
      for (std::size_t i = 1; i <= leaf.slotsInUse(); ++i) {
        table.insert(leaf.key(i), leaf.ptr(i));
      }
    } while (walk.next());
    table.finish();
    return database;
  }();
  return path;
}
#endif

// A reader: its name after "readers/" and its command line, "@" standing for
// the full index; or, with `typed`, the program with the index's name and
// `typed` on its standard input.
struct ReaderCase {
  const char* name;
  std::vector<std::string> command;
  const char* typed = nullptr;
};

void runReader(benchmark::State& state, const TempFolder& dir, const ReaderCase& c) {
  std::vector<std::string> command;
  for (const std::string& part : c.command) {
    command.push_back(part == "@" ? fullIndexFile(dir) : part);
  }
  std::string input = "/dev/null";
  if (c.typed != nullptr) {
    input = dir.file("readers-typed.txt");
    std::ofstream(input) << fullIndexFile(dir) << c.typed;
  }
  runProcessLoop(state, command, input, PROCESSES_A_RUN);
}

}  // namespace

void registerReaderBenchmarks(const TempFolder& dir, const std::string& program,
                              const std::string& probe, const std::string& probeWithRuntime) {
  static std::vector<ReaderCase> cases;
  cases = {
      {"mapped_pass", {probe, "@"}},
      {"mapped_pass_cxx_runtime", {probeWithRuntime, "@"}},
      {"verificar", {toolPath("verificar"), "@"}},
      {"estadisticas", {toolPath("estadisticas"), "@"}},
      {"estadisticas_json", {toolPath("estadisticas"), "@", "--json"}},
      {"dibujar", {toolPath("dibujar"), "@"}},
      {"buscar_3_keys", {toolPath("buscar"), "@", "AAA000", "MMM500", "ZZZ999"}},
      {"volcar", {toolPath("volcar"), "@"}},
      {"R", {program}, "\nR\n\nT\n"},
  };
  const auto add = [&dir](const std::string& name,
                          const std::function<void(benchmark::State&)>& body) {
    benchmark::RegisterBenchmark(
        (READERS_FAMILY + name).c_str(),
        [body](benchmark::State& state) { guarded(state, [&] { body(state); }); })
        ->UseRealTime()
        ->Repetitions(5)
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  };
  for (const ReaderCase& c : cases) {
    add(c.name, [&dir, &c](benchmark::State& state) { runReader(state, dir, c); });
  }
#ifdef PATENTES_HAVE_LMDB
  // LMDB's own dump (Debian's lmdb-utils), of the same keys: the dump's peer.
  if (onPath("mdb_dump")) {
    add("peer/mdb_dump", [&dir](benchmark::State& state) {
      runProcessLoop(state, {"mdb_dump", "-n", lmdbFullIndex(dir)}, "/dev/null", PROCESSES_A_RUN);
    });
  }
#endif
}

}  // namespace patentes::bench
