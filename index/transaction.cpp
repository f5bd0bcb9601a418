/*
 * Keeps changed records in a table where slotOf_ turns a record number into a slot within
 * 64-record chunks. Slots are handed out in order of first put, not record order. dropTable frees
 * them but leaves records_, the spill sums and the journal marks.
 */
#include "index/transaction.h"

#include <algorithm>
#include <cassert>

namespace patentes {

Transaction::Transaction(std::uint32_t startRecords, std::uint32_t salt, std::size_t tableRecords)
    : startRecords_(startRecords),
      salt_(salt),
      tableRecords_(std::clamp<std::size_t>(tableRecords, 1, TABLE_RECORDS)),
      records_(startRecords),
      slotOf_(MAX_RECORDS, NOT_HELD) {}

const NodeRecord* Transaction::find(std::uint32_t record) const {
  if (record >= MAX_RECORDS || slotOf_[record] == NOT_HELD) {
    return nullptr;
  }
  return &slot(slotOf_[record]);
}

void Transaction::put(std::uint32_t record, const NodeRecord& bytes) {
  assert(record < MAX_RECORDS && record <= records_);
  if (slotOf_[record] == NOT_HELD) {
    assert(!tableFull());
    // With 64 slots used and one chunk, 64 / 64 equals chunks_.size(), so a second is made; after
    // dropTable the kept chunks are refilled first.
    if (used_ % CHUNK_RECORDS == 0 && used_ / CHUNK_RECORDS == chunks_.size()) {
      chunks_.push_back(std::make_unique<Chunk>());
    }
    slotOf_[record] = static_cast<std::uint16_t>(used_++);
  }
  slot(slotOf_[record]) = bytes;
  if (record == records_) {
    ++records_;
  }
}

std::vector<std::uint32_t> Transaction::heldRecords() const {
  std::vector<std::uint32_t> held;
  held.reserve(used_);
  for (std::uint32_t record = 0; record < records_; ++record) {
    if (slotOf_[record] != NOT_HELD) {
      held.push_back(record);
    }
  }
  return held;
}

void Transaction::dropTable() {
  // Stopping at records_ is enough: put takes no record above it, so later entries are still
  // NOT_HELD.
  for (std::uint32_t record = 0; record < records_; ++record) {
    slotOf_[record] = NOT_HELD;
  }
  used_ = 0;  // the chunks stay, for the records that come next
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
