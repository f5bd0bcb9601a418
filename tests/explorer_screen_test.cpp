// The explorer's screen, read row by row, for each pane and each key: the
// model of tools/explorer/explorer.h over snapshots of small trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/explorer_fixtures.h"
#include "tests/support/tree_fixtures.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/explorer_input.h"
#include "tools/explorer/explorer_screen.h"

namespace patentes {
namespace {

using testing::plateKey;
using testing::screenRows;
using testing::showChecked;
using testing::snapshotOf;
using testing::twoLevelTree;

// Drives an Explorer over a snapshot of a small tree and compares the drawn rows with exact text
// and the cells with exact looks. Keys, characters, clicks, wheel turns and resizes go in through
// the model's own calls, and the screen is rendered anew for a check, so what is read is the
// result of the inputs so far. Those inputs build on one another within a test, so the order of
// its steps matters, while the fixture starts each test from a new explorer at the root. The
// closing test feeds raw terminal input through ExplorerInput, which turns characters and key
// names into the model's calls.
const std::string KEY_ROW =
    "F1 Ayuda q Salir ↑↓ Ranura ⏎ Hijo ← Arriba [] Hojas g Raíz / Buscar : Registro";

// An explorer of twoLevelTree (a root over leaves 1, 2, 3 of 28 keys each,
// AAA000.., AAA100.., AAA200..) at 80 by 24.
class ExplorerScreen : public ::testing::Test {
 protected:
  // The figures in the top row follow from this tree: one root and three leaves are 4 registros,
  // and 3 × 28 keys are 84 claves.
  ExplorerScreen() { showChecked(explorer, snapshotOf(twoLevelTree())); }

  // Takes ASCII text: it goes through the string byte by byte, so a letter such as ñ, two bytes in
  // UTF-8, would reach the explorer as two wrong characters.
  void typeText(const std::string& text) {
    for (const char c : text) {
      explorer.type(static_cast<char32_t>(c));
    }
  }
  // Renders the whole screen for one row and checks no range: the index must be below the number
  // of rows, 24 until a test resizes.
  std::string row(int index) const { return screenRows(explorer)[static_cast<std::size_t>(index)]; }
  // The column counts cells, not bytes, so a position found in the text of row() is no column once
  // a · or an arrow comes before it.
  CellLook look(int row, int column) const { return renderExplorer(explorer).at(row, column).look; }

  // Built before the constructor's body runs; its name is the text that opens the top row and
  // names the file in the journal pane.
  Explorer explorer{"index"};
};

TEST_F(ExplorerScreen, OpensOnTheRootWithTheFiguresThePathAndTheKeys) {
  const std::vector<std::string> rows = screenRows(explorer);
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0], " index · 4 registros · 2 niveles · 84 claves  camino 0[0]");
  EXPECT_EQ(rows[1], "al día: se lee el índice cada segundo");
  EXPECT_EQ(rows[2], "registro 0 · raíz · nivel 1");
  // 2 of 56 is 3.57 %, shown cut down to 3 %; of the bar's 20 cells that is less than one, so none
  // is filled.
  EXPECT_EQ(rows[3], "claves 2 de 56 ░░░░░░░░░░░░░░░░░░░░ 3%");
  // An internal node has one child more than it has keys: 2 keys, 3 children. ptrs[0] has no key
  // of its own, hence the dashes in its row.
  EXPECT_EQ(rows[4], "hijos: 3, ptrs[0] a ptrs[2]");
  EXPECT_EQ(rows[5], "   0 ------ → 1");
  EXPECT_EQ(rows[6], "   1 AAA100 → 2");
  EXPECT_EQ(rows[7], "   2 AAA200 → 3");
  EXPECT_EQ(rows[8], "");
  // Row 22 is kept for messages and prompts, and stays empty until a key gives it something to
  // say.
  EXPECT_EQ(rows[22], "");
  EXPECT_EQ(rows[23], KEY_ROW);
  // The selected slot is lit over the pane's width; the others are not.
  EXPECT_TRUE(look(5, 0).reverse);
  EXPECT_TRUE(look(5, 79).reverse);
  EXPECT_FALSE(look(6, 0).reverse);
  // The top row is a bar, as is the row of keys' labels.
  EXPECT_TRUE(look(0, 79).reverse);
  // F1 itself fills columns 0 and 1 unlit; the reversed label starts at column 2.
  EXPECT_FALSE(look(23, 0).reverse);
  EXPECT_TRUE(look(23, 2).reverse);
}

TEST_F(ExplorerScreen, DownAndBackUpThePathKeepTheSlotTaken) {
  // The arrow and j move alike, one slot down each, so the root goes from slot 0 to 2; k then
  // takes it back to 1.
  explorer.press(ExplorerKey::DOWN);
  explorer.type(U'j');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[2]");
  explorer.type(U'k');
  // Opens the child of slot 1, record 2. The selection starts on slot 1 there, because a leaf's
  // entries are numbered from 1 and an internal node's from 0.
  explorer.press(ExplorerKey::ENTER);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1] 2[1]");
  EXPECT_EQ(row(2), "registro 2 · hoja");
  EXPECT_EQ(row(3), "claves 28 de 56 ██████████░░░░░░░░░░ 50%");
  EXPECT_EQ(row(4), "hoja siguiente: 3");
  EXPECT_EQ(row(5), "   1 " + plateKey(100) + "  referencia 1");
  // Slots take rows 5 to 21, so 17 fit at a time; the page keys below move by that many.
  EXPECT_EQ(row(21), "  17 " + plateKey(116) + "  referencia 17");
  // The last slot lies beyond the 17 rows in view, so the list scrolls until slot 28 stands on the
  // bottom one.
  explorer.press(ExplorerKey::END);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1] 2[28]");
  EXPECT_EQ(row(21), "  28 " + plateKey(127) + "  referencia 28");
  EXPECT_TRUE(look(21, 0).reverse);
  // One page up from slot 28 is 28 - 17 = 11; the page down from slot 1 below gives 1 + 17 = 18.
  explorer.press(ExplorerKey::PAGE_UP);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1] 2[11]");
  explorer.press(ExplorerKey::HOME);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1] 2[1]");
  explorer.press(ExplorerKey::PAGE_DOWN);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1] 2[18]");

  explorer.press(ExplorerKey::ENTER);
  EXPECT_EQ(row(22), "es una hoja: sus punteros son referencias de datos, no registros");
  // The first pass begins inside the leaf, where RIGHT has nowhere to go; the second begins at the
  // root, where RIGHT opens the leaf. Both must end at the root with slot 1 still selected.
  for (const auto up : {ExplorerKey::LEFT, ExplorerKey::BACKSPACE}) {
    explorer.press(ExplorerKey::RIGHT);
    explorer.press(up);
    EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1]");
    explorer.type(U'l');
    explorer.type(U'h');
    EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1]");
  }
  // Already at the root, so the key leaves a message instead of moving.
  explorer.press(ExplorerKey::LEFT);
  EXPECT_EQ(row(22), "ya está en la raíz");
}

TEST_F(ExplorerScreen, TheLeafChainBothWaysAndTheRoot) {
  explorer.press(ExplorerKey::ENTER);  // leaf 1, the first
  explorer.type(U'[');
  EXPECT_EQ(row(22), "es la primera hoja");
  // Going along the chain also moves the parent's slot, from 0[0] to 0[1], so that the path shown
  // still leads to the leaf on screen.
  explorer.type(U']');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1] 2[1]");
  explorer.type(U']');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[2] 3[1]");
  // Record 0 is the root, so a link of 0 can stand for no next leaf.
  EXPECT_EQ(row(4), "hoja siguiente: 0 (la última)");
  explorer.type(U']');
  EXPECT_EQ(row(22), "es la última hoja: su enlace a la siguiente es 0");
  // Back through the parents, onto the previous leaf's last slot.
  explorer.type(U'[');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[1] 2[28]");
  explorer.type(U'[');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[0] 1[28]");
  explorer.type(U'g');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[0]");
  // The chain joins leaves, so on an internal node the key is refused with a message.
  explorer.type(U']');
  EXPECT_EQ(row(22), "[ y ] siguen la cadena de hojas; este nodo es interno");
}

TEST_F(ExplorerScreen, ASearchLightsItsPathAndEndsOnItsSlot) {
  struct Case {
    std::string typed;
    std::string top;
    std::string message;
    std::string last;
  };
  // Leaf 2 holds AAA100 to AAA127 from slot 1 on, so AAA105 is in slot 105 - 100 + 1 = 6. AAA150
  // is above them all but below the separator AAA200, so its search ends in the same leaf, on slot
  // 28, the last key not above it. The first case is typed in lower case: the prompt repeats it as
  // typed, the answer gives it in capitals.
  for (const Case& c : std::vector<Case>{
           {"aaa105", "camino 0[1] 2[6]", "AAA105 encontrada, referencia 6; camino: 0[1] 2[6]",
            "▸ 2[6] hoja: encontrada"},
           {"AAA150", "camino 0[1] 2[28]", "AAA150 no está; camino: 0[1] 2[28]",
            "▸ 2[28] hoja: no está"},
           {"AAA000", "camino 0[0] 1[1]", "AAA000 encontrada, referencia 1; camino: 0[0] 1[1]",
            "▸ 1[1] hoja: encontrada"},
       }) {
    explorer.type(U'/');
    typeText(c.typed);
    EXPECT_EQ(row(22), "buscar la patente: " + c.typed + " (Enter busca, Esc deja)");
    explorer.press(ExplorerKey::ENTER);
    EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  " + c.top);
    EXPECT_EQ(row(22), c.message);
    // Character 9 of "camino 0[1] ..." is the digit of the root's slot; this works for slots of
    // one digit.
    EXPECT_EQ(row(5), "▸ 0[" + c.top.substr(9, 1) + "] nivel 1");
    EXPECT_EQ(row(6), c.last);
    // The path is lit in the top row and in the list.
    EXPECT_EQ(look(0, 47).colour, CellColour::YELLOW);
    EXPECT_EQ(look(5, 0).colour, CellColour::CYAN);
    explorer.type(U'g');
  }
  explorer.type(U'/');
  typeText("AB12");
  // With a prompt open, Backspace removes the last character typed instead of going up the tree;
  // the message quotes what is left, AB1.
  explorer.press(ExplorerKey::BACKSPACE);
  explorer.press(ExplorerKey::ENTER);
  EXPECT_EQ(row(22),
            "\"AB1\" no es una patente (tres letras mayúsculas y tres cifras, como ABC123)");
  explorer.type(U'/');
  // In a prompt q is text like any other letter, so it does not quit.
  typeText("q");
  explorer.press(ExplorerKey::ESCAPE);
  EXPECT_FALSE(explorer.quitting()) << "Esc leaves the prompt, not the program";
  EXPECT_EQ(row(22), "");
}

TEST_F(ExplorerScreen, ARecordByNumberAndTheNextInFileOrder) {
  explorer.type(U':');
  typeText("9");
  // With 4 records the numbers run from 0 to 3; a refused number leaves the view where it was.
  explorer.press(ExplorerKey::ENTER);
  EXPECT_EQ(row(22), "el registro 9 no está en el archivo: tiene 4 registros");
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[0]");
  explorer.type(U':');
  typeText("x1");
  explorer.press(ExplorerKey::ENTER);
  EXPECT_EQ(row(22), "\"x1\" no es un número de registro");
  explorer.type(U':');
  typeText("3");
  // A record reached by its number still gets its full path from the root: record 3 is the root's
  // child 2.
  explorer.press(ExplorerKey::ENTER);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[2] 3[1]");
  // Record 3 is the last of the file, so the next one wraps round to record 0 and the message says
  // so.
  explorer.type(U'n');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[0]");
  EXPECT_EQ(row(22), "de vuelta en el registro 0: el archivo tiene 4 registros");
  explorer.type(U'n');
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[0] 1[1]");
}

TEST_F(ExplorerScreen, StaleSlotsShowDimmedOnDotAndTheSelectionRunsOverThem) {
  explorer.press(ExplorerKey::ENTER);
  explorer.press(ExplorerKey::END);
  // Without the stale slots, End stops at the count of keys in use.
  EXPECT_EQ(explorer.selected(), 28u);
  // Brings in the slots past the count, 29 to 56; here they hold no key text and reference 0.
  explorer.type(U'.');
  explorer.press(ExplorerKey::END);
  EXPECT_EQ(explorer.selected(), 56u);
  EXPECT_EQ(row(21), "· 56         referencia 0");
  EXPECT_TRUE(look(21, 0).reverse);
  EXPECT_EQ(row(20), "· 55         referencia 0");
  // Slot 55 is stale and not selected, so it is dimmed; the selected slot 56 above is checked for
  // reverse.
  EXPECT_TRUE(look(20, 0).dim);
  explorer.type(U'.');
  EXPECT_EQ(explorer.selected(), 28u) << "the selection comes back into the slots in use";
}

TEST_F(ExplorerScreen, TheHelpShowsUntilAnyKeyAndQF10AndEscQuit) {
  explorer.type(U'?');
  // The corner character takes three bytes in UTF-8, so these three bytes are one cell.
  EXPECT_EQ(row(1).substr(0, 3), "┌");
  EXPECT_NE(row(2).find("patentes-explorar"), std::string::npos);
  explorer.press(ExplorerKey::DOWN);
  EXPECT_EQ(explorer.selected(), 0u) << "the key only closes the help";
  EXPECT_EQ(row(1), "al día: se lee el índice cada segundo");
  explorer.press(ExplorerKey::HELP);
  EXPECT_TRUE(explorer.helpShown());
  // Any key is used up by closing the help, q included; the q at the end of the test, with the
  // help closed, does quit.
  explorer.type(U'q');
  EXPECT_FALSE(explorer.quitting());
  // A new explorer for each key, since one that has quit would hide whether the second key works.
  // No snapshot has been shown to it, so quitting does not wait for a reading.
  for (const auto quit : {ExplorerKey::QUIT, ExplorerKey::ESCAPE}) {
    Explorer other("index");
    other.press(quit);
    EXPECT_TRUE(other.quitting());
  }
  explorer.type(U'q');
  EXPECT_TRUE(explorer.quitting());
}

TEST_F(ExplorerScreen, TheWheelMovesAndAClickSelectsASlot) {
  // False turns the wheel down and true up, one slot a turn.
  explorer.wheel(false);
  explorer.wheel(false);
  EXPECT_EQ(explorer.selected(), 2u);
  explorer.wheel(true);
  EXPECT_EQ(explorer.selected(), 1u);
  // The row comes first: rows 5 to 7 hold slots 0 to 2, and the column makes no difference within
  // them.
  explorer.click(5, 10);
  EXPECT_EQ(explorer.selected(), 0u);
  explorer.click(7, 3);
  EXPECT_EQ(explorer.selected(), 2u);
  explorer.click(8, 3);  // below the last slot
  explorer.click(2, 3);  // the header
  EXPECT_EQ(explorer.selected(), 2u);
}

TEST_F(ExplorerScreen, ASmallTerminalIsToldSoUntilItGrowsAndLargeOnesUseTheRoom) {
  // Takes rows, then columns, while the message gives columns x rows. The text is centred by rows:
  // three lines in 10 start at (10 - 3) / 2 = 3, and the two lines in 24 below start at 11.
  explorer.resize(10, 40);
  const std::vector<std::string> rows = screenRows(explorer);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[3], "La terminal tiene 40x10;");
  EXPECT_EQ(rows[4], "patentes-explorar necesita al menos");
  EXPECT_EQ(rows[5], "80x24. Agrándela; q sale.");
  // One column short is enough to replace the panes, though the rows suffice.
  explorer.resize(24, 79);
  EXPECT_EQ(row(11),
            "La terminal tiene 79x24; patentes-explorar necesita al menos 80x24. Agrándela;");
  EXPECT_EQ(row(12), "q sale.");
  explorer.resize(60, 200);
  explorer.press(ExplorerKey::ENTER);
  explorer.type(U'x');
  const std::vector<std::string> large = screenRows(explorer);
  ASSERT_EQ(large.size(), 60u);
  EXPECT_EQ(large[59].substr(0, KEY_ROW.size()), KEY_ROW);
  // Every byte row fits, with the bytes as characters beside them.
  EXPECT_NE(large[3].find("000  00 1c 06 41 41 41 30 30 30 06 41 41 41 30 30 31  ...AAA000.AAA001"),
            std::string::npos)
      << large[3];
  // 512 bytes at 16 a row make 32 rows, from row 3 to row 34; the last starts at byte 496,
  // hexadecimal 1f0.
  EXPECT_NE(large[34].find("1f0  "), std::string::npos) << large[34];
  // Resizing changes the drawing and not the place: the leaf opened at the large size is still the
  // one shown.
  explorer.resize(24, 80);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[0] 1[1]");
}

TEST_F(ExplorerScreen, TheJournalPaneSaysWhatOpeningTheIndexDoesToIt) {
  JournalReport hot;
  hot.state = JournalReport::State::HOT;
  hot.path = "index-diario";
  hot.bytes = 2112;
  hot.startRecords = 3;
  hot.segments = 1;
  hot.originals = {0, 2};
  explorer.showJournal(hot);
  explorer.type(U'd');
  EXPECT_EQ(row(2), "diario index-diario");
  EXPECT_EQ(row(3), "caliente: guarda una escritura sin terminar");
  EXPECT_EQ(row(4), "segmentos enteros: 1");
  EXPECT_EQ(row(5), "registros del índice al empezar: 3");
  EXPECT_EQ(row(6), "originales de 2 registros: 0, 2");
  EXPECT_EQ(row(7), "bytes del diario: 2112");
  // The sentence is longer than 80 columns, so it is wrapped over rows 8 and 9. Its count is
  // startRecords, 3, and not the 4 records of the snapshot on screen.
  EXPECT_EQ(row(8),
            "al abrir el índice, patentes o patentes-cargar la deshacen: vuelven a escribir");
  EXPECT_EQ(row(9), "los originales y lo recortan a 3 registros");
  // The path belongs to the tree panes, so the top row drops it while the journal is shown.
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves");
  for (const auto& [state, said] : std::vector<std::pair<JournalReport::State, std::string>>{
           {JournalReport::State::ABSENT,
            "no hay diario: nada abrió el índice para escribir desde que lo tuvo"},
           {JournalReport::State::DONE,
            "terminado: su cabecera está en ceros; el índice guarda su última escritura"}}) {
    JournalReport report;
    report.state = state;
    report.path = "index-diario";
    // A new report replaces the old one in the open pane, with no key pressed.
    explorer.showJournal(report);
    EXPECT_EQ(row(3), said);
  }
  explorer.type(U'd');
  EXPECT_EQ(row(2), "registro 0 · raíz · nivel 1");
}

TEST_F(ExplorerScreen, AFailedReadingKeepsTheViewMarkedOldUntilOneSucceeds) {
  explorer.press(ExplorerKey::ENTER);
  // The snapshot and the selection stay as they were; what changes is the mark in the top row and
  // the state below it.
  explorer.markOld("index guarda una escritura sin terminar");
  EXPECT_EQ(row(0), " VISTA VIEJA · index · 4 registros · 2 niveles · 84 claves  camino 0[0] 1[1]");
  EXPECT_EQ(look(0, 1).colour, CellColour::RED);
  EXPECT_EQ(row(1),
            "vista vieja: index guarda una escritura sin terminar; se intenta de nuevo cada");
  EXPECT_EQ(row(2), "segundo");
  EXPECT_EQ(look(1, 0).colour, CellColour::RED);
  EXPECT_EQ(row(3), "registro 1 · hoja") << "the panes start below the state's rows";
  // Takes the mark away without a new snapshot, and the selection holds. True adds that the
  // program has the index open.
  explorer.showUnchanged(true);
  EXPECT_EQ(row(0), " index · 4 registros · 2 niveles · 84 claves  camino 0[0] 1[1]");
  EXPECT_EQ(row(1),
            "al día: se lee el índice cada segundo · el programa lo tiene abierto: se ve su");
  EXPECT_EQ(row(2), "última escritura terminada");
}

TEST(ExplorerHotJournal, TheReasonSaysWhatOpeningTheIndexDoesToTheCommit) {
  JournalReport journal;
  journal.state = JournalReport::State::HOT;
  // The escape byte in the name comes out as the four characters \x1b, so a file's name cannot
  // send control sequences to the terminal.
  EXPECT_EQ(hotJournalReason("a\x1b.idx", journal),
            "a\\x1b.idx guarda una escritura sin terminar, que patentes o patentes-cargar deshacen "
            "al abrirlo (d muestra el diario)");
  journal.committed = true;
  EXPECT_EQ(hotJournalReason("a.idx", journal),
            "a.idx guarda una escritura sin terminar, que patentes o patentes-cargar dan por hecha "
            "al abrirlo si ya está toda escrita, y si no deshacen (d muestra el diario)");
  // The flag committed is still set from above, yet this state means the write is undone; the
  // words sought, deshacen directly before al abrirlo, do not occur in the committed wording.
  journal.state = JournalReport::State::MUST_ROLL_BACK;
  EXPECT_NE(hotJournalReason("a.idx", journal).find("deshacen al abrirlo"), std::string::npos);
}

TEST(ExplorerInputs, EscapeSequencesFunctionKeysAndALoneEscape) {
  Explorer explorer("index");
  showChecked(explorer, snapshotOf(twoLevelTree()));
  ExplorerInput input;
  const auto character = [&](char32_t c) {
    RawInput raw;
    raw.kind = RawInput::Kind::CHARACTER;
    raw.code = c;
    input.feed(raw, explorer);
  };
  const auto function = [&](std::string_view name) {
    RawInput raw;
    raw.kind = RawInput::Kind::FUNCTION_KEY;
    raw.name = name;
    return input.feed(raw, explorer);
  };
  // Down as an xterm sequence that curses left undecoded, then as its key.
  for (const char32_t c : std::u32string(U"\x1b[B")) {
    character(c);
  }
  // Idle settles a pending escape. None is left after a whole sequence, so the explorer must not
  // quit here.
  input.idle(explorer);
  EXPECT_EQ(explorer.selected(), 1u);
  EXPECT_FALSE(explorer.quitting());
  function("KEY_DOWN");
  EXPECT_EQ(explorer.selected(), 2u);
  function("KEY_HOME");
  EXPECT_EQ(explorer.selected(), 0u);
  character(U'\r');
  EXPECT_EQ(explorer.record(), 1u);
  // Code 0x7F, which many terminals send for Backspace, goes up to the parent.
  character(0x7F);
  EXPECT_EQ(explorer.record(), 0u);
  // A resize comes back as an effect for the caller to handle.
  EXPECT_EQ(function("KEY_RESIZE"), ExplorerInput::Effect::RESIZE);
  function("KEY_F(1)");
  EXPECT_TRUE(explorer.helpShown());
  // This x closes the help and must not also open the byte pane.
  character(U'x');
  EXPECT_FALSE(explorer.helpShown());
  EXPECT_FALSE(explorer.hexShown());
  // An accented letter reaches a prompt as the character typed.
  character(U'/');
  character(U'ñ');
  EXPECT_EQ(explorer.promptText(), "ñ");
  // The first lone escape closes the prompt; the second, with no prompt open, quits.
  character(0x1B);
  input.idle(explorer);
  EXPECT_EQ(explorer.prompt(), Prompt::NONE);
  EXPECT_FALSE(explorer.quitting());
  character(0x1B);
  input.idle(explorer);
  EXPECT_TRUE(explorer.quitting());

  // Codes 0x03 and 0x11 are Ctrl-C and Ctrl-Q, arriving as plain characters.
  for (const auto& quit : {std::u32string(U"\x03"), std::u32string(U"\x11")}) {
    Explorer other("index");
    ExplorerInput otherInput;
    RawInput raw;
    raw.kind = RawInput::Kind::CHARACTER;
    raw.code = quit[0];
    otherInput.feed(raw, other);
    EXPECT_TRUE(other.quitting());
  }
  Explorer other("index");
  ExplorerInput otherInput;
  RawInput f10;
  f10.kind = RawInput::Kind::FUNCTION_KEY;
  f10.name = "KEY_F(10)";
  otherInput.feed(f10, other);
  EXPECT_TRUE(other.quitting());
}

}  // namespace
}  // namespace patentes
