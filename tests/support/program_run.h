// Runs the built program as a child process with a script on its standard
// input, the way a user's shell script would.
#pragma once

#include <functional>
#include <string>

namespace patentes::testing {

struct ProgramRun {
  int exitCode = -1;   // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program` in folder `cwd` with `input` on standard input, then the end
// of input, and waits for it to end (two minutes at most).
ProgramRun runProgram(const std::string& program, const std::string& cwd, const std::string& input);

// As runProgram, but standard input stays open while the program runs: once
// its output shows `waitFor`, `whileRunning` is called with its pid.
ProgramRun runProgramUntil(const std::string& program, const std::string& cwd,
                           const std::string& input, const std::string& waitFor,
                           const std::function<void(int pid)>& whileRunning);

}  // namespace patentes::testing
