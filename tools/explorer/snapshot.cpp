#include "tools/explorer/snapshot.h"

#include <algorithm>
#include <cstring>

#include "index/index_file.h"
#include "index/journal.h"
#include "index/tree_check.h"
#include "runtime/run_error.h"
#include "tools/command_line.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

// The snapshot as a file of one handle, read-only, for the tree check, which
// reads through an IndexFile.
class SnapshotFileIo final : public FileIo {
 public:
  explicit SnapshotFileIo(const Snapshot& snapshot) : snapshot_(snapshot) {}

  int open(const std::string& /*path*/, bool create) override {
    return create ? -ERROR_ACCESS_DENIED : 0;
  }
  long read(int /*handle*/, std::uint8_t* data, std::size_t size, std::uint64_t offset) override {
    const std::uint64_t copied = std::uint64_t{snapshot_.records.size()} * NODE_SIZE;
    if (offset >= copied) {
      return 0;  // the partial record at the end is never copied
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, copied - offset));
    const std::uint8_t* first = snapshot_.records.front().data();
    std::memcpy(data, first + offset, n);
    return static_cast<long>(n);
  }
  long write(int, const std::uint8_t*, std::size_t, std::uint64_t) override { return -1; }
  long long length(int /*handle*/) override {
    // A file past MAX_RECORDS is checked as far as its records were copied.
    return static_cast<long long>(std::uint64_t{snapshot_.records.size()} * NODE_SIZE +
                                  snapshot_.tailBytes());
  }
  bool truncate(int, std::uint64_t) override { return false; }
  bool close(int /*handle*/) override { return true; }

 private:
  const Snapshot& snapshot_;
};

static_assert(sizeof(NodeRecord) == NODE_SIZE, "records lie back to back in the snapshot");

// Reads `size` bytes at `offset` of the open `handle` into `data`. Returns
// false when a read fails or comes short (the file cut under the lock by a
// program that does not take it).
bool readWhole(FileIo& io, int handle, std::uint8_t* data, std::uint64_t size,
               std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < size) {
    const long n =
        io.read(handle, data + done, static_cast<std::size_t>(size - done), offset + done);
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Copies the whole records of the open `handle`, at most MAX_RECORDS, into
// `snapshot`, handing record 0 to `firstLook` first. Returns false when a
// read fails.
bool copyRecords(FileIo& io, int handle, Snapshot& snapshot, const FirstLook& firstLook) {
  const long long length = io.length(handle);
  if (length < 0) {
    return false;
  }
  snapshot.fileBytes = static_cast<std::uint64_t>(length);
  const std::uint32_t records = snapshot.size();
  if (records == 0) {
    return true;
  }
  NodeRecord root;
  if (!readWhole(io, handle, root.data(), NODE_SIZE, 0)) {
    return false;
  }
  if (firstLook) {
    auto first = std::make_shared<Snapshot>();
    first->records.push_back(root);
    first->fileBytes = snapshot.fileBytes;
    firstLook(std::move(first));
  }
  snapshot.records.resize(records);
  snapshot.records[0] = root;
  return records == 1 || readWhole(io, handle, snapshot.records[1].data(),
                                   std::uint64_t{records - 1} * NODE_SIZE, NODE_SIZE);
}

}  // namespace

void Snapshot::readRecordAt(std::uint32_t record, NodeRecord& bytes) const {
  if (record >= records.size()) {
    fail(ERROR_READ_SHORT);
  }
  bytes = records[record];
}

SnapshotCheck checkSnapshot(const Snapshot& snapshot) {
  SnapshotCheck result;
  SnapshotFileIo io(snapshot);
  IndexFile file(io);
  file.bind("instantánea");
  try {
    file.open();
    const TreeCheck check = checkTree(file, rulesOf(TreeView::AS_STORED));
    result.levels = check.levels;
    result.leaves = check.leaves;
    result.keys = check.keys;
    result.faults = check.faults;
    for (const TreeViolation& violation : check.violations) {
      result.faultsOf[violation.record].push_back(violation.message);
    }
  } catch (const RunError&) {
    // The snapshot is read whole: no read of it fails.
  }
  if (snapshot.overlong()) {
    result.faultsOf[MAX_RECORDS].push_back(
        "el archivo tiene " + std::to_string(snapshot.fileBytes / NODE_SIZE) +
        " registros; un índice tiene a lo sumo " + std::to_string(MAX_RECORDS));
    ++result.faults;
  }
  return result;
}

JournalReport readJournalReport(FileIo& io, const std::string& indexPath) {
  JournalReport report;
  report.path = journalPathFor(indexPath);
  const int handle = io.open(report.path, false);
  if (handle == -ERROR_FILE_NOT_FOUND) {
    return report;
  }
  report.state = JournalReport::State::UNREADABLE;
  if (handle < 0) {
    return report;
  }
  const long long length = io.length(handle);
  report.bytes = length < 0 ? 0 : static_cast<std::uint64_t>(length);
  JournalHeader header;
  const std::optional<HeaderKind> kind = readJournalHeader(io, handle, header);
  if (kind == HeaderKind::DONE) {
    report.state = JournalReport::State::DONE;
  } else if (kind == HeaderKind::FOREIGN) {
    report.state = JournalReport::State::FOREIGN;
  } else if (kind == HeaderKind::HOT) {
    report.state = header.state == JOURNAL_MUST_ROLL_BACK ? JournalReport::State::MUST_ROLL_BACK
                                                          : JournalReport::State::HOT;
    report.startRecords = header.startRecords;
    try {
      const JournalContents contents = readJournal(io, handle, header);
      report.segments = contents.segments;
      report.committed = contents.committed;
      report.commitRecords = contents.commitRecords;
      for (const JournalOriginal& original : contents.originals) {
        report.originals.push_back(original.record);
      }
      std::sort(report.originals.begin(), report.originals.end());
    } catch (const RunError&) {
      report.state = JournalReport::State::UNREADABLE;
    }
  }
  io.close(handle);
  return report;
}

SnapshotRead readSnapshot(FileIo& io, const std::string& path, const FirstLook& firstLook) {
  SnapshotRead read;
  IndexFile file(io);
  file.bind(path);
  if (const int code = file.tryOpen(); code != 0) {
    read.reason = "no se puede abrir " + escapedText(path) + ": " + openFailure(code);
    return read;
  }
  try {
    switch (file.beginReading()) {
      case IndexFile::ReadState::BUSY:
        read.outcome = SnapshotRead::Outcome::BUSY;
        return read;
      case IndexFile::ReadState::HOT_JOURNAL:
        read.outcome = SnapshotRead::Outcome::HOT_JOURNAL;
        return read;
      case IndexFile::ReadState::READY:
        break;
    }
    read.writerOpen = file.lockedByAnother();
    auto snapshot = std::make_shared<Snapshot>();
    // A handle of its own, for one read of the whole file while the
    // IndexFile's handle holds the commit lock.
    const int handle = io.open(path, false);
    const bool copied = handle >= 0 && copyRecords(io, handle, *snapshot, firstLook);
    if (handle >= 0) {
      io.close(handle);
    }
    file.endReading();
    if (!copied) {
      read.reason = "no se puede leer " + escapedText(path);
      return read;
    }
    read.outcome = SnapshotRead::Outcome::READ;
    read.snapshot = std::move(snapshot);
  } catch (const RunError& error) {
    read.reason = "no se puede leer " + escapedText(path) + ": " + formatRunError(error);
  }
  return read;
}

}  // namespace patentes
