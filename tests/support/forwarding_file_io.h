// ForwardingFileIo: a FileIo that passes every operation on to another one.
// The FileIos of the tests and the benchmarks that watch or change a few
// operations of a file (trace, log, cut or kill it) build on it and override
// only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "index/file_io.h"

namespace patentes::testing {

class ForwardingFileIo : public FileIo {
 public:
  int open(const std::string& path, bool create) override { return inner().open(path, create); }
  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override {
    return inner().read(handle, data, size, offset);
  }
  long write(int handle, const std::uint8_t* data, std::size_t size,
             std::uint64_t offset) override {
    return inner().write(handle, data, size, offset);
  }
  long long length(int handle) override { return inner().length(handle); }
  bool truncate(int handle, std::uint64_t size) override { return inner().truncate(handle, size); }
  bool close(int handle) override { return inner().close(handle); }
  int lock(int handle) override { return inner().lock(handle); }
  bool lockedElsewhere(int handle) override { return inner().lockedElsewhere(handle); }
  bool sync(int handle) override { return inner().sync(handle); }
  bool syncFolder(const std::string& path) override { return inner().syncFolder(path); }
  int commitLock(int handle, CommitLock request) override {
    return inner().commitLock(handle, request);
  }
  const std::uint8_t* map(int handle, std::size_t capacity) override {
    return inner().map(handle, capacity);
  }
  void unmap(const std::uint8_t* base, std::size_t capacity) override {
    inner().unmap(base, capacity);
  }

 protected:
  // The FileIo that every operation not overridden goes to.
  virtual FileIo& inner() = 0;
};

}  // namespace patentes::testing
