/*
 * Reports which keys look different by comparing each key with a stored snapshot. LookOf takes the
 * snapshot, SameLook compares it with the live key, and Changed replaces it whenever they differ,
 * so a change is reported once. Snapshots are matched by index alone.
 */
#include "core/key_looks.h"

namespace cp {

KeyLook LookOf(const PanelKey& key) {
  KeyLook l;
  l.exists = key.exists;
  l.emptyPosition = key.emptyPosition;
  l.keyMode = key.keyMode;
  l.zones = key.zones;
  l.state = key.State();
  l.disabled = key.disabled;
  l.hidden = key.hidden;
  l.hiddenByOption = key.hiddenByOption;
  l.onPage = key.onPage;
  l.indication = key.indication;
  l.highlight = key.highlight;
  l.blinking = key.blink.Blinking();
  // The lit phase counts only while blinking, so a leftover flag on a steady key causes no redraw.
  l.lit = l.blinking && key.blink.lit;
  l.textColour = key.textColour;
  l.backgroundColour = key.backgroundColour;
  l.disabledTextColour = key.disabledTextColour;
  l.disabledBackgroundColour = key.disabledBackgroundColour;
  l.rect = key.rect;
  l.texts = key.texts;
  return l;
}

namespace {

// The cheap fields first: most keys are unchanged, and their texts are
// compared only when everything else matches.
bool SameLook(const KeyLook& l, const PanelKey& k) {
  // Must cover the same fields as LookOf, with `lit` derived the same way; a field missing here
  // would change without being reported.
  return l.exists == k.exists && l.emptyPosition == k.emptyPosition && l.keyMode == k.keyMode &&
         l.zones == k.zones && l.state == k.State() && l.disabled == k.disabled &&
         l.hidden == k.hidden && l.hiddenByOption == k.hiddenByOption && l.onPage == k.onPage &&
         l.indication == k.indication && l.highlight == k.highlight &&
         l.blinking == k.blink.Blinking() && l.lit == (k.blink.Blinking() && k.blink.lit) &&
         l.textColour == k.textColour && l.backgroundColour == k.backgroundColour &&
         l.disabledTextColour == k.disabledTextColour &&
         l.disabledBackgroundColour == k.disabledBackgroundColour && l.rect == k.rect &&
         l.texts == k.texts;
}

}  // namespace

std::vector<int> CKeyLookTracker::Changed(std::span<const PanelKey> keys) {
  std::vector<int> changed;
  // After Forget or a change in key count, old indices mean nothing: all snapshots are retaken and
  // the existing keys listed, so three keys with the middle one absent give 0 and 2.
  if (looks_.size() != keys.size()) {
    looks_.assign(keys.size(), KeyLook{});
    for (size_t i = 0; i < keys.size(); ++i) {
      looks_[i] = LookOf(keys[i]);
      if (keys[i].exists) changed.push_back(static_cast<int>(i));
    }
    return changed;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (SameLook(looks_[i], keys[i])) continue;
    looks_[i] = LookOf(keys[i]);
    changed.push_back(static_cast<int>(i));
  }
  return changed;
}

}  // namespace cp
