/*
 * Turns one pass over the index into figures about its tree and shows them. readReportShape loads
 * the links and counts of the records into a TreeShape, and both measuring functions then work on
 * that shape without going back to the file. They rely on its check that record 0 exists, because
 * each starts from there.
 */
#include "operations/report.h"

#include "console/cp1252.h"
#include "index/node.h"
#include "index/tree_shape.h"
#include "operations/pause.h"
#include "runtime/run_error.h"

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

// The density line ends with a single line end, so the one written first here makes the empty line
// between the two parts.
void writeChainFigures(Console& console, const ChainFigures& figures) {
  console.newLine();
  writeFigure(console, LEAVES_LABEL, figures.leaves);
  writeFigure(console, KEYS_LABEL, figures.keys);
}

}  // namespace

long double RecordFigures::density() const {
  // Widening records first forms the product in 64 bits, so a large file cannot wrap it.
  const auto capacity = static_cast<long double>(std::uint64_t{records} * MAX_KEYS);
  return static_cast<long double>(entries) / capacity;
}

TreeShape readReportShape(IndexFile& file) {
  TreeShape shape = readTreeShape(file, ShapeDetail::LINKS);
  // Record 0 missing (the file cut short since it was found not empty), or a
  // partial record at the end: 100, as reading that record would.
  if (shape.fileRecords() == 0 || !shape.wholeRecords()) {
    fail(ERROR_READ_SHORT);
  }
  return shape;
}

RecordFigures measureRecords(const TreeShape& shape) {
  RecordFigures figures;
  figures.records = shape.fileRecords();
  // Leaves have level 0, so a root that is itself a leaf gives 1 level and a root of level 2 gives
  // 3.
  figures.levels = shape.links(0).level + 1u;
  figures.entries = static_cast<std::uint32_t>(shape.entries());
  return figures;
}

ChainFigures measureChain(const TreeShape& shape) {
  // Every link is a record number below 65,536, so the shape holds every
  // record that a link can name within the file.
  const std::uint32_t records = shape.fileRecords();
  const auto follow = [&](std::uint32_t record) {
    if (record >= records) {
      fail(ERROR_READ_SHORT);  // past the end, as reading it would
    }
    return shape.links(record);
  };
  std::uint32_t at = 0;
  RecordLinks node = shape.links(0);
  while (node.level != 0) {
    const std::uint8_t level = node.level;
    at = node.link;
    node = follow(at);
    // Demanding a drop of exactly one also ends the descent: below a level 2 node only level 1
    // passes, and another level 2 node gives 3 and fails.
    if (node.level + 1u != level) {
      fail(ERROR_CORRUPT_INDEX);
    }
  }
  ChainFigures figures;
  figures.leaves = 1;
  figures.keys = node.count;
  // A link of 0 ends the chain. When the root is the only leaf, the loop is skipped and lastLeaf
  // stays 0.
  while (node.link != 0) {
    at = node.link;
    node = follow(at);
    // The count bounds the walk: with 3 records, a fourth leaf fails here instead of looping
    // forever.
    if (++figures.leaves > records) {
      fail(ERROR_CORRUPT_INDEX);  // the chain passes some leaf twice
    }
    figures.keys += node.count;
  }
  figures.lastLeaf = at;
  return figures;
}

IndexFigures measureIndex(IndexFile& file) {
  const TreeShape shape = readReportShape(file);
  return {measureRecords(shape), measureChain(shape)};
}

void reportIndex(IndexFile& file, Console& console) {
  console.clearScreen();
  if (file.isEmpty()) {
    file.seek(0);
    showEmptyIndex(console, TITLE);
    return;
  }
  const TreeShape shape = readReportShape(file);
  writeRecordFigures(console, measureRecords(shape));
  const ChainFigures chain = measureChain(shape);
  // The walk happens in memory and moves no file position, so it is set explicitly here, and only
  // after the chain has proved sound.
  file.seek(chain.lastLeaf + 1);
  writeChainFigures(console, chain);
  waitForEnter(console);
}

}  // namespace patentes
