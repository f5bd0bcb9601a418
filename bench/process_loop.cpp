/*
 * Times a command by giving a shell a counting loop that runs it, and builds the typed lines that
 * split a large key count into requests of bounded size.
 */
#include "bench/process_loop.h"

#include "bench/bench_names.h"
#include "tests/support/program_run.h"

namespace patentes::bench {

void runProcessLoop(benchmark::State& state, const std::vector<std::string>& command,
                    const std::string& input, int processes) {
  testing::ProgramOptions options;
  options.closeInput = true;
  // The shell takes the word after the script as $0, so "sh" fills that place; $1 is then the
  // input file, and after the shift "$@" is the command with its arguments unsplit.
  options.arguments = {"-c",
                       "input=$1; shift; i=0; while [ $i -lt " + std::to_string(processes) +
                           " ]; do \"$@\" < \"$input\" > /dev/null || exit 1; i=$((i+1)); done",
                       "sh", input};
  options.arguments.insert(options.arguments.end(), command.begin(), command.end());
  for (auto _ : state) {
    if (testing::runProgram("/bin/sh", options).exitCode != 0) {
      state.SkipWithError("a process did not end with 0");
      break;
    }
  }
  state.counters[PROCESSES_COUNTER] = processes;
}

std::vector<std::string> generateScript(const std::string& index, std::size_t keys,
                                        std::size_t& commands) {
  std::vector<std::string> lines{index};
  commands = 0;
  // 70,000 keys give requests of 32,767, 32,767 and 4,466, so `commands` ends at 3.
  for (std::size_t left = keys; left > 0; ++commands) {
    const std::size_t request = left < LARGEST_REQUEST ? left : LARGEST_REQUEST;
    lines.push_back("G");
    lines.push_back(std::to_string(request));
    left -= request;
  }
  return lines;
}

}  // namespace patentes::bench
