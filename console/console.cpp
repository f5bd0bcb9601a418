/*
 * Passes the program's output to the window model and the front end, and turns typed keys into
 * lines that the reads take apart. Each write changes screen_, tells the front end and ends in
 * afterWrite, which also polls for keys. Reads advance linePos_ through line_; once it reaches
 * lineLength_, waitForLine collects a new line through nextKey, which empties the type-ahead ring
 * before it blocks on the front end. A break or closing leaves as an exception, except in
 * keysWhileWaiting, which parks it in held_ for the next operation that takes keys.
 */
#include "console/console.h"

#include <chrono>
#include <cstdio>

#include "console/real_format.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr std::size_t MAX_NUMBER_RUN = 32;
// showProgress asks the clock once in this many calls, and tells the front
// end at most once in this time.
constexpr std::uint32_t PROGRESS_CHECK_INTERVAL = 256;
constexpr auto PROGRESS_REFRESH = std::chrono::milliseconds(100);

int digitValue(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (hexadecimal && c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (hexadecimal && c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Parses a run read by readInt. Returns false unless it is an optional sign
// followed by decimal digits or by "$" and hexadecimal digits, with a value in
// the signed 32-bit range.
bool parseInteger(std::string_view run, std::int32_t& value) {
  std::size_t at = 0;
  const bool negative = !run.empty() && run[0] == '-';
  if (!run.empty() && (run[0] == '-' || run[0] == '+')) {
    ++at;
  }
  const bool hexadecimal = at < run.size() && run[at] == '$';
  if (hexadecimal) {
    ++at;
  }
  // Refuses an empty run, a lone sign and a lone "$", none of which has a digit to give a value.
  if (at == run.size()) {
    return false;
  }
  // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is refused.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; at < run.size(); ++at) {
    const int digit = digitValue(run[at], hexadecimal);
    if (digit < 0) {
      return false;
    }
    magnitude = magnitude * (hexadecimal ? 16 : 10) + digit;
    // Checked after each digit, so the magnitude never exceeds 2147483648 before the next
    // multiplication and the 64-bit sum cannot overflow, however long the run.
    if (magnitude > limit) {
      return false;
    }
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool isBlankOrControl(char c) {
  // Without the cast, codes from 128 up would be negative where char is signed, and accented
  // letters would count as blanks.
  return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

Console::Console(Frontend& frontend, const MonotonicClock& clock)
    : frontend_(frontend), clock_(clock) {}

void Console::clearScreen() {
  screen_.clear();
  frontend_.programClear();
  afterWrite();
}

void Console::writeText(std::string_view text) {
  screen_.write(text);
  frontend_.programText(text);
  afterWrite();
}

void Console::writeChar(char c) {
  writeText(std::string_view(&c, 1));
}

void Console::writeInt(std::int64_t value, int width) {
  char digits[24];
  const int length =
      std::snprintf(digits, sizeof digits, "%*lld", width, static_cast<long long>(value));
  writeText(std::string_view(digits, static_cast<std::size_t>(length)));
}

void Console::writeReal(long double value, int width, int decimals) {
  writeText(formatReal(value, width, decimals));
}

void Console::newLine() {
  screen_.newLine();
  frontend_.programNewLine();
  afterWrite();
}

std::string Console::readText(std::size_t capacity) {
  if (!linePending()) {
    waitForLine();
  }
  std::string text;
  // The CR is not consumed, so a second call returns an empty string at once instead of waiting;
  // skipLine or readChar moves past it.
  while (text.size() < capacity && linePending() && line_[linePos_] != CR &&
         line_[linePos_] != LF) {
    text.push_back(line_[linePos_++]);
  }
  return text;
}

char Console::readChar() {
  if (!linePending()) {
    waitForLine();
  }
  return takeChar();
}

std::int32_t Console::readInt() {
  for (;;) {
    if (!linePending()) {
      waitForLine();
    }
    // CR and LF count as blanks here, so Enter on an empty line leads back to waitForLine.
    if (!isBlankOrControl(line_[linePos_])) {
      break;
    }
    ++linePos_;
  }
  const std::size_t start = linePos_;
  // Never waits, so start stays valid within the same line. The run is consumed before it is
  // parsed: after a failure, the next read continues behind it.
  while (linePending() && linePos_ - start < MAX_NUMBER_RUN && !isBlankOrControl(line_[linePos_])) {
    ++linePos_;
  }
  std::int32_t value = 0;
  if (!parseInteger(std::string_view(line_.data() + start, linePos_ - start), value)) {
    fail(ERROR_INVALID_NUMBER);
  }
  return value;
}

void Console::skipLine() {
  for (;;) {
    if (!linePending()) {
      waitForLine();
    }
    if (takeChar() == CR) {
      // If readChar has already taken the CR, only the LF is left; the loop then passes it and
      // waits for another line.
      if (linePending() && line_[linePos_] == LF) {
        ++linePos_;
      }
      return;
    }
  }
}

char Console::takeChar() {
  return line_[linePos_++];
}

void Console::showProgress(std::int64_t stored, std::int64_t asked) {
  if (++progressCalls_ % PROGRESS_CHECK_INTERVAL != 0) {
    return;
  }
  const auto now = clock_.now();
  // The first clock reading, at call 256, only sets the starting time, so call 512 is the earliest
  // that can show anything.
  if (!progressStarted_) {
    progressStarted_ = true;
    progressShownAt_ = now;
    return;
  }
  if (now - progressShownAt_ >= PROGRESS_REFRESH) {
    progressShownAt_ = now;
    progressShown_ = true;
    frontend_.showProgress(stored, asked);
  }
}

void Console::endProgress() {
  if (progressShown_) {
    frontend_.endProgress();
  }
  progressStarted_ = false;
  progressShown_ = false;
  progressCalls_ = 0;
}

Console::WaitKeys Console::keysWhileWaiting() {
  while (const auto key = frontend_.pollKey()) {
    if (key->kind == Key::Kind::BREAK) {
      ++held_.breaks;
    } else if (key->kind == Key::Kind::CLOSED) {
      held_.closed = true;
    } else if (typeAheadCount_ < TYPE_AHEAD_KEYS) {
      // The ring wraps: with the first key in slot 62 and three held, the next goes to slot (62 +
      // 3) % 64 = 1.
      typeAhead_[(typeAheadFirst_ + typeAheadCount_++) % TYPE_AHEAD_KEYS] = *key;
    }
  }
  return held_;
}

void Console::showWait(std::string_view text) {
  frontend_.showWait(text);
}

void Console::endWait() {
  frontend_.endWait();
}

// A break or the window's closing that keysWhileWaiting held back takes
// effect here.
void Console::takeHeldBreak() {
  const WaitKeys held = held_;
  // Cleared before throwing, so a held event is raised once; closing outranks breaks, and several
  // breaks become one ProgramBreak.
  held_ = {};
  if (held.closed) {
    throw WindowClosed{};
  }
  if (held.breaks > 0) {
    throw ProgramBreak{};
  }
}

void Console::afterWrite() {
  frontend_.show(screen_);
  takeTypeAhead();
}

// Moves the keys typed meanwhile into the type-ahead, dropping those beyond
// its capacity; the break key and the window closing take effect here.
void Console::takeTypeAhead() {
  takeHeldBreak();
  while (const auto key = frontend_.pollKey()) {
    if (key->kind == Key::Kind::BREAK) {
      throw ProgramBreak{};
    }
    if (key->kind == Key::Kind::CLOSED) {
      throw WindowClosed{};
    }
    if (typeAheadCount_ < TYPE_AHEAD_KEYS) {
      typeAhead_[(typeAheadFirst_ + typeAheadCount_++) % TYPE_AHEAD_KEYS] = *key;
    }
  }
}

Key Console::nextKey() {
  takeHeldBreak();
  Key key;
  if (typeAheadCount_ > 0) {
    key = typeAhead_[typeAheadFirst_];
    typeAheadFirst_ = (typeAheadFirst_ + 1) % TYPE_AHEAD_KEYS;
    --typeAheadCount_;
  } else {
    key = frontend_.waitKey(screen_);
  }
  // Only waitKey can deliver these two kinds here, since neither is ever put into the type-ahead.
  if (key.kind == Key::Kind::BREAK) {
    throw ProgramBreak{};
  }
  if (key.kind == Key::Kind::CLOSED) {
    throw WindowClosed{};
  }
  return key;
}

// Runs the line input until Enter, echoing on the screen, and stores the line.
void Console::waitForLine() {
  // Kept local until Enter: if nextKey throws midway, lineLength_ and linePos_ still say that no
  // line is pending.
  std::size_t length = 0;
  for (;;) {
    const std::uint8_t c = nextKey().code;
    if (c == ENTER_CODE) {
      break;
    }
    if (c == BACKSPACE_CODE) {
      if (length > 0) {
        --length;
        screen_.eraseBack();
        frontend_.show(screen_);
      }
    } else if (c >= 32 && length < MAX_LINE_LENGTH) {
      line_[length++] = static_cast<char>(c);
      screen_.put(c);
      frontend_.show(screen_);
    }
  }
  // line_ has two cells beyond MAX_LINE_LENGTH for this pair. Even an empty line thus has length
  // 2, which lets the reads index line_ right after waiting.
  line_[length++] = CR;
  line_[length++] = LF;
  lineLength_ = length;
  linePos_ = 0;
  screen_.newLine();
  frontend_.show(screen_);
}

}  // namespace patentes
