#include "panel/logic/key_paint.h"

#include <algorithm>
#include <cmath>

namespace cp {

int KeyStripColumn(const KeyDrawState& s) {
  if (s.disabled) return kColumnDisabled;
  const bool hot = s.pointerInside || s.indication;
  if (s.active) return hot ? kColumnActiveHot : kColumnActive;
  return hot ? kColumnNormalHot : kColumnNormal;
}

int TalkListenStrip(bool listenOn, bool talkOn, int lastStrip) {
  if (listenOn && talkOn) return 2;
  if (listenOn) return 3;
  if (talkOn) return 4;
  return lastStrip;
}

BlinkLook BlinkingKeyLook(int zones, bool lit, bool listenOn, int strip) {
  BlinkLook look;
  look.strip = strip;
  if (zones < 2) {
    look.column = lit ? kColumnActive : kColumnNormal;
    return look;
  }
  if (lit) {
    look.strip = listenOn ? 2 : 4;
    look.column = kColumnActive;
    return look;
  }
  if (listenOn) {
    look.ordinary = true;
    return look;
  }
  look.column = kColumnNormal;
  return look;
}

KeyColours ResolveKeyColours(const KeyColours& own, const SchemeColours& style) {
  KeyColours c = own;
  if (own.text == 0 && own.background == 0) {
    c.text = style.keyText;
    c.background = style.keyBackground;
  }
  if (c.disabledText == 0) c.disabledText = style.disabledText;
  if (c.disabledBackground == 0) c.disabledBackground = style.disabledBackground;
  return c;
}

KeyPaint ChooseKeyPaint(const KeyDrawState& s, const KeyColours& k, const SchemeColours& style,
                        bool pngStrip, bool keyBackgroundImageLoaded) {
  KeyPaint p;
  const bool indicationColours = style.indicationText != 0 || style.indicationBackground != 0;

  if (pngStrip) {
    if (s.indication) {
      p.fill = style.indicationBackground != 0 ? style.indicationBackground : k.background;
    } else if (s.disabled) {
      p.fill = s.highlighted ? k.disabledText : k.disabledBackground;
    } else {
      p.fill = s.highlighted ? k.text : k.background;
      p.blendKeyBackgroundImage = style.keyBackground == 0 && keyBackgroundImageLoaded;
    }
  }

  if (s.indication && indicationColours) {
    p.text = style.indicationText;
    p.textBackground = style.indicationBackground;
  } else if (s.indication || s.pointerInside) {
    p.text = k.text;
    p.textBackground = k.background;
  } else if (s.disabled && s.highlighted) {
    p.text = k.disabledBackground != 0 ? k.disabledBackground : kWhite;
  } else if (s.disabled) {
    p.text = k.disabledText;
    p.textBackground = k.disabledBackground;
  } else if (s.highlighted) {
    p.text = k.background != 0 ? k.background : kWhite;
  } else {
    p.text = k.text;
    p.textBackground = k.background;
  }
  if (pngStrip) p.textBackground = 0;
  p.bold = s.pointerInside || (s.indication && !indicationColours);
  return p;
}

namespace {

double Linear(uint32_t channel) {
  const double c = static_cast<double>(channel & 0xFF) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// `ref` moved `t` (0-1) of the way to `target`, per channel.
uint32_t Towards(uint32_t ref, uint32_t target, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double from = static_cast<double>((ref >> shift) & 0xFF);
    const double to = static_cast<double>((target >> shift) & 0xFF);
    const auto c = static_cast<uint32_t>(std::lround(from + (to - from) * t));
    out |= std::min<uint32_t>(c, 255) << shift;
  }
  return out;
}

double WorstContrast(uint32_t text, std::span<const uint32_t> backgrounds) {
  double worst = 21.0;
  for (uint32_t b : backgrounds) worst = std::min(worst, ContrastRatio(text, b));
  return worst;
}

}  // namespace

double RelativeLuminance(uint32_t ref) {
  return 0.2126 * Linear(ref) + 0.7152 * Linear(ref >> 8) + 0.0722 * Linear(ref >> 16);
}

double ContrastRatio(uint32_t a, uint32_t b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t LegibleTextColour(uint32_t text, std::span<const uint32_t> backgrounds, double minimum) {
  text &= 0xFFFFFF;
  if (backgrounds.empty() || WorstContrast(text, backgrounds) >= minimum) return text;
  // The smallest step towards black or towards white that is enough.
  constexpr int kSteps = 32;
  for (int step = 1; step <= kSteps; ++step) {
    const double t = static_cast<double>(step) / kSteps;
    for (uint32_t target : {0x000000u, 0xFFFFFFu}) {
      const uint32_t candidate = Towards(text, target, t);
      if (WorstContrast(candidate, backgrounds) >= minimum) return candidate;
    }
  }
  return WorstContrast(0x000000, backgrounds) >= WorstContrast(0xFFFFFF, backgrounds) ? 0x000000
                                                                                      : 0xFFFFFF;
}

}  // namespace cp
