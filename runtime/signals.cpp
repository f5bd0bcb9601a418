#include "runtime/signals.h"

#include <atomic>
#include <csignal>
#include <vector>

namespace patentes {

namespace {

std::atomic<unsigned> interrupts{0};  // SIGINTs not yet taken
std::atomic<bool> hangUp{false};
std::atomic<bool> continued{false};
std::atomic<bool> termination{false};
struct sigaction beforeHold {};
bool holding = false;
void (*giveBackBeforeEnd)() = nullptr;

// The disposition that a handler of this module replaced.
struct Replaced {
  int signal;
  struct sigaction previous;
  void (*handler)(int);
};
std::vector<Replaced> replaced;

extern "C" void onInterrupt(int) {
  interrupts.fetch_add(1);
}

extern "C" void onHangUp(int) {
  hangUp.store(true);
}

extern "C" void onContinue(int) {
  continued.store(true);
}

extern "C" void onHeldTermination(int) {
  termination.store(true);
}

// The handler was reset to the default on entry and the signal is blocked
// while it runs, so the signal raised again ends the process once it returns.
extern "C" void onEndingSignal(int signal) {
  if (giveBackBeforeEnd != nullptr) {
    giveBackBeforeEnd();
  }
  ::raise(signal);
}

// Installs `handler` for `signal`; with `keepIgnored`, not where the signal
// is ignored.
void install(int signal, void (*handler)(int), int flags, bool keepIgnored) {
  struct sigaction previous {};
  ::sigaction(signal, nullptr, &previous);
  if (keepIgnored && (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = flags;  // no SA_RESTART
  ::sigaction(signal, &action, nullptr);
  replaced.push_back({signal, previous, handler});
}

// The signals whose default action ends the process, less SIGINT and SIGHUP,
// which the console takes, SIGPIPE, which it ignores, and SIGKILL.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGTERM,   SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                              SIGABRT,   SIGTRAP, SIGSYS,  SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    signals.push_back(signal);
  }
  return signals;
}

}  // namespace

void watchInterrupt() {
  install(SIGINT, onInterrupt, 0, false);
  ::signal(SIGPIPE, SIG_IGN);
}

bool takeInterrupt() {
  unsigned pending = interrupts.load();
  while (pending > 0 && !interrupts.compare_exchange_weak(pending, pending - 1)) {
  }
  return pending > 0;
}

bool interruptPending() {
  return interrupts.load() > 0;
}

void watchHangUp() {
  install(SIGHUP, onHangUp, 0, false);
}

bool hangUpSeen() {
  return hangUp.load();
}

void watchContinue() {
  install(SIGCONT, onContinue, 0, false);
}

bool takeContinue() {
  return continued.exchange(false);
}

void giveBackOnEndingSignals(void (*giveBack)()) {
  giveBackBeforeEnd = giveBack;
  for (const int signal : endingSignals()) {
    install(signal, onEndingSignal, SA_RESETHAND, true);
  }
}

TerminationHeld::TerminationHeld() {
  struct sigaction current {};
  ::sigaction(SIGTERM, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = onHeldTermination;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the work goes on; it looks at the flag itself
  ::sigaction(SIGTERM, &action, &beforeHold);
  holding = true;
}

TerminationHeld::~TerminationHeld() {
  if (!holding) {
    return;
  }
  ::sigaction(SIGTERM, &beforeHold, nullptr);
  holding = false;
  if (termination.exchange(false)) {
    ::raise(SIGTERM);
  }
}

bool terminationRequested() {
  return termination.load();
}

void forgetTermination() {
  termination.store(false);
}

namespace {
struct sigaction beforeBusHandler {};
}  // namespace

void takeBusErrorsFirst(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction current {};
  ::sigaction(SIGBUS, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == handler) {
    return;
  }
  struct sigaction action {};
  action.sa_sigaction = handler;
  // SA_NODEFER: a handler that jumps back out leaves SIGBUS unblocked
  // without the signal mask saved and restored around every copy.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &beforeBusHandler);
}

void passBusErrorOn() {
  ::sigaction(SIGBUS, &beforeBusHandler, nullptr);
}

void restoreSignals() {
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    struct sigaction current {};
    ::sigaction(it->signal, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == it->handler) {
      ::sigaction(it->signal, &it->previous, nullptr);
    }
  }
  replaced.clear();
}

}  // namespace patentes
