// HotKeyTable: the selector hot keys of the process. The rebuilds of both
// windows register selectors under a key code and a modifier combination;
// the keyboard hook (a platform adapter) feeds every key-down and key-up
// event here and posts the command the table returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cp {

namespace selector_commands {
inline constexpr uint32_t IDM_HOTKEY_DOWN = 33008;  // selector index
inline constexpr uint32_t IDM_HOTKEY_UP = 33009;    // selector index
}  // namespace selector_commands

// State of the modifier keys at the time of an event.
struct HotKeyModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  // Alt x 4 + Ctrl x 2 + Shift.
  constexpr int Combination() const { return (alt ? 4 : 0) + (ctrl ? 2 : 0) + (shift ? 1 : 0); }
};

class HotKeyTable {
 public:
  static constexpr int kCodes = 256;
  static constexpr int kCombinations = 8;

  // What the hook does with one event.
  struct Outcome {
    bool consumed = false;  // the event goes no further
    uint32_t command = 0;   // IDM_HOTKEY_DOWN / IDM_HOTKEY_UP to post, 0 none
    int selector = -1;      // its parameter
  };

  HotKeyTable() { Clear(); }

  // Every code not in use, every combination unregistered (selector -1).
  // A code held down stays down, so its release still reaches the selector
  // it pressed.
  void Clear();
  // Registers `selector` under `code` with the modifiers of a selector entry
  // (bit 0 Alt, bit 1 Ctrl, bit 2 Shift). Code 0 or a selector outside
  // 0-1099 registers nothing.
  void Register(int selector, uint8_t code, uint8_t entryModifiers);
  bool AnyRegistered() const { return registeredCount_ > 0; }
  // Selector of a code and combination, -1 when not registered.
  int Lookup(uint8_t code, int combination) const;

  // One keyboard event. `down` is a key-down or system key-down; anything
  // else is an up. A registered combination posts one IDM_HOTKEY_DOWN (key
  // repeat is swallowed); the up of a code that is down posts
  // IDM_HOTKEY_UP for the combination that went down.
  Outcome OnKeyEvent(uint8_t code, bool down, HotKeyModifiers modifiers);

  // Combination of the modifiers of a selector entry.
  static constexpr int CombinationOfEntry(uint8_t m) {
    return ((m & 1) ? 4 : 0) + ((m & 2) ? 2 : 0) + ((m & 4) ? 1 : 0);
  }

 private:
  struct Code {
    bool inUse = false;
    std::array<bool, kCombinations> registered{};
    std::array<int, kCombinations> selector{};
    bool down = false;
    int downSelector = -1;  // the selector its down went to
  };
  std::array<Code, kCodes> codes_;
  int registeredCount_ = 0;
};

}  // namespace cp
