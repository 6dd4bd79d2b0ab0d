// The window's first size, logged in to the demo system: the bottom bar is
// whole in both looks, every key it shows lies inside the window and no two
// of them overlap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/windowed_panel_fixture.h"

namespace cp::ui {
namespace {

using namespace control_key;

class FirstWindowSizeTest : public WindowedPanelTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstWindowSizeTest, HoldsEveryKeyOfTheBottomBar) {
  settings_.Store().SetSelectorStyle(GetParam());
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  KeyPanelView& view = window->View();
  // The test user has the party-line, assignment, arrangement, reveal and
  // selector volume reset keys: five keys beside the volume slider.
  ASSERT_TRUE(WaitUntil([&] { return view.ControlKeyShown(kKeyPartyLine); }, 5000));
  WaitUntil([] { return false; }, 200);  // the layout settles

  const int barTop = view.height() - view.BottomBarHeight();
  std::vector<int> keys;
  for (int key = 0; key < kControlKeyCount; ++key) {
    if (key == kKeyTitle || !view.ControlKeyShown(key)) continue;
    const KeyRect r = key == kKeyVolume ? view.VolumeTrackRect() : view.ControlKeyRect(key);
    if (r.Empty() || r.top < barTop) continue;
    keys.push_back(key);
    EXPECT_GE(r.left, 0) << "key " << key;
    EXPECT_LE(r.right, view.width())
        << "key " << key << " cut off at the window's width " << view.width();
  }
  EXPECT_GE(keys.size(), 8u) << "microphone, slider, logout and five feature keys";
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      const KeyRect a =
          keys[i] == kKeyVolume ? view.VolumeTrackRect() : view.ControlKeyRect(keys[i]);
      const KeyRect b =
          keys[j] == kKeyVolume ? view.VolumeTrackRect() : view.ControlKeyRect(keys[j]);
      const bool overlap =
          a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      EXPECT_FALSE(overlap) << "keys " << keys[i] << " and " << keys[j] << " overlap";
    }
  }
  EXPECT_GE(view.width(), view.BarWidthNeeded());
  EXPECT_EQ(window->width(), view.width());
}

INSTANTIATE_TEST_SUITE_P(Looks, FirstWindowSizeTest, ::testing::Values("Modern", "Classic"),
                         [](const ::testing::TestParamInfo<const char*>& look) {
                           return std::string(look.param);
                         });

}  // namespace
}  // namespace cp::ui
