// TerminalView: which part of the 80x25 window a terminal shows. Pure: it
// only keeps the view's size and its top-left cell.
//
// The terminal's first row is the caption; the rows below it show the window
// from `top()` and `left()`. A terminal of at least 80 by 26 shows all of it.
#pragma once

#include <cstdint>

namespace patentes {

// How a scrolling key moves the view over the window.
enum class ViewMove : std::uint8_t {
  LINE_UP,
  LINE_DOWN,
  COLUMN_LEFT,
  COLUMN_RIGHT,
  PAGE_UP,
  PAGE_DOWN,
  PAGE_LEFT,
  PAGE_RIGHT,
  TOP,
  BOTTOM,
  LEFT_END,
  RIGHT_END,
};

class TerminalView {
 public:
  // A view for a terminal of `rows` by `columns`, caption row included.
  TerminalView(int rows, int columns) { resize(rows, columns); }

  // The terminal now has `rows` by `columns`; the view keeps its place as far
  // as the new size allows.
  void resize(int rows, int columns);

  // Moves the view by the least that brings window cell `row`, `column` into
  // it.
  void follow(int row, int column);

  // Moves the view as a scrolling key asks, never past the window's edges.
  void move(ViewMove move);

  // The window's first shown row and column.
  int top() const { return top_; }
  int left() const { return left_; }
  // How many window rows and columns are shown (at most 25 and 80).
  int height() const { return rows_; }
  int width() const { return columns_; }

 private:
  void clamp();

  int rows_ = 0;
  int columns_ = 0;
  int top_ = 0;
  int left_ = 0;
};

}  // namespace patentes
