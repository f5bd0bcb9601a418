#include "index/tree_check.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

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
      if (expectedLevel == 1 && passLeafParentsAtOnce(level, depth)) {
        break;  // the leaves are checked: nothing lies below them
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

  // The nodes above the leaves of a level this wide and wider are checked in
  // stretches on threads of their own.
  static constexpr std::size_t LEAF_PARENTS_AT_ONCE = 256;
  static constexpr unsigned MAX_STRETCHES = 8;
  static constexpr std::size_t MAX_MEETINGS = 64;

  // One stretch of the nodes above the leaves, checked with their leaves on
  // a thread of its own: nodes [begin, end) of the level, whose leaves take
  // places [firstPlace, ...) on the level below.
  struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint32_t firstPlace = 0;
    bool sound = false;
    std::uint32_t firstLeaf = NO_RECORD;  // in key order
    std::uint32_t lastLeaf = NO_RECORD;
    std::uint32_t lastLink = 0;  // the next-leaf link of lastLeaf
    std::uint64_t keys = 0;
    // When recovering: the leaves, in key order, whose keys may equal keys of
    // the last records (meetKeys meets them after).
    std::array<std::uint32_t, MAX_MEETINGS> meetings{};
    std::size_t meetingsHeld = 0;
  };

  // Checks the nodes of `level` (at `depth`, every one of which must be of
  // level 1) and their leaves at once, in stretches on threads of their own,
  // when the tree is sound so far and each of them holds every property:
  // then lists them as visit would and returns true. Returns false, and
  // leaves everything as it was, when any one of them does not hold or,
  // when recovering, is one that recovery rewrites (the walk then visits
  // them one by one, and names the faults), or when the level is narrow.
  bool passLeafParentsAtOnce(const std::vector<Reach>& level, std::size_t depth) {
    if (check_.faults > 0 || passedALeaf_ || !check_.plan.rewrites.empty() ||
        level.size() < LEAF_PARENTS_AT_ONCE) {
      return false;
    }

    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_STRETCHES);
    std::vector<std::uint32_t> firstPlaces(level.size() + 1);
    for (std::size_t j = 0; j < level.size(); ++j) {
      const RecordLinks& links = shape_.links(level[j].record);
      if (links.level != 1 || !countFits(links.count)) {
        return false;
      }
      firstPlaces[j + 1] = firstPlaces[j] + links.count + 1u;
    }
    const std::uint32_t leaves = firstPlaces.back();
    if (depths_.size() < depth + 2) {
      depths_.resize(depth + 2);
    }
    if (listing_) {
      levels_.levels[depth].resize(level.size());
      depths_[depth].parents.resize(level.size());
      levels_.levels[depth + 1].resize(leaves);
      depths_[depth + 1].parents.resize(leaves);
    }
    std::array<Stretch, MAX_STRETCHES> stretches{};
    std::array<std::thread, MAX_STRETCHES> started{};
    for (unsigned t = 0; t < threads; ++t) {
      Stretch& stretch = stretches[t];
      stretch.begin = level.size() * t / threads;
      stretch.end = level.size() * (t + 1) / threads;
      stretch.firstPlace = firstPlaces[stretch.begin];
    }
    const auto check = [&](unsigned t) {
      stretches[t].sound = checkStretch(level, depth, stretches[t]);
    };
    for (unsigned t = 1; t < threads; ++t) {
      try {
        started[t] = std::thread(check, t);
      } catch (const std::system_error&) {
        check(t);  // no thread to be had: on this one
      }
    }
    check(0);
    bool sound = true;
    for (unsigned t = 0; t < threads; ++t) {
      if (started[t].joinable()) {
        started[t].join();
      }
      sound = sound && stretches[t].sound &&
              (t == 0 || stretches[t - 1].lastLink == stretches[t].firstLeaf);
    }
    if (!sound) {
      unlist(depth);
      return false;
    }
    if (!reachLeaves(level)) {
      unlist(depth);
      return false;
    }
    depths_[depth].placed = static_cast<std::uint32_t>(level.size());
    depths_[depth + 1].placed = leaves;
    for (unsigned t = 0; t < threads; ++t) {
      check_.keys += stretches[t].keys;
    }
    check_.leaves += leaves;
    for (unsigned t = 0; t < threads; ++t) {
      for (std::size_t m = 0; m < stretches[t].meetingsHeld; ++m) {
        const std::uint32_t leaf = stretches[t].meetings[m];
        meetKeys(leaf, shape_.links(leaf).count, NO_REPAIR);
      }
    }
    lastLeaf_ = {stretches[threads - 1].lastLeaf, stretches[threads - 1].lastLink, NO_REPAIR};
    passedALeaf_ = true;
    return true;
  }

  // Marks the leaves of the nodes of `level` reached. Returns false, with
  // none of them marked, when one of them is reached twice.
  bool reachLeaves(const std::vector<Reach>& level) {
    for (std::size_t j = 0; j < level.size(); ++j) {
      const Branches branches = shape_.keptBranches(level[j].record);
      for (std::size_t i = 0; i <= branches.count; ++i) {
        if (reached_[branches.children[i]]) {
          unreachLeaves(level, j, i);
          return false;
        }
        reached_[branches.children[i]] = true;
      }
    }
    return true;
  }

  // Takes back the marks of reachLeaves before child `slot` of node `node`.
  void unreachLeaves(const std::vector<Reach>& level, std::size_t node, std::size_t slot) {
    for (std::size_t j = 0; j <= node; ++j) {
      const Branches branches = shape_.keptBranches(level[j].record);
      for (std::size_t i = 0; i <= branches.count && (j < node || i < slot); ++i) {
        reached_[branches.children[i]] = false;
      }
    }
  }

  // Empties the lists of `depth` and the depth below, which
  // passLeafParentsAtOnce filled.
  void unlist(std::size_t depth) {
    if (listing_) {
      levels_.levels[depth].clear();
      depths_[depth].parents.clear();
      levels_.levels[depth + 1].clear();
      depths_[depth + 1].parents.clear();
    }
  }

  // The part of passLeafParentsAtOnce on one thread: checks the nodes of
  // `stretch` and their leaves, and lists them in the places that they take
  // (the leaves reached twice are found after, by reachLeaves). Returns true when every property
  // holds. Allocates nothing, writes only the places of its own and reads
  // nothing but the shape.
  bool checkStretch(const std::vector<Reach>& level, std::size_t depth, Stretch& stretch) {
    std::uint32_t place = stretch.firstPlace;
    std::size_t tail = 0;  // the first key of the last records not below the leaves passed
    std::uint32_t previousLink = 0;
    for (std::size_t j = stretch.begin; j < stretch.end; ++j) {
      const Reach& at = level[j];
      const RecordShape& node = shape_.record(at.record);
      const std::size_t count = node.links.count;
      const Branches branches = shape_.keptBranches(at.record);
      if (count < leastKeys(at.record == 0, 1) || !keysHold(node, at.low, at.high) ||
          branches.children == nullptr || recoveryCuts(node, at.high)) {
        return false;
      }
      if (listing_) {
        levels_.levels[depth][j] = {at.record, static_cast<std::uint8_t>(count), 0};
        depths_[depth].parents[j] = at.parent;
      }
      // The leaves lie anywhere in the file: those of the next node are asked
      // for while this one's are checked.
      if (j + 1 < level.size()) {
        const Branches next = shape_.keptBranches(level[j + 1].record);
        const std::size_t nextCount = shape_.links(level[j + 1].record).count;
        for (std::size_t i = 0; next.children != nullptr && i <= nextCount; ++i) {
          if (next.children[i] < records_) {
            __builtin_prefetch(&shape_.record(next.children[i]));
          }
        }
      }
      for (std::size_t i = 0; i <= count; ++i) {
        const std::uint32_t child = branches.children[i];
        if (child >= records_ || reached_[child]) {
          return false;
        }
        const RecordShape& leaf = shape_.record(child);
        const std::uint64_t low = i == 0 ? at.low : branches.separators[i];
        const std::uint64_t high = i < count ? branches.separators[i + 1] : at.high;
        const bool boundedBelow = i > 0 || at.lowFrom != NO_RECORD;
        if (leaf.links.level != 0 || !countFits(leaf.links.count) ||
            leaf.links.count < MIN_LEAF_KEYS || !keysHold(leaf, low, high) ||
            (boundedBelow && leaf.first != low) ||
            (stretch.firstLeaf != NO_RECORD && previousLink != child) || recoveryCuts(leaf, high)) {
          return false;
        }
        if (recovering_ && holdsATailKey(leaf, tail)) {
          if (stretch.meetingsHeld == MAX_MEETINGS) {
            return false;
          }
          stretch.meetings[stretch.meetingsHeld++] = child;
        }
        if (stretch.firstLeaf == NO_RECORD) {
          stretch.firstLeaf = child;
        }
        stretch.lastLeaf = child;
        previousLink = leaf.links.link;
        stretch.keys += leaf.links.count;
        if (listing_) {
          levels_.levels[depth + 1][place] = {child, leaf.links.count, 0};
          depths_[depth + 1].parents[place] = static_cast<std::uint32_t>(j);
        }
        ++place;
      }
    }
    stretch.lastLink = previousLink;
    return true;
  }

  // True when recovering and recovery cuts the node whose shape is `node`,
  // with upper bound `high`, as a stale left half (visit).
  bool recoveryCuts(const RecordShape& node, std::uint64_t high) const {
    return recovering_ && high != NO_HIGH && isStaleLeftHalf(node.links.count, node.atSplit, high);
  }

  // True when some key of the last records lies within the keys of the leaf
  // whose shape is `leaf` (which ascend): meetKeys must then read it. `tail`
  // is the first such key not below the leaves passed before, in key order.
  bool holdsATailKey(const RecordShape& leaf, std::size_t& tail) const {
    while (tail < tailKeys_.size() && tailKeys_[tail].key < leaf.first) {
      ++tail;
    }
    return tail < tailKeys_.size() && !(leaf.last < tailKeys_[tail].key);
  }

  // True when the keys of the node whose shape is `node` fit the rule, ascend
  // and lie in [low, high), as checkKeys sees from the shape.
  bool keysHold(const RecordShape& node, std::uint64_t low, std::uint64_t high) const {
    return node.ascend && (node.plates || rules_.keys == KeyRule::SHORT) && node.first >= low &&
           node.last < high;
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
