/*
 * Runs insertions inside a file transaction and turns what insertKey reports through its observer
 * into Spanish screens or split counts. For a single key, start draws what it needs, opens the
 * transaction and lets the recorder fill the steps while insertKey works. On success it leaves the
 * transaction open, so commit or drop must follow before another start or add. The batch path
 * instead counts splits per insertion and commits once at its end. Both paths roll back and
 * rethrow on a RunError.
 */
#include "tools/explorer/index_writer.h"

#include <string_view>

#include "index/insert_observer.h"
#include "operations/generate.h"
#include "runtime/run_error.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

std::string keyText(const PlateKey& key) {
  return escapedText(std::string(key.text()));
}

std::string number(std::uint64_t n) {
  return std::to_string(n);
}

// "N claves, FIRST … LAST" of the slots in use of `node`.
std::string keysOf(const Node& node) {
  // Keys are numbered from 1, so slot 1 is the first and slot count the last. A node with one key
  // gives "1 clave, X" with no range, and an empty node returns before keys[1] is read.
  if (node.count == 0) {
    return "ninguna clave";
  }
  std::string text = number(node.count) + (node.count == 1 ? " clave, " : " claves, ");
  text += keyText(node.keys[1]);
  if (node.count > 1) {
    text += " … " + keyText(node.keys[node.count]);
  }
  return text;
}

// Levels count up from the leaves: 0 gives "hoja" and 2 gives "nivel 2".
std::string levelName(std::size_t level) {
  return level == 0 ? "hoja" : "nivel " + number(level);
}

// Hears insertKey's steps and tells each as a screen.
class StepRecorder final : public InsertObserver {
 public:
  explicit StepRecorder(InsertionSteps& steps) : out_(steps) {}

  void visited(std::size_t depth, NodeAddress record, const NodeView& node,
               const KeyPlace& place) override {
    // Visits are pushed from the root down, one for each depth, because the later calls index
    // path_ by depth. A leaf has no child to follow, so its pointer is not read and 0 is stored.
    path_.push_back({record, node.level(), node.count(), place,
                     node.level() == 0 ? 0u : node.ptr(place.child)});
    (void)depth;
  }
  void duplicate(std::size_t depth) override {
    tellDescent();
    // The slot comes from the visit kept during the descent, since this call brings only the
    // depth.
    const Visit& at = path_[depth];
    out_.steps.push_back({"La patente ya está en el índice",
                          {out_.plate + " está en el registro " + number(at.record) + ", ranura " +
                               number(at.place.slot),
                           "no se escribe nada"}});
  }
  void placed(std::size_t depth, NodeAddress record, const Node& node, std::size_t slot) override {
    tellDescent();
    out_.changed.insert(record);
    // A leaf receives the plate and its data reference; a node above receives a separator with a
    // child pointer, read back from the slot just filled. The count shown already includes the new
    // key.
    if (node.level == 0) {
      out_.steps.push_back({"La clave entra en la hoja",
                            {"registro " + number(record) + ", ranura " + number(slot) + ": " +
                                 out_.plate + " con la referencia " + number(out_.ref),
                             "la hoja tiene lugar: ahora " + number(node.count) + " claves de " +
                                 number(MAX_KEYS)}});
      return;
    }
    out_.steps.push_back(
        {"El registro " + number(record) + " toma el separador",
         {"registro " + number(record) + " (" + levelName(node.level) + "), ranura " +
              number(slot) + ": " + keyText(node.keys[slot]) + " con el hijo " +
              number(node.ptrs[slot]),
          "tiene lugar: ahora " + number(node.count) + " claves de " + number(MAX_KEYS)}});
    (void)depth;
  }
  void split(std::size_t depth, NodeAddress record, const Node& left, const Node& right,
             std::uint32_t rightRecord, bool wentRight, const PlateKey& separator) override {
    tellDescent();
    out_.changed.insert(record);
    out_.changed.insert(rightRecord);
    // In a leaf the key that finds no room is the plate itself. Higher up it is the separator that
    // the split one level below sent up, so the splits must be heard from the leaf towards the
    // root.
    const std::string incoming = left.level == 0 ? out_.plate : keyText(separatorBelow_);
    out_.steps.push_back(
        {"El registro " + number(record) + " está lleno",
         {"registro " + number(record) + " (" + levelName(left.level) + "): " + number(MAX_KEYS) +
              " claves de " + number(MAX_KEYS) + ", no tiene lugar para " + incoming,
          "la clave iría a la ranura " + number(path_[depth].place.slot) + ": el nodo se divide"}});
    out_.steps.push_back(
        {"División en la ranura " + number(SPLIT_KEY),
         {"quedan en el registro " + number(record) + ": " + keysOf(left),
          "pasan al registro nuevo " + number(rightRecord) + ": " + keysOf(right),
          incoming + (wentRight ? " queda a la derecha, en el registro " + number(rightRecord)
                                : " queda a la izquierda, en el registro " + number(record))}});
    // A leaf's separator is also the first key of the right record, while above the leaves it is
    // the key of slot SPLIT_KEY that goes up.
    std::vector<std::string> lines = {
        keyText(separator) +
            (left.level == 0
                 ? ", la primera clave del registro " + number(rightRecord) + ", sube con él"
                 : ", la clave de la ranura " + number(SPLIT_KEY) + ", sube con el registro " +
                       number(rightRecord)),
        "el registro nuevo es el " + number(rightRecord) + ", al final del archivo (tenía " +
            number(out_.recordsBefore) + " registros)"};
    lines.push_back(depth == 0 ? "la raíz no tiene padre: el árbol crece un nivel"
                               : "al padre, registro " + number(path_[depth - 1].record));
    out_.steps.push_back({"Sube el separador " + keyText(separator), std::move(lines)});
    // Saved last, because the text above still needs the separator of the previous, lower split.
    separatorBelow_ = separator;
  }
  void rootGrew(std::uint32_t copyRecord, const Node& root) override {
    // The screen of the root's split left the left half in record 0; here that half moves to
    // copyRecord, so record 0 can hold the new root with one key and two children. The set lists
    // record 0 once even though the split added it already.
    out_.changed.insert(0);
    out_.changed.insert(copyRecord);
    out_.steps.push_back({"La raíz crece un nivel",
                          {"la mitad izquierda de la raíz vieja pasa al registro " +
                               number(copyRecord) + ", al final del archivo",
                           "el registro 0 toma la raíz nueva (" + levelName(root.level) +
                               "): hijo " + number(root.ptrs[0]) + ", " + keyText(root.keys[1]) +
                               ", hijo " + number(root.ptrs[1]),
                           "la raíz sigue en el registro 0"}});
  }
  void full() override {
    out_.steps.resize(1);  // the descent; the steps told after it are dropped
    // The insertion will be rolled back, so no record counts as changed.
    out_.changed.clear();
    out_.steps.push_back(
        {"El archivo está lleno",
         {"no queda número de registro para un nodo nuevo", "no se escribe nada"}});
  }

 private:
  struct Visit {
    NodeAddress record;
    std::size_t level;
    std::size_t count;
    KeyPlace place;
    std::uint32_t child;
  };

  // The descent's screen, once, before the first step after it.
  void tellDescent() {
    if (descentTold_) {
      return;
    }
    descentTold_ = true;
    InsertionStep step{"Descenso de " + out_.plate + " (referencia " + number(out_.ref) + ")", {}};
    std::string path = "camino:";
    for (const Visit& visit : path_) {
      // A leaf shows its slot and a node above shows its child index: child 2 of record 0 leading
      // to slot 3 of record 5 gives "camino: 0[2] 5[3]".
      path += " " + number(visit.record) + "[" +
              number(visit.level == 0 ? visit.place.slot : visit.place.child) + "]";
    }
    step.lines.push_back(path);
    for (const Visit& visit : path_) {
      std::string line = "registro " + number(visit.record) + " (" + levelName(visit.level) + ", " +
                         number(visit.count) + " claves): ";
      line += visit.level == 0 ? "ranura " + number(visit.place.slot) +
                                     (visit.place.equal ? ", la misma clave" : "")
                               : "baja por el hijo " + number(visit.place.child) + ", registro " +
                                     number(visit.child);
      step.lines.push_back(std::move(line));
    }
    out_.steps.push_back(std::move(step));
  }

  InsertionSteps& out_;
  std::vector<Visit> path_;
  bool descentTold_ = false;
  PlateKey separatorBelow_{};
};

// Counts the splits of G's insertions, level by level.
class SplitCounter final : public InsertObserver {
 public:
  explicit SplitCounter(BatchReport& report) : report_(report) {}
  void visited(std::size_t, NodeAddress, const NodeView&, const KeyPlace&) override {}
  void duplicate(std::size_t) override {}
  void placed(std::size_t, NodeAddress, const Node&, std::size_t) override {}
  void split(std::size_t, NodeAddress, const Node& left, const Node&, std::uint32_t, bool,
             const PlateKey&) override {
    // Both halves have the same level, so the left one is enough. The count waits in pending_
    // because the insertion may still find the file full.
    ++pending_[left.level];
  }
  void rootGrew(std::uint32_t, const Node&) override { ++pendingGrowths_; }
  void full() override { clear(); }

  // The insertion heard is stored: its splits count.
  void keep() {
    for (const auto& [level, splits] : pending_) {
      // Indexing creates a missing level at zero, so levels without splits have no entry.
      report_.splitsByLevel[level] += splits;
    }
    report_.rootGrowths += pendingGrowths_;
    clear();
  }
  void clear() {
    pending_.clear();
    pendingGrowths_ = 0;
  }

 private:
  BatchReport& report_;
  std::map<std::size_t, std::uint32_t> pending_;
  std::uint32_t pendingGrowths_ = 0;
};

}  // namespace

InsertionSteps IndexWriter::start(const std::string& plate) {
  // Seeding comes before any draw, and the key is drawn before the reference; changing that order
  // changes the pair a seed gives.
  random_.seedForRun(clock_);
  InsertionSteps steps;
  if (plate.empty()) {
    steps.plate = std::string(makePlateKey(random_).text());
  } else {
    steps.plate = plate.substr(0, 6);
  }
  // A draw of 0 gives reference 1 and a draw of 65534 gives 65535, so 0 is not used.
  steps.ref = static_cast<DataRef>(random_.randomBelow(65535) + 1);
  steps.recordsBefore = static_cast<std::uint32_t>(file_.size());
  file_.begin();
  try {
    StepRecorder recorder(steps);
    // The recorder reads the plate, the reference and recordsBefore through its reference to
    // steps, so all three are set before this call.
    steps.result = insertKey(steps.plate, steps.ref, file_, &recorder);
  } catch (const RunError&) {
    file_.rollback();
    throw;
  }
  steps.plate = escapedText(steps.plate);
  if (steps.result != INSERT_DONE) {
    file_.rollback();
    return steps;
  }
  std::string changed;
  for (const std::uint32_t record : steps.changed) {
    changed += (changed.empty() ? "" : ", ") + number(record);
  }
  steps.steps.push_back(
      {"Lista para escribir",
       {"cambian los registros " + changed, "Espacio la escribe en una confirmación por el diario",
        "Esc la descarta: no se escribe nada"}});
  return steps;
}

// Ends the transaction that start left open, after which start or add may begin another.
void IndexWriter::commit() {
  file_.commit();
}

void IndexWriter::drop() {
  file_.rollback();
}

BatchReport IndexWriter::add(std::uint32_t count) {
  random_.seedForRun(clock_);
  BatchReport report;
  report.recordsBefore = static_cast<std::uint32_t>(file_.size());
  file_.begin();
  try {
    SplitCounter counter(report);
    // The new root counts as one added key: a count of 5 on an empty file makes the root and then
    // four insertions. A count of 0 writes no root.
    if (count > 0 && file_.isEmpty()) {
      writeRandomRoot(file_, random_);
      ++report.added;
    }
    while (report.added < count) {
      const InsertResult result = insertRandomKey(file_, random_, &counter);
      if (result == INSERT_FULL) {
        // Leaving the loop still reaches the commit, so the keys added before the file filled up
        // are kept.
        report.full = true;
        break;
      }
      if (result == INSERT_DUPLICATE) {
        ++report.duplicates;
        // Added does not advance, so another key is drawn until the count is met.
        continue;
      }
      counter.keep();
      ++report.added;
    }
    file_.commit();
  } catch (const RunError&) {
    file_.rollback();
    throw;
  }
  report.recordsAfter = static_cast<std::uint32_t>(file_.size());
  return report;
}

}  // namespace patentes
