// The edits of an insertion, made on node records in place: a pair moved into
// a record with room, a full record split in two, record 0 turned into a new
// root. Each edit moves bytes inside the 512 of its records and touches no
// other byte: the stale bytes past a count stay as they were, so a record
// edited here is byte for byte what decoding it, changing the Node and
// encoding it again gives (insertion's rules: index/insert.h).
//
// The edits trust their records: they are for records that the insertion's
// descent has checked (isWrittenNode) or that it made itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/node.h"

namespace patentes {

// Puts the pair into `record`, whose count is below MAX_KEYS, at search slot
// `slot` (KeyPlace::slot): at `slot`, moving the pairs from it up by one, when
// the key is below keys[slot]; after the last pair in use otherwise. Returns
// the slot it took. Requires: 1 <= slot <= max(count, 1), count < MAX_KEYS.
std::size_t placePairInRecord(NodeRecord& record, std::size_t slot, const PlateKey& key,
                              std::uint16_t ref);

// What splitRecord did.
struct RecordSplit {
  PlateKey separator;      // goes up to the parent, with the right record's number
  bool wentRight = false;  // the pair went into the right record
};

// Splits the full record `left` at SPLIT_KEY into itself and `right` (every
// byte of which it writes), the record that is to be record `rightRecord`,
// and puts the pair on its side of the cut as placePairInRecord would: a
// leaf's right record begins with the pair at SPLIT_KEY and takes over the
// next-leaf link, which then points at `rightRecord`; an internal one begins
// with the child at SPLIT_KEY, and the key at SPLIT_KEY goes up. `slot` is
// the pair's search slot in `left`. Requires: left's count is MAX_KEYS.
RecordSplit splitRecord(NodeRecord& left, NodeRecord& right, std::uint32_t rightRecord,
                        std::size_t slot, const PlateKey& key, std::uint16_t ref);

// Turns `root`, the left half of a split of record 0, into a new root one
// level up holding only `separator`, over `copyRecord` (where the caller puts
// a copy of the left half) and `rightRecord`; its other bytes stay.
void growRootRecord(NodeRecord& root, const PlateKey& separator, std::uint16_t rightRecord,
                    std::uint32_t copyRecord);

}  // namespace patentes
