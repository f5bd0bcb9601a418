// The names under which the benchmarks report, shared by their registration
// and the closing summary that sets them side by side.
#pragma once

#include <cstddef>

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

// "G" with its commits against its peers in one transaction each, on a new
// index (the insert/ family) and adding to an index of ADDED_BASE_KEYS keys
// (the added/ family): each contender's name is a family and one of these.
inline constexpr const char* INSERT_FAMILY = "insert/";
inline constexpr const char* ADDED_FAMILY = "added/";
inline constexpr std::size_t ADDED_BASE_KEYS = 1'000'000;
inline constexpr const char* G_COMMITTED = "G_committed";
inline constexpr const char* SQLITE_NO_JOURNAL = "sqlite_one_transaction";
inline constexpr const char* SQLITE_NO_JOURNAL_4096 = "sqlite_one_transaction_4096";
inline constexpr const char* SQLITE_JOURNAL_FULL = "sqlite_journal_full";
inline constexpr const char* LMDB_SYNCED = "lmdb_one_transaction_synced";
// The limit beside G's loop: the same keys and split rule on the index held
// in memory, one journal write and sync, one write of each changed record
// and sync.
inline constexpr const char* LIMIT_IN_MEMORY = "limit_in_memory";

// The bytes G writes: held to one commit, through the file seam, at
// 2,000,000 keys into a new index and 1,000,000 added; and the program's
// whole G of 2,000,000 keys into a new index, as strace sees it.
inline constexpr const char* BYTES_ONE_COMMIT_NEW = "bytes/G_one_commit_new";
inline constexpr const char* BYTES_ONE_COMMIT_ADDED = "bytes/G_one_commit_added";
inline constexpr const char* BYTES_PROGRAM_NEW = "bytes/G_program_new";
inline constexpr int BYTES_NEW_KEYS = 2'000'000;
inline constexpr int BYTES_ADDED_KEYS = 1'000'000;

// The syncs of one commit of 1,000 keys once the journal exists: G's through
// the file seam, and G's, LMDB's and SQLite's as strace sees them.
inline constexpr const char* SYNCS_G = "syncs/G_commit";
inline constexpr const char* SYNCS_G_TRACED = "syncs/G_commit_traced";
inline constexpr const char* SYNCS_LMDB_TRACED = "syncs/lmdb_commit_traced";
inline constexpr const char* SYNCS_SQLITE_TRACED = "syncs/sqlite_journal_full_traced";
inline constexpr int SYNCS_KEYS = 1000;

// Open and "T" of the full index: the records read, and the program's whole
// process against one that opens, locks and maps the file.
inline constexpr const char* OPEN_RECORDS_READ = "open/records_read";
inline constexpr const char* OPEN_PROGRAM = "open/program_open_T";
inline constexpr const char* OPEN_LOCK_MAP = "open/open_lock_map";
inline constexpr const char* OPEN_LOCK_MAP_RUNTIME = "open/open_lock_map_cxx_runtime";

// patentes-explorar (explorer_bench.cpp).
inline constexpr const char* EXPLORER_START_TO_ROOT = "explorer/start_to_root";
inline constexpr const char* EXPLORER_PROGRAM_OPEN_T = "explorer/program_open_T";
inline constexpr const char* EXPLORER_MOVE = "explorer/move";

// "G" of CACHE_STATE_KEYS keys by the program on the nearly full index, its
// cached pages built by small writes, read back from the disk, or written in
// one piece.
inline constexpr const char* CACHE_SMALL_WRITES = "cache/G_pages_from_small_writes";
inline constexpr const char* CACHE_READ_BACK = "cache/G_pages_read_back";
inline constexpr const char* CACHE_WRITTEN_WHOLE = "cache/G_pages_written_whole";
inline constexpr int CACHE_STATE_KEYS = 30'000;

inline constexpr const char* REPORT = "report/reportIndex";
inline constexpr const char* REPORT_PASS = "report/pass";
inline constexpr const char* REPORT_CHAIN = "report/chain";
inline constexpr const char* PLAIN_READ = "report/plain_read";
inline constexpr const char* MAPPED_PASS = "report/mapped_pass";
inline constexpr const char* RECOVERY = "recovery/recoverIndex";
inline constexpr const char* RECOVERY_PLAIN_READ = "recovery/plain_read";

// The companion tools over the full index: in this process and as processes.
inline constexpr const char* TOOLS_PLAIN_READ = "tools/plain_read";
inline constexpr const char* TOOLS_MAPPED_PASS = "tools/mapped_pass";
inline constexpr const char* TOOLS_IN_PROCESS_CHECK = "tools/in_process/check";
inline constexpr const char* TOOLS_IN_PROCESS = "tools/in_process/";
inline constexpr const char* TOOLS_PROCESS = "tools/";
inline constexpr const char* TOOLS_PROCESS_FLOOR = "tools/process_floor";
// patentes-cargar of the full index's whole dump into a new file, and its
// Berkeley DB peers: db_load -T of the same keys, db_stat -d of them loaded.
inline constexpr const char* TOOLS_FULL_LOAD = "tools/cargar_full";
inline constexpr const char* TOOLS_DB_LOAD = "tools/peer/db_load_T";
inline constexpr const char* TOOLS_DB_STAT = "tools/peer/db_stat_d";

// The readers over the full index as whole processes, a shell loop starting
// them (bench/process_loop.h): each reading tool, R (the program opening the
// index, R and T), LMDB's mdb_dump of the same keys, and the floor of a
// reader, a process that maps the file and reads every record once (with the
// C library alone, and with the C++ runtime loaded as the tools have it).
inline constexpr const char* READERS_FAMILY = "readers/";
inline constexpr const char* READERS_MAPPED_PASS = "readers/mapped_pass";
inline constexpr const char* READERS_MAPPED_PASS_RUNTIME = "readers/mapped_pass_cxx_runtime";
inline constexpr const char* READERS_REPORT = "readers/R";
inline constexpr const char* READERS_DUMP = "readers/volcar";
inline constexpr const char* READERS_SEARCH = "readers/buscar_3_keys";
inline constexpr const char* READERS_MDB_DUMP = "readers/peer/mdb_dump";

inline constexpr const char* MEMORY_NEW_INDEX = "memory/G_into_new_index";
inline constexpr const char* MEMORY_FULL = "memory/G_on_full_index";
// G's own loop in a child of the benchmarks, whose peak anonymous memory is read.
inline constexpr const char* MEMORY_G_PEAK = "memory/G_peak_anonymous";

// Counters the summary reads.
inline constexpr const char* KEYS_COUNTER = "keys";
inline constexpr const char* PEAK_COUNTER = "peak_KiB";
inline constexpr const char* ANON_COUNTER = "anon_KiB";
inline constexpr const char* INDEX_COUNTER = "index_map_KiB";
inline constexpr const char* ANON_PEAK_COUNTER = "anon_peak_KiB";
inline constexpr const char* ADDED_PEAK_COUNTER = "added_peak_KiB";
inline constexpr const char* SYNC_CALLS_COUNTER = "sync_calls";
inline constexpr const char* SYNCED_WRITES_COUNTER = "synced_writes";
inline constexpr const char* JOURNAL_SYNCS_COUNTER = "journal_syncs";
inline constexpr const char* INDEX_SYNCS_COUNTER = "index_syncs";
inline constexpr const char* FOLDER_SYNCS_COUNTER = "folder_syncs";
inline constexpr const char* CLOSE_SYNCS_COUNTER = "close_syncs";
inline constexpr const char* FIRST_OPEN_COUNTER = "first_open_records";
inline constexpr const char* RECORDS_READ_COUNTER = "records_read";
inline constexpr const char* PROCESSES_COUNTER = "processes";
inline constexpr const char* CPU_MS_PER_MOVE_COUNTER = "cpu_ms_per_move";
inline constexpr const char* INDEX_BYTES_COUNTER = "index_bytes";
inline constexpr const char* CHANGED_BYTES_COUNTER = "changed_record_bytes";
inline constexpr const char* JOURNAL_BYTES_COUNTER = "journal_bytes";
inline constexpr const char* JOURNAL_ALLOWANCE_COUNTER = "journal_allowance";
inline constexpr const char* INDEX_SIZE_COUNTER = "index_size";

}  // namespace patentes::bench
