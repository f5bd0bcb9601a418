// A clock that a test puts into a child program with LD_PRELOAD: this
// gettimeofday stands in for the C library's and gives the time in the
// child's PATENTES_TEST_TIME, a count of hundredths of a second, as that long
// after the epoch (so, with TZ=UTC0 in the child too, as that time of day), or
// the system's time when the variable is not set. A program that seeds from
// the time of day then draws the same numbers at each run given the same
// time. The program itself reads no variable: only this test library does.
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

extern "C" int gettimeofday(timeval* tv, void* /*tz*/) noexcept {
  const char* fixed = std::getenv("PATENTES_TEST_TIME");
  if (fixed == nullptr) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    return 0;
  }
  const unsigned long hundredths = std::strtoul(fixed, nullptr, 10);
  tv->tv_sec = static_cast<time_t>(hundredths / 100);
  tv->tv_usec = static_cast<suseconds_t>(hundredths % 100 * 10000);
  return 0;
}
