// PlateKey: the key of the index and the order in which keys compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace patentes {

// Characters a key holds at most.
inline constexpr std::size_t PLATE_KEY_LENGTH = 6;

// A length-prefixed text of capacity 6. Only the first `length` characters
// have meaning; the rest of `chars` is stale and kept as it was read, so that a
// record decodes and encodes back to the same bytes. A key decoded from a
// foreign record may carry a length above 6; it is never read past its 6 bytes.
struct PlateKey {
  std::uint8_t length = 0;
  std::array<std::uint8_t, PLATE_KEY_LENGTH> chars{};

  // Returns a key holding the first 6 characters of `text` (all of it when
  // shorter).
  static PlateKey fromText(std::string_view text);

  // Returns the meaningful characters: min(length, 6) of them.
  std::string_view text() const;
};

// The key order over the characters of two keys of lengths `la` and `lb`
// (each taken as 6 when above it): bytes compare as unsigned from the first
// onward over the shorter length; if they agree, the shorter key is the lower.
// Returns a value below, equal to or above 0 as `a` is below, equal to or above
// `b`. Reads at most 6 bytes of each. Inline: every step of a search makes one
// comparison.
inline int compareKeyChars(const std::uint8_t* a, std::size_t la, const std::uint8_t* b,
                           std::size_t lb) {
  la = la < PLATE_KEY_LENGTH ? la : PLATE_KEY_LENGTH;
  lb = lb < PLATE_KEY_LENGTH ? lb : PLATE_KEY_LENGTH;
  const std::size_t shorter = la < lb ? la : lb;
  for (std::size_t i = 0; i < shorter; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// The key order of two keys, as compareKeyChars.
inline int compareKeys(const PlateKey& a, const PlateKey& b) {
  return compareKeyChars(a.chars.data(), a.length, b.chars.data(), b.length);
}

// True when `a` is below `b` in the key order.
inline bool keyBelow(const PlateKey& a, const PlateKey& b) {
  return compareKeys(a, b) < 0;
}

// The key order as one number, for the readers that compare many keys:
// rankOf(a) < rankOf(b) exactly when keyBelow(a, b), and the ranks are equal
// exactly when compareKeys(a, b) is 0. The characters in use (the length taken as 6
// when above it) fill the high 48 bits in order, zero beyond the length, and
// the length the low byte. No key's rank is 0 but the empty key's, nor
// UINT64_MAX.
std::uint64_t rankOf(const PlateKey& key);

// The key whose rank is `rank`, its characters beyond its length zero.
// Requires: a rank that rankOf returned.
PlateKey keyOfRank(std::uint64_t rank);

// True when `key` is a key as this program makes them: 6 characters, three
// capital letters A to Z followed by three digits 0 to 9.
bool isPlateKey(const PlateKey& key);

}  // namespace patentes
