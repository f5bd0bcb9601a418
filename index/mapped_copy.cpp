#include "index/mapped_copy.h"

#include <signal.h>

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "runtime/signals.h"

namespace patentes {

namespace {

// A copy or pass under way on this thread: where to go back to on a fault,
// the bytes it may fault on, and the one it runs inside, if any.
struct ArmedRead {
  sigjmp_buf back;
  const std::uint8_t* first;
  const std::uint8_t* end;
  ArmedRead* outer;
};

thread_local ArmedRead* armed = nullptr;

// A fault inside an armed read goes back to the innermost one whose bytes hold
// the address. Any other SIGBUS gets the action that was in place before:
// restored, it takes the fault again when the faulting instruction runs
// again, or the signal raised again.
void onBusError(int signal, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  for (ArmedRead* read = armed; read != nullptr; read = read->outer) {
    if (address >= read->first && address < read->end) {
      armed = read->outer;
      siglongjmp(read->back, 1);
    }
  }
  passBusErrorOn();
  if (info->si_code <= 0) {
    ::raise(signal);  // sent by a process, not a fault of this thread
  }
}

// The fences keep the reads of the mapping between the stores to `armed`,
// which the handler reads.
void arm(ArmedRead& read) {
  armed = &read;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void disarm(ArmedRead& read) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed = read.outer;
}

}  // namespace

void guardMappedCopies() {
  takeBusErrorsFirst(onBusError);
}

bool copyFromMapping(const std::uint8_t* from, std::uint8_t* to, std::size_t size) {
  struct Copy {
    const std::uint8_t* from;
    std::uint8_t* to;
    std::size_t size;
  } copy{from, to, size};
  return readMappingInPlace(
      from, size,
      [](void* context) {
        const Copy& c = *static_cast<const Copy*>(context);
        std::memcpy(c.to, c.from, c.size);
      },
      &copy);
}

bool readMappingInPlace(const std::uint8_t* first, std::size_t size, void (*body)(void*),
                        void* context) {
  ArmedRead read;
  read.first = first;
  read.end = first + size;
  read.outer = armed;
  if (sigsetjmp(read.back, 0) != 0) {
    return false;
  }
  arm(read);
  try {
    body(context);
  } catch (...) {
    disarm(read);
    throw;
  }
  disarm(read);
  return true;
}

}  // namespace patentes
