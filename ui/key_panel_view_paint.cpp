// The key panel view's painting: bars, selector area, keys and their texts.
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "runtime/log.h"
#include "ui/key_panel_view.h"
#include "ui/key_panel_view_detail.h"

namespace cp::ui {

using namespace control_key;
using namespace view_detail;

// --- Painting -----------------------------------------------------------------

void KeyPanelView::paintEvent(QPaintEvent* event) {
  // Rebuilt by each paint event, so it names just the keys drawn for that event's region: control
  // keys by their index, selector keys through SelectorKeyNumber.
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
  // The area comes before the keys because it fills its whole rectangle; painted later it would
  // cover the selector keys.
  PaintSelectorArea(p);

  if (controlsShown_) {
    for (int key = 0; key < kControlKeyCount; ++key) {
      const ControlKeyState& c = control_[static_cast<size_t>(key)];
      if (!c.Shown()) continue;
      // The volume key is drawn along its track, so the track's rectangle decides whether the
      // region touches it.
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
    // placed_ runs parallel to keys_: the same index gives a key's state and its place on the
    // page.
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

// Fills the bar with one colour, or widens its picture without distorting the ends. With a window
// 1000 wide, an image 800 wide and a split at 264, the left 264 columns stay, column 264 is spread
// over 201 pixels (264 to 464), and the last 535 columns start at 465 and end at the right edge.
void KeyPanelView::PaintBand(QPainter& p, const LoadedStrip& band, uint32_t colour, int top,
                             int splitX) {
  const int w = width();
  const int bandH = band.image.height();
  // A colour of 0 means none is set and the picture is used. The image gives the height in both
  // cases, so paintEvent checks first that it is loaded.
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
  // In a window narrower than the image this start moves left, and the right part covers the end
  // of the left one.
  p.drawImage(QPoint(w - rightW, top), band.image, QRect(splitX + 1, 0, rightW, bandH));
}

void KeyPanelView::PaintSelectorArea(QPainter& p) {
  const QRect area = ToQRect(area_);
  if (area.isEmpty()) return;
  const uint32_t colour = scheme_.colours.selectorArea;
  // A colour from the scheme wins over the background image. An image of a single colour is filled
  // as that colour, and with neither colour nor image the area is black.
  if (colour != 0 || !areaBackground_.Loaded() || areaFlat_) {
    const uint32_t fill = colour != 0 ? colour : areaFlat_.value_or(0);
    p.fillRect(area, ColourFromRef(fill));
    return;
  }
  // Scaled once per size of the area, not at every paint.
  if (areaScaled_.size() != area.size()) {
    // The scaled copy is matched by size alone, so a new background for an area of the same size
    // shows only once areaScaled_ has been reset.
    areaScaled_ = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    // Black lies under the image, so its transparent parts turn black and dropping the alpha
    // channel below loses nothing.
    areaScaled_.fill(Qt::black);
    QPainter scale(&areaScaled_);
    scale.setRenderHint(QPainter::SmoothPixmapTransform);
    scale.drawImage(QRect(QPoint(), area.size()), areaBackground_.image);
    // The painter has to let go of the image before it is replaced by its converted copy.
    scale.end();
    areaScaled_ = areaScaled_.convertToFormat(QImage::Format_RGB32);
  }
  p.drawImage(area.topLeft(), areaScaled_);
}

// Draws one of three kinds: the title as text, the volume key as a track with a thumb on it, any
// other key as one cell of its strip, with the column taken from the state and the row from the
// look.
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
  // A pressed key looks active just while the pointer is still on it; sliding off shows it
  // released.
  state.active = pressed_ == key && hovered_ == key;
  const int column = KeyStripColumn(state);
  if (key == kKeyVolume) {
    // The track has its own two columns, 1 for disabled and 0 otherwise; the column worked out
    // above applies to the thumb alone.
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
  // A strip with a single column has no pictures per state, so its one cell serves them all.
  const int col = strip.grid.columns == 1 ? 0 : column;
  p.drawImage(r, strip.image, strip.CellRect(col, ControlKeyLookRow(c.look)));
}

// `key` is already in pixels, while `slot` is unscaled and counted from the key's corner.
// KeyImageFor passes a key at 0,0 to get the slot inside the picture itself.
QRect KeyPanelView::SlotRect(const KeyRect& key, const KeyRect& slot, int scale) const {
  return QRect(key.left + ScaleLength(slot.left, scale), key.top + ScaleLength(slot.top, scale),
               ScaleLength(slot.Width(), scale), ScaleLength(slot.Height(), scale));
}

// The key's state picks a strip cell and its paint, KeyImageFor gives the composed picture for
// them, and the texts go on top in colours checked against that picture. Texts stay out of the
// cached picture, so keys with different names can share it.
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
  // A blink may replace strip and column, but `state` stays as it was, so the colours chosen
  // further down follow the key's steady state.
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
  // A strip that is not PNG is drawn without fill or background picture. Zeroing these two lets
  // such keys share one cached picture whatever their colours.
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
  // On these strips PaintName puts a box of this colour behind the name, so contrast is measured
  // against the box and not against the picture.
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
  // A disabled key shows its name and none of the smaller texts.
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

// Returns the cached picture for `id`, composing it on first use. The reference is good until a
// later call empties the cache, so finish with one picture before asking for the next.
KeyPanelView::KeyImage& KeyPanelView::KeyImageFor(const KeyImageId& id, const LoadedStrip& strip,
                                                  bool png) {
  if (auto found = keyImages_.find(id); found != keyImages_.end()) return found->second;
  if (keyImages_.size() >= kMaxKeyImages) keyImages_.clear();
  KeyImage out;
  // At least one pixel each way, because a painter cannot work on an empty image.
  const QRect whole(0, 0, std::max(id.width, 1), std::max(id.height, 1));
  QImage image(whole.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // Drawn from back to front: background picture, fill, then the strip's cell, whose transparent
    // parts let the others show. The fill leaves a one pixel rim, so a 60 by 40 key gets 58 by 38
    // filled.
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
  // An opaque picture loses its alpha channel here so that each later draw needs no blending.
  out.image = FullyOpaque(image) ? image.convertToFormat(QImage::Format_RGB32) : image;
  return keyImages_.emplace(id, std::move(out)).first->second;
}

uint32_t KeyPanelView::Legible(KeyImage& image, int slot, uint32_t text, double minimum) const {
  // Packs the question into one number: slot in the low 4 bits, ten times the contrast above it,
  // colour from bit 16. Colour 0xFF, contrast 4.5 and slot 2 give 0xFF02D2. Slots must stay below
  // 16, or they would run into the contrast.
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
  // Rounded up so that a box of this width is not narrower than the text: 41.2 becomes 42.
  return {std::vector<QGlyphRun>(runs.begin(), runs.end()),
          static_cast<int>(std::ceil(line.naturalTextWidth()))};
}

}  // namespace

// Shapes a slot's text once and keeps the glyphs until text, weight or slot size differ. Fonts and
// style are not compared, so a change of those needs the entry's `valid` cleared.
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
    // A line wider than the slot starts left of it: 80 in a slot of 60 gives x = -10. That marks
    // the text as overflowing, and its box is cut to 0 to 59.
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
    // The width decides where this line breaks, and the next createLine goes on from there, so it
    // has to be set inside the loop.
    line.setLineWidth(size.width());
    line.setPosition(QPointF(0, 0));
    lines.push_back(line);
  }
  layout.endLayout();
  // At least one line is shown, even in a slot lower than the font. With height 40, line height 15
  // and four lines, two fit, and the first starts at (40 - 30) / 2 = 5.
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
      // The shortened text is no longer what `layout` holds, so it is shaped anew to get its
      // glyphs and width.
      auto [runs, partWidth] = ShapeLine(part, font);
      addLine(std::move(runs), partWidth, y);
    }
    y += lineHeight;
  }
  return cache;
}

// Glyphs take the painter's current pen, so the caller sets the colour first.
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
  // Must agree with nameBackground in PaintSelectorKey, since `textColour` was chosen for the
  // backdrop assumed there.
  const bool background = bmpStrip && paint.textBackground != 0;
  if (lines.overflows) p.setClipRect(slot);
  if (background) {
    // All boxes are filled before any glyph is drawn; otherwise a line's box could cut off what
    // hangs down from the line above.
    for (const NameLine& line : lines.lines) {
      p.fillRect(line.box.translated(slot.topLeft()), ColourFromRef(paint.textBackground));
    }
  }
  p.setPen(ColourFromRef(textColour));
  DrawLines(p, lines, slot);
  // Turns clipping off instead of restoring an earlier clip, which suits callers that have set
  // none on this painter.
  if (lines.overflows) p.setClipping(false);
}

}  // namespace cp::ui
