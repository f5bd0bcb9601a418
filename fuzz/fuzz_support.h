// What the fuzz harnesses run on: an index file held in the fuzzer's bytes and
// a front end that types the fuzzer's bytes as keystrokes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/frontend.h"
#include "index/file_io.h"

namespace patentes::fuzzing {

// One file, held in memory under any name; open always finds it.
class BytesFileIo final : public FileIo {
 public:
  explicit BytesFileIo(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int open(const std::string& path, bool create) override;
  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  long write(int handle, const std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  long long length(int handle) override;
  bool truncate(int handle, std::uint64_t size) override;
  bool close(int handle) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Types `keys` one byte at a time whenever the console waits: byte 3 is the
// break key, every other byte a character (13 Enter, 8 Backspace). When the
// keys run out the window closes, so every dialogue ends.
class TypingFrontend final : public Frontend {
 public:
  TypingFrontend(const std::uint8_t* keys, std::size_t size) : keys_(keys), size_(size) {}

  void show(const Screen&) override {}
  std::optional<Key> pollKey() override { return std::nullopt; }
  Key waitKey(const Screen& screen) override;
  void showRunError(std::string_view) override {}

 private:
  const std::uint8_t* keys_;
  std::size_t size_;
  std::size_t next_ = 0;
};

}  // namespace patentes::fuzzing
