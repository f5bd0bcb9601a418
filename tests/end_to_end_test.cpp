/*
 * Runs the built program in a temporary folder with a script as its input, and judges it by its
 * exit code, its output and its error text. A script gives the index name first, then the menu
 * letters and counts in the order in which the prompts ask for them. Where the stored tree
 * matters, the file is read again after the program has ended, and is checked as a tree or
 * compared byte for byte. Runs within one test share the folder, so a later run can go on with the
 * index that an earlier one left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/tree_check.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::ProgramRun;

// These pages are joined in the order in which the program prints them, so a comparison covers the
// whole output and not just a part of it.
const std::string BANNER = testing::bannerPage();
const std::string MENU = testing::menuPage();
const std::string GENERATE = testing::generatorPage();

class EndToEnd : public testing::TempDirTest {
 protected:
  ProgramRun run(const std::string& script) {
    return testing::runProgram(PATENTES_BINARY, dir().string(), script);
  }

  TreeCheck checkFile(const std::string& name) {
    // A separate handle opened after the run, so the check sees what reached the file and nothing
    // the program held in memory.
    IndexFile file;
    file.bind(path(name).string());
    file.open();
    return checkTree(file);
  }
};

TEST_F(EndToEnd, ANewNameCreatesAnEmptyFileThatStaysAfterT) {
  const ProgramRun result = run("nuevo.idx\nT\n");
  EXPECT_EQ(result.exitCode, 0);
  // The program's own texts, letter by letter.
  EXPECT_EQ(result.output,
            "INDICE B+ DE PATENTES, CON NODOS DE 512 BYTES\n\nNombre del índice: "
            "\f\n¿(G)enerar, (R)eportar, (T)erminar o (V)isualizar? ");
  EXPECT_EQ(result.errors, "");
  ASSERT_TRUE(std::filesystem::exists(path("nuevo.idx")));
  // No record is written until a key is stored, so an index that was only created has a length of
  // zero, without even a root.
  EXPECT_EQ(std::filesystem::file_size(path("nuevo.idx")), 0u);
}

// --semilla N seeds the run's first G with N instead of the clock, and each
// later G goes on from the generator's state: G of 3000 then G of 500 draws
// what one G of 3500 draws, so both leave the same bytes, on any day. Another
// seed gives another index.
TEST_F(EndToEnd, ASeedGivesTheSameIndexAtEveryRunAndAnotherSeedAnotherIndex) {
  // Runs the program once with a seed and returns the bytes of the index it leaves. Each call
  // needs a new name, since a run on an existing file would add to it.
  const auto grow = [&](const std::string& seed, const std::string& name,
                        const std::string& counts) {
    testing::ProgramOptions options;
    options.arguments = {"--semilla", seed};
    options.folder = dir().string();
    options.input = name + "\n" + counts + "T\n";
    const ProgramRun result = testing::runProgram(PATENTES_BINARY, options);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    return testing::readFileBytes(path(name));
  };
  // The highest seed accepted, 2 to the 32nd less 1; the seed 0 further down is the other end of
  // the range.
  const auto twice = grow("4294967295", "a.idx", "G\n3000\nG\n500\n");
  EXPECT_TRUE(grow("4294967295", "b.idx", "G\n3500\n") == twice);
  EXPECT_TRUE(grow("4294967295", "c.idx", "G\n3000\nG\n500\n") == twice);
  EXPECT_FALSE(grow("0", "d.idx", "G\n3000\nG\n500\n") == twice);
  const TreeCheck check = checkFile("a.idx");
  EXPECT_TRUE(check.sound());
  EXPECT_EQ(check.keys, 3500u);
}

// A seed that is missing, not a number or out of range ends the run with 2
// and a reason before anything is opened.
TEST_F(EndToEnd, AWrongSeedEndsWith2BeforeAnythingIsOpened) {
  // The blank and the plus sign are listed because common number parsers let them through, and
  // 4294967296 because it is the first value too large. Both ways of passing the option are
  // covered, each also without a value.
  const std::vector<std::vector<std::string>> wrong = {{"--semilla"},
                                                       {"--semilla", "x"},
                                                       {"--semilla", "-1"},
                                                       {"--semilla", "+1"},
                                                       {"--semilla", " 1"},
                                                       {"--semilla", "4294967296"},
                                                       {"--semilla=99999999999"},
                                                       {"--semilla="},
                                                       {"--semilla", "1e3"}};
  for (const auto& arguments : wrong) {
    SCOPED_TRACE(arguments.back());
    testing::ProgramOptions options;
    options.arguments = arguments;
    options.folder = dir().string();
    // The script is valid by itself, so the missing x.idx shows that the arguments were refused
    // before the name was used.
    options.input = "x.idx\nT\n";
    const ProgramRun result = testing::runProgram(PATENTES_BINARY, options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "patentes: --semilla pide un número de 0 a 4294967295\n"
              "Pruebe «patentes --help» para más información.\n");
    EXPECT_FALSE(std::filesystem::exists(path("x.idx")));
  }
}

TEST_F(EndToEnd, GeneratesAHundredThousandKeysIntoASoundTree) {
  // Lower-case letters choose the same menu entries as capitals.
  const ProgramRun result = run("grande.idx\ng\n100000\nt\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, BANNER + MENU + GENERATE + MENU);
  const TreeCheck check = checkFile("grande.idx");
  EXPECT_TRUE(check.sound());
  EXPECT_EQ(check.keys, 100000u);
}

TEST_F(EndToEnd, GenerationOnAFilledIndexAddsExactlyTheRequestedKeys) {
  ASSERT_EQ(run("lleno.idx\nG\n2000\nT\n").exitCode, 0);
  // Only the 3000 adds keys: 0 and -4 are accepted as counts, store nothing and return to the
  // menu, which leaves 2000 + 3000 = 5000.
  ASSERT_EQ(run("lleno.idx\nG\n3000\nG\n0\nG\n-4\nT\n").exitCode, 0);
  const TreeCheck check = checkFile("lleno.idx");
  EXPECT_TRUE(check.sound());
  EXPECT_EQ(check.keys, 5000u);
}

TEST_F(EndToEnd, ANameInAMissingFolderStopsWithError3AndNoMenu) {
  const ProgramRun result = run("no-existe/indice.idx\nT\n");
  EXPECT_EQ(result.exitCode, 3);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. What
  // follows \"at \" is left open.
  EXPECT_EQ(result.errors.rfind("Runtime error 003 at ", 0), 0u) << result.errors;
  // The form feed that starts the menu page is already out when the error stops the run, but none
  // of the menu's text is.
  EXPECT_EQ(result.output, BANNER + "\f");
}

TEST_F(EndToEnd, LettersAtTheCountPromptStopWithError106) {
  const ProgramRun result = run("letras.idx\nG\ncien\nT\n");
  EXPECT_EQ(result.exitCode, 106);
  EXPECT_EQ(result.errors.rfind("Runtime error 106 at ", 0), 0u) << result.errors;
  // The index was created when its name was given, before the count was asked for, so it exists
  // and is still empty.
  EXPECT_EQ(std::filesystem::file_size(path("letras.idx")), 0u);
}

TEST_F(EndToEnd, TheEndOfInputClosesTheWindowWith255AndNoReport) {
  const ProgramRun result = run("fin.idx\nG\n");
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.errors, "");
}

TEST_F(EndToEnd, InterruptWhileWaitingEndsWith255) {
  // The signal is tied to the text of the menu prompt, so that it arrives while the program waits
  // for a letter and not during its start.
  const ProgramRun result =
      testing::runProgramUntil(PATENTES_BINARY, dir().string(), "corte.idx\n", "(V)isualizar? ",
                               [](int pid) { ::kill(pid, SIGINT); });
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.errors, "");
}

TEST_F(EndToEnd, NamesAndLineEndsArriveAsTyped) {
  const ProgramRun result = run("índice ñandú.idx\r\nT\r\n");
  EXPECT_EQ(result.exitCode, 0);
  // The name is looked up without a carriage return, so the one typed before the line feed must
  // not have become part of it. Its accented letters must come through as the same bytes.
  EXPECT_TRUE(std::filesystem::exists(path("índice ñandú.idx")));
}

TEST_F(EndToEnd, AFolderGivenAsTheIndexStopsWithError5) {
  std::filesystem::create_directories(path("carpeta"));
  const ProgramRun result = run("carpeta\nT\n");
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.errors.rfind("Runtime error 005 at ", 0), 0u) << result.errors;
}

}  // namespace
}  // namespace patentes
