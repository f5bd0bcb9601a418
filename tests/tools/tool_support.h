// What the tools' tests in process share: the fixtures of the report's tests,
// random plates, and each tool run on an in-memory index with its output and
// errors caught.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "index/index_file.h"
#include "index/node.h"
#include "index/tree_levels.h"
#include "tests/support/kill_switch_file_io.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::testing {

// `count` distinct random plates, in the order drawn.
std::vector<std::string> randomKeys(std::size_t count, unsigned seed);

// The fixtures of the report's tests: a one-leaf root of 10 keys, the three
// records after the first split, and (from tests/support) twoLevelTree.
std::vector<Node> oneLeaf();
std::vector<Node> firstSplit();

struct Fixture {
  const char* name;
  std::function<void(MemoryIndex&)> build;
};

// The report's fixtures and a tree grown to three levels by insertion.
const std::vector<Fixture>& fixtures();

// What a tool's run returned and wrote.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// A tool that reads only its file (runVerifyTool, runStatisticsTool, ...).
using ReadingRun = int (*)(const std::vector<std::string>&, FileIo&, std::ostream&, std::ostream&);

// The levels of the tree in `file` as the check's walk lists them, whatever
// faults it finds.
TreeLevels levelsOf(IndexFile& file);

// `run` with `argv` on the files of `index.io`.
ToolRun runReading(ReadingRun run, MemoryIndex& index, std::vector<std::string> argv);

// patentes-buscar with `argv` on the files of `index.io`, `input` on its
// standard input.
ToolRun runSearch(MemoryIndex& index, std::vector<std::string> argv, const std::string& input);

// patentes-cargar into `name` of `io`, `input` on its standard input.
ToolRun runLoad(MemoryFileIo& io, const std::string& name, const std::string& input);

// A tool in process as its main() runs it: the arguments after its name,
// the files, standard input, standard output and standard error.
using ToolMain = std::function<int(const std::vector<std::string>&, FileIo&, std::istream&,
                                   std::ostream&, std::ostream&)>;

struct ToolEntry {
  const char* name;  // "patentes-verificar"
  ToolMain run;
  bool takesOperands;  // keys after FILE
};

// The six tools, in the order of docs/tools.md, and the explorer where it is
// built.
const std::vector<ToolEntry>& everyTool();

// `tool` with `argv` on the files of `io`, `input` on its standard input.
ToolRun runTool(const ToolEntry& tool, MemoryFileIo& io, const std::vector<std::string>& argv,
                const std::string& input = "");

// The dump of `index` (its file "index"), which must succeed.
std::string dumpOf(MemoryIndex& index);

}  // namespace patentes::testing
