// Hot keys in the panel window (drawn offscreen, against the simulator): a
// key is read by where it sits on the keyboard, a held key never toggles on
// the platform's repeated releases, and only the keys nobody types text
// with are handed to the machine-wide service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "panel/logic/hot_key_grab.h"
#include "tests/ui/windowed_panel_fixture.h"

namespace cp {
void PrintTo(const GlobalHotKey& key, std::ostream* out) {
  *out << HotKeyName(key);
}
}  // namespace cp

namespace cp::ui {
namespace {

constexpr int kShiftEntry = 0x04, kCtrlEntry = 0x02;  // a selector entry's modifier bits

// Demo keys with hot keys: LOOPBACK on Shift+1, ALL CREW (momentary) on
// numpad 1, TONE 1K (listen) on a bare Q, PL-1 on Ctrl+Q, OB VAN on F8.
std::string HotKeyDemo() {
  auto hot = [](const std::string& key, int code, int modifiers) {
    return std::pair<std::string, std::string>(
        key + " }", key + ", \"hotKey\": " + std::to_string(code) +
                        ", \"modifiers\": " + std::to_string(modifiers) + " }");
  };
  return test::DemoConfigWith({
      hot(R"({ "label": 10501, "mode": "talk")", '1', kShiftEntry),
      hot(R"({ "label": 10150, "mode": "talk", "momentary": true)", 0x61, 0),
      hot(R"({ "label": 10500, "mode": "listen")", 'Q', 0),
      hot(R"({ "label": 10100, "mode": "both")", 'Q', kCtrlEntry),
      hot(R"({ "label": 10200, "mode": "listen")", 0x77, 0),
  });
}

class HotKeysWindowTest : public WindowedPanelTest {
 protected:
  void SetUp() override {
    WindowedPanelTest::SetUp();
    StartSimulator(HotKeyDemo());
  }
  static void Send(QWidget* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                   bool autoRepeat = false) {
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(window, &event);
  }
  int Talks(const std::string& label) {
    const std::string events = SimEvents();
    int n = 0;
    for (size_t at = events.find("SELECTOR_TALK_ON label " + label); at != std::string::npos;
         at = events.find("SELECTOR_TALK_ON label " + label, at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_F(HotKeysWindowTest, ShiftDigitIsTheDigitsKeyAndARepeatedReleaseDoesNotLetAHeldKeyGo) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const CSelectorPanel* keys = panel_->Core().Selectors();
  // Shift+1 arrives as '!' with Shift: it is LOOPBACK's hot key.
  Send(window, QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier);
  EXPECT_TRUE(keys->Key(kLoopbackTalk).PartAOn());
  ASSERT_TRUE(WaitUntil([&] { return Talks("10501") == 1; })) << SimEvents();
  // Held: the platform repeats it as release and press pairs.
  clock_.Advance(1000);
  for (int i = 0; i < 3; ++i) {
    Send(window, QEvent::KeyRelease, Qt::Key_Exclam, Qt::ShiftModifier, true);
    Send(window, QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, true);
    EXPECT_TRUE(keys->Key(kLoopbackTalk).PartAOn()) << i;
  }
  // The real release of a long hold ends the talk.
  Send(window, QEvent::KeyRelease, Qt::Key_Exclam, Qt::ShiftModifier);
  EXPECT_FALSE(keys->Key(kLoopbackTalk).PartAOn());
  EXPECT_TRUE(WaitUntil(
      [&] { return SimEvents().find("SELECTOR_TALK_OFF label 10501") != std::string::npos; }));
  EXPECT_EQ(Talks("10501"), 1);
}

TEST_F(HotKeysWindowTest, KeypadDigitsAreNotMainRowDigits) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  // Main-row 1 without Shift is no hot key; Shift+keypad 1 neither.
  QTest::keyClick(window, Qt::Key_1);
  QTest::keyClick(window, Qt::Key_1, Qt::ShiftModifier | Qt::KeypadModifier);
  // The keypad's 1, with Num Lock on and off, is ALL CREW's (a momentary key).
  QTest::keyClick(window, Qt::Key_1, Qt::KeypadModifier);
  ASSERT_TRUE(WaitUntil([&] { return Talks("10150") == 1; })) << SimEvents();
  QTest::keyClick(window, Qt::Key_End, Qt::KeypadModifier);
  ASSERT_TRUE(WaitUntil([&] { return Talks("10150") == 2; })) << SimEvents();
  EXPECT_EQ(Talks("10501"), 0);
}

TEST_F(HotKeysWindowTest, OnlyCtrlOrAltFunctionAndKeypadKeysGoToTheMachineWideService) {
  const std::vector<GlobalHotKey> restricted = {{'Q', 2}, {0x61, 0}, {0x77, 0}};
  const std::vector<GlobalHotKey> all = {{'1', 1}, {'Q', 0}, {'Q', 2}, {0x61, 0}, {0x77, 0}};
  // Only the administrator lifts the rule: the per-user root is not asked.
  const std::string userRoot = settings_.Folder() + "/user/Ombry/ControlPanel";
  std::filesystem::create_directories(userRoot);
  std::ofstream(userRoot + "/settings.conf", std::ios::app)
      << "GlobalHotKeysUnrestricted = number 1\n";
  for (bool unrestricted : {false, true}) {
    SCOPED_TRACE(unrestricted);
    if (unrestricted) {
      const std::string root = settings_.Folder() + "/machine/Ombry/ControlPanel";
      std::ofstream(root + "/settings.conf", std::ios::app)
          << "GlobalHotKeysUnrestricted = number 1\n";
      panel_.reset();
    }
    PanelWindow* window = LogIn();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !panel_->HotKeys().Refused().empty(); }));
    // Offscreen nothing can be grabbed: every key handed over is refused.
    EXPECT_FALSE(panel_->HotKeys().Available());
    EXPECT_EQ(panel_->HotKeys().Refused(), unrestricted ? all : restricted);
    EXPECT_TRUE(panel_->HotKeys().Keys().empty());
    // Logged once by the restricted run, however often the keys are handed over.
    EXPECT_EQ(log_.Count("Hot key Q works only while the panel has the focus"), 1);
    // The bare Q still works in the focused window.
    QTest::keyClick(window, Qt::Key_Q);
    EXPECT_TRUE(WaitUntil(
        [&] { return SimEvents().find("SELECTOR_LISTEN_ON label 10500") != std::string::npos; }));
  }
}

}  // namespace
}  // namespace cp::ui
