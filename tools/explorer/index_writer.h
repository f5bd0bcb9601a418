// IndexWriter: patentes-explorar's insertions into the index it holds open
// for writing, told step by step. The steps are the program's own insertion
// (insertKey) as it makes them, heard through its observer
// (index/insert_observer.h) inside a transaction that nothing has committed
// yet: the explorer shows them, then commits the transaction through the
// journal or drops it, and the file is byte for byte what insertKey of the
// same pair leaves, or as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/insert.h"
#include "runtime/clock.h"
#include "runtime/random.h"

namespace patentes {

// One screen of an insertion: a title and its lines, every byte of a key in
// them escaped.
struct InsertionStep {
  std::string title;
  std::vector<std::string> lines;
};

// An insertion heard before anything of it is written.
struct InsertionSteps {
  std::string plate;  // the key inserted, as text
  DataRef ref = 0;
  InsertResult result = INSERT_DONE;
  std::vector<InsertionStep> steps;  // the descent first, then one a step
  std::set<std::uint32_t> changed;   // the records that it rewrites or adds
  std::uint32_t recordsBefore = 0;   // the file's records when it began
};

// What `a` did: the keys added and, level by level, the nodes that split.
struct BatchReport {
  std::uint32_t added = 0;
  std::uint32_t duplicates = 0;
  bool full = false;                                   // the file had no record left for a node
  std::map<std::size_t, std::uint32_t> splitsByLevel;  // level (0 the leaves) -> splits
  std::uint32_t rootGrowths = 0;
  std::uint32_t recordsBefore = 0;
  std::uint32_t recordsAfter = 0;
};

class IndexWriter {
 public:
  // A writer of `file`, open for writing with its journal prepared
  // (prepareForWriting), drawing from `random` as G does, seeded for each
  // command as a run of G is (Random::seedForRun from `clock`).
  IndexWriter(IndexFile& file, Random& random, const Clock& clock)
      : file_(file), random_(random), clock_(clock) {}

  // Begins a transaction and inserts `plate` (its first six characters), or
  // when empty a key drawn as G draws one (makePlateKey), with a data
  // reference of one draw, randomBelow(65535) + 1, telling each step. The
  // transaction stays open unless the insertion wrote nothing (a duplicate,
  // a full file): then it is rolled back. Requires: the file holds a root and
  // no transaction is open. Throws RunError as insertKey; the transaction is
  // then rolled back.
  InsertionSteps start(const std::string& plate);
  // Commits the insertion that start left open (IndexFile::commit).
  void commit();
  // Drops it: nothing of it reaches the file.
  void drop();
  bool pending() const { return file_.inTransaction(); }

  // Adds `count` random keys as G does (duplicates drawn again), an empty
  // file first given a root, in one transaction committed at the end; stops
  // early when the file is full. Throws RunError; the transaction is then
  // rolled back.
  BatchReport add(std::uint32_t count);

 private:
  IndexFile& file_;
  Random& random_;
  const Clock& clock_;
};

}  // namespace patentes
