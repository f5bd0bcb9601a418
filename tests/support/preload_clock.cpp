// Clocks that a test puts into a child program with LD_PRELOAD. The program
// itself reads no variable: only this test library does.
//
// The time of day: this gettimeofday stands in for the C library's and gives
// the time in the child's PATENTES_TEST_TIME, a count of hundredths of a
// second, as that long after the epoch (so, with TZ=UTC0 in the child too, as
// that time of day), or the system's time when the variable is not set. A
// program that seeds from the time of day then draws the same numbers at each
// run given the same time.
//
// The monotonic clock (what std::chrono::steady_clock reads), paced by the
// test instead of by the machine:
// - PATENTES_TEST_CLOCK_STEP=MS: each reading, in any thread, comes MS
//   milliseconds after the one before (the first is the system's), so a loop
//   that reads the clock once a turn sees MS pass a turn, however fast the
//   machine runs it.
// - PATENTES_TEST_CLOCK_GATE=PATH: a breakpoint. The k-th reading (from 1)
//   waits while PATH exists and k is at least its hold: the number PATH
//   holds, or else PATENTES_TEST_CLOCK_HOLD, or else 1. While one waits,
//   PATH.held holds its k; the test writes a larger hold into PATH to let
//   the program run on to that reading, or removes PATH to let it run free.
// Without PATENTES_TEST_CLOCK_STEP the monotonic clocks are the system's.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

timespec systemTime(clockid_t clock) {
  timespec now{};
  ::syscall(SYS_clock_gettime, clock, &now);
  return now;
}

bool isMonotonic(clockid_t clock) {
  return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
         clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

// The number at the start of the file at `path`; `absent` when there is no
// such file, `fallback` when it holds no number.
constexpr std::uint64_t ABSENT = 0;
std::uint64_t readHold(const char* path, std::uint64_t fallback) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return ABSENT;
  }
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  char* end = nullptr;
  const unsigned long long hold = std::strtoull(got > 0 ? text : "", &end, 10);
  return end == text || hold == 0 ? fallback : hold;
}

void writeHeld(const char* gate, std::uint64_t reading) {
  char path[4096];
  char temporary[4096];
  std::snprintf(path, sizeof path, "%s.held", gate);
  std::snprintf(temporary, sizeof temporary, "%s.held.%d", gate, static_cast<int>(::getpid()));
  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  char text[32];
  const int length =
      std::snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(reading));
  const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  if (written) {
    ::rename(temporary, path);  // whole, for a test that reads it meanwhile
  }
}

// Waits while the gate holds reading `k` back.
void passGate(const char* gate, std::uint64_t k) {
  const char* fixed = std::getenv("PATENTES_TEST_CLOCK_HOLD");
  const std::uint64_t fallback = fixed != nullptr ? std::strtoull(fixed, nullptr, 10) : 1;
  bool held = false;
  for (;;) {
    const std::uint64_t hold = readHold(gate, fallback == 0 ? 1 : fallback);
    if (hold == ABSENT || k < hold) {
      return;
    }
    if (!held) {
      held = true;
      writeHeld(gate, k);
    }
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

std::atomic<std::uint64_t> readings{0};
std::atomic<std::int64_t> start{-1};  // the first reading, in nanoseconds

}  // namespace

extern "C" int gettimeofday(timeval* tv, void* /*tz*/) noexcept {
  const char* fixed = std::getenv("PATENTES_TEST_TIME");
  if (fixed == nullptr) {
    const timespec now = systemTime(CLOCK_REALTIME);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    return 0;
  }
  const unsigned long hundredths = std::strtoul(fixed, nullptr, 10);
  tv->tv_sec = static_cast<time_t>(hundredths / 100);
  tv->tv_usec = static_cast<suseconds_t>(hundredths % 100 * 10000);
  return 0;
}

extern "C" int clock_gettime(clockid_t clock, timespec* tp) noexcept {
  const char* step = std::getenv("PATENTES_TEST_CLOCK_STEP");
  if (step == nullptr || !isMonotonic(clock)) {
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, tp));
  }
  const std::uint64_t k = ++readings;
  if (const char* gate = std::getenv("PATENTES_TEST_CLOCK_GATE")) {
    passGate(gate, k);
  }
  std::int64_t first = start.load();
  if (first < 0) {
    const timespec now = systemTime(CLOCK_MONOTONIC);
    std::int64_t expected = -1;
    start.compare_exchange_strong(expected, now.tv_sec * 1'000'000'000LL + now.tv_nsec);
    first = start.load();
  }
  const std::int64_t stepNs = std::strtoll(step, nullptr, 10) * 1'000'000LL;
  const std::int64_t at = first + static_cast<std::int64_t>(k - 1) * stepNs;
  tp->tv_sec = static_cast<time_t>(at / 1'000'000'000LL);
  tp->tv_nsec = static_cast<long>(at % 1'000'000'000LL);
  return 0;
}
