// patentes-dibujar in process: the picture's structure, its fill colours,
// the large tree's strips and the Graphviz form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "index/node.h"
#include "index/tree_check.h"
#include "index/tree_levels.h"
#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"
#include "tools/command_line.h"
#include "tools/dibujar.h"

namespace patentes {
namespace {

using testing::Fixture;
using testing::fixtures;
using testing::insertAll;
using testing::internalNode;
using testing::leafOf;
using testing::levelsOf;
using testing::MemoryIndex;
using testing::plateKey;
using testing::plateKeys;
using testing::randomKeys;
using testing::runReading;
using testing::runSearch;
using testing::ToolRun;
using testing::twoLevelTree;
using testing::writeRecords;

// Occurrences of `needle` in `text`.
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The records that the picture names: the id of each box or listed line.
std::set<std::uint32_t> namedRecords(const std::string& svg) {
  std::set<std::uint32_t> named;
  const std::string id = "id=\"registro-";
  for (std::size_t at = svg.find(id); at != std::string::npos; at = svg.find(id, at + 1)) {
    const auto record = static_cast<std::uint32_t>(std::stoul(svg.substr(at + id.size())));
    // Named on the picture too, not only in its markup.
    EXPECT_NE(svg.find(">nº " + std::to_string(record) + "<", at), std::string::npos) << record;
    EXPECT_TRUE(named.insert(record).second) << "drawn twice: " << record;
  }
  return named;
}

std::set<std::uint32_t> reachedRecords(const TreeLevels& tree) {
  std::set<std::uint32_t> reached;
  for (const auto& level : tree.levels) {
    for (const LevelNode& node : level) {
      reached.insert(node.record);
    }
  }
  return reached;
}

// The colour of the fill bar of `record` in the picture.
std::string fillOf(const std::string& svg, std::uint32_t record) {
  const std::size_t group = svg.find("id=\"registro-" + std::to_string(record) + "\"");
  const std::size_t bar = svg.find("class=\"llenado\"", group);
  const std::size_t fill = svg.find("fill=\"", bar);
  if (group == std::string::npos || bar == std::string::npos || fill == std::string::npos ||
      bar > svg.find("</g>", group)) {
    return "none";
  }
  return svg.substr(fill + 6, 7);
}

// The width that the SVG declares.
unsigned long widthOf(const std::string& svg) {
  const std::size_t at = svg.find("width=\"", svg.find("<svg "));
  return std::stoul(svg.substr(at + 7));
}

// Each parent drawn as a box sits over its children drawn as boxes: its left
// edge between theirs.
void expectParentsOverTheirChildren(const std::string& svg, const TreeLevels& tree) {
  const auto left = [&](std::uint32_t record) -> long {
    const std::size_t box =
        svg.find("<g class=\"nodo\" id=\"registro-" + std::to_string(record) + "\"");
    if (box == std::string::npos) {
      return -1;
    }
    return std::stol(svg.substr(svg.find("<rect x=\"", box) + 9));
  };
  for (std::size_t level = 0; level + 1 < tree.levels.size(); ++level) {
    for (std::size_t i = 0; i < tree.levels[level].size(); ++i) {
      const long first = left(tree.levels[level + 1][tree.childrenBegin(level, i)].record);
      const long last = left(tree.levels[level + 1][tree.childrenEnd(level, i) - 1].record);
      if (first < 0) {
        continue;  // the children are listed under their parent
      }
      const long parent = left(tree.levels[level][i].record);
      EXPECT_LE(first, parent) << tree.levels[level][i].record;
      EXPECT_LE(parent, last) << tree.levels[level][i].record;
    }
  }
}

TEST(Picture, ASmallTreeIsDrawnWithEveryRecordNamedItsEdgesChainAndKeys) {
  for (const Fixture& fixture : fixtures()) {
    MemoryIndex index;
    fixture.build(index);
    const ToolRun run = runReading(runPictureTool, index, {"index"});
    ASSERT_EQ(run.code, EXIT_DONE) << run.err;
    const TreeCheck check = checkTree(index.file);
    const TreeLevels tree = levelsOf(index.file);
    EXPECT_EQ(namedRecords(run.out), reachedRecords(tree)) << fixture.name;
    expectParentsOverTheirChildren(run.out, tree);
    const std::size_t boxes = countOf(run.out, "<g class=\"nodo\"");
    const bool leavesBoxed = tree.levels.back().size() <= BOXED_LEVEL_NODES;
    EXPECT_EQ(countOf(run.out, "<g class=\"fila\""), check.records - boxes) << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"hijo\""), boxes - 1) << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"enlace\""), leavesBoxed ? check.leaves - 1 : 0)
        << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"cadena\""), leavesBoxed ? 0u : 1u) << fixture.name;
    EXPECT_EQ(countOf(run.out, "class=\"franja\""), 0u) << fixture.name;
    const std::size_t shownKeys = countOf(run.out, "class=\"clave\"");
    if (check.records <= KEYED_TREE_NODES) {
      EXPECT_EQ(shownKeys, check.keys + check.leaves - 1) << fixture.name;  // keys, separators
    } else {
      EXPECT_LE(shownKeys, 2 * boxes) << fixture.name;
    }
    EXPECT_EQ(run.out.find("<script"), std::string::npos);
    EXPECT_EQ(run.out.find("href"), std::string::npos);
  }
}

// A tree of 4,000 keys, grown by insertion to three levels: a narrow
// picture, every record named, the leaves listed under their parents.
TEST(Picture, TheDefaultPictureOfThreeLevelsIsNarrowAndNamesEveryRecord) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(4000, 11));
  const TreeLevels tree = levelsOf(index.file);
  ASSERT_EQ(tree.levels.size(), 3u);
  for (const char* option : {"", "--franjas"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> argv = {"index"};
    if (*option != '\0') {
      argv.push_back(option);
    }
    const ToolRun run = runReading(runPictureTool, index, argv);
    ASSERT_EQ(run.code, EXIT_DONE) << run.err;
    EXPECT_LE(widthOf(run.out), 2000u);
    EXPECT_EQ(namedRecords(run.out), reachedRecords(tree));
    EXPECT_EQ(countOf(run.out, "<g class=\"fila\""), tree.levels[2].size());
    EXPECT_EQ(countOf(run.out, "class=\"cadena\""), 1u);
  }
}

// A tree at the fill bounds: a root over `internals` internal nodes (records
// 1 up), each of 27 separators over 28 leaves of 28 keys (the records after
// them, chained in key order).
std::vector<Node> treeAtTheLeastFill(std::uint32_t internals) {
  const std::uint32_t perInternal = MIN_INTERNAL_KEYS + 1;
  const std::uint32_t leaves = internals * perInternal;
  const std::uint32_t firstLeaf = 1 + internals;
  const auto separator = [](std::uint32_t leaf) {
    return PlateKey::fromText(plateKey(leaf * 100));
  };
  std::vector<Node> nodes(firstLeaf + leaves);
  nodes[0] = internalNode(2, 1, {});
  for (std::uint32_t i = 0; i < internals; ++i) {
    if (i > 0) {
      ++nodes[0].count;
      nodes[0].keys[i] = separator(i * perInternal);
      nodes[0].ptrs[i] = static_cast<NodeAddress>(1 + i);
    }
    Node& internal = nodes[1 + i];
    internal = internalNode(1, static_cast<NodeAddress>(firstLeaf + i * perInternal), {});
    for (std::uint32_t k = 1; k < perInternal; ++k) {
      const std::uint32_t leaf = i * perInternal + k;
      ++internal.count;
      internal.keys[k] = separator(leaf);
      internal.ptrs[k] = static_cast<NodeAddress>(firstLeaf + leaf);
    }
  }
  for (std::uint32_t leaf = 0; leaf < leaves; ++leaf) {
    const auto next = static_cast<NodeAddress>(leaf + 1 < leaves ? firstLeaf + leaf + 1 : 0);
    nodes[firstLeaf + leaf] = leafOf(plateKeys(leaf * 100, MIN_LEAF_KEYS), next);
  }
  return nodes;
}

// A fill bar is in the sound colour from the least count of a node of its
// place up (27 separators in an internal node, 28 keys in a leaf, 1 in the
// root), and in the warning colour only below it: in a box, a listed line
// and a bar of a strip.
TEST(Picture, TheLeastFillOfItsPlaceIsTheColourOfASoundNode) {
  for (const std::uint32_t internals : {2u, static_cast<std::uint32_t>(BOXED_LEVEL_NODES + 1)}) {
    SCOPED_TRACE(internals);
    std::vector<Node> nodes = treeAtTheLeastFill(internals);
    MemoryIndex index;
    writeRecords(index, nodes);
    const ToolRun run = runReading(runPictureTool, index, {"index"});
    ASSERT_EQ(run.code, EXIT_DONE) << run.err;
    const std::set<std::uint32_t> named = namedRecords(run.out);
    EXPECT_EQ(named.size(), internals == 2 ? nodes.size() : 1 + internals);
    for (const std::uint32_t record : named) {
      EXPECT_EQ(fillOf(run.out, record), SOUND_FILL) << record;
    }
    EXPECT_EQ(run.out.find(SHORT_FILL), std::string::npos);

    // One key fewer in record 2 and in the second leaf, which the tool
    // refuses as faults.
    const std::uint32_t shortLeaf = 1 + internals + 1;
    nodes[2].count = MIN_INTERNAL_KEYS - 1;
    nodes[shortLeaf].count = MIN_LEAF_KEYS - 1;
    writeRecords(index, nodes);
    std::ostringstream out;
    drawSvg(index.file, levelsOf(index.file), "index", out);
    const std::string svg = out.str();
    EXPECT_EQ(fillOf(svg, 2), SHORT_FILL);
    EXPECT_EQ(fillOf(svg, 1), SOUND_FILL);
    if (internals == 2) {
      EXPECT_EQ(fillOf(svg, shortLeaf), SHORT_FILL);
    } else {
      EXPECT_NE(svg.find("class=\"franja\"", svg.find(std::string("fill=\"") + SHORT_FILL)),
                std::string::npos);
    }
    EXPECT_EQ(countOf(svg, std::string("fill=\"") + SHORT_FILL), 2u);
  }
}

// A tree of four levels: its top levels as boxes, the next as lists, the
// leaves as strips of bars, the whole still narrow.
TEST(Picture, ALargeTreeDrawsItsTopLevelsAsBoxesThenListsThenAStrip) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(150000, 5));
  CheckedIndex checked{index.file, {}, {}};
  ASSERT_TRUE(checkReadable(checked));
  const TreeLevels& tree = checked.tree;
  ASSERT_GT(tree.nodes(), WHOLE_TREE_NODES);
  ASSERT_EQ(tree.levels.size(), 4u);
  ASSERT_LE(tree.levels[1].size(), BOXED_LEVEL_NODES);
  ASSERT_GT(tree.levels[2].size(), BOXED_LEVEL_NODES);
  std::ostringstream out;
  drawSvg(index.file, tree, "index", out);
  const std::string svg = out.str();
  const std::size_t boxed = 1 + tree.levels[1].size();
  EXPECT_EQ(countOf(svg, "<g class=\"nodo\""), boxed);
  EXPECT_EQ(countOf(svg, "<g class=\"fila\""), tree.levels[2].size());
  EXPECT_EQ(countOf(svg, "class=\"hijo\""), boxed - 1);
  EXPECT_EQ(countOf(svg, "class=\"bajada\""), tree.levels[1].size());
  EXPECT_EQ(countOf(svg, "class=\"enlace\""), 0u);
  EXPECT_EQ(countOf(svg, "class=\"cadena\""), 1u);
  // Under each list, its leaves in bars of one leaf or a run of leaves.
  const std::size_t bars = countOf(svg, "class=\"franja\"");
  EXPECT_GT(bars, tree.levels[1].size());
  EXPECT_LE(bars, tree.levels[3].size());
  EXPECT_LE(widthOf(svg), 2000u);
  EXPECT_LT(svg.size(), 200'000u);
  expectParentsOverTheirChildren(svg, tree);

  std::ostringstream dot;
  EXPECT_FALSE(drawDot(index.file, tree, dot));
  EXPECT_EQ(dot.str(), "");
}

TEST(Picture, TheGraphvizFormHasEveryNodeEdgeAndLink) {
  MemoryIndex index;
  writeRecords(index, twoLevelTree());
  const ToolRun run = runReading(runPictureTool, index, {"index", "--dot"});
  EXPECT_EQ(run.code, EXIT_DONE);
  EXPECT_EQ(run.out.rfind("digraph indice {", 0), 0u);
  EXPECT_EQ(countOf(run.out, "[label="), 4u);
  EXPECT_EQ(countOf(run.out, "  r0 -> r"), 3u);
  EXPECT_NE(run.out.find("r1 -> r2 [style=dashed"), std::string::npos);
  EXPECT_NE(run.out.find("r2 -> r3 [style=dashed"), std::string::npos);
  EXPECT_EQ(countOf(run.out, "style=dashed"), 2u);
}

// Keys that are not plates make the index unsound for the tool; drawn all
// the same, they cannot break the document.
TEST(Picture, TextFromTheFileCannotBreakTheDocument) {
  MemoryIndex index;
  writeRecords(index, {leafOf({"A<&\">", "B\x01\xff"})});
  EXPECT_EQ(runReading(runPictureTool, index, {"index"}).code, EXIT_UNSOUND);
  std::ostringstream out;
  drawSvg(index.file, levelsOf(index.file), "index", out);
  EXPECT_NE(out.str().find(">A&lt;&amp;&quot;&gt;</text>"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(">B\\x01\\xff</text>"), std::string::npos) << out.str();
}

// One step of a search's path as the tools name it: the record, the slot.
using Step = std::pair<std::uint32_t, std::size_t>;

// The path that patentes-buscar names for each of `plates`, by plate.
std::map<std::string, std::vector<Step>> searchedPaths(MemoryIndex& index,
                                                       const std::vector<std::string>& plates) {
  std::vector<std::string> argv = {"index"};
  argv.insert(argv.end(), plates.begin(), plates.end());
  const ToolRun run = runSearch(index, argv, "");
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  std::map<std::string, std::vector<Step>> paths;
  std::istringstream lines(run.out);
  const std::regex step(R"( (\d+)\[(\d+)\])");
  for (std::string line; std::getline(lines, line);) {
    const std::string path = line.substr(line.find("camino:"));
    auto& steps = paths[line.substr(0, 6)];
    for (auto at = std::sregex_iterator(path.begin(), path.end(), step);
         at != std::sregex_iterator(); ++at) {
      steps.emplace_back(std::stoul((*at)[1]), std::stoul((*at)[2]));
    }
  }
  return paths;
}

// The steps that the picture lights, by plate, in the order drawn.
std::map<std::string, std::vector<Step>> litSteps(const std::string& svg) {
  std::map<std::string, std::vector<Step>> lit;
  const std::regex group(
      R"re(<g class="camino" data-clave="([^"]*)" data-registro="(\d+)" data-ranura="(\d+)">)re");
  for (auto at = std::sregex_iterator(svg.begin(), svg.end(), group); at != std::sregex_iterator();
       ++at) {
    lit[(*at)[1]].emplace_back(std::stoul((*at)[2]), std::stoul((*at)[3]));
  }
  return lit;
}

// What the lit end of `plate`, whose search took `steps`, must say: found
// at the leaf's slot, or the slot of the leaf where the plate would go,
// checked here against the leaf's keys.
std::string expectedEnd(IndexFile& file, const std::string& plate, const std::vector<Step>& steps,
                        bool found) {
  const auto [leaf, slot] = steps.back();
  if (found) {
    return plate + " encontrada en el registro " + std::to_string(leaf) + ", ranura " +
           std::to_string(slot);
  }
  Node node;
  file.seek(leaf);
  file.readNode(node);
  const PlateKey key = PlateKey::fromText(plate);
  std::size_t at = 1;
  while (at <= slotsInUse(node) && keyBelow(node.keys[at], key)) {
    ++at;
  }
  return plate + " no está; iría en el registro " + std::to_string(leaf) + ", ranura " +
         std::to_string(at);
}

// --camino on a three-level tree: the records and slots lit in the SVG, the
// strips and the Graphviz graph are those that patentes-buscar names for the
// same plates, each path ends in its own colour with what the search found.
TEST(PicturePath, EachOutputLightsThePathsTheSearchToolNames) {
  MemoryIndex index;
  const std::vector<std::string> keys = randomKeys(4000, 11);
  insertAll(index.file, keys);
  ASSERT_EQ(levelsOf(index.file).levels.size(), 3u);
  std::set<std::string> stored(keys.begin(), keys.end());
  std::string absent = "MMM500";
  while (stored.count(absent) > 0) {
    absent[5]++;
  }
  // Present, absent in the middle, below every key, above every key; the
  // first given in small letters as the search takes it.
  const std::vector<std::string> plates = {keys[1234], absent, "AAA000", "ZZZ999"};
  std::string lower = plates[0];
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const auto searched = searchedPaths(index, plates);
  ASSERT_EQ(searched.size(), plates.size());
  std::vector<std::string> ends;
  for (const std::string& plate : plates) {
    ASSERT_EQ(searched.at(plate).size(), 3u) << plate;
    ends.push_back(expectedEnd(index.file, plate, searched.at(plate), plate == plates[0]));
  }
  std::vector<std::string> camino = {"--camino", lower};
  for (std::size_t p = 1; p < plates.size(); ++p) {
    camino.insert(camino.end(), {"--camino", plates[p]});
  }
  for (const char* option : {"", "--franjas", "--dot"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> argv = {"index"};
    if (*option != '\0') {
      argv.push_back(option);
    }
    argv.insert(argv.end(), camino.begin(), camino.end());
    const ToolRun run = runReading(runPictureTool, index, argv);
    ASSERT_EQ(run.code, EXIT_DONE) << run.err;
    if (std::string(option) != "--dot") {
      EXPECT_EQ(litSteps(run.out), searched);
      for (std::size_t p = 0; p < plates.size(); ++p) {
        const std::string end = "fill=\"" + std::string(PATH_COLOURS[p]) +
                                "\" font-weight=\"bold\">" + ends[p] + "</text>";
        EXPECT_EQ(countOf(run.out, end), 1u) << end;
      }
      continue;
    }
    // The graph: every node and edge of a path lit, and no other; each path
    // ends in its note, joined to its leaf.
    std::set<std::uint32_t> nodes;
    std::set<Step> edges;
    for (const auto& [plate, steps] : searched) {
      for (std::size_t d = 0; d < steps.size(); ++d) {
        nodes.insert(steps[d].first);
        if (d > 0) {
          edges.emplace(steps[d - 1].first, steps[d].first);
        }
      }
    }
    std::set<std::uint32_t> litNodes;
    std::set<Step> litEdges;
    std::istringstream lines(run.out);
    const std::regex node(R"re(  r(\d+) \[label=.*", color="#[0-9a-f]{6}", penwidth=3\];)re");
    const std::regex edge(R"re(  r(\d+) -> r(\d+) \[color="#[0-9a-f]{6}", penwidth=3\];)re");
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_match(line, match, node)) {
        litNodes.insert(static_cast<std::uint32_t>(std::stoul(match[1])));
      } else if (std::regex_match(line, match, edge)) {
        litEdges.emplace(std::stoul(match[1]), std::stoul(match[2]));
      }
    }
    EXPECT_EQ(litNodes, nodes);
    EXPECT_EQ(litEdges, edges);
    EXPECT_EQ(countOf(run.out, "penwidth=3"), nodes.size() + edges.size());
    for (std::size_t p = 0; p < plates.size(); ++p) {
      const std::string colour = PATH_COLOURS[p];
      const std::string fin = "fin" + std::to_string(p);
      EXPECT_NE(run.out.find("  " + fin + " [shape=note, color=\"" + colour + "\", fontcolor=\"" +
                             colour + "\", label=\"" + ends[p] + "\"];\n  r" +
                             std::to_string(searched.at(plates[p]).back().first) + " -> " + fin +
                             " [style=dotted"),
                std::string::npos)
          << ends[p];
    }
  }
}

// Four levels, the leaves as strips: the least key's leaf is lit on the
// first bar of the strips, the greatest key's on the last; the listed level
// above lights one line of the lists each.
TEST(PicturePath, TheStripsLightTheBarOfTheLeafReached) {
  MemoryIndex index;
  std::vector<std::string> keys = randomKeys(150000, 5);
  insertAll(index.file, keys);
  ASSERT_EQ(levelsOf(index.file).levels.size(), 4u);
  std::sort(keys.begin(), keys.end());
  const auto searched = searchedPaths(index, {keys.front(), keys.back()});
  const ToolRun run = runReading(runPictureTool, index,
                                 {"index", "--camino", keys.front(), "--camino", keys.back()});
  ASSERT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_EQ(litSteps(run.out), searched);
  // The outline of each lit step, by plate: x and width, 2 units out.
  std::map<std::string, std::vector<std::pair<long, long>>> outlines;
  const std::regex group(
      R"re(<g class="camino" data-clave="([^"]*)"[^>]*><rect x="(-?\d+)" y="-?\d+" width="(\d+)")re");
  for (auto at = std::sregex_iterator(run.out.begin(), run.out.end(), group);
       at != std::sregex_iterator(); ++at) {
    outlines[(*at)[1]].emplace_back(std::stol((*at)[2]) + 2, std::stol((*at)[3]) - 4);
  }
  std::vector<std::pair<long, long>> bars;
  const std::regex bar(R"re(<rect class="franja" x="(\d+)" y="\d+" width="(\d+)")re");
  for (auto at = std::sregex_iterator(run.out.begin(), run.out.end(), bar);
       at != std::sregex_iterator(); ++at) {
    bars.emplace_back(std::stol((*at)[1]), std::stol((*at)[2]));
  }
  ASSERT_FALSE(bars.empty());
  ASSERT_EQ(outlines[keys.front()].size(), 4u);
  ASSERT_EQ(outlines[keys.back()].size(), 4u);
  EXPECT_EQ(outlines[keys.front()][3], bars.front());
  EXPECT_EQ(outlines[keys.back()][3], bars.back());
  // The listed level: the first line of the first list, the last of the last.
  const std::regex fondo(
      R"re(<rect class="fondo" x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)" fill="#f7f7f7")re");
  std::vector<std::smatch> lists;
  for (auto at = std::sregex_iterator(run.out.begin(), run.out.end(), fondo);
       at != std::sregex_iterator(); ++at) {
    lists.push_back(*at);
  }
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(outlines[keys.front()][2].first, std::stol(lists.front()[1]));
  EXPECT_EQ(outlines[keys.back()][2].first, std::stol(lists.back()[1]));
  const std::regex line(
      R"re(data-clave="([^"]*)" data-registro="\d+" data-ranura="\d+"><rect x="-?\d+" y="(\d+)")re");
  std::vector<long> tops;
  for (auto at = std::sregex_iterator(run.out.begin(), run.out.end(), line);
       at != std::sregex_iterator(); ++at) {
    tops.push_back(std::stol((*at)[2]) + 2);
  }
  ASSERT_EQ(tops.size(), 8u);
  EXPECT_EQ(tops[2], std::stol(lists.front()[2]) + 4);  // under the list's top pad
  EXPECT_EQ(tops[6], std::stol(lists.back()[2]) + std::stol(lists.back()[4]) - 4 - 11);
}

// Every leaf of the four-level tree lit, by its least key: each bar of the
// strips is lit by exactly the leaves whose fill it shows (its height is
// that of their keys over their room), every bar is lit, and the bars lit go
// left to right in key order.
TEST(PicturePath, EachLeafIsLitOnTheBarOfItsRun) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(150000, 5));
  const TreeLevels tree = levelsOf(index.file);
  ASSERT_EQ(tree.levels.size(), 4u);
  std::vector<std::string> argv = {"index"};
  std::map<std::uint32_t, unsigned> countOfLeaf;
  Node node;
  for (const LevelNode& leaf : tree.levels.back()) {
    countOfLeaf[leaf.record] = leaf.count;
    index.file.seek(leaf.record);
    index.file.readNode(node);
    argv.push_back("--camino");
    argv.push_back(std::string(node.keys[1].text()));
  }
  const ToolRun run = runReading(runPictureTool, index, argv);
  ASSERT_EQ(run.code, EXIT_DONE) << run.err;
  struct Bar {
    long height = 0;
    unsigned leaves = 0;
    unsigned keys = 0;
  };
  std::map<long, Bar> bars;  // by left edge
  const std::regex bar(R"re(<rect class="franja" x="(\d+)" y="\d+" width="\d+" height="(\d+)")re");
  for (auto at = std::sregex_iterator(run.out.begin(), run.out.end(), bar);
       at != std::sregex_iterator(); ++at) {
    bars[std::stol((*at)[1])].height = std::stol((*at)[2]);
  }
  const std::regex lit(
      R"re(<g class="camino" data-clave="[^"]*" data-registro="(\d+)" data-ranura="\d+"><rect x="(\d+)")re");
  std::vector<long> order;
  for (auto at = std::sregex_iterator(run.out.begin(), run.out.end(), lit);
       at != std::sregex_iterator(); ++at) {
    const auto leaf = countOfLeaf.find(static_cast<std::uint32_t>(std::stoul((*at)[1])));
    if (leaf == countOfLeaf.end()) {
      continue;  // a node above the leaves
    }
    const long x = std::stol((*at)[2]) + 2;
    ASSERT_EQ(bars.count(x), 1u) << x;
    ++bars[x].leaves;
    bars[x].keys += leaf->second;
    order.push_back(x);
  }
  EXPECT_EQ(order.size(), tree.levels.back().size());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  for (const auto& [x, drawn] : bars) {
    ASSERT_GE(drawn.leaves, 1u) << x;
    const double fill = static_cast<double>(drawn.keys) / (drawn.leaves * MAX_KEYS);
    EXPECT_EQ(drawn.height, static_cast<long>(40 * fill + 0.5)) << x;
  }
}

// Without --camino the picture holds nothing of a path; a text that is not
// a plate is refused before anything is drawn, escaped.
TEST(PicturePath, WithoutPathsNothingIsLitAndAWrongPlateIsRefused) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(4000, 11));
  for (const char* option : {"", "--franjas", "--dot"}) {
    std::vector<std::string> argv = {"index"};
    if (*option != '\0') {
      argv.push_back(option);
    }
    const ToolRun plain = runReading(runPictureTool, index, argv);
    EXPECT_EQ(plain.out.find("camino"), std::string::npos) << option;
    EXPECT_EQ(plain.out.find("shape=note"), std::string::npos) << option;
    EXPECT_EQ(plain.out.find("penwidth"), std::string::npos) << option;
    argv.insert(argv.end(), {"--camino", "ABC123", "--camino", "AB\x1b[2J"});
    const ToolRun wrong = runReading(runPictureTool, index, argv);
    EXPECT_EQ(wrong.code, EXIT_UNREADABLE) << option;
    EXPECT_EQ(wrong.out, "") << option;
    EXPECT_EQ(wrong.err,
              "patentes-dibujar: --camino: \"AB\\x1b[2J\" no es una patente (tres letras "
              "mayúsculas y tres cifras, como ABC123)\nPruebe 'patentes-dibujar --help' para más "
              "información.\n")
        << option;
  }
}

}  // namespace
}  // namespace patentes
