// The stream front end, in process: input through a pipe, as a script gives
// it, into the console's line reads.
#include "console/stream_frontend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"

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

}  // namespace
}  // namespace patentes
