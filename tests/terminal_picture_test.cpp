// The terminal's picture, composed without a terminal: the caption row, the
// window's place, the overlays, and the rows that a redraw writes.
#include "console/terminal/terminal_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "console/terminal/key_decoder.h"
#include "console/terminal/terminal_view.h"

namespace patentes {
namespace {

// At 58 characters it is too long for an 80-column caption with its hints, so the captions that
// use it have to cut its front.
const std::string LONG_PATH = "/home/usuario/proyectos/indices/compilado/release/patentes";

// Encodes code points up to U+FFFF in one to three bytes, enough for the arrows, the ellipsis and
// the box lines: U+2026 becomes E2 80 A6. A higher code point would need a fourth byte and must
// not be passed.
std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Builds an active scene with no overlay unless the test sets one afterwards. The scene keeps the
// pointer to `screen`, so the screen must outlive it; with a null screen the view stays where it
// starts.
TerminalScene sceneOf(int rows, int columns, const Screen* screen, std::string_view path) {
  TerminalScene scene;
  scene.height = rows;
  scene.width = columns;
  scene.screen = screen;
  scene.view = TerminalView(rows, columns);
  if (screen != nullptr) {
    scene.view.follow(screen->cursorRow(), screen->cursorColumn());
  }
  scene.path = path;
  return scene;
}

// The caption is as wide as the view, not as the terminal, which can be wider.
std::string caption(const TerminalScene& scene) {
  return utf8(captionText(scene, scene.view.width()));
}

std::string rowText(const TerminalPicture& picture, int row) {
  std::u32string text;
  for (int column = 0; column < picture.width(); ++column) {
    text.push_back(picture.at(row, column).character);
  }
  // Trailing blanks go before the encoding. On a blank row find_last_not_of returns npos, and npos
  // + 1 wraps to 0, which gives an empty string.
  return utf8(text.substr(0, text.find_last_not_of(U' ') + 1));
}

TEST(TerminalCaption, ThePathLosesItsFrontSoThatTheProgramsNameStays) {
  struct Case {
    int columns;
    bool active;
    std::string expected;
  };
  // The expected texts show what gives way first. At 40 columns everything fits exactly once the
  // path is down to its name; at 30 the F1 hint goes; at 20 the arrows and the close hint go too,
  // and the path takes back the room.
  const std::vector<Case> cases = {
      {80, true,
       " …usuario/proyectos/indices/compilado/release/patentes  F1 ayuda  Ctrl+Q cierra "},
      {60, true, " …s/compilado/release/patentes  ↓→  F1 ayuda  Ctrl+Q cierra "},
      // The hints give way only where the program's name would not show whole.
      {40, true, " …patentes  ↓→  F1 ayuda  Ctrl+Q cierra "},
      {30, true, " …patentes  ↓→  Ctrl+Q cierra "},
      {20, true, " …/release/patentes "},
      {80, false,
       " (Inactive …yectos/indices/compilado/release/patentes)  F1 ayuda  Ctrl+Q cierra "},
      // The frame of the inactive caption takes no room from the program's name.
      {40, false, " (Inactive …se/patentes)  Ctrl+Q cierra "},
      {30, false, " (Inactive …release/patentes) "},
  };
  for (const Case& c : cases) {
    Screen screen;
    // 26 rows hold the caption and all 25 rows of the window, so the 80-column cases show no
    // arrows. With 20 rows and fewer columns, both the bottom and the right side are out of view.
    TerminalScene scene = sceneOf(c.columns == 80 ? 26 : 20, c.columns, &screen, LONG_PATH);
    scene.active = c.active;
    const std::string bar = caption(scene);
    EXPECT_EQ(bar, c.expected) << c.columns;
    // Counts code points, one per column. The size of `bar` would not do, since an arrow or the
    // ellipsis takes three bytes in UTF-8.
    EXPECT_EQ(captionText(scene, scene.view.width()).size(),
              static_cast<std::size_t>(scene.view.width()));
  }
}

TEST(TerminalCaption, ArrowsShowWhichSidesOfTheWindowAreOutOfView) {
  Screen screen;
  TerminalScene scene = sceneOf(24, 80, &screen, "/p");
  // 24 rows leave 23 for a window of 25, so only the down arrow shows. The 50 spaces push the
  // hints to the right edge: 3 + 50 + 27 columns make 80.
  EXPECT_EQ(caption(scene), " /p" + std::string(50, ' ') + "↓  F1 ayuda  Ctrl+Q cierra ");
  scene.view.move(ViewMove::BOTTOM);
  // The space before the arrow and the two after it rule out a second arrow beside it.
  EXPECT_NE(caption(scene).find(" ↑  F1"), std::string::npos);
  // 14 rows by 40 columns are in view. One step down and one to the right leave something hidden
  // on all four sides.
  scene = sceneOf(15, 40, &screen, "/p");
  scene.view.move(ViewMove::LINE_DOWN);
  scene.view.move(ViewMove::COLUMN_RIGHT);
  EXPECT_NE(caption(scene).find(" ↑↓←→  F1 ayuda"), std::string::npos) << caption(scene);
  scene = sceneOf(26, 80, &screen, "/p");
  // find_first_of compares single bytes, so this asks that no byte of an arrow's encoding occurs.
  // The ellipsis shares the byte E2 with the arrows, so the path must be short enough not to be
  // cut.
  EXPECT_EQ(caption(scene).find_first_of("↑↓←→"), std::string::npos);
}

TEST(TerminalCaption, ControlCharactersAndBadBytesShowAsQuestionMarks) {
  Screen screen;
  // The literal is split after \x01 because the b that follows is a hex digit and would join the
  // escape. The bytes C2 9B are valid UTF-8 for the control character U+009B and count as one
  // question mark, while FF is no valid UTF-8 at all.
  const std::string path =
      "/tmp/a\x01"
      "b\x1b[31m\x7f\xc2\x9b\xff/patentes";
  const TerminalScene scene = sceneOf(26, 80, &screen, path);
  EXPECT_EQ(caption(scene).substr(0, 26), " /tmp/a?b?[31m" + std::string(3, '?') + "/patentes");
  EXPECT_EQ(printableUtf8(path), "/tmp/a?b?[31m" + std::string(3, '?') + "/patentes");
  // Valid sequences of two and three bytes pass through unchanged.
  EXPECT_EQ(printableUtf8("/tmp/año/€"), "/tmp/año/€");
}

// While G runs no key is read, and the close hint says that the window
// closes after it.
TEST(TerminalCaption, GsProgressStaysWhenTheHintsGiveWay) {
  Screen screen;
  TerminalScene scene = sceneOf(26, 80, &screen, LONG_PATH);
  scene.progress = Progress{150000, 2000000};
  // 150000 of 2000000 is 7.5%, shown rounded down as 7%.
  EXPECT_EQ(caption(scene),
            " …o/release/patentes  G: 150000 de 2000000 (7%)  F1 ayuda  Ctrl+Q cierra tras G ");
  scene = sceneOf(15, 40, &screen, LONG_PATH);
  scene.progress = Progress{2000000, 2000000};
  // At 40 columns the progress outlasts the hints and the arrows, and even the program's name
  // loses its first letter.
  EXPECT_EQ(caption(scene), " …atentes  G: 2000000 de 2000000 (100%) ");
}

// A notice takes the progress's place, and gives way like it last.
TEST(TerminalCaption, ANoticeShowsInTheCaptionBesideTheHints) {
  Screen screen;
  TerminalScene scene = sceneOf(26, 80, &screen, "/p/patentes");
  // The tail is a terminal title sequence. Its ESC and BEL each become a question mark, and the
  // printable characters between them stay as text.
  const std::string notice = "Se deshizo una escritura sin terminar\x1b]0;x\x07";
  scene.notice = notice;
  const std::string shown = caption(scene);
  // The help hint is gone: path, notice and close hint take 73 columns, and F1 with its two spaces
  // would make it 83.
  EXPECT_NE(shown.find("Se deshizo una escritura sin terminar?]0;x?  Ctrl+Q cierra "),
            std::string::npos)
      << shown;
}

TEST(TerminalPicture, TheWindowIsCentredInALargeTerminalWithTheCaptionAboveIt) {
  Screen screen;
  screen.write("INDICE");
  struct Case {
    int rows, columns, captionRow, left;
  };
  // The block to centre is 26 rows by 80 columns, caption included, and halves round down: 60 by
  // 200 gives (60 - 26) / 2 = 17 and (200 - 80) / 2 = 60, while 27 by 81 gives 0 and 0. A terminal
  // smaller than the block starts at 0.
  for (const Case& c : {Case{60, 200, 17, 60}, Case{40, 120, 7, 20}, Case{26, 80, 0, 0},
                        Case{24, 80, 0, 0}, Case{15, 40, 0, 0}, Case{27, 81, 0, 0}}) {
    const TerminalScene scene = sceneOf(c.rows, c.columns, &screen, "/p");
    const WindowPlace place = placeWindow(c.rows, c.columns, scene.view);
    EXPECT_EQ(place.captionRow, c.captionRow) << c.rows << "x" << c.columns;
    EXPECT_EQ(place.left, c.left) << c.rows << "x" << c.columns;
    const TerminalPicture picture(scene);
    EXPECT_EQ(rowText(picture, c.captionRow).substr(0, static_cast<std::size_t>(c.left) + 3),
              std::string(static_cast<std::size_t>(c.left), ' ') + " /p");
    EXPECT_TRUE(picture.at(c.captionRow, c.left).reverse);
    EXPECT_EQ(rowText(picture, c.captionRow + 1),
              std::string(static_cast<std::size_t>(c.left), ' ') + "INDICE");
    EXPECT_EQ(picture.cursorRow(), c.captionRow + 1);
    // The cursor stands after the six letters of INDICE.
    EXPECT_EQ(picture.cursorColumn(), c.left + 6);
  }
}

TEST(TerminalPicture, OverlaysHideTheCursorAndSitOverTheShownWindow) {
  Screen screen;
  TerminalScene scene = sceneOf(12, 30, &screen, "/p");
  const std::string report = "Runtime error 003 at 0001:0002.";
  scene.error = report;
  const TerminalPicture box(scene);
  EXPECT_EQ(box.cursorRow(), -1);
  // The report has 31 characters and the terminal 30 columns, so the box runs past the right edge:
  // 3 columns of frame and padding leave room for 27 characters.
  EXPECT_EQ(rowText(box, 5), "│  Runtime error 003 at 0001:0");
  // rfind with position 0 can match only at the start of the row.
  EXPECT_EQ(rowText(box, 3).rfind("┌───", 0), 0u);

  scene = sceneOf(26, 80, &screen, "/p");
  scene.help = true;
  const TerminalPicture help(scene);
  EXPECT_EQ(help.cursorRow(), -1);
  bool titled = false;
  for (int row = 0; row < help.height(); ++row) {
    titled = titled || rowText(help, row).find("Teclas de la ventana") != std::string::npos;
  }
  EXPECT_TRUE(titled);

  // Without any overlay, the inactive phase alone hides the cursor.
  scene.help = false;
  scene.active = false;
  EXPECT_EQ(TerminalPicture(scene).cursorRow(), -1);
}

// Each line of the help that names scrolling keys says what those keys do
// (as the decoder reads them, by their curses names), and the whole help
// shows inside a window of 80 by 25.
TEST(TerminalPicture, TheHelpSaysWhatEachKeyDoesAndShowsWhole) {
  // In each entry names[i] must decode to moves[i], so the two lists keep the same length and
  // order. `says` must match the help text to the letter.
  const struct {
    std::string keys;
    std::vector<std::string_view> names;
    std::vector<ViewMove> moves;
    std::string says;
  } lines[] = {
      {"Flechas",
       {"KEY_UP", "KEY_DOWN", "KEY_LEFT", "KEY_RIGHT"},
       {ViewMove::LINE_UP, ViewMove::LINE_DOWN, ViewMove::COLUMN_LEFT, ViewMove::COLUMN_RIGHT},
       "una fila o una columna en esa dirección"},
      {"RePág, AvPág",
       {"KEY_PPAGE", "KEY_NPAGE"},
       {ViewMove::PAGE_UP, ViewMove::PAGE_DOWN},
       "una página arriba o abajo"},
      {"Ctrl+Arriba, Ctrl+Abajo",
       {"kUP5", "kDN5"},
       {ViewMove::PAGE_UP, ViewMove::PAGE_DOWN},
       "una página arriba o abajo"},
      {"Ctrl+Izquierda, Ctrl+Derecha",
       {"kLFT5", "kRIT5"},
       {ViewMove::PAGE_LEFT, ViewMove::PAGE_RIGHT},
       "una página a la izquierda o a la derecha"},
      {"Ctrl+RePág, Ctrl+AvPág",
       {"kPRV5", "kNXT5"},
       {ViewMove::PAGE_LEFT, ViewMove::PAGE_RIGHT},
       "una página a la izquierda o a la derecha"},
      {"Inicio, Fin",
       {"KEY_HOME", "KEY_END"},
       {ViewMove::LEFT_END, ViewMove::RIGHT_END},
       "al borde izquierdo o derecho"},
      {"Ctrl+Inicio, Ctrl+Fin",
       {"kHOM5", "kEND5"},
       {ViewMove::TOP, ViewMove::BOTTOM},
       "arriba o abajo del todo"},
  };
  std::vector<std::string> help;
  for (const std::u32string& line : helpLines()) {
    help.push_back(utf8(line));
  }
  KeyDecoder decoder;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.keys);
    for (std::size_t i = 0; i < line.names.size(); ++i) {
      const TerminalInput input = decoder.functionKey(line.names[i]);
      EXPECT_EQ(input.kind, TerminalInput::Kind::SCROLL);
      EXPECT_EQ(input.move, line.moves[i]) << line.names[i];
    }
    // The two spaces after the keys make the whole key column match, not just its beginning.
    const auto said = std::find_if(help.begin(), help.end(), [&](const std::string& text) {
      return text.rfind(line.keys + "  ", 0) == 0;
    });
    // Has to stop the test here, since the next line dereferences `said`.
    ASSERT_NE(said, help.end());
    // keys.size() counts bytes, as do the positions in the UTF-8 line, so the accented names cause
    // no shift. The search skips the padding between the two columns.
    EXPECT_EQ(said->substr(said->find_first_not_of(' ', line.keys.size())), line.says);
  }
  // The sentence about G may be broken over several help lines, so the lines are joined with
  // spaces before the search.
  std::string all;
  for (const std::string& line : help) {
    all += line + " ";
  }
  EXPECT_NE(
      all.find("Ctrl+C, Ctrl+Q y el cierre de la ventana surten efecto cuando G ha terminado"),
      std::string::npos)
      << all;

  Screen screen;
  TerminalScene scene = sceneOf(26, 80, &screen, "/p");
  scene.help = true;
  const TerminalPicture picture(scene);
  std::vector<std::string> rows;
  for (int row = 0; row < picture.height(); ++row) {
    rows.push_back(rowText(picture, row));
  }
  EXPECT_EQ(rows[0].find("Teclas"), std::string::npos) << "the caption row stays the caption";
  // The search starts at row 1, below the caption. Requiring the left frame before the text shows
  // that a line starts inside the box and is not cut.
  for (const std::string& line : help) {
    EXPECT_TRUE(std::any_of(rows.begin() + 1, rows.end(), [&](const std::string& row) {
      return row.find("│ " + line) != std::string::npos;
    })) << line;
  }
  // Counts rows that hold the glyph. One top left and one bottom right corner mean that a single
  // box is drawn and that it ends within the picture.
  const auto corner = [&](const char* glyph) {
    return std::count_if(rows.begin() + 1, rows.end(), [&](const std::string& row) {
      return row.find(glyph) != std::string::npos;
    });
  };
  EXPECT_EQ(corner("┌"), 1);
  EXPECT_EQ(corner("┘"), 1);
}

// Drawing only the changed rows over the last picture gives what a full
// redraw gives, through typing, scrolling, the overlays and the inactive
// phase.
TEST(TerminalPicture, AnIncrementalRedrawMatchesAFullOne) {
  Screen screen;
  TerminalScene scene = sceneOf(20, 60, &screen, LONG_PATH);
  // Stands for the real terminal: it starts with the whole first picture and afterwards receives
  // only the rows that changedRows names.
  std::vector<std::vector<Cell>> terminal(20, std::vector<Cell>(60));
  TerminalPicture last(scene);
  for (int row = 0; row < last.height(); ++row) {
    for (int column = 0; column < last.width(); ++column) {
      terminal[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
          last.at(row, column);
    }
  }
  int rowsWritten = 0;
  const auto redraw = [&] {
    const TerminalPicture next(scene);
    for (const int row : changedRows(last, next)) {
      ++rowsWritten;
      for (int column = 0; column < next.width(); ++column) {
        terminal[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
            next.at(row, column);
      }
    }
    // Compares every cell, not just the rows written, so a changed row that changedRows left out
    // shows up as a difference.
    for (int row = 0; row < next.height(); ++row) {
      for (int column = 0; column < next.width(); ++column) {
        ASSERT_EQ(terminal[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)],
                  next.at(row, column))
            << row << "," << column;
      }
    }
    // Must come after the comparison and on each redraw, because the next set of changed rows is
    // relative to what the terminal now holds.
    last = next;
  };
  for (int i = 0; i < 300; ++i) {
    screen.put(static_cast<std::uint8_t>('a' + i % 26));
    // Breaks the line at i = 0, 37, 74 and so on, so the text takes several short rows and both
    // plain typing and line changes are covered.
    if (i % 37 == 0) {
      screen.newLine();
    }
    scene.view.follow(screen.cursorRow(), screen.cursorColumn());
    redraw();
  }
  // Full redraws of 20 rows would write 6000 rows over the 300 steps; the limit is 900, an average
  // of three per step.
  EXPECT_LT(rowsWritten, 300 * 3) << "a redraw writes only the rows that changed";
  // follow is not called here, so the view stays where each move puts it, even with the cursor out
  // of view.
  for (const ViewMove move : {ViewMove::PAGE_UP, ViewMove::LEFT_END, ViewMove::BOTTOM}) {
    scene.view.move(move);
    redraw();
  }
  scene.help = true;
  redraw();
  // Closing the help must bring back the cells that it covered, which works only if those rows
  // count as changed.
  scene.help = false;
  redraw();
  scene.progress = Progress{10, 20};
  redraw();
  scene.error = "Runtime error 106 at 0001:0002.";
  redraw();
  // The progress is still set, so this last redraw removes the error box and changes to the
  // inactive caption in one step.
  scene.error.reset();
  scene.active = false;
  redraw();
}

}  // namespace
}  // namespace patentes
