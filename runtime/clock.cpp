/*
 * Puts the system's local time and steady clock behind the two interfaces, one shared object each.
 */
#include "runtime/clock.h"

#include <sys/time.h>

#include <ctime>

namespace patentes {

namespace {

class SystemClock final : public Clock {
 public:
  TimeOfDay now() const override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    // The remainder turns a leap second, 60, into 0; 10000 microseconds make a hundredth, so
    // 987654 gives 98.
    return TimeOfDay{static_cast<std::uint8_t>(local.tm_hour),
                     static_cast<std::uint8_t>(local.tm_min),
                     static_cast<std::uint8_t>(local.tm_sec % 60),
                     static_cast<std::uint8_t>(tv.tv_usec / 10000)};
  }
};

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

const MonotonicClock& steadyClock() {
  // Built at the first call; the reference stays valid until exit.
  static const SteadyClock clock;
  return clock;
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace patentes
