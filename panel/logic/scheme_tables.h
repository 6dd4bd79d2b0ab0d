// The graphics schemes as data: which image each key and band is cut from,
// its cell grid and the scale it was drawn for, the text slots of the keys,
// and the colours and spacing of each selector style. Nothing here loads or
// draws an image; a front-end turns these identifiers into pictures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "panel/logic/panel_types.h"

namespace cp {

enum class SelectorStyle : uint8_t {
  kClassic = 0,
  kModern = 1,
  kModernPlus = 2,  // recognised; drawn with Modern's strips, colours and spacing
};

enum class ImageFormat : uint8_t {
  kPng,  // alpha-blended, rescaled once when its base scale differs
  kBmp,  // copied opaque and stretched to the target size
};

struct ImageId {
  ImageFormat format = ImageFormat::kPng;
  int id = 0;
  constexpr bool operator==(const ImageId&) const = default;
};

// One image cut into columns x rows equal cells.
struct StripGrid {
  ImageId image;
  int columns = 1;
  int rows = 1;
  int baseScale = 100;  // percent the image was drawn for
  constexpr bool operator==(const StripGrid&) const = default;
};

// Columns of a key image.
enum StripColumn : int {
  kColumnNormal = 0,
  kColumnActive = 1,
  kColumnNormalHot = 2,  // pointer inside, or indication
  kColumnActiveHot = 3,
  kColumnDisabled = 4,
};

// Control key numbers.
namespace control_key {
enum ControlKey : int {
  kKeyMinimise = 0,
  kKeyMaximise = 1,
  kKeyClose = 2,
  kKeyMicrophone = 3,
  kKeySpeaker = 4,
  kKeyConfiguration = 5,
  kKeyUnused6 = 6,
  kKeyStatistics = 7,
  kKeyLogo = 8,
  kKeyLogout = 9,
  kKeyVolume = 10,
  kKeyMicrophoneSelect = 12,
  kKeyPartyLine = 13,
  kKeyAssignment = 14,
  kKeyArrangement = 15,
  kKeyGeoMapping = 16,
  kKeyRevealInactive = 17,
  kKeyNextPage = 18,
  kKeyPreviousPage = 19,
  kKeySelectorVolumeReset = 20,
  kKeySelectorVolumeUp = 21,
  kKeySelectorVolumeDown = 22,
  kKeyDialPad = 23,
  kKeyTitle = 24,
};
}  // namespace control_key
using control_key::ControlKey;

// The strip of control key `key` at 100 %; none for the logo (see
// BuiltInLogo), key 11 and the title. Key 10 is its thumb; the track is
// VolumeTrackStrip.
std::optional<StripGrid> ControlKeyStrip(int key);
StripGrid VolumeTrackStrip();
// The tooltip of control key `key` in its look `look` (the look numbers of
// the window logic; the maximise key reads "Restore" while it restores);
// nullptr for keys without one.
const char* ControlKeyTooltip(int key, int look);
// The built-in logo made for the nearest of 100, 150 and 200 %.
StripGrid BuiltInLogo(int schemeScale);

// Bands and backgrounds.
StripGrid TopBarStrip();
StripGrid BottomBarStrip();
StripGrid SelectorAreaBackground();
StripGrid SelectorKeyBackground();

// Selector strips, in key-image modes: 0 talk, 1 listen, 2 talk-and-listen
// (both on), 3 talk-and-listen listen only, 4 talk only, 5 toggle.
inline constexpr int kSelectorStripCount = 6;
std::array<StripGrid, kSelectorStripCount> SelectorStrips(SelectorStyle style, int schemeScale);

struct FontFace {
  const char* face = "";
  int tenthsOfPoint = 0;
  const char* boldFace = nullptr;  // slot 0 only
};

struct TextSlot {
  KeyRect rect;  // design coordinates inside the key
  FontFace font;
};

// Slots 0 name, 1 "L", 2 "T", 3 gain text of a selector key.
std::array<TextSlot, 4> SelectorTextSlots(SelectorStyle style);
// Slot 0 of the title key, drawn right-aligned in white.
TextSlot TitleTextSlot();
inline constexpr uint32_t kTitleTextColour = 0xFFFFFF;

// Colours are colour references 0x00BBGGRR; 0 means none (use the image).
struct SchemeColours {
  uint32_t topBar = 0;
  uint32_t bottomBar = 0;
  uint32_t selectorArea = 0;
  uint32_t keyText = 0;
  uint32_t keyBackground = 0;
  uint32_t indicationText = 0;
  uint32_t indicationBackground = 0;
  uint32_t disabledText = 0;
  uint32_t disabledBackground = 0;
  int spacingVertical = 0;
  int spacingHorizontal = 0;
  bool operator==(const SchemeColours&) const = default;
};

// A style's own colours and spacing, before any server settings.
SchemeColours StyleDefaultColours(SelectorStyle style);

}  // namespace cp
