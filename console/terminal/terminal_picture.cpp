/*
 * Builds one frame of terminal output in memory and tells which rows differ between two frames.
 * The constructor sizes the grid, asks placeWindow for one anchor and uses it for the caption, the
 * window and the overlay, so that they shift together. Drawing order decides what is seen: later
 * writes replace earlier cells, so the overlay has to come after the window. Cell writes pass
 * through put, which drops what falls outside the grid, so the drawing methods do no clipping of
 * their own. The caption is laid out apart, as one string that gives up its hints until the path
 * has room.
 */
#include "console/terminal/terminal_picture.h"

#include <algorithm>

#include "console/cp1252.h"

namespace patentes {

namespace {

constexpr std::u32string_view CLOSE_HINT = U"Ctrl+Q cierra";
// While G runs no key is read: the window closes when G has finished.
constexpr std::u32string_view CLOSE_AFTER_G_HINT = U"Ctrl+Q cierra tras G";
constexpr std::u32string_view HELP_HINT = U"F1 ayuda";
constexpr std::u32string_view INACTIVE_OPEN = U"(Inactive ";
constexpr std::u32string_view INACTIVE_CLOSE = U")";
constexpr char32_t ELLIPSIS = U'…';

constexpr char32_t BOX_TOP_LEFT = U'┌';
constexpr char32_t BOX_TOP_RIGHT = U'┐';
constexpr char32_t BOX_BOTTOM_LEFT = U'└';
constexpr char32_t BOX_BOTTOM_RIGHT = U'┘';
constexpr char32_t BOX_HORIZONTAL = U'─';
constexpr char32_t BOX_VERTICAL = U'│';
constexpr std::u32string_view OK_BUTTON = U"[ OK ]";
// Rows from the top: frame, blank, text, blank, button, frame. drawErrorBox puts the text at
// offset 2 and the button at 4 to match, so change them together.
constexpr int ERROR_BOX_HEIGHT = 6;

// The second range takes DEL and C1 together, 0x7F to 0x9F; 0xA0, the next code, passes as
// printable.
bool isControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// Widens each char to one code point without decoding, so the text must be pure ASCII.
std::u32string fromAscii(std::string_view text) {
  return {text.begin(), text.end()};
}

// Arrows for the sides of the window that lie out of view.
std::u32string scrollMarks(const TerminalView& view) {
  std::u32string marks;
  // A view without cells gets no arrows; a height of 0 at top 0 would otherwise pass the test for
  // "↓".
  if (view.height() <= 0 || view.width() <= 0) {
    return marks;
  }
  if (view.top() > 0) {
    marks += U'↑';
  }
  if (view.top() + view.height() < SCREEN_ROWS) {
    marks += U'↓';
  }
  if (view.left() > 0) {
    marks += U'←';
  }
  if (view.left() + view.width() < SCREEN_COLUMNS) {
    marks += U'→';
  }
  return marks;
}

// The right side of the caption: its parts two blanks apart, framed by blanks.
std::u32string joinRight(const std::vector<std::u32string>& parts) {
  std::u32string right;
  for (const auto& part : parts) {
    if (!part.empty()) {
      // The first part kept gets one leading blank and later ones two, so a cleared part leaves no
      // gap: "↓" and "F1 ayuda" give " ↓  F1 ayuda ", 13 cells.
      right += (right.empty() ? U" " : U"  ") + part;
    }
  }
  return right.empty() ? right : right + U' ';
}

// The path, or "(Inactive path)", in at most `room` cells: the path loses its
// front first, so that the program's name stays.
std::u32string captionLeft(const std::u32string& path, bool active, std::size_t room) {
  const std::size_t frame = active ? 0 : INACTIVE_OPEN.size() + INACTIVE_CLOSE.size();
  std::u32string shown = path;
  // The second condition leaves at least one path character after the "…" and keeps the unsigned
  // subtraction below from wrapping. Active, "/usr/bin/prog" in 8 cells: keep is 7 and the result
  // "…in/prog".
  if (frame + shown.size() > room && room > frame + 1) {
    const std::size_t keep = room - frame - 1;
    shown = ELLIPSIS + shown.substr(shown.size() - keep);
  }
  std::u32string left =
      active ? shown : std::u32string(INACTIVE_OPEN) + shown + std::u32string(INACTIVE_CLOSE);
  // Applies when the room is too small for the shortening above; the end is cut instead, so an
  // inactive caption in 5 cells reads "(Inac".
  if (left.size() > room) {
    left.resize(room);
  }
  return left;
}

}  // namespace

WindowPlace placeWindow(int rows, int columns, const TerminalView& view) {
  WindowPlace place;
  // The 1 counts the caption row, so caption and view are centred as one block. A view of 25 by 80
  // in a terminal of 40 by 100 gives captionRow 7, firstRow 8 and left 10.
  place.captionRow = std::max((rows - (view.height() + 1)) / 2, 0);
  place.firstRow = place.captionRow + 1;
  place.left = std::max((columns - view.width()) / 2, 0);
  return place;
}

std::u32string printableCodePoints(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    std::size_t used = 0;
    const auto code = decodeUtf8(text, used);
    out.push_back(code && !isControl(*code) ? *code : U'?');
    // At least one byte goes on each pass, so the loop ends even if the decoder reports 0 bytes
    // used.
    text.remove_prefix(std::max<std::size_t>(used, 1));
  }
  return out;
}

std::string printableUtf8(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t used = 0;
    const auto code = decodeUtf8(text, used);
    const std::size_t length = std::max<std::size_t>(used, 1);
    if (code && !isControl(*code)) {
      out.append(text.substr(0, length));
    } else {
      out.push_back('?');
    }
    text.remove_prefix(length);
  }
  return out;
}

std::u32string captionText(const TerminalScene& scene, int width) {
  const auto cells = static_cast<std::size_t>(std::max(width, 0));
  const std::u32string path = printableCodePoints(scene.path);
  const std::size_t frame = scene.active ? 0 : INACTIVE_OPEN.size() + INACTIVE_CLOSE.size();
  // The left side's least room before the hints give way to it: the frame
  // and the path, or the program's name after "…".
  const std::size_t slash = path.rfind(U'/');
  // Counts from the last slash, whose cell stands for the "…": "/opt/patentes" has 13 characters
  // and its last slash at 4, which gives 9. A path without a slash counts whole.
  const std::size_t nameCells = slash == std::u32string::npos ? path.size() : path.size() - slash;
  const std::size_t least = frame + std::min(path.size(), nameCells);
  // The right side's parts; the help hint gives way first, then the arrows,
  // then the close hint.
  // While G waits, the caption says for what; closing the window then gives
  // the wait up at once.
  std::u32string progress = !scene.wait.empty() ? printableCodePoints(scene.wait)
                            : scene.progress    ? fromAscii(progressText(*scene.progress))
                                                : printableCodePoints(scene.notice);
  std::u32string marks = scrollMarks(scene.view);
  std::u32string help(HELP_HINT);
  std::u32string close(scene.progress && scene.wait.empty() ? CLOSE_AFTER_G_HINT : CLOSE_HINT);
  // Both lambdas read the parts anew at each call, so room() grows as soon as the loop below
  // clears one. With just the two usual hints right() takes 25 cells, and a bar of 80 leaves 80 -
  // 27 = 53.
  const auto right = [&] { return joinRight({progress, marks, help, close}); };
  const auto room = [&] {
    const std::size_t used = 2 + right().size();  // a blank before, one more after
    return cells > used ? cells - used : 0;
  };
  // The room is tested before each removal, so no more is dropped than needed. The progress text
  // is not in the list: it stays even when the path is left no room.
  for (std::u32string* part : {&help, &marks, &close}) {
    if (room() >= least) {
      break;
    }
    part->clear();
  }
  std::u32string bar(1, U' ');
  bar += captionLeft(path, scene.active, room());
  // Normally pads, to set the right side flush with the bar's end. If the right side fills the
  // bar, this removes even the leading blank, and the last resize cuts the excess.
  bar.resize(cells > right().size() ? cells - right().size() : 0, U' ');
  bar += right();
  bar.resize(cells, U' ');
  return bar;
}

// The lines are built on the first call and kept, so the returned reference stays valid between
// calls.
const std::vector<std::u32string>& helpLines() {
  static const std::vector<std::u32string> lines = {
      U"Teclas de la ventana",
      U"",
      U"Flechas                       una fila o una columna en esa dirección",
      U"RePág, AvPág                  una página arriba o abajo",
      U"Ctrl+Arriba, Ctrl+Abajo       una página arriba o abajo",
      U"Ctrl+Izquierda, Ctrl+Derecha  una página a la izquierda o a la derecha",
      U"Ctrl+RePág, Ctrl+AvPág        una página a la izquierda o a la derecha",
      U"Inicio, Fin                   al borde izquierdo o derecho",
      U"Ctrl+Inicio, Ctrl+Fin         arriba o abajo del todo",
      U"Rueda del ratón               una fila arriba o abajo",
      U"Ctrl+C                        interrumpe el programa",
      U"Ctrl+Q                        cierra la ventana y termina el programa",
      U"",
      U"Mientras G incorpora patentes no se lee ninguna tecla: Ctrl+C, Ctrl+Q",
      U"y el cierre de la ventana surten efecto cuando G ha terminado.",
      U"Tras T o Ctrl+C la ventana queda inactiva: ya no lee teclas y Ctrl+Q",
      U"la cierra.",
      U"",
      U"Pulse cualquier tecla para volver.",
  };
  return lines;
}

// Negative sizes become 0 before the cast, which would turn them into a huge cell count. cells_ is
// sized from rows_ and columns_, so those must stay declared before it.
TerminalPicture::TerminalPicture(const TerminalScene& scene)
    : rows_(std::max(scene.height, 0)),
      columns_(std::max(scene.width, 0)),
      cells_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_)) {
  const WindowPlace place = placeWindow(rows_, columns_, scene.view);
  putText(place.captionRow, place.left, captionText(scene, scene.view.width()), true);
  drawWindow(scene, place);
  if (scene.help) {
    drawHelp(scene, place);
  } else if (scene.error) {
    drawErrorBox(scene, place, *scene.error);
  }
}

bool TerminalPicture::sameRow(const TerminalPicture& other, int row) const {
  const auto begin = cells_.begin() + row * columns_;
  return std::equal(begin, begin + columns_, other.cells_.begin() + row * columns_);
}

void TerminalPicture::put(int row, int column, char32_t character, bool reverse) {
  // cell() checks nothing: a column past the edge would land in the next row of the flat vector.
  if (row >= 0 && row < rows_ && column >= 0 && column < columns_) {
    cell(row, column) = {character, reverse};
  }
}

void TerminalPicture::putText(int row, int column, std::u32string_view text, bool reverse) {
  for (const char32_t c : text) {
    put(row, column++, c, reverse);
  }
}

void TerminalPicture::drawWindow(const TerminalScene& scene, const WindowPlace& place) {
  const TerminalView& view = scene.view;
  // Leaving here also keeps the cursor at -1, hidden.
  if (scene.screen == nullptr) {
    return;
  }
  for (int row = 0; row < view.height(); ++row) {
    for (int column = 0; column < view.width(); ++column) {
      put(place.firstRow + row, place.left + column,
          displayCharacter(scene.screen->at(view.top() + row, view.left() + column)));
    }
  }
  const int row = scene.screen->cursorRow() - view.top();
  const int column = scene.screen->cursorColumn() - view.left();
  if (scene.active && !scene.help && !scene.error && row >= 0 && row < view.height() &&
      column >= 0 && column < view.width()) {
    cursorRow_ = place.firstRow + row;
    cursorColumn_ = place.left + column;
  }
}

// A frame of `height` by `width` with blanks inside, cut at the terminal's
// edges.
void TerminalPicture::drawBox(int top, int left, int height, int width) {
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const bool edgeRow = row == 0 || row == height - 1;
      const bool edgeColumn = column == 0 || column == width - 1;
      char32_t c = U' ';
      if (edgeRow && edgeColumn) {
        c = row == 0 ? (column == 0 ? BOX_TOP_LEFT : BOX_TOP_RIGHT)
                     : (column == 0 ? BOX_BOTTOM_LEFT : BOX_BOTTOM_RIGHT);
      } else if (edgeRow) {
        c = BOX_HORIZONTAL;
      } else if (edgeColumn) {
        c = BOX_VERTICAL;
      }
      put(top + row, left + column, c);
    }
  }
}

// The help: a frame around its lines, centred over the shown part of the
// window.
void TerminalPicture::drawHelp(const TerminalScene& scene, const WindowPlace& place) {
  const auto& lines = helpLines();
  int longest = 0;
  for (const auto& line : lines) {
    longest = std::max(longest, static_cast<int>(line.size()));
  }
  // Two cells on each side, frame and blank. The longest line has 70 characters and there are 19
  // lines, so the box is 74 by 21 and starts 2 rows and 3 columns into a full 80x25 view.
  const int width = longest + 4;
  const int height = static_cast<int>(lines.size()) + 2;
  const int top = place.firstRow + std::max((scene.view.height() - height) / 2, 0);
  const int left = place.left + std::max((scene.view.width() - width) / 2, 0);
  drawBox(top, left, height, width);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    putText(top + 1 + static_cast<int>(i), left + 2, lines[i]);
  }
}

// The box: a frame around a blank line, the text, a blank line and the
// button, centred over the shown part of the window.
void TerminalPicture::drawErrorBox(const TerminalScene& scene, const WindowPlace& place,
                                   std::string_view text) {
  std::u32string message;
  for (const char c : text) {
    // Each Windows-1252 byte is one character, so the message's size is its width in cells. The
    // cast keeps bytes from 0x80 up from turning negative where char is signed.
    message.push_back(displayCharacter(static_cast<std::uint8_t>(c)));
  }
  const int width = static_cast<int>(message.size()) + 6;
  const int top = place.firstRow + std::max((scene.view.height() - ERROR_BOX_HEIGHT) / 2, 0);
  const int left = place.left + std::max((scene.view.width() - width) / 2, 0);
  drawBox(top, left, ERROR_BOX_HEIGHT, width);
  putText(top + 2, left + 3, message);
  putText(top + 4, left + (width - static_cast<int>(OK_BUTTON.size())) / 2, OK_BUTTON, true);
}

std::vector<int> changedRows(const TerminalPicture& before, const TerminalPicture& after) {
  std::vector<int> rows;
  const bool sameSize = before.height() == after.height() && before.width() == after.width();
  for (int row = 0; row < after.height(); ++row) {
    // The size test must come first: sameRow indexes both grids with one picture's width. A
    // default-constructed `before` is 0 by 0, so a first picture of any other size reports all its
    // rows.
    if (!sameSize || !before.sameRow(after, row)) {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace patentes
