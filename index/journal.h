// The rollback journal: the file beside an index that makes each commit of a
// transaction all or nothing (index/transaction.h; the safety argument is in
// docs/format.md).
//
// The journal of index P is the file P-diario. It is kept between runs, so
// that only its first creation costs a sync of its folder. Its layout, all
// numbers little-endian:
//
//   offset 0, 512 bytes: the header's block, of which the header takes the
//   first 32 bytes, written in one piece that never reaches past them (a
//   file-size limit stops writes by their offset, not only by growth). All
//   zeros: the journal is done, the index holds its last commit. Otherwise:
//     0   8  JOURNAL_MAGIC
//     8   4  state: JOURNAL_HOT, or JOURNAL_MUST_ROLL_BACK after an undo failed
//     12  4  salt: this transaction's own number, in every segment's checksum
//     16  4  the index's record count when the transaction began
//     20  8  checksum of bytes 0 to 19
//   offset 512 on: segments, one after another. A segment is written whole
//   and synced before any index record that it covers is written:
//     0   4  SEGMENT_MAGIC
//     4   4  kind: SEGMENT_SPILL (records written before the commit) or
//               SEGMENT_COMMIT (the commit itself; always the last)
//     8   4  originals: entries of 4 + 512 bytes, a record number and that
//               record's content when the transaction began
//     12  4  sums: entries of 4 + 8 bytes, a record number and the checksum of
//               the content this segment's writes leave in it
//     16  4  the index's record count once this segment's writes are made
//     20  4  zero
//     24  8  checksum of the salt, bytes 0 to 23, and every entry
//     32     the originals, then the sums
//
// A segment whose checksum does not hold was never synced whole (a torn
// write, or an older transaction's bytes): nothing after it counts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_io.h"
#include "index/node.h"

namespace patentes {

inline constexpr std::string_view JOURNAL_SUFFIX = "-diario";
inline constexpr std::size_t JOURNAL_HEADER_SIZE = 512;  // the block; segments follow it
inline constexpr std::size_t JOURNAL_HEADER_USED = 32;   // what a header write covers
inline constexpr std::uint64_t JOURNAL_MAGIC = 0x31524149'444e5450;  // "PTNDIAR1"
inline constexpr std::uint32_t SEGMENT_MAGIC = 0x4d474553;           // "SEGM"
inline constexpr std::size_t SEGMENT_HEADER_SIZE = 32;
inline constexpr std::size_t ORIGINAL_ENTRY_SIZE = 4 + NODE_SIZE;
inline constexpr std::size_t SUM_ENTRY_SIZE = 4 + 8;

enum JournalState : std::uint32_t {
  JOURNAL_DONE = 0,
  JOURNAL_HOT = 1,
  JOURNAL_MUST_ROLL_BACK = 2,
};

enum SegmentKind : std::uint32_t {
  SEGMENT_SPILL = 1,
  SEGMENT_COMMIT = 2,
};

// Returns the name of the journal of the index named `indexPath`.
std::string journalPathFor(const std::string& indexPath);

// Returns the checksum of a record's 512 bytes.
std::uint64_t recordSum(const NodeRecord& bytes);

// The header of a journal that is not done.
struct JournalHeader {
  JournalState state = JOURNAL_HOT;
  std::uint32_t salt = 0;
  std::uint32_t startRecords = 0;
};

using JournalHeaderBytes = std::array<std::uint8_t, JOURNAL_HEADER_USED>;

// Encodes `header` (state HOT or MUST_ROLL_BACK) into its bytes.
void encodeJournalHeader(const JournalHeader& header, JournalHeaderBytes& bytes);

// What the first 512 bytes of a journal say.
enum class HeaderKind : std::uint8_t {
  DONE,     // all zeros, or a journal shorter than its header
  HOT,      // a header of this program's, with a valid checksum
  FOREIGN,  // anything else: no journal that this program wrote
};

// Decodes the first `size` bytes of a journal (at most JOURNAL_HEADER_USED
// count; fewer at its end) into `header`, which is set only for HOT.
HeaderKind decodeJournalHeader(const std::uint8_t* bytes, std::size_t size, JournalHeader& header);

// Reads and decodes the header of the journal open as `handle` (a journal
// shorter than its header is read as far as it goes). Returns nothing when
// the read fails.
std::optional<HeaderKind> readJournalHeader(FileIo& io, int handle, JournalHeader& header);

// Writes one segment at a given offset of the journal: its entries as they
// are added, through a buffer of bounded size, then its header. Nothing is
// synced. Every write failure throws RunError 101.
class SegmentWriter {
 public:
  // Requires: `handle` is the journal, open for writing.
  SegmentWriter(FileIo& io, int handle, std::uint64_t offset, std::uint32_t salt, SegmentKind kind);
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Adds record `record`'s original content. Requires: no sum added yet.
  void addOriginal(std::uint32_t record, const NodeRecord& bytes);
  // Adds the checksum of the content that record `record` is to hold.
  void addSum(std::uint32_t record, std::uint64_t sum);
  // Writes what is left and the segment's header, with `records` as the
  // index's record count after its writes. Returns the offset just past it.
  std::uint64_t finish(std::uint32_t records);

 private:
  void put(const std::uint8_t* data, std::size_t size);
  void flush();

  FileIo& io_;
  int handle_;
  std::uint64_t start_;
  std::uint64_t next_;  // where the buffer's first byte goes
  SegmentKind kind_;
  std::uint32_t originals_ = 0;
  std::uint32_t sums_ = 0;
  std::uint64_t checksum_;
  std::vector<std::uint8_t> buffer_;
};

// One entry of a segment as read back.
struct JournalOriginal {
  std::uint32_t record;
  std::uint64_t offset;  // where its 512 bytes lie in the journal
  std::uint64_t sum;     // their checksum
};
struct JournalSum {
  std::uint32_t record;
  std::uint64_t sum;
};

// What the whole segments of a hot journal hold, in the order written.
struct JournalContents {
  JournalHeader header;
  std::vector<JournalOriginal> originals;  // each record at most once
  std::vector<JournalSum> spillSums;       // of the spill segments
  bool committed = false;                  // a whole commit segment is there
  std::vector<JournalSum> commitSums;      // of the commit segment
  std::uint32_t commitRecords = 0;         // the record count the commit leaves
  std::uint32_t segments = 0;              // whole segments read
};

// Reads the segments of the hot journal `handle`, whose header is `header`,
// up to the first that is not whole. Throws RunError 100 when a read fails.
JournalContents readJournal(FileIo& io, int handle, const JournalHeader& header);

}  // namespace patentes
