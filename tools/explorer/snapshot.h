// The explorer's copy of an index: every whole record of the file, copied
// while the commit lock is held shared, so that what it shows is one commit;
// the verifier's figures and faults of that copy; and what the journal beside
// the index says. Nothing here keeps the index open: each reading opens the
// file, copies it, lets the lock go and closes it, so that no mapping of the
// file outlives the lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "index/node.h"

namespace patentes {

// The records of an index as one reading copied them: all of them, or, in a
// first look that the reading hands out while it goes on copying, record 0
// alone.
struct Snapshot {
  std::vector<NodeRecord> records;  // the records copied, from record 0
  std::uint64_t fileBytes = 0;      // the file's length in bytes, a partial record included

  // The file's whole records, at most MAX_RECORDS.
  std::uint32_t size() const {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fileBytes / NODE_SIZE, MAX_RECORDS));
  }
  // Whether every whole record was copied.
  bool complete() const { return records.size() == size(); }
  // The bytes past the last whole record: a file of other origin may end in
  // part of a record, which is never read.
  std::uint32_t tailBytes() const { return static_cast<std::uint32_t>(fileBytes % NODE_SIZE); }
  // Whether the file holds records past MAX_RECORDS, which were not copied.
  bool overlong() const { return fileBytes / NODE_SIZE > MAX_RECORDS; }
  // Copies record `record` into `bytes`, as IndexFile does, for the descent
  // (index/descent.h). Throws RunError 100 when it was not copied.
  void readRecordAt(std::uint32_t record, NodeRecord& bytes) const;
};

// What the verifier's check (index/tree_check.h, plates as stored) says of a
// snapshot: the figures the reading tools print and each fault, in the
// verifier's words, by the record where it was found.
struct SnapshotCheck {
  std::uint32_t levels = 0;
  std::uint32_t leaves = 0;
  std::uint64_t keys = 0;
  std::uint64_t faults = 0;  // every fault, also those not named
  std::map<std::uint32_t, std::vector<std::string>> faultsOf;
};

// Checks `snapshot` as patentes-verificar checks a file, reading nothing but
// the snapshot. Never throws but std::bad_alloc.
SnapshotCheck checkSnapshot(const Snapshot& snapshot);

// What the journal beside an index says.
struct JournalReport {
  enum class State : std::uint8_t {
    ABSENT,          // no journal: nothing has opened the index for writing since it had one
    DONE,            // its header is zeros: the index holds its last commit
    HOT,             // an unfinished commit
    MUST_ROLL_BACK,  // an unfinished commit whose undo failed
    FOREIGN,         // a header this program did not write
    UNREADABLE,      // it could not be opened or read
  };
  State state = State::ABSENT;
  std::string path;
  std::uint64_t bytes = 0;               // the journal's length
  std::uint32_t startRecords = 0;        // HOT: the index's records when the transaction began
  std::uint32_t segments = 0;            // HOT: whole segments
  bool committed = false;                // HOT: a whole commit segment is among them
  std::uint32_t commitRecords = 0;       // HOT and committed: the records the commit leaves
  std::vector<std::uint32_t> originals;  // HOT: the records whose originals it holds
};

// Reads the journal of the index `indexPath` through `io`. The one place
// where the explorer reads the journal's layout (index/journal.h).
JournalReport readJournalReport(FileIo& io, const std::string& indexPath);

// How one reading of the index ended.
struct SnapshotRead {
  enum class Outcome : std::uint8_t {
    READ,         // `snapshot` holds the file's last commit
    BUSY,         // a commit went on for longer than a reader waits (a reading tool's 4)
    HOT_JOURNAL,  // an unfinished commit (a reading tool's 4)
    UNREADABLE,   // the file could not be opened or read: `reason`
  };
  Outcome outcome = Outcome::UNREADABLE;
  std::shared_ptr<const Snapshot> snapshot;  // READ
  std::string reason;                        // UNREADABLE: why, in Spanish
  bool writerOpen = false;                   // READ: a writer holds the index open
};

// What a reading hands out as soon as it has record 0, while it copies the
// rest under the same hold of the commit lock: a snapshot of record 0 alone.
using FirstLook = std::function<void(std::shared_ptr<const Snapshot>)>;

// Opens the index `path` through `io` for reading only (no writer's lock),
// takes the commit lock shared as the reading tools do (waiting as long as
// they wait), copies every whole record, lets the lock go and closes the
// file. With `firstLook`, calls it with record 0 before the rest is copied
// (not for an empty file). Never throws but std::bad_alloc.
SnapshotRead readSnapshot(FileIo& io, const std::string& path, const FirstLook& firstLook = {});

}  // namespace patentes
