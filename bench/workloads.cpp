#include "bench/workloads.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "operations/generate.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::bench {

namespace {

// Keys enough to fill the file: at the fill of random insertion a full file
// holds about 2.6 million.
constexpr std::size_t KEYS_TO_FILL = 3'200'000;

// Stores keys[from] up to keys[from + count - 1] as growIndex does. Returns
// how many were stored; throws std::logic_error when one is refused as
// already present.
std::size_t insertRange(IndexFile& file, const std::vector<KeyedRef>& keys, std::size_t from,
                        std::size_t count) {
  // insertKeys counts from 0, so the range pointer shifts its indices: with `from` 2000, its key 5
  // is keys[2005].
  const KeyedRef* range = keys.data() + from;
  const testing::InsertedKeys done = testing::insertKeys(
      file, count, [range](std::size_t i) { return range[i].key.text(); },
      [range](std::size_t i) { return range[i].ref; });
  if (done.duplicates != 0) {
    throw std::logic_error("a distinct key was refused");
  }
  return done.stored;
}

}  // namespace

void requireSound(IndexFile& file, std::size_t keys) {
  const TreeCheck check = checkTree(file);
  if (!check.sound() || check.keys != keys) {
    throw std::runtime_error("the grown index is not sound");
  }
}

std::size_t generateCommitted(IndexFile& file, const KeyedRef* keys, std::size_t count,
                              std::chrono::milliseconds interval) {
  // As the "G" command commits.
  file.begin();
  try {
    std::size_t stored = 0;
    std::size_t i = 0;
    if (count > 0 && file.size() == 0) {
      writeFirstRoot(keys[0].key.text(), keys[0].ref, file);
      stored = i = 1;
    }
    PeriodicCommit commits(file, interval);
    for (; i < count; ++i) {
      commits.afterInsertion();
      const InsertResult result = insertKey(keys[i].key.text(), keys[i].ref, file);
      if (result == INSERT_FULL) {
        break;
      }
      if (result != INSERT_DONE) {
        throw std::logic_error("a distinct key was refused");
      }
      ++stored;
    }
    file.commit();
    return stored;
  } catch (...) {
    file.rollback();
    throw;
  }
}

std::vector<std::uint8_t> committedIndexBytes(IndexFile& file, const std::string& path,
                                              const KeyedRef* keys, std::size_t count) {
  prepareForWriting(file);
  if (generateCommitted(file, keys, count) != count) {
    throw std::runtime_error("G did not store every key");
  }
  file.close();
  return fileBytes(path);
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t growIndex(IndexFile& file, const std::vector<KeyedRef>& keys) {
  return insertRange(file, keys, 0, keys.size());
}

const Growth& growthTo(std::size_t target, const std::string& path) {
  static std::map<std::size_t, Growth> growths;
  // The target alone is the key, so `path` has no effect once that growth exists. References
  // handed out stay valid, as a std::map does not move its elements when others are added.
  if (const auto found = growths.find(target); found != growths.end()) {
    return found->second;
  }
  Growth growth;
  growth.keys = distinctKeys(target, KEY_SEED);
  TracingFileIo io(systemFileIo(), growth.trace);
  IndexFile file(io);
  file.bind(path);
  testing::createEmptyIndex(file);
  const std::size_t stored = growIndex(file, growth.keys);
  // Must be set before the keys are cut to those stored. With a target of 3,000,000 and 2,600,000
  // stored, `full` is true and 2,600,000 keys remain.
  growth.full = stored < target;
  growth.keys.resize(stored);
  growth.records = file.size();
  requireSound(file, stored);
  file.close();
  // Reached only after the check has passed, so a growth that throws is not kept and the next call
  // builds it again.
  return growths.emplace(target, std::move(growth)).first->second;
}

namespace {

struct FullIndex {
  std::string full;
  std::string nearlyFull;
};

// Grows one index to capacity, copying it aside when it first holds
// NEARLY_FULL_RECORDS records.
FullIndex buildFullIndex(const TempFolder& dir) {
  FullIndex paths{dir.file("full.idx"), dir.file("nearly-full.idx")};
  IndexFile file;
  file.bind(paths.full);
  testing::createEmptyIndex(file);
  const std::vector<KeyedRef> keys = distinctKeys(KEYS_TO_FILL, KEY_SEED + 1);
  // Checked every thousand keys, the copy holds at most some 40 records more.
  constexpr std::size_t STRIDE = 1000;
  std::size_t stored = insertRange(file, keys, 0, STRIDE);
  while (file.size() < NEARLY_FULL_RECORDS && stored + STRIDE <= keys.size()) {
    if (insertRange(file, keys, stored, STRIDE) != STRIDE) {
      throw std::runtime_error("the index filled before it was nearly full");
    }
    stored += STRIDE;
  }
  std::filesystem::copy_file(paths.full, paths.nearlyFull,
                             std::filesystem::copy_options::overwrite_existing);
  stored += insertRange(file, keys, stored, keys.size() - stored);
  if (file.size() != MAX_RECORDS) {
    throw std::runtime_error("the index did not fill");
  }
  requireSound(file, stored);
  file.close();
  // As beside any index that G has committed to: the program's open then
  // reads no record (a file with no journal is one of an earlier build,
  // which the open walks once to set right).
  testing::writeDoneJournal(paths.full);
  return paths;
}

const FullIndex& fullIndex(const TempFolder& dir) {
  // Built by the first call through either accessor, so `dir` counts only then. If the build
  // throws, the static stays unset and the next call tries again.
  static const FullIndex paths = buildFullIndex(dir);
  return paths;
}

}  // namespace

const std::string& fullIndexFile(const TempFolder& dir) {
  return fullIndex(dir).full;
}

const std::string& nearlyFullIndexFile(const TempFolder& dir) {
  return fullIndex(dir).nearlyFull;
}

}  // namespace patentes::bench
