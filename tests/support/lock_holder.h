// LockHolder: a second process that holds an index's locks as another
// program would (tests/support/lock_holder_main.cpp), from its start to its
// release: as a reading tool's pass holds them (the commit lock shared) or as
// a writer in the middle of a commit (the presence lock and the commit lock
// exclusive). For the tests of the lock protocol (docs/format.md, "Locks").
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/program_run.h"

namespace patentes::testing {

class LockHolder {
 public:
  enum class As { READER, WRITER };
  // Starts the holder on `file` in `folder` and waits until it holds the
  // locks (held() says whether it does).
  LockHolder(const std::filesystem::path& folder, const std::string& file, As as);
  // Releases it, if not done yet.
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True once it said that it holds the locks.
  bool held() const { return held_; }
  // Stops it as Ctrl+Z would (SIGSTOP), holding what it holds.
  void stop();
  // Continues it if stopped, lets its locks go and waits for its end.
  // Returns its exit code (0 when it held them and let go), or the first
  // call's on a later one.
  int release();

 private:
  ProgramOptions options_;
  StartedProgram child_;
  bool held_ = false;
  bool stopped_ = false;
  int exitCode_ = -1;
};

}  // namespace patentes::testing
