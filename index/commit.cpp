// IndexFile's transactions: the journal at open, the table, spills, the
// commit and its undo. The order of the writes and syncs here is what the
// safety argument in docs/format.md rests on; each step names the invariant
// that it keeps (J1 to J10 there).
#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include "index/index_file.h"
#include "index/journal.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

// Records written in one call: a run of adjacent records is cut into pieces
// of this many.
constexpr std::size_t RUN_RECORDS = 64;

// A done journal longer than this is cut back when the run ends.
constexpr std::uint64_t LONG_JOURNAL = std::uint64_t{1} << 20;

// A number of this transaction's own, so that no segment of an earlier
// transaction left in the journal passes for one of this one (J6).
std::uint32_t newSalt() {
  static std::uint32_t counter = 0;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
  std::uint64_t h = static_cast<std::uint64_t>(now) * 0x9e3779b97f4a7c15ULL ^
                    static_cast<std::uint64_t>(wall) ^ (std::uint64_t{++counter} << 40);
  h ^= h >> 31;
  return static_cast<std::uint32_t>(h) | 1u;
}

}  // namespace

// --- The journal at open. ---

IndexFile::JournalFound IndexFile::openJournal() {
  requireOpen();
  if (state_ != State::OPEN || journal_ >= 0) {
    return JournalFound::CLEAN;  // settled when it was opened
  }
  refuseAJournalBesideALink();
  const int handle = io_.openJournal(handle_, journalPath(), false);
  if (handle == -ERROR_FILE_NOT_FOUND) {
    return JournalFound::NONE;  // the first commit or spill creates it
  }
  if (handle < 0) {
    fail(static_cast<std::uint8_t>(-handle));
  }
  journal_ = handle;
  // J11: this run's first segment goes past whatever the journal holds.
  const long long length = io_.length(journal_);
  if (length < 0) {
    fail(ERROR_READ_SHORT);
  }
  runStartSector_ = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>((static_cast<std::uint64_t>(length) + JOURNAL_SECTOR - 1) /
                                    JOURNAL_SECTOR));
  JournalHeader header;
  const std::optional<HeaderKind> kind = readJournalHeader(io_, journal_, header);
  if (!kind) {
    fail(ERROR_READ_SHORT);
  }
  if (*kind == HeaderKind::DONE && header.firstSector == 0 && !isZeroJournal(io_, journal_)) {
    fail(ERROR_JOURNAL_MISMATCH);  // zeros, then what no journal of this program holds
  }
  switch (*kind) {
    case HeaderKind::DONE:
      state_ = State::READY;
      journalDone_ = true;
      return JournalFound::CLEAN;
    case HeaderKind::LEGACY:   // J8: an unfinished commit of the layout before, not guessed at
    case HeaderKind::FOREIGN:  // J8: neither file is touched
      fail(ERROR_JOURNAL_MISMATCH);
    case HeaderKind::HOT:
      break;
  }
  const JournalFound found = settleHotJournal(header);
  state_ = State::READY;
  return found;
}

std::string IndexFile::journalPath() const {
  return journalPathFor(io_.resolvedPath(name_));
}

// A hot journal beside the index's name as given, where that name is a link
// to the index, was left by a build that named the journal so: it is not
// guessed at (153).
void IndexFile::refuseAJournalBesideALink() {
  const std::string given = journalPathFor(name_);
  if (io_.resolvedPath(given) == journalPath()) {
    return;
  }
  const int handle = io_.openJournal(handle_, given, false);
  if (handle < 0) {
    return;
  }
  JournalHeader header;
  const std::optional<HeaderKind> kind = readJournalHeader(io_, handle, header);
  io_.close(handle);
  if (kind == HeaderKind::HOT || kind == HeaderKind::LEGACY) {
    fail(ERROR_JOURNAL_MISMATCH);
  }
}

void IndexFile::finishRecovery() {
  if (state_ == State::OPEN) {
    state_ = State::READY;
  }
}

IndexFile::JournalFound IndexFile::settleHotJournal(const JournalHeader& header) {
  // J12: a damaged journal stops here, before anything is written.
  const JournalContents contents = readJournal(io_, journal_, header);
  const std::uint64_t length = lengthInBytes();
  const std::uint64_t start = std::uint64_t{header.startRecords} * NODE_SIZE;
  // J8: the index of a hot journal has at least its start length, and no
  // more than its commit leaves; with no whole segment, exactly the start
  // length (J3).
  if (length < start ||
      (contents.committed && length > std::uint64_t{contents.commitRecords} * NODE_SIZE) ||
      (contents.segments == 0 && length != start)) {
    fail(ERROR_JOURNAL_MISMATCH);
  }
  // J8: every record that the journal covers must hold its original or one
  // of the contents the transaction wrote; anything else is another file's.
  std::unordered_multimap<std::uint32_t, std::uint64_t> written;
  for (const JournalSum& sum : contents.spillSums) {
    written.emplace(sum.record, sum.sum);
  }
  for (const JournalSum& sum : contents.commitSums) {
    written.emplace(sum.record, sum.sum);
  }
  const auto wasWritten = [&](std::uint32_t record, std::uint64_t sum) {
    const auto [first, last] = written.equal_range(record);
    return std::any_of(first, last, [&](const auto& entry) { return entry.second == sum; });
  };
  NodeRecord bytes;
  for (const JournalOriginal& original : contents.originals) {
    copyFromFile(original.record, bytes);
    const std::uint64_t now = recordSum(bytes);
    if (now != original.sum && !wasWritten(original.record, now)) {
      fail(ERROR_JOURNAL_MISMATCH);
    }
  }
  // J5: a commit whose every record holds its new content was made; only
  // the mark that it was done is missing. Not so after a failed undo (J7),
  // whose records the page cache may show though the disk does not hold them.
  bool made = contents.committed && header.state == JOURNAL_HOT &&
              length == std::uint64_t{contents.commitRecords} * NODE_SIZE;
  for (std::size_t i = 0; made && i < contents.commitSums.size(); ++i) {
    copyFromFile(contents.commitSums[i].record, bytes);
    made = recordSum(bytes) == contents.commitSums[i].sum;
  }
  if (made) {
    sync();
    markJournalDone(header);
    return JournalFound::FINISHED;
  }
  refuseATornUndo(contents);  // J12
  if (contents.segments == 0) {
    // J3: no segment was synced whole, so no index record was written for it.
    markJournalDone(header);
    return JournalFound::ROLLED_BACK;
  }
  if (!rollBack(header, &contents)) {
    fail(ERROR_WRITE_SHORT);  // the journal stays hot: the next open tries again
  }
  return JournalFound::ROLLED_BACK;
}

// J12: what the undo of `contents` leaves, checked in memory: each record
// that it writes back decodes as a node that this program writes, and no
// node of the index it leaves points at or past its end. Records that are no
// such node and that it does not write are faults of the tree, which the
// verifier names; they do not stop the open.
void IndexFile::refuseATornUndo(const JournalContents& contents) {
  const std::uint32_t records = contents.header.startRecords;
  std::unordered_map<std::uint32_t, const JournalOriginal*> originalOf;
  for (const JournalOriginal& original : contents.originals) {
    originalOf.emplace(original.record, &original);
  }
  NodeRecord bytes;
  for (std::uint32_t record = 0; record < records; ++record) {
    const auto original = originalOf.find(record);
    if (original != originalOf.end()) {
      readOriginal(io_, journal_, *original->second, bytes);
    } else {
      copyFromFile(record, bytes);
    }
    const NodeView node(bytes);
    if (!isWrittenNode(node, ROOT_LEVEL)) {
      if (original != originalOf.end()) {
        fail(ERROR_JOURNAL_MISMATCH);
      }
      continue;
    }
    const std::size_t last = node.level() == 0 ? 0 : node.slotsInUse();
    for (std::size_t k = 0; k <= last; ++k) {
      if (node.ptr(k) >= records) {
        fail(ERROR_JOURNAL_MISMATCH);
      }
    }
  }
}

// J13: creates the journal and puts its folder entry on the disk, so that no
// index write is ever made for a journal that a power loss can take away.
void IndexFile::createJournal() {
  const std::string path = journalPath();
  const int handle = io_.openJournal(handle_, path, true);
  if (handle < 0) {
    fail(static_cast<std::uint8_t>(-handle));
  }
  journal_ = handle;
  runStartSector_ = 1;
  if (!io_.syncFolder(path)) {
    fail(ERROR_WRITE_SHORT);
  }
}

// --- Transactions. ---

void IndexFile::begin() {
  requireOpen();
  if (state_ != State::READY) {
    fail(ERROR_WRITE_SHORT);  // the journal not settled, or an undo failed
  }
  if (size() > MAX_RECORDS) {
    fail(ERROR_CORRUPT_INDEX);  // no node can reach a record past 65,535
  }
  transaction_ = std::make_unique<Transaction>(size(), newSalt(), tableRecords_);
  state_ = State::TRANSACTION;
}

Transaction& IndexFile::requireTransaction() {
  requireOpen();
  if (!transaction_) {
    fail(ERROR_WRITE_SHORT);
  }
  return *transaction_;
}

void IndexFile::putInTransaction(std::uint32_t record, const NodeRecord& bytes) {
  if (record > transaction_->records() || record >= MAX_RECORDS) {
    fail(ERROR_WRITE_SHORT);  // appends come one after another, numbered in 16 bits
  }
  if (transaction_->find(record) == nullptr) {
    makeRoomFor(1);
  }
  transaction_->put(record, bytes);
}

void IndexFile::makeRoomFor(std::size_t records) {
  if (!requireTransaction().roomFor(records)) {
    spill();
  }
}

NodeRecord& IndexFile::takeRecordToChange(std::uint32_t record) {
  Transaction& t = requireTransaction();
  if (record >= t.records()) {
    fail(ERROR_READ_SHORT);
  }
  // Filled in its place before it is held: a failed copy leaves the
  // transaction as it was.
  NodeRecord& bytes = t.placeOf(record);
  copyFromFile(record, bytes);
  t.markHeld(record);
  return bytes;
}

NodeRecord& IndexFile::recordToAppend(std::uint32_t record) {
  Transaction& t = requireTransaction();
  if (record != t.records() || record >= MAX_RECORDS) {
    fail(ERROR_WRITE_SHORT);  // appends come one after another
  }
  return t.hold(record);
}

// A spill's or a commit's writes, under the commit lock (L1): a failure undoes
// the transaction (failCommit, which throws the error); a wait for readers
// given up ends it before anything was written; out of memory undoes what was
// written, or leaves it to the next open's undo, and goes on.
template <typename Write>
void IndexFile::writeUnderCommitLock(Write&& write) {
  try {
    lockForCommit();
    write();
  } catch (const RunError& error) {
    failCommit(error);
  } catch (const CommitWaitAbandoned&) {
    rollback();  // before the lock nothing was written: the table goes
    throw;
  } catch (const std::bad_alloc&) {
    rollback();
    throw;
  }
}

// J4: records past the start may be written at any time after the first
// segment (an undo cuts them off); a record below it only after its original
// is in a synced segment.
void IndexFile::spill() {
  const std::vector<std::uint32_t> held = transaction_->heldRecords();
  writeUnderCommitLock([&] {
    // Appends alone need no segment once the header holds the length that
    // an undo cuts back to: a sync for each would cost a growing G dearly.
    const bool rewrites = std::any_of(held.begin(), held.end(), [&](std::uint32_t record) {
      return record < transaction_->startRecords();
    });
    // Each record's checksum is taken once, for the segment and for the
    // commit's; a failure below ends the transaction with them.
    for (const std::uint32_t record : held) {
      transaction_->noteSpilled(record, recordSum(*transaction_->find(record)));
    }
    if (rewrites || !transaction_->journalStarted) {
      journalSegment(SEGMENT_SPILL, held);
    }
    writeRecordsInRuns(held);
  });
  transaction_->dropTable();
}

void IndexFile::commit() {
  const std::vector<std::uint32_t> held = transaction_->heldRecords();
  if (held.empty() && !transaction_->spilled()) {
    transaction_.reset();
    state_ = State::READY;
    return;
  }
  writeUnderCommitLock([&] {
    journalSegment(SEGMENT_COMMIT, held);  // J1: the journal first, synced
    writeRecordsInRuns(held);
    sync();  // J2: the index on the disk before the journal is marked done
  });
  const JournalHeader header = transaction_->header();
  transaction_.reset();
  try {
    markJournalDone(header);  // J5: no sync of its own
  } catch (const RunError&) {
    // The commit is on the disk; a journal left hot says so to the next
    // open, which finds every record of it in place (J5).
  }
  unlockCommit(State::READY);
}

void IndexFile::rollback() {
  if (!transaction_) {
    return;
  }
  const bool started = transaction_->journalStarted;
  const JournalHeader header = transaction_->header();
  transaction_.reset();
  unlockCommit(undoFromJournal(started, header) ? State::READY : State::FAILED);
}

// Writes one segment, and before the first the header, then syncs the
// journal; only then may the index records it covers be written (J1, J4).
// The first segment and the header go out in one sync, to sectors that the
// segments of the transaction before do not take (J11).
void IndexFile::journalSegment(SegmentKind kind, const std::vector<std::uint32_t>& held) {
  Transaction& t = *transaction_;
  std::uint32_t originals = 0;
  std::uint32_t sums = 0;
  for (const std::uint32_t record : held) {
    originals += record < t.startRecords() && !t.journaled(record) ? 1 : 0;
    ++sums;
  }
  if (kind == SEGMENT_COMMIT) {
    t.forEachSpilledOnly([&](const JournalSum&) { ++sums; });
  }
  if (!t.journalStarted) {
    if (journal_ < 0) {
      createJournal();
    }
    t.firstSector = firstSegmentSector(segmentSectors(originals, sums));
    t.journalEnd = t.firstSector;
  }
  SegmentWriter segment(io_, journal_, t.journalEnd, t.salt(), kind);
  NodeRecord original;
  for (const std::uint32_t record : held) {
    if (record < t.startRecords() && !t.journaled(record)) {
      copyFromFile(record, original);
      segment.addOriginal(record, original);
    }
  }
  for (const std::uint32_t record : held) {
    segment.addSum(record, kind == SEGMENT_COMMIT ? recordSum(*t.find(record))
                                                  : t.spilledSum(record));  // taken by spill
  }
  if (kind == SEGMENT_COMMIT) {
    t.forEachSpilledOnly([&](const JournalSum& sum) { segment.addSum(sum.record, sum.sum); });
  }
  const std::uint32_t end = segment.finish(t.records());
  if (!t.journalStarted) {
    journalDone_ = false;
    writeJournalHeader(t.header());
  }
  syncJournal();
  t.journalStarted = true;
  t.journalEnd = end;
  lastSegments_ = SectorRange{t.firstSector, end};
  for (const std::uint32_t record : held) {
    if (record < t.startRecords()) {
      t.markJournaled(record);
    }
  }
}

// J11: a first segment of `sectors` sectors goes right after the header
// when it ends before the segments of the transaction before begin, else
// right after those; the first transaction of a run goes past the journal's
// length at the open.
std::uint32_t IndexFile::firstSegmentSector(std::uint32_t sectors) const {
  if (!lastSegments_) {
    return runStartSector_;
  }
  if (1 + std::uint64_t{sectors} <= lastSegments_->first) {
    return 1;
  }
  return lastSegments_->end;
}

void IndexFile::writeRecordsInRuns(const std::vector<std::uint32_t>& held) {
  std::vector<std::uint8_t> run;
  run.reserve(RUN_RECORDS * NODE_SIZE);
  for (std::size_t i = 0; i < held.size();) {
    std::size_t n = 1;
    while (i + n < held.size() && n < RUN_RECORDS && held[i + n] == held[i] + n) {
      ++n;
    }
    run.clear();
    for (std::size_t k = 0; k < n; ++k) {
      const NodeRecord& bytes = *transaction_->find(held[i + k]);
      run.insert(run.end(), bytes.begin(), bytes.end());
    }
    const std::uint64_t offset = std::uint64_t{held[i]} * NODE_SIZE;
    unsynced_ = true;
    if (io_.write(handle_, run.data(), run.size(), offset) != static_cast<long>(run.size())) {
      fail(ERROR_WRITE_SHORT);
    }
    trustedLength_ = std::max<std::uint64_t>(trustedLength_, offset + run.size());
    i += n;
  }
}

void IndexFile::writeRecordBytes(std::uint32_t record, const NodeRecord& bytes) {
  const std::uint64_t offset = std::uint64_t{record} * NODE_SIZE;
  unsynced_ = true;
  if (io_.write(handle_, bytes.data(), bytes.size(), offset) != static_cast<long>(NODE_SIZE)) {
    fail(ERROR_WRITE_SHORT);
  }
  trustedLength_ = std::max<std::uint64_t>(trustedLength_, offset + NODE_SIZE);
}

void IndexFile::writeJournalHeader(const JournalHeader& header) {
  JournalHeaderBytes bytes;
  encodeJournalHeader(header, bytes);
  if (io_.write(journal_, bytes.data(), bytes.size(), 0) != static_cast<long>(bytes.size())) {
    fail(ERROR_WRITE_SHORT);
  }
}

void IndexFile::markJournalDone(JournalHeader header) {
  header.state = JOURNAL_DONE;
  writeJournalHeader(header);
  journalDone_ = true;
}

void IndexFile::syncJournal() {
  if (!io_.sync(journal_)) {
    fail(ERROR_WRITE_SHORT);
  }
}

// Waits for the readers, as setCommitWait says: the clock is read once a
// turn, so that a clock the tests pace shows each turn's time.
void IndexFile::lockForCommit() {
  if (state_ == State::SPILLED) {
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  bool shown = false;
  for (;;) {
    const int code = io_.commitLock(handle_, FileIo::CommitLock::EXCLUSIVE);
    if (code == 0) {
      break;
    }
    if (code != ERROR_INDEX_LOCKED) {
      fail(static_cast<std::uint8_t>(code));
    }
    if (commitWait_ != nullptr && !commitWait_->keepWaiting()) {
      if (shown) {
        commitWait_->waitEnded();
      }
      throw CommitWaitAbandoned{};
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!shown && commitWait_ != nullptr && waited >= WRITER_WAIT_SHOWN) {
      shown = true;
      commitWait_->waitShown(waited);
    }
    std::this_thread::sleep_for(LOCK_RETRY);
  }
  if (shown) {
    commitWait_->waitEnded();
  }
  state_ = State::SPILLED;
}

// Lets the commit lock go, if it is held, and puts the file in state `next`.
void IndexFile::unlockCommit(State next) {
  if (state_ == State::SPILLED) {
    io_.commitLock(handle_, FileIo::CommitLock::RELEASE);
  }
  state_ = next;
}

// J7, J9: the originals come back from the journal's synced segments, never
// from what the page cache may still show after a failed sync, and the
// header is the transaction's own, from memory: a header left hot by an
// earlier transaction whose mark of done failed is not this one's. Returns
// false when the undo failed; the journal is then marked as one to roll back.
bool IndexFile::undoFromJournal(bool started, const JournalHeader& header) {
  if (!started) {
    return true;  // J1, J4: nothing of it has reached the index
  }
  std::optional<JournalContents> contents;
  try {
    contents = readJournal(io_, journal_, header);
  } catch (const RunError&) {
    return markMustRollBack(header);
  } catch (const std::bad_alloc&) {
    return markMustRollBack(header);  // the next open has the memory to undo it
  }
  return rollBack(header, &*contents);
}

// Writes back the originals of `contents`, cuts the index to the start, syncs
// it and marks the journal done. Returns false when that failed, the journal
// then marked as one to roll back.
bool IndexFile::rollBack(JournalHeader header, const JournalContents* contents) {
  const std::uint32_t startRecords = header.startRecords;
  try {
    NodeRecord original;
    for (const JournalOriginal& entry : contents->originals) {
      readOriginal(io_, journal_, entry, original);
      writeRecordBytes(entry.record, original);
    }
    unsynced_ = true;
    if (!io_.truncate(handle_, std::uint64_t{startRecords} * NODE_SIZE)) {
      fail(ERROR_WRITE_SHORT);
    }
    trustedLength_ = std::uint64_t{startRecords} * NODE_SIZE;
    sync();
    markJournalDone(header);
    return true;
  } catch (const RunError&) {
    return markMustRollBack(header);
  }
}

// Rewrites `header` as one that the next open must roll back, and syncs it,
// as far as the journal lets it. Returns false, for its callers' failure.
bool IndexFile::markMustRollBack(JournalHeader header) {
  try {
    header.state = JOURNAL_MUST_ROLL_BACK;
    writeJournalHeader(header);
    syncJournal();
  } catch (const RunError&) {
    // The journal keeps whatever it holds; the next open decides by it.
  }
  return false;
}

void IndexFile::failCommit(const RunError& error) {
  const bool started = transaction_->journalStarted;
  const JournalHeader header = transaction_->header();
  transaction_.reset();
  // Whether or not the undo works, the run ends with the failure; until then
  // nothing more is written, nor cut by a caller that unwinds.
  (void)undoFromJournal(started, header);
  unlockCommit(State::FAILED);
  throw error;
}

// A journal that a long transaction grew stays that long; a run that ends
// with it done cuts it back to its header, once the mark of done is on the
// disk (J13). A cut that does not reach the disk leaves it longer only.
void IndexFile::cutALongDoneJournal() {
  const long long length = io_.length(journal_);
  if (journalDone_ && state_ != State::FAILED && length > static_cast<long long>(LONG_JOURNAL) &&
      io_.sync(journal_)) {
    (void)io_.truncate(journal_, JOURNAL_HEADER_SIZE);
  }
}

// --- Readers. ---

// J10: a reader's pass sees one commit.
IndexFile::ReadState IndexFile::beginReading(std::chrono::milliseconds* waited) {
  requireOpen();
  // The clock is read once a turn, as the writer's wait reads it.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int code = io_.commitLock(handle_, FileIo::CommitLock::SHARED);
    if (code == 0) {
      if (state_ == State::OPEN) {
        state_ = State::READING;
      }
      break;
    }
    if (code != ERROR_INDEX_LOCKED) {
      fail(static_cast<std::uint8_t>(code));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= READER_WAIT) {
      if (waited != nullptr) {
        *waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      }
      return ReadState::BUSY;
    }
    std::this_thread::sleep_for(LOCK_RETRY);
  }
  const int journal = io_.openJournal(handle_, journalPath(), false);
  if (journal >= 0) {
    JournalHeader header;
    const std::optional<HeaderKind> kind = readJournalHeader(io_, journal, header);
    io_.close(journal);
    if (kind == HeaderKind::HOT || kind == HeaderKind::LEGACY) {
      endReading();
      return ReadState::HOT_JOURNAL;
    }
  }
  refreshLength();
  return ReadState::READY;
}

void IndexFile::endReading() {
  if (state_ == State::READING) {
    io_.commitLock(handle_, FileIo::CommitLock::RELEASE);
    state_ = State::OPEN;
  }
}

}  // namespace patentes
