#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "runtime/run_error.h"
#include "tests/support/scripted_frontend.h"

namespace patentes {
namespace {

using testing::ScriptedFrontend;

struct ConsoleFixture : ::testing::Test {
  ScriptedFrontend frontend;
  Console console{frontend};
};

using LineInput = ConsoleFixture;

TEST_F(LineInput, EchoesBackspacesAndIgnoresControlCharacters) {
  frontend.type(
      "ab\bc\t\x1b\x1a"
      "d\r");
  EXPECT_EQ(console.readText(255), "acd");
  EXPECT_EQ(console.screen().rowText(0), "acd");
  EXPECT_EQ(console.screen().cursorRow(), 1);  // Enter moved to the next row
}

TEST_F(LineInput, KeepsAtMost126CharactersOfALine) {
  frontend.type(std::string(130, 'x') + "\b\b" + "yz\r");
  EXPECT_EQ(console.readText(255), std::string(124, 'x') + "yz");
}

TEST_F(LineInput, HoldsAtMost64KeysTypedWhileBusy) {
  frontend.typeAhead(std::string(70, 'k'));
  console.writeText("busy");  // the keys typed meanwhile are taken here
  frontend.type("\r");
  EXPECT_EQ(console.readText(255), std::string(64, 'k'));
}

TEST_F(LineInput, TheBreakKeyAndClosingTheWindowStopTheRead) {
  frontend.type("ab");
  frontend.typeBreak();
  EXPECT_THROW(console.readChar(), ProgramBreak);
  EXPECT_THROW(console.readChar(), WindowClosed);  // the script has ended
}

using LineReads = ConsoleFixture;

TEST_F(LineReads, ReadTextLeavesTheLineEndPending) {
  frontend.typeLines({"abcdef", "next"});
  EXPECT_EQ(console.readText(3), "abc");
  EXPECT_EQ(console.readText(255), "def");
  console.skipLine();
  EXPECT_EQ(console.readText(255), "next");
}

TEST_F(LineReads, ReadCharOnAnEmptyLineGivesCrAndSkipLineThenWantsAnotherLine) {
  frontend.typeLines({"", "discarded", "g"});
  EXPECT_EQ(console.readChar(), '\r');
  console.skipLine();  // the lone LF is no line end: "discarded" goes too
  EXPECT_EQ(console.readChar(), 'g');
}

TEST_F(LineReads, SkipLineWithNothingPendingDiscardsTheNextLine) {
  frontend.typeLines({"first", "second"});
  console.skipLine();
  EXPECT_EQ(console.readText(255), "second");
}

struct IntCase {
  const char* typed;
  std::int32_t value;
};

class ReadIntValid : public ConsoleFixture, public ::testing::WithParamInterface<IntCase> {};

TEST_P(ReadIntValid, TakesTheNumber) {
  frontend.type(GetParam().typed);
  EXPECT_EQ(console.readInt(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIntValid,
    ::testing::Values(IntCase{"42\r", 42}, IntCase{"  \t-17\r", -17}, IntCase{"+8\r", 8},
                      IntCase{"\r\r  \r100\r", 100},  // empty lines are passed over
                      IntCase{"$1F\r", 31}, IntCase{"$ff\r", 255}, IntCase{"-$10\r", -16},
                      IntCase{"2147483647\r", 2147483647},
                      IntCase{"-2147483648\r", -2147483647 - 1}, IntCase{"3 9\r", 3},
                      IntCase{"0000000000000000000000000000000012\r", 0}));  // 32 characters

class ReadIntInvalid : public ConsoleFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadIntInvalid, FailsWith106) {
  frontend.type(GetParam());
  try {
    console.readInt();
    ADD_FAILURE() << "no failure for " << GetParam();
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, ERROR_INVALID_NUMBER);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadIntInvalid,
                         ::testing::Values("abc\r", "12a\r", "-\r", "$\r", "$G\r", "1.5\r",
                                           "2147483648\r", "-2147483649\r", "$80000000\r", "--1\r",
                                           "\xF1\r"));

TEST_F(LineReads, TheCharacterAfterTheNumberStaysPending) {
  frontend.typeLines({"12,rest"});
  EXPECT_THROW(console.readInt(), RunError);  // "12,rest" is one run
  ScriptedFrontend other;
  Console second(other);
  other.typeLines({"12 rest"});
  EXPECT_EQ(second.readInt(), 12);
  EXPECT_EQ(second.readText(255), " rest");
}

using ConsoleOutput = ConsoleFixture;

TEST_F(ConsoleOutput, WriteIntPrintsUnsignedValuesAsTheyAre) {
  console.writeInt(65535);
  console.writeChar(' ');
  console.writeInt(-5);
  console.writeChar(' ');
  console.writeInt(7, 3);
  EXPECT_EQ(console.screen().rowText(0), "65535 -5   7");
  EXPECT_EQ(frontend.transcript(), "65535 -5   7");
}

}  // namespace
}  // namespace patentes
