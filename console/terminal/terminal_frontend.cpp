/*
 * Keeps the state of the console window in members and redraws from them. The show methods and
 * their end counterparts change a member and then call draw(), which composes one picture from the
 * whole state and compares it with the last one drawn. Input takes a single path: nextKey() checks
 * the signals, reads through the decoder, acts on scrolling, help and resizing itself, and hands
 * back only real keys. pollKey(), waitKey(), stayInactive() and showRunError() differ only in
 * whether they wait and in which keys end them.
 */
#include "console/terminal/terminal_frontend.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "console/cp1252.h"
#include "console/screen.h"
#include "runtime/signals.h"

namespace patentes {

namespace {

// The full path of the running executable, from the system.
std::string executablePath() {
  std::array<char, 4096> path{};
  // readlink() adds no terminating null, so the string is built from the count it returns. A path
  // longer than 4095 bytes is cut there without an error.
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) {
    return "patentes";
  }
  return std::string(path.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::unique_ptr<TerminalFrontend> TerminalFrontend::open() {
  // Without clicks, the curses library is asked to report only the wheel.
  std::unique_ptr<CursesTerminal> terminal = CursesTerminal::open(false);
  if (terminal == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<TerminalFrontend>(new TerminalFrontend(std::move(terminal)));
}

// The parameter is empty once moved from, so view_ takes its size from terminal_, which must stay
// declared before view_.
TerminalFrontend::TerminalFrontend(std::unique_ptr<CursesTerminal> terminal)
    : terminal_(std::move(terminal)),
      view_(terminal_->height(), terminal_->width()),
      caption_(executablePath()) {
  terminal_->setTitle(caption_);
}

TerminalFrontend::~TerminalFrontend() {
  // Members are destroyed only after this body ends, so the terminal must be released here by
  // hand; otherwise the report would go to the screen that curses is about to leave.
  terminal_.reset();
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
    terminal_->beep();
  }
}

void TerminalFrontend::show(const Screen& screen) {
  // Only the address is kept, and later draws read through it, so the screen must outlive them.
  screen_ = &screen;
  view_.follow(screen.cursorRow(), screen.cursorColumn());
  draw();
}

std::optional<Key> TerminalFrontend::pollKey() {
  return nextKey(false);
}

Key TerminalFrontend::waitKey(const Screen& screen) {
  show(screen);
  // nextKey(true) never returns nullopt, so the result can be dereferenced unchecked.
  return *nextKey(true);
}

void TerminalFrontend::showProgress(std::int64_t stored, std::int64_t asked) {
  // While the program runs without reading keys, nextKey() is not there to notice a continue, so
  // it is checked here before drawing.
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
  // A new notice replaces the one shown and starts the time afresh; the steady clock keeps changes
  // of the system time out of it.
  noticeEnds_ = std::chrono::steady_clock::now() + NOTICE_TIME;
  draw();
}

void TerminalFrontend::showWait(std::string_view text) {
  resumeIfContinued();
  wait_.clear();
  appendUtf8(text, wait_);
  draw();
}

void TerminalFrontend::endWait() {
  wait_.clear();
  draw();
}

void TerminalFrontend::endProgress() {
  progress_.reset();
  draw();
}

// A hang-up is checked before an interrupt, and both before typed input, on each turn of the loop,
// so a signal that ends the wait is seen on the next turn.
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
  const RawInput input = terminal_->read();
  switch (input.kind) {
    case RawInput::Kind::MOUSE:
      return decoder_.mouse(input.wheelUp, input.wheelDown);
    case RawInput::Kind::FUNCTION_KEY:
      return decoder_.functionKey(input.name);
    case RawInput::Kind::CHARACTER:
      return decoder_.character(input.code);
    case RawInput::Kind::NONE:
      break;
  }
  decoder_.idle();
  return std::nullopt;
}

bool TerminalFrontend::waitForInput() {
  int timeout = -1;
  if (!notice_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        noticeEnds_ - std::chrono::steady_clock::now());
    // With 1250 ms left the wait is at most 1250 ms; a time already past, such as -30, becomes 0
    // rather than a negative timeout, which would wait without bound.
    timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    if (timeout == 0) {
      notice_.clear();  // its time is over
      draw();
      // Returning true sends nextKey() round again, and with the notice now empty the next wait
      // has no bound.
      return true;
    }
  }
  return terminal_->wait(timeout);
}

void TerminalFrontend::resumeIfContinued() {
  if (!takeContinue()) {
    return;
  }
  terminal_->resume();
  if (CursesTerminal::takesTitles()) {
    terminal_->setTitle(active_ ? caption_ : "(Inactive " + caption_ + ")");
  }
  // What the terminal shows no longer matches drawn_, so every row must be written, not just those
  // that differ.
  drawnValid_ = false;
  draw();
}

void TerminalFrontend::resize() {
  view_.resize(terminal_->height(), terminal_->width());
  // An inactive window keeps the part the user scrolled to instead of jumping back to the cursor.
  if (screen_ != nullptr && active_) {
    view_.follow(screen_->cursorRow(), screen_->cursorColumn());
  }
  terminal_->redrawAll();
  // This also ends the mutual call with draw(), which calls resize() only while drawnValid_ is
  // true.
  drawnValid_ = false;
  draw();
}

void TerminalFrontend::draw() {
  // The curses library takes a new size when it draws, also while G runs
  // and no key is read: the view then follows it at once.
  if (drawnValid_ &&
      (drawn_.height() != terminal_->height() || drawn_.width() != terminal_->width())) {
    resize();
    return;
  }
  TerminalScene scene;
  scene.height = terminal_->height();
  scene.width = terminal_->width();
  scene.screen = screen_;
  scene.view = view_;
  scene.path = caption_;
  scene.active = active_;
  scene.progress = progress_;
  scene.wait = wait_;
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
  // Drawing rows moves the curses cursor, so it is placed after them and before the refresh.
  terminal_->placeCursor(picture.cursorRow(), picture.cursorColumn());
  terminal_->refresh();
  drawn_ = std::move(picture);
  drawnValid_ = true;
}

void TerminalFrontend::stayInactive(const Screen& screen) {
  screen_ = &screen;
  active_ = false;
  progress_.reset();
  terminal_->setTitle("(Inactive " + caption_ + ")");
  draw();
  for (;;) {
    takeInterrupt();
    // Keys other than the closing one are dropped here; scrolling and help still work because
    // nextKey() handles them itself.
    const Key key = *nextKey(true);
    if (key.kind == Key::Kind::CLOSED) {
      return;
    }
  }
}

void TerminalFrontend::showRunError(std::string_view text) {
  // error_ stays set after the return, so later draws still pass it to the picture and the
  // destructor can write it out.
  error_ = std::string(text);
  progress_.reset();
  draw();
  for (;;) {
    const Key key = *nextKey(true);
    if (key.kind == Key::Kind::CLOSED) {
      return;
    }
    // Other keys, the break key included, leave the box open.
    if (key.kind == Key::Kind::CHARACTER &&
        (key.code == ENTER_CODE || key.code == ' ' || key.code == 0x1B)) {
      return;
    }
  }
}

void TerminalFrontend::drawRow(const TerminalPicture& picture, int row) {
  std::vector<TerminalCell> cells(static_cast<std::size_t>(picture.width()));
  for (int column = 0; column < picture.width(); ++column) {
    const Cell& cell = picture.at(row, column);
    cells[static_cast<std::size_t>(column)] = {cell.character, CellLook{cell.reverse}};
  }
  terminal_->drawRow(row, cells.data(), picture.width());
}

}  // namespace patentes
