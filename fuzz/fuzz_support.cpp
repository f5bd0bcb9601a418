/*
 * Each wait consumes one byte of input.
 */
#include "fuzz/fuzz_support.h"

namespace patentes::fuzzing {

Key TypingFrontend::waitKey(const Screen&) {
  // next_ stays at size_, so later waits close too.
  if (next_ == size_) {
    return Key::closed();
  }
  const std::uint8_t c = keys_[next_++];
  return c == 3 ? Key::brk() : Key::character(c);
}

}  // namespace patentes::fuzzing
