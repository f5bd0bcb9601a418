// The syncs of a piece of work as strace sees them: the work runs in a child
// of this process, traced from before it starts, so that every contender's
// syncs are counted the same way, whatever library makes them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace patentes::bench {

// What strace saw of the part of the work that is counted.
struct TracedSyncs {
  int syncCalls = 0;     // fsync, fdatasync, sync_file_range and msync calls
  int syncedWrites = 0;  // writes through a descriptor opened with O_DSYNC or O_SYNC: a sync each
  int total() const { return syncCalls + syncedWrites; }
};

// Runs `setup` and then `work` in a child of this process (forked, not
// executed) traced by strace, and counts the syncs of `work` alone; the
// descriptors that `setup` opens are followed into it. strace writes its log
// to `log`. Returns nullopt when strace is not installed or cannot trace the
// child, which is no failure. Throws std::runtime_error when `setup` or
// `work` throws in the child, or the child ends otherwise than by returning.
std::optional<TracedSyncs> traceSyncs(const std::function<void()>& setup,
                                      const std::function<void()>& work, const std::string& log);

}  // namespace patentes::bench
