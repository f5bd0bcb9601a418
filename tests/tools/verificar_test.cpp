// patentes-verificar in process: each verdict and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "index/node.h"
#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"
#include "tools/command_line.h"
#include "tools/json_text.h"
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

// --json: the verdict, the figures and each fault by its record, kind and
// message; for a stopped insertion the repairs too, one for each line that
// the text writes, and the figures after them.
TEST(Verifier, TheJsonNamesEachFaultByRecordKindAndMessageAndEachRepair) {
  MemoryIndex sound;
  writeRecords(sound, twoLevelTree());
  ToolRun run = runReading(runVerifyTool, sound, {"--json", "index"});
  EXPECT_EQ(run.code, EXIT_DONE);
  EXPECT_EQ(run.out,
            R"({"formato":1,"archivo":"index","veredicto":"correcto","registros":4,"niveles":2,)"
            R"("hojas":3,"claves":84,"total_fallas":0,"fallas":[]})"
            "\n");

  MemoryIndex faulty;
  std::vector<Node> nodes = twoLevelTree();
  std::swap(nodes[1].keys[1], nodes[1].keys[2]);
  nodes[3].count = 0;
  writeRecords(faulty, nodes);
  const ToolRun text = runReading(runVerifyTool, faulty, {"index"});
  run = runReading(runVerifyTool, faulty, {"index", "--json"});
  EXPECT_EQ(run.code, EXIT_UNSOUND);
  EXPECT_EQ(run.out.rfind(R"({"formato":1,"archivo":"index","veredicto":"fallas",)", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find(R"({"registro":1,"tipo":"clave_fuera_de_orden","mensaje":")"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(R"({"registro":3,"tipo":"cantidad_fuera_de_rango","mensaje":")"),
            std::string::npos)
      << run.out;
  // Each fault of the text, by its record and message, in the same order.
  std::istringstream lines(text.out);
  std::string line;
  std::size_t from = 0;
  std::size_t faults = 0;
  while (std::getline(lines, line) && line.rfind("registro ", 0) == 0) {
    const std::size_t colon = line.find(": ");
    const std::string record = line.substr(9, colon - 9);
    const std::size_t at = run.out.find("{\"registro\":" + record + ",\"tipo\":", from);
    ASSERT_NE(at, std::string::npos) << line;
    from = run.out.find(",\"mensaje\":" + jsonString(line.substr(colon + 2)) + "}", at);
    EXPECT_NE(from, std::string::npos) << line;
    ++faults;
  }
  EXPECT_GE(faults, 2u);
  EXPECT_NE(run.out.find(",\"total_fallas\":" + std::to_string(faults) + ","), std::string::npos)
      << run.out;

  MemoryIndex repairable;
  repairable.bytes() = stoppedInsertion();
  const ToolRun repairs = runReading(runVerifyTool, repairable, {"index"});
  run = runReading(runVerifyTool, repairable, {"index", "--json"});
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.out.find(R"("veredicto":"insercion_interrumpida",)"), std::string::npos);
  std::istringstream repairLines(repairs.out);
  std::size_t repaired = 0;
  while (std::getline(repairLines, line) && line.rfind("registro ", 0) == 0) {
    const std::size_t colon = line.find(": ");
    const std::string record = line.substr(9, colon - 9);
    EXPECT_NE(run.out.find("{\"registro\":" + record + ",\"hasta\":" + record +
                           ",\"mensaje\":" + jsonString(line.substr(colon + 2)) + "}"),
              std::string::npos)
        << line << "\n"
        << run.out;
    ++repaired;
  }
  EXPECT_GE(repaired, 1u);
  EXPECT_NE(run.out.find(R"(,"tras_reparar":{"registros":)"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace patentes
