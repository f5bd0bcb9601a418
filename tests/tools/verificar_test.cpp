// patentes-verificar in process: each verdict and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/node.h"
#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"
#include "tools/command_line.h"
#include "tools/verificar.h"

namespace patentes {
namespace {

using testing::MemoryIndex;
using testing::runReading;
using testing::stoppedInsertion;
using testing::ToolRun;
using testing::twoLevelTree;
using testing::writeRecords;

// The verifier in process: sound (0), faulty (1), a stopped insertion of an
// earlier build that the next open repairs (3). An unfinished commit (4) is
// the readers' own: tests/transaction_test.cpp.
TEST(Verifier, EachVerdictHasItsExitCode) {
  MemoryIndex sound;
  writeRecords(sound, twoLevelTree());
  MemoryIndex faulty;
  std::vector<Node> nodes = twoLevelTree();
  std::swap(nodes[1].keys[1], nodes[1].keys[2]);
  writeRecords(faulty, nodes);
  MemoryIndex repairable;
  repairable.bytes() = stoppedInsertion();
  struct Case {
    const char* what;
    MemoryIndex& index;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"sound", sound, EXIT_DONE, "índice correcto"},
      {"keys 1 and 2 swapped", faulty, EXIT_UNSOUND, "registro 1: "},
      {"a stopped insertion", repairable, 3, "el índice guarda una inserción interrumpida"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runReading(runVerifyTool, c.index, {"index"});
    EXPECT_EQ(run.code, c.code) << c.what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.what << "\n" << run.out;
  }
}

}  // namespace
}  // namespace patentes
