#include "ui/key_panel_view.h"

#include <QFontInfo>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "runtime/log.h"

namespace cp::ui {

using namespace control_key;

namespace {

QRect ToQRect(const KeyRect& r) {
  return QRect(r.left, r.top, r.Width(), r.Height());
}

// Windows point fonts are laid out at 96 dots per inch; the pixel size keeps
// the keys' text the same on every screen.
int PixelSizeOf(int tenthsOfPoint, int scale) {
  return std::max(1, tenthsOfPoint * scale / 100 * 96 / 720);
}

QString FamilyFor(const char* face) {
  const QString f = QString::fromLatin1(face);
  if (f.startsWith(QStringLiteral("Arial Narrow"))) return QStringLiteral("Liberation Sans Narrow");
  if (f.startsWith(QStringLiteral("Arial"))) return QStringLiteral("Liberation Sans");
  return f;
}

QFont MakeFont(const char* face, int tenthsOfPoint, int scale, bool bold) {
  QFont font(FamilyFor(face));
  font.setPixelSize(PixelSizeOf(tenthsOfPoint, scale));
  font.setBold(bold || QString::fromLatin1(face).endsWith(QStringLiteral("Bold")));
  font.setStyleStrategy(QFont::PreferAntialias);
  if (QFontInfo(font).family() != font.family()) {
    LogMessage("ERROR: Failed to create point font %s:%d", face, tenthsOfPoint);
  }
  return font;
}

}  // namespace

int ControlKeyLookRow(int look) {
  using namespace window_commands;
  switch (look) {
    case kLookRestore:
    case kLookMicrophoneOff:
    case kLookSpeakerDisconnected:
    case kLookSpeakerphoneMicrophone:
    case kLookLeavePartyLineMode:
    case kLookLeaveAssignmentMode:
    case kLookLeaveArrangeMode:
    case kLookInactiveHidden:
      return 1;
    default:
      return 0;
  }
}

KeyPanelView::KeyPanelView(const PanelImages& images, QWidget* parent)
    : QWidget(parent), images_(images) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void KeyPanelView::SetUp(const KeyPanelScheme& scheme) {
  scheme_ = scheme;
  const int s = scheme.schemeScale;
  topBar_ = scheme.fullScreen ? LoadedStrip{} : images_.Load(TopBarStrip(), s, true);
  bottomBar_ = images_.Load(BottomBarStrip(), s, true);
  const bool classic = scheme.style == SelectorStyle::kClassic;
  areaBackground_ = classic ? LoadedStrip{} : images_.Load(SelectorAreaBackground(), s);
  keyBackground_ =
      classic ? LoadedStrip{} : images_.Load(SelectorKeyBackground(), scheme.selectorScale);
  const auto strips = SelectorStrips(scheme.style, s);
  for (size_t i = 0; i < strips.size(); ++i) {
    selectorStrips_[i] = images_.Load(strips[i], scheme.selectorScale);
  }
  for (int key = 0; key < kControlKeyCount; ++key) {
    std::optional<StripGrid> strip = ControlKeyStrip(key);
    if (key == kKeyLogo) strip = BuiltInLogo(s);
    controlStrips_[static_cast<size_t>(key)] = strip ? images_.Load(*strip, s) : LoadedStrip{};
  }
  volumeTrack_ = images_.Load(VolumeTrackStrip(), s);

  const auto textSlots = SelectorTextSlots(scheme.style);
  const FontFace& name = textSlots[kTextName].font;
  nameFont_ = MakeFont(name.face, name.tenthsOfPoint, scheme.selectorScale, false);
  nameBoldFont_ = MakeFont(name.boldFace != nullptr ? name.boldFace : name.face, name.tenthsOfPoint,
                           scheme.selectorScale, true);
  const FontFace& small = textSlots[kTextListenLegend].font;
  smallFont_ = MakeFont(small.face, small.tenthsOfPoint, scheme.selectorScale, false);
  const FontFace& title = TitleTextSlot().font;
  titleFont_ = MakeFont(title.face, title.tenthsOfPoint, s, false);
  for (NameCache& cache : nameCache_) cache.valid = false;
  update();
}

void KeyPanelView::SetSelectorKeys(std::span<PanelKey> keys) {
  SetSelectorSource(keys, {});
  ownKeys_ = keys;
}

void KeyPanelView::SetSelectorSource(std::span<const PanelKey> keys, SelectorLayoutSource source) {
  keys_ = keys;
  ownKeys_ = {};
  source_ = std::move(source);
  placed_.assign(keys.size(), SelectorKeyOutput{});
  nameCache_.assign(keys.size(), NameCache{});
  lastStrip_.assign(keys.size(), 0);
  for (size_t i = 0; i < keys.size(); ++i) lastStrip_[i] = keys[i].keyMode;
  hovered_ = pressed_ = -1;
}

KeyRect KeyPanelView::SelectorRect(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= placed_.size()) return {};
  return placed_[static_cast<size_t>(index)].rect;
}

bool KeyPanelView::SelectorOnPage(int index) const {
  return index >= 0 && static_cast<size_t>(index) < placed_.size() &&
         placed_[static_cast<size_t>(index)].onPage;
}

void KeyPanelView::SetControlKeys(const std::array<ControlKeyState, kControlKeyCount>& keys) {
  // The logo's and the title's visibility are decided by the layout.
  const ControlKeyState logo = control_[kKeyLogo];
  const ControlKeyState title = control_[kKeyTitle];
  control_ = keys;
  control_[kKeyLogo].hiddenByOption = logo.hiddenByOption;
  control_[kKeyTitle].exists = title.exists;
  control_[kKeyTitle].hiddenByOption = title.hiddenByOption;
  update();
}

void KeyPanelView::SetTitle(const QString& title) {
  title_ = title;
  RepaintKey(kKeyTitle);
}

void KeyPanelView::SetSliderPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == sliderPercent_) return;
  sliderPercent_ = percent;
  update(ToQRect(volumeTrackRect_));
}

void KeyPanelView::SetControlsShown(bool shown) {
  if (shown == controlsShown_) return;
  controlsShown_ = shown;
  update();
}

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

// --- Layout ---------------------------------------------------------------

void KeyPanelView::LayOut(std::optional<int> bringIntoView) {
  const int w = width();
  const int h = height();
  const int topH = TopBarHeight();
  const int bottomH = BottomBarHeight();

  ControlLayoutInput in;
  for (int key = 0; key < kControlKeyCount; ++key) {
    ControlKeyInput& k = in.keys[static_cast<size_t>(key)];
    const ControlKeyState& c = control_[static_cast<size_t>(key)];
    k.exists = c.exists;
    k.hiddenByOption = c.hiddenByOption;
    k.size = controlStrips_[static_cast<size_t>(key)].cell;
  }
  const TextSlot title = TitleTextSlot();
  in.keys[kKeyTitle].exists = true;
  in.keys[kKeyTitle].size = {ScaleLength(title.rect.Width(), scheme_.schemeScale),
                             ScaleLength(title.rect.Height(), scheme_.schemeScale)};
  in.volumeTrack = volumeTrack_.cell;
  in.schemeScale = scheme_.schemeScale;
  in.designWidth = DesignWidth();
  in.clientWidth = w;
  in.clientHeight = h;
  in.bottomBarHeight = bottomH;
  const ControlLayoutOutput out = LayoutControlKeys(in);
  controlRects_ = out.rects;
  volumeTrackRect_ = out.volumeTrack;
  control_[kKeyLogo].hiddenByOption = out.logoHiddenByOption;
  control_[kKeyTitle].exists = true;
  control_[kKeyTitle].hiddenByOption = false;
  LayOutMeters();

  area_ = KeyRect{0, topH, w, h - bottomH};
  std::vector<SelectorKeyInput> inputs(source_ ? 0 : keys_.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int strip = std::clamp(StripOf(static_cast<int>(i)), 0, kSelectorStripCount - 1);
    inputs[i] = LayoutInputOf(keys_[i], selectorStrips_[static_cast<size_t>(strip)].cell);
  }
  const SelectorArea area{area_, scheme_.colours.spacingHorizontal,
                          scheme_.colours.spacingVertical};
  if (source_) {
    const SelectorLayoutOutput& laid = source_(area, selectorStrips_[0].cell);
    for (size_t i = 0; i < placed_.size(); ++i) {
      placed_[i] = i < laid.keys.size() ? laid.keys[i] : SelectorKeyOutput{};
    }
    page_ = laid.page;
    hasNextPage_ = laid.hasNextPage;
  } else {
    const SelectorLayoutOutput laid = LayoutSelectors(inputs, area, page_, bringIntoView);
    for (size_t i = 0; i < keys_.size(); ++i) {
      placed_[i] = laid.keys[i];
      if (i < ownKeys_.size()) {
        ownKeys_[i].rect = laid.keys[i].rect;
        ownKeys_[i].zoneRects = laid.keys[i].zones;
        ownKeys_[i].onPage = laid.keys[i].onPage;
      }
    }
    page_ = laid.page;
    hasNextPage_ = laid.hasNextPage;
  }
  update();
}

void KeyPanelView::NextPage() {
  if (!hasNextPage_) return;
  ++page_;
  LayOut();
}

void KeyPanelView::PreviousPage() {
  if (page_ == 0) return;
  --page_;
  LayOut();
}

QRect KeyPanelView::CompactRegion() const {
  return ToQRect(
      CompactWindowRegion(KeyRect{0, 0, width(), height()}, TopBarHeight(), BottomBarHeight()));
}

int KeyPanelView::StripOf(int index) {
  const PanelKey& k = keys_[static_cast<size_t>(index)];
  int& last = lastStrip_[static_cast<size_t>(index)];
  if (k.keyMode == kKeyModeTalkListen) {
    // Strips 2-4 belong to talk-and-listen keys; a key that changed its
    // mode starts again from strip 2.
    if (last < 2 || last > 4) last = 2;
    last = TalkListenStrip(k.PartAOn(), k.PartBOn(), last);
  } else {
    last = k.keyMode;
  }
  return last;
}

// --- Hit test and pointer ---------------------------------------------------

bool KeyPanelView::SelectorHittable(int index) const {
  const PanelKey& k = keys_[static_cast<size_t>(index)];
  const SelectorKeyOutput& at = placed_[static_cast<size_t>(index)];
  return k.exists && !k.hidden && !k.hiddenByOption && at.onPage &&
         k.emptyPosition == EmptyPosition::kNone && !at.rect.Empty();
}

int KeyPanelView::HitTestAt(int x, int y) const {
  std::vector<HitCandidate> candidates;
  if (controlsShown_) {
    for (int key = 0; key < kControlKeyCount; ++key) {
      const ControlKeyState& c = control_[static_cast<size_t>(key)];
      if (!c.Shown() || key == kKeyLogo || key == kKeyTitle) continue;
      KeyRect r = controlRects_[static_cast<size_t>(key)];
      if (key == kKeyVolume) r = volumeTrackRect_;
      candidates.push_back(HitCandidate{key, r, {}});
    }
  }
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (!SelectorHittable(static_cast<int>(i))) continue;
    candidates.push_back(HitCandidate{SelectorKeyNumber(static_cast<int>(i)), placed_[i].rect, {}});
  }
  return HitTest(candidates, x, y);
}

SizingEdge KeyPanelView::EdgeAt(int x, int y) const {
  return SizingEdgeAt(KeyRect{0, 0, width(), height()}, TopBarHeight(), BottomBarHeight(),
                      controlsShown_, x, y);
}

void KeyPanelView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    if (input_ != nullptr) {
      const QPoint global = event->globalPosition().toPoint();
      input_->RightClicked(HitTestAt(pos.x(), pos.y()), global.x(), global.y());
    }
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  if (const SizingEdge edge = EdgeAt(pos.x(), pos.y()); edge != SizingEdge::kNone) {
    if (input_ != nullptr) input_->SizingEdgePressed(edge == SizingEdge::kLeft ? -1 : 1);
    return;
  }
  const int key = HitTestAt(pos.x(), pos.y());
  pressed_ = key;
  if (key < 0) {
    if (input_ != nullptr) input_->BackgroundPressed(pos.x(), pos.y());
    return;
  }
  if (key == kKeyVolume) {
    const int thumbW = controlStrips_[kKeyVolume].cell.width;
    const int left = VolumeThumbLeft(volumeTrackRect_, thumbW, sliderPercent_);
    // Grabbing the thumb keeps its offset; a press beside it centres it there.
    thumbGrab_ = pos.x() >= left && pos.x() < left + thumbW ? pos.x() - left : thumbW / 2;
    DragVolumeThumb(pos.x());
    return;
  }
  if (IsSelectorKey(key)) {
    const int index = SelectorIndexOfKey(key);
    const int zone = ZoneAt(index, pos.x(), pos.y());
    if (input_ != nullptr) input_->SelectorPressed(index, zone, pos.x(), pos.y());
  } else {
    RepaintKey(key);
  }
}

void KeyPanelView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pressed_ < 0) return;
  const int key = pressed_;
  pressed_ = -1;
  const QPoint pos = event->position().toPoint();
  if (IsSelectorKey(key)) {
    const int index = SelectorIndexOfKey(key);
    if (static_cast<size_t>(index) >= keys_.size()) return;
    const bool inside = placed_[static_cast<size_t>(index)].rect.Contains(pos.x(), pos.y());
    if (input_ != nullptr) input_->SelectorReleased(index, inside);
    return;
  }
  RepaintKey(key);
  if (key == kKeyVolume) return;
  const KeyRect& r = controlRects_[static_cast<size_t>(key)];
  if (r.Contains(pos.x(), pos.y()) && !control_[static_cast<size_t>(key)].disabled &&
      input_ != nullptr) {
    input_->ControlKeyClicked(key);
  }
}

void KeyPanelView::DragVolumeThumb(int x) {
  if (control_[kKeyVolume].disabled) return;
  const int thumbW = controlStrips_[kKeyVolume].cell.width;
  const int percent = VolumeThumbPercent(volumeTrackRect_, thumbW, x - thumbGrab_);
  if (percent == sliderPercent_) return;
  SetSliderPercent(percent);
  if (input_ != nullptr) input_->VolumeSliderMoved(percent);
}

void KeyPanelView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (pressed_ == kKeyVolume) {
    DragVolumeThumb(pos.x());
    return;
  }
  if (pressed_ < 0) {
    setCursor(EdgeAt(pos.x(), pos.y()) != SizingEdge::kNone ? Qt::SizeHorCursor : Qt::ArrowCursor);
  }
  const int key = HitTestAt(pos.x(), pos.y());
  if (key == hovered_) return;
  const int old = hovered_;
  hovered_ = key;
  RepaintKey(old);
  RepaintKey(key);
  if (input_ != nullptr) input_->PointerOver(key);
}

void KeyPanelView::leaveEvent(QEvent* /*event*/) {
  const int old = hovered_;
  hovered_ = -1;
  RepaintKey(old);
  if (old != -1 && input_ != nullptr) input_->PointerOver(-1);
}

void KeyPanelView::RepaintKey(int keyNumber) {
  if (keyNumber < 0) return;
  if (IsSelectorKey(keyNumber)) {
    const size_t i = static_cast<size_t>(SelectorIndexOfKey(keyNumber));
    if (i < placed_.size() && placed_[i].onPage) update(ToQRect(placed_[i].rect));
    return;
  }
  if (keyNumber < kControlKeyCount) {
    update(ToQRect(keyNumber == kKeyVolume ? volumeTrackRect_
                                           : controlRects_[static_cast<size_t>(keyNumber)]));
  }
}

void KeyPanelView::KeysChanged(std::span<const int> selectorIndices) {
  lastChangedCount_ = 0;
  for (int index : selectorIndices) {
    if (index < 0 || static_cast<size_t>(index) >= keys_.size()) continue;
    StripOf(index);
    if (placed_[static_cast<size_t>(index)].onPage) ++lastChangedCount_;
    RepaintKey(SelectorKeyNumber(index));
  }
}

int KeyPanelView::ZoneAt(int index, int x, int y) const {
  const PanelKey& k = keys_[static_cast<size_t>(index)];
  if (k.zones < 2) return 0;
  const auto& zones = placed_[static_cast<size_t>(index)].zones;
  for (int z = 0; z < std::min(k.zones, 3); ++z) {
    if (zones[static_cast<size_t>(z)].Contains(x, y)) return z;
  }
  return 1;
}

void KeyPanelView::resizeEvent(QResizeEvent* /*event*/) {
  LayOut();
}

// --- Painting -----------------------------------------------------------------

void KeyPanelView::paintEvent(QPaintEvent* event) {
  lastPainted_.clear();
  QPainter p(this);
  const QRegion& region = event->region();
  if (controlsShown_) {
    if (topBar_.Loaded()) {
      PaintBand(p, topBar_, scheme_.colours.topBar, 0, ScaleLength(264, scheme_.schemeScale));
    }
    if (bottomBar_.Loaded()) {
      PaintBand(p, bottomBar_, scheme_.colours.bottomBar, height() - BottomBarHeight(),
                ScaleLength(298, scheme_.schemeScale));
    }
  }
  PaintSelectorArea(p);

  if (controlsShown_) {
    for (int key = 0; key < kControlKeyCount; ++key) {
      const ControlKeyState& c = control_[static_cast<size_t>(key)];
      if (!c.Shown()) continue;
      const QRect r =
          ToQRect(key == kKeyVolume ? volumeTrackRect_ : controlRects_[static_cast<size_t>(key)]);
      if (!region.intersects(r)) continue;
      PaintControlKey(p, key);
      lastPainted_.push_back(key);
    }
  }
  if (MetersShown()) {
    for (int meter = 0; meter < 2; ++meter) {
      if (region.intersects(meterRects_[static_cast<size_t>(meter)])) PaintMeter(p, meter);
    }
  }
  for (size_t i = 0; i < keys_.size(); ++i) {
    const PanelKey& k = keys_[i];
    const SelectorKeyOutput& at = placed_[i];
    if (!k.exists || !at.onPage || k.hidden || k.hiddenByOption ||
        k.emptyPosition != EmptyPosition::kNone || at.rect.Empty()) {
      continue;
    }
    if (!region.intersects(ToQRect(at.rect))) continue;
    PaintSelectorKey(p, static_cast<int>(i));
    lastPainted_.push_back(SelectorKeyNumber(static_cast<int>(i)));
  }
}

void KeyPanelView::PaintBand(QPainter& p, const LoadedStrip& band, uint32_t colour, int top,
                             int splitX) {
  const int w = width();
  const int bandH = band.image.height();
  if (colour != 0) {
    p.fillRect(QRect(0, top, w, bandH), ColourFromRef(colour));
    return;
  }
  const int imageW = band.image.width();
  splitX = std::clamp(splitX, 0, imageW - 1);
  // Left part unchanged, the split column stretched over the extra width,
  // the right part unchanged and ending at the right edge.
  p.drawImage(QPoint(0, top), band.image, QRect(0, 0, splitX, bandH));
  const int rightW = imageW - splitX - 1;
  if (w > imageW) {
    p.drawImage(QRect(splitX, top, w - imageW + 1, bandH), band.image, QRect(splitX, 0, 1, bandH));
  }
  p.drawImage(QPoint(w - rightW, top), band.image, QRect(splitX + 1, 0, rightW, bandH));
}

void KeyPanelView::PaintSelectorArea(QPainter& p) {
  const QRect area = ToQRect(area_);
  if (area.isEmpty()) return;
  const uint32_t colour = scheme_.colours.selectorArea;
  p.fillRect(area, colour != 0 ? ColourFromRef(colour) : QColor(Qt::black));
  if (colour != 0 || !areaBackground_.Loaded()) return;
  // Stretched while drawing, so only the exposed part is scaled and no
  // window-sized copy of the image is kept.
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(area, areaBackground_.image);
  p.restore();
}

void KeyPanelView::PaintControlKey(QPainter& p, int key) {
  const ControlKeyState& c = control_[static_cast<size_t>(key)];
  const QRect r = ToQRect(controlRects_[static_cast<size_t>(key)]);
  if (key == kKeyTitle) {
    const TextSlot slot = TitleTextSlot();
    p.setFont(titleFont_);
    p.setPen(ColourFromRef(kTitleTextColour));
    p.drawText(SlotRect(controlRects_[kKeyTitle], slot.rect, scheme_.schemeScale),
               Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, title_);
    return;
  }
  KeyDrawState state;
  state.disabled = c.disabled;
  state.pointerInside = hovered_ == key;
  state.active = pressed_ == key && hovered_ == key;
  const int column = KeyStripColumn(state);
  if (key == kKeyVolume) {
    if (volumeTrack_.Loaded()) {
      p.drawImage(ToQRect(volumeTrackRect_), volumeTrack_.image,
                  volumeTrack_.CellRect(c.disabled ? 1 : 0, 0));
    }
    const LoadedStrip& thumb = controlStrips_[kKeyVolume];
    if (!thumb.Loaded()) return;
    const int left = VolumeThumbLeft(volumeTrackRect_, thumb.cell.width, sliderPercent_);
    p.drawImage(QRect(left, volumeTrackRect_.top, thumb.cell.width, thumb.cell.height), thumb.image,
                thumb.CellRect(column, 0));
    return;
  }
  const LoadedStrip& strip = controlStrips_[static_cast<size_t>(key)];
  if (!strip.Loaded()) return;
  const int col = strip.grid.columns == 1 ? 0 : column;
  p.drawImage(r, strip.image, strip.CellRect(col, ControlKeyLookRow(c.look)));
}

QRect KeyPanelView::SlotRect(const KeyRect& key, const KeyRect& slot, int scale) const {
  return QRect(key.left + ScaleLength(slot.left, scale), key.top + ScaleLength(slot.top, scale),
               ScaleLength(slot.Width(), scale), ScaleLength(slot.Height(), scale));
}

void KeyPanelView::PaintSelectorKey(QPainter& p, int index) {
  const PanelKey& k = keys_[static_cast<size_t>(index)];
  int strip = StripOf(index);
  KeyDrawState state;
  state.active = k.PartAOn() || k.PartBOn();
  state.pointerInside = hovered_ == SelectorKeyNumber(index);
  state.indication = k.indication;
  state.disabled = k.disabled;
  state.highlighted = k.highlight;
  int column = KeyStripColumn(state);
  if (k.blink.Blinking()) {
    const BlinkLook look = BlinkingKeyLook(k.zones, k.blink.lit, k.PartAOn(), strip);
    if (!look.ordinary) {
      strip = look.strip;
      column = look.column;
    }
  }
  const LoadedStrip& image =
      selectorStrips_[static_cast<size_t>(std::clamp(strip, 0, kSelectorStripCount - 1))];
  const KeyRect& placedRect = placed_[static_cast<size_t>(index)].rect;
  const QRect r = ToQRect(placedRect);
  const bool png = image.grid.image.format == ImageFormat::kPng;
  const KeyColours own{k.textColour, k.backgroundColour, k.disabledTextColour,
                       k.disabledBackgroundColour};
  const KeyColours colours = ResolveKeyColours(own, scheme_.colours);
  const KeyPaint paint =
      ChooseKeyPaint(state, colours, scheme_.colours, png, keyBackground_.Loaded());
  if (png) {
    if (paint.blendKeyBackgroundImage) p.drawImage(r, keyBackground_.image);
    if (paint.fill != 0) p.fillRect(r.adjusted(1, 1, -1, -1), ColourFromRef(paint.fill));
  }
  if (image.Loaded()) p.drawImage(r, image.image, image.CellRect(column, k.look));

  const auto textSlots = SelectorTextSlots(scheme_.style);
  const int s = scheme_.selectorScale;
  PaintName(p, index, SlotRect(placedRect, textSlots[kTextName].rect, s),
            QString::fromStdString(k.texts[0]), paint, !png);
  if (k.disabled) return;
  p.setFont(smallFont_);
  p.setPen(ColourFromRef(colours.text));
  for (int slot = kTextListenLegend; slot <= kTextGain; ++slot) {
    const std::string& text = k.texts[static_cast<size_t>(slot)];
    if (text.empty()) continue;
    p.drawText(SlotRect(placedRect, textSlots[static_cast<size_t>(slot)].rect, s),
               Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
               QString::fromStdString(text));
  }
}

const std::vector<KeyPanelView::NameLine>& KeyPanelView::NameLines(int index, const QSize& slot,
                                                                   const QString& text, bool bold) {
  NameCache& cache = nameCache_[static_cast<size_t>(index)];
  if (cache.valid && cache.text == text && cache.bold == bold && cache.slot == slot) {
    return cache.lines;
  }
  cache = NameCache{true, text, bold, slot, {}};
  const QFont& font = bold ? nameBoldFont_ : nameFont_;
  const QFontMetrics metrics(font);
  auto addLine = [&](const QString& line, int top) {
    NameLine out;
    out.text = QStaticText(line);
    out.text.setTextFormat(Qt::PlainText);
    out.text.prepare(QTransform(), font);
    const int advance = metrics.horizontalAdvance(line);
    out.at = QPoint((slot.width() - advance) / 2, top);
    out.box = QRect(out.at.x(), top, advance, metrics.height()).intersected(QRect(QPoint(), slot));
    cache.lines.push_back(std::move(out));
  };

  if (scheme_.style == SelectorStyle::kClassic) {
    // One line, centred both ways; the text is taken as it is.
    addLine(text, (slot.height() - metrics.height()) / 2);
    return cache.lines;
  }

  // Word-wrapped and centred: whole lines that fit the slot; a word wider
  // than the slot and the last line when text remains end in an ellipsis.
  QTextLayout layout(text, font);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<std::pair<int, int>> lines;  // start, length
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(slot.width());
    lines.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  const int lineHeight = metrics.height();
  const int fitting = std::max(
      1, std::min(static_cast<int>(lines.size()), slot.height() / std::max(lineHeight, 1)));
  const int total = fitting * lineHeight;
  int y = std::max(0, (slot.height() - total) / 2);
  for (int i = 0; i < fitting && i < static_cast<int>(lines.size()); ++i) {
    const bool last = i == fitting - 1;
    QString part =
        last ? text.mid(lines[static_cast<size_t>(i)].first)
             : text.mid(lines[static_cast<size_t>(i)].first, lines[static_cast<size_t>(i)].second);
    part = metrics.elidedText(part.trimmed(), Qt::ElideRight, slot.width());
    addLine(part, y);
    y += lineHeight;
  }
  return cache.lines;
}

void KeyPanelView::PaintName(QPainter& p, int index, const QRect& slot, const QString& text,
                             const KeyPaint& paint, bool bmpStrip) {
  if (text.isEmpty()) return;
  const std::vector<NameLine>& lines = NameLines(index, slot.size(), text, paint.bold);
  const bool background = bmpStrip && paint.textBackground != 0;
  p.setClipRect(slot);
  if (background) {
    for (const NameLine& line : lines) {
      p.fillRect(line.box.translated(slot.topLeft()), ColourFromRef(paint.textBackground));
    }
  }
  p.setPen(ColourFromRef(paint.text));
  p.setFont(paint.bold ? nameBoldFont_ : nameFont_);
  for (const NameLine& line : lines) p.drawStaticText(slot.topLeft() + line.at, line.text);
  p.setClipping(false);
}

}  // namespace cp::ui
