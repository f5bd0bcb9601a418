#include "index/index_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "index/mapped_copy.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

// One mapping covers the largest index, taken once at open.
constexpr std::size_t MAP_CAPACITY = std::size_t{MAX_RECORDS} * NODE_SIZE;

}  // namespace

IndexFile::IndexFile(FileIo& io) : io_(io) {}

IndexFile::~IndexFile() {
  // A transaction still open here was cut short by a failure: it is undone.
  rollback();
  if (journal_ >= 0) {
    io_.close(journal_);
  }
  endReading();
  dropMapping();
  if (handle_ >= 0) {
    // A run that ends by a failure or a break still puts its records on the
    // disk; there is no report left to give if that fails.
    if (unsynced_) {
      (void)io_.sync(handle_);
    }
    io_.close(handle_);
  }
}

void IndexFile::bind(std::string name) {
  name_ = std::move(name);
}

int IndexFile::openHandle(bool create) {
  if (handle_ < 0) {
    const int handle = io_.open(name_, create);
    if (handle < 0) {
      return -handle;
    }
    if (const int locked = io_.lock(handle); locked != 0) {
      io_.close(handle);
      return locked;
    }
    handle_ = handle;
    state_ = State::OPEN;
    map_ = io_.map(handle_, MAP_CAPACITY);
    if (map_ != nullptr) {
      guardMappedCopies();
    }
  }
  position_ = 0;
  refreshLength();
  return 0;
}

void IndexFile::dropMapping() {
  if (map_ != nullptr) {
    io_.unmap(map_, MAP_CAPACITY);
    map_ = nullptr;
  }
}

void IndexFile::refreshLength() {
  requireOpen();
  if (transaction_) {
    return;  // the transaction's own length holds until it ends
  }
  const long long length = io_.length(handle_);
  trustedLength_ = length < 0 ? 0 : static_cast<std::uint64_t>(length);
}

int IndexFile::tryOpen() {
  return openHandle(false);
}

void IndexFile::open() {
  if (const int code = tryOpen(); code != 0) {
    fail(static_cast<std::uint8_t>(code));
  }
}

int IndexFile::tryOpenOrCreate() {
  if (const int opened = openHandle(false); opened != ERROR_FILE_NOT_FOUND) {
    return opened;
  }
  if (const int created = openHandle(true); created != 0) {
    return created;
  }
  // The new file's entry in its folder, so that a power loss cannot take away
  // a file whose records were synced.
  (void)io_.syncFolder(name_);
  return 0;
}

void IndexFile::seek(std::uint32_t record) {
  requireOpen();
  position_ = record;
}

void IndexFile::readNode(Node& node) {
  readNodeAt(position_, node);
}

void IndexFile::writeNode(const Node& node) {
  writeNodeAt(position_, node);
}

void IndexFile::readNodeAt(std::uint32_t record, Node& node) {
  NodeRecord bytes;
  readRecordAt(record, bytes);
  decodeNode(bytes, node);
}

void IndexFile::readRecordAt(std::uint32_t record, NodeRecord& bytes) {
  seek(record);
  copyRecord(record, bytes);
  ++position_;
}

void IndexFile::copyRecord(std::uint32_t record, NodeRecord& bytes) {
  if (transaction_) {
    if (const NodeRecord* held = transaction_->find(record)) {
      bytes = *held;
      return;
    }
  }
  copyFromFile(record, bytes);
}

void IndexFile::copyFromFile(std::uint32_t record, NodeRecord& bytes) {
  if (inPlace_) {
    if (const std::uint8_t* mapped = mappedRecord(record)) {
      std::memcpy(bytes.data(), mapped, NODE_SIZE);  // the pass's guard covers it
      return;
    }
  } else if (const std::uint64_t offset = std::uint64_t{record} * NODE_SIZE;
             map_ != nullptr &&
             offset + NODE_SIZE <= std::min<std::uint64_t>(trustedLength_, MAP_CAPACITY)) {
    if (!copyFromMapping(map_ + offset, bytes.data(), NODE_SIZE)) {
      fail(ERROR_READ_SHORT);  // a whole page past the end of a file cut short
    }
    // As mappedRecord: only a record of count 0 may be one the cut took.
    if (bytes[COUNT_OFFSET] == 0 && offset + NODE_SIZE > lengthInBytes()) {
      fail(ERROR_READ_SHORT);
    }
    return;
  }
  const long got = io_.read(handle_, bytes.data(), NODE_SIZE, std::uint64_t{record} * NODE_SIZE);
  if (got != static_cast<long>(NODE_SIZE)) {
    fail(ERROR_READ_SHORT);
  }
}

const std::uint8_t* IndexFile::mappedRecord(std::uint32_t record) {
  const std::uint64_t offset = std::uint64_t{record} * NODE_SIZE;
  if (map_ == nullptr ||
      offset + NODE_SIZE > std::min<std::uint64_t>(trustedLength_, MAP_CAPACITY)) {
    return nullptr;
  }
  const std::uint8_t* bytes = map_ + offset;
  // Within the last page of a file cut short the mapping shows zeros. No
  // record that this program writes has count 0, so only such a record makes
  // the length worth asking again.
  if (bytes[COUNT_OFFSET] == 0 && offset + NODE_SIZE > lengthInBytes()) {
    fail(ERROR_READ_SHORT);
  }
  return bytes;
}

NodeView IndexFile::viewUnheldRecordAt(std::uint32_t record, NodeRecord& room) {
  requireOpen();
  if (inPlace_) {
    if (const std::uint8_t* mapped = mappedRecord(record)) {
      return NodeView(mapped);
    }
  }
  const std::uint32_t position = position_;
  readRecordAt(record, room);
  position_ = position;
  return NodeView(room);
}

void IndexFile::readGuarded(void (*pass)(void*), void* context) {
  if (inPlace_ || map_ == nullptr) {
    pass(context);  // already guarded, or nothing to guard
    return;
  }
  inPlace_ = true;
  bool whole = false;
  try {
    whole = readMappingInPlace(map_, MAP_CAPACITY, pass, context);
  } catch (...) {
    inPlace_ = false;
    throw;
  }
  inPlace_ = false;
  if (!whole) {
    fail(ERROR_READ_SHORT);  // a whole page past the end of a file cut short
  }
}

void IndexFile::writeNodeAt(std::uint32_t record, const Node& node) {
  NodeRecord bytes;
  encodeNode(node, bytes);
  writeRecordAt(record, bytes);
}

void IndexFile::writeRecordAt(std::uint32_t record, const NodeRecord& bytes) {
  seek(record);
  if (transaction_) {
    putInTransaction(record, bytes);
    ++position_;
    return;
  }
  if (state_ != State::OPEN) {
    fail(ERROR_WRITE_SHORT);  // outside a transaction only the recovery at open writes
  }
  unsynced_ = true;
  const long put = io_.write(handle_, bytes.data(), NODE_SIZE, std::uint64_t{record} * NODE_SIZE);
  if (put != static_cast<long>(NODE_SIZE)) {
    dropPartialRecord();
    fail(ERROR_WRITE_SHORT);
  }
  trustedLength_ = std::max(trustedLength_, (std::uint64_t{record} + 1) * NODE_SIZE);
  ++position_;
}

void IndexFile::dropPartialRecord() {
  const long long length = io_.length(handle_);
  if (length > 0 && length % NODE_SIZE != 0) {
    unsynced_ = true;
    (void)io_.truncate(handle_, static_cast<std::uint64_t>(length) / NODE_SIZE * NODE_SIZE);
  }
  refreshLength();
}

std::uint64_t IndexFile::lengthInBytes() const {
  requireOpen();
  const long long length = io_.length(handle_);
  if (length < 0) {
    fail(ERROR_READ_SHORT);
  }
  trustedLength_ = static_cast<std::uint64_t>(length);
  return trustedLength_;
}

std::uint32_t IndexFile::size() const {
  if (transaction_) {
    return transaction_->records();
  }
  return static_cast<std::uint32_t>(lengthInBytes() / NODE_SIZE);
}

bool IndexFile::isEmpty() const {
  if (transaction_) {
    return transaction_->records() == 0;
  }
  return lengthInBytes() == 0;
}

bool IndexFile::holdsWholeRecords() const {
  if (transaction_) {
    return true;  // it began on whole records and adds whole records
  }
  return lengthInBytes() % NODE_SIZE == 0;
}

bool IndexFile::atEnd() const {
  if (transaction_) {
    return position_ >= transaction_->records();
  }
  return std::uint64_t{position_} * NODE_SIZE >= lengthInBytes();
}

bool IndexFile::truncate(std::uint32_t records) {
  // Inside a transaction nothing of it is in the file to cut; after a failed
  // commit the file is back at its last commit, or must first be rolled back.
  if (state_ != State::OPEN) {
    return false;
  }
  unsynced_ = true;
  const bool cut = io_.truncate(handle_, std::uint64_t{records} * NODE_SIZE);
  refreshLength();
  return cut;
}

void IndexFile::sync() {
  requireOpen();
  if (!io_.sync(handle_)) {
    fail(ERROR_WRITE_SHORT);
  }
  unsynced_ = false;
}

bool IndexFile::lockedByAnother() const {
  requireOpen();
  return io_.lockedElsewhere(handle_);
}

void IndexFile::close() {
  requireOpen();
  rollback();
  endReading();
  if (journal_ >= 0) {
    cutALongDoneJournal();
    io_.close(journal_);
    journal_ = -1;
  }
  journalDone_ = false;
  lastSegments_.reset();
  runStartSector_ = 1;
  dropMapping();
  // A file that this open has not changed since its last sync needs none.
  const bool synced = !unsynced_ || io_.sync(handle_);
  const bool closed = io_.close(handle_);
  unsynced_ = false;
  handle_ = -1;
  state_ = State::CLOSED;
  if (!synced || !closed) {
    fail(ERROR_WRITE_SHORT);
  }
}

void IndexFile::requireOpen() const {
  if (handle_ < 0) {
    fail(ERROR_FILE_NOT_OPEN);
  }
}

}  // namespace patentes
