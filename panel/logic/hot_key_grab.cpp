#include "panel/logic/hot_key_grab.h"

#include <cstdio>

#include "runtime/log.h"

namespace cp {

bool MayGrabGlobally(const GlobalHotKey& key, bool unrestricted) {
  if (unrestricted) return true;
  if (key.code >= kVkF1 && key.code <= kVkF24) return true;
  if (key.code >= kVkNumpadFirst && key.code <= kVkNumpadLast) return true;
  const bool alt = (key.combination & 4) != 0;
  const bool ctrl = (key.combination & 2) != 0;
  return alt || ctrl;
}

std::string HotKeyName(const GlobalHotKey& key) {
  std::string name;
  if (key.combination & 2) name += "Ctrl+";
  if (key.combination & 4) name += "Alt+";
  if (key.combination & 1) name += "Shift+";
  char text[16];
  const uint8_t c = key.code;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    std::snprintf(text, sizeof text, "%c", c);
  } else if (c >= kVkF1 && c <= kVkF24) {
    std::snprintf(text, sizeof text, "F%d", c - kVkF1 + 1);
  } else if (c >= kVkNumpadFirst && c <= kVkNumpadFirst + 9) {
    std::snprintf(text, sizeof text, "Numpad %d", c - kVkNumpadFirst);
  } else if (c == 0x20) {
    std::snprintf(text, sizeof text, "Space");
  } else {
    std::snprintf(text, sizeof text, "key %u", static_cast<unsigned>(c));
  }
  return name + text;
}

std::vector<GlobalHotKey> HotKeyGrabRule::Filter(const std::vector<GlobalHotKey>& registered) {
  std::vector<GlobalHotKey> allowed;
  allowed.reserve(registered.size());
  for (const GlobalHotKey& key : registered) {
    if (MayGrabGlobally(key, unrestricted_)) {
      allowed.push_back(key);
    } else if (logged_.insert(key).second) {
      LogMessage(
          "***NOTICE*** Hot key %s works only while the panel has the focus: without Ctrl or Alt "
          "only function and keypad keys are taken from other programs",
          HotKeyName(key).c_str());
    }
  }
  return allowed;
}

}  // namespace cp
