// An insertion told step by step as insertKey makes it, for a program that
// shows an insertion to someone learning how the tree grows. The steps are
// the insertion's own, never a second model of it: insertKey calls the
// observer at each of them, with the nodes it holds in memory, before it
// writes anything. An insertion without an observer makes no call and pays
// for none but a test of a null pointer at each step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/descent.h"
#include "index/node.h"

namespace patentes {

class InsertObserver {
 public:
  virtual ~InsertObserver() = default;

  // The descent read `record`, the node at `depth` of the path (0 for record
  // 0), and found where the key falls in it. `node` views the record as read.
  virtual void visited(std::size_t depth, NodeAddress record, const NodeView& node,
                       const KeyPlace& place) = 0;
  // The node at `depth` holds the key already: nothing is changed.
  virtual void duplicate(std::size_t depth) = 0;
  // The node at `depth`, record `record`, had room: the pair went into slot
  // `slot` of it; `node` is its new content.
  virtual void placed(std::size_t depth, NodeAddress record, const Node& node,
                      std::size_t slot) = 0;
  // The node at `depth`, record `record`, was full and split at SPLIT_KEY:
  // `left` is what the record keeps, `right` the new node that takes record
  // `rightRecord`; the incoming pair went into `right` when `wentRight`, into
  // `left` otherwise. `separator` goes up to the parent with `rightRecord`.
  virtual void split(std::size_t depth, NodeAddress record, const Node& left, const Node& right,
                     std::uint32_t rightRecord, bool wentRight, const PlateKey& separator) = 0;
  // Every node of the path split: the old root's left half moves to record
  // `copyRecord` at the end of the file, and record 0 takes `root`, a new
  // root of one separator over it and the right half.
  virtual void rootGrew(std::uint32_t copyRecord, const Node& root) = 0;
  // A record the insertion would add has no record number left: the
  // insertion ends there, and the steps told since the descent are dropped
  // (nothing is written).
  virtual void full() = 0;
};

}  // namespace patentes
