// The selector assignment window as the operator works it: the filter it
// sends, the lists it refills when the server says so, the buttons a label
// entry enables and what they answer, cancelling and the panel's close, the
// placement it keeps, and the hardware models' maximised form. Then the
// window in the running panel against the simulator. With
// CP_UI_SCREENSHOT_DIR set, pictures of both forms are saved there.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPointer>
#include <QTest>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "config/configuration_data.h"
#include "config/label_info.h"
#include "config/system_list.h"
#include "tests/ui/ui_pictures.h"
#include "tests/ui/windowed_panel_fixture.h"
#include "ui/dialogs/assignment_window.h"

namespace cp::ui {
namespace {

class AssignmentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QtApp();
    std::vector<uint8_t> systems;
    for (const auto& [type, number, name] :
         {std::tuple{0, 0, "Local"}, std::tuple{1, 3, "Studio Trunk"}}) {
      SystemEntry e;
      e.Set(static_cast<uint8_t>(type), static_cast<uint8_t>(number), name);
      systems.insert(systems.end(), e.Bytes().begin(), e.Bytes().end());
    }
    ASSERT_TRUE(config.StoreSystemList(2, systems));
    Label(10001, {0, 0, 0, 1, 10}, "DEMO", "Demo desk, Studio A", "");
    Label(10004, {0, 0, 0, 4, 50}, "4-WIRE", "Four-wire interface", "4-WIRE RX");
    Label(10150, {0, 0, 2, 0, 0}, "ALL CREW", "Fixed group of all panels", "");
    Label(10200, {1, 3, 0, 0, 0}, "OB VAN", "Trunk port to the OB van", "");
  }
  void Label(int id, LabelAddress a, const char* name, const char* description,
             const char* alternate) {
    LabelInfo info;
    info.SetId(static_cast<int16_t>(id));
    info.SetAddress(a);
    info.SetName(name);
    info.SetDescription(description);
    info.SetAlternateName(alternate);
    ASSERT_TRUE(config.StoreLabelInfo(id, info.Bytes()));
  }
  AssignmentWindow* Make(bool hardwareModel = false) {
    AssignmentWindowSetup setup;
    setup.title = QStringLiteral("Teskal Control Panel Selector Assignment");
    setup.hardwareModel = hardwareModel;
    AssignmentWindowActions actions;
    actions.send = [this](const PanelRequest& r) { sent.push_back(r.payload); };
    actions.chosen = [this](int label, int function) { chosen.push_back({label, function}); };
    actions.cancelled = [this] { ++cancels; };
    window = new AssignmentWindow(config, settings.Store(), setup, actions, nullptr);
    return window;
  }
  static int Find(QComboBox& box, const QString& text) {
    const int i = box.findText(text);
    EXPECT_GE(i, 0) << text.toStdString();
    return i;
  }
  // The window deletes itself later: let it.
  bool Gone() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.isNull();
  }
  void TearDown() override { delete window.data(); }

  CConfigurationData config;
  test::PanelSettings settings;
  QPointer<AssignmentWindow> window;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<AssignedSelector> chosen;
  int cancels = 0;
};

std::vector<uint8_t> Filter(uint8_t system, uint8_t subsystem, uint8_t category) {
  return {system, subsystem, category, 0, 0, 0, 0, 0};
}

TEST_F(AssignmentWindowTest, ChoosingEntriesSendsFiltersAndAppendsSelectorsByTheButtonsAllowed) {
  AssignmentWindow* w = Make();
  w->Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{Filter(0, 0, 0)}));
  EXPECT_TRUE(w->Systems().isVisible());
  EXPECT_EQ(w->Systems().count(), 2);
  EXPECT_EQ(w->Categories().count(), 6);
  // Nothing to choose until the server says the lists changed.
  EXPECT_FALSE(w->Labels().isEnabled());
  EXPECT_FALSE(w->TalkButton().isEnabled());

  w->Categories().setCurrentIndex(Find(w->Categories(), QStringLiteral("Device Interface")));
  w->ListsChanged();
  EXPECT_EQ(sent.size(), 2u) << "one filter per change";
  ASSERT_EQ(w->Labels().count(), 2);
  EXPECT_TRUE(w->Labels().isEnabled());
  EXPECT_EQ(w->Labels().currentText(), QStringLiteral("4-WIRE / Four-wire interface"));
  EXPECT_TRUE(w->SplitButton().isEnabled());
  EXPECT_TRUE(w->TalkButton().isEnabled());
  EXPECT_TRUE(w->ListenButton().isEnabled());
  w->SplitButton().click();

  w->Labels().setCurrentIndex(1);  // the alternate name: listen only
  EXPECT_EQ(w->Labels().currentText(), QStringLiteral("4-WIRE RX / Four-wire interface"));
  EXPECT_FALSE(w->SplitButton().isEnabled());
  EXPECT_FALSE(w->TalkButton().isEnabled());
  EXPECT_TRUE(w->ListenButton().isEnabled());
  w->ListenButton().click();

  w->Categories().setCurrentIndex(Find(w->Categories(), QStringLiteral("Fixed Group")));
  EXPECT_EQ(sent.back(), Filter(0, 0, 2));
  w->ListsChanged();
  EXPECT_EQ(w->Labels().currentText(), QStringLiteral("ALL CREW / Fixed group of all panels"));
  EXPECT_FALSE(w->SplitButton().isEnabled());
  EXPECT_TRUE(w->TalkButton().isEnabled());
  EXPECT_FALSE(w->ListenButton().isEnabled());
  w->TalkButton().click();

  // A new system brings its categories first, then one filter.
  const size_t before = sent.size();
  w->Systems().setCurrentIndex(1);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back(), Filter(1, 3, 0));
  EXPECT_EQ(w->Categories().itemText(0), QStringLiteral("Ombry Port"));
  w->ListsChanged();
  EXPECT_EQ(w->Labels().currentText(), QStringLiteral("OB VAN / Trunk port to the OB van"));

  EXPECT_EQ(chosen, (std::vector<AssignedSelector>{{10004, 3}, {10004, 2}, {10150, 1}}));
  EXPECT_EQ(cancels, 0);
  SavePicture(*w, "assignment-658");
}

TEST_F(AssignmentWindowTest, CancelEscapeAndTheCloseBoxCancelTheModeButThePanelsCloseDoesNot) {
  struct Case {
    const char* name;
    std::function<void(AssignmentWindow&)> close;
    int cancels;
  };
  const std::vector<Case> cases = {
      {"Cancel", [](AssignmentWindow& w) { w.CancelButton().click(); }, 1},
      {"Escape", [](AssignmentWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, 1},
      {"close box", [](AssignmentWindow& w) { w.close(); }, 1},
      {"the panel", [](AssignmentWindow& w) { w.CloseByPanel(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cancels = 0;
    AssignmentWindow* w = Make();
    w->Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    c.close(*w);
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->Model().Systems().empty()) << "lists not emptied";
    // The mode ending after a cancel closes it again: nothing more happens.
    w->CloseByPanel();
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_TRUE(Gone());
  }
}

// The panel's close arriving while the labels are being refilled (here from
// inside the list's own update) waits for the refill, then closes.
TEST_F(AssignmentWindowTest, APanelCloseDuringTheRefillIsCarriedOutWhenItEnds) {
  AssignmentWindow* w = Make();
  w->Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  bool closeAsked = false;
  bool visibleAfterAsking = false;
  QObject::connect(w->Labels().model(), &QAbstractItemModel::rowsInserted, w, [&] {
    if (closeAsked) return;
    closeAsked = true;
    w->CloseByPanel();
    visibleAfterAsking = w->isVisible();
  });
  w->ListsChanged();
  ASSERT_TRUE(closeAsked);
  EXPECT_TRUE(visibleAfterAsking) << "closed in the middle of the refill";
  EXPECT_FALSE(w->isVisible()) << "the close was not carried out";
  EXPECT_EQ(cancels, 0);
  EXPECT_TRUE(Gone());
}

// The placement is the window's own area (without its frame): a window
// closed where it was restored comes back at the same place, not creeping
// by its frame each time.
TEST_F(AssignmentWindowTest, ThePlacementIsRestoredAtItsPositionAndSavedWithItsSize) {
  CSettingsStore& store = settings.Store();
  store.SetWindowPosition(kAssignmentPlacement, 120, 90, 1120, 890);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    AssignmentWindow* w = Make();
    w->Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->geometry().topLeft(), QPoint(120, 90));
    EXPECT_LT(w->width(), 1000) << "restored with the saved size";
    const QSize size = w->size();
    w->CloseByPanel();
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    store.GetWindowPosition(kAssignmentPlacement, left, top, &right, &bottom);
    EXPECT_EQ(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)),
              QRect(QPoint(120, 90), size));
    EXPECT_TRUE(Gone());
  }
}

TEST_F(AssignmentWindowTest, OnAHardwareModelItOpensMaximisedWithoutASystemMenu) {
  AssignmentWindow* w = Make(true);
  w->Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_TRUE(w->isMaximized());
  EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  w->Categories().setCurrentIndex(Find(w->Categories(), QStringLiteral("Device Interface")));
  w->ListsChanged();
  EXPECT_TRUE(w->ListenButton().isEnabled());
  SavePicture(*w, "assignment-hw");
}

TEST_F(AssignmentWindowTest, TabWalksTheListsThenTheButtonsAndEscapeCancels) {
  AssignmentWindow* w = Make();
  w->Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  w->Categories().setCurrentIndex(Find(w->Categories(), QStringLiteral("Device Interface")));
  w->ListsChanged();  // every list and button enabled
  const std::vector<QWidget*> order = {&w->Systems(),      &w->Categories(), &w->Labels(),
                                       &w->SplitButton(),  &w->TalkButton(), &w->ListenButton(),
                                       &w->CancelButton(), &w->Systems()};
  w->Systems().setFocus();
  for (size_t i = 1; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(chosen.empty());
}

// --- in the running panel ----------------------------------------------------

TEST_F(WindowedPanelTest, TheAssignmentWindowFiltersWithTheServerAndItsChoiceIsPlaced) {
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  const CSelectorPanel* keys = panel_->Core().Selectors();
  const int before = panel_->Core().Configuration().GetSelectorCount();
  const KeyRect key = window->View().ControlKeyRect(control_key::kKeyAssignment);
  ASSERT_FALSE(key.Empty()) << "no assignment key";
  QTest::mouseClick(&window->View(), Qt::LeftButton, {},
                    QPoint((key.left + key.right) / 2, (key.top + key.bottom) / 2));
  ASSERT_TRUE(WaitUntil([&] { return window->AssignmentWindow() != nullptr; }));
  AssignmentWindow* w = window->AssignmentWindow();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Teskal Selector Assignment"));
  // The server's answer to the filter fills the labels.
  ASSERT_TRUE(WaitUntil([&] { return w->Labels().count() == 3; })) << SimEvents();
  EXPECT_NE(SimEvents().find("SELECTOR_ASSIGNMENT_FILTER system 0 subsystem 0 category 0"),
            std::string::npos);

  w->Categories().setCurrentIndex(w->Categories().findText(QStringLiteral("Device Interface")));
  ASSERT_TRUE(WaitUntil([&] { return w->Labels().count() == 2; })) << SimEvents();
  w->Labels().setCurrentIndex(1);
  ASSERT_TRUE(w->ListenButton().isEnabled());
  w->ListenButton().click();
  ASSERT_TRUE(WaitUntil([&] { return keys->Modes().Mode() == PanelMode::kAssignPlace; }));

  // Placed last by a click on the background, as a listen selector.
  const KeyRect last = window->View().SelectorRect(kLoopbackTalk);
  QTest::mouseClick(&window->View(), Qt::LeftButton, {},
                    QPoint(window->View().width() - 10, (last.top + last.bottom) / 2));
  ASSERT_EQ(panel_->Core().Configuration().GetSelectorCount(), before + 1);
  EXPECT_EQ(panel_->Core().Configuration().GetSelectorLabel(before), 10004);
  EXPECT_EQ(keys->Key(before).assignment.Mode(), kAssignListen);

  // Cancel leaves the mode; the window goes and has saved its placement.
  ASSERT_TRUE(WaitUntil([&] { return window->AssignmentWindow() != nullptr; }));
  window->AssignmentWindow()->CancelButton().click();
  EXPECT_TRUE(WaitUntil([&] { return keys->Modes().Mode() == PanelMode::kNormal; }, 3000));
  EXPECT_TRUE(WaitUntil([&] { return window->AssignmentWindow() == nullptr; }, 3000));
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  settings_.Store().GetWindowPosition(kAssignmentPlacement, left, top, &right, &bottom);
  EXPECT_GT(right, left) << "placement not saved";
}

}  // namespace
}  // namespace cp::ui
