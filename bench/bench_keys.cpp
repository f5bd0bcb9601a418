/*
 * Turns a seeded pseudo-random stream into distinct keys: each drawn key is mapped to a number,
 * and a bitmap over the whole key space tells whether it came before.
 */
#include "bench/bench_keys.h"

#include "operations/generate.h"
#include "runtime/random.h"

namespace patentes::bench {

namespace {

constexpr std::size_t KEY_SPACE = 26 * 26 * 26 * 1000;

// The key's place among all keys of three letters and three digits.
std::size_t keyNumber(const PlateKey& key) {
  // ABC123 gives 0, 1, 2 in base 26, which is 28, then 28123.
  std::size_t n = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    n = n * 26 + static_cast<std::size_t>(key.chars[i] - 'A');
  }
  for (std::size_t i = 3; i < PLATE_KEY_LENGTH; ++i) {
    n = n * 10 + static_cast<std::size_t>(key.chars[i] - '0');
  }
  return n;
}

}  // namespace

std::vector<KeyedRef> distinctKeys(std::size_t count, std::uint32_t seed) {
  Random random;
  random.setState(seed);
  std::vector<bool> drawn(KEY_SPACE);
  std::vector<KeyedRef> keys;
  keys.reserve(count);
  while (keys.size() < count) {
    const PlateKey key = makePlateKey(random);
    // Drawn before the duplicate test, so a repeated key uses up its reference too.
    const auto ref = static_cast<DataRef>(random.randomBelow(65535) + 1);
    const std::size_t n = keyNumber(key);
    if (!drawn[n]) {
      drawn[n] = true;
      keys.push_back({key, ref});
    }
  }
  return keys;
}

}  // namespace patentes::bench
