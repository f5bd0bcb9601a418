// patentes-cargar in process: the dump loaded back, bare keys, bad lines,
// recovery before the load, failed writes and syncs, a full file, and the
// bottom-up build of keys in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "index/node.h"
#include "index/tree_check.h"
#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"
#include "tools/command_line.h"
#include "tools/volcar.h"

namespace patentes {
namespace {

using testing::dumpOf;
using testing::Fixture;
using testing::fixtures;
using testing::leafOf;
using testing::MemoryIndex;
using testing::plateKey;
using testing::plateKeys;
using testing::randomKeys;
using testing::runLoad;
using testing::ToolRun;
using testing::twoLevelTree;
using testing::writeRecords;

TEST(DumpAndLoad, DumpLoadIntoANewFileAndDumpAgainGiveTheSameText) {
  for (const Fixture& fixture : fixtures()) {
    MemoryIndex index;
    fixture.build(index);
    const std::string dump = dumpOf(index);
    const ToolRun load = runLoad(index.io, "copy", dump);
    EXPECT_EQ(load.code, EXIT_DONE) << fixture.name << load.err;
    const std::size_t keys = static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n'));
    EXPECT_EQ(load.out,
              "Claves insertadas: " + std::to_string(keys) + "\nRepetidas, omitidas: 0\n");

    MemoryIndex copy;
    copy.bytes() = index.io.file("copy");
    EXPECT_TRUE(checkTree(copy.file).sound()) << fixture.name;
    EXPECT_EQ(dumpOf(copy), dump) << fixture.name;

    const ToolRun again = runLoad(index.io, "copy", dump);
    EXPECT_EQ(again.code, EXIT_DONE);
    EXPECT_EQ(again.out,
              "Claves insertadas: 0\nRepetidas, omitidas: " + std::to_string(keys) + "\n");
    EXPECT_EQ(index.io.file("copy"), copy.bytes()) << "duplicates write nothing";
  }
}

TEST(DumpAndLoad, ABareKeyTakesItsLineNumberAsItsReference) {
  testing::MemoryFileIo io;
  const ToolRun load = runLoad(io, "new", "BBB000\nAAA000\t7\nCCC000\nAAA000\n");
  EXPECT_EQ(load.code, EXIT_DONE) << load.err;
  EXPECT_EQ(load.out, "Claves insertadas: 3\nRepetidas, omitidas: 1\n");
  MemoryIndex index;
  index.bytes() = io.file("new");
  EXPECT_EQ(dumpOf(index), "AAA000\t7\nBBB000\t1\nCCC000\t3\n");
}

// Input as people write it: CR LF line ends, a byte order mark, empty lines
// (a last one too) and small letters. Empty lines count in the numbering, so
// that a bare key's reference and a bad line's number are those of its line.
TEST(DumpAndLoad, CrLfAByteOrderMarkEmptyLinesAndSmallLettersLoadAsPeopleWriteThem) {
  testing::MemoryFileIo io;
  const ToolRun load = runLoad(io, "new",
                               "\xEF\xBB\xBF"
                               "bbb000\r\n\r\nAAA000\t7\r\n\ncCc000\n\n");
  EXPECT_EQ(load.code, EXIT_DONE) << load.err;
  EXPECT_EQ(load.err, "");
  EXPECT_EQ(load.out, "Claves insertadas: 3\nRepetidas, omitidas: 0\n");
  const ToolRun bad = runLoad(io, "new", "\r\n\nabc12\r\nDDD000\n");
  EXPECT_EQ(bad.code, EXIT_UNREADABLE);
  EXPECT_NE(bad.err.find("línea 3: \"abc12\" no es una patente"), std::string::npos) << bad.err;
  MemoryIndex index;
  index.bytes() = io.file("new");
  EXPECT_EQ(dumpOf(index), "AAA000\t7\nBBB000\t1\nCCC000\t5\n");
}

TEST(DumpAndLoad, ABadLineStopsTheLoadWithItsNumberBeforeAnythingOfItIsWritten) {
  const std::string good = "MMM000\nAAA000\t1\n";
  const struct {
    std::string line;
    const char* problem;
  } cases[] = {
      {"ABC12", "\"ABC12\" no es una patente"},
      {"ABC1234", "\"ABC1234\" no es una patente"},
      {"abc1234", "\"abc1234\" no es una patente"},
      {"ABC123 7", "\"ABC123 7\" no es una patente"},
      {" ", "\" \" no es una patente"},
      {"ABC\r123", "\"ABC\\x0d123\" no es una patente"},
      {"ABC123\t7\r\r", "la referencia \"7\\x0d\" no es un número"},
      {"ABC123\t", "la referencia \"\" no es un número de 0 a 65535"},
      {"ABC123\t65536", "la referencia \"65536\" no es un número"},
      {"ABC123\t-1", "la referencia \"-1\" no es un número"},
      {"ABC123\t+1", "la referencia \"+1\" no es un número"},
      {"ABC123\t1\t2", "la referencia \"1\\x092\" no es un número"},
      {"ABC123\t" + std::string(5000, '0') + "1", "tiene más de 4096 caracteres"},
  };
  testing::MemoryFileIo io;
  ASSERT_EQ(runLoad(io, "before", good).code, EXIT_DONE);
  for (const auto& c : cases) {
    const ToolRun run = runLoad(io, "index", good + c.line + "\nZZZ999\n");
    EXPECT_EQ(run.code, EXIT_UNREADABLE) << c.line.substr(0, 20);
    EXPECT_EQ(run.out, "Claves insertadas: 2\nRepetidas, omitidas: 0\n") << c.line.substr(0, 20);
    EXPECT_NE(run.err.find("patentes-cargar: línea 3: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
    EXPECT_EQ(io.file("index"), io.file("before")) << c.line.substr(0, 20);
    io.file("index").clear();
  }
}

TEST(DumpAndLoad, TheLoaderFirstSetsRightAnInsertionThatAKillStopped) {
  MemoryIndex index;
  std::vector<Node> nodes = twoLevelTree();
  // A split's right half appended, and the run killed before any rewrite.
  nodes.push_back(leafOf(plateKeys(214, 14)));
  writeRecords(index, nodes);
  const ToolRun run = runLoad(index.io, "index", "ABC123\n");
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_EQ(run.out,
            "Se reparó una inserción interrumpida antes de cargar.\n"
            "Claves insertadas: 1\nRepetidas, omitidas: 0\n");
  const TreeCheck check = checkTree(index.file);
  EXPECT_TRUE(check.sound()) << check.violations.front().message;
  EXPECT_EQ(check.records, 4u);
  EXPECT_EQ(check.keys, 85u);
}

TEST(DumpAndLoad, AFileThatAnotherProgramCreatesAfterTheFirstOpenIsLoadedIntoNotCut) {
  MemoryIndex other;
  writeRecords(other, twoLevelTree());
  const std::uint64_t keys = checkTree(other.file).keys;
  testing::MemoryFileIo io;
  io.afterOpenFindsNothing = [&](const std::string& name) { io.file(name) = other.bytes(); };
  const ToolRun run = runLoad(io, "index", "ABC123\n");
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  IndexFile file(io);
  file.bind("index");
  ASSERT_EQ(file.tryOpen(), 0);
  const TreeCheck check = checkTree(file);
  EXPECT_TRUE(check.sound());
  EXPECT_EQ(check.keys, keys + 1);
}

TEST(DumpAndLoad, ASyncThatFailsAtTheEndEndsTheLoadWith2) {
  testing::MemoryFileIo io;
  io.failSync = true;
  const ToolRun run = runLoad(io, "index", "MMM000\nAAA000\t1\n");
  EXPECT_EQ(run.code, EXIT_UNREADABLE);
  // The first sync that fails is the new journal's, before any key.
  EXPECT_NE(run.err.find("index: Runtime error 101"), std::string::npos) << run.err;
  EXPECT_TRUE(io.file("index").empty());
}

TEST(DumpAndLoad, AFullFileStopsTheLoadAndStaysAsItWas) {
  // 64,385 full leaves under 1,130 internal nodes, 20 above them and the
  // root: exactly 65,536 records, so the first key's split has no record.
  MemoryIndex index;
  writeRecords(index, testing::buildTree(64'385 * 56, plateKey, 56, 56));
  ASSERT_EQ(index.file.size(), MAX_RECORDS);
  const auto before = index.bytes();
  const ToolRun run = runLoad(index.io, "index", plateKey(0) + "\nZZZ999\nZZZ998\n");
  EXPECT_EQ(run.code, EXIT_UNREADABLE);
  EXPECT_EQ(run.out, "Claves insertadas: 0\nRepetidas, omitidas: 1\n");
  EXPECT_NE(run.err.find("el índice está lleno: no admite más nodos; la carga se detuvo en la "
                         "línea 2"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(index.bytes() == before);
}

TEST(DumpAndLoad, TheLoaderLeavesAFaultyIndexAsItIs) {
  MemoryIndex index;
  std::vector<Node> nodes = twoLevelTree();
  nodes[2].level = 1;
  writeRecords(index, nodes);
  const auto before = index.bytes();
  const ToolRun run = runLoad(index.io, "index", "ABC123\n");
  EXPECT_EQ(run.code, EXIT_UNSOUND);
  EXPECT_NE(run.err.find("No se cargó nada"), std::string::npos) << run.err;
  EXPECT_EQ(index.bytes(), before);
}

TEST(DumpAndLoad, AFailedWriteEndsTheLoadWithTheIndexAsBeforeThatKey) {
  testing::MemoryFileIo io;
  std::string lines;
  for (const std::string& key : randomKeys(200, 3)) {
    lines += key + "\n";
  }
  ASSERT_EQ(runLoad(io, "index", lines).code, EXIT_DONE);
  const auto before = io.file("index");
  io.failWrite(1);
  const ToolRun run = runLoad(io, "index", "AAA000\n");
  EXPECT_EQ(run.code, EXIT_UNREADABLE);
  EXPECT_NE(run.err.find("Runtime error 101"), std::string::npos) << run.err;
  EXPECT_EQ(io.file("index"), before);
}

// The index left in `io` under `name`, opened for reading.
TreeCheck checkOf(testing::MemoryFileIo& io, const std::string& name, std::string* dump) {
  IndexFile file(io);
  file.bind(name);
  EXPECT_EQ(file.tryOpen(), 0);
  if (dump != nullptr) {
    std::ostringstream out;
    dumpIndex(file, out);
    *dump = out.str();
  }
  return checkTree(file);
}

// Keys loaded in order into an empty index build it with full nodes, so
// that the dump of a full index (2,485,939 keys, as G leaves 65,536 records)
// loads back into one file, sound, and dumps the same text.
TEST(DumpAndLoad, ADumpOfAFullIndexLoadsBackIntoOneFileAndDumpsTheSame) {
  MemoryIndex full;
  full.bytes() = testing::recordBytes(testing::buildTree(2'485'939, plateKey, 39, 39));
  const TreeCheck original = checkTree(full.file);
  ASSERT_TRUE(original.sound());
  ASSERT_GT(original.records, MAX_RECORDS - 200);
  std::ostringstream dumped;
  dumpIndex(full.file, dumped);
  testing::MemoryFileIo io;
  const ToolRun load = runLoad(io, "copia", dumped.str());
  EXPECT_EQ(load.code, EXIT_DONE) << load.err;
  std::string again;
  const TreeCheck copy = checkOf(io, "copia", &again);
  EXPECT_TRUE(copy.sound());
  EXPECT_EQ(copy.keys, original.keys);
  EXPECT_LT(copy.records, 45'300u);  // full leaves: 44,392 of them and 793 above
  EXPECT_TRUE(again == dumped.str());
}

// Keys in order, then one out of order: the part in order is built bottom up,
// the rest inserted one by one; repeated keys are counted either way.
TEST(DumpAndLoad, InputThatStopsBeingInOrderIsInsertedOneByOneFromThere) {
  std::string input;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    input += plateKey(2 * i) + "\n";
  }
  input += plateKey(2 * 2999) + "\n";
  for (std::uint32_t i = 0; i < 3000; ++i) {
    input += plateKey((2 * i * 7919 + 1) % 6000) + "\n";
  }
  testing::MemoryFileIo io;
  const ToolRun load = runLoad(io, "mezcla", input);
  EXPECT_EQ(load.code, EXIT_DONE) << load.err;
  EXPECT_NE(load.out.find("Claves insertadas: 6000\nRepetidas, omitidas: 1\n"), std::string::npos)
      << load.out;
  const TreeCheck check = checkOf(io, "mezcla", nullptr);
  EXPECT_TRUE(check.sound()) << (check.sound() ? "" : check.violations.front().message);
  EXPECT_EQ(check.keys, 6000u);
}

}  // namespace
}  // namespace patentes
