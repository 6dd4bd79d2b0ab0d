#include "panel/logic/hot_key_table.h"

#include "panel/logic/panel_types.h"

namespace cp {

using namespace selector_commands;

void HotKeyTable::Clear() {
  for (Code& c : codes_) {
    c.inUse = false;
    c.registered.fill(false);
    c.selector.fill(-1);
  }
  registeredCount_ = 0;
}

void HotKeyTable::Register(int selector, uint8_t code, uint8_t entryModifiers) {
  if (code == 0 || selector < 0 || selector >= kMaxSelectors) return;
  Code& c = codes_[code];
  const int combination = CombinationOfEntry(entryModifiers);
  if (!c.registered[static_cast<size_t>(combination)]) ++registeredCount_;
  c.inUse = true;
  c.registered[static_cast<size_t>(combination)] = true;
  c.selector[static_cast<size_t>(combination)] = selector;
}

int HotKeyTable::Lookup(uint8_t code, int combination) const {
  if (combination < 0 || combination >= kCombinations) return -1;
  const Code& c = codes_[code];
  return c.registered[static_cast<size_t>(combination)]
             ? c.selector[static_cast<size_t>(combination)]
             : -1;
}

HotKeyTable::Outcome HotKeyTable::OnKeyEvent(uint8_t code, bool down, HotKeyModifiers modifiers) {
  Outcome out;
  Code& c = codes_[code];
  if (down) {
    if (!AnyRegistered() || !c.inUse) return out;
    const int combination = modifiers.Combination();
    if (!c.registered[static_cast<size_t>(combination)]) return out;
    out.consumed = true;
    if (!c.down) {
      out.command = IDM_HOTKEY_DOWN;
      out.selector = c.selector[static_cast<size_t>(combination)];
      c.down = true;
      c.downSelector = out.selector;
    }
    return out;
  }
  if (!c.down) return out;
  out.consumed = true;
  out.command = IDM_HOTKEY_UP;
  out.selector = c.downSelector;
  c.down = false;
  return out;
}

}  // namespace cp
