// Helpers for the fault campaigns: running the built programs as child
// processes, under a file-size limit, at a time of day of the campaign's
// choosing, or traced and killed at a chosen record write; a campaign's seed.
// Index files and trees come from tests/support/tree_fixtures.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index/node.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::testing {

// How a child process ended, and what it wrote to its standard output and
// error together.
using RunOutcome = ProgramRun;

// The seed of a campaign's test: PATENTES_TEST_SEED when it is set, to replay
// the run that printed it, a fresh one otherwise. Throws
// std::invalid_argument or std::out_of_range when the variable holds no
// number of 64 bits.
std::uint64_t campaignSeed();

// The time of day that the program's clock gives throughout one run, in
// hundredths of a second since midnight. G seeds its key generator from the
// clock, so two runs at the same time draw the same keys.
struct RunClock {
  std::uint32_t hundredths = 0;  // below DAY
  static constexpr std::uint32_t DAY = 24 * 60 * 60 * 100;
};

// A time of day drawn evenly from `random`.
RunClock drawClock(std::mt19937_64& random);

// Runs the program with `script` as its standard input and waits for its
// end. With `fileSizeLimit`, the child runs under RLIMIT_FSIZE of that many
// bytes with SIGXFSZ ignored, so a write past the limit comes back short.
RunOutcome runProgram(const std::string& script,
                      std::optional<std::uint64_t> fileSizeLimit = std::nullopt);
// Runs the program with `script` as its standard input, its clock at
// `clock` (a test library preloaded into it), and waits for its end.
RunOutcome runProgram(const std::string& script, RunClock clock);

// Where a run is killed: just before its record write number `write` + 1 (0
// kills before the first). A point past the run's last write, as RUN_TO_END,
// lets it end.
struct KillPoint {
  std::uint32_t write = 0;
};
inline constexpr KillPoint RUN_TO_END{UINT32_MAX};

// How a traced run ended and how far it wrote.
struct KillTrace {
  RunOutcome outcome;
  std::uint32_t writes = 0;  // record writes made before the kill or the end
};

// Runs the program on `script` with its clock at `clock`, under ptrace,
// stopped only at its pwrite64 calls (a seccomp filter), and sends it SIGKILL
// at `at` (when it gets there before it ends), so the write there is not made.
// Waits for its end, or kills it at its time limit.
KillTrace runProgramAndKill(const std::string& script, KillPoint at, RunClock clock);

// Runs patentes-verificar on `path`.
RunOutcome runVerifier(const std::string& path);

}  // namespace patentes::testing
