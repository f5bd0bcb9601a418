/*
 * Plays whole sessions of runMenu against typed lines and files held in memory, then judges them
 * by the transcript, the screens captured at each wait and the stored bytes. The fixture's objects
 * are shared by the body of a test and its one run, so the lines must be queued before run() is
 * called. Which branch the menu took is inferred from how often its prompt or the generator's
 * title was printed.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/menu.h"
#include "console/cp1252.h"
#include "runtime/run_error.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/test_helpers.h"

namespace patentes {
namespace {

using testing::leafNode;
using testing::writeRecords;

constexpr auto MENU = cp1252("¿(G)enerar, (R)eportar, (T)erminar o (V)isualizar? ");
constexpr auto GENERATOR_TITLE = cp1252("GENERACIÓN DE OPERACIONES");

struct Menu : ::testing::Test {
  // io and frontend come before file and console because members are initialised in declaration
  // order and the later two are built from them.
  testing::MemoryFileIo io;
  IndexFile file{io};
  testing::ScriptedFrontend frontend;
  Console console{frontend};
  Random random;
  testing::FixedClock clock;

  void run() { runMenu(console, file, random, clock); }
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (auto at = frontend.transcript().find(text); at != std::string::npos;
         at = frontend.transcript().find(text, at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_F(Menu, ShowsTheBannerAndAsksForTheName) {
  frontend.typeLines({"new.idx", "T"});
  run();
  const Screen& atName = frontend.screensAtWait().front();
  EXPECT_EQ(atName.rowText(0), "INDICE B+ DE PATENTES, CON NODOS DE 512 BYTES");
  EXPECT_EQ(atName.rowText(1), "");
  EXPECT_EQ(atName.rowText(2), cp1252("Nombre del índice:").view());
  // The prompt is 18 characters and a blank, so the cursor waits in column 19, counted from 0.
  EXPECT_EQ(atName.cursorColumn(), 19);
  const Screen& atMenu = frontend.screensAtWait().back();
  EXPECT_EQ(atMenu.rowText(0), "");
  EXPECT_EQ(atMenu.row(1).substr(0, MENU.size), MENU.view());
  EXPECT_EQ(frontend.transcript(),
            std::string("INDICE B+ DE PATENTES, CON NODOS DE 512 BYTES\n\n") +
                std::string(cp1252("Nombre del índice: ").view()) + "\f\n" +
                std::string(MENU.view()));
}

TEST_F(Menu, ANewNameIsCreatedEmptyAndTClosesIt) {
  frontend.typeLines({"new.idx", "t"});
  run();
  EXPECT_TRUE(io.exists("new.idx"));
  // Creating the index writes no root record: the file stays at zero bytes until keys are added.
  EXPECT_TRUE(io.file("new.idx").empty());
  EXPECT_FALSE(file.isOpen());
}

TEST_F(Menu, OpeningAnExistingFileKeepsItsContent) {
  testing::MemoryIndex existing;
  writeRecords(existing, {leafNode({{"ABC123", 1}})});
  io.file("old.idx") = existing.bytes();
  frontend.typeLines({"old.idx", "T"});
  run();
  EXPECT_EQ(io.file("old.idx"), existing.bytes());
}

struct Answer {
  const char* name;
  const char* line;
  bool generates;
};

class MenuAnswer : public Menu, public ::testing::WithParamInterface<Answer> {};

TEST_P(MenuAnswer, OnlyTheFirstCharacterCounts) {
  // After G the 0 answers the count of plates, so the title appears but nothing is inserted.
  frontend.typeLines({"idx", GetParam().line, "0", "T"});
  run();
  EXPECT_EQ(count(GENERATOR_TITLE), GetParam().generates ? 1u : 0u) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuAnswer,
    ::testing::Values(Answer{"CapitalG", "G", true}, Answer{"SmallG", "g", true},
                      Answer{"GThenMore", "Gxyz", true}, Answer{"BlankBeforeG", " G", false},
                      Answer{"OtherLetter", "x", false}, Answer{"SmallR", "r", false},
                      Answer{"SmallV", "v", false}),
    testing::CaseName());

TEST_F(Menu, ALineBeginningWithTEndsTheRun) {
  // The G must stay unread; a menu that went on would print its prompt a second time.
  frontend.typeLines({"idx", "Terminar", "G"});
  run();
  EXPECT_EQ(count(MENU), 1u);
}

TEST_F(Menu, AnEmptyAnswerDiscardsTheNextLineBeforeAskingAgain) {
  // The empty answer swallows G, the prompt returns and T answers it: two prompts, no generator.
  frontend.typeLines({"idx", "", "G", "T"});
  run();
  EXPECT_EQ(count(GENERATOR_TITLE), 0u);
  EXPECT_EQ(count(MENU), 2u);
}

TEST_F(Menu, AFileThatCanBeNeitherOpenedNorCreatedStopsOnACleanedWindow) {
  io.openError = ERROR_PATH_NOT_FOUND;
  frontend.typeLines({"missing/idx", "T"});
  try {
    run();
    FAIL() << "the menu ran";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, ERROR_PATH_NOT_FOUND);
  }
  // The form feed must be the last output, so the window is already cleared when the error leaves
  // runMenu.
  EXPECT_EQ(frontend.transcript().back(), '\f');
  EXPECT_EQ(count(MENU), 0u);
}

TEST_F(Menu, TheEndOfTheScriptClosesTheWindow) {
  frontend.typeLines({"idx"});
  EXPECT_THROW(run(), WindowClosed);
}

}  // namespace
}  // namespace patentes
