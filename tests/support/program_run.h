// Runs a built program as a child process with a script on its standard
// input, the way a user's shell script would, and collects what it writes.
// The one runner of the tests, the campaigns and the benchmarks; the kill
// campaign's traced runs build on startProgram, DeadlineWatch and
// finishProgram. Every child has a time limit unless one asks for none.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace patentes::testing {

// How long a child may run before it is killed: ten times and more the
// slowest run of the suites, a few seconds, and PATENTES_SLOWDOWN times that
// in a build that runs slower (the sanitizers'). A child that hangs is killed
// there and reported, so that its test fails in seconds.
inline constexpr std::chrono::milliseconds CHILD_TIME_LIMIT =
    std::chrono::seconds(20) * PATENTES_SLOWDOWN;

// How a child's run ended and what it wrote.
struct ProgramRun {
  int exitCode = -1;      // the exit status, or 128 + the signal that ended it
  int signal = 0;         // the signal that ended it, or 0
  bool timedOut = false;  // it was killed at its time limit
  std::string output;     // standard output (with errorsToOutput, standard error too)
  std::string errors;     // standard error
  long maxRssKiB = -1;  // ru_maxrss of the child: also counts the copy of this process before exec
};

// How to start a child; the defaults run it as a script would, in this
// process's folder with nothing typed.
struct ProgramOptions {
  std::vector<std::string> arguments;  // after the program's own path
  std::string folder;                  // the working folder; empty for this process's own
  // NAME=value entries that the child gets on top of this process's
  // environment; ASAN_OPTIONS given here is added to the one in force.
  std::vector<std::string> environment;
  // Typed on standard input at the start, in full (less than the pipe's 64 KiB).
  std::string input;
  bool errorsToOutput = false;  // standard error goes to the same pipe as standard output
  // The child starts with that standard stream closed.
  bool closeInput = false;
  bool closeOutput = false;
  bool closeErrors = false;
  // RLIMIT_FSIZE of that many bytes. SIGXFSZ is then ignored, so that a write
  // past the limit comes back short, or at its default when
  // ignoreFileSizeSignal is false.
  std::optional<std::uint64_t> fileSizeLimit;
  bool ignoreFileSizeSignal = true;
  // Runs in the child just before the exec (after the folder and the limit).
  std::function<void()> beforeExec;
  // When set, standard input stays open after `input`, and this is called
  // with the child's pid and its standard output so far whenever more of it
  // arrives. Returns nullopt to go on, or the last input to type, after which
  // standard input is closed and the function is not called again.
  std::function<std::optional<std::string>(pid_t pid, const std::string& output)> whileRunning;
  // From its start; then the child and whatever it started in its process
  // group are killed with SIGKILL, and the runner says so on standard error.
  // Zero for no limit.
  std::chrono::milliseconds timeLimit = CHILD_TIME_LIMIT;
};

// A started child: its pid and this process's ends of its pipes. The child
// leads a process group of its own.
struct StartedProgram {
  std::string program;  // as given to startProgram
  pid_t pid = -1;
  int input = -1;                                  // its standard input, -1 once closed
  int output = -1;                                 // its standard output
  int errors = -1;                                 // its standard error, -1 with errorsToOutput
  std::chrono::milliseconds timeLimit{0};          // as in its options
  std::chrono::steady_clock::time_point deadline;  // its start + timeLimit; max() for none
  bool killedAtDeadline = false;                   // set by whoever killed it there
};

// Forks and executes `program` (looked up in PATH when it names no folder)
// with `options`, and types options.input. Safe
// to call from several threads at once.
// Throws std::runtime_error when it cannot (a failed exec ends the child with
// 127, a folder it cannot enter with 126).
StartedProgram startProgram(const std::string& program, const ProgramOptions& options);

// Collects the output of `child` until it closes it, types the last input of
// options.whileRunning, and waits for the end, killing the child at its
// deadline. `reapedStatus` is the wait status when the caller has already
// waited for the child's end.
ProgramRun finishProgram(StartedProgram& child, const ProgramOptions& options,
                         std::optional<int> reapedStatus = std::nullopt);

// For a caller that waits for a child itself (a tracer, with waitpid): kills
// the child's process group with SIGKILL at its deadline, from a thread of its
// own, unless it is destroyed first; then the caller's wait returns. Marks the
// child killedAtDeadline when it did, for finishProgram to report.
class DeadlineWatch {
 public:
  explicit DeadlineWatch(StartedProgram& child);
  ~DeadlineWatch();
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

 private:
  StartedProgram& child_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::thread thread_;
};

// startProgram and finishProgram.
ProgramRun runProgram(const std::string& program, const ProgramOptions& options);

// Runs `program` in folder `cwd` with `input` on standard input, then the end
// of input, and waits for it to end (CHILD_TIME_LIMIT at most).
ProgramRun runProgram(const std::string& program, const std::string& cwd, const std::string& input);

// As runProgram, but standard input stays open while the program runs: once
// its output shows `waitFor`, `whileRunning` is called with its pid, and then
// standard input is closed.
ProgramRun runProgramUntil(const std::string& program, const std::string& cwd,
                           const std::string& input, const std::string& waitFor,
                           const std::function<void(int pid)>& whileRunning);

}  // namespace patentes::testing
