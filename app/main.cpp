// patentes: builds and inspects a B+ tree index of registration-plate keys.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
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
    "uso: patentes\n"
    "Construye y examina un índice B+ de patentes (como ABC123, cada una con una\n"
    "referencia de 0 a 65535) en un archivo de registros de 512 bytes. No toma\n"
    "argumentos: pide el nombre del índice (si no existe lo crea vacío) y luego\n"
    "ofrece el menú (G)enerar, (R)eportar, (T)erminar o (V)isualizar. En una terminal\n"
    "ocupa la pantalla entera (F1 muestra las teclas); con la entrada o la salida\n"
    "redirigidas lee las respuestas línea por línea y escribe el texto de la ventana.\n"
    "  -h, --help  muestra esta ayuda y termina\n"
    "  --version   muestra el nombre y la versión y termina\n"
    "Sale con 0 tras T, con 255 tras Ctrl+C o al cerrar la ventana, y con el número\n"
    "del error de ejecución tras un error.\n";

// The program takes no command line: it answers only a request for its help
// or its version, on standard output, and then ends with 0; any other
// argument is passed over with one line on standard error. Returns -1 when
// the program is to run.
int answerArguments(int argc, char** argv) {
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-h" || argument == "--help") {
      std::cout << HELP << std::flush;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "patentes " << PATENTES_VERSION << std::endl;
      return 0;
    }
  }
  if (argc > 1) {
    std::cerr << "patentes: no toma argumentos y pasa por alto los dados; pide el nombre del "
                 "índice al empezar\n";
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  openStandardStreams();
  if (const int code = answerArguments(argc, argv); code >= 0) {
    return code;
  }
  // A write that the file-size limit stops comes back short and fails as on
  // a full disk, instead of killing the program in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  std::setlocale(LC_ALL, "");
  const auto frontend = chooseFrontend();
  patentes::Console console(*frontend);
  patentes::IndexFile file;
  patentes::Random random;
  try {
    patentes::runMenu(console, file, random, patentes::systemClock());
    frontend->stayInactive(console.screen());
    return 0;
  } catch (const patentes::RunError& error) {
    frontend->showRunError(patentes::formatRunError(error));
    return error.code;
  } catch (const patentes::ProgramBreak&) {
    frontend->stayInactive(console.screen());
    return EXIT_BREAK;
  } catch (const patentes::WindowClosed&) {
    return EXIT_BREAK;
  }
}
