// The login dialog offscreen: the touch layout's keyboard types into the
// focused field and closes the dialog on the tenth Shift in a row; the
// status steps of an attempt and the operator's actions as signals.

#include "ui/login_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <set>

#include "tests/ui/qt_app.h"
#include "tests/ui/ui_pictures.h"

namespace cp::ui {
namespace {

class TouchLoginTest : public ::testing::Test {
 protected:
  TouchLoginTest() : dialog_((test::QtApp(), LoginLayout::kTouch)) {}

  void SetUp() override {
    dialog_.show();
    dialog_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
  }

  // Presses keyboard keys by id.
  void Press(std::initializer_list<int> ids) {
    for (int id : ids) {
      QPushButton* key = dialog_.KeyboardKey(id);
      ASSERT_NE(key, nullptr) << id;
      key->click();
    }
  }

  void Focus(QWidget* w) {
    w->setFocus();
    QCoreApplication::processEvents();
  }

  LoginDialog dialog_;
};

TEST(OnScreenKeyboardTable, FiftyOneDistinctKeysWithUsLayoutTexts) {
  std::set<int> ids;
  for (const OnScreenKey& k : OnScreenKeys()) {
    EXPECT_GE(k.id, 2001);
    EXPECT_LE(k.id, 2051);
    ids.insert(k.id);
  }
  EXPECT_EQ(ids.size(), 51u);
  struct Case {
    int id;
    bool shifted;
    const char* text;
  };
  const Case cases[] = {{2014, false, "q"}, {2014, true, "Q"},  {2002, true, "!"},
                        {2008, true, "&"},  {2011, false, "0"}, {2026, false, "\\"},
                        {2037, true, "\""}, {2050, false, " "}, {2051, false, ""},
                        {2048, true, ""}};
  for (const Case& c : cases) {
    const auto it = std::find_if(OnScreenKeys().begin(), OnScreenKeys().end(),
                                 [&](const OnScreenKey& k) { return k.id == c.id; });
    ASSERT_NE(it, OnScreenKeys().end());
    EXPECT_EQ(OnScreenKeyText(*it, c.shifted).toStdString(), c.text) << c.id;
  }
}

TEST_F(TouchLoginTest, KeyboardTypesIntoTheFocusedFieldOnly) {
  // The name field has the focus when the dialog opens.
  EXPECT_EQ(dialog_.KeyboardTarget(), 1038);
  EXPECT_TRUE(dialog_.KeyboardVisible());
  Focus(dialog_.LoginButton());
  EXPECT_EQ(dialog_.KeyboardTarget(), -1);
  EXPECT_FALSE(dialog_.KeyboardVisible());

  Focus(dialog_.NameField());
  EXPECT_TRUE(dialog_.KeyboardVisible());
  EXPECT_EQ(dialog_.KeyboardTarget(), 1038);
  // a, Shift, b, 2 -> @, 7 -> &, Shift, c, Space, x, Backspace.
  Press({2027, 2048, 2042, 2003, 2008, 2049, 2040, 2050, 2039, 2051});
  EXPECT_EQ(dialog_.LoginName().toStdString(), "aB@&c ");
  EXPECT_FALSE(dialog_.Shifted());
  SavePicture(dialog_, "login-624");
  EXPECT_EQ(dialog_.KeyboardKey(2014)->text().toStdString(), "q");

  // The keys never take the focus; the password field gets what follows.
  Focus(dialog_.PasswordField());
  EXPECT_EQ(dialog_.KeyboardTarget(), 1039);
  Press({2048, 2014});
  EXPECT_EQ(dialog_.KeyboardKey(2014)->text().toStdString(), "Q");
  EXPECT_EQ(dialog_.Password().toStdString(), "Q");
  EXPECT_EQ(QApplication::focusWidget(), dialog_.PasswordField());

  // Fields hold 20 characters.
  for (int i = 0; i < 25; ++i) Press({2016});
  EXPECT_EQ(dialog_.Password().size(), 20);

  // Another control with the focus: no target, keyboard hidden, keys type
  // nothing.
  Focus(dialog_.AutomaticLoginBox());
  EXPECT_EQ(dialog_.KeyboardTarget(), -1);
  EXPECT_FALSE(dialog_.KeyboardVisible());
  Press({2028});
  EXPECT_EQ(dialog_.LoginName().toStdString(), "aB@&c ");
  EXPECT_EQ(dialog_.Password().size(), 20);
}

TEST_F(TouchLoginTest, TenShiftsInARowCloseTheDialog) {
  Focus(dialog_.NameField());
  // Nine Shifts and a letter start the count again.
  for (int i = 0; i < 9; ++i) Press({i % 2 == 0 ? 2048 : 2049});
  Press({2027});
  EXPECT_EQ(dialog_.ShiftPresses(), 0);
  EXPECT_TRUE(dialog_.isVisible());

  for (int i = 0; i < 9; ++i) Press({2048});
  EXPECT_TRUE(dialog_.isVisible());
  Press({2049});
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(dialog_.result(), QDialog::Rejected);
}

TEST(DesktopLogin, AttemptStepsAndOperatorActions) {
  test::QtApp();
  LoginDialog dialog(LoginLayout::kDesktop);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Control Panel Login");
  EXPECT_EQ(dialog.KeyboardKey(2014), nullptr);

  dialog.SetCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
  SavePicture(dialog, "login-131");
  dialog.SetCredentials(QString(), QStringLiteral("secret"));
  EXPECT_FALSE(dialog.CheckLoginName());
  EXPECT_EQ(dialog.Status().toStdString(), "Login Name required.");

  dialog.SetCredentials(QStringLiteral("a-name-longer-than-twenty"), QStringLiteral("pw"));
  EXPECT_EQ(dialog.LoginName().toStdString(), "a-name-longer-than-t");
  EXPECT_TRUE(dialog.CheckLoginName());
  dialog.ShowAttempt();
  EXPECT_FALSE(dialog.LoginEnabled());
  EXPECT_EQ(dialog.Status().toStdString(), "Attempting to connect to Stavrel...");
  dialog.ShowFailure(QStringLiteral("Invalid Login Name or Password!"));
  EXPECT_TRUE(dialog.LoginEnabled());
  EXPECT_EQ(dialog.Status().toStdString(), "Invalid Login Name or Password!");

  QSignalSpy login(&dialog, &LoginDialog::loginRequested);
  QSignalSpy automatic(&dialog, &LoginDialog::automaticLoginChanged);
  QTest::mouseClick(dialog.LoginButton(), Qt::LeftButton);
  QTest::mouseClick(dialog.AutomaticLoginBox(), Qt::LeftButton);
  EXPECT_EQ(login.count(), 1);
  ASSERT_EQ(automatic.count(), 1);
  EXPECT_TRUE(automatic.at(0).at(0).toBool());

  // "Configure..." asks for the configuration dialog (the program opens it).
  QSignalSpy configure(&dialog, &LoginDialog::configureRequested);
  QTest::mouseClick(dialog.ConfigureButton(), Qt::LeftButton);
  EXPECT_EQ(configure.count(), 1);
}

}  // namespace
}  // namespace cp::ui
