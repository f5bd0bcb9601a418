// The verifier program, run on index files with one fault each.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "index/node.h"
#include "index/tree_check.h"
#include "tests/support/program_run.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::buildTree;
using testing::leafOf;
using testing::plateKey;
using testing::plateKeys;
using testing::twoLevelTree;
using testing::writeIndexFile;

// The verifier's exit code and its standard output and error together.
struct Verdict {
  int exitCode;
  std::string output;
};

Verdict runVerifier(const std::vector<std::string>& arguments) {
  testing::ProgramOptions options;
  options.arguments = arguments;
  options.errorsToOutput = true;
  const testing::ProgramRun run = testing::runProgram(PATENTES_VERIFIER, options);
  return {run.exitCode, run.output};
}

Verdict runVerifier(const std::string& file) {
  return runVerifier(std::vector<std::string>{file});
}

// Each test's files go to a folder of its own.
class Verifier : public testing::TempDirTest {};

TEST_F(Verifier, ASoundTreeExitsWith0AndSaysWhatItHolds) {
  const std::string file = path("sound").string();
  writeIndexFile(file, twoLevelTree());
  const Verdict verdict = runVerifier(file);
  EXPECT_EQ(verdict.exitCode, 0) << verdict.output;
  EXPECT_EQ(verdict.output, "índice correcto: 4 registros, 2 niveles, 3 hojas, 84 claves\n");

  writeIndexFile(file, {});
  EXPECT_EQ(runVerifier(file).exitCode, 0) << "an empty file is an index with no keys";
}

struct FaultCase {
  const char* what;
  std::function<void(std::vector<Node>&)> damage;
  std::string expectedLine;  // the start of the line that names the fault
  std::size_t extraBytes = 0;
};

TEST_F(Verifier, EachFaultIsNamedWithItsRecordAndExitsWith1) {
  const FaultCase cases[] = {
      {"partial last record", [](std::vector<Node>&) {},
       "registro 4: la longitud del archivo no es múltiplo de 512 bytes", 100},
      {"level out of step", [](std::vector<Node>& n) { n[2].level = 1; },
       "registro 2: tiene nivel 1 y debía tener 0"},
      {"count above 56", [](std::vector<Node>& n) { n[3].count = 57; },
       "registro 3: tiene 57 claves; un nodo tiene de 1 a 56"},
      {"leaf below its fill", [](std::vector<Node>& n) { n[3].count = 27; },
       "registro 3: tiene 27 claves, menos que las 28"},
      {"key longer than 6", [](std::vector<Node>& n) { n[1].keys[5].length = 7; },
       "registro 1: la clave 5 tiene longitud 7"},
      {"keys out of order", [](std::vector<Node>& n) { std::swap(n[1].keys[3], n[1].keys[4]); },
       "registro 1: la clave 4 \"AAA002\" no es mayor que la anterior"},
      // The leftmost leaf, where no separator bounds the first key, and its
      // first and last key are still inside their bounds.
      {"keys 1 and 2 swapped", [](std::vector<Node>& n) { std::swap(n[1].keys[1], n[1].keys[2]); },
       "registro 1: la clave 2 \"AAA000\" no es mayor que la anterior"},
      // Keys that are not plates where they keep the order and their bounds,
      // at the end of the last leaf: only their syntax is at fault.
      {"a lowercase key",
       [](std::vector<Node>& n) { n[3].keys[28] = PlateKey::fromText("aaa227"); },
       "registro 3: la clave 28 \"aaa227\" no es una patente (tres letras mayúsculas y tres "
       "cifras)"},
      {"a key of 4 characters",
       [](std::vector<Node>& n) { n[3].keys[28] = PlateKey::fromText("AAA3"); },
       "registro 3: la clave 28 \"AAA3\" no es una patente"},
      {"a key with a byte 0xFF and a backslash",
       [](std::vector<Node>& n) { n[3].keys[28] = PlateKey::fromText("\xff\\AB12"); },
       "registro 3: la clave 28 \"\\xff\\\\AB12\" no es una patente"},
      {"a key that sets the terminal's title",
       [](std::vector<Node>& n) { n[2].keys[5] = PlateKey::fromText("\x1b]2;X\x07"); },
       "registro 2: la clave 5 \"\\x1b]2;X\\x07\" no es una patente"},
      {"key outside its subtree",
       [](std::vector<Node>& n) { n[2].keys[28] = PlateKey::fromText(plateKey(250)); },
       "registro 2: la clave 28 \"AAA250\" está fuera del rango de su subárbol"},
      {"separator not the least key",
       [](std::vector<Node>& n) { n[0].keys[2] = PlateKey::fromText(plateKey(150)); },
       "registro 0: el separador 2 \"AAA150\" no es la menor clave de su subárbol, \"AAA200\""},
      {"leaf chain skips a leaf", [](std::vector<Node>& n) { n[1].ptrs[0] = 3; },
       "registro 1: su enlace a la hoja siguiente es 3 y debía ser 2"},
      {"child past the end", [](std::vector<Node>& n) { n[0].ptrs[2] = 9; },
       "registro 0: apunta al registro 9, fuera del archivo"},
      {"child reached twice", [](std::vector<Node>& n) { n[0].ptrs[2] = 2; },
       "registro 0: apunta al registro 2, ya alcanzado por otro camino"},
      {"record no node reaches",
       [](std::vector<Node>& n) { n.push_back(leafOf(plateKeys(0, 30))); },
       "registro 4: ningún nodo del árbol lo alcanza"},
  };
  const std::string file = path("faults").string();
  for (const auto& c : cases) {
    std::vector<Node> nodes = twoLevelTree();
    c.damage(nodes);
    writeIndexFile(file, nodes, c.extraBytes);
    const Verdict verdict = runVerifier(file);
    EXPECT_EQ(verdict.exitCode, 1) << c.what << "\n" << verdict.output;
    EXPECT_NE(verdict.output.find(c.expectedLine), std::string::npos) << c.what << "\n"
                                                                      << verdict.output;
    for (const char byte : verdict.output) {
      EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << c.what;
      EXPECT_NE(byte, '\x7f') << c.what;
    }
  }
}

TEST_F(Verifier, AnInterruptedInsertionIsNamedWithTheRepairsOfTheNextOpenAndExitsWith3) {
  const std::string file = path("interrupted").string();
  std::vector<Node> nodes = twoLevelTree();
  // Leaf 1 as its split left it when its own rewrite was never made: full,
  // its upper keys those of leaf 2, linked past it.
  for (std::uint32_t i = 0; i < 28; ++i) {
    nodes[1].keys[29 + i] = PlateKey::fromText(plateKey(100 + i));
  }
  nodes[1].count = 56;
  nodes[1].ptrs[0] = 3;
  nodes.push_back(nodes[3]);  // and an appended record that no node reaches
  writeIndexFile(file, nodes);
  const Verdict verdict = runVerifier(file);
  EXPECT_EQ(verdict.exitCode, 3) << verdict.output;
  EXPECT_EQ(verdict.output,
            "registro 1: mitad izquierda de una división sin terminar; se recorta a sus 28 claves "
            "bajo la cota, se enlaza con la hoja 2\n"
            "registro 4: agregado al final, ningún nodo lo alcanza; se corta\n"
            "el índice guarda una inserción interrumpida, que el programa repara la próxima vez "
            "que lo abre; quedarán 4 registros, 2 niveles, 3 hojas, 84 claves\n");
}

TEST_F(Verifier, AFileOfMoreThan65536RecordsIsNamedAndOnlyItsFirstRecordsAreWalked) {
  const std::string file = path("oversized").string();
  writeIndexFile(file, twoLevelTree());
  std::filesystem::resize_file(file, std::uintmax_t{MAX_RECORDS + 1} * NODE_SIZE);
  const Verdict verdict = runVerifier(file);
  EXPECT_EQ(verdict.exitCode, 1);
  EXPECT_NE(verdict.output.find("registro 65536: el archivo tiene 65537 registros; un índice "
                                "tiene a lo sumo 65536\n"),
            std::string::npos);
  // Records 4 to 65535 are reached by no node: the first of them are named,
  // up to the bound, and the summary counts them all.
  EXPECT_NE(verdict.output.find("registro 4: ningún nodo"), std::string::npos);
  EXPECT_EQ(verdict.output.find("registro 65536: ningún nodo"), std::string::npos);
  EXPECT_NE(verdict.output.find("\n... y " + std::to_string(65533 - MAX_NAMED_FAULTS) +
                                " fallas más\n65533 fallas; se leyeron 65537 registros, "),
            std::string::npos)
      << verdict.output.substr(verdict.output.size() - 300);
}

// A full index whose every leaf holds its keys in reverse order: millions of
// faults. The program opens it (recovery finds it damaged and leaves it) and
// the verifier names its faults within 64 MiB of address space, the file's
// own mapping of 32 MiB included.
TEST_F(Verifier, ADamagedFullIndexIsOpenedAndCheckedWithin64MiBOfAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves far more address space than that";
#endif
  std::vector<Node> nodes = buildTree(
      63800 * 38, [](std::uint32_t i) { return plateKey(3 * i); }, 38, 56);
  ASSERT_GT(nodes.size(), 64000u);
  std::uint64_t reversed = 0;
  for (Node& node : nodes) {
    if (node.level == 0) {
      std::reverse(node.keys.begin() + 1, node.keys.begin() + 1 + node.count);
      reversed += node.count - 1u;
    }
  }
  const std::string file = path("damaged").string();
  writeIndexFile(file, nodes);

  testing::ProgramOptions options;
  options.beforeExec = [] {
    const rlimit limit{64u << 20, 64u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
  };
  options.input = file + "\nT\n";
  const testing::ProgramRun opened = testing::runProgram(PATENTES_BINARY, options);
  EXPECT_EQ(opened.exitCode, 0) << opened.errors;

  options.input.clear();
  options.arguments = {file};
  const testing::ProgramRun verified = testing::runProgram(PATENTES_VERIFIER, options);
  EXPECT_EQ(verified.exitCode, 1) << verified.errors;
  // Each leaf's keys out of order, and each leaf's first key, but the first
  // leaf's, not the separator above it.
  const std::uint64_t faults = reversed + 63800 - 1;
  EXPECT_NE(verified.output.find("\n... y " + std::to_string(faults - MAX_NAMED_FAULTS) +
                                 " fallas más\n" + std::to_string(faults) + " fallas; "),
            std::string::npos)
      << verified.output.substr(0, 200) << verified.errors;
}

TEST_F(Verifier, AFileThatCannotBeReadExitsWith2) {
  const std::string missing = path("missing").string();
  const std::vector<std::string> argumentLists[] = {
      {missing}, {dir().string()}, {}, {missing, missing}};
  for (const auto& arguments : argumentLists) {
    const Verdict verdict = runVerifier(arguments);
    EXPECT_EQ(verdict.exitCode, 2) << arguments.size() << " arguments\n" << verdict.output;
    EXPECT_EQ(verdict.output.find("índice correcto"), std::string::npos);
  }
}

}  // namespace
}  // namespace patentes
