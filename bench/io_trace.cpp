/*
 * Wraps a FileIo to observe a run's transfers, and repeats a recorded run as bare system calls.
 * The tracer appends to a vector it holds by reference, which the replay walks in order. The
 * counter learns each handle's path at open and keys its totals by path, so a file opened again
 * adds to the same totals.
 */
#include "bench/io_trace.h"

#include <unistd.h>

#include "index/node.h"

namespace patentes::bench {

namespace {

// Rounds down: offsets 1536 to 2047 all give record 3.
std::uint32_t recordAt(std::uint64_t offset) {
  return static_cast<std::uint32_t>(offset / NODE_SIZE);
}

}  // namespace

long TracingFileIo::read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  // Recorded before the transfer, so a read that fails is in the trace too.
  trace_.push_back({false, recordAt(offset)});
  return inner_.read(handle, data, size, offset);
}

long TracingFileIo::write(int handle, const std::uint8_t* data, std::size_t size,
                          std::uint64_t offset) {
  trace_.push_back({true, recordAt(offset)});
  return inner_.write(handle, data, size, offset);
}

int CountingFileIo::open(const std::string& path, bool create) {
  const int handle = inner_.open(path, create);
  if (handle >= 0) {
    paths_[handle] = path;
  }
  return handle;
}

long CountingFileIo::read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  const long got = inner_.read(handle, data, size, offset);
  if (got > 0) {
    counts_[paths_[handle]].bytesRead += static_cast<std::uint64_t>(got);
  }
  return got;
}

long CountingFileIo::write(int handle, const std::uint8_t* data, std::size_t size,
                           std::uint64_t offset) {
  const long stored = inner_.write(handle, data, size, offset);
  if (stored > 0) {
    counts_[paths_[handle]].bytesWritten += static_cast<std::uint64_t>(stored);
  }
  return stored;
}

bool CountingFileIo::close(int handle) {
  // The totals are kept by path and outlive the handle.
  paths_.erase(handle);
  return inner_.close(handle);
}

bool CountingFileIo::sync(int handle) {
  ++counts_[paths_[handle]].syncs;
  return inner_.sync(handle);
}

bool CountingFileIo::syncFolder(const std::string& path) {
  ++folderSyncs_;
  return inner_.syncFolder(path);
}

CountingFileIo::Counts CountingFileIo::of(const std::string& path) const {
  const auto found = counts_.find(path);
  return found == counts_.end() ? Counts{} : found->second;
}

// Leaves paths_ alone, so that handles still open go on counting under their paths.
void CountingFileIo::reset() {
  counts_.clear();
  folderSyncs_ = 0;
}

bool replayTrace(const IoTrace& trace, int fd, bool writesOnly) {
  NodeRecord buffer{};
  for (const RecordTransfer& step : trace) {
    if (writesOnly && !step.write) {
      continue;
    }
    const auto offset = static_cast<off_t>(std::uint64_t{step.record} * NODE_SIZE);
    // A write stores whatever the buffer holds, zeros or the last record read, so a replay
    // overwrites the file's content.
    const ssize_t moved = step.write ? ::pwrite(fd, buffer.data(), NODE_SIZE, offset)
                                     : ::pread(fd, buffer.data(), NODE_SIZE, offset);
    if (moved != static_cast<ssize_t>(NODE_SIZE)) {
      return false;
    }
  }
  return true;
}

}  // namespace patentes::bench
