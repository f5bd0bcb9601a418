#include "tools/explorar.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ostream>

#include "console/terminal/curses_terminal.h"
#include "index/index_file.h"
#include "runtime/signals.h"
#include "tools/command_line.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/explorer_input.h"
#include "tools/explorer/explorer_screen.h"
#include "tools/explorer/snapshot_poller.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

const ToolInfo TOOL{
    "patentes-explorar",
    "ARCHIVO",
    "Muestra el índice a pantalla completa como está en el disco: un nodo a la vez,\n"
    "con sus ranuras, su llenado, el enlace de una hoja y, con x, sus 512 bytes; se\n"
    "baja a un hijo, se sube por el camino, se sigue la cadena de hojas, se busca una\n"
    "patente con su camino encendido, se va a un registro por su número y se ve el\n"
    "diario. Lee el índice cada segundo como lo leen las herramientas que solo leen\n"
    "(con el cerrojo de escritura compartido mientras lo copia) y muestra lo que otra\n"
    "ejecución escribió; nunca escribe. ? muestra las teclas, q sale. La entrada y la\n"
    "salida estándar deben ser una terminal de 80x24 o más. Sale con 0 al terminar y\n"
    "con 2 si no hay terminal, el archivo no se puede abrir o la línea de órdenes es\n"
    "incorrecta.\n",
    {},
    false};

// How long the first screen waits for the first look at the index, in
// milliseconds of real time.
constexpr int FIRST_LOOK_WAIT_MS = 50;

void draw(CursesTerminal& terminal, const Explorer& explorer) {
  const ScreenGrid grid = renderExplorer(explorer);
  for (int row = 0; row < grid.rows(); ++row) {
    terminal.drawRow(row, grid.row(row), grid.columns());
  }
  terminal.placeCursor(grid.cursorRow, grid.cursorColumn);
  terminal.refresh();
}

void apply(PollOutcome& outcome, Explorer& explorer) {
  if (outcome.check != nullptr) {
    explorer.showCheck(outcome.checked, std::move(outcome.check));
    return;
  }
  explorer.showJournal(std::move(outcome.journal));
  switch (outcome.read.outcome) {
    case SnapshotRead::Outcome::READ:
      if (outcome.unchanged) {
        explorer.showUnchanged(outcome.read.writerOpen);
      } else {
        explorer.showSnapshot(std::move(outcome.read.snapshot), outcome.read.writerOpen);
      }
      break;
    case SnapshotRead::Outcome::BUSY:
      explorer.markOld("el índice se está escribiendo desde hace más de unos segundos");
      break;
    case SnapshotRead::Outcome::HOT_JOURNAL:
      explorer.markOld(hotJournalReason(explorer.name(), explorer.journal()));
      break;
    case SnapshotRead::Outcome::UNREADABLE:
      explorer.markOld(outcome.read.reason);
      break;
  }
}

// The explorer's loop: input and readings until it quits or the terminal
// goes away.
void explore(CursesTerminal& terminal, Explorer& explorer, SnapshotPoller& poller) {
  ExplorerInput input;
  // The first look at the index usually comes within a few milliseconds: the
  // screen waits that long for it rather than draw an empty view first.
  if (!terminal.wait(FIRST_LOOK_WAIT_MS, poller.readyFd())) {
    return;
  }
  while (!explorer.quitting()) {
    if (hangUpSeen() || takeInterrupt()) {
      return;
    }
    if (takeContinue()) {
      terminal.resume();
    }
    for (RawInput piece = terminal.read(); piece.kind != RawInput::Kind::NONE;
         piece = terminal.read()) {
      if (input.feed(piece, explorer) == ExplorerInput::Effect::RESIZE) {
        explorer.resize(terminal.height(), terminal.width());
        terminal.redrawAll();
      }
    }
    input.idle(explorer);
    for (PollOutcome& outcome : poller.take()) {
      apply(outcome, explorer);
    }
    if (explorer.rows() != terminal.height() || explorer.columns() != terminal.width()) {
      explorer.resize(terminal.height(), terminal.width());
    }
    if (explorer.quitting()) {
      return;
    }
    draw(terminal, explorer);
    if (!terminal.wait(-1, poller.readyFd())) {
      return;
    }
  }
}

}  // namespace

int runExplorerTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                    std::ostream& err) {
  ToolArguments arguments;
  if (const int code = parseArguments(TOOL, argv, arguments, out, err); code >= 0) {
    return code;
  }
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    complain(TOOL, err,
             "necesita una terminal: la entrada y la salida estándar deben ser una terminal");
    return EXIT_UNREADABLE;
  }
  {
    IndexFile file(io);
    file.bind(arguments.file);
    if (const int code = file.tryOpen(); code != 0) {
      complain(TOOL, err,
               "no se puede abrir " + escapedText(arguments.file) + ": " + openFailure(code));
      return EXIT_UNREADABLE;
    }
  }
  // The first reading goes on while the terminal is being taken.
  SnapshotPoller poller(io, arguments.file);
  std::setlocale(LC_ALL, "");
  std::unique_ptr<CursesTerminal> terminal = CursesTerminal::open(true);
  if (terminal == nullptr) {
    const char* term = std::getenv("TERM");
    complain(TOOL, err,
             "no se puede manejar la terminal a pantalla completa (TERM=" +
                 escapedText(term == nullptr ? "" : term) + ")");
    return EXIT_UNREADABLE;
  }
  terminal->setTitle("patentes-explorar " + escapedText(arguments.file));
  Explorer explorer(arguments.file);
  explorer.resize(terminal->height(), terminal->width());
  explore(*terminal, explorer, poller);
  // The terminal first: the poller may be waiting for a writer's commit.
  terminal.reset();
  return EXIT_DONE;
}

}  // namespace patentes
