/*
 * Draws numbers by stepping a 32-bit state, seeded from the clock or a fixed seed.
 */
#include "runtime/random.h"

namespace patentes {

std::uint16_t Random::randomBelow(std::uint16_t n) {
  state_ = state_ * 134775813u + 1u;
  // The 64-bit product keeps the high bits: state 2147483648 with n 26 gives 13.
  return static_cast<std::uint16_t>((std::uint64_t{state_} * n) >> 32);
}

void Random::seedFromClock(const Clock& clock) {
  const TimeOfDay t = clock.now();
  state_ = (std::uint32_t{t.seconds} << 24) + (std::uint32_t{t.hundredths} << 16) +
           (std::uint32_t{t.hours} << 8) + t.minutes;
}

void Random::seedForRun(const Clock& clock) {
  if (!seedFixed_) {
    seedFromClock(clock);
  } else if (!fixedSeedUsed_) {
    // Later runs continue the sequence; reloading the seed would repeat the same keys.
    fixedSeedUsed_ = true;
    state_ = fixedSeed_;
  }
}

std::optional<std::uint32_t> parseSeed(std::string_view text) {
  // Ten digits hold 4294967295 and cannot overflow the 64-bit value; leading zeros count too.
  if (text.empty() || text.size() > 10) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace patentes
