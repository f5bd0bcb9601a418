// patentes-explorar on an index filled to capacity (65,536 records): from its
// start to the root on the screen of a terminal (a pseudo-terminal of 80 by
// 24 that this process reads), against the program's whole process that
// opens the same index and ends ("NAME" and "T" on a stream), each started
// the same way; and a move between nodes (down to a child and back up, each
// with its screen composed), in CPU time, in process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/workloads.h"
#include "index/file_io.h"
#include "index/index_file.h"
#include "index/recovery.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/explorer_screen.h"
#include "tools/explorer/snapshot.h"

extern char** environ;

namespace patentes::bench {

namespace {

using Clock = std::chrono::steady_clock;

// What the explorer writes once it shows the root.
constexpr std::string_view ROOT_SHOWN = "· raíz";

// The full index of `dir`, with its journal made (as after the program's
// first open), so that neither contender walks it.
const std::string& indexWithJournal(const TempFolder& dir) {
  static const std::string& path = [&dir]() -> const std::string& {
    const std::string& full = fullIndexFile(dir);
    IndexFile file;
    file.bind(full);
    file.open();
    prepareForWriting(file);
    file.close();
    return full;
  }();
  return path;
}

// The environment of this process, with TERM set for the explorer.
std::vector<char*> environmentWithTerm(std::vector<std::string>& storage) {
  storage.clear();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("TERM=", 0) != 0) {
      storage.emplace_back(*entry);
    }
  }
  storage.emplace_back("TERM=xterm-256color");
  std::vector<char*> pointers;
  for (std::string& entry : storage) {
    pointers.push_back(entry.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv` with standard input, output and error on `fd`. posix_spawn,
// which does not copy this process's memory, as a fork of it would.
pid_t spawnOn(int fd, std::vector<std::string> argv, char** environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int target : {0, 1, 2}) {
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  }
  std::vector<char*> args;
  for (std::string& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One run of the explorer in a fresh pseudo-terminal: the seconds from its
// start to the root on its screen; then q, and its end.
double startToRoot(const std::string& index) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const winsize size{24, 80, 0, 0};
  ::ioctl(master, TIOCSWINSZ, &size);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::vector<std::string> storage;
  std::vector<char*> environment = environmentWithTerm(storage);
  const auto start = Clock::now();
  const pid_t pid = spawnOn(slave, {PATENTES_EXPLORER, index}, environment.data());
  ::close(slave);
  std::string output;
  char buffer[65536];
  while (output.find(ROOT_SHOWN) == std::string::npos) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 20'000) <= 0) {
      ::kill(pid, SIGKILL);
      waitFor(pid);
      ::close(master);
      throw std::runtime_error("the explorer never showed the root");
    }
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  (void)!::write(master, "q", 1);
  // Drain what it writes on its way out, so that it never waits on a full
  // terminal.
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0 || ::read(master, buffer, sizeof buffer) <= 0) {
      break;
    }
  }
  const int code = waitFor(pid);
  ::close(master);
  if (code != 0) {
    throw std::runtime_error("the explorer ended with " + std::to_string(code));
  }
  return seconds;
}

// One run of the program that opens the index and ends: its whole process.
double programOpenAndT(const std::string& index) {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe");
  }
  const std::string typed = index + "\nT\n";
  (void)!::write(input[1], typed.data(), typed.size());
  ::close(input[1]);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, null, 1);
  posix_spawn_file_actions_adddup2(&actions, null, 2);
  std::string program = PATENTES_BINARY;
  char* args[] = {program.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(null);
  if (failed != 0) {
    throw std::runtime_error("cannot start the program");
  }
  const int code = waitFor(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code != 0) {
    throw std::runtime_error("the program ended with " + std::to_string(code));
  }
  return seconds;
}

void runStartToRoot(benchmark::State& state, const TempFolder& dir, bool explorer) {
  const std::string& index = indexWithJournal(dir);
  for (auto _ : state) {
    state.SetIterationTime(explorer ? startToRoot(index) : programOpenAndT(index));
  }
}

double cpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Down from the root to its middle child and back up, each move followed by
// its screen, as the program draws after every key.
void runMove(benchmark::State& state, const TempFolder& dir) {
  const SnapshotRead read = readSnapshot(readOnlyFileIo(), indexWithJournal(dir));
  if (read.outcome != SnapshotRead::Outcome::READ) {
    state.SkipWithError("the full index could not be read");
    return;
  }
  Explorer explorer("lleno.idx");
  explorer.showSnapshot(read.snapshot, false);
  explorer.showCheck(read.snapshot,
                     std::make_shared<const SnapshotCheck>(checkSnapshot(*read.snapshot)));
  explorer.type(U'x');
  for (std::size_t i = 0; i < NodeView(explorer.bytes()).slotsInUse() / 2; ++i) {
    explorer.press(ExplorerKey::DOWN);
  }
  std::uint64_t moves = 0;
  const double cpuBefore = cpuSeconds();
  for (auto _ : state) {
    explorer.press(ExplorerKey::ENTER);
    benchmark::DoNotOptimize(renderExplorer(explorer));
    explorer.press(ExplorerKey::LEFT);
    benchmark::DoNotOptimize(renderExplorer(explorer));
    moves += 2;
  }
  state.counters[CPU_MS_PER_MOVE_COUNTER] =
      (cpuSeconds() - cpuBefore) * 1e3 / static_cast<double>(moves);
}

}  // namespace

void registerExplorerBenchmarks(const TempFolder& dir) {
  for (const auto& [name, explorer] :
       {std::pair{EXPLORER_START_TO_ROOT, true}, std::pair{EXPLORER_PROGRAM_OPEN_T, false}}) {
    benchmark::RegisterBenchmark(name,
                                 [&dir, explorer = explorer](benchmark::State& state) {
                                   guarded(state, [&] { runStartToRoot(state, dir, explorer); });
                                 })
        ->UseManualTime()
        ->Iterations(40)
        ->Repetitions(5)
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(EXPLORER_MOVE, [&dir](benchmark::State& state) {
    guarded(state, [&] { runMove(state, dir); });
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace patentes::bench
