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
#include <QImage>
#include <QStaticText>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "panel/logic/key_layout.h"
#include "panel/logic/key_paint.h"
#include "panel/logic/panel_key.h"
#include "panel/logic/scheme_tables.h"
#include "panel/logic/window_logic.h"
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
  const KeyRect& VolumeTrackRect() const { return volumeTrackRect_; }
  // Key numbers drawn by the last paint, in drawing order.
  const std::vector<int>& LastPaintedKeys() const { return lastPainted_; }

 protected:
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
  // A selector's name laid out once for its slot size and font, then drawn
  // from the cache on every paint.
  struct NameLine {
    QStaticText text;
    QPoint at;  // top left, relative to the slot
    QRect box;  // the text's box, relative to the slot
  };
  struct NameCache {
    bool valid = false;
    QString text;
    bool bold = false;
    QSize slot;
    std::vector<NameLine> lines;
  };
  const std::vector<NameLine>& NameLines(int index, const QSize& slot, const QString& text,
                                         bool bold);
  void PaintName(QPainter& p, int index, const QRect& slot, const QString& text,
                 const KeyPaint& paint, bool bmpStrip);
  int StripOf(int index);
  bool SelectorHittable(int index) const;
  // Press zone of selector `index` at (x, y): 0 on a one-zone key; else the
  // zone holding the point, zone 1 when none does.
  int ZoneAt(int index, int x, int y) const;
  SizingEdge EdgeAt(int x, int y) const;
  QRect SlotRect(const KeyRect& key, const KeyRect& slot, int scale) const;
  void RepaintKey(int keyNumber);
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
};

}  // namespace cp::ui
