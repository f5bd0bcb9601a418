#include "bench/io_trace.h"

#include <unistd.h>

#include "index/node.h"

namespace patentes::bench {

namespace {

std::uint32_t recordAt(std::uint64_t offset) {
  return static_cast<std::uint32_t>(offset / NODE_SIZE);
}

}  // namespace

long TracingFileIo::read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  trace_.push_back({false, recordAt(offset)});
  return inner_.read(handle, data, size, offset);
}

long TracingFileIo::write(int handle, const std::uint8_t* data, std::size_t size,
                          std::uint64_t offset) {
  trace_.push_back({true, recordAt(offset)});
  return inner_.write(handle, data, size, offset);
}

bool replayTrace(const IoTrace& trace, int fd, bool writesOnly) {
  NodeRecord buffer{};
  for (const RecordTransfer& step : trace) {
    if (writesOnly && !step.write) {
      continue;
    }
    const auto offset = static_cast<off_t>(std::uint64_t{step.record} * NODE_SIZE);
    const ssize_t moved = step.write ? ::pwrite(fd, buffer.data(), NODE_SIZE, offset)
                                     : ::pread(fd, buffer.data(), NODE_SIZE, offset);
    if (moved != static_cast<ssize_t>(NODE_SIZE)) {
      return false;
    }
  }
  return true;
}

}  // namespace patentes::bench
