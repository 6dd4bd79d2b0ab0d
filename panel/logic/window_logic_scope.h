// The scope of one window-logic operation (only window_logic*.cpp include
// this): the host hears once, at the end of the outermost operation,
// whether the control keys changed.
#pragma once

#include "panel/logic/window_logic.h"

namespace cp {

// Tells the host once per operation whether control keys changed, and
// whether one changed its visibility (the bottom bar is laid out again).
class PanelWindowLogic::KeyChangeScope {
 public:
  explicit KeyChangeScope(PanelWindowLogic& logic) : logic_(logic), before_(logic.keys_) {
    ++logic_.keyScopeDepth_;
  }
  ~KeyChangeScope() {
    if (--logic_.keyScopeDepth_ > 0) return;  // the outermost operation tells
    bool changed = false;
    bool visibility = false;
    for (int k = 0; k < kControlKeyCount; ++k) {
      if (!(before_[k] == logic_.keys_[k])) changed = true;
      if (before_[k].Shown() != logic_.keys_[k].Shown()) visibility = true;
    }
    if (changed) logic_.host_.ControlKeysChanged(visibility);
  }
  KeyChangeScope(const KeyChangeScope&) = delete;
  KeyChangeScope& operator=(const KeyChangeScope&) = delete;

 private:
  PanelWindowLogic& logic_;
  std::array<ControlKeyState, kControlKeyCount> before_;
};

}  // namespace cp
