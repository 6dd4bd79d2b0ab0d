// The key panel as an assistive technology sees it through Qt's
// accessibility interfaces: one button per key on screen with the key's text
// and states, an announcement when the server changes a key, and a press
// action that reaches the server as a click would.
#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

#include "panel/logic/scheme_tables.h"
#include "tests/ui/windowed_panel_fixture.h"
#include "ui/dialogs/question_box.h"
#include "ui/login_dialog.h"

namespace cp::ui {
namespace {

constexpr int kProducer = 2;  // label 10003 "PRODUCER", talk
constexpr int kTone = 10;     // label 10500 "TONE 1K", listen

// What the accessibility bus was told, recorded by an update handler.
struct Announcement {
  QAccessible::Event type;
  QString name;
  QAccessible::State changed;
  QAccessible::State now;  // the key's states when it was announced
};
std::vector<Announcement>& Announcements() {
  static std::vector<Announcement> list;
  return list;
}
void Record(QAccessibleEvent* event) {
  Announcement a{event->type(), {}, {}, {}};
  if (QAccessibleInterface* iface = event->accessibleInterface()) {
    a.name = iface->text(QAccessible::Name);
    a.now = iface->state();
  }
  if (event->type() == QAccessible::StateChanged) {
    a.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
  }
  Announcements().push_back(a);
}

class KeyAccessibilityTest : public WindowedPanelTest {
 protected:
  void SetUp() override {
    WindowedPanelTest::SetUp();
    // The offscreen platform has no accessibility bridge, so Qt never turns
    // active there: the announcements are taken before Qt would drop them.
    SetKeyAnnouncementSink(&Record);
    Announcements().clear();
  }
  void TearDown() override {
    SetKeyAnnouncementSink(nullptr);
    WindowedPanelTest::TearDown();
  }

  // The view's child named `name` (nullptr when none).
  static QAccessibleInterface* Child(QAccessibleInterface* view, const QString& name) {
    for (int i = 0; i < view->childCount(); ++i) {
      QAccessibleInterface* c = view->child(i);
      if (c != nullptr && c->text(QAccessible::Name) == name) return c;
    }
    return nullptr;
  }
  // The selector keys drawn by a full paint, in index order.
  static std::vector<int> DrawnSelectors(KeyPanelView& view) {
    view.repaint();
    std::vector<int> drawn;
    for (int key : view.LastPaintedKeys()) {
      if (IsSelectorKey(key)) drawn.push_back(SelectorIndexOfKey(key));
    }
    std::sort(drawn.begin(), drawn.end());
    return drawn;
  }
  static QString KeyName(PanelWindow& w, int selector) {
    return QString::fromStdString(w.View().SelectorKeys()[static_cast<size_t>(selector)].texts[0]);
  }
};

TEST_F(KeyAccessibilityTest, EveryKeyOnScreenIsAButtonWithItsTextAndStates) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  KeyPanelView& view = window->View();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(iface, nullptr);

  // The children are the keys drawn: the selectors of the page first, in
  // index order, then the control keys (the logo is no key to tell about).
  const std::vector<int> drawnSelectors = DrawnSelectors(view);
  int drawnControls = 0;
  for (int key : view.LastPaintedKeys()) {
    drawnControls += !IsSelectorKey(key) && key != control_key::kKeyLogo ? 1 : 0;
  }
  ASSERT_NE(std::find(drawnSelectors.begin(), drawnSelectors.end(), kTone), drawnSelectors.end());
  ASSERT_EQ(iface->childCount(), static_cast<int>(drawnSelectors.size()) + drawnControls);
  for (size_t i = 0; i < drawnSelectors.size(); ++i) {
    QAccessibleInterface* c = iface->child(static_cast<int>(i));
    ASSERT_NE(c, nullptr);
    const PanelKey& k = view.SelectorKeys()[static_cast<size_t>(drawnSelectors[i])];
    SCOPED_TRACE(k.texts[0]);
    EXPECT_EQ(c->role(), QAccessible::Button);
    EXPECT_FALSE(c->text(QAccessible::Name).isEmpty());
    if (!k.texts[0].empty()) {
      EXPECT_EQ(c->text(QAccessible::Name).toStdString(), k.texts[0]);
    }
    EXPECT_TRUE(c->state().checkable);
    EXPECT_FALSE(c->state().invisible);
    EXPECT_EQ(c->state().disabled, k.disabled);
    EXPECT_EQ(c->parent(), iface);
    EXPECT_EQ(iface->indexOfChild(c), static_cast<int>(i));
  }
  EXPECT_EQ(KeyName(*window, kTone), "TONE 1K");

  // Where a pointer would find a key, so does the screen reader.
  QAccessibleInterface* tone = Child(iface, "TONE 1K");
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(iface->childAt(tone->rect().center().x(), tone->rect().center().y()), tone);
  EXPECT_TRUE(tone->rect().contains(view.mapToGlobal(Centre(*window, kTone))));
  EXPECT_FALSE(tone->state().checked);
  EXPECT_TRUE(tone->text(QAccessible::Description).contains("listen"));

  // Control keys: the microphone is a switch that starts off, the volume a
  // slider without a press action.
  QAccessibleInterface* mic = Child(iface, "Microphone");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->role(), QAccessible::Button);
  EXPECT_TRUE(mic->state().checkable);
  EXPECT_FALSE(mic->state().checked);
  QAccessibleInterface* volume = Child(iface, "Volume");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->role(), QAccessible::Slider);
  ASSERT_NE(volume->actionInterface(), nullptr);
  EXPECT_TRUE(volume->actionInterface()->actionNames().isEmpty());

  // Pressing the microphone key through its action switches it on.
  ASSERT_NE(mic->actionInterface(), nullptr);
  mic->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(WaitUntil([&] { return mic->state().checked; }));
}

TEST_F(KeyAccessibilityTest, ServerChangesAreAnnouncedAndThePressActionReachesTheServer) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window->View());
  ASSERT_NE(iface, nullptr);
  QAccessibleInterface* producer = Child(iface, KeyName(*window, kProducer));
  QAccessibleInterface* tone = Child(iface, "TONE 1K");
  ASSERT_NE(producer, nullptr);
  ASSERT_NE(tone, nullptr);
  auto announced = [](QAccessible::Event type, const QString& name, auto pick) {
    for (const Announcement& a : Announcements()) {
      if (a.type == type && a.name == name && pick(a)) return true;
    }
    return false;
  };
  auto any = [](const Announcement&) { return true; };
  auto checkedOn = [](const Announcement& a) { return a.changed.checked && a.now.checked; };
  auto checkedOff = [](const Announcement& a) { return a.changed.checked && !a.now.checked; };

  // A label indication from the server: the key's description says so, and
  // the change is announced.
  Announcements().clear();
  ASSERT_NE(sim_->Control("label-indication 10003 on").find("OK"), std::string::npos);
  ASSERT_TRUE(
      WaitUntil([&] { return producer->text(QAccessible::Description).contains("indicated"); }));
  EXPECT_TRUE(announced(QAccessible::DescriptionChanged, producer->text(QAccessible::Name), any));

  // The press action listens to the tone as a tap would: the request reaches
  // the server and the key's checked state is announced.
  QAccessibleActionInterface* action = tone->actionInterface();
  ASSERT_NE(action, nullptr);
  ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
  Announcements().clear();
  action->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(WaitUntil([&] {
    return SimEvents().find("SELECTOR_LISTEN_ON") != std::string::npos;
  })) << SimEvents();
  EXPECT_TRUE(tone->state().checked);
  EXPECT_TRUE(
      WaitUntil([&] { return announced(QAccessible::StateChanged, "TONE 1K", checkedOn); }));

  // The server releases the listen: announced as well.
  Announcements().clear();
  ASSERT_NE(sim_->Control("release demo 10500 listen").find("OK"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return !tone->state().checked; }));
  EXPECT_TRUE(
      WaitUntil([&] { return announced(QAccessible::StateChanged, "TONE 1K", checkedOff); }));
}

// Keys that leave the screen (a smaller window, a page turned) are no
// longer children and are announced hidden, with the children reordered.
TEST_F(KeyAccessibilityTest, KeysLeavingTheScreenAreAnnouncedHidden) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  KeyPanelView& view = window->View();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(iface, nullptr);
  const std::vector<int> drawn = DrawnSelectors(view);
  ASSERT_GT(drawn.size(), 1u);
  const int last = drawn.back();  // the last selector on the page, and its child
  const QString name = KeyName(*window, last);
  QAccessibleInterface* key = iface->child(static_cast<int>(drawn.size()) - 1);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->text(QAccessible::Name), name);
  const int before = iface->childCount();
  Announcements().clear();

  window->resize(window->width(),
                 view.TopBarHeight() + view.BottomBarHeight() + 2 * view.SelectorCellSize().height);
  ASSERT_TRUE(WaitUntil([&] { return !view.SelectorOnPage(last); }, 5000));
  EXPECT_LT(iface->childCount(), before);
  EXPECT_EQ(iface->indexOfChild(key), -1);
  EXPECT_TRUE(key->state().invisible);
  bool reordered = false;
  bool hidden = false;
  for (const Announcement& a : Announcements()) {
    reordered = reordered || a.type == QAccessible::ObjectReorder;
    hidden = hidden || (a.type == QAccessible::StateChanged && a.name == name &&
                        a.changed.invisible && a.now.invisible);
  }
  EXPECT_TRUE(reordered);
  EXPECT_TRUE(hidden);
}

// The login dialog without a pointer: the fields are named by their labels,
// Tab goes name, password, LOGIN, and Enter in the password field logs in.
TEST(KeyboardOnlyDialogs, TheLoginDialogIsWorkedWithTabAndEnter) {
  test::QtApp();
  LoginDialog dialog(LoginLayout::kDesktop);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  for (QLineEdit* field : {dialog.NameField(), dialog.PasswordField()}) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(iface->text(QAccessible::Name)
                    .startsWith(field == dialog.NameField() ? "Login Name" : "Login Password"))
        << iface->text(QAccessible::Name).toStdString();
  }
  EXPECT_EQ(QApplication::focusWidget(), dialog.NameField());
  QTest::keyClicks(QApplication::focusWidget(), "joe");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dialog.PasswordField());
  QTest::keyClicks(QApplication::focusWidget(), "pw");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.LoginButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), dialog.PasswordField());

  QSignalSpy login(&dialog, &LoginDialog::loginRequested);
  QTest::keyClick(dialog.PasswordField(), Qt::Key_Return);
  EXPECT_EQ(login.count(), 1);
  EXPECT_EQ(dialog.LoginName().toStdString(), "joe");
  EXPECT_EQ(dialog.Password().toStdString(), "pw");
}

// A question without a pointer: Enter takes the default (no), Y says yes,
// Tab reaches the other button and Space presses it, Esc says no.
TEST(KeyboardOnlyDialogs, AQuestionIsAnsweredWithTheKeyboard) {
  test::QtApp();
  struct Case {
    const char* name;
    std::vector<Qt::Key> keys;
    bool yes;
  };
  const std::vector<Case> cases = {
      {"enter", {Qt::Key_Return}, false},
      {"y", {Qt::Key_Y}, true},
      {"tab space", {Qt::Key_Tab, Qt::Key_Space}, true},
      {"escape", {Qt::Key_Escape}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> answer;
    auto* box = new QuestionBox(
        QStringLiteral("Teskal Control Panel Shutdown"),
        QStringLiteral("Are you sure you wish to shutdown?"), [&answer](bool yes) { answer = yes; },
        nullptr);
    box->show();
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    for (Qt::Key key : c.keys) {
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus != nullptr ? focus : box, key);
    }
    QTest::qWait(300);  // a key press animates the button's click
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.yes);
  }
}

}  // namespace
}  // namespace cp::ui
