// KeyPanelView: the self-drawn key surface of a panel window. It paints the
// top bar, the selector area and the bottom bar, the control keys and the
// selector keys it is given (it does not own them), lays them out in rows
// and pages, and turns pointer input into key presses and releases on a
// small interface. Every colour and cell decision is the panel logic's
// (key_paint, key_layout, scheme_tables); this class only draws.
//
// How a window drives it:
//  - SetUp() once with the scheme; the images are loaded and scaled then.
//  - SetSelectorKeys() with the selector keys (index = selector index) the
//    view lays out and pages by itself, or SetSelectorSource() with keys
//    owned elsewhere and the place that lays them out (the panel core, which
//    keeps the page); SetControlKeys() with the window logic's control key
//    states, then LayOut(). LayOut() again after the keys or the window size
//    change.
//  - KeysChanged() with the selector indices whose state changed, and with
//    the ones a blink tick returned: only those keys are repainted.
//  - With SetMetersEnabled(true), two level meters (microphone above,
//    received audio below) sit under the master volume slider, shown while
//    the slider is; SetMeterLevels() repaints only a meter whose lit length
//    changed.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "panel/logic/key_layout.h"
#include "panel/logic/key_paint.h"
#include "panel/logic/panel_key.h"
#include "panel/logic/scheme_tables.h"
#include "panel/logic/window_logic.h"
#include "ui/key_panel_accessible.h"
#include "ui/panel_images.h"

namespace cp::ui {

// Where the view's pointer input goes; the window (or the core behind it)
// implements it.
class IKeyPanelInput {
 public:
  virtual ~IKeyPanelInput() = default;
  // Pointer down on selector key `selectorIndex` in `zone` (0-2) at (x, y).
  virtual void SelectorPressed(int selectorIndex, int zone, int x, int y) = 0;
  // Pointer up after a press on that key; `inside` when it is still over it.
  virtual void SelectorReleased(int selectorIndex, bool inside) = 0;
  // Pointer down and up again on control key `key` (not the volume slider).
  virtual void ControlKeyClicked(int key) = 0;
  // Pointer down on control key `key`, and its release wherever it happens
  // (before the click, when inside), for keys that act while held.
  virtual void ControlKeyPressed(int /*key*/) {}
  virtual void ControlKeyReleased(int /*key*/) {}
  // The volume slider's thumb was dragged to `percent` (0-100).
  virtual void VolumeSliderMoved(int percent) = 0;
  // Left button down on the background (no key): the window may be moved.
  virtual void BackgroundPressed(int /*x*/, int /*y*/) {}
  // Left button down on a sizing edge (-1 left, 1 right).
  virtual void SizingEdgePressed(int /*side*/) {}
  // Right button down on key `key` (-1: background) at the global point.
  virtual void RightClicked(int /*key*/, int /*globalX*/, int /*globalY*/) {}
  // The pointer moved onto key `key` (-1: background).
  virtual void PointerOver(int /*key*/) {}
};

struct KeyPanelScheme {
  int schemeScale = 100;
  int selectorScale = 100;
  SelectorStyle style = SelectorStyle::kModern;
  SchemeColours colours = StyleDefaultColours(SelectorStyle::kModern);
  bool fullScreen = false;  // no top bar
  // Images the server supplies, by slot (selector area, key background,
  // logo): a file of the data folder made for 200 %, or empty for the
  // built-in image.
  std::array<std::string, 3> serverImages;
};

// The row of a control key's image for one of its looks.
int ControlKeyLookRow(int look);

class KeyPanelView : public QWidget {
  Q_OBJECT

 public:
  explicit KeyPanelView(const PanelImages& images, QWidget* parent = nullptr);

  // Loads every strip and font for the scheme (scaled once here).
  void SetUp(const KeyPanelScheme& scheme);
  const KeyPanelScheme& Scheme() const { return scheme_; }

  // Keys the view lays out itself (their geometry is written back to them).
  void SetSelectorKeys(std::span<PanelKey> keys);
  // Lays out the selector keys for the selector area and the key cell it is
  // given; the page it returns is the page shown.
  using SelectorLayoutSource =
      std::function<const SelectorLayoutOutput&(const SelectorArea& area, PixelSize cell)>;
  // Keys owned elsewhere, laid out by `source`.
  void SetSelectorSource(std::span<const PanelKey> keys, SelectorLayoutSource source);
  void SetControlKeys(const std::array<ControlKeyState, kControlKeyCount>& keys);
  void SetTitle(const QString& title);
  void SetSliderPercent(int percent);
  void SetControlsShown(bool shown);
  void SetInput(IKeyPanelInput* input) { input_ = input; }
  // Level meters: off until enabled; the levels are the lit part of each
  // meter, 0 (nothing) to 1 (full scale).
  void SetMetersEnabled(bool enabled);
  void SetMeterLevels(double microphone, double received);
  // The meters are drawn (enabled, the control keys and the slider shown).
  bool MetersShown() const;
  // Meter 0 (microphone) or 1 (received) as laid out; empty when none fits.
  QRect MeterRect(int meter) const;

  // Lays out the bars, the control keys and the current page of selectors;
  // with `bringIntoView` (a selector index) the page that holds that key.
  void LayOut(std::optional<int> bringIntoView = std::nullopt);
  // Paging of keys the view lays out itself.
  void NextPage();
  void PreviousPage();
  int Page() const { return page_; }
  bool HasNextPage() const { return hasNextPage_; }
  bool NotFirstPage() const { return page_ > 0; }
  // Where selector key `index` was placed by the last layout (empty when it
  // is not on the page).
  KeyRect SelectorRect(int index) const;
  bool SelectorOnPage(int index) const;
  // The selector area of the last layout.
  const KeyRect& SelectorAreaRect() const { return area_; }

  // Key number under (x, y), or -1.
  int HitTestAt(int x, int y) const;
  // The tooltip of the control key under (x, y); empty for none.
  QString ToolTipAt(int x, int y) const;
  // The narrowest width that holds every shown key of the bottom bar without
  // overlap (the keys that keep their design place on the left, the logout
  // key and the title's text on the right), at least the design width.
  // barWidthGrew() tells when a change of the keys or the title makes it
  // wider than the view.
  int BarWidthNeeded() const;
  // Repaints the given selector keys (state or blink phase changed).
  void KeysChanged(std::span<const int> selectorIndices);
  // Window region while compact (caption and control keys hidden).
  QRect CompactRegion() const;
  // Key number under the pointer (-1 for none).
  int HoveredKey() const { return hovered_; }
  // A blink tick repaints only the keys it names; the keys repainted by the
  // last KeysChanged() (for measuring).
  int LastChangedCount() const { return lastChangedCount_; }

  int TopBarHeight() const { return topBar_.image.height(); }
  int BottomBarHeight() const { return bottomBar_.image.height(); }
  int DesignWidth() const { return bottomBar_.image.width(); }
  PixelSize SelectorCellSize() const { return selectorStrips_[0].cell; }
  const KeyRect& ControlKeyRect(int key) const { return controlRects_[static_cast<size_t>(key)]; }
  // Control key `key` is drawn (it exists and is not hidden; the logo and
  // the title as the layout decided).
  bool ControlKeyShown(int key) const {
    return key >= 0 && key < kControlKeyCount && control_[static_cast<size_t>(key)].Shown();
  }
  const KeyRect& VolumeTrackRect() const { return volumeTrackRect_; }
  // Key numbers drawn by the last paint, in drawing order.
  const std::vector<int>& LastPaintedKeys() const { return lastPainted_; }

  // --- for assistive technologies (ui/key_panel_accessible.cpp) ---
  std::span<const PanelKey> SelectorKeys() const { return keys_; }
  const ControlKeyState& ControlKey(int key) const { return control_[static_cast<size_t>(key)]; }
  const QString& Title() const { return title_; }
  int PressedKey() const { return pressed_; }
  // Presses and releases key `key` as a click in its middle does; false
  // (nothing done) when it is not shown, disabled or the volume slider.
  bool ClickKey(int key);

 signals:
  // The bottom bar now needs `width` pixels, more than the view has.
  void barWidthGrew(int width);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void PaintBand(QPainter& p, const LoadedStrip& band, uint32_t colour, int top, int splitX);
  void PaintSelectorArea(QPainter& p);
  void PaintControlKey(QPainter& p, int key);
  void PaintSelectorKey(QPainter& p, int index);
  // A selector's texts laid out (shaped) once for their slot size and font,
  // then drawn from the cache on every paint.
  struct NameLine {
    std::vector<QGlyphRun> runs;  // glyph positions relative to `at`
    QPoint at;                    // top left, relative to the slot
    QRect box;                    // the text's box, relative to the slot
  };
  struct SlotText {
    bool valid = false;
    std::string text;
    bool bold = false;
    QSize slot;
    bool overflows = false;  // wider or higher than the slot: drawn clipped
    std::vector<NameLine> lines;
  };
  using NameCache = std::array<SlotText, 4>;
  const SlotText& SlotLines(int index, int slot, const QSize& size, const std::string& text,
                            bool bold);
  void PaintName(QPainter& p, int index, const QRect& slot, const std::string& text,
                 const KeyPaint& paint, bool bmpStrip, uint32_t textColour);
  void DrawLines(QPainter& p, const SlotText& text, const QRect& slot) const;

  // A selector key's unchanging picture (the key background image, the fill
  // and the strip's cell, composed once per strip cell, size and colour)
  // and the colours behind each of its text slots, against which the text
  // colour is checked.
  struct KeyImageId {
    int strip = 0;
    int column = 0;
    int row = 0;
    uint32_t fill = 0;
    bool blendBackground = false;
    int width = 0;
    int height = 0;
    bool operator==(const KeyImageId&) const = default;
  };
  struct KeyImageIdHash {
    size_t operator()(const KeyImageId& id) const;
  };
  struct KeyImage {
    QImage image;  // opaque (RGB32) when nothing of it is transparent
    std::array<std::vector<uint32_t>, 4> slotBackgrounds;
    // Text colours already checked: (colour, minimum x 10) -> colour drawn.
    std::vector<std::pair<uint64_t, uint32_t>> legible;
  };
  KeyImage& KeyImageFor(const KeyImageId& id, const LoadedStrip& strip, bool png);
  uint32_t Legible(KeyImage& image, int slot, uint32_t text, double minimum) const;
  int StripOf(int index);
  bool SelectorHittable(int index) const;
  // Press zone of selector `index` at (x, y): 0 on a one-zone key; else the
  // zone holding the point, zone 1 when none does.
  int ZoneAt(int index, int x, int y) const;
  SizingEdge EdgeAt(int x, int y) const;
  QRect SlotRect(const KeyRect& key, const KeyRect& slot, int scale) const;
  void RepaintKey(int keyNumber);
  void CheckBarWidth();
  void DragVolumeThumb(int x);
  void LayOutMeters();
  void PaintMeter(QPainter& p, int meter);

  const PanelImages& images_;
  KeyPanelScheme scheme_;
  IKeyPanelInput* input_ = nullptr;

  LoadedStrip topBar_;
  LoadedStrip bottomBar_;
  LoadedStrip areaBackground_;
  LoadedStrip keyBackground_;
  std::array<LoadedStrip, kSelectorStripCount> selectorStrips_;
  std::array<LoadedStrip, kControlKeyCount> controlStrips_;
  LoadedStrip volumeTrack_;
  QFont nameFont_;
  QFont nameBoldFont_;
  QFont smallFont_;
  QFont titleFont_;

  std::span<const PanelKey> keys_;
  std::span<PanelKey> ownKeys_;  // set when the view lays the keys out itself
  SelectorLayoutSource source_;
  std::vector<SelectorKeyOutput> placed_;
  std::vector<NameCache> nameCache_;
  std::unordered_map<KeyImageId, KeyImage, KeyImageIdHash> keyImages_;
  uint32_t areaColour_ = 0;      // what shows through a key's transparent parts
  uint32_t titleBarColour_ = 0;  // behind the title
  int announcedBarWidth_ = 0;    // the bar width last checked
  // The selector area's background image at the size of the area, scaled
  // once per size; none when the image is one colour (areaFlat_).
  QImage areaScaled_;
  std::optional<uint32_t> areaFlat_;
  std::vector<int> lastStrip_;
  std::array<ControlKeyState, kControlKeyCount> control_{};
  std::array<KeyRect, kControlKeyCount> controlRects_{};
  KeyRect volumeTrackRect_;
  QString title_;
  int sliderPercent_ = 0;
  bool controlsShown_ = true;
  bool metersEnabled_ = false;
  std::array<QRect, 2> meterRects_{};
  std::array<double, 2> meterLevels_{};
  std::array<int, 2> meterLit_{};  // lit pixels as last painted

  int page_ = 0;
  bool hasNextPage_ = false;
  KeyRect area_;

  int hovered_ = -1;
  int pressed_ = -1;
  int thumbGrab_ = 0;  // pointer x less the thumb's left edge while dragging
  std::vector<int> lastPainted_;
  int lastChangedCount_ = 0;
  KeyPanelAnnouncer announcer_;
};

}  // namespace cp::ui
