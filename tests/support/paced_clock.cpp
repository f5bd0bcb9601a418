/*
 * Builds the environment entries that load the test clock into a child, and steers the child
 * through two files. The gate file carries the reading to wait at; holdAt() writes it and
 * release() removes it. The child reports where it waits in a second file, named after the gate
 * with .held added, which heldAt() reads and waitUntilHeld() polls.
 */
#include "tests/support/paced_clock.h"

#include <fstream>
#include <system_error>
#include <thread>

namespace patentes::testing {
namespace {

// A shell's single quotes cannot contain one, so each closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

// The sanitizer runtime is then not the first library loaded, which it
// accepts when it is not told to check.
const char* const SANITIZER_LOAD_ORDER = "ASAN_OPTIONS=verify_asan_link_order=0";

}  // namespace

std::vector<std::string> fixedTimeOfDay(std::uint64_t hundredths) {
  return {std::string("LD_PRELOAD=") + PATENTES_PRELOAD_CLOCK,
          "PATENTES_TEST_TIME=" + std::to_string(hundredths), "TZ=UTC0", SANITIZER_LOAD_ORDER};
}

PacedClock::PacedClock(const std::filesystem::path& folder, std::chrono::milliseconds step)
    : gate_(folder / "clock-gate"), step_(step) {
  // Removes a gate left in the folder by an earlier clock.
  release();
}

std::vector<std::string> PacedClock::environment() const {
  return {std::string("LD_PRELOAD=") + PATENTES_PRELOAD_CLOCK,
          "PATENTES_TEST_CLOCK_STEP=" + std::to_string(step_.count()),
          "PATENTES_TEST_CLOCK_GATE=" + gate_.string(), SANITIZER_LOAD_ORDER};
}

std::string PacedClock::shellWords() const {
  std::string words;
  for (const std::string& entry : environment()) {
    words += (words.empty() ? "" : " ") + quoted(entry);
  }
  return words;
}

void PacedClock::holdAt(std::uint64_t reading) {
  hold_ = reading;
  const auto temporary = gate_.string() + ".new";
  std::ofstream(temporary) << reading << '\n';
  std::filesystem::rename(temporary, gate_);  // whole, for a child that reads it meanwhile
}

void PacedClock::release() {
  hold_ = 0;
  std::error_code ignored;
  std::filesystem::remove(gate_, ignored);
}

std::optional<std::uint64_t> PacedClock::heldAt() const {
  if (hold_ == 0) {
    return std::nullopt;
  }
  std::ifstream in(gate_.string() + ".held");
  std::uint64_t reading = 0;
  // The report outlasts the wait it tells of: after a hold at 5, holdAt(9) still finds 5 here
  // until the child reaches reading 9.
  if (!(in >> reading) || reading < hold_) {
    return std::nullopt;
  }
  return reading;
}

bool PacedClock::waitUntilHeld(std::chrono::milliseconds bound) const {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (heldAt()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, for a child that arrived during the final sleep.
  return heldAt().has_value();
}

}  // namespace patentes::testing
