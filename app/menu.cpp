#include "app/menu.h"

#include <string>

#include "console/cp1252.h"
#include "index/node.h"
#include "index/recovery.h"
#include "operations/generate.h"
#include "operations/report.h"
#include "operations/viewer.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

constexpr std::size_t MAX_NAME_LENGTH = 255;

constexpr auto ROLLED_BACK_NOTICE =
    cp1252("Se deshizo una escritura del índice que no había terminado.");
constexpr auto REPAIRED_NOTICE =
    cp1252("Se reparó una inserción del índice que no había terminado.");

// Opens the index, creating it empty when it cannot be opened; an index that
// another program holds, or creates after the first open failed, is never
// cut. Returns 0, or the error number of the failure (of the open that
// follows a failed creation).
int openOrCreate(IndexFile& file) {
  if (const int opened = file.tryOpen(); opened == 0 || opened == ERROR_INDEX_LOCKED) {
    return opened;
  }
  if (const int created = file.tryOpenOrCreate(); created == 0 || created == ERROR_INDEX_LOCKED) {
    return created;
  }
  return file.tryOpen();
}

char upperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void runMenu(Console& console, IndexFile& file, Random& random, const Clock& clock) {
  console.writeText(BANNER_START);
  console.writeInt(NODE_SIZE);
  console.writeText(BANNER_END);
  console.newLine();
  console.newLine();
  console.writeText(NAME_PROMPT);
  const std::string name = console.readText(MAX_NAME_LENGTH);
  console.skipLine();

  std::string path;
  appendUtf8(name, path);
  file.bind(path);
  if (const int failure = openOrCreate(file); failure != 0) {
    console.clearScreen();
    fail(static_cast<std::uint8_t>(failure));
  }
  // Before any command reads it, an unfinished commit is rolled back, or a
  // file of an earlier build is set right after an insertion that was
  // stopped between its writes; a file that recovery declines is left as it
  // is, for the commands to meet as they do.
  // Either is said apart from the window, whose text stays as specified.
  switch (prepareForWriting(file)) {
    case OpenRecovery::ROLLED_BACK:
      console.notice(ROLLED_BACK_NOTICE.view());
      break;
    case OpenRecovery::REPAIRED:
      console.notice(REPAIRED_NOTICE.view());
      break;
    default:
      break;
  }

  char answer;
  do {
    console.clearScreen();
    console.newLine();
    console.writeText(MENU_PROMPT);
    answer = upperCase(console.readChar());
    console.skipLine();
    // Another process may have changed the file since the last command.
    file.refreshLength();
    switch (answer) {
      case 'G':
        generateOperations(file, console, random, clock);
        break;
      case 'R':
        reportIndex(file, console);
        break;
      case 'V':
        viewNodes(file, console);
        break;
      default:
        break;
    }
  } while (answer != 'T');
  file.close();
}

}  // namespace patentes
