// Saving and restoring the placement of a window.
#include <algorithm>
#include <string>

#include "config/settings_store.h"

namespace cp {
namespace {

std::string PositionName(std::string_view window, const char* edge) {
  return std::string(window) + "WindowPosition" + edge;
}

bool UsableSize(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX;
}

}  // namespace

void CSettingsStore::GetWindowPosition(std::string_view window, int32_t& left, int32_t& top,
                                       int32_t* right, int32_t* bottom) {
  left = static_cast<int32_t>(GetNumber(PositionName(window, "Left"), 0));
  top = static_cast<int32_t>(GetNumber(PositionName(window, "Top"), 0));
  if (right) *right = static_cast<int32_t>(GetNumber(PositionName(window, "Right"), 0));
  if (bottom) *bottom = static_cast<int32_t>(GetNumber(PositionName(window, "Bottom"), 0));
}

void CSettingsStore::SetWindowPosition(std::string_view window, int32_t left, int32_t top,
                                       int32_t right, int32_t bottom) {
  SetNumber(PositionName(window, "Left"), static_cast<uint32_t>(left));
  SetNumber(PositionName(window, "Top"), static_cast<uint32_t>(top));
  if (right != 0) SetNumber(PositionName(window, "Right"), static_cast<uint32_t>(right));
  if (bottom != 0) SetNumber(PositionName(window, "Bottom"), static_cast<uint32_t>(bottom));
}

void CSettingsStore::SaveWindowPlacement(IPlacementWindow& window, std::string_view name,
                                         bool resizable) {
  const WindowRect r = window.NormalRect();
  SetWindowPosition(name, r.left, r.top, resizable ? r.right : 0, resizable ? r.bottom : 0);
}

void CSettingsStore::RestoreWindowPlacement(IPlacementWindow& window, std::string_view name,
                                            bool resizable) {
  int32_t l = 0, t = 0, r = 0, b = 0;
  GetWindowPosition(name, l, t, &r, &b);
  if (l == 0 && t == 0) return;  // nothing saved: the window stays where it is

  // Sizes in 64 bits: stored words may be anything.
  int64_t left = l, top = t;
  int64_t width = int64_t{r} - l, height = int64_t{b} - t;
  // A resizable window whose saved size is unusable (never saved, or saved
  // inverted) keeps its current size instead of collapsing.
  bool resize = resizable && UsableSize(width, height);
  if (!resize) {
    const WindowRect cur = window.CurrentRect();
    width = int64_t{cur.right} - cur.left;
    height = int64_t{cur.bottom} - cur.top;
  }

  const ScreenSize virt = window.VirtualScreen();
  if (left >= virt.width || top >= virt.height) {
    // Saved on a screen that is no longer there: centre on the primary one.
    const ScreenSize primary = window.PrimaryScreen();
    left = primary.width / 2 - width / 2;
    top = primary.height / 2 - height / 2;
  }
  const auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  window.Place(clamp32(left), clamp32(top), clamp32(width), clamp32(height), resize);
}

}  // namespace cp
