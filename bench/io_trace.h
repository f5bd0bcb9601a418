// The record transfers of a run of insertions, recorded so that the bare I/O
// floor of the same pattern can be replayed on the same file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "tests/support/forwarding_file_io.h"

namespace patentes::bench {

// One 512-byte transfer: a read or a write of one record.
struct RecordTransfer {
  bool write;
  std::uint32_t record;
};

using IoTrace = std::vector<RecordTransfer>;

// A FileIo that does its work through `inner` and appends every record read
// and write to `trace`. It maps nothing, so that every read comes to it to be
// recorded. The other operations (length inquiries, truncation, the lock, the
// sync) pass through unrecorded: they are not part of the floor.
class TracingFileIo final : public testing::ForwardingFileIo {
 public:
  TracingFileIo(FileIo& inner, IoTrace& trace) : inner_(inner), trace_(trace) {}

  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  long write(int handle, const std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  const std::uint8_t* map(int, std::size_t) override { return nullptr; }

 protected:
  FileIo& inner() override { return inner_; }

 private:
  FileIo& inner_;
  IoTrace& trace_;
};

// A FileIo that does its work through `inner` and counts, for each file by
// its path, the bytes read and written and the syncs, and the folder syncs. With
// `mapping` false it maps nothing, so that every record read comes to it to
// be counted.
class CountingFileIo final : public testing::ForwardingFileIo {
 public:
  struct Counts {
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;  // what the writes reported stored
    std::uint64_t syncs = 0;
  };

  CountingFileIo(FileIo& inner, bool mapping) : inner_(inner), mapping_(mapping) {}

  int open(const std::string& path, bool create) override;
  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  long write(int handle, const std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  bool close(int handle) override;
  bool sync(int handle) override;
  bool syncFolder(const std::string& path) override;
  const std::uint8_t* map(int handle, std::size_t capacity) override {
    return mapping_ ? inner_.map(handle, capacity) : nullptr;
  }

  // What was counted for the file at `path` since the last reset.
  Counts of(const std::string& path) const;
  std::uint64_t folderSyncs() const { return folderSyncs_; }
  // Starts every count again from 0.
  void reset();

 protected:
  FileIo& inner() override { return inner_; }

 private:
  FileIo& inner_;
  bool mapping_;
  std::map<int, std::string> paths_;  // of the open handles
  std::map<std::string, Counts> counts_;
  std::uint64_t folderSyncs_ = 0;
};

// Performs the transfers of `trace` on the open descriptor `fd`, in order: one
// 512-byte pread or pwrite at the record's offset each, nothing else; with
// `writesOnly`, only the pwrites. Returns false as soon as one moves fewer
// than 512 bytes.
bool replayTrace(const IoTrace& trace, int fd, bool writesOnly);

}  // namespace patentes::bench
