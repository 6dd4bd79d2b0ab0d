// The machine-wide hot keys of a Wayland session through the desktop
// portal's global shortcuts: a stand-in portal (tests/scripts/
// portal_shortcuts_service.py) on a bus of the test's own, the panel window
// drawn offscreen and logged in to the simulator. What the panel binds, what
// the portal's activations do on the simulator's side, the rebinding when
// the hot-key table changes, and a session without the portal.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>
#include <memory>
#include <string>

#include "panel/logic/hot_key_grab.h"
#include "tests/support/private_bus.h"
#include "tests/ui/windowed_panel_fixture.h"
#include "ui/portal_hot_keys.h"

namespace cp::ui {
namespace {

constexpr int kCtrlEntry = 0x02;  // a selector entry's modifier bit

// PL-1 (talk and listen) on Ctrl+Q, ALL CREW (momentary talk) on numpad 1,
// TONE 1K (listen) on F8, LOOPBACK (talk) on a bare Q (a typing key: never
// global).
std::string PortalDemo() {
  auto hot = [](const std::string& key, int code, int modifiers) {
    return std::pair<std::string, std::string>(
        key + " }", key + ", \"hotKey\": " + std::to_string(code) +
                        ", \"modifiers\": " + std::to_string(modifiers) + " }");
  };
  return test::DemoConfigWith({
      hot(R"({ "label": 10100, "mode": "both")", 'Q', kCtrlEntry),
      hot(R"({ "label": 10150, "mode": "talk", "momentary": true)", 0x61, 0),
      hot(R"({ "label": 10500, "mode": "listen")", 0x77, 0),
      hot(R"({ "label": 10501, "mode": "talk")", 'Q', 0),
  });
}

const std::vector<GlobalHotKey> kGlobalKeys = {{'Q', 2}, {0x61, 0}, {0x77, 0}};

class PortalHotKeysTest : public WindowedPanelTest {
 protected:
  // The portal's options (none: it offers global shortcuts, binds all).
  virtual std::vector<std::string> PortalOptions() const { return {}; }

  void SetUp() override {
    bus_ = std::make_unique<test::PrivateBus>(dir_.Path());
    ASSERT_TRUE(bus_->Ready()) << bus_->Log("dbus-daemon");
    std::vector<std::string> argv = {
        "/usr/bin/python3", test::SourceDir() + "/tests/scripts/portal_shortcuts_service.py"};
    for (const std::string& o : PortalOptions()) argv.push_back(o);
    portal_ = bus_->Run(argv, "portal");
    ASSERT_TRUE(portal_->WaitFor("ready", 1, 10000)) << bus_->Log("portal");
    // Each test runs in a process of its own: the session's environment.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    control_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), "portal-test"));
    WindowedPanelTest::SetUp();
    StartSimulator(PortalDemo());
  }
  void TearDown() override {
    WindowedPanelTest::TearDown();
    control_.reset();
    QDBusConnection::disconnectFromBus("portal-test");
    ::unsetenv("XDG_SESSION_TYPE");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The portal's user presses (or lets go of) the shortcut of `key`.
  void Press(const GlobalHotKey& key, bool down) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop",
                                                       "test.portal.Control", "Press");
    call << PortalHotKeys::ShortcutId(key) << down;
    control_->call(call);
  }
  int Logged(const std::string& text) {
    const std::string events = SimEvents();
    int n = 0;
    for (size_t at = events.find(text); at != std::string::npos; at = events.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  // The portal's lines that start with `what` (the stand-in prints each call).
  bool PortalSaid(const std::string& what, int count = 1) {
    // Reading its output is part of the wait.
    return WaitUntil([&] { return portal_->WaitFor(what, count, 0); }, 10000);
  }

  test::TempDir dir_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<test::ChildProcess> portal_;
  std::unique_ptr<QDBusConnection> control_;
};

TEST_F(PortalHotKeysTest, TheGlobalKeysAreBoundAndTheirActivationsPressAndReleaseTheSelectors) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return panel_->HotKeys().Keys() == kGlobalKeys; }))
      << portal_->Output() << bus_->Log("portal");
  EXPECT_TRUE(panel_->HotKeys().Available());
  EXPECT_TRUE(panel_->HotKeys().Refused().empty());
  // One session, one binding of the three keys the grab rule lets go, with
  // ids, descriptions and preferred triggers; the bare Q is not among them.
  ASSERT_TRUE(PortalSaid("BindShortcuts"));
  EXPECT_EQ(portal_->Count("CreateSession"), 1);
  const std::string bound = portal_->Output();
  const size_t at = bound.find("BindShortcuts ");
  ASSERT_NE(at, std::string::npos) << bound;
  const std::string payload = bound.substr(at, bound.find('\n', at) - at);
  for (const char* expected : {R"("id": "selector-hot-key-81-2", "preferred_trigger": "CTRL+q")",
                               R"("id": "selector-hot-key-97-0", "preferred_trigger": "KP_1")",
                               R"("id": "selector-hot-key-119-0", "preferred_trigger": "F8")",
                               R"x("description": "Teskal Control Panel: PL-1 (Ctrl+Q)")x",
                               R"x("description": "Teskal Control Panel: TONE 1K (F8)")x"}) {
    EXPECT_NE(payload.find(expected), std::string::npos) << expected << "\n" << payload;
  }
  EXPECT_EQ(payload.find("selector-hot-key-81-0"), std::string::npos) << payload;

  // The momentary ALL CREW: activated talks, deactivated stops.
  Press({0x61, 0}, true);
  ASSERT_TRUE(WaitUntil([&] { return Logged("SELECTOR_TALK_ON label 10150") == 1; }))
      << SimEvents();
  Press({0x61, 0}, false);
  ASSERT_TRUE(WaitUntil([&] { return Logged("SELECTOR_TALK_OFF label 10150") == 1; }))
      << SimEvents();
  // Ctrl+Q on the talk-and-listen PL-1 (listening since the login) switches
  // talk only; held long, its release lets it go.
  const int listens = Logged("SELECTOR_LISTEN_ON label 10100");
  Press({'Q', 2}, true);
  ASSERT_TRUE(WaitUntil([&] { return Logged("SELECTOR_TALK_ON label 10100") == 1; }))
      << SimEvents();
  clock_.Advance(1000);
  Press({'Q', 2}, false);
  ASSERT_TRUE(WaitUntil([&] { return Logged("SELECTOR_TALK_OFF label 10100") == 1; }))
      << SimEvents();
  EXPECT_EQ(Logged("SELECTOR_LISTEN_ON label 10100"), listens) << SimEvents();
  EXPECT_EQ(Logged("SELECTOR_LISTEN_OFF label 10100"), 0) << SimEvents();
  // A shortcut the panel never bound does nothing.
  Press({'Q', 0}, true);
  Press({'Q', 0}, false);
  Press({0x77, 0}, true);
  ASSERT_TRUE(WaitUntil([&] { return Logged("SELECTOR_LISTEN_ON label 10500") == 1; }))
      << SimEvents();
  EXPECT_EQ(Logged("SELECTOR_TALK_ON label 10501"), 0);
}

TEST_F(PortalHotKeysTest, AChangedTableIsBoundAgain) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PortalSaid("BindShortcuts")) << portal_->Output();
  // Logged out: no panel, no hot keys; the next panel's keys are bound again.
  ASSERT_TRUE(panel_->Core().WindowCommand(32885, 0));
  ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
  ASSERT_TRUE(PortalSaid("BindShortcuts", 2)) << portal_->Output();
  EXPECT_NE(portal_->Output().find("BindShortcuts /org/freedesktop/portal/desktop/session/"),
            std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return panel_->HotKeys().Keys().empty(); }));
  const int lastEmpty = portal_->IndexOf("[]");
  EXPECT_GE(lastEmpty, 0) << portal_->Output();
  panel_->Login()->LoginButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; }));
  ASSERT_TRUE(PortalSaid("BindShortcuts", 3)) << portal_->Output();
  EXPECT_TRUE(WaitUntil([&] { return panel_->HotKeys().Keys() == kGlobalKeys; }));
  EXPECT_EQ(portal_->Count("CreateSession"), 1) << "one portal session for the whole run";
}

// The desktop does not bind every shortcut: those keys stay with the
// focused window.
class PortalRefusingTest : public PortalHotKeysTest {
 protected:
  std::vector<std::string> PortalOptions() const override { return {"--refuse", "F8"}; }
};

TEST_F(PortalRefusingTest, AShortcutTheDesktopDidNotBindIsRefused) {
  ASSERT_NE(LogIn(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !panel_->HotKeys().Refused().empty(); })) << portal_->Output();
  EXPECT_EQ(panel_->HotKeys().Refused(), (std::vector<GlobalHotKey>{{0x77, 0}}));
  EXPECT_EQ(panel_->HotKeys().Keys(), (std::vector<GlobalHotKey>{{'Q', 2}, {0x61, 0}}));
  EXPECT_EQ(log_.Count("Hot key F8 was not bound by the desktop"), 1);
}

class PortalWithoutShortcutsTest : public PortalHotKeysTest {
 protected:
  std::vector<std::string> PortalOptions() const override { return {"--without-shortcuts"}; }
};

TEST_F(PortalWithoutShortcutsTest, ASessionWithoutGlobalShortcutsSaysSoOnceAndKeepsFocusedKeys) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !panel_->HotKeys().Refused().empty(); }));
  EXPECT_FALSE(panel_->HotKeys().Available());
  EXPECT_EQ(panel_->HotKeys().Refused(), kGlobalKeys);
  EXPECT_EQ(log_.Count("Global hot keys are not available in this session"), 1);
  EXPECT_FALSE(log_.Contains("no X11 display")) << "the X11 grab was tried on Wayland";
  // The focused window still has them.
  QTest::keyClick(window, Qt::Key_F8);
  EXPECT_TRUE(WaitUntil([&] { return Logged("SELECTOR_LISTEN_ON label 10500") == 1; }));
}

}  // namespace
}  // namespace cp::ui
