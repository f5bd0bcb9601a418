// The stream front end, in process: input through a pipe, as a script gives
// it, into the console's line reads.
#include "console/stream_frontend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/cp1252.h"
#include "tests/support/hostile_text.h"

namespace {

// The bytes that the test process has asked of operator new, all told.
std::atomic<std::size_t> allocated{0};

}  // namespace

// GCC takes the free() below for one of a block from the standard operator
// new; the replacement pairs them itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  allocated.fetch_add(size);
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void operator delete(void* pointer) noexcept {
  std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
  std::free(pointer);
}

namespace patentes {
namespace {

// A pipe whose writing end a thread feeds with `input`, then closes.
class FedPipe {
 public:
  explicit FedPipe(std::string input) : input_(std::move(input)) {
    if (::pipe(ends_) != 0) {
      ADD_FAILURE() << "pipe";
    }
    writer_ = std::thread([this] {
      std::size_t done = 0;
      while (done < input_.size()) {
        const ssize_t n = ::write(ends_[1], input_.data() + done, input_.size() - done);
        if (n <= 0) {
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      ::close(ends_[1]);
    });
  }
  ~FedPipe() {
    ::close(output_);
    ::close(ends_[0]);
    writer_.join();
  }
  int readEnd() const { return ends_[0]; }
  // Where the front end's output goes: nowhere.
  int output() const { return output_; }

 private:
  std::string input_;
  int ends_[2] = {-1, -1};
  int output_ = ::open("/dev/null", O_WRONLY);
  std::thread writer_;
};

// The lines that the console reads from `input`, until the end of the input.
std::vector<std::string> linesRead(const std::string& input) {
  FedPipe pipe(input);
  StreamFrontend frontend(pipe.readEnd(), pipe.output());
  Console console(frontend);
  std::vector<std::string> lines;
  try {
    for (;;) {
      lines.push_back(console.readText(255));
      console.skipLine();
    }
  } catch (const WindowClosed&) {
  }
  return lines;
}

TEST(StreamInput, LinesAreEditedAsTheLineInputWould) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"ab\x7f"
       "c\n",
       {"ac"}},
      {"ab\bc\n", {"ac"}},
      {"\x7f\x7fx\n", {"x"}},
      {"a\tb\x01\n", {"ab"}},
      {"one\r\ntwo\rthree\n\nlast", {"one", "two", "three", "", "last"}},
      {"\xc3\xb1\xe2\x82\xac\xd0\x96\xff!\n",
       {"\xf1\x80!"}},  // ñ, €, a Cyrillic letter, a bad byte
      {std::string(200, 'x') + std::string(100, '\x7f') + "y\n", {std::string(26, 'x') + "y"}},
      {std::string(130, 'x') + "\n", {std::string(126, 'x')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linesRead(c.input), c.lines) << c.input.substr(0, 40);
  }
}

// A line of 16 MiB is read with next to no allocation: what the line input
// cannot hold is discarded as it comes, each byte looked at once.
TEST(StreamInput, AVeryLongLineIsReadInBoundedMemory) {
  const std::string input = std::string(16u << 20, 'z') + "\nend\n";
  FedPipe pipe(input);
  StreamFrontend frontend(pipe.readEnd(), pipe.output());
  Console console(frontend);
  const std::size_t before = allocated.load();
  EXPECT_EQ(console.readText(255), std::string(MAX_LINE_LENGTH, 'z'));
  console.skipLine();
  EXPECT_EQ(console.readText(255), "end");
  EXPECT_LT(allocated.load() - before, 64u * 1024u) << "bytes allocated while reading";
}

// Everything readable from descriptor `fd` now, waiting a second at most for
// the first byte.
std::string readAvailable(int fd) {
  std::string text;
  pollfd ready{fd, POLLIN, 0};
  char buffer[4096];
  for (int wait = 1000; ::poll(&ready, 1, wait) == 1; wait = 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// What the front end writes to its output for `text` written by the program.
std::string streamOutputOf(std::string_view text) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe(ends), 0);
  const int input = ::open("/dev/null", O_RDONLY);
  {
    StreamFrontend frontend(input, ends[1]);
    frontend.programText(text);
    frontend.show(Screen());
  }
  ::close(input);
  ::close(ends[1]);
  std::string output = readAvailable(ends[0]);
  ::close(ends[0]);
  return output;
}

// A byte of a record shows as the terminal front end shows it: the five bytes
// that Windows-1252 leaves undefined and DEL as a blank, never as the C1
// controls of the same values.
TEST(StreamOutput, EachPrintableByteShowsAsInTheTerminalFrontEnd) {
  for (int byte = 32; byte < 256; ++byte) {
    std::string shown;
    appendUtf8(displayCharacter(static_cast<std::uint8_t>(byte)), shown);
    EXPECT_EQ(streamOutputOf(std::string(1, static_cast<char>(byte))), shown) << byte;
  }
  EXPECT_EQ(streamOutputOf("\x81\x8d\x8f\x90\x9d\x7f"), "      ");
}

// The control characters keep the window's rules: CR starts a line,
// Backspace moves back and blanks (nothing at the start of a row, and a row
// ends at 80 columns), the others show nothing.
TEST(StreamOutput, ControlCharactersKeepTheWindowsRules) {
  const struct {
    std::string text;
    std::string output;
  } cases[] = {
      {"a\rb", "a\nb"},
      {"ab\bc", "ab\b \bc"},
      {"\bx", "x"},
      {"a\r\bb", "a\nb"},
      {std::string(80, 'x') + "\by", std::string(80, 'x') + "y"},
      {"\x1b]2;X\x07", "]2;X"},
      {"\x1b[2Ja\nb\tc\x01\x1f", "[2Jabc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamOutputOf(c.text), c.output) << testing::controlByteIn(c.text, "");
  }
  for (const auto& text : testing::hostileTexts()) {
    EXPECT_EQ(testing::controlByteIn(streamOutputOf(text.bytes), "\n\b"), "") << text.name;
  }
}

// The window beeps at BEL. The stream rings the bell of standard error when
// that is a terminal, and writes BEL to no file or pipe: the output never
// holds it, whatever standard error is.
TEST(StreamOutput, ABellRingsOnlyAStandardErrorThatIsATerminalAndNeverGoesIntoTheOutput) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int savedErrors = ::dup(STDERR_FILENO);
  ::dup2(terminal, STDERR_FILENO);
  const std::string output = streamOutputOf("a\ab\a");
  ::dup2(savedErrors, STDERR_FILENO);
  ::close(savedErrors);
  EXPECT_EQ(output, "ab");
  EXPECT_EQ(readAvailable(master), "\a\a");
  ::close(terminal);
  ::close(master);

  int errors[2] = {-1, -1};
  ASSERT_EQ(::pipe(errors), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(errors[1], STDERR_FILENO);
  const std::string piped = streamOutputOf("a\ab");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(errors[1]);
  EXPECT_EQ(piped, "ab");
  EXPECT_EQ(readAvailable(errors[0]), "");
  ::close(errors[0]);
}

}  // namespace
}  // namespace patentes
