#include "console/stream_frontend.h"

#include <unistd.h>

#include <cerrno>

#include "console/cp1252.h"
#include "console/signals.h"

namespace patentes {

StreamFrontend::StreamFrontend(int input, int output) : input_(input), output_(output) {
  watchInterrupt();
}

void StreamFrontend::programText(std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\r':
        pending_.push_back('\n');
        break;
      case '\a':
      case '\b':
        pending_.push_back(c);
        break;
      default:
        if (static_cast<unsigned char>(c) >= 32) {
          appendUtf8(std::string_view(&c, 1), pending_);
        }
    }
  }
}

void StreamFrontend::programNewLine() {
  pending_.push_back('\n');
}

void StreamFrontend::programClear() {
  pending_.push_back('\f');
}

void StreamFrontend::show(const Screen&) {
  flush();
}

void StreamFrontend::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(output_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      pending_.clear();
      throw WindowClosed{};
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

std::optional<Key> StreamFrontend::pollKey() {
  if (takeInterrupt()) {
    return Key::brk();
  }
  return std::nullopt;
}

Key StreamFrontend::waitKey(const Screen&) {
  flush();
  for (;;) {
    if (takeInterrupt()) {
      return Key::brk();
    }
    if (lineReady_) {
      if (lineAt_ < lineKeys_.size()) {
        return Key::character(static_cast<std::uint8_t>(lineKeys_[lineAt_++]));
      }
      lineReady_ = false;
      return Key::character(ENTER_CODE);
    }
    if (!readLine()) {
      return takeInterrupt() ? Key::brk() : Key::closed();
    }
  }
}

void StreamFrontend::showRunError(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Takes the next input line into lineKeys_. Returns false at the end of the
// input, or when a signal interrupted the wait.
bool StreamFrontend::readLine() {
  for (;;) {
    const auto end = inputBuffer_.find('\n');
    if (end != std::string::npos || (inputEnded_ && !inputBuffer_.empty())) {
      std::string_view line(inputBuffer_.data(),
                            end == std::string::npos ? inputBuffer_.size() : end);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      lineKeys_ = utf8ToCp1252(line);
      lineAt_ = 0;
      lineReady_ = true;
      inputBuffer_.erase(0, end == std::string::npos ? inputBuffer_.size() : end + 1);
      return true;
    }
    if (inputEnded_) {
      return false;
    }
    char chunk[4096];
    const ssize_t n = ::read(input_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      if (interruptPending()) {
        return false;
      }
      continue;
    }
    if (n <= 0) {
      inputEnded_ = true;
      continue;
    }
    inputBuffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace patentes
