// GlobalHotKeys: the selector hot keys while another program has the
// keyboard. On an X11 display every registered key and modifier combination
// is grabbed on the root window; its presses and releases that are not
// meant for one of the panel's own windows arrive here and go to the
// handler (the core's hot-key table). While a panel window has the focus the
// same keys reach it as ordinary key events (the grab gives its owner's
// windows their events as usual), so each press is handled once.
//
// Without X11 (Wayland, the offscreen platform) nothing can be grabbed: the
// hot keys then work while a panel window has the focus, and Available()
// says so.
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "panel/logic/hot_key_table.h"

namespace cp::ui {

// One hot key: a virtual-key code and a modifier combination (Alt x 4 +
// Ctrl x 2 + Shift, as HotKeyModifiers::Combination).
struct GlobalHotKey {
  uint8_t code = 0;
  int combination = 0;
  bool operator==(const GlobalHotKey&) const = default;
  auto operator<=>(const GlobalHotKey&) const = default;
};

// The X keysym of a virtual-key code (letters, digits, function keys, the
// numeric keypad, navigation and punctuation keys); 0 when there is none.
uint32_t KeysymOfVirtualKey(uint8_t code);

class GlobalHotKeys final : public QAbstractNativeEventFilter {
 public:
  using Handler = std::function<void(uint8_t code, bool down, HotKeyModifiers modifiers)>;

  explicit GlobalHotKeys(Handler handler);
  // Releases every grab.
  ~GlobalHotKeys() override;
  GlobalHotKeys(const GlobalHotKeys&) = delete;
  GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

  // The display can grab keys (X11).
  bool Available() const { return connection_ != nullptr; }
  // Grabs exactly these keys (the ones grabbed before and not named are
  // released). Keys without an X keysym, or taken by another program, are
  // logged and left to the focused window.
  void SetKeys(const std::vector<GlobalHotKey>& keys);
  const std::vector<GlobalHotKey>& Keys() const { return keys_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void Grab(const GlobalHotKey& key, bool on);

  Handler handler_;
  void* connection_ = nullptr;  // xcb_connection_t
  void* display_ = nullptr;     // Display
  uint32_t root_ = 0;
  std::vector<GlobalHotKey> keys_;
  // X key code of each grabbed virtual-key code.
  std::map<uint8_t, uint8_t> keycodes_;
};

}  // namespace cp::ui
