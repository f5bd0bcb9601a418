/*
 * Checks that the report pads the code to three decimal digits and both parts of the place to four
 * hex digits, and that fail() throws with its caller's line.
 */
#include <gtest/gtest.h>

#include "runtime/run_error.h"

namespace patentes {
namespace {

TEST(RunErrorReport, FillsTheNumberAndThePlace) {
  EXPECT_EQ(formatRunError({2, 0x00AB, 0x10}), "Runtime error 002 at 00AB:0010.");
  EXPECT_EQ(formatRunError({255, 0xFFFF, 0xBEEF}), "Runtime error 255 at FFFF:BEEF.");
}

TEST(RunErrorReport, FailNamesTheCallersLine) {
  // The call to fail() must stay two lines below this one.
  const int line = __LINE__ + 2;
  try {
    fail(ERROR_INVALID_NUMBER);
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, ERROR_INVALID_NUMBER);
    EXPECT_EQ(error.offset, line);
    return;
  }
  ADD_FAILURE() << "fail() returned";
}

}  // namespace
}  // namespace patentes
