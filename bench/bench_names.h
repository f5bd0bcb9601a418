// The names under which the benchmarks report, shared by their registration
// and the closing summary that sets them side by side.
#pragma once

namespace patentes::bench {

inline constexpr const char* INSERT_KEY = "insert/insertKey";
inline constexpr const char* WRITE_FLOOR = "insert/write_floor";
inline constexpr const char* INSERT_FLOOR = "insert/io_floor";
inline constexpr const char* SQLITE_EACH = "insert/sqlite_commit_each";
inline constexpr const char* SQLITE_ONE_TRANSACTION = "insert/sqlite_one_transaction";
inline constexpr const char* SQLITE_ONE_TRANSACTION_4096 = "insert/sqlite_one_transaction_4096";
inline constexpr const char* LMDB_EACH = "insert/lmdb_commit_each";
inline constexpr const char* LMDB_EACH_WRITEMAP = "insert/lmdb_commit_each_writemap";
inline constexpr const char* LMDB_ONE_TRANSACTION = "insert/lmdb_one_transaction";

// "G" of CACHE_STATE_KEYS keys by the program on the nearly full index, its
// cached pages built by small writes, read back from the disk, or written in
// one piece.
inline constexpr const char* CACHE_SMALL_WRITES = "cache/G_pages_from_small_writes";
inline constexpr const char* CACHE_READ_BACK = "cache/G_pages_read_back";
inline constexpr const char* CACHE_WRITTEN_WHOLE = "cache/G_pages_written_whole";
inline constexpr int CACHE_STATE_KEYS = 30'000;

inline constexpr const char* REPORT = "report/reportIndex";
inline constexpr const char* REPORT_FIRST_PASS = "report/first_pass";
inline constexpr const char* REPORT_SECOND_PASS = "report/second_pass";
inline constexpr const char* PLAIN_READ = "report/plain_read";
inline constexpr const char* MAPPED_PASS = "report/mapped_pass";
inline constexpr const char* RECOVERY = "recovery/recoverIndex";
inline constexpr const char* RECOVERY_PLAIN_READ = "recovery/plain_read";

inline constexpr const char* MEMORY_NEW_INDEX = "memory/G_into_new_index";
inline constexpr const char* MEMORY_FULL = "memory/G_on_full_index";

// Counters the summary reads.
inline constexpr const char* KEYS_COUNTER = "keys";
inline constexpr const char* PEAK_COUNTER = "peak_KiB";
inline constexpr const char* ANON_COUNTER = "anon_KiB";
inline constexpr const char* INDEX_COUNTER = "index_map_KiB";

}  // namespace patentes::bench
