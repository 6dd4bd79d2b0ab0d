// Selector state shared by both panel windows of the process: the labels in
// talk and in listen, the restore sets (bound to the session's, which the
// server's restore messages fill), and the selector hot keys.
#pragma once

#include <cstdint>

#include "config/bit_set.h"
#include "config/label_info.h"
#include "config/shared_bit_set.h"
#include "panel/logic/hot_key_table.h"

namespace cp {

// Bits of the label sets: label ID - 10000.
inline constexpr uint16_t kLabelSetBits = 20000;

// The bit of a label ID, or -1 outside 10000-29999.
inline int LabelBit(int labelId) {
  return IsLabelIdInRange(labelId) ? labelId - kFirstLabelId : -1;
}

struct PanelSelectorSets {
  PanelSelectorSets(CSharedBitSet& restoreTalk, CSharedBitSet& restoreListen)
      : restoreTalkLabels(restoreTalk), restoreListenLabels(restoreListen) {}
  PanelSelectorSets(const PanelSelectorSets&) = delete;
  PanelSelectorSets& operator=(const PanelSelectorSets&) = delete;

  BitSet talkLabels{kLabelSetBits};
  BitSet listenLabels{kLabelSetBits};
  CSharedBitSet& restoreTalkLabels;
  CSharedBitSet& restoreListenLabels;
  HotKeyTable hotKeys;

  // The restore sets take the labels now in talk and in listen.
  void SaveForRestore() {
    restoreTalkLabels.Assign(talkLabels);
    restoreListenLabels.Assign(listenLabels);
  }
};

}  // namespace cp
