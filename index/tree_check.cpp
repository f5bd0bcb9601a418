#include "index/tree_check.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "index/plate_key.h"

namespace patentes {

namespace {

// The most records that one insertion appends: a right half on every level
// of the path, and the copy of the old root.
constexpr std::size_t MAX_APPENDED = MAX_LEVELS + 1;
constexpr std::size_t NO_REPAIR = SIZE_MAX;

std::string quoted(const PlateKey& key) {
  // Built by appending: g++ 12 at -O3 takes "\"" + std::string(...) for an
  // overlapping copy and stops the Release build (-Werror=restrict).
  std::string text = "\"";
  text += key.text();
  text += '"';
  return text;
}

// A key that some leaf must hold, and the record that it comes from.
struct ExpectedKey {
  PlateKey key;
  std::uint32_t record = 0;
  bool held = false;  // a leaf other than `record` holds it
};

bool keyOrder(const ExpectedKey& a, const ExpectedKey& b) {
  return keyBelow(a.key, b.key);
}

// A child that the cut of an internal left half drops, and that half.
struct DroppedChild {
  std::uint32_t child = 0;
  std::uint32_t parent = 0;
};

// The right half of an unfinished split that the node just visited gives to
// its parent, which counts it as its next child.
struct Adoption {
  bool found = false;
  PlateKey separator;
  std::uint32_t record = 0;
};

// The leaf that the walk passed last, whose link the next leaf settles.
struct PassedLeaf {
  std::uint32_t addr = 0;
  std::uint32_t next = 0;
  std::size_t repair = NO_REPAIR;
};

class TreeWalk {
 public:
  // Walks the first `records` records of `file`; record numbers at or above
  // it are outside the tree.
  TreeWalk(IndexFile& file, TreeCheck& check, std::uint32_t records, TreeView view)
      : file_(file),
        check_(check),
        records_(records),
        recovering_(view == TreeView::AS_RECOVERED),
        visited_(records, false) {}

  void run() {
    file_.readNodeAt(0, root_);
    check_.levels = root_.level + 1u;
    if (recovering_) {
      readLastRecords();
    }
    Adoption none;
    visit(0, ROOT_LEVEL, nullptr, nullptr, 0, false, none);
    finishChain();
    for (const ExpectedKey& dropped : dropped_) {
      reportUnheldDrop(dropped);
    }
    for (const DroppedChild& dropped : droppedChildren_) {
      if (dropped.child >= records_ || !visited_[dropped.child]) {
        report(dropped.parent, "su hijo " + std::to_string(dropped.child) +
                                   ", desde la cota de su división, no está en el árbol");
      }
    }
    checkReached();
  }

 private:
  // Reads the records that one insertion can have appended at the end of the
  // file, before the walk: those that no node reaches are the ones that
  // recovery cuts off, or adopts as the right halves of an unfinished split.
  void readLastRecords() {
    const std::size_t appended = std::min<std::size_t>(root_.level + 2u, MAX_APPENDED);
    const std::size_t count = std::min<std::size_t>(appended, records_ - 1u);
    firstLast_ = records_ - static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
      file_.readNodeAt(firstLast_ + static_cast<std::uint32_t>(i), last_[i]);
      const Node& node = last_[i];
      if (node.level == 0) {
        for (std::size_t k = 1; k <= slotsInUse(node); ++k) {
          tailKeys_.push_back({node.keys[k], firstLast_ + static_cast<std::uint32_t>(i)});
        }
      }
    }
    std::stable_sort(tailKeys_.begin(), tailKeys_.end(), keyOrder);
  }

  void readRecord(std::uint32_t addr, Node& node) {
    if (addr == 0) {
      node = root_;
    } else if (recovering_ && addr >= firstLast_) {
      node = last_[addr - firstLast_];
    } else {
      file_.readNodeAt(addr, node);
    }
  }

  // Checks the subtree of record `addr`, whose keys must lie in [low, high)
  // (an absent bound is open), and returns its least key, or nullopt when the
  // subtree could not be read. When recovering, `parentRepaired` says that
  // the parent is the left half of an unfinished split; a right half that
  // this node hands to it comes back in `adoption`.
  std::optional<PlateKey> visit(std::uint32_t addr, int expectedLevel, const PlateKey* low,
                                const PlateKey* high, std::uint32_t parent, bool parentRepaired,
                                Adoption& adoption) {
    if (addr >= records_) {
      report(parent, "apunta al registro " + std::to_string(addr) + ", fuera del archivo");
      return std::nullopt;
    }
    if (visited_[addr]) {
      report(parent,
             "apunta al registro " + std::to_string(addr) + ", ya alcanzado por otro camino");
      return std::nullopt;
    }
    visited_[addr] = true;
    Node node;
    readRecord(addr, node);
    if (expectedLevel != ROOT_LEVEL && !levelFits(node.level, expectedLevel)) {
      report(addr, "tiene nivel " + std::to_string(node.level) + " y debía tener " +
                       std::to_string(expectedLevel));
      return std::nullopt;
    }
    if (!countFits(node.count)) {
      report(addr, "tiene " + std::to_string(node.count) + " claves; un nodo tiene de 1 a 56");
      return std::nullopt;
    }
    std::size_t repair = NO_REPAIR;
    if (recovering_) {
      if (high != nullptr && isStaleLeftHalf(node, *high)) {
        repair = cutLeftHalf(addr, node);
      } else if (parentRepaired && node.count == MAX_KEYS &&
                 (high == nullptr || keyBelow(node.keys[SPLIT_KEY], *high))) {
        if (const std::optional<std::uint32_t> right = unreachedRightHalf(node)) {
          adoption = {true, node.keys[SPLIT_KEY], *right};
          high = &adoption.separator;
          repair = cutLeftHalf(addr, node);
        }
      }
    }
    checkFill(addr, node);
    checkKeys(addr, node, low, high);
    if (node.level == 0) {
      passLeaf(addr, node, repair);
      return node.keys[1];
    }
    std::optional<PlateKey> least;
    for (std::size_t i = 0; i <= node.count; ++i) {
      const PlateKey* lower = i == 0 ? low : &node.keys[i];
      const PlateKey* upper = i < node.count ? &node.keys[i + 1] : high;
      Adoption adopted;
      const std::optional<PlateKey> childLeast =
          visit(node.ptrs[i], node.level - 1, lower, upper, addr, repair != NO_REPAIR, adopted);
      if (i == 0) {
        least = childLeast;
      } else if (childLeast && !keysEqual(*childLeast, node.keys[i])) {
        report(addr, "el separador " + std::to_string(i) + " " + quoted(node.keys[i]) +
                         " no es la menor clave de su subárbol, " + quoted(*childLeast));
      }
      if (adopted.found) {
        adopt(addr, node, i, adopted, repair);
      }
    }
    if (repair != NO_REPAIR) {
      check_.plan.rewrites[repair].node = node;
    }
    return least;
  }

  // The left half of a split whose writes stopped after its parent had taken
  // the right half: its old, full content, whose key at SPLIT_KEY is the
  // parent's bound on it.
  static bool isStaleLeftHalf(const Node& node, const PlateKey& high) {
    return node.count == MAX_KEYS && keysEqual(node.keys[SPLIT_KEY], high);
  }

  // Cuts `node` back to the keys below SPLIT_KEY, as its split left it, and
  // plans its rewrite. A leaf's dropped keys must turn up in the leaves after
  // it; its link is settled by the leaf that follows it in the walk. An
  // internal node's dropped children must each be reached through its right
  // half: a search may still go down to them.
  std::size_t cutLeftHalf(std::uint32_t addr, Node& node) {
    if (node.level > 0) {
      for (std::size_t i = SPLIT_KEY; i <= MAX_KEYS; ++i) {
        droppedChildren_.push_back({node.ptrs[i], addr});
      }
    }
    node.count = LEFT_HALF_KEYS;
    RecordRepair repair;
    repair.record = addr;
    repair.cut = true;
    check_.plan.rewrites.push_back(repair);
    return check_.plan.rewrites.size() - 1;
  }

  // A record at the end of the file that no node has reached yet and that is
  // the right half of the split of the full `node`: a leaf that begins with
  // the key at SPLIT_KEY and took over the link, or an internal node whose
  // first child is the child at SPLIT_KEY.
  std::optional<std::uint32_t> unreachedRightHalf(const Node& node) const {
    for (std::uint32_t addr = firstLast_; addr < records_; ++addr) {
      const Node& right = last_[addr - firstLast_];
      if (visited_[addr] || right.level != node.level || !countFits(right.count)) {
        continue;
      }
      const bool matches = node.level == 0 ? keysEqual(right.keys[1], node.keys[SPLIT_KEY]) &&
                                                 right.ptrs[0] == node.ptrs[0]
                                           : right.ptrs[0] == node.ptrs[SPLIT_KEY];
      if (matches) {
        return addr;
      }
    }
    return std::nullopt;
  }

  // Places the separator of an adopted right half after child `slot` of the
  // repaired `node`, so that the walk visits that right half next.
  void adopt(std::uint32_t addr, Node& node, std::size_t slot, const Adoption& adopted,
             std::size_t repair) {
    if (node.count >= MAX_KEYS) {
      report(addr, "no tiene lugar para la mitad derecha " + std::to_string(adopted.record));
      return;
    }
    for (std::size_t i = node.count; i > slot; --i) {
      node.keys[i + 1] = node.keys[i];
      node.ptrs[i + 1] = node.ptrs[i];
    }
    node.keys[slot + 1] = adopted.separator;
    node.ptrs[slot + 1] = static_cast<NodeAddress>(adopted.record);
    ++node.count;
    ++check_.plan.rewrites[repair].adopted;
  }

  void passLeaf(std::uint32_t addr, const Node& node, std::size_t repair) {
    settleLink(addr);
    lastLeaf_ = {addr, node.ptrs[0], repair};
    passedALeaf_ = true;
    ++check_.leaves;
    check_.keys += node.count;
    for (std::size_t i = 1; i <= node.count; ++i) {
      meetKey(node.keys[i], addr);
    }
    if (repair != NO_REPAIR) {
      check_.plan.rewrites[repair].node = node;
      for (std::size_t i = LEFT_HALF_KEYS + 1; i <= MAX_KEYS; ++i) {
        dropped_.push_back({node.keys[i], addr});
      }
    }
  }

  // The leaf passed before `next` (0 after the last leaf) must link to it; the
  // left half of an unfinished split is relinked to it.
  void settleLink(std::uint32_t next) {
    if (!passedALeaf_) {
      return;
    }
    if (lastLeaf_.repair != NO_REPAIR) {
      RecordRepair& repair = check_.plan.rewrites[lastLeaf_.repair];
      if (repair.node.ptrs[0] != next) {
        repair.node.ptrs[0] = static_cast<NodeAddress>(next);
        repair.relinked = true;
      }
    } else if (lastLeaf_.next != next) {
      report(lastLeaf_.addr, "su enlace a la hoja siguiente es " + std::to_string(lastLeaf_.next) +
                                 " y debía ser " + std::to_string(next));
    }
  }

  void finishChain() { settleLink(0); }

  // A key of a leaf the walk passes, in key order: it settles the dropped keys
  // below it, and marks the keys of the last records that it equals as held.
  void meetKey(const PlateKey& key, std::uint32_t addr) {
    while (!dropped_.empty() && !keyBelow(key, dropped_.front().key)) {
      if (!keysEqual(dropped_.front().key, key)) {
        reportUnheldDrop(dropped_.front());
      }
      dropped_.pop_front();
    }
    while (tailCursor_ < tailKeys_.size() && keyBelow(tailKeys_[tailCursor_].key, key)) {
      ++tailCursor_;
    }
    for (std::size_t i = tailCursor_; i < tailKeys_.size() && keysEqual(tailKeys_[i].key, key);
         ++i) {
      tailKeys_[i].held = tailKeys_[i].held || tailKeys_[i].record != addr;
    }
  }

  void reportUnheldDrop(const ExpectedKey& dropped) {
    report(dropped.record, "la clave " + quoted(dropped.key) +
                               ", desde la cota de su división, no está en las hojas siguientes");
  }

  // Every record must be reached. When recovering, the records at the end
  // that no node reaches are cut off, as long as they are nodes that an
  // insertion can have appended and no key that the tree does not hold goes
  // with them, but one: the stopped insertion's own.
  void checkReached() {
    std::uint32_t tail = records_;
    while (recovering_ && tail > firstLast_ && !visited_[tail - 1]) {
      --tail;
    }
    if (tail < records_ && !tailCanBeCut(tail)) {
      tail = records_;
    }
    for (std::uint32_t r = 0; r < tail; ++r) {
      if (!visited_[r]) {
        report(r, "ningún nodo del árbol lo alcanza");
      }
    }
    check_.plan.keptRecords = tail;
  }

  bool tailCanBeCut(std::uint32_t tail) {
    for (std::uint32_t r = tail; r < records_; ++r) {
      const Node& node = last_[r - firstLast_];
      if (!levelFits(node.level, ROOT_LEVEL) || !countFits(node.count)) {
        return false;
      }
      for (std::size_t i = 1; i <= node.count; ++i) {
        if (!keyLengthFits(node.keys[i].length)) {
          return false;
        }
      }
    }
    std::uint32_t unheld = 0;
    for (const ExpectedKey& key : tailKeys_) {
      unheld += key.record >= tail && !key.held ? 1u : 0u;
    }
    check_.plan.unheldKeys = unheld;
    return unheld <= 1;
  }

  void report(std::uint32_t record, std::string message) {
    check_.violations.push_back({record, std::move(message)});
  }

  void checkFill(std::uint32_t addr, const Node& node) {
    const std::size_t least = leastKeys(addr == 0, node.level);
    if (node.count < least) {
      report(addr, "tiene " + std::to_string(node.count) + " claves, menos que las " +
                       std::to_string(least) + " de un nodo así");
    }
  }

  // True when every key of `node` has a length that fits, the keys ascend and
  // all of them lie in [low, high): with the keys ascending, only the first
  // and the last need comparing with the bounds. Most nodes pass, and only a
  // node that does not is walked key by key for its faults. Requires: a
  // count that fits.
  static bool keysFitTheirRange(const Node& node, const PlateKey* low, const PlateKey* high) {
    assert(countFits(node.count));
    for (std::size_t i = 1; i <= node.count; ++i) {
      if (!keyLengthFits(node.keys[i].length) ||
          (i > 1 && !keyBelow(node.keys[i - 1], node.keys[i]))) {
        return false;
      }
    }
    return (low == nullptr || !keyBelow(node.keys[1], *low)) &&
           (high == nullptr || keyBelow(node.keys[node.count], *high));
  }

  void checkKeys(std::uint32_t addr, const Node& node, const PlateKey* low, const PlateKey* high) {
    if (keysFitTheirRange(node, low, high)) {
      return;
    }
    for (std::size_t i = 1; i <= node.count; ++i) {
      const PlateKey& key = node.keys[i];
      if (!keyLengthFits(key.length)) {
        report(addr,
               "la clave " + std::to_string(i) + " tiene longitud " + std::to_string(key.length));
      }
      if (i > 1 && !keyBelow(node.keys[i - 1], key)) {
        report(addr, "la clave " + std::to_string(i) + " " + quoted(key) +
                         " no es mayor que la anterior");
      }
      if ((low != nullptr && keyBelow(key, *low)) || (high != nullptr && !keyBelow(key, *high))) {
        report(addr, "la clave " + std::to_string(i) + " " + quoted(key) +
                         " está fuera del rango de su subárbol");
      }
    }
  }

  IndexFile& file_;
  TreeCheck& check_;
  std::uint32_t records_;
  bool recovering_;
  std::vector<bool> visited_;
  Node root_;
  std::array<Node, MAX_APPENDED> last_{};
  std::uint32_t firstLast_ = UINT32_MAX;  // the first of last_, when recovering
  std::vector<ExpectedKey> tailKeys_;     // the keys of the leaves among last_, in key order
  std::size_t tailCursor_ = 0;
  std::deque<ExpectedKey> dropped_;            // keys cut from left halves, not yet met again
  std::vector<DroppedChild> droppedChildren_;  // children cut from internal left halves
  PassedLeaf lastLeaf_;
  bool passedALeaf_ = false;
};

}  // namespace

TreeCheck checkTree(IndexFile& file, TreeView view) {
  TreeCheck check;
  check.records = file.size();
  check.plan.keptRecords = check.records;
  file.seek(check.records);
  if (!file.atEnd()) {
    check.violations.push_back(
        {check.records, "la longitud del archivo no es múltiplo de 512 bytes"});
  }
  if (check.records > MAX_RECORDS) {
    check.violations.push_back({MAX_RECORDS, "el archivo tiene " + std::to_string(check.records) +
                                                 " registros; un índice tiene a lo sumo " +
                                                 std::to_string(MAX_RECORDS)});
  }
  if (check.records == 0) {
    return check;
  }
  TreeWalk walk(file, check, std::min(check.records, MAX_RECORDS), view);
  walk.run();
  if (check.plan.keptRecords == std::min(check.records, MAX_RECORDS)) {
    check.plan.keptRecords = check.records;
  }
  return check;
}

}  // namespace patentes
