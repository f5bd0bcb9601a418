#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "tests/support/scripted_frontend.h"

namespace patentes {
namespace {

TEST(Screen, WritesAtTheCursorAndWrapsAtColumn80) {
  Screen screen;
  screen.write(std::string(79, 'a'));
  EXPECT_EQ(screen.cursorColumn(), 79);
  // The 79 letters fill columns 0 to 78, so "b" takes column 79 and "c" wraps to row 1.
  screen.write("bc");
  EXPECT_EQ(screen.rowText(0), std::string(79, 'a') + "b");
  EXPECT_EQ(screen.rowText(1), "c");
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(Screen, ControlCharactersActAsTheConsoleDefinesThem) {
  Screen screen;
  screen.write("ab\bc");  // Backspace blanks the cell it moves back to
  EXPECT_EQ(screen.rowText(0), "ac");
  screen.write("\n\t\x1b");  // LF and other controls show nothing
  EXPECT_EQ(screen.rowText(0), "ac");
  EXPECT_EQ(screen.cursorColumn(), 2);
  screen.write("\a");  // BEL shows nothing on the screen, and reaches the front end
  EXPECT_EQ(screen.rowText(0), "ac");
  EXPECT_EQ(screen.cursorColumn(), 2);
  testing::ScriptedFrontend frontend;
  Console(frontend).writeText("\a");
  EXPECT_EQ(frontend.bells(), 1u);
  screen.write("\rx");  // CR starts a new line
  EXPECT_EQ(screen.rowText(1), "x");
  screen.write("\r\b");  // Backspace at the first column does nothing
  EXPECT_EQ(screen.cursorColumn(), 0);
}

TEST(Screen, ANewLineBelowTheLastRowScrollsUpByOne) {
  Screen screen;
  for (int i = 0; i < 25; ++i) {
    screen.write(std::to_string(i));
    screen.newLine();
  }
  EXPECT_EQ(screen.scrolled(), 1u);
  EXPECT_EQ(screen.rowText(0), "1");
  // The 25th new line pushed "0" off the top, so number i now stands on row i - 1.
  EXPECT_EQ(screen.rowText(23), "24");
  EXPECT_EQ(screen.rowText(24), "");
  EXPECT_EQ(screen.cursorRow(), 24);
}

TEST(Screen, ClearBlanksEveryCellAndHomesTheCursor) {
  Screen screen;
  screen.write("hello\rworld");
  screen.clear();
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    // row() gives all 80 cells, blanks included, where rowText() leaves out the trailing ones.
    EXPECT_EQ(screen.row(r), std::string(SCREEN_COLUMNS, ' '));
  }
  EXPECT_EQ(screen.cursorRow(), 0);
  EXPECT_EQ(screen.cursorColumn(), 0);
}

}  // namespace
}  // namespace patentes
