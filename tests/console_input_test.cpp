#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "runtime/run_error.h"
#include "tests/support/scripted_frontend.h"
#include "tests/support/test_helpers.h"

namespace patentes {
namespace {

using testing::ScriptedFrontend;

struct ConsoleFixture : ::testing::Test {
  // Declared before the console, which is built on it: members are constructed in the order of
  // their declarations.
  ScriptedFrontend frontend;
  Console console{frontend};
};

using LineInput = ConsoleFixture;

TEST_F(LineInput, EchoesBackspacesAndIgnoresControlCharacters) {
  // The literal is cut before the d because "\x1ad" would be read as one hexadecimal escape. The b
  // is erased, and the tab and the two control bytes add nothing, which leaves "acd".
  frontend.type(
      "ab\bc\t\x1b\x1a"
      "d\r");
  EXPECT_EQ(console.readText(255), "acd");
  EXPECT_EQ(console.screen().rowText(0), "acd");
  EXPECT_EQ(console.screen().cursorRow(), 1);  // Enter moved to the next row
}

TEST_F(LineInput, KeepsAtMost126CharactersOfALine) {
  // Of the 130 characters 4 are dropped, not held back: two backspaces take the 126 kept to 124,
  // and "yz" then fills the line again.
  frontend.type(std::string(130, 'x') + "\b\b" + "yz\r");
  EXPECT_EQ(console.readText(255), std::string(124, 'x') + "yz");
}

// Backspace blanks each character it removes, also back across the row where
// the line wrapped: at column 0 it goes to the last column of the row above.
TEST_F(LineInput, BackspaceAcrossAWrappedLineBlanksTheRowAbove) {
  const std::string prompt(19, 'p');
  console.writeText(prompt);
  // The prompt and the 126 characters kept take 145 cells, which run on into row 1. The 70
  // backspaces leave 56 characters, so the cursor ends at column 19 + 56 = 75 of row 0.
  frontend.type(std::string(130, 'x') + std::string(70, '\b') + "\r");
  EXPECT_EQ(console.readText(255), std::string(56, 'x'));
  // A recorded screen is used because Enter has moved the cursor of the console's own screen to
  // the next row by now.
  const Screen& beforeEnter = frontend.screensAtWait().back();
  EXPECT_EQ(beforeEnter.rowText(0), prompt + std::string(56, 'x'));
  EXPECT_EQ(beforeEnter.rowText(1), "");
  EXPECT_EQ(beforeEnter.cursorRow(), 0);
  EXPECT_EQ(beforeEnter.cursorColumn(), 75);

  Screen top;  // nothing above the first row
  top.eraseBack();
  EXPECT_EQ(top.cursorRow(), 0);
  EXPECT_EQ(top.cursorColumn(), 0);
}

TEST_F(LineInput, HoldsAtMost64KeysTypedWhileBusy) {
  frontend.typeAhead(std::string(70, 'k'));
  console.writeText("busy");  // the keys typed meanwhile are taken here
  // Typed only after the write has taken the waiting keys, so that Enter ends a line of the 64
  // keys kept; the other 6 are lost.
  frontend.type("\r");
  EXPECT_EQ(console.readText(255), std::string(64, 'k'));
}

TEST_F(LineInput, TheBreakKeyAndClosingTheWindowStopTheRead) {
  // No Enter follows, so the line is never finished and the break ends the read before "ab" is
  // handed out.
  frontend.type("ab");
  frontend.typeBreak();
  EXPECT_THROW(console.readChar(), ProgramBreak);
  EXPECT_THROW(console.readChar(), WindowClosed);  // the script has ended
}

using LineReads = ConsoleFixture;

TEST_F(LineReads, ReadTextLeavesTheLineEndPending) {
  frontend.typeLines({"abcdef", "next"});
  // The limit of 3 cuts the line, not the input: the next read goes on with "def" and stops at the
  // line end without taking it. Without skipLine the last read would still stand at that end.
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
  // No line has been read yet, so skipLine has to read one itself, and "first" is lost with it.
  console.skipLine();
  EXPECT_EQ(console.readText(255), "second");
}

struct IntCase {
  const char* name;
  const char* typed;
  std::int32_t value;
};

// Google Test makes a new fixture for each case, so input left pending, such as the " 9" of "3 9",
// can't reach the next one.
class ReadIntValid : public ConsoleFixture, public ::testing::WithParamInterface<IntCase> {};

TEST_P(ReadIntValid, TakesTheNumber) {
  frontend.type(GetParam().typed);
  EXPECT_EQ(console.readInt(), GetParam().value);
}

// Only the first 32 characters of a run count, so the 12 after 32 zeros is cut off and the value
// is 0. The smallest value is written as a difference because 2147483648 does not fit in an int
// and the minus is no part of the literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIntValid,
    ::testing::Values(
        IntCase{"Decimal", "42\r", 42}, IntCase{"BlanksThenMinus", "  \t-17\r", -17},
        IntCase{"PlusSign", "+8\r", 8}, IntCase{"AfterEmptyLines", "\r\r  \r100\r", 100},
        IntCase{"Hexadecimal", "$1F\r", 31}, IntCase{"LowerCaseHexadecimal", "$ff\r", 255},
        IntCase{"MinusHexadecimal", "-$10\r", -16}, IntCase{"Largest", "2147483647\r", 2147483647},
        IntCase{"Smallest", "-2147483648\r", -2147483647 - 1}, IntCase{"UpToABlank", "3 9\r", 3},
        IntCase{"First32Characters", "0000000000000000000000000000000012\r", 0}),
    testing::CaseName());

struct BadInt {
  const char* name;
  const char* typed;
};

class ReadIntInvalid : public ConsoleFixture, public ::testing::WithParamInterface<BadInt> {};

TEST_P(ReadIntInvalid, FailsWith106) {
  frontend.type(GetParam().typed);
  // Caught by hand because EXPECT_THROW checks the type of the exception but not its code.
  try {
    console.readInt();
    ADD_FAILURE() << "no failure for " << GetParam().typed;
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, ERROR_INVALID_NUMBER);
  }
}

// The limits are each passed by one. $80000000 is refused too, and does not wrap round to the
// smallest negative number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIntInvalid,
    ::testing::Values(BadInt{"Letters", "abc\r"}, BadInt{"LetterAfterDigits", "12a\r"},
                      BadInt{"SignAlone", "-\r"}, BadInt{"DollarAlone", "$\r"},
                      BadInt{"NoHexadecimalDigit", "$G\r"}, BadInt{"Fraction", "1.5\r"},
                      BadInt{"AboveLargest", "2147483648\r"},
                      BadInt{"BelowSmallest", "-2147483649\r"},
                      BadInt{"HexadecimalAboveLargest", "$80000000\r"}, BadInt{"TwoSigns", "--1\r"},
                      BadInt{"ByteAbove127", "\xF1\r"}),
    testing::CaseName());

TEST_F(LineReads, TheCharacterAfterTheNumberStaysPending) {
  frontend.typeLines({"12,rest"});
  EXPECT_THROW(console.readInt(), RunError);  // "12,rest" is one run
  // A second console keeps whatever the failed read left pending out of this part. Here a blank
  // ends the number, and it is itself still there for readText.
  ScriptedFrontend other;
  Console second(other);
  other.typeLines({"12 rest"});
  EXPECT_EQ(second.readInt(), 12);
  EXPECT_EQ(second.readText(255), " rest");
}

using ConsoleOutput = ConsoleFixture;

TEST_F(ConsoleOutput, WriteIntPrintsUnsignedValuesAsTheyAre) {
  // 65535 would come out as -1 if it were cut to a signed 16-bit number. The width of 3 pads the 7
  // on the left, which with the blank written before it makes three blanks.
  console.writeInt(65535);
  console.writeChar(' ');
  console.writeInt(-5);
  console.writeChar(' ');
  console.writeInt(7, 3);
  EXPECT_EQ(console.screen().rowText(0), "65535 -5   7");
  EXPECT_EQ(frontend.transcript(), "65535 -5   7");
}

// A front end that counts what it is told of a long operation's progress.
class ProgressFrontend final : public Frontend {
 public:
  void show(const Screen&) override {}
  std::optional<Key> pollKey() override { return std::nullopt; }
  // Answers at once, so that a read on this front end would end and not wait for a key.
  Key waitKey(const Screen&) override { return Key::closed(); }
  void showRunError(std::string_view) override {}
  void showProgress(std::int64_t stored, std::int64_t asked) override {
    ++shown;
    lastStored = stored;
    lastAsked = asked;
  }
  void endProgress() override { ++ended; }

  int shown = 0;
  int ended = 0;
  std::int64_t lastStored = -1;
  std::int64_t lastAsked = -1;
};

// A clock that moves only when the test moves it.
struct ManualClock final : MonotonicClock {
  std::chrono::steady_clock::time_point now() const override { return at; }
  std::chrono::steady_clock::time_point at{};
};

TEST(ConsoleProgress, TellsTheFrontEndAtMostTenTimesASecondAndTakesAwayOnlyWhatItShowed) {
  using std::chrono::milliseconds;
  ProgressFrontend frontend;
  ManualClock clock;
  Console console(frontend, clock);
  std::int64_t stored = 0;
  // The console looks at the clock once in 256 calls: at the last of each
  // batch, `later` after the look before.
  const auto batch = [&](milliseconds later) {
    clock.at += later;
    for (int i = 0; i < 256; ++i) {
      console.showProgress(++stored, 1'000'000'000);
    }
  };
  batch(milliseconds(0));  // the start
  batch(milliseconds(99));
  EXPECT_EQ(frontend.shown, 0) << "shown before a tenth of a second";
  batch(milliseconds(1));
  EXPECT_EQ(frontend.shown, 1);
  EXPECT_EQ(frontend.lastStored, stored);
  EXPECT_EQ(frontend.lastAsked, 1'000'000'000);
  batch(milliseconds(60));
  batch(milliseconds(39));
  EXPECT_EQ(frontend.shown, 1) << "shown twice within a tenth of a second";
  batch(milliseconds(1));
  EXPECT_EQ(frontend.shown, 2);
  // Ten seconds with a look every 10 ms: a hundred times more.
  for (int i = 0; i < 1000; ++i) {
    batch(milliseconds(10));
  }
  EXPECT_EQ(frontend.shown, 102);
  console.endProgress();
  EXPECT_EQ(frontend.ended, 1);

  // A short operation shows nothing, and so takes nothing away; the next one
  // starts anew, a tenth of a second from its own start.
  for (int i = 0; i < 40; ++i) {
    batch(milliseconds(2));
  }
  console.endProgress();
  EXPECT_EQ(frontend.shown, 102);
  EXPECT_EQ(frontend.ended, 1);
}

}  // namespace
}  // namespace patentes
