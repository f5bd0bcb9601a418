// The full-screen program in a terminal, driven through tmux: each test runs
// the built program in a session of its own (tests/support/terminal_session.h),
// types with send-keys and reads the screen back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "index/index_file.h"
#include "index/tree_check.h"
#include "tests/support/paced_clock.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_session.h"
#include "tests/support/test_helpers.h"

namespace patentes {
namespace {

using testing::SessionOptions;
using testing::TerminalSession;

using namespace std::chrono_literals;

const std::string BANNER = "INDICE B+ DE PATENTES, CON NODOS DE 512 BYTES";
const std::string NAME_PROMPT = "Nombre del índice: ";
const std::string MENU_PROMPT = "¿(G)enerar, (R)eportar, (T)erminar o (V)isualizar?";
const std::string CLOSE_HINT = "Ctrl+Q cierra";
// For the end of a long G: as long as any child of the tests may run, which
// a sanitizer build gets several times over.
constexpr auto LONG_DEADLINE =
    std::chrono::duration_cast<std::chrono::seconds>(testing::CHILD_TIME_LIMIT);

// Runs `command` through the shell.
testing::ProgramRun shell(const std::string& command) {
  testing::ProgramOptions options;
  options.arguments = {"-c", command};
  return testing::runProgram("/bin/sh", options);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The columns that `row` takes on the screen: its UTF-8 characters, each one
// column wide here.
std::size_t columnsOf(const std::string& row) {
  std::size_t columns = 0;
  for (const char c : row) {
    columns += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
  }
  return columns;
}

// Whether caption row `bar` shows one of the arrows that tell which sides of
// the window are out of view. Each is looked for whole: their UTF-8 bytes
// share a lead byte with the "…" of a cut path.
bool showsAnArrow(const std::string& bar) {
  for (const char* arrow : {"↑", "↓", "←", "→"}) {
    if (bar.find(arrow) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Whether caption row `bar` shows `caption`: whole, or with the front of its
// path cut to "…" (the hints stand two blanks after it).
bool captionShows(const std::string& bar, const std::string& caption) {
  if (bar.rfind(" " + caption + " ", 0) == 0) {
    return true;
  }
  if (bar.size() < 2) {
    return false;
  }
  const std::string ellipsis = "…";
  const std::string inactive = "(Inactive ";
  const std::string shown = bar.substr(1, bar.find("  ") - 1);
  if (shown.rfind(inactive + ellipsis, 0) == 0) {
    return caption.rfind(inactive, 0) == 0 &&
           endsWith(caption, shown.substr(inactive.size() + ellipsis.size()));
  }
  return shown.rfind(ellipsis, 0) == 0 && endsWith(caption, shown.substr(ellipsis.size()));
}

// Waits for `caption` in the caption row, whole or cut at the front of its
// path where the program's folder has a long path, and as the title.
bool waitForCaption(TerminalSession& terminal, const std::string& caption) {
  return terminal.waitUntil(
      [&] { return captionShows(terminal.row(0), caption) && terminal.title() == caption; });
}

// The terminal tests need tmux; without it they say so and are skipped.
class Terminal : public testing::TerminalTest {};

std::string executable() {
  return std::filesystem::canonical(PATENTES_BINARY).string();
}

std::string inactive() {
  return "(Inactive " + executable() + ")";
}

// G's pace in the tests that watch it run, set by the test and not by the
// machine: each reading of the program's monotonic clock comes a tenth of a
// second after the one before, so that G shows its progress from its second
// look at the clock on, and the clock's gate holds G at its 40th reading,
// some thousands of keys in, until the test lets it go on. A G of 20,000
// keys is still running there.
class PacedG {
 public:
  static constexpr const char* COUNT = "20000";
  static constexpr std::uint64_t HOLD = 40;

  PacedG() { clock.holdAt(HOLD); }
  // The session's options, with this clock in the program's environment.
  SessionOptions options() const {
    SessionOptions options;
    options.environment = clock.shellWords();
    return options;
  }

  testing::TempFolder folder{"clock"};
  testing::PacedClock clock{folder.path(), 100ms};
};

// Types the index name and waits for the menu.
void openIndex(TerminalSession& terminal, const std::string& name) {
  ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT.substr(0, NAME_PROMPT.size() - 1)));
  terminal.type(name);
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT)) << terminal.row(2);
}

TEST_F(Terminal, ShowsCaptionBannerAndEchoWithBackspaceThenTEndsInactiveAndClosingGivesZero) {
  TerminalSession terminal(80, 26);
  ASSERT_TRUE(waitForCaption(terminal, executable())) << terminal.row(0);
  EXPECT_TRUE(endsWith(terminal.row(0), CLOSE_HINT)) << terminal.row(0);
  EXPECT_EQ(columnsOf(terminal.row(0)), 79u) << terminal.row(0);
  EXPECT_EQ(terminal.row(1), BANNER);
  EXPECT_EQ(terminal.row(2), "");

  terminal.type("abcñЖá¿");
  ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT + "abcñá¿"));
  terminal.press("BSpace BSpace");
  ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT + "abcñ"));
  terminal.type("o.idx");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT));
  EXPECT_EQ(terminal.row(1), "");

  terminal.type("t");
  terminal.press("Enter");
  ASSERT_TRUE(waitForCaption(terminal, inactive())) << terminal.row(0);
  terminal.type("g");
  terminal.press("C-c Enter");
  ASSERT_EQ(terminal.row(2), MENU_PROMPT + " t") << "input was read while inactive";
  EXPECT_FALSE(std::filesystem::exists(terminal.path("code")));

  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 0);
  EXPECT_EQ(terminal.terminalNotGivenBack(), "");
}

TEST_F(Terminal, AGRunAddsTheKeysAndShowsTheMenuAgain) {
  TerminalSession terminal(80, 26);
  openIndex(terminal, "g.idx");
  terminal.type("g");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(1, "GENERACIÓN DE OPERACIONES"));
  terminal.type("500");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(1, ""));
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT));
  terminal.type("T");
  terminal.press("Enter");
  ASSERT_TRUE(waitForCaption(terminal, inactive()));
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 0);

  IndexFile file;
  file.bind(terminal.path("g.idx").string());
  file.open();
  const TreeCheck check = checkTree(file);
  EXPECT_TRUE(check.sound());
  EXPECT_EQ(check.keys, 500u);
}

// A terminal of today speaks UTF-8 even where the environment names no
// locale, the C locale, which knows no letters beyond ASCII.
TEST_F(Terminal, UnderTheCLocaleTheSpanishLettersAreStillShownAndTaken) {
  SessionOptions cLocale;
  cLocale.locale = "LC_ALL=C";
  TerminalSession terminal(80, 26, cLocale);
  ASSERT_TRUE(terminal.waitForRowStart(3, "Nombre"));
  EXPECT_EQ(terminal.row(3), NAME_PROMPT.substr(0, NAME_PROMPT.size() - 1));
  terminal.type("añb¿");
  ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT + "añb¿"));
}

TEST_F(Terminal, ALineTakesAtMost126CharactersAndCtrlQClosesWhileWaiting) {
  TerminalSession terminal(80, 26);
  ASSERT_TRUE(terminal.waitForRowStart(3, "Nombre"));
  terminal.type(std::string(130, 'x'));
  const std::size_t onFirstRow = 80 - NAME_PROMPT.size() + 1;  // "í" is one column
  ASSERT_TRUE(terminal.waitForRow(4, std::string(126 - onFirstRow, 'x')));
  EXPECT_EQ(terminal.row(3), NAME_PROMPT + std::string(onFirstRow, 'x'));
  terminal.press("BSpace");
  terminal.type("y");
  ASSERT_TRUE(terminal.waitForRow(4, std::string(125 - onFirstRow, 'x') + "y"));
  // Backspace blanks what it removes, back across the row where it wrapped.
  for (int i = 0; i < 70; ++i) {
    terminal.press("BSpace");
  }
  ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT + std::string(56, 'x'))) << terminal.row(3);
  EXPECT_EQ(terminal.row(4), "");

  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
  EXPECT_EQ(terminal.terminalNotGivenBack(), "");
}

TEST_F(Terminal, AnEmptyLineAtTheMenuNeedsASecondEnter) {
  TerminalSession terminal(80, 26);
  openIndex(terminal, "e.idx");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursorRow() == 3; }));
  EXPECT_EQ(terminal.row(2), MENU_PROMPT);
  terminal.type("g");  // discarded with the second line, whatever it holds
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursorRow() == 2; }));
  EXPECT_EQ(terminal.row(2), MENU_PROMPT);
  EXPECT_EQ(terminal.row(3), "");
}

TEST_F(Terminal, CtrlCStopsTheRunAndTheWindowStaysInactiveUntilClosedWith255) {
  TerminalSession terminal(80, 26);
  openIndex(terminal, "c.idx");
  terminal.type("r");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT + " r"));  // taken before the signal comes
  terminal.press("C-c");
  ASSERT_TRUE(waitForCaption(terminal, inactive())) << terminal.row(0);
  EXPECT_EQ(terminal.row(2), MENU_PROMPT + " r");
  terminal.press("C-c Enter");
  EXPECT_EQ(terminal.row(2), MENU_PROMPT + " r");
  EXPECT_FALSE(std::filesystem::exists(terminal.path("code")));
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
  EXPECT_EQ(terminal.terminalNotGivenBack(), "");
}

TEST_F(Terminal, ANameInAMissingFolderShowsTheErrorBoxAndEndsWithCode3) {
  for (const std::string key : {"Enter", "Space", "Escape"}) {
    SCOPED_TRACE(key);
    TerminalSession terminal(80, 26);
    ASSERT_TRUE(terminal.waitForRowStart(3, "Nombre"));
    terminal.type("falta/x.idx");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitUntil([&] {
      return terminal.row(12).find("│  Runtime error 003 at ") != std::string::npos;
    })) << terminal.row(12);
    EXPECT_NE(terminal.row(14).find("[ OK ]"), std::string::npos);
    EXPECT_EQ(terminal.row(2), "") << "the window is cleared before the report";
    EXPECT_FALSE(std::filesystem::exists(terminal.path("code")));

    // A resize draws the box again over the window, cut at the right edge.
    terminal.resize(30, 12);
    ASSERT_TRUE(terminal.waitForRowStart(5, "│  Runtime error 003 at ")) << terminal.row(5);
    EXPECT_EQ(terminal.row(0).find("(Inactive"), std::string::npos);
    terminal.press(key);
    EXPECT_EQ(terminal.exitCode(), 3);
    EXPECT_EQ(terminal.terminalNotGivenBack(), "");
    // The report stays on the terminal once it is given back.
    EXPECT_TRUE(terminal.waitForAnyRowStart("Runtime error 003 at "));
  }
}

TEST_F(Terminal, ASmallTerminalShowsThePartAroundTheCursorAndScrollsWithoutInput) {
  TerminalSession terminal(60, 20);
  ASSERT_TRUE(terminal.waitForRowStart(3, "Nombre"));
  terminal.type(std::string(50, 'n'));
  // The cursor is at column 69: the view starts at column 10.
  ASSERT_TRUE(terminal.waitForRow(3, " índice: " + std::string(50, 'n')));
  terminal.press("Home");
  ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT + std::string(41, 'n')));
  terminal.type("m");
  ASSERT_TRUE(terminal.waitForRow(3, "índice: " + std::string(50, 'n') + "m"));

  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT));
  terminal.type("g");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(1, "GENERACIÓN DE OPERACIONES"));
  for (int i = 0; i < 22; ++i) {
    terminal.press("Enter");
  }
  // The cursor is on the window's last row, at the terminal's bottom.
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursorRow() == 19; }));
  EXPECT_EQ(terminal.row(1), "");
  terminal.press("C-Home");
  ASSERT_TRUE(terminal.waitForRow(1, "GENERACIÓN DE OPERACIONES"));
  terminal.press("PPage Up Down PPage NPage Left Right End C-Up C-Down C-PPage C-NPage Home");
  terminal.type("7");
  ASSERT_TRUE(terminal.waitForRow(19, "7"));
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT));

  // The inactive window still scrolls, and a resize redraws it whole.
  terminal.type("t");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.title() == inactive(); }));
  terminal.press("C-End");
  ASSERT_TRUE(terminal.waitForRow(2, ""));
  terminal.press("C-Home");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT + " t"));
  terminal.resize(80, 26);
  ASSERT_TRUE(waitForCaption(terminal, inactive()));
  EXPECT_TRUE(endsWith(terminal.row(0), CLOSE_HINT)) << terminal.row(0);
  EXPECT_EQ(columnsOf(terminal.row(0)), 79u) << terminal.row(0);
  EXPECT_EQ(terminal.row(2), MENU_PROMPT + " t");
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 0);

  IndexFile file;
  file.bind(terminal.path(std::string(50, 'n') + "m").string());
  file.open();
  EXPECT_EQ(checkTree(file).keys, 7u);
}

// A key holding BEL, in a record that the viewer shows, rings the bell.
TEST_F(Terminal, ABellWrittenToTheWindowRingsTheTerminalsBell) {
  TerminalSession terminal(80, 26);
  std::string leaf(512, '\0');  // level 0, one key: "AB", BEL, "123"
  leaf.replace(1, 8,
               std::string("\x01\x06"
                           "AB\x07"
                           "123",
                           8));
  std::ofstream(terminal.path("bell.idx"), std::ios::binary) << leaf;
  openIndex(terminal, "bell.idx");
  EXPECT_EQ(terminal.format("#{window_bell_flag}"), "0");
  terminal.type("v");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(9, "(0) AB123 (0)"));
  EXPECT_TRUE(terminal.waitUntil([&] { return terminal.format("#{window_bell_flag}") == "1"; }));
}

// The terminal going away (SIGHUP) closes the window: 255 while the program
// runs, and in the inactive phase the code of the way the run ended.
TEST_F(Terminal, AHangUpClosesTheWindow) {
  struct Case {
    std::string answer;  // typed at the menu before the hang-up, then Enter
    const char* keys;    // pressed after it
    bool inactive;
    int exitCode;
  };
  for (const Case& c :
       {Case{"", "", false, 255}, Case{"t", "Enter", true, 0}, Case{"r", "C-c", true, 255}}) {
    SCOPED_TRACE(c.answer + " " + c.keys);
    TerminalSession terminal(80, 26);
    openIndex(terminal, "h.idx");
    if (!c.answer.empty()) {
      terminal.type(c.answer);
    }
    if (*c.keys != '\0') {
      terminal.press(c.keys);
    }
    if (c.inactive) {
      ASSERT_TRUE(waitForCaption(terminal, inactive()));
    }
    ASSERT_EQ(::kill(terminal.programPid(), SIGHUP), 0);
    EXPECT_EQ(terminal.exitCode(), c.exitCode);
    EXPECT_EQ(terminal.row(12).find("Runtime error"), std::string::npos);
  }
}

TEST_F(Terminal, TheTerminalIsGivenBackWhenASignalEndsTheProgram) {
  for (const int signal : {SIGTERM, SIGSEGV, SIGABRT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                           SIGPROF, SIGRTMIN}) {
    SCOPED_TRACE(signal);
    TerminalSession terminal(80, 26);
    openIndex(terminal, "s.idx");
    ASSERT_EQ(::kill(terminal.programPid(), signal), 0);
    EXPECT_EQ(terminal.exitCode(), 128 + signal);
    EXPECT_EQ(terminal.terminalNotGivenBack(), "");
  }
}

TEST_F(Terminal, ADumbOrUnknownTerminalGetsThePlainStream) {
  for (const std::string term : {"dumb", "no-such-terminal"}) {
    SCOPED_TRACE(term);
    SessionOptions options;
    options.term = term;
    TerminalSession terminal(80, 26, options);
    ASSERT_TRUE(terminal.waitForRow(0, BANNER)) << terminal.row(0);
    terminal.type("d.idx");
    terminal.press("Enter");
    terminal.type("T");
    terminal.press("Enter");
    EXPECT_EQ(terminal.exitCode(), 0);
    EXPECT_EQ(terminal.row(1), "");
    EXPECT_EQ(terminal.row(2), "Nombre del índice: d.idx");
  }
}

// The caption row's right side names the help key; F1 shows the keys over
// the window until any key, which is not typed.
TEST_F(Terminal, F1ShowsTheKeysUntilAnyKey) {
  TerminalSession terminal(80, 24);
  ASSERT_TRUE(terminal.waitForRowStart(3, "Nombre"));
  EXPECT_EQ(terminal.row(0).substr(terminal.row(0).size() - 23), "F1 ayuda  Ctrl+Q cierra");
  const auto helpShown = [&] { return terminal.rowHolding("Teclas de la ventana").has_value(); };
  terminal.press("F1");
  ASSERT_TRUE(terminal.waitUntil(helpShown));
  terminal.type("x");
  ASSERT_TRUE(terminal.waitUntil([&] { return !helpShown(); }));
  EXPECT_EQ(terminal.row(3), NAME_PROMPT.substr(0, NAME_PROMPT.size() - 1));
  terminal.type("h.idx");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT));
  terminal.type("t");
  terminal.press("Enter");
  ASSERT_TRUE(waitForCaption(terminal, inactive()));
  terminal.press("F1");
  ASSERT_TRUE(terminal.waitUntil(helpShown));
  terminal.press("C-q");  // still closes the window
  EXPECT_EQ(terminal.exitCode(), 0);
}

// The wheel scrolls the view as Up and Down do; a click changes nothing.
// The reports are typed as the terminal sends them (X10 form: ESC [ M, the
// button plus 32, the column and row plus 33).
TEST_F(Terminal, TheMouseWheelScrollsTheViewAndAClickDoesNothing) {
  TerminalSession terminal(40, 15);
  ASSERT_TRUE(terminal.waitForRowStart(3, "Nombre"));
  EXPECT_EQ(terminal.format("#{mouse_any_flag}"), "1");
  const std::string wheelDown = "\x1b[Ma!!";
  const std::string wheelUp = "\x1b[M`!!";
  const std::string click = "\x1b[M !!\x1b[M#!!";
  terminal.type(wheelDown);
  ASSERT_TRUE(terminal.waitForRowStart(2, "Nombre")) << terminal.row(2);
  EXPECT_NE(terminal.row(0).find("↑"), std::string::npos);
  terminal.type(click);
  terminal.type("k");
  ASSERT_TRUE(terminal.waitForRow(2, NAME_PROMPT + "k")) << terminal.row(2);
  terminal.type(wheelUp);
  ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT + "k"));
  terminal.type(click);
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitUntil([&] { return std::filesystem::exists(terminal.path("k")); }))
      << "a click typed something";
}

// Every scrolling key works under tmux's default terminal type ("screen"), its
// own, and the xterm type that is often left set inside tmux, whichever of
// them name the key in their terminal description: tmux sends Home and End,
// and the keys with Ctrl, as the xterm-like sequences that some of those
// descriptions lack. The caption's arrows tell where the view went.
TEST_F(Terminal, TheScrollingKeysWorkUnderEachTerminalType) {
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"End", "↓←"},     {"Home", "↓→"},    {"C-End", "↑→"},  {"C-Home", "↓→"},
      {"C-Right", "↓←"}, {"C-Left", "↓→"},  {"C-Down", "↑→"}, {"C-Up", "↓→"},
      {"C-NPage", "↓←"}, {"C-PPage", "↓→"}, {"NPage", "↑→"},  {"PPage", "↓→"},
      {"Right", "↓←→"},  {"Left", "↓→"},    {"Down", "↑↓→"},  {"Up", "↓→"},
  };
  const auto marks = [](const std::string& bar) {
    std::string found;
    for (const std::string arrow : {"↑", "↓", "←", "→"}) {
      if (bar.find(arrow) != std::string::npos) {
        found += arrow;
      }
    }
    return found;
  };
  for (const std::string term : {"screen", "tmux-256color", "xterm-256color"}) {
    SessionOptions options;
    options.term = term;
    TerminalSession terminal(40, 15, options);
    ASSERT_TRUE(terminal.waitForRowStart(3, "Nombre")) << term;
    for (const auto& [key, expected] : steps) {
      terminal.press(key);
      EXPECT_TRUE(terminal.waitUntil([&] { return marks(terminal.row(0)) == expected; }))
          << term << " " << key << ": " << terminal.row(0);
    }
    terminal.type("k");
    ASSERT_TRUE(terminal.waitForRow(3, NAME_PROMPT + "k")) << term << " the keys typed something";
  }
}

// At 40 columns the path loses its front, not the program's name; arrows
// tell which sides of the window are out of view.
TEST_F(Terminal, TheCaptionKeepsTheProgramsNameAndShowsWhereTheViewIs) {
  TerminalSession small(40, 15);
  ASSERT_TRUE(small.waitForRowStart(3, "Nombre"));
  const std::string bar = small.row(0);
  EXPECT_EQ(bar.rfind(" …", 0), 0u) << bar;
  EXPECT_EQ(bar, " …patentes  ↓→  F1 ayuda  Ctrl+Q cierra");

  TerminalSession common(80, 24);
  ASSERT_TRUE(common.waitForRowStart(3, "Nombre"));
  EXPECT_NE(common.row(0).find(" ↓  F1 ayuda"), std::string::npos) << common.row(0);
  common.press("C-End");
  ASSERT_TRUE(
      common.waitUntil([&] { return common.row(0).find(" ↑  F1 ayuda") != std::string::npos; }));
}

// A large terminal shows the window in its middle, the caption right above.
TEST_F(Terminal, ALargeTerminalCentresTheWindow) {
  for (const auto& [columns, rows] : {std::pair{200, 60}, std::pair{120, 40}}) {
    TerminalSession terminal(columns, rows);
    const auto top = static_cast<std::size_t>((rows - 26) / 2);
    const std::string margin(static_cast<std::size_t>((columns - 80) / 2), ' ');
    ASSERT_TRUE(terminal.waitForRow(top + 1, margin + BANNER)) << terminal.row(top + 1);
    EXPECT_TRUE(captionShows(terminal.row(top).substr(margin.size()), executable()));
    EXPECT_TRUE(endsWith(terminal.row(top), CLOSE_HINT)) << terminal.row(top);
    EXPECT_EQ(columnsOf(terminal.row(top)), margin.size() + 79) << terminal.row(top);
    terminal.type("c.idx");
    EXPECT_EQ(terminal.format("#{cursor_y}"), std::to_string(top + 3));
    terminal.press("C-q");
    EXPECT_EQ(terminal.exitCode(), 255);
  }
}

// While G runs, the caption row shows how far it has come; the progress goes
// when G returns.
TEST_F(Terminal, ALongGShowsItsProgressInTheCaption) {
  PacedG g;
  TerminalSession terminal(80, 24, g.options());
  openIndex(terminal, "p.idx");
  terminal.type("g");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(1, "GENERACIÓN DE OPERACIONES"));
  terminal.type(PacedG::COUNT);
  terminal.press("Enter");
  ASSERT_TRUE(g.clock.waitUntilHeld(LONG_DEADLINE));
  ASSERT_TRUE(terminal.waitUntil([&] {
    const std::string bar = terminal.row(0);
    return bar.find("  G: ") != std::string::npos && bar.find(" de 20000 (") != std::string::npos;
  })) << terminal.row(0);
  g.clock.release();
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        return terminal.row(2) == MENU_PROMPT && terminal.row(0).find("G: ") == std::string::npos;
      },
      LONG_DEADLINE))
      << terminal.row(0);
}

// A resize while G runs is drawn at once, with the view of the new size: at
// 120 by 40 the whole window shows, centred, and no arrow says otherwise.
TEST_F(Terminal, AResizeWhileGRunsIsDrawnAtTheNewSize) {
  PacedG g;
  TerminalSession terminal(80, 24, g.options());
  openIndex(terminal, "p.idx");
  terminal.type("g");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.waitForRow(1, "GENERACIÓN DE OPERACIONES"));
  terminal.type(PacedG::COUNT);
  terminal.press("Enter");
  ASSERT_TRUE(g.clock.waitUntilHeld(LONG_DEADLINE));
  ASSERT_TRUE(terminal.waitUntil([&] {
    return terminal.row(0).find("  G: ") != std::string::npos;
  })) << terminal.row(0);
  // Resized while G is held; G draws the new size at its next look at the
  // clock, and is held again a little further on.
  terminal.resize(120, 40);
  g.clock.holdAt(PacedG::HOLD + 10);
  ASSERT_TRUE(g.clock.waitUntilHeld(LONG_DEADLINE));
  const std::string margin(20, ' ');
  ASSERT_TRUE(terminal.waitUntil([&] {
    const std::string bar = terminal.row(7);
    return bar.rfind(margin + " ", 0) == 0 && bar.find("/patentes ") != std::string::npos &&
           bar.find("  G: ") != std::string::npos && bar.find("↓") == std::string::npos &&
           terminal.row(8) == margin + "GENERACIÓN DE OPERACIONES";
  })) << terminal.row(7);
  g.clock.release();
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        return terminal.row(9) == margin + MENU_PROMPT &&
               terminal.row(7).find("G: ") == std::string::npos;
      },
      LONG_DEADLINE))
      << terminal.row(7);
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
}

// In the stream front end the progress goes to standard error when it is a
// terminal, on one line rewritten in place and cleared at the end; never into
// the transcript.
TEST_F(Terminal, TheStreamsProgressGoesToATerminalOnStandardErrorOnly) {
  PacedG g;
  SessionOptions options = g.options();
  options.command = "printf 'p.idx\\nG\\n20000\\nT\\n' | \"$P\" > transcript.txt";
  TerminalSession terminal(80, 24, options);
  ASSERT_TRUE(g.clock.waitUntilHeld(LONG_DEADLINE));
  ASSERT_TRUE(terminal.waitUntil([&] {
    return terminal.row(0).rfind("G: ", 0) == 0 && terminal.row(1).empty();
  })) << terminal.row(0);
  EXPECT_NE(terminal.row(0).find(" de 20000 ("), std::string::npos);
  g.clock.release();
  EXPECT_EQ(terminal.exitCode(LONG_DEADLINE), 0);
  EXPECT_EQ(terminal.row(0), "");
  EXPECT_EQ(readFile(terminal.path("transcript.txt")).find("G: "), std::string::npos);
}

// With the output on the same terminal, the progress takes a line of its own
// below the prompt instead of writing over it, and leaves that line blank.
TEST_F(Terminal, TheStreamsProgressLeavesThePromptOnTheTerminalAsItWas) {
  PacedG g;
  SessionOptions options = g.options();
  options.command = "printf 'p.idx\\nG\\n20000\\nT\\n' | \"$P\"";
  TerminalSession terminal(80, 24, options);
  const std::string prompt = "Cantidad de patentes a incorporar:";
  const auto rowOf = [&](const std::string& start) {
    const auto rows = terminal.rows();
    const auto found = std::find_if(
        rows.begin(), rows.end(), [&](const std::string& row) { return row.rfind(start, 0) == 0; });
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
  };
  ASSERT_TRUE(g.clock.waitUntilHeld(LONG_DEADLINE));
  ASSERT_TRUE(terminal.waitUntil([&] { return rowOf("G: ") >= 0; })) << terminal.row(7);
  EXPECT_EQ(rowOf(prompt) + 1, rowOf("G: "));
  g.clock.release();
  EXPECT_EQ(terminal.exitCode(LONG_DEADLINE), 0);
  EXPECT_GE(rowOf(prompt), 0);
  for (const auto& row : terminal.rows()) {
    EXPECT_EQ(row.find("G: "), std::string::npos) << row;
  }
}

// The terminal's title is put back as it was before the program, on every
// way out.
TEST_F(Terminal, TheTitleIsPutBackOnTheWayOut) {
  struct Case {
    const char* name;
    std::function<void(TerminalSession&)> end;
  };
  const std::vector<Case> cases = {
      {"T",
       [](TerminalSession& t) {
         t.type("t");
         t.press("Enter");
         ASSERT_TRUE(waitForCaption(t, inactive()));
         t.press("C-q");
       }},
      {"error",
       [](TerminalSession& t) {
         t.type("g");
         t.press("Enter");
         t.type("x");
         t.press("Enter");
         ASSERT_TRUE(t.waitUntil([&] {
           return t.row(12).find("Runtime error") != std::string::npos;
         })) << t.row(12);
         t.press("Enter");
       }},
      {"SIGTERM", [](TerminalSession& t) { ::kill(t.programPid(), SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions options;
    options.before = "printf '\\033]2;antes\\007'";
    TerminalSession terminal(80, 26, options);
    openIndex(terminal, "t.idx");
    ASSERT_EQ(terminal.title(), executable());
    c.end(terminal);
    ASSERT_TRUE(terminal.exitCode().has_value());
    EXPECT_TRUE(terminal.waitUntil([&] { return terminal.title() == "antes"; }))
        << terminal.title();
  }
}

// After a stop and a shell that reset the terminal's modes, SIGCONT puts the
// program's modes back: Ctrl+Q is taken by the program, not by the terminal.
TEST_F(Terminal, AfterAStopAndSaneModesTheProgramTakesItsModesBack) {
  TerminalSession terminal(80, 26);
  openIndex(terminal, "c.idx");
  const int pid = terminal.programPid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(terminal.waitUntil([&] {
    std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string number, name, state;
    stat >> number >> name >> state;
    return state == "T";
  }));
  ASSERT_EQ(shell("stty -F " + terminal.format("#{pane_tty}") + " sane").exitCode, 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  terminal.type("r");  // echoed by the program only: no echo from the terminal
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT + " r"));
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
  EXPECT_EQ(terminal.terminalNotGivenBack(), "");
}

// SIGXFSZ is ignored, so that a write past the file-size limit fails as on a
// full disk: the window stays, and closes as ever.
TEST_F(Terminal, SigxfszLeavesTheWindowAsItIs) {
  TerminalSession terminal(80, 26);
  openIndex(terminal, "x.idx");
  ASSERT_EQ(::kill(terminal.programPid(), SIGXFSZ), 0);
  terminal.type("r");
  ASSERT_TRUE(terminal.waitForRow(2, MENU_PROMPT + " r"));
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
  EXPECT_EQ(terminal.terminalNotGivenBack(), "");
}

// The aids together, at the size most terminals open with and in a large
// one: Backspace over a wrapped line, the help, G's progress, the error box,
// its report left behind and the title put back.
TEST_F(Terminal, EveryAidHoldsAt80By24AndAt200By60) {
  for (const auto& [columns, rows] : {std::pair{80, 24}, std::pair{200, 60}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    PacedG g;
    SessionOptions options = g.options();
    options.before = "printf '\\033]2;antes\\007'";
    TerminalSession terminal(columns, rows, options);
    const auto top = static_cast<std::size_t>(std::max((rows - 26) / 2, 0));
    const std::string margin(static_cast<std::size_t>(std::max((columns - 80) / 2, 0)), ' ');
    ASSERT_TRUE(terminal.waitForRow(top + 1, margin + BANNER)) << terminal.row(top + 1);
    EXPECT_NE(terminal.row(top).find("F1 ayuda  Ctrl+Q cierra"), std::string::npos);

    // The wheel: at 80x24 one row to scroll, at 200x60 none.
    terminal.type("\x1b[Ma!!");
    if (rows < 26) {
      ASSERT_TRUE(terminal.waitForRowStart(top + 2, "Nombre")) << terminal.row(top + 2);
      EXPECT_NE(terminal.row(top).find(" ↑↓  F1 ayuda"), std::string::npos) << terminal.row(top);
      terminal.type("\x1b[M`!!");
    } else {
      EXPECT_FALSE(showsAnArrow(terminal.row(top))) << terminal.row(top);
    }
    ASSERT_TRUE(terminal.waitForRowStart(top + 3, margin + "Nombre")) << terminal.row(top + 3);
    EXPECT_EQ(terminal.row(top + 1), margin + BANNER);

    terminal.type(std::string(130, 'x'));
    ASSERT_TRUE(terminal.waitUntil([&] { return !terminal.row(top + 4).empty(); }));
    for (int i = 0; i < 70; ++i) {
      terminal.press("BSpace");
    }
    ASSERT_TRUE(terminal.waitForRow(top + 3, margin + NAME_PROMPT + std::string(56, 'x')))
        << terminal.row(top + 3);
    EXPECT_EQ(terminal.row(top + 4), "");

    terminal.press("F1");
    ASSERT_TRUE(terminal.waitForText("Teclas de la ventana"));
    terminal.press("Escape");  // takes the help away, and is not typed
    ASSERT_TRUE(terminal.waitForRow(top + 3, margin + NAME_PROMPT + std::string(56, 'x')));
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitForRow(top + 2, margin + MENU_PROMPT)) << terminal.row(top + 3);

    terminal.type("g");
    terminal.press("Enter");
    terminal.type(PacedG::COUNT);
    terminal.press("Enter");
    ASSERT_TRUE(g.clock.waitUntilHeld(LONG_DEADLINE));
    ASSERT_TRUE(terminal.waitUntil([&] {
      return terminal.row(top).find("  G: ") != std::string::npos;
    })) << terminal.row(top);
    g.clock.release();
    ASSERT_TRUE(terminal.waitUntil([&] { return terminal.row(top + 2) == margin + MENU_PROMPT; },
                                   LONG_DEADLINE));
    EXPECT_EQ(terminal.row(top).find("G: "), std::string::npos);

    terminal.type("g");
    terminal.press("Enter");
    terminal.type("x");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitForText("│  Runtime error 106 at "));
    terminal.press("Enter");
    EXPECT_EQ(terminal.exitCode(), 106);
    EXPECT_EQ(terminal.terminalNotGivenBack(), "");
    EXPECT_TRUE(terminal.waitForAnyRowStart("Runtime error 106 at "));
    EXPECT_TRUE(terminal.waitUntil([&] { return terminal.title() == "antes"; }));
  }
}

// A control character in the executable's path shows as ? in the caption
// and the title, and goes into no control sequence.
TEST_F(Terminal, AControlCharacterInThePathShowsAsAQuestionMark) {
  SessionOptions options;
  options.before = "mkdir \"$(printf 'a\\033b')\" && cp \"$P\" \"$(printf 'a\\033b')/patentes\"";
  options.command = "\"./$(printf 'a\\033b')/patentes\"";
  TerminalSession terminal(80, 26, options);
  ASSERT_TRUE(terminal.waitForRow(1, BANNER)) << terminal.row(1);
  EXPECT_NE(terminal.row(0).find("/a?b/patentes "), std::string::npos) << terminal.row(0);
  EXPECT_NE(terminal.title().find("/a?b/patentes"), std::string::npos) << terminal.title();
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
}

}  // namespace
}  // namespace patentes
