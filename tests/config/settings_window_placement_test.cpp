#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "tests/config/settings_store_fixture.h"

namespace cp {
namespace {

class FakeWindow : public IPlacementWindow {
 public:
  WindowRect normal{100, 100, 500, 400};
  WindowRect current{100, 100, 500, 400};
  ScreenSize virtualScreen{1920, 1080};
  ScreenSize primaryScreen{1920, 1080};
  bool placed = false;
  WindowRect placedAt;
  bool resized = false;

  WindowRect NormalRect() const override { return normal; }
  WindowRect CurrentRect() const override { return current; }
  void Place(int32_t left, int32_t top, int32_t width, int32_t height, bool resize) override {
    placed = true;
    resized = resize;
    placedAt = {left, top, left + width, top + height};
  }
  ScreenSize VirtualScreen() const override { return virtualScreen; }
  ScreenSize PrimaryScreen() const override { return primaryScreen; }
};

using test::SettingsStoreTest;

struct RestoreCase {
  const char* what;
  WindowRect saved;  // 0 fields are left out of the store
  bool resizable;
  bool placed;
  WindowRect expected;  // the window's rectangle after the placement
  bool resized;
};

TEST_F(SettingsStoreTest, RestoreWindowPlacementTable) {
  // Current window: 400 x 300 at (100, 100); screens 1920 x 1080.
  const RestoreCase cases[] = {
      {"nothing saved", {0, 0, 0, 0}, true, false, {}, false},
      {"saved 0,0 with a size", {0, 0, 800, 600}, true, false, {}, false},
      {"resizable on screen", {50, 60, 850, 660}, true, true, {50, 60, 850, 660}, true},
      {"fixed size on screen", {50, 60, 850, 660}, false, true, {50, 60, 450, 360}, false},
      {"left beyond the screen, resizable",
       {5000, 60, 5800, 660},
       true,
       true,
       {960 - 400, 540 - 300, 960 + 400, 540 + 300},
       true},
      {"top beyond the screen, fixed size",
       {50, 1080, 0, 0},
       false,
       true,
       {960 - 200, 540 - 150, 960 + 200, 540 + 150},
       false},
      {"resizable without a saved size keeps its size",
       {50, 60, 0, 0},
       true,
       true,
       {50, 60, 450, 360},
       false},
      {"inverted size keeps the current one",
       {500, 500, 100, 100},
       true,
       true,
       {500, 500, 900, 800},
       false},
      {"negative left stays", {-300, 20, 100, 320}, true, true, {-300, 20, 100, 320}, true},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = MakeStore();
    if (c.saved != WindowRect{}) {
      store->SetWindowPosition("Main", c.saved.left, c.saved.top, c.saved.right, c.saved.bottom);
    }
    FakeWindow window;
    store->RestoreWindowPlacement(window, "Main", c.resizable);
    EXPECT_EQ(window.placed, c.placed);
    if (c.placed) {
      EXPECT_EQ(window.placedAt, c.expected);
      EXPECT_EQ(window.resized, c.resized);
    }
    std::filesystem::remove_all(MachineRoot());
  }
}

TEST_F(SettingsStoreTest, RecentringUsesThePrimaryScreenAndTheVirtualScreenDecides) {
  auto store = MakeStore();
  store->SetWindowPosition("SplitScreen", 2500, 0, 3300, 600);
  FakeWindow window;
  window.virtualScreen = {3840, 1080};  // a second screen to the right: stays there
  store->RestoreWindowPlacement(window, "SplitScreen", true);
  EXPECT_EQ(window.placedAt, (WindowRect{2500, 0, 3300, 600}));
  window.virtualScreen = {1920, 1080};
  window.primaryScreen = {1280, 800};
  store->RestoreWindowPlacement(window, "SplitScreen", true);
  EXPECT_EQ(window.placedAt, (WindowRect{240, 100, 1040, 700}));
}

TEST_F(SettingsStoreTest, SaveWindowPlacementWritesTheNormalRectangle) {
  auto store = MakeStore();
  FakeWindow window;
  window.normal = {10, 20, 810, 620};
  window.current = {0, 0, 1920, 1080};  // maximised now: the normal rectangle counts
  store->SaveWindowPlacement(window, "Main", true);
  store->SaveWindowPlacement(window, "Login", false);
  int32_t l, t, r = -1, b = -1;
  store->GetWindowPosition("Main", l, t, &r, &b);
  EXPECT_EQ((WindowRect{l, t, r, b}), (WindowRect{10, 20, 810, 620}));
  store->GetWindowPosition("Login", l, t, &r, &b);
  EXPECT_EQ((WindowRect{l, t, r, b}), (WindowRect{10, 20, 0, 0}));
}

}  // namespace
}  // namespace cp
