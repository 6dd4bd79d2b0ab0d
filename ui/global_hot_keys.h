// GlobalHotKeys: the X11 back end of the machine-wide selector hot keys.
// Every key it is given is grabbed on the root window with each
// combination of the lock modifiers; its presses and releases that are not
// meant for one of the panel's own windows arrive here and go to the
// handler (the core's hot-key table). While a panel window has the focus the
// same keys reach it as ordinary key events (the grab gives its owner's
// windows their events as usual), so each press is handled once.
//
// Without X11 (Wayland, the offscreen platform) nothing can be grabbed:
// Available() says so and every key is refused.
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "panel/logic/global_hot_key_service.h"

namespace cp::ui {

class GlobalHotKeys final : public IGlobalHotKeyService, public QAbstractNativeEventFilter {
 public:
  GlobalHotKeys();
  // Releases every grab.
  ~GlobalHotKeys() override;
  GlobalHotKeys(const GlobalHotKeys&) = delete;
  GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

  void SetHandler(Handler handler) override { handler_ = std::move(handler); }
  // The display can grab keys (X11).
  bool Available() const override { return connection_ != nullptr; }
  // Keys without an X keysym or a key on this keyboard, and keys another
  // program has grabbed, are refused (each logged once a run).
  void SetKeys(const std::vector<GlobalHotKey>& keys) override;
  const std::vector<GlobalHotKey>& Keys() const override { return keys_; }
  const std::vector<GlobalHotKey>& Refused() const override { return refused_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  // False when the X server refused the grab (another program holds it).
  bool Grab(const GlobalHotKey& key, bool on);
  void LogRefusal(const GlobalHotKey& key, const char* why);

  Handler handler_;
  void* connection_ = nullptr;  // xcb_connection_t
  void* display_ = nullptr;     // Display
  uint32_t root_ = 0;
  std::vector<GlobalHotKey> requested_;
  std::vector<GlobalHotKey> keys_;
  std::vector<GlobalHotKey> refused_;
  std::set<GlobalHotKey> logged_;
  // X key code of each grabbed virtual-key code.
  std::map<uint8_t, uint8_t> keycodes_;
};

}  // namespace cp::ui
