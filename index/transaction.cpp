#include "index/transaction.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <new>

namespace patentes {

namespace {

constexpr std::size_t TABLE_BYTES = TABLE_RECORDS * NODE_SIZE;
// From this many records held on, the table asks for large pages.
constexpr std::size_t LARGE_PAGES_FROM = 1024;

}  // namespace

// A hint, once the transaction has grown: in 2 MiB pages its records take
// few page faults and few address translations, which its reads at random
// places pay for each; a small transaction keeps its few small pages.
void Transaction::askForLargePages() {
#ifdef MADV_HUGEPAGE
  (void)::madvise(table_, TABLE_BYTES, MADV_HUGEPAGE);
#endif
}

Transaction::Transaction(std::uint32_t startRecords, std::uint32_t salt, std::size_t tableRecords)
    : startRecords_(startRecords),
      salt_(salt),
      tableRecords_(std::clamp<std::size_t>(tableRecords, 1, TABLE_RECORDS)),
      records_(startRecords),
      held_(MAX_RECORDS / MASK_BITS, 0) {}

Transaction::~Transaction() {
  if (table_ != nullptr) {
    ::munmap(table_, TABLE_BYTES);
  }
}

NodeRecord& Transaction::placeOf(std::uint32_t record) {
  assert(record < MAX_RECORDS && record <= records_);
  if (table_ == nullptr) {
    // Reserved whole, given page by page: only the records put cost memory.
    void* table = ::mmap(nullptr, TABLE_BYTES, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (table == MAP_FAILED) {
      throw std::bad_alloc();
    }
    table_ = static_cast<NodeRecord*>(table);
  }
  return slot(record);
}

void Transaction::markHeld(std::uint32_t record) {
  assert(table_ != nullptr && record < MAX_RECORDS && record <= records_);
  if (!isHeld(record)) {
    held_[record / MASK_BITS] |= std::uint64_t{1} << (record % MASK_BITS);
    if (++used_ == LARGE_PAGES_FROM) {
      askForLargePages();
    }
  }
  if (record == records_) {
    ++records_;
  }
}

void Transaction::markChecked(std::uint32_t record) {
  if (checked_.empty()) {
    checked_.assign(MAX_RECORDS / MASK_BITS, 0);
  }
  checked_[record / MASK_BITS] |= std::uint64_t{1} << (record % MASK_BITS);
}

std::vector<std::uint32_t> Transaction::heldRecords() const {
  std::vector<std::uint32_t> held;
  held.reserve(used_);
  for (std::uint32_t word = 0; word * MASK_BITS < records_; ++word) {
    for (std::uint64_t bits = held_[word]; bits != 0; bits &= bits - 1) {
      held.push_back(word * static_cast<std::uint32_t>(MASK_BITS) +
                     static_cast<std::uint32_t>(__builtin_ctzll(bits)));
    }
  }
  return held;
}

void Transaction::dropTable() {
  std::fill(held_.begin(), held_.end(), 0);
  used_ = 0;
}

void Transaction::noteSpilled(std::uint32_t record, std::uint64_t sum) {
  if (spilledSums_.empty()) {
    spilledSums_.assign(MAX_RECORDS, 0);
    wasSpilled_.assign(MAX_RECORDS, false);
  }
  spilledSums_[record] = sum;
  // A checksum may itself be 0, so this bit tells whether one was noted.
  wasSpilled_[record] = true;
}

bool Transaction::journaled(std::uint32_t record) const {
  return !journaled_.empty() && journaled_[record];
}

void Transaction::markJournaled(std::uint32_t record) {
  if (journaled_.empty()) {
    journaled_.assign(MAX_RECORDS, false);
  }
  journaled_[record] = true;
}

}  // namespace patentes
