// patentes: builds and inspects a B+ tree index of registration-plate keys.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "app/menu.h"
#include "console/console.h"
#include "console/stream_frontend.h"
#if PATENTES_TERMINAL
#include "console/terminal/terminal_frontend.h"
#endif
#include "index/index_file.h"
#include "runtime/clock.h"
#include "runtime/random.h"
#include "runtime/run_error.h"

namespace {

constexpr int EXIT_BREAK = 255;

// The terminal front end when standard input and output are both a terminal
// that curses can drive full-screen; the stream front end otherwise, and
// always in a build without the terminal front end.
std::unique_ptr<patentes::Frontend> chooseFrontend() {
#if PATENTES_TERMINAL
  const char* term = std::getenv("TERM");
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && term != nullptr &&
      std::string_view(term) != "dumb" && std::string_view(term) != "") {
    if (auto terminal = patentes::TerminalFrontend::open()) {
      return terminal;
    }
  }
#endif
  return std::make_unique<patentes::StreamFrontend>(STDIN_FILENO, STDOUT_FILENO);
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// the index never takes one of them and the program's own output, its error
// report included, never reaches the index.
void openStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
}

constexpr std::string_view HELP =
    "uso: patentes [--semilla N]\n"
    "Construye y examina un índice B+ de patentes (como ABC123, cada una con una\n"
    "referencia de 0 a 65535) en un archivo de registros de 512 bytes. Pide el\n"
    "nombre del índice (si no existe lo crea vacío) y luego ofrece el menú\n"
    "(G)enerar, (R)eportar, (T)erminar o (V)isualizar. En una terminal ocupa la\n"
    "pantalla entera (F1 muestra las teclas); con la entrada o la salida\n"
    "redirigidas lee las respuestas línea por línea y escribe el texto de la ventana.\n"
    "  --semilla N  la primera G de la ejecución parte de N (de 0 a 4294967295) en\n"
    "               vez del reloj, y cada G siguiente sigue desde donde quedó: la\n"
    "               misma sesión da el mismo índice en cualquier máquina y día\n"
    "  -h, --help   muestra esta ayuda y termina\n"
    "  --version    muestra el nombre y la versión y termina\n"
    "Sale con 0 tras T, con 255 tras Ctrl+C o al cerrar la ventana, con 2 si la\n"
    "semilla no es válida, y con el número del error de ejecución tras un error.\n";

constexpr int EXIT_USAGE = 2;

// What the command line asks for.
struct Arguments {
  int exitCode = -1;                  // >= 0: end at once with it; -1: run
  std::optional<std::uint32_t> seed;  // --semilla N
};

// The program's command line: a request for its help or its version is
// answered on standard output, and the program ends with 0; --semilla N
// (or --semilla=N) fixes the first G's seed, and a missing, non-numeric or
// out-of-range N ends it with 2 and a reason, before anything is opened; any
// other argument is passed over with one line on standard error.
Arguments readArguments(int argc, char** argv) {
  Arguments result;
  bool passedOver = false;
  bool badSeed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--") {
      passedOver = true;  // what follows is no option of the program's
      break;
    }
    if (argument == "-h" || argument == "--help") {
      std::cout << HELP << std::flush;
      result.exitCode = 0;
      return result;
    }
    if (argument == "--version") {
      std::cout << "patentes " << PATENTES_VERSION << std::endl;
      result.exitCode = 0;
      return result;
    }
    constexpr std::string_view SEED = "--semilla";
    if (argument == SEED || argument.rfind("--semilla=", 0) == 0) {
      std::optional<std::string_view> text;
      if (argument.size() > SEED.size()) {
        text = argument.substr(SEED.size() + 1);
      } else if (i + 1 < argc) {
        text = std::string_view(argv[++i]);
      }
      result.seed = text ? patentes::parseSeed(*text) : std::nullopt;
      badSeed = badSeed || !result.seed;
      continue;
    }
    passedOver = true;
  }
  if (badSeed) {
    std::cerr << "patentes: --semilla pide un número de 0 a 4294967295\n"
                 "Pruebe «patentes --help» para más información.\n";
    result.exitCode = EXIT_USAGE;
    return result;
  }
  if (passedOver) {
    std::cerr << "patentes: no toma más argumentos que --semilla N y pasa por alto los otros; "
                 "pide el nombre del índice al empezar\n";
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  openStandardStreams();
  const Arguments arguments = readArguments(argc, argv);
  if (arguments.exitCode >= 0) {
    return arguments.exitCode;
  }
  // A write that the file-size limit stops comes back short and fails as on
  // a full disk, instead of killing the program in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  // The terminal's characters follow the locale; nothing else the program
  // does depends on it (numbers and texts are its own, byte for byte), and
  // taking the other categories too costs twice as long at every start.
  std::setlocale(LC_CTYPE, "");
  const auto frontend = chooseFrontend();
  patentes::Console console(*frontend);
  patentes::IndexFile file;
  patentes::Random random;
  if (arguments.seed) {
    random.fixSeed(*arguments.seed);
  }
  const auto reported = [&frontend](const patentes::RunError& error) {
    frontend->showRunError(patentes::formatRunError(error));
    return error.code;
  };
  try {
    patentes::runMenu(console, file, random, patentes::systemClock());
    frontend->stayInactive(console.screen());
    return 0;
  } catch (const patentes::RunError& error) {
    return reported(error);
  } catch (const patentes::ProgramBreak&) {
    frontend->stayInactive(console.screen());
    return EXIT_BREAK;
  } catch (const patentes::WindowClosed&) {
    return EXIT_BREAK;
  } catch (const std::bad_alloc&) {
    // What G's transaction holds is never written when its memory runs out.
    return reported(patentes::runErrorHere(patentes::ERROR_OUT_OF_MEMORY));
  }
}
