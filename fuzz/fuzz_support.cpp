#include "fuzz/fuzz_support.h"

#include <algorithm>

namespace patentes::fuzzing {

namespace {
constexpr int HANDLE = 3;
}

int BytesFileIo::open(const std::string&, bool create) {
  if (create) {
    bytes_.clear();
  }
  return HANDLE;
}

long BytesFileIo::read(int, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  if (offset >= bytes_.size()) {
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(size, bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<long>(offset), n, data);
  return static_cast<long>(n);
}

long BytesFileIo::write(int, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  if (bytes_.size() < offset + size) {
    bytes_.resize(offset + size);
  }
  std::copy_n(data, size, bytes_.begin() + static_cast<long>(offset));
  return static_cast<long>(size);
}

long long BytesFileIo::length(int) {
  return static_cast<long long>(bytes_.size());
}

bool BytesFileIo::truncate(int, std::uint64_t size) {
  bytes_.resize(size);
  return true;
}

bool BytesFileIo::close(int) {
  return true;
}

Key TypingFrontend::waitKey(const Screen&) {
  if (next_ == size_) {
    return Key::closed();
  }
  const std::uint8_t c = keys_[next_++];
  return c == 3 ? Key::brk() : Key::character(c);
}

}  // namespace patentes::fuzzing
