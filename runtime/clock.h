// The time of day and the monotonic clock, each behind a seam so that tests
// can fix or pace it.
#pragma once

#include <chrono>
#include <cstdint>

namespace patentes {

// A time of day as the clock gives it.
struct TimeOfDay {
  std::uint8_t hours;       // 0 to 23
  std::uint8_t minutes;     // 0 to 59
  std::uint8_t seconds;     // 0 to 59
  std::uint8_t hundredths;  // 0 to 99
};

// A source of the time of day.
class Clock {
 public:
  virtual ~Clock() = default;
  // Returns the local time of day.
  virtual TimeOfDay now() const = 0;
};

// The operating system's clock, in local time.
const Clock& systemClock();

// A source of monotonic time, for what happens at a pace (progress shown
// at most so often).
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Returns the time since some start; never less than an earlier answer.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// std::chrono::steady_clock.
const MonotonicClock& steadyClock();

}  // namespace patentes
