#include "tests/tools/tool_support.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "index/tree_check.h"
#include "index/tree_shape.h"
#include "tests/support/kill_switch_file_io.h"
#include "tools/buscar.h"
#include "tools/cargar.h"
#include "tools/command_line.h"
#include "tools/dibujar.h"
#include "tools/estadisticas.h"
#if PATENTES_EXPLORER
#include "tools/explorar.h"
#endif
#include "tools/verificar.h"
#include "tools/volcar.h"

namespace patentes::testing {

// `count` distinct random plates, in the order drawn.
std::vector<std::string> randomKeys(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> draw(0, 17'575'999);
  std::set<std::string> seen;
  std::vector<std::string> keys;
  while (keys.size() < count) {
    std::string key = plateKey(draw(random));
    if (seen.insert(key).second) {
      keys.push_back(key);
    }
  }
  return keys;
}

// The fixtures of the report's tests: a one-leaf root of 10 keys, the three
// records after the first split, and (from tests/support) twoLevelTree.
std::vector<Node> oneLeaf() {
  return {leafOf(plateKeys(0, 10))};
}
std::vector<Node> firstSplit() {
  return {internalNode(1, 2, {{plateKey(29), 1}}), leafOf(plateKeys(29, 28)),
          leafOf(plateKeys(0, 29), 1)};
}

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"one leaf", [](MemoryIndex& index) { writeRecords(index, oneLeaf()); }},
      {"first split", [](MemoryIndex& index) { writeRecords(index, firstSplit()); }},
      {"two levels at the bounds", [](MemoryIndex& index) { writeRecords(index, twoLevelTree()); }},
      {"grown to three levels by insertion",
       [](MemoryIndex& index) { insertAll(index.file, randomKeys(6000, 7)); }},
  };
  return all;
}

// The levels of the tree in `file` as the check's walk lists them, whatever
// faults it finds.
TreeLevels levelsOf(IndexFile& file) {
  TreeLevels levels;
  checkTree(readTreeShape(file, ShapeDetail::KEYS), file, rulesOf(TreeView::AS_STORED), &levels);
  return levels;
}

namespace {

// `run` with `argv` on the files of `io`, `input` on its standard input.
ToolRun runMain(const ToolMain& run, MemoryFileIo& io, const std::vector<std::string>& argv,
                const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ToolRun result;
  result.code = run(argv, io, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// A reading tool that takes no standard input, as a ToolMain.
ToolMain reading(ReadingRun run) {
  return [run](const std::vector<std::string>& argv, FileIo& io, std::istream&, std::ostream& out,
               std::ostream& err) { return run(argv, io, out, err); };
}

}  // namespace

ToolRun runReading(ReadingRun run, MemoryIndex& index, std::vector<std::string> argv) {
  return runMain(reading(run), index.io, argv, "");
}

ToolRun runSearch(MemoryIndex& index, std::vector<std::string> argv, const std::string& input) {
  return runMain(runSearchTool, index.io, argv, input);
}

ToolRun runLoad(MemoryFileIo& io, const std::string& name, const std::string& input) {
  return runMain(runLoadTool, io, {name}, input);
}

const std::vector<ToolEntry>& everyTool() {
  static const std::vector<ToolEntry> all = {
    {"patentes-verificar", reading(runVerifyTool), false},
    {"patentes-estadisticas", reading(runStatisticsTool), false},
    {"patentes-buscar", runSearchTool, true},
    {"patentes-volcar", reading(runDumpTool), false},
    {"patentes-cargar", runLoadTool, false},
    {"patentes-dibujar", reading(runPictureTool), false},
#if PATENTES_EXPLORER
    {"patentes-explorar", reading(runExplorerTool), false},
#endif
  };
  return all;
}

ToolRun runTool(const ToolEntry& tool, MemoryFileIo& io, const std::vector<std::string>& argv,
                const std::string& input) {
  return runMain(tool.run, io, argv, input);
}

std::string dumpOf(MemoryIndex& index) {
  const ToolRun run = runReading(runDumpTool, index, {"index"});
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  return run.out;
}

}  // namespace patentes::testing
