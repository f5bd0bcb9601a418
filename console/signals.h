// Process signals as the console front ends take them: the break (SIGINT),
// the terminal going away (SIGHUP), the process continued after a stop
// (SIGCONT), and every signal whose default action ends the process, before
// which a front end can give its terminal back.
//
// The handlers only set flags, except the one for the ending signals, which
// calls the given async-signal-safe function and then ends the process by the
// same signal. None restarts an interrupted system call, so that a wait for
// input returns at once.
#pragma once

namespace patentes {

// Takes SIGINT as a request for the break key and ignores SIGPIPE, so that a
// write to a closed output fails instead of ending the process.
void watchInterrupt();
// Returns whether SIGINT came since the last call, and forgets it.
bool takeInterrupt();
// Returns whether SIGINT came since takeInterrupt() last forgot it.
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

}  // namespace patentes
