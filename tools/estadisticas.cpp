/*
 * Measures how full each level of an index is and prints the figures as a Spanish table or as one
 * JSON object. The tool's callback passes the index's shape and levels to measureStatistics, which
 * fills an IndexStatistics, and one of the two writers prints it. Only the per-level figures and
 * the file's own counts are stored; the totals are worked out from the levels when asked for.
 * These totals rely on the levels running from the root down, so that the last one holds the
 * leaves. The writers take their bins and decimals from the same helpers, which keeps both outputs
 * in agreement.
 */
#include "tools/estadisticas.h"
#include "tools/command_line.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "console/real_format.h"
#include "index/node.h"
#include "tools/json_text.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

constexpr int FILL_DECIMALS = 5;

// Climbs while the next bin's least count is still reached. A count of 30 passes 28 but not 35, so
// it lands in bin 1; anything under 28 stays in bin 0. The test on bin + 1 comes first and keeps
// the index inside FILL_BIN_LEAST.
std::size_t binOf(std::uint32_t count) {
  std::size_t bin = 0;
  while (bin + 1 < FILL_BINS && count >= FILL_BIN_LEAST[bin + 1]) {
    ++bin;
  }
  return bin;
}

// A bin ends one below the next bin's least count, and the last ends at a full node: bin 1 gives
// 35 - 1 = 34, bin 4 gives MAX_KEYS.
std::uint32_t binGreatest(std::size_t bin) {
  return bin + 1 < FILL_BINS ? FILL_BIN_LEAST[bin + 1] - 1u : static_cast<std::uint32_t>(MAX_KEYS);
}

std::string binLabel(std::size_t bin) {
  return std::to_string(FILL_BIN_LEAST[bin]) + "-" + std::to_string(binGreatest(bin));
}

LevelStatistics measureLevel(const LevelList& nodes, std::uint32_t level) {
  LevelStatistics statistics;
  statistics.level = level;
  statistics.nodes = static_cast<std::uint32_t>(nodes.size());
  // Starts at the highest count a node can have, so that the first node's count replaces it;
  // starting at the field's default of 0 would leave the minimum at 0.
  statistics.leastCount = MAX_KEYS;
  for (const LevelNode& node : nodes) {
    statistics.keys += node.count;
    statistics.leastCount = std::min<std::uint32_t>(statistics.leastCount, node.count);
    statistics.greatestCount = std::max<std::uint32_t>(statistics.greatestCount, node.count);
    ++statistics.histogram[binOf(node.count)];
  }
  return statistics;
}

std::string fill(double value) {
  return formatReal(value, 0, FILL_DECIMALS);
}

// Right-aligns `text` in `width` columns.
std::string column(const std::string& text, std::size_t width) {
  // Width is counted in bytes, so this lines up ASCII text only, which is what the table passes.
  // Longer text is returned whole: the row shifts, but no digit is lost.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

double LevelStatistics::meanFill() const {
  // This is the fill of the level taken as a whole: two nodes with 28 and 56 keys give 84 / 112 =
  // 0.75. The product is formed in double, so it cannot wrap as a 32-bit one could.
  return nodes == 0 ? 0.0 : static_cast<double>(keys) / (static_cast<double>(nodes) * MAX_KEYS);
}
double LevelStatistics::leastFill() const {
  return static_cast<double>(leastCount) / MAX_KEYS;
}
double LevelStatistics::greatestFill() const {
  return static_cast<double>(greatestCount) / MAX_KEYS;
}

std::uint32_t IndexStatistics::nodes() const {
  std::uint32_t total = 0;
  for (const auto& level : levels) {
    total += level.nodes;
  }
  return total;
}

std::uint32_t IndexStatistics::leaves() const {
  // The last level is the leaves even when the root is the only node; an index without levels has
  // none.
  return levels.empty() ? 0 : levels.back().nodes;
}

std::uint64_t IndexStatistics::keys() const {
  return levels.empty() ? 0 : levels.back().keys;
}

std::uint64_t IndexStatistics::separators() const {
  std::uint64_t total = 0;
  // Stops before the last level, the leaves. Writing i + 1 < size rather than i < size - 1 matters
  // when there are no levels, as the unsigned subtraction would wrap.
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    total += levels[i].keys;
  }
  return total;
}

long double IndexStatistics::density() const {
  if (records == 0) {
    return 0;
  }
  // Records are widened to 64 bits before multiplying. With 100 records and 4200 entries the
  // result is 4200 / 5600 = 0.75.
  return static_cast<long double>(entries) /
         static_cast<long double>(std::uint64_t{records} * MAX_KEYS);
}

IndexStatistics measureStatistics(const TreeShape& shape, const TreeLevels& tree) {
  IndexStatistics statistics;
  statistics.records = shape.fileRecords();
  statistics.bytes = std::uint64_t{statistics.records} * NODE_SIZE;
  for (std::size_t i = 0; i < tree.levels.size(); ++i) {
    // Levels are stored root first but numbered from the leaves: of three levels, position 0 gets
    // number 2 and position 2 gets number 0.
    const auto level = static_cast<std::uint32_t>(tree.levels.size() - 1 - i);
    statistics.levels.push_back(measureLevel(tree.levels[i], level));
  }
  // The records that no node reaches count in the fill of the file, as the
  // report counts them: the entries are those of every record.
  statistics.entries = shape.entries();
  statistics.unreached = tree.unreached;
  return statistics;
}

void writeStatisticsTable(const IndexStatistics& statistics, const std::string& name,
                          std::ostream& out) {
  out << "ESTADÍSTICAS DEL ÍNDICE " << escapedText(name) << "\n\n";
  if (statistics.records == 0) {
    out << "El índice está vacío: no tiene registros.\n";
    return;
  }
  // The literal headings follow the column widths used for the rows below: 5, 7, 9 and three more
  // of 9, one space, then 7 for each bin. Change a width in both places.
  out << std::string(25, ' ') << "llenado" << std::string(22, ' ') << "nodos por claves en uso\n"
      << "nivel  nodos   claves    medio   mínimo   máximo ";
  for (std::size_t bin = 0; bin < FILL_BINS; ++bin) {
    out << column(binLabel(bin), 7);
  }
  out << '\n';
  for (const LevelStatistics& level : statistics.levels) {
    out << column(std::to_string(level.level), 5) << column(std::to_string(level.nodes), 7)
        << column(std::to_string(level.keys), 9) << column(fill(level.meanFill()), 9)
        << column(fill(level.leastFill()), 9) << column(fill(level.greatestFill()), 9) << ' ';
    for (const std::uint32_t nodes : level.histogram) {
      out << column(std::to_string(nodes), 7);
    }
    out << '\n';
  }
  out << "\nNiveles: " << statistics.levels.size() << '\n'
      << "Nodos alcanzados: " << statistics.nodes() << '\n'
      << "Hojas: " << statistics.leaves() << '\n'
      << "Claves: " << statistics.keys() << '\n'
      << "Separadores: " << statistics.separators() << '\n'
      << "Densidad: " << formatReal(statistics.density(), 0, FILL_DECIMALS) << '\n'
      << "Registros que ningún nodo alcanza: " << statistics.unreached.size();
  // Names at most ten records so the line stays short; with twelve, the list ends in ", ...)".
  // With none, no parenthesis is opened or closed.
  const std::size_t shown = std::min<std::size_t>(statistics.unreached.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    out << (i == 0 ? " (" : ", ") << statistics.unreached[i];
  }
  if (shown > 0) {
    out << (shown < statistics.unreached.size() ? ", ...)" : ")");
  }
  out << '\n'
      << "Tamaño del archivo: " << statistics.bytes << " bytes, " << statistics.records
      << " registros\n";
}

void writeStatisticsJson(const IndexStatistics& statistics, const std::string& name,
                         std::ostream& out) {
  // Each key is followed at once by its value, and each begin call needs its matching end, in
  // nesting order.
  JsonWriter json(out);
  json.beginDocument(name);
  json.key("bytes").number(statistics.bytes);
  json.key("registros").number(statistics.records);
  json.key("niveles").beginArray();
  for (const LevelStatistics& level : statistics.levels) {
    json.beginObject();
    json.key("nivel").number(level.level);
    json.key("nodos").number(level.nodes);
    json.key("claves").number(level.keys);
    json.key("llenado_medio").decimal(fill(level.meanFill()));
    json.key("llenado_minimo").decimal(fill(level.leastFill()));
    json.key("llenado_maximo").decimal(fill(level.greatestFill()));
    json.key("histograma").beginArray();
    for (std::size_t bin = 0; bin < FILL_BINS; ++bin) {
      json.beginObject();
      json.key("desde").number(FILL_BIN_LEAST[bin]);
      json.key("hasta").number(binGreatest(bin));
      json.key("nodos").number(level.histogram[bin]);
      json.endObject();
    }
    json.endArray().endObject();
  }
  json.endArray();
  json.key("nodos").number(statistics.nodes());
  json.key("hojas").number(statistics.leaves());
  json.key("claves").number(statistics.keys());
  json.key("separadores").number(statistics.separators());
  json.key("entradas").number(statistics.entries);
  json.key("densidad").decimal(formatReal(statistics.density(), 0, FILL_DECIMALS));
  json.key("no_alcanzados").beginArray();
  // Unlike the table, this lists every unreached record, however many there are.
  for (const std::uint32_t record : statistics.unreached) {
    json.number(record);
  }
  json.endArray();
  json.endDocument();
}

int runStatisticsTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                      std::ostream& err) {
  static const ToolInfo tool{
      "patentes-estadisticas",
      "ARCHIVO [--json]",
      "Muestra, nivel por nivel desde la raíz, los nodos, las claves (separadores en los\n"
      "niveles internos), el llenado (claves en uso sobre 56: medio, mínimo y máximo) y\n"
      "cuántos nodos tienen cada cantidad de claves; luego los totales, los registros que\n"
      "ningún nodo alcanza y el tamaño del archivo.\n"
      "  --json  lo mismo como un objeto JSON en una línea\n"
      "Solo lee el archivo. Sale con 0 al terminar, 1 si el índice no es correcto y 2 si\n"
      "no se puede leer o la línea de órdenes es incorrecta.\n",
      {"--json"}};
  // The callback captures nothing: the arguments, the index and the output stream all reach it as
  // parameters from runReadingTool, and the value it returns is its exit code.
  return runReadingTool(
      tool, argv, io, out, err,
      [](const ToolArguments& arguments, CheckedIndex& index, std::ostream& output, std::ostream&) {
        const IndexStatistics statistics = measureStatistics(index.shape, index.tree);
        if (arguments.has("--json")) {
          writeStatisticsJson(statistics, arguments.file, output);
        } else {
          writeStatisticsTable(statistics, arguments.file, output);
        }
        return EXIT_DONE;
      });
}

}  // namespace patentes
