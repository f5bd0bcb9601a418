/*
 * Stores pairs in LMDB's unnamed database, under one write transaction per insert or one held from
 * the constructor until finish. A non-null txn_ marks the open one, which the destructor aborts,
 * so without finish its pairs are lost. rows reads in a transaction of its own that sees committed
 * pairs only, so finish goes before it.
 */
#include "bench/lmdb_table.h"

#include <cstdio>
#include <stdexcept>

namespace patentes::bench {

namespace {

// Room for the largest growth: 2,000,000 pairs take about 100 MB.
constexpr std::size_t MAP_SIZE = std::size_t{1} << 30;

}  // namespace

LmdbTable::LmdbTable(const std::string& path, LmdbMode mode, bool fresh) : mode_(mode) {
  if (fresh) {
    std::remove(path.c_str());
    std::remove((path + "-lock").c_str());
  }
  check(mdb_env_create(&env_), "env_create");
  check(mdb_env_set_mapsize(env_, MAP_SIZE), "set_mapsize");
  unsigned flags = MDB_NOSUBDIR;
  if (mode != LmdbMode::ONE_TRANSACTION_SYNCED) {
    flags |= MDB_NOSYNC;
  }
  if (mode == LmdbMode::COMMIT_EACH_WRITEMAP) {
    flags |= MDB_WRITEMAP;
  }
  check(mdb_env_open(env_, path.c_str(), flags, 0644), "env_open");
  beginWrite();
  check(mdb_dbi_open(txn_, nullptr, 0, &dbi_), "dbi_open");
  // The commit keeps the database handle valid for later transactions; the one-transaction modes
  // leave this transaction open for their inserts instead.
  if (!oneTransaction()) {
    check(mdb_txn_commit(txn_), "commit");
    txn_ = nullptr;
  }
}

LmdbTable::~LmdbTable() {
  if (txn_ != nullptr) {
    mdb_txn_abort(txn_);
  }
  mdb_env_close(env_);
}

void LmdbTable::beginWrite() {
  check(mdb_txn_begin(env_, nullptr, 0, &txn_), "txn_begin");
}

void LmdbTable::insert(const PlateKey& key, std::uint16_t ref) {
  const std::string_view text = key.text();
  MDB_val k{text.size(), const_cast<char*>(text.data())};
  MDB_val v{sizeof ref, &ref};
  if (oneTransaction()) {
    check(mdb_put(txn_, dbi_, &k, &v, MDB_NOOVERWRITE), "put");
    return;
  }
  beginWrite();
  const int rc = mdb_put(txn_, dbi_, &k, &v, MDB_NOOVERWRITE);
  if (rc != MDB_SUCCESS) {
    // Ended before check throws, so that the destructor does not abort it again and a later insert
    // can begin anew.
    mdb_txn_abort(txn_);
    txn_ = nullptr;
    check(rc, "put");
  }
  const int committed = mdb_txn_commit(txn_);
  // LMDB frees the transaction even when the commit fails, so the pointer is dropped before check
  // can throw.
  txn_ = nullptr;
  check(committed, "commit");
}

void LmdbTable::finish() {
  if (txn_ != nullptr) {
    const int committed = mdb_txn_commit(txn_);
    txn_ = nullptr;
    check(committed, "commit");
  }
}

std::size_t LmdbTable::rows() {
  MDB_txn* read = nullptr;
  check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read), "txn_begin");
  MDB_stat stat{};
  const int rc = mdb_stat(read, dbi_, &stat);
  // Ends the reader before check can throw; stat already holds its own copy.
  mdb_txn_abort(read);
  check(rc, "stat");
  return stat.ms_entries;
}

void LmdbTable::check(int rc, const char* what) {
  if (rc != MDB_SUCCESS) {
    throw std::runtime_error(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
  }
}

}  // namespace patentes::bench
