#include "operations/generate.h"

#include <cstdint>

#include "console/cp1252.h"
#include "index/insert.h"
#include "index/node.h"
#include "operations/pause.h"

namespace patentes {

namespace {

constexpr auto TITLE = cp1252("GENERACIÓN DE OPERACIONES");
constexpr auto COUNT_PROMPT = cp1252("Cantidad de patentes a incorporar: ");
constexpr auto FULL_MESSAGE = cp1252("El índice está lleno: no admite más nodos.");
constexpr auto ADDED_LABEL = cp1252("Patentes incorporadas: ");

constexpr std::uint16_t LETTERS = 26;
constexpr std::uint16_t DIGITS = 10;
constexpr std::uint16_t DATA_REFS = 65535;

// Writes a one-key leaf root at the current position, record 0 of an empty
// file.
void writeFirstRoot(IndexFile& file, Random& random) {
  Node root;
  root.level = 0;
  root.count = 1;
  root.keys[1] = makePlateKey(random);
  root.ptrs[0] = 0;
  root.ptrs[1] = random.randomBelow(DATA_REFS);
  file.writeNode(root);
}

void reportFull(Console& console, std::int32_t added) {
  console.newLine();
  console.writeText(FULL_MESSAGE);
  console.newLine();
  console.writeText(ADDED_LABEL);
  console.writeInt(added);
  console.newLine();
  console.newLine();
  waitForEnter(console);
}

}  // namespace

PlateKey makePlateKey(Random& random) {
  PlateKey key;
  key.length = PLATE_KEY_LENGTH;
  for (std::size_t i = 0; i < 3; ++i) {
    key.chars[i] = static_cast<std::uint8_t>('A' + random.randomBelow(LETTERS));
  }
  for (std::size_t i = 3; i < PLATE_KEY_LENGTH; ++i) {
    key.chars[i] = static_cast<std::uint8_t>('0' + random.randomBelow(DIGITS));
  }
  return key;
}

void generateOperations(IndexFile& file, Console& console, Random& random, const Clock& clock) {
  console.clearScreen();
  console.writeText(TITLE);
  console.newLine();
  console.newLine();
  console.writeText(COUNT_PROMPT);
  const std::int32_t requested = console.readInt();
  console.skipLine();

  random.seedFromClock(clock);
  std::int32_t added = 0;
  if (file.size() == 0) {
    writeFirstRoot(file, random);
    added = 1;
  }
  while (added < requested) {
    const PlateKey key = makePlateKey(random);
    const auto ref = static_cast<DataRef>(random.randomBelow(DATA_REFS) + 1);
    const InsertResult result = insertKey(key.text(), ref, file);
    if (result == INSERT_FULL) {
      reportFull(console, added);
      return;
    }
    if (result == INSERT_DONE) {
      ++added;
    }
  }
}

}  // namespace patentes
