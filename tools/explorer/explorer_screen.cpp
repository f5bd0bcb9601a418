#include "tools/explorer/explorer_screen.h"

#include <algorithm>
#include <cstdio>

#include "console/cp1252.h"
#include "console/terminal/terminal_picture.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

// The rows of the layout around the panes.
constexpr int TOP_ROW = 0;
constexpr int STATE_ROW = 1;
// The state of the view takes this many rows at most.
constexpr int STATE_ROWS = 3;
// The message takes this many rows at most, above the row of keys.
constexpr std::size_t MESSAGE_ROWS = 2;

// The hex pane: "000  " and 16 bytes "xx " less the last blank; with room,
// two blanks and the 16 bytes as characters.
constexpr int BYTES_A_ROW = 16;
constexpr int HEX_WIDTH = 5 + BYTES_A_ROW * 3 - 1;
constexpr int HEX_WITH_TEXT_WIDTH = HEX_WIDTH + 2 + BYTES_A_ROW;
constexpr int HEX_ROWS = static_cast<int>(NODE_SIZE) / BYTES_A_ROW;
// The rows of the pointers, ptrs[0] at offset 394 to the record's end.
constexpr int POINTER_ROWS_FIRST = static_cast<int>(PTRS_OFFSET) / BYTES_A_ROW;
constexpr int POINTER_ROWS = HEX_ROWS - POINTER_ROWS_FIRST;
// The fill bar's cells at most.
constexpr int BAR_CELLS = 20;

constexpr CellLook PLAIN{};
constexpr CellLook LIT{false, true};
constexpr CellLook SELECTED{true, true};
constexpr CellLook DIM{false, false, true};
constexpr CellLook BAR_LOOK{true, false, false, CellColour::BLUE};

CellLook toneLook(Tone tone) {
  switch (tone) {
    case Tone::GOOD:
      return {false, true, false, CellColour::GREEN};
    case Tone::WARN:
      return {false, true, false, CellColour::YELLOW};
    case Tone::BAD:
      return {false, true, false, CellColour::RED};
    case Tone::PLAIN:
      break;
  }
  return PLAIN;
}

// The characters of the layout's own that are not in U+00A0 to U+02FF: all
// of them take one cell.
bool isLayoutCharacter(char32_t c) {
  return (c >= 0x2500 && c <= 0x259F) || (c >= 0x2190 && c <= 0x21FF) || c == U'…' || c == U'·' ||
         c == U'▸' || c == U'✗' || c == U'⏎';
}

bool takesOneCell(char32_t c) {
  return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0x2FF) || isLayoutCharacter(c);
}

// Words of `text` in lines of at most `width` columns; a word longer than a
// line is cut.
std::vector<std::u32string> wrap(const std::u32string& text, int width) {
  std::vector<std::u32string> lines;
  std::u32string line;
  std::size_t at = 0;
  const auto limit = static_cast<std::size_t>(std::max(width, 1));
  while (at < text.size()) {
    std::size_t end = text.find(U' ', at);
    if (end == std::u32string::npos) {
      end = text.size();
    }
    std::u32string word = text.substr(at, end - at);
    at = end + 1;
    while (word.size() > limit) {
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
      }
      lines.push_back(word.substr(0, limit));
      word.erase(0, limit);
    }
    if (!line.empty() && line.size() + 1 + word.size() > limit) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? U"" : U" ") + word;
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

std::string utf8Of(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    appendUtf8(c, out);
  }
  return out;
}

std::string number(std::uint64_t n) {
  return std::to_string(n);
}

// The text of a stored key: its characters up to its length, escaped as the
// tools escape them, and a length that does not fit named.
std::string keyText(const NodeRecord& bytes, std::size_t slot, bool& fits) {
  const std::size_t at = KEYS_OFFSET + KEY_SLOT_SIZE * (slot - 1);
  const std::uint8_t length = bytes[at];
  fits = keyLengthFits(length);
  const std::size_t shown = fits ? length : PLATE_KEY_LENGTH;
  const std::string raw(reinterpret_cast<const char*>(bytes.data() + at + 1), shown);
  std::string text = escapedText(raw);
  if (!fits) {
    text += " (largo " + number(length) + ")";
  }
  return text;
}

// The state of the view: old and why, or up to date and what the last
// commit changed; a writer that holds the index open; a cut record at the end.
std::vector<ToneText> stateParts(const Explorer& explorer) {
  std::vector<ToneText> parts;
  if (explorer.old()) {
    parts.push_back(
        {"vista vieja: " + explorer.oldReason() + "; se intenta de nuevo cada segundo", Tone::BAD});
  } else if (!explorer.change().text.empty()) {
    parts.push_back(explorer.change());
  } else if (explorer.snapshot() != nullptr) {
    parts.push_back({"al día: se lee el índice cada segundo", Tone::PLAIN});
  }
  if (explorer.writerOpen() && !explorer.old()) {
    parts.push_back(
        {"el programa lo tiene abierto: se ve su última escritura terminada", Tone::WARN});
  }
  if (const Snapshot* snapshot = explorer.snapshot(); snapshot && snapshot->tailBytes() != 0) {
    parts.push_back({"el archivo termina con " + number(snapshot->tailBytes()) +
                         " bytes de un registro incompleto, que no se leen",
                     Tone::BAD});
  }
  return parts;
}

// The gravest tone of the state's parts, which its rows take.
Tone stateTone(const Explorer& explorer) {
  Tone tone = Tone::PLAIN;
  for (const ToneText& part : stateParts(explorer)) {
    tone = std::max(tone, part.tone);
  }
  return tone;
}

std::vector<std::u32string> stateLines(const Explorer& explorer) {
  std::string text;
  for (const ToneText& part : stateParts(explorer)) {
    text += (text.empty() ? "" : " · ") + part.text;
  }
  std::vector<std::u32string> lines = wrap(cellText(text), explorer.columns());
  if (lines.empty()) {
    lines.emplace_back();
  }
  if (lines.size() > STATE_ROWS) {
    lines.resize(STATE_ROWS);
    lines.back().back() = U'…';
  }
  return lines;
}

// The first row of the panes, below the state's rows.
int panesTop(const Explorer& explorer) {
  return STATE_ROW + static_cast<int>(stateLines(explorer).size());
}

// --- The layout of the node pane. ---

struct Line {
  std::string text;
  CellLook look;
};

struct PaneColumns {
  int nodeLeft = 0;
  int nodeWidth = 0;
  int hexLeft = 0;
  int hexWidth = 0;  // 0 when the bytes are not shown
};

bool tooSmall(const Explorer& explorer) {
  return explorer.rows() < MIN_ROWS || explorer.columns() < MIN_COLUMNS;
}

// The message row's text: a prompt and its answer, or the last message.
std::string promptLabel(Prompt prompt) {
  switch (prompt) {
    case Prompt::PLATE:
      return "buscar la patente: ";
    case Prompt::RECORD:
      return "ir al registro: ";
    case Prompt::INSERT:
      return "insertar la patente (Enter sola: una al azar): ";
    case Prompt::ADD:
      return "agregar claves al azar, cuántas: ";
    case Prompt::NONE:
      break;
  }
  return "";
}

std::string messageText(const Explorer& explorer) {
  if (explorer.prompt() != Prompt::NONE) {
    return promptLabel(explorer.prompt()) + escapedText(explorer.promptText());
  }
  return explorer.message().text;
}

// The message's rows: one, or two for a long message.
std::vector<std::u32string> messageLines(const Explorer& explorer) {
  if (explorer.prompt() != Prompt::NONE) {
    return {cellText(messageText(explorer))};
  }
  std::vector<std::u32string> lines = wrap(cellText(messageText(explorer)), explorer.columns());
  if (lines.size() > MESSAGE_ROWS) {
    lines.resize(MESSAGE_ROWS);
    lines.back().back() = U'…';
  }
  if (lines.empty()) {
    lines.emplace_back();
  }
  return lines;
}

int panesBottom(const Explorer& explorer) {
  // One past the last row: the message's rows and the row of keys below.
  return explorer.rows() - 1 - static_cast<int>(messageLines(explorer).size());
}

PaneColumns paneColumns(const Explorer& explorer) {
  PaneColumns columns;
  columns.nodeWidth = explorer.columns();
  if (explorer.hexShown() && explorer.pane() == Pane::NODE) {
    columns.hexWidth =
        explorer.columns() - 28 >= HEX_WITH_TEXT_WIDTH ? HEX_WITH_TEXT_WIDTH : HEX_WIDTH;
    columns.nodeWidth = explorer.columns() - columns.hexWidth - 1;
    columns.hexLeft = columns.nodeWidth + 1;
  }
  return columns;
}

std::string fillBar(std::size_t count, int cells) {
  const std::size_t full = std::min(count, MAX_KEYS) * static_cast<std::size_t>(cells) / MAX_KEYS;
  std::string bar;
  for (int i = 0; i < cells; ++i) {
    bar += static_cast<std::size_t>(i) < full ? "█" : "░";
  }
  return bar;
}

// The lines above the slots: the node's header, its fill, its link, its
// faults and, after a search, the path of the search.
std::vector<Line> nodeHeader(const Explorer& explorer, int width, int room) {
  std::vector<Line> lines;
  const NodeView node(explorer.bytes());
  const std::uint32_t record = explorer.record();
  const bool leaf = node.level() == 0;
  std::string title = "registro " + number(record);
  title += record == 0 ? " · raíz" : "";
  title += leaf ? " · hoja" : " · nivel " + number(node.level());
  if (explorer.lit(record)) {
    title += " · cambió en la última escritura";
  }
  lines.push_back({title, explorer.lit(record) ? toneLook(Tone::GOOD) : LIT});

  const bool countFitsNode = countFits(node.count());
  const bool filled = node.count() >= leastKeys(record == 0, node.level());
  const int cells = std::clamp(width - 22, 4, BAR_CELLS);
  const std::size_t percent = std::min<std::size_t>(node.count(), MAX_KEYS) * 100 / MAX_KEYS;
  lines.push_back({"claves " + number(node.count()) + " de " + number(MAX_KEYS) + " " +
                       fillBar(node.count(), cells) + " " + number(percent) + "%",
                   !countFitsNode ? toneLook(Tone::BAD)
                                  : (filled ? toneLook(Tone::GOOD) : toneLook(Tone::WARN))});

  if (leaf) {
    const std::uint32_t next = node.ptr(0);
    const Snapshot& snapshot = *explorer.snapshot();
    if (next == 0) {
      lines.push_back({"hoja siguiente: 0 (la última)", PLAIN});
    } else if (next >= snapshot.size()) {
      lines.push_back(
          {"hoja siguiente: " + number(next) + ", fuera del archivo", toneLook(Tone::BAD)});
    } else {
      lines.push_back({"hoja siguiente: " + number(next), PLAIN});
    }
  } else {
    const std::string children = "hijos: " + number(node.slotsInUse() + 1);
    lines.push_back(
        {width < 40 ? children : children + ", ptrs[0] a ptrs[" + number(node.slotsInUse()) + "]",
         PLAIN});
  }

  if (const SnapshotCheck* check = explorer.check()) {
    const auto faults = check->faultsOf.find(record);
    if (faults != check->faultsOf.end()) {
      std::vector<Line> said;
      for (const std::string& fault : faults->second) {
        for (const std::u32string& line : wrap(cellText("✗ " + fault), width)) {
          said.push_back({utf8Of(line), toneLook(Tone::BAD)});
        }
      }
      const std::size_t most = static_cast<std::size_t>(std::max(room / 3, 2));
      if (said.size() > most) {
        const std::size_t left = faults->second.size();
        said.resize(most - 1);
        said.push_back({"✗ … (" + number(left) + " fallas en total: patentes-verificar)",
                        toneLook(Tone::BAD)});
      }
      lines.insert(lines.end(), said.begin(), said.end());
    }
  } else {
    lines.push_back({"comprobando el árbol…", DIM});
  }

  if (const auto& search = explorer.search()) {
    const SearchPath& path = search->path;
    for (std::size_t i = 0; i < path.depth; ++i) {
      const SearchStep& step = path.steps[i];
      std::string text = "▸ " + number(step.record) + "[" + number(step.slot) + "] " +
                         (step.level == 0 ? "hoja" : "nivel " + number(step.level));
      if (i + 1 == path.depth) {
        text += path.found() ? ": encontrada" : ": no está";
      }
      lines.push_back({text, {false, true, false, CellColour::CYAN}});
    }
  }
  return lines;
}

// The first slot shown, for the selection near the middle of `shown` rows.
std::size_t firstShownSlot(const Explorer& explorer, int shown) {
  const std::size_t first = explorer.firstSlot();
  const std::size_t last = explorer.lastSlot();
  if (last < first || shown <= 0) {
    return first;
  }
  const std::size_t total = last - first + 1;
  const auto rows = static_cast<std::size_t>(shown);
  if (total <= rows) {
    return first;
  }
  const std::size_t index = explorer.selected() - first;
  const std::size_t top = index > rows / 2 ? index - rows / 2 : 0;
  return first + std::min(top, total - rows);
}

struct NodeLayout {
  std::vector<Line> header;
  int slotsTop = 0;  // the terminal row of the first slot
  int slotRows = 0;  // rows for slots
  std::size_t firstSlot = 0;
};

NodeLayout nodeLayout(const Explorer& explorer) {
  NodeLayout layout;
  if (tooSmall(explorer) || explorer.pane() != Pane::NODE || !explorer.nodeShown()) {
    return layout;
  }
  const int room = panesBottom(explorer) - panesTop(explorer);
  layout.header = nodeHeader(explorer, paneColumns(explorer).nodeWidth, room);
  const int headerRows = std::min(static_cast<int>(layout.header.size()), room - 1);
  layout.header.resize(static_cast<std::size_t>(headerRows));
  layout.slotsTop = panesTop(explorer) + headerRows;
  layout.slotRows = room - headerRows;
  layout.firstSlot = firstShownSlot(explorer, layout.slotRows);
  return layout;
}

std::string slotText(const Explorer& explorer, std::size_t slot, int width) {
  const NodeView node(explorer.bytes());
  const bool leaf = node.level() == 0;
  const bool narrow = width < 40;
  char number3[24];
  std::snprintf(number3, sizeof number3, "%3zu", slot);
  std::string text = std::string(slot > node.slotsInUse() ? "·" : " ") + number3 + " ";
  if (slot == 0) {
    text += "------";
  } else {
    bool fits = true;
    const std::string key = keyText(explorer.bytes(), slot, fits);
    text +=
        key + std::string(PLATE_KEY_LENGTH - std::min(cellText(key).size(), PLATE_KEY_LENGTH), ' ');
  }
  const std::uint16_t pointer = node.ptr(slot);
  if (leaf) {
    text += (narrow ? " ref " : "  referencia ") + number(pointer);
  } else {
    text += " → " + number(pointer);
    if (pointer >= explorer.snapshot()->size()) {
      text += narrow ? " ✗" : ", fuera del archivo";
    }
  }
  return text;
}

CellLook slotLook(const Explorer& explorer, std::size_t slot) {
  const NodeView node(explorer.bytes());
  if (slot == explorer.selected()) {
    return SELECTED;
  }
  if (slot > node.slotsInUse()) {
    return DIM;
  }
  bool fits = true;
  if (slot >= 1) {
    (void)keyText(explorer.bytes(), slot, fits);
  }
  const bool outside = node.level() != 0 && node.ptr(slot) >= explorer.snapshot()->size();
  return fits && !outside ? PLAIN : toneLook(Tone::BAD);
}

void drawNodePane(ScreenGrid& grid, const Explorer& explorer, const NodeLayout& layout) {
  const PaneColumns columns = paneColumns(explorer);
  const int end = columns.nodeLeft + columns.nodeWidth;
  int row = panesTop(explorer);
  for (const Line& line : layout.header) {
    grid.put(row++, columns.nodeLeft, line.text, line.look, end);
  }
  const std::size_t last = explorer.lastSlot();
  for (int i = 0; i < layout.slotRows; ++i) {
    const std::size_t slot = layout.firstSlot + static_cast<std::size_t>(i);
    if (slot > last || explorer.firstSlot() > last) {
      break;
    }
    const CellLook look = slotLook(explorer, slot);
    grid.put(layout.slotsTop + i, columns.nodeLeft, slotText(explorer, slot, columns.nodeWidth),
             look, end);
    if (look == SELECTED) {
      grid.paint(layout.slotsTop + i, columns.nodeLeft, columns.nodeWidth, look);
    }
  }
}

// --- The hex pane. ---

// The bytes of the selected slot: its key's 7 and its pointer's 2.
bool selectedByte(const Explorer& explorer, std::size_t offset) {
  const std::size_t slot = explorer.selected();
  const std::size_t key = KEYS_OFFSET + KEY_SLOT_SIZE * (slot - 1);
  const std::size_t pointer = PTRS_OFFSET + PTR_SIZE * slot;
  return (slot >= 1 && offset >= key && offset < key + KEY_SLOT_SIZE) ||
         (offset >= pointer && offset < pointer + PTR_SIZE);
}

// The bytes of slots past the count, and the unused end of the record.
bool staleByte(const NodeView& node, std::size_t offset) {
  const std::size_t used = node.slotsInUse();
  if (offset >= UNUSED_OFFSET) {
    return true;
  }
  if (offset >= PTRS_OFFSET) {
    return (offset - PTRS_OFFSET) / PTR_SIZE > used;
  }
  if (offset >= KEYS_OFFSET) {
    return (offset - KEYS_OFFSET) / KEY_SLOT_SIZE + 1 > used;
  }
  return false;
}

CellLook byteLook(const Explorer& explorer, const NodeView& node, std::size_t offset) {
  if (selectedByte(explorer, offset)) {
    return SELECTED;
  }
  if (offset < KEYS_OFFSET) {
    return {false, true, false, CellColour::CYAN};
  }
  return staleByte(node, offset) ? DIM : PLAIN;
}

void drawHexRow(ScreenGrid& grid, const Explorer& explorer, int row, int left, int hexRow,
                bool withText) {
  const NodeRecord& bytes = explorer.bytes();
  const NodeView node(bytes);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%03x", static_cast<unsigned>(hexRow * BYTES_A_ROW));
  grid.put(row, left, offset, DIM);
  for (int i = 0; i < BYTES_A_ROW; ++i) {
    const auto at = static_cast<std::size_t>(hexRow * BYTES_A_ROW + i);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", unsigned{bytes[at]});
    const CellLook look = byteLook(explorer, node, at);
    grid.put(row, left + 5 + 3 * i, hex, look);
    if (withText) {
      const std::uint8_t byte = bytes[at];
      const char shown[2] = {byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.', '\0'};
      grid.put(row, left + HEX_WIDTH + 2 + i, shown, look);
    }
  }
}

// The hex rows shown in `rows` rows: all 32 when they fit; otherwise the rows
// of the keys around the selected key, a row of "···", and the rows of the
// pointers, so that both of the selected slot's fields stay in view.
std::vector<int> hexRowsShown(const Explorer& explorer, int rows) {
  std::vector<int> shown;
  if (rows >= HEX_ROWS) {
    for (int i = 0; i < HEX_ROWS; ++i) {
      shown.push_back(i);
    }
    return shown;
  }
  const int keyRows = rows - POINTER_ROWS - 1;
  const std::size_t slot = std::max<std::size_t>(explorer.selected(), 1);
  const int keyRow = static_cast<int>((KEYS_OFFSET + KEY_SLOT_SIZE * (slot - 1)) / BYTES_A_ROW);
  const int top = std::clamp(keyRow - keyRows / 2, 0, std::max(POINTER_ROWS_FIRST - keyRows, 0));
  for (int i = 0; i < keyRows && top + i < POINTER_ROWS_FIRST; ++i) {
    shown.push_back(top + i);
  }
  shown.push_back(-1);
  for (int i = POINTER_ROWS_FIRST; i < HEX_ROWS; ++i) {
    shown.push_back(i);
  }
  return shown;
}

void drawHexPane(ScreenGrid& grid, const Explorer& explorer) {
  const PaneColumns columns = paneColumns(explorer);
  const int bottom = panesBottom(explorer);
  for (int row = panesTop(explorer); row < bottom; ++row) {
    grid.put(row, columns.hexLeft - 1, "│", DIM);
  }
  grid.put(panesTop(explorer), columns.hexLeft,
           "bytes del registro " + number(explorer.record()) + " (x los oculta)", LIT);
  const bool withText = columns.hexWidth == HEX_WITH_TEXT_WIDTH;
  int row = panesTop(explorer) + 1;
  for (const int hexRow : hexRowsShown(explorer, bottom - panesTop(explorer) - 1)) {
    if (hexRow < 0) {
      grid.put(row++, columns.hexLeft, "···", DIM);
    } else {
      drawHexRow(grid, explorer, row++, columns.hexLeft, hexRow, withText);
    }
  }
}

// --- The journal pane. ---

std::vector<Line> journalLines(const Explorer& explorer) {
  const JournalReport& journal = explorer.journal();
  std::vector<Line> lines;
  lines.push_back({"diario " + escapedText(journal.path), LIT});
  using State = JournalReport::State;
  switch (journal.state) {
    case State::ABSENT:
      lines.push_back(
          {"no hay diario: nada abrió el índice para escribir desde que lo tuvo", PLAIN});
      lines.push_back({"patentes o patentes-cargar lo crean al abrir el índice", PLAIN});
      break;
    case State::DONE:
      lines.push_back({"terminado: su cabecera está en ceros; el índice guarda su última escritura",
                       toneLook(Tone::GOOD)});
      lines.push_back({"bytes del diario: " + number(journal.bytes), PLAIN});
      break;
    case State::HOT:
    case State::MUST_ROLL_BACK:
      lines.push_back({journal.state == State::HOT
                           ? "caliente: guarda una escritura sin terminar"
                           : "caliente: una escritura sin terminar cuyo deshacer falló",
                       toneLook(Tone::BAD)});
      lines.push_back({"segmentos enteros: " + number(journal.segments) +
                           (journal.committed ? ", el último el de la escritura final" : ""),
                       PLAIN});
      lines.push_back(
          {"registros del índice al empezar: " + number(journal.startRecords) +
               (journal.committed ? "; tras la escritura: " + number(journal.commitRecords) : ""),
           PLAIN});
      {
        std::string covered = "originales de " + number(journal.originals.size()) + " registros";
        for (std::size_t i = 0; i < journal.originals.size() && i < 40; ++i) {
          covered += (i == 0 ? ": " : ", ") + number(journal.originals[i]);
        }
        covered += journal.originals.size() > 40 ? ", …" : "";
        lines.push_back({covered, PLAIN});
      }
      lines.push_back({"bytes del diario: " + number(journal.bytes), PLAIN});
      lines.push_back({journal.committed && journal.state == State::HOT
                           ? "al abrir el índice, patentes o patentes-cargar la dan por hecha si "
                             "cada registro ya tiene su contenido nuevo; si no, la deshacen"
                           : "al abrir el índice, patentes o patentes-cargar la deshacen: vuelven "
                             "a escribir los originales y lo recortan a " +
                                 number(journal.startRecords) + " registros",
                       toneLook(Tone::WARN)});
      break;
    case State::FOREIGN:
      lines.push_back(
          {"su cabecera no es de este programa: patentes no abrirá el índice "
           "(error 153) hasta que se quite",
           toneLook(Tone::BAD)});
      break;
    case State::UNREADABLE:
      lines.push_back({"no se puede leer", toneLook(Tone::BAD)});
      break;
  }
  lines.push_back({"d vuelve al nodo", DIM});
  return lines;
}

void drawJournalPane(ScreenGrid& grid, const Explorer& explorer) {
  int row = panesTop(explorer);
  const int bottom = panesBottom(explorer);
  for (const Line& line : journalLines(explorer)) {
    for (const std::u32string& piece : wrap(cellText(line.text), grid.columns())) {
      if (row >= bottom) {
        return;
      }
      grid.put(row++, 0, utf8Of(piece), line.look);
    }
  }
}

// --- The steps of an insertion. ---

void drawStepsPane(ScreenGrid& grid, const Explorer& explorer) {
  const InsertionSteps& steps = *explorer.steps();
  const InsertionStep& step = steps.steps[explorer.stepShown()];
  std::vector<Line> lines;
  lines.push_back({"Inserción de " + steps.plate + " · paso " + number(explorer.stepShown() + 1) +
                       " de " + number(steps.steps.size()) +
                       (steps.result == INSERT_DONE ? " · nada escrito todavía" : ""),
                   toneLook(Tone::WARN)});
  lines.push_back({step.title, LIT});
  for (const std::string& text : step.lines) {
    lines.push_back({text, PLAIN});
  }
  lines.push_back({"", PLAIN});
  const bool last = explorer.stepShown() + 1 == steps.steps.size();
  lines.push_back({steps.result != INSERT_DONE
                       ? "Espacio o Esc vuelven al nodo"
                       : (last ? "Espacio escribe la inserción · Esc la descarta"
                               : "Espacio: el paso siguiente · Esc descarta la inserción"),
                   DIM});
  int row = panesTop(explorer);
  const int bottom = panesBottom(explorer);
  for (const Line& line : lines) {
    for (const std::u32string& piece : wrap(cellText(line.text), grid.columns())) {
      if (row >= bottom) {
        return;
      }
      grid.put(row++, 0, utf8Of(piece), line.look);
    }
    if (line.text.empty()) {
      ++row;
    }
  }
}

// --- The rows around the panes. ---

std::string pathText(const Explorer& explorer) {
  std::string text;
  if (!explorer.pathFromRoot()) {
    text = "? ";
  }
  for (const PathStep& step : explorer.path()) {
    text += number(step.record) + "[" + number(step.slot) + "] ";
  }
  return text + number(explorer.record()) + "[" + number(explorer.selected()) + "]";
}

void drawTopRow(ScreenGrid& grid, const Explorer& explorer) {
  const CellLook bar = explorer.old() ? CellLook{true, true, false, CellColour::RED} : BAR_LOOK;
  grid.paint(TOP_ROW, 0, grid.columns(), bar);
  std::string figures;
  if (const Snapshot* snapshot = explorer.snapshot()) {
    figures = number(snapshot->size()) + (snapshot->size() == 1 ? " registro" : " registros");
    if (const SnapshotCheck* check = explorer.check()) {
      figures += " · " + number(check->levels) + (check->levels == 1 ? " nivel" : " niveles") +
                 " · " + number(check->keys) + (check->keys == 1 ? " clave" : " claves");
    } else {
      figures += " · niveles y claves: comprobando…";
    }
  } else {
    figures = "leyendo…";
  }
  const std::string lead = explorer.old() ? " VISTA VIEJA · " : " ";
  std::string path;
  if (explorer.nodeShown() && explorer.pane() == Pane::NODE) {
    path = "camino " + pathText(explorer);
  }
  // The name gives way first: cut at its front.
  const int fixed = static_cast<int>(cellText(lead + " · " + figures + "  " + path).size());
  std::u32string name = cellText(escapedText(explorer.name()));
  const int room = std::max(grid.columns() - fixed, 8);
  if (static_cast<int>(name.size()) > room) {
    name = U"…" + name.substr(name.size() - static_cast<std::size_t>(room - 1));
  }
  int column = grid.put(TOP_ROW, 0, lead + utf8Of(name) + " · " + figures, bar);
  if (!path.empty() && column + 2 < grid.columns()) {
    const CellLook lit = explorer.search() ? CellLook{true, true, false, CellColour::YELLOW} : bar;
    grid.put(TOP_ROW, column + 2, path, lit);
  }
}

void drawStateRows(ScreenGrid& grid, const Explorer& explorer) {
  const std::vector<std::u32string> lines = stateLines(explorer);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    grid.put(STATE_ROW + static_cast<int>(i), 0, utf8Of(lines[i]), toneLook(stateTone(explorer)));
  }
}

void drawMessageRows(ScreenGrid& grid, const Explorer& explorer) {
  const std::vector<std::u32string> lines = messageLines(explorer);
  const int top = explorer.rows() - 1 - static_cast<int>(lines.size());
  if (explorer.prompt() != Prompt::NONE) {
    const int column = grid.put(top, 0, utf8Of(lines.front()), LIT);
    grid.put(top, column + 1, "(Enter busca, Esc deja)", DIM);
    grid.cursorRow = top;
    grid.cursorColumn = std::min(column, grid.columns() - 1);
    return;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    grid.put(top + static_cast<int>(i), 0, utf8Of(lines[i]), toneLook(explorer.message().tone));
  }
}

void drawKeyRow(ScreenGrid& grid, const Explorer& explorer) {
  static const std::vector<std::pair<std::string, std::string>> KEYS = {
      {"F1", "Ayuda"}, {"q", "Salir"},  {"↑↓", "Ranura"}, {"⏎", "Hijo"},     {"←", "Arriba"},
      {"[]", "Hojas"}, {"g", "Raíz"},   {"/", "Buscar"},  {":", "Registro"}, {"n", "Siguiente"},
      {"x", "Bytes"},  {".", "Viejas"}, {"d", "Diario"}};
  const int row = explorer.rows() - 1;
  int column = 0;
  for (const auto& [key, label] : KEYS) {
    const int width = static_cast<int>(cellText(key + label).size()) + 2;
    if (column + width > grid.columns()) {
      break;
    }
    column = grid.put(row, column, key, LIT);
    column = grid.put(row, column, " " + label + " ", {true, false, false, CellColour::CYAN});
  }
  grid.paint(row, column, grid.columns() - column, {true, false, false, CellColour::CYAN});
}

void drawHelp(ScreenGrid& grid) {
  const std::vector<std::string>& lines = explorerHelp();
  int width = 0;
  for (const std::string& line : lines) {
    width = std::max(width, static_cast<int>(cellText(line).size()));
  }
  width = std::min(width + 4, grid.columns());
  const int height = std::min(static_cast<int>(lines.size()) + 2, grid.rows());
  const int top = (grid.rows() - height) / 2;
  const int left = (grid.columns() - width) / 2;
  for (int row = 0; row < height; ++row) {
    std::string text;
    const bool edge = row == 0 || row == height - 1;
    text += row == 0 ? "┌" : (row == height - 1 ? "└" : "│");
    std::u32string inner;
    if (!edge) {
      inner = cellText(" " + lines[static_cast<std::size_t>(row - 1)]);
    }
    for (int i = 0; i < width - 2; ++i) {
      if (edge) {
        text += "─";
      } else {
        std::string c;
        appendUtf8(
            static_cast<std::size_t>(i) < inner.size() ? inner[static_cast<std::size_t>(i)] : U' ',
            c);
        text += c;
      }
    }
    text += row == 0 ? "┐" : (row == height - 1 ? "┘" : "│");
    grid.put(top + row, left, text, PLAIN, left + width);
  }
}

void drawTooSmall(ScreenGrid& grid, const Explorer& explorer) {
  const std::string text =
      "La terminal tiene " + number(static_cast<unsigned>(explorer.columns())) + "x" +
      number(static_cast<unsigned>(explorer.rows())) + "; patentes-explorar necesita al menos " +
      number(MIN_COLUMNS) + "x" + number(MIN_ROWS) + ". Agrándela; q sale.";
  const std::vector<std::u32string> lines = wrap(cellText(text), grid.columns());
  const int top = std::max((grid.rows() - static_cast<int>(lines.size())) / 2, 0);
  for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) < grid.rows(); ++i) {
    grid.put(top + static_cast<int>(i), 0, utf8Of(lines[i]), LIT);
  }
}

}  // namespace

ScreenGrid::ScreenGrid(int rows, int columns)
    : rows_(std::max(rows, 0)),
      columns_(std::max(columns, 0)),
      cells_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_)) {}

std::string ScreenGrid::rowText(int row) const {
  std::u32string text;
  for (int column = 0; column < columns_; ++column) {
    text.push_back(at(row, column).character);
  }
  text.erase(text.find_last_not_of(U' ') + 1);
  return utf8Of(text);
}

int ScreenGrid::put(int row, int column, std::string_view text, CellLook look, int end) {
  if (end < 0 || end > columns_) {
    end = columns_;
  }
  if (row < 0 || row >= rows_) {
    return column;
  }
  const std::u32string cells = cellText(text);
  for (std::size_t i = 0; i < cells.size() && column < end; ++i) {
    const bool cut = column == end - 1 && i + 1 < cells.size();
    cells_[static_cast<std::size_t>(row * columns_ + column)] = {cut ? U'…' : cells[i], look};
    ++column;
  }
  return column;
}

void ScreenGrid::paint(int row, int column, int width, CellLook look) {
  if (row < 0 || row >= rows_) {
    return;
  }
  for (int i = std::max(column, 0); i < std::min(column + width, columns_); ++i) {
    cells_[static_cast<std::size_t>(row * columns_ + i)].look = look;
  }
}

std::u32string cellText(std::string_view text) {
  std::u32string cells;
  for (const char32_t c : printableCodePoints(text)) {
    if (takesOneCell(c)) {
      cells.push_back(c);
      continue;
    }
    std::string bytes;
    appendUtf8(c, bytes);
    for (const char byte : bytes) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(byte));
      for (const char* p = escape; *p != '\0'; ++p) {
        cells.push_back(static_cast<char32_t>(*p));
      }
    }
  }
  return cells;
}

int slotRowsShown(const Explorer& explorer) {
  return nodeLayout(explorer).slotRows;
}

std::optional<std::size_t> slotAtCell(const Explorer& explorer, int row, int column) {
  const NodeLayout layout = nodeLayout(explorer);
  const PaneColumns columns = paneColumns(explorer);
  if (layout.slotRows == 0 || row < layout.slotsTop || row >= layout.slotsTop + layout.slotRows ||
      column < columns.nodeLeft || column >= columns.nodeLeft + columns.nodeWidth) {
    return std::nullopt;
  }
  const std::size_t slot = layout.firstSlot + static_cast<std::size_t>(row - layout.slotsTop);
  if (slot > explorer.lastSlot() || explorer.firstSlot() > explorer.lastSlot()) {
    return std::nullopt;
  }
  return slot;
}

const std::vector<std::string>& explorerHelp() {
  static const std::vector<std::string> lines = {
      "patentes-explorar: un índice como está en el disco",
      "",
      "↑ ↓, k j       la ranura anterior o la siguiente",
      "RePág AvPág    una página de ranuras; Inicio Fin, la primera o la última",
      "Enter → l      baja al hijo de la ranura (nodo interno)",
      "← h Retroceso  sube por el camino",
      "[ ]            la hoja anterior (por los padres) o la siguiente (su enlace)",
      "g              la raíz, registro 0",
      "/              busca una patente: el camino desde la raíz, encendido",
      ":              un registro por su número",
      "n              el registro siguiente en el archivo",
      "x              los 512 bytes del registro, con la ranura encendida",
      ".              las ranuras sin uso, con sus bytes viejos, atenuadas",
      "d              el diario del índice",
      "rueda, clic    mueven o eligen la ranura",
      "i a            con --escribir: inserta paso a paso (Espacio) o agrega al azar",
      "? F1           esta ayuda; q F10 Esc, salir",
      "",
      "Lee el índice cada segundo, con el cerrojo de escritura compartido, y",
      "muestra lo que cambió; solo escribe con --escribir. Una tecla cierra esto.",
  };
  return lines;
}

ScreenGrid renderExplorer(const Explorer& explorer) {
  ScreenGrid grid(explorer.rows(), explorer.columns());
  if (tooSmall(explorer)) {
    drawTooSmall(grid, explorer);
    return grid;
  }
  drawTopRow(grid, explorer);
  drawStateRows(grid, explorer);
  if (explorer.steps()) {
    drawStepsPane(grid, explorer);
  } else if (explorer.pane() == Pane::JOURNAL) {
    drawJournalPane(grid, explorer);
  } else if (explorer.nodeShown()) {
    drawNodePane(grid, explorer, nodeLayout(explorer));
    if (explorer.hexShown()) {
      drawHexPane(grid, explorer);
    }
  } else if (explorer.snapshot() != nullptr) {
    grid.put(panesTop(explorer), 0, "el índice está vacío: no tiene registros", LIT);
  }
  drawMessageRows(grid, explorer);
  drawKeyRow(grid, explorer);
  if (explorer.helpShown()) {
    drawHelp(grid);
    grid.cursorRow = grid.cursorColumn = -1;
  }
  return grid;
}

}  // namespace patentes
