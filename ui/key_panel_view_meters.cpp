// The key panel view's level meters under the master volume slider.
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/key_panel_view.h"
#include "ui/key_panel_view_detail.h"

namespace cp::ui {

using namespace control_key;
using namespace view_detail;

// --- Level meters -------------------------------------------------------------

namespace {

// Lit pixels of a meter `width` long at `level` (0-1).
int LitPixels(int width, double level) {
  return static_cast<int>(std::lround(std::clamp(level, 0.0, 1.0) * width));
}

}  // namespace

void KeyPanelView::SetMetersEnabled(bool enabled) {
  if (enabled == metersEnabled_) return;
  metersEnabled_ = enabled;
  LayOutMeters();
  update();
}

bool KeyPanelView::MetersShown() const {
  return metersEnabled_ && controlsShown_ && control_[kKeyVolume].Shown() &&
         !meterRects_[0].isEmpty();
}

QRect KeyPanelView::MeterRect(int meter) const {
  return meter == 0 || meter == 1 ? meterRects_[static_cast<size_t>(meter)] : QRect();
}

void KeyPanelView::SetMeterLevels(double microphone, double received) {
  meterLevels_ = {microphone, received};
  if (!MetersShown()) return;
  for (size_t i = 0; i < meterRects_.size(); ++i) {
    if (LitPixels(meterRects_[i].width(), meterLevels_[i]) != meterLit_[i]) update(meterRects_[i]);
  }
}

void KeyPanelView::LayOutMeters() {
  meterRects_ = {};
  if (!metersEnabled_ || volumeTrackRect_.Empty()) return;
  // Under the slider's track, in the bar's free band below it: two bars
  // of 4 design pixels with 2 between them, as wide as the track.
  const int s = scheme_.schemeScale;
  const int barH = std::max(1, ScaleLength(4, s));
  const int gap = std::max(1, ScaleLength(2, s));
  const int top = volumeTrackRect_.bottom + ScaleLength(3, s);
  if (top + 2 * barH + gap > height()) return;
  const int left = volumeTrackRect_.left;
  const int width = volumeTrackRect_.Width();
  meterRects_[0] = QRect(left, top, width, barH);
  meterRects_[1] = QRect(left, top + barH + gap, width, barH);
}

void KeyPanelView::PaintMeter(QPainter& p, int meter) {
  const QRect r = meterRects_[static_cast<size_t>(meter)];
  const int lit = LitPixels(r.width(), meterLevels_[static_cast<size_t>(meter)]);
  meterLit_[static_cast<size_t>(meter)] = lit;
  // The trough is the bar's own colour darkened (a shade over a bar image).
  const uint32_t bar = scheme_.colours.bottomBar;
  p.fillRect(r, bar != 0 ? ColourFromRef(bar).darker(220) : QColor(0, 0, 0, 140));
  if (lit <= 0) return;
  // Fixed zones of the -60..0 dBFS scale: up to -18 dBFS, up to -6, above.
  const int zones[] = {r.width() * 42 / 60, r.width() * 54 / 60, r.width()};
  const QColor colours[] = {QColor(70, 200, 90), QColor(240, 190, 40), QColor(235, 60, 50)};
  int from = 0;
  for (size_t z = 0; z < std::size(zones) && from < lit; ++z) {
    const int to = std::min(lit, zones[z]);
    if (to > from) p.fillRect(QRect(r.left() + from, r.top(), to - from, r.height()), colours[z]);
    from = to;
  }
}

}  // namespace cp::ui
