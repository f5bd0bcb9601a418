/*
 * Encodes, writes and reads back a rollback journal: a checksummed header followed by checksummed
 * segments of entries. On the way out, SegmentWriter streams entries through a buffer behind room
 * left for the segment header, and finish fills that room last. On the way back, readJournal takes
 * a header already decoded as HOT and walks the segments until one is not whole or a commit has
 * been read. Both directions share one running checksum, started from the salt and the kind, so
 * entries must be folded in the same order on each side. Nothing here syncs.
 */
#include "index/journal.h"

#include <algorithm>
#include <unordered_set>

#include "runtime/run_error.h"

namespace patentes {

namespace {

constexpr std::size_t STATE_OFFSET = 8;
constexpr std::size_t SALT_OFFSET = 12;
constexpr std::size_t START_OFFSET = 16;
constexpr std::size_t HEADER_SUM_OFFSET = 20;
constexpr std::size_t HEADER_FIELDS = HEADER_SUM_OFFSET;
// The checksum takes bytes 20 to 27, which must fit in the 32 bytes that a header write covers.
static_assert(HEADER_SUM_OFFSET + 8 <= JOURNAL_HEADER_USED);

constexpr std::size_t KIND_OFFSET = 4;
constexpr std::size_t ORIGINALS_OFFSET = 8;
constexpr std::size_t SUMS_OFFSET = 12;
constexpr std::size_t RECORDS_OFFSET = 16;
constexpr std::size_t SEGMENT_SUM_OFFSET = 24;
static_assert(SEGMENT_SUM_OFFSET + 8 == SEGMENT_HEADER_SIZE);

// The segment writer's buffer: a multiple of both entry sizes is not needed,
// entries are split across flushes.
constexpr std::size_t WRITE_BUFFER = 64 * 1024;

// Built from single bytes, so the result depends on neither the host's byte order nor the
// alignment of `p`. Widening before the shift keeps a high top byte out of a signed int's sign
// bit.
std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint64_t load64(const std::uint8_t* p) {
  return std::uint64_t{load32(p)} | std::uint64_t{load32(p + 4)} << 32;
}

void store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

void store64(std::uint8_t* p, std::uint64_t v) {
  store32(p, static_cast<std::uint32_t>(v));
  store32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// A 64-bit mixing step (the finaliser of splitmix64): every input bit
// reaches every output bit.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  std::uint64_t z = h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Folds whole 8-byte words, then the tail byte by byte: the 20 bytes of header fields make two
// words and four single bytes, a 512-byte record 64 words. The length goes in last.
std::uint64_t sumOfBytes(const std::uint8_t* bytes, std::size_t size, std::uint64_t seed) {
  std::uint64_t h = seed;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    h = (h ^ load64(bytes + i)) * 0x100000001b3ULL;
    // A multiplication carries changes only towards higher bits; this shift brings them back down
    // before the next word.
    h ^= h >> 29;
  }
  for (; i < size; ++i) {
    h = (h ^ bytes[i]) * 0x100000001b3ULL;
  }
  return mix(h, size);
}

// Returns false when the journal ends before `size` bytes; throws 100 when
// the read fails.
bool readExactly(FileIo& io, int handle, std::uint8_t* data, std::size_t size,
                 std::uint64_t offset) {
  const long got = io.read(handle, data, size, offset);
  if (got < 0) {
    fail(ERROR_READ_SHORT);
  }
  // A short count means the journal ended here, which callers treat as a segment that is not
  // whole, not as an error.
  return got == static_cast<long>(size);
}

}  // namespace

std::string journalPathFor(const std::string& indexPath) {
  return indexPath + std::string(JOURNAL_SUFFIX);
}

std::uint64_t recordSum(const NodeRecord& bytes) {
  return sumOfBytes(bytes.data(), bytes.size(), 0x6a09e667f3bcc908ULL);
}

void encodeJournalHeader(const JournalHeader& header, JournalHeaderBytes& bytes) {
  bytes.fill(0);
  store64(bytes.data(), JOURNAL_MAGIC);
  store32(bytes.data() + STATE_OFFSET, header.state);
  store32(bytes.data() + SALT_OFFSET, header.salt);
  store32(bytes.data() + START_OFFSET, header.startRecords);
  // Must follow the other stores, since it sums the bytes they wrote.
  store64(bytes.data() + HEADER_SUM_OFFSET, sumOfBytes(bytes.data(), HEADER_FIELDS, 0));
}

HeaderKind decodeJournalHeader(const std::uint8_t* bytes, std::size_t size, JournalHeader& header) {
  size = std::min(size, JOURNAL_HEADER_USED);
  // An empty journal has size 0, and all_of over no bytes is true, so it counts as DONE.
  if (std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; })) {
    return HeaderKind::DONE;
  }
  // The size test comes first: the loads after it need all 32 bytes.
  if (size < JOURNAL_HEADER_USED || load64(bytes) != JOURNAL_MAGIC ||
      load64(bytes + HEADER_SUM_OFFSET) != sumOfBytes(bytes, HEADER_FIELDS, 0)) {
    return HeaderKind::FOREIGN;
  }
  const std::uint32_t state = load32(bytes + STATE_OFFSET);
  const std::uint32_t start = load32(bytes + START_OFFSET);
  if ((state != JOURNAL_HOT && state != JOURNAL_MUST_ROLL_BACK) || start > MAX_RECORDS) {
    return HeaderKind::FOREIGN;
  }
  header.state = static_cast<JournalState>(state);
  header.salt = load32(bytes + SALT_OFFSET);
  header.startRecords = start;
  // HOT covers JOURNAL_MUST_ROLL_BACK too; the caller tells the two apart by header.state.
  return HeaderKind::HOT;
}

std::optional<HeaderKind> readJournalHeader(FileIo& io, int handle, JournalHeader& header) {
  JournalHeaderBytes bytes{};
  const long got = io.read(handle, bytes.data(), bytes.size(), 0);
  if (got < 0) {
    return std::nullopt;
  }
  return decodeJournalHeader(bytes.data(), static_cast<std::size_t>(got), header);
}

SegmentWriter::SegmentWriter(FileIo& io, int handle, std::uint64_t offset, std::uint32_t salt,
                             SegmentKind kind)
    : io_(io),
      handle_(handle),
      start_(offset),
      next_(offset + SEGMENT_HEADER_SIZE),
      kind_(kind),
      checksum_(mix(salt, kind)) {
  buffer_.reserve(WRITE_BUFFER);
}

// Each pass has room for at least one byte, because a full buffer is flushed at once. After 127
// originals of 516 bytes the buffer holds 65532 bytes; the next record number fills the last 4 and
// its content starts an empty buffer.
void SegmentWriter::put(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, WRITE_BUFFER - buffer_.size());
    buffer_.insert(buffer_.end(), data, data + n);
    data += n;
    size -= n;
    if (buffer_.size() == WRITE_BUFFER) {
      flush();
    }
  }
}

void SegmentWriter::flush() {
  if (buffer_.empty()) {
    return;
  }
  // A partial write counts as a failure too. next_ and the buffer move on only after a complete
  // write.
  if (io_.write(handle_, buffer_.data(), buffer_.size(), next_) !=
      static_cast<long>(buffer_.size())) {
    fail(ERROR_WRITE_SHORT);
  }
  next_ += buffer_.size();
  buffer_.clear();
}

void SegmentWriter::addOriginal(std::uint32_t record, const NodeRecord& bytes) {
  std::uint8_t number[4];
  store32(number, record);
  put(number, sizeof number);
  put(bytes.data(), bytes.size());
  // readSegment repeats this folding, number first and then the content's sum; a change here must
  // be made there as well.
  checksum_ = mix(mix(checksum_, record), recordSum(bytes));
  ++originals_;
}

void SegmentWriter::addSum(std::uint32_t record, std::uint64_t sum) {
  std::uint8_t entry[SUM_ENTRY_SIZE];
  store32(entry, record);
  store64(entry + 4, sum);
  put(entry, sizeof entry);
  checksum_ = mix(mix(checksum_, record), sum);
  ++sums_;
}

// The counts and the checksum are known only once all entries are in, so the header is written
// last, at start_. A segment at offset 512 with 2 originals and 3 sums ends at 512 + 32 + 1032 +
// 36 = 1612.
std::uint64_t SegmentWriter::finish(std::uint32_t records) {
  // Has to come before the return, as next_ is the segment's end only when the buffer is empty.
  flush();
  std::uint8_t head[SEGMENT_HEADER_SIZE] = {};
  store32(head, SEGMENT_MAGIC);
  store32(head + KIND_OFFSET, kind_);
  store32(head + ORIGINALS_OFFSET, originals_);
  store32(head + SUMS_OFFSET, sums_);
  store32(head + RECORDS_OFFSET, records);
  const std::uint64_t sum = mix(mix(checksum_, sumOfBytes(head, SEGMENT_SUM_OFFSET, 0)), records);
  store64(head + SEGMENT_SUM_OFFSET, sum);
  if (io_.write(handle_, head, sizeof head, start_) != static_cast<long>(sizeof head)) {
    fail(ERROR_WRITE_SHORT);
  }
  return next_;
}

namespace {

// Reads the segment at `offset` into `contents` when it is whole. Returns the
// offset past it, or nothing when it is not whole (or not there).
std::optional<std::uint64_t> readSegment(FileIo& io, int handle, std::uint64_t offset,
                                         JournalContents& contents,
                                         std::unordered_set<std::uint32_t>& seen) {
  // Entries are gathered in local vectors and reach `contents` only after the checksum holds, so a
  // segment that is not whole leaves `contents` and `seen` untouched.
  std::uint8_t head[SEGMENT_HEADER_SIZE];
  if (!readExactly(io, handle, head, sizeof head, offset) || load32(head) != SEGMENT_MAGIC) {
    return std::nullopt;
  }
  const std::uint32_t kind = load32(head + KIND_OFFSET);
  const std::uint32_t originals = load32(head + ORIGINALS_OFFSET);
  const std::uint32_t sums = load32(head + SUMS_OFFSET);
  const std::uint32_t records = load32(head + RECORDS_OFFSET);
  // The counts are not yet covered by a verified checksum, so these limits bound the loops below.
  if ((kind != SEGMENT_SPILL && kind != SEGMENT_COMMIT) || originals > MAX_RECORDS ||
      sums > 2 * MAX_RECORDS || records > MAX_RECORDS) {
    return std::nullopt;
  }
  std::uint64_t checksum = mix(contents.header.salt, kind);
  std::uint64_t at = offset + SEGMENT_HEADER_SIZE;
  std::vector<JournalOriginal> readOriginals;
  for (std::uint32_t i = 0; i < originals; ++i, at += ORIGINAL_ENTRY_SIZE) {
    std::uint8_t number[4];
    NodeRecord bytes;
    if (!readExactly(io, handle, number, sizeof number, at) ||
        !readExactly(io, handle, bytes.data(), bytes.size(), at + 4)) {
      return std::nullopt;
    }
    const std::uint32_t record = load32(number);
    const std::uint64_t sum = recordSum(bytes);
    checksum = mix(mix(checksum, record), sum);
    // Keeps only where the content lies, past the 4-byte record number, so memory does not grow by
    // 512 bytes per original.
    readOriginals.push_back({record, at + 4, sum});
  }
  std::vector<JournalSum> readSums;
  for (std::uint32_t i = 0; i < sums; ++i, at += SUM_ENTRY_SIZE) {
    std::uint8_t entry[SUM_ENTRY_SIZE];
    if (!readExactly(io, handle, entry, sizeof entry, at)) {
      return std::nullopt;
    }
    readSums.push_back({load32(entry), load64(entry + 4)});
    checksum = mix(mix(checksum, readSums.back().record), readSums.back().sum);
  }
  if (mix(mix(checksum, sumOfBytes(head, SEGMENT_SUM_OFFSET, 0)), records) !=
      load64(head + SEGMENT_SUM_OFFSET)) {
    return std::nullopt;
  }
  for (const JournalOriginal& original : readOriginals) {
    // Records at or past startRecords did not exist when the transaction began and have no
    // original to restore. For the others the first entry wins: with startRecords 10, record 12 is
    // dropped, and a second entry for record 3 is ignored.
    if (original.record < contents.header.startRecords && seen.insert(original.record).second) {
      contents.originals.push_back(original);
    }
  }
  if (kind == SEGMENT_COMMIT) {
    contents.committed = true;
    contents.commitSums = std::move(readSums);
    contents.commitRecords = records;
  } else {
    // Spill sums pile up across segments in the order written, so a record spilled twice appears
    // twice, its latest sum last.
    contents.spillSums.insert(contents.spillSums.end(), readSums.begin(), readSums.end());
  }
  ++contents.segments;
  return at;
}

}  // namespace

JournalContents readJournal(FileIo& io, int handle, const JournalHeader& header) {
  JournalContents contents;
  contents.header = header;
  std::unordered_set<std::uint32_t> seen;
  // Segments start after the whole 512-byte block, not after the 32 bytes that the header uses.
  std::uint64_t offset = JOURNAL_HEADER_SIZE;
  // Nothing follows a commit segment: it is the transaction's last.
  while (!contents.committed) {
    // With no whole segment at all, the result has `segments` 0 and `committed` false.
    const std::optional<std::uint64_t> next = readSegment(io, handle, offset, contents, seen);
    if (!next) {
      break;
    }
    offset = *next;
  }
  return contents;
}

}  // namespace patentes
