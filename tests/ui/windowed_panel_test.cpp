// The windowed panel over the core against the simulator, drawn offscreen:
// the login-then-panel cycle, pointer presses reaching the server, the
// blink of an indication on screen, the window modes by the window's mask,
// the menus' enablement after keyboard volume steps, and the ways out.

#include "ui/windowed_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "audio/memory_sound_system.h"
#include "panel/logic/window_commands.h"
#include "runtime/ip_socket.h"
#include "tests/support/log_capture.h"
#include "tests/ui/qt_app.h"
#include "tests/ui/windowed_panel_fixture.h"
#include "ui/ipc_announcer.h"

namespace cp::ui {
namespace {

using namespace window_commands;

TEST_F(WindowedPanelTest, AClickOnATalkKeySendsTalkOnAndATapLatchesWhileAHoldIsMomentary) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const CSelectorPanel* keys = panel_->Core().Selectors();
  ASSERT_NE(keys, nullptr);

  // Tap: pressed and released at once, the key latches on.
  QTest::mouseClick(&window->View(), Qt::LeftButton, {}, Centre(*window, kLoopbackTalk));
  EXPECT_TRUE(keys->Key(kLoopbackTalk).PartAOn());
  EXPECT_TRUE(WaitUntil([&] { return SimEvents().find("SELECTOR_TALK_ON") != std::string::npos; }))
      << SimEvents();

  // A second tap turns it off again.
  QTest::mouseClick(&window->View(), Qt::LeftButton, {}, Centre(*window, kLoopbackTalk));
  EXPECT_FALSE(keys->Key(kLoopbackTalk).PartAOn());

  // Hold: released after more than 250 ms, the key goes off with the release.
  QTest::mousePress(&window->View(), Qt::LeftButton, {}, Centre(*window, kLoopbackTalk));
  EXPECT_TRUE(keys->Key(kLoopbackTalk).PartAOn());
  clock_.Advance(300);
  QTest::mouseRelease(&window->View(), Qt::LeftButton, {}, Centre(*window, kLoopbackTalk));
  EXPECT_FALSE(keys->Key(kLoopbackTalk).PartAOn());
}

TEST_F(WindowedPanelTest, AStatusIndicationBlinksTheKeyOnScreen) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(sim_->Control("send-indication 10501 0 1").find("OK"), std::string::npos);
  const CSelectorPanel* keys = panel_->Core().Selectors();
  ASSERT_TRUE(WaitUntil([&] { return keys->Key(kLoopbackTalk).blink.Blinking(); }));

  auto shot = [&](int selector) {
    const KeyRect r = window->View().SelectorRect(selector);
    return window->View().grab(QRect(r.left, r.top, r.Width(), r.Height())).toImage();
  };
  // Blink ticks of 50 ms until the lit phase has changed (250 ms each).
  const bool litBefore = keys->Key(kLoopbackTalk).blink.lit;
  const QImage blinkingBefore = shot(kLoopbackTalk);
  const QImage steadyBefore = shot(kPanelTwoBoth);
  for (int tick = 0; tick < 20 && keys->Key(kLoopbackTalk).blink.lit == litBefore; ++tick) {
    clock_.Advance(kBlinkTickMs);
    panel_->Pump();
    QCoreApplication::processEvents();
  }
  ASSERT_NE(keys->Key(kLoopbackTalk).blink.lit, litBefore);
  // The window drew only the key whose phase changed.
  EXPECT_EQ(window->View().LastPaintedKeys(), std::vector<int>{SelectorKeyNumber(kLoopbackTalk)});
  EXPECT_NE(shot(kLoopbackTalk), blinkingBefore) << "the blinking key looks the same";
  EXPECT_EQ(shot(kPanelTwoBoth), steadyBefore) << "a steady key changed";
}

// A system whose calling key sits on the second page.
std::string CallingKeyOnPageTwo(bool pageToCallingKey) {
  return std::string(R"({"server": {"version": "4.1.2.300"},
    "systems": [{"type": 0, "number": 0, "name": "Local"}],
    "labels": [
      {"id": 10001, "name": "DEMO", "type": 0, "system": 0, "kind": 0, "index": 1, "clientType": 10},
      {"id": 10002, "name": "PANEL 2", "type": 0, "system": 0, "kind": 0, "index": 2, "clientType": 10},
      {"id": 10003, "name": "PRODUCER", "type": 0, "system": 0, "kind": 0, "index": 3, "clientType": 10}],
    "users": [{"login": "demo", "password": "demo", "client": 1, "name": "Demo Panel", "clientType": 10,
      "clientOptions": {"featureBits": 127, "pageToCallingKey": )") +
         (pageToCallingKey ? "true" : "false") + R"(},
      "selectors": {"perRow": 4, "keys": [{"label": 10002, "mode": "both"}, {"pageBreak": true},
                                         {"label": 10003, "mode": "talk"}]}}]})";
}

TEST_F(WindowedPanelTest, ACallFromAKeyOnAnotherPageTurnsThePageOnlyWithTheOption) {
  constexpr int kCallingKey = 2;  // PRODUCER, after the page break
  for (const bool option : {false, true}) {
    SCOPED_TRACE(option ? "pageToCallingKey" : "without the option");
    panel_.reset();
    StartSimulator(CallingKeyOnPageTwo(option));
    PanelWindow* window = LogIn();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(window->View().SelectorOnPage(kCallingKey));
    ASSERT_NE(sim_->Control("call-notify demo on 10003").find("OK"), std::string::npos);
    const CSelectorPanel* keys = panel_->Core().Selectors();
    ASSERT_TRUE(WaitUntil([&] { return keys->Key(kCallingKey).blink.Blinking(); }));
    panel_->Pump();
    EXPECT_EQ(window->View().SelectorOnPage(kCallingKey), option);
    EXPECT_EQ(panel_->Core().Page(), option ? 1 : 0);
  }
}

TEST_F(WindowedPanelTest, CompactThreeTimesCutsTheWindowToTheSelectorsAndExpandTwiceReturns) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const PanelWindowLogic* logic = panel_->Core().Window();
  ASSERT_NE(logic, nullptr);
  // From the full layout: caption and control keys.
  while (logic->ControlsShown() == false || logic->CaptionShown() == false) {
    QAction* expand = Item(PanelMenu(*window), QStringLiteral("Expand"));
    ASSERT_TRUE(expand != nullptr && expand->isEnabled());
    expand->trigger();
  }
  struct Step {
    const char* item;
    bool caption;
    bool controls;
    bool masked;
  };
  for (const Step& s : {Step{"Compact", false, true, false}, Step{"Compact", false, false, true},
                        Step{"Compact", false, false, true}, Step{"Expand", false, true, false},
                        Step{"Expand", true, true, false}}) {
    QAction* action = Item(PanelMenu(*window), QString::fromLatin1(s.item));
    ASSERT_NE(action, nullptr) << s.item;
    action->trigger();
    panel_->Pump();
    EXPECT_EQ(logic->CaptionShown(), s.caption) << s.item;
    EXPECT_EQ(logic->ControlsShown(), s.controls) << s.item;
    EXPECT_EQ(!window->mask().isEmpty(), s.masked) << s.item;
    EXPECT_EQ(window->windowFlags().testFlag(Qt::FramelessWindowHint), !s.caption) << s.item;
    if (s.masked) {
      EXPECT_EQ(window->mask(), QRegion(window->View().CompactRegion())) << s.item;
    }
  }
}

// The level meters sit under the master volume slider, inside the bottom bar
// and clear of every control key shown; a level fed to the view lights its
// own meter's pixels up to its part of the length; without the control keys
// (compact) they are gone.
TEST_F(WindowedPanelTest, LevelMetersSitUnderTheSliderAndLightWithTheirLevel) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const PanelWindowLogic* logic = panel_->Core().Window();
  ASSERT_NE(logic, nullptr);
  KeyPanelView& view = window->View();
  ASSERT_TRUE(WaitUntil([&] { return view.MetersShown(); }));
  const QRect bar(0, view.height() - view.BottomBarHeight(), view.width(), view.BottomBarHeight());
  const auto toQRect = [](const KeyRect& k) { return QRect(k.left, k.top, k.Width(), k.Height()); };
  for (int meter : {0, 1}) {
    const QRect r = view.MeterRect(meter);
    EXPECT_FALSE(r.isEmpty()) << meter;
    EXPECT_TRUE(bar.contains(r)) << meter;
    for (int key = 0; key < kControlKeyCount; ++key) {
      if (!logic->ControlKeys()[static_cast<size_t>(key)].Shown()) continue;
      const KeyRect k =
          key == control_key::kKeyVolume ? view.VolumeTrackRect() : view.ControlKeyRect(key);
      EXPECT_FALSE(r.intersects(toQRect(k))) << "meter " << meter << " key " << key;
    }
  }
  EXPECT_FALSE(view.MeterRect(0).intersects(view.MeterRect(1)));

  const auto drawn = [&](double microphone, double received) {
    view.SetMeterLevels(microphone, received);
    return view.grab().toImage();
  };
  const auto same = [](const QImage& a, const QImage& b, const QRect& r) {
    return a.copy(r) == b.copy(r);
  };
  const QRect mic = view.MeterRect(0);
  const QRect received = view.MeterRect(1);
  const QImage quiet = drawn(0, 0);
  const QImage loud = drawn(1, 0);
  EXPECT_FALSE(same(quiet, loud, mic));
  EXPECT_TRUE(same(quiet, loud, received));
  const QImage half = drawn(0, 0.5);
  EXPECT_TRUE(same(quiet, half, mic));
  const QRect leftHalf(received.left(), received.top(), received.width() / 2 - 1,
                       received.height());
  const QRect rightHalf(received.left() + received.width() / 2 + 1, received.top(),
                        received.width() / 2 - 1, received.height());
  EXPECT_FALSE(same(quiet, half, leftHalf));
  EXPECT_TRUE(same(quiet, half, rightHalf));

  for (int i = 0; i < 3 && logic->ControlsShown(); ++i) {
    QAction* compact = Item(PanelMenu(*window), QStringLiteral("Compact"));
    ASSERT_NE(compact, nullptr);
    compact->trigger();
    panel_->Pump();
  }
  ASSERT_FALSE(logic->ControlsShown());
  EXPECT_FALSE(view.MetersShown());
}

TEST_F(WindowedPanelTest, SAndTToggleTheStatusStripAndAlwaysOnTopOfTheWindow) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const int height = window->height();
  // Always on top is stored on by default; the status strip off.
  ASSERT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  ASSERT_TRUE(window->StatusStrip().isHidden());
  for (int press = 1; press <= 2; ++press) {
    const bool odd = press == 1;
    QTest::keyClick(window, Qt::Key_S);
    QTest::keyClick(window, Qt::Key_T);
    panel_->Pump();
    EXPECT_EQ(!window->StatusStrip().isHidden(), odd) << press;
    EXPECT_EQ(window->height(), height + (odd ? kStatusStripHeight : 0)) << press;
    EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), !odd) << press;
    EXPECT_EQ(settings_.Store().GetAlwaysOnTop(), !odd) << press;
  }
}

TEST_F(WindowedPanelTest, MasterVolumeLimitsGreyTheirMenuItemsAndEnterAndEscChangeNothing) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const PanelWindowLogic* logic = panel_->Core().Window();
  ASSERT_NE(logic, nullptr);
  window->activateWindow();

  QTest::keyClick(window, Qt::Key_Return);
  QTest::keyClick(window, Qt::Key_Escape);
  panel_->Pump();
  EXPECT_EQ(panel_->Panel(), window);
  EXPECT_FALSE(panel_->Finished());
  EXPECT_EQ(panel_->Login(), nullptr);

  for (int i = 0; i < 60; ++i) QTest::keyClick(window, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(logic->MasterVolume(), kMasterVolumeMin);
  QMenu* menu = PanelMenu(*window);
  ASSERT_NE(Item(menu, QStringLiteral("Master Volume -")), nullptr);
  EXPECT_FALSE(Item(menu, QStringLiteral("Master Volume -"))->isEnabled());
  EXPECT_TRUE(Item(menu, QStringLiteral("Master Volume +"))->isEnabled());
  menu->close();

  for (int i = 0; i < 60; ++i) QTest::keyClick(window, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(logic->MasterVolume(), kMasterVolumeMax);
  menu = PanelMenu(*window);
  EXPECT_TRUE(Item(menu, QStringLiteral("Master Volume -"))->isEnabled());
  EXPECT_FALSE(Item(menu, QStringLiteral("Master Volume +"))->isEnabled());
  menu->close();
}

TEST_F(WindowedPanelTest, SizingTheWindowTakesWholeKeyColumnsAndSendsTheSelectorsPerRow) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(panel_->Core().SelectorsPerRow(), 4);
  const PixelSize cell = window->View().SelectorCellSize();
  const int pitch = cell.width + window->View().Scheme().colours.spacingHorizontal;
  // Dragged to six and a half columns (the first size may be wider than four
  // columns to hold the bottom bar): six whole columns remain.
  window->resize(6 * pitch + 2 * kSelectorAreaInset + pitch / 2, window->height());
  ASSERT_TRUE(WaitUntil([&] { return panel_->Core().SelectorsPerRow() == 6; }, 5000));
  EXPECT_TRUE(WaitUntil([&] {
    return SimEvents().find("CONFIGURATION_DATA_CLIENT_SELECTORS") != std::string::npos;
  })) << SimEvents();
  // Exactly six whole columns wide: one pixel less holds five.
  const int spacing = window->View().Scheme().colours.spacingHorizontal;
  EXPECT_EQ(ColumnsForWidth(window->width() + kWindowFrameAllowance, cell.width, spacing, 0), 6);
  EXPECT_EQ(ColumnsForWidth(window->width() + kWindowFrameAllowance - 1, cell.width, spacing, 0),
            5);
}

TEST_F(WindowedPanelTest, TheStatisticsWindowShowsTheVoiceCountersUntilItIsClosed) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  QAction* statistics = Item(PanelMenu(*window), QStringLiteral("Statistics"));
  ASSERT_NE(statistics, nullptr);
  statistics->trigger();
  ASSERT_TRUE(WaitUntil([&] { return window->Statistics() != nullptr; }));
  EXPECT_TRUE(window->Statistics()->isVisible());
  EXPECT_EQ(window->Statistics()->Field("clientName")->text().toStdString(),
            panel_->Core().Session().ClientName());
  // The second sample (a second later) fills the rates.
  EXPECT_TRUE(WaitUntil(
      [&] { return !window->Statistics()->Field("receiveBeforeDecoding")->text().isEmpty(); }));
  // Closing only hides it; the core's timer then destroys it.
  window->Statistics()->close();
  EXPECT_TRUE(WaitUntil([&] { return window->Statistics() == nullptr; }));
}

TEST_F(WindowedPanelTest, AssignmentModeChoosesALabelInItsWindowAndPlacesItOnTheBackground) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const CSelectorPanel* keys = panel_->Core().Selectors();
  const int before = panel_->Core().Configuration().GetSelectorCount();
  const KeyRect key = window->View().ControlKeyRect(control_key::kKeyAssignment);
  ASSERT_FALSE(key.Empty()) << "no assignment key";
  QTest::mouseClick(&window->View(), Qt::LeftButton, {},
                    QPoint((key.left + key.right) / 2, (key.top + key.bottom) / 2));
  ASSERT_TRUE(WaitUntil([&] { return window->AssignmentWindow() != nullptr; }));
  // The local control panels, once the server has answered the filter.
  QComboBox& labels = window->AssignmentWindow()->Labels();
  ASSERT_TRUE(WaitUntil([&] { return labels.count() > 0; }));
  const int producer = labels.findText(QStringLiteral("PRODUCER"), Qt::MatchStartsWith);
  ASSERT_GE(producer, 0);
  labels.setCurrentIndex(producer);
  window->AssignmentWindow()->TalkButton().click();
  // The choice reaches the core as the dialog's answer, on its next poll.
  ASSERT_TRUE(WaitUntil([&] { return keys->Modes().Mode() == PanelMode::kAssignPlace; }));

  // A click on the background of the selector area places the new key last.
  const KeyRect last = window->View().SelectorRect(kLoopbackTalk);
  QTest::mouseClick(&window->View(), Qt::LeftButton, {},
                    QPoint(window->View().width() - 10, (last.top + last.bottom) / 2));
  EXPECT_EQ(panel_->Core().Configuration().GetSelectorCount(), before + 1);
  EXPECT_EQ(panel_->Core().Configuration().GetSelectorLabel(before), 10003);
}

TEST_F(WindowedPanelTest, ClosingTheAssignmentWindowEndsTheAssignmentMode) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const CSelectorPanel* keys = panel_->Core().Selectors();
  const KeyRect key = window->View().ControlKeyRect(control_key::kKeyAssignment);
  ASSERT_FALSE(key.Empty()) << "no assignment key";
  QTest::mouseClick(&window->View(), Qt::LeftButton, {},
                    QPoint((key.left + key.right) / 2, (key.top + key.bottom) / 2));
  ASSERT_TRUE(WaitUntil([&] { return window->AssignmentWindow() != nullptr; }));
  ASSERT_EQ(keys->Modes().Mode(), PanelMode::kAssignPick);
  ASSERT_TRUE(keys->Key(kPanelTwoBoth).locked);
  window->AssignmentWindow()->close();
  EXPECT_TRUE(WaitUntil([&] { return keys->Modes().Mode() == PanelMode::kNormal; }, 3000))
      << "still in the assignment mode";
  EXPECT_FALSE(keys->Key(kPanelTwoBoth).locked);
}

// In an editing mode a key is picked only by a release over it: sliding off
// the key before letting go picks nothing.
TEST_F(WindowedPanelTest, AReleaseOutsideAKeyPicksNothingInAnEditingMode) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const CSelectorPanel* keys = panel_->Core().Selectors();
  panel_->Core().ControlKeyClicked(control_key::kKeyArrangement);
  ASSERT_EQ(keys->Modes().Mode(), PanelMode::kArrangePick);
  const KeyRect r = window->View().SelectorRect(kPanelTwoBoth);
  QTest::mousePress(&window->View(), Qt::LeftButton, {}, Centre(*window, kPanelTwoBoth));
  QTest::mouseRelease(&window->View(), Qt::LeftButton, {}, QPoint(r.right + 1, r.bottom + 1));
  EXPECT_EQ(keys->Modes().Mode(), PanelMode::kArrangePick) << "a release outside picked the key";
  QTest::mousePress(&window->View(), Qt::LeftButton, {}, Centre(*window, kPanelTwoBoth));
  QTest::mouseRelease(&window->View(), Qt::LeftButton, {}, Centre(*window, kPanelTwoBoth));
  EXPECT_EQ(keys->Modes().Mode(), PanelMode::kArrangePlace);
}

TEST_F(WindowedPanelTest, LogoutReturnsToTheLoginDialogAndClosingEndsTheCycle) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  QAction* logout = Item(PanelMenu(*window), QStringLiteral("Logout"));
  ASSERT_NE(logout, nullptr);
  logout->trigger();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() == nullptr && panel_->Login() != nullptr; }));
  EXPECT_FALSE(panel_->Finished());

  // Log in again and close the panel: the cycle ends.
  panel_->Login()->LoginButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; }));
  panel_->Panel()->close();
  EXPECT_TRUE(WaitUntil([&] { return panel_->Finished(); }));
  EXPECT_EQ(panel_->Panel(), nullptr);
}

TEST_F(WindowedPanelTest, ASplitPointOpensTheSplitScreenWindowWithItsKeysAndItsOwnPlacement) {
  // The demo user's selectors from index 5 on go to the split-screen window.
  StartSimulator(test::DemoConfigWith({{R"("perRow": 4,)", R"("perRow": 4, "splitPoint": 5,)"}}));
  settings_.Store().SetWindowPosition("SplitScreen", 700, 40, 1100, 400);
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return panel_->Split() != nullptr; }));
  PanelWindow* split = panel_->Split();
  ASSERT_TRUE(WaitUntil([&] { return split->View().SelectorOnPage(11); }));
  EXPECT_FALSE(split->View().SelectorOnPage(0));
  EXPECT_FALSE(window->View().SelectorOnPage(11));
  EXPECT_EQ(split->pos(), QPoint(700, 40));

  // A tap on its talk key talks to 10501.
  QTest::mouseClick(&split->View(), Qt::LeftButton, {}, Centre(*split, 11));
  EXPECT_TRUE(WaitUntil([&] {
    return SimEvents().find("SELECTOR_TALK_ON label 10501") != std::string::npos;
  })) << SimEvents();

  // Its own placement is kept when the panel ends; the window goes with it.
  split->move(720, 60);
  QAction* logout = Item(PanelMenu(*window), QStringLiteral("Logout"));
  ASSERT_NE(logout, nullptr);
  logout->trigger();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() == nullptr; }));
  EXPECT_EQ(panel_->Split(), nullptr);
  int32_t left = 0;
  int32_t top = 0;
  settings_.Store().GetWindowPosition("SplitScreen", left, top);
  EXPECT_EQ(left, 720);
  EXPECT_EQ(top, 60);
}

TEST_F(WindowedPanelTest, WithIpcTheWindowNeverShowsAndEachPanelEndDeletesTheControllersFile) {
  ipcEnabled_ = true;
  const std::string file = settings_.Folder() + "/" + kIpcConfigurationFile;
  std::ofstream(file) << "owned by the controlling program\n";
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(std::ifstream(file).good()) << "deleted before the panel ended";
  QAction* logout = Item(PanelMenu(*window), QStringLiteral("Logout"));
  ASSERT_NE(logout, nullptr);
  logout->trigger();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
  EXPECT_FALSE(std::ifstream(file).good()) << "Configuration.txt is still there";
}

TEST_F(WindowedPanelTest, ALostConnectionReturnsToTheLoginDialog) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(sim_->Control("kick demo").find("OK"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return panel_->Panel() == nullptr && panel_->Login() != nullptr; }));
  EXPECT_FALSE(panel_->Finished());
}

TEST_F(WindowedPanelTest, ARefusedLoginShowsTheSessionsErrorAndLeavesTheDialogOpen) {
  settings_.ServerAt(sim_->TcpPort(), "demo", "wrong");
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
  LoginDialog* dialog = panel_->Login();
  dialog->LoginButton()->click();
  // The session's own text, with LOGIN pressable again.
  ASSERT_TRUE(WaitUntil([&] { return dialog->Status().contains(QStringLiteral("invalid")); }))
      << dialog->Status().toStdString();
  EXPECT_TRUE(dialog->LoginEnabled());
  EXPECT_EQ(panel_->Panel(), nullptr);
  EXPECT_EQ(panel_->Login(), dialog);
  EXPECT_FALSE(panel_->Finished());
}

TEST_F(WindowedPanelTest, TenShiftPressesOnTheTouchKeyboardEndTheProgram) {
  settings_.Store().SetMaximizeWindow(true);
  settings_.Store().SetTouchScreen(true);
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
  LoginDialog* dialog = panel_->Login();
  ASSERT_EQ(dialog->Layout(), LoginLayout::kTouch);
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  dialog->NameField()->setFocus();
  QCoreApplication::processEvents();
  QPushButton* shift = dialog->KeyboardKey(2048);
  ASSERT_NE(shift, nullptr);
  for (int i = 0; i < kShiftPressesToExit - 1; ++i) shift->click();
  EXPECT_FALSE(panel_->Finished());
  shift->click();
  EXPECT_TRUE(panel_->Finished());
}

}  // namespace
}  // namespace cp::ui
