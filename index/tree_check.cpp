#include "index/tree_check.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "index/plate_key.h"

namespace patentes {

namespace {

// The most records that one insertion appends: a right half on every level
// of the path, and the copy of the old root.
constexpr std::size_t MAX_APPENDED = MAX_LEVELS + 1;
constexpr std::uint32_t NO_REPAIR = UINT32_MAX;  // a node that recovery does not rewrite
constexpr std::uint32_t NO_RECORD = UINT32_MAX;
// Bounds that no key passes: no rank is below 0 nor reaches UINT64_MAX.
constexpr std::uint64_t NO_LOW = 0;
constexpr std::uint64_t NO_HIGH = UINT64_MAX;
// How far ahead on a level the walk asks for the shape of the nodes to come.
constexpr std::size_t PREFETCH_AHEAD = 8;

// A key's characters in quotes, fit for a terminal, as the tools show text
// from a file: printable ASCII as it stands, a backslash as two, and any
// other byte as \xhh.
std::string quoted(const PlateKey& key) {
  std::string text = "\"";
  for (const char c : key.text()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte > 0x7E) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}

std::string quotedRank(std::uint64_t rank) {
  return quoted(keyOfRank(rank));
}

// A key that some leaf must hold, as its rank, and the record that it comes
// from.
struct ExpectedKey {
  std::uint64_t key = 0;
  std::uint32_t record = 0;
  bool held = false;  // a leaf other than `record` holds it
};

// A child that the cut of an internal left half drops, and that half.
struct DroppedChild {
  std::uint32_t child = 0;
  std::uint32_t parent = 0;
};

// A node that the walk reaches, as its parent places it: its keys must lie in
// [low, high), ranks.
struct Reach {
  std::uint64_t low = NO_LOW;
  std::uint64_t high = NO_HIGH;
  std::uint32_t record = 0;
  // The node whose separator `low` is, and its slot: the first key of the
  // leftmost leaf below must be that separator. NO_RECORD left of all.
  std::uint32_t lowFrom = NO_RECORD;
  std::uint32_t parent = 0;  // its parent's place on the level above
  // When recovering, the repair of a parent that is a cut left half.
  std::uint32_t parentRepair = NO_REPAIR;
  std::uint8_t lowSlot = 0;
  std::uint8_t slot = 0;  // in its parent, before the parent adopted anything
};

// The leaf that the walk passed last, whose link the next leaf settles.
struct PassedLeaf {
  std::uint32_t addr = 0;
  std::uint32_t next = 0;
  std::uint32_t repair = NO_REPAIR;
};

// Counts each fault by its kind and names the first MAX_NAMED_FAULTS: the
// message is made only for those. With FaultDetail::VERDICT it makes none and
// says to stop at the first.
class FaultLog {
 public:
  FaultLog(TreeCheck& check, FaultDetail detail) : check_(check), detail_(detail) {}

  template <typename Describe>
  void report(std::uint32_t record, FaultKind kind, const Describe& describe) {
    ++check_.faults;
    ++check_.faultsOfKind[static_cast<std::size_t>(kind)];
    if (detail_ == FaultDetail::NAMED && check_.violations.size() < MAX_NAMED_FAULTS) {
      check_.violations.push_back({record, kind, describe()});
    }
  }
  // True when the walk can stop: the verdict is known and nothing else is asked.
  bool done() const { return detail_ == FaultDetail::VERDICT && check_.faults > 0; }

 private:
  TreeCheck& check_;
  FaultDetail detail_;
};

class TreeWalk {
 public:
  // Walks the first `shape.records()` records; record numbers at or above it
  // are outside the tree.
  TreeWalk(const TreeShape& shape, IndexFile& file, const CheckRules& rules, TreeCheck& check,
           FaultLog& log, TreeLevels& levels, bool listing)
      : shape_(shape),
        file_(file),
        rules_(rules),
        check_(check),
        log_(log),
        levels_(levels),
        records_(shape.records()),
        recovering_(rules.view == TreeView::AS_RECOVERED),
        listing_(listing),
        reached_(records_, false) {}

  void run() {
    check_.levels = shape_.links(0).level + 1u;
    if (recovering_) {
      gatherLastRecords();
    }
    walkLevels();
    if (log_.done()) {
      return;
    }
    finishChain();
    for (const ExpectedKey& dropped : dropped_) {
      reportUnheldDrop(dropped);
    }
    for (const DroppedChild& dropped : droppedChildren_) {
      if (dropped.child >= records_ || !reached_[dropped.child]) {
        log_.report(dropped.parent, FaultKind::DROPPED_CHILD_LOST, [&] {
          return "su hijo " + std::to_string(dropped.child) +
                 ", desde la cota de su división, no está en el árbol";
        });
      }
    }
    checkReached();
  }

 private:
  // The records that one insertion can have appended at the end of the file:
  // those that no node reaches are the ones that recovery cuts off, or adopts
  // as the right halves of an unfinished split.
  void gatherLastRecords() {
    const std::size_t appended = std::min<std::size_t>(shape_.links(0).level + 2u, MAX_APPENDED);
    const std::size_t count = std::min<std::size_t>(appended, records_ - 1u);
    firstLast_ = records_ - static_cast<std::uint32_t>(count);
    for (std::uint32_t addr = firstLast_; addr < records_; ++addr) {
      const Node& node = *shape_.tailNode(addr);
      if (node.level == 0) {
        for (std::size_t k = 1; k <= slotsInUse(node); ++k) {
          tailKeys_.push_back({rankOf(node.keys[k]), addr});
        }
      }
    }
    std::stable_sort(tailKeys_.begin(), tailKeys_.end(),
                     [](const ExpectedKey& a, const ExpectedKey& b) { return a.key < b.key; });
  }

  // The walk by levels: the root, then the children of each level's nodes in
  // order, which is key order on every level. The leaves are checked as
  // their parents place them, which is the same order, so that the widest
  // level of the tree is never held.
  void walkLevels() {
    std::vector<Reach> level(1);
    reached_[0] = true;
    int expectedLevel = ROOT_LEVEL;
    for (std::size_t depth = 0; !level.empty() && !log_.done(); ++depth) {
      std::vector<Reach> below;
      below.reserve(childrenOf(level));
      if (listing_) {
        reserveListing(depth, level);
      }
      for (std::size_t j = 0; j < level.size() && !log_.done(); ++j) {
        // The nodes of a level lie anywhere in the file: what the walk reads
        // of the ones ahead is asked for while it checks this one.
        if (j + PREFETCH_AHEAD < level.size()) {
          __builtin_prefetch(&shape_.record(level[j + PREFETCH_AHEAD].record));
        }
        visitInTurn(level[j], depth, expectedLevel, below);
      }
      // Only nodes of the expected level place children, so those below
      // have one level less.
      expectedLevel = (expectedLevel == ROOT_LEVEL ? shape_.links(0).level : expectedLevel) - 1;
      level = std::move(below);
    }
    if (listing_) {
      for (std::size_t depth = 1; depth < levels_.levels.size(); ++depth) {
        setFirstChildren(levels_.levels[depth - 1], depths_[depth].parents);
      }
      while (!levels_.levels.empty() && levels_.levels.back().empty()) {
        levels_.levels.pop_back();
      }
    }
  }

  // Visits `at`, at `depth`, and then the right half that it adopted, if it
  // did, which comes next in key order.
  void visitInTurn(const Reach& at, std::size_t depth, int expectedLevel,
                   std::vector<Reach>& below) {
    visit(at, depth, expectedLevel, below);
    while (adopted_ && !log_.done()) {
      const Reach half = *adopted_;
      adopted_.reset();
      visit(half, depth, expectedLevel, below);
    }
  }

  // The children that the nodes of `level` can place on the level below:
  // their slots in use plus one each, for the nodes whose count fits and
  // whose children are not leaves.
  std::size_t childrenOf(const std::vector<Reach>& level) const {
    std::size_t children = 0;
    for (const Reach& at : level) {
      const RecordLinks& links = shape_.links(at.record);
      children += links.level > 1 && countFits(links.count) ? links.count + 1u : 0u;
    }
    return children;
  }

  // Room in the lists of `depth` for the nodes of `level` and, when their
  // children are leaves, which the walk checks as it places them, in those
  // of the depth below for all their children, so that the lists of the
  // widest levels never move while they grow.
  void reserveListing(std::size_t depth, const std::vector<Reach>& level) {
    std::size_t leaves = 0;
    for (const Reach& at : level) {
      const RecordLinks& links = shape_.links(at.record);
      leaves += links.level == 1 && countFits(links.count) ? links.count + 1u : 0u;
    }
    if (levels_.levels.size() <= depth + 1) {
      levels_.levels.resize(depth + 2);
    }
    if (depths_.size() <= depth + 1) {
      depths_.resize(depth + 2);
    }
    levels_.levels[depth].reserve(level.size());
    depths_[depth].parents.reserve(level.size());
    levels_.levels[depth + 1].reserve(leaves);
    depths_[depth + 1].parents.reserve(leaves);
  }

  // Sets the first child of each node of `above` from the parents' places of
  // the nodes listed below it, in order.
  static void setFirstChildren(LevelList& above, const std::vector<std::uint32_t>& parents) {
    std::size_t child = 0;
    for (std::uint32_t i = 0; i < above.size(); ++i) {
      while (child < parents.size() && parents[child] < i) {
        ++child;
      }
      above[i].firstChild = static_cast<std::uint32_t>(child);
    }
  }

  // Checks the node `at`, at `depth` of the walk, on a level whose nodes
  // must have `expectedLevel`, lists it, and places its children in `below`
  // (or checks them at once when they are leaves). When recovering, the
  // right half that it gave its parent waits in adopted_ at its end: the
  // walk visits it next.
  void visit(const Reach& at, std::size_t depth, int expectedLevel, std::vector<Reach>& below) {
    const std::uint32_t addr = at.record;
    const RecordLinks& links = shape_.links(addr);
    if (expectedLevel != ROOT_LEVEL && !levelFits(links.level, expectedLevel)) {
      log_.report(addr, FaultKind::LEVEL_OUT_OF_STEP, [&] {
        return "tiene nivel " + std::to_string(links.level) + " y debía tener " +
               std::to_string(expectedLevel);
      });
      return;
    }
    if (!countFits(links.count)) {
      log_.report(addr, FaultKind::COUNT_OUT_OF_RANGE, [&] {
        return "tiene " + std::to_string(links.count) + " claves; un nodo tiene de 1 a 56";
      });
      return;
    }
    std::size_t count = links.count;
    std::uint64_t high = at.high;
    std::uint32_t repair = NO_REPAIR;
    std::optional<Reach> half;
    if (recovering_) {
      const std::uint64_t atSplit = shape_.record(addr).atSplit;
      if (high != NO_HIGH && isStaleLeftHalf(links.count, atSplit, high)) {
        repair = cutLeftHalf(addr);
      } else if (at.parentRepair != NO_REPAIR && links.count == MAX_KEYS && atSplit < high) {
        if (const std::optional<std::uint32_t> right = unreachedRightHalf(addr)) {
          high = atSplit;
          repair = cutLeftHalf(addr);
          half = adopt(at, depth, *right, atSplit);
        }
      }
      if (repair != NO_REPAIR) {
        count = LEFT_HALF_KEYS;
      }
    }
    checkFill(addr, links.level, count);
    checkKeys(addr, count, at.low, high, repair);
    if (depths_.size() <= depth) {
      depths_.resize(depth + 1);
    }
    const std::uint32_t place = depths_[depth].placed++;
    if (listing_) {
      if (levels_.levels.size() <= depth) {
        levels_.levels.resize(depth + 1);
      }
      levels_.levels[depth].push_back({addr, static_cast<std::uint8_t>(count), 0});
      depths_[depth].parents.push_back(at.parent);
    }
    if (links.level == 0) {
      passLeaf(at, count, repair);
    } else {
      placeChildren(at, depth, place, count, high, repair, below);
    }
    // Only now: the leaves that placeChildren checked have passed, and with
    // them the right halves that they adopted.
    if (half) {
      adopted_ = half;
    }
  }

  // The left half of a split whose writes stopped after its parent had taken
  // the right half: its old, full content, whose key at SPLIT_KEY is the
  // parent's bound on it.
  static bool isStaleLeftHalf(std::size_t count, std::uint64_t atSplit, std::uint64_t high) {
    return count == MAX_KEYS && atSplit == high;
  }

  // The whole content of `addr`: the shape's copy of a record at the end of
  // the file, else read again. Valid until the next call.
  const Node& wholeNode(std::uint32_t addr) {
    if (const Node* node = shape_.tailNode(addr)) {
      return *node;
    }
    file_.readNodeAt(addr, scratch_);
    return scratch_;
  }

  // The separators and children of `node` (count `count`) into `room`.
  static Branches branchesOf(const Node& node, std::size_t count, BranchRoom& room) {
    for (std::size_t i = 0; i <= count; ++i) {
      room.separators[i] = i == 0 ? 0 : rankOf(node.keys[i]);
      room.children[i] = node.ptrs[i];
    }
    return {count, room.separators.data(), room.children.data()};
  }

  // Places the children of the internal node `at` (at `depth`, listed at
  // `place`), whose keys in use are `count` and whose upper bound is `high`,
  // on the level below, or checks them at once when they are leaves. A child
  // past the records or reached before is a fault of `at`.
  void placeChildren(const Reach& at, std::size_t depth, std::uint32_t place, std::size_t count,
                     std::uint64_t high, std::uint32_t repair, std::vector<Reach>& below) {
    BranchRoom room;
    const Branches branches = repair != NO_REPAIR
                                  ? branchesOf(check_.plan.rewrites[repair].node, count, room)
                                  : shape_.branches(at.record, file_, room);
    const bool leaves = shape_.links(at.record).level == 1;
    // The leaves lie anywhere in the file: what the walk reads of the ones
    // ahead is asked for while it checks one.
    // (__builtin_prefetch is called here itself: a function that does no
    // more than call it is taken for one without effects, and its calls
    // are dropped.)
    const std::size_t ahead = leaves ? PREFETCH_AHEAD : 0;
    for (std::size_t i = 0; i < ahead && i <= branches.count; ++i) {
      if (branches.children[i] < records_) {
        __builtin_prefetch(&shape_.record(branches.children[i]));
      }
    }
    for (std::size_t i = 0; i <= branches.count && !log_.done(); ++i) {
      if (ahead > 0 && i + ahead <= branches.count && branches.children[i + ahead] < records_) {
        __builtin_prefetch(&shape_.record(branches.children[i + ahead]));
      }
      const std::uint32_t child = branches.children[i];
      if (child >= records_) {
        log_.report(at.record, FaultKind::CHILD_PAST_END, [&] {
          return "apunta al registro " + std::to_string(child) + ", fuera del archivo";
        });
        continue;
      }
      if (reached_[child]) {
        log_.report(at.record, FaultKind::REACHED_TWICE, [&] {
          return "apunta al registro " + std::to_string(child) + ", ya alcanzado por otro camino";
        });
        continue;
      }
      reached_[child] = true;
      Reach reach;
      reach.record = child;
      reach.low = i == 0 ? at.low : branches.separators[i];
      reach.high = i < branches.count ? branches.separators[i + 1] : high;
      reach.lowFrom = i == 0 ? at.lowFrom : at.record;
      reach.lowSlot = i == 0 ? at.lowSlot : static_cast<std::uint8_t>(i);
      reach.slot = static_cast<std::uint8_t>(i);
      reach.parent = place;
      reach.parentRepair = repair;
      if (leaves) {
        visitInTurn(reach, depth + 1, 0, below);
      } else {
        below.push_back(reach);
      }
    }
  }

  // Cuts `addr` back to the keys below SPLIT_KEY, as its split left it, and
  // plans its rewrite. A leaf's dropped keys must turn up in the leaves after
  // it; its link is settled by the leaf that follows it in the walk. An
  // internal node's dropped children must each be reached through its right
  // half: a search may still go down to them.
  std::uint32_t cutLeftHalf(std::uint32_t addr) {
    RecordRepair repair;
    repair.record = addr;
    repair.cut = true;
    repair.node = wholeNode(addr);
    if (repair.node.level > 0) {
      for (std::size_t i = SPLIT_KEY; i <= MAX_KEYS; ++i) {
        droppedChildren_.push_back({repair.node.ptrs[i], addr});
      }
    }
    repair.node.count = LEFT_HALF_KEYS;
    check_.plan.rewrites.push_back(repair);
    return static_cast<std::uint32_t>(check_.plan.rewrites.size() - 1);
  }

  // A record at the end of the file that no node has reached and that is the
  // right half of the split of the full node `addr`: a leaf that begins with
  // the key at SPLIT_KEY and took over the link, or an internal node whose
  // first child is the child at SPLIT_KEY.
  std::optional<std::uint32_t> unreachedRightHalf(std::uint32_t addr) {
    const RecordLinks& links = shape_.links(addr);
    BranchRoom room;
    const std::uint64_t atSplit = shape_.record(addr).atSplit;
    const NodeAddress childAtSplit =
        links.level == 0 ? 0 : shape_.branches(addr, file_, room).children[SPLIT_KEY];
    for (std::uint32_t right = firstLast_; right < records_; ++right) {
      const Node& node = *shape_.tailNode(right);
      if (reached_[right] || node.level != links.level || !countFits(node.count)) {
        continue;
      }
      const bool matches = links.level == 0
                               ? rankOf(node.keys[1]) == atSplit && node.ptrs[0] == links.link
                               : node.ptrs[0] == childAtSplit;
      if (matches) {
        return right;
      }
    }
    return std::nullopt;
  }

  // Gives the right half `right` of the node `at`, just cut, to that node's
  // parent (a cut left half) after it, with `separator`. Returns the right
  // half's place in the walk, which is next in key order; nothing when the
  // parent has no room for it.
  std::optional<Reach> adopt(const Reach& at, std::size_t depth, std::uint32_t right,
                             std::uint64_t separator) {
    RecordRepair& parent = check_.plan.rewrites[at.parentRepair];
    Node& node = parent.node;
    if (node.count >= MAX_KEYS) {
      log_.report(parent.record, FaultKind::NO_ROOM_TO_ADOPT,
                  [&] { return "no tiene lugar para la mitad derecha " + std::to_string(right); });
      return std::nullopt;
    }
    const std::size_t slot = at.slot + parent.adopted;
    for (std::size_t i = node.count; i > slot; --i) {
      node.keys[i + 1] = node.keys[i];
      node.ptrs[i + 1] = node.ptrs[i];
    }
    node.keys[slot + 1] = keyOfRank(separator);
    node.ptrs[slot + 1] = static_cast<NodeAddress>(right);
    ++node.count;
    ++parent.adopted;
    if (listing_) {
      ++levels_.levels[depth - 1][at.parent].count;
    }
    reached_[right] = true;
    Reach half = at;
    half.record = right;
    half.low = separator;
    half.lowFrom = parent.record;
    half.lowSlot = static_cast<std::uint8_t>(slot + 1);
    return half;
  }

  void passLeaf(const Reach& at, std::size_t count, std::uint32_t repair) {
    const std::uint32_t addr = at.record;
    const RecordShape& keys = shape_.record(addr);
    if (at.lowFrom != NO_RECORD && keys.first != at.low) {
      log_.report(at.lowFrom, FaultKind::SEPARATOR_NOT_LEAST, [&] {
        return "el separador " + std::to_string(at.lowSlot) + " " + quotedRank(at.low) +
               " no es la menor clave de su subárbol, " + quotedRank(keys.first);
      });
    }
    settleLink(addr);
    lastLeaf_ = {addr, shape_.links(addr).link, repair};
    passedALeaf_ = true;
    ++check_.leaves;
    check_.keys += count;
    if (recovering_) {
      meetKeys(addr, count, repair);
    }
    if (repair != NO_REPAIR) {
      const Node& node = check_.plan.rewrites[repair].node;
      for (std::size_t i = LEFT_HALF_KEYS + 1; i <= MAX_KEYS; ++i) {
        dropped_.push_back({rankOf(node.keys[i]), addr});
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
      log_.report(lastLeaf_.addr, FaultKind::WRONG_NEXT_LEAF, [&] {
        return "su enlace a la hoja siguiente es " + std::to_string(lastLeaf_.next) +
               " y debía ser " + std::to_string(next);
      });
    }
  }

  void finishChain() { settleLink(0); }

  // Meets the keys of the leaf `addr` (its first `count`), in key order, as
  // the walk passes it: they settle the dropped keys below them, and mark the
  // keys of the last records that they equal as held. A leaf whose keys
  // ascend and lie wholly below both is passed by its last key alone.
  void meetKeys(std::uint32_t addr, std::size_t count, std::uint32_t repair) {
    const RecordShape& keys = shape_.record(addr);
    if (repair == NO_REPAIR && keys.ascend) {
      while (tailCursor_ < tailKeys_.size() && tailKeys_[tailCursor_].key < keys.first) {
        ++tailCursor_;
      }
      const bool dropsMet = !dropped_.empty() && !(keys.last < dropped_.front().key);
      const bool tailMet =
          tailCursor_ < tailKeys_.size() && !(keys.last < tailKeys_[tailCursor_].key);
      if (!dropsMet && !tailMet) {
        return;
      }
    }
    const Node& node = repair != NO_REPAIR ? check_.plan.rewrites[repair].node : wholeNode(addr);
    for (std::size_t i = 1; i <= count; ++i) {
      meetKey(rankOf(node.keys[i]), addr);
    }
  }

  void meetKey(std::uint64_t key, std::uint32_t addr) {
    while (!dropped_.empty() && !(key < dropped_.front().key)) {
      if (dropped_.front().key != key) {
        reportUnheldDrop(dropped_.front());
      }
      dropped_.pop_front();
    }
    while (tailCursor_ < tailKeys_.size() && tailKeys_[tailCursor_].key < key) {
      ++tailCursor_;
    }
    for (std::size_t i = tailCursor_; i < tailKeys_.size() && tailKeys_[i].key == key; ++i) {
      tailKeys_[i].held = tailKeys_[i].held || tailKeys_[i].record != addr;
    }
  }

  void reportUnheldDrop(const ExpectedKey& dropped) {
    log_.report(dropped.record, FaultKind::DROPPED_KEY_NOT_HELD, [&] {
      return "la clave " + quotedRank(dropped.key) +
             ", desde la cota de su división, no está en las hojas siguientes";
    });
  }

  // Every record must be reached. When recovering, the records at the end
  // that no node reaches are cut off, as long as they are nodes that an
  // insertion can have appended and no key that the tree does not hold goes
  // with them, but one: the stopped insertion's own.
  void checkReached() {
    std::uint32_t tail = records_;
    while (recovering_ && tail > firstLast_ && !reached_[tail - 1]) {
      --tail;
    }
    if (tail < records_ && !tailCanBeCut(tail)) {
      tail = records_;
    }
    for (std::uint32_t r = 0; r < records_; ++r) {
      if (reached_[r]) {
        continue;
      }
      levels_.unreached.push_back(r);
      if (r < tail) {
        log_.report(r, FaultKind::UNREACHED,
                    [] { return std::string("ningún nodo del árbol lo alcanza"); });
      }
    }
    check_.plan.keptRecords = tail;
  }

  bool tailCanBeCut(std::uint32_t tail) {
    for (std::uint32_t r = tail; r < records_; ++r) {
      const Node& node = *shape_.tailNode(r);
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

  void checkFill(std::uint32_t addr, std::size_t level, std::size_t count) {
    const std::size_t least = leastKeys(addr == 0, level);
    if (count < least) {
      log_.report(addr, FaultKind::BELOW_FILL, [&] {
        return "tiene " + std::to_string(count) + " claves, menos que las " +
               std::to_string(least) + " de un nodo así";
      });
    }
  }

  bool keyFits(const PlateKey& key) const {
    return rules_.keys == KeyRule::PLATE ? isPlateKey(key) : keyLengthFits(key.length);
  }

  // True when the first `count` keys of `node` fit the rule, ascend and lie
  // in [low, high).
  bool keysFit(const Node& node, std::size_t count, std::uint64_t low, std::uint64_t high) const {
    std::uint64_t previous = 0;
    for (std::size_t i = 1; i <= count; ++i) {
      const std::uint64_t rank = rankOf(node.keys[i]);
      if (!keyFits(node.keys[i]) || (i > 1 && !(previous < rank))) {
        return false;
      }
      previous = rank;
    }
    return rankOf(node.keys[1]) >= low && previous < high;
  }

  // The keys of `addr` (its first `count`): each fits the rule, they ascend,
  // and they lie in [low, high). The shape says so of most nodes, by their
  // first and last key once they are seen to ascend; a node that fails, or
  // that recovery cuts, is walked key by key for its faults.
  void checkKeys(std::uint32_t addr, std::size_t count, std::uint64_t low, std::uint64_t high,
                 std::uint32_t repair) {
    if (repair == NO_REPAIR) {
      const RecordShape& keys = shape_.record(addr);
      if (keys.ascend && (keys.plates || rules_.keys == KeyRule::SHORT) && keys.first >= low &&
          keys.last < high) {
        return;
      }
    }
    const Node& node = repair != NO_REPAIR ? check_.plan.rewrites[repair].node : wholeNode(addr);
    if (repair != NO_REPAIR && keysFit(node, count, low, high)) {
      return;
    }
    for (std::size_t i = 1; i <= count && !log_.done(); ++i) {
      const PlateKey& key = node.keys[i];
      const std::uint64_t rank = rankOf(key);
      if (!keyLengthFits(key.length)) {
        log_.report(addr, FaultKind::KEY_TOO_LONG, [&] {
          return "la clave " + std::to_string(i) + " tiene longitud " + std::to_string(key.length);
        });
      } else if (rules_.keys == KeyRule::PLATE && !isPlateKey(key)) {
        log_.report(addr, FaultKind::NOT_A_PLATE, [&] {
          return "la clave " + std::to_string(i) + " " + quoted(key) +
                 " no es una patente (tres letras mayúsculas y tres cifras)";
        });
      }
      if (i > 1 && !keyBelow(node.keys[i - 1], key)) {
        log_.report(addr, FaultKind::KEY_OUT_OF_ORDER, [&] {
          return "la clave " + std::to_string(i) + " " + quoted(key) +
                 " no es mayor que la anterior";
        });
      }
      if (rank < low || rank >= high) {
        log_.report(addr, FaultKind::KEY_OUT_OF_RANGE, [&] {
          return "la clave " + std::to_string(i) + " " + quoted(key) +
                 " está fuera del rango de su subárbol";
        });
      }
    }
  }

  const TreeShape& shape_;
  IndexFile& file_;
  const CheckRules& rules_;
  TreeCheck& check_;
  FaultLog& log_;
  TreeLevels& levels_;
  std::uint32_t records_;
  bool recovering_;
  bool listing_;  // the nodes are listed in levels_.levels
  std::vector<bool> reached_;
  // Per depth of the walk: the nodes checked so far and, when listing, the
  // places of their parents on the level above.
  struct Depth {
    std::uint32_t placed = 0;
    std::vector<std::uint32_t> parents;
  };
  std::vector<Depth> depths_;
  std::optional<Reach> adopted_;  // a right half that a cut left half adopted, to visit next
  Node scratch_;
  std::uint32_t firstLast_ = UINT32_MAX;  // the first of the last records, when recovering
  std::vector<ExpectedKey> tailKeys_;     // the keys of the leaves among them, in key order
  std::size_t tailCursor_ = 0;
  std::deque<ExpectedKey> dropped_;            // keys cut from left halves, not yet met again
  std::vector<DroppedChild> droppedChildren_;  // children cut from internal left halves
  PassedLeaf lastLeaf_;
  bool passedALeaf_ = false;
};

}  // namespace

CheckRules rulesOf(TreeView view) {
  return {view, view == TreeView::AS_STORED ? KeyRule::PLATE : KeyRule::SHORT, FaultDetail::NAMED};
}

TreeCheck checkTree(const TreeShape& shape, IndexFile& file, const CheckRules& rules,
                    TreeLevels* levels) {
  assert(shape.detail() == ShapeDetail::KEYS);
  TreeCheck check;
  TreeLevels unused;
  TreeLevels& listed = levels != nullptr ? *levels : unused;
  listed = {};
  FaultLog log(check, rules.detail);
  check.records = shape.fileRecords();
  check.plan.keptRecords = check.records;
  if (!shape.wholeRecords()) {
    log.report(check.records, FaultKind::PARTIAL_RECORD,
               [] { return std::string("la longitud del archivo no es múltiplo de 512 bytes"); });
  }
  if (check.records > MAX_RECORDS) {
    log.report(MAX_RECORDS, FaultKind::TOO_MANY_RECORDS, [&] {
      return "el archivo tiene " + std::to_string(check.records) +
             " registros; un índice tiene a lo sumo " + std::to_string(MAX_RECORDS);
    });
  }
  if (check.records == 0 || log.done()) {
    return check;
  }
  TreeWalk walk(shape, file, rules, check, log, listed, levels != nullptr);
  walk.run();
  if (check.plan.keptRecords == shape.records()) {
    check.plan.keptRecords = check.records;
  }
  return check;
}

TreeCheck checkTree(IndexFile& file, const CheckRules& rules) {
  const TreeShape shape = readTreeShape(file, ShapeDetail::KEYS);
  return checkTree(shape, file, rules);
}

TreeCheck checkTree(IndexFile& file, TreeView view) {
  return checkTree(file, rulesOf(view));
}

}  // namespace patentes
