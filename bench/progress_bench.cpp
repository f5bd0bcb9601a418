// What G's progress costs: G of 100,000 keys into a new index as the menu
// runs it, once through a front end that ignores the progress (the stream
// without a terminal) and once through one that composes the terminal's
// picture with the progress caption each time it is told (the terminal front
// end's work, less the writes to the terminal), against the same insertion
// loop with no console call at all. The same keys for all three.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/benchmarks.h"
#include "console/console.h"
#include "console/frontend.h"
#include "console/terminal/terminal_picture.h"
#include "index/index_file.h"
#include "index/insert.h"
#include "index/node.h"
#include "index/recovery.h"
#include "operations/generate.h"
#include "runtime/clock.h"
#include "runtime/random.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::bench {

namespace {

constexpr int PROGRESS_KEYS = 100'000;

struct FixedClock final : Clock {
  TimeOfDay now() const override { return {10, 20, 30, 40}; }
};

// Types the count, then Enter whenever asked; with `caption`, composes the
// terminal's picture of an 80x24 terminal for each progress report.
class CountFrontend final : public Frontend {
 public:
  explicit CountFrontend(bool caption) : caption_(caption) {}
  void show(const Screen&) override {}
  std::optional<Key> pollKey() override { return std::nullopt; }
  Key waitKey(const Screen&) override {
    if (typed_ < count_.size()) {
      return Key::character(static_cast<std::uint8_t>(count_[typed_++]));
    }
    return Key::character(ENTER_CODE);
  }
  void showRunError(std::string_view) override {}
  void showProgress(std::int64_t stored, std::int64_t asked) override {
    if (!caption_) {
      return;
    }
    TerminalScene scene;
    scene.height = 24;
    scene.width = 80;
    scene.screen = &screen_;
    scene.view = TerminalView(24, 80);
    scene.path = "/usr/local/bin/patentes";
    scene.progress = Progress{stored, asked};
    const TerminalPicture picture(scene);
    benchmark::DoNotOptimize(picture.at(0, 0));
    ++reports_;
  }
  int reports() const { return reports_; }

 private:
  bool caption_;
  std::string count_ = std::to_string(PROGRESS_KEYS) + "\r";
  std::size_t typed_ = 0;
  Screen screen_;
  int reports_ = 0;
};

// A fresh empty index file in `dir`, bound and open.
void freshFile(IndexFile& file, const TempFolder& dir) {
  const std::string name = (dir.path() / "progress.idx").string();
  std::filesystem::remove(name);
  file.bind(name);
  testing::createEmptyIndex(file);
}

// G's own loop, without the console: the root leaf, then the insertions.
void plainLoop(IndexFile& file) {
  Random random;
  random.seedFromClock(FixedClock{});
  writeRandomRoot(file, random);
  std::int32_t added = 1;
  while (added < PROGRESS_KEYS) {
    if (insertRandomKey(file, random) == INSERT_DONE) {
      ++added;
    }
  }
  file.sync();
}

void runG(benchmark::State& state, const TempFolder& dir, int contender) {
  int reports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    IndexFile file;
    freshFile(file, dir);
    CountFrontend frontend(contender == 2);
    Console console(frontend);
    Random random;
    state.ResumeTiming();
    if (contender == 0) {
      plainLoop(file);
    } else {
      prepareForWriting(file);
      generateOperations(file, console, random, FixedClock{});
    }
    state.PauseTiming();
    reports += frontend.reports();
    file.close();
    state.ResumeTiming();
  }
  state.counters["keys"] = PROGRESS_KEYS;
  state.counters["captions"] = benchmark::Counter(reports, benchmark::Counter::kAvgIterations);
}

}  // namespace

void registerProgressBenchmarks(const TempFolder& dir) {
  const auto add = [&dir](const char* name, int contender) {
    benchmark::RegisterBenchmark(name,
                                 [&dir, contender](benchmark::State& state) {
                                   guarded(state, [&] { runG(state, dir, contender); });
                                 })
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  };
  add("progress/G_loop_without_console/100000", 0);
  add("progress/G_progress_ignored/100000", 1);
  add("progress/G_progress_caption/100000", 2);
}

}  // namespace patentes::bench
