/*
 * Loads a panel's images and fonts, places its keys, and turns mouse events into calls on input_.
 * SetUp() fills the strips whose cell sizes LayOut() needs, and LayOut() fills controlRects_,
 * volumeTrackRect_ and placed_, which hit testing, tooltips and repaints then read. A new scheme
 * or set of keys therefore needs a LayOut() before those rectangles fit it. Pointer handlers find
 * the key with HitTestAt(), keep it in pressed_ or hovered_, and repaint through RepaintKey(),
 * which also informs the announcer. Changes to the keys, the title or the layout end in
 * CheckBarWidth(), which asks for a wider window.
 */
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
#include "ui/key_panel_view_detail.h"

namespace cp::ui {

using namespace control_key;

using namespace view_detail;

// A look not listed here, including one added later, falls to row 0; a look drawn from the second
// row must be added to the list.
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
  // Without tracking, Qt sends move events only while a button is held, and hovering and the
  // sizing cursor would not work.
  setMouseTracking(true);
  // Qt no longer clears the widget before a paint, so painting has to cover every pixel of the
  // region it is asked for.
  setAttribute(Qt::WA_OpaquePaintEvent);
  InstallKeyPanelAccessibility();
}

// Reloads everything that depends on the style or a scale and drops what was derived from the old
// images. It ends in a repaint, not a layout, so the key rectangles stay as they were until
// LayOut() runs.
void KeyPanelView::SetUp(const KeyPanelScheme& scheme) {
  scheme_ = scheme;
  const int s = scheme.schemeScale;
  // An empty strip has a null image of height 0, so TopBarHeight() is 0 in full screen and the
  // selector area starts at the top edge.
  topBar_ = scheme.fullScreen ? LoadedStrip{} : images_.Load(TopBarStrip(), s, true);
  bottomBar_ = images_.Load(BottomBarStrip(), s, true);
  const bool classic = scheme.style == SelectorStyle::kClassic;
  // The server's images where it supplies them (the logo also in Classic).
  const auto& supplied = scheme.serverImages;
  areaBackground_ = classic ? LoadedStrip{}
                    : !supplied[kImageSelectorArea].empty()
                        ? PanelImages::LoadServerImage(supplied[kImageSelectorArea], s)
                        : images_.Load(SelectorAreaBackground(), s);
  // Scaled by selectorScale, like the key strips it lies behind, while the area background above
  // follows the scheme scale.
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
    // A key without an image gets an empty strip, which also replaces one left from an earlier
    // scheme.
    controlStrips_[static_cast<size_t>(key)] = strip ? images_.Load(*strip, s) : LoadedStrip{};
  }
  volumeTrack_ = images_.Load(VolumeTrackStrip(), s);

  const auto textSlots = SelectorTextSlots(scheme.style);
  const FontFace& name = textSlots[kTextName].font;
  nameFont_ = MakeFont(name.face, name.tenthsOfPoint, scheme.selectorScale, false);
  // A face without a bold variant of its own uses the normal face, with the bold flag passed to
  // MakeFont().
  nameBoldFont_ = MakeFont(name.boldFace != nullptr ? name.boldFace : name.face, name.tenthsOfPoint,
                           scheme.selectorScale, true);
  const FontFace& small = textSlots[kTextListenLegend].font;
  smallFont_ = MakeFont(small.face, small.tenthsOfPoint, scheme.selectorScale, false);
  // The legends are a few pixels high: drawn crisp, in the whole text colour,
  // rather than as faint grey edges.
  smallFont_.setStyleStrategy(QFont::NoAntialias);
  const FontFace& title = TitleTextSlot().font;
  titleFont_ = MakeFont(title.face, title.tenthsOfPoint, s, false);
  // The cached text was shaped with the old fonts and the key images composed from the old strips,
  // so both caches must go.
  for (NameCache& cache : nameCache_) cache = NameCache{};
  keyImages_.clear();
  // The title stands out from the bar's colour, or its image's.
  titleBarColour_ =
      scheme.colours.bottomBar != 0 ? scheme.colours.bottomBar : MeanColour(bottomBar_.image);
  // A key's transparent parts show the area: its colour, or its image.
  areaFlat_ = FlatColour(areaBackground_.image);
  areaScaled_ = QImage();
  // Colour 0 counts as not set: the image's flat or mean colour is used then, and 0 remains only
  // when there is no image either.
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
  // Must follow SetSelectorSource(), which clears ownKeys_; set earlier, the geometry would no
  // longer be written back to the keys.
  ownKeys_ = keys;
}

// Keeps a view of the keys, not a copy, so they must outlive their use here. Every per-key vector
// is resized to match keys_, because other methods check an index against one of them and then use
// it in another. All places are empty until the next LayOut().
void KeyPanelView::SetSelectorSource(std::span<const PanelKey> keys, SelectorLayoutSource source) {
  keys_ = keys;
  ownKeys_ = {};
  source_ = std::move(source);
  placed_.assign(keys.size(), SelectorKeyOutput{});
  nameCache_.assign(keys.size(), NameCache{});
  keyImages_.clear();
  lastStrip_.assign(keys.size(), 0);
  for (size_t i = 0; i < keys.size(); ++i) lastStrip_[i] = keys[i].keyMode;
  // The old key numbers could now mean different keys, so a press in progress is forgotten and its
  // release is ignored.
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
  // These flags are the last layout's decisions; taking the caller's values would undo them until
  // the next LayOut().
  control_[kKeyLogo].hiddenByOption = logo.hiddenByOption;
  control_[kKeyTitle].exists = title.exists;
  control_[kKeyTitle].hiddenByOption = title.hiddenByOption;
  update();
  // update() above bypasses RepaintKey(), so the announcer has to be told here.
  for (int key = 0; key < kControlKeyCount; ++key) announcer_.KeyChanged(*this, key);
}

void KeyPanelView::SetTitle(const QString& title) {
  title_ = title;
  RepaintKey(kKeyTitle);
  // The title's slot has a fixed size and needs no new layout, but a longer text can raise the
  // width the bar needs.
  CheckBarWidth();
}

// Does not inform input_, so a window can set the value without hearing it back; DragVolumeThumb()
// reports the user's changes.
void KeyPanelView::SetSliderPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == sliderPercent_) return;
  sliderPercent_ = percent;
  update(ToQRect(volumeTrackRect_));
}

void KeyPanelView::SetControlsShown(bool shown) {
  if (shown == controlsShown_) return;
  controlsShown_ = shown;
  // Checked after the flag is set, because CheckBarWidth() does nothing while the controls are
  // hidden.
  CheckBarWidth();
  update();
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
  // The title takes its size from its text slot instead of an image and is always offered to the
  // layout.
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
  // Written back so that Shown() gives the layout's decision for the logo and the title from here
  // on.
  control_[kKeyLogo].hiddenByOption = out.logoHiddenByOption;
  control_[kKeyTitle].exists = true;
  control_[kKeyTitle].hiddenByOption = false;
  LayOutMeters();
  CheckBarWidth();

  // The last value is the bottom edge, not a height: with a view 400 high and bars of 20 and 60,
  // the area runs from y 20 to y 340.
  area_ = KeyRect{0, topH, w, h - bottomH};
  std::vector<SelectorKeyInput> inputs(source_ ? 0 : keys_.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // StripOf() also updates the key's remembered strip; the clamp keeps an unexpected key mode
    // within selectorStrips_.
    const int strip = std::clamp(StripOf(static_cast<int>(i)), 0, kSelectorStripCount - 1);
    inputs[i] = LayoutInputOf(keys_[i], selectorStrips_[static_cast<size_t>(strip)].cell);
  }
  const SelectorArea area{area_, scheme_.colours.spacingHorizontal,
                          scheme_.colours.spacingVertical};
  if (source_) {
    const SelectorLayoutOutput& laid = source_(area, selectorStrips_[0].cell);
    for (size_t i = 0; i < placed_.size(); ++i) {
      // A source may return fewer keys than the view holds; the rest get an empty place and so are
      // neither hit nor repainted.
      placed_[i] = i < laid.keys.size() ? laid.keys[i] : SelectorKeyOutput{};
    }
    page_ = laid.page;
    hasNextPage_ = laid.hasNextPage;
  } else {
    // The page passed in is a request: laid.page replaces it below. A source gets neither the page
    // nor bringIntoView.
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
  // Comes last because the announcer compares the keys now on screen with those of the previous
  // layout.
  announcer_.LaidOut(*this);
}

// Meaningful for keys the view lays out itself; with a source, LayOut() overwrites the new page_
// with the source's page.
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
  // Before SetUp() there is no bottom bar image, hence no design width to measure against.
  if (designWidth <= 0) return 0;
  // The places at the design width: the keys on the left keep them at any
  // width, the ones on the right keep their distance from the right edge.
  ControlLayoutInput in;
  for (int key = 0; key < kControlKeyCount; ++key) {
    ControlKeyInput& k = in.keys[static_cast<size_t>(key)];
    const ControlKeyState& c = control_[static_cast<size_t>(key)];
    k.exists = c.exists;
    // The logo's flag depends on the last layout's width, so it is ignored to keep this result
    // independent of the current width.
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
  // Goes by the order of the key numbers: any key numbered between these two counts as a left-hand
  // key.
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
    // Measured back from the slot's right edge, by the text's width up to that of the slot: in a
    // slot of 200, a text needing 260 counts as 200 and one needing 80 as 80.
    rightStart = std::min(rightStart, at.rects[kKeyTitle].right - textWidth);
  }
  const int gap = ScaleLength(5, scheme_.schemeScale);
  // With a design width of 600, leftEnd 420, a gap of 5 and rightStart 380, the result is 420 + 5
  // + 220 = 645. With rightStart 500 the sum is 525, and the design width of 600 wins.
  return std::max(designWidth, leftEnd + gap + (designWidth - rightStart));
}

void KeyPanelView::CheckBarWidth() {
  if (!controlsShown_) return;
  const int needed = BarWidthNeeded();
  if (needed == announcedBarWidth_) return;
  // Stored before the signal: a slot that resizes the view comes back here through LayOut(), finds
  // the same need and stops. The signal thus follows changes of the need, not of the view's width.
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
    // An ignored help event goes on to the parent widget, which may have a tip of its own.
    event->ignore();
  } else {
    const int key = HitTestAt(help->pos().x(), help->pos().y());
    // A tip is non-empty only for a control key, so the key is a valid index here. Qt hides the
    // tip once the pointer leaves this rectangle, which must therefore be the one hit testing
    // uses.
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

// Changes lastStrip_ as well as returning it: the strip of a talk-and-listen key depends on its
// two parts and on the strip it had before, so the calls must follow the key's state changes. The
// index is not checked.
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
      // The logo and the title are passed over, so a press on them counts as the background.
      // Disabled keys stay in, which keeps their tooltips working.
      if (!c.Shown() || key == kKeyLogo || key == kKeyTitle) continue;
      KeyRect r = controlRects_[static_cast<size_t>(key)];
      // The whole track takes the pointer, not just the thumb, so a press beside the thumb can
      // move it.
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
  // Tested before the keys, so an edge wins over a key beneath it; pressed_ stays unset and the
  // release is ignored.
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
    // With a thumb 10 wide at x 40, a press at 43 gives an offset of 3 and leaves its left edge at
    // 40; a press at 80 gives 5 and moves the edge to 75.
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
  // Cleared before the repaint and the callbacks, so they already see the key as released.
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
  // Sent wherever the pointer is and even for a disabled key, so that each press passed on gets
  // its release; the click below has the stricter conditions.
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
  // Set before input_ is told, so a listener that answers with SetSliderPercent() and the same
  // value changes nothing.
  SetSliderPercent(percent);
  if (input_ != nullptr) input_->VolumeSliderMoved(percent);
}

void KeyPanelView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // A drag keeps the slider even when the pointer leaves the track, and hovering stands still
  // meanwhile.
  if (pressed_ == kKeyVolume) {
    DragVolumeThumb(pos.x());
    return;
  }
  if (pressed_ < 0) {
    // Left alone while a key is held, so the cursor does not change when a held pointer crosses an
    // edge.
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
  // Comes before the page check, so a change to a key on another page reaches the announcer too.
  announcer_.KeyChanged(*this, keyNumber);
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

// Wrong indices are skipped and repeated ones count again: with 10 keys and key 2 on the page, {2,
// 2, 99} leaves lastChangedCount_ at 2.
void KeyPanelView::KeysChanged(std::span<const int> selectorIndices) {
  lastChangedCount_ = 0;
  for (int index : selectorIndices) {
    if (index < 0 || static_cast<size_t>(index) >= keys_.size()) continue;
    // Called for its effect on lastStrip_, also for keys off the page, so that their strip is
    // right when they come into view.
    StripOf(index);
    if (placed_[static_cast<size_t>(index)].onPage) ++lastChangedCount_;
    RepaintKey(SelectorKeyNumber(index));
  }
}

int KeyPanelView::ZoneAt(int index, int x, int y) const {
  const PanelKey& k = keys_[static_cast<size_t>(index)];
  if (k.zones < 2) return 0;
  const auto& zones = placed_[static_cast<size_t>(index)].zones;
  // Where zones overlap, the lower number wins; the limit of 3 matches the highest zone number, 2.
  // A point in none of them, such as a gap or border, counts as zone 1.
  for (int z = 0; z < std::min(k.zones, 3); ++z) {
    if (zones[static_cast<size_t>(z)].Contains(x, y)) return z;
  }
  return 1;
}

void KeyPanelView::resizeEvent(QResizeEvent* /*event*/) {
  // Asks for the current page again; as the number of keys that fit may have changed, the layout
  // can settle on another one.
  LayOut();
}

}  // namespace cp::ui
