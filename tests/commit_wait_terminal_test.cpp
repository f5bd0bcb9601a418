// G's wait for a reader of the index in a real terminal (tmux): the caption
// says that G waits and for what, and answers Ctrl+C there, while a second
// process holds the commit lock shared as a stopped reading tool would. The
// program's monotonic clock is paced by the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/lock_holder.h"
#include "tests/support/paced_clock.h"
#include "tests/support/program_run.h"
#include "tests/support/terminal_session.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::LockHolder;
using testing::SessionOptions;
using testing::TerminalSession;

constexpr std::uint32_t INDEX_KEYS = 2000;

// The keys that the verifier counts in the index at `path`, or -1 when it is
// not sound.
long verifiedKeys(const std::filesystem::path& path) {
  testing::ProgramOptions options;
  options.arguments = {path.string()};
  const testing::ProgramRun run = testing::runProgram(PATENTES_VERIFIER, options);
  unsigned long records = 0, levels = 0, leaves = 0, keys = 0;
  if (run.exitCode != 0 ||
      std::sscanf(run.output.c_str(),
                  "índice correcto: %lu registros, %lu niveles, %lu hojas, %lu claves", &records,
                  &levels, &leaves, &keys) != 4) {
    return -1;
  }
  return static_cast<long>(keys);
}

// A session of the program, its clock paced, beside a stopped reader of the
// index w.idx of INDEX_KEYS keys; G has been asked for 300 keys and says in
// the caption that it waits.
using CommitWaitInATerminal = testing::TerminalTest;

class WaitingG {
 public:
  WaitingG()
      : clock_(clockFolder_.path(), std::chrono::milliseconds(100)),
        terminal_(100, 26, sessionOptions()) {
    testing::writeIndexFile(terminal_.path("w.idx"),
                            testing::buildTree(INDEX_KEYS, testing::plateKey, 50, 50));
    before_ = testing::readFileBytes(terminal_.path("w.idx"));
    holder_.emplace(terminal_.path(""), "w.idx", LockHolder::As::READER);
    holder_->stop();
    terminal_.type("w.idx");
    terminal_.press("Enter");
    terminal_.type("g");
    terminal_.press("Enter");
    terminal_.type("300");
    terminal_.press("Enter");
  }

  TerminalSession& terminal() { return terminal_; }
  LockHolder& holder() { return *holder_; }
  bool indexUnchanged() { return testing::readFileBytes(terminal_.path("w.idx")) == before_; }

 private:
  SessionOptions sessionOptions() const {
    SessionOptions options;
    options.environment = clock_.shellWords();
    return options;
  }

  testing::TempFolder clockFolder_{"wait-clock"};
  testing::PacedClock clock_;
  TerminalSession terminal_;
  std::vector<std::uint8_t> before_;
  std::optional<LockHolder> holder_;
};

// The wait shows in the caption within 2 s of the program's clock; a Ctrl+C
// is answered there and keeps its meaning: once the reader lets go, G
// commits its keys and the run ends as after a break (255).
TEST_F(CommitWaitInATerminal, TheCaptionSaysThatGWaitsAndCtrlCEndsTheRunOnceGHasCommitted) {
  WaitingG g;
  TerminalSession& terminal = g.terminal();
  ASSERT_TRUE(terminal.waitUntil([&] {
    return terminal.row(0).find("G espera desde hace 1 s: otro programa lee el índice") !=
           std::string::npos;
  })) << terminal.row(0);
  EXPECT_TRUE(g.indexUnchanged());
  terminal.press("C-c");
  ASSERT_TRUE(terminal.waitUntil([&] {
    return terminal.row(0).find("G termina al guardar; otro Ctrl+C descarta 300 patentes") !=
           std::string::npos;
  })) << terminal.row(0);
  EXPECT_TRUE(g.indexUnchanged());
  EXPECT_EQ(g.holder().release(), 0);
  ASSERT_TRUE(terminal.waitUntil([&] {
    return terminal.row(0).find("(Inactive ") != std::string::npos;
  })) << terminal.row(0);
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
  EXPECT_EQ(verifiedKeys(terminal.path("w.idx")), INDEX_KEYS + 300);
}

// A second Ctrl+C gives the wait up: the caption says how many keys were
// dropped, the index is as it was, and the run ends with 255.
TEST_F(CommitWaitInATerminal, ASecondCtrlCDropsTheKeysAndSaysHowMany) {
  WaitingG g;
  TerminalSession& terminal = g.terminal();
  ASSERT_TRUE(terminal.waitForText("G espera desde hace")) << terminal.row(0);
  terminal.press("C-c");
  ASSERT_TRUE(terminal.waitForText("otro Ctrl+C descarta 300 patentes")) << terminal.row(0);
  terminal.press("C-c");
  ASSERT_TRUE(terminal.waitUntil([&] {
    return terminal.row(0).find("G descartó 300 patentes sin guardar") != std::string::npos &&
           terminal.row(0).find("(Inactive ") != std::string::npos;
  })) << terminal.row(0);
  terminal.press("C-q");
  EXPECT_EQ(terminal.exitCode(), 255);
  EXPECT_TRUE(g.indexUnchanged());
  EXPECT_EQ(g.holder().release(), 0);
}

// A SIGTERM once the wait shows gives it up too, and ends the run at once
// with 255, with no inactive window left waiting for the user.
TEST_F(CommitWaitInATerminal, ASigtermDropsTheKeysAndEndsTheRunAtOnce) {
  WaitingG g;
  TerminalSession& terminal = g.terminal();
  ASSERT_TRUE(terminal.waitForText("G espera desde hace")) << terminal.row(0);
  ASSERT_GT(terminal.programPid(), 0);
  ::kill(terminal.programPid(), SIGTERM);
  EXPECT_EQ(terminal.exitCode(), 255);
  EXPECT_TRUE(g.indexUnchanged());
  EXPECT_EQ(g.holder().release(), 0);
}

}  // namespace
}  // namespace patentes
