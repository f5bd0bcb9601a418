// Transactions and the journal, in process: a commit leaves exactly the bytes
// that writing every record through leaves; nothing reaches the index before
// it; a kill at any change of a commit, a spill or the settling at open, and
// a failed write or sync, leave after one open the index before the commit or
// the one after it, byte for byte; a journal that is not the index's stops
// the open and touches neither file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/insert.h"
#include "index/journal.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "runtime/run_error.h"
#include "tests/support/kill_switch_file_io.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::MemoryFileIo;

const std::string JOURNAL = journalPathFor("index");

// `count` distinct keys that no built index holds, in an order that lands
// them all over the tree.
std::vector<std::string> shuffledKeys(std::size_t count, std::uint32_t seed) {
  std::vector<std::string> keys;
  for (std::uint32_t j = 0; j < count; ++j) {
    keys.push_back(testing::plateKey(1 + 2 * (j * 7919u % 60000u)));
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

// A sound index of `keys` keys of even number, its nodes two thirds full.
MemoryFileIo::Bytes built(std::uint32_t keys) {
  if (keys == 0) {
    return {};
  }
  return testing::recordBytes(testing::buildTree(
      keys, [](std::uint32_t i) { return testing::plateKey(2 * i); }, 40, 40));
}

// Stores `keys` in `file` as G does: the first as an empty index's root.
void store(IndexFile& file, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (file.size() == 0) {
      writeFirstRoot(key, 7, file);
    } else {
      ASSERT_EQ(insertKey(key, 7, file), INSERT_DONE) << key;
    }
  }
}

// The tree check of `bytes`, with its leaf chain, as one index.
TreeCheck checkOf(const MemoryFileIo::Bytes& bytes) {
  testing::MemoryIndex index;
  index.bytes() = bytes;
  return checkTree(index.file);
}

struct Workload {
  const char* what;
  std::uint32_t baseKeys;    // built first, each record written through
  std::size_t keys;          // then stored through transactions
  std::size_t perCommit;     // keys per commit
  std::size_t tableRecords;  // the table's budget: small ones spill
};

const Workload WORKLOADS[] = {
    {"an empty index, one commit", 0, 3000, 3000, TABLE_RECORDS},
    {"an empty index, a commit every 100 keys", 0, 3000, 100, TABLE_RECORDS},
    {"three levels, one commit", 60000, 2000, 2000, TABLE_RECORDS},
    {"three levels, spilling every 8 records", 60000, 2000, 2000, 8},
    {"two levels, spilling every 3 records, commits of 50", 3000, 1500, 50, 3},
};

// The index that `w` leaves when every record is written through.
MemoryFileIo::Bytes writtenThrough(const Workload& w, const std::vector<std::string>& keys) {
  testing::MemoryIndex index;
  index.bytes() = built(w.baseKeys);
  index.file.refreshLength();
  store(index.file, keys);
  return index.bytes();
}

// Runs `w` through transactions on `file`, which is ready for writing.
void runTransactions(IndexFile& file, const Workload& w, const std::vector<std::string>& keys) {
  file.limitTransactionTable(w.tableRecords);
  for (std::size_t i = 0; i < keys.size(); i += w.perCommit) {
    file.begin();
    store(file, {keys.begin() + static_cast<long>(i),
                 keys.begin() + static_cast<long>(std::min(keys.size(), i + w.perCommit))});
    file.commit();
  }
}

TEST(Transactions, ACommitLeavesTheBytesThatWritingEachRecordThroughLeaves) {
  for (const Workload& w : WORKLOADS) {
    SCOPED_TRACE(w.what);
    const std::vector<std::string> keys = shuffledKeys(w.keys, 1);
    testing::MemoryIndex index;
    index.bytes() = built(w.baseKeys);
    ASSERT_EQ(prepareForWriting(index.file), OpenRecovery::NOTHING);
    runTransactions(index.file, w, keys);
    EXPECT_TRUE(index.bytes() == writtenThrough(w, keys));
    EXPECT_FALSE(index.file.inTransaction());
    JournalHeader header;
    EXPECT_EQ(decodeJournalHeader(index.io.file(JOURNAL).data(), JOURNAL_HEADER_SIZE, header),
              HeaderKind::DONE);
  }
}

TEST(Transactions, NothingReachesTheIndexBeforeTheCommitWhileReadsSeeEveryChange) {
  testing::MemoryIndex index;
  index.bytes() = built(3000);
  prepareForWriting(index.file);
  const MemoryFileIo::Bytes before = index.bytes();
  const unsigned writes = index.io.writes();
  index.file.begin();
  const std::vector<std::string> keys = shuffledKeys(600, 2);
  store(index.file, keys);
  EXPECT_EQ(index.io.writes(), writes);
  EXPECT_TRUE(index.bytes() == before);
  EXPECT_GT(index.file.size(), before.size() / NODE_SIZE);
  for (const std::string& key : keys) {
    EXPECT_EQ(testing::findKey(index.file, key), 7) << key;
  }
  index.file.rollback();
  EXPECT_TRUE(index.bytes() == before);
  EXPECT_EQ(testing::findKey(index.file, keys[0]), -1);
}

// The index after one open as the program opens it, over the same files.
MemoryFileIo::Bytes reopened(testing::KillSwitchFileIo& io) {
  IndexFile file(io);
  file.bind("index");
  EXPECT_EQ(file.tryOpen(), 0);
  prepareForWriting(file);
  file.close();
  return io.file("index");
}

TEST(Transactions, AKillAtAnyChangeLeavesTheIndexBeforeOrAfterTheCommitAfterOneOpen) {
  for (const Workload& w : WORKLOADS) {
    if (w.perCommit != w.keys) {
      continue;  // one commit, killed at each of its changes
    }
    SCOPED_TRACE(w.what);
    const std::vector<std::string> keys = shuffledKeys(w.keys / 4, 3);
    const MemoryFileIo::Bytes base = built(w.baseKeys);
    const MemoryFileIo::Bytes after = writtenThrough(w, keys);
    const std::uint64_t beforeKeys = checkOf(base).keys;
    for (unsigned k = 1;; ++k) {
      testing::KillSwitchFileIo io;
      io.file("index") = base;
      const bool killed = testing::runUntilKilled(
          io, "index", k, [&](IndexFile& file) { runTransactions(file, w, keys); });
      const MemoryFileIo::Bytes left = reopened(io);
      ASSERT_TRUE(left == base || left == after) << "killed at change " << k;
      const TreeCheck check = checkOf(left);
      ASSERT_TRUE(check.sound()) << "killed at change " << k;
      ASSERT_EQ(check.keys, left == base ? beforeKeys : beforeKeys + keys.size());
      if (!killed) {
        EXPECT_TRUE(left == after);
        break;
      }
    }
  }
}

// A kill while the open rolls a hot journal back is rolled back again by the
// next open, to the same index.
TEST(Transactions, AKillWhileTheOpenRollsBackIsRolledBackByTheNextOpen) {
  const Workload w{"spilling", 60000, 500, 500, 4};
  const std::vector<std::string> keys = shuffledKeys(w.keys, 4);
  const MemoryFileIo::Bytes base = built(w.baseKeys);
  for (const unsigned stop : {5u, 40u, 200u}) {
    testing::KillSwitchFileIo io;
    io.file("index") = base;
    EXPECT_TRUE(testing::runUntilKilled(io, "index", stop,
                                        [&](IndexFile& file) { runTransactions(file, w, keys); }));
    for (unsigned k = 1; k < 40; k += 3) {
      io.killAtChange(k);
      try {
        reopened(io);
      } catch (const testing::Killed&) {
      }
    }
    io.killAtChange(0);
    EXPECT_TRUE(reopened(io) == base) << "killed at change " << stop;
  }
}

TEST(Transactions, AFailedWriteOrSyncOfACommitUndoesItAndStops101) {
  const MemoryFileIo::Bytes base = built(60000);
  const std::vector<std::string> keys = shuffledKeys(800, 5);
  for (const std::size_t table : {TABLE_RECORDS, std::size_t{6}}) {
    for (unsigned k = 1; k < 400; k += 7) {
      SCOPED_TRACE("write " + std::to_string(k) + " fails, table of " + std::to_string(table));
      testing::MemoryIndex index;
      index.bytes() = base;
      prepareForWriting(index.file);
      index.io.failWrite(k, 100);
      index.file.limitTransactionTable(table);
      const int code = testing::errorOf([&] {
        index.file.begin();
        store(index.file, keys);
        index.file.commit();
      });
      index.io.failWrite(0);
      if (code == 0) {
        break;  // the commit made fewer writes
      }
      EXPECT_EQ(code, ERROR_WRITE_SHORT);
      EXPECT_TRUE(index.bytes() == base);
      EXPECT_EQ(testing::errorOf([&] { index.file.begin(); }), ERROR_WRITE_SHORT);
      IndexFile again(index.io);
      again.bind("index");
      ASSERT_EQ(again.tryOpen(), 0);
      prepareForWriting(again);
      EXPECT_TRUE(index.bytes() == base);
    }
  }
  testing::MemoryIndex index;
  index.bytes() = base;
  prepareForWriting(index.file);
  index.io.failSync = true;
  EXPECT_EQ(testing::errorOf([&] {
              index.file.begin();
              store(index.file, keys);
              index.file.commit();
            }),
            ERROR_WRITE_SHORT);
  EXPECT_TRUE(index.bytes() == base);
}

// A hot journal of `index` after a commit killed half-way through its index
// writes, with the index as that kill left it.
void killHalfWay(testing::KillSwitchFileIo& io, const MemoryFileIo::Bytes& base) {
  io.file("index") = base;
  EXPECT_TRUE(testing::runUntilKilled(io, "index", 12, [](IndexFile& file) {
    file.begin();
    store(file, shuffledKeys(400, 6));
    file.commit();
  }));
  JournalHeader header;
  ASSERT_EQ(decodeJournalHeader(io.file(JOURNAL).data(), JOURNAL_HEADER_SIZE, header),
            HeaderKind::HOT);
  ASSERT_FALSE(io.file("index") == base);
}

TEST(Transactions, AJournalThatIsNotTheIndexsStopsTheOpenWith153AndTouchesNeither) {
  const MemoryFileIo::Bytes base = built(60000);
  testing::KillSwitchFileIo killed;
  killHalfWay(killed, base);
  const MemoryFileIo::Bytes hot = killed.file(JOURNAL);
  MemoryFileIo::Bytes other = built(50000);
  MemoryFileIo::Bytes garbage(600, 0x41);
  struct Case {
    const char* what;
    const MemoryFileIo::Bytes& index;
    const MemoryFileIo::Bytes& journal;
  };
  const MemoryFileIo::Bytes shortIndex(base.begin(), base.begin() + 3 * NODE_SIZE);
  const Case cases[] = {
      {"bytes that are no journal", base, garbage},
      {"another index's hot journal", other, hot},
      {"a hot journal longer than the index", shortIndex, hot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileIo io;
    io.file("index") = c.index;
    io.file(JOURNAL) = c.journal;
    IndexFile file(io);
    file.bind("index");
    ASSERT_EQ(file.tryOpen(), 0);
    EXPECT_EQ(testing::errorOf([&] { prepareForWriting(file); }), ERROR_JOURNAL_MISMATCH);
    EXPECT_TRUE(io.file("index") == c.index);
    EXPECT_TRUE(io.file(JOURNAL) == c.journal);
  }
}

TEST(Transactions, AReaderFindsAnUnfinishedCommitAndReadsNothing) {
  const MemoryFileIo::Bytes base = built(60000);
  testing::KillSwitchFileIo io;
  killHalfWay(io, base);
  IndexFile reader(io);
  reader.bind("index");
  ASSERT_EQ(reader.tryOpen(), 0);
  EXPECT_EQ(reader.beginReading(), IndexFile::ReadState::HOT_JOURNAL);
  reader.close();
  EXPECT_TRUE(reopened(io) == base);
  ASSERT_EQ(reader.tryOpen(), 0);
  EXPECT_EQ(reader.beginReading(), IndexFile::ReadState::READY);
  reader.endReading();
}

}  // namespace
}  // namespace patentes
