// The explorer's node and hex panes against the record layout of
// docs/format.md, and records that this program cannot have written, each
// shown as it lies, in the verifier's words, with no byte of it reaching the
// terminal as a control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/node.h"
#include "tests/support/explorer_fixtures.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/explorer_screen.h"

namespace patentes {
namespace {

using testing::internalNode;
using testing::leafNode;
using testing::leafOf;
using testing::plateKeys;
using testing::recordOf;
using testing::screenRows;
using testing::showChecked;
using testing::snapshotOf;

// The screen's rows joined by blanks: a message that the pane wrapped reads
// whole again.
std::string screenText(const Explorer& explorer) {
  std::string text;
  for (const std::string& row : screenRows(explorer)) {
    text += row + " ";
  }
  return text;
}

// Every cell holds a printable character: none is a control (C0, DEL, C1).
void expectNoControls(const Explorer& explorer) {
  const ScreenGrid grid = renderExplorer(explorer);
  for (int row = 0; row < grid.rows(); ++row) {
    for (int column = 0; column < grid.columns(); ++column) {
      const char32_t c = grid.at(row, column).character;
      ASSERT_TRUE(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
          << "row " << row << " column " << column << ": " << static_cast<unsigned>(c);
    }
  }
}

// The terminal column of byte `offset` of a record in the hex pane at 80
// columns: the pane starts at column 28, its bytes after "000  ".
int byteColumn(std::size_t offset) {
  return 28 + 5 + 3 * static_cast<int>(offset % 16);
}

// The screen row of the hex row of `offset`, with the pointers' rows kept at
// the pane's bottom (rows 14 to 21 at 80 by 24 for offsets 0x180 to 0x1f0).
int byteRow(const std::vector<std::string>& rows, std::size_t offset) {
  char label[24];
  std::snprintf(label, sizeof label, "%03zx  ", offset / 16 * 16);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (rows[row].find(std::string("│") + label) != std::string::npos) {
      return static_cast<int>(row);
    }
  }
  return -1;
}

TEST(ExplorerHexPane, ShowsTheRecordByTheLayoutWithTheSelectedSlotsBytesLit) {
  // The offsets of docs/format.md's table, which node.h mirrors.
  static_assert(KEYS_OFFSET == 2 && KEY_SLOT_SIZE == 7 && PTRS_OFFSET == 394 && PTR_SIZE == 2);
  Explorer explorer("index");
  showChecked(explorer, snapshotOf({leafNode({{"ABC123", 0x1234}, {"XYZ999", 7}}, 0)}));
  explorer.type(U'x');
  explorer.press(ExplorerKey::DOWN);  // slot 2
  const std::vector<std::string> rows = screenRows(explorer);
  EXPECT_EQ(rows[2], "registro 0 · raíz · hoja   │bytes del registro 0 (x los oculta)");
  EXPECT_EQ(rows[3].substr(rows[3].find("│")),
            "│000  00 02 06 41 42 43 31 32 33 06 58 59 5a 39 39 39");
  EXPECT_EQ(rows[6],
            "   2 XYZ999 ref 7          │030  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // ptrs[0] (the next leaf) at 394, ptrs[1] at 396, ptrs[2] at 398.
  const int pointers = byteRow(rows, 394);
  ASSERT_GE(pointers, 0);
  const std::string& pointerRow = rows[static_cast<std::size_t>(pointers)];
  EXPECT_EQ(pointerRow.substr(pointerRow.find("│")),
            "│180  00 00 00 00 00 00 00 00 00 00 00 00 34 12 07 00");
  EXPECT_EQ(byteRow(rows, 511), 21);

  const ScreenGrid grid = renderExplorer(explorer);
  const auto lit = [&](std::size_t offset) {
    return grid.at(byteRow(rows, offset), byteColumn(offset)).look.reverse;
  };
  // keys[2] is bytes 9 to 15, ptrs[2] bytes 398 and 399.
  for (std::size_t offset = 0; offset < NODE_SIZE; ++offset) {
    if (byteRow(rows, offset) < 0) {
      continue;  // a row scrolled out of view
    }
    const bool selected = (offset >= 9 && offset < 16) || offset == 398 || offset == 399;
    EXPECT_EQ(lit(offset), selected) << "offset " << offset;
  }
  // The level and the count are coloured, the bytes past the slots in use dim.
  EXPECT_EQ(grid.at(3, byteColumn(0)).look.colour, CellColour::CYAN);
  EXPECT_TRUE(grid.at(4, byteColumn(16)).look.dim);
  EXPECT_FALSE(grid.at(3, byteColumn(8)).look.dim);
  EXPECT_TRUE(grid.at(21, byteColumn(508)).look.dim);
  // In the node pane the selected slot's row is lit.
  EXPECT_TRUE(grid.at(6, 0).look.reverse);
}

TEST(ExplorerHexPane, KeepsTheSelectedKeysRowInViewAt80By24) {
  Explorer explorer("index");
  showChecked(explorer, snapshotOf({leafOf(plateKeys(0, 56))}));
  explorer.type(U'x');
  for (std::size_t slot = 1; slot <= MAX_KEYS; ++slot) {
    const std::vector<std::string> rows = screenRows(explorer);
    const std::size_t key = 2 + 7 * (slot - 1);
    ASSERT_GE(byteRow(rows, key), 0) << "slot " << slot;
    ASSERT_GE(byteRow(rows, 394 + 2 * slot), 0) << "slot " << slot;
    explorer.press(ExplorerKey::DOWN);
  }
}

struct HostileCase {
  std::string name;
  std::vector<NodeRecord> records;
  std::uint32_t tailBytes = 0;
  // Typed before the screen is read: keys of the explorer.
  std::u32string typed;
  std::vector<std::string> shown;  // texts that the screen holds
};

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  {
    // A count of 57: the slots shown stop at 56, and so does the selection.
    NodeRecord leaf = recordOf(leafOf(plateKeys(0, 56)));
    leaf[COUNT_OFFSET] = 57;
    cases.push_back({"Count57",
                     {leaf},
                     0,
                     U"\x05",  // End, below
                     {"claves 57 de 56", "✗ tiene 57 claves; un nodo tiene de 1 a 56",
                      "camino 0[56]", "  56 AAA055"}});
  }
  {
    // A key length of 9: its six bytes and its length, nothing past the slot.
    NodeRecord leaf = recordOf(leafNode({{"ABC123", 1}, {"ABC124", 2}}));
    leaf[KEYS_OFFSET] = 9;
    cases.push_back({"KeyLength9",
                     {leaf},
                     0,
                     U"",
                     {"   1 ABC123 (largo 9)  referencia 1", "✗ la clave 1 tiene longitud 9"}});
  }
  {
    // A child past the file: shown, not followed.
    cases.push_back(
        {"PointerPastTheFile",
         {recordOf(internalNode(1, 1, {{"ABC200", 70}})), recordOf(leafOf(plateKeys(0, 28)))},
         0,
         U"\x02\r",  // Down, Enter
         {"   1 ABC200 → 70, fuera del archivo", "✗ apunta al registro 70, fuera del archivo",
          "el hijo 70 está fuera del archivo, que tiene 2 registros; no se sigue", "camino 0[1]"}});
  }
  {
    // A leaf chain that loops: 1 -> 2 -> 1; ] goes round it and stops nowhere.
    cases.push_back(
        {"ALoopInTheChain",
         {recordOf(internalNode(1, 1, {{"AAA100", 2}})), recordOf(leafOf(plateKeys(0, 28), 2)),
          recordOf(leafOf(plateKeys(100, 28), 1))},
         0,
         U"\r]]]",
         {"registro 2 · hoja", "hoja siguiente: 1",
          "✗ su enlace a la hoja siguiente es 1 y debía ser 0"}});
  }
  {
    // A child pointer back to the root: going down stops at the loop.
    cases.push_back(
        {"ALoopThroughAChild",
         {recordOf(internalNode(1, 0, {{"AAA100", 1}})), recordOf(leafOf(plateKeys(100, 28)))},
         0,
         U"\r",
         {"el registro 0 ya está en el camino: los punteros forman un ciclo; no se sigue",
          "camino 0[0]"}});
  }
  {
    // A file whose length is not a whole number of records.
    cases.push_back({"APartialRecord",
                     {recordOf(leafOf(plateKeys(0, 3)))},
                     100,
                     U":1\r",
                     {"el archivo termina con 100 bytes de un registro incompleto, que no se leen",
                      "el registro 1 no está en el archivo: tiene 1 registro; de él solo hay 100 "
                      "bytes al final, y no se leen"}});
  }
  {
    // Key bytes that a terminal would take as controls, and a wide character.
    NodeRecord leaf = recordOf(leafNode({{"ABC123", 1}, {"ABC124", 2}}));
    const std::string hostile = "\x1b[2J\x07\x9b";
    std::copy(hostile.begin(), hostile.end(), leaf.begin() + KEYS_OFFSET + 1);
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac";  // two CJK characters
    std::copy(wide.begin(), wide.end(), leaf.begin() + KEYS_OFFSET + KEY_SLOT_SIZE + 1);
    cases.push_back({"ControlBytesAndWideCharacters",
                     {leaf},
                     0,
                     U"",
                     {"   1 \\x1b[2J\\x07\\x9b  referencia 1",
                      "   2 \\xe6\\x97\\xa5\\xe6\\x9c\\xac  referencia 2",
                      "la clave 1 \"\\x1b[2J\\x07\\x9b\" no es una patente"}});
  }
  return cases;
}

class ExplorerHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ExplorerHostile, ShowsTheRecordAsItIsInTheVerifiersWords) {
  const HostileCase& c = GetParam();
  Explorer explorer("index");
  auto snapshot = std::make_shared<Snapshot>(*snapshotOf(c.records));
  snapshot->fileBytes += c.tailBytes;
  showChecked(explorer, snapshot);
  for (const char32_t key : c.typed) {
    if (key == U'\x05') {
      explorer.press(ExplorerKey::END);
    } else if (key == U'\x02') {
      explorer.press(ExplorerKey::DOWN);
    } else if (key == U'\r') {
      explorer.press(ExplorerKey::ENTER);
    } else {
      explorer.type(key);
    }
  }
  const std::string text = screenText(explorer);
  for (const std::string& shown : c.shown) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\nin: " << text;
  }
  // Each fault that the verifier names for the record shown is on the screen.
  const SnapshotCheck check = checkSnapshot(*snapshot);
  if (const auto faults = check.faultsOf.find(explorer.record()); faults != check.faultsOf.end()) {
    for (const std::string& fault : faults->second) {
      EXPECT_NE(text.find(fault), std::string::npos) << fault;
    }
  }
  expectNoControls(explorer);
  explorer.type(U'.');
  explorer.type(U'x');
  explorer.press(ExplorerKey::END);
  expectNoControls(explorer);
}

INSTANTIATE_TEST_SUITE_P(Records, ExplorerHostile, ::testing::ValuesIn(hostileCases()),
                         testing::CaseName());

}  // namespace
}  // namespace patentes
