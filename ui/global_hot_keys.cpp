#include "ui/global_hot_keys.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>

#include "runtime/log.h"

// X11 last: its macros (None, Bool, Status ...) would reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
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

uint32_t KeysymOfVirtualKey(uint8_t code) {
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 0x60 && code <= 0x69) return XK_KP_0 + (code - 0x60);  // numeric keypad
  if (code >= 0x70 && code <= 0x87) return XK_F1 + (code - 0x70);    // F1-F24
  switch (code) {
    case 0x08:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case 0x0D:
      return XK_Return;
    case 0x13:
      return XK_Pause;
    case 0x1B:
      return XK_Escape;
    case 0x20:
      return XK_space;
    case 0x21:
      return XK_Prior;
    case 0x22:
      return XK_Next;
    case 0x23:
      return XK_End;
    case 0x24:
      return XK_Home;
    case 0x25:
      return XK_Left;
    case 0x26:
      return XK_Up;
    case 0x27:
      return XK_Right;
    case 0x28:
      return XK_Down;
    case 0x2C:
      return XK_Print;
    case 0x2D:
      return XK_Insert;
    case 0x2E:
      return XK_Delete;
    case 0x6A:
      return XK_KP_Multiply;
    case 0x6B:
      return XK_KP_Add;
    case 0x6D:
      return XK_KP_Subtract;
    case 0x6E:
      return XK_KP_Decimal;
    case 0x6F:
      return XK_KP_Divide;
    case 0x91:
      return XK_Scroll_Lock;
    case 0xBA:
      return XK_semicolon;
    case 0xBB:
      return XK_equal;
    case 0xBC:
      return XK_comma;
    case 0xBD:
      return XK_minus;
    case 0xBE:
      return XK_period;
    case 0xBF:
      return XK_slash;
    case 0xC0:
      return XK_grave;
    case 0xDB:
      return XK_bracketleft;
    case 0xDC:
      return XK_backslash;
    case 0xDD:
      return XK_bracketright;
    case 0xDE:
      return XK_apostrophe;
    default:
      return 0;
  }
}

GlobalHotKeys::GlobalHotKeys(Handler handler) : handler_(std::move(handler)) {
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

void GlobalHotKeys::SetKeys(const std::vector<GlobalHotKey>& keys) {
  if (!Available() || keys == keys_) return;
  for (const GlobalHotKey& k : keys_) Grab(k, false);
  keycodes_.clear();
  keys_.clear();
  for (const GlobalHotKey& k : keys) {
    const uint32_t keysym = KeysymOfVirtualKey(k.code);
    const KeyCode keycode =
        keysym != 0 ? XKeysymToKeycode(static_cast<Display*>(display_), keysym) : 0;
    if (keycode == 0) {
      LogMessage("Hot key %u has no key on this keyboard: it works in the panel window only",
                 static_cast<unsigned>(k.code));
      continue;
    }
    keycodes_[k.code] = static_cast<uint8_t>(keycode);
    keys_.push_back(k);
    Grab(k, true);
  }
  xcb_flush(Connection(connection_));
}

void GlobalHotKeys::Grab(const GlobalHotKey& key, bool on) {
  const auto it = keycodes_.find(key.code);
  if (it == keycodes_.end()) return;
  const uint16_t modifiers = XModifiersOf(key.combination);
  for (uint16_t lock : kLockMasks) {
    if (on) {
      // Events for the panel's own windows reach them as usual (owner
      // events); the rest come to the root window, here.
      const xcb_void_cookie_t c = xcb_grab_key_checked(
          Connection(connection_), 1, root_, static_cast<uint16_t>(modifiers | lock), it->second,
          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* e = xcb_request_check(Connection(connection_), c)) {
        if (lock == 0) {
          LogMessage(
              "Hot key %u (modifiers %d) is taken by another program: it works in the "
              "panel window only",
              static_cast<unsigned>(key.code), key.combination);
        }
        free(e);
      }
    } else {
      xcb_ungrab_key(Connection(connection_), it->second, root_,
                     static_cast<uint16_t>(modifiers | lock));
    }
  }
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
  handler_(code, type == XCB_KEY_PRESS, modifiers);
  return true;
}

}  // namespace cp::ui
