/*
 * Feeds queued keys to the program, from one queue while it waits and from another while it is
 * busy, and keeps its text and screens for a test to check.
 */
#include "tests/support/scripted_frontend.h"

#include <algorithm>

namespace patentes::testing {

void ScriptedFrontend::programText(std::string_view text) {
  transcript_ += text;
  bells_ += static_cast<unsigned>(std::count(text.begin(), text.end(), '\a'));
}

void ScriptedFrontend::type(std::string_view text) {
  for (const char c : text) {
    // The cast keeps codes above 127 from turning negative where char is signed.
    keys_.push_back(Key::character(static_cast<std::uint8_t>(c)));
  }
}

void ScriptedFrontend::typeLines(std::initializer_list<std::string_view> lines) {
  for (const auto line : lines) {
    type(line);
    keys_.push_back(Key::character(ENTER_CODE));
  }
}

void ScriptedFrontend::typeAhead(std::string_view text) {
  for (const char c : text) {
    busyKeys_.push_back(Key::character(static_cast<std::uint8_t>(c)));
  }
}

std::optional<Key> ScriptedFrontend::pollKey() {
  if (busyKeys_.empty()) {
    return std::nullopt;
  }
  const Key key = busyKeys_.front();
  busyKeys_.pop_front();
  return key;
}

Key ScriptedFrontend::waitKey(const Screen& screen) {
  // Stored before the script is checked, so the screen at the final wait, answered with closed, is
  // kept too.
  screensAtWait_.push_back(screen);
  if (keys_.empty()) {
    return Key::closed();
  }
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace patentes::testing
