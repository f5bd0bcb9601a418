// A child program's monotonic clock paced by the test, not by the machine
// (the preloaded clock of tests/support/preload_clock.cpp): each reading of
// the child's steady clock comes one step after the one before, and a gate
// holds the child at a chosen reading until the test lets it go on. A test
// that must see the child in the middle of its work (G's progress, a wait for
// a lock) sets that moment with the gate instead of guessing how long the
// work takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace patentes::testing {

// The NAME=value entries that give a child the time of day `hundredths`
// hundredths of a second after midnight UTC, at every reading: G then draws
// the same keys at every run.
std::vector<std::string> fixedTimeOfDay(std::uint64_t hundredths);

class PacedClock {
 public:
  // A clock whose readings are `step` apart, its gate file in `folder`
  // (which must exist and outlive the clock). The gate starts open.
  PacedClock(const std::filesystem::path& folder, std::chrono::milliseconds step);

  // The NAME=value entries that give a child this clock (for
  // ProgramOptions::environment).
  std::vector<std::string> environment() const;
  // The same entries quoted for a shell command line (`env ENTRIES program`).
  std::string shellWords() const;

  // Holds the child at its `reading`-th reading of the clock (from 1) and at
  // every later one, until holdAt is called again with a later one or
  // release.
  void holdAt(std::uint64_t reading);
  // Lets the child run free.
  void release();
  // The reading at which the child waits now, if it waits at one at or past
  // the hold in force; nullopt otherwise.
  std::optional<std::uint64_t> heldAt() const;
  // Waits (polling, with a failure bound only) until the child waits at the
  // gate; false if it never did within `bound`.
  bool waitUntilHeld(std::chrono::milliseconds bound) const;

 private:
  std::filesystem::path gate_;
  std::chrono::milliseconds step_;
  std::uint64_t hold_ = 0;  // 0 while released
};

}  // namespace patentes::testing
