// The menu's "G" command: batch generation of random plate keys.
#pragma once

#include <chrono>
#include <cstdint>

#include "console/console.h"
#include "index/index_file.h"
#include "index/insert.h"
#include "index/plate_key.h"
#include "runtime/clock.h"
#include "runtime/random.h"

namespace patentes {

// Returns a random key of three capital letters A to Z and three digits 0 to
// 9, making exactly six draws from `random`, in the order the key reads.
PlateKey makePlateKey(Random& random);

// G's first step on an empty index: writes a root leaf (writeFirstRoot) of one
// random key (makePlateKey) with a random DataRef from 0 to 65534, drawn after
// the key. Requires: `file` open and empty. Throws RunError as writeFirstRoot.
void writeRandomRoot(IndexFile& file, Random& random);

// G's step for each further key: draws a key (makePlateKey), then a DataRef
// from 1 to 65535, and inserts them, telling `observer` each step when one is
// given. Returns and throws what insertKey does.
InsertResult insertRandomKey(IndexFile& file, Random& random, InsertObserver* observer = nullptr);

// G's commits on the way: after each whole insertion (afterInsertion), once
// `interval` of work has gone into the transaction under way, commits it and
// begins the next, and returns true; the clock is asked once in 256
// insertions. Requires: a transaction is open on the file. Throws what
// IndexFile::commit throws.
class PeriodicCommit {
 public:
  PeriodicCommit(IndexFile& file, std::chrono::milliseconds interval)
      : file_(file), interval_(interval) {}
  bool afterInsertion() {
    if (++insertions_ % CHECK_INTERVAL != 0) {
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - begun_ < interval_) {
      return false;
    }
    file_.commit();
    file_.begin();
    begun_ = now;
    return true;
  }

 private:
  static constexpr std::int32_t CHECK_INTERVAL = 256;
  IndexFile& file_;
  std::chrono::milliseconds interval_;
  std::int32_t insertions_ = 0;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

// Asks for a count, seeds `random` for the run (Random::seedForRun: from
// `clock` unless the run's seed is fixed), gives an empty `file` a root
// leaf of one random key, and inserts random keys, each with a random DataRef
// from 1 to 65535, until that many new keys are stored (the root's key
// counts). A count of 0 or less adds nothing beyond an empty file's root. When
// the file has no room for another node, says so, waits for Enter and
// returns. The keys are committed (IndexFile::commit) when it ends and on the
// way once `commitInterval` of work has gone into a commit (so that a kill
// loses no more; tests make it shorter), each commit after a whole insertion;
// a failure undoes what the commit under way holds. A SIGTERM ends it after
// the insertion under way: what it stored is committed, then the signal takes
// its course. A commit that readers of the index hold up says so on
// `console` after WRITER_WAIT_SHOWN and goes on once they let go; while it
// waits a Ctrl+C keeps its meaning (it takes effect once G has committed),
// but a second one, the window's closing or (once the wait is shown) a
// SIGTERM give the wait up: the keys since the last commit are rolled back,
// a notice says how many, and ProgramBreak (WindowClosed for the closing and
// the SIGTERM, which end the run at once) is thrown, the run to end with 255.
// Requires: the journal is open (prepareForWriting). A non-empty
// file whose length is not a whole number of records throws
// ERROR_CORRUPT_INDEX before anything is written. Failures throw RunError (see
// index/insert.h and index/index_file.h).
inline constexpr std::chrono::milliseconds COMMIT_INTERVAL{1000};
void generateOperations(IndexFile& file, Console& console, Random& random, const Clock& clock,
                        std::chrono::milliseconds commitInterval = COMMIT_INTERVAL);

}  // namespace patentes
