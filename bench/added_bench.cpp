// "G" with its commits adding 1,000 / 100,000 / 1,000,000 keys to an index of
// 1,000,000 keys, against SQLite and LMDB adding the same keys to a table of
// the same 1,000,000 keys in one transaction, without and with their syncs,
// and beside it its limit (bench/limit.h).
// Each contender's base is built once, by the contender itself, and copied
// for every run into a file written in 4096-byte pieces and synced, so that
// every contender finds its file's pages in the cache in the same state and
// nothing of the copy is left to write.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "bench/added_base.h"
#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/limit.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/recovery.h"
#include "tests/support/tree_fixtures.h"
#ifdef PATENTES_HAVE_SQLITE
#include "bench/sqlite_table.h"
#endif
#ifdef PATENTES_HAVE_LMDB
#include "bench/lmdb_table.h"
#endif

namespace patentes::bench {

namespace {

void reportAdded(benchmark::State& state) {
  state.counters[KEYS_COUNTER] = static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void runCommitted(benchmark::State& state, const TempFolder& dir) {
  const std::string from = committedBase(dir);
  const auto added = static_cast<std::size_t>(state.range(0));
  const std::string path = dir.file("added.idx");
  IndexFile file;
  file.bind(path);
  bool checked = false;
  for (auto _ : state) {
    state.PauseTiming();
    copyForRun(from, path);
    file.open();
    // The first run walks the copy and its first commit creates the journal;
    // the others find the journal done and read nothing.
    prepareForWriting(file);
    state.ResumeTiming();
    const std::size_t stored = generateCommitted(file, firstAdded(), added);
    state.PauseTiming();
    const bool same = stored == added;
    // The whole tree is checked after the first run of a repetition.
    if (!checked || !same) {
      requireSound(file, ADDED_BASE_KEYS + stored);
      checked = true;
    }
    file.close();
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("the index did not take every key");
      return;
    }
  }
  reportAdded(state);
}

// The limit beside G's loop: the same keys added to G's base held in
// memory, checked once against the index that G with its commits leaves.
void runLimitOfAddition(benchmark::State& state, const TempFolder& dir) {
  const auto added = static_cast<std::size_t>(state.range(0));
  const std::string from = committedBase(dir);
  const auto gIndex = [&dir, &from, added]() -> const std::vector<std::uint8_t>& {
    static std::map<std::size_t, std::vector<std::uint8_t>> made;
    std::vector<std::uint8_t>& bytes = made[added];
    if (bytes.empty()) {
      const std::string path = dir.file("added-limit-reference.idx");
      copyForRun(from, path);
      IndexFile file;
      file.bind(path);
      file.open();
      bytes = committedIndexBytes(file, path, firstAdded(), added);
    }
    return bytes;
  };
  runLimit(state, {from, firstAdded(), added, dir.file("added-limit.idx"), gIndex});
}

#ifdef PATENTES_HAVE_SQLITE
void runSqlite(benchmark::State& state, const TempFolder& dir, int pageSize, bool journal) {
  const std::string name = "added-base-" + std::to_string(pageSize) + ".sqlite";
  const std::string from = baseBuiltOnce(dir.file(name), [&] {
    SqliteTable table(dir.file(name), {pageSize});
    table.begin();
    for (std::size_t i = 0; i < ADDED_BASE_KEYS; ++i) {
      table.insert(addedKeys()[i].key, addedKeys()[i].ref);
    }
    table.commit();
  });
  const auto added = static_cast<std::size_t>(state.range(0));
  const std::string path = dir.file("added.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    copyForRun(from, path);
    // A journal kept from the run before has its header cleared.
    std::optional<SqliteTable> table(std::in_place, path, SqliteSettings{pageSize, journal, false});
    state.ResumeTiming();
    table->begin();
    for (std::size_t i = 0; i < added; ++i) {
      table->insert(firstAdded()[i].key, firstAdded()[i].ref);
    }
    table->commit();
    state.PauseTiming();
    const bool same = table->rows() == static_cast<std::int64_t>(ADDED_BASE_KEYS + added);
    table.reset();
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("SQLite holds another number of rows");
      return;
    }
  }
  reportAdded(state);
}
#endif

#ifdef PATENTES_HAVE_LMDB
void runLmdb(benchmark::State& state, const TempFolder& dir) {
  const std::string from = baseBuiltOnce(dir.file("added-base.lmdb"), [&dir] {
    LmdbTable table(dir.file("added-base.lmdb"), LmdbMode::ONE_TRANSACTION);
    for (std::size_t i = 0; i < ADDED_BASE_KEYS; ++i) {
      table.insert(addedKeys()[i].key, addedKeys()[i].ref);
    }
    table.finish();
  });
  const auto added = static_cast<std::size_t>(state.range(0));
  const std::string path = dir.file("added.lmdb");
  for (auto _ : state) {
    state.PauseTiming();
    copyForRun(from, path);
    std::optional<LmdbTable> table(std::in_place, path, LmdbMode::ONE_TRANSACTION_SYNCED, false);
    state.ResumeTiming();
    for (std::size_t i = 0; i < added; ++i) {
      table->insert(firstAdded()[i].key, firstAdded()[i].ref);
    }
    table->finish();
    state.PauseTiming();
    const bool same = table->rows() == ADDED_BASE_KEYS + added;
    table.reset();
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("LMDB holds another number of pairs");
      return;
    }
  }
  reportAdded(state);
}
#endif

}  // namespace

void registerAddedBenchmarks(const TempFolder& dir) {
  const auto add = [&dir](const char* contender, std::function<void(benchmark::State&)> body) {
    const std::string name = std::string(ADDED_FAMILY) + contender;
    for (const std::int64_t keys : {1'000, 100'000, 1'000'000}) {
      benchmark::RegisterBenchmark(
          name.c_str(), [body](benchmark::State& state) { guarded(state, [&] { body(state); }); })
          ->Arg(keys)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          // Each run copies its base first, untimed: a few runs suffice for
          // the smallest addition, one for the others; every case stands by
          // the median of five repetitions.
          ->Iterations(keys <= 1'000 ? 10 : 1)
          ->Repetitions(5)
          ->DisplayAggregatesOnly();
    }
  };
  add(G_COMMITTED, [&dir](benchmark::State& s) { runCommitted(s, dir); });
  add(LIMIT_IN_MEMORY, [&dir](benchmark::State& s) { runLimitOfAddition(s, dir); });
#ifdef PATENTES_HAVE_SQLITE
  add(SQLITE_NO_JOURNAL, [&dir](benchmark::State& s) { runSqlite(s, dir, 512, false); });
  add(SQLITE_NO_JOURNAL_4096, [&dir](benchmark::State& s) { runSqlite(s, dir, 4096, false); });
  add(SQLITE_JOURNAL_FULL, [&dir](benchmark::State& s) { runSqlite(s, dir, 4096, true); });
#endif
#ifdef PATENTES_HAVE_LMDB
  add(LMDB_SYNCED, [&dir](benchmark::State& s) { runLmdb(s, dir); });
#endif
}

}  // namespace patentes::bench
