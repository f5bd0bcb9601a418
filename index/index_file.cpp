#include "index/index_file.h"

#include <utility>

#include "runtime/run_error.h"

namespace patentes {

IndexFile::IndexFile(FileIo& io) : io_(io) {}

IndexFile::~IndexFile() {
  if (handle_ >= 0) {
    // A run that ends by a failure or a break still puts its records on the
    // disk; there is no report left to give if that fails.
    (void)io_.sync(handle_);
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
  }
  position_ = 0;
  return 0;
}

int IndexFile::tryOpen() {
  return openHandle(false);
}

void IndexFile::open() {
  if (const int code = tryOpen(); code != 0) {
    fail(static_cast<std::uint8_t>(code));
  }
}

int IndexFile::tryCreate() {
  if (const int code = openHandle(true); code != 0) {
    return code;
  }
  if (!io_.truncate(handle_, 0)) {
    io_.close(handle_);
    handle_ = -1;
    return ERROR_WRITE_SHORT;
  }
  return 0;
}

void IndexFile::create() {
  if (const int code = tryCreate(); code != 0) {
    fail(static_cast<std::uint8_t>(code));
  }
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
  const long got = io_.read(handle_, bytes.data(), NODE_SIZE, std::uint64_t{record} * NODE_SIZE);
  if (got != static_cast<long>(NODE_SIZE)) {
    fail(ERROR_READ_SHORT);
  }
  ++position_;
}

void IndexFile::writeNodeAt(std::uint32_t record, const Node& node) {
  seek(record);
  NodeRecord bytes;
  encodeNode(node, bytes);
  const long put = io_.write(handle_, bytes.data(), NODE_SIZE, std::uint64_t{record} * NODE_SIZE);
  if (put != static_cast<long>(NODE_SIZE)) {
    dropPartialRecord();
    fail(ERROR_WRITE_SHORT);
  }
  ++position_;
}

void IndexFile::dropPartialRecord() {
  const long long length = io_.length(handle_);
  if (length > 0 && length % NODE_SIZE != 0) {
    (void)io_.truncate(handle_, static_cast<std::uint64_t>(length) / NODE_SIZE * NODE_SIZE);
  }
}

std::uint64_t IndexFile::lengthInBytes() const {
  requireOpen();
  const long long length = io_.length(handle_);
  if (length < 0) {
    fail(ERROR_READ_SHORT);
  }
  return static_cast<std::uint64_t>(length);
}

std::uint32_t IndexFile::size() const {
  return static_cast<std::uint32_t>(lengthInBytes() / NODE_SIZE);
}

bool IndexFile::isEmpty() const {
  return lengthInBytes() == 0;
}

bool IndexFile::holdsWholeRecords() const {
  return lengthInBytes() % NODE_SIZE == 0;
}

bool IndexFile::atEnd() const {
  return std::uint64_t{position_} * NODE_SIZE >= lengthInBytes();
}

bool IndexFile::truncate(std::uint32_t records) {
  return handle_ >= 0 && io_.truncate(handle_, std::uint64_t{records} * NODE_SIZE);
}

void IndexFile::sync() {
  requireOpen();
  if (!io_.sync(handle_)) {
    fail(ERROR_WRITE_SHORT);
  }
}

bool IndexFile::lockedByAnother() const {
  requireOpen();
  return io_.lockedElsewhere(handle_);
}

void IndexFile::close() {
  requireOpen();
  const bool synced = io_.sync(handle_);
  const bool closed = io_.close(handle_);
  handle_ = -1;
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
