// Transactions and the journal, in process: a commit leaves exactly the bytes
// that writing every record through leaves; nothing reaches the index before
// it; a kill at any change of a commit, a spill or the settling at open, and
// a failed write or sync, leave after one open the index before the commit or
// the one after it, byte for byte; a journal that is not the index's stops
// the open and touches neither file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/insert.h"
#include "index/journal.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "runtime/run_error.h"
#include "tests/support/journal_bytes.h"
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

// A sound index of `keys` keys of even number with every node full, so that
// each new key splits a leaf.
MemoryFileIo::Bytes full(std::uint32_t keys) {
  return testing::recordBytes(testing::buildTree(
      keys, [](std::uint32_t i) { return testing::plateKey(2 * i); }, 56, 56));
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

// --- Journals changed by hand (J8, J12). ---

// A hot journal of a transaction on `base` (full leaves, so that every key
// splits one) that spilled three times and was killed just before its
// commit's first index write, or some writes after it, with the index as the
// kill left it.
struct KilledSpills {
  MemoryFileIo::Bytes index;
  MemoryFileIo::Bytes journal;
  std::vector<std::uint32_t> segments;
  bool killed = false;
};
KilledSpills killInTheCommit(const MemoryFileIo::Bytes& base, unsigned indexWrites) {
  const auto killAt = [&](unsigned k) {
    testing::KillSwitchFileIo io;
    io.file("index") = base;
    const bool killed = testing::runUntilKilled(io, "index", k, [](IndexFile& file) {
      file.limitTransactionTable(40);
      file.begin();
      store(file, shuffledKeys(300, 8));
      file.commit();
    });
    return KilledSpills{io.file("index"), io.file(JOURNAL),
                        testing::segmentStarts(io.file(JOURNAL)), killed};
  };
  const auto committed = [](const KilledSpills& left) {
    return !left.killed ||
           (!left.segments.empty() &&
            left.journal[left.segments.back() * JOURNAL_SECTOR + 4] == SEGMENT_COMMIT);
  };
  // The first kill that finds the commit's segment written: the one at its
  // first index write.
  unsigned low = 1;
  unsigned high = 4096;
  while (low < high) {
    const unsigned middle = (low + high) / 2;
    if (committed(killAt(middle))) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  KilledSpills left = killAt(low + indexWrites);
  EXPECT_TRUE(left.killed) << "the commit made fewer index writes";
  return left;
}

// Opens `index` with `journal` beside it. Either the open stops with 153 and
// both files are as they were, or it ends sound with every key of `kept`;
// returns the open's error code.
int openChangedByHand(const MemoryFileIo::Bytes& index, const MemoryFileIo::Bytes& journal,
                      const MemoryFileIo::Bytes& kept) {
  MemoryFileIo io;
  io.file("index") = index;
  io.file(JOURNAL) = journal;
  IndexFile file(io);
  file.bind("index");
  EXPECT_EQ(file.tryOpen(), 0);
  const int code = testing::errorOf([&] { prepareForWriting(file); });
  if (code == ERROR_JOURNAL_MISMATCH) {
    EXPECT_TRUE(io.file("index") == index);
    EXPECT_TRUE(io.file(JOURNAL) == journal);
    return code;
  }
  EXPECT_EQ(code, 0);
  const TreeCheck check = checkTree(file);
  EXPECT_TRUE(check.sound());
  testing::MemoryIndex before;
  before.bytes() = kept;
  before.file.refreshLength();
  EXPECT_GE(check.keys, checkTree(before.file).keys);
  for (std::uint32_t i = 0; i < 60000; i += 97) {
    EXPECT_GE(testing::findKey(file, testing::plateKey(2 * i)), 0) << "key " << 2 * i;
  }
  return code;
}

// J12: a hot journal cut short at a segment's boundary or inside a segment
// leaves only its whole segments, and the open either undoes with them what
// it can prove sound or stops with 153; it never leaves a torn index.
TEST(HandChangedJournals, ACutJournalIsRolledBackSoundOrStops153) {
  const MemoryFileIo::Bytes base = full(60000);
  const KilledSpills killed = killInTheCommit(base, 6);
  ASSERT_GE(killed.segments.size(), 3u);
  EXPECT_EQ(openChangedByHand(killed.index, killed.journal, base), 0);
  std::size_t refused = 0;
  for (std::size_t k = 0; k < killed.segments.size(); ++k) {
    const std::size_t boundary = killed.segments[k] * JOURNAL_SECTOR;
    const std::size_t next = k + 1 < killed.segments.size()
                                 ? killed.segments[k + 1] * JOURNAL_SECTOR
                                 : killed.journal.size();
    for (const std::size_t cut :
         {boundary, boundary + JOURNAL_SECTOR, (boundary + next) / 2, next - JOURNAL_SECTOR}) {
      SCOPED_TRACE("cut at byte " + std::to_string(cut));
      const MemoryFileIo::Bytes journal(killed.journal.begin(),
                                        killed.journal.begin() + static_cast<long>(cut));
      refused += openChangedByHand(killed.index, journal, base) == ERROR_JOURNAL_MISMATCH ? 1 : 0;
    }
  }
  // The commit's writes were under way: without its segment no undo is sound.
  EXPECT_GT(refused, 0u);
}

// J12: a sector that carries the transaction's salt and fails its checksum is
// damage, never a torn write: one flipped bit anywhere in a whole segment
// gives 153 with both files untouched; a flipped bit in a sector's salt makes
// its segment torn, and a whole segment after a torn one is damage too.
TEST(HandChangedJournals, AFlippedBitStops153OrLeavesTheIndexSound) {
  for (const unsigned indexWrites : {0u, 6u}) {
    // On full leaves every key splits one; on leaves two thirds full most
    // keys change a leaf in place, which no check of pointers sees.
    for (const bool splits : {true, false}) {
      const MemoryFileIo::Bytes base = splits ? full(60000) : built(60000);
      SCOPED_TRACE(std::to_string(indexWrites) + " of the commit's index writes made" +
                   (splits ? ", full leaves" : ""));
      const KilledSpills killed = killInTheCommit(base, indexWrites);
      ASSERT_GE(killed.segments.size(), 3u);
      for (std::size_t k = 0; k < killed.segments.size(); ++k) {
        const std::size_t head = killed.segments[k] * JOURNAL_SECTOR;
        struct Flip {
          const char* what;
          std::size_t at;
          bool refused;  // 153 for sure
        };
        const Flip flips[] = {
            {"its head's kind", head + 4, true},
            {"its head's checksum", head + 504, true},
            {"a byte of its first original", head + JOURNAL_SECTOR + 100, true},
            {"its first body sector's number", head + JOURNAL_SECTOR + 500, true},
            {"its head's salt", head + 496, k + 1 < killed.segments.size()},
            {"its first body sector's salt", head + JOURNAL_SECTOR + 496,
             k + 1 < killed.segments.size()},
        };
        for (const Flip& flip : flips) {
          SCOPED_TRACE(std::string("segment ") + std::to_string(k) + ", " + flip.what);
          MemoryFileIo::Bytes journal = killed.journal;
          if (flip.at >= journal.size()) {
            continue;
          }
          journal[flip.at] ^= 0x10;
          const int code = openChangedByHand(killed.index, journal, base);
          if (flip.refused) {
            EXPECT_EQ(code, ERROR_JOURNAL_MISMATCH);
          }
        }
      }
    }
  }
}

// J8: a journal that is none of this index's transaction under way stops the
// open with 153 and touches neither file: an older hot journal of the same
// index, a hot journal whose commit leaves fewer records than the index
// holds, and an unfinished journal of the layout before this one.
TEST(HandChangedJournals, AJournalOfAnotherTransactionStops153) {
  const MemoryFileIo::Bytes base = full(60000);
  const KilledSpills killed = killInTheCommit(base, 6);
  // The same transaction again, whole, then two more commits.
  testing::MemoryIndex later;
  later.bytes() = base;
  prepareForWriting(later.file);
  later.file.limitTransactionTable(40);
  later.file.begin();
  store(later.file, shuffledKeys(300, 8));
  later.file.commit();
  const std::vector<std::string> all = shuffledKeys(900, 9);
  const std::vector<std::string> first = shuffledKeys(300, 8);
  std::vector<std::string> more;
  std::copy_if(all.begin(), all.end(), std::back_inserter(more), [&](const std::string& key) {
    return std::find(first.begin(), first.end(), key) == first.end();
  });
  ASSERT_EQ(more.size(), 600u);
  later.file.begin();
  store(later.file, {more.begin(), more.begin() + 300});
  later.file.commit();
  later.file.begin();
  store(later.file, {more.begin() + 300, more.end()});
  later.file.commit();
  MemoryFileIo::Bytes longer = killed.index;
  longer.resize(longer.size() + 40 * NODE_SIZE);
  std::copy_n(killed.index.begin(), NODE_SIZE, longer.end() - NODE_SIZE);
  MemoryFileIo::Bytes legacy(JOURNAL_SECTOR, 0);
  const std::uint64_t magic = LEGACY_JOURNAL_MAGIC;
  for (int i = 0; i < 8; ++i) {
    legacy[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic >> (8 * i));
  }
  struct Case {
    const char* what;
    const MemoryFileIo::Bytes& index;
    const MemoryFileIo::Bytes& journal;
  };
  // Another index of as many records, its keys other than this one's.
  const MemoryFileIo::Bytes same = testing::recordBytes(testing::buildTree(
      60000, [](std::uint32_t i) { return testing::plateKey(2 * i + 1); }, 56, 56));
  ASSERT_EQ(same.size(), base.size());
  const Case cases[] = {
      {"the hot journal of another index of the same length", same, killed.journal},
      {"an older hot journal of this index", later.bytes(), killed.journal},
      {"an index longer than the commit leaves it", longer, killed.journal},
      {"an unfinished journal of the layout before", base, legacy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(openChangedByHand(c.index, c.journal, base), ERROR_JOURNAL_MISMATCH);
  }
}

// J8: each byte of a hot journal's header changed in turn makes it a
// foreign journal: 153, both files untouched.
TEST(HandChangedJournals, EachByteOfTheHeaderChangedStops153) {
  const MemoryFileIo::Bytes base = full(60000);
  const KilledSpills killed = killInTheCommit(base, 6);
  for (std::size_t at = 0; at < JOURNAL_HEADER_USED; ++at) {
    SCOPED_TRACE("byte " + std::to_string(at));
    MemoryFileIo::Bytes journal = killed.journal;
    journal[at] ^= 0x01;
    EXPECT_EQ(openChangedByHand(killed.index, journal, base), ERROR_JOURNAL_MISMATCH);
  }
}

// A done journal of the layout before (a header of zeros, then its old
// segments) is accepted as done, and the next commit goes past what it holds.
TEST(HandChangedJournals, ADoneJournalOfTheLayoutBeforeIsAccepted) {
  const MemoryFileIo::Bytes base = built(3000);
  MemoryFileIo::Bytes old(3 * JOURNAL_SECTOR, 0x5a);
  std::fill_n(old.begin(), JOURNAL_SECTOR, 0);
  const std::uint8_t segment[] = {'S', 'E', 'G', 'M'};  // its first segment's magic
  std::copy(std::begin(segment), std::end(segment), old.begin() + JOURNAL_SECTOR);
  testing::MemoryIndex index;
  index.bytes() = base;
  index.io.file(JOURNAL) = old;
  ASSERT_EQ(prepareForWriting(index.file), OpenRecovery::NOTHING);
  index.file.begin();
  store(index.file, shuffledKeys(50, 10));
  index.file.commit();
  const MemoryFileIo::Bytes& journal = index.io.file(JOURNAL);
  EXPECT_TRUE(
      std::equal(old.begin() + JOURNAL_SECTOR, old.end(), journal.begin() + JOURNAL_SECTOR));
  EXPECT_EQ(testing::segmentStarts(journal).front(), 3u);
}

// Gives `index` a sound index of 3,000 keys and one commit, which creates its
// journal.
void commitOnce(testing::MemoryIndex& index) {
  index.bytes() = built(3000);
  prepareForWriting(index.file);
  index.file.begin();
  store(index.file, shuffledKeys(50, 11));
  index.file.commit();
}

// J13: a run that ends with its journal done and longer than 1 MiB syncs
// the mark of done, then cuts the journal to its header; a journal of 1 MiB
// or less, or one whose sync fails, is left as it is, and a hot one is never
// cut.
TEST(JournalFile, ARunThatEndsWithALongDoneJournalCutsItToItsHeader) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  struct Case {
    const char* what;
    std::size_t length;
    bool failSync;
    std::size_t left;
  };
  const Case cases[] = {
      {"done, 2 MiB", 2 * MIB, false, JOURNAL_HEADER_SIZE},
      {"done, 1 MiB", MIB, false, MIB},
      {"done, 2 MiB, its sync failing", 2 * MIB, true, 2 * MIB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemoryIndex index;
    commitOnce(index);
    index.file.close();
    index.io.file(JOURNAL).resize(c.length, 0x5a);
    ASSERT_EQ(index.file.tryOpen(), 0);
    ASSERT_EQ(prepareForWriting(index.file), OpenRecovery::NOTHING);
    index.io.failSync = c.failSync;
    index.file.close();
    EXPECT_EQ(index.io.file(JOURNAL).size(), c.left);
    JournalHeader header;
    EXPECT_EQ(decodeJournalHeader(index.io.file(JOURNAL).data(), JOURNAL_HEADER_SIZE, header),
              HeaderKind::DONE);
  }
  // A run whose undo failed (its cut of the index) ends with the journal hot,
  // marked to be rolled back at the next open: it keeps every byte.
  testing::MemoryIndex index;
  commitOnce(index);
  index.io.file(JOURNAL).resize(2 * MIB, 0x5a);
  index.file.begin();
  store(index.file, testing::plateKeys(120001, 100, 2));
  index.io.failWrite(4);  // the segment, its head, the header, then the index
  index.io.failTruncate = true;
  EXPECT_EQ(testing::errorOf([&] { index.file.commit(); }), ERROR_WRITE_SHORT);
  EXPECT_EQ(index.io.writeOffsets.back(), 0u) << "the undo did not mark the journal";
  index.io.failTruncate = false;
  index.file.close();
  EXPECT_EQ(index.io.file(JOURNAL).size(), 2 * MIB);
  JournalHeader header;
  EXPECT_EQ(decodeJournalHeader(index.io.file(JOURNAL).data(), JOURNAL_HEADER_SIZE, header),
            HeaderKind::HOT);
}

// The file's run-time states, one at a time, and the write outside a
// transaction that every state but the recovery's at open refuses: it throws
// 101 and the file keeps every byte, also in a build without asserts.
TEST(IndexStates, AWriteOutsideATransactionIsRefusedOnceTheJournalIsSettled) {
  using State = IndexFile::State;
  testing::MemoryIndex index;
  index.bytes() = built(3000);
  index.file.refreshLength();
  EXPECT_EQ(index.file.state(), State::OPEN);
  prepareForWriting(index.file);
  EXPECT_EQ(index.file.state(), State::READY);
  const MemoryFileIo::Bytes before = index.bytes();
  const auto refused = [&] {
    Node node;
    index.file.readNodeAt(1, node);
    EXPECT_EQ(testing::errorOf([&] { index.file.writeNodeAt(1, node); }), ERROR_WRITE_SHORT);
    EXPECT_FALSE(index.file.truncate(2));
    EXPECT_TRUE(index.bytes() == before);
  };
  refused();
  index.file.limitTransactionTable(1);
  index.file.begin();
  EXPECT_EQ(index.file.state(), State::TRANSACTION);
  store(index.file, shuffledKeys(2, 13));
  EXPECT_EQ(index.file.state(), State::SPILLED);
  index.file.rollback();
  EXPECT_EQ(index.file.state(), State::READY);
  EXPECT_TRUE(index.bytes() == before);
  refused();
  // An undo that fails leaves every write refused, transactions too.
  index.file.begin();
  store(index.file, shuffledKeys(2, 13));
  index.io.failTruncate = true;
  index.file.rollback();
  index.io.failTruncate = false;
  EXPECT_EQ(index.file.state(), State::FAILED);
  EXPECT_EQ(testing::errorOf([&] { index.file.begin(); }), ERROR_WRITE_SHORT);
  Node node;
  index.file.readNodeAt(1, node);
  EXPECT_EQ(testing::errorOf([&] { index.file.writeNodeAt(1, node); }), ERROR_WRITE_SHORT);
  (void)testing::errorOf([&] { index.file.close(); });
  EXPECT_EQ(index.file.state(), State::CLOSED);
  // The next open rolls the transaction back, and the file is ready again.
  ASSERT_EQ(index.file.tryOpen(), 0);
  EXPECT_EQ(prepareForWriting(index.file), OpenRecovery::ROLLED_BACK);
  EXPECT_EQ(index.file.state(), State::READY);
  EXPECT_TRUE(index.bytes() == before);
}

// No node reaches a record past 65,535: a file longer than that is none that
// this program wrote, and a transaction on it is refused before it holds
// anything.
TEST(Transactions, AFileOfMoreRecordsThanANodeCanReachIsRefusedWith150) {
  testing::MemoryIndex index;
  testing::writeRecords(index, {testing::leafOf({testing::plateKey(10)})});
  prepareForWriting(index.file);
  index.bytes().resize(std::size_t{MAX_RECORDS + 1} * NODE_SIZE);
  index.file.refreshLength();
  const auto before = index.bytes();
  EXPECT_EQ(testing::errorOf([&] { index.file.begin(); }), ERROR_CORRUPT_INDEX);
  EXPECT_FALSE(index.file.inTransaction());
  EXPECT_TRUE(index.bytes() == before);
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
