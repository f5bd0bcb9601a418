// The reading tools' outputs, whole processes on a few fixture indexes (sound
// ones, damaged ones, an empty one), held byte for byte against the outputs
// recorded in tests/data/tool_outputs.txt: the exit code, standard output and
// standard error of each run. The readers' insides may change how they read
// the file; what they write must not. With PATENTES_TEST_RECORD_OUTPUTS=PATH
// the test writes the outputs it sees to PATH instead of comparing them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "index/node.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::internalNode;
using testing::leafOf;
using testing::plateKey;
using testing::plateKeys;
using testing::twoLevelTree;

// An index to run the tools on: its records and any bytes after them.
struct OutputFixture {
  const char* name;
  std::vector<Node> nodes;
  std::size_t extraBytes = 0;
};

std::vector<Node> withSwappedKeys() {
  std::vector<Node> nodes = twoLevelTree();
  std::swap(nodes[2].keys[5], nodes[2].keys[6]);
  return nodes;
}

std::vector<Node> withForeignKey() {
  std::vector<Node> nodes = twoLevelTree();
  nodes[3].keys[4] = PlateKey::fromText(
      "ab\x01\x9b"
      "9");
  return nodes;
}

std::vector<Node> withChildPastEnd() {
  std::vector<Node> nodes = twoLevelTree();
  nodes[0].ptrs[2] = 9;
  return nodes;
}

std::vector<Node> withEmptyLeaf() {
  std::vector<Node> nodes = twoLevelTree();
  nodes[3].count = 0;
  return nodes;
}

std::vector<Node> withUnreachedLeaf() {
  std::vector<Node> nodes = twoLevelTree();
  nodes.push_back(leafOf(plateKeys(500, 30)));
  return nodes;
}

// A split of a full leaf stopped after its right half was appended: the left
// half still holds all 56 keys and its parent does not know the right half.
std::vector<Node> withStoppedSplit() {
  Node left = leafOf(plateKeys(0, 56), 2);
  Node right = leafOf(plateKeys(28, 28), 2);
  return {internalNode(1, 1, {{plateKey(100), 2}}), left, leafOf(plateKeys(100, 30)), right};
}

// The same split stopped later: the parent took the right half, the left half
// is not cut yet (recovery cuts it).
std::vector<Node> withUncutLeftHalf() {
  Node left = leafOf(plateKeys(0, 56), 3);
  Node right = leafOf(plateKeys(28, 28), 2);
  return {internalNode(1, 1, {{plateKey(28), 3}, {plateKey(100), 2}}), left,
          leafOf(plateKeys(100, 30)), right};
}

std::vector<Node> threeLevels() {
  return testing::buildTree(
      5000, [](std::uint32_t i) { return plateKey(i * 37); }, 50, 40);
}

std::vector<OutputFixture> fixtures() {
  return {
      {"vacio", {}},
      {"hoja", {leafOf(plateKeys(0, 10))}},
      {"dos_niveles", twoLevelTree()},
      {"tres_niveles", threeLevels()},
      {"sobrante", withUnreachedLeaf()},
      {"desordenada", withSwappedKeys()},
      {"clave_ajena", withForeignKey()},
      {"hijo_fuera", withChildPastEnd()},
      {"hoja_vacia", withEmptyLeaf()},
      {"division_sin_terminar", withStoppedSplit()},
      {"division_a_medias", withUncutLeftHalf()},
      {"parcial", twoLevelTree(), 100},
  };
}

// The tools' command lines after the program's name; "@" is the index.
const std::vector<std::vector<std::string>>& toolRuns() {
  static const std::vector<std::vector<std::string>> runs = {
      {"verificar", "@"},
      {"verificar", "@", "--json"},
      {"estadisticas", "@"},
      {"estadisticas", "@", "--json"},
      {"buscar", "@", plateKey(0), plateKey(5), plateKey(101), plateKey(150), plateKey(230),
       plateKey(37 * 2500), "ZZZ999"},
      {"buscar", "@", "--json", plateKey(0), "abc", plateKey(230)},
      {"volcar", "@"},
      {"dibujar", "@"},
      {"dibujar", "@", "--dot"},
      {"dibujar", "@", "--franjas"},
  };
  return runs;
}

std::string caseTitle(const OutputFixture& fixture, const std::vector<std::string>& run) {
  std::string title = fixture.name;
  for (const std::string& argument : run) {
    title += ' ';
    title += argument;
  }
  return title;
}

// One run as the outputs file holds it.
std::string runText(const testing::ProgramRun& run) {
  std::ostringstream text;
  text << "salida " << run.exitCode << '\n'
       << "--- stdout " << run.output.size() << '\n'
       << run.output << "--- stderr " << run.errors.size() << '\n'
       << run.errors;
  return text.str();
}

// The outputs file: a line "### TITLE" before each run's text.
std::map<std::string, std::string> readOutputs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::map<std::string, std::string> outputs;
  std::string line;
  std::string title;
  while (std::getline(in, line)) {
    if (line.starts_with("### ")) {
      title = line.substr(4);
      outputs[title];
      continue;
    }
    // The two sizes say how many bytes follow; a run's output may lack its
    // last line end.
    outputs[title] += line + '\n';
    for (const char* marker : {"--- stdout ", "--- stderr "}) {
      if (line.starts_with(marker)) {
        std::string bytes(std::stoul(line.substr(11)), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        outputs[title] += bytes;
      }
    }
  }
  return outputs;
}

TEST(ToolOutputs, EveryReadingToolWritesWhatItWroteBeforeOnEachFixture) {
  const testing::TempFolder folder("tool-outputs");
  const char* record = std::getenv("PATENTES_TEST_RECORD_OUTPUTS");
  const std::map<std::string, std::string> expected =
      readOutputs(std::string(PATENTES_TEST_DATA) + "/tool_outputs.txt");
  std::ostringstream recorded;
  for (const OutputFixture& fixture : fixtures()) {
    testing::writeIndexFile(folder.file("indice"), fixture.nodes, fixture.extraBytes);
    for (const std::vector<std::string>& run : toolRuns()) {
      testing::ProgramOptions options;
      options.folder = folder.path().string();
      for (std::size_t i = 1; i < run.size(); ++i) {
        options.arguments.push_back(run[i] == "@" ? "indice" : run[i]);
      }
      const std::string title = caseTitle(fixture, run);
      const std::string seen = runText(
          testing::runProgram(std::string(PATENTES_TOOLS_DIR) + "/patentes-" + run[0], options));
      recorded << "### " << title << '\n' << seen;
      if (record == nullptr) {
        const auto found = expected.find(title);
        ASSERT_NE(found, expected.end()) << title << " has no recorded output";
        EXPECT_EQ(seen, found->second) << title;
      }
    }
  }
  if (record != nullptr) {
    std::ofstream(record, std::ios::binary) << recorded.str();
  }
}

}  // namespace
}  // namespace patentes
