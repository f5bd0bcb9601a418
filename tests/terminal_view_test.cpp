/*
 * Checks how a terminal view is placed over the fixed-size window: following the cursor, explicit
 * moves and resizing all act on the same top and left offsets, which stay at zero while the whole
 * window fits.
 */
#include "console/terminal/terminal_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/screen.h"

namespace patentes {
namespace {

TEST(TerminalView, AFullSizeTerminalShowsTheWholeWindowWhateverTheKeys) {
  TerminalView view(30, 100);
  EXPECT_EQ(view.height(), SCREEN_ROWS);
  EXPECT_EQ(view.width(), SCREEN_COLUMNS);
  view.follow(24, 79);
  for (const ViewMove move : {ViewMove::PAGE_DOWN, ViewMove::BOTTOM, ViewMove::RIGHT_END,
                              ViewMove::LINE_DOWN, ViewMove::PAGE_RIGHT}) {
    view.move(move);
    EXPECT_EQ(view.top(), 0);
    EXPECT_EQ(view.left(), 0);
  }
}

TEST(TerminalView, ASmallViewFollowsTheCursorAndScrollsWithinTheWindow) {
  TerminalView view(20, 60);  // 19 window rows under the caption, 60 columns
  ASSERT_EQ(view.height(), 19);
  ASSERT_EQ(view.width(), 60);
  // Scrolls just far enough to bring the last cell into the bottom right corner: 24 - 19 + 1 = 6
  // and 79 - 60 + 1 = 20, also the largest offsets the steps below reach.
  view.follow(24, 79);
  EXPECT_EQ(view.top(), 6);
  EXPECT_EQ(view.left(), 20);
  view.follow(10, 30);  // already in view: no move
  EXPECT_EQ(view.top(), 6);
  EXPECT_EQ(view.left(), 20);

  struct Step {
    ViewMove move;
    int top;
    int left;
  };
  // Each step starts from the offsets the previous one left, so their order matters. A move past
  // an edge stops there: PAGE_UP from 5 gives 0, and LINE_DOWN at 6 stays at 6.
  const std::vector<Step> steps = {
      {ViewMove::LINE_UP, 5, 20},     {ViewMove::PAGE_UP, 0, 20},     {ViewMove::LINE_UP, 0, 20},
      {ViewMove::PAGE_DOWN, 6, 20},   {ViewMove::LINE_DOWN, 6, 20},   {ViewMove::TOP, 0, 20},
      {ViewMove::BOTTOM, 6, 20},      {ViewMove::COLUMN_LEFT, 6, 19}, {ViewMove::PAGE_LEFT, 6, 0},
      {ViewMove::COLUMN_RIGHT, 6, 1}, {ViewMove::PAGE_RIGHT, 6, 20},  {ViewMove::LEFT_END, 6, 0},
      {ViewMove::RIGHT_END, 6, 20},
  };
  for (const Step& step : steps) {
    view.move(step.move);
    EXPECT_EQ(view.top(), step.top) << static_cast<int>(step.move);
    EXPECT_EQ(view.left(), step.left) << static_cast<int>(step.move);
  }

  view.follow(0, 0);
  EXPECT_EQ(view.top(), 0);
  EXPECT_EQ(view.left(), 0);
  // Brings the offsets back to 6 and 20, so that the zeros below come from the resize and not from
  // follow(0, 0).
  view.follow(24, 79);
  // One caption row plus 25 window rows: an exact fit, which leaves nothing to scroll.
  view.resize(26, 80);
  EXPECT_EQ(view.top(), 0);
  EXPECT_EQ(view.left(), 0);
}

}  // namespace
}  // namespace patentes
