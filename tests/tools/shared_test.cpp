// What the companion tools share, run in process on in-memory index files:
// the reading tools' checks and command line, the input lines of the search
// and the loader, the escaping of text from a file or an input, their
// messages and the commit lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "index/node.h"
#include "index/tree_check.h"
#include "index/tree_levels.h"
#include "runtime/run_error.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/hostile_text.h"
#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"
#include "tools/buscar.h"
#include "tools/cargar.h"
#include "tools/command_line.h"
#include "tools/dibujar.h"
#include "tools/estadisticas.h"
#include "tools/input_line.h"
#include "tools/json_text.h"
#include "tools/plate_text.h"
#include "tools/volcar.h"

namespace patentes {
namespace {

using testing::controlByteIn;
using testing::firstSplit;
using testing::hostileTexts;
using testing::leafOf;
using testing::levelsOf;
using testing::MemoryIndex;
using testing::oneLeaf;
using testing::ReadingRun;
using testing::runLoad;
using testing::runReading;
using testing::runSearch;
using testing::stoppedInsertion;
using testing::ToolRun;
using testing::twoLevelTree;
using testing::writeRecords;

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
    EXPECT_NE(run.err.find("opción desconocida: --nada\nPruebe 'patentes-"), std::string::npos);
    run = runReading(tool, index, {"--help"});
    EXPECT_EQ(run.code, EXIT_DONE);
    EXPECT_EQ(run.out.rfind("uso: patentes-", 0), 0u) << run.out;
  }
}

// Every tool refuses a wrong command line as coreutils do: the first fault
// named, then a hint to --help, exit 2, nothing on standard output and no
// file touched. A line that is right but for repeated options is taken.
TEST(CommandLine, EveryToolNamesWhatIsWrongAndPointsToItsHelp) {
  enum Applies { EVERY_TOOL, NO_OPERANDS, PICTURE, EXPLORER, EVERY_TOOL_BUT_EXPLORER };
  const struct {
    std::vector<std::string> argv;
    Applies applies;
    const char* reason;  // nullptr: the line is taken
  } cases[] = {
      {{}, EVERY_TOOL, "falta el archivo"},
      {{"--"}, EVERY_TOOL, "falta el archivo"},
      {{"-x"}, EVERY_TOOL, "opción desconocida: -x"},
      {{"a.idx", "--nada", "b.idx"}, EVERY_TOOL, "opción desconocida: --nada"},
      {{"--json=1", "a.idx"}, EVERY_TOOL, "opción desconocida: --json=1"},
      {{"a.idx", "b.idx"}, NO_OPERANDS, "sobra el operando b.idx"},
      {{"a.idx", "b.idx", "c.idx"}, NO_OPERANDS, "sobra el operando b.idx"},
      {{"--", "a.idx", "-b"}, NO_OPERANDS, "sobra el operando -b"},
      {{"a.idx", "b\x1b[2J"}, NO_OPERANDS, "sobra el operando b\\x1b[2J"},
      {{"a.idx", "--dot", "--franjas"},
       PICTURE,
       "--dot y --franjas se excluyen: --dot escribe un grafo de Graphviz, que no tiene franjas"},
      {{"--franjas", "a.idx", "--dot"},
       PICTURE,
       "--franjas y --dot se excluyen: --dot escribe un grafo de Graphviz, que no tiene franjas"},
      {{"--dot", "a.idx", "--dot"}, PICTURE, nullptr},
      {{"--franjas", "--franjas", "a.idx"}, PICTURE, nullptr},
      {{"a.idx", "--", "--franjas"}, PICTURE, "sobra el operando --franjas"},
      {{"--semilla", "7", "a.idx"},
       EXPLORER,
       "--semilla pide --escribir: solo las claves que se escriben se sortean"},
      {{"a.idx", "--semilla=7"},
       EXPLORER,
       "--semilla pide --escribir: solo las claves que se escriben se sortean"},
      {{"a.idx", "--escribir", "--semilla"}, EXPLORER, "falta el valor de --semilla"},
      {{"--escribir", "--semilla", "--", "a.idx"}, EXPLORER, "falta el valor de --semilla"},
      {{"--escribir=1", "a.idx"}, EXPLORER, "opción desconocida: --escribir=1"},
      {{"--escribir", "--semilla", "x", "a.idx"},
       EXPLORER,
       "--semilla pide un número de 0 a 4294967295"},
      {{"--escribir", "--semilla=4294967296", "a.idx"},
       EXPLORER,
       "--semilla pide un número de 0 a 4294967295"},
      {{"--semilla", "7", "a.idx"}, EVERY_TOOL_BUT_EXPLORER, "opción desconocida: --semilla"},
      {{"a.idx", "--camino"}, PICTURE, "falta el valor de --camino"},
      {{"--camino", "--", "a.idx"}, PICTURE, "falta el valor de --camino"},
      {{"--camino", "abc12", "a.idx"},
       PICTURE,
       "--camino: \"abc12\" no es una patente (tres letras mayúsculas y tres cifras, como "
       "ABC123)"},
      {{"--camino", "-x", "a.idx"},
       PICTURE,
       "--camino: \"-x\" no es una patente (tres letras mayúsculas y tres cifras, como ABC123)"},
      {{"--camino", "abc123", "a.idx", "--camino", "ABC123", "--dot"}, PICTURE, nullptr},
      {{"a.idx", "--camino", "-h"},
       PICTURE,
       "--camino: \"-h\" no es una patente (tres letras mayúsculas y tres cifras, como ABC123)"},
      {{"--franjas", "a.idx", "--camino", "AAA000"}, PICTURE, nullptr},
  };
  for (const auto& tool : testing::everyTool()) {
    for (const auto& c : cases) {
      if ((c.applies == NO_OPERANDS && tool.takesOperands) ||
          (c.applies == PICTURE && std::string(tool.name) != "patentes-dibujar") ||
          (c.applies == EXPLORER && std::string(tool.name) != "patentes-explorar") ||
          (c.applies == EVERY_TOOL_BUT_EXPLORER && std::string(tool.name) == "patentes-explorar")) {
        continue;
      }
      std::string line = tool.name;
      for (const std::string& argument : c.argv) {
        line += " " + argument;
      }
      SCOPED_TRACE(line);
      testing::MemoryFileIo io;
      io.file("a.idx") = testing::recordBytes(twoLevelTree());
      const auto before = io.files();
      const ToolRun run = testing::runTool(tool, io, c.argv, "AAA000\n");
      if (c.reason == nullptr) {
        EXPECT_EQ(run.code, EXIT_DONE) << run.err;
        EXPECT_EQ(run.err, "");
        continue;
      }
      EXPECT_EQ(run.code, EXIT_UNREADABLE);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, std::string(tool.name) + ": " + c.reason + "\nPruebe '" + tool.name +
                             " --help' para más información.\n");
      EXPECT_TRUE(io.files() == before);
    }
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
      // The bounds of the C1 controls, and DEL.
      {"\xc2\x80", "\\xc2\\x80"},  // U+0080, the first
      {"\xc2\x9f", "\\xc2\\x9f"},  // U+009F, the last
      {"\xc2\xa0", "\xc2\xa0"},    // U+00A0 shows
      {"~\x7f", "~\\x7f"},         // DEL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapedText(c.text), c.shown) << c.shown;
  }
  // JSON holds the text itself, in JSON's escapes, never in the terminal's.
  EXPECT_EQ(jsonString("a\"\\\x1b"), R"("a\"\\\u001b")");
}

// A JSON string holds its bytes exactly: whole UTF-8 characters as they
// stand, controls in JSON's escapes, and each byte that is not part of a
// whole character as the lone surrogate \udcXX that Python's surrogateescape
// reads back as that byte; no control byte is left in it.
TEST(Json, AStringGivesBackItsBytesAndHoldsNoControlByte) {
  const struct {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"t.idx", R"("t.idx")"},
      {"a\tb", R"("a\tb")"},
      {"\n\r\b\f\"\\/", R"("\n\r\b\f\"\\/")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"\xff", R"("\udcff")"},
      {"x\tb\xff.idx", R"("x\tb\udcff.idx")"},
      {"ñandú €", "\"ñandú €\""},
      {"\xc2\x85\xc2\xa0", "\"\\u0085\xc2\xa0\""},  // NEL is a C1 control, NBSP a character
      {"\xe2\x82", R"("\udce2\udc82")"},            // a character cut short at the end
      {"\xe2\x82"
       "A",
       R"("\udce2\udc82A")"},                                 // and before another
      {"\xe2\xe2\x82\xac", "\"\\udce2€\""},                   // a lead byte, then a whole character
      {"\xc0\xaf", R"("\udcc0\udcaf")"},                      // overlong
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},            // a surrogate's own encoding
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.bytes), c.json) << escapedText(c.bytes);
  }
  for (const auto& text : hostileTexts()) {
    EXPECT_EQ(controlByteIn(jsonString(text.bytes), ""), "") << text.name;
  }
}

TEST(Json, TheWriterPutsCommasBetweenMembersAndElementsOnly) {
  std::ostringstream out;
  JsonWriter json(out);
  json.beginDocument("a\tb");
  json.key("vacio").beginArray().endArray();
  json.key("lista").beginArray();
  json.number(1).boolean(false).decimal("0.50000").string("x");
  json.beginObject().key("k").number(2).endObject();
  json.beginObject().endObject();
  json.endArray();
  json.key("objeto").beginObject().key("a").boolean(true).key("b").beginArray().number(3);
  json.endArray().endObject();
  json.endDocument();
  EXPECT_EQ(out.str(),
            R"({"formato":1,"archivo":"a\tb","vacio":[],"lista":[1,false,0.50000,"x",{"k":2},{}],)"
            R"("objeto":{"a":true,"b":[3]}})"
            "\n");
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
// too; the JSON holds the name itself, in JSON's escapes.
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
    EXPECT_EQ(json.out.rfind("{\"formato\":1,\"archivo\":" + jsonString(text.bytes) + ",", 0), 0u);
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

// A file of an earlier build holding an insertion stopped between its writes
// is named as one, with the commands that set it right, by every tool that
// stops on faults.
TEST(ToolMessages, AStoppedInsertionIsNamedWithTheCommandsThatRepairIt) {
  MemoryIndex index;
  index.bytes() = stoppedInsertion();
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
  bool readUnheld = false;  // a record was read while the lock was not held
  int commitLock(int, CommitLock request) override {
    held = request != CommitLock::RELEASE;
    return 0;
  }
  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override {
    readUnheld = readUnheld || !held;
    return memory.read(handle, data, size, offset);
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

// A reader holds the commit lock for its pass over the file, never while its
// output is written (which a slow pipe may hold up): the dump copies the
// leaves under it and writes them after. No record is read without it.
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
    EXPECT_FALSE(buffer.wroteHeld);
    EXPECT_FALSE(io.readUnheld);
    EXPECT_FALSE(io.held);
  }
}

}  // namespace
}  // namespace patentes
