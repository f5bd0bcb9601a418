// The SQLite contender of the insertion benchmarks: a WITHOUT ROWID table of
// plate keys and their DataRefs in a database of 512-byte or 4096-byte pages.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "index/plate_key.h"

namespace patentes::bench {

// How a table's database is opened.
struct SqliteSettings {
  int pageSize = 512;  // the page size of a new database
  // false: journal_mode=OFF and synchronous=OFF, no journal and no sync;
  // true: journal_mode=PERSIST (the rollback journal, kept between
  // transactions with its header cleared) and synchronous=FULL.
  bool journal = false;
  // true: a new database (a file of that name is removed first) holding the
  // empty table; false: the database at the path, which holds the table.
  bool fresh = true;
};

class SqliteTable {
 public:
  // Opens the database at `path` as `settings` say. Throws std::runtime_error
  // with SQLite's message on a failure.
  SqliteTable(const std::string& path, const SqliteSettings& settings);
  ~SqliteTable();
  SqliteTable(const SqliteTable&) = delete;
  SqliteTable& operator=(const SqliteTable&) = delete;

  // Inserts one row through a statement prepared once. Outside a transaction
  // each insert commits at once. Throws std::runtime_error on a failure.
  void insert(const PlateKey& key, std::uint16_t ref);

  // BEGIN and COMMIT of one transaction around many inserts.
  void begin();
  void commit();

  // Returns the number of rows in the table.
  std::int64_t rows();

 private:
  void exec(const char* sql);
  [[noreturn]] void failWith(const char* what);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace patentes::bench
