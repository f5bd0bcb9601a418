/*
 * Runs a program as a child on two pipes and holds a timed dialogue with it. One poll loop writes
 * the typed lines without blocking and drains the output, so a full pipe on one side does not
 * stall the other. The menu prompts counted in the output decide when memory is read from /proc;
 * only after that does the last line go out and the input close. The end of the output leaves the
 * loop, and wait4 then collects the exit status.
 */
#include "bench/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>

namespace patentes::bench {

namespace {

// What the menu prompt shows each time, in the program's UTF-8 output.
constexpr std::string_view MENU_MARK = "(T)erminar";

// Reads the value in KiB of the line `field` of /proc/<pid>/status, or -1.
long statusKiB(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow at once, so that a longer field name beginning with `field` does not
    // match.
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

pid_t startProgram(const std::string& program, int input, int output) {
  const pid_t pid = ::fork();
  // The dup2 copies lose the close-on-exec flag, while the original pipe ends close at exec; a
  // copy of the input's write end left in the child would hide the end of its input.
  if (pid == 0) {
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The parent's side of the two pipes and the state of the dialogue.
struct Dialogue {
  int toProgram;
  int fromProgram;
  std::string pending;  // typed lines not yet written
  std::size_t menusSeen = 0;
  // Just past the last mark counted: a mark split between two reads is found once whole, and none
  // counts twice.
  std::size_t searchFrom = 0;
  bool lastQueued = false;
};

void countMenus(Dialogue& d, const std::string& output) {
  for (std::size_t at = output.find(MENU_MARK, d.searchFrom); at != std::string::npos;
       at = output.find(MENU_MARK, d.searchFrom)) {
    ++d.menusSeen;
    d.searchFrom = at + MENU_MARK.size();
  }
}

// Writes what it can of the pending input; closes the pipe once the last line
// is written.
void typeAhead(Dialogue& d) {
  const ssize_t n = ::write(d.toProgram, d.pending.data(), d.pending.size());
  if (n > 0) {
    d.pending.erase(0, static_cast<std::size_t>(n));
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    d.pending.clear();  // the program is gone
  }
  // `pending` also runs empty before the last line is queued, and the pipe must stay open then.
  if (d.pending.empty() && d.lastQueued) {
    ::close(d.toProgram);
    d.toProgram = -1;
  }
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& lines,
                      std::size_t menus, const std::string& lastLine) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // With SIGPIPE ignored, writing to an ended child fails with EPIPE instead of killing this
  // process.
  const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = startProgram(program, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    throw std::runtime_error("fork");
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  ProgramRun run;
  Dialogue d{in[1], out[0], {}};
  for (const std::string& line : lines) {
    d.pending += line + "\n";
  }
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{d.fromProgram, POLLIN, 0}, {d.toProgram, POLLOUT, 0}};
    // An empty pipe is always writable, so polling it with nothing to write would spin.
    const nfds_t count = d.toProgram >= 0 && !d.pending.empty() ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (count == 2 && fds[1].revents != 0) {
      typeAhead(d);
    }
    if (fds[0].revents == 0) {
      continue;
    }
    const ssize_t n = ::read(d.fromProgram, chunk, sizeof chunk);
    if (n <= 0) {
      break;
    }
    run.output.append(chunk, static_cast<std::size_t>(n));
    countMenus(d, run.output);
    if (!d.lastQueued && d.menusSeen >= menus) {
      // Read before the last line goes out, because a process that has ended shows no memory
      // fields.
      run.peakKiB = statusKiB(pid, "VmHWM");
      run.anonKiB = statusKiB(pid, "RssAnon");
      d.pending += lastLine + "\n";
      d.lastQueued = true;
      typeAhead(d);
    }
  }
  if (d.toProgram >= 0) {
    ::close(d.toProgram);
  }
  ::close(d.fromProgram);

  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  std::signal(SIGPIPE, oldPipe);
  run.maxRssKiB = usage.ru_maxrss;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace patentes::bench
