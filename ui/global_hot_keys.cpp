#include "ui/global_hot_keys.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>

#include "panel/logic/hot_key_grab.h"
#include "runtime/log.h"
#include "ui/key_codes.h"

// X11 last: its macros (None, Bool, Status ...) would reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace cp::ui {
namespace {

// X modifier masks that only lock (Caps Lock, Num Lock on its usual Mod2):
// a grab is made for each combination of them so that a locked Num Lock
// does not turn a hot key off.
constexpr uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                   XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

uint16_t XModifiersOf(int combination) {
  uint16_t m = 0;
  if (combination & 4) m |= XCB_MOD_MASK_1;  // Alt
  if (combination & 2) m |= XCB_MOD_MASK_CONTROL;
  if (combination & 1) m |= XCB_MOD_MASK_SHIFT;
  return m;
}

xcb_connection_t* Connection(void* c) {
  return static_cast<xcb_connection_t*>(c);
}

}  // namespace

GlobalHotKeys::GlobalHotKeys() {
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr || x11->display() == nullptr) {
    LogMessage(
        "Selector hot keys work while a panel window has the keyboard focus (no X11 "
        "display to grab them on)");
    return;
  }
  connection_ = x11->connection();
  display_ = x11->display();
  const xcb_setup_t* setup = xcb_get_setup(Connection(connection_));
  const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
  if (screen.rem == 0) {
    connection_ = nullptr;
    return;
  }
  root_ = screen.data->root;
  // A held key repeats as presses only, not as release-and-press pairs, so
  // holding a momentary hot key does not let its selector go.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(static_cast<Display*>(display_), True, &supported);
  if (!supported) LogMessage("The X server cannot report key repeat without releases");
  QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotKeys::~GlobalHotKeys() {
  if (!Available()) return;
  SetKeys({});
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

void GlobalHotKeys::LogRefusal(const GlobalHotKey& key, const char* why) {
  if (!logged_.insert(key).second) return;
  LogMessage("Hot key %s %s: it works while the panel has the focus only", HotKeyName(key).c_str(),
             why);
}

void GlobalHotKeys::SetKeys(const std::vector<GlobalHotKey>& keys) {
  if (keys == requested_) return;
  requested_ = keys;
  if (!Available()) {
    refused_ = keys;
    return;
  }
  for (const GlobalHotKey& k : keys_) Grab(k, false);
  keycodes_.clear();
  keys_.clear();
  refused_.clear();
  for (const GlobalHotKey& k : keys) {
    if (k.code == 0 || k.combination < 0 || k.combination >= HotKeyTable::kCombinations) {
      refused_.push_back(k);
      continue;
    }
    const uint32_t keysym = KeysymOfVirtualKey(k.code);
    const KeyCode keycode =
        keysym != 0 ? XKeysymToKeycode(static_cast<Display*>(display_), keysym) : 0;
    if (keycode == 0) {
      LogRefusal(k, "has no key on this keyboard");
      refused_.push_back(k);
      continue;
    }
    keycodes_[k.code] = static_cast<uint8_t>(keycode);
    if (Grab(k, true)) {
      keys_.push_back(k);
    } else {
      LogRefusal(k, "is taken by another program");
      Grab(k, false);  // the lock combinations that were granted
      refused_.push_back(k);
    }
  }
  // A code none of whose combinations was granted needs no key code.
  for (auto it = keycodes_.begin(); it != keycodes_.end();) {
    bool used = false;
    for (const GlobalHotKey& k : keys_) used = used || k.code == it->first;
    it = used ? std::next(it) : keycodes_.erase(it);
  }
  xcb_flush(Connection(connection_));
}

bool GlobalHotKeys::Grab(const GlobalHotKey& key, bool on) {
  const auto it = keycodes_.find(key.code);
  if (it == keycodes_.end()) return false;
  const uint16_t modifiers = XModifiersOf(key.combination);
  bool granted = true;
  for (uint16_t lock : kLockMasks) {
    if (on) {
      // Events for the panel's own windows reach them as usual (owner
      // events); the rest come to the root window, here.
      const xcb_void_cookie_t c = xcb_grab_key_checked(
          Connection(connection_), 1, root_, static_cast<uint16_t>(modifiers | lock), it->second,
          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* e = xcb_request_check(Connection(connection_), c)) {
        if (lock == 0) granted = false;
        free(e);
      }
    } else {
      xcb_ungrab_key(Connection(connection_), it->second, root_,
                     static_cast<uint16_t>(modifiers | lock));
    }
  }
  return granted;
}

bool GlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (keys_.empty() || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const uint8_t type = event->response_type & 0x7F;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  // Only what the grab brought; a panel window's own keys take their way.
  if (key->event != root_) return false;
  uint8_t code = 0;
  for (const auto& [vk, keycode] : keycodes_) {
    if (keycode == key->detail) {
      code = vk;
      break;
    }
  }
  if (code == 0) return false;
  HotKeyModifiers modifiers;
  modifiers.alt = (key->state & XCB_MOD_MASK_1) != 0;
  modifiers.ctrl = (key->state & XCB_MOD_MASK_CONTROL) != 0;
  modifiers.shift = (key->state & XCB_MOD_MASK_SHIFT) != 0;
  if (handler_) handler_(code, type == XCB_KEY_PRESS, modifiers);
  return true;
}

}  // namespace cp::ui
