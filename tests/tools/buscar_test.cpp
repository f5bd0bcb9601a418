// patentes-buscar in process: the search against the records, and its input
// as people write it, and its JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "index/node.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"
#include "tools/buscar.h"
#include "tools/command_line.h"
#include "tools/json_text.h"

namespace patentes {
namespace {

using testing::chainKeys;
using testing::firstSplit;
using testing::insertAll;
using testing::MemoryIndex;
using testing::randomKeys;
using testing::readRecords;
using testing::runSearch;
using testing::ToolRun;
using testing::writeRecords;

// Follows `line`'s path through the decoded records: each internal step's slot
// must be the child whose range holds `key`, and the last step a leaf.
void expectPathHolds(const std::vector<Node>& nodes, const std::string& key,
                     const std::string& line) {
  // Plate text becomes a key here, so the comparisons below are made on the same type as the keys
  // stored in the nodes.
  const PlateKey wanted = PlateKey::fromText(key);
  // The 7 is the length of "camino:"; the stream then yields the steps one by one, split at
  // blanks.
  std::istringstream steps(line.substr(line.find("camino:") + 7));
  // The walk starts at record 0, the root; after each internal step this holds the child that the
  // next step has to name.
  std::uint32_t expected = 0;
  std::string step;
  while (steps >> step) {
    // std::stoul stops at the first character that is no digit, so a step "2[29]" gives record 2
    // here and slot 29 from the text after the bracket.
    const std::uint32_t record = static_cast<std::uint32_t>(std::stoul(step));
    const std::size_t slot = std::stoul(step.substr(step.find('[') + 1));
    // The assertion comes before the record is used as an index. When it fails it returns from
    // this helper only, and the calling test goes on with its next key.
    ASSERT_EQ(record, expected) << key << ": " << line;
    const Node& node = nodes[record];
    if (node.level == 0) {
      // In a leaf the slot may hold a key other than the one asked for, as for AAA057, which is
      // absent. The answer must say found, with that slot's reference, exactly when the key there
      // is the wanted one.
      const bool held = keysEqual(node.keys[slot], wanted);
      EXPECT_EQ(held, line.find(" encontrada, referencia " + std::to_string(node.ptrs[slot])) !=
                          std::string::npos)
          << line;
      // Keys count from slot 1. No other slot of the leaf may hold the key, or a "no está" would
      // be false and a found key would be there twice.
      for (std::size_t k = 1; k <= node.count; ++k) {
        EXPECT_TRUE(k == slot || !keysEqual(node.keys[k], wanted)) << line;
      }
      return;
    }
    ASSERT_LE(slot, node.count) << line;
    // Child `slot` covers the keys from keys[slot] up to, but not including, keys[slot + 1]. Slot
    // 0 has no lower bound and the last slot no upper one. A key equal to a separator therefore
    // goes to the right of it.
    EXPECT_TRUE(slot == 0 || !keyBelow(wanted, node.keys[slot])) << line;
    EXPECT_TRUE(slot == node.count || keyBelow(wanted, node.keys[slot + 1])) << line;
    expected = node.ptrs[slot];
  }
  // Reached when the steps run out before a node of level 0, which includes a line with no steps
  // at all.
  ADD_FAILURE() << "the path ends above the leaves: " << line;
}

TEST(Search, FindsEachKeyOfTheChainAlongThePathThatTheRecordsGive) {
  MemoryIndex index;
  insertAll(index.file, randomKeys(6000, 11));
  const std::vector<Node> nodes = readRecords(index);
  std::vector<std::string> keys = chainKeys(index.file);
  ASSERT_EQ(keys.size(), 6000u);
  std::string input;
  // Every 37th key is enough to reach leaves all along the chain.
  for (std::size_t i = 0; i < keys.size(); i += 37) {
    input += keys[i] + "\n";
  }
  for (const std::string absent : {"AAA000", "ZZZ999", "MMM500"}) {
    // The random keys might include one of these, so each is asked for only if it is truly absent;
    // the count of found keys at the end relies on that.
    if (!std::binary_search(keys.begin(), keys.end(), absent)) {
      input += absent + "\n";
    }
  }
  const ToolRun run = runSearch(index, {"index"}, input);
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  std::istringstream asked(input);
  std::istringstream answers(run.out);
  std::string key;
  std::string line;
  std::size_t found = 0;
  while (std::getline(asked, key)) {
    ASSERT_TRUE(std::getline(answers, line)) << key;
    // rfind from position 0 matches only at the start of the line, so each answer must belong to
    // the key asked at the same place.
    ASSERT_EQ(line.rfind(key + " ", 0), 0u) << line;
    EXPECT_EQ(line.find(" encontrada") != std::string::npos,
              std::binary_search(keys.begin(), keys.end(), key))
        << line;
    found += line.find(" encontrada") != std::string::npos;
    expectPathHolds(nodes, key, line);
  }
  // The division rounds up, since index 0 is asked too: 6036 / 37 gives 163 keys, the last at
  // index 162 * 37 = 5994.
  EXPECT_EQ(found, (keys.size() + 36) / 37);
  EXPECT_FALSE(std::getline(answers, line));
}

TEST(Search, ATextThatIsNoPlateIsAnErrorForItAloneAndTheRunGoesOn) {
  MemoryIndex index;
  writeRecords(index, firstSplit());
  // Two faulty texts stand between good ones, one with a digit among the letters and one a digit
  // short, so the last answer shows that the run went on after both.
  const ToolRun run = runSearch(index, {"index", "AAA028", "AA1028", "AAA29", "aaa029"}, "");
  EXPECT_EQ(run.code, EXIT_UNREADABLE);
  EXPECT_EQ(run.out,
            "AAA028 encontrada, referencia 29; camino: 0[0] 2[29]\n"
            "AAA029 encontrada, referencia 1; camino: 0[1] 1[1]\n");
  EXPECT_EQ(run.err,
            "patentes-buscar: \"AA1028\" no es una patente (tres letras mayúsculas y tres cifras, "
            "como ABC123)\n"
            "patentes-buscar: \"AAA29\" no es una patente (tres letras mayúsculas y tres cifras, "
            "como ABC123)\n");
  // With no plates among the arguments, the keys come from the input. AAA000 and AAA029 both have
  // reference 1, so only the path tells their leaves apart.
  EXPECT_EQ(runSearch(index, {"index"}, "AAA057\nAAA000\n").out,
            "AAA057 no está; camino: 0[1] 1[28]\n"
            "AAA000 encontrada, referencia 1; camino: 0[0] 2[1]\n");
}

TEST(Search, TakesSmallLettersCrLfAByteOrderMarkAndPassesOverEmptyLines) {
  MemoryIndex index;
  writeRecords(index, firstSplit());
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit that
  // follows, and "aaa028" consists of nothing else.
  const ToolRun run = runSearch(index, {"index"},
                                "\xEF\xBB\xBF"
                                "aaa028\r\n\r\n\nAaA029\r\n\n");
  EXPECT_EQ(run.code, EXIT_DONE) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "AAA028 encontrada, referencia 29; camino: 0[0] 2[29]\n"
            "AAA029 encontrada, referencia 1; camino: 0[1] 1[1]\n");
}

// Keys typed on the standard input are all read before the index is: the
// commit lock, which a writer's commit waits for, is never held while the
// input is read, however slowly it comes.
TEST(Search, ReadsItsInputBeforeItTakesTheCommitLock) {
  struct LockWatch final : testing::ForwardingFileIo {
    testing::MemoryFileIo* memory = nullptr;
    bool held = false;
    int commitLock(int handle, CommitLock request) override {
      const int code = memory->commitLock(handle, request);
      // The state changes only when the call succeeds; a refused lock does not count as held.
      if (code == 0) {
        held = request != CommitLock::RELEASE;
      }
      return code;
    }
    FileIo& inner() override { return *memory; }
  };
  // Input that notes, each time more of it is asked for, whether the lock
  // is held then.
  struct WatchedInput final : std::streambuf {
    WatchedInput(const LockWatch& lock, std::string text) : lock_(lock), text_(std::move(text)) {}
    // The stream calls this when its buffer is empty: first to get the text, then again to learn
    // that it has ended. The lock is checked both times, so taking it before the end of input is
    // seen would show as well. The text must not be empty, as its first character is returned.
    int_type underflow() override {
      heldWhileRead = heldWhileRead || lock_.held;
      if (served_) {
        return traits_type::eof();
      }
      served_ = true;
      setg(text_.data(), text_.data(), text_.data() + text_.size());
      return traits_type::to_int_type(text_[0]);
    }
    bool heldWhileRead = false;

   private:
    const LockWatch& lock_;
    std::string text_;
    bool served_ = false;
  };
  MemoryIndex index;
  writeRecords(index, firstSplit());
  LockWatch io;
  io.memory = &index.io;
  WatchedInput typed(io, "AAA028\nAAA029\n");
  std::istream in(&typed);
  std::ostringstream out;
  std::ostringstream err;
  // The tool is called directly, not through runSearch, so that the watching file layer and input
  // can be passed in.
  EXPECT_EQ(runSearchTool({"index"}, io, in, out, err), EXIT_DONE) << err.str();
  EXPECT_FALSE(typed.heldWhileRead);
  EXPECT_FALSE(io.held);
  EXPECT_EQ(out.str(),
            "AAA028 encontrada, referencia 29; camino: 0[0] 2[29]\n"
            "AAA029 encontrada, referencia 1; camino: 0[1] 1[1]\n");
}

// --json: the same answers, in the order asked, as one object; a text that
// is not a plate keeps its place in the list, and the run still ends with 2.
TEST(Search, TheJsonListsEachAnswerInTheOrderAsked) {
  MemoryIndex index;
  writeRecords(index, firstSplit());
  const ToolRun run =
      runSearch(index, {"index", "--json", "AAA028", "AA1028", "aaa029", "AAA057"}, "");
  EXPECT_EQ(run.code, EXIT_UNREADABLE);
  // A plate is listed in capitals however it was typed, while a text that is no plate stays as
  // given and has no path. An absent key keeps its path but has no reference.
  EXPECT_EQ(run.out, R"({"formato":1,"archivo":"index","busquedas":[)"
                     R"({"clave":"AAA028","resultado":"encontrada","referencia":29,)"
                     R"("camino":[{"registro":0,"ranura":0},{"registro":2,"ranura":29}]},)"
                     R"({"clave":"AA1028","resultado":"no_es_patente"},)"
                     R"({"clave":"AAA029","resultado":"encontrada","referencia":1,)"
                     R"("camino":[{"registro":0,"ranura":1},{"registro":1,"ranura":1}]},)"
                     R"({"clave":"AAA057","resultado":"ausente",)"
                     R"("camino":[{"registro":0,"ranura":1},{"registro":1,"ranura":28}]}]})"
                     "\n");
  EXPECT_NE(run.err.find("\"AA1028\" no es una patente"), std::string::npos) << run.err;

  // A path that leaves the file says where (the tool refuses such a tree
  // before it searches; the search itself still answers).
  std::vector<Node> nodes = firstSplit();
  // AAA029 takes slot 1 of the root, so its search is sent to record 9. The path then ends with
  // the root's step, and the number that could not be followed is given apart from it.
  nodes[0].ptrs[1] = 9;
  writeRecords(index, nodes);
  std::ostringstream out;
  JsonWriter json(out);
  EXPECT_FALSE(writeSearchJson(index.file, "AAA029", json));
  EXPECT_EQ(out.str(), R"({"clave":"AAA029","resultado":"sin_respuesta",)"
                       R"("camino":[{"registro":0,"ranura":1}],"fuera_del_archivo":9})");
}

}  // namespace
}  // namespace patentes
