// The panel core against the simulator, in the test process: the login runs
// beside the owner's loop, events arrive typed and once each, the voice path
// test and a stalled login keep the owner responsive, and a new login dialog
// starts from empty restore sets; the window's control keys, menus, pages
// and ends run over the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "panel/logic/scheme_tables.h"
#include "panel/logic/window_commands.h"

#include "session/dispatch/panel_commands.h"
#include "session/dispatch/panel_requests.h"
#include "session/protocol/message_ids.h"
#include "tests/core/core_harness.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using test::CoreDriver;
using namespace control_key;
using SteadyClock = std::chrono::steady_clock;

class PanelCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAddressTableSource(&test::OnlyLoopbackTwo);
    sim = std::make_unique<test::LocalSimulator>(settings.Folder(), SimulatorConfig());
    ASSERT_TRUE(sim->Ready()) << test::ReadFileBytes(settings.Folder() + "/sim-stderr.txt");
    settings.ServerAt(sim->TcpPort());
  }
  void TearDown() override { SetAddressTableSource(nullptr); }
  // The simulator's configuration (empty: the built-in demo).
  virtual std::string SimulatorConfig() const { return {}; }

  std::unique_ptr<CPanelCore> MakeCore(uint32_t loginLimitMs = 0) {
    CoreParts parts;
    parts.store = &settings.Store();
    parts.sound = &sound;
    parts.loginCompletionLimitMs = loginLimitMs;
    return std::make_unique<CPanelCore>(parts);
  }
  static PanelRequest Talk(uint16_t label) {
    return SelectorRequest(SELECTOR_TALK_ON,
                           MakeSelectorAssignment(label, kSelectorFunctionTalk, false));
  }

  test::LogCapture log;
  test::PanelSettings settings;
  MemorySoundSystem sound;
  std::unique_ptr<test::LocalSimulator> sim;
};

TEST_F(PanelCoreTest, LoginRunsBesideTheOwnersLoopAndReportsTypedEventsOnce) {
  auto core = MakeCore();
  CoreDriver driver(*core);
  const auto before = SteadyClock::now();
  core->Start();
  // Start returns before the server has even answered.
  EXPECT_LT(SteadyClock::now() - before, std::chrono::milliseconds(200));
  EXPECT_TRUE(core->IsLoginRunning());
  ASSERT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names() << sim->Events();
  const auto opened = driver.All<ev::PanelOpened>();
  EXPECT_EQ(opened[0].clientNumber, 1);
  EXPECT_EQ(opened[0].clientName, "Demo Panel");
  // Every configuration record asks for a rebuild; the owner hears it once,
  // before the outcome.
  EXPECT_EQ(driver.Count(IDM_REBUILD_SELECTORS), 1) << driver.Names();
  const auto states = driver.All<ev::SessionState>();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2].state, kSessionConnecting);
  EXPECT_EQ(states.back().state, kSessionLoggedIn);

  ASSERT_TRUE(core->SendRequest(Talk(10002)));
  ASSERT_TRUE(driver.PollUntil([](const CoreEvent& e) {
    const auto* s = std::get_if<ev::SelectorStatus>(&e.body);
    return s != nullptr && s->labelId == 10002 && e.command == IDM_SELECTOR_STATUS;
  })) << driver.Names();
  core->Shutdown();
  EXPECT_EQ(core->Session().State(), kSessionLoggedOut);
}

// The server answers only the third voice path test (about 4 s after the
// first): the link must survive the wait and the session go on.
TEST_F(PanelCoreTest, AVoicePathProvedOnTheThirdTryKeepsTheLinkAlive) {
  ASSERT_NE(sim->Control("ignore-path-tests 2").find("OK"), std::string::npos);
  auto core = MakeCore();
  CoreDriver driver(*core);
  core->Start();
  ASSERT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names() << sim->Events();
  EXPECT_EQ(log.Count("Timeout waiting for audio path test to complete."), 2);
  // Still connected well after the test: a request is answered.
  driver.PollFor(1500);
  EXPECT_TRUE(driver.All<ev::PanelClosed>().empty()) << sim->Events();
  ASSERT_TRUE(core->SendRequest(Talk(10002)));
  EXPECT_TRUE(driver.PollUntil([](const CoreEvent& e) { return e.command == IDM_SELECTOR_STATUS; }))
      << sim->Events();
  EXPECT_EQ(sim->Events().find("communication time-out"), std::string::npos) << sim->Events();
  EXPECT_EQ(core->Session().State(), kSessionLoggedIn);
}

// The server keeps the line alive but never answers the login: the attempt
// ends after the limit with a clear text; meanwhile the owner's loop runs
// and a shutdown ends the attempt at once.
TEST_F(PanelCoreTest, AStalledLoginFailsAfterItsLimitWithoutHoldingTheOwner) {
  ASSERT_NE(sim->Control("stall-next-login").find("OK"), std::string::npos);
  auto core = MakeCore(2500);
  CoreDriver driver(*core);
  core->Start();
  const auto before = SteadyClock::now();
  driver.PollFor(500);
  EXPECT_TRUE(core->IsLoginRunning());
  EXPECT_LT(SteadyClock::now() - before, std::chrono::milliseconds(1500)) << "owner not held";
  ASSERT_TRUE(driver.WaitForState(kSessionFailed, 10000)) << driver.Names();
  EXPECT_EQ(driver.All<ev::SessionState>().back().errorText, kTextLoginTimedOut);
  EXPECT_NE(sim->Events().find("login stalled"), std::string::npos);

  // Stalled again: a shutdown does not wait for the limit.
  ASSERT_NE(sim->Control("stall-next-login").find("OK"), std::string::npos);
  auto second = MakeCore(60000);
  CoreDriver driver2(*second);
  second->Start();
  driver2.PollFor(500);
  ASSERT_TRUE(second->IsLoginRunning());
  const auto shutdownStart = SteadyClock::now();
  second->Shutdown();
  EXPECT_LT(SteadyClock::now() - shutdownStart, std::chrono::milliseconds(1000));
  EXPECT_FALSE(second->IsLoginRunning());
}

TEST_F(PanelCoreTest, ANewLoginDialogStartsFromEmptyRestoreSets) {
  auto core = MakeCore();
  CoreDriver driver(*core);
  core->Start();
  ASSERT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names();
  CSessionSelectorSets& sets = core->Session().SelectorSets();
  sets.restoreTalk.SetBit(7);
  sets.restoreListen.SetBit(9);
  ASSERT_NE(sim->Control("kick demo").find("OK"), std::string::npos);
  ASSERT_TRUE(driver.WaitFor<ev::PanelClosed>(10000)) << driver.Names();
  // The dialog opened in the same pass: the sets are empty before any new
  // attempt could fill them.
  EXPECT_FALSE(sets.restoreTalk.TestBit(7));
  EXPECT_FALSE(sets.restoreListen.TestBit(9));
  EXPECT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names();
}

TEST_F(PanelCoreTest, DomainAuthenticationFailsTheLoginWithItsText) {
  // No domain controller to prove the user to: the attempt fails at once.
  settings.Store().SetUseDomainAuthentication(true);
  auto core = MakeCore();
  CoreDriver driver(*core);
  core->Start();
  ASSERT_TRUE(driver.WaitForState(kSessionFailed, 2000)) << driver.Names();
  const auto states = driver.All<ev::SessionState>();
  EXPECT_EQ(states.back().errorText, "Failed to validate the login using Domain Authentication!");
  EXPECT_EQ(sim->Events().find("LOGIN_REQUEST"), std::string::npos);
}

// Starts a core, waits for its panel and the audio's first result.
class PanelWindowCoreTest : public PanelCoreTest {
 protected:
  void OpenPanel() {
    core = MakeCore();
    driver = std::make_unique<CoreDriver>(*core);
    core->Start();
    ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names();
    ASSERT_TRUE(driver->WaitFor<ev::AudioResult>()) << driver->Names();
    ASSERT_NE(core->Window(), nullptr);
  }
  bool Requested(const std::string& what, int value) const {
    for (const auto& r : driver->All<ev::WindowRequest>()) {
      const WindowRequestText t = DescribeWindowRequest(r.body);
      if (t.what == what && t.value == value) return true;
    }
    return false;
  }
  const ControlKeyState& Control(int key) const {
    return core->Window()->ControlKeys()[static_cast<size_t>(key)];
  }
  static const MenuItem* Item(const std::vector<MenuItem>& menu, uint32_t command) {
    for (const MenuItem& m : menu) {
      if (m.command == command) return &m;
    }
    return nullptr;
  }

  std::unique_ptr<CPanelCore> core;
  std::unique_ptr<CoreDriver> driver;
};

TEST_F(PanelWindowCoreTest, ControlKeysMenusAndLogoutRunThroughTheCore) {
  namespace wc = window_commands;
  settings.Store().SetAudioOutputVolume(-2000);
  OpenPanel();
  // The audio came up on the worker; its result showed the microphone key
  // and the window took the stored level, not its default.
  EXPECT_TRUE(Control(kKeyMicrophone).Shown());
  EXPECT_FALSE(Control(kKeyMicrophone).disabled);
  EXPECT_EQ(core->Window()->MasterVolume(), -2000);

  core->ControlKeyClicked(kKeyMicrophone);
  EXPECT_EQ(Control(kKeyMicrophone).look, wc::kLookMicrophoneOn);
  ASSERT_TRUE(driver->PollUntil([](const CoreEvent& e) {
    const auto* a = std::get_if<ev::AudioResult>(&e.body);
    return a != nullptr && a->op == ev::AudioResult::kCapture && a->capture;
  })) << driver->Names();

  const bool onTop = core->Window()->AlwaysOnTop();
  EXPECT_TRUE(core->WindowCommand(wc::IDM_ALWAYS_ON_TOP, 0));
  driver->PollFor(0);
  EXPECT_EQ(core->Window()->AlwaysOnTop(), !onTop);
  EXPECT_TRUE(Requested("topmost", onTop ? 0 : 1));
  // A number nobody knows is dropped at the edge; the typed form runs as
  // the number does.
  EXPECT_FALSE(core->WindowCommand(12345, 0));
  EXPECT_TRUE(core->RunCommand(cmd::AlwaysOnTop{}));
  EXPECT_EQ(core->Window()->AlwaysOnTop(), onTop);

  // The slider at the bottom: the level is stored, "Master Volume -" greys.
  core->VolumeSlider(0);
  EXPECT_EQ(core->Window()->MasterVolume(), -5000);
  EXPECT_EQ(settings.Store().GetAudioOutputVolume(), -5000);
  const std::vector<MenuItem> menu = core->PanelMenu();
  ASSERT_NE(Item(menu, wc::IDM_MASTER_VOLUME_DOWN), nullptr);
  EXPECT_FALSE(Item(menu, wc::IDM_MASTER_VOLUME_DOWN)->enabled);
  EXPECT_TRUE(Item(menu, wc::IDM_MASTER_VOLUME_UP)->enabled);
  // Enter and Esc are swallowed and change nothing.
  EXPECT_TRUE(core->KeyDown(kVkReturn));
  EXPECT_TRUE(core->KeyDown(kVkEscape));
  EXPECT_EQ(Control(kKeyMicrophone).look, wc::kLookMicrophoneOn);

  // Logout ends the panel without a lost connection; a login dialog opens.
  EXPECT_TRUE(core->WindowCommand(wc::IDM_LOGOUT, 0));
  EXPECT_EQ(core->Window(), nullptr);
  EXPECT_EQ(core->Session().State(), kSessionLoggedOut);
  driver->PollFor(0);
  const auto closed = driver->All<ev::PanelClosed>();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(closed[0].connectionLost);
  EXPECT_FALSE(core->QuitRequested());
  EXPECT_EQ(driver->All<ev::LoginDialogOpened>().size(), 2u);
}

TEST_F(PanelWindowCoreTest, ClosingThePanelWindowEndsTheProgram) {
  OpenPanel();
  core->ControlKeyClicked(kKeyClose);
  driver->PollFor(0);
  EXPECT_TRUE(Requested("system-command", static_cast<int>(window_commands::SC_CLOSE)));
  // The front-end's window manager passes the close back.
  EXPECT_TRUE(core->SystemCommand(window_commands::SC_CLOSE, 0));
  EXPECT_TRUE(core->QuitRequested());
  driver->PollFor(0);
  EXPECT_TRUE(Requested("closed", 0));
  EXPECT_EQ(core->Session().State(), kSessionLoggedOut);
}

// The demo with a page break after the first row; with or without the
// option that pages to a calling key.
class PanelPagesCoreTest : public PanelWindowCoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string SimulatorConfig() const override {
    std::vector<std::pair<std::string, std::string>> edits = {
        {R"({ "rowBreak": true })", R"({ "pageBreak": true })"}};
    if (GetParam()) {
      edits.emplace_back(R"("mayControlClientLogins": true,)",
                         R"("mayControlClientLogins": true, "pageToCallingKey": true,)");
    }
    return test::DemoConfigWith(edits);
  }
};

TEST_P(PanelPagesCoreTest, PagesTurnByCommandAndToACallingKeyOnlyWithTheOption) {
  OpenPanel();
  // Keys 0-3 fill page 1; the page break is index 4; TRUNK CH 1 (10300) is 6.
  const CSelectorPanel& keys = *core->Selectors();
  EXPECT_EQ(core->Page(), 0);
  EXPECT_TRUE(keys.Key(0).onPage);
  EXPECT_FALSE(keys.Key(6).onPage);
  EXPECT_TRUE(Control(kKeyNextPage).Shown());
  EXPECT_FALSE(Control(kKeyPreviousPage).Shown());

  // The page keys' commands belong to the pages, not the window logic.
  core->ControlKeyClicked(kKeyNextPage);
  EXPECT_EQ(core->Page(), 1);
  EXPECT_TRUE(keys.Key(6).onPage);
  EXPECT_FALSE(keys.Key(0).onPage);
  EXPECT_FALSE(Control(kKeyNextPage).Shown());
  EXPECT_TRUE(Control(kKeyPreviousPage).Shown());
  EXPECT_FALSE(core->TurnPage(1));
  core->ControlKeyClicked(kKeyPreviousPage);
  EXPECT_EQ(core->Page(), 0);
  EXPECT_TRUE(core->WindowCommand(window_commands::IDM_NEXT_PAGE, 0));
  EXPECT_TRUE(core->TurnPage(-1));

  ASSERT_NE(sim->Control("call-notify 1 on 10300").find("OK"), std::string::npos);
  ASSERT_TRUE(driver->PollUntil([](const CoreEvent& e) {
    return std::holds_alternative<ev::CallNotification>(e.body);
  })) << driver->Names();
  EXPECT_TRUE(keys.Key(6).blink.Blinking());
  EXPECT_EQ(core->Page(), GetParam() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Option, PanelPagesCoreTest, ::testing::Bool());

// The demo user's selectors from index 5 on (after the first row break) in
// a split-screen window.
class SplitScreenCoreTest : public PanelWindowCoreTest {
 protected:
  std::string SimulatorConfig() const override {
    return test::DemoConfigWith({{R"("perRow": 4,)", R"("perRow": 4, "splitPoint": 5,)"}});
  }
  // Polls until the simulator has logged `text`.
  bool SimulatorLogged(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (sim->Events().find(text) != std::string::npos) return true;
      driver->PollFor(50);
    }
    return false;
  }
  void Tap(int selector) {
    ASSERT_TRUE(core->PressSelector(selector, -1)) << selector;
    ASSERT_TRUE(core->ReleaseSelector(selector)) << selector;
  }
  int MicrophoneLook() const {
    return core->Window()->ControlKeys()[static_cast<size_t>(kKeyMicrophone)].look;
  }
};

TEST_F(SplitScreenCoreTest,
       TheSplitWindowHoldsTheSelectorsFromTheSplitPointAndSharesTheMicrophone) {
  namespace wc = window_commands;
  OpenPanel();
  ASSERT_TRUE(core->HasSplitWindow());
  EXPECT_TRUE(Requested("split-window", 1));
  const CSelectorPanel& main = *core->Selectors(kMainWindow);
  const CSelectorPanel& split = *core->Selectors(kSplitWindow);
  EXPECT_EQ(main.EndSelector(), 5);
  EXPECT_EQ(split.FirstSelector(), 5);
  EXPECT_EQ(split.EndSelector(), main.EndSelector() + 9);
  // The split window's keys are its own; its window takes no part in audio
  // and has no logout key.
  EXPECT_TRUE(split.Key(11).exists);
  EXPECT_FALSE(main.Key(11).exists);
  const PanelWindowLogic& splitWindow = *core->Window(kSplitWindow);
  EXPECT_FALSE(splitWindow.ControlKeys()[static_cast<size_t>(kKeyMicrophone)].Shown());
  EXPECT_FALSE(splitWindow.ControlKeys()[static_cast<size_t>(kKeyLogout)].Shown());
  EXPECT_TRUE(core->CurrentLayout(kSplitWindow).keys[11].onPage);
  driver->PollFor(0);
  bool splitLaidOut = false;
  for (const auto& r : driver->All<ev::WindowRequest>()) {
    splitLaidOut = splitLaidOut ||
                   (std::holds_alternative<req::LayOutKeys>(r.body) && r.window == kSplitWindow);
  }
  EXPECT_TRUE(splitLaidOut);

  // A talk in each window (ALL CREW 10150 in the main window, LOOPBACK 10501
  // in the split window): the microphone stays on until the last of them ends,
  // whichever window it is in.
  ASSERT_TRUE(core->PressSelector(3, -1));  // held down: ALL CREW is momentary
  Tap(11);
  ASSERT_TRUE(SimulatorLogged("SELECTOR_TALK_ON label 10501")) << sim->Events();
  EXPECT_TRUE(split.IsTalking(11));
  EXPECT_EQ(MicrophoneLook(), wc::kLookMicrophoneOn);
  Tap(11);
  ASSERT_TRUE(SimulatorLogged("SELECTOR_TALK_OFF label 10501")) << sim->Events();
  EXPECT_TRUE(main.IsTalking(3));
  EXPECT_EQ(MicrophoneLook(), wc::kLookMicrophoneOn);
  ASSERT_TRUE(core->ReleaseSelector(3));
  EXPECT_FALSE(main.IsTalking(3));
  EXPECT_EQ(MicrophoneLook(), wc::kLookMicrophoneOff);

  // Closing the split window is not the operator's: it stays, the program
  // goes on; a logout closes it with the panel.
  EXPECT_TRUE(core->SystemCommand(wc::SC_CLOSE, 0, kSplitWindow));
  EXPECT_TRUE(core->HasSplitWindow());
  EXPECT_FALSE(core->QuitRequested());
  EXPECT_TRUE(core->WindowCommand(wc::IDM_LOGOUT, 0));
  EXPECT_FALSE(core->HasSplitWindow());
  EXPECT_EQ(core->Selectors(kSplitWindow), nullptr);
  driver->PollFor(0);
  EXPECT_TRUE(Requested("split-window", 0));
}

// The core reads the level meters of the audio it runs, on its own thread:
// nothing before audio moves, a tone on the microphone once it is on, the
// simulator's tone label (1 kHz at -20 dBFS, a peak near 3277) once the panel
// listens to it, and nothing after the logout.
TEST_F(PanelWindowCoreTest, AudioLevelsReadTheMicrophoneAndTheReceivedAudio) {
  MemorySoundSystem::DeviceSetup device;
  device.flow = SoundFlow::kCapture;
  device.name = "Mic";
  device.format = SoundFormat{1, 48000};
  const std::string mic = sound.AddDevice(device);
  device.flow = SoundFlow::kRender;
  device.name = "Headset";
  device.format = SoundFormat{2, 48000};
  const std::string headset = sound.AddDevice(device);
  settings.Store().SetAudioInputDevice(1, "Mic");
  settings.Store().SetAudioOutputDevice(1, "Headset");
  OpenPanel();
  AudioLevelPeaks levels = core->AudioLevels();
  EXPECT_EQ(levels.microphone, 0u);
  EXPECT_EQ(levels.received, 0u);

  // 10 ms blocks of a 500 Hz tone at half of full scale into the microphone,
  // the headset playing as much, the owner's loop polling in between.
  AudioLevelPeaks most;
  uint64_t n = 0;
  const auto runUntil = [&](const std::function<bool()>& done) {
    for (int block = 0; block < 1000 && !done(); ++block) {
      std::vector<float> samples(480);
      for (float& v : samples)
        v = static_cast<float>(0.5 * std::sin(2 * M_PI * 500.0 * static_cast<double>(n++) / 48000));
      sound.PushCapturePacket(mic, samples);
      sound.AdvancePlayback(headset, 480);
      driver->PollFor(10);
      levels = core->AudioLevels();
      most.microphone = std::max(most.microphone, levels.microphone);
      most.received = std::max(most.received, levels.received);
    }
    return done();
  };
  core->SetCapture(true);
  ASSERT_TRUE(runUntil([&] { return most.microphone >= 16383; })) << most.microphone;
  EXPECT_LE(most.microphone, 16384u);

  ASSERT_TRUE(core->SendRequest(SelectorRequest(
      SELECTOR_LISTEN_ON, MakeSelectorAssignment(10500, kSelectorFunctionListen, false))));
  ASSERT_TRUE(runUntil([&] { return most.received > 2500; })) << most.received;
  EXPECT_LT(most.received, 4500u);

  // The logout stops the audio before it returns.
  EXPECT_TRUE(core->WindowCommand(window_commands::IDM_LOGOUT, 0));
  levels = core->AudioLevels();
  EXPECT_EQ(levels.microphone, 0u);
  EXPECT_EQ(levels.received, 0u);
}

}  // namespace
}  // namespace cp

namespace cp {
namespace {

// A talk restored at login and a talk locked on by its flags are in talk
// before the audio runs; once it runs, the microphone is on and transmits.
class RestoredTalkCoreTest : public PanelWindowCoreTest {
 protected:
  std::string SimulatorConfig() const override {
    return test::DemoConfigWith({
        {R"("voiceActivityDetectionTime": 300 },)",
         R"("voiceActivityDetectionTime": 300 }, "restoreTalk": [ 10501 ],)"},
        {R"({ "label": 10003, "mode": "talk" })",
         R"({ "label": 10150, "mode": "talk", "lockedOn": true })"},
    });
  }
};

TEST_F(RestoredTalkCoreTest, RestoredAndLockedOnTalksSwitchTheMicrophoneOnOnceTheAudioRuns) {
  MemorySoundSystem::DeviceSetup device;
  device.flow = SoundFlow::kCapture;
  device.name = "Mic";
  device.format = SoundFormat{1, 48000};
  const std::string mic = sound.AddDevice(device);
  settings.Store().SetAudioInputDevice(1, "Mic");
  OpenPanel();
  const CSelectorPanel* keys = core->Selectors();
  ASSERT_NE(keys, nullptr);
  constexpr int kLoopback = 11;  // label 10501, restored
  constexpr int kLocked = 2;     // label 10150, locked on
  EXPECT_NE(keys->Key(kLoopback).State(), 0);
  EXPECT_NE(keys->Key(kLocked).State(), 0);
  for (int i = 0; i < 100 && Control(kKeyMicrophone).look != window_commands::kLookMicrophoneOn;
       ++i) {
    driver->PollFor(20);
  }
  EXPECT_EQ(Control(kKeyMicrophone).look, window_commands::kLookMicrophoneOn)
      << "the microphone key stayed off";
  // The simulator hears the microphone: a tone pushed in arrives as voice.
  uint64_t n = 0;
  bool heard = false;
  for (int block = 0; block < 300 && !heard; ++block) {
    std::vector<float> samples(480);
    for (float& v : samples)
      v = static_cast<float>(0.5 * std::sin(2 * M_PI * 500.0 * static_cast<double>(n++) / 48000));
    sound.PushCapturePacket(mic, samples);
    driver->PollFor(10);
    heard = core->AudioCounters().bytesSent > 0;
  }
  EXPECT_TRUE(heard) << "nothing was transmitted";
}

}  // namespace
}  // namespace cp

namespace cp {
namespace {

// The server names a logo the data folder does not hold: the panel asks for
// it once, the server's file arrives and the refreshed settings load it.
class ServerImageCoreTest : public PanelWindowCoreTest {
 protected:
  std::string SimulatorConfig() const override {
    return test::DemoConfigWith(
        {{R"("userInterface": {)", R"("userInterface": { "logo": { "name": "logo.png", "file": ")" +
                                       test::SourceDir() +
                                       R"(/resources/images/logo_645.png" },)"}});
  }
};

TEST_F(ServerImageCoreTest, AMissingLogoIsAskedForOnceAndLoadedWhenItArrives) {
  const std::string data = settings.Folder() + "/data";
  std::filesystem::create_directories(data);
  CoreParts parts;
  parts.store = &settings.Store();
  parts.sound = &sound;
  parts.dataDirectory = data;
  core = std::make_unique<CPanelCore>(parts);
  driver = std::make_unique<CoreDriver>(*core);
  core->Start();
  ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names();
  ASSERT_TRUE(driver->PollUntil(
      [&](const CoreEvent&) {
        return core->ServerImage(kImageLogo).action == ServerImageDecision::Action::kLoadFile;
      },
      10000))
      << sim->Events();
  EXPECT_EQ(core->ServerImage(kImageLogo).path, data + "/logo.png");
  EXPECT_TRUE(std::filesystem::exists(data + "/logo.png"));
  const std::string events = sim->Events();
  const size_t first = events.find("USER_INTERFACE_FILE_REQUEST");
  ASSERT_NE(first, std::string::npos) << events;
  EXPECT_EQ(events.find("USER_INTERFACE_FILE_REQUEST", first + 1), std::string::npos)
      << "asked again for a file that arrived";
  EXPECT_EQ(core->ServerImage(kImageSelectorArea).action, ServerImageDecision::Action::kBuiltIn);
}

}  // namespace
}  // namespace cp

namespace cp {
namespace {

// Records the dialogs the core asks for; answers nothing by itself.
class RecordingDialogs final : public IPanelDialogs {
 public:
  void ShowDialog(const DialogRequest& request, int window) override {
    shown.push_back({request, window});
  }
  template <typename T>
  const T* Last() const {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
      if (const auto* d = std::get_if<T>(&it->first)) return d;
    }
    return nullptr;
  }
  std::vector<std::pair<DialogRequest, int>> shown;
};

// The shutdown question is shown and the core's step returns at once; the
// operator's answer, given later, decides.
TEST_F(PanelWindowCoreTest, TheShutdownQuestionIsAnsweredLaterAndOnlyYesEndsTheProgram) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    RecordingDialogs dialogs;
    CoreParts parts;
    parts.store = &settings.Store();
    parts.sound = &sound;
    parts.dialogs = &dialogs;
    core = std::make_unique<CPanelCore>(parts);
    driver = std::make_unique<CoreDriver>(*core);
    core->Start();
    ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names();
    ASSERT_TRUE(core->WindowCommand(IDM_SHUTDOWN_REQUEST, 0));
    const auto* question = dialogs.Last<dlg::ShutdownQuestion>();
    ASSERT_NE(question, nullptr) << "no question shown";
    EXPECT_NE(question->text.find("Are you sure you wish to shutdown"), std::string::npos);
    EXPECT_FALSE(core->QuitRequested()) << "decided before the answer";
    core->AnswerDialog(answer::ShutdownQuestion{yes});
    driver->PollFor(100);
    EXPECT_EQ(core->QuitRequested(), yes);
    bool shutdownRequested = false;
    for (const auto& r : driver->All<ev::WindowRequest>()) {
      shutdownRequested = shutdownRequested || std::holds_alternative<req::Shutdown>(r.body);
    }
    EXPECT_EQ(shutdownRequested, yes);
    core.reset();
  }
}

// The configuration dialog's answer: closed without a change restarts no
// audio.
TEST_F(PanelWindowCoreTest, TheConfigurationDialogIsShownThroughThePortAndItsCloseIsTaken) {
  RecordingDialogs dialogs;
  CoreParts parts;
  parts.store = &settings.Store();
  parts.sound = &sound;
  parts.dialogs = &dialogs;
  core = std::make_unique<CPanelCore>(parts);
  driver = std::make_unique<CoreDriver>(*core);
  core->Start();
  ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names();
  ASSERT_TRUE(driver->WaitFor<ev::AudioResult>()) << driver->Names();
  driver->PollFor(100);
  core->ControlKeyClicked(kKeyConfiguration);
  const auto* shown = dialogs.Last<dlg::Configuration>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->layout, 133);
  const size_t before = driver->All<ev::AudioResult>().size();
  core->AnswerDialog(answer::ConfigurationClosed{false});
  driver->PollFor(200);
  for (const auto& r : driver->All<ev::AudioResult>()) {
    EXPECT_NE(r.op, ev::AudioResult::kRestart) << "the audio restarted without a change";
  }
  core->ControlKeyClicked(kKeyConfiguration);
  core->AnswerDialog(answer::ConfigurationClosed{true});
  ASSERT_TRUE(driver->PollUntil([](const CoreEvent& e) {
    const auto* r = std::get_if<ev::AudioResult>(&e.body);
    return r != nullptr && r->op == ev::AudioResult::kRestart;
  })) << "a change did not restart the audio";
  EXPECT_GT(driver->All<ev::AudioResult>().size(), before);
}

}  // namespace
}  // namespace cp
