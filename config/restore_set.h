// Restore sets (talk and listen selectors to restore after a re-login) are
// indexed by label ID - 10000. Older servers send a 300-bit set indexed by
// restore position of the local system instead; this converts it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "config/bit_set.h"
#include "config/label_catalogue.h"

namespace cp {

inline constexpr uint16_t kRestoreSetBits = 20000;
inline constexpr uint16_t kRestoreIndexBits = 300;

// For every set bit i of the 300-bit payload, sets bit (label - 10000) of
// the label at restore position i (CLabelList::LabelFromRestoreIndex).
// nullopt (logged) when the payload is longer than 300 bits.
std::optional<BitSet> RestoreSetFromIndexBits(const CLabelList& labels,
                                              std::span<const uint8_t> payload);

}  // namespace cp
