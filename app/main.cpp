// patentes: builds and inspects a B+ tree index of registration-plate keys.
#include <unistd.h>

#include <clocale>
#include <memory>

#include "app/menu.h"
#include "console/console.h"
#include "console/stream_frontend.h"
#include "index/index_file.h"
#include "runtime/clock.h"
#include "runtime/random.h"
#include "runtime/run_error.h"

namespace {

constexpr int EXIT_BREAK = 255;

std::unique_ptr<patentes::Frontend> chooseFrontend() {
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
