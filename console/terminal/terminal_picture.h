// TerminalPicture: what the terminal front end shows, composed cell by cell
// from the window, the part of it in view and the overlays, without touching
// the terminal. Pure: the curses adapter (console/terminal/terminal_frontend.cpp) draws
// a picture and, after a change, only the rows that differ from the last one.
//
// Layout: the window's shown part sits centred in the terminal, with the
// caption row right above it; a terminal of 80 by 26 or less starts both at
// its top-left corner. The caption row holds the executable's path (cut at
// its front with "…" when it is too long) and on its right, as room allows,
// G's progress, arrows for the parts of the window scrolled out of view, the
// help key's hint and the close key's hint. Overlays, drawn over the window:
// the help and the run-time error box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/progress.h"
#include "console/screen.h"
#include "console/terminal/terminal_view.h"

namespace patentes {

// Everything the terminal shows at one moment.
struct TerminalScene {
  int height = 0;                  // the terminal's rows
  int width = 0;                   // the terminal's columns
  const Screen* screen = nullptr;  // the window, or none yet
  TerminalView view{0, 0};
  std::string_view path;  // the executable's path, UTF-8
  bool active = true;     // false in the inactive phase
  std::optional<Progress> progress;
  std::string_view wait;                  // UTF-8: what G waits for, in place of its progress
  std::string_view notice;                // UTF-8, shown in the caption; empty for none
  bool help = false;                      // the help overlay is shown
  std::optional<std::string_view> error;  // the error box's report, Windows-1252
};

// One terminal cell.
struct Cell {
  char32_t character = U' ';
  bool reverse = false;
  bool operator==(const Cell&) const = default;
};

// Where the window's shown part and its caption sit in a terminal.
struct WindowPlace {
  int captionRow = 0;
  int firstRow = 1;  // the terminal row of the view's first window row
  int left = 0;      // the terminal column of the view's first window column
};

// Returns where the caption and the view of `view` sit in a terminal of
// `rows` by `columns`: centred, or at the top left where there is no room.
WindowPlace placeWindow(int rows, int columns, const TerminalView& view);

// Returns the caption row's text for a bar of `width` cells, blanks included.
std::u32string captionText(const TerminalScene& scene, int width);

// Returns `text` (UTF-8) as code points, with "?" for every control character
// (C0, DEL and C1) and every malformed byte.
std::u32string printableCodePoints(std::string_view text);

// Returns `text` (UTF-8) with every control character and malformed byte
// replaced by "?": safe inside a terminal's control sequence.
std::string printableUtf8(std::string_view text);

// The help overlay's lines.
const std::vector<std::u32string>& helpLines();

class TerminalPicture {
 public:
  // Composes the picture of `scene`.
  explicit TerminalPicture(const TerminalScene& scene);
  TerminalPicture() = default;

  // The picture's size, the terminal's, and the cell at `row`, `column`
  // (requires: inside that size).
  int height() const { return rows_; }
  int width() const { return columns_; }
  const Cell& at(int row, int column) const {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  // Whether row `row` shows the same cells in both pictures. Requires: both
  // pictures have the same size.
  bool sameRow(const TerminalPicture& other, int row) const;

  // Where the cursor shows, or -1 for both when it is hidden (the inactive
  // phase, an overlay, or the cursor out of view).
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }

 private:
  Cell& cell(int row, int column) {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  void put(int row, int column, char32_t character, bool reverse = false);
  void putText(int row, int column, std::u32string_view text, bool reverse = false);
  void drawWindow(const TerminalScene& scene, const WindowPlace& place);
  void drawBox(int top, int left, int height, int width);
  void drawHelp(const TerminalScene& scene, const WindowPlace& place);
  void drawErrorBox(const TerminalScene& scene, const WindowPlace& place, std::string_view text);

  int rows_ = 0;
  int columns_ = 0;
  std::vector<Cell> cells_;
  int cursorRow_ = -1;
  int cursorColumn_ = -1;
};

// Returns the rows of `after` that differ from `before`: all of them when the
// two differ in size. Drawing those rows of `after` over `before` gives
// `after`.
std::vector<int> changedRows(const TerminalPicture& before, const TerminalPicture& after);

}  // namespace patentes
