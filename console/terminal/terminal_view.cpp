/*
 * Keeps the shown part of the window inside its 25 rows and 80 columns. The operations set the
 * size or the top-left cell freely, even past the edges, and then end in clamp(), which pulls the
 * corner back into range.
 */
#include "console/terminal/terminal_view.h"

#include <algorithm>

#include "console/screen.h"

namespace patentes {

void TerminalView::resize(int rows, int columns) {
  rows_ = std::clamp(rows - 1, 0, SCREEN_ROWS);
  columns_ = std::clamp(columns, 0, SCREEN_COLUMNS);
  clamp();
}

void TerminalView::follow(int row, int column) {
  if (rows_ > 0) {
    // The bounds are the tops that keep `row` shown. With 23 rows and top 0, cursor row 24 gives
    // clamp(0, 2, 24), so the top becomes 2.
    top_ = std::clamp(top_, row - rows_ + 1, row);
  }
  if (columns_ > 0) {
    left_ = std::clamp(left_, column - columns_ + 1, column);
  }
  clamp();
}

void TerminalView::move(ViewMove move) {
  const int page = std::max(rows_, 1);
  const int width = std::max(columns_, 1);
  switch (move) {
    case ViewMove::LINE_UP:
      --top_;
      break;
    case ViewMove::LINE_DOWN:
      ++top_;
      break;
    case ViewMove::COLUMN_LEFT:
      --left_;
      break;
    case ViewMove::COLUMN_RIGHT:
      ++left_;
      break;
    case ViewMove::PAGE_UP:
      top_ -= page;
      break;
    case ViewMove::PAGE_DOWN:
      top_ += page;
      break;
    case ViewMove::PAGE_LEFT:
      left_ -= width;
      break;
    case ViewMove::PAGE_RIGHT:
      left_ += width;
      break;
    case ViewMove::TOP:
      top_ = 0;
      break;
    case ViewMove::BOTTOM:
      // Past the end on purpose: clamp() lowers it to SCREEN_ROWS - rows_.
      top_ = SCREEN_ROWS;
      break;
    case ViewMove::LEFT_END:
      left_ = 0;
      break;
    case ViewMove::RIGHT_END:
      left_ = SCREEN_COLUMNS;
      break;
  }
  clamp();
}

void TerminalView::clamp() {
  top_ = std::clamp(top_, 0, SCREEN_ROWS - rows_);
  left_ = std::clamp(left_, 0, SCREEN_COLUMNS - columns_);
}

}  // namespace patentes
