/*
 * Starts the lock-holding program and reads its output up to the first line end, so the
 * constructor returns once the child has reported or its output has ended. The child keeps its
 * locks while its input pipe is open; release() closes that pipe and collects the exit code.
 */
#include "tests/support/lock_holder.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace patentes::testing {

LockHolder::LockHolder(const std::filesystem::path& folder, const std::string& file, As as) {
  options_.folder = folder.string();
  options_.arguments = {file, as == As::READER ? "reader" : "writer"};
  // Standard input stays open: its end is the release.
  options_.whileRunning = [](pid_t, const std::string&) { return std::nullopt; };
  child_ = startProgram(PATENTES_LOCK_HOLDER, options_);
  std::string said;
  while (said.find('\n') == std::string::npos) {
    char chunk[64];
    const ssize_t n = ::read(child_.output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    said.append(chunk, static_cast<std::size_t>(n));
  }
  held_ = said == "held\n";
}

LockHolder::~LockHolder() {
  release();
}

void LockHolder::stop() {
  ::kill(child_.pid, SIGSTOP);
  stopped_ = true;
}

int LockHolder::release() {
  if (child_.pid < 0) {
    return exitCode_;
  }
  // A stopped process cannot notice that its input ended, so the wait below would hang.
  if (stopped_) {
    ::kill(child_.pid, SIGCONT);
  }
  ::close(child_.input);
  // Keeps finishProgram from closing the same descriptor again.
  child_.input = -1;
  exitCode_ = finishProgram(child_, options_).exitCode;
  child_.pid = -1;
  return exitCode_;
}

}  // namespace patentes::testing
