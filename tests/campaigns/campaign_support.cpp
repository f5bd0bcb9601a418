#include "tests/campaigns/campaign_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/paced_clock.h"

namespace patentes::testing {

namespace {

// Makes every pwrite64 of this process stop for its tracer; no other system
// call stops, so a traced run goes at nearly its own speed.
void stopAtRecordWrites() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(126);
  }
}

// Lets the traced, stopped child `pid` go on from write to write, counting
// them in `trace`, and kills it at `at`. Returns its wait status when it ended
// first.
std::optional<int> traceToKill(pid_t pid, KillPoint at, KillTrace& trace) {
  int pass = 0;  // the signal to deliver when the child goes on
  for (;;) {
    ::ptrace(PTRACE_CONT, pid, nullptr, pass);
    pass = 0;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) {
      return std::nullopt;
    }
    if (!WIFSTOPPED(status)) {
      return status;
    }
    if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);  // SIGTRAP: the exec
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    if (info.op != PTRACE_SYSCALL_INFO_SECCOMP) {
      continue;
    }
    if (trace.writes == at.write) {
      ::kill(pid, SIGKILL);  // the write has not been made
      return std::nullopt;
    }
    ++trace.writes;
  }
}

// A campaign's run: the script on standard input, standard output and error
// together.
ProgramOptions campaignOptions(const std::string& script) {
  ProgramOptions options;
  options.input = script;
  options.errorsToOutput = true;
  return options;
}

// Gives the child of `options` the clock `clock`: the test library that stands
// in for the C library's gettimeofday, and the time it gives, read in UTC.
void setClock(ProgramOptions& options, RunClock clock) {
  const std::vector<std::string> entries = testing::fixedTimeOfDay(clock.hundredths);
  options.environment.insert(options.environment.end(), entries.begin(), entries.end());
}

}  // namespace

std::uint64_t campaignSeed() {
  if (const char* given = std::getenv("PATENTES_TEST_SEED")) {
    std::size_t end = 0;
    const std::string text = given;
    const std::uint64_t seed = std::stoull(text, &end);
    if (end != text.size()) {
      throw std::invalid_argument("PATENTES_TEST_SEED is no number: " + text);
    }
    return seed;
  }
  std::random_device device;
  return std::uint64_t{device()} << 32 | device();
}

RunClock drawClock(std::mt19937_64& random) {
  return {std::uniform_int_distribution<std::uint32_t>(0, RunClock::DAY - 1)(random)};
}

RunOutcome runProgram(const std::string& script, std::optional<std::uint64_t> fileSizeLimit) {
  ProgramOptions options = campaignOptions(script);
  options.fileSizeLimit = fileSizeLimit;
  return testing::runProgram(PATENTES_BINARY, options);
}

RunOutcome runProgram(const std::string& script, RunClock clock) {
  ProgramOptions options = campaignOptions(script);
  setClock(options, clock);
  return testing::runProgram(PATENTES_BINARY, options);
}

KillTrace runProgramAndKill(const std::string& script, KillPoint at, RunClock clock) {
  ProgramOptions options = campaignOptions(script);
  // The leak check of the sanitizer build cannot run under a tracer.
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  setClock(options, clock);
  options.beforeExec = [] {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);  // waits for the tracer to set its options
    stopAtRecordWrites();
  };
  StartedProgram child = startProgram(PATENTES_BINARY, options);
  KillTrace trace;
  std::optional<int> ended;  // the wait status when it ended before the kill point
  {
    const DeadlineWatch watch(child);
    int status = 0;
    ::waitpid(child.pid, &status, 0);  // the child's own SIGSTOP, or its end at the deadline
    if (!WIFSTOPPED(status)) {
      ended = status;
    } else {
      ::ptrace(PTRACE_SETOPTIONS, child.pid, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL);
      ended = traceToKill(child.pid, at, trace);
    }
  }
  trace.outcome = finishProgram(child, options, ended);
  return trace;
}

RunOutcome runVerifier(const std::string& path) {
  ProgramOptions options = campaignOptions("");
  options.arguments = {path};
  return testing::runProgram(PATENTES_VERIFIER, options);
}

}  // namespace patentes::testing
