/*
 * Wraps an in-memory file store so that each operation is first carried out there and then, if it
 * took effect, appended to one ordered list of changes. Open handles are mapped to their paths,
 * because later calls give only the handle while the record names files. Injected failures are
 * decided by counters: one over the writes to all files, and one per path for syncs.
 * startRecording copies the current files as the starting point and sets the counters back to
 * zero.
 */
#include "tests/support/recording_file_io.h"

#include <algorithm>
#include <utility>

namespace patentes::testing {

std::string describe(const FileChange& change) {
  switch (change.kind) {
    case FileChange::Kind::WRITE:
      return "write " + change.path + " @" + std::to_string(change.offset) + " +" +
             std::to_string(change.bytes.size());
    case FileChange::Kind::TRUNCATE:
      return "cut " + change.path + " to " + std::to_string(change.offset);
    case FileChange::Kind::SYNC:
      return std::string(change.failed ? "failed sync " : "sync ") + change.path;
    case FileChange::Kind::CREATE:
      return "create " + change.path;
    case FileChange::Kind::FOLDER_SYNC:
      return "folder sync of " + change.path;
    case FileChange::Kind::COMMIT_LOCK:
      return "commit lock of " + change.path;
    case FileChange::Kind::COMMIT_UNLOCK:
      return "commit unlock of " + change.path;
  }
  return "?";
}

// The braced list follows the member order of FileChange, so a member added or moved there must be
// matched here.
void RecordingFileIo::note(FileChange::Kind kind, const std::string& path, std::uint64_t offset,
                           std::vector<std::uint8_t> bytes, bool failed) {
  changes_.push_back({kind, path, offset, std::move(bytes), failed});
}

// Open handles and their locks are kept, so files opened earlier go on being recorded. Failures
// already requested also stay, and count from this new start.
void RecordingFileIo::startRecording() {
  start_ = memory_.files();
  changes_.clear();
  syncs_.clear();
  writes_ = 0;
}

// Holds one range for one path: a second call replaces the first.
void RecordingFileIo::failSyncs(const std::string& path, unsigned nth, unsigned count) {
  failingPath_ = path;
  failFrom_ = nth;
  failCount_ = count;
}

int RecordingFileIo::open(const std::string& path, bool create) {
  // Asked before the open, since afterwards a file that was just created could not be told from an
  // old one.
  const bool existed = memory_.exists(path);
  const int handle = memory_.open(path, create);
  if (handle >= 0) {
    paths_[handle] = path;
    if (!existed) {
      note(FileChange::Kind::CREATE, path);
    }
  }
  return handle;
}

long RecordingFileIo::write(int handle, const std::uint8_t* data, std::size_t size,
                            std::uint64_t offset) {
  // Every call advances the counter, even one that stores nothing. After failWrite(3, 100), a
  // third write of 512 bytes stores, records and reports 100; the limit never makes a write
  // longer.
  const auto failing = failingWrites_.find(++writes_);
  if (failing != failingWrites_.end()) {
    size = std::min(size, failing->second);
  }
  const long stored = size == 0 ? 0 : memory_.write(handle, data, size, offset);
  if (stored > 0) {
    note(FileChange::Kind::WRITE, pathOf(handle), offset,
         std::vector<std::uint8_t>(data, data + stored));
  }
  return stored;
}

bool RecordingFileIo::truncate(int handle, std::uint64_t size) {
  const bool cut = memory_.truncate(handle, size);
  if (cut) {
    note(FileChange::Kind::TRUNCATE, pathOf(handle), size);
  }
  return cut;
}

bool RecordingFileIo::close(int handle) {
  paths_.erase(handle);
  commitLocks_.erase(handle);
  return memory_.close(handle);
}

bool RecordingFileIo::sync(int handle) {
  const std::string& path = pathOf(handle);
  const unsigned n = ++syncs_[path];
  // The test n >= failFrom_ comes first because the unsigned subtraction would otherwise wrap.
  // Subtracting also avoids the overflow that failFrom_ + failCount_ would have with the default
  // count. With nth 2 and count 3, syncs 2, 3 and 4 fail, and 5 - 2 is no longer below 3.
  const bool fails = path == failingPath_ && n >= failFrom_ && n - failFrom_ < failCount_;
  const bool synced = !fails && memory_.sync(handle);
  // Unlike the other operations, a sync is recorded even when it fails.
  note(FileChange::Kind::SYNC, path, 0, {}, !synced);
  return synced;
}

bool RecordingFileIo::syncFolder(const std::string& path) {
  const bool synced = memory_.syncFolder(path);
  if (synced) {
    note(FileChange::Kind::FOLDER_SYNC, path);
  }
  return synced;
}

int RecordingFileIo::commitLock(int handle, CommitLock request) {
  const int code = memory_.commitLock(handle, request);
  if (code != 0) {
    return code;
  }
  // The mode is remembered per handle because a release does not say what was held, and only the
  // end of an exclusive lock is recorded.
  const auto held = commitLocks_.find(handle);
  if (request == CommitLock::RELEASE) {
    if (held != commitLocks_.end()) {
      if (held->second == CommitLock::EXCLUSIVE) {
        note(FileChange::Kind::COMMIT_UNLOCK, pathOf(handle), 0, memory_.file(pathOf(handle)));
      }
      commitLocks_.erase(held);
    }
  } else if (held == commitLocks_.end()) {
    commitLocks_[handle] = request;
    if (request == CommitLock::EXCLUSIVE) {
      note(FileChange::Kind::COMMIT_LOCK, pathOf(handle));
    }
  }
  return code;
}

}  // namespace patentes::testing
