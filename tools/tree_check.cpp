/*
 * Walks the tree depth first from record 0 and gathers violations instead of stopping at the
 * first. checkTree tests the file's length and record count, then TreeWalk::visit descends with
 * key bounds that tighten at the separators, marking records and listing leaves from left to
 * right. checkChain and checkReached read those marks and that list, so they must run after the
 * walk. Where visit gives up on a node it does not descend, so records below it can also be
 * reported as unreached.
 */
#include "tools/tree_check.h"

#include <algorithm>
#include <optional>
#include <string>

#include "index/node.h"
#include "index/plate_key.h"

namespace patentes {

namespace {

std::string quoted(const PlateKey& key) {
  // Built by appending: g++ 12 at -O3 takes "\"" + std::string(...) for an
  // overlapping copy and stops the Release build (-Werror=restrict).
  std::string text = "\"";
  text += key.text();
  text += '"';
  return text;
}

class TreeWalk {
 public:
  // Walks the first `records` records of `file`; record numbers at or above
  // it are outside the tree.
  TreeWalk(IndexFile& file, TreeCheck& check, std::uint32_t records)
      : file_(file), check_(check), records_(records), visited_(records, false) {}

  // Checks the subtree of record `addr`, whose keys must lie in [low, high)
  // (an absent bound is open). Returns its least key, or nullopt when the
  // subtree could not be read.
  std::optional<PlateKey> visit(std::uint32_t addr, int expectedLevel, const PlateKey* low,
                                const PlateKey* high, std::uint32_t parent) {
    if (addr >= records_) {
      report(parent, "apunta al registro " + std::to_string(addr) + ", fuera del archivo");
      return std::nullopt;
    }
    if (visited_[addr]) {
      report(parent,
             "apunta al registro " + std::to_string(addr) + ", ya alcanzado por otro camino");
      return std::nullopt;
    }
    // Set before the descent, so a pointer back to an ancestor is reported as already reached and
    // the recursion ends.
    visited_[addr] = true;
    Node node;
    file_.readNodeAt(addr, node);
    if (expectedLevel != ROOT_LEVEL && !levelFits(node.level, expectedLevel)) {
      report(addr, "tiene nivel " + std::to_string(node.level) + " y debía tener " +
                       std::to_string(expectedLevel));
      return std::nullopt;
    }
    // Comes before the keys are touched, because the count bounds the loops over keys[1..count]
    // and ptrs[0..count].
    if (!checkCount(addr, node)) {
      return std::nullopt;
    }
    checkKeys(addr, node, low, high);
    // In a leaf ptrs[0] is the link to the next leaf; in an internal node it is the leftmost
    // child.
    if (node.level == 0) {
      leaves_.push_back({addr, node.ptrs[0]});
      check_.keys += node.count;
      return node.keys[1];
    }
    // The leftmost child has no separator in this node, so its least key is passed up for an
    // ancestor to compare.
    const std::optional<PlateKey> least =
        visit(node.ptrs[0], node.level - 1, low, &node.keys[1], addr);
    for (std::size_t i = 1; i <= node.count; ++i) {
      // With separators 10 and 20 in a node bounded by [5, 30), the children get [5, 10), [10, 20)
      // and [20, 30). The bounds are pointers into this call's node, which stays alive through the
      // recursion.
      const PlateKey* upper = i < node.count ? &node.keys[i + 1] : high;
      const auto childLeast = visit(node.ptrs[i], node.level - 1, &node.keys[i], upper, addr);
      // A child that could not be read has been reported already and gives no least key to
      // compare.
      if (childLeast && !keysEqual(*childLeast, node.keys[i])) {
        report(addr, "el separador " + std::to_string(i) + " " + quoted(node.keys[i]) +
                         " no es la menor clave de su subárbol, " + quoted(*childLeast));
      }
    }
    return least;
  }

  void checkChain() {
    for (std::size_t j = 0; j < leaves_.size(); ++j) {
      // Leaves 5, 2 and 7 in key order must link 5 to 2, 2 to 7 and 7 to 0.
      const std::uint32_t expected = j + 1 < leaves_.size() ? leaves_[j + 1].addr : 0;
      if (leaves_[j].next != expected) {
        report(leaves_[j].addr, "su enlace a la hoja siguiente es " +
                                    std::to_string(leaves_[j].next) + " y debía ser " +
                                    std::to_string(expected));
      }
    }
    check_.leaves = static_cast<std::uint32_t>(leaves_.size());
  }

  void checkReached() {
    for (std::uint32_t r = 0; r < records_; ++r) {
      if (!visited_[r]) {
        report(r, "ningún nodo del árbol lo alcanza");
      }
    }
  }

 private:
  struct Leaf {
    std::uint32_t addr;
    std::uint32_t next;
  };

  void report(std::uint32_t record, std::string message) {
    check_.violations.push_back({record, std::move(message)});
  }

  // Returns false only for a count outside the range of a node, which stops the descent; a node
  // with too few keys is reported and still walked.
  bool checkCount(std::uint32_t addr, const Node& node) {
    if (!countFits(node.count)) {
      report(addr, "tiene " + std::to_string(node.count) + " claves; un nodo tiene de 1 a 56");
      return false;
    }
    const std::size_t least = leastKeys(addr == 0, node.level);
    if (node.count < least) {
      report(addr, "tiene " + std::to_string(node.count) + " claves, menos que las " +
                       std::to_string(least) + " de un nodo así");
    }
    return true;
  }

  void checkKeys(std::uint32_t addr, const Node& node, const PlateKey* low, const PlateKey* high) {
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
      // The low bound is inclusive because a separator equals the least key of the child to its
      // right.
      if ((low != nullptr && keyBelow(key, *low)) || (high != nullptr && !keyBelow(key, *high))) {
        report(addr, "la clave " + std::to_string(i) + " " + quoted(key) +
                         " está fuera del rango de su subárbol");
      }
    }
  }

  IndexFile& file_;
  TreeCheck& check_;
  std::uint32_t records_;
  std::vector<bool> visited_;
  std::vector<Leaf> leaves_;
};

}  // namespace

TreeCheck checkTree(IndexFile& file) {
  TreeCheck check;
  check.records = file.size();
  // Seeks just past the last whole record: of 1100 bytes, two records end at 1024, and the 76
  // bytes left over mean the end is not reached.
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
  // There is no record 0 to read as the root, so levels stays 0.
  if (check.records == 0) {
    return check;
  }
  Node root;
  file.readNodeAt(0, root);
  check.levels = root.level + 1u;
  TreeWalk walk(file, check, std::min(check.records, MAX_RECORDS));
  walk.visit(0, ROOT_LEVEL, nullptr, nullptr, 0);
  walk.checkChain();
  walk.checkReached();
  return check;
}

}  // namespace patentes
