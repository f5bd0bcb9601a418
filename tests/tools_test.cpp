// The companion tools' logic, run in process on in-memory index files: the
// statistics against the report, the search against the records, the dump
// and the loader, and the picture's structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ios>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "console/real_format.h"
#include "index/node.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "index/tree_levels.h"
#include "index/tree_shape.h"
#include "operations/report.h"
#include "runtime/run_error.h"
#include "tests/support/hostile_text.h"
#include "tests/support/kill_switch_file_io.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"
#include "tools/buscar.h"
#include "tools/cargar.h"
#include "tools/command_line.h"
#include "tools/dibujar.h"
#include "tools/estadisticas.h"
#include "tools/input_line.h"
#include "tools/json_text.h"
#include "tools/plate_text.h"
#include "tools/verificar.h"
#include "tools/volcar.h"

namespace patentes {
namespace {

using testing::chainKeys;
using testing::controlByteIn;
using testing::hostileTexts;
using testing::insertAll;
using testing::internalNode;
using testing::leafOf;
using testing::MemoryIndex;
using testing::plateKey;
using testing::plateKeys;
using testing::readRecords;
using testing::twoLevelTree;
using testing::writeRecords;

// `count` distinct random plates, in the order drawn.
std::vector<std::string> randomKeys(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> draw(0, 17'575'999);
  std::set<std::string> seen;
  std::vector<std::string> keys;
  while (keys.size() < count) {
    std::string key = plateKey(draw(random));
    if (seen.insert(key).second) {
      keys.push_back(key);
    }
  }
  return keys;
}

// The fixtures of the report's tests: a one-leaf root of 10 keys, the three
// records after the first split, and (from tests/support) twoLevelTree.
std::vector<Node> oneLeaf() {
  return {leafOf(plateKeys(0, 10))};
}
std::vector<Node> firstSplit() {
  return {internalNode(1, 2, {{plateKey(29), 1}}), leafOf(plateKeys(29, 28)),
          leafOf(plateKeys(0, 29), 1)};
}

struct Fixture {
  const char* name;
  std::function<void(MemoryIndex&)> build;
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"one leaf", [](MemoryIndex& index) { writeRecords(index, oneLeaf()); }},
      {"first split", [](MemoryIndex& index) { writeRecords(index, firstSplit()); }},
      {"two levels at the bounds", [](MemoryIndex& index) { writeRecords(index, twoLevelTree()); }},
      {"grown to three levels by insertion",
       [](MemoryIndex& index) { insertAll(index.file, randomKeys(6000, 7)); }},
  };
  return all;
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

using ReadingRun = int (*)(const std::vector<std::string>&, FileIo&, std::ostream&, std::ostream&);

// The levels of the tree in `file` as the check's walk lists them, whatever
// faults it finds.
TreeLevels levelsOf(IndexFile& file) {
  TreeLevels levels;
  checkTree(readTreeShape(file, ShapeDetail::KEYS), file, rulesOf(TreeView::AS_STORED), &levels);
  return levels;
}

ToolRun runReading(ReadingRun run, MemoryIndex& index, std::vector<std::string> argv) {
  std::ostringstream out;
  std::ostringstream err;
  ToolRun result;
  result.code = run(argv, index.io, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

ToolRun runSearch(MemoryIndex& index, std::vector<std::string> argv, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ToolRun result;
  result.code = runSearchTool(argv, index.io, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

ToolRun runLoad(testing::MemoryFileIo& io, const std::string& name, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ToolRun result;
  result.code = runLoadTool({name}, io, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::string dumpOf(MemoryIndex& index) {
  const ToolRun run = runReading(runDumpTool, index, {"index"});
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  return run.out;
}

TEST(Statistics, AgreeWithTheReportOnEveryFixture) {
  for (const Fixture& fixture : fixtures()) {
    MemoryIndex index;
    fixture.build(index);
    const IndexFigures report = measureIndex(index.file);
    CheckedIndex checked{index.file, {}, {}};
    ASSERT_TRUE(checkReadable(checked)) << fixture.name;
    const IndexStatistics statistics = measureStatistics(checked.shape, checked.tree);

    EXPECT_EQ(statistics.levels.size(), report.records.levels) << fixture.name;
    EXPECT_EQ(statistics.records, report.records.records) << fixture.name;
    EXPECT_EQ(statistics.nodes(), report.records.records) << fixture.name;
    EXPECT_EQ(statistics.entries, report.records.entries) << fixture.name;
    EXPECT_EQ(formatReal(statistics.density(), 8, 5), formatReal(report.records.density(), 8, 5))
        << fixture.name;
    EXPECT_EQ(statistics.leaves(), report.chain.leaves) << fixture.name;
    EXPECT_EQ(statistics.keys(), report.chain.keys) << fixture.name;
    // Each leaf but the first has its least key as a separator above it.
    EXPECT_EQ(statistics.separators(), statistics.leaves() - 1u) << fixture.name;
    for (const LevelStatistics& level : statistics.levels) {
      std::uint32_t binned = 0;
      for (std::size_t bin = 0; bin < FILL_BINS; ++bin) {
        binned += level.histogram[bin];
      }
      EXPECT_EQ(binned, level.nodes) << fixture.name << " level " << level.level;
      EXPECT_LE(level.leastFill(), level.meanFill());
      EXPECT_LE(level.meanFill(), level.greatestFill());
    }
    EXPECT_EQ(statistics.levels.back().level, 0u);
    EXPECT_EQ(statistics.levels.front().nodes, 1u);
  }
}

TEST(Statistics, PrintEachLevelsFiguresAndTheTotals) {
  MemoryIndex index;
  writeRecords(index, twoLevelTree());
  const ToolRun run = runReading(runStatisticsTool, index, {"index"});
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "ESTADÍSTICAS DEL ÍNDICE index\n\n"
            "                         llenado                      nodos por claves en uso\n"
            "nivel  nodos   claves    medio   mínimo   máximo    1-27  28-34  35-41  42-48  49-56\n"
            "    1      1        2  0.03571  0.03571  0.03571       1      0      0      0      0\n"
            "    0      3       84  0.50000  0.50000  0.50000       0      3      0      0      0\n"
            "\n"
            "Niveles: 2\n"
            "Nodos alcanzados: 4\n"
            "Hojas: 3\n"
            "Claves: 84\n"
            "Separadores: 2\n"
            "Densidad: 0.38393\n"
            "Registros que ningún nodo alcanza: 0\n"
            "Tamaño del archivo: 2048 bytes, 4 registros\n");

  const ToolRun json = runReading(runStatisticsTool, index, {"index", "--json"});
  EXPECT_EQ(json.code, EXIT_DONE);
  EXPECT_NE(json.out.find("\"niveles\":[{\"nivel\":1,\"nodos\":1,\"claves\":2,"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(",\"hojas\":3,\"claves\":84,\"separadores\":2,\"entradas\":86,"
                          "\"densidad\":0.38393,\"no_alcanzados\":[]}\n"),
            std::string::npos)
      << json.out;
}

TEST(Statistics, NameTheRecordsThatNoNodeReachesAndCountThemInTheDensity) {
  MemoryIndex index;
  std::vector<Node> nodes = twoLevelTree();
  nodes.push_back(leafOf(plateKeys(300, 40)));  // appended by a split that was stopped
  writeRecords(index, nodes);
  const ToolRun run = runReading(runStatisticsTool, index, {"index"});
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_NE(run.out.find("Registros que ningún nodo alcanza: 1 (4)\n"), std::string::npos);
  EXPECT_NE(run.out.find("Nodos alcanzados: 4\n"), std::string::npos);
  // 126 entries over 5 records of 56 slots, as the report counts them.
  EXPECT_NE(run.out.find("Densidad: 0.45000\n"), std::string::npos) << run.out;
  EXPECT_EQ(formatReal(measureIndex(index.file).records.density(), 0, 5), "0.45000");
}

TEST(ReadingTools, StopOnAFaultyIndexAndOnAWrongCommandLine) {
  const ReadingRun tools[] = {runStatisticsTool, runDumpTool, runPictureTool};
  for (const ReadingRun tool : tools) {
    MemoryIndex index;
    std::vector<Node> nodes = twoLevelTree();
    std::swap(nodes[1].keys[3], nodes[1].keys[4]);
    writeRecords(index, nodes);
    ToolRun run = runReading(tool, index, {"index"});
    EXPECT_EQ(run.code, EXIT_UNSOUND);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no es un índice correcto"), std::string::npos) << run.err;

    nodes = twoLevelTree();
    nodes[0].ptrs[2] = 1;  // a child reached twice
    writeRecords(index, nodes);
    EXPECT_EQ(runReading(tool, index, {"index"}).code, EXIT_UNSOUND);
    // The walk by levels goes down from a record once: children that all
    // name one record would otherwise multiply level by level.
    CheckedIndex checked{index.file, {}, {}};
    EXPECT_FALSE(checkReadable(checked));
    EXPECT_EQ(checked.check.faultsOf(FaultKind::REACHED_TWICE), 1u);
    EXPECT_EQ(checked.tree.nodes(), 3u);

    index.bytes().push_back(0);  // a partial last record
    EXPECT_EQ(runReading(tool, index, {"index"}).code, EXIT_UNSOUND);

    EXPECT_EQ(runReading(tool, index, {"missing"}).code, EXIT_UNREADABLE);
    EXPECT_EQ(runReading(tool, index, {}).code, EXIT_UNREADABLE);
    EXPECT_EQ(runReading(tool, index, {"index", "other"}).code, EXIT_UNREADABLE);
    run = runReading(tool, index, {"index", "--nada"});
    EXPECT_EQ(run.code, EXIT_UNREADABLE);
    EXPECT_NE(run.err.find("opción desconocida: --nada\nuso: patentes-"), std::string::npos);
    run = runReading(tool, index, {"--help"});
    EXPECT_EQ(run.code, EXIT_DONE);
    EXPECT_EQ(run.out.rfind("uso: patentes-", 0), 0u) << run.out;
  }
}

// A record that no tree of this program holds makes the tree unreadable,
// however few other faults it brings.
TEST(ReadingTools, ANodeThisProgramCannotHaveWrittenMakesTheTreeUnreadable) {
  const struct {
    const char* what;
    std::function<void(std::vector<Node>&)> damage;
  } cases[] = {
      {"a leaf below a root of level 2", [](std::vector<Node>& n) { n[0].level = 2; }},
      {"a child of level 1 beside leaves", [](std::vector<Node>& n) { n[2].level = 1; }},
      {"a count of 0", [](std::vector<Node>& n) { n[3].count = 0; }},
      {"a count of 57", [](std::vector<Node>& n) { n[0].count = MAX_KEYS + 1; }},
      {"a key of 7 characters", [](std::vector<Node>& n) { n[1].keys[5].length = 7; }},
      {"a child past the end", [](std::vector<Node>& n) { n[0].ptrs[1] = 4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryIndex index;
    std::vector<Node> nodes = twoLevelTree();
    writeRecords(index, nodes);
    CheckedIndex sound{index.file, {}, {}};
    ASSERT_TRUE(checkReadable(sound));
    ASSERT_EQ(sound.tree.nodes(), 4u);
    c.damage(nodes);
    writeRecords(index, nodes);
    CheckedIndex damaged{index.file, {}, {}};
    EXPECT_FALSE(checkReadable(damaged));
  }
}

TEST(ReadingTools, TakeAnEmptyFileAsAnIndexWithNoKeys) {
  MemoryIndex index;
  EXPECT_EQ(runReading(runDumpTool, index, {"index"}).out, "");
  EXPECT_NE(runReading(runStatisticsTool, index, {"index"}).out.find("vacío"), std::string::npos);
  const ToolRun picture = runReading(runPictureTool, index, {"index"});
  EXPECT_EQ(picture.code, EXIT_DONE);
  EXPECT_NE(picture.out.find("vacío"), std::string::npos);
  EXPECT_EQ(runSearch(index, {"index", "ABC123"}, "").out, "ABC123 no está; camino:\n");
}

// Follows `line`'s path through the decoded records: each internal step's slot
// must be the child whose range holds `key`, and the last step a leaf.
void expectPathHolds(const std::vector<Node>& nodes, const std::string& key,
                     const std::string& line) {
  const PlateKey wanted = PlateKey::fromText(key);
  std::istringstream steps(line.substr(line.find("camino:") + 7));
  std::uint32_t expected = 0;
  std::string step;
  while (steps >> step) {
    const std::uint32_t record = static_cast<std::uint32_t>(std::stoul(step));
    const std::size_t slot = std::stoul(step.substr(step.find('[') + 1));
    ASSERT_EQ(record, expected) << key << ": " << line;
    const Node& node = nodes[record];
    if (node.level == 0) {
      const bool held = keysEqual(node.keys[slot], wanted);
      EXPECT_EQ(held, line.find(" encontrada, referencia " + std::to_string(node.ptrs[slot])) !=
                          std::string::npos)
          << line;
      for (std::size_t k = 1; k <= node.count; ++k) {
        EXPECT_TRUE(k == slot || !keysEqual(node.keys[k], wanted)) << line;
      }
      return;
    }
    ASSERT_LE(slot, node.count) << line;
    EXPECT_TRUE(slot == 0 || !keyBelow(wanted, node.keys[slot])) << line;
    EXPECT_TRUE(slot == node.count || keyBelow(wanted, node.keys[slot + 1])) << line;
    expected = node.ptrs[slot];
  }
  ADD_FAILURE() << "the path ends above the leaves: " << line;
}

TEST(Search, FindsEachKeyOfTheChainAlongThePathThatTheRecordsGive) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(6000, 11));
  const std::vector<Node> nodes = readRecords(index);
  std::vector<std::string> keys = chainKeys(index.file);
  ASSERT_EQ(keys.size(), 6000u);
  std::string input;
  for (std::size_t i = 0; i < keys.size(); i += 37) {
    input += keys[i] + "\n";
  }
  for (const std::string absent : {"AAA000", "ZZZ999", "MMM500"}) {
    if (!std::binary_search(keys.begin(), keys.end(), absent)) {
      input += absent + "\n";
    }
  }
  const ToolRun run = runSearch(index, {"index"}, input);
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  std::istringstream asked(input);
  std::istringstream answers(run.out);
  std::string key;
  std::string line;
  std::size_t found = 0;
  while (std::getline(asked, key)) {
    ASSERT_TRUE(std::getline(answers, line)) << key;
    ASSERT_EQ(line.rfind(key + " ", 0), 0u) << line;
    EXPECT_EQ(line.find(" encontrada") != std::string::npos,
              std::binary_search(keys.begin(), keys.end(), key))
        << line;
    found += line.find(" encontrada") != std::string::npos;
    expectPathHolds(nodes, key, line);
  }
  EXPECT_EQ(found, (keys.size() + 36) / 37);
  EXPECT_FALSE(std::getline(answers, line));
}

TEST(Search, ATextThatIsNoPlateIsAnErrorForItAloneAndTheRunGoesOn) {
  MemoryIndex index;
  writeRecords(index, firstSplit());
  const ToolRun run = runSearch(index, {"index", "AAA028", "AA1028", "AAA29", "aaa029"}, "");
  EXPECT_EQ(run.code, EXIT_UNREADABLE);
  EXPECT_EQ(run.out,
            "AAA028 encontrada, referencia 29; camino: 0[0] 2[29]\n"
            "AAA029 encontrada, referencia 1; camino: 0[1] 1[1]\n");
  EXPECT_EQ(run.err,
            "patentes-buscar: \"AA1028\" no es una patente (tres letras mayúsculas y tres cifras, "
            "como ABC123)\n"
            "patentes-buscar: \"AAA29\" no es una patente (tres letras mayúsculas y tres cifras, "
            "como ABC123)\n");
  EXPECT_EQ(runSearch(index, {"index"}, "AAA057\nAAA000\n").out,
            "AAA057 no está; camino: 0[1] 1[28]\n"
            "AAA000 encontrada, referencia 1; camino: 0[0] 2[1]\n");
}

// An input that never ends its line, as /dev/zero: its characters, one after
// another, without end.
class EndlessLine final : public std::streambuf {
 public:
  explicit EndlessLine(std::string start) : start_(std::move(start)) {}
  std::uint64_t taken = 0;

 protected:
  int_type underflow() override { return traits_type::to_int_type(next()); }
  int_type uflow() override {
    const char c = next();
    ++taken;
    return traits_type::to_int_type(c);
  }

 private:
  char next() const { return taken < start_.size() ? start_[taken] : '0'; }
  std::string start_;
};

// An input whose reading fails after its first line, as a file stream's does
// on a read error (standard input a folder, an I/O error).
class FailingInput final : public std::streambuf {
 public:
  FailingInput() { setg(line_, line_, line_ + 7); }

 protected:
  int_type underflow() override {
    throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
  }

 private:
  char line_[8] = "AAA001\n";
};

TEST(LongLines, AnInputThatCannotBeReadEndsTheLoadAndTheSearchWith2) {
  testing::MemoryFileIo io;
  ASSERT_EQ(runLoad(io, "index", "MMM000\nAAA000\t1\n").code, EXIT_DONE);
  FailingInput failing;
  std::istream in(&failing);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runLoadTool({"index"}, io, in, out, err), EXIT_UNREADABLE);
  EXPECT_EQ(out.str(), "Claves insertadas: 1\nRepetidas, omitidas: 0\n");
  EXPECT_NE(err.str().find("no se pudo leer la entrada estándar; la carga se detuvo en la línea 2"),
            std::string::npos)
      << err.str();
  MemoryIndex index;
  writeRecords(index, firstSplit());
  FailingInput failingToo;
  std::istream keys(&failingToo);
  std::ostringstream answers;
  std::ostringstream complaints;
  EXPECT_EQ(runSearchTool({"index"}, index.io, keys, answers, complaints), EXIT_UNREADABLE);
  EXPECT_NE(answers.str().find("AAA001"), std::string::npos);
  EXPECT_NE(complaints.str().find("no se pudo leer la entrada estándar"), std::string::npos);
}

TEST(LongLines, AnEndlessLineStopsTheLoadAndALongOneIsNoPlateForTheSearch) {
  testing::MemoryFileIo io;
  ASSERT_EQ(runLoad(io, "index", "MMM000\nAAA000\t1\n").code, EXIT_DONE);
  const testing::MemoryFileIo::Bytes before = io.file("index");
  EndlessLine endless("AAA001\t");
  std::istream in(&endless);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runLoadTool({"index"}, io, in, out, err), EXIT_UNREADABLE);
  EXPECT_NE(err.str().find("línea 1: tiene más de 4096 caracteres"), std::string::npos)
      << err.str();
  EXPECT_LE(endless.taken, 4097u) << "read no further than the line's limit";
  EXPECT_EQ(io.file("index"), before);

  MemoryIndex index;
  writeRecords(index, firstSplit());
  const ToolRun run = runSearch(index, {"index"}, std::string(100000, 'A') + "\nAAA000\n");
  EXPECT_EQ(run.code, EXIT_UNREADABLE);
  EXPECT_EQ(run.out, "AAA000 encontrada, referencia 1; camino: 0[0] 2[1]\n");
  EXPECT_EQ(run.err.size(), std::string("patentes-buscar: \"\" ").size() + 4096 +
                                std::string(NOT_A_PLATE).size() + 1);
}

TEST(DumpAndLoad, TheDumpIsEveryKeyAndItsReferenceInKeyOrderAndNothingElse) {
  MemoryIndex index;
  writeRecords(index, firstSplit());
  std::string expected;
  for (std::uint32_t i = 0; i < 57; ++i) {
    expected += plateKey(i) + "\t" + std::to_string(i < 29 ? i + 1 : i - 28) + "\n";
  }
  EXPECT_EQ(dumpOf(index), expected);
}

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

// The lines of an input as InputLines gives them, a line cut short marked
// "<cut>" and the rest of it skipped.
std::vector<std::string> linesOf(const std::string& input) {
  std::istringstream in(input);
  InputLines lines(in);
  std::vector<std::string> read;
  std::string line;
  bool cut = false;
  while (lines.read(line, cut)) {
    read.push_back(line + (cut ? "<cut>" : ""));
    if (cut) {
      lines.skipRest();
    }
  }
  return read;
}

TEST(InputLines, EndAtLfOrCrLfAndTheFirstLosesAByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string full(MAX_INPUT_LINE, 'x');
  const struct {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\r", {"a"}},
      {"a\rb\r\r\nc", {"a\rb\r", "c"}},  // a CR is a line end only before an LF or the end
      {bom + "a\n" + bom + "b\n", {"a", bom + "b"}},
      {bom, {""}},
      {"\xEF\xBB\n", {"\xEF\xBB"}},
      {"\n\n", {"", ""}},
      {bom + full + "\n", {full}},  // the mark takes no room of the line
      {full + "\r\nz", {full, "z"}},
      {full + "\r", {full}},
      {full + "\rz\ny", {full + "<cut>", "y"}},
      {full + "z\r\ny", {full + "<cut>", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linesOf(c.input), c.lines) << escapedText(c.input.substr(0, 12));
  }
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

TEST(Search, TakesSmallLettersCrLfAByteOrderMarkAndPassesOverEmptyLines) {
  MemoryIndex index;
  writeRecords(index, firstSplit());
  const ToolRun run = runSearch(index, {"index"},
                                "\xEF\xBB\xBF"
                                "aaa028\r\n\r\n\nAaA029\r\n\n");
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "AAA028 encontrada, referencia 29; camino: 0[0] 2[29]\n"
            "AAA029 encontrada, referencia 1; camino: 0[1] 1[1]\n");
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

// Occurrences of `needle` in `text`.
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The records that the picture names: the id of each box or listed line.
std::set<std::uint32_t> namedRecords(const std::string& svg) {
  std::set<std::uint32_t> named;
  const std::string id = "id=\"registro-";
  for (std::size_t at = svg.find(id); at != std::string::npos; at = svg.find(id, at + 1)) {
    const auto record = static_cast<std::uint32_t>(std::stoul(svg.substr(at + id.size())));
    // Named on the picture too, not only in its markup.
    EXPECT_NE(svg.find(">nº " + std::to_string(record) + "<", at), std::string::npos) << record;
    EXPECT_TRUE(named.insert(record).second) << "drawn twice: " << record;
  }
  return named;
}

std::set<std::uint32_t> reachedRecords(const TreeLevels& tree) {
  std::set<std::uint32_t> reached;
  for (const auto& level : tree.levels) {
    for (const LevelNode& node : level) {
      reached.insert(node.record);
    }
  }
  return reached;
}

// The colour of the fill bar of `record` in the picture.
std::string fillOf(const std::string& svg, std::uint32_t record) {
  const std::size_t group = svg.find("id=\"registro-" + std::to_string(record) + "\"");
  const std::size_t bar = svg.find("class=\"llenado\"", group);
  const std::size_t fill = svg.find("fill=\"", bar);
  if (group == std::string::npos || bar == std::string::npos || fill == std::string::npos ||
      bar > svg.find("</g>", group)) {
    return "none";
  }
  return svg.substr(fill + 6, 7);
}

// The width that the SVG declares.
unsigned long widthOf(const std::string& svg) {
  const std::size_t at = svg.find("width=\"", svg.find("<svg "));
  return std::stoul(svg.substr(at + 7));
}

// Each parent drawn as a box sits over its children drawn as boxes: its left
// edge between theirs.
void expectParentsOverTheirChildren(const std::string& svg, const TreeLevels& tree) {
  const auto left = [&](std::uint32_t record) -> long {
    const std::size_t box =
        svg.find("<g class=\"nodo\" id=\"registro-" + std::to_string(record) + "\"");
    if (box == std::string::npos) {
      return -1;
    }
    return std::stol(svg.substr(svg.find("<rect x=\"", box) + 9));
  };
  for (std::size_t level = 0; level + 1 < tree.levels.size(); ++level) {
    for (std::size_t i = 0; i < tree.levels[level].size(); ++i) {
      const long first = left(tree.levels[level + 1][tree.childrenBegin(level, i)].record);
      const long last = left(tree.levels[level + 1][tree.childrenEnd(level, i) - 1].record);
      if (first < 0) {
        continue;  // the children are listed under their parent
      }
      const long parent = left(tree.levels[level][i].record);
      EXPECT_LE(first, parent) << tree.levels[level][i].record;
      EXPECT_LE(parent, last) << tree.levels[level][i].record;
    }
  }
}

TEST(Picture, ASmallTreeIsDrawnWithEveryRecordNamedItsEdgesChainAndKeys) {
  for (const Fixture& fixture : fixtures()) {
    MemoryIndex index;
    fixture.build(index);
    const ToolRun run = runReading(runPictureTool, index, {"index"});
    ASSERT_EQ(run.code, EXIT_DONE) << run.err;
    const TreeCheck check = checkTree(index.file);
    const TreeLevels tree = levelsOf(index.file);
    EXPECT_EQ(namedRecords(run.out), reachedRecords(tree)) << fixture.name;
    expectParentsOverTheirChildren(run.out, tree);
    const std::size_t boxes = countOf(run.out, "<g class=\"nodo\"");
    const bool leavesBoxed = tree.levels.back().size() <= BOXED_LEVEL_NODES;
    EXPECT_EQ(countOf(run.out, "<g class=\"fila\""), check.records - boxes) << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"hijo\""), boxes - 1) << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"enlace\""), leavesBoxed ? check.leaves - 1 : 0)
        << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"cadena\""), leavesBoxed ? 0u : 1u) << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"franja\""), 0u) << fixture.name;
    const std::size_t shownKeys = countOf(run.out, "class=\"clave\"");
    if (check.records <= KEYED_TREE_NODES) {
      EXPECT_EQ(shownKeys, check.keys + check.leaves - 1) << fixture.name;  // keys, separators
    } else {
      EXPECT_LE(shownKeys, 2 * boxes) << fixture.name;
    }
    EXPECT_EQ(run.out.find("<script"), std::string::npos);
    EXPECT_EQ(run.out.find("href"), std::string::npos);
  }
}

// A tree of 4,000 keys, grown by insertion to three levels: a narrow
// picture, every record named, the leaves listed under their parents.
TEST(Picture, TheDefaultPictureOfThreeLevelsIsNarrowAndNamesEveryRecord) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(4000, 11));
  const TreeLevels tree = levelsOf(index.file);
  ASSERT_EQ(tree.levels.size(), 3u);
  for (const char* option : {"", "--franjas"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> argv = {"index"};
    if (*option != '\0') {
      argv.push_back(option);
    }
    const ToolRun run = runReading(runPictureTool, index, argv);
    ASSERT_EQ(run.code, EXIT_DONE) << run.err;
    EXPECT_LE(widthOf(run.out), 2000u);
    EXPECT_EQ(namedRecords(run.out), reachedRecords(tree));
    EXPECT_EQ(countOf(run.out, "<g class=\"fila\""), tree.levels[2].size());
    EXPECT_EQ(countOf(run.out, "class=\"cadena\""), 1u);
  }
}

// A tree at the fill bounds: a root over `internals` internal nodes (records
// 1 up), each of 27 separators over 28 leaves of 28 keys (the records after
// them, chained in key order).
std::vector<Node> treeAtTheLeastFill(std::uint32_t internals) {
  const std::uint32_t perInternal = MIN_INTERNAL_KEYS + 1;
  const std::uint32_t leaves = internals * perInternal;
  const std::uint32_t firstLeaf = 1 + internals;
  const auto separator = [](std::uint32_t leaf) {
    return PlateKey::fromText(plateKey(leaf * 100));
  };
  std::vector<Node> nodes(firstLeaf + leaves);
  nodes[0] = internalNode(2, 1, {});
  for (std::uint32_t i = 0; i < internals; ++i) {
    if (i > 0) {
      ++nodes[0].count;
      nodes[0].keys[i] = separator(i * perInternal);
      nodes[0].ptrs[i] = static_cast<NodeAddress>(1 + i);
    }
    Node& internal = nodes[1 + i];
    internal = internalNode(1, static_cast<NodeAddress>(firstLeaf + i * perInternal), {});
    for (std::uint32_t k = 1; k < perInternal; ++k) {
      const std::uint32_t leaf = i * perInternal + k;
      ++internal.count;
      internal.keys[k] = separator(leaf);
      internal.ptrs[k] = static_cast<NodeAddress>(firstLeaf + leaf);
    }
  }
  for (std::uint32_t leaf = 0; leaf < leaves; ++leaf) {
    const auto next = static_cast<NodeAddress>(leaf + 1 < leaves ? firstLeaf + leaf + 1 : 0);
    nodes[firstLeaf + leaf] = leafOf(plateKeys(leaf * 100, MIN_LEAF_KEYS), next);
  }
  return nodes;
}

// A fill bar is in the sound colour from the least count of a node of its
// place up (27 separators in an internal node, 28 keys in a leaf, 1 in the
// root), and in the warning colour only below it: in a box, a listed line
// and a bar of a strip.
TEST(Picture, TheLeastFillOfItsPlaceIsTheColourOfASoundNode) {
  for (const std::uint32_t internals : {2u, static_cast<std::uint32_t>(BOXED_LEVEL_NODES + 1)}) {
    SCOPED_TRACE(internals);
    std::vector<Node> nodes = treeAtTheLeastFill(internals);
    MemoryIndex index;
    writeRecords(index, nodes);
    const ToolRun run = runReading(runPictureTool, index, {"index"});
    ASSERT_EQ(run.code, EXIT_DONE) << run.err;
    const std::set<std::uint32_t> named = namedRecords(run.out);
    EXPECT_EQ(named.size(), internals == 2 ? nodes.size() : 1 + internals);
    for (const std::uint32_t record : named) {
      EXPECT_EQ(fillOf(run.out, record), SOUND_FILL) << record;
    }
    EXPECT_EQ(run.out.find(SHORT_FILL), std::string::npos);

    // One key fewer in record 2 and in the second leaf, which the tool
    // refuses as faults.
    const std::uint32_t shortLeaf = 1 + internals + 1;
    nodes[2].count = MIN_INTERNAL_KEYS - 1;
    nodes[shortLeaf].count = MIN_LEAF_KEYS - 1;
    writeRecords(index, nodes);
    std::ostringstream out;
    drawSvg(index.file, levelsOf(index.file), "index", out);
    const std::string svg = out.str();
    EXPECT_EQ(fillOf(svg, 2), SHORT_FILL);
    EXPECT_EQ(fillOf(svg, 1), SOUND_FILL);
    if (internals == 2) {
      EXPECT_EQ(fillOf(svg, shortLeaf), SHORT_FILL);
    } else {
      EXPECT_NE(svg.find("class=\"franja\"", svg.find(std::string("fill=\"") + SHORT_FILL)),
                std::string::npos);
    }
    EXPECT_EQ(countOf(svg, std::string("fill=\"") + SHORT_FILL), 2u);
  }
}

// A tree of four levels: its top levels as boxes, the next as lists, the
// leaves as strips of bars, the whole still narrow.
TEST(Picture, ALargeTreeDrawsItsTopLevelsAsBoxesThenListsThenAStrip) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(150000, 5));
  CheckedIndex checked{index.file, {}, {}};
  ASSERT_TRUE(checkReadable(checked));
  const TreeLevels& tree = checked.tree;
  ASSERT_GT(tree.nodes(), WHOLE_TREE_NODES);
  ASSERT_EQ(tree.levels.size(), 4u);
  ASSERT_LE(tree.levels[1].size(), BOXED_LEVEL_NODES);
  ASSERT_GT(tree.levels[2].size(), BOXED_LEVEL_NODES);
  std::ostringstream out;
  drawSvg(index.file, tree, "index", out);
  const std::string svg = out.str();
  const std::size_t boxed = 1 + tree.levels[1].size();
  EXPECT_EQ(countOf(svg, "<g class=\"nodo\""), boxed);
  EXPECT_EQ(countOf(svg, "<g class=\"fila\""), tree.levels[2].size());
  EXPECT_EQ(countOf(svg, "class=\"hijo\""), boxed - 1);
  EXPECT_EQ(countOf(svg, "class=\"bajada\""), tree.levels[1].size());
  EXPECT_EQ(countOf(svg, "class=\"enlace\""), 0u);
  EXPECT_EQ(countOf(svg, "class=\"cadena\""), 1u);
  // Under each list, its leaves in bars of one leaf or a run of leaves.
  const std::size_t bars = countOf(svg, "class=\"franja\"");
  EXPECT_GT(bars, tree.levels[1].size());
  EXPECT_LE(bars, tree.levels[3].size());
  EXPECT_LE(widthOf(svg), 2000u);
  EXPECT_LT(svg.size(), 200'000u);
  expectParentsOverTheirChildren(svg, tree);

  std::ostringstream dot;
  EXPECT_FALSE(drawDot(index.file, tree, dot));
  EXPECT_EQ(dot.str(), "");
}

TEST(Picture, TheGraphvizFormHasEveryNodeEdgeAndLink) {
  MemoryIndex index;
  writeRecords(index, twoLevelTree());
  const ToolRun run = runReading(runPictureTool, index, {"index", "--dot"});
  EXPECT_EQ(run.code, EXIT_DONE);
  EXPECT_EQ(run.out.rfind("digraph indice {", 0), 0u);
  EXPECT_EQ(countOf(run.out, "[label="), 4u);
  EXPECT_EQ(countOf(run.out, "  r0 -> r"), 3u);
  EXPECT_NE(run.out.find("r1 -> r2 [style=dashed"), std::string::npos);
  EXPECT_NE(run.out.find("r2 -> r3 [style=dashed"), std::string::npos);
  EXPECT_EQ(countOf(run.out, "style=dashed"), 2u);
}

// Keys that are not plates make the index unsound for the tool; drawn all
// the same, they cannot break the document.
TEST(Picture, TextFromTheFileCannotBreakTheDocument) {
  MemoryIndex index;
  writeRecords(index, {leafOf({"A<&\">", "B\x01\xff"})});
  EXPECT_EQ(runReading(runPictureTool, index, {"index"}).code, EXIT_UNSOUND);
  std::ostringstream out;
  drawSvg(index.file, levelsOf(index.file), "index", out);
  EXPECT_NE(out.str().find(">A&lt;&amp;&quot;&gt;</text>"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(">B\\x01\\xff</text>"), std::string::npos) << out.str();
}

// A leaf whose keys are the hostile texts, in key order, as a record can hold
// them.
std::vector<Node> hostileLeaf() {
  std::vector<std::string> keys;
  for (const auto& text : hostileTexts()) {
    keys.push_back(text.bytes);
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return keyBelow(PlateKey::fromText(a), PlateKey::fromText(b));
  });
  return {leafOf(keys)};
}

// Each backslash of `text` doubled, as a Graphviz label holds it.
std::string inDot(const std::string& text) {
  std::string label;
  for (const char c : text) {
    label += c == '\\' ? "\\\\" : std::string(1, c);
  }
  return label;
}

TEST(HostileText, EscapingLeavesNoByteThatATerminalActsOnAndTellsTextsApart) {
  for (const auto& text : hostileTexts()) {
    EXPECT_EQ(escapedText(text.bytes), text.escaped) << text.name;
  }
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"ABC123", "ABC123"},
      {"ñandú €", "ñandú €"},
      {"\x01\x1f ~", "\\x01\\x1f ~"},
      {"\xe2\x82", "\\xe2\\x82"},  // a character cut short at the end
      {"\xe2\x82"
       "A",
       "\\xe2\\x82A"},                               // and before another
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xc2\x85\xc2\xa0", "\\xc2\\x85\xc2\xa0"},    // NEL is a C1 control, NBSP shows
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapedText(c.text), c.shown) << c.shown;
  }
  // JSON holds the text as the tools show it, quoted for JSON.
  EXPECT_EQ(jsonString("a\"\\\x1b"), R"("a\"\\\\\\x1b")");
}

// The dump, the SVG and the Graphviz graph of a leaf of hostile keys: every
// key escaped, no byte that a terminal would act on.
TEST(HostileText, KeysOfTheFileReachTheDumpAndThePicturesOnlyEscaped) {
  MemoryIndex index;
  writeRecords(index, hostileLeaf());
  std::ostringstream dump;
  std::ostringstream svg;
  std::ostringstream dot;
  EXPECT_EQ(dumpIndex(index.file, dump), hostileTexts().size());
  const TreeLevels tree = levelsOf(index.file);
  drawSvg(index.file, tree, "index", svg);
  ASSERT_TRUE(drawDot(index.file, tree, dot));
  EXPECT_EQ(controlByteIn(dump.str(), "\t\n"), "");
  EXPECT_EQ(controlByteIn(svg.str()), "");
  EXPECT_EQ(controlByteIn(dot.str()), "");
  for (const auto& text : hostileTexts()) {
    EXPECT_NE(("\n" + dump.str()).find("\n" + text.escaped + "\t"), std::string::npos) << text.name;
    EXPECT_NE(svg.str().find(">" + text.escaped + "</text>"), std::string::npos) << text.name;
    EXPECT_NE(dot.str().find(inDot(text.escaped)), std::string::npos) << text.name;
  }
}

TEST(HostileText, TheLoaderAndTheSearchNameABadLineOrKeyEscaped) {
  MemoryIndex index;
  writeRecords(index, firstSplit());
  const std::string notAPlate = std::string("\" ") + std::string(NOT_A_PLATE) + "\n";
  for (const auto& text : hostileTexts()) {
    SCOPED_TRACE(text.name);
    testing::MemoryFileIo io;
    const ToolRun key = runLoad(io, "index", "AAA000\n" + text.bytes + "\n");
    EXPECT_EQ(key.code, EXIT_UNREADABLE);
    EXPECT_EQ(controlByteIn(key.err), "");
    EXPECT_NE(key.err.find("línea 2: \"" + text.escaped + "\" no es una patente"),
              std::string::npos);
    const ToolRun ref = runLoad(io, "index", "AAA001\t" + text.bytes + "\n");
    EXPECT_EQ(ref.code, EXIT_UNREADABLE);
    EXPECT_EQ(controlByteIn(ref.err), "");
    EXPECT_NE(ref.err.find("línea 1: la referencia \"" + text.escaped + "\" no es"),
              std::string::npos);

    const ToolRun line = runSearch(index, {"index"}, text.bytes + "\nAAA000\n");
    EXPECT_EQ(line.code, EXIT_UNREADABLE);
    EXPECT_EQ(line.out, "AAA000 encontrada, referencia 1; camino: 0[0] 2[1]\n");
    EXPECT_EQ(line.err, "patentes-buscar: \"" + text.escaped + notAPlate);
    EXPECT_EQ(runSearch(index, {"index", text.bytes}, "").err,
              "patentes-buscar: \"" + text.escaped + notAPlate);
  }
}

// The file's name, which the figures and the picture show, is shown escaped
// too; the JSON holds it as the table shows it.
TEST(HostileText, TheNameOfTheFileIsShownEscaped) {
  MemoryIndex index;
  writeRecords(index, oneLeaf());
  for (const auto& text : hostileTexts()) {
    SCOPED_TRACE(text.name);
    index.io.file(text.bytes) = index.bytes();
    const ToolRun table = runReading(runStatisticsTool, index, {text.bytes});
    EXPECT_EQ(controlByteIn(table.out), "");
    EXPECT_EQ(table.out.rfind("ESTADÍSTICAS DEL ÍNDICE " + text.escaped + "\n", 0), 0u);
    const ToolRun json = runReading(runStatisticsTool, index, {text.bytes, "--json"});
    EXPECT_EQ(controlByteIn(json.out), "");
    EXPECT_EQ(json.out.rfind("{\"archivo\":" + jsonString(text.bytes) + ",", 0), 0u);
    const ToolRun svg = runReading(runPictureTool, index, {text.bytes});
    EXPECT_EQ(controlByteIn(svg.out), "");
    EXPECT_NE(svg.out.find("Índice " + text.escaped + ": "), std::string::npos);
  }
}

// A file name or an option that holds control bytes is named escaped in
// every complaint, never raw.
TEST(ToolMessages, NamesAndOptionsWithControlBytesAreShownEscaped) {
  const std::string name = "a\x1b]0;x\x07b";
  MemoryIndex index;
  for (const auto& argv : {std::vector<std::string>{name}, {"-\x1b[2J"}}) {
    const ToolRun reading = runReading(runStatisticsTool, index, argv);
    EXPECT_EQ(reading.code, EXIT_UNREADABLE);
    EXPECT_EQ(controlByteIn(reading.err), "") << reading.err;
    EXPECT_NE(reading.err.find("\\x1b"), std::string::npos) << reading.err;
  }
  testing::MemoryFileIo io;
  io.openError = ERROR_ACCESS_DENIED;
  const ToolRun load = runLoad(io, name, "ABC123\n");
  EXPECT_EQ(load.code, EXIT_UNREADABLE);
  EXPECT_EQ(controlByteIn(load.err), "") << load.err;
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

// A file of an earlier build holding an insertion stopped between its writes
// is named as one, with the commands that set it right, by every tool that
// stops on faults.
TEST(ToolMessages, AStoppedInsertionIsNamedWithTheCommandsThatRepairIt) {
  testing::KillableIndex killed;
  killed.bytes() = testing::recordBytes(testing::buildTree(
      3 * 57 * 56, [](std::uint32_t i) { return plateKey(2 * i); }, 56, 56));
  killed.io.killAtChange(4);
  EXPECT_THROW(insertKey(plateKey(2 * (57 * 56 + 10 * 56 + 10) + 1), 7, killed.file),
               testing::Killed);
  MemoryIndex index;
  index.bytes() = killed.bytes();
  const ToolRun run = runReading(runStatisticsTool, index, {"index"});
  EXPECT_EQ(run.code, EXIT_UNSOUND);
  EXPECT_NE(run.err.find("guarda una inserción interrumpida, que patentes o patentes-cargar "
                         "reparan al abrirlo"),
            std::string::npos)
      << run.err;
}

// A file seam that knows whether the commit lock is held, and an output that
// notes whether anything was written while it was.
struct LockWatch final : testing::ForwardingFileIo {
  testing::MemoryFileIo memory;
  bool held = false;
  int commitLock(int, CommitLock request) override {
    held = request != CommitLock::RELEASE;
    return 0;
  }
  FileIo& inner() override { return memory; }
};
struct WatchedOutput final : std::stringbuf {
  explicit WatchedOutput(const LockWatch& watch) : watch_(watch) {}
  bool wroteHeld = false;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    wroteHeld = wroteHeld || watch_.held;
    return std::stringbuf::xsputn(s, n);
  }
  int overflow(int c) override {
    wroteHeld = wroteHeld || watch_.held;
    return std::stringbuf::overflow(c);
  }

 private:
  const LockWatch& watch_;
};

// A reader holds the commit lock for its pass over the file only, never
// while its output is written (which a slow pipe may hold up), but for the
// dump, whose output streams from the leaves as it reads them.
TEST(ToolMessages, TheCommitLockIsLetGoBeforeTheOutputIsWritten) {
  for (const bool dump : {false, true}) {
    LockWatch io;
    io.memory.file("index") = testing::recordBytes(twoLevelTree());
    WatchedOutput buffer(io);
    std::ostream out(&buffer);
    std::ostringstream err;
    const int code = (dump ? runDumpTool : runStatisticsTool)({"index"}, io, out, err);
    EXPECT_EQ(code, EXIT_DONE) << err.str();
    EXPECT_FALSE(buffer.str().empty());
    EXPECT_EQ(buffer.wroteHeld, dump);
    EXPECT_FALSE(io.held);
  }
}

// The verifier in process: sound (0), faulty (1), a stopped insertion of an
// earlier build that the next open repairs (3). An unfinished commit (4) is
// the readers' own: tests/transaction_test.cpp.
TEST(Verifier, EachVerdictHasItsExitCode) {
  MemoryIndex sound;
  writeRecords(sound, twoLevelTree());
  MemoryIndex faulty;
  std::vector<Node> nodes = twoLevelTree();
  std::swap(nodes[1].keys[1], nodes[1].keys[2]);
  writeRecords(faulty, nodes);
  testing::KillableIndex stopped;
  stopped.bytes() = testing::recordBytes(testing::buildTree(
      3 * 57 * 56, [](std::uint32_t i) { return plateKey(2 * i); }, 56, 56));
  stopped.io.killAtChange(4);
  EXPECT_THROW(insertKey(plateKey(2 * (57 * 56 + 10 * 56 + 10) + 1), 7, stopped.file),
               testing::Killed);
  MemoryIndex repairable;
  repairable.bytes() = stopped.bytes();
  struct Case {
    const char* what;
    MemoryIndex& index;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"sound", sound, EXIT_DONE, "índice correcto"},
      {"keys 1 and 2 swapped", faulty, EXIT_UNSOUND, "registro 1: "},
      {"a stopped insertion", repairable, 3, "el índice guarda una inserción interrumpida"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runReading(runVerifyTool, c.index, {"index"});
    EXPECT_EQ(run.code, c.code) << c.what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.what << "\n" << run.out;
  }
}

}  // namespace
}  // namespace patentes
