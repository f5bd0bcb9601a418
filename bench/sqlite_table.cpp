#include "bench/sqlite_table.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace patentes::bench {

SqliteTable::SqliteTable(const std::string& path, const SqliteSettings& settings) {
  if (settings.fresh) {
    std::remove(path.c_str());
  }
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    failWith("open");
  }
  // The page size takes effect only while the database holds no table yet.
  exec(("PRAGMA page_size=" + std::to_string(settings.pageSize)).c_str());
  exec(settings.journal ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  exec(settings.journal ? "PRAGMA journal_mode=PERSIST" : "PRAGMA journal_mode=OFF");
  if (settings.fresh) {
    exec("CREATE TABLE plates(key TEXT PRIMARY KEY NOT NULL, ref INTEGER NOT NULL) WITHOUT ROWID");
  }
  if (sqlite3_prepare_v2(db_, "INSERT INTO plates(key, ref) VALUES(?1, ?2)", -1, &insert_,
                         nullptr) != SQLITE_OK) {
    failWith("prepare");
  }
}

SqliteTable::~SqliteTable() {
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
}

void SqliteTable::insert(const PlateKey& key, std::uint16_t ref) {
  const std::string_view text = key.text();
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the key's text must stay in
  // place until the step below is over.
  sqlite3_bind_text(insert_, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  sqlite3_bind_int(insert_, 2, ref);
  if (sqlite3_step(insert_) != SQLITE_DONE) {
    failWith("insert");
  }
  // Without the reset, the next insert could not bind new values to the statement.
  sqlite3_reset(insert_);
}

void SqliteTable::begin() {
  exec("BEGIN");
}

void SqliteTable::commit() {
  exec("COMMIT");
}

std::int64_t SqliteTable::rows() {
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM plates", -1, &count, nullptr) != SQLITE_OK) {
    failWith("prepare");
  }
  // Stays -1 when the step yields no row, which tells a failed count from an empty table.
  std::int64_t n = -1;
  if (sqlite3_step(count) == SQLITE_ROW) {
    n = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  return n;
}

void SqliteTable::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    failWith(sql);
  }
}

void SqliteTable::failWith(const char* what) {
  throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
}

}  // namespace patentes::bench
