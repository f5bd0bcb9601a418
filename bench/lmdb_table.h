// The LMDB contender of the insertion benchmarks: plate keys and their
// DataRefs in one LMDB database file.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>

#include "index/plate_key.h"

namespace patentes::bench {

// How the table commits and writes.
enum class LmdbMode {
  COMMIT_EACH,           // a write transaction per insert, MDB_NOSYNC
  COMMIT_EACH_WRITEMAP,  // the same, writing through a writable mapping (MDB_WRITEMAP)
  ONE_TRANSACTION,       // every insert in one write transaction, MDB_NOSYNC
  // Every insert in one write transaction, committed with LMDB's syncs: the
  // data file's fdatasync, then the meta page written through a descriptor
  // opened with O_DSYNC.
  ONE_TRANSACTION_SYNCED,
};

class LmdbTable {
 public:
  // Creates a new database file at `path` (removing a file of that name and
  // its lock file first), or with `fresh` false opens the database there.
  // Throws std::runtime_error with LMDB's message on a failure.
  LmdbTable(const std::string& path, LmdbMode mode, bool fresh = true);
  ~LmdbTable();
  LmdbTable(const LmdbTable&) = delete;
  LmdbTable& operator=(const LmdbTable&) = delete;

  // Inserts one pair, committing as the mode says. Throws std::runtime_error
  // when the key is present or LMDB fails.
  void insert(const PlateKey& key, std::uint16_t ref);

  // Commits the open transaction of ONE_TRANSACTION(_SYNCED); nothing
  // otherwise.
  void finish();

  // Returns the number of pairs in the database.
  std::size_t rows();

 private:
  bool oneTransaction() const {
    return mode_ == LmdbMode::ONE_TRANSACTION || mode_ == LmdbMode::ONE_TRANSACTION_SYNCED;
  }
  void beginWrite();
  void check(int rc, const char* what);

  LmdbMode mode_;
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

}  // namespace patentes::bench
