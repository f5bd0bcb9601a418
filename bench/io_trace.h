// The record transfers of a run of insertions, recorded so that the bare I/O
// floor of the same pattern can be replayed on the same file.
#pragma once

#include <cstdint>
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

// Performs the transfers of `trace` on the open descriptor `fd`, in order: one
// 512-byte pread or pwrite at the record's offset each, nothing else; with
// `writesOnly`, only the pwrites. Returns false as soon as one moves fewer
// than 512 bytes.
bool replayTrace(const IoTrace& trace, int fd, bool writesOnly);

}  // namespace patentes::bench
