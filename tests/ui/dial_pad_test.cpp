// The dial pad: in the panel window against the simulator, opened from the
// selector menu of the demo's trunk port, worked with its keys and the
// keyboard, its digits reach the server; its full-screen form on its own.
// With CP_UI_SCREENSHOT_DIR set both forms are saved as pictures there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QTest>

#include "tests/ui/ui_pictures.h"
#include "tests/ui/windowed_panel_fixture.h"
#include "ui/dialogs/dial_pad.h"

namespace cp::ui {
namespace {

constexpr int kTrunkPort = 5;  // "OB VAN", label 10200: a trunk port

void Click(DialPad& pad, const char* keys) {
  for (const char* k = keys; *k != '\0'; ++k) {
    QPushButton* key = pad.Key(QString(QChar(*k)));
    ASSERT_NE(key, nullptr) << *k;
    key->click();
  }
}

class DialPadTest : public WindowedPanelTest {
 protected:
  DialPad* OpenPad(PanelWindow& window) {
    // The keys laid out (a maximised window takes its size late).
    EXPECT_TRUE(WaitUntil([&] { return window.View().SelectorRect(kTrunkPort).right > 0; }, 5000));
    QTest::mouseClick(&window.View(), Qt::RightButton, {}, Centre(window, kTrunkPort));
    QAction* item = Item(window.OpenMenu(), QStringLiteral("Dial Pad"));
    EXPECT_TRUE(item != nullptr && item->isEnabled());
    if (item == nullptr) return nullptr;
    item->trigger();
    DialPad* pad = nullptr;
    WaitUntil(
        [&] {
          pad = Open(window);
          return pad != nullptr;
        },
        5000);
    return pad;
  }
  static DialPad* Open(PanelWindow& window) {
    for (DialPad* pad : window.findChildren<DialPad*>()) {
      if (!pad->Ended()) return pad;
    }
    return nullptr;
  }
  bool WaitDialled(const std::string& digits) {
    return WaitUntil([&] {
      return SimEvents().find("label 10200 'OB VAN' digits '" + digits + "'") != std::string::npos;
    });
  }
};

TEST_F(DialPadTest, KeysAndKeyboardDialThroughTheSelectorAndClosingForgetsTheDigits) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  DialPad* pad = OpenPad(*window);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->Layout(), kDialPadLayout);
  EXPECT_EQ(pad->Key(QStringLiteral("<<")), nullptr) << "the small pad has no \"<<\"";
  EXPECT_TRUE(pad->windowTitle().contains(QStringLiteral("Dial Pad")));
  for (const char* label : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "*", "#", "Dial"}) {
    EXPECT_NE(pad->Key(QString::fromLatin1(label)), nullptr) << label;
  }

  Click(*pad, "555");
  QTest::keyClicks(pad->Field(), "12a");  // typed on the keyboard; a letter types nothing
  QTest::keyClick(pad->Field(), Qt::Key_Backspace);
  EXPECT_EQ(pad->Field()->text(), QStringLiteral("5551"));
  SavePicture(*pad, "dialpad-613");
  QTest::keyClick(pad->Field(), Qt::Key_Return);
  EXPECT_TRUE(WaitDialled("5551")) << SimEvents();
  EXPECT_TRUE(WaitUntil([&] { return Open(*window) == nullptr; }));

  // Opened again it shows the digits dialled; the first key replaces them.
  pad = OpenPad(*window);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->Field()->text(), QStringLiteral("5551"));
  Click(*pad, "7");
  EXPECT_EQ(pad->Field()->text(), QStringLiteral("7"));
  QTest::keyClick(pad->Field(), Qt::Key_Escape);
  EXPECT_EQ(Open(*window), nullptr);
  panel_->Pump();  // the core takes the close

  // Closing emptied the digit string: nothing was dialled, nothing is shown.
  pad = OpenPad(*window);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->Field()->text(), QString());
  pad->close();  // the close box
  EXPECT_EQ(Open(*window), nullptr);
  panel_->Pump();
  EXPECT_EQ(SimEvents().find("digits '7'"), std::string::npos);
}

// Digits typed, then the operator goes to the panel (the field loses the
// focus) and closes the pad with its menu item again: the typed digits are
// the panel's digit string, shown when the pad opens next.
TEST_F(DialPadTest, TypedDigitsAreKeptWhenTheFieldLosesTheFocus) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  DialPad* pad = OpenPad(*window);
  ASSERT_NE(pad, nullptr);
  Click(*pad, "42");
  QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(pad->Field(), &away);
  panel_->Pump();
  QTest::mouseClick(&window->View(), Qt::RightButton, {}, Centre(*window, kTrunkPort));
  QAction* item = Item(window->OpenMenu(), QStringLiteral("Dial Pad"));
  ASSERT_NE(item, nullptr);
  item->trigger();  // the pad's item again closes it
  ASSERT_TRUE(WaitUntil([&] { return Open(*window) == nullptr; }));

  pad = OpenPad(*window);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->Field()->text(), QStringLiteral("42"));
  EXPECT_EQ(SimEvents().find("digits '42'"), std::string::npos) << "nothing was dialled";
}

// The full-screen form (the panel's choice of it in full screen is the
// window logic's): maximised, or on the screen a hardware model gives it,
// with its "<<" key.
TEST(DialPadFormTest, TheFullScreenPadIsMaximisedOrPlacedWithItsBackKey) {
  test::QtApp();
  DialPad pad(QStringLiteral("Teskal Dial Pad"), kDialPadFullScreenLayout, "5551234", nullptr);
  QString dialled;
  QObject::connect(&pad, &DialPad::dialled, [&](const QString& digits) { dialled = digits; });
  pad.Present(std::nullopt);
  EXPECT_TRUE(pad.isMaximized());
  ASSERT_NE(pad.Key(QStringLiteral("<<")), nullptr);
  EXPECT_EQ(pad.Field()->text(), QStringLiteral("5551234"));

  Click(pad, "0301*9#");
  pad.Key(QStringLiteral("<<"))->click();
  pad.Key(QStringLiteral("<<"))->click();
  Click(pad, "4");
  EXPECT_EQ(pad.Field()->text(), QStringLiteral("0301*4"));
  SavePicture(pad, "dialpad-628");
  pad.Key(QStringLiteral("Dial"))->click();
  EXPECT_EQ(dialled, QStringLiteral("0301*4"));
  EXPECT_TRUE(pad.Ended());

  // Model K4 with the panel on its first screen: the pad takes the second.
  DialPad placed(QStringLiteral("Teskal Dial Pad"), kDialPadFullScreenLayout, "", nullptr);
  const std::optional<ScreenRect> screen = DialPadScreen(20, 0);
  placed.Present(screen);
  EXPECT_EQ(placed.geometry(), QRect(screen->x, screen->y, screen->width, screen->height));
}

}  // namespace
}  // namespace cp::ui
