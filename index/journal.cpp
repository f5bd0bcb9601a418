#include "index/journal.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include <xxhash.h>

#include "runtime/run_error.h"

namespace patentes {

namespace {

constexpr std::size_t STATE_OFFSET = 8;
constexpr std::size_t SALT_OFFSET = 12;
constexpr std::size_t START_OFFSET = 16;
constexpr std::size_t FIRST_SECTOR_OFFSET = 20;
constexpr std::size_t HEADER_SUM_OFFSET = 24;
constexpr std::size_t HEADER_FIELDS = HEADER_SUM_OFFSET;
static_assert(HEADER_SUM_OFFSET + 8 == JOURNAL_HEADER_USED);

// A segment's head, in its first sector.
constexpr std::size_t KIND_OFFSET = 4;
constexpr std::size_t ORIGINALS_OFFSET = 8;
constexpr std::size_t SUMS_OFFSET = 12;
constexpr std::size_t RECORDS_OFFSET = 16;
constexpr std::size_t SECTORS_OFFSET = 20;
static_assert(SECTORS_OFFSET + 4 <= SECTOR_PAYLOAD);

// Every sector's frame.
constexpr std::size_t FRAME_SALT_OFFSET = SECTOR_PAYLOAD;
constexpr std::size_t FRAME_NUMBER_OFFSET = FRAME_SALT_OFFSET + 4;
constexpr std::size_t FRAME_SUM_OFFSET = FRAME_NUMBER_OFFSET + 4;
static_assert(FRAME_SUM_OFFSET + 8 == JOURNAL_SECTOR);

// The seeds of the checksums, one for each kind of bytes summed.
constexpr std::uint64_t HEADER_SEED = 0x243f6a8885a308d3ULL;
constexpr std::uint64_t SECTOR_SEED = 0x13198a2e03707344ULL;
constexpr std::uint64_t RECORD_SEED = 0x6a09e667f3bcc908ULL;

// The segment writer's buffer, in whole sectors.
constexpr std::size_t WRITE_BUFFER = 128 * JOURNAL_SECTOR;
static_assert(WRITE_BUFFER % JOURNAL_SECTOR == 0);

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

// The one checksum of the journal: XXH3-64 of `size` bytes under `seed`.
std::uint64_t checksumOf(const std::uint8_t* bytes, std::size_t size, std::uint64_t seed) {
  return XXH3_64bits_withSeed(bytes, size, seed);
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
  const std::size_t slash = indexPath.find_last_of('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(indexPath).substr(nameAt);
  if (name.size() + JOURNAL_SUFFIX.size() <= JOURNAL_NAME_MAX) {
    return indexPath + std::string(JOURNAL_SUFFIX);
  }
  // Too long a name: its first bytes, cut back to a character's start, and
  // the hash of the whole name, so that two such names keep two journals.
  std::size_t keep = JOURNAL_NAME_KEPT;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(XXH3_64bits(name.data(), name.size())));
  return indexPath.substr(0, nameAt) + std::string(name.substr(0, keep)) + "-" + hash +
         std::string(JOURNAL_SUFFIX);
}

std::uint64_t recordSum(const NodeRecord& bytes) {
  return checksumOf(bytes.data(), bytes.size(), RECORD_SEED);
}

void encodeJournalHeader(const JournalHeader& header, JournalHeaderBytes& bytes) {
  bytes.fill(0);
  store64(bytes.data(), JOURNAL_MAGIC);
  store32(bytes.data() + STATE_OFFSET, header.state);
  store32(bytes.data() + SALT_OFFSET, header.salt);
  store32(bytes.data() + START_OFFSET, header.startRecords);
  store32(bytes.data() + FIRST_SECTOR_OFFSET, header.firstSector);
  store64(bytes.data() + HEADER_SUM_OFFSET, checksumOf(bytes.data(), HEADER_FIELDS, HEADER_SEED));
}

HeaderKind decodeJournalHeader(const std::uint8_t* bytes, std::size_t size, JournalHeader& header) {
  size = std::min(size, JOURNAL_HEADER_USED);
  if (std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; })) {
    header = {JOURNAL_DONE, 0, 0, 0};
    return HeaderKind::DONE;
  }
  if (size >= 8 && load64(bytes) == LEGACY_JOURNAL_MAGIC) {
    return HeaderKind::LEGACY;
  }
  if (size < JOURNAL_HEADER_USED || load64(bytes) != JOURNAL_MAGIC ||
      load64(bytes + HEADER_SUM_OFFSET) != checksumOf(bytes, HEADER_FIELDS, HEADER_SEED)) {
    return HeaderKind::FOREIGN;
  }
  const std::uint32_t state = load32(bytes + STATE_OFFSET);
  const std::uint32_t start = load32(bytes + START_OFFSET);
  const std::uint32_t first = load32(bytes + FIRST_SECTOR_OFFSET);
  if (state > JOURNAL_MUST_ROLL_BACK || start > MAX_RECORDS || first == 0 ||
      (first & SECTOR_HEAD) != 0) {
    return HeaderKind::FOREIGN;
  }
  header.state = static_cast<JournalState>(state);
  header.salt = load32(bytes + SALT_OFFSET);
  header.startRecords = start;
  header.firstSector = first;
  return state == JOURNAL_DONE ? HeaderKind::DONE : HeaderKind::HOT;
}

std::optional<HeaderKind> readJournalHeader(FileIo& io, int handle, JournalHeader& header) {
  JournalHeaderBytes bytes{};
  const long got = io.read(handle, bytes.data(), bytes.size(), 0);
  if (got < 0) {
    return std::nullopt;
  }
  return decodeJournalHeader(bytes.data(), static_cast<std::size_t>(got), header);
}

namespace {

// True when `sector`, the journal's sector number `number`, is all zeros or
// carries a frame that checks, of whatever salt.
bool zeroOrFramed(const std::uint8_t* sector, std::uint32_t number);

}  // namespace

bool isZeroJournal(FileIo& io, int handle) {
  std::vector<std::uint8_t> bytes(WRITE_BUFFER);
  const long got = io.read(handle, bytes.data(), JOURNAL_SECTOR + 4, 0);
  if (got < 0) {
    fail(ERROR_READ_SHORT);
  }
  const auto size = static_cast<std::size_t>(got);
  if (!std::all_of(bytes.begin(), bytes.begin() + static_cast<long>(std::min(size, JOURNAL_SECTOR)),
                   [](std::uint8_t b) { return b == 0; })) {
    return false;
  }
  if (size <= JOURNAL_SECTOR ||
      (size == JOURNAL_SECTOR + 4 && load32(bytes.data() + JOURNAL_SECTOR) == SEGMENT_MAGIC)) {
    return true;  // a creation cut short, or a done journal of the layout before
  }
  // A first transaction's sectors that reached the disk before its header:
  // every sector after the header is zeros or framed.
  for (std::uint32_t sector = 1;;) {
    const long read =
        io.read(handle, bytes.data(), bytes.size(), std::uint64_t{sector} * JOURNAL_SECTOR);
    if (read < 0) {
      fail(ERROR_READ_SHORT);
    }
    const auto sectors =
        static_cast<std::uint32_t>(static_cast<std::size_t>(read) / JOURNAL_SECTOR);
    for (std::uint32_t i = 0; i < sectors; ++i) {
      if (!zeroOrFramed(bytes.data() + std::size_t{i} * JOURNAL_SECTOR, sector + i)) {
        return false;
      }
    }
    if (static_cast<std::size_t>(read) < bytes.size()) {
      return true;  // a part of a sector at the end is a write cut short
    }
    sector += sectors;
  }
}

std::uint32_t segmentSectors(std::uint64_t originals, std::uint64_t sums) {
  const std::uint64_t payload = originals * ORIGINAL_ENTRY_SIZE + sums * SUM_ENTRY_SIZE;
  return static_cast<std::uint32_t>(1 + (payload + SECTOR_PAYLOAD - 1) / SECTOR_PAYLOAD);
}

namespace {

// Gives `sector` its frame: the salt, its number, its checksum.
void frameSector(std::uint8_t* sector, std::uint32_t salt, std::uint32_t number) {
  store32(sector + FRAME_SALT_OFFSET, salt);
  store32(sector + FRAME_NUMBER_OFFSET, number);
  store64(sector + FRAME_SUM_OFFSET, checksumOf(sector, FRAME_SUM_OFFSET, SECTOR_SEED));
}

// What a sector's frame says of it under one transaction's salt.
enum class SectorFrame : std::uint8_t {
  OTHER,    // it does not carry the salt: no sector of this transaction's
  DAMAGED,  // it carries the salt, but its checksum or its number does not hold
  HEAD,     // a sound first sector of a segment
  BODY,     // a sound sector after a segment's first
};

SectorFrame frameOf(const std::uint8_t* sector, std::uint32_t salt, std::uint32_t number) {
  if (load32(sector + FRAME_SALT_OFFSET) != salt) {
    return SectorFrame::OTHER;
  }
  const std::uint32_t said = load32(sector + FRAME_NUMBER_OFFSET);
  if (load64(sector + FRAME_SUM_OFFSET) != checksumOf(sector, FRAME_SUM_OFFSET, SECTOR_SEED) ||
      (said & ~SECTOR_HEAD) != number) {
    return SectorFrame::DAMAGED;
  }
  return (said & SECTOR_HEAD) != 0 ? SectorFrame::HEAD : SectorFrame::BODY;
}

std::uint64_t offsetOf(std::uint32_t sector) {
  return std::uint64_t{sector} * JOURNAL_SECTOR;
}

bool zeroOrFramed(const std::uint8_t* sector, std::uint32_t number) {
  return std::all_of(sector, sector + JOURNAL_SECTOR, [](std::uint8_t b) { return b == 0; }) ||
         frameOf(sector, load32(sector + FRAME_SALT_OFFSET), number) != SectorFrame::DAMAGED;
}

// Reads up to `count` sectors from sector `first` into `data`. Returns how
// many whole sectors the journal held there; throws 100 when the read fails.
std::uint32_t readSectors(FileIo& io, int handle, std::uint32_t first, std::uint32_t count,
                          std::uint8_t* data) {
  const long got = io.read(handle, data, std::size_t{count} * JOURNAL_SECTOR, offsetOf(first));
  if (got < 0) {
    fail(ERROR_READ_SHORT);
  }
  return static_cast<std::uint32_t>(static_cast<std::size_t>(got) / JOURNAL_SECTOR);
}

}  // namespace

SegmentWriter::SegmentWriter(FileIo& io, int handle, std::uint32_t sector, std::uint32_t salt,
                             SegmentKind kind)
    : io_(io), handle_(handle), first_(sector), next_(sector + 1), salt_(salt), kind_(kind) {
  buffer_.reserve(WRITE_BUFFER);
}

void SegmentWriter::put(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (fill_ == 0) {
      buffer_.resize(buffer_.size() + JOURNAL_SECTOR, 0);
    }
    const std::size_t n = std::min(size, SECTOR_PAYLOAD - fill_);
    std::copy_n(data, n, buffer_.end() - JOURNAL_SECTOR + static_cast<long>(fill_));
    fill_ += n;
    data += n;
    size -= n;
    if (fill_ == SECTOR_PAYLOAD) {
      closeSector();
    }
  }
}

void SegmentWriter::closeSector() {
  frameSector(&*(buffer_.end() - JOURNAL_SECTOR), salt_, first_ + sectors_);
  ++sectors_;
  fill_ = 0;
  if (buffer_.size() == WRITE_BUFFER) {
    flush();
  }
}

void SegmentWriter::flush() {
  if (buffer_.empty()) {
    return;
  }
  if (io_.write(handle_, buffer_.data(), buffer_.size(), offsetOf(next_)) !=
      static_cast<long>(buffer_.size())) {
    fail(ERROR_WRITE_SHORT);
  }
  next_ += static_cast<std::uint32_t>(buffer_.size() / JOURNAL_SECTOR);
  buffer_.clear();
}

void SegmentWriter::addOriginal(std::uint32_t record, const NodeRecord& bytes) {
  std::uint8_t number[4];
  store32(number, record);
  put(number, sizeof number);
  put(bytes.data(), bytes.size());
  ++originals_;
}

void SegmentWriter::addSum(std::uint32_t record, std::uint64_t sum) {
  std::uint8_t entry[SUM_ENTRY_SIZE];
  store32(entry, record);
  store64(entry + 4, sum);
  put(entry, sizeof entry);
  ++sums_;
}

std::uint32_t SegmentWriter::finish(std::uint32_t records) {
  if (fill_ > 0) {
    closeSector();
  }
  flush();
  std::array<std::uint8_t, JOURNAL_SECTOR> head{};
  store32(head.data(), SEGMENT_MAGIC);
  store32(head.data() + KIND_OFFSET, kind_);
  store32(head.data() + ORIGINALS_OFFSET, originals_);
  store32(head.data() + SUMS_OFFSET, sums_);
  store32(head.data() + RECORDS_OFFSET, records);
  store32(head.data() + SECTORS_OFFSET, sectors_);
  frameSector(head.data(), salt_, first_ | SECTOR_HEAD);
  if (io_.write(handle_, head.data(), head.size(), offsetOf(first_)) !=
      static_cast<long>(head.size())) {
    fail(ERROR_WRITE_SHORT);
  }
  return first_ + sectors_;
}

namespace {

// The entries of one segment's payload as its sectors come, each entry
// whole however the sectors cut it.
class EntryReader {
 public:
  EntryReader(std::uint32_t segment, std::uint32_t originalCount, std::uint32_t sumCount)
      : segment_(segment), originals_(originalCount), sums_(sumCount) {}

  void feed(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && done_ < originals_ + sums_) {
      const std::size_t entry = done_ < originals_ ? ORIGINAL_ENTRY_SIZE : SUM_ENTRY_SIZE;
      const std::size_t n = std::min(size, entry - fill_);
      std::copy_n(data, n, entry_.begin() + static_cast<long>(fill_));
      fill_ += n;
      at_ += n;
      data += n;
      size -= n;
      if (fill_ == entry) {
        take();
      }
    }
  }

  std::vector<JournalOriginal> originals;
  std::vector<JournalSum> sums;

 private:
  void take() {
    const std::uint32_t record = load32(entry_.data());
    if (done_ < originals_) {
      NodeRecord bytes;
      std::copy_n(entry_.begin() + 4, NODE_SIZE, bytes.begin());
      originals.push_back({record, segment_, at_ - NODE_SIZE, recordSum(bytes)});
    } else {
      sums.push_back({record, load64(entry_.data() + 4)});
    }
    ++done_;
    fill_ = 0;
  }

  std::uint32_t segment_;
  std::uint32_t originals_;
  std::uint32_t sums_;
  std::uint32_t done_ = 0;
  std::array<std::uint8_t, ORIGINAL_ENTRY_SIZE> entry_{};
  std::size_t fill_ = 0;
  std::uint64_t at_ = 0;  // payload bytes fed
};

constexpr std::uint32_t READ_SECTORS = WRITE_BUFFER / JOURNAL_SECTOR;

// Reads the segment at `sector` under `header`'s salt. Returns the sector
// past it when it is whole, after adding it to `contents` (when given);
// nothing when it is torn or not there. Throws 153 when a sector of it is
// damaged.
std::optional<std::uint32_t> readSegment(FileIo& io, int handle, std::uint32_t sector,
                                         const JournalHeader& header, JournalContents* contents,
                                         std::unordered_set<std::uint32_t>* seen) {
  std::vector<std::uint8_t> data(WRITE_BUFFER);
  if (readSectors(io, handle, sector, 1, data.data()) == 0) {
    return std::nullopt;
  }
  switch (frameOf(data.data(), header.salt, sector)) {
    case SectorFrame::OTHER:
      return std::nullopt;
    case SectorFrame::DAMAGED:
    case SectorFrame::BODY:  // a segment begins at its head
      fail(ERROR_JOURNAL_MISMATCH);
    case SectorFrame::HEAD:
      break;
  }
  const std::uint32_t kind = load32(data.data() + KIND_OFFSET);
  const std::uint32_t originals = load32(data.data() + ORIGINALS_OFFSET);
  const std::uint32_t sums = load32(data.data() + SUMS_OFFSET);
  const std::uint32_t records = load32(data.data() + RECORDS_OFFSET);
  const std::uint32_t sectors = load32(data.data() + SECTORS_OFFSET);
  if (load32(data.data()) != SEGMENT_MAGIC || (kind != SEGMENT_SPILL && kind != SEGMENT_COMMIT) ||
      originals > MAX_RECORDS || sums > 2 * MAX_RECORDS || records > MAX_RECORDS ||
      records < header.startRecords || sectors != segmentSectors(originals, sums)) {
    fail(ERROR_JOURNAL_MISMATCH);
  }
  EntryReader entries(sector, originals, sums);
  for (std::uint32_t done = 1; done < sectors;) {
    const std::uint32_t want = std::min(READ_SECTORS, sectors - done);
    const std::uint32_t got = readSectors(io, handle, sector + done, want, data.data());
    for (std::uint32_t i = 0; i < got; ++i) {
      const std::uint8_t* bytes = data.data() + std::size_t{i} * JOURNAL_SECTOR;
      switch (frameOf(bytes, header.salt, sector + done + i)) {
        case SectorFrame::OTHER:
          return std::nullopt;
        case SectorFrame::DAMAGED:
        case SectorFrame::HEAD:  // a segment's sector in the middle of another
          fail(ERROR_JOURNAL_MISMATCH);
        case SectorFrame::BODY:
          entries.feed(bytes, SECTOR_PAYLOAD);
          break;
      }
    }
    if (got < want) {
      return std::nullopt;  // the journal ends inside the segment
    }
    done += got;
  }
  if (contents != nullptr) {
    for (const JournalOriginal& original : entries.originals) {
      if (original.record < header.startRecords && seen->insert(original.record).second) {
        contents->originals.push_back(original);
      }
    }
    if (kind == SEGMENT_COMMIT) {
      contents->committed = true;
      contents->commitSums = std::move(entries.sums);
      contents->commitRecords = records;
    } else {
      contents->spillSums.insert(contents->spillSums.end(), entries.sums.begin(),
                                 entries.sums.end());
    }
    ++contents->segments;
  }
  return sector + sectors;
}

// After the segment at `torn`, which is not whole, no sector of this
// transaction may be damaged and no whole segment of it may follow: either
// is damage, not a write cut short. Throws 153 when one is there.
void refuseAnythingAfterATornSegment(FileIo& io, int handle, std::uint32_t torn,
                                     const JournalHeader& header) {
  std::vector<std::uint8_t> data(WRITE_BUFFER);
  for (std::uint32_t sector = torn + 1;;) {
    const std::uint32_t got = readSectors(io, handle, sector, READ_SECTORS, data.data());
    for (std::uint32_t i = 0; i < got; ++i) {
      switch (frameOf(data.data() + std::size_t{i} * JOURNAL_SECTOR, header.salt, sector + i)) {
        case SectorFrame::DAMAGED:
          fail(ERROR_JOURNAL_MISMATCH);
        case SectorFrame::HEAD:
          if (readSegment(io, handle, sector + i, header, nullptr, nullptr)) {
            fail(ERROR_JOURNAL_MISMATCH);
          }
          break;
        case SectorFrame::OTHER:
        case SectorFrame::BODY:
          break;
      }
    }
    if (got < READ_SECTORS) {
      return;
    }
    sector += got;
  }
}

}  // namespace

JournalContents readJournal(FileIo& io, int handle, const JournalHeader& header) {
  JournalContents contents;
  contents.header = header;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t sector = header.firstSector;
  // Nothing follows a commit segment: it is the transaction's last.
  while (!contents.committed) {
    const std::optional<std::uint32_t> next =
        readSegment(io, handle, sector, header, &contents, &seen);
    if (!next) {
      refuseAnythingAfterATornSegment(io, handle, sector, header);
      break;
    }
    sector = *next;
  }
  contents.endSector = sector;
  return contents;
}

void readOriginal(FileIo& io, int handle, const JournalOriginal& original, NodeRecord& bytes) {
  for (std::size_t done = 0; done < NODE_SIZE;) {
    const std::uint64_t at = original.at + done;
    const std::uint64_t sector = original.segment + 1 + at / SECTOR_PAYLOAD;
    const std::size_t within = static_cast<std::size_t>(at % SECTOR_PAYLOAD);
    const std::size_t n = std::min(NODE_SIZE - done, SECTOR_PAYLOAD - within);
    if (!readExactly(io, handle, bytes.data() + done, n, sector * JOURNAL_SECTOR + within)) {
      fail(ERROR_READ_SHORT);
    }
    done += n;
  }
  if (recordSum(bytes) != original.sum) {
    fail(ERROR_READ_SHORT);
  }
}

}  // namespace patentes
