// Which selector hot keys the panel takes machine-wide. The server chooses
// the hot keys, so a grab of every key it names would let it read what the
// operator types into other programs (each press and release of a grabbed
// key becomes a talk request with its timing) and would take those keys
// away from them. Only keys nobody types text with are taken machine-wide:
//   - combinations with Ctrl or Alt,
//   - the function keys F1-F24,
//   - the keys of the numeric keypad,
// the last two with any modifiers. Every other hot key works only while a
// panel window has the focus. A dedicated panel machine may lift the rule
// with the machine-wide setting "GlobalHotKeysUnrestricted".
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "panel/logic/global_hot_key_service.h"

namespace cp {

inline constexpr uint8_t kVkNumpadFirst = 0x60;  // numpad 0
inline constexpr uint8_t kVkNumpadLast = 0x6F;   // numpad /
inline constexpr uint8_t kVkF1 = 0x70;
inline constexpr uint8_t kVkF24 = 0x87;

// The key may be taken machine-wide (always true when `unrestricted`).
bool MayGrabGlobally(const GlobalHotKey& key, bool unrestricted);

// "Ctrl+Shift+A", "F8", "Numpad 3", "key 186": a hot key for the log.
std::string HotKeyName(const GlobalHotKey& key);

// The rule over the keys of the hot-key table, for one run of the program.
class HotKeyGrabRule {
 public:
  explicit HotKeyGrabRule(bool unrestricted) : unrestricted_(unrestricted) {}

  bool Unrestricted() const { return unrestricted_; }
  // The keys of `registered` that may be taken machine-wide, in order. Each
  // key kept to the focused window is logged the first time it is seen.
  std::vector<GlobalHotKey> Filter(const std::vector<GlobalHotKey>& registered);

 private:
  bool unrestricted_;
  std::set<GlobalHotKey> logged_;
};

}  // namespace cp
