// A Qt window as the settings store sees it when it saves and restores a
// window placement ("Main", "SplitScreen", "Login", "ClientSelectorAssignment").
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "config/window_placement.h"

namespace cp::ui {

class QtPlacement : public IPlacementWindow {
 public:
  explicit QtPlacement(QWidget& window) : window_(window) {}

  WindowRect NormalRect() const override {
    const QRect normal = window_.normalGeometry();
    return Rect(normal.isValid() && !normal.isEmpty() ? normal : window_.geometry());
  }
  WindowRect CurrentRect() const override { return Rect(window_.geometry()); }
  // The rectangles saved are the window's own area without its frame
  // (geometry), so that is what is placed: move() would place the frame
  // there and creep the window down and right by the frame at every restore.
  void Place(int32_t left, int32_t top, int32_t width, int32_t height, bool resize) override {
    const bool sized = resize && width > 0 && height > 0;
    window_.setGeometry(left, top, sized ? width : window_.width(),
                        sized ? height : window_.height());
  }
  ScreenSize VirtualScreen() const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    const QSize size = screen->virtualSize();
    return {size.width(), size.height()};
  }
  ScreenSize PrimaryScreen() const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    return {screen->size().width(), screen->size().height()};
  }

 private:
  static WindowRect Rect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  QWidget& window_;
};

}  // namespace cp::ui
