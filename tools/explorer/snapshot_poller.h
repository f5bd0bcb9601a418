// SnapshotPoller: reads the index once a second in a thread of its own
// (readSnapshot, tools/explorer/snapshot.h), so that a reading that waits
// for a writer's commit never holds the keys back, and hands each outcome to
// the thread that draws. A snapshot that differs from the last one is handed
// over at once and its check after it. The second is measured by
// std::chrono::steady_clock, read each time the thread looks at the time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "index/file_io.h"
#include "tools/explorer/snapshot.h"

namespace patentes {

// One outcome of the poller.
struct PollOutcome {
  SnapshotRead read;                           // read.snapshot is null when unchanged
  bool unchanged = false;                      // READ, and the same records as the last snapshot
  JournalReport journal;                       // the journal as the reading found it
  std::shared_ptr<const Snapshot> checked;     // with `check`: the snapshot it checks
  std::shared_ptr<const SnapshotCheck> check;  // set for a check's outcome only
};

class SnapshotPoller {
 public:
  // Starts reading the index `path` through `io` at once, then every second.
  // Every signal is blocked in its thread, so that they reach the others.
  SnapshotPoller(FileIo& io, std::string path);
  // Stops the thread, after the reading under way.
  ~SnapshotPoller();
  SnapshotPoller(const SnapshotPoller&) = delete;
  SnapshotPoller& operator=(const SnapshotPoller&) = delete;

  // A descriptor that is readable while outcomes wait to be taken.
  int readyFd() const { return wake_[0]; }
  // The outcomes since the last call, in order.
  std::vector<PollOutcome> take();

 private:
  void run();
  void post(PollOutcome outcome);
  // Waits until the next reading is due; false when the poller stops.
  bool waitForNextSecond();

  FileIo& io_;
  std::string path_;
  int wake_[2] = {-1, -1};
  int stop_[2] = {-1, -1};  // written once, when the poller stops
  std::mutex mutex_;
  std::vector<PollOutcome> outcomes_;
  std::shared_ptr<const Snapshot> last_;
  std::thread thread_;
};

}  // namespace patentes
