#include "console/terminal/curses_terminal.h"
// Before the curses headers, whose macros (lines, columns) would reach it.
#include "console/terminal/terminal_picture.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "runtime/signals.h"

namespace patentes {

namespace {

constexpr int ESCAPE_DELAY_MS = 25;
// The terminal's stack of titles (XTWINOPS): push the title and icon name on
// start, pop them on the way out.
constexpr std::string_view TITLE_SAVE = "\033[22;0t";
constexpr std::string_view TITLE_RESTORE = "\033[23;0t";
// Mouse reports off, every kind of them, for the signal handlers: the curses
// library turns them off itself on a normal end.
constexpr std::string_view MOUSE_OFF = "\033[?1006l\033[?1002l\033[?1000l";

// What the signal handlers need to give the terminal back: the terminal modes
// from before the curses library took over and the control strings that undo
// its settings. Filled once before the handlers are installed.
struct Restoration {
  termios modes{};
  std::array<char, 512> sequence{};
  std::size_t length = 0;
};

Restoration restoration;
SCREEN* terminalScreen = nullptr;  // the one terminal that curses drives
std::atomic<bool> terminalTaken{false};

// Writes the undoing strings and the old modes. Async-signal-safe.
void giveTerminalBack() {
  if (!terminalTaken.exchange(false)) {
    return;
  }
  std::size_t done = 0;
  while (done < restoration.length) {
    const ssize_t n =
        ::write(STDOUT_FILENO, restoration.sequence.data() + done, restoration.length - done);
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &restoration.modes);
}

bool hasCapability(const char* capability) {
  const char* value = tigetstr(capability);
  return value != nullptr && value != reinterpret_cast<char*>(-1);
}

// Whether `capability` is present and takes no parameters.
bool hasPlainCapability(const char* capability) {
  return hasCapability(capability) && std::strchr(tigetstr(capability), '%') == nullptr;
}

void appendCapability(const char* capability) {
  if (!hasCapability(capability)) {
    return;
  }
  const char* value = tigetstr(capability);
  const std::size_t length = std::strlen(value);
  if (restoration.length + length <= restoration.sequence.size()) {
    std::memcpy(restoration.sequence.data() + restoration.length, value, length);
    restoration.length += length;
  }
}

void appendText(std::string_view text) {
  if (restoration.length + text.size() <= restoration.sequence.size()) {
    std::memcpy(restoration.sequence.data() + restoration.length, text.data(), text.size());
    restoration.length += text.size();
  }
}

void prepareRestoration(bool titleSaved) {
  restoration.length = 0;
  appendText(MOUSE_OFF);
  for (const char* capability : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    appendCapability(capability);
  }
  if (titleSaved) {
    appendText(TITLE_RESTORE);
  }
}

// Whether the terminal type is one that curses can drive full-screen.
bool terminalUsable() {
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK || status != 1) {
    return false;
  }
  const bool usable = hasCapability("cup");
  del_curterm(cur_term);
  return usable;
}

// The C locale knows no characters beyond ASCII: with it the curses library
// could neither show the Spanish texts nor take the letters typed. Under it,
// characters are taken as UTF-8, which a terminal of today speaks.
void useUtf8InsteadOfAscii() {
  if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

// Terminal families that take the title from an OSC 2 sequence.
bool takesTitleSequence() {
  const char* term = std::getenv("TERM");
  if (term == nullptr) {
    return false;
  }
  const std::string_view name(term);
  for (const std::string_view family : {"xterm", "screen", "tmux", "rxvt", "Eterm", "alacritty",
                                        "kitty", "foot", "st", "gnome", "konsole", "vte"}) {
    if (name.substr(0, family.size()) == family) {
      return true;
    }
  }
  return false;
}

// Writes all of `text` to standard output, the terminal, past the curses
// library.
void writeToTerminal(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

const cchar_t* lineDrawing(char32_t c) {
  switch (c) {
    case U'┌':
      return WACS_ULCORNER;
    case U'┐':
      return WACS_URCORNER;
    case U'└':
      return WACS_LLCORNER;
    case U'┘':
      return WACS_LRCORNER;
    case U'─':
      return WACS_HLINE;
    case U'│':
      return WACS_VLINE;
    default:
      return nullptr;
  }
}

// The colour pairs, one for each CellColour but the default, numbered from 1
// in the enum's order.
constexpr std::array<short, 6> PAIR_COLOURS = {COLOR_RED,  COLOR_GREEN,   COLOR_YELLOW,
                                               COLOR_BLUE, COLOR_MAGENTA, COLOR_CYAN};

bool startColours() {
  if (!has_colors() || start_color() != OK) {
    return false;
  }
  const bool defaults = use_default_colors() == OK;
  for (std::size_t i = 0; i < PAIR_COLOURS.size(); ++i) {
    init_pair(static_cast<short>(i + 1), PAIR_COLOURS[i],
              defaults ? static_cast<short>(-1) : static_cast<short>(COLOR_BLACK));
  }
  return true;
}

attr_t attributesOf(const CellLook& look) {
  attr_t attributes = A_NORMAL;
  if (look.reverse) {
    attributes |= A_REVERSE;
  }
  if (look.bold) {
    attributes |= A_BOLD;
  }
  if (look.dim) {
    attributes |= A_DIM;
  }
  return attributes;
}

// The colour pair of `look`: 0, the terminal's own colours, for the default
// or a terminal without colours.
short pairOf(const CellLook& look, bool colours) {
  return colours ? static_cast<short>(look.colour) : static_cast<short>(0);
}

}  // namespace

std::unique_ptr<CursesTerminal> CursesTerminal::open(bool clicks) {
  if (!terminalUsable()) {
    return nullptr;
  }
  useUtf8InsteadOfAscii();
  ::tcgetattr(STDIN_FILENO, &restoration.modes);
  // Before the curses library starts, so that it keeps its own handlers off
  // the signals that end the process.
  giveBackOnEndingSignals(giveTerminalBack);
  terminalScreen = newterm(nullptr, stdout, stdin);
  if (terminalScreen == nullptr) {
    restoreSignals();
    return nullptr;
  }
  std::unique_ptr<CursesTerminal> terminal(new CursesTerminal());
  mmask_t mask = BUTTON4_PRESSED | BUTTON5_PRESSED;
  if (clicks) {
    mask |= BUTTON1_PRESSED | BUTTON1_CLICKED;
  }
  mousemask(mask, nullptr);
  return terminal;
}

CursesTerminal::CursesTerminal() {
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(ESCAPE_DELAY_MS);
  mouseinterval(0);
  colours_ = startColours();
  const bool titleSaved = takesTitleSequence();
  prepareRestoration(titleSaved);
  terminalTaken.store(true);
  watchInterrupt();
  watchHangUp();
  watchContinue();
  if (titleSaved) {
    ::refresh();
    writeToTerminal(TITLE_SAVE);
  }
}

CursesTerminal::~CursesTerminal() {
  if (terminalTaken.exchange(false)) {
    endwin();
    if (takesTitleSequence()) {
      writeToTerminal(TITLE_RESTORE);
    }
  }
  restoreSignals();
  delscreen(terminalScreen);
  terminalScreen = nullptr;
}

int CursesTerminal::height() const {
  return LINES;
}

int CursesTerminal::width() const {
  return COLS;
}

RawInput CursesTerminal::read() {
  RawInput input;
  wint_t code = 0;
  const int got = get_wch(&code);
  if (got == KEY_CODE_YES && code == KEY_MOUSE) {
    MEVENT event{};
    input.kind = RawInput::Kind::MOUSE;
    if (getmouse(&event) == OK) {
      input.wheelUp = (event.bstate & BUTTON4_PRESSED) != 0;
      input.wheelDown = (event.bstate & BUTTON5_PRESSED) != 0;
      input.press = (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) != 0;
      input.row = event.y;
      input.column = event.x;
    }
    return input;
  }
  if (got == KEY_CODE_YES) {
    const char* name = keyname(static_cast<int>(code));
    input.kind = RawInput::Kind::FUNCTION_KEY;
    input.name = name == nullptr ? std::string_view{} : std::string_view(name);
    return input;
  }
  if (got == OK) {
    input.kind = RawInput::Kind::CHARACTER;
    input.code = static_cast<char32_t>(code);
  }
  return input;
}

bool CursesTerminal::wait(int timeoutMs, int otherFd) const {
  std::array<pollfd, 2> watched = {{{STDIN_FILENO, POLLIN, 0}, {otherFd, POLLIN, 0}}};
  const int ready = ::poll(watched.data(), otherFd >= 0 ? 2 : 1, timeoutMs);
  if (ready < 0) {
    return errno == EINTR;
  }
  return (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void CursesTerminal::drawRow(int row, const TerminalCell* cells, int width) {
  int last = width - 1;
  while (last >= 0 && cells[last] == TerminalCell{}) {
    --last;
  }
  move(row, 0);
  for (int column = 0; column <= last; ++column) {
    const TerminalCell& cell = cells[column];
    const attr_t attributes = attributesOf(cell.look);
    const short pair = pairOf(cell.look, colours_);
    // The terminal's line characters where the look is the default (the
    // boxes of both programs); the character itself otherwise.
    const cchar_t* line = lineDrawing(cell.character);
    if (line != nullptr && cell.look == CellLook{}) {
      mvadd_wch(row, column, line);
      continue;
    }
    const wchar_t text[2] = {static_cast<wchar_t>(cell.character), L'\0'};
    cchar_t shown{};
    setcchar(&shown, text, attributes, pair, nullptr);
    mvadd_wch(row, column, &shown);
  }
  if (last + 1 < width) {
    move(row, last + 1);
    clrtoeol();
  }
}

void CursesTerminal::placeCursor(int row, int column) {
  curs_set(row >= 0 ? 1 : 0);
  if (row >= 0) {
    move(row, column);
  }
}

void CursesTerminal::beep() {
  ::beep();
}

void CursesTerminal::refresh() {
  ::refresh();
}

void CursesTerminal::redrawAll() {
  clearok(curscr, TRUE);
}

void CursesTerminal::resume() {
  // Leaving and taking up the curses mode again sets the terminal's modes,
  // the keypad, the mouse and the alternate screen as they were.
  endwin();
  ::refresh();
  clearok(curscr, TRUE);
}

bool CursesTerminal::takesTitles() {
  return takesTitleSequence();
}

void CursesTerminal::setTitle(const std::string& title) {
  const std::string shown = printableUtf8(title);
  std::string sequence;
  if (hasPlainCapability("tsl") && hasPlainCapability("fsl")) {
    sequence = std::string(tigetstr("tsl")) + shown + tigetstr("fsl");
  } else if (takesTitleSequence()) {
    sequence = "\033]2;" + shown + "\a";
  } else {
    return;
  }
  ::refresh();
  writeToTerminal(sequence);
}

}  // namespace patentes
