/*
 * One key sequence is split by position: committedBase stores the front part through
 * baseBuiltOnce, and additions continue from firstAdded. Runs work on what copyForRun makes, so
 * the base itself stays unchanged for the next one. The sequence and the record of built paths are
 * function statics, kept until the process ends.
 */
#include "bench/added_base.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "bench/bench_names.h"
#include "bench/workloads.h"
#include "index/index_file.h"
#include "index/recovery.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::bench {

const std::vector<KeyedRef>& addedKeys() {
  static const std::vector<KeyedRef> keys = distinctKeys(ADDED_BASE_KEYS + MOST_ADDED, KEY_SEED);
  return keys;
}

const KeyedRef* firstAdded() {
  // At most MOST_ADDED keys may be read from here: positions 1,000,000 to 1,999,999 of the
  // sequence.
  return addedKeys().data() + ADDED_BASE_KEYS;
}

void copyForRun(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  std::vector<std::uint8_t> piece(4096);
  bool done = in >= 0 && out >= 0;
  // A failed open skips the loop; end of file leaves done true, while a read error or short write
  // leaves it false.
  for (off_t at = 0; done;) {
    const ssize_t got = ::pread(in, piece.data(), piece.size(), at);
    if (got <= 0) {
      done = got == 0;
      break;
    }
    done = ::pwrite(out, piece.data(), static_cast<std::size_t>(got), at) == got;
    at += got;
  }
  done = done && ::fdatasync(out) == 0;
  ::close(in);
  ::close(out);
  if (!done) {
    throw std::runtime_error("the base could not be copied for a run");
  }
}

std::string baseBuiltOnce(const std::string& path, const std::function<void()>& build) {
  static std::map<std::string, bool> built;
  // The lookup enters a new path as false, and only a build that returns sets it true, so one that
  // throws is tried again.
  if (!built[path]) {
    build();
    built[path] = true;
  }
  return path;
}

std::string committedBase(const testing::TempFolder& dir) {
  const std::string path = dir.file("added-base.idx");
  return baseBuiltOnce(path, [&path] {
    IndexFile file;
    file.bind(path);
    testing::createEmptyIndex(file);
    prepareForWriting(file);
    // The keys are distinct, so a smaller count means that some were not stored.
    if (generateCommitted(file, addedKeys().data(), ADDED_BASE_KEYS) != ADDED_BASE_KEYS) {
      throw std::runtime_error("the base index did not take every key");
    }
    requireSound(file, ADDED_BASE_KEYS);
    file.close();
  });
}

}  // namespace patentes::bench
