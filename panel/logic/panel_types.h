// Small types shared by the selector logic, the key layout and the window
// logic of a panel: key numbering, the selector assignment word, key
// rectangles, zones and the blink state of a key. Nothing here draws; every
// front-end (headless console, window) works on these values.
#pragma once

#include <cstdint>

namespace cp {

// Keys 0-24 are the control keys, 25-1124 the selector keys of selector
// indices 0-1099 (selector index = key number - 25).
inline constexpr int kControlKeyCount = 25;
inline constexpr int kFirstSelectorKey = 25;
inline constexpr int kMaxSelectors = 1100;
inline constexpr int kKeyCount = kFirstSelectorKey + kMaxSelectors;

constexpr int SelectorKeyNumber(int selectorIndex) {
  return selectorIndex + kFirstSelectorKey;
}
constexpr int SelectorIndexOfKey(int keyNumber) {
  return keyNumber - kFirstSelectorKey;
}
constexpr bool IsSelectorKey(int keyNumber) {
  return keyNumber >= kFirstSelectorKey && keyNumber < kKeyCount;
}

// The 32-bit word of a selector key, also the payload of the talk and
// listen requests: label ID in bits 0-15, selector mode (1 talk, 2 listen,
// 3 talk and listen) in bits 16-19, dim-exempt flag in bit 20.
enum SelectorMode : uint8_t {
  kSelectorModeNone = 0,
  kSelectorModeTalk = 1,
  kSelectorModeListen = 2,
  kSelectorModeTalkListen = 3,
};

struct SelectorAssignment {
  uint32_t word = 0;

  static constexpr SelectorAssignment Make(uint16_t labelId, uint8_t mode, bool dimExempt) {
    return SelectorAssignment{static_cast<uint32_t>(labelId) |
                              (static_cast<uint32_t>(mode & 0x0F) << 16) |
                              (dimExempt ? (1u << 20) : 0u)};
  }
  constexpr uint16_t LabelId() const { return static_cast<uint16_t>(word & 0xFFFF); }
  constexpr uint8_t Mode() const { return static_cast<uint8_t>((word >> 16) & 0x0F); }
  constexpr bool DimExempt() const { return (word & (1u << 20)) != 0; }
  constexpr bool operator==(const SelectorAssignment&) const = default;
};

// Key modes: which image set a key uses and which press rule applies.
enum KeyMode : uint8_t {
  kKeyModeTalk = 0,
  kKeyModeListen = 1,
  kKeyModeTalkListen = 2,
  kKeyModeToggle = 5,  // every press toggles part A (video sources)
};

// Key state reported with every key command: bit 0 part A on, bit 1 part B.
inline constexpr uint8_t kKeyStatePartA = 0x01;
inline constexpr uint8_t kKeyStatePartB = 0x02;

// A rectangle in window pixels; right and bottom are exclusive.
struct KeyRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  constexpr bool Empty() const { return right <= left || bottom <= top; }
  constexpr bool Contains(int x, int y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  constexpr bool operator==(const KeyRect&) const = default;
};

// Flashing of a key: every blink tick adds the elapsed milliseconds; the key
// is lit while the accumulator is below the on-time, dark until on + off,
// then the accumulator restarts at 0. Both times 0 means steady.
struct BlinkState {
  uint32_t onMs = 0;
  uint32_t offMs = 0;
  uint32_t accumulatorMs = 0;
  bool lit = false;

  constexpr bool Blinking() const { return onMs != 0 || offMs != 0; }
  // Starting a blink begins dark with an empty accumulator, so the first
  // tick lights the key.
  void Start(uint32_t on, uint32_t off) {
    onMs = on;
    offMs = off;
    accumulatorMs = 0;
    lit = false;
  }
  void Stop() { *this = BlinkState{}; }
  // Advances by `elapsedMs`; true when the lit/dark phase changed (the key
  // needs redrawing).
  bool Advance(uint32_t elapsedMs) {
    if (!Blinking()) return false;
    accumulatorMs += elapsedMs;
    if (accumulatorMs >= onMs + offMs) accumulatorMs = 0;
    const bool nowLit = accumulatorMs < onMs;
    const bool changed = nowLit != lit;
    lit = nowLit;
    return changed;
  }
};

}  // namespace cp
