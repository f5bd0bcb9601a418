// Reading a read-only shared mapping of the index file safely.
//
// A mapping shows the file's pages as they are now: when another process cuts
// the file short, a page wholly past the new end is no longer backed and
// touching it raises SIGBUS. The two ways to read it here are the places that
// touch the mapping: a copy of some bytes, and a pass that reads views of it
// in place. A fault during either ends it instead of the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patentes {

// Puts in place the handler of SIGBUS that ends a faulting copy or pass,
// unless it is in place already; any other SIGBUS keeps the action that it
// replaced. Call it after a mapping is taken, before reading from it: it then
// also comes after the front end's own handlers.
void guardMappedCopies();

// Copies `size` bytes from `from`, inside a file mapping, to `to`. Returns
// true, or false when a page of `from` is no longer backed by the file (`to`
// then holds an unspecified part of the bytes). Requires: guardMappedCopies
// was called since the handler of SIGBUS last changed.
bool copyFromMapping(const std::uint8_t* from, std::uint8_t* to, std::size_t size);

// Runs `body(context)`, which may read the `size` bytes of a file mapping
// from `first` in place. Returns true when it returned, false when a page of
// them was no longer backed by the file: `body` was then left at the fault,
// and nothing of its frames was unwound. An exception that `body` throws goes
// through as it is. Copies and passes may nest inside it. Requires:
// guardMappedCopies was called since the handler of SIGBUS last changed, and
// `body` holds no object with a destructor while it reads the mapping (the way
// back from a fault skips every frame below this one).
bool readMappingInPlace(const std::uint8_t* first, std::size_t size, void (*body)(void*),
                        void* context);

}  // namespace patentes
