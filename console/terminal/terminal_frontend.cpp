#include "console/terminal/terminal_frontend.h"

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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

#include "console/cp1252.h"
#include "console/screen.h"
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
// could neither show the program's Spanish texts nor take the letters typed.
// Under it, characters are taken as UTF-8, which a terminal of today speaks.
void useUtf8InsteadOfAscii() {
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

// Draws row `row` of `picture`, the box's lines in the terminal's own line
// drawing characters.
void drawRow(const TerminalPicture& picture, int row) {
  int last = picture.width() - 1;
  while (last >= 0 && picture.at(row, last) == Cell{}) {
    --last;
  }
  move(row, 0);
  for (int column = 0; column <= last; ++column) {
    const Cell& cell = picture.at(row, column);
    if (const cchar_t* line = lineDrawing(cell.character)) {
      mvadd_wch(row, column, line);
      continue;
    }
    const wchar_t text[2] = {static_cast<wchar_t>(cell.character), L'\0'};
    cchar_t shown{};
    setcchar(&shown, text, cell.reverse ? A_REVERSE : A_NORMAL, 0, nullptr);
    mvadd_wch(row, column, &shown);
  }
  if (last + 1 < picture.width()) {
    move(row, last + 1);
    clrtoeol();
  }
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
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(ESCAPE_DELAY_MS);
  mouseinterval(0);
  mousemask(BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
  const bool titleSaved = takesTitleSequence();
  prepareRestoration(titleSaved);
  terminalTaken.store(true);
  watchInterrupt();
  watchHangUp();
  watchContinue();
  if (titleSaved) {
    refresh();
    writeToTerminal(TITLE_SAVE);
  }
  setTitle(caption_);
}

TerminalFrontend::~TerminalFrontend() {
  if (terminalTaken.exchange(false)) {
    endwin();
    if (takesTitleSequence()) {
      writeToTerminal(TITLE_RESTORE);
    }
  }
  restoreSignals();
  delscreen(terminalScreen);
  terminalScreen = nullptr;
  if (error_) {
    std::string line;
    appendUtf8(*error_, line);
    line.push_back('\n');
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
}

void TerminalFrontend::programText(std::string_view text) {
  if (text.find('\a') != std::string_view::npos) {
    beep();
  }
}

void TerminalFrontend::show(const Screen& screen) {
  screen_ = &screen;
  view_.follow(screen.cursorRow(), screen.cursorColumn());
  draw();
}

std::optional<Key> TerminalFrontend::pollKey() {
  return nextKey(false);
}

Key TerminalFrontend::waitKey(const Screen& screen) {
  show(screen);
  return *nextKey(true);
}

void TerminalFrontend::showProgress(std::int64_t stored, std::int64_t asked) {
  resumeIfContinued();
  progress_ = Progress{stored, asked};
  draw();
}

namespace {
constexpr auto NOTICE_TIME = std::chrono::seconds(5);
}  // namespace

void TerminalFrontend::showNotice(std::string_view text) {
  notice_.clear();
  appendUtf8(text, notice_);
  noticeEnds_ = std::chrono::steady_clock::now() + NOTICE_TIME;
  draw();
}

void TerminalFrontend::endProgress() {
  progress_.reset();
  draw();
}

std::optional<Key> TerminalFrontend::nextKey(bool wait) {
  for (;;) {
    resumeIfContinued();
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
    if (input->kind == TerminalInput::Kind::RESIZE) {
      resize();
      continue;
    }
    if (input->kind == TerminalInput::Kind::CLOSE) {
      return Key::closed();
    }
    if (help_) {
      // Any key takes the help away, and means nothing else.
      if (input->kind != TerminalInput::Kind::NOTHING) {
        help_ = false;
        draw();
      }
      continue;
    }
    switch (input->kind) {
      case TerminalInput::Kind::KEY:
        return input->key;
      case TerminalInput::Kind::SCROLL:
        view_.move(input->move);
        draw();
        break;
      case TerminalInput::Kind::HELP:
        help_ = true;
        draw();
        break;
      default:
        break;
    }
  }
}

std::optional<TerminalInput> TerminalFrontend::readInput() {
  wint_t code = 0;
  const int got = get_wch(&code);
  if (got == KEY_CODE_YES && code == KEY_MOUSE) {
    MEVENT event{};
    if (getmouse(&event) != OK) {
      return TerminalInput{};
    }
    return decoder_.mouse((event.bstate & BUTTON4_PRESSED) != 0,
                          (event.bstate & BUTTON5_PRESSED) != 0);
  }
  if (got == KEY_CODE_YES) {
    const char* name = keyname(static_cast<int>(code));
    return decoder_.functionKey(name == nullptr ? std::string_view{} : std::string_view(name));
  }
  if (got == OK) {
    return decoder_.character(static_cast<char32_t>(code));
  }
  decoder_.idle();
  return std::nullopt;
}

bool TerminalFrontend::waitForInput() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int timeout = -1;
  if (!notice_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        noticeEnds_ - std::chrono::steady_clock::now());
    timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  }
  const int ready = ::poll(&input, 1, timeout);
  if (ready == 0) {
    notice_.clear();  // its time is over
    draw();
    return true;
  }
  if (ready < 0) {
    return errno == EINTR;
  }
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void TerminalFrontend::resumeIfContinued() {
  if (!takeContinue()) {
    return;
  }
  // Leaving and taking up the curses mode again sets the terminal's modes,
  // the keypad, the mouse and the alternate screen as they were.
  endwin();
  refresh();
  if (takesTitleSequence()) {
    setTitle(active_ ? caption_ : "(Inactive " + caption_ + ")");
  }
  clearok(curscr, TRUE);
  drawnValid_ = false;
  draw();
}

void TerminalFrontend::resize() {
  view_.resize(LINES, COLS);
  if (screen_ != nullptr && active_) {
    view_.follow(screen_->cursorRow(), screen_->cursorColumn());
  }
  clearok(curscr, TRUE);
  drawnValid_ = false;
  draw();
}

void TerminalFrontend::draw() {
  // The curses library takes a new size when it draws, also while G runs
  // and no key is read: the view then follows it at once.
  if (drawnValid_ && (drawn_.height() != LINES || drawn_.width() != COLS)) {
    resize();
    return;
  }
  TerminalScene scene;
  scene.height = LINES;
  scene.width = COLS;
  scene.screen = screen_;
  scene.view = view_;
  scene.path = caption_;
  scene.active = active_;
  scene.progress = progress_;
  scene.notice = notice_;
  scene.help = help_;
  if (error_) {
    scene.error = *error_;
  }
  TerminalPicture picture(scene);
  if (drawnValid_) {
    for (const int row : changedRows(drawn_, picture)) {
      drawRow(picture, row);
    }
  } else {
    for (int row = 0; row < picture.height(); ++row) {
      drawRow(picture, row);
    }
  }
  const bool cursorShown = picture.cursorRow() >= 0;
  curs_set(cursorShown ? 1 : 0);
  if (cursorShown) {
    move(picture.cursorRow(), picture.cursorColumn());
  }
  refresh();
  drawn_ = std::move(picture);
  drawnValid_ = true;
}

void TerminalFrontend::stayInactive(const Screen& screen) {
  screen_ = &screen;
  active_ = false;
  progress_.reset();
  setTitle("(Inactive " + caption_ + ")");
  draw();
  for (;;) {
    takeInterrupt();
    const Key key = *nextKey(true);
    if (key.kind == Key::Kind::CLOSED) {
      return;
    }
  }
}

void TerminalFrontend::showRunError(std::string_view text) {
  error_ = std::string(text);
  progress_.reset();
  draw();
  for (;;) {
    const Key key = *nextKey(true);
    if (key.kind == Key::Kind::CLOSED) {
      return;
    }
    if (key.kind == Key::Kind::CHARACTER &&
        (key.code == ENTER_CODE || key.code == ' ' || key.code == 0x1B)) {
      return;
    }
  }
}

void TerminalFrontend::setTitle(const std::string& title) {
  const std::string shown = printableUtf8(title);
  std::string sequence;
  if (hasPlainCapability("tsl") && hasPlainCapability("fsl")) {
    sequence = std::string(tigetstr("tsl")) + shown + tigetstr("fsl");
  } else if (takesTitleSequence()) {
    sequence = "\033]2;" + shown + "\a";
  } else {
    return;
  }
  refresh();
  writeToTerminal(sequence);
}

}  // namespace patentes
