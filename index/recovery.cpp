#include "index/recovery.h"

#include "index/tree_check.h"
#include "runtime/run_error.h"

namespace patentes {

RecoveryResult recoverIndex(IndexFile& file) {
  // Only sound or not, and the plan: the walk stops at the first fault and
  // names none.
  const TreeCheck check =
      checkTree(file, {TreeView::AS_RECOVERED, KeyRule::SHORT, FaultDetail::VERDICT});
  if (!check.sound()) {
    return RecoveryResult::DECLINED;
  }
  if (!check.repairs()) {
    return RecoveryResult::SOUND;
  }
  for (const RecordRepair& repair : check.plan.rewrites) {
    file.writeNodeAt(repair.record, repair.node);
  }
  // The cut follows the rewrites and the sync follows both, so REPAIRED is returned only after the
  // whole repair has been synced.
  if (check.plan.keptRecords < check.records && !file.truncate(check.plan.keptRecords)) {
    fail(ERROR_WRITE_SHORT);
  }
  file.sync();
  return RecoveryResult::REPAIRED;
}

OpenRecovery prepareForWriting(IndexFile& file) {
  switch (file.openJournal()) {
    case IndexFile::JournalFound::CLEAN:
      return OpenRecovery::NOTHING;
    case IndexFile::JournalFound::FINISHED:
      return OpenRecovery::FINISHED;
    case IndexFile::JournalFound::ROLLED_BACK:
      return OpenRecovery::ROLLED_BACK;
    case IndexFile::JournalFound::NONE:
      break;
  }
  // No journal yet: the first commit or spill creates it.
  const RecoveryResult recovered = recoverIndex(file);
  file.finishRecovery();
  switch (recovered) {
    case RecoveryResult::REPAIRED:
      return OpenRecovery::REPAIRED;
    case RecoveryResult::DECLINED:
      return OpenRecovery::DECLINED;
    case RecoveryResult::SOUND:
      break;
  }
  return OpenRecovery::NOTHING;
}

}  // namespace patentes
