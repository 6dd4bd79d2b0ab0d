// What the settings store needs of a window to save and restore its placement.
#pragma once

#include <cstdint>

namespace cp {

struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const WindowRect&) const = default;
};

struct ScreenSize {
  int32_t width = 0;
  int32_t height = 0;
};

class IPlacementWindow {
 public:
  virtual ~IPlacementWindow() = default;
  // The rectangle the window has when neither minimised nor maximised.
  virtual WindowRect NormalRect() const = 0;
  // The rectangle the window has now.
  virtual WindowRect CurrentRect() const = 0;
  // Moves the window to (left, top) and, when `resize`, sizes it to width by
  // height; its stacking order stays as it is.
  virtual void Place(int32_t left, int32_t top, int32_t width, int32_t height, bool resize) = 0;
  // Size of the area covered by all screens, and of the primary screen.
  virtual ScreenSize VirtualScreen() const = 0;
  virtual ScreenSize PrimaryScreen() const = 0;
};

}  // namespace cp
