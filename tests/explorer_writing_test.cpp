// patentes-explorar --escribir in a terminal, driven through tmux: an
// insertion walked step by step with Space and committed, the file then byte
// for byte what the program's insertion leaves; Esc leaving the file as it
// was; a as G of the same seed; the writer's lock both ways. Every wait on a
// screen has only a generous bound for a test that fails; nothing is timed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/insert.h"
#include "index/tree_check.h"
#include "operations/generate.h"
#include "runtime/run_error.h"
#include "tests/support/paced_clock.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_session.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::TerminalSession;

// The screen's rows, for a failure's message.
std::string screen(TerminalSession& terminal) {
  std::string text;
  for (const std::string& row : terminal.rows()) {
    text += row + "\n";
  }
  return text;
}

const std::string TOP = " x.idx · 4 registros · 2 niveles · 84 claves  camino ";

class ExplorerWriting : public testing::TerminalTest {
 protected:
  // A session whose folder holds x.idx, the tree of twoLevelTree, and runs
  // patentes-explorar --escribir --semilla 7 on it with the tests' paced
  // clock.
  std::unique_ptr<TerminalSession> explore() {
    testing::SessionOptions options;
    options.program = PATENTES_EXPLORER;
    options.before = "while [ ! -e ready ]; do sleep 0.01; done";
    options.command = "exec \"$P\" --escribir --semilla 7 x.idx";
    options.environment = clock.shellWords();
    auto session = std::make_unique<TerminalSession>(80, 24, options);
    testing::writeIndexFile(session->path("x.idx"), testing::twoLevelTree());
    std::ofstream(session->path("ready")).close();
    EXPECT_TRUE(session->waitForRow(0, TOP + "0[0]")) << session->row(0);
    return session;
  }

  // The reference that the first draw of a run seeded with 7 gives.
  static DataRef firstReference() {
    Random random;
    random.fixSeed(7);
    random.seedForRun(testing::FixedClock{});
    return static_cast<DataRef>(random.randomBelow(65535) + 1);
  }

  testing::TempFolder clockFolder{"explorer-clock"};
  testing::PacedClock clock{clockFolder.path(), std::chrono::milliseconds(250)};
};

TEST_F(ExplorerWriting, SpaceWalksAnInsertionAndCommitsWhatTheProgramWould) {
  const auto terminal = explore();
  // While it runs, the index is held for writing: another writer is refused.
  {
    IndexFile other;
    other.bind(terminal->path("x.idx").string());
    EXPECT_EQ(other.tryOpen(), ERROR_INDEX_LOCKED);
  }
  const auto before = testing::readFileBytes(terminal->path("x.idx"));
  terminal->type("izzz999");
  ASSERT_TRUE(terminal->waitForText("insertar la patente (Enter sola: una al azar): zzz999"));
  terminal->press("Enter");
  ASSERT_TRUE(terminal->waitForText("Inserción de ZZZ999 · paso 1 de 3 · nada escrito todavía"));
  EXPECT_TRUE(terminal->rowHolding("camino: 0[2] 3[28]")) << screen(*terminal);
  EXPECT_TRUE(testing::readFileBytes(terminal->path("x.idx")) == before);
  terminal->type(" ");
  ASSERT_TRUE(terminal->waitForText("paso 2 de 3"));
  EXPECT_TRUE(terminal->rowHolding("La clave entra en la hoja"));
  terminal->type(" ");
  ASSERT_TRUE(terminal->waitForText("Espacio escribe la inserción · Esc la descarta"));
  EXPECT_TRUE(terminal->rowHolding("cambian los registros 3"));
  EXPECT_TRUE(testing::readFileBytes(terminal->path("x.idx")) == before);
  terminal->type(" ");
  const DataRef ref = firstReference();
  ASSERT_TRUE(terminal->waitForText("escrita ZZZ999 con la referencia " + std::to_string(ref) +
                                    "; cambiaron los registros 3"));
  testing::MemoryIndex program;
  testing::writeRecords(program, testing::twoLevelTree());
  ASSERT_EQ(insertKey("ZZZ999", ref, program.file), INSERT_DONE);
  EXPECT_TRUE(testing::readFileBytes(terminal->path("x.idx")) == program.bytes());
  // The explorer's next reading shows the commit, and the leaf that changed
  // is lit.
  ASSERT_TRUE(terminal->waitUntil([&] {
    return terminal->row(0).find(" · 85 claves ") != std::string::npos;
  })) << screen(*terminal);
  // It shows the leaf that took the key, on its slot.
  ASSERT_TRUE(terminal->waitForText("registro 3 · hoja · cambió en la última escritura"))
      << screen(*terminal);
  EXPECT_NE(terminal->row(0).find("camino 0[2] 3[29]"), std::string::npos) << terminal->row(0);
  terminal->type("q");
  EXPECT_EQ(terminal->exitCode(), 0);
  EXPECT_EQ(terminal->terminalNotGivenBack(), "");
  EXPECT_TRUE(testing::readFileBytes(terminal->path("x.idx")) == program.bytes());
}

TEST_F(ExplorerWriting, EscDropsTheInsertionAndLeavesTheFileAsItWas) {
  const auto terminal = explore();
  const auto before = testing::readFileBytes(terminal->path("x.idx"));
  terminal->type("i");
  terminal->press("Enter");  // a plate drawn as G draws one
  ASSERT_TRUE(terminal->waitForText("paso 1 de 3 · nada escrito todavía"));
  terminal->type(" ");
  ASSERT_TRUE(terminal->waitForText("paso 2 de 3"));
  terminal->press("Escape");
  ASSERT_TRUE(terminal->waitUntil([&] {
    return terminal->rowHolding("descartada: no se escribió nada").has_value();
  })) << screen(*terminal);
  EXPECT_TRUE(testing::readFileBytes(terminal->path("x.idx")) == before);
  terminal->type("q");
  EXPECT_EQ(terminal->exitCode(), 0);
  EXPECT_TRUE(testing::readFileBytes(terminal->path("x.idx")) == before);
}

// a 1000 adds as G of the same seed does, and lists the splits.
TEST_F(ExplorerWriting, AddingAThousandKeysIsGOfTheSameSeed) {
  const auto terminal = explore();
  terminal->type("a1000");
  terminal->press("Enter");
  ASSERT_TRUE(terminal->waitUntil([&] {
    return terminal->rowHolding("agregadas 1000 claves").has_value();
  })) << screen(*terminal);
  EXPECT_TRUE(terminal->rowHolding("divisiones: hojas ")) << screen(*terminal);
  terminal->type("q");
  EXPECT_EQ(terminal->exitCode(), 0);

  testing::ProgramFixture g;
  testing::writeRecords(g.index, testing::twoLevelTree());
  g.random.fixSeed(7);
  g.frontend.typeLines({"1000"});
  generateOperations(g.index.file, g.console, g.random, g.clock);
  EXPECT_TRUE(testing::readFileBytes(terminal->path("x.idx")) == g.index.bytes());
  IndexFile file;
  file.bind(terminal->path("x.idx").string());
  file.open();
  const TreeCheck check = checkTree(file);
  EXPECT_TRUE(check.sound());
  EXPECT_EQ(check.keys, 1084u);
}

// Another run writing the index: --escribir ends with 152 and says so,
// writing nothing.
TEST_F(ExplorerWriting, ASecondWriterIsRefusedWith152) {
  testing::SessionOptions options;
  options.program = PATENTES_EXPLORER;
  options.before = "while [ ! -e ready ]; do sleep 0.01; done";
  options.command = "\"$P\" --escribir x.idx; echo \"fin $?\"; sleep 600";
  TerminalSession terminal(120, 24, options);
  testing::writeIndexFile(terminal.path("x.idx"), testing::twoLevelTree());
  const auto before = testing::readFileBytes(terminal.path("x.idx"));
  IndexFile writer;
  writer.bind(terminal.path("x.idx").string());
  ASSERT_EQ(writer.tryOpen(), 0);
  std::ofstream(terminal.path("ready")).close();
  ASSERT_TRUE(terminal.waitForText("fin 152")) << screen(terminal);
  EXPECT_TRUE(terminal.rowHolding(
      "patentes-explorar: no se puede abrir x.idx: otro programa lo tiene abierto para escribir"));
  writer.close();
  EXPECT_TRUE(testing::readFileBytes(terminal.path("x.idx")) == before);
}

}  // namespace
}  // namespace patentes
