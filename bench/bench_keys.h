// The keys that every contender of the insertion benchmarks stores, in one
// fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/node.h"
#include "index/plate_key.h"

namespace patentes::bench {

// A key with the DataRef drawn after it.
struct KeyedRef {
  PlateKey key;
  DataRef ref;
};

// Returns the first `count` distinct keys that the generator draws from the
// pseudo-random state `seed`, in the order drawn, each with its DataRef (1 to
// 65535), exactly as the "G" command draws them; keys drawn again are passed
// over, as insertKey would refuse them. Requires: count <= 17,576,000.
std::vector<KeyedRef> distinctKeys(std::size_t count, std::uint32_t seed);

}  // namespace patentes::bench
