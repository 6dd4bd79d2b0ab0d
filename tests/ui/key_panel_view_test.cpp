// The key panel drawn offscreen: cells chosen by state and style reach the
// screen, only the current page is painted, clicks reach the press
// interface with the right selector and zone, and a blink tick repaints
// only the keys whose phase changed.

#include "ui/key_panel_view.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "tests/ui/qt_app.h"

namespace cp::ui {
namespace {

struct PressEvent {
  std::string what;
  int index;
  int zoneOrInside;
  bool operator==(const PressEvent&) const = default;
};

class RecordingInput : public IKeyPanelInput {
 public:
  void SelectorPressed(int i, int zone, int, int) override { events.push_back({"press", i, zone}); }
  void SelectorReleased(int i, bool inside) override {
    events.push_back({"release", i, inside ? 1 : 0});
  }
  void ControlKeyClicked(int key) override { events.push_back({"control", key, 0}); }
  void VolumeSliderMoved(int percent) override { events.push_back({"volume", percent, 0}); }
  std::vector<PressEvent> events;
};

// Selector keys of the small panel.
enum : int {
  kLatchedTalk = 0,
  kListenIndicated = 1,
  kTalkListen = 2,
  kDisabledTalk = 3,
  kBlinkingTalk = 4,
  kSteadyListen = 5,
  kPageBreak = 6,
  kNextPageKey = 7,
  kKeys = 8,
};

class KeyPanelViewTest : public ::testing::TestWithParam<SelectorStyle> {
 protected:
  KeyPanelViewTest() : images_((test::QtApp(), FindImagesFolder())) {
    for (int i = 0; i < kKeys; ++i) keys_.emplace_back(clock_);
  }

  void SetUp() override {
    ASSERT_TRUE(images_.Ok()) << "no images found";
    auto key = [&](int i, KeyMode mode, const char* name) -> PanelKey& {
      PanelKey& k = keys_[static_cast<size_t>(i)];
      k.exists = true;
      k.keyMode = mode;
      k.zones = mode == kKeyModeTalkListen ? 2 : 1;
      k.texts[kTextName] = name;
      return k;
    };
    key(kLatchedTalk, kKeyModeTalk, "Studio A").latchedA = true;
    key(kListenIndicated, kKeyModeListen, "Control Room").indication = true;
    PanelKey& both = key(kTalkListen, kKeyModeTalkListen, "Camera 1 Operator");
    both.latchedA = true;  // listen only
    both.texts[kTextListenLegend] = "L";
    both.texts[kTextTalkLegend] = "T";
    key(kDisabledTalk, kKeyModeTalk, "Offline").disabled = true;
    key(kBlinkingTalk, kKeyModeTalk, "Calling").blink.Start(100, 100);
    key(kSteadyListen, kKeyModeListen, "Program");
    keys_[kPageBreak].exists = true;
    keys_[kPageBreak].emptyPosition = EmptyPosition::kPageBreak;
    key(kNextPageKey, kKeyModeTalk, "Page Two");

    std::array<ControlKeyState, kControlKeyCount> control{};
    for (int k : {control_key::kKeyMinimise, control_key::kKeyClose, control_key::kKeyMicrophone,
                  control_key::kKeyVolume, control_key::kKeyLogout, control_key::kKeyLogo}) {
      control[static_cast<size_t>(k)] = ControlKeyState{true, false, false, 0, 0};
    }

    KeyPanelScheme scheme;
    scheme.style = GetParam();
    scheme.colours = StyleDefaultColours(scheme.style);
    view_ = std::make_unique<KeyPanelView>(images_);
    view_->SetUp(scheme);
    view_->SetControlKeys(control);
    view_->SetSelectorKeys(keys_);
    view_->SetTitle(QStringLiteral("Operator 1"));
    view_->SetSliderPercent(75);
    view_->SetInput(&input_);
    const PixelSize cell = view_->SelectorCellSize();
    ASSERT_GT(cell.width, 0);
    // Three columns and two rows of keys.
    view_->resize(std::max(view_->DesignWidth(), 3 * cell.width + 2 * 5 + 4),
                  view_->TopBarHeight() + view_->BottomBarHeight() + 2 * cell.height + 5 + 4);
    view_->LayOut();
  }

  const PanelKey& Key(int i) const { return keys_[static_cast<size_t>(i)]; }
  QPoint Centre(int i) const {
    const KeyRect& r = Key(i).rect;
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  // The strip a key of `mode` is drawn from in this style, as loaded.
  LoadedStrip Strip(int stripIndex) const {
    return images_.Load(SelectorStrips(GetParam(), 100)[static_cast<size_t>(stripIndex)], 100);
  }

  // A point of the key's cell outside every text slot where columns `a`
  // and `b` are both opaque and differ, so the drawn pixel tells them apart.
  static std::optional<QPoint> TellingPoint(const LoadedStrip& s, int a, int b) {
    const QRect ca = s.CellRect(a, 0);
    const QRect cb = s.CellRect(b, 0);
    for (int y = 2; y < ca.height() - 2; ++y) {
      for (int x = 2; x < ca.width() - 2; ++x) {
        if (x >= 5 && x < 95 && y >= 2) continue;  // the text slots
        const QRgb pa = s.image.pixel(ca.x() + x, ca.y() + y);
        const QRgb pb = s.image.pixel(cb.x() + x, cb.y() + y);
        if (qAlpha(pa) == 255 && qAlpha(pb) == 255 && pa != pb) return QPoint(x, y);
      }
    }
    return std::nullopt;
  }

  // The drawn pixel of key `i` at cell point `at` equals column `column`
  // of `stripIndex` and not column `other`.
  void ExpectColumn(const QImage& shot, int i, int stripIndex, int column, int other) {
    const LoadedStrip s = Strip(stripIndex);
    const std::optional<QPoint> at = TellingPoint(s, column, other);
    ASSERT_TRUE(at) << "columns " << column << " and " << other << " look alike";
    const QRgb drawn = shot.pixel(Key(i).rect.left + at->x(), Key(i).rect.top + at->y());
    const QRgb want = s.image.pixel(s.CellRect(column, 0).topLeft() + *at);
    EXPECT_EQ(QColor(drawn).rgb(), QColor(want).rgb())
        << "key " << i << " at " << at->x() << "," << at->y();
  }

  QImage Shot() { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  ManualClock clock_;
  PanelImages images_;
  std::vector<PanelKey> keys_;
  RecordingInput input_;
  std::unique_ptr<KeyPanelView> view_;
};

TEST_P(KeyPanelViewTest, KeysShowTheCellOfTheirStateAndOnlyThisPageIsPainted) {
  const QImage shot = Shot();
  EXPECT_TRUE(Key(kLatchedTalk).onPage);
  EXPECT_FALSE(Key(kNextPageKey).onPage);
  EXPECT_TRUE(view_->HasNextPage());

  ExpectColumn(shot, kLatchedTalk, 0, kColumnActive, kColumnNormal);
  ExpectColumn(shot, kSteadyListen, 1, kColumnNormal, kColumnActive);
  // Indication lights the hot column; talk-and-listen with only listen on
  // uses its own strip.
  ExpectColumn(shot, kListenIndicated, 1, kColumnNormalHot, kColumnNormal);
  ExpectColumn(shot, kTalkListen, 3, kColumnActive, kColumnNormal);
  ExpectColumn(shot, kDisabledTalk, 0, kColumnDisabled, kColumnNormal);

  const std::vector<int>& painted = view_->LastPaintedKeys();
  auto paintedKey = [&](int i) {
    return std::count(painted.begin(), painted.end(), SelectorKeyNumber(i)) == 1;
  };
  EXPECT_TRUE(paintedKey(kLatchedTalk));
  EXPECT_FALSE(paintedKey(kNextPageKey));
  EXPECT_FALSE(paintedKey(kPageBreak));
  EXPECT_TRUE(std::count(painted.begin(), painted.end(), control_key::kKeyClose) == 1);

  // The next page starts with the key after the break, at the area's corner.
  const KeyRect firstPlace = Key(kLatchedTalk).rect;
  view_->NextPage();
  const QImage second = Shot();
  EXPECT_EQ(view_->Page(), 1);
  EXPECT_TRUE(Key(kNextPageKey).onPage);
  EXPECT_FALSE(Key(kLatchedTalk).onPage);
  EXPECT_EQ(Key(kNextPageKey).rect, firstPlace);
  ExpectColumn(second, kNextPageKey, 0, kColumnNormal, kColumnActive);
  EXPECT_TRUE(paintedKey(kNextPageKey));
  EXPECT_FALSE(paintedKey(kLatchedTalk));
}

TEST_P(KeyPanelViewTest, ClicksReachThePressInterfaceWithSelectorAndZone) {
  const KeyRect r = Key(kTalkListen).rect;
  struct Case {
    int index;
    QPoint at;
    int zone;
  };
  const Case cases[] = {
      {kLatchedTalk, Centre(kLatchedTalk), 0},
      {kTalkListen, QPoint(r.left + r.Width() / 4, r.top + r.Height() / 2), 0},
      {kTalkListen, QPoint(r.right - r.Width() / 4, r.top + r.Height() / 2), 1},
  };
  for (const Case& c : cases) {
    input_.events.clear();
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, c.at);
    const std::vector<PressEvent> want{{"press", c.index, c.zone}, {"release", c.index, 1}};
    EXPECT_EQ(input_.events, want) << "key " << c.index << " zone " << c.zone;
  }

  // A release outside the key says so; the area below the keys hits nothing.
  input_.events.clear();
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, Centre(kSteadyListen));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(1, 1));
  const std::vector<PressEvent> outside{{"press", kSteadyListen, 0}, {"release", kSteadyListen, 0}};
  EXPECT_EQ(input_.events, outside);
  input_.events.clear();
  QTest::mouseClick(
      view_.get(), Qt::LeftButton, {},
      QPoint(Centre(kLatchedTalk).x(), view_->height() - view_->BottomBarHeight() - 1));
  EXPECT_TRUE(input_.events.empty());

  // Control keys report a click.
  const KeyRect close = view_->ControlKeyRect(control_key::kKeyClose);
  ASSERT_FALSE(close.Empty());
  QTest::mouseClick(view_.get(), Qt::LeftButton, {},
                    QPoint((close.left + close.right) / 2, (close.top + close.bottom) / 2));
  const std::vector<PressEvent> closeClick{{"control", control_key::kKeyClose, 0}};
  EXPECT_EQ(input_.events, closeClick);

  // The volume thumb follows the pointer to both ends and reports percents;
  // a press on it that does not move it reports nothing.
  const KeyRect track = view_->VolumeTrackRect();
  const int thumbWidth = view_->ControlKeyRect(control_key::kKeyVolume).Width();
  ASSERT_GT(track.Width(), thumbWidth);
  input_.events.clear();
  const int thumbX = VolumeThumbLeft(track, thumbWidth, 75) + thumbWidth / 2;
  const int y = track.top + track.Height() / 2;
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(thumbX, y));
  EXPECT_TRUE(input_.events.empty());
  QTest::mouseMove(view_.get(), QPoint(thumbX + 1000, y));
  QTest::mouseMove(view_.get(), QPoint(thumbX - 1000, y));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(thumbX - 1000, y));
  const std::vector<PressEvent> slid{{"volume", 100, 0}, {"volume", 0, 0}};
  EXPECT_EQ(input_.events, slid);
}

TEST_P(KeyPanelViewTest, BlinkTickRepaintsOnlyKeysWhosePhaseChanged) {
  // A second blinking key at another rate.
  keys_[kSteadyListen].blink.Start(150, 150);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  QTest::qWait(20);

  std::vector<std::vector<int>> paintedPerTick;
  for (int tick = 0; tick < 4; ++tick) {
    std::vector<int> changed;
    for (int i = 0; i < kKeys; ++i) {
      if (keys_[static_cast<size_t>(i)].blink.Advance(50)) changed.push_back(i);
    }
    view_->KeysChanged(changed);
    QTest::qWait(20);
    std::vector<int> painted;
    for (int key : view_->LastPaintedKeys()) {
      if (IsSelectorKey(key)) painted.push_back(SelectorIndexOfKey(key));
    }
    std::sort(painted.begin(), painted.end());
    if (changed.empty()) painted.clear();  // nothing was asked; the last paint is old
    EXPECT_EQ(painted, changed) << "tick " << tick;
    paintedPerTick.push_back(changed);
  }
  // Tick 1 lights both; tick 2 (100 ms) darkens the fast one only; tick 3
  // (150 ms) darkens the slow one only; tick 4 (200 ms) lights the fast one.
  const std::vector<std::vector<int>> want{
      {kBlinkingTalk, kSteadyListen}, {kBlinkingTalk}, {kSteadyListen}, {kBlinkingTalk}};
  EXPECT_EQ(paintedPerTick, want);

  // Lit draws the active column whatever the latch state.
  keys_[kBlinkingTalk].blink.lit = true;
  ExpectColumn(Shot(), kBlinkingTalk, 0, kColumnActive, kColumnNormal);
}

TEST_P(KeyPanelViewTest, NamesStayInsideTheirSlotAndWrapOnlyInModern) {
  keys_[kSteadyListen].texts[kTextGain] = "+3 dB";
  const KeyRect r = Key(kLatchedTalk).rect;
  keys_[kLatchedTalk].texts[kTextName].clear();
  const QImage without = Shot();
  keys_[kLatchedTalk].texts[kTextName] = "A very long selector name that cannot fit";
  const QImage with = Shot();
  if (const QByteArray dir = qgetenv("CP_UI_SCREENSHOT_DIR"); !dir.isEmpty()) {
    const char* name = GetParam() == SelectorStyle::kClassic ? "/classic.png" : "/modern.png";
    with.scaled(with.size() * 2).save(QString::fromLocal8Bit(dir) + QString::fromLatin1(name));
  }

  const KeyRect slotDesign = SelectorTextSlots(GetParam())[kTextName].rect;
  const QRect slot(r.left + slotDesign.left, r.top + slotDesign.top, slotDesign.Width(),
                   slotDesign.Height());
  int firstRow = -1;
  int lastRow = -1;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      ASSERT_TRUE(slot.contains(x, y)) << "name drawn outside its slot at " << x << "," << y;
      if (firstRow < 0) firstRow = y;
      lastRow = y;
    }
  }
  ASSERT_GE(firstRow, 0) << "no name drawn";
  QFont nameFont(QStringLiteral("Liberation Sans"));
  nameFont.setPixelSize(13);  // 10 points at 96 dots per inch
  const int lineHeight = QFontMetrics(nameFont).height();
  if (GetParam() == SelectorStyle::kClassic) {
    EXPECT_LE(lastRow - firstRow, lineHeight);
  } else {
    EXPECT_GT(lastRow - firstRow, lineHeight);  // two lines, the last one cut short
  }
}

TEST_P(KeyPanelViewTest, ControlKeysShowTheirTooltipsAndTheMaximiseKeyFollowsItsLook) {
  auto centre = [&](int key) {
    const KeyRect r =
        key == control_key::kKeyVolume ? view_->VolumeTrackRect() : view_->ControlKeyRect(key);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  struct Case {
    int key;
    const char* tip;
  };
  const Case cases[] = {
      {control_key::kKeyMinimise, "Minimize"},
      {control_key::kKeyClose, "Close"},
      {control_key::kKeyMicrophone, "Toggle Microphone On/Off"},
      {control_key::kKeyVolume, "Volume"},
      {control_key::kKeyLogout, "Logout"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_->ToolTipAt(centre(c.key).x(), centre(c.key).y()).toStdString(), c.tip)
        << "key " << c.key;
  }
  // Selector keys and the background have none.
  EXPECT_TRUE(view_->ToolTipAt(Centre(kLatchedTalk).x(), Centre(kLatchedTalk).y()).isEmpty());
  EXPECT_TRUE(view_->ToolTipAt(1, view_->TopBarHeight() + 1).isEmpty());

  // The maximise key's tooltip follows its look.
  std::array<ControlKeyState, kControlKeyCount> control{};
  for (int k : {control_key::kKeyMinimise, control_key::kKeyMaximise, control_key::kKeyClose}) {
    control[static_cast<size_t>(k)] = ControlKeyState{true, false, false, 0, 0};
  }
  control[control_key::kKeyMaximise].look = window_commands::kLookMaximise;
  view_->SetControlKeys(control);
  view_->LayOut();
  const QPoint maximise = centre(control_key::kKeyMaximise);
  EXPECT_EQ(view_->ToolTipAt(maximise.x(), maximise.y()).toStdString(), "Maximize");
  control[control_key::kKeyMaximise].look = window_commands::kLookRestore;
  view_->SetControlKeys(control);
  EXPECT_EQ(view_->ToolTipAt(maximise.x(), maximise.y()).toStdString(), "Restore");

  // The toolkit's tooltip request shows it.
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  QHelpEvent help(QEvent::ToolTip, maximise, view_->mapToGlobal(maximise));
  QCoreApplication::sendEvent(view_.get(), &help);
  EXPECT_EQ(QToolTip::text().toStdString(), "Restore");
  QToolTip::hideText();
}

TEST_P(KeyPanelViewTest, TheNarrowestWindowHoldsEveryBottomBarKeyAndTheTitle) {
  std::array<ControlKeyState, kControlKeyCount> control{};
  std::vector<int> bottom{control_key::kKeyMicrophone, control_key::kKeySpeaker,
                          control_key::kKeyVolume, control_key::kKeyMicrophoneSelect,
                          control_key::kKeyLogout};
  for (int k = control_key::kKeyPartyLine; k <= control_key::kKeyDialPad; ++k) bottom.push_back(k);
  for (int k : bottom) control[static_cast<size_t>(k)] = ControlKeyState{true, false, false, 0, 0};
  control[control_key::kKeyLogo] = ControlKeyState{true, false, false, 0, 0};
  std::vector<int> grew;
  QObject::connect(view_.get(), &KeyPanelView::barWidthGrew, [&](int w) { grew.push_back(w); });
  view_->SetControlKeys(control);
  view_->SetTitle(QStringLiteral("Studio Operator"));
  view_->LayOut();
  // The bar now needs more than the design width, and the view says so once.
  const int needed = view_->BarWidthNeeded();
  ASSERT_GT(needed, view_->DesignWidth());
  EXPECT_EQ(grew, std::vector<int>{needed});
  view_->resize(needed, view_->height());
  view_->LayOut();
  EXPECT_EQ(grew.size(), 1u);

  auto rectOf = [&](int key) {
    return key == control_key::kKeyVolume ? view_->VolumeTrackRect() : view_->ControlKeyRect(key);
  };
  // The title's text, right-aligned in its slot.
  QFont titleFont(QStringLiteral("Liberation Sans"));
  titleFont.setPixelSize(10);  // 8 points at 96 dots per inch
  const KeyRect slot = view_->ControlKeyRect(control_key::kKeyTitle);
  const KeyRect title{
      slot.right - QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("Studio Operator")),
      slot.top, slot.right, slot.bottom};
  auto overlap = [](const KeyRect& a, const KeyRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  for (size_t i = 0; i < bottom.size(); ++i) {
    const KeyRect a = rectOf(bottom[i]);
    EXPECT_GE(a.left, 0) << "key " << bottom[i];
    EXPECT_LE(a.right, view_->width()) << "key " << bottom[i];
    EXPECT_FALSE(overlap(a, title)) << "key " << bottom[i] << " under the title";
    for (size_t j = i + 1; j < bottom.size(); ++j) {
      EXPECT_FALSE(overlap(a, rectOf(bottom[j]))) << bottom[i] << " and " << bottom[j];
    }
  }
  // The feature keys push the logo out.
  EXPECT_FALSE(view_->ControlKeyShown(control_key::kKeyLogo));
  // The title's text is part of the need: without it the bar needs less.
  view_->SetTitle(QString());
  EXPECT_LT(view_->BarWidthNeeded(), needed);
}

std::string StyleName(const ::testing::TestParamInfo<SelectorStyle>& style) {
  return style.param == SelectorStyle::kClassic ? "Classic" : "Modern";
}

INSTANTIATE_TEST_SUITE_P(Styles, KeyPanelViewTest,
                         ::testing::Values(SelectorStyle::kModern, SelectorStyle::kClassic),
                         StyleName);

}  // namespace
}  // namespace cp::ui
