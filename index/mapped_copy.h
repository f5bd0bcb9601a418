// Copying records out of a read-only shared mapping of the index file.
//
// A mapping shows the file's pages as they are now: when another process cuts
// the file short, a page wholly past the new end is no longer backed and
// touching it raises SIGBUS. The copy here is the one place that touches the
// mapping; a fault during it ends the copy instead of the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patentes {

// Puts in place the handler of SIGBUS that ends a faulting copy, unless it is
// in place already; any other SIGBUS keeps the action that it replaced. Call
// it after a mapping is taken, before copying from it: it then also comes
// after the front end's own handlers.
void guardMappedCopies();

// Copies `size` bytes from `from`, inside a file mapping, to `to`. Returns
// true, or false when a page of `from` is no longer backed by the file (`to`
// then holds an unspecified part of the bytes). Requires: guardMappedCopies
// was called since the handler of SIGBUS last changed.
bool copyFromMapping(const std::uint8_t* from, std::uint8_t* to, std::size_t size);

}  // namespace patentes
