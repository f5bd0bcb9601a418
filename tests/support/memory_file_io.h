// MemoryFileIo: files held in memory, with a chosen write made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "index/file_io.h"

namespace patentes::testing {

class MemoryFileIo final : public FileIo {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The content of file `path`; made empty when it does not exist yet.
  Bytes& file(const std::string& path) { return files_[path]; }
  // True when file `path` has been made (by file, open with create or a test).
  bool exists(const std::string& path) const { return files_.count(path) != 0; }
  // Every file, by name.
  const std::map<std::string, Bytes>& files() const { return files_; }

  // Makes the k-th write from now (1 for the next one) store only
  // `storedBytes` of its bytes and report that; 0 turns failing off.
  void failWrite(unsigned k, std::size_t storedBytes = 0) {
    failAt_ = k == 0 ? 0 : writes_ + k;
    storedOnFailure_ = storedBytes;
  }

  // Writes made so far, the failed one included.
  unsigned writes() const { return writes_; }

  // The offset of every write, in order.
  std::vector<std::uint64_t> writeOffsets;

  // Open or create fails with this run-time error number while it is not 0.
  int openError = 0;

  // An open that would create a file fails with this run-time error number
  // while it is not 0, as in a folder that may not be written.
  int createError = 0;

  // While true, truncate fails and leaves the file as it is.
  bool failTruncate = false;

  // While true, sync fails.
  bool failSync = false;

  // The next `lockFailures` locks fail with run-time error `lockError`.
  unsigned lockFailures = 0;
  int lockError = 0;

  // Called when an open without create has found no file at `path`, just
  // before it fails: another program may create the file there now.
  std::function<void(const std::string& path)> afterOpenFindsNothing;

  int open(const std::string& path, bool create) override;
  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  long write(int handle, const std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  long long length(int handle) override;
  bool truncate(int handle, std::uint64_t size) override;
  bool close(int handle) override;
  bool sync(int /*handle*/) override { return !failSync; }
  int lock(int /*handle*/) override {
    if (lockFailures == 0) {
      return 0;
    }
    --lockFailures;
    return lockError;
  }

 private:
  std::map<std::string, Bytes> files_;
  std::map<int, std::string> handles_;
  int nextHandle_ = 3;
  unsigned writes_ = 0;
  unsigned failAt_ = 0;
  std::size_t storedOnFailure_ = 0;
};

}  // namespace patentes::testing
