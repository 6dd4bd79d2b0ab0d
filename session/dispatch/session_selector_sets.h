// What the dispatch keeps for the main panel besides the configuration data:
// the restore-talk and restore-listen sets (bit = label ID - 10000) and the
// last party-line membership response. The connection thread writes them,
// the user-interface thread reads copies after the matching panel command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "config/restore_set.h"
#include "config/shared_bit_set.h"

namespace cp {

// Room for the list header and 1100 entries of 10 bytes.
inline constexpr size_t kMembershipBufferBytes = 4 + 10 * 1100;

class CPartyLineMembership {
 public:
  // Replaces the buffer; a response longer than kMembershipBufferBytes is
  // refused (false) and the buffer keeps its contents.
  bool Store(std::span<const uint8_t> response);
  // The bytes of the last response stored.
  std::vector<uint8_t> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> bytes_;
};

struct CSessionSelectorSets {
  CSharedBitSet restoreTalk{kRestoreSetBits};
  CSharedBitSet restoreListen{kRestoreSetBits};
  CPartyLineMembership membership;

  // Cleared when a login dialog opens.
  void ClearRestoreSets() {
    restoreTalk.Fill(false);
    restoreListen.Fill(false);
  }
};

}  // namespace cp
