/*
 * Converts a restore set indexed by position into one indexed by label ID, looking up each set
 * position in the label catalogue.
 */
#include "config/restore_set.h"

#include "runtime/log.h"

namespace cp {

std::optional<BitSet> RestoreSetFromIndexBits(const CLabelList& labels,
                                              std::span<const uint8_t> payload) {
  BitSet indices(kRestoreIndexBits);
  if (!indices.ReplaceBytes(payload)) {
    LogMessage("***WARNING*** Restore state dropped: %zu bytes exceed the %zu-byte set",
               payload.size(), indices.ByteCount());
    return std::nullopt;
  }
  BitSet restore(kRestoreSetBits);
  // kNoBit both starts the search and marks its end.
  for (uint16_t i = indices.NextSetBit(BitSet::kNoBit); i != BitSet::kNoBit;
       i = indices.NextSetBit(i)) {
    const int label = labels.LabelFromRestoreIndex(i);
    // A position without a label yields -1 and is skipped.
    if (IsLabelIdInRange(label)) restore.SetBit(static_cast<uint32_t>(label - kFirstLabelId));
  }
  return restore;
}

}  // namespace cp
