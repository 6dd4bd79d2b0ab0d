// What each selector key of a window looks like on screen, and which keys
// changed their look since the last time it was asked. The core asks after
// every step it takes (a server command, a timer, an input) and tells the
// window exactly those keys, so whatever changed a key (an indication, a
// blink, a hot key, a rebuild) the window redraws it at once, and nothing
// else.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "panel/logic/panel_key.h"

namespace cp {

// The fields of a key its drawing reads (not its press timing, its lock or
// its blink accumulator, which change nothing on screen by themselves).
struct KeyLook {
  bool exists = false;
  EmptyPosition emptyPosition = EmptyPosition::kNone;
  KeyMode keyMode = kKeyModeTalk;
  int zones = 1;
  uint8_t state = 0;
  bool disabled = false;
  bool hidden = false;
  bool hiddenByOption = false;
  bool onPage = false;
  bool indication = false;
  bool highlight = false;
  bool blinking = false;
  bool lit = false;
  uint32_t textColour = 0;
  uint32_t backgroundColour = 0;
  uint32_t disabledTextColour = 0;
  uint32_t disabledBackgroundColour = 0;
  KeyRect rect;
  std::array<std::string, 4> texts;
  bool operator==(const KeyLook&) const = default;
};

KeyLook LookOf(const PanelKey& key);

class CKeyLookTracker {
 public:
  // The indices of the keys whose look differs from the last call (every
  // existing or formerly existing key on the first call after Forget).
  std::vector<int> Changed(std::span<const PanelKey> keys);
  // The keys are new (a new panel): the next call compares with nothing.
  void Forget() { looks_.clear(); }

 private:
  std::vector<KeyLook> looks_;
};

}  // namespace cp
