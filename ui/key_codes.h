// The one table of the keys a selector hot key (or a window shortcut) can
// name: each virtual-key code with its Qt key (and whether it is the
// numeric keypad's) and its X keysym. The focused window's key events and
// the X11 grab both go through it, so a key means the same code either way.
#pragma once

#include <Qt>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class QKeyEvent;

namespace cp::ui {

struct VirtualKeyEntry {
  uint8_t code;     // virtual-key code, 1-255
  int qtKey;        // Qt::Key
  bool keypad;      // the numeric keypad's key (Qt::KeypadModifier)
  uint32_t keysym;  // X keysym
};

// Every entry; no code, no (Qt key, keypad) pair and no keysym appears twice.
std::span<const VirtualKeyEntry> VirtualKeyTable();

// Code of a Qt key, 0 when there is none. Besides the table: Enter (the
// keypad's) is Return, '+' off the keypad is the '=' key's code, and the
// keypad's keys with Num Lock off (Home, End ...) are its digits.
uint8_t VirtualKeyOfQtKey(int qtKey, bool keypad);
// The Qt key and keypad flag of a code (nullopt when none).
std::optional<std::pair<int, bool>> QtKeyOfVirtualKey(uint8_t code);
// X keysym of a code, 0 when none; and back.
uint32_t KeysymOfVirtualKey(uint8_t code);
uint8_t VirtualKeyOfKeysym(uint32_t keysym);

// The keyboard's key code (X keycode) of a keysym, 0 when no key has it.
using KeycodeOfKeysym = std::function<uint32_t(uint32_t keysym)>;

// The code of a key event. With the keyboard's key code (`scanCode`, the X
// keycode) and a way to find the key code of a keysym, the key decides: the
// table's entry whose keysym lies on that key, so Shift+1 is '1' (the
// event's Qt key is '!') and the keypad's 1 is numpad 1 whatever Num Lock
// says, just as the X11 grab sees them. Otherwise the Qt key decides, and
// with Shift held the symbols of a US keyboard's shifted digit and
// punctuation keys give their key's code.
uint8_t VirtualKeyOfKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t scanCode,
                             const KeycodeOfKeysym& keycodeOf);
// The same for an event of this application, with the X11 display's keyboard
// mapping when there is one.
uint8_t VirtualKeyOfKeyEvent(const QKeyEvent& event);

}  // namespace cp::ui
