/*
 * Runs the 80x25 window in a terminal through curses. open() checks the terminal type, records the
 * old modes and hooks the ending signals before curses starts; the constructor then sets the input
 * modes and arms the restoration. Input flows from readInput() through the decoder to nextKey(),
 * or to the loops of the inactive phase and the error box, which handle resizing and closing
 * themselves. draw() skips window rows that match drawnRows_ as long as drawnValid_ holds. The
 * terminalTaken flag, shared by the destructor and the signal handler, lets just one of them give
 * the terminal back.
 */
#include "console/terminal_frontend.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "console/cp1252.h"
#include "console/screen.h"
#include "console/signals.h"

namespace patentes {

namespace {

constexpr std::string_view CLOSE_HINT = " Ctrl+Q cierra ";
constexpr int ESCAPE_DELAY_MS = 25;
constexpr int CAPTION_ROW = 0;
constexpr int FIRST_WINDOW_ROW = 1;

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
    // A failed write ends the strings but not the function: the old modes are still set below.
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
  // A '%' marks a parameter, which would have to go through tparm() before the string could be
  // written.
  return hasCapability(capability) && std::strchr(tigetstr(capability), '%') == nullptr;
}

void appendCapability(const char* capability) {
  if (!hasCapability(capability)) {
    return;
  }
  const char* value = tigetstr(capability);
  const std::size_t length = std::strlen(value);
  // A string that does not fit whole is left out, since half a control sequence would garble the
  // terminal.
  if (restoration.length + length <= restoration.sequence.size()) {
    std::memcpy(restoration.sequence.data() + restoration.length, value, length);
    restoration.length += length;
  }
}

// Copies the strings ahead of time because the signal handler must not call tigetstr(). They turn
// attributes off, show the cursor, leave keypad mode and leave the alternate screen.
void prepareRestoration() {
  restoration.length = 0;
  for (const char* capability : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    appendCapability(capability);
  }
}

// Whether the terminal type is one that curses can drive full-screen.
bool terminalUsable() {
  int status = 0;
  // With a status pointer, setupterm() reports an unknown type through its result instead of
  // printing a message and ending the process. The entry is loaded just for this test and freed
  // again below; newterm() loads its own.
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK || status != 1) {
    return false;
  }
  const bool usable = hasCapability("cup");
  del_curterm(cur_term);
  return usable;
}

// The C locale knows no characters beyond ASCII: with it the curses library
// could neither show the program's Spanish texts nor take the letters typed.
// Under it, characters are taken as UTF-8, which a terminal of today speaks.
void useUtf8InsteadOfAscii() {
  // This is the name glibc gives the ASCII codeset. The change has to come before newterm(),
  // because curses settles its character handling from the locale when it starts.
  if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

// The full path of the running executable, from the system.
std::string executablePath() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) {
    return "patentes";
  }
  return std::string(path.data(), static_cast<std::size_t>(n));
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

// Returns the code points of UTF-8 `text`, with "?" for malformed bytes.
std::wstring wideFromUtf8(std::string_view text) {
  std::wstring wide;
  while (!text.empty()) {
    std::size_t used = 0;
    const auto code = decodeUtf8(text, used);
    wide.push_back(code ? static_cast<wchar_t>(*code) : L'?');
    text.remove_prefix(std::max<std::size_t>(used, 1));
  }
  return wide;
}

std::wstring wideFromCp1252(std::string_view text) {
  std::wstring wide;
  for (const char c : text) {
    // The cast to unsigned keeps bytes from 0x80 up from turning negative. Each byte gives one
    // wide character, so a position in the text is also a position in the result.
    wide.push_back(static_cast<wchar_t>(displayCharacter(static_cast<std::uint8_t>(c))));
  }
  return wide;
}

}  // namespace

std::unique_ptr<TerminalFrontend> TerminalFrontend::open() {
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
  return std::unique_ptr<TerminalFrontend>(new TerminalFrontend());
}

TerminalFrontend::TerminalFrontend() : view_(LINES, COLS), caption_(executablePath()) {
  // Raw mode hands Ctrl+C and Ctrl+Q over as characters; otherwise the terminal driver would turn
  // the first into SIGINT and could take the second as flow control.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(ESCAPE_DELAY_MS);
  prepareRestoration();
  // Set after the strings are stored, so that a signal handler that finds the flag set also finds
  // them complete.
  terminalTaken.store(true);
  watchInterrupt();
  watchHangUp();
  setTitle(caption_);
}

TerminalFrontend::~TerminalFrontend() {
  if (terminalTaken.exchange(false)) {
    endwin();
  }
  restoreSignals();
  delscreen(terminalScreen);
  terminalScreen = nullptr;
}

void TerminalFrontend::programText(std::string_view text) {
  if (text.find('\a') != std::string_view::npos) {
    beep();
  }
}

void TerminalFrontend::show(const Screen& screen) {
  // Keeps a pointer, not a copy: later scrolls and resizes read the screen again, so it must
  // outlive them or be replaced by another show().
  screen_ = &screen;
  view_.follow(screen.cursorRow(), screen.cursorColumn());
  draw();
}

std::optional<Key> TerminalFrontend::pollKey() {
  return nextKey(false);
}

Key TerminalFrontend::waitKey(const Screen& screen) {
  show(screen);
  // The dereference holds because nextKey() returns nullopt only when `wait` is false.
  return *nextKey(true);
}

std::optional<Key> TerminalFrontend::nextKey(bool wait) {
  for (;;) {
    // Both flags are looked at again on each pass, since a signal is one of the things that end
    // the wait below. A hang-up goes first, so a pending break cannot hide it.
    if (hangUpSeen()) {
      return Key::closed();
    }
    if (takeInterrupt()) {
      return Key::brk();
    }
    const auto input = readInput();
    if (!input) {
      if (!wait) {
        return std::nullopt;
      }
      if (!waitForInput()) {
        return Key::closed();
      }
      continue;
    }
    switch (input->kind) {
      case TerminalInput::Kind::KEY:
        return input->key;
      case TerminalInput::Kind::CLOSE:
        return Key::closed();
      case TerminalInput::Kind::SCROLL:
        view_.move(input->move);
        draw();
        break;
      case TerminalInput::Kind::RESIZE:
        resize();
        break;
      case TerminalInput::Kind::NOTHING:
        break;
    }
  }
}

std::optional<TerminalInput> TerminalFrontend::readInput() {
  wint_t code = 0;
  const int got = get_wch(&code);
  if (got == KEY_CODE_YES) {
    // The decoder gets the key's name and not its number, because curses numbers extended keys,
    // such as arrows with Ctrl, at run time.
    const char* name = keyname(static_cast<int>(code));
    return decoder_.functionKey(name == nullptr ? std::string_view{} : std::string_view(name));
  }
  if (got == OK) {
    return decoder_.character(static_cast<char32_t>(code));
  }
  return std::nullopt;
}

bool TerminalFrontend::waitForInput() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, -1);
  if (ready < 0) {
    // A signal counts as a wake-up and not as a failure: the caller loops and looks at the signal
    // flags and at curses again.
    return errno == EINTR;
  }
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void TerminalFrontend::resize() {
  view_.resize(LINES, COLS);
  // In the inactive phase the view stays where the user scrolled it, as far as the new size
  // allows, instead of jumping back to the cursor.
  if (screen_ != nullptr && active_) {
    view_.follow(screen_->cursorRow(), screen_->cursorColumn());
  }
  clearok(curscr, TRUE);
  drawnValid_ = false;
  draw();
}

void TerminalFrontend::draw() {
  if (!drawnValid_) {
    drawCaption();
  }
  drawWindow();
  placeCursor();
  refresh();
  drawnValid_ = true;
}

void TerminalFrontend::drawCaption() {
  const int width = std::min(COLS, SCREEN_COLUMNS);
  std::wstring bar = wideFromUtf8(active_ ? caption_ : "(Inactive " + caption_ + ")");
  bar.insert(bar.begin(), L' ');
  const std::wstring hint = wideFromUtf8(CLOSE_HINT);
  const auto barWidth = static_cast<std::size_t>(std::max(width, 0));
  // The hint is 15 cells, so a bar of 80 leaves 65 for the blank and the path, which is padded or
  // loses its end. At 15 cells or fewer the hint is dropped.
  if (barWidth > hint.size()) {
    bar.resize(barWidth - hint.size(), L' ');
    bar += hint;
  } else {
    bar.resize(barWidth, L' ');
  }
  move(CAPTION_ROW, 0);
  clrtoeol();
  attron(A_REVERSE);
  mvaddnwstr(CAPTION_ROW, 0, bar.c_str(), width);
  attroff(A_REVERSE);
}

// Draws the shown part of the window, skipping the rows that the terminal
// already shows as they are.
void TerminalFrontend::drawWindow() {
  for (int row = FIRST_WINDOW_ROW; row < LINES; ++row) {
    const int shown = row - FIRST_WINDOW_ROW;
    if (screen_ == nullptr || shown >= view_.height()) {
      if (!drawnValid_) {
        move(row, 0);
        clrtoeol();
      }
      continue;
    }
    const std::string_view bytes = screen_->row(view_.top() + shown)
                                       .substr(static_cast<std::size_t>(view_.left()),
                                               static_cast<std::size_t>(view_.width()));
    auto& drawn = drawnRows_[static_cast<std::size_t>(shown)];
    // drawnRows_ holds the shown slice from index 0, not the window's full row, so after a scroll
    // the comparison still tells what the terminal row displays.
    if (drawnValid_ && std::equal(bytes.begin(), bytes.end(), drawn.begin())) {
      continue;
    }
    std::copy(bytes.begin(), bytes.end(), drawn.begin());
    const std::wstring cells = wideFromCp1252(bytes);
    move(row, 0);
    clrtoeol();
    mvaddnwstr(row, 0, cells.c_str(), static_cast<int>(cells.size()));
  }
}

void TerminalFrontend::placeCursor() {
  const int row = screen_ == nullptr ? 0 : screen_->cursorRow() - view_.top();
  const int column = screen_ == nullptr ? 0 : screen_->cursorColumn() - view_.left();
  const bool visible =
      active_ && row >= 0 && row < view_.height() && column >= 0 && column < view_.width();
  curs_set(visible ? 1 : 0);
  if (visible) {
    // refresh() leaves the terminal's cursor where the last move() put it, so this comes after the
    // text is drawn. With the view's top at 2, window row 24 lands on terminal row 1 + 22 = 23.
    move(FIRST_WINDOW_ROW + row, column);
  }
}

std::optional<TerminalInput> TerminalFrontend::nextInputUnlessClosed() {
  for (;;) {
    if (hangUpSeen()) {
      return std::nullopt;
    }
    if (auto input = readInput()) {
      return input;
    }
    if (!waitForInput()) {
      return std::nullopt;
    }
  }
}

void TerminalFrontend::stayInactive(const Screen& screen) {
  screen_ = &screen;
  active_ = false;
  drawnValid_ = false;
  setTitle("(Inactive " + caption_ + ")");
  draw();
  for (;;) {
    // Takes a pending break and ignores it, as the keys below are ignored.
    takeInterrupt();
    const auto input = nextInputUnlessClosed();
    if (!input) {
      return;
    }
    switch (input->kind) {
      case TerminalInput::Kind::CLOSE:
        return;
      case TerminalInput::Kind::SCROLL:
        view_.move(input->move);
        draw();
        break;
      case TerminalInput::Kind::RESIZE:
        resize();
        break;
      case TerminalInput::Kind::KEY:
      case TerminalInput::Kind::NOTHING:
        break;
    }
  }
}

void TerminalFrontend::showRunError(std::string_view text) {
  drawErrorBox(text);
  for (;;) {
    const auto input = nextInputUnlessClosed();
    if (!input || input->kind == TerminalInput::Kind::CLOSE) {
      return;
    }
    if (input->kind == TerminalInput::Kind::RESIZE) {
      resize();
      drawErrorBox(text);
    }
    if (input->kind == TerminalInput::Kind::KEY && input->key.kind == Key::Kind::CHARACTER) {
      const std::uint8_t code = input->key.code;
      if (code == ENTER_CODE || code == ' ' || code == 0x1B) {
        return;
      }
    }
  }
}

// The box: a frame around a blank line, the text, a blank line and the
// button, centred over the shown part of the window and cut at the
// terminal's right edge.
void TerminalFrontend::drawErrorBox(std::string_view text) {
  const std::wstring message = wideFromCp1252(text);
  const std::wstring button = L"[ OK ]";
  // The six extra cells are the two frame sides and two blanks next to each. A 20-character text
  // gives 26; in a view of 80 the box starts at column 27 and the button at 27 + 10 = 37.
  const int width = static_cast<int>(message.size()) + 6;
  const int height = 6;
  const int top = FIRST_WINDOW_ROW + std::max((view_.height() - height) / 2, 0);
  const int left = std::max((view_.width() - width) / 2, 0);
  const int shownWidth = std::min(width, COLS - left);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < shownWidth; ++column) {
      const bool edgeRow = row == 0 || row == height - 1;
      // Compared with the full width, not the shown one, so a box cut at the terminal's edge has
      // no right side drawn.
      const bool edgeColumn = column == 0 || column == width - 1;
      chtype cell = ' ';
      if (edgeRow && edgeColumn) {
        cell = row == 0 ? (column == 0 ? ACS_ULCORNER : ACS_URCORNER)
                        : (column == 0 ? ACS_LLCORNER : ACS_LRCORNER);
      } else if (edgeRow) {
        cell = ACS_HLINE;
      } else if (edgeColumn) {
        cell = ACS_VLINE;
      }
      mvaddch(top + row, left + column, cell);
    }
  }
  drawClipped(top + 2, left + 3, message);
  attron(A_REVERSE);
  drawClipped(top + 4, left + (width - static_cast<int>(button.size())) / 2, button);
  attroff(A_REVERSE);
  curs_set(0);
  refresh();
  // The box overwrote cells that drawnRows_ still records as window text; without this the next
  // draw would skip those rows and leave parts of the box behind.
  drawnValid_ = false;
}

// Writes `text` from `row`, `column`, cut at the terminal's right edge.
void TerminalFrontend::drawClipped(int row, int column, const std::wstring& text) {
  const int room = std::min(static_cast<int>(text.size()), COLS - column);
  if (room > 0) {
    mvaddnwstr(row, column, text.c_str(), room);
  }
}

void TerminalFrontend::setTitle(const std::string& title) {
  std::string sequence;
  if (hasPlainCapability("tsl") && hasPlainCapability("fsl")) {
    sequence = std::string(tigetstr("tsl")) + title + tigetstr("fsl");
  } else if (takesTitleSequence()) {
    sequence = "\033]2;" + title + "\a";
  } else {
    return;
  }
  // Sends what curses has pending first, because the title is written straight to the descriptor,
  // past curses' own output.
  refresh();
  std::size_t done = 0;
  while (done < sequence.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, sequence.data() + done, sequence.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace patentes
