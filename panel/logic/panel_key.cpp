#include "panel/logic/panel_key.h"

namespace cp {

KeyReport PanelKey::Report(bool forced) const {
  return KeyReport{selector, State(), forced};
}

int PanelKey::ChooseZone(int x, int y) const {
  if (zones < 2) return 0;
  const int n = zones > 3 ? 3 : zones;
  for (int z = 0; z < n; ++z) {
    if (zoneRects[static_cast<size_t>(z)].Contains(x, y)) return z;
  }
  return 1;
}

std::optional<KeyReport> PanelKey::Press(int zone) {
  if (disabled || locked) return std::nullopt;
  if (keyMode == kKeyModeToggle) {
    latchedA = !latchedA;
    return Report();
  }
  bool actA = false;
  bool actB = false;
  if (zones >= 3) {
    actA = zone == 0 || zone == 1;
    actB = zone == 1 || zone == 2;
  } else {
    actA = zone == 0;
    actB = zone == 1;
  }
  bool started = false;
  auto act = [&](bool& latched, bool& pending) {
    if (latched) {
      latched = false;
    } else {
      pending = true;
      started = true;
    }
  };
  if (actA) act(latchedA, pendingA);
  if (actB) act(latchedB, pendingB);
  if (started) pressWatch_.Set(kLatchTimeMs);
  return Report();
}

std::optional<KeyReport> PanelKey::Release(bool inside) {
  if (locked) {
    if (inside) return Report();
    return std::nullopt;
  }
  if (EndPendingParts()) return Report();
  return std::nullopt;
}

std::optional<KeyReport> PanelKey::EndHeldParts() {
  if (EndPendingParts()) return Report(true);
  return std::nullopt;
}

bool PanelKey::EndPendingParts() {
  const bool quick = !pressWatch_.Expired();
  bool wentOff = false;
  auto release = [&](bool& latched, bool& pending, bool momentaryOnly) {
    if (!pending) return;
    pending = false;
    if (!momentaryOnly && quick) {
      latched = true;
    } else {
      wentOff = true;
    }
  };
  release(latchedA, pendingA, momentaryOnlyA);
  release(latchedB, pendingB, momentaryOnlyB);
  return wentOff;
}

std::optional<KeyReport> PanelKey::Reset(bool report) {
  disabled = true;
  blink.Stop();
  momentaryOnlyA = false;
  return ClearParts(report);
}

std::optional<KeyReport> PanelKey::ClearParts(bool report) {
  const bool anySet = latchedA || latchedB || pendingA || pendingB;
  latchedA = latchedB = pendingA = pendingB = false;
  if (anySet && report) return Report(true);
  return std::nullopt;
}

void PanelKey::Show() {
  disabled = false;
  hidden = false;
  hiddenByOption = false;
}

std::optional<KeyReport> PanelKey::Hide() {
  hiddenByOption = true;
  return Reset(true);
}

bool* PanelKey::LatchOfPart(int part) {
  if (zones < 2) return part == 1 ? &latchedA : nullptr;
  if (part == 1) return &latchedB;
  if (part == 2) return &latchedA;
  return nullptr;
}

bool* PanelKey::PendingOfPart(int part) {
  if (zones < 2) return part == 1 ? &pendingA : nullptr;
  if (part == 1) return &pendingB;
  if (part == 2) return &pendingA;
  return nullptr;
}

std::optional<KeyReport> PanelKey::ForceOn(int part, bool report) {
  bool* latched = LatchOfPart(part);
  bool* pending = PendingOfPart(part);
  if (latched == nullptr || *latched || *pending) return std::nullopt;
  *latched = true;
  if (report) return Report(true);
  return std::nullopt;
}

std::optional<KeyReport> PanelKey::ForceOff(int part) {
  bool* latched = LatchOfPart(part);
  if (latched == nullptr || !*latched) return std::nullopt;
  *latched = false;
  return Report(true);
}

}  // namespace cp
