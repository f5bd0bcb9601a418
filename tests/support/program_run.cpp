#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace patentes::testing {

namespace {

// What one pipe holds before a write to it waits for the reader.
constexpr std::size_t PIPE_CAPACITY = 65536;
// After the kill at the time limit, how long the output may take to close.
constexpr auto DRAIN_AFTER_KILL = std::chrono::seconds(5);

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Writes all of `text` to the child's standard input; a child that has gone
// (EPIPE) takes nothing more. SIGPIPE is blocked in this thread meanwhile, and
// one that the write raised is taken before it is unblocked.
void typeInto(int fd, const std::string& text) {
  if (fd < 0 || text.empty()) {
    return;
  }
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (errno == EPIPE) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Appends what `fd` has to `into`; closes it at its end.
void readAvailable(int& fd, std::string& into) {
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
    return;
  }
  if (n <= 0) {
    closeFd(fd);
    return;
  }
  into.append(chunk, static_cast<std::size_t>(n));
}

// This process's environment with `extra` on top: an entry replaces the one
// of the same name, except ASAN_OPTIONS, whose options are joined.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const std::string& added : extra) {
    const std::string name = added.substr(0, added.find('=') + 1);
    const auto same = std::find_if(entries.begin(), entries.end(),
                                   [&](const std::string& e) { return e.starts_with(name); });
    if (same == entries.end()) {
      entries.push_back(added);
    } else if (name == "ASAN_OPTIONS=") {
      // Appended in two steps: g++ 12 at -O3 takes ":" + std::string(...) for
      // an overlapping copy and stops the Release build (-Werror=restrict).
      same->append(":").append(added, name.size());
    } else {
      *same = added;
    }
  }
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Puts `fd` on descriptor `target`, or closes `target` when `fd` is -1.
void placeStream(int fd, int target) {
  if (fd < 0) {
    ::close(target);
  } else {
    ::dup2(fd, target);
  }
}

void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
}

// Kills `child` and whatever it started in its process group, at its
// deadline, and says so where the test's output shows it.
void killAtDeadline(StartedProgram& child) {
  child.killedAtDeadline = true;
  ::kill(-child.pid, SIGKILL);
  std::fprintf(stderr, "%s (pid %d) ran past its time limit of %lld ms and was killed\n",
               child.program.c_str(), static_cast<int>(child.pid),
               static_cast<long long>(child.timeLimit.count()));
}

}  // namespace

StartedProgram startProgram(const std::string& program, const ProgramOptions& options) {
  if (options.input.size() >= PIPE_CAPACITY) {
    throw std::runtime_error("the script does not fit the pipe");
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> args = pointersTo(argv);
  std::vector<std::string> environment = childEnvironment(options.environment);
  std::vector<char*> envp = pointersTo(environment);

  int in[2], out[2], err[2] = {-1, -1};
  makePipe(in);
  makePipe(out);
  if (!options.errorsToOutput) {
    makePipe(err);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // The pipes close on exec; the copies made here do not. The pipes all lie
    // above 2, so placing one closes no other.
    placeStream(options.closeInput ? -1 : in[0], STDIN_FILENO);
    placeStream(options.closeOutput ? -1 : out[1], STDOUT_FILENO);
    placeStream(options.closeErrors ? -1 : options.errorsToOutput ? out[1] : err[1], STDERR_FILENO);
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) {
      ::_exit(126);
    }
    if (options.fileSizeLimit) {
      ::signal(SIGXFSZ, options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.beforeExec) {
      options.beforeExec();
    }
    if (program.find('/') == std::string::npos) {
      ::execvpe(args[0], args.data(), envp.data());
    } else {
      ::execve(args[0], args.data(), envp.data());
    }
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // as the child does, so that it holds before either goes on
  ::close(in[0]);
  ::close(out[1]);
  if (err[1] >= 0) {
    ::close(err[1]);
  }
  StartedProgram child;
  child.program = program;
  child.pid = pid;
  child.input = in[1];
  child.output = out[0];
  child.errors = err[0];
  child.timeLimit = options.timeLimit;
  child.deadline = options.timeLimit.count() == 0
                       ? std::chrono::steady_clock::time_point::max()
                       : std::chrono::steady_clock::now() + options.timeLimit;
  typeInto(child.input, options.input);
  if (!options.whileRunning) {
    closeFd(child.input);
  }
  return child;
}

ProgramRun finishProgram(StartedProgram& child, const ProgramOptions& options,
                         std::optional<int> reapedStatus) {
  using Clock = std::chrono::steady_clock;
  ProgramRun run;
  bool asking = static_cast<bool>(options.whileRunning) && child.input >= 0;
  bool killed = child.killedAtDeadline;
  auto deadline = killed ? Clock::now() + DRAIN_AFTER_KILL : child.deadline;
  while (child.output >= 0 || child.errors >= 0) {
    int wait = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        if (killed) {
          break;  // something else holds the pipes open
        }
        killAtDeadline(child);
        killed = true;
        deadline = Clock::now() + DRAIN_AFTER_KILL;
        continue;
      }
      wait = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{child.output, POLLIN, 0}, {child.errors, POLLIN, 0}};
    if (::poll(fds, 2, wait) < 0 && errno != EINTR) {
      break;
    }
    const std::size_t before = run.output.size();
    if (fds[0].revents != 0) {
      readAvailable(child.output, run.output);
    }
    if (fds[1].revents != 0) {
      readAvailable(child.errors, run.errors);
    }
    if (asking && run.output.size() > before) {
      if (const auto last = options.whileRunning(child.pid, run.output)) {
        typeInto(child.input, *last);
        closeFd(child.input);
        asking = false;
      }
    }
  }
  closeFd(child.input);
  closeFd(child.output);
  closeFd(child.errors);

  int status = reapedStatus.value_or(0);
  if (!reapedStatus) {
    rusage usage{};
    while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.maxRssKiB = usage.ru_maxrss;
  }
  if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
    run.exitCode = 128 + run.signal;
  }
  run.timedOut = child.killedAtDeadline;
  return run;
}

DeadlineWatch::DeadlineWatch(StartedProgram& child) : child_(child) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    const auto stop = [this] { return stopping_; };
    if (child_.deadline == std::chrono::steady_clock::time_point::max()) {
      stopped_.wait(lock, stop);
    } else if (!stopped_.wait_until(lock, child_.deadline, stop)) {
      killAtDeadline(child_);
    }
  });
}

DeadlineWatch::~DeadlineWatch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_one();
  thread_.join();
}

ProgramRun runProgram(const std::string& program, const ProgramOptions& options) {
  StartedProgram child = startProgram(program, options);
  return finishProgram(child, options);
}

ProgramRun runProgram(const std::string& program, const std::string& cwd,
                      const std::string& input) {
  ProgramOptions options;
  options.folder = cwd;
  options.input = input;
  return runProgram(program, options);
}

ProgramRun runProgramUntil(const std::string& program, const std::string& cwd,
                           const std::string& input, const std::string& waitFor,
                           const std::function<void(int pid)>& whileRunning) {
  ProgramOptions options;
  options.folder = cwd;
  options.input = input;
  bool called = false;
  // Standard input stays open until the program ends.
  options.whileRunning = [&](pid_t pid, const std::string& output) -> std::optional<std::string> {
    if (!called && output.find(waitFor) != std::string::npos) {
      called = true;
      whileRunning(pid);
    }
    return std::nullopt;
  };
  return runProgram(program, options);
}

}  // namespace patentes::testing
