// What a writer does while readers keep it from its commit: IndexFile takes
// the commit lock (docs/format.md, "Locks") before a spill or a commit
// changes the index in place, and waits for as long as a reader holds it
// shared. The program and the loader say meanwhile that they wait, and the
// program lets the user give the wait up; index/ knows neither, only this.
#pragma once

#include <chrono>

namespace patentes {

// How long a writer waits for the commit lock before it says that it waits.
inline constexpr std::chrono::seconds WRITER_WAIT_SHOWN{1};
// How long a reader waits for a writer's commit to end before it gives up.
inline constexpr std::chrono::seconds READER_WAIT{5};
// How often a waiting writer or reader tries the lock again.
inline constexpr std::chrono::milliseconds LOCK_RETRY{10};

class CommitWait {
 public:
  virtual ~CommitWait() = default;

  // The writer has waited `waited` (WRITER_WAIT_SHOWN or a little more, by
  // the monotonic clock) for the readers and waits on: say so. Called at
  // most once a wait.
  virtual void waitShown(std::chrono::milliseconds waited) = 0;

  // Asked at every turn of a wait, from its first (about a hundred a second):
  // whether to wait on. false gives the wait up: the spill or commit then
  // throws CommitWaitAbandoned. Never throws.
  virtual bool keepWaiting() = 0;

  // The wait that waitShown() announced has ended, by the lock taken or by
  // the wait given up. Never throws.
  virtual void waitEnded() = 0;
};

// Thrown by IndexFile's commit, and by a write that spills, when its
// CommitWait gave the wait up. Nothing of the transaction had reached the
// index: it has been rolled back, and the file stays open for writing at its
// last commit.
struct CommitWaitAbandoned {};

}  // namespace patentes
