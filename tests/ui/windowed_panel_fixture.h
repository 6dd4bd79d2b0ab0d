// Header-only: test programs are built from *_test.cpp files alone.
// The windowed panel over the core against the simulator, drawn offscreen,
// with a clock the test can move on.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/memory_sound_system.h"
#include "runtime/ip_socket.h"
#include "tests/core/core_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/offset_clock.h"
#include "tests/ui/qt_app.h"
#include "ui/windowed_panel.h"

namespace cp::ui {

// Selector indices of the demo user's keys.
constexpr int kLoopbackTalk = 11;  // label 10501, talk
constexpr int kPanelTwoBoth = 0;   // label 10002, talk and listen

class WindowedPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QtApp();
    SetAddressTableSource(&test::OnlyLoopbackTwo);
    StartSimulator();
  }
  void StartSimulator(const std::string& configJson = {}) {
    sim_.reset();
    std::remove((settings_.Folder() + "/sim-ready").c_str());  // the last one's ports
    sim_ = std::make_unique<test::LocalSimulator>(settings_.Folder(), configJson);
    ASSERT_TRUE(sim_->Ready()) << test::ReadFileBytes(settings_.Folder() + "/sim-stderr.txt");
    settings_.ServerAt(sim_->TcpPort());
  }
  void TearDown() override {
    panel_.reset();
    SetAddressTableSource(nullptr);
  }

  void Start(bool automaticLogin) {
    settings_.Store().SetAutomaticLogin(automaticLogin);
    CoreParts parts;
    parts.store = &settings_.Store();
    parts.sound = &sound_;
    parts.clock = &clock_;
    // The folder the server's user-interface files go to.
    parts.dataDirectory = settings_.Folder() + "/data";
    std::filesystem::create_directories(parts.dataDirectory);
    WindowedPanelOptions options;
    options.programDirectory = QString::fromStdString(settings_.Folder());
    options.ipcEnabled = ipcEnabled_;
    panel_ = std::make_unique<WindowedPanel>(parts, options);
    panel_->Start();
  }

  // Runs the event loop until `done` holds (real time limit).
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QTest::qWait(5);
    }
    return true;
  }

  // Logs in through the dialog's LOGIN button; the panel window opens.
  PanelWindow* LogIn() {
    Start(false);
    EXPECT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
    if (panel_->Login() == nullptr) return nullptr;
    panel_->Login()->LoginButton()->click();
    EXPECT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; }))
        << test::ReadFileBytes(settings_.Folder() + "/sim-events.txt");
    PanelWindow* window = panel_->Panel();
    if (window != nullptr) {
      WaitUntil([&] { return window->View().SelectorOnPage(0); }, 5000);
    }
    return window;
  }

  QPoint Centre(PanelWindow& window, int selector) {
    const KeyRect r = window.View().SelectorRect(selector);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  // The panel menu as the window shows it on a right click on the
  // background.
  QMenu* PanelMenu(PanelWindow& window) {
    const int y = window.View().TopBarHeight() + 1;
    QTest::mouseClick(&window.View(), Qt::RightButton, {}, QPoint(1, y));
    return window.OpenMenu();
  }
  static QAction* Item(QMenu* menu, const QString& textStart) {
    if (menu == nullptr) return nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text().startsWith(textStart)) return a;
    }
    return nullptr;
  }

  std::string SimEvents() { return sim_->Events(); }

  test::LogCapture log_;
  test::PanelSettings settings_;
  MemorySoundSystem sound_;
  test::OffsetClock clock_;
  std::unique_ptr<test::LocalSimulator> sim_;
  std::unique_ptr<WindowedPanel> panel_;
  bool ipcEnabled_ = false;
};

}  // namespace cp::ui
