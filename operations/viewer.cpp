#include "operations/viewer.h"

#include <cstdint>

#include "console/cp1252.h"
#include "operations/pause.h"

namespace patentes {

namespace {

constexpr auto TITLE = cp1252("VISUALIZACIÓN DE ÁRBOLES");
constexpr auto ADDRESS_LABEL = cp1252("Número de Nodo: ");
constexpr auto LEVEL_LABEL = cp1252("Nivel: ");
constexpr auto COUNT_LABEL = cp1252("Cantidad de entradas: ");
constexpr auto NEXT_PROMPT =
    cp1252("Ingrese la dirección del próximo nodo a visualizar o 10000 para terminar: ");

// Entries shown on one line.
constexpr std::size_t ENTRIES_PER_LINE = 4;

void writePointer(Console& console, std::uint16_t pointer) {
  console.writeChar('(');
  console.writeInt(pointer);
  console.writeChar(')');
}

// Writes the entries four to a line, each key between the pointers that
// flank it; the pointer that ends a full line starts the next one again.
void writeEntries(Console& console, const Node& node) {
  const std::size_t shown = slotsInUse(node);
  for (std::size_t i = 1; i <= shown; ++i) {
    if (i % ENTRIES_PER_LINE == 1) {
      writePointer(console, node.ptrs[i - 1]);
    }
    console.writeChar(' ');
    console.writeText(node.keys[i].text());
    console.writeChar(' ');
    writePointer(console, node.ptrs[i]);
    if (i % ENTRIES_PER_LINE == 0) {
      console.newLine();
    }
  }
}

// Writes the lines above the record's content.
void writeHeading(Console& console, NodeAddress address) {
  console.clearScreen();
  console.writeText(TITLE);
  console.newLine();
  console.newLine();
  console.writeText(ADDRESS_LABEL);
  console.writeInt(address);
  console.newLine();
}

// Writes the record's level, count and entries, then the prompt.
void writeContent(Console& console, const Node& node) {
  console.newLine();
  console.writeText(LEVEL_LABEL);
  console.writeInt(node.level);
  console.newLine();
  console.newLine();
  console.writeText(COUNT_LABEL);
  console.writeInt(node.count);
  console.newLine();
  console.newLine();
  writeEntries(console, node);
  console.newLine();
  console.newLine();
  console.writeText(NEXT_PROMPT);
}

}  // namespace

void viewNodes(IndexFile& file, Console& console) {
  if (file.isEmpty()) {
    console.clearScreen();
    file.seek(0);
    showEmptyIndex(console, TITLE);
    return;
  }
  NodeAddress address = 0;
  Node node;
  do {
    writeHeading(console, address);
    file.readNodeAt(address, node);
    writeContent(console, node);
    address = static_cast<NodeAddress>(console.readInt());
    console.skipLine();
  } while (address < file.size());
}

}  // namespace patentes
