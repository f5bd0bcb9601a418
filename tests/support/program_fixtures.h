// Runs a command of the program against scripted typing and an in-memory
// index, the way the menu would.
#pragma once

#include <string>

#include "console/console.h"
#include "index/recovery.h"
#include "runtime/clock.h"
#include "runtime/random.h"
#include "tests/support/scripted_frontend.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::testing {

struct FixedClock final : Clock {
  TimeOfDay time{10, 20, 30, 40};
  TimeOfDay now() const override { return time; }
};

// An in-memory index ready for writing (its journal open, as the menu leaves
// it), a console typed by a script, a generator and a clock.
struct ProgramFixture {
  ProgramFixture() { prepareForWriting(index.file); }
  MemoryIndex index;
  ScriptedFrontend frontend;
  Console console{frontend};
  Random random;
  FixedClock clock;
};

}  // namespace patentes::testing
