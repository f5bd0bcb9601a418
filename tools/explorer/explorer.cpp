/*
 * Turns keys, mouse input and new readings into the state that the screen is drawn from: the
 * record shown, the path above it, the selected slot and the messages. press and type let help, a
 * prompt or insertion steps take the input first, and only then move the view through show and
 * select. showSnapshot swaps in a reading, says what changed and finds the shown place again;
 * showCheck adds the key figures later. Nothing is written here: keys leave a request for
 * takeRequest, and showSteps, showWritten or showWriteFailure bring back the outcome.
 */
#include "tools/explorer/explorer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "console/cp1252.h"
#include "tools/explorer/explorer_screen.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

// The deepest path kept: a chain of child pointers in a file of other origin
// may run in a loop, which going down stops at.
constexpr std::size_t MAX_PATH = 64;
// The longest answer a prompt takes.
constexpr std::size_t MAX_ANSWER = 32;
// The most keys that one a adds.
constexpr std::uint64_t MAX_ADDED = 100000;

// Only 1 takes the singular: "1 registro", but "0 registros" and "2 registros".
std::string plural(std::uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Drops the last UTF-8 character of `text`.
void dropLastCharacter(std::string& text) {
  // Bytes go from the end until one that is not a continuation byte (10xxxxxx) has gone, so "ñ"
  // (C3 B1) loses both its bytes at one Backspace. An empty text stays empty.
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0) != 0x80) {
      return;
    }
  }
}

// The key in slot `slot` of `node` when it can lead a descent: a slot in
// use whose length fits.
std::optional<PlateKey> usableKey(const NodeView& node, std::size_t slot) {
  // The count and the key length come from the file, so both are tested before key() is called.
  // Slot 0 gives a pointer but no key.
  if (slot < 1 || slot > node.slotsInUse() || !keyLengthFits(node.keyLength(slot))) {
    return std::nullopt;
  }
  return node.key(slot);
}

}  // namespace

std::string hotJournalReason(const std::string& name, const JournalReport& journal) {
  // Two outcomes are told only for a hot journal marked committed; any other report gets the plain
  // wording, that opening undoes it.
  const bool made = journal.state == JournalReport::State::HOT && journal.committed;
  return escapedText(name) + " guarda una escritura sin terminar, que patentes o patentes-cargar " +
         (made ? "dan por hecha al abrirlo si ya está toda escrita, y si no deshacen"
               : "deshacen al abrirlo") +
         " (d muestra el diario)";
}

std::size_t slotFor(const NodeView& node, const PlateKey& key) {
  const KeyPlace place = placeKey(node, key);
  return node.level() == 0 ? place.slot : place.child;
}

Explorer::Explorer(std::string name) : name_(std::move(name)) {}

// False with no snapshot, with an empty one, and when record_ lies past the end. bytes() indexes
// without a test, so this must hold before it is called.
bool Explorer::nodeShown() const {
  return snapshot_ != nullptr && record_ < snapshot_->records.size();
}

// Having no snapshot at all does not count as reading, so keys get through then and the moves must
// cope with a null snapshot_.
bool Explorer::reading() const {
  return snapshot_ != nullptr && !snapshot_->complete();
}

const NodeRecord& Explorer::bytes() const {
  return snapshot_->records[record_];
}

bool Explorer::isLeaf() const {
  return nodeShown() && NodeView(bytes()).level() == 0;
}

std::size_t Explorer::firstSlot() const {
  return isLeaf() ? 1 : 0;
}

std::size_t Explorer::lastSlot() const {
  if (!nodeShown()) {
    return 0;
  }
  // With the stale slots shown the range ignores the node's count, so a slot past the count can be
  // selected; goDown refuses to follow such a slot.
  return stale_ ? MAX_KEYS : NodeView(bytes()).slotsInUse();
}

void Explorer::select(std::size_t slot) {
  const std::size_t first = firstSlot();
  // An empty leaf has first 1 and last 0, and std::clamp needs its bounds in order. Raising last
  // to first leaves the selection at 1.
  const std::size_t last = std::max(first, lastSlot());
  selected_ = std::clamp(slot, first, last);
}

void Explorer::moveSelection(long by) {
  // The sum is signed so that a move past the top shows as negative: 10 up from slot 3 gives -7,
  // taken as 0, which select then raises to 1 in a leaf.
  const long moved = static_cast<long>(selected_) + by;
  select(moved < 0 ? 0 : static_cast<std::size_t>(moved));
}

void Explorer::say(std::string text, Tone tone) {
  message_ = {std::move(text), tone};
}

void Explorer::show(std::uint32_t record, std::vector<PathStep> path, bool attached,
                    std::size_t slot) {
  // record_ must change before select runs, because select takes its bounds from the node now
  // shown. The search is dropped on each move, so searchPlate sets search_ after this call. The
  // message is left alone, which lets callers speak before or after.
  record_ = record;
  path_ = std::move(path);
  attached_ = attached;
  search_.reset();
  pane_ = Pane::NODE;
  select(slot);
}

void Explorer::showFound(std::uint32_t record) {
  // The path is worked out afresh by a descent, since a record reached by number or by the leaf
  // chain brings no ancestors with it.
  std::optional<std::vector<PathStep>> path = pathTo(record);
  const bool attached = path.has_value();
  show(record, attached ? std::move(*path) : std::vector<PathStep>{}, attached, 0);
  if (!attached) {
    say("ninguna búsqueda desde la raíz llega al registro " + std::to_string(record) +
            " por su primera clave: se muestra sin camino",
        Tone::WARN);
  }
}

std::optional<std::vector<PathStep>> Explorer::pathTo(std::uint32_t record) const {
  // The root has no ancestors: an empty path means reached, unlike nullopt, which means that no
  // path was found.
  if (record == 0) {
    return std::vector<PathStep>{};
  }
  if (snapshot_ == nullptr || record >= snapshot_->records.size()) {
    return std::nullopt;
  }
  // The first key stands for the whole record: if the tree is sound, a descent for it passes
  // through this record. A record without a usable first key cannot be looked for.
  const std::optional<PlateKey> key = usableKey(NodeView(snapshot_->records[record]), 1);
  if (!key) {
    return std::nullopt;
  }
  std::vector<PathStep> steps;
  bool reached = false;
  // One buffer for each depth, declared outside the callbacks so that they last for the whole
  // descent.
  std::array<NodeRecord, MAX_LEVELS> buffers;
  std::uint32_t next = 0;
  descend(
      *snapshot_, *key,
      [&](std::size_t depth, std::uint32_t at) {
        return viewOfRecord(*snapshot_, at, buffers[depth]);
      },
      [&](const DescentLevel& level, const NodeView&) {
        // Stopping before the push keeps the target out of its own path. For record 100 reached
        // through 0 and 60, steps holds 0 and 60 only.
        if (level.record == record) {
          reached = true;
          return false;
        }
        steps.push_back({level.record, level.place.child});
        return true;
      },
      next);
  if (!reached) {
    return std::nullopt;
  }
  return steps;
}

void Explorer::goDown() {
  if (!nodeShown()) {
    return;
  }
  const NodeView node(bytes());
  if (node.level() == 0) {
    say("es una hoja: sus punteros son referencias de datos, no registros");
    return;
  }
  // Reached only with the stale slots shown, as the selection otherwise ends at the count.
  if (selected_ > node.slotsInUse()) {
    say("la ranura " + std::to_string(selected_) +
            " está sin uso: su puntero guarda bytes viejos y no se sigue",
        Tone::WARN);
    return;
  }
  const std::uint32_t child = node.ptr(selected_);
  // The pointer is whatever the file holds, so it is tested against the record count before
  // anything indexes records with it.
  if (child >= snapshot_->size()) {
    say("el hijo " + std::to_string(child) + " está fuera del archivo, que tiene " +
            plural(snapshot_->size(), "registro", "registros") + "; no se sigue",
        Tone::WARN);
    return;
  }
  // A child is refused if it is this record, if it is already above it, or if the new path would
  // have MAX_PATH steps. Going down thus leaves a path of 63 steps at most.
  const bool looped = child == record_ || path_.size() + 1 >= MAX_PATH ||
                      std::any_of(path_.begin(), path_.end(),
                                  [&](const PathStep& step) { return step.record == child; });
  if (looped) {
    say("el registro " + std::to_string(child) +
            " ya está en el camino: los punteros forman un ciclo; no se sigue",
        Tone::WARN);
    return;
  }
  std::vector<PathStep> path = path_;
  path.push_back({record_, selected_});
  // attached_ is handed on: below a record that was reached without a path, the steps kept start
  // at that record and not at the root.
  show(child, std::move(path), attached_, 0);
}

void Explorer::goUp() {
  if (path_.empty()) {
    say(attached_ ? "ya está en la raíz"
                  : "a este registro no se llegó desde la raíz: g va a la raíz");
    return;
  }
  // A copy, because show replaces path_ with what it is given.
  std::vector<PathStep> path = path_;
  const PathStep step = path.back();
  path.pop_back();
  // Selecting the slot of the step taken back puts the selection on the pointer to the child just
  // left.
  show(step.record, std::move(path), attached_, step.slot);
}

void Explorer::goToRoot() {
  // This also works with no snapshot or an empty one: the slot range is then 0 to 0, and only the
  // message below differs.
  show(0, {}, true, 0);
  if (!nodeShown()) {
    say("el índice está vacío: no tiene registros");
  }
}

void Explorer::nextLeaf() {
  if (!nodeShown()) {
    return;
  }
  const NodeView node(bytes());
  if (node.level() != 0) {
    say("[ y ] siguen la cadena de hojas; este nodo es interno");
    return;
  }
  // In a leaf, pointer 0 is the link to the next leaf and not a child; the value 0 ends the chain.
  const std::uint32_t next = node.ptr(0);
  if (next == 0) {
    say("es la última hoja: su enlace a la siguiente es 0");
  } else if (next >= snapshot_->size()) {
    say("el enlace a la hoja siguiente lleva al registro " + std::to_string(next) +
            ", fuera del archivo; no se sigue",
        Tone::WARN);
  } else {
    // The next leaf may hang from another parent, so the path is found again and not patched.
    showFound(next);
  }
}

void Explorer::previousLeaf() {
  if (!nodeShown()) {
    return;
  }
  if (NodeView(bytes()).level() != 0) {
    say("[ y ] siguen la cadena de hojas; este nodo es interno");
    return;
  }
  if (!attached_) {
    say("la hoja anterior se halla por los padres, y a esta hoja no se llegó desde la raíz",
        Tone::WARN);
    return;
  }
  // Looks from the bottom up for the nearest ancestor left by a slot above 0, the lowest one with
  // a child further left. With the path 0[2] 60[0], record 60 has none, so the turn is at record
  // 0, whose step becomes 0[1].
  auto turn = std::find_if(path_.rbegin(), path_.rend(),
                           [](const PathStep& step) { return step.slot > 0; });
  if (turn == path_.rend()) {
    say("es la primera hoja");
    return;
  }
  // base() of a reverse iterator points one past its element, so the copy ends with the turning
  // step itself, and back() is that step.
  std::vector<PathStep> path(path_.begin(), turn.base());
  path.back().slot -= 1;
  std::uint32_t record = NodeView(snapshot_->records[path.back().record]).ptr(path.back().slot);
  // Down the rightmost children to a leaf.
  while (path.size() < MAX_PATH) {
    // Each pointer on the way down is tested before its record is read. On failure nothing has
    // been shown yet, so the view stays where it was.
    if (record >= snapshot_->size()) {
      say("el camino a la hoja anterior lleva al registro " + std::to_string(record) +
              ", fuera del archivo; no se sigue",
          Tone::WARN);
      return;
    }
    const NodeView node(snapshot_->records[record]);
    if (node.level() == 0) {
      // Lands on the last key in use, so that moving backwards goes on from the end of the leaf.
      show(record, std::move(path), true, node.slotsInUse());
      return;
    }
    // Children run from slot 0 to the count, so the slot equal to the count is the rightmost one.
    path.push_back({record, node.slotsInUse()});
    record = node.ptr(node.slotsInUse());
  }
  // Reached when MAX_PATH steps met no leaf, as happens when the pointers run in a loop.
  say("el camino a la hoja anterior no llega a una hoja", Tone::WARN);
}

void Explorer::nextRecord() {
  if (snapshot_ == nullptr || snapshot_->size() == 0) {
    say("el índice está vacío: no tiene registros");
    return;
  }
  // Goes by record number, not by tree order, and wraps: in a file of 5 records, 4 is followed by
  // 0.
  const std::uint32_t next = record_ + 1 < snapshot_->size() ? record_ + 1 : 0;
  showFound(next);
  // Said after showFound, whose warning cannot be lost here: record 0 has a path whatever the
  // snapshot holds.
  if (next == 0) {
    say("de vuelta en el registro 0: el archivo tiene " +
        plural(snapshot_->size(), "registro", "registros"));
  }
}

namespace {

// The path of a search as patentes-buscar writes it: "0[0] 60[53] 100[13]".
std::string pathText(const SearchPath& path) {
  std::string text;
  for (std::size_t i = 0; i < path.depth; ++i) {
    text += (i == 0 ? "" : " ") + std::to_string(path.steps[i].record) + "[" +
            std::to_string(path.steps[i].slot) + "]";
  }
  // The record outside the file was never visited and so is no step; its number is added at the
  // end to show where the path broke.
  if (path.end == SearchEnd::PAST_END) {
    text += " " + std::to_string(path.next) + " (fuera del archivo)";
  }
  return text;
}

}  // namespace

void Explorer::searchPlate(const std::string& text) {
  const std::optional<std::string> plate = plateOf(text);
  if (!plate) {
    say(notAPlate(text), Tone::WARN);
    return;
  }
  if (snapshot_ == nullptr || snapshot_->size() == 0) {
    say(*plate + " no está: el índice está vacío");
    return;
  }
  const SearchPath found = searchFromRoot(*snapshot_, PlateKey::fromText(*plate));
  std::vector<PathStep> path;
  // The steps before the last are the ancestors; the last is the node where the search stopped and
  // becomes the record shown. Writing i + 1 avoids the wrap that depth - 1 would have at depth 0.
  for (std::size_t i = 0; i + 1 < found.depth; ++i) {
    path.push_back({found.steps[i].record, found.steps[i].slot});
  }
  const SearchStep& last = found.steps[found.depth - 1];
  show(last.record, std::move(path), true, last.slot);
  // Must follow show, which clears search_.
  search_ = PlateSearch{*plate, found};
  switch (found.end) {
    case SearchEnd::FOUND:
      say(*plate + " encontrada, referencia " + std::to_string(found.ref) +
              "; camino: " + pathText(found),
          Tone::GOOD);
      break;
    case SearchEnd::NOT_FOUND:
      say(*plate + " no está; camino: " + pathText(found));
      break;
    default:
      say(*plate + " sin respuesta: el camino no llega a una hoja; camino: " + pathText(found),
          Tone::WARN);
      break;
  }
}

void Explorer::goToRecord(const std::string& text) {
  std::uint64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  // from_chars takes no sign or leading blank for an unsigned number and reports a value too large
  // for 64 bits. Testing at against end refuses trailing text, as in "12x".
  if (text.empty() || error != std::errc{} || at != end) {
    say("\"" + escapedText(text) + "\" no es un número de registro", Tone::WARN);
    return;
  }
  const std::uint32_t records = snapshot_ == nullptr ? 0 : snapshot_->size();
  if (number >= records) {
    std::string why = "el registro " + std::to_string(number) + " no está en el archivo: tiene " +
                      plural(records, "registro", "registros");
    // Only the number just past the last whole record can be the cut one. With 10 whole records
    // and some bytes over, asking for 10 adds this note and asking for 11 does not.
    if (number == records && snapshot_ != nullptr && snapshot_->tailBytes() != 0) {
      why += "; de él solo hay " + std::to_string(snapshot_->tailBytes()) +
             " bytes al final, y no se leen";
    }
    say(why, Tone::WARN);
    return;
  }
  // The cast loses nothing: number is below a 32-bit count here.
  showFound(static_cast<std::uint32_t>(number));
}

void Explorer::answerPrompt() {
  const Prompt prompt = prompt_;
  const std::string text = promptText_;
  // The prompt closes before the answer is looked at, so a refused answer also ends it and leaves
  // only its message.
  prompt_ = Prompt::NONE;
  promptText_.clear();
  if (prompt == Prompt::PLATE) {
    searchPlate(text);
  } else if (prompt == Prompt::RECORD) {
    goToRecord(text);
  } else if (prompt == Prompt::INSERT) {
    askToInsert(text);
  } else if (prompt == Prompt::ADD) {
    askToAdd(text);
  }
}

void Explorer::askToInsert(const std::string& text) {
  if (text.empty()) {
    // An empty answer is a request in itself, for a drawn plate, and so is caught before plateOf
    // could refuse it.
    request_ = WriteRequest{WriteRequest::Kind::INSERT, "", 0};
    return;
  }
  const std::optional<std::string> plate = plateOf(text);
  if (!plate) {
    say(notAPlate(text), Tone::WARN);
    return;
  }
  request_ = WriteRequest{WriteRequest::Kind::INSERT, *plate, 0};
}

void Explorer::askToAdd(const std::string& text) {
  std::uint64_t count = 0;
  // Six characters are enough for MAX_ADDED and keep count at 999999 or less, far from overflow.
  bool digits = !text.empty() && text.size() <= 6;
  for (const char c : text) {
    // Once a character is no digit, digits stays false and count stays 0: "12x" goes 1, 12, 0 and
    // is refused, while "007" gives 7.
    digits = digits && c >= '0' && c <= '9';
    count = digits ? count * 10 + static_cast<std::uint64_t>(c - '0') : 0;
  }
  if (!digits || count == 0 || count > MAX_ADDED) {
    say("a pide una cantidad de claves de 1 a " + std::to_string(MAX_ADDED), Tone::WARN);
    return;
  }
  request_ = WriteRequest{WriteRequest::Kind::ADD, "", static_cast<std::uint32_t>(count)};
}

std::optional<WriteRequest> Explorer::takeRequest() {
  std::optional<WriteRequest> request;
  // The swap empties request_, so a request is handed out once. Only one is held: a newer request
  // replaces one not yet taken.
  request.swap(request_);
  return request;
}

void Explorer::showSteps(InsertionSteps steps) {
  // While steps_ is set, Space goes to stepOn and Esc to dropSteps, and other keys are mostly
  // answered with a reminder.
  steps_ = std::move(steps);
  step_ = 0;
  message_ = {};
}

void Explorer::stepOn() {
  // Adding 1 to step_, instead of taking 1 from the size, also holds for an empty list, which
  // counts as being on its last step.
  if (step_ + 1 < steps_->steps.size()) {
    ++step_;
    return;
  }
  // Space on the last step closes the steps whatever the result; only a finished insertion has
  // something to commit. The plate is copied into the request before reset destroys it.
  if (steps_->result == INSERT_DONE) {
    request_ = WriteRequest{WriteRequest::Kind::COMMIT, steps_->plate, 0};
  }
  steps_.reset();
}

void Explorer::dropSteps() {
  // An insertion that ended otherwise holds nothing to drop, so Esc just closes its steps.
  if (steps_->result == INSERT_DONE) {
    request_ = WriteRequest{WriteRequest::Kind::DROP, steps_->plate, 0};
    say("inserción de " + steps_->plate + " descartada: no se escribió nada");
  }
  steps_.reset();
}

void Explorer::showWritten(std::string text, std::set<std::uint32_t> changed,
                           std::optional<std::string> plate) {
  lit_ = std::move(changed);
  // Assigned even when no plate is given, so a write without one cancels the wait for an earlier
  // plate. The move itself waits for followWritten, as the snapshot held now may be older than the
  // write.
  follow_ = std::move(plate);
  say(std::move(text), Tone::GOOD);
}

void Explorer::showWriteFailure(std::string text) {
  // lit_ and follow_ are kept: they belong to the last write that succeeded.
  steps_.reset();
  say(std::move(text), Tone::BAD);
}

void Explorer::command(char32_t character) {
  switch (character) {
    case U'k':
      // The letters k, j, l and h go through press so that they do just what the arrow keys do.
      press(ExplorerKey::UP);
      return;
    case U'j':
      press(ExplorerKey::DOWN);
      return;
    case U'l':
      press(ExplorerKey::RIGHT);
      return;
    case U'h':
      press(ExplorerKey::LEFT);
      return;
    case U'q':
      quit_ = true;
      return;
    case U'?':
      help_ = true;
      return;
    case U'/':
      prompt_ = Prompt::PLATE;
      return;
    case U':':
      prompt_ = Prompt::RECORD;
      return;
    case U'[':
      previousLeaf();
      return;
    case U']':
      nextLeaf();
      return;
    case U'g':
      goToRoot();
      return;
    case U'n':
      nextRecord();
      return;
    case U'd':
      // A toggle; any move through show also goes back to the node.
      pane_ = pane_ == Pane::JOURNAL ? Pane::NODE : Pane::JOURNAL;
      return;
    case U'x':
      hex_ = !hex_;
      return;
    case U'.':
      stale_ = !stale_;
      // Hiding the stale slots shortens the range, so the selection is clamped again: from slot 54
      // of a node with 53 in use it falls to 53.
      select(selected_);
      return;
    case U'i':
    case U'a':
      if (!writing_) {
        say("i y a insertan: abra el índice con patentes-explorar --escribir ARCHIVO");
        return;
      }
      prompt_ = character == U'i' ? Prompt::INSERT : Prompt::ADD;
      return;
    default:
      say("esa tecla no hace nada aquí: ? muestra las teclas");
      return;
  }
}

void Explorer::type(char32_t character) {
  // The character that closes the help does nothing else, so q here does not quit.
  if (help_) {
    help_ = false;
    return;
  }
  if (prompt_ != Prompt::NONE) {
    // Control characters stay out of the answer: those below 0x20, DEL, and 0x80 to 0x9F. The
    // limit is compared with the length in UTF-8 bytes, not in characters.
    if (character >= 0x20 && character != 0x7F && !(character >= 0x80 && character < 0xA0) &&
        promptText_.size() < MAX_ANSWER) {
      appendUtf8(character, promptText_);
    }
    return;
  }
  if (steps_) {
    if (character == U' ') {
      stepOn();
    } else {
      say("Espacio muestra el paso siguiente; Esc descarta la inserción");
    }
    return;
  }
  // Cleared before the command runs, so a message lasts until the next key and the command can set
  // its own.
  message_ = {};
  if (reading() && character != U'q' && character != U'?') {
    say("leyendo el índice…");
    return;
  }
  command(character);
}

void Explorer::press(ExplorerKey key) {
  if (key == ExplorerKey::QUIT) {
    quit_ = true;  // also from the help and a prompt
    return;
  }
  if (help_) {
    help_ = false;
    return;
  }
  if (steps_) {
    if (key == ExplorerKey::ESCAPE) {
      dropSteps();
    } else {
      say("Espacio muestra el paso siguiente; Esc descarta la inserción");
    }
    return;
  }
  if (prompt_ != Prompt::NONE) {
    // Keys with no meaning in a prompt are swallowed, so that an arrow cannot move the view under
    // a half-typed answer.
    switch (key) {
      case ExplorerKey::ENTER:
        answerPrompt();
        break;
      case ExplorerKey::ESCAPE:
        prompt_ = Prompt::NONE;
        promptText_.clear();
        break;
      case ExplorerKey::BACKSPACE:
        dropLastCharacter(promptText_);
        break;
      default:
        break;
    }
    return;
  }
  message_ = {};
  // Esc and the help get through during a first look, so that the user can leave before a long
  // reading ends; moves would need records not copied yet.
  if (reading() && key != ExplorerKey::ESCAPE && key != ExplorerKey::HELP) {
    say("leyendo el índice…");
    return;
  }
  // At least 1, so that the page keys still move when the screen has no room for slot rows.
  const long page = std::max(1, slotRowsShown(*this));
  switch (key) {
    case ExplorerKey::UP:
      moveSelection(-1);
      break;
    case ExplorerKey::DOWN:
      moveSelection(1);
      break;
    case ExplorerKey::PAGE_UP:
      moveSelection(-page);
      break;
    case ExplorerKey::PAGE_DOWN:
      moveSelection(page);
      break;
    case ExplorerKey::HOME:
      select(firstSlot());
      break;
    case ExplorerKey::END:
      select(lastSlot());
      break;
    case ExplorerKey::ENTER:
    case ExplorerKey::RIGHT:
      goDown();
      break;
    case ExplorerKey::LEFT:
    case ExplorerKey::BACKSPACE:
      goUp();
      break;
    case ExplorerKey::HELP:
      help_ = true;
      break;
    // Esc quits only here, with no help, steps or prompt open, since each of those took it above.
    // QUIT has already returned.
    case ExplorerKey::ESCAPE:
    case ExplorerKey::QUIT:
      quit_ = true;
      break;
  }
}

void Explorer::wheel(bool up) {
  if (help_) {
    help_ = false;
    return;
  }
  if (reading()) {
    return;
  }
  moveSelection(up ? -1 : 1);
}

void Explorer::click(int row, int column) {
  if (help_) {
    help_ = false;
    return;
  }
  // A cell that shows no slot gives nullopt, and the click changes nothing.
  if (const std::optional<std::size_t> slot = slotAtCell(*this, row, column)) {
    select(*slot);
  }
}

void Explorer::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
}

void Explorer::showSnapshot(std::shared_ptr<const Snapshot> snapshot, bool writerOpen) {
  // The old snapshot is held until the end of the call because the comparison and the search for
  // the shown place both read it.
  const std::shared_ptr<const Snapshot> before = std::move(snapshot_);
  snapshot_ = std::move(snapshot);
  // A check belongs to one snapshot, so the old one goes at once, and check() is null until
  // showCheck brings the new one.
  check_.reset();
  old_ = false;
  oldReason_.clear();
  writerOpen_ = writerOpen && !writing_;  // with --escribir the writer is this run
  if (before == nullptr) {
    goToRoot();
    return;
  }
  // Keys that move to other records were held back during the first look, so the place is still
  // right and only the selection is clamped. Nothing is reported as changed.
  if (!before->complete()) {
    // The first look at record 0, and now the whole of the same reading.
    select(selected_);
    return;
  }
  // The order matters: describeChange starts the text that relocate adds to, and followWritten
  // comes last so that a plate just written decides the final place.
  describeChange(*before, *snapshot_);
  relocate(*before);
  followWritten();
}

void Explorer::followWritten() {
  // A first look holds record 0 alone, where a search could not reach a deeper leaf, so the wait
  // goes on until a whole reading comes.
  if (!follow_ || !snapshot_->complete() || snapshot_->size() == 0) {
    return;
  }
  const SearchPath found = searchFromRoot(*snapshot_, PlateKey::fromText(*follow_));
  if (found.end != SearchEnd::FOUND) {
    return;  // a reading of the file before the commit: the next one will have it
  }
  // Forgotten once found, so that later readings do not pull the user back to this plate.
  follow_.reset();
  std::vector<PathStep> path;
  for (std::size_t i = 0; i + 1 < found.depth; ++i) {
    path.push_back({found.steps[i].record, found.steps[i].slot});
  }
  const SearchStep& last = found.steps[found.depth - 1];
  show(last.record, std::move(path), true, last.slot);
}

void Explorer::describeChange(const Snapshot& before, const Snapshot& after) {
  const std::uint32_t common = std::min(before.size(), after.size());
  std::uint32_t rewritten = 0;
  for (std::uint32_t i = 0; i < common; ++i) {
    // Records are compared by content, and only those in both readings: added or removed ones are
    // counted apart.
    rewritten += before.records[i] != after.records[i] ? 1 : 0;
  }
  std::vector<std::string> parts;
  if (after.size() > before.size()) {
    const std::uint32_t added = after.size() - before.size();
    parts.push_back(plural(added, "registro nuevo", "registros nuevos"));
    if (before.size() > 0) {
      // A split adds one record; the root's adds two (its left half moves to
      // the end) and a level.
      const int grown = NodeView(after.records[0]).level() - NodeView(before.records[0]).level();
      // Four new records with the root one level higher make three splits: the root's added two
      // and the others one each. added is at least 1 here, so the subtraction cannot wrap.
      const std::uint32_t splits = added - static_cast<std::uint32_t>(std::clamp(grown, 0, 1));
      parts.push_back(plural(splits, "nodo dividido", "nodos divididos"));
    }
  } else if (after.size() < before.size()) {
    parts.push_back(plural(before.size() - after.size(), "registro menos", "registros menos"));
  }
  if (rewritten > 0) {
    parts.push_back(plural(rewritten, "registro reescrito", "registros reescritos"));
  }
  // A file may change length with no record changed, by its trailing bytes alone; that still
  // counts as a change.
  if (parts.empty() && before.fileBytes == after.fileBytes) {
    return;
  }
  std::string text = "cambió el índice:";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i == 0 ? " " : ", ") + parts[i];
  }
  change_ = {text, Tone::GOOD};
  // The difference in keys needs the new check, which comes later, and an earlier count to set it
  // against.
  changeAwaitsKeys_ = keysKnown_;
}

void Explorer::relocate(const Snapshot& before) {
  if (record_ >= before.size()) {
    goToRoot();
    return;
  }
  const NodeView old(before.records[record_]);
  const std::uint32_t shown = record_;
  // Slot 0 has no key, so slot 1 stands for it. If the selected slot is stale or its key does not
  // fit, the first key is tried next.
  std::optional<PlateKey> anchor = usableKey(old, std::max<std::size_t>(selected_, 1));
  if (!anchor) {
    anchor = usableKey(old, 1);
  }
  if (anchor && attached_ && snapshot_->size() > 0) {
    // The node at the same level on the path of the anchor's key.
    std::vector<PathStep> steps;
    std::optional<std::uint32_t> found;
    std::array<NodeRecord, MAX_LEVELS> buffers;
    std::uint32_t next = 0;
    descend(
        *snapshot_, *anchor,
        [&](std::size_t depth, std::uint32_t at) {
          return viewOfRecord(*snapshot_, at, buffers[depth]);
        },
        [&](const DescentLevel& level, const NodeView& node) {
          // Levels fall to 0 at the leaves, so this stops at the first node no higher than the old
          // one. If a root that was a leaf has split, record 0 is now at level 1; the descent
          // passes it and stops at the leaf for the anchor's key.
          if (node.level() <= old.level()) {
            found = level.record;
            return false;
          }
          steps.push_back({level.record, level.place.child});
          return true;
        },
        next);
    if (found) {
      // A selection at slot 0 stays on that pointer; any other follows its key to the slot where
      // it falls now.
      const std::size_t slot =
          selected_ == 0 ? 0 : slotFor(NodeView(snapshot_->records[*found]), *anchor);
      show(*found, std::move(steps), true, slot);
      if (*found != shown) {
        change_.text += "; el registro " + std::to_string(shown) +
                        " ya no está en su camino: se muestra el " + std::to_string(*found);
      }
      return;
    }
  }
  if (record_ < snapshot_->size()) {
    // Kept aside because showFound selects slot 0; the select below puts the old slot back,
    // clamped to the record's new range.
    const std::size_t slot = selected_;
    if (attached_) {
      showFound(record_);
    } else {
      show(record_, {}, false, slot);
    }
    select(slot);
    return;
  }
  goToRoot();
  change_.text += "; el registro " + std::to_string(shown) + " ya no está: se muestra la raíz";
}

void Explorer::showCheck(const std::shared_ptr<const Snapshot>& snapshot,
                         std::shared_ptr<const SnapshotCheck> check) {
  // Compares the pointers, not the contents: a check that ends after a newer snapshot has come is
  // dropped.
  if (snapshot != snapshot_) {
    return;
  }
  check_ = std::move(check);
  if (changeAwaitsKeys_ && check_->keys != lastKeys_) {
    const bool more = check_->keys > lastKeys_;
    // The counts are unsigned, so the smaller is taken from the larger and the sign is written
    // apart: from 120 to 121 adds ", +1 clave".
    const std::uint64_t delta = more ? check_->keys - lastKeys_ : lastKeys_ - check_->keys;
    change_.text += ", " + std::string(more ? "+" : "-") + plural(delta, "clave", "claves");
  }
  // Cleared even when the counts are equal, so that a later check cannot add its figures to this
  // change.
  changeAwaitsKeys_ = false;
  lastKeys_ = check_->keys;
  keysKnown_ = true;
}

void Explorer::showUnchanged(bool writerOpen) {
  // The index could be read again, so the old mark goes; the snapshot, its check and the place
  // shown are still right and stay.
  old_ = false;
  oldReason_.clear();
  writerOpen_ = writerOpen && !writing_;  // with --escribir the writer is this run
}

void Explorer::markOld(std::string reason) {
  // The mark lasts until a reading succeeds, through showSnapshot or showUnchanged; until then the
  // keys work on the last snapshot.
  old_ = true;
  oldReason_ = std::move(reason);
}

void Explorer::showJournal(JournalReport journal) {
  journal_ = std::move(journal);
}

}  // namespace patentes
