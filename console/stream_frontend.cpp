#include "console/stream_frontend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/console.h"
#include "console/cp1252.h"
#include "console/progress.h"
#include "runtime/signals.h"

namespace patentes {

namespace {

constexpr char32_t DELETE_CHARACTER = 0x7F;
constexpr std::uint8_t CR = 13;
constexpr std::uint8_t BACKSPACE = 8;
constexpr std::uint8_t BEL = 7;

void writeToError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether descriptors `a` and `b` are the same terminal.
bool sameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &first) == 0 &&
         ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

}  // namespace

StreamFrontend::StreamFrontend(int input, int output)
    : input_(input),
      output_(output),
      progressToTerminal_(::isatty(STDERR_FILENO) == 1),
      outputOnErrorTerminal_(sameTerminal(output, STDERR_FILENO)) {
  watchInterrupt();
}

void StreamFrontend::programText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case CR:
        programNewLine();
        break;
      case BACKSPACE:
        if (column_ > 0) {
          pending_ += "\b \b";
          --column_;
        }
        break;
      case BEL:
        // Never into the output, where it would stay in a file or a pipe.
        if (progressToTerminal_) {
          writeToError("\a");
        }
        break;
      default:
        if (byte >= 32) {
          appendUtf8(displayCharacter(byte), pending_);
          column_ = (column_ + 1) % SCREEN_COLUMNS;
        }
    }
  }
}

void StreamFrontend::programNewLine() {
  pending_.push_back('\n');
  column_ = 0;
}

void StreamFrontend::programClear() {
  pending_.push_back('\f');
  column_ = 0;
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
      lineKeys_.clear();
      return Key::character(ENTER_CODE);
    }
    if (!readLine()) {
      return takeInterrupt() ? Key::brk() : Key::closed();
    }
  }
}

void StreamFrontend::showProgress(std::int64_t stored, std::int64_t asked) {
  if (!progressToTerminal_) {
    return;
  }
  // The program waited for the count before this, so that the output is
  // written out.
  const bool below = progressWidth_ == 0 && outputOnErrorTerminal_;
  const std::string text = progressText(Progress{stored, asked});
  // The output's last line, a prompt, stays as it is above the progress.
  std::string line(below ? "\n\r" : "\r");
  line += text;
  if (text.size() < progressWidth_) {
    line.append(progressWidth_ - text.size(), ' ');
  }
  progressWidth_ = std::max(progressWidth_, text.size());
  writeToError(line);
}

void StreamFrontend::endProgress() {
  if (progressWidth_ == 0) {
    return;
  }
  std::string blank(progressWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  writeToError(blank);
  progressWidth_ = 0;
}

void StreamFrontend::showNotice(std::string_view text) {
  std::string line = "patentes: ";
  appendUtf8(text, line);
  line.push_back('\n');
  writeToError(line);
}

void StreamFrontend::showWait(std::string_view text) {
  if (progressWidth_ > 0) {
    writeToError("\n");  // the progress line stays as it was, above
    progressWidth_ = 0;
  }
  showNotice(text);
}

void StreamFrontend::showRunError(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  writeToError(line);
}

// Takes the next input line into lineKeys_, editing it as it comes. Returns
// false at the end of the input, or when a signal interrupted the wait; the
// part of a line read so far is kept for the next call.
bool StreamFrontend::readLine() {
  for (;;) {
    while (chunkAt_ < chunkEnd_) {
      partial_.push_back(chunk_[chunkAt_++]);
      while (!partial_.empty()) {
        std::size_t used = 0;
        const auto code = decodeUtf8(partial_, used);
        if (used == 0) {
          break;  // a sequence that the next bytes complete
        }
        partial_.erase(0, used);
        if (code && takeCodePoint(*code)) {
          return true;
        }
      }
    }
    if (inputEnded_) {
      if (lineStarted_ || !partial_.empty()) {
        partial_.clear();
        lineStarted_ = false;
        lineAt_ = 0;
        lineReady_ = true;
        return true;
      }
      return false;
    }
    const ssize_t n = ::read(input_, chunk_.data(), chunk_.size());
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
    chunkAt_ = 0;
    chunkEnd_ = static_cast<std::size_t>(n);
  }
}

// Takes one code point of the input into the line. Returns true when it ended
// the line.
bool StreamFrontend::takeCodePoint(char32_t code) {
  const bool lfAfterCr = afterCr_ && code == U'\n';
  afterCr_ = false;
  if (lfAfterCr) {
    return false;
  }
  if (code == U'\n' || code == U'\r') {
    afterCr_ = code == U'\r';
    lineStarted_ = false;
    lineAt_ = 0;
    lineReady_ = true;
    return true;
  }
  lineStarted_ = true;
  if (code == U'\b' || code == DELETE_CHARACTER) {
    if (!lineKeys_.empty()) {
      lineKeys_.pop_back();
    }
    return false;
  }
  if (code < U' ' || lineKeys_.size() >= MAX_LINE_LENGTH) {
    return false;
  }
  if (const auto byte = unicodeToCp1252(code)) {
    lineKeys_.push_back(static_cast<char>(*byte));
  }
  return false;
}

}  // namespace patentes
