// The explorer's readings of an index through the file seam: the copy of
// every whole record under the commit lock, its check in the verifier's
// words, and what the journal beside the index says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/journal.h"
#include "index/tree_check.h"
#include "tests/support/kill_switch_file_io.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"
#include "tools/explorer/snapshot.h"

namespace patentes {
namespace {

using testing::KillSwitchFileIo;
using testing::MemoryFileIo;

// Builds indexes in memory, reads them with readSnapshot and readJournalReport, and compares the
// result with the file's own bytes, with the verifier's check and with journals left by
// interrupted commits. A reading ends in one of several outcomes, and the tests look at the
// snapshot after a READ outcome. The journal decides first: while it is hot, the index is not
// copied at all. The keys made here are 7 apart, so two runs whose first numbers differ by less
// than 7 interleave without a duplicate, which the killed transaction relies on.
std::vector<std::string> keysFrom(std::uint32_t first, std::size_t count) {
  return testing::plateKeys(first, count, 7);
}

TEST(ExplorerSnapshot, CopiesEveryWholeRecordAndChecksThemAsTheVerifierDoes) {
  MemoryFileIo io;
  io.file("index") = testing::recordBytes(testing::twoLevelTree());
  io.file("index").resize(io.file("index").size() + 100);  // part of a fifth record
  const SnapshotRead read = readSnapshot(io, "index");
  ASSERT_EQ(read.outcome, SnapshotRead::Outcome::READ);
  EXPECT_EQ(read.snapshot->size(), 4u);
  EXPECT_EQ(read.snapshot->tailBytes(), 100u);
  EXPECT_EQ(read.snapshot->fileBytes, 4u * 512 + 100);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::equal(read.snapshot->records[i].begin(), read.snapshot->records[i].end(),
                           io.file("index").begin() + i * 512));
  }
  NodeRecord bytes;
  // Record 4 has 100 of its 512 bytes, so it counts as tail and not as a record, and reading it
  // fails as a short read.
  EXPECT_EQ(testing::errorOf([&] { read.snapshot->readRecordAt(4, bytes); }), ERROR_READ_SHORT);

  // The check of the copy is the verifier's of the file.
  IndexFile file(io);
  // The same bytes are now read as a file, so that both checks see the same tree and the same cut
  // tail.
  file.bind("index");
  file.open();
  const TreeCheck verifier = checkTree(file);
  const SnapshotCheck check = checkSnapshot(*read.snapshot);
  EXPECT_EQ(check.levels, 2u);
  EXPECT_EQ(check.keys, 84u);
  EXPECT_EQ(check.leaves, 3u);
  EXPECT_EQ(check.faults, verifier.faults);
  ASSERT_EQ(verifier.violations.size(), 1u);
  // The single fault is the cut record, filed under the number it would have had, 4, with the
  // verifier's message word for word.
  EXPECT_EQ(check.faultsOf.at(4), std::vector<std::string>{verifier.violations[0].message});
}

TEST(ExplorerSnapshot, AFirstLookHandsRecord0OutBeforeTheRestIsCopied) {
  MemoryFileIo io;
  io.file("index") = testing::recordBytes(testing::twoLevelTree());
  std::vector<std::shared_ptr<const Snapshot>> looks;
  const SnapshotRead read = readSnapshot(
      io, "index", [&](std::shared_ptr<const Snapshot> first) { looks.push_back(first); });
  ASSERT_EQ(read.outcome, SnapshotRead::Outcome::READ);
  EXPECT_TRUE(read.snapshot->complete());
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_FALSE(looks[0]->complete());
  // The size is that of the file, 4, while one record has been copied so far; in a first look
  // size() must not be used as the bound of records.
  EXPECT_EQ(looks[0]->size(), 4u);
  ASSERT_EQ(looks[0]->records.size(), 1u);
  EXPECT_EQ(looks[0]->records[0], read.snapshot->records[0]);
  NodeRecord bytes;
  // A record not yet copied gives the same error as one past the end of the file, so a reader of a
  // first look has to expect it.
  EXPECT_EQ(testing::errorOf([&] { looks[0]->readRecordAt(1, bytes); }), ERROR_READ_SHORT);
  io.file("vacío");
  looks.clear();
  // With no record 0 there is nothing to hand out, so the callback is not called.
  readSnapshot(io, "vacío", [&](std::shared_ptr<const Snapshot> first) { looks.push_back(first); });
  EXPECT_TRUE(looks.empty());
}

TEST(ExplorerSnapshot, AMissingFileIsUnreadableAndAnEmptyOneHasNoRecords) {
  MemoryFileIo io;
  SnapshotRead read = readSnapshot(io, "nada");
  EXPECT_EQ(read.outcome, SnapshotRead::Outcome::UNREADABLE);
  EXPECT_EQ(read.reason, "no se puede abrir nada: no existe el archivo");
  io.file("vacío");
  read = readSnapshot(io, "vacío");
  // An empty file is a successful reading of zero records, unlike a missing one.
  ASSERT_EQ(read.outcome, SnapshotRead::Outcome::READ);
  EXPECT_EQ(read.snapshot->size(), 0u);
  EXPECT_EQ(readJournalReport(io, "vacío").state, JournalReport::State::ABSENT);
}

// An index of a few hundred keys, then a transaction of more keys killed at
// the k-th change after its journal's segment: the first k that leaves the
// journal hot with its commit segment whole.
TEST(ExplorerSnapshot, AHotJournalIsReadNothingOfTheIndexAndReportedWithItsSegments) {
  const std::vector<std::string> base = keysFrom(0, 300);
  // Numbers 5, 12, 19, ... fall between the base's 0, 7, 14, ..., so these keys go into nodes that
  // already exist and their originals must be saved in the journal.
  const std::vector<std::string> more = keysFrom(5, 200);
  for (unsigned k = 1; k < 200; ++k) {
    // Each k starts again from a new file, so a kill never acts on what an earlier one left.
    KillSwitchFileIo io;
    io.file("index");
    // With 0 no kill happens: the commit runs to its end, and the journal reads as done below.
    testing::runUntilKilled(io, "index", 0, [&](IndexFile& file) {
      file.begin();
      testing::insertAll(file, base);
      file.commit();
    });
    const std::uint32_t records = static_cast<std::uint32_t>(io.file("index").size() / 512);
    ASSERT_EQ(readJournalReport(io, "index").state, JournalReport::State::DONE);
    const bool killed = testing::runUntilKilled(io, "index", k, [&](IndexFile& file) {
      file.begin();
      testing::insertAll(file, more);
      file.commit();
    });
    // Once k is past the last change the run ends unkilled, and the test stops here instead of
    // trying larger values.
    ASSERT_TRUE(killed) << "the commit ended before a hot journal with its segment was seen";
    const JournalReport journal = readJournalReport(io, "index");
    if (journal.state != JournalReport::State::HOT || !journal.committed) {
      // Killed too early, before the commit segment was whole, or at a point where the journal is
      // not hot: try one change later.
      continue;
    }
    EXPECT_EQ(journal.path, "index-diario");
    EXPECT_EQ(journal.startRecords, records);
    EXPECT_GE(journal.segments, 1u);
    // Insertions add records and remove none, so the count after the commit cannot be below the
    // one at the start.
    EXPECT_GE(journal.commitRecords, records);
    EXPECT_FALSE(journal.originals.empty());
    EXPECT_TRUE(std::is_sorted(journal.originals.begin(), journal.originals.end()));
    // Originals are saved for records that existed at the start; those appended since have none
    // and are cut off by their count.
    EXPECT_LT(journal.originals.back(), records);
    EXPECT_EQ(journal.bytes, io.file("index-diario").size());
    EXPECT_EQ(readSnapshot(io, "index").outcome, SnapshotRead::Outcome::HOT_JOURNAL);
    return;
  }
  FAIL() << "no kill left a hot journal with a whole commit segment";
}

TEST(ExplorerSnapshot, AJournalOfAnotherProgramIsForeign) {
  MemoryFileIo io;
  io.file("index") = testing::recordBytes(testing::twoLevelTree());
  // A block of 512 bytes, all the letter A, has no header that the program would write, so it is
  // reported as foreign and not as hot or done.
  io.file("index-diario") = MemoryFileIo::Bytes(512, 0x41);
  EXPECT_EQ(readJournalReport(io, "index").state, JournalReport::State::FOREIGN);
}

}  // namespace
}  // namespace patentes
