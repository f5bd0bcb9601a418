// patentes-explorar in a terminal, driven through tmux: the keys, the panes
// and the resizes as the terminal shows them, another run's commit shown
// without a key, a hot journal shown as an old view, and the terminal given
// back however the explorer ends. Every wait on a screen has only a generous
// bound for a test that fails; nothing here is timed.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/journal.h"
#include "index/tree_check.h"
#include "tests/support/paced_clock.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_session.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::TerminalSession;

const std::string TOP = " x.idx · 4 registros · 2 niveles · 84 claves  camino ";
const std::string KEYS = "F1 Ayuda q Salir ↑↓ Ranura ⏎ Hijo ← Arriba [] Hojas g Raíz / Buscar";

class ExplorerTerminal : public testing::TerminalTest {
 protected:
  // A session of `columns` by `rows` whose folder holds x.idx, the tree of
  // twoLevelTree, with a journal that is done, and runs the explorer on it
  // with the tests' clock: each reading of its monotonic clock a quarter of
  // a second after the one before, so that its readings once a second come
  // at the pace of its own loop, whatever the machine's.
  std::unique_ptr<TerminalSession> explore(int columns = 80, int rows = 24) {
    testing::SessionOptions options;
    options.program = PATENTES_EXPLORER;
    options.before = "while [ ! -e ready ]; do sleep 0.01; done";
    options.command = "exec \"$P\" x.idx";
    options.environment = clock.shellWords();
    auto session = std::make_unique<TerminalSession>(columns, rows, options);
    testing::writeIndexFile(session->path("x.idx"), testing::twoLevelTree());
    writeJournalHeader(*session, nullptr);
    std::ofstream(session->path("ready")).close();
    EXPECT_TRUE(session->waitForRow(0, TOP + "0[0]")) << session->row(0);
    return session;
  }

  // Writes the journal beside x.idx: done, or with `header` hot.
  static void writeJournalHeader(TerminalSession& session, const JournalHeader* header) {
    std::vector<std::uint8_t> bytes(JOURNAL_HEADER_SIZE, 0);
    if (header != nullptr) {
      JournalHeaderBytes encoded;
      encodeJournalHeader(*header, encoded);
      std::copy(encoded.begin(), encoded.end(), bytes.begin());
    }
    testing::writeFileBytes(session.path("x.idx-diario"), bytes);
  }

  testing::TempFolder clockFolder{"explorer-clock"};
  testing::PacedClock clock{clockFolder.path(), std::chrono::milliseconds(250)};
};

TEST_F(ExplorerTerminal, DownAndBackUpThePathAndAlongTheChainBothWays) {
  const auto terminal = explore();
  EXPECT_EQ(terminal->row(2), "registro 0 · raíz · nivel 1");
  EXPECT_EQ(terminal->row(23).substr(0, KEYS.size()), KEYS);
  terminal->press("Down Enter");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[1] 2[1]"));
  EXPECT_EQ(terminal->row(2), "registro 2 · hoja");
  EXPECT_EQ(terminal->row(5), "   1 AAA100  referencia 1");
  terminal->press("j j End");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[1] 2[28]"));
  terminal->press("Left");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[1]"));
  terminal->type("l]");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[2] 3[1]"));
  terminal->type("[[");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[0] 1[28]"));
  terminal->press("BSpace");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[0]"));
  terminal->type("q");
  EXPECT_EQ(terminal->exitCode(), 0);
  EXPECT_EQ(terminal->terminalNotGivenBack(), "");
}

TEST_F(ExplorerTerminal, ASearchOfAPresentAndAnAbsentPlateAndAMissingRecord) {
  const auto terminal = explore();
  terminal->type("/AAA105");
  ASSERT_TRUE(terminal->waitForRow(22, "buscar la patente: AAA105 (Enter busca, Esc deja)"));
  terminal->press("Enter");
  ASSERT_TRUE(terminal->waitForRow(22, "AAA105 encontrada, referencia 6; camino: 0[1] 2[6]"));
  EXPECT_EQ(terminal->row(0), TOP + "0[1] 2[6]");
  EXPECT_EQ(terminal->row(5), "▸ 0[1] nivel 1");
  EXPECT_EQ(terminal->row(6), "▸ 2[6] hoja: encontrada");
  terminal->type("/zzz999");
  terminal->press("Enter");
  ASSERT_TRUE(terminal->waitForRow(22, "ZZZ999 no está; camino: 0[2] 3[28]"));
  terminal->type(":12");
  terminal->press("Enter");
  ASSERT_TRUE(terminal->waitForRow(22, "el registro 12 no está en el archivo: tiene 4 registros"));
  EXPECT_EQ(terminal->row(0), TOP + "0[2] 3[28]");
  terminal->press("F10");
  EXPECT_EQ(terminal->exitCode(), 0);
  EXPECT_EQ(terminal->terminalNotGivenBack(), "");
}

TEST_F(ExplorerTerminal, AResizeRedrawsAtEachSizeAndASmallTerminalIsToldSo) {
  const auto terminal = explore(200, 60);
  terminal->type("x");
  ASSERT_TRUE(terminal->waitForText("│1f0  00 00"));
  EXPECT_EQ(terminal->rows().size(), 60u);
  terminal->resize(80, 24);
  ASSERT_TRUE(terminal->waitUntil([&] { return terminal->rows().size() == 24; }));
  ASSERT_TRUE(terminal->waitUntil([&] { return terminal->row(23).rfind(KEYS, 0) == 0; }));
  EXPECT_EQ(terminal->row(0), TOP + "0[0]");
  terminal->resize(40, 10);
  ASSERT_TRUE(terminal->waitForText("La terminal tiene 40x10;"));
  terminal->press("Down");  // keys still act on the view underneath
  terminal->resize(200, 60);
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[1]"));
  EXPECT_EQ(terminal->rows().size(), 60u);
  terminal->press("Escape");
  EXPECT_EQ(terminal->exitCode(), 0);
  EXPECT_EQ(terminal->terminalNotGivenBack(), "");
}

// The explorer's clock held at its next reading, so that it reads nothing,
// while another run commits G: the screen stays as it was; let go, the
// explorer's next reading shows the commit, without a key.
TEST_F(ExplorerTerminal, AGInAnotherRunShowsWithoutAKeyAtTheNextReading) {
  const auto terminal = explore();
  terminal->press("Down Enter");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[1] 2[1]"));
  clock.holdAt(1);
  ASSERT_TRUE(clock.waitUntilHeld(testing::SCREEN_WAIT));
  testing::ProgramOptions options;
  options.folder = terminal->path("").string();
  options.input = "x.idx\ng\n500\nt\n";
  ASSERT_EQ(testing::runProgram(PATENTES_BINARY, options).exitCode, 0);
  EXPECT_EQ(terminal->row(0), TOP + "0[1] 2[1]") << "nothing was read while the clock was held";

  IndexFile file;
  file.bind(terminal->path("x.idx").string());
  file.open();
  const TreeCheck check = checkTree(file);
  ASSERT_TRUE(check.sound());
  ASSERT_EQ(check.keys, 584u);
  clock.release();
  const std::string figures = " x.idx · " + std::to_string(check.records) + " registros · " +
                              std::to_string(check.levels) + " niveles · 584 claves  camino ";
  ASSERT_TRUE(terminal->waitUntil([&] { return terminal->row(0).rfind(figures, 0) == 0; }))
      << terminal->row(0);
  EXPECT_EQ(terminal->row(1).rfind(
                "cambió el índice: " + std::to_string(check.records - 4) + " registros nuevos", 0),
            0u)
      << terminal->row(1);
  // Still a leaf, on the path of the key that was selected.
  EXPECT_TRUE(terminal->waitForText(" · hoja"));
  terminal->type("q");
  EXPECT_EQ(terminal->exitCode(), 0);
}

TEST_F(ExplorerTerminal, AHotJournalKeepsTheViewMarkedOldUntilTheCommitIsSettled) {
  const auto terminal = explore();
  terminal->press("Down Enter");
  ASSERT_TRUE(terminal->waitForRow(0, TOP + "0[1] 2[1]"));
  const JournalHeader hot{JOURNAL_HOT, 7, 4};
  writeJournalHeader(*terminal, &hot);
  ASSERT_TRUE(terminal->waitForRow(0, " VISTA VIEJA ·" + TOP + "0[1] 2[1]")) << terminal->row(0);
  EXPECT_EQ(terminal->row(1),
            "vista vieja: x.idx guarda una escritura sin terminar, que patentes o");
  EXPECT_EQ(terminal->row(2),
            "patentes-cargar deshacen al abrirlo (d muestra el diario); se intenta de nuevo");
  EXPECT_EQ(terminal->row(4), "registro 2 · hoja") << "the last view stays";
  terminal->type("d");
  ASSERT_TRUE(terminal->waitForText("caliente: guarda una escritura sin terminar"));
  writeJournalHeader(*terminal, nullptr);
  ASSERT_TRUE(terminal->waitForRow(1, "al día: se lee el índice cada segundo"));
  EXPECT_TRUE(terminal->waitForText("terminado: su cabecera está en ceros"));
  terminal->type("q");
  EXPECT_EQ(terminal->exitCode(), 0);
}

TEST_F(ExplorerTerminal, ASignalThatEndsTheExplorerLeavesTheTerminalAsItWas) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    const auto terminal = explore();
    terminal->type("x.");
    ASSERT_TRUE(terminal->waitForText("bytes del registro 0"));
    ASSERT_EQ(terminal->format("#{mouse_any_flag}"), "1") << "the explorer takes the mouse";
    const int pid = terminal->programPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal), 0);
    const std::optional<int> code = terminal->exitCode();
    ASSERT_TRUE(code.has_value());
    // SIGHUP and SIGINT end the explorer as q does; the others by the signal.
    EXPECT_EQ(*code, signal == SIGHUP || signal == SIGINT ? 0 : 128 + signal);
    EXPECT_EQ(terminal->terminalNotGivenBack(), "");
    EXPECT_EQ(terminal->format("#{mouse_any_flag}"), "0") << "mouse reports left on";
  }
}

// Key bytes that a terminal would obey (a new title, a cleared screen, a
// bell) reach it escaped, as the tools write them: the screen shows them as
// text and the terminal's title stays the explorer's.
TEST_F(ExplorerTerminal, KeyBytesOfTheFileReachTheTerminalEscaped) {
  const auto terminal = explore();
  std::vector<Node> nodes = {testing::leafNode({{"ABC123", 1}, {"ABC124", 2}})};
  std::vector<std::uint8_t> bytes = testing::recordBytes(nodes);
  const std::string hostile = "\x1b]2;X\x07";  // six bytes: ESC ] 2 ; X BEL
  std::copy(hostile.begin(), hostile.end(), bytes.begin() + KEYS_OFFSET + 1);
  testing::writeFileBytes(terminal->path("x.idx"), bytes);
  ASSERT_TRUE(terminal->waitForText("   1 \\x1b]2;X\\x07  referencia 1")) << terminal->row(5);
  EXPECT_EQ(terminal->title(), "patentes-explorar x.idx");
  EXPECT_TRUE(terminal->waitForText("✗ la clave 1 \"\\x1b]2;X\\x07\" no es una patente"));
  terminal->type("q");
  EXPECT_EQ(terminal->exitCode(), 0);
}

TEST(ExplorerProgram, WithoutATerminalItSaysSoAndEndsWith2) {
  testing::ProgramOptions options;
  options.arguments = {"x.idx"};
  const testing::ProgramRun run = testing::runProgram(PATENTES_EXPLORER, options);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.errors,
            "patentes-explorar: necesita una terminal: la entrada y la salida estándar deben ser "
            "una terminal\n");
  options.arguments = {"--version"};
  EXPECT_EQ(testing::runProgram(PATENTES_EXPLORER, options).output,
            std::string("patentes-explorar ") + PATENTES_VERSION + "\n");
  options.arguments = {"--help"};
  EXPECT_EQ(testing::runProgram(PATENTES_EXPLORER, options)
                .output.rfind("uso: patentes-explorar ARCHIVO\n", 0),
            0u);
}

}  // namespace
}  // namespace patentes
