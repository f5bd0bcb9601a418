// The layout of a journal's bytes as the tests that change them by hand see
// it (index/journal.h holds the layout itself).
#pragma once

#include <cstdint>
#include <vector>

#include "index/journal.h"

namespace patentes::testing {

// The sectors where the segments of `journal` begin, from its header's first
// segment on, as far as their heads say; none for a journal shorter than its
// header.
inline std::vector<std::uint32_t> segmentStarts(const std::vector<std::uint8_t>& journal) {
  std::vector<std::uint32_t> starts;
  const auto load32 = [&](std::uint64_t at) {
    return std::uint32_t{journal[at]} | std::uint32_t{journal[at + 1]} << 8 |
           std::uint32_t{journal[at + 2]} << 16 | std::uint32_t{journal[at + 3]} << 24;
  };
  if (journal.size() < JOURNAL_HEADER_USED) {
    return starts;
  }
  for (std::uint64_t sector = load32(20);
       sector != 0 && (sector + 1) * JOURNAL_SECTOR <= journal.size() &&
       load32(sector * JOURNAL_SECTOR) == SEGMENT_MAGIC &&
       load32(sector * JOURNAL_SECTOR + 20) != 0;
       sector += load32(sector * JOURNAL_SECTOR + 20)) {
    starts.push_back(static_cast<std::uint32_t>(sector));
  }
  return starts;
}

}  // namespace patentes::testing
