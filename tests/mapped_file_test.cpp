// Records read through a mapping of the file: they show the file as it is now,
// and a file cut short by another process ends a command with the same run-time
// error as reading the records from the file would, never with a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "index/file_io.h"
#include "index/index_file.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "index/tree_shape.h"
#include "operations/generate.h"
#include "operations/report.h"
#include "operations/viewer.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/scripted_frontend.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::errorOf;
using testing::insertAll;
using testing::leafOf;
using testing::plateKey;

using Bytes = std::vector<std::uint8_t>;

// The files of the system, one of which another process cuts short right after
// a chosen length inquiry or write of the index layer, so that the length the
// layer then trusts is already wrong. With `canMap` false it stands for a file
// system whose files cannot be mapped.
class CuttingFileIo final : public testing::ForwardingFileIo {
 public:
  explicit CuttingFileIo(FileIo& inner) : inner_(inner) {}

  bool canMap = true;
  std::string path;          // the file to cut
  std::uint64_t cutTo = 0;   // its length after the cut, in bytes
  unsigned cutAtLength = 0;  // cut after this length inquiry (1 for the first); 0 never
  unsigned cutAtWrite = 0;   // cut after this write; 0 never
  unsigned lengths = 0;      // inquiries made so far
  unsigned writes = 0;       // writes made so far

  long write(int handle, const std::uint8_t* data, std::size_t size,
             std::uint64_t offset) override {
    const long put = inner_.write(handle, data, size, offset);
    if (++writes == cutAtWrite) {
      cut();
    }
    return put;
  }
  long long length(int handle) override {
    const long long bytes = inner_.length(handle);
    if (++lengths == cutAtLength) {
      cut();
    }
    return bytes;
  }
  const std::uint8_t* map(int handle, std::size_t capacity) override {
    return canMap ? inner_.map(handle, capacity) : nullptr;
  }

 protected:
  FileIo& inner() override { return inner_; }

 private:
  // As another process would: by the file's name, past the layer's descriptor.
  void cut() const { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cutTo)), 0); }

  FileIo& inner_;
};

// What a command left: its run-time error (0 for none), what it wrote to the
// window and the file's bytes.
struct Outcome {
  int code = 0;
  std::string transcript;
  Bytes file;
  bool mapped = false;
  bool operator==(const Outcome& other) const {
    return code == other.code && transcript == other.transcript && file == other.file;
  }
};

// A command run on an open index with its typed lines, as the menu runs it.
using Command = void (*)(IndexFile&, Console&);

void generate(IndexFile& file, Console& console) {
  Random random;
  testing::FixedClock clock;
  prepareForWriting(file);
  generateOperations(file, console, random, clock);
}
void report(IndexFile& file, Console& console) {
  reportIndex(file, console);
}
void view(IndexFile& file, Console& console) {
  viewNodes(file, console);
}
// The verifier's check, which prints nothing of its own here.
void verify(IndexFile& file, Console&) {
  checkTree(file);
}

class MappedFile : public testing::TempDirTest {
 protected:
  // An index of 3,000 keys in three levels, inserted out of order.
  void SetUp() override {
    TempDirTest::SetUp();
    IndexFile file;
    file.bind(path("base.idx").string());
    testing::createEmptyIndex(file);
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < 3001; ++i) {
      keys.push_back(plateKey(i * 7919 % 3001));
    }
    ASSERT_EQ(insertAll(file, keys), keys.size());
    base_ = testing::readFileBytes(path("base.idx"));
    ASSERT_GT(base_.size(), 64u * NODE_SIZE);
  }

  // Runs `command` with `lines` typed on a fresh copy of the index, its file
  // cut as `io` says.
  Outcome run(Command command, std::initializer_list<std::string_view> lines, CuttingFileIo& io) {
    const std::filesystem::path copy = path("copy.idx");
    testing::writeFileBytes(copy, base_);
    io.path = copy.string();
    io.lengths = 0;
    io.writes = 0;
    Outcome outcome;
    testing::ScriptedFrontend frontend;
    frontend.typeLines(lines);
    {
      Console console(frontend);
      IndexFile file(io);
      file.bind(copy.string());
      file.open();
      outcome.mapped = file.mapped();
      outcome.code = errorOf([&] { command(file, console); });
    }
    outcome.transcript = frontend.transcript();
    outcome.file = testing::readFileBytes(copy);
    return outcome;
  }

  Bytes base_;
};

TEST_F(MappedFile, ReadsShowWritesOfAnyDescriptorAndRecordsAppendedLater) {
  IndexFile file;
  file.bind(path("base.idx").string());
  file.open();
  ASSERT_TRUE(file.mapped());
  const std::uint32_t records = file.size();
  // Another process replaces record 1 and appends a record past the length
  // that the layer took at open.
  NodeRecord other;
  encodeNode(leafOf({"ZZZ998", "ZZZ999"}), other);
  const int fd = ::open(path("base.idx").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, other.data(), NODE_SIZE, NODE_SIZE), static_cast<ssize_t>(NODE_SIZE));
  ASSERT_EQ(::pwrite(fd, other.data(), NODE_SIZE, off_t{records} * NODE_SIZE),
            static_cast<ssize_t>(NODE_SIZE));
  ::close(fd);
  for (const std::uint32_t record : {1u, records}) {
    Node node;
    file.seek(record);
    file.readNode(node);
    EXPECT_EQ(node.count, 2) << record;
    EXPECT_EQ(node.keys[2].text(), "ZZZ999") << record;
  }
  // Its own writes, in place and appended, are read back as written.
  const Node mine = leafOf({"AAA000"});
  file.seek(2);
  file.writeNode(mine);
  file.seek(records + 1);
  file.writeNode(mine);
  for (const std::uint32_t record : {2u, records + 1}) {
    Node node;
    file.seek(record);
    file.readNode(node);
    EXPECT_EQ(node.count, 1) << record;
    EXPECT_EQ(node.keys[1].text(), "AAA000") << record;
  }
}

// A cut after the layer took the length: records in the last page that the
// file still has read as zeros, records wholly past it fault. Both stop with
// error 100, as a short read does; so does every read past the length taken
// again before the next command.
TEST_F(MappedFile, ARecordCutAwayUnderTheMappingStopsWith100) {
  struct Case {
    const char* name;
    std::uint32_t keptRecords;
    std::uint32_t readRecord;
  };
  for (const bool canMap : {true, false}) {
    for (const Case& c :
         {Case{"zeros inside the last page", 3, 5}, Case{"a page wholly past the end", 3, 40},
          Case{"the whole file", 0, 0}}) {
      SCOPED_TRACE(std::string(c.name) + (canMap ? ", mapped" : ", not mapped"));
      testing::writeFileBytes(path("cut.idx"), base_);
      CuttingFileIo io(systemFileIo());
      io.canMap = canMap;
      IndexFile file(io);
      file.bind(path("cut.idx").string());
      file.open();
      ASSERT_EQ(file.mapped(), canMap);
      ASSERT_EQ(::truncate(path("cut.idx").c_str(), off_t{c.keptRecords} * NODE_SIZE), 0);
      Node node;
      file.seek(c.readRecord);
      EXPECT_EQ(errorOf([&] { file.readNode(node); }), ERROR_READ_SHORT);
      file.refreshLength();
      file.seek(c.readRecord);
      EXPECT_EQ(errorOf([&] { file.readNode(node); }), ERROR_READ_SHORT);
      if (c.keptRecords > 0) {
        file.seek(0);
        EXPECT_EQ(errorOf([&] { file.readNode(node); }), 0);
        EXPECT_GT(node.count, 0);
      }
    }
  }
}

// A file of 9,000 records, more than one part of a pass reads on a thread of
// its own: a sound tree of leaves of 28 keys, then leaves that no node
// reaches up to the 9,000.
std::vector<Node> largeTree() {
  std::vector<Node> nodes = testing::buildTree(
      28 * 8700, [](std::uint32_t i) { return plateKey(i); }, 28, 40);
  while (nodes.size() < 9000) {
    nodes.push_back(leafOf(testing::plateKeys(17'000'000, 30)));
  }
  return nodes;
}
Bytes largeIndex() {
  return testing::recordBytes(largeTree());
}

// A pass that views the records in place (readTreeShape), its file cut short
// after the pass took the length: within the last page the mapping shows
// zeros, past it the pages fault; either way the pass stops with 100, as
// reading the records from the file does, also when it reads a large file in
// parts on threads of their own, and the next pass, once the length is taken
// again, reads the records left.
TEST_F(MappedFile, APassInPlaceOverRecordsCutAwayStopsWith100) {
  std::vector<Node> six = testing::twoLevelTree();
  six.push_back(leafOf(testing::plateKeys(500, 30)));
  six.push_back(leafOf(testing::plateKeys(600, 30)));
  const Bytes large = largeIndex();
  struct Case {
    const char* name;
    Bytes content;
    std::uint32_t keptRecords;
  };
  const Case cases[] = {
      {"zeros inside the last page", testing::recordBytes(six), 3},
      {"pages wholly past the end", base_, 3},
      {"a large file, zeros inside the last page", large, 8995},
      {"a large file, pages wholly past the end", large, 3},
  };
  for (const bool canMap : {true, false}) {
    for (const ShapeDetail detail : {ShapeDetail::LINKS, ShapeDetail::KEYS}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (canMap ? ", mapped" : ", not mapped") +
                     (detail == ShapeDetail::LINKS ? ", links" : ", keys"));
        testing::writeFileBytes(path("cut.idx"), c.content);
        CuttingFileIo io(systemFileIo());
        io.canMap = canMap;
        io.path = path("cut.idx").string();
        io.cutTo = std::uint64_t{c.keptRecords} * NODE_SIZE;
        IndexFile file(io);
        file.bind(io.path);
        file.open();
        // The pass asks the length twice (size, holdsWholeRecords) before
        // it reads: the cut comes right after.
        io.cutAtLength = io.lengths + 2;
        EXPECT_EQ(errorOf([&] { (void)readTreeShape(file, detail); }), ERROR_READ_SHORT);
        file.refreshLength();
        TreeShape shape;
        EXPECT_EQ(errorOf([&] { shape = readTreeShape(file, detail); }), 0);
        EXPECT_EQ(shape.records(), c.keptRecords);
      }
    }
  }
}

// A large file read through the mapping, in parts on threads of their own,
// and read record by record from the file, in one part: the same check,
// fault for fault, and the same levels, sound and with faults planted in
// every part (keys out of order, a record of count 0, a key that is no plate
// in an internal node).
TEST_F(MappedFile, ALargeFileReadInPartsIsCheckedAsInOne) {
  std::vector<Node> nodes = largeTree();
  std::swap(nodes[1500].keys[4], nodes[1500].keys[5]);
  nodes[4600].count = 0;
  std::uint32_t internal = 6000;
  while (nodes[internal].level == 0) {
    ++internal;
  }
  nodes[internal].keys[1] = PlateKey::fromText("abc123");
  nodes[8999].count = 0;
  const Bytes damaged = testing::recordBytes(nodes);
  const Bytes sound = largeIndex();
  for (const Bytes* content : {&sound, &damaged}) {
    SCOPED_TRACE(content == &sound ? "sound" : "damaged");
    testing::writeFileBytes(path("large.idx"), *content);
    // Both open as the reading tools do, neither holding the writer's lock.
    IndexFile mapped(readOnlyFileIo());
    mapped.bind(path("large.idx").string());
    mapped.open();
    ASSERT_TRUE(mapped.mapped());
    CuttingFileIo unmappedIo(readOnlyFileIo());
    unmappedIo.canMap = false;
    IndexFile unmapped(unmappedIo);
    unmapped.bind(path("large.idx").string());
    unmapped.open();
    TreeLevels inParts;
    TreeLevels inOne;
    const TreeCheck parts = checkTree(readTreeShape(mapped, ShapeDetail::KEYS), mapped,
                                      rulesOf(TreeView::AS_STORED), &inParts);
    const TreeCheck one = checkTree(readTreeShape(unmapped, ShapeDetail::KEYS), unmapped,
                                    rulesOf(TreeView::AS_STORED), &inOne);
    EXPECT_EQ(parts.faults == parts.faultsOf(FaultKind::UNREACHED), content == &sound);
    EXPECT_EQ(parts.faults, one.faults);
    ASSERT_EQ(parts.violations.size(), one.violations.size());
    for (std::size_t i = 0; i < one.violations.size(); ++i) {
      EXPECT_EQ(parts.violations[i].record, one.violations[i].record);
      EXPECT_EQ(parts.violations[i].message, one.violations[i].message);
    }
    EXPECT_EQ(inParts.nodes(), inOne.nodes());
    EXPECT_EQ(inParts.unreached, inOne.unreached);
    const TreeShape links = readTreeShape(mapped, ShapeDetail::LINKS);
    const TreeShape linksInOne = readTreeShape(unmapped, ShapeDetail::LINKS);
    EXPECT_EQ(links.entries(), linksInOne.entries());
    for (std::uint32_t r = 0; r < links.records(); ++r) {
      ASSERT_EQ(links.links(r).link, linksInOne.links(r).link) << r;
      ASSERT_EQ(links.links(r).count, linksInOne.links(r).count) << r;
    }
  }
}

// Every command, and the verifier's check, with the file cut to its root alone
// (children in the root's page read as zeros, the others fault) or to nothing,
// right after each of the layer's length inquiries or a sample of its writes:
// the outcome through the mapping is, each time, the one of records read from
// the file, and some of them stop with error 100.
TEST_F(MappedFile, EveryCommandCutShortAtAnyMomentEndsAsWithoutTheMapping) {
  struct Case {
    const char* name;
    Command command;
    std::initializer_list<std::string_view> lines;
    bool byWrites;
    bool readsAfterWrites;  // a cut can come before a read of the command
  };
  // G reads before it writes anything: its writes are its commit's.
  const Case cases[] = {
      {"G", generate, {"300"}, true, false},
      {"R", report, {""}, false, true},
      {"V", view, {"1", "7", "30", "60", "10000"}, false, true},
      {"the verifier", verify, {}, false, true},
  };
  for (const Case& c : cases) {
    CuttingFileIo count(systemFileIo());
    const Outcome whole = run(c.command, c.lines, count);
    ASSERT_EQ(whole.code, 0) << c.name;
    ASSERT_TRUE(whole.mapped);
    const unsigned moments = c.byWrites ? count.writes : count.lengths;
    const unsigned step = c.byWrites ? 7 : 1;
    for (const std::uint32_t kept : {1u, 0u}) {
      unsigned stopped = 0;
      for (unsigned k = 1; k <= moments; k += step) {
        SCOPED_TRACE(std::string(c.name) + ", cut to " + std::to_string(kept) + " records after " +
                     (c.byWrites ? "write " : "length inquiry ") + std::to_string(k));
        Outcome outcomes[2];
        for (const bool canMap : {true, false}) {
          CuttingFileIo io(systemFileIo());
          io.canMap = canMap;
          io.cutTo = std::uint64_t{kept} * NODE_SIZE;
          (c.byWrites ? io.cutAtWrite : io.cutAtLength) = k;
          outcomes[canMap ? 0 : 1] = run(c.command, c.lines, io);
        }
        EXPECT_TRUE(outcomes[0] == outcomes[1])
            << "mapped " << outcomes[0].code << ", read " << outcomes[1].code;
        EXPECT_TRUE(outcomes[0].code == 0 || outcomes[0].code == ERROR_READ_SHORT ||
                    outcomes[0].code == ERROR_CORRUPT_INDEX)
            << outcomes[0].code;
        stopped += outcomes[0].code == ERROR_READ_SHORT ? 1 : 0;
      }
      if (c.readsAfterWrites) {
        EXPECT_GT(stopped, 0u) << c.name << ", cut to " << kept;
      }
    }
  }
}

volatile sig_atomic_t foreignBusErrors = 0;

extern "C" void countBusError(int) {
  foreignBusErrors = foreignBusErrors + 1;
}

// A front end's handler of SIGBUS, put in place before the file is opened,
// still gets every SIGBUS but the faults of a copy out of the mapping; a file
// opened after that takes its faults again.
TEST_F(MappedFile, OtherBusErrorsKeepTheHandlerThatWasThere) {
  struct sigaction counting {};
  counting.sa_handler = countBusError;
  sigemptyset(&counting.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGBUS, &counting, &before), 0);
  foreignBusErrors = 0;
  for (int round = 0; round < 2; ++round) {
    testing::writeFileBytes(path("cut.idx"), base_);
    IndexFile file;
    file.bind(path("cut.idx").string());
    file.open();
    ASSERT_TRUE(file.mapped());
    ASSERT_EQ(::truncate(path("cut.idx").c_str(), 0), 0);
    Node node;
    file.seek(40);
    EXPECT_EQ(errorOf([&] { file.readNode(node); }), ERROR_READ_SHORT);
    EXPECT_EQ(foreignBusErrors, round);
    ::raise(SIGBUS);
    EXPECT_EQ(foreignBusErrors, round + 1);
  }
  ::sigaction(SIGBUS, &before, nullptr);
}

}  // namespace
}  // namespace patentes
