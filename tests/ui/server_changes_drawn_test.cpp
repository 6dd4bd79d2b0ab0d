// Every change the server (or a timer, or a hot key) makes to a key is on
// screen at once: the picture the window last put out (its backing store,
// not a fresh rendering) changes without any pointer movemen

#include <gtest/gtest.h>

#include <QEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "panel/logic/scheme_tables.h"
#include "tests/ui/windowed_panel_fixture.h"

namespace cp::ui {
namespace {

// Selector indices of the demo user's keys.
constexpr int kPartyLine = 1;  // PL-1, talk and listen
constexpr int kProducer = 2;   // label 10003, talk
constexpr int kTone = 10;      // label 10500, listen

class ServerChangesDrawnTest : public WindowedPanelTest {
 protected:
  // What the window shows of selector key `selector` now: its part of the
  // window's last flushed picture.
  QImage Shown(PanelWindow& window, int selector) {
    const KeyRect r = window.View().SelectorRect(selector);
    const QPoint at = window.View().mapTo(&window, QPoint(r.left, r.top));
    QScreen* screen = window.screen();
    if (screen == nullptr) return {};
    return screen->grabWindow(window.winId(), at.x(), at.y(), r.Width(), r.Height()).toImage();
  }
  // Runs the loop (no input) until the key's picture differs from `before`.
  bool DrawnDifferently(PanelWindow& window, int selector, const QImage& before,
                        int timeoutMs = 5000) {
    return WaitUntil([&] { return Shown(window, selector) != before; }, timeoutMs);
  }
  // Lets the window settle: the loop runs until nothing has been painted
  // for 300 ms (the audio's first result, the first layout and the like are
  // drawn by then), so what is drawn afterwards is the change's own doing.
  void Settle(PanelWindow& window) {
    PaintCounter counter;
    window.View().installEventFilter(&counter);
    int quietSince = counter.paints;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto quietStart = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      panel_->Pump();
      QCoreApplication::processEvents();
      QTest::qWait(10);
      if (counter.paints != quietSince) {
        quietSince = counter.paints;
        quietStart = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quietStart > std::chrono::milliseconds(300)) {
        break;
      }
    }
    window.View().removeEventFilter(&counter);
  }
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  };
  // Moves the clock on in blink ticks, with the loop running between them.
  void Ticks(int n, uint32_t stepMs = kBlinkTickMs) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(stepMs);
      panel_->Pump();
      QCoreApplication::processEvents();
    }
  }
  bool Control(const std::string& line) {
    return sim_->Control(line).find("OK") != std::string::npos;
  }
};

TEST_F(ServerChangesDrawnTest, AServerChangeOfAKeyIsDrawnWithoutThePointerMoving) {
  struct Case {
    const char* name;
    int selector;
    // Brings the key into the state the change starts from.
    std::function<void(PanelWindow&)> before;
    // The change itself (no pointer input).
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"label indication", kProducer, nullptr,
       [this] { ASSERT_TRUE(Control("label-indication 10003 on")); }},
      {"selector status indication", kProducer, nullptr,
       [this] {
         ASSERT_TRUE(Control("send-indication 10003 0 1"));
         // The blink starts dark; its first tick lights the key.
         ASSERT_TRUE(WaitUntil(
             [&] { return panel_->Core().Selectors()->Key(kProducer).blink.Blinking(); }));
         Ticks(1);
       }},
      {"call notification", kProducer, nullptr,
       [this] {
         ASSERT_TRUE(Control("call-notify demo on 10003"));
         ASSERT_TRUE(WaitUntil(
             [&] { return panel_->Core().Selectors()->Key(kProducer).blink.Blinking(); }));
         Ticks(1);
       }},
      {"blink stopping while lit", kProducer,
       [this](PanelWindow&) {
         ASSERT_TRUE(Control("send-indication 10003 0 1"));
         ASSERT_TRUE(WaitUntil(
             [&] { return panel_->Core().Selectors()->Key(kProducer).blink.Blinking(); }));
         Ticks(1);
         ASSERT_TRUE(panel_->Core().Selectors()->Key(kProducer).blink.lit);
       },
       [this] { ASSERT_TRUE(Control("send-indication 10003 0 0")); }},
      {"remote listen release", kTone,
       [this](PanelWindow& w) {
         // A tap latches the listen.
         QTest::mouseClick(&w.View(), Qt::LeftButton, {}, Centre(w, kTone));
         ASSERT_TRUE(
             WaitUntil([&] { return panel_->Core().Selectors()->Key(kTone).State() != 0; }));
       },
       [this] { ASSERT_TRUE(Control("release demo 10500 listen")); }},
      {"party-line highlight timer", kPartyLine,
       [this](PanelWindow& w) {
         panel_->Core().ControlKeyClicked(control_key::kKeyPartyLine);
         QTest::mouseClick(&w.View(), Qt::LeftButton, {}, Centre(w, kPartyLine));
         ASSERT_TRUE(
             WaitUntil([&] { return panel_->Core().Selectors()->Key(kPartyLine).highlight; }));
       },
       // On for 500 ms, then off.
       [this] { Ticks(12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel_.reset();
    StartSimulator();
    PanelWindow* window = LogIn();
    ASSERT_NE(window, nullptr);
    if (c.before) c.before(*window);
    Settle(*window);
    const QImage before = Shown(*window, c.selector);
    ASSERT_FALSE(before.isNull());
    c.change();
    EXPECT_TRUE(DrawnDifferently(*window, c.selector, before)) << "the key's picture stayed";
  }
}

// A hot key and an answered call change the key's talk state, which the
// window draws at once.
TEST_F(ServerChangesDrawnTest, HotKeysAndAutoAnswerAreDrawnAtOnce) {
  StartSimulator(test::DemoConfigWith({
      {R"("mayControlClientLogins": true,)",
       R"("mayControlClientLogins": true, "autoAnswerCalls": true,)"},
      {R"({ "label": 10501, "mode": "talk" })",
       R"({ "label": 10501, "mode": "talk", "hotKey": 112 })"},
  }));
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  Settle(*window);

  QImage before = Shown(*window, kLoopbackTalk);
  // F1 (virtual key 112) held on the window: talk while it is down.
  QTest::keyPress(window, Qt::Key_F1);
  EXPECT_TRUE(DrawnDifferently(*window, kLoopbackTalk, before)) << "hot key press not drawn";
  clock_.Advance(1000);
  QTest::keyRelease(window, Qt::Key_F1);
  ASSERT_TRUE(
      WaitUntil([&] { return panel_->Core().Selectors()->Key(kLoopbackTalk).State() == 0; }));
  Settle(*window);

  before = Shown(*window, kLoopbackTalk);
  ASSERT_TRUE(Control("call-notify demo on 10501"));
  EXPECT_TRUE(DrawnDifferently(*window, kLoopbackTalk, before)) << "the answered call not drawn";
  EXPECT_NE(panel_->Core().Selectors()->Key(kLoopbackTalk).State(), 0);
}

// The server's indication colours (its addresses record) draw an indicated
// key: its name takes the text colour the server names.
TEST_F(ServerChangesDrawnTest, AnIndicatedKeyTakesTheServersIndicationColours) {
  // Colour references are 0x00BBGGRR: pure red text on pure blue.
  StartSimulator(test::DemoConfigWith({
      {R"("serverAddresses": {)",
       R"("serverAddresses": { "indicationText": 255, "indicationBackground": 16711680,)"},
  }));
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Control("label-indication 10003 on"));
  ASSERT_TRUE(WaitUntil([&] { return panel_->Core().Selectors()->Key(kProducer).indication; }));
  Settle(*window);
  const QImage key = Shown(*window, kProducer);
  int red = 0;
  for (int y = 0; y < key.height(); ++y) {
    for (int x = 0; x < key.width(); ++x) {
      const QColor c = key.pixelColor(x, y);
      red += c.red() > 180 && c.green() < 80 && c.blue() < 80;
    }
  }
  EXPECT_GT(red, 20) << "the server's indication text colour is not drawn";
}

// A logo the server supplies replaces the built-in one once its file has
// arrived (asked for with 5004, stored, the settings refreshed).
TEST_F(ServerChangesDrawnTest, TheServersLogoIsAskedForAndDrawnOnceItArrives) {
  // Made for 200 %: 120 x 40 pixels of pure green.
  const std::string logo = settings_.Folder() + "/server-logo.png";
  QImage green(120, 40, QImage::Format_RGB32);
  green.fill(QColor(0, 255, 0));
  ASSERT_TRUE(green.save(QString::fromStdString(logo), "PNG"));
  // Without feature keys, which would push the logo out of the bottom bar.
  StartSimulator(test::DemoConfigWith(
      {{R"("mayControlClientLogins": true, "featureBits": 127,)",
        R"("mayControlClientLogins": true, "featureBits": 0,)"},
       {R"("userInterface": {)",
        R"("userInterface": { "logo": { "name": "green.png", "file": ")" + logo + R"(" },)"}}));
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    return panel_->Core().ServerImage(kImageLogo).action == ServerImageDecision::Action::kLoadFile;
  })) << SimEvents();
  Settle(*window);
  const KeyRect r = window->View().ControlKeyRect(control_key::kKeyLogo);
  ASSERT_FALSE(r.Empty());
  const QImage shown = window->View().grab(QRect(r.left, r.top, r.Width(), r.Height())).toImage();
  int lit = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) lit += shown.pixelColor(x, y) == QColor(0, 255, 0);
  }
  EXPECT_GT(lit, shown.width() * shown.height() / 2) << "the server's logo is not drawn";
  EXPECT_EQ(SimEvents().find("USER_INTERFACE_FILE_REQUEST",
                             SimEvents().find("USER_INTERFACE_FILE_REQUEST") + 1),
            std::string::npos)
      << "asked again for a file that arrived";
}

}  // namespace
}  // namespace cp::ui
