// ScriptedFrontend: a front end that types a prepared script and records what
// the program wrote, for tests of the console and the commands.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/frontend.h"

namespace patentes::testing {

class ScriptedFrontend final : public Frontend {
 public:
  // Queues the keys of `text` (Windows-1252; '\r' is Enter, '\b' Backspace)
  // to be typed when the program waits for input.
  void type(std::string_view text);
  // Queues each line of `lines` followed by Enter.
  void typeLines(std::initializer_list<std::string_view> lines);
  // Queues the break key or the window closing.
  void typeBreak() { keys_.push_back(Key::brk()); }
  // Queues keys that arrive while the program is busy: the console takes
  // them at its next write.
  void typeAhead(std::string_view text);
  // Queues the break key as typed while the program is busy.
  void typeBreakAhead() { busyKeys_.push_back(Key::brk()); }

  // The program's own output, as the stream front end renders it
  // (Windows-1252 kept, newLine "\n", clearScreen "\f").
  const std::string& transcript() const { return transcript_; }
  // How many BELs the program wrote, each a ring of the bell in the front
  // ends.
  unsigned bells() const { return bells_; }
  // The report shown by showRunError, or empty.
  const std::string& runError() const { return runError_; }
  bool inactive() const { return inactive_; }
  // The window as it stood at each wait for a key, oldest first.
  const std::vector<Screen>& screensAtWait() const { return screensAtWait_; }

  void programText(std::string_view text) override;
  void programNewLine() override { transcript_ += '\n'; }
  void programClear() override { transcript_ += '\f'; }
  void show(const Screen&) override {}
  std::optional<Key> pollKey() override;
  // Returns the next scripted key; when the script is used up, the window
  // closes.
  Key waitKey(const Screen& screen) override;
  void stayInactive(const Screen&) override { inactive_ = true; }
  // The texts of showNotice and showWait, in order, each after "notice: " or
  // "wait: ", and "end of wait" for endWait.
  void showNotice(std::string_view text) override {
    said_.push_back("notice: " + std::string(text));
  }
  void showWait(std::string_view text) override { said_.push_back("wait: " + std::string(text)); }
  void endWait() override { said_.push_back("end of wait"); }
  const std::vector<std::string>& said() const { return said_; }
  void showRunError(std::string_view text) override { runError_ = text; }

 private:
  std::deque<Key> keys_;
  std::deque<Key> busyKeys_;
  std::string transcript_;
  std::string runError_;
  unsigned bells_ = 0;
  bool inactive_ = false;
  std::vector<Screen> screensAtWait_;
  std::vector<std::string> said_;
};

}  // namespace patentes::testing
