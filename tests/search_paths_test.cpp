// The search tool reads only the records on the paths of its keys and judges
// only those: a fault on a path refuses the index as the other tools do, a
// fault elsewhere goes unseen.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "index/descent.h"
#include "index/node.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/tree_fixtures.h"
#include "tools/buscar.h"
#include "tools/command_line.h"
#include "tools/verificar.h"

namespace patentes {
namespace {

using testing::plateKey;

// A file seam over an index in memory that notes every record read.
struct ReadWatch final : testing::ForwardingFileIo {
  testing::MemoryFileIo memory;
  std::set<std::uint64_t> recordsRead;
  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override {
    // The byte offset divided by NODE_SIZE gives the number of the record where the read starts;
    // being a set, it keeps a record read twice as one entry.
    recordsRead.insert(offset / NODE_SIZE);
    return memory.read(handle, data, size, offset);
  }
  FileIo& inner() override { return memory; }
};

struct SearchRun {
  int code = -1;
  std::string out;
  std::string err;
};

SearchRun search(FileIo& io, const std::vector<std::string>& keys) {
  // The tool gets its arguments without a program name: the index file first, then the keys. The
  // tests therefore store their records under the name "index".
  std::vector<std::string> argv = {"index"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  // Left empty, so the keys can come from the arguments alone.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  SearchRun run;
  run.code = runSearchTool(argv, io, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Three levels: 5,000 keys, plateKey(37 * i), leaves of 50, internal nodes of 40.
std::vector<Node> threeLevels() {
  return testing::buildTree(
      5000, [](std::uint32_t i) { return plateKey(i * 37); }, 50, 40);
}

// The least key of the tree, one from its middle, and number 184964, one above the greatest key
// 184963 and so absent from it.
const std::vector<std::string> KEYS = {plateKey(0), plateKey(37 * 2500), plateKey(37 * 4999 + 1)};

// The records on the paths of `keys` in `nodes`.
std::set<std::uint64_t> pathRecords(const std::vector<Node>& nodes,
                                    const std::vector<std::string>& keys) {
  // The expected paths come from the program's own descent over a separate copy of the nodes, so
  // these reads never reach a ReadWatch.
  testing::MemoryIndex index;
  testing::writeRecords(index, nodes);
  std::set<std::uint64_t> records;
  for (const std::string& key : keys) {
    const SearchPath path = searchFromRoot(index.file, PlateKey::fromText(key));
    // Only the first `depth` steps are taken as part of the path.
    for (std::size_t i = 0; i < path.depth; ++i) {
      records.insert(path.steps[i].record);
    }
  }
  return records;
}

TEST(SearchPaths, OnlyTheRecordsOnTheKeysPathsAreRead) {
  const std::vector<Node> nodes = threeLevels();
  ReadWatch io;
  io.memory.file("index") = testing::recordBytes(nodes);
  const SearchRun run = search(io, KEYS);
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  // Equality of the sets fails both for a record read off the paths and for one on them left
  // unread.
  EXPECT_EQ(io.recordsRead, pathRecords(nodes, KEYS));
  // Three paths of three steps make nine visits; the root is common to all three and counts once,
  // which leaves seven.
  EXPECT_EQ(io.recordsRead.size(), 7u);  // the root, 3 internal nodes, 3 leaves
}

// The path of `key` in `nodes`.
SearchPath pathOf(const std::vector<Node>& nodes, const std::string& key) {
  testing::MemoryIndex index;
  testing::writeRecords(index, nodes);
  return searchFromRoot(index.file, PlateKey::fromText(key));
}

// Faults planted on a path, each of which the tree check finds there too.
struct PlantedFault {
  const char* name;
  std::function<void(std::vector<Node>&, std::uint32_t leaf, std::uint32_t parent)> plant;
};

TEST(SearchPaths, AFaultOnAPathRefusesTheIndexAndAnswersNothing) {
  const std::vector<Node> sound = threeLevels();
  const SearchPath path = pathOf(sound, KEYS[1]);
  ASSERT_EQ(path.depth, 3u);
  const std::uint32_t leaf = path.steps[2].record;
  const std::uint32_t parent = path.steps[1].record;
  // Slot 0 would mean that no separator in the parent precedes the leaf, and the separator fault
  // below overwrites keys[slot] of the parent. Keys are counted from 1.
  ASSERT_GT(path.steps[1].slot, 0u);  // the leaf lies below a separator
  const PlantedFault faults[] = {
      {"a count of 0", [](auto& n, auto l, auto) { n[l].count = 0; }},
      {"a count above 56", [](auto& n, auto l, auto) { n[l].count = 57; }},
      {"a leaf below its fill", [](auto& n, auto l, auto) { n[l].count = 27; }},
      {"a key that is no plate",
       [](auto& n, auto l, auto) {
         // The literal is split because a hex escape takes in every hex digit after it, here the
         // 1, 2 and 3. The key keeps six bytes, so its length is not what is wrong.
         n[l].keys[3] = PlateKey::fromText(
             "AB\x01"
             "123");
       }},
      {"a key too long", [](auto& n, auto l, auto) { n[l].keys[3].length = 7; }},
      {"keys out of order", [](auto& n, auto l, auto) { std::swap(n[l].keys[3], n[l].keys[4]); }},
      {"a key above its bound",
       [](auto& n, auto l, auto) { n[l].keys[n[l].count] = PlateKey::fromText("ZZZ999"); }},
      {"a first key above its separator",
       [](auto& n, auto l, auto) {
         n[l].keys[1] = n[l].keys[2];
         n[l].keys[2].chars[5] = '0';
       }},
      {"a separator below its subtree's least key",
       [&](auto& n, auto l, auto p) {
         // Finds which i gave the leaf's first key by generating the keys again in order.
         std::uint32_t first = 0;
         while (plateKey(37 * first) != n[l].keys[1].text()) {
           ++first;
         }
         // One below the least key falls between two keys, as they are 37 apart: if `first` is
         // 2500, the separator becomes number 92499, above the previous key 92463. `first` is not
         // 0 here, since the slot check puts another leaf before this one.
         n[p].keys[path.steps[1].slot] = PlateKey::fromText(plateKey(37 * first - 1));
       }},
      {"a leaf at an internal node's level", [](auto& n, auto l, auto) { n[l].level = 1; }},
  };
  for (const PlantedFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // A fresh copy for each fault, so that no run sees the one planted before.
    std::vector<Node> nodes = sound;
    fault.plant(nodes, leaf, parent);
    testing::MemoryFileIo io;
    io.file("index") = testing::recordBytes(nodes);
    // The faulty path is that of KEYS[1], yet the output must stay empty for "abc" and KEYS[0]
    // too, which come before it.
    const SearchRun run = search(io, {"abc", KEYS[0], KEYS[1], KEYS[2]});
    EXPECT_EQ(run.code, EXIT_UNSOUND);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "patentes-buscar: index no es un índice correcto; patentes-verificar nombra sus "
              "fallas\n");
    std::ostringstream out;
    std::ostringstream err;
    // The full check on the same bytes confirms that the planted change is a fault.
    EXPECT_EQ(runVerifyTool({"index"}, io, out, err), EXIT_UNSOUND) << out.str();
  }
}

TEST(SearchPaths, AFaultOffThePathsGoesUnseen) {
  const std::vector<Node> sound = threeLevels();
  testing::MemoryFileIo soundIo;
  soundIo.file("index") = testing::recordBytes(sound);
  const SearchRun expected = search(soundIo, KEYS);
  ASSERT_EQ(expected.code, EXIT_DONE);
  std::vector<Node> nodes = sound;
  const std::set<std::uint64_t> paths = pathRecords(sound, KEYS);
  // Looks for the first leaf (level 0) from record 1 on that none of the three searches visits.
  std::uint32_t elsewhere = 1;
  while (paths.count(elsewhere) != 0 || nodes[elsewhere].level != 0) {
    ++elsewhere;
  }
  // The same disorder that refuses the index when it lies on a path.
  std::swap(nodes[elsewhere].keys[3], nodes[elsewhere].keys[4]);
  testing::MemoryFileIo io;
  io.file("index") = testing::recordBytes(nodes);
  const SearchRun run = search(io, KEYS);
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, "");
  std::ostringstream out;
  std::ostringstream err;
  // The full check does refuse this index, so the search succeeded because of where the fault
  // lies, not because the swap was harmless.
  EXPECT_EQ(runVerifyTool({"index"}, io, out, err), EXIT_UNSOUND) << out.str();
}

}  // namespace
}  // namespace patentes
