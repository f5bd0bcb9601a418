/*
 * Exercises the node viewer in two ways: in process, where viewNodes runs on a MemoryIndex with
 * lines typed by a ScriptedFrontend, and through the built program with a script on standard
 * input. The in-process tests write the records first, queue the lines, run the viewer, and then
 * read the console's screen for the last page or the frontend's transcript for the sequence of
 * pages. The end-to-end tests look at the program's output, where a form feed marks each cleared
 * window. Both kinds use the same four-record tree, so a change to it alters expected texts in
 * both.
 */
#include "operations/viewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/cp1252.h"
#include "runtime/run_error.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/scripted_frontend.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::internalNode;
using testing::leafNode;
using testing::MemoryIndex;
using testing::ScriptedFrontend;
using testing::writeRecords;

// The 10000 in this text is no special value to the viewer: it ends only where the index has at
// most 10000 records, as TenThousandIsARecordInALargerIndex shows.
const std::string PROMPT =
    "Ingrese la dirección del próximo nodo a visualizar o 10000 para terminar: ";

// Four records: a root of level 1 and three leaves of 4, 5 and 8 entries; the
// last leaf ends the chain.
std::vector<Node> buildFourRecords() {
  // A node's place in this list is its record number, so the child numbers 1, 2 and 3 in the root
  // and the leaf links 2, 3 and 0 must change with the order. References of 32768 and above are
  // there to show that they print unsigned.
  return {internalNode(1, 1, {{"CAA019", 2}, {"DKN002", 3}}),
          leafNode({{"BQX401", 803}, {"BQX402", 88}, {"BQX500", 65535}, {"BZZ999", 9}}, 2),
          leafNode({{"CAA019", 1}, {"CAA020", 2}, {"CAA021", 3}, {"CAA022", 4}, {"CAA023", 5}}, 3),
          leafNode({{"DKN002", 40000},
                    {"DKN003", 2},
                    {"DKN004", 3},
                    {"DKN005", 4},
                    {"DKN006", 5},
                    {"DKN007", 6},
                    {"DKN008", 7},
                    {"DKN009", 32768}},
                   0)};
}

// The rows of the screen in UTF-8, trailing blanks removed, from `first` on.
std::vector<std::string> readRows(const Screen& screen, int first, int count) {
  std::vector<std::string> rows;
  for (int r = first; r < first + count; ++r) {
    std::string row;
    appendUtf8(screen.rowText(r), row);
    rows.push_back(row);
  }
  return rows;
}

// The lines of a node screen above its entries.
std::vector<std::string> heading(int address, int level, int count) {
  // Eight rows, so the record number is on row 2 and the entries start on row 8; the tests that
  // read single rows rely on both positions.
  return {
      "VISUALIZACIÓN DE ÁRBOLES",        "", "Número de Nodo: " + std::to_string(address),     "",
      "Nivel: " + std::to_string(level), "", "Cantidad de entradas: " + std::to_string(count), ""};
}

std::vector<std::string> appendLines(std::vector<std::string> lines,
                                     std::initializer_list<std::string> more) {
  lines.insert(lines.end(), more);
  return lines;
}

// The record numbers of the node screens in the order shown, read from the
// "Número de Nodo: " line of each cleared page of the transcript.
std::vector<int> readShownRecords(const std::string& transcript) {
  // The transcript holds the console's own bytes, where "ú" is one byte, so the UTF-8 literal has
  // to be converted before it can match.
  const std::string label(cp1252("Número de Nodo: ").view());
  std::vector<int> records;
  for (std::size_t at = transcript.find(label); at != std::string::npos;
       at = transcript.find(label, at + 1)) {
    // stoi stops at the first character that is not a digit, so the rest of the transcript after
    // the number does no harm.
    records.push_back(std::stoi(transcript.substr(at + label.size())));
  }
  return records;
}

// Runs the viewer on `index` with `lines` typed; returns the run error's code,
// or 0 when the viewer returned.
int runViewer(MemoryIndex& index, ScriptedFrontend& frontend, Console& console,
              std::initializer_list<std::string_view> lines) {
  // The lines are queued before the viewer starts, because it reads them while it runs and does
  // not come back for more.
  frontend.typeLines(lines);
  return testing::errorOf([&] { viewNodes(index.file, console); });
}

struct ScreenCase {
  const char* name;
  // The list only refers to an array, which lives as long as the `cases` array initialized with
  // it; a case copied to somewhere that outlives `cases` would be left dangling.
  std::initializer_list<std::string_view> typed;  // the last one ends the viewer
  // The length of this list also sets how many rows are read and compared.
  std::vector<std::string> rows;                  // the last screen, from the top
};

TEST(ViewNodes, ShowsEachNodeScreenLineByLine) {
  // The rows end with the prompt, the number as echoed, and the empty row that its Enter moved to.
  // The number that ends the viewer clears nothing, so the last node is still on the screen. A
  // line takes four entries: the fifth, CAA023, goes to a second line that repeats the pointer (4)
  // before it.
  const ScreenCase cases[] = {
      {"the root first, without asking: an internal node",
       {"4"},
       appendLines(heading(0, 1, 2), {"(1) CAA019 (2) DKN002 (3)", "", PROMPT + "4", ""})},
      {"4 entries: a full line, two empty lines, 65535 unsigned",
       {"1", "4"},
       appendLines(heading(1, 0, 4), {"(2) BQX401 (803) BQX402 (88) BQX500 (65535) BZZ999 (9)", "",
                                      "", PROMPT + "4", ""})},
      {"5 entries: the second line starts with the pointer that ended the first",
       {"2", "4"},
       appendLines(heading(2, 0, 5), {"(3) CAA019 (1) CAA020 (2) CAA021 (3) CAA022 (4)",
                                      "(4) CAA023 (5)", "", PROMPT + "4", ""})},
      {"8 entries of the last leaf: (0) first",
       {"3", "4"},
       appendLines(heading(3, 0, 8), {"(0) DKN002 (40000) DKN003 (2) DKN004 (3) DKN005 (4)",
                                      "(4) DKN006 (5) DKN007 (6) DKN008 (7) DKN009 (32768)", "", "",
                                      PROMPT + "4", ""})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIndex index;
    writeRecords(index, buildFourRecords());
    ScriptedFrontend frontend;
    Console console(frontend);
    // A failure here leaves the whole test, later cases included, since the rows of a viewer that
    // stopped early would mean nothing.
    ASSERT_EQ(runViewer(index, frontend, console, c.typed), 0);
    EXPECT_EQ(readRows(console.screen(), 0, static_cast<int>(c.rows.size())), c.rows);
  }
}

struct NavigationCase {
  const char* name;
  std::initializer_list<std::string_view> typed;
  std::vector<int> shown;
};

// The typed number keeps its low 16 bits and is compared with the full record
// count, taken afresh for each number.
TEST(ViewNodes, GoesToEachNumberBelowTheRecordCountAndEndsOnAnyOther) {
  // Each `shown` starts with 0, the root, which appears before any number is read, and leaves out
  // the number that ended the viewer. For example, 65536 keeps 0 in its low 16 bits and shows the
  // root again, while 70000 keeps 4464, which is not below the 4 records, and ends. "$1" is read
  // as hexadecimal 1.
  const NavigationCase cases[] = {
      {"the record count ends", {"4"}, {0}},
      {"any larger number ends", {"10000"}, {0}},
      {"-1 is 65535 and ends", {"2", "-1"}, {0, 2}},
      {"65536 is 0, the root again", {"3", "65536", "70000"}, {0, 3, 0}},
      {"text after the number is ignored", {"3 9", "1 fin", "4"}, {0, 3, 1}},
      {"blanks and empty lines before the number are skipped", {"", "   2", "$1", "+4"}, {0, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIndex index;
    writeRecords(index, buildFourRecords());
    ScriptedFrontend frontend;
    Console console(frontend);
    ASSERT_EQ(runViewer(index, frontend, console, c.typed), 0);
    EXPECT_EQ(readShownRecords(frontend.transcript()), c.shown);
    // Viewing must not write to the index; the records put there by writeRecords are not in this
    // count.
    EXPECT_EQ(index.io.writes(), 0u);
  }
}

TEST(ViewNodes, TenThousandIsARecordInALargerIndex) {
  // With 10001 records the highest record number is 10000, the very number the prompt offers for
  // ending; 10001 equals the count and is what ends the viewer here.
  std::vector<Node> records(10001, leafNode({{"AAA000", 1}}));
  records[10000] = leafNode({{"ZZZ999", 10000}});
  MemoryIndex index;
  writeRecords(index, records);
  ScriptedFrontend frontend;
  Console console(frontend);
  ASSERT_EQ(runViewer(index, frontend, console, {"10000", "10001"}), 0);
  EXPECT_EQ(readShownRecords(frontend.transcript()), (std::vector<int>{0, 10000}));
  EXPECT_EQ(readRows(console.screen(), 2, 1)[0], "Número de Nodo: 10000");
  EXPECT_EQ(readRows(console.screen(), 8, 1)[0], "(0) ZZZ999 (10000)");
}

// In a file of 65,536 records every 16-bit number names a record: -1 shows
// the last one, and the viewer goes on until the window closes.
TEST(ViewNodes, EveryNumberNamesARecordOfAFullFile) {
  std::vector<Node> records(MAX_RECORDS, leafNode({{"AAA000", 1}}));
  records.back() = leafNode({{"ZZZ999", 65535}});
  MemoryIndex index;
  writeRecords(index, records);
  ScriptedFrontend frontend;
  Console console(frontend);
  // No typed number can end this run. 100000 keeps 100000 - 65536 = 34464, and the prompt after it
  // finds no line left, which closes the window. That arrives as an exception and not as a run
  // error code, so viewNodes is called directly instead of through runViewer.
  frontend.typeLines({"-1", "65536", "100000"});
  EXPECT_THROW(viewNodes(index.file, console), WindowClosed);
  EXPECT_EQ(readShownRecords(frontend.transcript()), (std::vector<int>{0, 65535, 0, 34464}));
  EXPECT_EQ(readRows(console.screen(), 2, 1)[0], "Número de Nodo: 34464");
}

TEST(ViewNodes, LettersAtThePromptStopWithError106) {
  // The three ways to fail: no digit at all, a letter right after a digit, and a sign with no
  // digits. A blank after the digits would end the number instead, as in the "3 9" case above.
  for (const std::string_view typed : {"abc", "1x", "-"}) {
    SCOPED_TRACE(typed);
    MemoryIndex index;
    writeRecords(index, buildFourRecords());
    ScriptedFrontend frontend;
    Console console(frontend);
    EXPECT_EQ(runViewer(index, frontend, console, {typed}), ERROR_INVALID_NUMBER);
  }
}

// A record this program did not write: a count above 56 shows the 56 slots,
// a key length above 6 shows 6 characters.
TEST(ViewNodes, ShowsAtMostTheSlotsOfTheRecord) {
  Node hostile = leafNode({});
  hostile.level = 7;
  hostile.count = 200;
  // Slots count from 1, as slot 0 has only a pointer. Each pointer is its own slot number, so a
  // printed row tells which slots it came from.
  for (std::size_t i = 1; i <= MAX_KEYS; ++i) {
    hostile.keys[i] = PlateKey::fromText("ABCDEF");
    // Set after fromText, whose assignment replaces the whole key and with it the length.
    hostile.keys[i].length = 9;
    hostile.ptrs[i] = static_cast<std::uint16_t>(i);
  }
  hostile.ptrs[0] = 65535;
  MemoryIndex index;
  writeRecords(index, {hostile});
  ScriptedFrontend frontend;
  Console console(frontend);
  ASSERT_EQ(runViewer(index, frontend, console, {"1"}), 0);
  // 25 rows in all: the Enter after the prompt on the last row scrolled one
  // line off the top.
  const Screen& screen = console.screen();
  // The 8 heading rows, 14 rows of four entries (56 / 4) and 2 empty rows put the prompt on row
  // 24, the last one. After the scroll the entries are on rows 7 to 20, and the title is gone.
  ASSERT_EQ(screen.scrolled(), 1u);
  EXPECT_EQ(readRows(screen, 0, 7),
            (std::vector<std::string>{"", "Número de Nodo: 0", "", "Nivel: 7", "",
                                      "Cantidad de entradas: 200", ""}));
  EXPECT_EQ(readRows(screen, 7, 1)[0], "(65535) ABCDEF (1) ABCDEF (2) ABCDEF (3) ABCDEF (4)");
  EXPECT_EQ(readRows(screen, 20, 1)[0], "(52) ABCDEF (53) ABCDEF (54) ABCDEF (55) ABCDEF (56)");
  EXPECT_EQ(readRows(screen, 21, 4), (std::vector<std::string>{"", "", PROMPT + "1", ""}));
}

TEST(ViewNodes, AnEmptyIndexSaysSoAndStaysAtRecordZero) {
  MemoryIndex index;
  ScriptedFrontend frontend;
  Console console(frontend);
  // The 5 only answers the wait for Enter: it is echoed after that text and is not taken as a
  // record number.
  ASSERT_EQ(runViewer(index, frontend, console, {"5"}), 0);
  EXPECT_EQ(readRows(console.screen(), 0, 6),
            (std::vector<std::string>{"VISUALIZACIÓN DE ÁRBOLES", "",
                                      "El índice está vacío: todavía no tiene nodos.", "",
                                      "Pulse Enter para continuar...5", ""}));
  // Nothing may be appended and the position must stay at 0, so that the first node written later
  // becomes record 0.
  EXPECT_EQ(index.file.position(), 0u);
  EXPECT_EQ(index.file.size(), 0u);
}

// Through the built program, with a script on standard input.
class ViewerEndToEnd : public testing::TempDirTest {
 protected:
  // The base class goes first, because path() names a file in the folder it provides.
  void SetUp() override {
    TempDirTest::SetUp();
    testing::writeIndexFile(path("cuatro.idx").string(), buildFourRecords());
  }

  // The program runs in the test's folder, which lets a script give just the file's name on its
  // first line; menu options and their answers follow.
  testing::ProgramRun run(const std::string& script) {
    return testing::runProgram(PATENTES_BINARY, dir().string(), script);
  }
};

const std::string BANNER = testing::bannerPage();
const std::string MENU = testing::menuPage();

TEST_F(ViewerEndToEnd, ShowsTheRootThenTheChosenRecordThenReturnsToTheMenu) {
  // "2 9" counts as 2, and -1 becomes 65535, which ends the viewer; T then leaves the program from
  // the menu.
  const testing::ProgramRun result = run("cuatro.idx\nv\n2 9\n-1\nT\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::string root =
      "\fVISUALIZACIÓN DE ÁRBOLES\n\nNúmero de Nodo: 0\n\nNivel: 1\n\nCantidad de entradas: 2\n\n"
      "(1) CAA019 (2) DKN002 (3)\n\n" +
      PROMPT;
  const std::string leaf =
      "\fVISUALIZACIÓN DE ÁRBOLES\n\nNúmero de Nodo: 2\n\nNivel: 0\n\nCantidad de entradas: 5\n\n"
      "(3) CAA019 (1) CAA020 (2) CAA021 (3) CAA022 (4)\n(4) CAA023 (5)\n\n" +
      PROMPT;
  // Typed lines do not appear in this output, unlike on the in-process screen, so each node page
  // stops right after the prompt.
  EXPECT_EQ(result.output, BANNER + MENU + root + leaf + MENU);
}

// The pages of a transcript, one for each cleared window.
std::vector<std::string> splitPages(const std::string& output) {
  std::vector<std::string> pages;
  for (std::size_t at = output.find('\f'); at != std::string::npos;) {
    // For the last page `next` is npos, which substr takes as "to the end" and which then ends the
    // loop. Text before the first form feed belongs to no page: "x\fA\fB" gives "A" and "B".
    const std::size_t next = output.find('\f', at + 1);
    pages.push_back(output.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  return pages;
}

// The 57th key splits the root leaf: record 0 is the root, record 2 the left
// leaf, record 1 the right and last leaf. The keys are random; the shape is not.
TEST_F(ViewerEndToEnd, ShowsTheThreeRecordsAfterTheFirstSplitByGeneration) {
  // The empty line answers the report's wait for Enter, and 3, the record count, ends the viewer.
  // Page 3 is the report, pages 5 to 7 are records 0, 2 and 1, and page 8 is the menu again.
  const testing::ProgramRun result = run("nuevo.idx\nG\n57\nR\n\nV\n2\n1\n3\nT\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::vector<std::string> pages = splitPages(result.output);
  ASSERT_EQ(pages.size(), 9u);
  // The density counts the separator too: 57 leaf keys and 1 root key over 3 nodes of 56 slots, 58
  // / 168 = 0.34524.
  EXPECT_NE(pages[3].find("Cantidad de nodos: 3\n\nDensidad:  0.34524\n\nHojas: 2\n\n"
                          "Cantidad de claves: 57\n"),
            std::string::npos);
  const std::string title = "VISUALIZACIÓN DE ÁRBOLES\n\nNúmero de Nodo: ";
  EXPECT_EQ(pages[5].rfind(title + "0\n\nNivel: 1\n\nCantidad de entradas: 1\n\n(2) ", 0), 0u)
      << pages[5];
  // Only the first digit is compared: the leaves share 57 keys as 28 and 29, and the test does not
  // fix which of them gets the extra one.
  EXPECT_EQ(pages[6].rfind(title + "2\n\nNivel: 0\n\nCantidad de entradas: 2", 0), 0u) << pages[6];
  EXPECT_NE(pages[6].find("\n\n(1) "), std::string::npos) << pages[6];
  EXPECT_EQ(pages[7].rfind(title + "1\n\nNivel: 0\n\nCantidad de entradas: 2", 0), 0u) << pages[7];
  EXPECT_NE(pages[7].find("\n\n(0) "), std::string::npos) << pages[7];
}

TEST_F(ViewerEndToEnd, LettersAtThePromptStopWithError106) {
  // The run error's number becomes the exit code, and the T after the letters is never reached.
  const testing::ProgramRun result = run("cuatro.idx\nV\nuno\nT\n");
  EXPECT_EQ(result.exitCode, ERROR_INVALID_NUMBER);
  EXPECT_EQ(result.errors.rfind("Runtime error 106 at ", 0), 0u) << result.errors;
}

TEST_F(ViewerEndToEnd, AnEmptyIndexLeavesRecordZeroForTheGenerator) {
  const testing::ProgramRun result = run("nuevo.idx\nV\n\nG\n1\nV\n1\nT\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("\fVISUALIZACIÓN DE ÁRBOLES\n\nEl índice está vacío: todavía no "
                               "tiene nodos.\n\nPulse Enter para continuar...\f"),
            std::string::npos);
  EXPECT_NE(result.output.find("Número de Nodo: 0\n\nNivel: 0\n\nCantidad de entradas: 1\n\n(0) "),
            std::string::npos);
  // One node in all: viewing the empty index added no record, and the generated key's leaf took
  // record 0.
  EXPECT_EQ(std::filesystem::file_size(path("nuevo.idx")), NODE_SIZE);
}

}  // namespace
}  // namespace patentes
