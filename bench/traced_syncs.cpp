/*
 * Forks a child that runs the work, attaches strace to it by process id and counts syncs from the
 * log strace leaves. Parent and child move in step over a pipe: one byte once the child is traced,
 * a second once its calls show in the log. The child then runs setup and work with a mark before
 * and after the work, and countLog finds the counted stretch by those marks. Counting has to wait
 * until both the child and strace are done.
 */
#include "bench/traced_syncs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/program_run.h"

namespace patentes::bench {

namespace {

// The child marks the points of its run with writes to no descriptor, which
// fail at once and show in the trace with their text.
constexpr std::string_view READY_MARK = "patentes-bench-ready";
constexpr std::string_view BEGIN_MARK = "patentes-bench-begin";
constexpr std::string_view END_MARK = "patentes-bench-end";

void mark(std::string_view text) {
  // Descriptor -1 makes the call fail without touching a file, yet strace still logs it with the
  // text.
  [[maybe_unused]] const ssize_t failed = ::write(-1, text.data(), text.size());
}

// How long strace may take to attach and to start tracing.
constexpr auto ATTACH_WAIT = std::chrono::seconds(10);

// The child's life: waits for the first byte (strace has attached), marks
// itself ready until the second (strace traces its calls), then runs.
[[noreturn]] void runChild(int go, const std::function<void()>& setup,
                           const std::function<void()>& work) {
  char byte;
  if (::read(go, &byte, 1) != 1) {
    ::_exit(3);
  }
  ::fcntl(go, F_SETFL, O_NONBLOCK);
  // The mark is repeated because a tracer may be attached before it logs calls, so an early mark
  // can be missing from the log. An empty pipe gives -1 and another round; 0 means that the parent
  // closed its end and gave up.
  for (;;) {
    mark(READY_MARK);
    const ssize_t got = ::read(go, &byte, 1);
    if (got == 1) {
      break;
    }
    if (got == 0) {
      ::_exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Leaving through _exit skips the exit handlers and stream buffers copied from the parent by the
  // fork. An exception becomes exit code 2, which the parent turns into its own error.
  try {
    setup();
    mark(BEGIN_MARK);
    work();
    mark(END_MARK);
  } catch (...) {
    ::_exit(2);
  }
  ::_exit(0);
}

bool tracedBy(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("TracerPid:")) {
      // The label is 10 characters long, so "TracerPid:\t417" leaves "\t417"; stol skips the tab
      // and gives 417. The kernel writes 0 while nobody traces the process.
      return std::stol(line.substr(10)) != 0;
    }
  }
  return false;
}

bool logShows(const std::string& log, std::string_view text) {
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

// True when the process `pid`, a child of this one, has ended; it is left
// to be waited for.
bool hasEnded(pid_t pid) {
  // With WNOHANG the call also returns 0 when nothing has ended, and the zeroed si_pid tells that
  // case apart. WNOWAIT keeps the exit status for the later waitpid. A failing call counts as
  // ended, so that waitFor does not go on waiting.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// Waits until `ready` holds, for as long as the child and strace live.
template <typename Ready>
bool waitFor(Ready ready, pid_t child, pid_t tracer) {
  // The deadline is set anew on each call, so the two waits of traceSyncs may take ten seconds
  // each.
  const auto deadline = std::chrono::steady_clock::now() + ATTACH_WAIT;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline || hasEnded(child) || hasEnded(tracer)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The number that a call line of the log returns, or -1.
long result(const std::string& line) {
  // Searched from the end, since a quoted argument may hold " = " too. "openat(...) = 5" gives 5,
  // and "= ?" makes stol throw and gives -1.
  const std::size_t at = line.rfind(" = ");
  if (at == std::string::npos) {
    return -1;
  }
  try {
    return std::stol(line.substr(at + 3));
  } catch (const std::exception&) {
    return -1;
  }
}

// The first argument of a call line, when it is a descriptor, or -1.
int firstDescriptor(const std::string& line) {
  const std::size_t open = line.find('(');
  try {
    // "write(5, ..." gives 5, while a symbolic argument such as AT_FDCWD makes stoi throw and
    // gives -1, which is never in the set of synced descriptors.
    return open == std::string::npos ? -1 : std::stoi(line.substr(open + 1));
  } catch (const std::exception&) {
    return -1;
  }
}

TracedSyncs countLog(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  std::set<long> syncedDescriptors;
  bool counting = false;
  TracedSyncs counted;
  while (std::getline(in, line)) {
    const std::string call = line.substr(0, line.find('('));
    if (call == "write" && line.find(BEGIN_MARK) != std::string::npos) {
      counting = true;
      continue;
    }
    if (call == "write" && line.find(END_MARK) != std::string::npos) {
      break;
    }
    // Opens and closes are followed before the begin mark as well, because the work may write
    // through a descriptor that the setup opened.
    if (call == "open" || call == "openat" || call == "creat") {
      const long fd = result(line);
      const std::string flags = line.substr(0, line.rfind(" = "));
      // Both names are looked for, as "O_SYNC" is not a part of "O_DSYNC".
      const bool synced =
          flags.find("O_DSYNC") != std::string::npos || flags.find("O_SYNC") != std::string::npos;
      if (fd >= 0 && synced) {
        syncedDescriptors.insert(fd);
      } else if (fd >= 0) {
        // A descriptor number can come back for another file, so an open without the flags clears
        // what was noted for it.
        syncedDescriptors.erase(fd);
      }
    } else if (call == "close") {
      syncedDescriptors.erase(firstDescriptor(line));
    } else if (!counting) {
      continue;
    } else if (call == "fsync" || call == "fdatasync" || call == "sync_file_range" ||
               call == "msync") {
      ++counted.syncCalls;
    } else if ((call == "write" || call == "pwrite64" || call == "writev" || call == "pwritev" ||
                call == "pwritev2") &&
               syncedDescriptors.count(firstDescriptor(line)) != 0) {
      ++counted.syncedWrites;
    }
  }
  return counted;
}

}  // namespace

std::optional<TracedSyncs> traceSyncs(const std::function<void()>& setup,
                                      const std::function<void()>& work, const std::string& log) {
  int go[2];
  // Close-on-exec keeps strace from inheriting the write end; if it held a copy, closing the
  // parent's end would not give the waiting child its end of file.
  if (::pipe2(go, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe for the traced child");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("the traced child could not be started");
  }
  if (child == 0) {
    ::close(go[1]);
    runChild(go[0], setup, work);
  }
  ::close(go[0]);
  ::unlink(log.c_str());
  // The old log is removed before strace starts, so that a ready mark from an earlier run does not
  // pass for one of this run. The trace list below has to name each call that countLog compares
  // with.
  testing::ProgramOptions options;
  options.arguments = {"-qq",
                       "-e",
                       "signal=none",
                       "-s",
                       "64",
                       "-e",
                       "trace=open,openat,creat,close,write,pwrite64,writev,pwritev,"
                       "pwritev2,fsync,fdatasync,sync_file_range,msync",
                       "-o",
                       log,
                       "-p",
                       std::to_string(child)};
  options.closeInput = true;
  testing::StartedProgram tracer = testing::startProgram("strace", options);
  // Ends the run in either case and returns the child's wait status. An untraced child is killed
  // first, or the wait could last as long as its work. The child is reaped before finishProgram,
  // since strace exits once its one traced process is gone.
  const auto ended = [&](bool traced) {
    ::close(go[1]);
    if (!traced) {
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    testing::finishProgram(tracer, options);
    return status;
  };
  const char byte = 1;
  // The order matters: each byte is sent only after its wait has succeeded, and the first failure
  // skips the rest, so setup and work do not start untraced.
  const bool attached = waitFor([&] { return tracedBy(child); }, child, tracer.pid) &&
                        ::write(go[1], &byte, 1) == 1 &&
                        waitFor([&] { return logShows(log, READY_MARK); }, child, tracer.pid) &&
                        ::write(go[1], &byte, 1) == 1;
  if (!attached) {
    ended(false);
    return std::nullopt;
  }
  const int status = ended(true);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the traced work failed in the child");
  }
  return countLog(log);
}

}  // namespace patentes::bench
