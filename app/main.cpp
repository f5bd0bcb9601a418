// patentes: builds and inspects a B+ tree index of registration-plate keys.
#include <unistd.h>

#include <clocale>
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

}  // namespace

int main() {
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
