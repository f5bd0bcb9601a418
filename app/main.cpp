// patentes: builds and inspects a B+ tree index of registration-plate keys.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/menu.h"
#include "console/console.h"
#include "console/stream_frontend.h"
#if PATENTES_TERMINAL
#include "console/terminal_frontend.h"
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

}  // namespace

int main() {
  openStandardStreams();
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
