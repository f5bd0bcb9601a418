// The names under which the benchmarks report, shared by their registration
// and the closing summary that sets them side by side.
#pragma once

namespace patentes::bench {

inline constexpr const char* INSERT_KEY = "insert/insertKey";
inline constexpr const char* INSERT_FLOOR = "insert/io_floor";
inline constexpr const char* SQLITE_EACH = "insert/sqlite_commit_each";
inline constexpr const char* SQLITE_ONE_TRANSACTION = "insert/sqlite_one_transaction";

inline constexpr const char* REPORT = "report/reportIndex";
inline constexpr const char* REPORT_FIRST_PASS = "report/first_pass";
inline constexpr const char* REPORT_SECOND_PASS = "report/second_pass";
inline constexpr const char* PLAIN_READ = "report/plain_read";

inline constexpr const char* MEMORY_NEW_INDEX = "memory/G_into_new_index";
inline constexpr const char* MEMORY_FULL = "memory/G_on_full_index";

// Counters the summary reads.
inline constexpr const char* KEYS_COUNTER = "keys";
inline constexpr const char* PEAK_COUNTER = "peak_KiB";
inline constexpr const char* ANON_COUNTER = "anon_KiB";

}  // namespace patentes::bench
