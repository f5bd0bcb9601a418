/*
 * A background thread reads the index and its journal in turn, queues each outcome under a mutex
 * and writes a byte to a pipe to wake the consumer. The consumer waits on that pipe and calls
 * take(), which empties both pipe and queue. A second pipe carries the stop from the destructor,
 * which the thread sees only between readings.
 */
#include "tools/explorer/snapshot_poller.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <utility>

namespace patentes {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::seconds(1);
// How long the thread sleeps at most before it looks at the clock again.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(50);

// The length is compared too, so a change in the size of a partial last record counts as a
// difference although its bytes are not copied.
bool sameRecords(const Snapshot& a, const Snapshot& b) {
  return a.fileBytes == b.fileBytes && a.records == b.records;
}

}  // namespace

SnapshotPoller::SnapshotPoller(FileIo& io, std::string path) : io_(io), path_(std::move(path)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::bad_alloc();
  }
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // A new thread inherits the mask in force at its creation, so the signals are blocked just
  // before it and the caller's mask is put back just after.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

SnapshotPoller::~SnapshotPoller() {
  const char one = 1;
  (void)!::write(stop_[1], &one, 1);
  // The thread polls the stop pipe and writes to the wake pipe, so both must stay open until it
  // has ended.
  thread_.join();
  for (const int fd : {wake_[0], wake_[1], stop_[0], stop_[1]}) {
    ::close(fd);
  }
}

std::vector<PollOutcome> SnapshotPoller::take() {
  // The pipe is emptied before the queue. In the other order, an outcome posted in between would
  // lose its wake byte and lie unnoticed; this way the worst case is a wake that finds nothing.
  char drained[64];
  while (::read(wake_[0], drained, sizeof drained) > 0) {
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(outcomes_, {});
}

void SnapshotPoller::post(PollOutcome outcome) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  const char one = 1;
  (void)!::write(wake_[1], &one, 1);
}

bool SnapshotPoller::waitForNextSecond() {
  const auto due = std::chrono::steady_clock::now() + POLL_INTERVAL;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
      return true;
    }
    // A sleep of real time bounded by LOOK_AGAIN, woken by the stop, so that
    // a clock that runs at another pace than the wall's is followed (no
    // absolute deadline of that clock is handed to the system).
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    pollfd stop{stop_[0], POLLIN, 0};
    // The cast drops fractions of a millisecond, so with 0.4 ms left the timeout is 0 + 1 = 1 ms
    // rather than a busy loop of zero waits.
    if (::poll(&stop, 1, static_cast<int>(std::min(left, LOOK_AGAIN).count()) + 1) > 0) {
      return false;
    }
  }
}

void SnapshotPoller::run() {
  do {
    try {
      PollOutcome outcome;
      FirstLook firstLook;
      if (last_ == nullptr) {
        // The first reading shows the root while it copies the rest.
        firstLook = [this](std::shared_ptr<const Snapshot> first) {
          PollOutcome look;
          look.read.outcome = SnapshotRead::Outcome::READ;
          look.read.snapshot = std::move(first);
          post(std::move(look));
        };
      }
      outcome.read = readSnapshot(io_, path_, firstLook);
      outcome.journal = readJournalReport(io_, path_);
      std::shared_ptr<const Snapshot> fresh;
      if (outcome.read.outcome == SnapshotRead::Outcome::READ) {
        // Only this thread touches last_, so it needs no lock.
        if (last_ != nullptr && sameRecords(*last_, *outcome.read.snapshot)) {
          outcome.unchanged = true;
          outcome.read.snapshot.reset();
        } else {
          fresh = outcome.read.snapshot;
          last_ = fresh;
        }
      }
      // Posted before the check runs, so that the new records can be shown without waiting for it.
      post(std::move(outcome));
      if (fresh != nullptr) {
        PollOutcome checked;
        checked.checked = fresh;
        checked.check = std::make_shared<const SnapshotCheck>(checkSnapshot(*fresh));
        post(std::move(checked));
      }
    } catch (const std::bad_alloc&) {
      // A fresh outcome is already UNREADABLE, so only the reason is set; the loop then tries
      // again after the usual wait.
      PollOutcome failed;
      failed.read.reason = "no hay memoria suficiente para copiar el índice";
      post(std::move(failed));
    }
  } while (waitForNextSecond());
}

}  // namespace patentes
