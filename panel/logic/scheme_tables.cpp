#include "panel/logic/scheme_tables.h"

#include "panel/logic/window_commands.h"

namespace cp {

using namespace control_key;

namespace {

constexpr StripGrid Png(int id, int columns, int rows, int base = 100) {
  return StripGrid{ImageId{ImageFormat::kPng, id}, columns, rows, base};
}
constexpr StripGrid Bmp(int id, int columns, int rows, int base = 100) {
  return StripGrid{ImageId{ImageFormat::kBmp, id}, columns, rows, base};
}

struct ControlStripEntry {
  int key;
  StripGrid strip;
};

constexpr ControlStripEntry kControlStrips[] = {
    {kKeyMinimise, Png(344, 5, 1)},
    {kKeyMaximise, Png(346, 5, 2)},
    {kKeyClose, Png(345, 5, 1)},
    {kKeyMicrophone, Png(32880, 5, 2)},
    {kKeySpeaker, Png(590, 5, 2)},
    {kKeyConfiguration, Png(560, 5, 1)},
    {kKeyUnused6, Bmp(619, 5, 1)},
    {kKeyStatistics, Png(609, 5, 1)},
    {kKeyLogout, Png(618, 5, 1)},
    {kKeyVolume, Png(561, 5, 1)},
    {kKeyMicrophoneSelect, Png(628, 5, 2)},
    {kKeyPartyLine, Png(610, 5, 2)},
    {kKeyAssignment, Png(686, 5, 2)},
    {kKeyArrangement, Png(693, 5, 2)},
    {kKeyGeoMapping, Png(691, 5, 1)},
    {kKeyRevealInactive, Png(692, 5, 2)},
    {kKeyNextPage, Png(629, 5, 1)},
    {kKeyPreviousPage, Png(630, 5, 1)},
    {kKeySelectorVolumeReset, Png(637, 5, 1)},
    {kKeySelectorVolumeUp, Png(631, 5, 1)},
    {kKeySelectorVolumeDown, Png(632, 5, 1)},
    {kKeyDialPad, Png(633, 5, 1)},
};

}  // namespace

std::optional<StripGrid> ControlKeyStrip(int key) {
  for (const ControlStripEntry& e : kControlStrips) {
    if (e.key == key) return e.strip;
  }
  return std::nullopt;
}

const char* ControlKeyTooltip(int key, int look) {
  switch (key) {
    case kKeyMinimise:
      return "Minimize";
    case kKeyMaximise:
      return look == window_commands::kLookRestore ? "Restore" : "Maximize";
    case kKeyClose:
      return "Close";
    case kKeyMicrophone:
      return "Toggle Microphone On/Off";
    case kKeySpeaker:
      return "Toggle Speaker On/Off";
    case kKeyConfiguration:
      return "Display Configuration Dialog";
    case kKeyStatistics:
      return "Display Statistics";
    case kKeyLogout:
      return "Logout";
    case kKeyVolume:
      return "Volume";
    case kKeyMicrophoneSelect:
      return "Select Microphone";
    case kKeyNextPage:
      return "Next Page";
    case kKeyPreviousPage:
      return "Previous Page";
    case kKeySelectorVolumeReset:
      return "Reset Selector Volume";
    case kKeySelectorVolumeUp:
      return "Increase Selector Volume";
    case kKeySelectorVolumeDown:
      return "Decrease Selector Volume";
    case kKeyDialPad:
      return "Dialpad";
    default:
      return nullptr;
  }
}

StripGrid VolumeTrackStrip() {
  return Png(562, 2, 1);
}

StripGrid BuiltInLogo(int schemeScale) {
  if (schemeScale > 199) return Png(647, 1, 1, 200);
  if (schemeScale > 149) return Png(646, 1, 1, 150);
  return Png(645, 1, 1, 100);
}

StripGrid TopBarStrip() {
  return Bmp(594, 1, 1);
}
StripGrid BottomBarStrip() {
  return Bmp(600, 1, 1);
}
StripGrid SelectorAreaBackground() {
  return Png(694, 1, 1);
}
StripGrid SelectorKeyBackground() {
  return Png(695, 1, 1);
}

std::array<StripGrid, kSelectorStripCount> SelectorStrips(SelectorStyle style, int schemeScale) {
  if (style != SelectorStyle::kClassic) {
    return {Png(671, 5, 1), Png(670, 5, 1), Png(672, 5, 1),
            Png(673, 5, 1), Png(674, 5, 1), Png(675, 5, 1)};
  }
  // Classic has bitmaps drawn for each scheme; they are used at their own
  // size when the selector scale equals the scheme's.
  if (schemeScale > 199) {
    return {Bmp(620, 5, 1, 200), Bmp(624, 5, 1, 200), Bmp(621, 5, 1, 200),
            Bmp(622, 5, 1, 200), Bmp(623, 5, 1, 200), Bmp(655, 5, 1, 200)};
  }
  if (schemeScale > 149) {
    return {Bmp(651, 5, 1, 150), Bmp(652, 5, 1, 150), Bmp(648, 5, 1, 150),
            Bmp(649, 5, 1, 150), Bmp(650, 5, 1, 150), Bmp(656, 5, 1, 150)};
  }
  return {Bmp(593, 5, 1), Bmp(597, 5, 1), Bmp(613, 5, 1),
          Bmp(614, 5, 1), Bmp(617, 5, 1), Bmp(654, 5, 1)};
}

std::array<TextSlot, 4> SelectorTextSlots(SelectorStyle style) {
  const FontFace name{"Arial", 100, "Arial Bold"};
  const FontFace small{"Arial Narrow", 60, nullptr};
  if (style == SelectorStyle::kClassic) {
    return {TextSlot{{10, 7, 88, 23}, name}, TextSlot{{5, 19, 10, 29}, small},
            TextSlot{{89, 19, 94, 29}, small}, TextSlot{{35, 21, 64, 31}, small}};
  }
  return {TextSlot{{8, 2, 92, 32}, name}, TextSlot{{5, 22, 10, 32}, small},
          TextSlot{{89, 22, 94, 32}, small}, TextSlot{{35, 21, 64, 31}, small}};
}

TextSlot TitleTextSlot() {
  return TextSlot{{0, 0, 120, 13}, FontFace{"Arial", 80, nullptr}};
}

SchemeColours StyleDefaultColours(SelectorStyle style) {
  SchemeColours c;
  if (style == SelectorStyle::kClassic) {
    c.topBar = 0x3F3F3F;
    c.bottomBar = 0x3F3F3F;
    c.selectorArea = 0xF1E5DD;
    c.keyText = 0x5FFAFA;
    c.keyBackground = 0;
    c.indicationText = 0xFFFFFF;
    c.indicationBackground = 0;
    c.disabledText = 0;
    c.disabledBackground = 0;
    c.spacingVertical = 0;
    c.spacingHorizontal = 0;
    return c;
  }
  c.topBar = 0x46281E;
  c.bottomBar = 0x46281E;
  c.selectorArea = 0;
  c.keyText = 0xFFFFFF;
  c.keyBackground = 0xFA5A28;
  c.indicationText = 0;
  c.indicationBackground = 0;
  c.disabledText = 0;
  c.disabledBackground = 0;
  c.spacingVertical = 5;
  c.spacingHorizontal = 5;
  return c;
}

}  // namespace cp
