// patentes-estadisticas in process: the statistics against the report, the
// table, the JSON and the records that no node reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/real_format.h"
#include "index/node.h"
#include "operations/report.h"
#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"
#include "tools/command_line.h"
#include "tools/estadisticas.h"

namespace patentes {
namespace {

using testing::Fixture;
using testing::fixtures;
using testing::leafOf;
using testing::MemoryIndex;
using testing::plateKeys;
using testing::runReading;
using testing::ToolRun;
using testing::twoLevelTree;
using testing::writeRecords;

TEST(Statistics, AgreeWithTheReportOnEveryFixture) {
  for (const Fixture& fixture : fixtures()) {
    MemoryIndex index;
    fixture.build(index);
    // The report is the reference here: it measures the same file by its own call, so the two sets
    // of figures can be held against each other.
    const IndexFigures report = measureIndex(index.file);
    // checkReadable has to run before measureStatistics, because it fills in the shape and tree
    // that the statistics are taken from. The ASSERT ends the whole test at the first unreadable
    // fixture, so the remaining fixtures are not tried.
    CheckedIndex checked{index.file, {}, {}};
    ASSERT_TRUE(checkReadable(checked)) << fixture.name;
    const IndexStatistics statistics = measureStatistics(checked.shape, checked.tree);

    EXPECT_EQ(statistics.levels.size(), report.records.levels) << fixture.name;
    EXPECT_EQ(statistics.records, report.records.records) << fixture.name;
    // Nodes reached equal records in the file only because no fixture leaves a record unreached;
    // the last test has 5 records and 4 nodes.
    EXPECT_EQ(statistics.nodes(), report.records.records) << fixture.name;
    EXPECT_EQ(statistics.entries, report.records.entries) << fixture.name;
    // Compared as printed, to five decimals, so a difference in the last bits of a double does not
    // count.
    EXPECT_EQ(formatReal(statistics.density(), 8, 5), formatReal(report.records.density(), 8, 5))
        << fixture.name;
    EXPECT_EQ(statistics.leaves(), report.chain.leaves) << fixture.name;
    EXPECT_EQ(statistics.keys(), report.chain.keys) << fixture.name;
    // Each leaf but the first has its least key as a separator above it.
    EXPECT_EQ(statistics.separators(), statistics.leaves() - 1u) << fixture.name;
    for (const LevelStatistics& level : statistics.levels) {
      // The bins must cover the node counts without gap or overlap, so that they add up to the
      // level's nodes: three leaves of 28 keys give 0+3+0+0+0 = 3.
      std::uint32_t binned = 0;
      for (std::size_t bin = 0; bin < FILL_BINS; ++bin) {
        binned += level.histogram[bin];
      }
      EXPECT_EQ(binned, level.nodes) << fixture.name << " level " << level.level;
      EXPECT_LE(level.leastFill(), level.meanFill());
      EXPECT_LE(level.meanFill(), level.greatestFill());
    }
    // Levels are listed from the root down to the leaves. back() and front() need at least one
    // level, so an empty index cannot be among the fixtures.
    EXPECT_EQ(statistics.levels.back().level, 0u);
    EXPECT_EQ(statistics.levels.front().nodes, 1u);
  }
}

TEST(Statistics, PrintEachLevelsFiguresAndTheTotals) {
  MemoryIndex index;
  writeRecords(index, twoLevelTree());
  const ToolRun run = runReading(runStatisticsTool, index, {"index"});
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole text is compared, so column widths count too. The root's fill is 2/56 = 0.03571, a
  // leaf's 28/56 = 0.5, and the density (84+2)/(4*56) = 0.38393.
  EXPECT_EQ(run.out,
            "ESTADÍSTICAS DEL ÍNDICE index\n\n"
            "                         llenado                      nodos por claves en uso\n"
            "nivel  nodos   claves    medio   mínimo   máximo    1-27  28-34  35-41  42-48  49-56\n"
            "    1      1        2  0.03571  0.03571  0.03571       1      0      0      0      0\n"
            "    0      3       84  0.50000  0.50000  0.50000       0      3      0      0      0\n"
            "\n"
            "Niveles: 2\n"
            "Nodos alcanzados: 4\n"
            "Hojas: 3\n"
            "Claves: 84\n"
            "Separadores: 2\n"
            "Densidad: 0.38393\n"
            "Registros que ningún nodo alcanza: 0\n"
            "Tamaño del archivo: 2048 bytes, 4 registros\n");

  const ToolRun json = runReading(runStatisticsTool, index, {"index", "--json"});
  EXPECT_EQ(json.code, EXIT_DONE);
  EXPECT_NE(json.out.find("\"niveles\":[{\"nivel\":1,\"nodos\":1,\"claves\":2,"), std::string::npos)
      << json.out;
  // The closing brace and newline pin the end of the document; the list of unreached records is
  // written even when empty.
  EXPECT_NE(json.out.find(",\"hojas\":3,\"claves\":84,\"separadores\":2,\"entradas\":86,"
                          "\"densidad\":0.38393,\"no_alcanzados\":[]}\n"),
            std::string::npos)
      << json.out;
}

TEST(Statistics, NameTheRecordsThatNoNodeReachesAndCountThemInTheDensity) {
  MemoryIndex index;
  std::vector<Node> nodes = twoLevelTree();
  // The tree takes records 0 to 3, so this leaf becomes record 4, which no pointer names.
  nodes.push_back(leafOf(plateKeys(300, 40)));  // appended by a split that was stopped
  writeRecords(index, nodes);
  const ToolRun run = runReading(runStatisticsTool, index, {"index"});
  // An unreached record is reported, but does not make the tool fail.
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_NE(run.out.find("Registros que ningún nodo alcanza: 1 (4)\n"), std::string::npos);
  EXPECT_NE(run.out.find("Nodos alcanzados: 4\n"), std::string::npos);
  // 126 entries over 5 records of 56 slots, as the report counts them.
  EXPECT_NE(run.out.find("Densidad: 0.45000\n"), std::string::npos) << run.out;
  // Width 0 leaves no padding, so the text can be compared whole.
  EXPECT_EQ(formatReal(measureIndex(index.file).records.density(), 0, 5), "0.45000");
}

}  // namespace
}  // namespace patentes
