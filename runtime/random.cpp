#include "runtime/random.h"

namespace patentes {

std::uint16_t Random::randomBelow(std::uint16_t n) {
  state_ = state_ * 134775813u + 1u;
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
    fixedSeedUsed_ = true;
    state_ = fixedSeed_;
  }
}

}  // namespace patentes
