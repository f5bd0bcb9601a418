// The explorer's screen: a pure grid of cells, each with its look (lit, dim,
// a colour), composed from the Explorer's state (tools/explorer/explorer.h)
// for a terminal of any size, which tests read row by row and the curses
// adapter draws (console/terminal/curses_terminal.h).
//
// Layout, from 80 by 24 up: the top row (the file, its records, levels and
// keys, and the path to the node shown), the state of the view (up to date,
// what the last commit changed, or old and why), the panes (the node, or the
// journal; the node's 512 bytes beside it with `x`), the message or prompt
// row, and the row of keys. A smaller terminal is told its size and the least
// one. Every text from a file or an input arrives escaped as the tools escape
// it, and a character that does not take exactly one cell is written as its
// bytes, \xhh: no byte of a file reaches the terminal as a control.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/curses_terminal.h"
#include "tools/explorer/explorer.h"

namespace patentes {

class ScreenGrid {
 public:
  ScreenGrid(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // Requires: inside the grid.
  const TerminalCell& at(int row, int column) const {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  const TerminalCell* row(int row) const {
    return &cells_[static_cast<std::size_t>(row * columns_)];
  }
  // Row `row` as UTF-8, blanks at its end dropped.
  std::string rowText(int row) const;

  // Writes `text` (UTF-8; see cellText) from `column` on row `row` with
  // `look`, stopping before column `end` (the grid's width for -1); a text
  // cut there ends in "…". Returns the column after the last cell written.
  int put(int row, int column, std::string_view text, CellLook look = {}, int end = -1);
  // Gives `look` to `width` cells from `column` on row `row`, their
  // characters kept.
  void paint(int row, int column, int width, CellLook look);

  // Where the cursor shows; -1 when hidden.
  int cursorRow = -1;
  int cursorColumn = -1;

 private:
  int rows_;
  int columns_;
  std::vector<TerminalCell> cells_;
};

// `text` (UTF-8) as one code point a cell: every character that does not take
// exactly one cell of a terminal (a control, a malformed byte, a combining
// or wide character: anything outside printable ASCII and U+00A0 to U+02FF)
// written as its bytes, \xhh.
std::u32string cellText(std::string_view text);

// The screen of `explorer` at its size.
ScreenGrid renderExplorer(const Explorer& explorer);

// How many slot rows the node pane shows at the explorer's size (0 when it
// shows none): PgUp and PgDn move by as many.
int slotRowsShown(const Explorer& explorer);

// The slot shown at terminal cell `row`, `column`, if any.
std::optional<std::size_t> slotAtCell(const Explorer& explorer, int row, int column);

// The help's lines, one key a line.
const std::vector<std::string>& explorerHelp();

}  // namespace patentes
