// The run-time's pseudo-random generator: a 32-bit linear congruential state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/clock.h"

namespace patentes {

// The generator of G's keys and data references; its sequence is fixed by
// its state.
class Random {
 public:
  // A generator whose state is 0, as at start-up.
  Random() = default;

  // Advances the state to state * 134775813 + 1 (mod 2^32) and returns
  // floor(state * n / 2^32): a value from 0 to n - 1, or 0 when n is 0.
  std::uint16_t randomBelow(std::uint16_t n);

  // Sets the state from the time of day:
  // seconds * 2^24 + hundredths * 2^16 + hours * 2^8 + minutes.
  void seedFromClock(const Clock& clock);

  // Makes the next seedForRun set the state to `seed` instead of reading the
  // clock, and every later one keep the state as it stands: a run seeded so
  // draws the same keys on any machine and any day.
  void fixSeed(std::uint32_t seed) {
    fixedSeed_ = seed;
    seedFixed_ = true;
  }
  // Seeds the generator for one run of G: from the clock (seedFromClock), or
  // as fixSeed said.
  void seedForRun(const Clock& clock);

  // The state, and setting it directly (tests use it to repeat a sequence).
  std::uint32_t state() const { return state_; }
  void setState(std::uint32_t state) { state_ = state; }

 private:
  std::uint32_t state_ = 0;
  bool seedFixed_ = false;      // fixSeed was called
  bool fixedSeedUsed_ = false;  // a run has taken fixedSeed_
  std::uint32_t fixedSeed_ = 0;
};

// A seed as a command line gives it (--semilla N): decimal digits only, from
// 0 to 4294967295; nullopt for anything else.
std::optional<std::uint32_t> parseSeed(std::string_view text);

}  // namespace patentes
