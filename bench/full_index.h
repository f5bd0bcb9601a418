// What the benchmarks over the full index share: the plain read and the pass
// through a mapping that the readers of a whole index are measured against
// (the full index read in file order, one 512-byte pread a record or one
// mapping, with nothing else done but adding up the counts), their counters
// and their settings.
#pragma once

#include <benchmark/benchmark.h>

#include "tests/support/temp_folder.h"

namespace patentes::bench {

// Reads the full index of `dir` (fullIndexFile) plainly once per iteration of
// `state`. A read that comes short stops the benchmark with an error.
void readFullIndexPlainly(benchmark::State& state, const testing::TempFolder& dir);

// One pass over the full index of `dir` through a mapping taken for it, once
// per iteration of `state`: the count of every record added up, page faults
// included, as a copy of the file through a fresh mapping would touch it.
void passFullIndexMapped(benchmark::State& state, const testing::TempFolder& dir);

// Sets the counters of a pass over the full index: its records, and its
// bytes once per iteration.
void countFullIndexRecords(benchmark::State& state);

// A benchmark body over the full index of a folder.
using FullIndexBody = void (*)(benchmark::State&, const testing::TempFolder&);

// Registers `body` over `dir` as `name`, guarded (see guarded), in real time,
// 5 repetitions shown as their aggregates only, in milliseconds.
void registerFullIndexBenchmark(const char* name, FullIndexBody body,
                                const testing::TempFolder& dir);

}  // namespace patentes::bench
