#include "panel/logic/key_paint.h"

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

}  // namespace cp
