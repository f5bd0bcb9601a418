// Recovery at open: sets right what an insertion of an earlier build, which
// wrote each record through at once, left in the index file when a kill
// stopped it between its writes, before anything else reads it. It runs only
// on a file that has no journal yet (prepareForWriting below); once a commit
// has created the journal every change goes through a commit (docs/format.md).
//
// What it assumes of such a file, written one insertion at a time by one
// program, each write one whole record, the appends before the rewrites and
// parents rewritten before their children:
//   A1. At most one insertion was stopped, and it stopped between two writes.
//   A2. Every record that no node reaches is an append of that insertion, or
//       of an earlier one whose cut-back failed. Those that a stale left half
//       on the path was to count may lie below appended records that a node
//       reaches; every other one lies at the end of the file, and cutting
//       those off loses no key that was stored before.
//   A3. A node whose keys reach past the bound that its parent sets is a stale
//       left half: cutting it below the bound loses no key, and the leaf that
//       follows a stale leaf in key order is the leaf to link it to. Cut so, it
//       keeps LEFT_HALF_KEYS keys, for it was full when it split.
//   A4. The key of the stopped insertion is in no leaf, or only in the right
//       node of the leaf's split. Every key stored before it is found.
//
// An insertion appends its new records (the right halves of its splits from
// the bottom up, then the copy of the old root) and only then rewrites records
// in place from the top down (record 0 or the node that took the pair, then
// each left half, a parent before its child). Stopped on the way, it leaves:
//   - records at the end of the file that no node reaches yet (stopped among
//     the appends, or before the first rewrite);
//   - left halves with their old, full content whose parent already counts
//     their right half: they still hold the keys from their bound up (their
//     right half holds those too), and a leaf among them still links past its
//     right half to its old successor;
//   - below such a stale half, when the path went on through the part that
//     it keeps, right halves that no node reaches yet, because the stale half
//     was to count them.
//
// Recovery reads the file once in file order and walks the tree from record 0
// by levels, each in key order (checkTree with TreeView::AS_RECOVERED),
// planning its repairs in memory: it cuts each stale
// half back to its keys below the bound and visits only the children it
// keeps; it gives a stale half the separator of the unreached right half of
// its full child on the path, and cuts that child in turn; it relinks each
// cut leaf to the leaf that follows it in the walk, wherever that leaf sits in
// the tree; and it cuts off the records at the end that no node reaches.
//
// Invariants of recovery:
//   R1. It writes only when the repaired view is, in every property that the
//       verifier checks, exactly a sound tree; otherwise it writes nothing.
//   R2. It never makes a key unfindable: every key that a search from record
//       0 finds before it is found after it. The keys that a stale half drops
//       must each turn up in a leaf after it in the walk, and the children
//       that an internal half drops must each be reached through its right
//       half, since a search still goes down to them; the keys of the
//       records cut off must each be held by a leaf of the tree, but one at
//       most: the key of the stopped insertion itself, never stored.
//   R3. It writes nothing to a sound file.
//   R4. Its writes are whole-record rewrites of the repaired nodes, parents
//       before their children, and then one cut of the file's tail; each step
//       leaves a file that recovery sets right in the same way, so a kill
//       between any two of them is set right by the next open. It then syncs
//       the file, so that the repaired index is on the disk before any
//       command runs.
//   R5. It reads each record of the file once, in file order (see
//       index/tree_shape.h), and again only a record that it cuts or that is
//       at fault (the walk then stops) and a leaf that must show that it holds
//       the keys of an unfinished split. It holds a few dozen bytes per
//       record, the nodes of two levels of the walk, the records at the end
//       of the file that one insertion can have appended, and the children
//       that the cut halves drop; it makes no message.
#pragma once

#include <cstdint>

#include "index/index_file.h"

namespace patentes {

// What recovery at open found and did.
enum class RecoveryResult : std::uint8_t {
  SOUND,     // the file was a sound index (or empty); nothing was written
  REPAIRED,  // an interrupted insertion was set right; the file is sound now
  DECLINED,  // the file is damaged in a way that recovery does not set right; nothing was written
};

// Sets right the index in `file` (open) as described above, or leaves it
// byte for byte as it is. Throws RunError when a read, a write, the cut or
// the sync fails (101 for the last three); a failure among the writes leaves
// a file that the next call sets right.
RecoveryResult recoverIndex(IndexFile& file);

// What the open for writing found and did.
enum class OpenRecovery : std::uint8_t {
  NOTHING,      // the index holds its last commit as it stands; nothing was read
  FINISHED,     // a commit that had made all its writes was marked done
  ROLLED_BACK,  // an unfinished transaction was undone
  REPAIRED,     // a file of an earlier build, with a stopped insertion, was set right
  DECLINED,     // a file of an earlier build, damaged beyond what recovery sets right
};

// Makes the open `file` ready for writing, before anything else reads it:
// settles its journal (IndexFile::openJournal); when there is none yet,
// walks the file once and sets a stopped insertion right (recoverIndex). It
// creates nothing: the first commit or spill creates the journal, so until
// then every open walks the file. Requires: open for writing, under its
// lock. Throws what openJournal and recoverIndex throw.
OpenRecovery prepareForWriting(IndexFile& file);

}  // namespace patentes
