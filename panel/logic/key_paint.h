// What a key looks like, decided without drawing: the cell column of its
// strip, the strip of a talk-and-listen key, the look while blinking, and
// the fill, text colour, text background and face of a selector key. A
// renderer asks these and then copies or blends the chosen cell.
#pragma once

#include <cstdint>
#include <span>

#include "panel/logic/scheme_tables.h"

namespace cp {

struct KeyDrawState {
  bool active = false;         // pressed, latched or held
  bool pointerInside = false;  // the key is hot
  bool indication = false;     // label indication
  bool disabled = false;
  bool highlighted = false;  // selected key of an editing mode
};

// Column of the key's strip: disabled, else active/normal, hot when the
// pointer is inside or the indication flag is set.
int KeyStripColumn(const KeyDrawState& state);

// Selector strip of a talk-and-listen key by its parts: both on -> 2, only
// listen -> 3, only talk -> 4; with both off the last strip stays.
int TalkListenStrip(bool listenOn, bool talkOn, int lastStrip);

// The look of a blinking key in its phase. `ordinary` means: draw as if it
// were not blinking.
struct BlinkLook {
  bool ordinary = false;
  int strip = 0;
  int column = kColumnNormal;
};
// `strip` is the key's present strip; `zones` 1 for talk, listen and
// toggle keys, 2 or 3 for talk-and-listen keys.
BlinkLook BlinkingKeyLook(int zones, bool lit, bool listenOn, int strip);

// A key's own four colours; 0 selects the style's.
struct KeyColours {
  uint32_t text = 0;
  uint32_t background = 0;
  uint32_t disabledText = 0;
  uint32_t disabledBackground = 0;
  bool operator==(const KeyColours&) const = default;
};

// Text and background are chosen together (both 0: the style's pair); each
// disabled colour alone.
KeyColours ResolveKeyColours(const KeyColours& own, const SchemeColours& style);

struct KeyPaint {
  uint32_t fill = 0;  // behind a PNG cell, key rectangle inset by 1; 0 none
  bool blendKeyBackgroundImage = false;
  uint32_t text = 0;
  uint32_t textBackground = 0;  // painted only behind BMP cells; 0 none
  bool bold = false;
};

inline constexpr uint32_t kWhite = 0xFFFFFF;

KeyPaint ChooseKeyPaint(const KeyDrawState& state, const KeyColours& resolved,
                        const SchemeColours& style, bool pngStrip, bool keyBackgroundImageLoaded);

// --- Legibility ------------------------------------------------------------------
//
// A key's text must stand out from what is drawn behind it, whatever the
// style's or the server's colours are: 4.5:1 (WCAG 2 contrast ratio) on keys
// that can be used, 3:1 on disabled keys.
inline constexpr double kTextContrast = 4.5;
inline constexpr double kDisabledTextContrast = 3.0;

// Relative luminance (WCAG 2, sRGB) of a colour reference 0x00BBGGRR, 0-1.
double RelativeLuminance(uint32_t ref);
// (lighter + 0.05) / (darker + 0.05), 1 to 21.
double ContrastRatio(uint32_t a, uint32_t b);

// `text` when it reaches `minimum` against every colour of `backgrounds`;
// otherwise the colour nearest to it, moved towards black or white, that
// does (or black or white, whichever stands out more, when no shade of it
// can). Colours are references; 0 is black here.
uint32_t LegibleTextColour(uint32_t text, std::span<const uint32_t> backgrounds, double minimum);

}  // namespace cp
