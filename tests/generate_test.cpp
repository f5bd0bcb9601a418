/*
 * These tests run generateOperations on an index held in memory, with the count typed as a line at
 * a scripted console and the time taken from a fixed clock. The command seeds its draws from that
 * clock, so a run can be repeated exactly and whole files compared byte for byte. Results are
 * judged by the tree check, the keys along the leaf chain, the raw records and the screen text.
 * The last two suites vary how often the command commits and how many records its transaction
 * table may hold, and expect the same bytes each time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/cp1252.h"
#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "operations/generate.h"
#include "runtime/run_error.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/program_fixtures.h"

namespace patentes {
namespace {

using testing::chainKeys;
using testing::leafOf;
using testing::plateKey;
using testing::readRecords;
using testing::writeRecords;

struct Generate : ::testing::Test {
  testing::ProgramFixture program;

  // The count is queued before the call, which reads it as typed input. A second run in the same
  // test works on the index the first one left.
  void run(const std::string& count) {
    program.frontend.typeLines({count});
    generateOperations(program.index.file, program.console, program.random, program.clock);
  }
  TreeCheck check() { return checkTree(program.index.file); }
};

TEST_F(Generate, ShowsItsTitleAndAsksForTheCount) {
  run("0");
  const Screen& screen = program.frontend.screensAtWait().front();
  // The expected title goes through cp1252 because its accented letter takes two bytes in UTF-8
  // and one on the screen; the raw literal would not match.
  EXPECT_EQ(screen.rowText(0), cp1252("GENERACIÓN DE OPERACIONES").view());
  EXPECT_EQ(screen.rowText(1), "");
  EXPECT_EQ(screen.rowText(2), "Cantidad de patentes a incorporar:");
  EXPECT_EQ(screen.cursorColumn(), 35);
}

TEST_F(Generate, AnEmptyIndexGetsExactlyTheRequestedKeys) {
  // The key that starts an empty index counts towards the request: for 1 that root key is the
  // whole result.
  for (const int n : {1, 57, 5000}) {
    testing::ProgramFixture fresh;
    fresh.frontend.typeLines({std::to_string(n)});
    generateOperations(fresh.index.file, fresh.console, fresh.random, fresh.clock);
    const TreeCheck result = checkTree(fresh.index.file);
    EXPECT_TRUE(result.sound()) << n;
    EXPECT_EQ(result.keys, static_cast<std::uint64_t>(n));
  }
}

TEST_F(Generate, AFilledIndexGetsExactlyTheRequestedNewKeys) {
  run("300");
  const auto before = chainKeys(program.index.file);
  // Another time gives the second run another seed; with the clock unchanged it would start on the
  // same sequence of draws as the first.
  program.clock.time.seconds = 31;
  run("700");
  const auto after = chainKeys(program.index.file);
  EXPECT_EQ(after.size(), 1000u);
  // std::includes needs both lists in order, which the leaf chain gives. Together with the size of
  // 1000 it shows that the 300 old keys survived and 700 were added.
  EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
  EXPECT_TRUE(check().sound());
}

TEST_F(Generate, ZeroOrANegativeCountAddsOnlyTheRootOfAnEmptyIndex) {
  for (const char* count : {"0", "-5"}) {
    testing::ProgramFixture fresh;
    // One line for each of the two calls: the first creates the root with its single key, the
    // second finds a filled index and must leave the bytes alone.
    fresh.frontend.typeLines({count, count});
    generateOperations(fresh.index.file, fresh.console, fresh.random, fresh.clock);
    EXPECT_EQ(checkTree(fresh.index.file).keys, 1u) << count;
    const auto bytes = fresh.index.bytes();
    generateOperations(fresh.index.file, fresh.console, fresh.random, fresh.clock);
    EXPECT_EQ(fresh.index.bytes(), bytes) << count;
  }
}

TEST_F(Generate, KeysAreThreeLettersAndThreeDigitsWithRefsFromOne) {
  run("3000");
  const auto isPlate = [](const std::string& key) {
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return key.size() == 6 && std::all_of(key.begin(), key.begin() + 3, letter) &&
           std::all_of(key.begin() + 3, key.end(), digit);
  };
  for (const auto& key : chainKeys(program.index.file)) {
    ASSERT_TRUE(isPlate(key)) << key;
  }
  // Every key but the first root's went through insertKey with a DataRef
  // from 1 to 65535; only the first may carry 0.
  std::size_t zeros = 0;
  for (const Node& node : readRecords(program.index)) {
    if (node.level == 0) {
      // Keys and their references sit in slots 1 to count, so slot 0 is left out: its pointer
      // belongs to no key.
      for (std::size_t i = 1; i <= node.count; ++i) {
        zeros += node.ptrs[i] == 0;
      }
    }
  }
  EXPECT_LE(zeros, 1u);
}

TEST_F(Generate, TheSameTimeOfDayGivesTheSameFile) {
  run("2000");
  testing::ProgramFixture again;
  again.random.setState(987654);  // the seed replaces whatever state there was
  again.frontend.typeLines({"2000"});
  generateOperations(again.index.file, again.console, again.random, again.clock);
  EXPECT_EQ(again.index.bytes(), program.index.bytes());

  testing::ProgramFixture later;
  later.clock.time.hundredths = 41;
  later.frontend.typeLines({"2000"});
  generateOperations(later.index.file, later.console, later.random, later.clock);
  EXPECT_NE(later.index.bytes(), program.index.bytes());
}

TEST_F(Generate, TheRootOfAnEmptyIndexTakesSevenDraws) {
  run("1");
  // The replay repeats the draws in the command's order, the plate first and then the reference.
  // Equal states at the end show that the command drew nothing more and nothing less.
  Random replay;
  replay.seedFromClock(program.clock);
  const PlateKey key = makePlateKey(replay);
  // The root's reference is the bare draw, from 0 to 65534, which is why this one key may carry 0.
  const std::uint16_t ref = replay.randomBelow(65535);
  const Node root = readRecords(program.index).at(0);
  EXPECT_EQ(root.level, 0);
  EXPECT_EQ(root.count, 1);
  EXPECT_EQ(root.ptrs[0], 0);
  EXPECT_EQ(root.keys[1].text(), key.text());
  EXPECT_EQ(root.ptrs[1], ref);
  EXPECT_EQ(replay.state(), program.random.state());
}

TEST_F(Generate, AnInvalidCountStopsBeforeTheFileIsTouched) {
  try {
    run("muchas");
    FAIL() << "no failure";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, ERROR_INVALID_NUMBER);
  }
  // Still empty, without even a root, so the count is read and rejected before anything is
  // written.
  EXPECT_TRUE(program.index.bytes().empty());
}

TEST_F(Generate, AFullIndexStopsWithAMessageAndWaitsForEnter) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < MAX_KEYS; ++i) {
    keys.push_back(plateKey(i * 17 + 5));
  }
  // A single leaf with every slot taken, so that one more key would need a split and therefore new
  // records.
  writeRecords(program.index, {leafOf(keys)});
  // Zero bytes pad the file to the greatest number of records, leaving no room for the split.
  program.index.bytes().resize(std::size_t{MAX_RECORDS} * NODE_SIZE);
  const auto before = program.index.bytes();
  // The count, the Enter that ends the pause, and a line that must still be waiting afterwards.
  program.frontend.typeLines({"10", "", "after"});
  generateOperations(program.index.file, program.console, program.random, program.clock);
  EXPECT_EQ(program.index.bytes(), before);
  const std::string transcript = program.frontend.transcript();
  EXPECT_NE(transcript.find(cp1252("El índice está lleno: no admite más nodos.").view()),
            std::string::npos);
  EXPECT_NE(transcript.find("Patentes incorporadas: 0\n"), std::string::npos);
  // The pause prompt is 29 characters long, so this checks that it is the last thing written.
  EXPECT_EQ(transcript.substr(transcript.size() - 29), "Pulse Enter para continuar...");
  EXPECT_EQ(program.console.readText(255), "after");  // only one line was taken
}

// A long G commits on the way, each commit after a whole insertion: with no
// time allowed between commits it commits every 256 keys, and the index it
// leaves is byte for byte the one of a single commit.
TEST(GenerateCommits, ALongGCommitsOnTheWayToTheSameIndex) {
  struct CountingSyncs final : testing::ForwardingFileIo {
    testing::MemoryFileIo memory;
    unsigned syncs = 0;
    // Only sync is counted; the other calls are forwarded through inner to the same memory.
    bool sync(int handle) override {
      ++syncs;
      return memory.sync(handle);
    }
    FileIo& inner() override { return memory; }
  };
  testing::MemoryFileIo::Bytes once;
  // The order matters: the first pass stores the bytes that the second compares with.
  for (const auto interval : {COMMIT_INTERVAL, std::chrono::milliseconds(0)}) {
    CountingSyncs io;
    IndexFile file(io);
    file.bind("index");
    ASSERT_EQ(file.tryOpenOrCreate(), 0);
    prepareForWriting(file);
    testing::ScriptedFrontend frontend;
    Console console(frontend);
    Random random;
    testing::FixedClock clock;
    frontend.typeLines({"3000"});
    // Taken after the file is created and prepared, so that syncs made by the setup are not
    // counted as commits.
    const unsigned before = io.syncs;
    generateOperations(file, console, random, clock, interval);
    const unsigned commits = (io.syncs - before) / 2;  // the journal's, then the index's
    if (interval == COMMIT_INTERVAL) {
      EXPECT_EQ(commits, 1u);
      once = io.memory.file("index");
    } else {
      // Integer division gives 11 full batches, 2816 keys; the remaining 184 may add a commit,
      // hence a lower bound.
      EXPECT_GE(commits, 3000u / 256);
      EXPECT_TRUE(io.memory.file("index") == once);
    }
    EXPECT_TRUE(checkTree(file).sound());
  }
}

// The bytes that G leaves, for a fixed time of day, are those of every earlier
// build: the stale bytes past each node's count included. Each case grows an
// index by G commands in turn, with the transaction's table at its budget and
// held to a few records (so that it spills), and compares a digest of the
// whole file with the one recorded.
TEST(GenerateBytes, TheFileIsByteForByteWhatEarlierBuildsLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> counts;  // one G each, the clock a hundredth later each time
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"one key", {"1"}, 0x4e049da5d95ba78d},
      {"one split", {"60"}, 0xf801f0dee00cc3bd},
      {"three levels", {"5000"}, 0x625cd23d6d2292ba},
      {"four levels", {"200000"}, 0x69295c57294daf60},
      {"grown in three runs", {"3000", "40000", "7"}, 0x3e6dcf91a20b8554},
  };
  const auto digestOf = [](const testing::MemoryFileIo::Bytes& bytes) {
    std::uint64_t h = 14695981039346656037u;  // FNV-1a
    for (const std::uint8_t b : bytes) {
      // The product wraps modulo 2^64, as the hash requires, and the xor must come before it.
      h = (h ^ b) * 1099511628211u;
    }
    return h;
  };
  for (const Case& c : cases) {
    for (const std::size_t table : {TABLE_RECORDS, std::size_t{16}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", table of " << table);
      // A new fixture for each table size, so both start from an empty index and the same time and
      // must reach the same digest.
      testing::ProgramFixture program;
      program.index.file.limitTransactionTable(table);
      for (const std::string& count : c.counts) {
        program.frontend.typeLines({count});
        generateOperations(program.index.file, program.console, program.random, program.clock);
        // Advanced after each run: in the last case 3000 uses the starting time, 40000 one
        // hundredth later and 7 two. The digests depend on this.
        ++program.clock.time.hundredths;
      }
      EXPECT_TRUE(checkTree(program.index.file).sound());
      EXPECT_EQ(digestOf(program.index.bytes()), c.digest)
          << std::hex << digestOf(program.index.bytes());
    }
  }
}

}  // namespace
}  // namespace patentes
