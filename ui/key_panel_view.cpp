#include "ui/key_panel_view.h"

#include <QFontInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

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

// The colour reference of a premultiplied pixel seen over `under`.
uint32_t OverColour(QRgb pixel, uint32_t under) {
  const int a = qAlpha(pixel);
  auto channel = [&](int premultiplied, int shift) {
    const int below = static_cast<int>((under >> shift) & 0xFF);
    return static_cast<uint32_t>(std::clamp(premultiplied + below * (255 - a) / 255, 0, 255));
  };
  return channel(qRed(pixel), 0) | channel(qGreen(pixel), 8) << 8 | channel(qBlue(pixel), 16) << 16;
}

// The colours that cover at least a fifth of `area` of `image` (seen over
// `under`); the most frequent one when none does.
std::vector<uint32_t> MajorColours(const QImage& image, const QRect& area, uint32_t under) {
  const QRect r = area.intersected(image.rect());
  std::unordered_map<uint32_t, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) ++counts[OverColour(line[x], under)];
  }
  std::vector<uint32_t> major;
  const int total = std::max(1, r.width() * r.height());
  uint32_t most = 0;
  int mostCount = 0;
  for (const auto& [colour, count] : counts) {
    if (count * 5 >= total) major.push_back(colour);
    if (count > mostCount) {
      mostCount = count;
      most = colour;
    }
  }
  if (major.empty() && mostCount > 0) major.push_back(most);
  return major;
}

// One colour (as a reference) when every pixel of `image` has it.
std::optional<uint32_t> FlatColour(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QRgb first = image.pixel(0, 0);
  if (qAlpha(first) != 255) return std::nullopt;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] != first) return std::nullopt;
    }
  }
  return OverColour(first, 0);
}

// The mean colour of `image` seen over black.
uint32_t MeanColour(const QImage& image) {
  if (image.isNull()) return 0;
  uint64_t sums[3] = {0, 0, 0};
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      sums[0] += static_cast<uint64_t>(qRed(line[x]));
      sums[1] += static_cast<uint64_t>(qGreen(line[x]));
      sums[2] += static_cast<uint64_t>(qBlue(line[x]));
    }
  }
  const uint64_t n = static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height());
  return static_cast<uint32_t>(sums[0] / n | (sums[1] / n) << 8 | (sums[2] / n) << 16);
}

bool FullyOpaque(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) != 255) return false;
    }
  }
  return true;
}

// The composed key pictures kept at most; more (keys with many colours of
// their own) start the cache again.
constexpr size_t kMaxKeyImages = 256;
// Text colours remembered per key picture (keys of their own colours).
constexpr size_t kMaxCheckedColours = 64;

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
  // The server's images where it supplies them (the logo also in Classic).
  const auto& supplied = scheme.serverImages;
  areaBackground_ = classic ? LoadedStrip{}
                    : !supplied[kImageSelectorArea].empty()
                        ? PanelImages::LoadServerImage(supplied[kImageSelectorArea], s)
                        : images_.Load(SelectorAreaBackground(), s);
  keyBackground_ =
      classic ? LoadedStrip{}
      : !supplied[kImageKeyBackground].empty()
          ? PanelImages::LoadServerImage(supplied[kImageKeyBackground], scheme.selectorScale)
          : images_.Load(SelectorKeyBackground(), scheme.selectorScale);
  const auto strips = SelectorStrips(scheme.style, s);
  for (size_t i = 0; i < strips.size(); ++i) {
    selectorStrips_[i] = images_.Load(strips[i], scheme.selectorScale);
  }
  for (int key = 0; key < kControlKeyCount; ++key) {
    std::optional<StripGrid> strip = ControlKeyStrip(key);
    if (key == kKeyLogo) strip = BuiltInLogo(s);
    if (key == kKeyLogo && !supplied[kImageLogo].empty()) {
      controlStrips_[static_cast<size_t>(key)] =
          PanelImages::LoadServerImage(supplied[kImageLogo], s);
      continue;
    }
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
  // The legends are a few pixels high: drawn crisp, in the whole text colour,
  // rather than as faint grey edges.
  smallFont_.setStyleStrategy(QFont::NoAntialias);
  const FontFace& title = TitleTextSlot().font;
  titleFont_ = MakeFont(title.face, title.tenthsOfPoint, s, false);
  for (NameCache& cache : nameCache_) cache = NameCache{};
  keyImages_.clear();
  // The title stands out from the bar's colour, or its image's.
  titleBarColour_ =
      scheme.colours.bottomBar != 0 ? scheme.colours.bottomBar : MeanColour(bottomBar_.image);
  // A key's transparent parts show the area: its colour, or its image.
  areaFlat_ = FlatColour(areaBackground_.image);
  areaScaled_ = QImage();
  if (scheme.colours.selectorArea != 0) {
    areaColour_ = scheme.colours.selectorArea;
  } else if (areaBackground_.Loaded()) {
    areaColour_ = areaFlat_ ? *areaFlat_ : MeanColour(areaBackground_.image);
  } else {
    areaColour_ = 0;
  }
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
  keyImages_.clear();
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
  CheckBarWidth();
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
  CheckBarWidth();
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
  CheckBarWidth();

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

int KeyPanelView::BarWidthNeeded() const {
  const int designWidth = DesignWidth();
  if (designWidth <= 0) return 0;
  // The places at the design width: the keys on the left keep them at any
  // width, the ones on the right keep their distance from the right edge.
  ControlLayoutInput in;
  for (int key = 0; key < kControlKeyCount; ++key) {
    ControlKeyInput& k = in.keys[static_cast<size_t>(key)];
    const ControlKeyState& c = control_[static_cast<size_t>(key)];
    k.exists = c.exists;
    k.hiddenByOption = key == kKeyLogo ? false : c.hiddenByOption;
    k.size = controlStrips_[static_cast<size_t>(key)].cell;
  }
  in.volumeTrack = volumeTrack_.cell;
  in.schemeScale = scheme_.schemeScale;
  in.designWidth = designWidth;
  in.clientWidth = designWidth;
  in.clientHeight = BottomBarHeight();
  in.bottomBarHeight = BottomBarHeight();
  const ControlLayoutOutput at = LayoutControlKeys(in);
  auto shown = [&](int key) { return control_[static_cast<size_t>(key)].Shown(); };

  int leftEnd = 0;
  for (int key : {kKeyMicrophone, kKeySpeaker, kKeyMicrophoneSelect}) {
    if (shown(key)) leftEnd = std::max(leftEnd, at.rects[static_cast<size_t>(key)].right);
  }
  if (shown(kKeyVolume)) {
    leftEnd = std::max({leftEnd, at.volumeTrack.right, at.rects[kKeyVolume].right});
  }
  for (int key = kKeyPartyLine; key <= kKeyDialPad; ++key) {
    if (shown(key)) leftEnd = std::max(leftEnd, at.rects[static_cast<size_t>(key)].right);
  }
  // How far from the right edge the right-hand keys begin; the logo gives
  // way to the feature keys by itself.
  int rightStart = designWidth;
  if (shown(kKeyLogout)) rightStart = std::min(rightStart, at.rects[kKeyLogout].left);
  if (!title_.isEmpty()) {
    const int slotWidth = ScaleLength(TitleTextSlot().rect.Width(), scheme_.schemeScale);
    const int textWidth =
        std::min(slotWidth, QFontMetrics(titleFont_).horizontalAdvance(title_) + 1);
    rightStart = std::min(rightStart, at.rects[kKeyTitle].right - textWidth);
  }
  const int gap = ScaleLength(5, scheme_.schemeScale);
  return std::max(designWidth, leftEnd + gap + (designWidth - rightStart));
}

void KeyPanelView::CheckBarWidth() {
  if (!controlsShown_) return;
  const int needed = BarWidthNeeded();
  if (needed == announcedBarWidth_) return;
  announcedBarWidth_ = needed;
  if (needed > width()) emit barWidthGrew(needed);
}

QString KeyPanelView::ToolTipAt(int x, int y) const {
  const int key = HitTestAt(x, y);
  if (key < 0 || key >= kControlKeyCount) return {};
  const char* tip = ControlKeyTooltip(key, control_[static_cast<size_t>(key)].look);
  return tip != nullptr ? QString::fromLatin1(tip) : QString();
}

bool KeyPanelView::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QString tip = ToolTipAt(help->pos().x(), help->pos().y());
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    const int key = HitTestAt(help->pos().x(), help->pos().y());
    const KeyRect r =
        key == kKeyVolume ? volumeTrackRect_ : controlRects_[static_cast<size_t>(key)];
    QToolTip::showText(help->globalPos(), tip, this, ToQRect(r));
  }
  return true;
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
    if (input_ != nullptr) input_->ControlKeyPressed(key);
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
  if (input_ != nullptr) input_->ControlKeyReleased(key);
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
  if (colour != 0 || !areaBackground_.Loaded() || areaFlat_) {
    const uint32_t fill = colour != 0 ? colour : areaFlat_.value_or(0);
    p.fillRect(area, ColourFromRef(fill));
    return;
  }
  // Scaled once per size of the area, not at every paint.
  if (areaScaled_.size() != area.size()) {
    areaScaled_ = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    areaScaled_.fill(Qt::black);
    QPainter scale(&areaScaled_);
    scale.setRenderHint(QPainter::SmoothPixmapTransform);
    scale.drawImage(QRect(QPoint(), area.size()), areaBackground_.image);
    scale.end();
    areaScaled_ = areaScaled_.convertToFormat(QImage::Format_RGB32);
  }
  p.drawImage(area.topLeft(), areaScaled_);
}

void KeyPanelView::PaintControlKey(QPainter& p, int key) {
  const ControlKeyState& c = control_[static_cast<size_t>(key)];
  const QRect r = ToQRect(controlRects_[static_cast<size_t>(key)]);
  if (key == kKeyTitle) {
    const TextSlot slot = TitleTextSlot();
    p.setFont(titleFont_);
    const uint32_t bar[] = {titleBarColour_};
    p.setPen(ColourFromRef(LegibleTextColour(kTitleTextColour, bar, kTextContrast)));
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
  strip = std::clamp(strip, 0, kSelectorStripCount - 1);
  const LoadedStrip& image = selectorStrips_[static_cast<size_t>(strip)];
  const KeyRect& placedRect = placed_[static_cast<size_t>(index)].rect;
  const QRect r = ToQRect(placedRect);
  const bool png = image.grid.image.format == ImageFormat::kPng;
  const KeyColours own{k.textColour, k.backgroundColour, k.disabledTextColour,
                       k.disabledBackgroundColour};
  const KeyColours colours = ResolveKeyColours(own, scheme_.colours);
  const KeyPaint paint =
      ChooseKeyPaint(state, colours, scheme_.colours, png, keyBackground_.Loaded());
  KeyImageId id;
  id.strip = strip;
  id.column = column;
  id.row = k.look;
  id.fill = png ? paint.fill : 0;
  id.blendBackground = png && paint.blendKeyBackgroundImage;
  id.width = r.width();
  id.height = r.height();
  KeyImage& picture = KeyImageFor(id, image, png);
  p.drawImage(r.topLeft(), picture.image);

  // Texts in the style's colours where they stand out from the key, else
  // in the nearest shade that does.
  const double minimum = k.disabled ? kDisabledTextContrast : kTextContrast;
  const auto textSlots = SelectorTextSlots(scheme_.style);
  const int s = scheme_.selectorScale;
  const bool nameBackground = !png && paint.textBackground != 0;
  uint32_t nameColour = paint.text;
  if (nameBackground) {
    const uint32_t behind[] = {paint.textBackground};
    nameColour = LegibleTextColour(paint.text, behind, minimum);
  } else {
    nameColour = Legible(picture, kTextName, paint.text, minimum);
  }
  PaintName(p, index, SlotRect(placedRect, textSlots[kTextName].rect, s), k.texts[0], paint, !png,
            nameColour);
  if (k.disabled) return;
  for (int slot = kTextListenLegend; slot <= kTextGain; ++slot) {
    const std::string& text = k.texts[static_cast<size_t>(slot)];
    if (text.empty()) continue;
    const QRect at = SlotRect(placedRect, textSlots[static_cast<size_t>(slot)].rect, s);
    p.setPen(ColourFromRef(Legible(picture, slot, colours.text, minimum)));
    DrawLines(p, SlotLines(index, slot, at.size(), text, false), at);
  }
}

size_t KeyPanelView::KeyImageIdHash::operator()(const KeyImageId& id) const {
  size_t h = static_cast<size_t>(id.strip);
  for (size_t v : {static_cast<size_t>(id.column), static_cast<size_t>(id.row),
                   static_cast<size_t>(id.fill), static_cast<size_t>(id.blendBackground),
                   static_cast<size_t>(id.width), static_cast<size_t>(id.height)}) {
    h = h * 1000003u ^ v;
  }
  return h;
}

KeyPanelView::KeyImage& KeyPanelView::KeyImageFor(const KeyImageId& id, const LoadedStrip& strip,
                                                  bool png) {
  if (auto found = keyImages_.find(id); found != keyImages_.end()) return found->second;
  if (keyImages_.size() >= kMaxKeyImages) keyImages_.clear();
  KeyImage out;
  const QRect whole(0, 0, std::max(id.width, 1), std::max(id.height, 1));
  QImage image(whole.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    if (png) {
      if (id.blendBackground) p.drawImage(whole, keyBackground_.image);
      if (id.fill != 0) p.fillRect(whole.adjusted(1, 1, -1, -1), ColourFromRef(id.fill));
    }
    if (strip.Loaded()) p.drawImage(whole, strip.image, strip.CellRect(id.column, id.row));
  }
  // What is behind each text slot, as the key is seen over the area.
  const auto textSlots = SelectorTextSlots(scheme_.style);
  const KeyRect inside{0, 0, whole.width(), whole.height()};
  for (size_t slot = 0; slot < textSlots.size(); ++slot) {
    const QRect at = SlotRect(inside, textSlots[slot].rect, scheme_.selectorScale);
    out.slotBackgrounds[slot] = MajorColours(image, at, areaColour_);
  }
  out.image = FullyOpaque(image) ? image.convertToFormat(QImage::Format_RGB32) : image;
  return keyImages_.emplace(id, std::move(out)).first->second;
}

uint32_t KeyPanelView::Legible(KeyImage& image, int slot, uint32_t text, double minimum) const {
  const uint64_t key = static_cast<uint64_t>(text) << 16 |
                       static_cast<uint64_t>(std::lround(minimum * 10)) << 4 |
                       static_cast<uint64_t>(slot);
  for (const auto& [checked, colour] : image.legible) {
    if (checked == key) return colour;
  }
  const uint32_t colour =
      LegibleTextColour(text, image.slotBackgrounds[static_cast<size_t>(slot)], minimum);
  if (image.legible.size() >= kMaxCheckedColours) image.legible.clear();
  image.legible.emplace_back(key, colour);
  return colour;
}

namespace {

// `text` shaped as one line in `font`: its glyphs (the top of the line at 0)
// and its width.
std::pair<std::vector<QGlyphRun>, int> ShapeLine(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) {
    layout.endLayout();
    return {};
  }
  line.setPosition(QPointF(0, 0));
  layout.endLayout();
  const QList<QGlyphRun> runs = line.glyphRuns();
  return {std::vector<QGlyphRun>(runs.begin(), runs.end()),
          static_cast<int>(std::ceil(line.naturalTextWidth()))};
}

}  // namespace

const KeyPanelView::SlotText& KeyPanelView::SlotLines(int index, int slot, const QSize& size,
                                                      const std::string& text, bool bold) {
  SlotText& cache = nameCache_[static_cast<size_t>(index)][static_cast<size_t>(slot)];
  if (cache.valid && cache.bold == bold && cache.slot == size && cache.text == text) return cache;
  cache = SlotText{true, text, bold, size, false, {}};
  const QString all = QString::fromStdString(text);
  const QFont& font = slot != kTextName ? smallFont_ : bold ? nameBoldFont_ : nameFont_;
  const QFontMetrics metrics(font);
  const int lineHeight = metrics.height();
  const QRect bounds(QPoint(), size);
  auto addLine = [&](std::vector<QGlyphRun> runs, int width, int top) {
    NameLine out;
    out.runs = std::move(runs);
    out.at = QPoint((size.width() - width) / 2, top);
    const QRect box(out.at.x(), top, width, lineHeight);
    cache.overflows = cache.overflows || !bounds.contains(box);
    out.box = box.intersected(bounds);
    cache.lines.push_back(std::move(out));
  };

  if (slot != kTextName || scheme_.style == SelectorStyle::kClassic) {
    // One line, centred both ways; the text is taken as it is.
    auto [runs, width] = ShapeLine(all, font);
    addLine(std::move(runs), width, (size.height() - lineHeight) / 2);
    return cache;
  }

  // Word-wrapped and centred: whole lines that fit the slot; a word wider
  // than the slot and the last line when text remains end in an ellipsis.
  QTextLayout layout(all, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<QTextLine> lines;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(size.width());
    line.setPosition(QPointF(0, 0));
    lines.push_back(line);
  }
  layout.endLayout();
  const int fitting = std::max(
      1, std::min(static_cast<int>(lines.size()), size.height() / std::max(lineHeight, 1)));
  int y = std::max(0, (size.height() - fitting * lineHeight) / 2);
  for (int i = 0; i < fitting && i < static_cast<int>(lines.size()); ++i) {
    const QTextLine& line = lines[static_cast<size_t>(i)];
    const bool cut = i == fitting - 1 && fitting < static_cast<int>(lines.size());
    const int width = static_cast<int>(std::ceil(line.naturalTextWidth()));
    if (!cut && width <= size.width()) {
      const QList<QGlyphRun> runs = line.glyphRuns();
      addLine(std::vector<QGlyphRun>(runs.begin(), runs.end()), width, y);
    } else {
      // The rest of the text from this line on, cut short with an ellipsis.
      const QString part =
          metrics.elidedText(all.mid(line.textStart()).trimmed(), Qt::ElideRight, size.width());
      auto [runs, partWidth] = ShapeLine(part, font);
      addLine(std::move(runs), partWidth, y);
    }
    y += lineHeight;
  }
  return cache;
}

void KeyPanelView::DrawLines(QPainter& p, const SlotText& text, const QRect& slot) const {
  for (const NameLine& line : text.lines) {
    const QPointF at = slot.topLeft() + line.at;
    for (const QGlyphRun& run : line.runs) p.drawGlyphRun(at, run);
  }
}

void KeyPanelView::PaintName(QPainter& p, int index, const QRect& slot, const std::string& text,
                             const KeyPaint& paint, bool bmpStrip, uint32_t textColour) {
  if (text.empty()) return;
  const SlotText& lines = SlotLines(index, kTextName, slot.size(), text, paint.bold);
  const bool background = bmpStrip && paint.textBackground != 0;
  if (lines.overflows) p.setClipRect(slot);
  if (background) {
    for (const NameLine& line : lines.lines) {
      p.fillRect(line.box.translated(slot.topLeft()), ColourFromRef(paint.textBackground));
    }
  }
  p.setPen(ColourFromRef(textColour));
  DrawLines(p, lines, slot);
  if (lines.overflows) p.setClipping(false);
}

}  // namespace cp::ui
