// The one owner of the process's signal dispositions: the break (SIGINT),
// the terminal going away (SIGHUP) and the process continued after a stop
// (SIGCONT) as the console front ends take them; every signal whose default
// action ends the process, before which a front end can give its terminal
// back; SIGTERM held back while G works; and SIGBUS of a copy out of a file
// mapping (index/mapped_copy.h), taken before any other handler. Nothing
// else in the program calls sigaction. It includes neither index nor
// console.
//
// The handlers only set flags, except the one for the ending signals, which
// calls the given async-signal-safe function and then ends the process by the
// same signal. None restarts an interrupted system call, so that a wait for
// input returns at once.
#pragma once

#include <csignal>

namespace patentes {

// Takes SIGINT as a request for the break key and ignores SIGPIPE, so that a
// write to a closed output fails instead of ending the process.
void watchInterrupt();
// Returns whether a SIGINT came that no call has taken yet, and takes it:
// each SIGINT is taken once, so that two in a row count as two.
bool takeInterrupt();
// Returns whether a SIGINT came that takeInterrupt() has not taken yet.
bool interruptPending();

// Takes SIGHUP as a request to close the window.
void watchHangUp();
// Returns whether SIGHUP has come (it is never forgotten).
bool hangUpSeen();

// Notes SIGCONT, which comes when the process is continued after a stop.
void watchContinue();
// Returns whether SIGCONT came since the last call, and forgets it.
bool takeContinue();

// On each signal that ends the process by default and is not taken by one of
// the above (SIGTERM, SIGQUIT, the crash signals, SIGUSR1, SIGALRM, the
// real-time signals, ...), calls `giveBack` and then lets the signal end the
// process as it would have. Signals that are ignored (SIGXFSZ, so that a
// write past the file-size limit fails instead) stay ignored; a handler that
// was there (a sanitizer's) is replaced, and put back by restoreSignals(). Requires: `giveBack` is
// async-signal-safe.
void giveBackOnEndingSignals(void (*giveBack)());

// Puts back what the handlers of this module replaced, for each signal whose
// handler is still this module's.
void restoreSignals();

// Puts `handler` first for SIGBUS, unless it is there already: every SIGBUS
// then reaches it, and what it does not take it hands on with
// passBusErrorOn(). The disposition it replaced (a front end's, a
// sanitizer's) is kept for that. Call it after the other handlers are in
// place, so that it comes before them.
void takeBusErrorsFirst(void (*handler)(int, siginfo_t*, void*));
// Puts back the SIGBUS disposition that takeBusErrorsFirst replaced, so that
// the fault taken again, or the signal raised again, goes there.
// Async-signal-safe: for the handler itself.
void passBusErrorOn();

// Holds SIGTERM back for its lifetime, so that a long piece of work can end at
// a point of its choosing: a SIGTERM that comes meanwhile is only noted
// (terminationRequested), and takes effect, with whatever action it had
// before, when the hold ends. An ignored SIGTERM stays ignored. Holds do not
// nest.
class TerminationHeld {
 public:
  TerminationHeld();
  ~TerminationHeld();
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;
};
// True when a SIGTERM has come while it was held.
bool terminationRequested();
// The SIGTERM that came while it was held has been dealt with (the work was
// given up and the run ends its own way): the hold's end lets it go instead
// of raising it.
void forgetTermination();

}  // namespace patentes
