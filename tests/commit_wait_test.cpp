// The commit lock's waits in process (index/commit_wait.h): a file seam whose
// commit lock readers hold for a number of tries, or that fails, under
// IndexFile's commits and reads and under G with a scripted console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "console/cp1252.h"
#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "operations/generate.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

constexpr int BAD_DESCRIPTOR = 9;  // EBADF: a lock that the descriptor cannot take

// Files in memory whose commit lock readers hold for the next `busyTries`
// exclusive requests (std::nullopt: for ever), `whileHeld` called at each of
// them, or whose lock requests fail with `error`.
struct HeldCommitLock final : testing::ForwardingFileIo {
  testing::MemoryFileIo memory;
  std::optional<unsigned> busyTries;
  std::function<void(unsigned try_)> whileHeld = [](unsigned) {};
  int error = 0;
  int commitLock(int handle, CommitLock request) override {
    if (request != CommitLock::RELEASE && error != 0) {
      return error;
    }
    if (request == CommitLock::EXCLUSIVE && (!busyTries || *busyTries > 0)) {
      if (busyTries) {
        --*busyTries;
      }
      whileHeld(++refused_);
      return ERROR_INDEX_LOCKED;
    }
    return memory.commitLock(handle, request);
  }
  FileIo& inner() override { return memory; }

 private:
  unsigned refused_ = 0;
};

// A CommitWait that gives up at its `turns`-th turn.
struct GivesUp final : CommitWait {
  unsigned turns = 3;
  unsigned asked = 0;
  void waitShown(std::chrono::milliseconds) override {}
  bool keepWaiting() override { return ++asked < turns; }
  void waitEnded() override {}
};

// The keys of the sound tree in `io`'s index; 0, failing, when it is not
// sound.
std::uint64_t soundKeys(HeldCommitLock& io) {
  IndexFile file(io.memory);
  file.bind("index");
  EXPECT_EQ(file.tryOpen(), 0);
  const TreeCheck check = checkTree(file);
  EXPECT_TRUE(check.sound());
  return check.sound() ? check.keys : 0;
}

// An index of 200 keys in `io`, open for writing as the menu leaves it.
void openIndex(HeldCommitLock& io, IndexFile& file) {
  io.memory.file("index") =
      testing::recordBytes(testing::buildTree(200, testing::plateKey, 50, 50));
  file.bind("index");
  ASSERT_EQ(file.tryOpen(), 0);
  prepareForWriting(file);
}

// A wait given up ends the commit with CommitWaitAbandoned, and nothing else:
// nothing was written, the transaction is gone, and the next one commits.
TEST(CommitWait, AWaitGivenUpRollsTheTransactionBackAndTheNextOneCommits) {
  HeldCommitLock io;
  IndexFile file(io);
  openIndex(io, file);
  const auto before = io.memory.file("index");
  GivesUp wait;
  file.setCommitWait(&wait);
  io.busyTries.reset();
  file.begin();
  ASSERT_EQ(insertKey("ZZZ999", 7, file), INSERT_DONE);
  EXPECT_THROW(file.commit(), CommitWaitAbandoned);
  EXPECT_EQ(wait.asked, wait.turns);
  EXPECT_FALSE(file.inTransaction());
  EXPECT_TRUE(io.memory.file("index") == before);

  io.busyTries = 2;  // the readers let go after two more tries
  file.setCommitWait(nullptr);
  file.begin();
  ASSERT_EQ(insertKey("ZZZ999", 7, file), INSERT_DONE);
  file.commit();
  file.close();
  EXPECT_EQ(soundKeys(io), 201u);
}

// A lock error other than a holder's is a failure, never "no locks here":
// the writer's commit ends with it, undone, and the reader's pass does not
// begin.
TEST(CommitWait, ALockErrorFailsTheCommitAndTheReadInsteadOfPassingForNoLocks) {
  HeldCommitLock io;
  IndexFile file(io);
  openIndex(io, file);
  const auto before = io.memory.file("index");
  io.error = BAD_DESCRIPTOR;
  file.begin();
  ASSERT_EQ(insertKey("ZZZ999", 7, file), INSERT_DONE);
  EXPECT_EQ(testing::errorOf([&] { file.commit(); }), BAD_DESCRIPTOR);
  EXPECT_TRUE(io.memory.file("index") == before);
  file.close();

  IndexFile reader(io);
  reader.bind("index");
  ASSERT_EQ(reader.tryOpen(), 0);
  EXPECT_EQ(testing::errorOf([&] { (void)reader.beginReading(); }), BAD_DESCRIPTOR);
}

// G waiting for readers: a break typed meanwhile is answered and keeps its
// meaning (G commits once they let go, and the next console operation ends
// the run); a second one gives the wait up, says how many keys it drops and
// ends the run with nothing of them written, also when the wait is a
// spill's, in the middle of an insertion.
TEST(CommitWait, GAnswersAFirstBreakAndGivesTheWaitUpOnASecond) {
  for (const int breaks : {1, 2, 3}) {
    SCOPED_TRACE(breaks);
    HeldCommitLock io;
    IndexFile file(io);
    openIndex(io, file);
    if (breaks == 3) {
      file.limitTransactionTable(2);  // the first split spills
    }
    const auto before = io.memory.file("index");
    testing::ScriptedFrontend frontend;
    Console console(frontend);
    Random random;
    testing::FixedClock clock;
    frontend.typeLines({"100"});
    // A break at the wait's first try, the second one at its third.
    io.whileHeld = [&](unsigned try_) {
      if (try_ == 1 || (breaks >= 2 && try_ == 3)) {
        frontend.typeBreakAhead();
      }
    };
    io.busyTries = 5;
    if (breaks >= 2) {
      io.busyTries.reset();
      EXPECT_THROW(generateOperations(file, console, random, clock), ProgramBreak);
      EXPECT_TRUE(io.memory.file("index") == before);
      const std::string& notice = frontend.said().back();
      // The spill's wait comes before the 100th key.
      const std::string dropped = std::string(cp1252("notice: G descartó ").view());
      int keys = 0;
      ASSERT_TRUE(notice.starts_with(dropped)) << notice;
      ASSERT_EQ(std::sscanf(notice.c_str() + dropped.size(), "%d patentes sin guardar", &keys), 1);
      EXPECT_EQ(keys == 100, breaks == 2) << notice;
      // Nothing is refused: the next G (of a console with no break held)
      // commits.
      io.busyTries = 0;
      testing::ScriptedFrontend next;
      Console nextConsole(next);
      next.typeLines({"100"});
      generateOperations(file, nextConsole, random, clock);
      file.close();
      EXPECT_EQ(soundKeys(io), 300u);
      continue;
    }
    generateOperations(file, console, random, clock);
    EXPECT_NE(std::find(frontend.said().begin(), frontend.said().end(),
                        "wait: G termina al guardar; otro Ctrl+C descarta 100 patentes"),
              frontend.said().end());
    EXPECT_THROW(console.clearScreen(), ProgramBreak);
    file.close();
    EXPECT_EQ(soundKeys(io), 300u);
  }
}

}  // namespace
}  // namespace patentes
