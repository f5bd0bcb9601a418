/*
 * Runs the full-screen explorer of an index, which can also insert keys when started with
 * --escribir. runExplorerTool checks the arguments and the terminal, opens the index, starts the
 * poller that reads it, and hands everything to explore. Each round of that loop feeds the input
 * to the Explorer, carries out the write it asked for, applies what the poller brought, draws, and
 * waits. The Explorer holds the state that is shown, while a Writing ties the IndexWriter to the
 * insertion on display. An insertion takes two requests: one prepares its steps, and a later one
 * commits or drops them.
 */
#include "tools/explorar.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ostream>

#include "console/terminal/curses_terminal.h"
#include "index/index_file.h"
#include "index/recovery.h"
#include "runtime/clock.h"
#include "runtime/random.h"
#include "runtime/run_error.h"
#include "runtime/signals.h"
#include "tools/command_line.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/explorer_input.h"
#include "tools/explorer/explorer_screen.h"
#include "tools/explorer/index_writer.h"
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
    "ejecución escribió; sin --escribir nunca escribe. ? muestra las teclas, q sale.\n"
    "La entrada y la salida estándar deben ser una terminal de 80x24 o más.\n"
    "  --escribir   abre el índice para escribir, como patentes (con su cerrojo, y\n"
    "               deshace o repara al abrir lo que una ejecución dejó a medias): i\n"
    "               y una patente (Enter sola: una al azar, como G) muestra la\n"
    "               inserción paso a paso antes de escribirla, Espacio sigue y Esc\n"
    "               la descarta; a y una cantidad agrega claves al azar como G\n"
    "  --semilla N  con --escribir: la primera clave al azar parte de N (de 0 a\n"
    "               4294967295) en vez del reloj, y las siguientes siguen desde\n"
    "               ahí, como patentes --semilla N\n"
    "Sale con 0 al terminar, con 152 si otra ejecución escribe el índice (con\n"
    "--escribir) y con 2 si no hay terminal, el archivo no se puede abrir o la línea\n"
    "de órdenes es incorrecta.\n",
    {"--escribir", "--semilla"},
    false,
    true,
    false,
    {},
    {{"--semilla", "--escribir", "solo las claves que se escriben se sortean"}},
    {"--semilla"}};

// How long the first screen waits for the first look at the index, in
// milliseconds of real time.
constexpr int FIRST_LOOK_WAIT_MS = 50;

// The grid is rendered afresh from the explorer's state at each call. The cursor is placed after
// the rows are drawn, and refresh comes last so that it shows the finished picture.
void draw(CursesTerminal& terminal, const Explorer& explorer) {
  const ScreenGrid grid = renderExplorer(explorer);
  for (int row = 0; row < grid.rows(); ++row) {
    terminal.drawRow(row, grid.row(row), grid.columns());
  }
  terminal.placeCursor(grid.cursorRow, grid.cursorColumn);
  terminal.refresh();
}

// An outcome is either the result of a check or a reading with its journal, never handled as both.
// Its contents are moved out, so an outcome can be applied only once.
void apply(PollOutcome& outcome, Explorer& explorer) {
  if (outcome.check != nullptr) {
    explorer.showCheck(outcome.checked, std::move(outcome.check));
    return;
  }
  // Must come before the switch, because the HOT_JOURNAL case builds its reason from
  // explorer.journal().
  explorer.showJournal(std::move(outcome.journal));
  switch (outcome.read.outcome) {
    case SnapshotRead::Outcome::READ:
      // An unchanged reading hands over no snapshot; only whether a writer has the index open is
      // passed on.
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

// The index open for writing with --escribir, and the insertion whose steps
// are shown, not yet committed.
struct Writing {
  // Not owned: the writer must outlive this struct.
  IndexWriter& writer;
  // Kept beside the writer's own pending insertion because commit() returns nothing used here, and
  // the message afterwards needs the plate, the reference and the changed records. Clear it
  // whenever the writer commits or drops.
  std::optional<InsertionSteps> pending;
};

// The set gives ascending order without repeats: 7, 3 and 12 become "3, 7, 12". An empty set gives
// an empty string.
std::string recordList(const std::set<std::uint32_t>& records) {
  std::string text;
  for (const std::uint32_t record : records) {
    text += (text.empty() ? "" : ", ") + std::to_string(record);
  }
  return text;
}

std::string batchText(const BatchReport& report) {
  std::string text = "agregadas " + std::to_string(report.added) + " claves";
  if (report.duplicates != 0) {
    text += " (" + std::to_string(report.duplicates) + " sorteadas ya estaban)";
  }
  text += "; divisiones:";
  if (report.splitsByLevel.empty()) {
    text += " ninguna";
  }
  // Level 0 opens the list without a comma and the others bring their own, so three leaf splits
  // and one at level 1 read " hojas 3, nivel 1 1". The wording counts on level 0 coming first.
  for (const auto& [level, splits] : report.splitsByLevel) {
    text += (level == 0 ? " hojas " : ", nivel " + std::to_string(level) + " ") +
            std::to_string(splits);
  }
  if (report.rootGrowths != 0) {
    text += "; la raíz creció " + std::to_string(report.rootGrowths) + " nivel(es)";
  }
  text += "; registros agregados " + std::to_string(report.recordsAfter - report.recordsBefore);
  // recordsAfter is one past the last record: growing from 10 to 14 records prints "4 (10 a 13)".
  // The range is left out when nothing was appended, as it would run backwards.
  if (report.recordsAfter > report.recordsBefore) {
    text += " (" + std::to_string(report.recordsBefore) + " a " +
            std::to_string(report.recordsAfter - 1) + ")";
  }
  if (report.full) {
    text += "; el archivo se llenó";
  }
  return text;
}

// Does what the explorer asked of the index; a failure leaves the index as
// it was and is said on the message row.
void perform(const WriteRequest& request, Writing& writing, IndexFile& file, Explorer& explorer) {
  try {
    switch (request.kind) {
      case WriteRequest::Kind::INSERT:
        // Brings the length up to date first, so that the test for an empty index does not rest on
        // an old one.
        file.refreshLength();
        if (file.isEmpty()) {
          explorer.showWriteFailure("el índice está vacío: a agrega su primera clave como G");
          return;
        }
        // Only prepares the insertion; it stays pending in the writer until a COMMIT or DROP
        // request arrives.
        writing.pending = writing.writer.start(request.plate);
        explorer.showSteps(*writing.pending);
        return;
      case WriteRequest::Kind::COMMIT:
        // Commits before any message is built, so a RunError goes to the handler below and success
        // is never announced for it.
        writing.writer.commit();
        if (writing.pending) {
          explorer.showWritten("escrita " + writing.pending->plate + " con la referencia " +
                                   std::to_string(writing.pending->ref) +
                                   "; cambiaron los registros " +
                                   recordList(writing.pending->changed),
                               writing.pending->changed, writing.pending->plate);
        }
        writing.pending.reset();
        return;
      case WriteRequest::Kind::DROP:
        writing.writer.drop();
        writing.pending.reset();
        return;
      case WriteRequest::Kind::ADD: {
        file.refreshLength();
        // A batch shows no steps and leaves nothing in writing.pending; its report is the only
        // result.
        const BatchReport report = writing.writer.add(request.count);
        std::set<std::uint32_t> appended;
        for (std::uint32_t r = report.recordsBefore; r < report.recordsAfter; ++r) {
          appended.insert(r);
        }
        explorer.showWritten(batchText(report), std::move(appended));
        return;
      }
    }
  } catch (const RunError& error) {
    // The failure may come before the writer holds an insertion or while it holds one, so drop is
    // called only in the second case. The copy on display is cleared either way.
    if (writing.writer.pending()) {
      writing.writer.drop();
    }
    writing.pending.reset();
    explorer.showWriteFailure("falló la escritura: " + formatRunError(error) +
                              "; el índice quedó como antes");
  }
}

// The explorer's loop: input and readings until it quits or the terminal
// goes away.
void explore(CursesTerminal& terminal, Explorer& explorer, SnapshotPoller& poller, Writing* writing,
             IndexFile& file) {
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
    // Drains all the waiting input before anything is drawn, so a burst of keys costs one drawing
    // instead of one each.
    for (RawInput piece = terminal.read(); piece.kind != RawInput::Kind::NONE;
         piece = terminal.read()) {
      if (input.feed(piece, explorer) == ExplorerInput::Effect::RESIZE) {
        explorer.resize(terminal.height(), terminal.width());
        terminal.redrawAll();
      }
    }
    input.idle(explorer);
    // The request is taken out even when writing is null, and is then discarded; this is what
    // keeps a run without --escribir from reaching perform.
    if (std::optional<WriteRequest> request = explorer.takeRequest(); request && writing) {
      perform(*request, *writing, file, explorer);
    }
    // Applied after the write and before the drawing, so that one picture shows the effect of
    // both.
    for (PollOutcome& outcome : poller.take()) {
      apply(outcome, explorer);
    }
    // Catches a change of size that did not arrive as a RESIZE input, so the grid drawn below has
    // the terminal's present size.
    if (explorer.rows() != terminal.height() || explorer.columns() != terminal.width()) {
      explorer.resize(terminal.height(), terminal.width());
    }
    // Tested again here because the input of this round may have asked to quit, and the wait below
    // has no time limit.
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

int runExplorerTool(const std::vector<std::string>& argv, FileIo& io, FileIo& writeIo,
                    std::ostream& out, std::ostream& err) {
  ToolArguments arguments;
  // A code of 0 or more ends the run here, with that code; a negative one means go on.
  if (const int code = parseArguments(TOOL, argv, arguments, out, err); code >= 0) {
    return code;
  }
  // Optional because 0 is a valid seed and cannot stand for "not given".
  std::optional<std::uint32_t> seed;
  if (const std::string* text = arguments.value("--semilla"); text != nullptr) {
    seed = parseSeed(*text);
    if (!seed) {
      refuseCommandLine(TOOL, err, "--semilla pide un número de 0 a 4294967295");
      return EXIT_UNREADABLE;
    }
  }
  const bool writes = arguments.has("--escribir");
  // Checked before the index is opened, so a run without a terminal neither takes the lock nor
  // starts a recovery.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    complain(TOOL, err,
             "necesita una terminal: la entrada y la salida estándar deben ser una terminal");
    return EXIT_UNREADABLE;
  }
  // With --escribir the index stays open for writing, under its lock, as
  // the program holds it; without, the open only proves it can be read.
  IndexFile file(writes ? writeIo : io);
  file.bind(arguments.file);
  if (const int code = file.tryOpen(); code != 0) {
    complain(TOOL, err,
             "no se puede abrir " + escapedText(arguments.file) + ": " + openFailure(code));
    // The lock's own code is passed on only when writing, which is the 152 of the help text; other
    // failures give EXIT_UNREADABLE.
    return writes && code == ERROR_INDEX_LOCKED ? ERROR_INDEX_LOCKED : EXIT_UNREADABLE;
  }
  std::string recovered;
  if (writes) {
    try {
      // As the program does at its opening: an unfinished commit is rolled
      // back, or a stopped insertion of an earlier build set right.
      switch (prepareForWriting(file)) {
        case OpenRecovery::ROLLED_BACK:
          recovered = "se deshizo una escritura del índice que no había terminado";
          break;
        case OpenRecovery::REPAIRED:
          recovered = "se reparó una inserción del índice que no había terminado";
          break;
        default:
          break;
      }
    } catch (const RunError& error) {
      complain(TOOL, err,
               "no se puede preparar " + escapedText(arguments.file) +
                   " para escribir: " + formatRunError(error));
      return EXIT_UNREADABLE;
    }
  } else {
    // Nothing else needs this handle without --escribir: the readings go through the poller, which
    // is given the file's name.
    file.close();
  }
  // The first reading goes on while the terminal is being taken.
  SnapshotPoller poller(io, arguments.file);
  // Has to precede the opening of the terminal, since curses takes the character encoding from the
  // locale, and the accented Spanish text depends on it.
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
  Random random;
  if (seed) {
    random.fixSeed(*seed);
  }
  // Built in either mode to keep the code in one line, but without --escribir the loop gets a null
  // Writing and the writer is never asked to write.
  IndexWriter writer(file, random, systemClock());
  Writing writing{writer, std::nullopt};
  if (writes) {
    explorer.allowWriting();
    if (!recovered.empty()) {
      explorer.showWritten(recovered, {});
    }
  }
  explore(*terminal, explorer, poller, writes ? &writing : nullptr, file);
  // The terminal first: the poller may be waiting for a writer's commit.
  terminal.reset();
  if (writes) {
    // Comes before the close, while the writer's file is still open.
    if (writer.pending()) {
      writer.drop();  // an insertion shown and not written stays unwritten
    }
    try {
      // Closing can fail with keys already committed in this session, so the error is reported and
      // changes the exit code. The terminal has been given back by now, which lets the message
      // appear on the ordinary screen.
      file.close();
    } catch (const RunError& error) {
      complain(TOOL, err,
               "el sistema no pudo poner en el disco lo escrito en " + escapedText(arguments.file) +
                   ": " + formatRunError(error));
      return EXIT_UNREADABLE;
    }
  }
  return EXIT_DONE;
}

}  // namespace patentes
