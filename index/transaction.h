// Transaction: the records that one commit of an IndexFile changes, held in
// memory until that commit (index/index_file.h: begin, commit, rollback).
//
// Every read of a record that the transaction holds sees its new content;
// nothing of it is in the index file until the commit, except what a spill
// writes early when the table passes its limit (tests and benchmarks set one).
// The table is addressed by record number: room for every record the largest
// index has, reserved as one anonymous mapping whose pages the system gives
// only as records are put into them, so a transaction costs memory for the
// records it changes (up to 32 MiB when it changes a whole full index), and a
// record keeps its place in memory for the transaction's life: a spill ends
// its being held, never its bytes. Once a spill has come, one checksum and one
// bit per record of the largest index besides: TRANSACTION_BUDGET in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/journal.h"
#include "index/node.h"

namespace patentes {

// The table holds every record: a commit writes each record it changed once.
inline constexpr std::size_t TABLE_RECORDS = MAX_RECORDS;
inline constexpr std::size_t TRANSACTION_BUDGET = std::size_t{34} << 20;
// The table, its held bits, and once a spill came a checksum and two bits a
// record, with room to spare for the lists a commit makes.
static_assert(TABLE_RECORDS * NODE_SIZE + MAX_RECORDS / 8 + MAX_RECORDS * 8 + MAX_RECORDS / 4 +
                  std::size_t{512} * 1024 <=
              TRANSACTION_BUDGET);

class Transaction {
 public:
  // A transaction on an index of `startRecords` (at most MAX_RECORDS) records, with `salt` as its
  // journal's own number, whose table holds at most `tableRecords` records
  // before a spill (1 to TABLE_RECORDS; fewer only to make tests and
  // benchmarks spill). Takes no memory for the table until a record is put.
  Transaction(std::uint32_t startRecords, std::uint32_t salt,
              std::size_t tableRecords = TABLE_RECORDS);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  std::uint32_t startRecords() const { return startRecords_; }
  std::uint32_t salt() const { return salt_; }
  // The index's record count as the transaction leaves it.
  std::uint32_t records() const { return records_; }

  // The new content of record `record`, or nullptr when the table does not
  // hold it.
  const NodeRecord* find(std::uint32_t record) const {
    return record < records_ && isHeld(record) ? &slot(record) : nullptr;
  }
  // The same, to change in place.
  NodeRecord* findToChange(std::uint32_t record) {
    return record < records_ && isHeld(record) ? &slot(record) : nullptr;
  }
  // True when the table can take `more` records that it does not hold yet
  // within its limit: otherwise the caller spills first. A table that holds
  // none takes any number, so one insertion's records always fit.
  bool roomFor(std::size_t more) const { return used_ == 0 || used_ + more <= tableRecords_; }
  // Holds record `record` and returns its place in the table, which keeps
  // what it held (nothing meaningful for a record not held before: the caller
  // fills all 512 bytes). Requires: record <= records() (appends come one
  // after another). Throws std::bad_alloc when the system gives no memory
  // for the table.
  NodeRecord& hold(std::uint32_t record) {
    NodeRecord& bytes = placeOf(record);
    markHeld(record);
    return bytes;
  }
  // Takes `bytes` as record `record`'s new content, as hold does; insertion
  // checks it again before it trusts it.
  void put(std::uint32_t record, const NodeRecord& bytes) {
    hold(record) = bytes;
    uncheck(record);
  }
  // The place of record `record` in the table, without holding it: a record
  // not held may be filled there and held after (markHeld). Requires and
  // throws as hold.
  NodeRecord& placeOf(std::uint32_t record);
  // Holds record `record` with what its place holds. Requires: record <=
  // records().
  void markHeld(std::uint32_t record);

  // Whether insertion has checked record `record` in this transaction (or
  // made it): its content is then one that this program writes.
  bool checked(std::uint32_t record) const {
    return !checked_.empty() && (checked_[record / MASK_BITS] >> (record % MASK_BITS) & 1u) != 0;
  }
  void markChecked(std::uint32_t record);
  void uncheck(std::uint32_t record) {
    if (!checked_.empty()) {
      checked_[record / MASK_BITS] &= ~(std::uint64_t{1} << (record % MASK_BITS));
    }
  }
  // The records the table holds, in record order.
  std::vector<std::uint32_t> heldRecords() const;
  // Holds no record any more (after a spill has written what it held); their
  // bytes stay where they are.
  void dropTable();

  // The bookkeeping of a spill: record `record` was written early with the
  // content whose checksum is `sum`.
  void noteSpilled(std::uint32_t record, std::uint64_t sum);
  // Calls visit(JournalSum) for each record written early and not held by
  // the table now, in record order, with the checksum of what it holds; no
  // list of them is made, so that the commit needs no memory for it.
  template <typename Visit>
  void forEachSpilledOnly(Visit visit) const {
    for (std::uint32_t record = 0; !spilledSums_.empty() && record < records_; ++record) {
      if (wasSpilled_[record] && !isHeld(record)) {
        visit(JournalSum{record, spilledSums_[record]});
      }
    }
  }
  // The checksum noted for record `record`. Requires: noteSpilled(record).
  std::uint64_t spilledSum(std::uint32_t record) const { return spilledSums_[record]; }
  bool spilled() const { return !spilledSums_.empty(); }

  // Whether record `record`'s original content is in a synced segment.
  bool journaled(std::uint32_t record) const;
  void markJournaled(std::uint32_t record);

  // The journal's header for this transaction as it stands (HOT, or
  // MUST_ROLL_BACK after a failed undo): the undo takes it from here, never
  // from the file.
  JournalHeader header() const { return {JOURNAL_HOT, salt_, startRecords_, firstSector}; }
  // Where the first segment goes or went, where the next one goes, and
  // whether the header and the first segment are synced.
  std::uint32_t firstSector = 1;
  std::uint32_t journalEnd = 1;
  bool journalStarted = false;

 private:
  static constexpr std::size_t MASK_BITS = 64;

  bool isHeld(std::uint32_t record) const {
    return (held_[record / MASK_BITS] >> (record % MASK_BITS) & 1u) != 0;
  }
  NodeRecord& slot(std::uint32_t record) const { return table_[record]; }
  void askForLargePages();

  std::uint32_t startRecords_;
  std::uint32_t salt_;
  std::size_t tableRecords_;
  std::uint32_t records_;
  NodeRecord* table_ = nullptr;             // TABLE_RECORDS records, mapped at the first hold
  std::vector<std::uint64_t> held_;         // one bit per record
  std::vector<std::uint64_t> checked_;      // one bit per record, once insertion checks one
  std::size_t used_ = 0;                    // records held
  std::vector<std::uint64_t> spilledSums_;  // per record, once a spill came
  std::vector<bool> wasSpilled_;
  std::vector<bool> journaled_;
};

}  // namespace patentes
