// Screen: the console window's text buffer, 80 columns by 25 rows of
// Windows-1252 characters with a cursor. A pure model: the front ends show it,
// and tests read it row by row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace patentes {

// The window's size.
inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;

class Screen {
 public:
  // A blank screen with the cursor at the top left.
  Screen();

  // Blanks every cell and puts the cursor at the top left.
  void clear();

  // Writes one character at the cursor. CR starts a new line, Backspace moves
  // one column back and blanks that cell, other control characters (LF and
  // BEL among them) show nothing; the front ends ring the bell for BEL. A
  // character written into column 80 moves the cursor to the start of the
  // next row.
  void put(std::uint8_t c);

  // Moves the cursor one cell back and blanks that cell, as the line input
  // does for Backspace: from column 0 to the last column of the row above
  // (nothing on the first row).
  void eraseBack();

  // Writes each character of `text` as put() does.
  void write(std::string_view text);

  // Moves the cursor to the start of the next row, scrolling the buffer up by
  // one line when it is on the last row.
  void newLine();

  // Returns the character at `row`, `column` (both from 0).
  std::uint8_t at(int row, int column) const {
    return static_cast<std::uint8_t>(cells_[row][column]);
  }

  // Returns row `row` as 80 Windows-1252 characters.
  std::string_view row(int row) const;

  // Returns row `row` without its trailing blanks.
  std::string rowText(int row) const;

  // Where the cursor is: its row and column in the window.
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }

  // How many lines have scrolled off the top since the screen was made.
  unsigned scrolled() const { return scrolled_; }

 private:
  std::array<std::array<char, SCREEN_COLUMNS>, SCREEN_ROWS> cells_;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  unsigned scrolled_ = 0;
};

}  // namespace patentes
