// Explorer: the state of patentes-explorar over the last snapshot of an index
// (tools/explorer/snapshot.h), and what each key does to it. Pure: it reads
// only the snapshot it was given, never the file, and draws nothing; the
// screen is composed from it by tools/explorer/explorer_screen.h.
//
// It shows one node at a time: the record shown, the path from record 0 down
// to it (the slot taken at each level, as patentes-buscar writes a path) and
// the slot selected in it. The keys move the selection, go down to a child
// and back up the path, along the leaf chain both ways, to the root, to a
// plate's place, to any record, and show the record's bytes, the stale slots,
// the journal and the help. A new snapshot keeps the node shown, or the
// nearest one on the same path, and says what changed; a reading that failed
// leaves the last snapshot shown, marked old, with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "index/descent.h"
#include "index/node.h"
#include "tools/explorer/index_writer.h"
#include "tools/explorer/snapshot.h"

namespace patentes {

// The keys that are not characters.
enum class ExplorerKey : std::uint8_t {
  UP,
  DOWN,
  PAGE_UP,
  PAGE_DOWN,
  HOME,
  END,
  ENTER,
  RIGHT,
  LEFT,
  BACKSPACE,
  ESCAPE,
  HELP,  // F1
  QUIT,  // F10
};

// How a line of text is meant: plain news, a change seen, a warning, a fault.
enum class Tone : std::uint8_t { PLAIN, GOOD, WARN, BAD };

struct ToneText {
  std::string text;  // UTF-8, every byte of a file in it escaped
  Tone tone = Tone::PLAIN;
};

// One level of the path above the node shown.
struct PathStep {
  std::uint32_t record = 0;
  std::size_t slot = 0;  // the child slot taken
};

// The last search of a plate, while its leaf is shown.
struct PlateSearch {
  std::string plate;
  SearchPath path;
};

// What the explorer asks for with a prompt on the message row.
enum class Prompt : std::uint8_t { NONE, PLATE, RECORD, INSERT, ADD };

// What the explorer asks of the index it writes (with --escribir): the
// program's loop takes it (Explorer::takeRequest), does it through its
// IndexWriter (tools/explorer/index_writer.h) and hands back what came of it.
struct WriteRequest {
  enum class Kind : std::uint8_t {
    INSERT,  // begin an insertion of `plate` (empty: one drawn as G draws) and show its steps
    ADD,     // add `count` random keys as G does
    COMMIT,  // commit the insertion whose steps were shown
    DROP,    // drop it: nothing written
  };
  Kind kind = Kind::INSERT;
  std::string plate;
  std::uint32_t count = 0;
};

// Which pane takes the place of the node.
enum class Pane : std::uint8_t { NODE, JOURNAL };

// The smallest terminal that the explorer draws in.
inline constexpr int MIN_ROWS = 24;
inline constexpr int MIN_COLUMNS = 80;

class Explorer {
 public:
  // An explorer of the index named `name` (as typed: it is shown escaped),
  // with nothing read yet, for a terminal of MIN_ROWS by MIN_COLUMNS.
  explicit Explorer(std::string name);

  // --- Input. ---
  // A key that is not a character.
  void press(ExplorerKey key);
  // A character typed: a command, or part of a prompt's answer.
  void type(char32_t character);
  // The mouse wheel: moves the selection by a slot.
  void wheel(bool up);
  // A click on terminal cell `row`, `column`: selects the slot shown there.
  void click(int row, int column);
  // The terminal now has `rows` by `columns`.
  void resize(int rows, int columns);

  // --- Readings of the index. ---
  // A reading copied `snapshot` (or its first look, record 0 alone);
  // `writerOpen` when a writer has the index open. Keeps the node shown (or
  // the nearest on its path) and says what changed since the complete
  // snapshot before, if any.
  void showSnapshot(std::shared_ptr<const Snapshot> snapshot, bool writerOpen);
  // The verifier's check of `snapshot`, when it is still the one shown.
  void showCheck(const std::shared_ptr<const Snapshot>& snapshot,
                 std::shared_ptr<const SnapshotCheck> check);
  // A reading found the same records as the snapshot shown.
  void showUnchanged(bool writerOpen);
  // A reading failed: the view stays, marked old, with `reason`.
  void markOld(std::string reason);
  // What the journal beside the index says now.
  void showJournal(JournalReport journal);

  bool quitting() const { return quit_; }

  // --- Writing (patentes-explorar --escribir). ---
  // The index is open for writing: i and a ask for an insertion, and the
  // writer that the readings find is this run, not said as another's.
  void allowWriting() { writing_ = true; }
  bool writing() const { return writing_; }
  // The request that the keys made since the last call, if any.
  std::optional<WriteRequest> takeRequest();
  // The steps of an insertion not yet written, shown one a screen from the
  // first: Space shows the next, and on the last asks for the commit; Esc
  // asks to drop it. An insertion that wrote nothing (a duplicate, a full
  // file) is shown the same way and asks for nothing.
  void showSteps(InsertionSteps steps);
  const std::optional<InsertionSteps>& steps() const { return steps_; }
  std::size_t stepShown() const { return step_; }
  // A write was committed: `text` says what it did, and the records in
  // `changed` are lit wherever they are shown, until the next write. With a
  // `plate`, the first reading that holds it shows its leaf, on its slot.
  void showWritten(std::string text, std::set<std::uint32_t> changed,
                   std::optional<std::string> plate = std::nullopt);
  // A write failed and left the index as it was: `text` says why.
  void showWriteFailure(std::string text);
  // Whether record `record` was changed by the last write.
  bool lit(std::uint32_t record) const { return lit_.count(record) != 0; }

  // --- What the screen shows. ---
  const std::string& name() const { return name_; }
  const Snapshot* snapshot() const { return snapshot_.get(); }
  // The check of the snapshot shown, or null while it is being made.
  const SnapshotCheck* check() const { return check_.get(); }
  bool old() const { return old_; }
  const std::string& oldReason() const { return oldReason_; }
  bool writerOpen() const { return writerOpen_; }
  const JournalReport& journal() const { return journal_; }
  const ToneText& change() const { return change_; }
  const ToneText& message() const { return message_; }
  Prompt prompt() const { return prompt_; }
  const std::string& promptText() const { return promptText_; }
  Pane pane() const { return pane_; }
  bool hexShown() const { return hex_; }
  bool staleShown() const { return stale_; }
  bool helpShown() const { return help_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Whether a node is shown: a snapshot with the record in it.
  bool nodeShown() const;
  // Whether the snapshot shown is a first look at record 0 while the rest of
  // the same reading is copied: the keys but q, Esc and the help wait for it.
  bool reading() const;
  std::uint32_t record() const { return record_; }
  // The record shown, its bytes. Requires: nodeShown().
  const NodeRecord& bytes() const;
  const std::vector<PathStep>& path() const { return path_; }
  // Whether the path leads down from record 0 (false for a record reached by
  // number that no descent reaches).
  bool pathFromRoot() const { return attached_; }
  std::size_t selected() const { return selected_; }
  // The slots that the selection runs over: from 0 in an internal node, 1 in
  // a leaf, to the count (at most MAX_KEYS), or to MAX_KEYS with the stale
  // slots shown. firstSlot() > lastSlot() when there is none.
  std::size_t firstSlot() const;
  std::size_t lastSlot() const;
  const std::optional<PlateSearch>& search() const { return search_; }

 private:
  bool isLeaf() const;
  void select(std::size_t slot);
  void moveSelection(long by);
  void show(std::uint32_t record, std::vector<PathStep> path, bool attached, std::size_t slot);
  void showFound(std::uint32_t record);
  void goDown();
  void goUp();
  void goToRoot();
  void nextLeaf();
  void previousLeaf();
  void nextRecord();
  void answerPrompt();
  void searchPlate(const std::string& text);
  void goToRecord(const std::string& text);
  void askToInsert(const std::string& text);
  void askToAdd(const std::string& text);
  void stepOn();
  void dropSteps();
  void followWritten();
  void say(std::string text, Tone tone = Tone::PLAIN);
  void command(char32_t character);
  // The path from record 0 down to `record`, found by the descent of its
  // first key; nullopt when that descent does not reach it.
  std::optional<std::vector<PathStep>> pathTo(std::uint32_t record) const;
  void relocate(const Snapshot& before);
  void describeChange(const Snapshot& before, const Snapshot& after);

  std::string name_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::shared_ptr<const SnapshotCheck> check_;
  std::uint64_t lastKeys_ = 0;  // the keys of the last check, for the change's figures
  bool keysKnown_ = false;
  bool changeAwaitsKeys_ = false;  // the change shown waits for its check's keys
  bool old_ = false;
  std::string oldReason_;
  bool writerOpen_ = false;
  JournalReport journal_;
  ToneText change_;
  ToneText message_;
  Prompt prompt_ = Prompt::NONE;
  std::string promptText_;
  Pane pane_ = Pane::NODE;
  bool hex_ = false;
  bool stale_ = false;
  bool help_ = false;
  bool quit_ = false;
  int rows_ = MIN_ROWS;
  int columns_ = MIN_COLUMNS;
  std::uint32_t record_ = 0;
  std::vector<PathStep> path_;
  bool attached_ = true;
  std::size_t selected_ = 0;
  std::optional<PlateSearch> search_;
  bool writing_ = false;
  std::optional<WriteRequest> request_;
  std::optional<InsertionSteps> steps_;
  std::size_t step_ = 0;
  std::set<std::uint32_t> lit_;
  std::optional<std::string> follow_;  // the plate written, until a reading holds it
};

// Why a reading of the index `name` read nothing while `journal` is hot, and
// what opening the index for writing does to it: a commit whose segment is
// whole is taken as made when each of its records already holds its new
// content, and undone otherwise; any other is undone.
std::string hotJournalReason(const std::string& name, const JournalReport& journal);

// The slot of `node` where `key` falls for the selection: its search slot in
// a leaf, its child slot in an internal node.
std::size_t slotFor(const NodeView& node, const PlateKey& key);

}  // namespace patentes
