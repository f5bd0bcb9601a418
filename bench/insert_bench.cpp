// Insertion while a file grows from empty: insertKey against the bare I/O of
// the same pattern, and against SQLite storing the same keys in the same order.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <optional>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/io_trace.h"
#include "bench/sqlite_table.h"
#include "bench/workloads.h"
#include "index/index_file.h"

namespace patentes::bench {

namespace {

void reportKeys(benchmark::State& state, const Growth& growth) {
  state.counters[KEYS_COUNTER] = static_cast<double>(growth.keys.size());
  state.counters["records"] = growth.records;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * growth.keys.size()));
  if (growth.full) {
    state.SetLabel("file full: stopped at capacity");
  }
}

void runInsertKey(benchmark::State& state, const std::string& path) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), path);
  IndexFile file;
  file.bind(path);
  for (auto _ : state) {
    state.PauseTiming();
    file.create();
    state.ResumeTiming();
    const std::size_t stored = growIndex(file, growth.keys);
    state.PauseTiming();
    const bool same = stored == growth.keys.size() && file.size() == growth.records;
    file.close();
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("the timed growth differs from the recorded one");
      return;
    }
  }
  reportKeys(state, growth);
}

void runIoFloor(benchmark::State& state, const std::string& path) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), path);
  for (auto _ : state) {
    state.PauseTiming();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    state.ResumeTiming();
    const bool done = fd >= 0 && replayTrace(growth.trace, fd);
    state.PauseTiming();
    ::close(fd);
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the replay of the trace failed");
      return;
    }
  }
  reportKeys(state, growth);
}

void runSqlite(benchmark::State& state, const std::string& indexPath, const std::string& path,
               bool oneTransaction) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), indexPath);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<SqliteTable> table(std::in_place, path);
    state.ResumeTiming();
    if (oneTransaction) {
      table->begin();
    }
    for (const KeyedRef& k : growth.keys) {
      table->insert(k.key, k.ref);
    }
    if (oneTransaction) {
      table->commit();
    }
    state.PauseTiming();
    const bool same = table->rows() == static_cast<std::int64_t>(growth.keys.size());
    table.reset();
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("SQLite holds another number of rows");
      return;
    }
  }
  reportKeys(state, growth);
}

}  // namespace

void registerInsertBenchmarks(const TempFolder& dir) {
  const std::string index = dir.file("grow.idx");
  const std::string sqlite = dir.file("grow.sqlite");
  for (const std::int64_t keys : {1'000, 100'000, 2'000'000}) {
    const auto add = [keys](const char* name, auto body) {
      auto* b = benchmark::RegisterBenchmark(
          name, [body](benchmark::State& state) { guarded(state, [&] { body(state); }); });
      b->Arg(keys)->UseRealTime()->Unit(benchmark::kMillisecond);
      // The smaller growths are repeated and stand by their median; the
      // largest takes minutes and runs once.
      if (keys >= 2'000'000) {
        b->Iterations(1);
      } else if (keys >= 100'000) {
        b->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly();
      } else {
        b->Repetitions(5)->DisplayAggregatesOnly();
      }
    };
    add(INSERT_KEY, [index](benchmark::State& s) { runInsertKey(s, index); });
    add(INSERT_FLOOR, [index](benchmark::State& s) { runIoFloor(s, index); });
    add(SQLITE_EACH, [index, sqlite](benchmark::State& s) { runSqlite(s, index, sqlite, false); });
    add(SQLITE_ONE_TRANSACTION,
        [index, sqlite](benchmark::State& s) { runSqlite(s, index, sqlite, true); });
  }
}

}  // namespace patentes::bench
