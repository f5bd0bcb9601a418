#include "index/mapped_copy.h"

#include <signal.h>

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "runtime/signals.h"

namespace patentes {

namespace {

// The copy under way on this thread: where to go back to on a fault, and the
// bytes it may fault on.
struct ArmedCopy {
  sigjmp_buf back;
  const std::uint8_t* first;
  const std::uint8_t* end;
};

thread_local ArmedCopy* armed = nullptr;

// A fault inside the armed copy goes back to it. Any other SIGBUS gets the
// action that was in place before: restored, it takes the fault again when
// the faulting instruction runs again, or the signal raised again.
void onBusError(int signal, siginfo_t* info, void*) {
  ArmedCopy* copy = armed;
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (copy != nullptr && address >= copy->first && address < copy->end) {
    armed = nullptr;
    siglongjmp(copy->back, 1);
  }
  passBusErrorOn();
  if (info->si_code <= 0) {
    ::raise(signal);  // sent by a process, not a fault of this thread
  }
}

}  // namespace

void guardMappedCopies() {
  takeBusErrorsFirst(onBusError);
}

bool copyFromMapping(const std::uint8_t* from, std::uint8_t* to, std::size_t size) {
  ArmedCopy copy;
  copy.first = from;
  copy.end = from + size;
  if (sigsetjmp(copy.back, 0) != 0) {
    return false;
  }
  armed = &copy;
  // The fences keep the copy between the two stores, which the handler reads.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed = nullptr;
  return true;
}

}  // namespace patentes
