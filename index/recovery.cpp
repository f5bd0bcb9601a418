#include "index/recovery.h"

#include "index/tree_check.h"
#include "runtime/run_error.h"

namespace patentes {

RecoveryResult recoverIndex(IndexFile& file) {
  const TreeCheck check = checkTree(file, TreeView::AS_RECOVERED);
  if (!check.sound()) {
    return RecoveryResult::DECLINED;
  }
  if (!check.repairs()) {
    return RecoveryResult::SOUND;
  }
  for (const RecordRepair& repair : check.plan.rewrites) {
    file.writeNodeAt(repair.record, repair.node);
  }
  if (check.plan.keptRecords < check.records && !file.truncate(check.plan.keptRecords)) {
    fail(ERROR_WRITE_SHORT);
  }
  file.sync();
  return RecoveryResult::REPAIRED;
}

}  // namespace patentes
