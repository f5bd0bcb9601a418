// The program's start, menu and generator pages as the stream front end
// writes them: UTF-8, a cleared window as a form feed. The banner and the menu
// are made from the program's own texts; the tests that check those texts
// letter by letter are the menu's and the first end-to-end test.
#pragma once

#include <string>
#include <string_view>

#include "app/menu.h"
#include "console/cp1252.h"
#include "index/node.h"

namespace patentes::testing {

// Returns the UTF-8 form of the Windows-1252 `text`.
inline std::string utf8(std::string_view text) {
  std::string out;
  appendUtf8(text, out);
  return out;
}

// The banner, the empty line under it and the name prompt.
inline std::string bannerPage() {
  return utf8(BANNER_START) + std::to_string(NODE_SIZE) + utf8(BANNER_END) + "\n\n" +
         utf8(NAME_PROMPT);
}

// The menu after its cleared window.
inline std::string menuPage() {
  return "\f\n" + utf8(MENU_PROMPT);
}

// The generator's page up to its count prompt.
inline std::string generatorPage() {
  return "\fGENERACIÓN DE OPERACIONES\n\nCantidad de patentes a incorporar: ";
}

}  // namespace patentes::testing
