/*
 * Drives a program inside a private tmux server by building command lines that tmux() runs through
 * the shell, one child process per call. The constructor starts a shell script in the pane, which
 * leaves the files before, code and after in the session's folder; exitCode and
 * terminalNotGivenBack read them later. Screen contents and pane state are fetched afresh on each
 * request, and the wait methods repeat such requests through waitUntil. The terminal's state is
 * meant to be compared only after exitCode has returned a value.
 */
#include "tests/support/terminal_session.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/program_run.h"

namespace patentes::testing {
namespace {

// Runs `command` through the shell and returns its standard output.
std::string capture(const std::string& command) {
  ProgramOptions options;
  options.arguments = {"-c", command};
  return runProgram("/bin/sh", options).output;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

bool tmuxInstalled() {
  ProgramOptions options;
  options.arguments = {"-c", "command -v tmux > /dev/null 2>&1"};
  return runProgram("/bin/sh", options).exitCode == 0;
}

TerminalSession::TerminalSession(int columns, int rows, const SessionOptions& options) {
  const std::string program = options.program.empty() ? PATENTES_BINARY : options.program;
  // The kernel's name of a process: its file's name, cut at 15 bytes.
  programName_ = std::filesystem::path(program).filename().string().substr(0, 15);
  // Written before the first tmux command, because the server reads its configuration when it
  // starts. The temporary stream closes at the end of this statement, so the file is complete by
  // then. Without the status line, the program gets every row of the window.
  std::ofstream(folder_.path() / "tmux.conf") << "set -g remain-on-exit on\nset -g status off\n";
  const std::string run =
      options.command.empty() ? shellQuoted(program) : "sh -c " + shellQuoted(options.command);
  // The exit code is written to code.tmp and renamed last, so a poll that finds code sees a whole
  // number and a finished after file. term, locale and environment go in unquoted, so the shell
  // splits them into words for env. The closing exec keeps the shell's process id and holds the
  // terminal open for inspection.
  const std::string script = "cd " + shellQuoted(folder_.path().string()) +
                             " && export P=" + shellQuoted(program) + "; " + options.before +
                             (options.before.empty() ? "" : "; ") +
                             "stty -g > before; env TERM=" + options.term + " " + options.locale +
                             " " + options.environment + " " + run +
                             "; echo $? > code.tmp; stty -g > after; mv code.tmp code; "
                             "exec sleep 600";
  tmux("new-session -d -s s -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
       shellQuoted(script));
}

TerminalSession::~TerminalSession() {
  // Runs before the members are destroyed, so the folder with the socket still exists.
  tmux("kill-server");
}

void TerminalSession::type(const std::string& text) {
  // With -l, a text such as Enter is typed as five letters instead of pressing the key.
  tmux("send-keys -t s -l " + shellQuoted(text));
}

void TerminalSession::press(const std::string& keys) {
  // Left unquoted so that several key names separated by spaces are pressed in turn.
  tmux("send-keys -t s " + keys);
}

void TerminalSession::resize(int columns, int rows) {
  tmux("resize-window -t s -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::vector<std::string> TerminalSession::rows() {
  std::vector<std::string> lines;
  std::istringstream text(tmux("capture-pane -p -t s"));
  for (std::string line; std::getline(text, line);) {
    // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an empty
    // string.
    lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return lines;
}

std::string TerminalSession::row(std::size_t index) {
  const auto lines = rows();
  // A row past the end reads as empty, so waiting for an empty row also succeeds there.
  return index < lines.size() ? lines[index] : std::string();
}

std::optional<std::size_t> TerminalSession::rowHolding(const std::string& text) {
  const auto lines = rows();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) {
      return i;
    }
  }
  return std::nullopt;
}

std::string TerminalSession::format(const std::string& what) {
  std::string value = tmux("display-message -p -t s " + shellQuoted(what));
  while (!value.empty() && value.back() == '\n') {
    value.pop_back();
  }
  return value;
}

std::string TerminalSession::title() {
  return format("#{pane_title}");
}

int TerminalSession::cursorRow() {
  // std::stoi throws when tmux gives no number, for example when the session is gone.
  return std::stoi(format("#{cursor_y}"));
}

bool TerminalSession::waitUntil(const std::function<bool()>& ready, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check catches a condition that came true during the final sleep, and gives a zero
  // bound one try.
  return ready();
}

bool TerminalSession::waitForRow(std::size_t index, const std::string& text) {
  return waitUntil([&] { return row(index) == text; });
}

bool TerminalSession::waitForRowStart(std::size_t index, const std::string& text) {
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the row.
  return waitUntil([&] { return row(index).rfind(text, 0) == 0; });
}

bool TerminalSession::waitForText(const std::string& text) {
  return waitUntil([&] { return rowHolding(text).has_value(); });
}

bool TerminalSession::waitForAnyRowStart(const std::string& text) {
  return waitUntil([&] {
    for (const std::string& line : rows()) {
      if (line.rfind(text, 0) == 0) {
        return true;
      }
    }
    return false;
  });
}

std::optional<int> TerminalSession::exitCode(std::chrono::seconds bound) {
  if (!waitUntil([&] { return std::filesystem::exists(folder_.path() / "code"); }, bound)) {
    return std::nullopt;
  }
  return std::stoi(readFile(folder_.path() / "code"));
}

// env replaces itself with the program it runs, so a program started without a command of its own
// is a direct child of the pane's shell.
int TerminalSession::programPid() {
  const std::string shell = format("#{pane_pid}");
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries that are not processes, or processes that have just ended, read as empty text and so
    // match nothing. The fields used are the pid, the name in parentheses, the state and the
    // parent's pid.
    std::istringstream stat(readFile(entry.path() / "stat"));
    std::string pid, name, state, parent;
    stat >> pid >> name >> state >> parent;
    if (parent == shell && name == "(" + programName_ + ")") {
      return std::stoi(pid);
    }
  }
  return -1;
}

std::string TerminalSession::terminalNotGivenBack() {
  std::string faults;
  if (readFile(folder_.path() / "after") != readFile(folder_.path() / "before")) {
    faults += "the terminal's modes are not as before\n";
  }
  if (format("#{alternate_on}") != "0") {
    faults += "still on the alternate screen\n";
  }
  if (format("#{cursor_flag}") != "1") {
    faults += "cursor left hidden\n";
  }
  if (format("#{keypad_cursor_flag}") != "0") {
    faults += "cursor keys left in keypad mode\n";
  }
  return faults;
}

std::string TerminalSession::tmux(const std::string& arguments) {
  // TMUX is unset so that tests started inside a tmux session still reach their own server through
  // the -S socket. Error text is dropped, so a failed command shows only as empty output.
  return capture("env -u TMUX LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -S " +
                 shellQuoted((folder_.path() / "tmux").string()) + " -f " +
                 shellQuoted((folder_.path() / "tmux.conf").string()) + " " + arguments +
                 " 2>/dev/null");
}

}  // namespace patentes::testing
