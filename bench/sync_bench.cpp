// The syncs of one commit of 1,000 keys, the journal (or the peer's own
// files) existing already: "G"'s counted through the file seam, by the file
// synced, and the close after it; and "G"'s, LMDB's (one transaction, with
// its syncs) and SQLite's (one transaction, journal_mode=PERSIST,
// synchronous=FULL) counted by strace in a child process, each the same way:
// fsync and fdatasync calls and writes through descriptors opened with
// O_DSYNC. Each is counted once: the counts do not vary.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "bench/bench_names.h"
#include "bench/benchmarks.h"
#include "bench/io_trace.h"
#include "bench/traced_syncs.h"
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

const std::vector<KeyedRef>& syncKeys() {
  static const std::vector<KeyedRef> keys = distinctKeys(SYNCS_KEYS, KEY_SEED);
  return keys;
}

// An empty index at `path` with a new journal beside it, open in `file`.
void newIndexWithJournal(IndexFile& file, const std::string& path) {
  std::filesystem::remove(path);
  testing::writeDoneJournal(path);
  file.bind(path);
  testing::createEmptyIndex(file);
  prepareForWriting(file);
}

void runSeam(benchmark::State& state, const TempFolder& dir) {
  const std::string path = dir.file("syncs.idx");
  CountingFileIo io(systemFileIo(), true);
  for (auto _ : state) {
    IndexFile file(io);
    newIndexWithJournal(file, path);
    io.reset();
    generateCommitted(file, syncKeys().data(), syncKeys().size());
    state.counters[JOURNAL_SYNCS_COUNTER] = static_cast<double>(io.of(journalPathFor(path)).syncs);
    state.counters[INDEX_SYNCS_COUNTER] = static_cast<double>(io.of(path).syncs);
    state.counters[FOLDER_SYNCS_COUNTER] = static_cast<double>(io.folderSyncs());
    io.reset();
    file.close();
    state.counters[CLOSE_SYNCS_COUNTER] = static_cast<double>(io.of(path).syncs);
  }
}

// Counts with strace what `work` does after `setup` in a child process.
void runTraced(benchmark::State& state, const TempFolder& dir, const std::function<void()>& setup,
               const std::function<void()>& work) {
  std::optional<TracedSyncs> traced;
  for (auto _ : state) {
    traced = traceSyncs(setup, work, dir.file("syncs.strace"));
  }
  if (!traced) {
    state.SetLabel("not counted: strace is not installed or cannot trace");
    return;
  }
  state.counters[SYNC_CALLS_COUNTER] = traced->syncCalls;
  state.counters[SYNCED_WRITES_COUNTER] = traced->syncedWrites;
}

void runGTraced(benchmark::State& state, const TempFolder& dir) {
  IndexFile file;
  runTraced(
      state, dir, [&] { newIndexWithJournal(file, dir.file("syncs-traced.idx")); },
      [&] { generateCommitted(file, syncKeys().data(), syncKeys().size()); });
}

#ifdef PATENTES_HAVE_LMDB
void runLmdbTraced(benchmark::State& state, const TempFolder& dir) {
  std::optional<LmdbTable> table;
  runTraced(
      state, dir, [&] { table.emplace(dir.file("syncs.lmdb"), LmdbMode::ONE_TRANSACTION_SYNCED); },
      [&] {
        for (const KeyedRef& k : syncKeys()) {
          table->insert(k.key, k.ref);
        }
        table->finish();
      });
}
#endif

#ifdef PATENTES_HAVE_SQLITE
void runSqliteTraced(benchmark::State& state, const TempFolder& dir) {
  std::optional<SqliteTable> table;
  runTraced(
      state, dir,
      // The table's creation commits first, and so creates the journal.
      [&] {
        table.emplace(dir.file("syncs.sqlite"), SqliteSettings{4096, true});
      },
      [&] {
        table->begin();
        for (const KeyedRef& k : syncKeys()) {
          table->insert(k.key, k.ref);
        }
        table->commit();
      });
}
#endif

}  // namespace

void registerSyncBenchmarks(const TempFolder& dir) {
  const auto add = [&dir](const char* name, void (*body)(benchmark::State&, const TempFolder&)) {
    benchmark::RegisterBenchmark(
        name, [&dir, body](benchmark::State& state) { guarded(state, [&] { body(state, dir); }); })
        ->Arg(SYNCS_KEYS)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  add(SYNCS_G, runSeam);
  add(SYNCS_G_TRACED, runGTraced);
#ifdef PATENTES_HAVE_LMDB
  add(SYNCS_LMDB_TRACED, runLmdbTraced);
#endif
#ifdef PATENTES_HAVE_SQLITE
  add(SYNCS_SQLITE_TRACED, runSqliteTraced);
#endif
}

}  // namespace patentes::bench
