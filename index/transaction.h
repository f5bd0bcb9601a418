// Transaction: the records that one commit of an IndexFile changes, held in
// memory until that commit (index/index_file.h: begin, commit, rollback).
//
// Every read of a record that the transaction holds sees its new content;
// nothing of it is in the index file until the commit, except what a spill
// writes early when the table reaches its budget. Memory: TABLE_RECORDS
// records of 512 bytes in chunks, one 16-bit slot number per record of the
// largest index, and once the transaction has spilled, one checksum and one
// bit per record: about TRANSACTION_BUDGET in all, whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "index/journal.h"
#include "index/node.h"

namespace patentes {

inline constexpr std::size_t TRANSACTION_BUDGET = std::size_t{8} << 20;
// What the table may hold; the rest of the budget is its bookkeeping.
inline constexpr std::size_t TABLE_RECORDS = 14336;
static_assert(TABLE_RECORDS * NODE_SIZE + MAX_RECORDS * (2 + 8) + MAX_RECORDS / 8 +
                  std::size_t{128} * 1024 <=
              TRANSACTION_BUDGET);

class Transaction {
 public:
  // A transaction on an index of `startRecords` records, with `salt` as its
  // journal's own number, whose table holds at most `tableRecords` records
  // (1 to TABLE_RECORDS; fewer only to make tests and benchmarks spill).
  Transaction(std::uint32_t startRecords, std::uint32_t salt,
              std::size_t tableRecords = TABLE_RECORDS);

  std::uint32_t startRecords() const { return startRecords_; }
  std::uint32_t salt() const { return salt_; }
  // The index's record count as the transaction leaves it.
  std::uint32_t records() const { return records_; }

  // The new content of record `record`, or nullptr when the table does not
  // hold it.
  const NodeRecord* find(std::uint32_t record) const;
  // True when putting a record that the table does not hold yet would pass
  // its budget: the caller spills first.
  bool tableFull() const { return used_ == tableRecords_; }
  // Takes `bytes` as record `record`'s new content. Requires: record <=
  // records() (appends come one after another) and, for a record not held,
  // !tableFull().
  void put(std::uint32_t record, const NodeRecord& bytes);
  // The records the table holds, in record order.
  std::vector<std::uint32_t> heldRecords() const;
  // Empties the table (after a spill has written what it held).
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
      if (wasSpilled_[record] && slotOf_[record] == NOT_HELD) {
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
  static constexpr std::size_t CHUNK_RECORDS = 64;
  static constexpr std::uint16_t NOT_HELD = 0xFFFF;
  static_assert(TABLE_RECORDS < NOT_HELD);
  using Chunk = std::array<NodeRecord, CHUNK_RECORDS>;

  NodeRecord& slot(std::size_t n) { return (*chunks_[n / CHUNK_RECORDS])[n % CHUNK_RECORDS]; }
  const NodeRecord& slot(std::size_t n) const {
    return (*chunks_[n / CHUNK_RECORDS])[n % CHUNK_RECORDS];
  }

  std::uint32_t startRecords_;
  std::uint32_t salt_;
  std::size_t tableRecords_;
  std::uint32_t records_;
  std::vector<std::uint16_t> slotOf_;  // per record: its slot in the table, or NOT_HELD
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::size_t used_ = 0;
  std::vector<std::uint64_t> spilledSums_;  // per record, once a spill came
  std::vector<bool> wasSpilled_;
  std::vector<bool> journaled_;
};

}  // namespace patentes
