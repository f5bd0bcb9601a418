// The explorer's insertion step by step (tools/explorer/index_writer.h): the
// steps that the program's own insertion tells, one a screen, for each kind
// of node it meets; the file after each commit byte for byte what insertKey
// of the same pair leaves, and as before after a drop; `a` as G.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/insert.h"
#include "index/tree_check.h"
#include "operations/generate.h"
#include "tests/support/explorer_fixtures.h"
#include "tests/support/program_fixtures.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/index_writer.h"

namespace patentes {
namespace {

using testing::leafOf;
using testing::plateKey;
using testing::plateKeys;

std::vector<Node> fullLeafRoot() {
  return {leafOf(plateKeys(10, MAX_KEYS, 10))};
}

// Full nodes of the keys 2, 4, 6, ... (in plateKey numbering).
std::vector<Node> fullNodes(std::uint32_t keys) {
  return testing::buildTree(
      keys, [](std::uint32_t i) { return plateKey(i * 2 + 2); }, MAX_KEYS, MAX_KEYS);
}

// A two-level tree whose leaves are full: a leaf split under a root with room.
std::vector<Node> fullLeavesUnderRoot() {
  return fullNodes(MAX_KEYS * 3);
}

// The titles of the steps, one a screen.
std::vector<std::string> titles(const InsertionSteps& steps) {
  std::vector<std::string> out;
  for (const InsertionStep& step : steps.steps) {
    out.push_back(step.title);
  }
  return out;
}

struct Inserted {
  InsertionSteps steps;
  std::vector<Node> before;
  std::vector<Node> after;
};

// Inserts `plate` into `tree` through an IndexWriter and commits, then checks
// that the file is byte for byte what insertKey of the same pair leaves on a
// copy, and a sound tree.
Inserted insertThroughWriter(const std::vector<Node>& tree, const std::string& plate) {
  testing::ProgramFixture program;
  testing::writeRecords(program.index, tree);
  program.random.fixSeed(5);
  IndexWriter writer(program.index.file, program.random, program.clock);
  Inserted out{writer.start(plate), tree, {}};
  EXPECT_EQ(writer.pending(), out.steps.result == INSERT_DONE);
  EXPECT_TRUE(program.index.bytes() == testing::recordBytes(tree)) << "written before the commit";
  if (writer.pending()) {
    writer.commit();
  }
  testing::MemoryIndex plain;
  testing::writeRecords(plain, tree);
  insertKey(plate, out.steps.ref, plain.file);
  EXPECT_TRUE(program.index.bytes() == plain.bytes()) << "not what insertKey leaves";
  const TreeCheck check = checkTree(program.index.file);
  EXPECT_TRUE(check.sound()) << (check.sound() ? "" : check.violations.front().message);
  out.after = testing::readRecords(program.index);
  return out;
}

TEST(InsertionSteps, ALeafWithRoomTakesThePairInPlace) {
  const Inserted run = insertThroughWriter({leafOf(plateKeys(10, 3, 10))}, plateKey(15));
  ASSERT_EQ(titles(run.steps),
            (std::vector<std::string>{"Descenso de " + plateKey(15) + " (referencia " +
                                          std::to_string(run.steps.ref) + ")",
                                      "La clave entra en la hoja", "Lista para escribir"}));
  EXPECT_EQ(run.steps.steps[0].lines,
            (std::vector<std::string>{"camino: 0[2]", "registro 0 (hoja, 3 claves): ranura 2"}));
  EXPECT_EQ(run.steps.steps[1].lines,
            (std::vector<std::string>{"registro 0, ranura 2: " + plateKey(15) +
                                          " con la referencia " + std::to_string(run.steps.ref),
                                      "la hoja tiene lugar: ahora 4 claves de 56"}));
  EXPECT_EQ(run.steps.steps[2].lines.front(), "cambian los registros 0");
  EXPECT_EQ(run.after[0].count, 4);
  EXPECT_EQ(std::string(run.after[0].keys[2].text()), plateKey(15));
  // The reference is one draw of the seeded generator, as G gives one.
  Random random;
  random.setState(5);
  EXPECT_EQ(run.steps.ref, random.randomBelow(65535) + 1);
}

// A full leaf root splits at slot 29: the key goes left below keys[29] and
// right from it on, keys[29] goes up, and the old root's left half moves to
// the end.
TEST(InsertionSteps, ARootLeafSplitsWithTheKeyGoingLeftOrRight) {
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "right" : "left");
    const std::string plate = plateKey(right ? 295 : 15);
    const Inserted run = insertThroughWriter(fullLeafRoot(), plate);
    ASSERT_EQ(
        titles(run.steps),
        (std::vector<std::string>{run.steps.steps[0].title, "El registro 0 está lleno",
                                  "División en la ranura 29", "Sube el separador " + plateKey(290),
                                  "La raíz crece un nivel", "Lista para escribir"}));
    const std::size_t left = right ? 28 : 29;
    EXPECT_EQ(
        run.steps.steps[2].lines,
        (std::vector<std::string>{"quedan en el registro 0: " + std::to_string(left) + " claves, " +
                                      std::string(run.after[2].keys[1].text()) + " … " +
                                      std::string(run.after[2].keys[left].text()),
                                  "pasan al registro nuevo 1: " + std::to_string(57 - left) +
                                      " claves, " + std::string(run.after[1].keys[1].text()) +
                                      " … " + std::string(run.after[1].keys[57 - left].text()),
                                  plate + (right ? " queda a la derecha, en el registro 1"
                                                 : " queda a la izquierda, en el registro 0")}));
    EXPECT_EQ(run.steps.steps[3].lines.back(), "la raíz no tiene padre: el árbol crece un nivel");
    EXPECT_EQ(
        run.steps.steps[4].lines,
        (std::vector<std::string>{
            "la mitad izquierda de la raíz vieja pasa al registro 2, al final del archivo",
            "el registro 0 toma la raíz nueva (nivel 1): hijo 2, " + plateKey(290) + ", hijo 1",
            "la raíz sigue en el registro 0"}));
    EXPECT_EQ(run.steps.steps[5].lines.front(), "cambian los registros 0, 1, 2");
    EXPECT_EQ(run.after.size(), 3u);
    EXPECT_EQ(run.after[0].level, 1);
  }
}

// A full leaf under a root with room: the root takes the separator.
TEST(InsertionSteps, ALeafSplitUnderARootWithRoom) {
  const std::vector<Node> tree = fullLeavesUnderRoot();
  const std::string added = std::to_string(tree.size());
  const Inserted run = insertThroughWriter(tree, plateKey(1));
  ASSERT_EQ(titles(run.steps), (std::vector<std::string>{
                                   run.steps.steps[0].title,
                                   "El registro " + std::to_string(tree[0].ptrs[0]) + " está lleno",
                                   "División en la ranura 29", "Sube el separador " + plateKey(58),
                                   "El registro 0 toma el separador", "Lista para escribir"}));
  EXPECT_EQ(run.steps.steps[3].lines.back(), "al padre, registro 0");
  EXPECT_EQ(run.steps.steps[4].lines.front(),
            "registro 0 (nivel 1), ranura 1: " + plateKey(58) + " con el hijo " + added);
  EXPECT_EQ(run.after[0].count, tree[0].count + 1);
}

// On three levels of full nodes, a key below every other: the leftmost leaf
// splits, then its parent (an internal split); the root takes the separator,
// or splits too and the tree grows a level.
TEST(InsertionSteps, AnInternalSplitAndARootSplitAtThreeLevels) {
  for (const bool rootFull : {false, true}) {
    SCOPED_TRACE(rootFull ? "full root" : "root with room");
    const std::uint32_t leaves = (MAX_KEYS + 1) * (rootFull ? MAX_KEYS + 1 : 2);
    const std::vector<Node> tree = fullNodes(leaves * MAX_KEYS);
    const std::string parent = std::to_string(tree[0].ptrs[0]);
    const std::string leaf = std::to_string(tree[tree[0].ptrs[0]].ptrs[0]);
    const Inserted run = insertThroughWriter(tree, plateKey(1));
    EXPECT_EQ(
        run.steps.steps[0].lines,
        (std::vector<std::string>{
            "camino: 0[0] " + parent + "[0] " + leaf + "[1]",
            "registro 0 (nivel 2, " + std::to_string(tree[0].count) +
                " claves): baja por el hijo 0, registro " + parent,
            "registro " + parent + " (nivel 1, 56 claves): baja por el hijo 0, registro " + leaf,
            "registro " + leaf + " (hoja, 56 claves): ranura 1"}));
    std::vector<std::string> expected = {run.steps.steps[0].title,
                                         "El registro " + leaf + " está lleno",
                                         "División en la ranura 29",
                                         "Sube el separador " + plateKey(58),
                                         "El registro " + parent + " está lleno",
                                         "División en la ranura 29",
                                         "Sube el separador " + plateKey(29 * MAX_KEYS * 2 + 2)};
    if (rootFull) {
      expected.insert(expected.end(),
                      {"El registro 0 está lleno", "División en la ranura 29",
                       "Sube el separador " + plateKey(29 * (MAX_KEYS + 1) * MAX_KEYS * 2 + 2),
                       "La raíz crece un nivel"});
    } else {
      expected.push_back("El registro 0 toma el separador");
    }
    expected.push_back("Lista para escribir");
    EXPECT_EQ(titles(run.steps), expected);
    // The internal node's full screen names the separator that came up.
    EXPECT_EQ(
        run.steps.steps[4].lines.front(),
        "registro " + parent + " (nivel 1): 56 claves de 56, no tiene lugar para " + plateKey(58));
    EXPECT_EQ(run.after.size(), tree.size() + (rootFull ? 4 : 2));
    EXPECT_EQ(run.after[0].level, rootFull ? 3 : 2);
  }
}

// Esc drops the insertion: the file stays byte for byte as it was, and a
// duplicate writes nothing and leaves no transaction open.
TEST(InsertionSteps, ADropOrADuplicateLeavesTheFileAsItWas) {
  testing::ProgramFixture program;
  testing::writeRecords(program.index, fullLeafRoot());
  const auto before = program.index.bytes();
  IndexWriter writer(program.index.file, program.random, program.clock);
  const InsertionSteps steps = writer.start(plateKey(15));
  ASSERT_TRUE(writer.pending());
  writer.drop();
  EXPECT_FALSE(writer.pending());
  EXPECT_TRUE(program.index.bytes() == before);

  // Enter alone: a plate drawn as G draws one, then its reference.
  program.random.fixSeed(9);
  const InsertionSteps drawn = writer.start("");
  writer.drop();
  Random g;
  g.fixSeed(9);
  g.seedForRun(program.clock);
  EXPECT_EQ(drawn.plate, std::string(makePlateKey(g).text()));
  EXPECT_EQ(drawn.ref, g.randomBelow(65535) + 1);
  EXPECT_TRUE(program.index.bytes() == before);

  const InsertionSteps twice = writer.start(plateKey(20));
  EXPECT_EQ(twice.result, INSERT_DUPLICATE);
  EXPECT_FALSE(writer.pending());
  EXPECT_EQ(titles(twice),
            (std::vector<std::string>{twice.steps[0].title, "La patente ya está en el índice"}));
  EXPECT_TRUE(program.index.bytes() == before);
}

// `a` adds keys as G does: the same seed gives the same file as G's, and the
// records appended are the splits and the root's growths it counts.
TEST(InsertionSteps, AddingKeysIsGOfTheSameSeed) {
  for (const std::uint32_t count : {1u, 2000u}) {
    SCOPED_TRACE(count);
    testing::ProgramFixture g;
    g.random.fixSeed(42);
    g.frontend.typeLines({std::to_string(count)});
    generateOperations(g.index.file, g.console, g.random, g.clock);

    testing::ProgramFixture explorer;
    explorer.random.fixSeed(42);
    IndexWriter writer(explorer.index.file, explorer.random, explorer.clock);
    const BatchReport report = writer.add(count);
    EXPECT_TRUE(explorer.index.bytes() == g.index.bytes());
    EXPECT_EQ(report.added, count);
    std::uint32_t splits = 0;
    for (const auto& [level, n] : report.splitsByLevel) {
      splits += n;
    }
    EXPECT_EQ(report.recordsAfter - report.recordsBefore, splits + report.rootGrowths + 1);
    // A second a goes on from the generator's state, as a second G.
    g.frontend.typeLines({"300"});
    generateOperations(g.index.file, g.console, g.random, g.clock);
    writer.add(300);
    EXPECT_TRUE(explorer.index.bytes() == g.index.bytes());
  }
}

// The explorer's keys over the steps: Space shows each in turn and on the
// last asks for the commit, Esc asks to drop; the screen shows the step.
TEST(InsertionSteps, SpaceWalksTheStepsAndEscDropsThem) {
  testing::ProgramFixture program;
  testing::writeRecords(program.index, {leafOf(plateKeys(10, 3, 10))});
  IndexWriter writer(program.index.file, program.random, program.clock);
  const InsertionSteps steps = writer.start(plateKey(15));
  writer.drop();

  Explorer explorer("p.idx");
  testing::showChecked(explorer, testing::snapshotOf({leafOf(plateKeys(10, 3, 10))}));
  explorer.type(U'i');
  EXPECT_FALSE(explorer.takeRequest()) << "i without --escribir";
  EXPECT_EQ(explorer.prompt(), Prompt::NONE);
  explorer.allowWriting();
  explorer.type(U'i');
  ASSERT_EQ(explorer.prompt(), Prompt::INSERT);
  for (const char c : std::string("abc12")) {
    explorer.type(static_cast<char32_t>(c));
  }
  explorer.press(ExplorerKey::ENTER);
  EXPECT_FALSE(explorer.takeRequest()) << "not a plate";
  explorer.type(U'i');
  explorer.press(ExplorerKey::ENTER);
  std::optional<WriteRequest> request = explorer.takeRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, WriteRequest::Kind::INSERT);
  EXPECT_EQ(request->plate, "");

  for (const bool commit : {true, false}) {
    explorer.showSteps(steps);
    std::vector<std::string> rows = testing::screenRows(explorer);
    const auto at =
        std::find(rows.begin(), rows.end(),
                  "Inserción de " + plateKey(15) + " · paso 1 de 3 · nada escrito todavía");
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(*(at + 1), steps.steps[0].title);
    EXPECT_EQ(*(at + 2), "camino: 0[2]");
    explorer.type(U'q');  // neither quits nor steps
    EXPECT_FALSE(explorer.quitting());
    explorer.type(U' ');
    EXPECT_EQ(explorer.stepShown(), 1u);
    EXPECT_FALSE(explorer.takeRequest());
    if (commit) {
      explorer.type(U' ');
      rows = testing::screenRows(explorer);
      EXPECT_NE(
          std::find(rows.begin(), rows.end(), "Espacio escribe la inserción · Esc la descarta"),
          rows.end());
      explorer.type(U' ');
    } else {
      explorer.press(ExplorerKey::ESCAPE);
    }
    EXPECT_FALSE(explorer.steps());
    request = explorer.takeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, commit ? WriteRequest::Kind::COMMIT : WriteRequest::Kind::DROP);
  }
  explorer.showWritten("escrita", {0});
  EXPECT_TRUE(explorer.lit(0));
  EXPECT_NE(testing::screenRows(explorer)[2].find("cambió en la última escritura"),
            std::string::npos);

  explorer.type(U'a');
  for (const char c : std::string("1000")) {
    explorer.type(static_cast<char32_t>(c));
  }
  explorer.press(ExplorerKey::ENTER);
  request = explorer.takeRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, WriteRequest::Kind::ADD);
  EXPECT_EQ(request->count, 1000u);
}

}  // namespace
}  // namespace patentes
