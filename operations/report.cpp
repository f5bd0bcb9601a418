#include "operations/report.h"

#include "console/cp1252.h"
#include "index/descent.h"
#include "index/node.h"
#include "operations/pause.h"

namespace patentes {

namespace {

constexpr auto TITLE = cp1252("REPORTE SOBRE EL ÍNDICE");
constexpr auto LEVELS_LABEL = cp1252("Niveles: ");
constexpr auto RECORDS_LABEL = cp1252("Cantidad de nodos: ");
constexpr auto DENSITY_LABEL = cp1252("Densidad: ");
constexpr auto LEAVES_LABEL = cp1252("Hojas: ");
constexpr auto KEYS_LABEL = cp1252("Cantidad de claves: ");

constexpr int DENSITY_WIDTH = 8;
constexpr int DENSITY_DECIMALS = 5;

void writeFigure(Console& console, std::string_view label, std::uint32_t value) {
  console.writeText(label);
  console.writeInt(value);
  console.newLine();
  console.newLine();
}

void writeRecordFigures(Console& console, const RecordFigures& figures) {
  console.writeText(TITLE);
  console.newLine();
  console.newLine();
  writeFigure(console, LEVELS_LABEL, figures.levels);
  writeFigure(console, RECORDS_LABEL, figures.records);
  console.writeText(DENSITY_LABEL);
  console.writeReal(figures.density(), DENSITY_WIDTH, DENSITY_DECIMALS);
  console.newLine();
}

void writeChainFigures(Console& console, const ChainFigures& figures) {
  console.newLine();
  writeFigure(console, LEAVES_LABEL, figures.leaves);
  writeFigure(console, KEYS_LABEL, figures.keys);
}

}  // namespace

long double RecordFigures::density() const {
  const auto capacity = static_cast<long double>(std::uint64_t{records} * MAX_KEYS);
  return static_cast<long double>(entries) / capacity;
}

RecordFigures measureRecords(IndexFile& file) {
  RecordFigures figures;
  figures.records = file.size();
  file.open();
  // Only the level and the count of each record are needed: read raw, not
  // decoded.
  NodeRecord bytes;
  file.readRecordAt(0, bytes);
  figures.entries = NodeView(bytes).count();
  figures.levels = NodeView(bytes).level() + 1u;
  // The whole records after the root, each once; then, if a partial record
  // is left at the end, its read fails as it must. The file's length is asked
  // once, not before every record.
  for (std::uint32_t record = 1; record < figures.records; ++record) {
    file.readRecordAt(record, bytes);
    figures.entries += NodeView(bytes).count();
  }
  if (!file.atEnd()) {
    file.readRecordAt(figures.records, bytes);
  }
  return figures;
}

ChainFigures measureChain(IndexFile& file) {
  const std::uint32_t records = file.size();
  file.open();
  LeafWalk walk(file, records);
  ChainFigures figures;
  do {
    figures.keys += walk.leaf().count();
  } while (walk.next());
  figures.leaves = walk.leaves();
  return figures;
}

IndexFigures measureIndex(IndexFile& file) {
  IndexFigures figures;
  figures.records = measureRecords(file);
  figures.chain = measureChain(file);
  return figures;
}

void reportIndex(IndexFile& file, Console& console) {
  console.clearScreen();
  if (file.isEmpty()) {
    file.seek(0);
    showEmptyIndex(console, TITLE);
    return;
  }
  writeRecordFigures(console, measureRecords(file));
  writeChainFigures(console, measureChain(file));
  waitForEnter(console);
}

}  // namespace patentes
