// The time of day, behind a seam so that tests can fix it.
#pragma once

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

}  // namespace patentes
