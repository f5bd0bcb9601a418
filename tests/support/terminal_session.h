// A program in a real terminal, for the tests of full-screen programs: a tmux
// server of its own (a private socket) with one session of a chosen size that
// runs the program in a folder of its own, keys typed with send-keys, and the
// screen read back row by row with capture-pane. A shell around the program
// records the terminal's modes before and after it and its exit code, then
// stays, so that the terminal can be inspected once the program has ended.
//
// Every wait polls the screen until what it waits for is there, and gives up
// only after a bound far beyond any run: a bound says that something never
// came, never how fast it came.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace patentes::testing {

// How long a wait on the screen polls before it gives up.
inline constexpr std::chrono::seconds SCREEN_WAIT{30};

// The text quoted for sh: '...' with every ' made '\''.
std::string shellQuoted(const std::string& text);

// True when tmux is installed; the tests that need it skip otherwise.
bool tmuxInstalled();

// How a session runs the program.
struct SessionOptions {
  std::string term = "tmux-256color";
  std::string locale = "LANG=C.UTF-8 LC_ALL=C.UTF-8";
  // Shell commands run in the session's folder before the program.
  std::string before;
  // The program's command line for sh -c, "$P" standing for the program;
  // empty: the program alone, a child of the session's shell.
  std::string command;
  // NAME=value words, quoted for the shell, that the program (or the
  // command) gets in its environment: a paced clock's, for one.
  std::string environment;
  // The executable that "$P" names: empty for the built patentes.
  std::string program;
};

class TerminalSession {
 public:
  TerminalSession(int columns, int rows, const SessionOptions& options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Types `text` literally (UTF-8).
  void type(const std::string& text);
  // Presses keys by their tmux names: "Enter", "BSpace", "C-c", "PPage" ...
  void press(const std::string& keys);
  void resize(int columns, int rows);

  // The terminal's rows as shown, trailing blanks removed.
  std::vector<std::string> rows();
  std::string row(std::size_t index);
  // The first row that holds `text`, if one does.
  std::optional<std::size_t> rowHolding(const std::string& text);
  // A tmux format of the session's pane ("#{cursor_y}", "#{pane_title}" ...).
  std::string format(const std::string& what);
  std::string title();
  int cursorRow();

  // Waits until `ready` holds, polling the screen; false after `bound`.
  bool waitUntil(const std::function<bool()>& ready, std::chrono::seconds bound = SCREEN_WAIT);
  bool waitForRow(std::size_t index, const std::string& text);
  bool waitForRowStart(std::size_t index, const std::string& text);
  // Waits for a row that holds `text`, or that starts with it.
  bool waitForText(const std::string& text);
  bool waitForAnyRowStart(const std::string& text);

  // The program's exit code once it has ended; nullopt after `bound`.
  std::optional<int> exitCode(std::chrono::seconds bound = SCREEN_WAIT);
  // The program's process id, a child of the shell around it; -1 if none.
  int programPid();
  // Once the program has ended: what is not as it was before it (its modes,
  // the alternate screen, the cursor, the keypad), one line each; empty when
  // the terminal was given back whole.
  std::string terminalNotGivenBack();

  std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }

 private:
  std::string tmux(const std::string& arguments);

  TempFolder folder_{"terminal"};  // the session's socket and its files
  std::string programName_;        // as /proc/PID/stat names it
};

}  // namespace patentes::testing
