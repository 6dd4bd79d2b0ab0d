// IGlobalHotKeyService: the selector hot keys while another program has the
// keyboard. The front-end owns one; it is fed the keys of the core's hot-key
// table that the grab rule (hot_key_grab.h) lets go machine-wide, and hands
// every press and release of them back to its handler, which passes them to
// the same table the focused panel window feeds. Keys it cannot take (no
// such key on the keyboard, taken by another program) work only while a
// panel window has the focus.
//
// Back ends: an X11 grab on the root window (ui/global_hot_keys), and on
// Wayland the desktop portal's global shortcuts (ui/portal_hot_keys). Where
// nothing can be grabbed (Wayland without a shortcut service, no display)
// Available() is false and every hot key is a focused-window key.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "panel/logic/hot_key_table.h"

namespace cp {

// One hot key: a virtual-key code and a modifier combination (Alt x 4 +
// Ctrl x 2 + Shift, as HotKeyModifiers::Combination). `selector` names the
// selector it works (for a back end that describes its keys to the desktop);
// keys compare by code and combination alone.
struct GlobalHotKey {
  GlobalHotKey() = default;
  GlobalHotKey(uint8_t c, int comb, std::string name = {})
      : code(c), combination(comb), selector(std::move(name)) {}

  uint8_t code = 0;
  int combination = 0;
  std::string selector;
  bool operator==(const GlobalHotKey& o) const {
    return code == o.code && combination == o.combination;
  }
  auto operator<=>(const GlobalHotKey& o) const {
    if (auto c = code <=> o.code; c != 0) return c;
    return combination <=> o.combination;
  }
};

class IGlobalHotKeyService {
 public:
  // One press (`down`) or release of a key that was taken.
  using Handler = std::function<void(uint8_t code, bool down, HotKeyModifiers modifiers)>;

  virtual ~IGlobalHotKeyService() = default;

  virtual void SetHandler(Handler handler) = 0;
  // The back end can take keys machine-wide at all.
  virtual bool Available() const = 0;
  // Takes exactly these keys: the ones taken before and not named are let
  // go. An empty list lets every key go.
  virtual void SetKeys(const std::vector<GlobalHotKey>& keys) = 0;
  // The keys taken now (a subset of the last SetKeys, in its order).
  virtual const std::vector<GlobalHotKey>& Keys() const = 0;
  // The keys of the last SetKeys that could not be taken.
  virtual const std::vector<GlobalHotKey>& Refused() const = 0;
};

}  // namespace cp
