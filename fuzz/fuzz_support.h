// What the fuzz harnesses type on: a front end that types the fuzzer's bytes
// as keystrokes. The index file in the fuzzer's bytes is the tests'
// MemoryFileIo (tests/support/memory_file_io.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/frontend.h"

namespace patentes::fuzzing {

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
