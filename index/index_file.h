// IndexFile: the one open index file of a run, a file of 512-byte Node records
// addressed by record number.
//
// Every read and write goes to the file at once, one 512-byte transfer at the
// record's offset; nothing is buffered or cached. A failed operation throws
// RunError (see runtime/run_error.h) and leaves the position where it was;
// nothing written before it is undone.
#pragma once

#include <cstdint>
#include <string>

#include "index/file_io.h"
#include "index/node.h"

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
  const std::string& name() const { return name_; }

  // Opens the existing file of the bound name for reading and writing at
  // record 0; an open file is closed first, so this also rewinds. Returns 0,
  // or the error number of the failure, leaving the file closed.
  int tryOpen();
  // As tryOpen, but a failure throws RunError with its number.
  void open();

  // Creates the file of the bound name with length 0 (truncating an existing
  // one) and leaves it open at record 0. Returns 0 or the error number.
  int tryCreate();
  // As tryCreate, but a failure throws RunError with its number.
  void create();

  // Sets the position to record `record`; a position at or past the end is
  // allowed. Throws 103 when the file is not open.
  void seek(std::uint32_t record);

  // Reads the record at the position into `node` and advances the position.
  // Throws 100 when fewer than 512 bytes are there, 103 when not open.
  void readNode(Node& node);

  // Writes `node` at the position, replacing or appending a record, and
  // advances the position. Throws 101 when fewer than 512 bytes are stored.
  void writeNode(const Node& node);

  // Reads record `record` into `node`, as seek and readNode do: the position
  // is after it. Throws 100 when the record is not whole, 103 when not open.
  void readNodeAt(std::uint32_t record, Node& node);

  // Copies the 512 bytes of record `record` into `bytes`, undecoded, as
  // readNodeAt does. Throws 100 when the record is not whole, 103 when not open.
  void readRecordAt(std::uint32_t record, NodeRecord& bytes);

  // Writes `node` as record `record`, as seek and writeNode do: the position is
  // after it. Throws 101 when fewer than 512 bytes are stored, 103 when not open.
  void writeNodeAt(std::uint32_t record, const Node& node);

  // Returns the number of whole records (the length / 512, rounded down).
  std::uint32_t size() const;

  // True when the position is at or past the end of the file's bytes.
  bool atEnd() const;

  // Cuts the file back to `records` records. Returns false when that failed.
  bool truncate(std::uint32_t records);

  // Closes the file. Throws 103 when it is not open.
  void close();

  bool isOpen() const { return handle_ >= 0; }
  std::uint32_t position() const { return position_; }

 private:
  // Closes an open handle, then opens (or with `create`, creates) the bound
  // name at record 0. Returns 0 or the error number, leaving the file closed.
  int openHandle(bool create);
  void requireOpen() const;
  std::uint64_t lengthInBytes() const;

  FileIo& io_;
  std::string name_;
  int handle_ = -1;
  std::uint32_t position_ = 0;
};

}  // namespace patentes
