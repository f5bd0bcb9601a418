// IndexFile: the one open index file of a run, a file of 512-byte Node records
// addressed by record number.
//
// Outside a transaction every write goes to the file at once, as one 512-byte
// transfer at the record's offset. Inside one (begin to commit) the records
// written are held in memory (index/transaction.h) and reach the file only at
// the commit, all or nothing, through the rollback journal beside it
// (index/journal.h; the safety argument is in docs/format.md). A read sees a
// record that the transaction holds as it holds it; any other record is
// copied out of a read-only shared mapping of the file, which shows the
// file's current content, when it lies within the length last taken from the
// file; otherwise, or when the file cannot be mapped, it is one 512-byte
// transfer as well. A failed operation throws RunError (see
// runtime/run_error.h) and leaves the position where it was; outside a
// transaction nothing written before it is undone, but a write that stored
// part of a record past the end is cut off, so the file holds whole records
// only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "index/commit_wait.h"
#include "index/file_io.h"
#include "index/node.h"
#include "index/transaction.h"
#include "runtime/run_error.h"

namespace patentes {

class IndexFile {
 public:
  // A closed file bound to no name, doing its I/O through `io`.
  explicit IndexFile(FileIo& io = systemFileIo());
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Binds the file name; touches no file and cannot fail. Requires: closed.
  void bind(std::string name);
  // The bound name; empty before bind.
  const std::string& name() const { return name_; }

  // Opens the existing file of the bound name for reading and writing at
  // record 0 and takes its lock (see FileIo::lock), which it holds until it
  // is closed. On a file that is already open this only rewinds to record 0:
  // the handle and its lock stay. Returns 0, or the error number of the
  // failure (ERROR_INDEX_LOCKED when another program holds the lock), leaving
  // the file closed and, when it existed, untouched.
  int tryOpen();
  // As tryOpen, but a failure throws RunError with its number.
  void open();

  // Opens the file of the bound name as tryOpen does, creating it empty when
  // it does not exist, in one step: a file that another program creates
  // meanwhile is opened as it is, never cut. Returns 0 or the error number,
  // leaving the file closed and, when it existed, untouched.
  int tryOpenOrCreate();

  // Sets the position to record `record`; a position at or past the end is
  // allowed. Throws 103 when the file is not open.
  void seek(std::uint32_t record);

  // Reads the record at the position into `node` and advances the position.
  // Throws 100 when fewer than 512 bytes are there, 103 when not open.
  void readNode(Node& node);

  // Writes `node` at the position, replacing or appending a record, and
  // advances the position: into the transaction when one is under way, else
  // to the file, which only the recovery at open may do (State::OPEN). Throws
  // 101 when fewer than 512 bytes are stored or the write is refused.
  void writeNode(const Node& node);

  // Reads record `record` into `node`, as seek and readNode do: the position
  // is after it. Throws 100 when the record is not whole, 103 when not open.
  void readNodeAt(std::uint32_t record, Node& node);

  // Copies the 512 bytes of record `record` into `bytes`, undecoded, as
  // readNodeAt does. Throws 100 when the record is not whole, 103 when not open.
  void readRecordAt(std::uint32_t record, NodeRecord& bytes);

  // --- Views of records in place. ---

  // Runs `pass()`, inside which viewRecordAt views the mapping in place, with
  // the mapping's faults caught: a page that the file no longer backs (another
  // process cut it short) ends the pass with RunError 100, as reading that
  // record would, instead of the process. Passes may nest. Requires: `pass`
  // holds no object with a destructor while it reads a view of the mapping
  // (the way back from a fault skips its frames; see
  // index/mapped_copy.h). Throws what `pass` throws, or 100.
  template <typename Pass>
  void readInPlace(Pass&& pass);

  // For a pass over records 0 to `records` - 1 from threads of its own: the
  // mapping's first byte when it shows every one of them within the length
  // taken and no transaction is open; otherwise nullptr (read them through
  // readInPlace). Each thread reads under a guard of its own
  // (readMappingInPlace in index/mapped_copy.h), and a record of count 0 that
  // it read must then be viewed again through viewRecordAt, which fails with
  // 100 when the file was cut short under it.
  const std::uint8_t* mappedForPass(std::uint32_t records) const {
    const std::uint64_t bytes = std::uint64_t{records} * NODE_SIZE;
    return transaction_ || records > MAX_RECORDS || bytes > trustedLength_ ? nullptr : map_;
  }

  // A view of record `record` as readRecordAt would copy it, without the copy
  // where it can: inside readInPlace, of the mapping's bytes when the record
  // lies within the length taken, or of the transaction's copy when it holds
  // the record; otherwise of `room`, into which the record is copied. Valid
  // until the file is written, cut, closed or committed, or the pass ends.
  // Leaves the position as it is. Throws as readRecordAt does.
  NodeView viewRecordAt(std::uint32_t record, NodeRecord& room) {
    if (transaction_ && handle_ >= 0) {  // a descent's every level: the table's first
      if (const NodeRecord* held = transaction_->find(record)) {
        return NodeView(*held);
      }
    }
    return viewUnheldRecordAt(record, room);
  }

  // Writes `node` as record `record`, as seek and writeNode do: the position is
  // after it. Throws 101 when fewer than 512 bytes are stored, 103 when not open.
  void writeNodeAt(std::uint32_t record, const Node& node);
  // Writes the 512 bytes of `bytes` as record `record`, as writeNodeAt does
  // with the node they encode.
  void writeRecordAt(std::uint32_t record, const NodeRecord& bytes);

  // Takes the file's length again: the length within which records are read
  // from the mapping. Open, create, size, isEmpty, holdsWholeRecords, atEnd
  // and truncate take it too, and writes extend it; the menu takes it before
  // every command, so that a file cut short by another process in between is
  // read as it now is. Throws 103 when the file is not open.
  void refreshLength();

  // True when records are read from a mapping of the file.
  bool mapped() const { return map_ != nullptr; }

  // Returns the number of whole records (the length / 512, rounded down).
  std::uint32_t size() const;

  // True when the file's length is 0: only such a file is an empty index.
  bool isEmpty() const;

  // True when the file's length is a whole number of records (0 included).
  bool holdsWholeRecords() const;

  // True when the position is at or past the end of the file's bytes.
  bool atEnd() const;

  // Cuts the file back to `records` records. Returns false when that failed.
  bool truncate(std::uint32_t records);

  // Puts every record written so far on the disk. Throws 101 when the system
  // reports that it could not, 103 when the file is not open.
  void sync();

  // True when another open of the file holds the lock that tryOpen takes, so
  // that a program opening it for writing would stop with
  // ERROR_INDEX_LOCKED. Takes no lock. Throws 103 when not open.
  bool lockedByAnother() const;

  // Syncs the file, when it was written or cut since its last sync, and
  // closes it and its journal; a journal left done and longer than 1 MiB is
  // synced and, when that worked, cut to its header first (J13). Throws 103 when it is not open,
  // 101 when the sync or the close failed (the file is closed either way).
  void close();

  // --- The journal and transactions. ---

  // What openJournal found beside the index.
  enum class JournalFound : std::uint8_t {
    NONE,         // no journal: the file may have been written by an earlier build
    CLEAN,        // a journal that is done: the index holds its last commit
    FINISHED,     // a commit whose writes were all made: the journal is now done
    ROLLED_BACK,  // an unfinished transaction, undone: the index is at its last commit
  };

  // Opens the journal of the open file, when there is one, and settles it
  // when it is hot: marks it done when its commit's writes are all in the
  // index, else writes the originals back, cuts the index to its length
  // before the transaction and syncs it. Creates nothing: the first commit
  // or spill creates the journal. Requires: the file is open for writing,
  // under its lock, and nothing has read it yet. Called again, returns CLEAN.
  // Throws ERROR_JOURNAL_MISMATCH, leaving both files as they are, when the
  // journal is none that this program wrote, is damaged, is an unfinished
  // one of the layout before, or holds what no undo can leave sound (see
  // docs/format.md, J8 and J12); 100, 101 when a read, write or sync fails
  // (the journal then stays hot, to be settled at the next open), or the
  // journal's open error.
  JournalFound openJournal();

  // Begins a transaction at the file's current length. Requires: open, the
  // journal settled (openJournal), no transaction. Throws 101 when an earlier
  // failure left writes refused, 150 when the file holds more records than a
  // node can reach (MAX_RECORDS).
  void begin();

  // Commits the transaction: the originals of the records it rewrites and a
  // checksum of every record it leaves go to the journal, which is synced;
  // then its records are written in record order and the index is synced;
  // then the journal is marked done. A transaction that changed nothing
  // writes nothing. Throws 101 on a failure, after the transaction has been
  // undone (the index is then at its last commit); should the undo fail too,
  // the journal is left hot, to be rolled back at the next open, and every
  // further write is refused. Either way the transaction has ended. Before
  // any of that it takes the commit lock, waiting for readers (see
  // setCommitWait); a wait given up throws CommitWaitAbandoned, the
  // transaction rolled back, as a write that spills does.
  void commit();

  // Ends the transaction without committing it: drops what it holds and
  // undoes what a spill wrote early. Never throws; an undo that fails leaves
  // the journal hot and writes refused, as a failed commit does.
  void rollback();

  bool inTransaction() const { return transaction_ != nullptr; }

  // --- Records changed in place inside a transaction (insertion). ---
  //
  // An insertion changes the records of its path where the transaction holds
  // them, instead of writing whole nodes: it makes room for all of them
  // first, then takes each, then edits them. Each requires a transaction and
  // throws 101 without one.

  // Spills now when the transaction's table could not take `records` more
  // records within its limit, so that taking them below spills nothing: the
  // bytes of the records taken stay where they are until the transaction
  // ends. Throws as a spill does (see commit).
  void makeRoomFor(std::size_t records);
  // The transaction's copy of record `record`, to change in place: the one it
  // holds, else the record as the file has it, copied in once. Requires
  // record < size(). Throws 100 as readRecordAt does, the transaction then
  // as it was.
  NodeRecord& recordToChange(std::uint32_t record) {
    if (transaction_) {
      if (NodeRecord* held = transaction_->findToChange(record)) {
        return *held;
      }
    }
    return takeRecordToChange(record);
  }
  // A new record at the end, record `record` (which is size()), held by the
  // transaction; the caller writes all 512 bytes of it.
  NodeRecord& recordToAppend(std::uint32_t record);
  // Whether an insertion has checked record `record`, or made it, in this
  // transaction: its content is then one that this program writes, and no
  // later insertion of the transaction checks it again. False outside one.
  bool checkedInTransaction(std::uint32_t record) const {
    return transaction_ && transaction_->checked(record);
  }
  // Notes that record `record` was checked (or made). Requires a transaction.
  void markChecked(std::uint32_t record) { transaction_->markChecked(record); }

  // What a spill or a commit does while readers hold the commit lock: it
  // tries again every LOCK_RETRY, tells `wait` once WRITER_WAIT_SHOWN has
  // passed, and asks it at every turn whether to wait on (see CommitWait).
  // Without one (nullptr, the default) it waits without a word until it gets
  // the lock. `wait` must outlive its use here.
  void setCommitWait(CommitWait* wait) { commitWait_ = wait; }

  // Lets the transactions that begin from now hold at most `records` records
  // in memory before they spill (see Transaction); for tests and benchmarks.
  void limitTransactionTable(std::size_t records) { tableRecords_ = records; }

  // --- Readers. ---

  // What a reader finds when it comes to read the index.
  enum class ReadState : std::uint8_t {
    READY,        // no commit is under way; the commit lock is held shared
    BUSY,         // a writer kept committing for longer than the wait
    HOT_JOURNAL,  // an unfinished commit, which the next open for writing rolls back
  };

  // Takes the commit lock shared, trying again every LOCK_RETRY for at most
  // READER_WAIT of the monotonic clock while a writer commits, then looks at
  // the journal. Returns READY holding the lock, with the length taken again;
  // otherwise holds nothing. Requires: open, and not prepared for writing
  // (State::OPEN). Throws the lock's error number
  // when the lock fails otherwise (a file system without locks is no
  // failure: see FileIo::commitLock). Reads no record. On BUSY, sets
  // `*waited` (when given) to the time it waited, by the monotonic clock.
  ReadState beginReading(std::chrono::milliseconds* waited = nullptr);
  // Releases what beginReading took.
  void endReading();

  // The run-time states of the file (docs/format.md, "Run-time states").
  enum class State : std::uint8_t {
    CLOSED,       // no file open
    OPEN,         // open, the journal not settled yet: only the recovery at open writes,
                  // record by record, as a file of an earlier build was written
    READY,        // the journal settled: every write goes through a transaction
    TRANSACTION,  // a transaction holds its records in memory; the index is untouched
    SPILLED,      // the transaction has begun writing the index (a spill, or its commit):
                  // the commit lock is held until it ends
    FAILED,       // an undo failed: every write is refused until an open rolls it back
    READING,      // a reader's pass: the commit lock is held shared
  };
  State state() const { return state_; }

  // Ends the recovery at open of a file that has no journal yet
  // (prepareForWriting): from now on it is written through transactions
  // only. Requires: openJournal returned NONE.
  void finishRecovery();

  // True between a successful open or create and the close.
  bool isOpen() const { return handle_ >= 0; }
  // The record that the next sequential read or write reaches.
  std::uint32_t position() const { return position_; }

 private:
  // Opens (or with `create`, creates) the bound name and locks it, unless a
  // handle is open already; then rewinds to record 0. Returns 0 or the error
  // number, leaving the file closed.
  int openHandle(bool create);
  // Cuts the length back to the whole records below it, after a write that
  // stored part of a record past the end.
  void dropPartialRecord();
  void requireOpen() const;
  std::uint64_t lengthInBytes() const;
  // Copies record `record` into `bytes`: from the mapping when it lies within
  // the trusted length, else by a read. Throws 100 when the record is not
  // whole, also when the file was cut short under the mapping.
  void copyRecord(std::uint32_t record, NodeRecord& bytes);
  // The first of the NODE_SIZE bytes of `record` in the mapping, when it lies
  // within the trusted length and is no record the mapping shows as zeros
  // past a cut; nullptr when it is not mapped there. Throws 100 for a record
  // that the file was cut short under. Reads the mapping: call it under a
  // guard.
  const std::uint8_t* mappedRecord(std::uint32_t record);
  // viewRecordAt and recordToChange of a record that no transaction holds.
  NodeView viewUnheldRecordAt(std::uint32_t record, NodeRecord& room);
  NodeRecord& takeRecordToChange(std::uint32_t record);
  // readInPlace's pass, under the guard.
  void readGuarded(void (*pass)(void*), void* context);
  void dropMapping();

  // Commits, spills and their undo (index/commit.cpp).
  void copyFromFile(std::uint32_t record, NodeRecord& bytes);
  void putInTransaction(std::uint32_t record, const NodeRecord& bytes);
  Transaction& requireTransaction();
  void spill();
  template <typename Write>
  void writeUnderCommitLock(Write&& write);
  std::string journalPath() const;
  void refuseAJournalBesideALink();
  void createJournal();
  void journalSegment(SegmentKind kind, const std::vector<std::uint32_t>& held);
  std::uint32_t firstSegmentSector(std::uint32_t sectors) const;
  void writeRecordsInRuns(const std::vector<std::uint32_t>& held);
  void writeRecordBytes(std::uint32_t record, const NodeRecord& bytes);
  void writeJournalHeader(const JournalHeader& header);
  void markJournalDone(JournalHeader header);
  void syncJournal();
  void lockForCommit();
  void unlockCommit(State next);
  bool undoFromJournal(bool started, const JournalHeader& header);
  bool rollBack(JournalHeader header, const JournalContents* contents);
  bool markMustRollBack(JournalHeader header);
  [[noreturn]] void failCommit(const RunError& error);
  JournalFound settleHotJournal(const JournalHeader& header);
  void refuseATornUndo(const JournalContents& contents);
  void cutALongDoneJournal();

  FileIo& io_;
  std::string name_;
  int handle_ = -1;
  std::uint32_t position_ = 0;
  const std::uint8_t* map_ = nullptr;  // the largest file's bytes, or nullptr
  mutable std::uint64_t trustedLength_ = 0;
  int journal_ = -1;                  // the journal's handle, once it is open or created
  bool journalDone_ = false;          // the journal's header, as last written or found, is done
  std::uint32_t runStartSector_ = 1;  // the journal's length at the open, in sectors
  struct SectorRange {
    std::uint32_t first;
    std::uint32_t end;
  };
  // The segments of the last transaction whose header was synced.
  std::optional<SectorRange> lastSegments_;
  std::unique_ptr<Transaction> transaction_;
  CommitWait* commitWait_ = nullptr;
  State state_ = State::CLOSED;
  bool inPlace_ = false;   // inside readInPlace
  bool unsynced_ = false;  // written or cut since the last sync
  std::size_t tableRecords_ = TABLE_RECORDS;
};

template <typename Pass>
void IndexFile::readInPlace(Pass&& pass) {
  using Body = std::remove_reference_t<Pass>;
  readGuarded([](void* context) { (*static_cast<Body*>(context))(); },
              const_cast<void*>(static_cast<const void*>(&pass)));
}

}  // namespace patentes
