// The rollback journal: the file beside an index that makes each commit of a
// transaction all or nothing (index/transaction.h; the safety argument and
// the rules of where each transaction's segments go are in docs/format.md).
//
// The journal of index P is the file P-diario. It is created by the first
// commit or spill that needs it and kept between runs. Its layout, all
// numbers little-endian, in 512-byte sectors:
//
//   sector 0: the header, of which the first 32 bytes are used, written in
//   one piece that never reaches past them (a file-size limit stops writes
//   by their offset, not only by growth):
//     0   8  JOURNAL_MAGIC
//     8   4  state: JOURNAL_DONE, JOURNAL_HOT, or JOURNAL_MUST_ROLL_BACK after
//               an undo failed
//     12  4  salt: the transaction's own number, in every sector of its segments
//     16  4  the index's record count when the transaction began
//     20  4  the sector where the transaction's first segment begins
//     24  8  checksum of bytes 0 to 23
//   A journal of the layout before this one has a header of 32 zero bytes
//   when it is done, LEGACY_JOURNAL_MAGIC otherwise.
//
//   from the header's first segment on: segments, one after another, each a
//   whole number of sectors, and each written and synced before any index
//   record that it covers is written. Every sector of a segment ends in a
//   frame of its own:
//     496 4  the salt
//     500 4  the sector's number in the journal, with SECTOR_HEAD set on a
//               segment's first sector
//     504 8  checksum of bytes 0 to 503
//   A segment's first sector holds its head, in bytes 0 to 23:
//     0   4  SEGMENT_MAGIC
//     4   4  kind: SEGMENT_SPILL (records written before the commit) or
//               SEGMENT_COMMIT (the commit itself; always the last)
//     8   4  originals: entries of 4 + 512 bytes, a record number and that
//               record's content when the transaction began
//     12  4  sums: entries of 4 + 8 bytes, a record number and the checksum of
//               the content this segment's writes leave in it
//     16  4  the index's record count once this segment's writes are made
//     20  4  the segment's sectors, its first included
//   and the sectors after it carry the originals, then the sums, 496 bytes
//   of them in each sector (an entry may run on into the next), the last
//   padded with zeros.
//
// Every checksum is XXH3-64 (XXH3_64bits_withSeed of the xxHash library) with
// a seed of its own for each kind of bytes: 0x243f6a8885a308d3 for the
// header, 0x13198a2e03707344 for a sector, 0x6a09e667f3bcc908 for a record.
//
// A sector belongs to this transaction when its frame carries the salt. A
// segment is whole when every sector of it belongs and checks; one with a
// sector that does not belong was not synced whole (torn) and ends the
// journal; a sector that belongs and does not check is damage, and so is a
// whole segment that follows a torn one: readJournal then throws 153.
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
inline constexpr std::size_t JOURNAL_SECTOR = 512;
inline constexpr std::size_t JOURNAL_HEADER_SIZE = JOURNAL_SECTOR;   // segments come after it
inline constexpr std::size_t JOURNAL_HEADER_USED = 32;               // what a header write covers
inline constexpr std::uint64_t JOURNAL_MAGIC = 0x32524149'444e5450;  // "PTNDIAR2"
inline constexpr std::uint64_t LEGACY_JOURNAL_MAGIC = 0x31524149'444e5450;  // "PTNDIAR1"
inline constexpr std::uint32_t SEGMENT_MAGIC = 0x4d474553;                  // "SEGM"
inline constexpr std::size_t SECTOR_PAYLOAD = 496;
inline constexpr std::uint32_t SECTOR_HEAD = 0x80000000u;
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

// The longest name of a file in a folder (NAME_MAX), and how much of a long
// index name its journal's name keeps.
inline constexpr std::size_t JOURNAL_NAME_MAX = 255;
inline constexpr std::size_t JOURNAL_NAME_KEPT = 224;

// Returns the name of the journal of the index named `indexPath` (its links
// resolved: see FileIo::resolvedPath): the index's name and JOURNAL_SUFFIX;
// when that would pass JOURNAL_NAME_MAX, the index's name cut to its first
// JOURNAL_NAME_KEPT bytes (back to a UTF-8 character's start), "-", the 16
// hex digits of the XXH3-64 of the whole name, and JOURNAL_SUFFIX.
std::string journalPathFor(const std::string& indexPath);

// Returns the checksum of a record's 512 bytes.
std::uint64_t recordSum(const NodeRecord& bytes);

// A journal's header.
struct JournalHeader {
  JournalState state = JOURNAL_HOT;
  std::uint32_t salt = 0;
  std::uint32_t startRecords = 0;
  std::uint32_t firstSector = 1;  // where the first segment begins; 0 in a header of zeros
};

using JournalHeaderBytes = std::array<std::uint8_t, JOURNAL_HEADER_USED>;

// Encodes `header` into its bytes.
void encodeJournalHeader(const JournalHeader& header, JournalHeaderBytes& bytes);

// What the first bytes of a journal say.
enum class HeaderKind : std::uint8_t {
  DONE,     // a header of this layout marked done, 32 zero bytes, or a journal shorter
  HOT,      // a header of this layout, not done, with a valid checksum
  LEGACY,   // a header of the layout before, not done: its commit is unfinished
  FOREIGN,  // anything else: no journal that this program wrote
};

// Decodes the first `size` bytes of a journal (at most JOURNAL_HEADER_USED
// count; fewer at its end) into `header`, which is set for DONE of this
// layout and for HOT.
HeaderKind decodeJournalHeader(const std::uint8_t* bytes, std::size_t size, JournalHeader& header);

// Reads and decodes the header of the journal open as `handle` (a journal
// shorter than its header is read as far as it goes). Returns nothing when
// the read fails.
std::optional<HeaderKind> readJournalHeader(FileIo& io, int handle, JournalHeader& header);

// True when the journal `handle`, whose header is 32 zero bytes, is one that
// this program can have left: at most one sector, all zeros (a creation cut
// short), or a done journal of the layout before (a sector of zeros, then
// the end of the file or a segment of that layout). Throws 100 when a read
// fails.
bool isZeroJournal(FileIo& io, int handle);

// The sectors that a segment of `originals` and `sums` entries takes.
std::uint32_t segmentSectors(std::uint64_t originals, std::uint64_t sums);

// Writes one segment at sector `sector` of the journal: its entries as they
// are added, sector by sector through a buffer of bounded size, then its
// first sector. Nothing is synced. Every write failure throws RunError 101.
class SegmentWriter {
 public:
  // Requires: `handle` is the journal, open for writing.
  SegmentWriter(FileIo& io, int handle, std::uint32_t sector, std::uint32_t salt, SegmentKind kind);
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Adds record `record`'s original content. Requires: no sum added yet.
  void addOriginal(std::uint32_t record, const NodeRecord& bytes);
  // Adds the checksum of the content that record `record` is to hold.
  void addSum(std::uint32_t record, std::uint64_t sum);
  // Writes what is left and the segment's first sector, with `records` as
  // the index's record count after its writes. Returns the sector just past
  // the segment.
  std::uint32_t finish(std::uint32_t records);

 private:
  void put(const std::uint8_t* data, std::size_t size);
  void closeSector();
  void flush();

  FileIo& io_;
  int handle_;
  std::uint32_t first_;
  std::uint32_t next_;  // the sector that the buffer's first sector goes to
  std::uint32_t salt_;
  SegmentKind kind_;
  std::uint32_t originals_ = 0;
  std::uint32_t sums_ = 0;
  std::uint32_t sectors_ = 1;  // closed so far, the first included
  std::size_t fill_ = 0;       // payload bytes in the open sector
  std::vector<std::uint8_t> buffer_;
};

// One entry of a segment as read back.
struct JournalOriginal {
  std::uint32_t record;
  std::uint32_t segment;  // the sector where its segment begins
  std::uint64_t at;       // where its 512 bytes begin in the segment's payload
  std::uint64_t sum;      // their checksum
};
struct JournalSum {
  std::uint32_t record;
  std::uint64_t sum;
};

// What the whole segments of a hot journal hold, in the order written.
struct JournalContents {
  JournalHeader header;
  std::vector<JournalOriginal> originals;  // each record below the start at most once
  std::vector<JournalSum> spillSums;       // of the spill segments
  bool committed = false;                  // a whole commit segment is there
  std::vector<JournalSum> commitSums;      // of the commit segment
  std::uint32_t commitRecords = 0;         // the record count the commit leaves
  std::uint32_t segments = 0;              // whole segments read
  std::uint32_t endSector = 0;             // the sector past the last whole segment
};

// Reads the segments of the journal `handle` whose header is `header` (of
// this layout; from memory, or as decoded) up to the first that is not
// whole. Throws RunError 153 when the journal is damaged (see above), 100
// when a read fails.
JournalContents readJournal(FileIo& io, int handle, const JournalHeader& header);

// Reads `original`'s 512 bytes back from the journal into `bytes`. Throws
// RunError 100 when the read fails or they no longer match their checksum.
void readOriginal(FileIo& io, int handle, const JournalOriginal& original, NodeRecord& bytes);

}  // namespace patentes
