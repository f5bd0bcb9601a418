/*
 * Pins down how IndexFile treats a file as a row of 512-byte records: counting, positioning,
 * appending, failing and locking. The record tests use a file in memory, whose bytes can be
 * altered directly and whose writes can be made to fail part way. The tests on disk cover what
 * depends on the file system, namely the error numbers of opening, truncation and the lock between
 * two opens of one file. Positions and sizes are in records, and a transfer that succeeds leaves
 * the position just after its record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "index/index_file.h"
#include "runtime/run_error.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::errorOf;
using testing::leafNode;
using testing::MemoryIndex;
using testing::writeRecords;

TEST(IndexFileRecords, AnEmptyFileHasNoRecordAndFailsTheFirstRead) {
  MemoryIndex index;
  EXPECT_EQ(index.file.size(), 0u);
  EXPECT_TRUE(index.file.atEnd());
  Node node;
  EXPECT_EQ(errorOf([&] { index.file.readNode(node); }), ERROR_READ_SHORT);
}

// The file is 612 bytes long: one whole record and 100 bytes more. size() counts whole records and
// gives 1, yet atEnd() at record 1 is false because bytes remain. A loop that reads until atEnd()
// therefore stops with an error at the fragment instead of passing over it, and the failed read
// leaves the position where it was.
TEST(IndexFileRecords, APartialLastRecordIsNotCountedAndFailsItsRead) {
  MemoryIndex index;
  writeRecords(index, {leafNode({{"AAA000", 1}})});
  index.bytes().resize(NODE_SIZE + 100);
  EXPECT_EQ(index.file.size(), 1u);
  index.file.seek(1);
  EXPECT_FALSE(index.file.atEnd());
  Node node;
  EXPECT_EQ(errorOf([&] { index.file.readNode(node); }), ERROR_READ_SHORT);
  EXPECT_EQ(index.file.position(), 1u);
}

TEST(IndexFileRecords, AWriteAtTheEndAppendsAndAdvances) {
  MemoryIndex index;
  writeRecords(index, {leafNode({{"AAA000", 1}})});
  // Seeking to size() is valid and puts the next write just past the last whole record, which is
  // how the file grows.
  index.file.seek(index.file.size());
  index.file.writeNode(leafNode({{"BBB000", 2}}));
  EXPECT_EQ(index.file.size(), 2u);
  EXPECT_EQ(index.file.position(), 2u);
  EXPECT_TRUE(index.file.atEnd());

  Node node;
  index.file.seek(1);
  index.file.readNode(node);
  EXPECT_EQ(node.keys[1].text(), "BBB000");
}

TEST(IndexFileRecords, OpeningTheOpenFileRewindsToRecordZero) {
  MemoryIndex index;
  writeRecords(index, {leafNode({{"AAA000", 1}}), leafNode({{"BBB000", 2}})});
  Node node;
  index.file.seek(1);
  index.file.readNode(node);
  // Opening an open file is no error: it keeps the file open and goes back to record 0.
  index.file.open();
  EXPECT_EQ(index.file.position(), 0u);
  index.file.readNode(node);
  EXPECT_EQ(node.keys[1].text(), "AAA000");
}

TEST(IndexFileRecords, TheReadsAndWritesAtARecordMoveItsBytesAsTheyStand) {
  MemoryIndex index;
  writeRecords(index, {leafNode({{"AAA000", 1}}), leafNode({{"BBB000", 2}})});
  // Decoding a record and encoding it again must carry along the bytes of unused slots, so this
  // mark has to turn up in the copy in record 2.
  index.bytes()[NODE_SIZE + 500] = 0xA5;  // a byte that no slot in use covers
  NodeRecord bytes;
  index.file.readRecordAt(1, bytes);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), index.bytes().begin() + NODE_SIZE));
  EXPECT_EQ(index.file.position(), 2u);

  Node node;
  index.file.readNodeAt(1, node);
  // Record 2 equals the current size, so this write appends. Like the reads, it leaves the
  // position one past its record.
  index.file.writeNodeAt(2, node);
  EXPECT_EQ(index.file.position(), 3u);
  EXPECT_TRUE(std::equal(index.bytes().begin() + NODE_SIZE, index.bytes().begin() + 2 * NODE_SIZE,
                         index.bytes().begin() + 2 * NODE_SIZE));
}

TEST(IndexFileRecords, AReadAtARecordThatIsNotWholeFailsWith100) {
  MemoryIndex index;
  writeRecords(index, {leafNode({{"AAA000", 1}})});
  index.bytes().resize(NODE_SIZE + 100);
  NodeRecord bytes;
  Node node;
  // Record 1 is the 100-byte fragment and 2 lies past the end. 65535 and 70000 stand on either
  // side of the 16-bit limit and must give the same error, not a different one for the range.
  for (const std::uint32_t record : {1u, 2u, 65535u, 70000u}) {
    EXPECT_EQ(errorOf([&] { index.file.readRecordAt(record, bytes); }), ERROR_READ_SHORT) << record;
    EXPECT_EQ(errorOf([&] { index.file.readNodeAt(record, node); }), ERROR_READ_SHORT) << record;
  }
}

TEST(IndexFileRecords, AShortWriteFailsWith101) {
  MemoryIndex index;
  // The first write from here on stores 100 bytes and then fails.
  index.io.failWrite(1, 100);
  EXPECT_EQ(errorOf([&] { index.file.writeNode(leafNode({{"AAA000", 1}})); }), ERROR_WRITE_SHORT);
}

// An append that stores 300 bytes would leave 1024 + 300 bytes; the file must be cut back to 1024,
// or the fragment would make later reads fail. A failed rewrite in place has nothing to cut, since
// the length never changed. In the three cases the position stays on the record that failed.
TEST(IndexFileRecords, AShortWritePastTheEndLeavesWholeRecordsOnly) {
  struct Case {
    const char* what;
    std::uint32_t record;  // where the failing write goes; the file has 2 records
    std::size_t stored;    // bytes that it stores
    std::size_t lengthAfter;
  };
  const Case cases[] = {
      {"an append that stores part of a record", 2, 300, 2 * NODE_SIZE},
      {"an append that stores nothing", 2, 0, 2 * NODE_SIZE},
      {"a rewrite in place that stores part of it", 1, 300, 2 * NODE_SIZE},
  };
  for (const auto& c : cases) {
    MemoryIndex index;
    writeRecords(index, {leafNode({{"AAA000", 1}}), leafNode({{"BBB000", 2}})});
    index.file.seek(c.record);
    index.io.failWrite(1, c.stored);
    EXPECT_EQ(errorOf([&] {
                index.file.writeNode(leafNode({{"CCC000", 3}}));
              }),
              ERROR_WRITE_SHORT)
        << c.what;
    EXPECT_EQ(index.bytes().size(), c.lengthAfter) << c.what;
    EXPECT_EQ(index.file.position(), c.record) << c.what;
  }
}

// Closing is included: a second close() fails as well, so callers have to know whether the file is
// open.
TEST(IndexFileRecords, EveryOperationOnAClosedFileFailsWith103) {
  testing::MemoryFileIo io;
  IndexFile file(io);
  Node node;
  EXPECT_EQ(errorOf([&] { file.seek(0); }), ERROR_FILE_NOT_OPEN);
  EXPECT_EQ(errorOf([&] { file.readNode(node); }), ERROR_FILE_NOT_OPEN);
  EXPECT_EQ(errorOf([&] { file.writeNode(node); }), ERROR_FILE_NOT_OPEN);
  EXPECT_EQ(errorOf([&] { (void)file.size(); }), ERROR_FILE_NOT_OPEN);
  EXPECT_EQ(errorOf([&] { file.close(); }), ERROR_FILE_NOT_OPEN);
}

class IndexFileOnDisk : public testing::TempDirTest {
 protected:
  std::string at(const std::string& name) const { return path(name).string(); }
};

struct OpenFailure {
  const char* name;
  int code;
};

// The number tells which part of the name failed. A last component that does not exist gives "file
// not found", while a folder on the way that does not exist, or is a plain file, gives "path not
// found". tryOpen returns the code instead of throwing it and leaves the object closed.
TEST_F(IndexFileOnDisk, OpenFailuresCarryTheDocumentedNumbers) {
  std::filesystem::create_directories(at("folder"));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // cases run.
  std::ofstream(at("plain")) << "x";
  const OpenFailure cases[] = {
      {"missing.idx", ERROR_FILE_NOT_FOUND},
      {"no-such-folder/index.idx", ERROR_PATH_NOT_FOUND},
      {"plain/index.idx", ERROR_PATH_NOT_FOUND},  // a file on the way
      {"folder", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    IndexFile file;
    file.bind(at(c.name));
    EXPECT_EQ(file.tryOpen(), c.code) << c.name;
    EXPECT_FALSE(file.isOpen());
  }
  IndexFile file;
  file.bind(at("no-such-folder/index.idx"));
  EXPECT_EQ(testing::tryCreateEmptyIndex(file), ERROR_PATH_NOT_FOUND);
}

TEST_F(IndexFileOnDisk, CreateTruncatesAndOpenKeepsTheContent) {
  IndexFile file;
  file.bind(at("index.idx"));
  ASSERT_EQ(testing::tryCreateEmptyIndex(file), 0);
  file.writeNode(leafNode({{"AAA000", 1}}));
  file.close();
  ASSERT_EQ(file.tryOpen(), 0);
  EXPECT_EQ(file.size(), 1u);
  // This time the file is already open. The cut must show both through the open object and in the
  // size on disk.
  ASSERT_EQ(testing::tryCreateEmptyIndex(file), 0);
  EXPECT_EQ(file.size(), 0u);
  EXPECT_EQ(std::filesystem::file_size(at("index.idx")), 0u);
}

}  // namespace
}  // namespace patentes

namespace patentes {
namespace {

// Another program on the same index is another open of the file: the lock is
// one of the open file, so a second IndexFile in this process meets it just
// as a second process would.
class IndexFileLock : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class has to set up the temporary folder before path() can be used.
    TempDirTest::SetUp();
    name_ = path("index.idx").string();
    IndexFile writer;
    writer.bind(name_);
    ASSERT_EQ(testing::tryCreateEmptyIndex(writer), 0);
    writer.writeNode(leafNode({{"AAA000", 1}}));
    writer.writeNode(leafNode({{"BBB000", 2}}));
    // Releases the lock; otherwise the first open in each test would be refused.
    writer.close();
    before_ = bytes();
  }

  // Reads with a plain stream instead of an IndexFile, so it takes no index lock and can look at
  // the file while a holder has it open.
  std::vector<char> bytes() const {
    std::ifstream in(name_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void bind(IndexFile& file) const { file.bind(name_); }

  std::string name_;
  std::vector<char> before_;
};

TEST_F(IndexFileLock, AHeldIndexIsNeitherOpenedNorCreatedNorCutByAnother) {
  IndexFile holder;
  bind(holder);
  ASSERT_EQ(holder.tryOpen(), 0);

  IndexFile second;
  bind(second);
  EXPECT_EQ(second.tryOpen(), ERROR_INDEX_LOCKED);
  EXPECT_FALSE(second.isOpen());
  // Creating means emptying, so the lock must be obtained before the file is cut. Were it cut
  // first, the refusal would come after the holder's records were gone; the byte comparison below
  // guards against that.
  EXPECT_EQ(testing::tryCreateEmptyIndex(second), ERROR_INDEX_LOCKED);
  EXPECT_FALSE(second.isOpen());
  EXPECT_EQ(bytes(), before_);

  // A reader takes no lock, and can tell that the index is held.
  IndexFile reader(readOnlyFileIo());
  bind(reader);
  ASSERT_EQ(reader.tryOpen(), 0);
  EXPECT_TRUE(reader.lockedByAnother());
  // A holder's own lock does not count as another's.
  EXPECT_FALSE(holder.lockedByAnother());

  holder.close();
  EXPECT_FALSE(reader.lockedByAnother());
  // The object refused earlier can simply try again once the lock is free.
  EXPECT_EQ(second.tryOpen(), 0);
  EXPECT_EQ(second.size(), 2u);
  EXPECT_TRUE(reader.lockedByAnother());
}

// Reopening and emptying must work on the file as it is already open. Closing it and opening it
// again would release the lock for a moment, in which another program could take the index.
TEST_F(IndexFileLock, RewindingAndCuttingTheOpenFileKeepItsLock) {
  IndexFile holder;
  bind(holder);
  IndexFile second;
  bind(second);
  ASSERT_EQ(holder.tryOpen(), 0);
  Node node;
  holder.seek(1);
  holder.readNode(node);
  ASSERT_EQ(holder.tryOpen(), 0);
  EXPECT_EQ(holder.position(), 0u);
  EXPECT_EQ(second.tryOpen(), ERROR_INDEX_LOCKED);

  ASSERT_EQ(testing::tryCreateEmptyIndex(holder), 0);
  EXPECT_EQ(holder.size(), 0u);
  EXPECT_EQ(second.tryOpen(), ERROR_INDEX_LOCKED);
  holder.close();
  EXPECT_EQ(second.tryOpen(), 0);
}

TEST_F(IndexFileLock, ANewFileIsLockedFromItsCreation) {
  IndexFile holder;
  holder.bind(path("new.idx").string());
  ASSERT_EQ(testing::tryCreateEmptyIndex(holder), 0);
  IndexFile second;
  second.bind(path("new.idx").string());
  EXPECT_EQ(second.tryOpen(), ERROR_INDEX_LOCKED);
  EXPECT_EQ(testing::tryCreateEmptyIndex(second), ERROR_INDEX_LOCKED);
  holder.writeNode(leafNode({{"AAA000", 1}}));
  // Now there is a record to lose: the refused creation must leave its 512 bytes in place.
  EXPECT_EQ(testing::tryCreateEmptyIndex(second), ERROR_INDEX_LOCKED);
  EXPECT_EQ(std::filesystem::file_size(path("new.idx")), NODE_SIZE);
}

}  // namespace
}  // namespace patentes
