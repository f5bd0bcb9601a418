/*
 * Keeps the window's text as a fixed grid with a cursor. Text passes from write to put, which
 * stores each character and calls newLine on CR or after the last column; newLine scrolls once the
 * rows run out. The cursor thus stays inside the grid between calls, and the cell writes rely on
 * that.
 */
#include "console/screen.h"

#include <algorithm>

namespace patentes {

namespace {
constexpr std::uint8_t CR = 13;
constexpr std::uint8_t BACKSPACE = 8;
}  // namespace

Screen::Screen() {
  clear();
}

void Screen::clear() {
  for (auto& line : cells_) {
    line.fill(' ');
  }
  // scrolled_ keeps its count across a clear.
  cursorRow_ = 0;
  cursorColumn_ = 0;
}

void Screen::put(std::uint8_t c) {
  switch (c) {
    case CR:
      newLine();
      return;
    case BACKSPACE:
      if (cursorColumn_ > 0) {
        --cursorColumn_;
        cells_[cursorRow_][cursorColumn_] = ' ';
      }
      return;
    default:
      break;
  }
  if (c < 32) {
    return;
  }
  cells_[cursorRow_][cursorColumn_] = static_cast<char>(c);
  if (++cursorColumn_ == SCREEN_COLUMNS) {
    newLine();
  }
}

void Screen::eraseBack() {
  if (cursorColumn_ > 0) {
    --cursorColumn_;
  } else if (cursorRow_ > 0) {
    // Unlike Backspace in put, this crosses to the row above, so typing that wrapped can be
    // erased.
    --cursorRow_;
    cursorColumn_ = SCREEN_COLUMNS - 1;
  } else {
    return;
  }
  cells_[cursorRow_][cursorColumn_] = ' ';
}

void Screen::write(std::string_view text) {
  for (const char c : text) {
    put(static_cast<std::uint8_t>(c));
  }
}

void Screen::newLine() {
  cursorColumn_ = 0;
  if (cursorRow_ + 1 < SCREEN_ROWS) {
    ++cursorRow_;
    return;
  }
  // Rows 1 to 24 move onto 0 to 23; the last row keeps its old text until blanked.
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(' ');
  ++scrolled_;
}

std::string_view Screen::row(int row) const {
  return {cells_[row].data(), SCREEN_COLUMNS};
}

std::string Screen::rowText(int row) const {
  std::string_view text = this->row(row);
  // An all-blank row gives npos and so an empty string.
  const auto last = text.find_last_not_of(' ');
  return std::string(last == std::string_view::npos ? std::string_view{}
                                                    : text.substr(0, last + 1));
}

}  // namespace patentes
