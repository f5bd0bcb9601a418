/*
 * Replays recorded file changes up to a chosen moment and draws the files that a power loss there
 * could leave. moveTo() feeds the changes into one FileState per path: writes and cuts queue up as
 * pending, and sync() folds the durable ones at the front of the queue into the base bytes.
 * image() then has build() add to each base the durable changes and a random part of the uncertain
 * ones. Drawing changes no state, so many images can be taken at one moment.
 */
#include "tests/support/crash_images.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace patentes::testing {

namespace {

using Bytes = MemoryFileIo::Bytes;
using Kind = FileChange::Kind;

// A cut past the end lengthens the file with zeros, and so does the gap before a write: 2 bytes
// written at offset 5 of a 3-byte file give 7, with bytes 3 and 4 zero.
void apply(Bytes& bytes, const FileChange& change) {
  if (change.kind == Kind::TRUNCATE) {
    bytes.resize(change.offset);
    return;
  }
  const std::size_t end = change.offset + change.bytes.size();
  if (bytes.size() < end) {
    bytes.resize(end);
  }
  std::copy(change.bytes.begin(), change.bytes.end(),
            bytes.begin() + static_cast<long>(change.offset));
}

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::size_t uniform(std::mt19937_64& random, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

}  // namespace

const char* writebackName(Writeback how) {
  switch (how) {
    case Writeback::IN_ORDER:
      return "in order, cut short";
    case Writeback::SUBSET:
      return "a random subset";
    case Writeback::PAGES:
      return "pages at random moments";
    case Writeback::TORN_PAGES:
      return "torn pages";
    case Writeback::PASSES:
      return "ascending passes cut short";
  }
  return "?";
}

CrashImages::CrashImages(const Files& start, const std::vector<FileChange>& changes)
    : changes_(changes) {
  for (const auto& [path, bytes] : start) {
    FileState file;
    file.path = path;
    file.base = bytes;
    files_.push_back(std::move(file));
  }
}

// Finds the file or adds an empty one. The reference holds only until a call adds another file, as
// files_ may then reallocate.
CrashImages::FileState& CrashImages::state(const std::string& path) {
  for (FileState& file : files_) {
    if (file.path == path) {
      return file;
    }
  }
  FileState file;
  file.path = path;
  files_.push_back(std::move(file));
  return files_.back();
}

void CrashImages::sync(FileState& file, bool failed) {
  // All changes uncertain at a failed sync are doomed below and never turn durable, so this count
  // stays a valid prefix length for build().
  if (failed && (file.failedSyncs.empty() || file.failedSyncs.back() != file.uncertain)) {
    file.failedSyncs.push_back(file.uncertain);
  }
  for (Pending& entry : file.pending) {
    if (entry.durable || entry.doomed) {
      continue;
    }
    if (failed) {
      entry.doomed = true;
    } else {
      entry.durable = true;
      --file.uncertain;
    }
  }
  // What is sure from the first pending change on joins what is on the disk.
  std::size_t sure = 0;
  // Stops at the first uncertain change, since a later durable one may overlap it and must be
  // applied after it. With A doomed and B durable behind it, both stay pending.
  while (sure < file.pending.size() && file.pending[sure].durable) {
    apply(file.base, *file.pending[sure].change);
    ++sure;
  }
  file.pending.erase(file.pending.begin(), file.pending.begin() + static_cast<long>(sure));
}

void CrashImages::moveTo(std::size_t made) {
  for (; made_ < made; ++made_) {
    const FileChange& change = changes_[made_];
    switch (change.kind) {
      case Kind::WRITE:
      case Kind::TRUNCATE: {
        FileState& file = state(change.path);
        file.pending.push_back({&change, false, false});
        ++file.uncertain;
        break;
      }
      case Kind::SYNC:
        sync(state(change.path), change.failed);
        break;
      case Kind::CREATE:
        state(change.path).createdDurably = false;
        break;
      case Kind::FOLDER_SYNC:
        for (FileState& file : files_) {
          if (folderOf(file.path) == folderOf(change.path)) {
            file.createdDurably = true;
          }
        }
        break;
      case Kind::COMMIT_LOCK:
      case Kind::COMMIT_UNLOCK:
        break;
    }
  }
}

std::size_t CrashImages::uncertain() const {
  std::size_t n = 0;
  for (const FileState& file : files_) {
    n += file.uncertain + (file.createdDurably ? 0 : 1);
  }
  return n;
}

CrashImages::Files CrashImages::image(Writeback how, std::mt19937_64& random) const {
  Files files;
  for (const FileState& file : files_) {
    if (!file.createdDurably && uniform(random, 0, 1) == 0) {
      continue;  // its folder entry never reached the disk
    }
    files.emplace(file.path, build(file, how, random));
  }
  return files;
}

Bytes CrashImages::build(const FileState& file, Writeback how, std::mt19937_64& random) const {
  const std::size_t u = file.uncertain;
  // Each pending change's place among the uncertain ones; SIZE_MAX when sure.
  std::vector<std::size_t> ordinal;
  ordinal.reserve(file.pending.size());
  // Pending changes marked durable as no, yes, no get the ordinals 0, SIZE_MAX, 1.
  for (std::size_t i = 0, n = 0; i < file.pending.size(); ++i) {
    ordinal.push_back(file.pending[i].durable ? SIZE_MAX : n++);
  }
  // A moment counts uncertain changes: 0 leaves just the durable ones, u takes in all.
  const auto madeBy = [&](std::size_t i, std::size_t moment) {
    return ordinal[i] == SIZE_MAX || ordinal[i] < moment;
  };

  if (how == Writeback::IN_ORDER || how == Writeback::SUBSET) {
    std::vector<bool> made(u);
    if (how == Writeback::IN_ORDER) {
      const bool atFailedSync = !file.failedSyncs.empty() && uniform(random, 0, 1) == 0;
      const std::size_t cut =
          atFailedSync ? file.failedSyncs[uniform(random, 0, file.failedSyncs.size() - 1)]
                       : uniform(random, 0, u);
      for (std::size_t k = 0; k < std::min(cut, u); ++k) {
        made[k] = true;
      }
    } else {
      std::bernoulli_distribution keep(std::uniform_real_distribution<double>(0, 1)(random));
      for (std::size_t k = 0; k < u; ++k) {
        made[k] = keep(random);
      }
    }
    Bytes bytes = file.base;
    // Changes go in the order made, so that where kept ones overlap the latest wins.
    for (std::size_t i = 0; i < file.pending.size(); ++i) {
      if (ordinal[i] == SIZE_MAX || made[ordinal[i]]) {
        apply(bytes, *file.pending[i].change);
      }
    }
    return bytes;
  }

  // The sectors that pending changes touch, each with those changes in order.
  std::vector<std::pair<std::uint64_t, std::size_t>> touches;
  // A cut does not lower this, because an image drawn at an earlier moment can still have the
  // longer length.
  std::uint64_t longest = file.base.size();
  for (std::size_t i = 0; i < file.pending.size(); ++i) {
    const FileChange& change = *file.pending[i].change;
    std::uint64_t first = change.offset / SECTOR_SIZE;
    std::uint64_t last = 0;
    if (change.kind == Kind::WRITE) {
      last = (change.offset + change.bytes.size() - 1) / SECTOR_SIZE;
      longest = std::max<std::uint64_t>(longest, change.offset + change.bytes.size());
    } else {
      // A cut touches the sectors from its offset to the furthest end so far, because it zeroes
      // bytes that a later, longer length would expose again. For 2000 bytes cut to 600, these are
      // sectors 1 to 3.
      longest = std::max<std::uint64_t>(longest, change.offset);
      if (longest == 0) {
        continue;
      }
      last = (longest - 1) / SECTOR_SIZE;
    }
    for (std::uint64_t sector = first; sector <= last; ++sector) {
      touches.emplace_back(sector, i);
    }
  }
  // Pairs sort by sector, then by change index, so each sector keeps its changes in the order made
  // and the pages below come out ascending without duplicates.
  std::sort(touches.begin(), touches.end());
  std::vector<std::uint64_t> pages;
  for (const auto& [sector, change] : touches) {
    const std::uint64_t page = sector * SECTOR_SIZE / PAGE_SIZE;
    if (pages.empty() || pages.back() != page) {
      pages.push_back(page);
    }
  }

  // The moment at which each changed page went to the disk, and the moment
  // whose length the file has.
  std::vector<std::size_t> pageMoment(pages.size());
  std::size_t lengthMoment = uniform(random, 0, u);
  std::vector<bool> tornToOld;  // per sector of touches, for TORN_PAGES
  if (how == Writeback::PAGES || how == Writeback::TORN_PAGES) {
    for (std::size_t& moment : pageMoment) {
      // Torn pages start from moment 1 if there is one, as moment 0 would leave no difference to
      // tear.
      moment = uniform(random, how == Writeback::PAGES ? 0 : std::min<std::size_t>(1, u), u);
    }
  } else {
    std::vector<std::size_t> passes(uniform(random, 1, 3));
    for (std::size_t& moment : passes) {
      moment = uniform(random, std::min<std::size_t>(1, u), u);
    }
    std::sort(passes.begin(), passes.end());
    // Earlier passes ran to their end, so only the last two matter. With passes at moments 2 and 5
    // over four pages and a cut of 3, pages 0 to 2 stand at moment 5, while page 3 and the length
    // stand at 2.
    const std::size_t before = passes.size() > 1 ? passes[passes.size() - 2] : 0;
    const std::size_t cut = uniform(random, 0, pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
      pageMoment[p] = p < cut ? passes.back() : before;
    }
    lengthMoment = cut == pages.size() ? passes.back() : before;
  }

  // Replays the length alone: 1000 bytes, written up to 1500 and then cut to 600, give 1500 at
  // moment 1 and 600 at moment 2.
  std::uint64_t length = file.base.size();
  for (std::size_t i = 0; i < file.pending.size(); ++i) {
    if (madeBy(i, lengthMoment)) {
      const FileChange& change = *file.pending[i].change;
      length = change.kind == Kind::TRUNCATE
                   ? change.offset
                   : std::max<std::uint64_t>(length, change.offset + change.bytes.size());
    }
  }

  Bytes bytes = file.base;
  std::size_t page = 0;
  std::array<std::uint8_t, SECTOR_SIZE> sector{};
  for (std::size_t t = 0; t < touches.size();) {
    const std::uint64_t number = touches[t].first;
    const std::uint64_t start = number * SECTOR_SIZE;
    std::size_t end = t;
    while (end < touches.size() && touches[end].first == number) {
      ++end;
    }
    while (pages[page] != start / PAGE_SIZE) {
      ++page;
    }
    std::size_t moment = pageMoment[page];
    if (how == Writeback::TORN_PAGES && uniform(random, 0, 1) == 0) {
      // Back to the synced state for this sector alone; durable changes still apply.
      moment = 0;
    }
    // The buffer is reused, and whatever lies past the end of the base must read as zero.
    sector.fill(0);
    if (start < file.base.size()) {
      std::copy_n(file.base.begin() + static_cast<long>(start),
                  std::min<std::size_t>(SECTOR_SIZE, file.base.size() - start), sector.begin());
    }
    for (std::size_t k = t; k < end; ++k) {
      const std::size_t i = touches[k].second;
      if (!madeBy(i, moment)) {
        continue;
      }
      const FileChange& change = *file.pending[i].change;
      if (change.kind == Kind::TRUNCATE) {
        if (change.offset < start + SECTOR_SIZE) {
          // A cut to 600 clears sector 1 from its byte 88 on, and the later sectors whole.
          const std::size_t from = change.offset > start ? change.offset - start : 0;
          std::fill(sector.begin() + static_cast<long>(from), sector.end(), 0);
        }
        continue;
      }
      // Copies just the overlap with this sector. Of 100 bytes written at offset 500, sector 1
      // takes source bytes 12 to 99 into its bytes 0 to 87.
      const std::uint64_t from = std::max<std::uint64_t>(start, change.offset);
      const std::uint64_t to =
          std::min<std::uint64_t>(start + SECTOR_SIZE, change.offset + change.bytes.size());
      std::copy(change.bytes.begin() + static_cast<long>(from - change.offset),
                change.bytes.begin() + static_cast<long>(to - change.offset),
                sector.begin() + static_cast<long>(from - start));
    }
    if (bytes.size() < start + SECTOR_SIZE) {
      bytes.resize(start + SECTOR_SIZE);
    }
    std::copy(sector.begin(), sector.end(), bytes.begin() + static_cast<long>(start));
    t = end;
  }
  // Drops the padding after the last sector, or adds zeros where the drawn length runs past the
  // rebuilt sectors.
  bytes.resize(length);
  return bytes;
}

}  // namespace patentes::testing
