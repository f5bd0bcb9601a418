/*
 * Keeps each file as bytes under its path and each handle as a number that leads to a path, so
 * handles on one path share its content and closing one leaves the file in place. Failures chosen
 * by a test come back as a negated error number from open, a short count from write or false from
 * truncate.
 */
#include "tests/support/memory_file_io.h"

#include <algorithm>

#include "runtime/run_error.h"

namespace patentes::testing {

int MemoryFileIo::open(const std::string& path, bool create) {
  if (openError != 0) {
    return -openError;
  }
  if (create && createError != 0 && !exists(path)) {
    return -createError;
  }
  if (create) {
    files_.try_emplace(path);
  } else if (!exists(path)) {
    if (afterOpenFindsNothing) {
      afterOpenFindsNothing(path);
    }
    // Fails even when the call above has just made the file; a later open finds it.
    return -ERROR_FILE_NOT_FOUND;
  }
  handles_[nextHandle_] = path;
  return nextHandle_++;
}

long MemoryFileIo::read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  const Bytes& bytes = files_.at(handles_.at(handle));
  if (offset >= bytes.size()) {
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  std::copy_n(bytes.begin() + static_cast<long>(offset), n, data);
  return static_cast<long>(n);
}

long MemoryFileIo::write(int handle, const std::uint8_t* data, std::size_t size,
                         std::uint64_t offset) {
  ++writes_;
  writeOffsets.push_back(offset);
  // The count already includes this write: after 4 writes, failWrite(2) sets failAt_ to 6, the
  // second from then.
  const std::size_t n = writes_ == failAt_ ? std::min(size, storedOnFailure_) : size;
  Bytes& bytes = files_.at(handles_.at(handle));
  // A gap before the offset fills with zeros: 4 bytes at offset 10 of an empty file make 14.
  if (n > 0 && bytes.size() < offset + n) {
    bytes.resize(offset + n);
  }
  std::copy_n(data, n, bytes.begin() + static_cast<long>(offset));
  return static_cast<long>(n);
}

long long MemoryFileIo::length(int handle) {
  return static_cast<long long>(files_.at(handles_.at(handle)).size());
}

bool MemoryFileIo::truncate(int handle, std::uint64_t size) {
  if (failTruncate) {
    return false;
  }
  files_.at(handles_.at(handle)).resize(size);
  return true;
}

bool MemoryFileIo::close(int handle) {
  return handles_.erase(handle) == 1;
}

}  // namespace patentes::testing
