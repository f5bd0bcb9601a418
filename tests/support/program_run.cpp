#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace patentes::testing {

namespace {

void readAvailable(int fd, std::string& into, bool& open) {
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) {
    open = false;
    return;
  }
  into.append(chunk, static_cast<std::size_t>(n));
}

}  // namespace

ProgramRun runProgramUntil(const std::string& program, const std::string& cwd,
                           const std::string& input, const std::string& waitFor,
                           const std::function<void(int pid)>& whileRunning) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      ::close(fd);
    }
    if (::chdir(cwd.c_str()) != 0) {
      ::_exit(120);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(121);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The script is small enough for the pipe's buffer.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
    throw std::runtime_error("write to the program failed");
  }
  bool called = !whileRunning;
  if (called) {
    ::close(in[1]);
  }
  ProgramRun run;
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    ::poll(fds, 2, 100);
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      readAvailable(out[0], run.output, outOpen);
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      readAvailable(err[0], run.errors, errOpen);
    }
    if (!called && run.output.find(waitFor) != std::string::npos) {
      whileRunning(pid);
      called = true;
    }
  }
  if (whileRunning) {
    ::close(in[1]);
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ProgramRun runProgram(const std::string& program, const std::string& cwd,
                      const std::string& input) {
  return runProgramUntil(program, cwd, input, "", nullptr);
}

}  // namespace patentes::testing
