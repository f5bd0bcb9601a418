/*
 * Checks the index report at three depths: the measured figures alone, the rows on a scripted
 * console, and the output of the built program. Trees come from buildBalancedTree, from hand-made
 * nodes or from real insertions; they are written as records, and the report's rows are compared
 * with reportLines. The hostile and partial files show the order the report keeps: a first pass
 * over the records yields levels, nodes and density, and only then does the walk along the leaf
 * chain yield leaves and keys, so a failure in the walk leaves the first figures on the screen.
 */
#include "operations/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/cp1252.h"
#include "console/real_format.h"
#include "index/tree_check.h"
#include "runtime/run_error.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/scripted_frontend.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::insertAll;
using testing::internalNode;
using testing::leafNode;
using testing::leafOf;
using testing::MemoryIndex;
using testing::plateKey;
using testing::plateKeys;
using testing::readRecords;
using testing::ScriptedFrontend;
using testing::writeRecords;

// The records of a balanced tree with `widths[t]` nodes at depth t (widths[0]
// is the root, the last entry the leaves) and `keys` keys spread evenly over
// the leaves in key order. Records are numbered depth by depth from the root,
// each node's children are a run of the next depth, every separator is the
// least key of its subtree and the leaves are chained left to right.
std::vector<Node> buildBalancedTree(const std::vector<std::size_t>& widths, std::size_t keys) {
  const std::size_t depth = widths.size();
  std::vector<std::size_t> base(depth, 0);
  // base[t] is the record number of the first node at depth t: widths {1, 21, 1149} give 0, 1 and
  // 22, and 1,171 records in all.
  for (std::size_t t = 1; t < depth; ++t) {
    base[t] = base[t - 1] + widths[t - 1];
  }
  std::vector<Node> nodes(base[depth - 1] + widths[depth - 1]);
  const std::size_t leaves = widths[depth - 1];
  // Multiplying before dividing spreads the remainder, so leaf sizes differ by at most one: 253
  // keys over 7 leaves start at 0, 36, 72, 108, 144, 180 and 216. For j == leaves the result is
  // keys, which closes the last leaf. Callers must keep each share within MAX_KEYS, as nothing
  // here checks it.
  const auto firstKeyOfLeaf = [&](std::size_t j) { return j * keys / leaves; };

  // The first leaf below each node of the depth under construction.
  std::vector<std::size_t> firstLeaf(leaves);
  for (std::size_t j = 0; j < leaves; ++j) {
    Node& leaf = nodes[base[depth - 1] + j];
    for (std::size_t k = firstKeyOfLeaf(j); k < firstKeyOfLeaf(j + 1); ++k) {
      // Slots count from 1, so the count goes up before it serves as the index; ptrs[0] is kept
      // for the link to the next leaf.
      ++leaf.count;
      leaf.keys[leaf.count] = PlateKey::fromText(plateKey(static_cast<std::uint32_t>(k)));
      leaf.ptrs[leaf.count] = static_cast<DataRef>(k + 1);
    }
    // 0 can end the chain because record 0 is the root, which is never the next leaf of another.
    leaf.ptrs[0] = static_cast<NodeAddress>(j + 1 < leaves ? base[depth - 1] + j + 1 : 0);
    firstLeaf[j] = j;
  }
  // Goes upwards from the depth above the leaves, since a node's separators need the first leaf
  // below each of its children. The test decrements t, so the unsigned index stops after 0, and a
  // one-depth tree skips the loop.
  for (std::size_t t = depth - 1; t-- > 0;) {
    std::vector<std::size_t> above(widths[t]);
    for (std::size_t n = 0; n < widths[t]; ++n) {
      // The same proportional split as for keys: each node takes children from `from` up to but
      // not including `to`, and the next node starts at `to`, so no child is left out or shared.
      const std::size_t from = n * widths[t + 1] / widths[t];
      const std::size_t to = (n + 1) * widths[t + 1] / widths[t];
      Node& node = nodes[base[t] + n];
      node.level = static_cast<std::uint8_t>(depth - 1 - t);
      node.ptrs[0] = static_cast<NodeAddress>(base[t + 1] + from);
      // The first child sits in ptrs[0] without a separator, so a node with n children holds n - 1
      // keys. Over the whole tree the entries are therefore keys + leaves - 1.
      for (std::size_t c = from + 1; c < to; ++c) {
        ++node.count;
        node.keys[node.count] =
            PlateKey::fromText(plateKey(static_cast<std::uint32_t>(firstKeyOfLeaf(firstLeaf[c]))));
        node.ptrs[node.count] = static_cast<NodeAddress>(base[t + 1] + c);
      }
      // The leftmost leaf below a node is that of its first child; the depth above takes its
      // separators from it.
      above[n] = firstLeaf[from];
    }
    firstLeaf = above;
  }
  return nodes;
}

// The rows of the screen in UTF-8, trailing blanks removed.
std::vector<std::string> readRows(const Screen& screen, int rows) {
  std::vector<std::string> text;
  for (int r = 0; r < rows; ++r) {
    std::string row;
    appendUtf8(screen.rowText(r), row);
    text.push_back(row);
  }
  return text;
}

// The 13 lines of a report that shows these figures.
std::vector<std::string> reportLines(int levels, int records, const std::string& density,
                                     int leaves, int keys) {
  // Texts stand on even rows with blank rows between them. The density comes already formatted,
  // with its own leading blank, so two blanks follow the colon.
  return {"REPORTE SOBRE EL ÍNDICE",
          "",
          "Niveles: " + std::to_string(levels),
          "",
          "Cantidad de nodos: " + std::to_string(records),
          "",
          "Densidad: " + density,
          "",
          "Hojas: " + std::to_string(leaves),
          "",
          "Cantidad de claves: " + std::to_string(keys),
          "",
          "Pulse Enter para continuar..."};
}

// Runs the report on `index` with the closing Enter typed; returns the run
// error's code, or 0.
int runReport(MemoryIndex& index, ScriptedFrontend& frontend, Console& console) {
  frontend.typeLines({""});
  return testing::errorOf([&] { reportIndex(index.file, console); });
}

// `records` is a function so that each tree is built only when its case runs.
struct ReportCase {
  const char* name;
  std::function<std::vector<Node>()> records;
  std::vector<std::string> lines;
};

TEST(ReportIndex, ShowsTheFiguresOfEachFixtureLineByLine) {
  const ReportCase cases[] = {
      {"one-leaf root of 10 keys", [] { return std::vector<Node>{leafOf(plateKeys(0, 10))}; },
       reportLines(1, 1, " 0.17857", 1, 10)},
      {"three records after the first split",
       [] {
         // Record order differs from key order here: the root's first child is record 2 with keys
         // 0 to 28, which links to record 1 with keys 29 to 56. The density is (57 + 1) / (3 *
         // 56).
         return std::vector<Node>{internalNode(1, 2, {{plateKey(29), 1}}),
                                  leafOf(plateKeys(29, 28), 0), leafOf(plateKeys(0, 29), 1)};
       },
       reportLines(2, 3, " 0.34524", 2, 57)},
      {"8 records of 259 entries, a half at the sixth decimal",
       [] {
         // 253 leaf keys and 6 separators make 259 entries in 8 * 56 = 448 slots, exactly
         // 0.578125.
         return buildBalancedTree({1, 7}, 253);
       },
       reportLines(2, 8, " 0.57813", 7, 253)},
      {"root of level 2, 1,171 records of 40,000 entries",
       [] {
         // The entries are 38,852 leaf keys, 1,128 separators on level 1 and 20 in the root.
         return buildBalancedTree({1, 21, 1149}, 38852);
       },
       reportLines(3, 1171, " 0.60998", 1149, 38852)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIndex index;
    writeRecords(index, c.records());
    // Proves the fixture itself first, so that a wrong figure below points to the report.
    ASSERT_TRUE(checkTree(index.file).sound());
    ScriptedFrontend frontend;
    Console console(frontend);
    ASSERT_EQ(runReport(index, frontend, console), 0);
    EXPECT_EQ(readRows(console.screen(), 13), c.lines);
    EXPECT_EQ(console.screen().rowText(13), "");
    EXPECT_EQ(console.screen().cursorRow(), 13);  // Enter ended the prompt's line
  }
}

TEST(ReportIndex, RewindsBeforeEachPassWhereverThePositionWas) {
  MemoryIndex index;
  writeRecords(index, buildBalancedTree({1, 7}, 253));
  // Leaves the position in the middle of the eight records; the figures must still cover the whole
  // file.
  index.file.seek(5);
  ScriptedFrontend frontend;
  Console console(frontend);
  ASSERT_EQ(runReport(index, frontend, console), 0);
  EXPECT_EQ(readRows(console.screen(), 13), reportLines(2, 8, " 0.57813", 7, 253));
}

TEST(ReportIndex, AgreesWithTheTreeCheckOnAnIndexGrownByInsertion) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::uint32_t> pick(0, 17575999);
  std::set<std::string> drawn;
  std::vector<std::string> keys;
  while (keys.size() < 40000) {
    // The set turns repeated draws away, so exactly 40,000 distinct keys go in and the expected
    // key count is known.
    if (const auto key = plateKey(pick(random)); drawn.insert(key).second) {
      keys.push_back(key);
    }
  }
  MemoryIndex index;
  ASSERT_EQ(insertAll(index.file, keys), keys.size());
  std::uint32_t entries = 0;
  // Counts separators as well as leaf keys, since the density covers the slots of every record.
  for (const Node& node : readRecords(index)) {
    entries += node.count;
  }
  const TreeCheck check = checkTree(index.file);
  ASSERT_TRUE(check.sound());

  // Taken after the insertions, so that the comparison at the end shows that the report itself
  // wrote nothing.
  const unsigned writes = index.io.writes();
  ScriptedFrontend frontend;
  Console console(frontend);
  ASSERT_EQ(runReport(index, frontend, console), 0);
  const std::string density = formatReal(
      static_cast<long double>(entries) / static_cast<long double>(check.records * MAX_KEYS), 8, 5);
  EXPECT_EQ(readRows(console.screen(), 13),
            reportLines(static_cast<int>(check.levels), static_cast<int>(check.records), density,
                        static_cast<int>(check.leaves), 40000));
  EXPECT_EQ(index.io.writes(), writes);
}

// 65,536 records: the record count and the capacity pass 16 bits, and so do
// the entry total and the key count.
TEST(ReportIndex, CountsAFullFileBeyondSixteenBits) {
  MemoryIndex index;
  // The widths add up to 65,536, so the last record number is 65,535. Each leaf holds 30 keys, and
  // 1,930,950 keys plus 64,364 separators give the 1,995,314 entries. Some level-1 nodes get 57
  // children, whose 56 separators fill them completely.
  writeRecords(index, buildBalancedTree({1, 21, 1149, 64365}, 64365 * 30));
  const IndexFigures figures = measureIndex(index.file);
  EXPECT_EQ(figures.records.records, 65536u);
  EXPECT_EQ(figures.records.levels, 4u);
  EXPECT_EQ(figures.records.entries, 1995314u);
  EXPECT_EQ(formatReal(figures.records.density(), 8, 5), " 0.54368");
  EXPECT_EQ(figures.chain.leaves, 64365u);
  EXPECT_EQ(figures.chain.keys, 1930950u);
}

TEST(ReportIndex, AnEmptyIndexSaysSoAndStaysAtRecordZero) {
  MemoryIndex index;
  ScriptedFrontend frontend;
  Console console(frontend);
  ASSERT_EQ(runReport(index, frontend, console), 0);
  const std::vector<std::string> lines = {
      "REPORTE SOBRE EL ÍNDICE",       "", "El índice está vacío: todavía no tiene nodos.", "",
      "Pulse Enter para continuar...", ""};
  EXPECT_EQ(readRows(console.screen(), 6), lines);
  // The report must not create a root: the file stays empty.
  EXPECT_EQ(index.file.position(), 0u);
  EXPECT_EQ(index.file.size(), 0u);
}

struct HostileCase {
  const char* name;
  std::vector<Node> records;
  int code;
};

// Files this program did not write stop the report with a run-time error,
// never a hang; the lines of the first pass are on the screen by then.
TEST(ReportIndex, StopsOnHostileFiles) {
  const Node root = internalNode(1, 1, {{plateKey(100), 2}});
  // The expected code depends on where the bad link leads: a loop or a node of the wrong level
  // inside the file gives ERROR_CORRUPT_INDEX, a record number past the end gives
  // ERROR_READ_SHORT.
  const HostileCase cases[] = {
      {"leaf chain loops between two leaves",
       {root, leafOf(plateKeys(0, 30), 2), leafOf(plateKeys(100, 30), 1)},
       ERROR_CORRUPT_INDEX},
      {"leaf names itself as next",
       {root, leafOf(plateKeys(0, 30), 1), leafOf(plateKeys(100, 30))},
       ERROR_CORRUPT_INDEX},
      {"child one level too low",
       {internalNode(2, 1, {{plateKey(100), 2}}), leafOf(plateKeys(0, 30), 2),
        leafOf(plateKeys(100, 30))},
       ERROR_CORRUPT_INDEX},
      {"internal root names itself as its first child",
       {internalNode(1, 0, {{plateKey(100), 2}}), leafOf(plateKeys(0, 30), 2),
        leafOf(plateKeys(100, 30))},
       ERROR_CORRUPT_INDEX},
      {"first child past the end",
       {internalNode(1, 7, {{plateKey(100), 2}}), leafOf(plateKeys(0, 30), 2),
        leafOf(plateKeys(100, 30))},
       ERROR_READ_SHORT},
      {"next leaf past the end",
       {root, leafOf(plateKeys(0, 30), 9), leafOf(plateKeys(100, 30))},
       ERROR_READ_SHORT},
      {"next leaf 65535 in a small file", {leafOf(plateKeys(0, 10), 65535)}, ERROR_READ_SHORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIndex index;
    writeRecords(index, c.records);
    ScriptedFrontend frontend;
    Console console(frontend);
    EXPECT_EQ(runReport(index, frontend, console), c.code);
    // Row 4 belongs to the first pass and row 8 to the leaf count, so together they show that the
    // run stopped between the two.
    EXPECT_EQ(console.screen().rowText(4),
              "Cantidad de nodos: " + std::to_string(c.records.size()));
    EXPECT_EQ(console.screen().rowText(8), "");
  }
}

TEST(ReportIndex, APartialLastRecordFailsTheFirstPass) {
  MemoryIndex index;
  writeRecords(index, {leafOf(plateKeys(0, 10))});
  index.bytes().resize(NODE_SIZE + 100);
  ScriptedFrontend frontend;
  Console console(frontend);
  EXPECT_EQ(runReport(index, frontend, console), ERROR_READ_SHORT);
  // Not even the title is shown, as the first pass must succeed before the report writes its page.
  EXPECT_EQ(console.screen().rowText(0), "");
}

// Through the built program, with a script on standard input.
class ReportEndToEnd : public testing::TempDirTest {
 protected:
  testing::ProgramRun run(const std::string& script) {
    return testing::runProgram(PATENTES_BINARY, dir().string(), script);
  }

  void writeIndexFile(const std::string& name, const std::vector<Node>& nodes) {
    // The qualification is needed: the member has the same name and would accept these arguments,
    // so an unqualified call would recurse without end.
    testing::writeIndexFile(path(name).string(), nodes);
  }
};

const std::string BANNER = testing::bannerPage();
const std::string MENU = testing::menuPage();
const std::string GENERATE = testing::generatorPage();

// The report's page as the stream front end writes it.
std::string reportPage(int lines, const std::vector<std::string>& text) {
  std::string page = "\f";
  for (int i = 0; i < lines; ++i) {
    page += text[static_cast<std::size_t>(i)];
    // The final prompt gets no line end, while a page cut short keeps the one after its last line:
    // 13 of 13 lines end in the prompt, 7 of 13 in a newline.
    if (i + 1 < static_cast<int>(text.size())) {
      page += '\n';
    }
  }
  return page;
}

TEST_F(ReportEndToEnd, AnEmptyIndexThenGenerationThenTheReportOfItsRoot) {
  // The lower-case r must work like R, and a line with text must end the prompt just as an empty
  // one does.
  const testing::ProgramRun result = run("nuevo.idx\nR\n\nG\n10\nr\nlo que sea\nT\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::string empty =
      "\fREPORTE SOBRE EL ÍNDICE\n\nEl índice está vacío: todavía no tiene nodos.\n\n"
      "Pulse Enter para continuar...";
  const std::vector<std::string> lines = reportLines(1, 1, " 0.17857", 1, 10);
  EXPECT_EQ(result.output,
            BANNER + MENU + empty + MENU + GENERATE + MENU + reportPage(13, lines) + MENU);
  EXPECT_EQ(std::filesystem::file_size(path("nuevo.idx")), NODE_SIZE);
}

TEST_F(ReportEndToEnd, ALoopingLeafChainStopsWithError150AfterTheFirstPass) {
  writeIndexFile("bucle.idx", {internalNode(1, 1, {{plateKey(100), 2}}),
                               leafOf(plateKeys(0, 30), 2), leafOf(plateKeys(100, 30), 1)});
  const testing::ProgramRun result = run("bucle.idx\nR\n\nT\n");
  EXPECT_EQ(result.exitCode, ERROR_CORRUPT_INDEX);
  EXPECT_EQ(result.errors.rfind("Runtime error 150 at ", 0), 0u) << result.errors;
  // 60 leaf keys and one separator in 168 slots give 0.36310. The two zeros are fillers, since
  // only the first seven lines are compared.
  const std::vector<std::string> lines = reportLines(2, 3, " 0.36310", 0, 0);
  // No menu follows the page: the error ends the program before it reads the T.
  EXPECT_EQ(result.output, BANNER + MENU + reportPage(7, lines));
}

}  // namespace
}  // namespace patentes
