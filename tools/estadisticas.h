// The statistics of an index: per level from the root down, and in total.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "index/tree_levels.h"
#include "index/tree_shape.h"

namespace patentes {

// The bins of the histogram of node fill, by keys in use: below the least a
// leaf may hold (the root's and an internal node's own minimum, 27, included),
// then four bins up to a full node.
inline constexpr std::array<std::uint8_t, 5> FILL_BIN_LEAST = {1, 28, 35, 42, 49};
inline constexpr std::size_t FILL_BINS = FILL_BIN_LEAST.size();

// The figures of one level of the tree.
struct LevelStatistics {
  std::uint32_t level = 0;  // the nodes' level field: 0 for the leaves
  std::uint32_t nodes = 0;
  std::uint64_t keys = 0;  // keys in use, separators in an internal level
  std::uint32_t leastCount = 0;
  std::uint32_t greatestCount = 0;
  std::array<std::uint32_t, FILL_BINS> histogram{};  // nodes per bin
  // keys / (nodes * 56), and the least and greatest count over 56.
  double meanFill() const;
  double leastFill() const;
  double greatestFill() const;
};

// The figures of a whole index: per level from the root down, then the totals.
struct IndexStatistics {
  std::uint64_t bytes = 0;               // the file's length
  std::uint32_t records = 0;             // whole records
  std::vector<LevelStatistics> levels;   // from the root down
  std::uint64_t entries = 0;             // the counts of all records of the file
  std::vector<std::uint32_t> unreached;  // records that no node reaches
  std::uint32_t nodes() const;           // nodes reached
  std::uint32_t leaves() const;
  std::uint64_t keys() const;        // keys in the leaves
  std::uint64_t separators() const;  // keys in the internal nodes
  // entries / (records * 56), as the report computes it.
  long double density() const;
};

// The statistics of the index whose pass is `shape` and whose levels, as the
// check walked them over it, are `tree` (see checkReadable): the records that
// no node reaches count in the fill of the file by their counts in the pass.
IndexStatistics measureStatistics(const TreeShape& shape, const TreeLevels& tree);

// Writes the statistics as a table of Spanish lines, headed by `name` as
// escapedText (tools/plate_text.h) shows it.
void writeStatisticsTable(const IndexStatistics& statistics, const std::string& name,
                          std::ostream& out);

// Writes the statistics as one JSON object on one line (tools/json_text.h),
// `name` as given.
void writeStatisticsJson(const IndexStatistics& statistics, const std::string& name,
                         std::ostream& out);

// The run of patentes-estadisticas: FILE [--json]. `argv` holds the arguments
// after the program's name; the file is opened through `io` for reading only.
// Returns the exit code (see tools/command_line.h).
int runStatisticsTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                      std::ostream& err);

}  // namespace patentes
