// The index of ADDED_BASE_KEYS keys that the additions start from, as "G"
// with its commits builds it, and the keys added to it: shared by the
// additions' timings (added_bench.cpp), their limit and the bytes they write.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_keys.h"
#include "tests/support/temp_folder.h"

namespace patentes::bench {

// The largest addition.
inline constexpr std::size_t MOST_ADDED = 1'000'000;

// The keys of the base, then the keys added: one sequence of distinct keys,
// the same as the growth to 2,000,000 keys stores.
const std::vector<KeyedRef>& addedKeys();
// The first key added: addedKeys()[ADDED_BASE_KEYS].
const KeyedRef* firstAdded();

// Replaces the file `to` with a copy of `from`, written in 4096-byte pieces
// and synced, so that every contender finds its file's pages in the cache in
// the same state and nothing of the copy is left to write. Throws
// std::runtime_error when it cannot.
void copyForRun(const std::string& from, const std::string& to);

// Builds the base at `path` once, on the first call for that path, by
// `build`, and returns the path.
std::string baseBuiltOnce(const std::string& path, const std::function<void()>& build);

// The path of G's own base in `dir`: the base keys stored by
// generateCommitted into a new index, checked sound; built on first use.
// Throws std::runtime_error when the base does not come out sound.
std::string committedBase(const testing::TempFolder& dir);

}  // namespace patentes::bench
