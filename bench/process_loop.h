// Whole processes timed as a script starts them: a shell loop, which the
// shared runner starts, runs one command a number of times an iteration. A
// fork of the benchmark process, which grows to hundreds of MiB over a run,
// costs more than many of the processes measured; the shell's fork costs the
// same for every contender. And the script of "G" commands that such a
// process is typed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace patentes::bench {

// Runs `command` (a program and its arguments) `processes` times an
// iteration, standard input from the file `input`, standard output to
// /dev/null; each must end with 0, else the benchmark stops with an error.
// Sets the counter "processes".
void runProcessLoop(benchmark::State& state, const std::vector<std::string>& command,
                    const std::string& input, int processes);

// The most that one "G" of these scripts asks for: a count that would fit the
// signed 16-bit count of the program's first platform (G itself takes more).
inline constexpr std::size_t LARGEST_REQUEST = 32767;

// The typed lines that open `index` and add `keys` new keys by as many "G"
// commands as needed; `commands` receives their number.
std::vector<std::string> generateScript(const std::string& index, std::size_t keys,
                                        std::size_t& commands);

}  // namespace patentes::bench
