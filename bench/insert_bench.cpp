// Insertion while a file grows from empty: insertKey against the bare writes
// of the same insertions, the reads and writes of them, and SQLite and LMDB
// storing the same keys in the same order; and "G" with its commits against
// SQLite and LMDB in one transaction, without and with their syncs, and
// beside it its limit (bench/limit.h).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/io_trace.h"
#include "bench/limit.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/journal.h"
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
    testing::createEmptyIndex(file);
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

// The growth by "G" with its commits, on a file whose journal exists.
void runCommitted(benchmark::State& state, const std::string& growthPath, const std::string& path) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), growthPath);
  IndexFile file;
  file.bind(path);
  if (!std::filesystem::exists(journalPathFor(path))) {
    testing::writeDoneJournal(path);
  }
  for (auto _ : state) {
    state.PauseTiming();
    testing::createEmptyIndex(file);
    prepareForWriting(file);  // finds the journal done and reads nothing
    state.ResumeTiming();
    const std::size_t stored = generateCommitted(file, growth.keys.data(), growth.keys.size());
    state.PauseTiming();
    const bool same = stored == growth.keys.size() && file.size() == growth.records;
    file.close();
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("the committed growth differs from the recorded one");
      return;
    }
  }
  reportKeys(state, growth);
}

// The limit beside G's loop: the growth's keys into a new index held in
// memory, checked once against the index that G with its commits leaves.
void runLimitOfGrowth(benchmark::State& state, const std::string& growthPath,
                      const std::string& gPath, const std::string& path) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), growthPath);
  const auto gIndex = [&growth, gPath]() -> const std::vector<std::uint8_t>& {
    static std::map<std::size_t, std::vector<std::uint8_t>> made;
    std::vector<std::uint8_t>& bytes = made[growth.keys.size()];
    if (bytes.empty()) {
      IndexFile file;
      file.bind(gPath);
      if (!std::filesystem::exists(journalPathFor(gPath))) {
        testing::writeDoneJournal(gPath);
      }
      testing::createEmptyIndex(file);
      bytes = committedIndexBytes(file, gPath, growth.keys.data(), growth.keys.size());
    }
    return bytes;
  };
  runLimit(state, {"", growth.keys.data(), growth.keys.size(), path, gIndex});
}

// The recorded transfers of the growth replayed on a new file: the writes
// alone, or the reads and the writes.
void runFloor(benchmark::State& state, const std::string& path, bool writesOnly) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), path);
  for (auto _ : state) {
    state.PauseTiming();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    state.ResumeTiming();
    const bool done = fd >= 0 && replayTrace(growth.trace, fd, writesOnly);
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

#ifdef PATENTES_HAVE_SQLITE
void runSqlite(benchmark::State& state, const std::string& indexPath, const std::string& path,
               const SqliteSettings& settings, bool oneTransaction) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), indexPath);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<SqliteTable> table(std::in_place, path, settings);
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
#endif

#ifdef PATENTES_HAVE_LMDB
void runLmdb(benchmark::State& state, const std::string& indexPath, const std::string& path,
             LmdbMode mode) {
  const Growth& growth = growthTo(static_cast<std::size_t>(state.range(0)), indexPath);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<LmdbTable> table(std::in_place, path, mode);
    state.ResumeTiming();
    for (const KeyedRef& k : growth.keys) {
      table->insert(k.key, k.ref);
    }
    table->finish();
    state.PauseTiming();
    const bool same = table->rows() == growth.keys.size();
    table.reset();
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("LMDB holds another number of pairs");
      return;
    }
  }
  reportKeys(state, growth);
}
#endif

}  // namespace

void registerInsertBenchmarks(const TempFolder& dir) {
  // Google Benchmark copies the names it is given.
  const std::string gCommitted = std::string(INSERT_FAMILY) + G_COMMITTED;
  [[maybe_unused]] const std::string sqliteJournal =
      std::string(INSERT_FAMILY) + SQLITE_JOURNAL_FULL;
  [[maybe_unused]] const std::string lmdbSynced = std::string(INSERT_FAMILY) + LMDB_SYNCED;
  const std::string index = dir.file("grow.idx");
  const std::string committed = dir.file("grow-committed.idx");
  const std::string limit = std::string(INSERT_FAMILY) + LIMIT_IN_MEMORY;
  const std::string limitIndex = dir.file("grow-limit.idx");
  const std::string limitReference = dir.file("grow-limit-reference.idx");
  [[maybe_unused]] const std::string sqlite = dir.file("grow.sqlite");
  [[maybe_unused]] const std::string lmdb = dir.file("grow.lmdb");
  for (const std::int64_t keys : {1'000, 100'000, 2'000'000}) {
    const auto add = [keys](const char* name, auto body) {
      auto* b = benchmark::RegisterBenchmark(
          name, [body](benchmark::State& state) { guarded(state, [&] { body(state); }); });
      b->Arg(keys)->UseRealTime()->Unit(benchmark::kMillisecond);
      // The smaller growths run several times in a repetition, the larger
      // once; each stands by the median of five repetitions. At 2,000,000
      // keys, where a repetition takes seconds to a minute, the contenders
      // that set no close target run once: the old floor, SQLite committing
      // each insert (over ten times insertKey), and LMDB with MDB_WRITEMAP
      // and in one transaction. "G" with its commits and the peers it is
      // held against run five times there too.
      if (keys >= 100'000) {
        b->Iterations(1);
      }
      const std::string_view contender(name);
      const bool slow = contender == INSERT_FLOOR || contender == SQLITE_EACH ||
                        contender == LMDB_EACH_WRITEMAP || contender == LMDB_ONE_TRANSACTION;
      b->Repetitions(keys >= 2'000'000 && slow ? 1 : 5)->DisplayAggregatesOnly();
    };
    add(INSERT_KEY, [index](benchmark::State& s) { runInsertKey(s, index); });
    add(gCommitted.c_str(),
        [index, committed](benchmark::State& s) { runCommitted(s, index, committed); });
    add(limit.c_str(), [index, limitReference, limitIndex](benchmark::State& s) {
      runLimitOfGrowth(s, index, limitReference, limitIndex);
    });
    add(WRITE_FLOOR, [index](benchmark::State& s) { runFloor(s, index, true); });
    add(INSERT_FLOOR, [index](benchmark::State& s) { runFloor(s, index, false); });
#ifdef PATENTES_HAVE_SQLITE
    add(SQLITE_EACH,
        [index, sqlite](benchmark::State& s) { runSqlite(s, index, sqlite, {512}, false); });
    add(SQLITE_ONE_TRANSACTION,
        [index, sqlite](benchmark::State& s) { runSqlite(s, index, sqlite, {512}, true); });
    add(SQLITE_ONE_TRANSACTION_4096,
        [index, sqlite](benchmark::State& s) { runSqlite(s, index, sqlite, {4096}, true); });
    add(sqliteJournal.c_str(), [index, sqlite](benchmark::State& s) {
      runSqlite(s, index, sqlite, {4096, true}, true);
    });
#endif
#ifdef PATENTES_HAVE_LMDB
    add(LMDB_EACH,
        [index, lmdb](benchmark::State& s) { runLmdb(s, index, lmdb, LmdbMode::COMMIT_EACH); });
    add(LMDB_EACH_WRITEMAP, [index, lmdb](benchmark::State& s) {
      runLmdb(s, index, lmdb, LmdbMode::COMMIT_EACH_WRITEMAP);
    });
    add(LMDB_ONE_TRANSACTION,
        [index, lmdb](benchmark::State& s) { runLmdb(s, index, lmdb, LmdbMode::ONE_TRANSACTION); });
    add(lmdbSynced.c_str(), [index, lmdb](benchmark::State& s) {
      runLmdb(s, index, lmdb, LmdbMode::ONE_TRANSACTION_SYNCED);
    });
#endif
  }
}

}  // namespace patentes::bench
