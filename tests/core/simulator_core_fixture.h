// Header-only: test programs are built from *_test.cpp files alone.
// A panel core logged in to the simulator on this host's loopback, with the
// simulator's receive log to check what the panel asked for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/core/core_harness.h"
#include "tests/support/log_capture.h"

namespace cp::test {

class SimulatorCoreTest : public ::testing::Test {
 protected:
  // The simulator's configuration (empty: the built-in demo).
  virtual std::string SimulatorConfig() const { return {}; }
  // The parts of the core before it is made (the store and sound are set).
  virtual void Configure(CoreParts&) const {}

  void SetUp() override {
    SetAddressTableSource(&OnlyLoopbackTwo);
    sim = std::make_unique<LocalSimulator>(settings.Folder(), SimulatorConfig());
    ASSERT_TRUE(sim->Ready()) << ReadFileBytes(settings.Folder() + "/sim-stderr.txt");
    settings.ServerAt(sim->TcpPort());
  }
  void TearDown() override {
    if (core) core->Shutdown();
    SetAddressTableSource(nullptr);
  }
  // Logs in and waits for the panel and the audio's first result.
  void OpenPanel() {
    CoreParts parts;
    parts.store = &settings.Store();
    parts.sound = &sound;
    Configure(parts);
    core = std::make_unique<CPanelCore>(parts);
    driver = std::make_unique<CoreDriver>(*core);
    core->Start();
    ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names();
    ASSERT_TRUE(driver->WaitFor<ev::AudioResult>()) << driver->Names();
  }
  // How often the simulator has logged `text` so far.
  int Logged(const std::string& text) const {
    const std::string events = sim->Events();
    int n = 0;
    for (size_t at = events.find(text); at != std::string::npos; at = events.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  // Polls until the simulator has logged `text` `times` times.
  bool WaitLogged(const std::string& text, int times = 1) {
    for (int i = 0; i < 100; ++i) {
      if (Logged(text) >= times) return true;
      driver->PollFor(50);
    }
    return false;
  }
  // A press and release of selector `selector` as a hot key would make it.
  void Tap(int selector) {
    ASSERT_TRUE(core->PressSelector(selector, -1)) << selector;
    ASSERT_TRUE(core->ReleaseSelector(selector)) << selector;
  }

  LogCapture log;
  PanelSettings settings;
  MemorySoundSystem sound;
  std::unique_ptr<LocalSimulator> sim;
  std::unique_ptr<CPanelCore> core;
  std::unique_ptr<CoreDriver> driver;
};

}  // namespace cp::test
