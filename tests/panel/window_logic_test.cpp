#include "panel/logic/window_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "panel/logic/panel_command.h"
#include "panel/logic/scheme_tables.h"
#include "session/dispatch/panel_commands.h"
#include "tests/config/settings_store_fixture.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using namespace window_commands;
using namespace control_key;

// Records what the logic asks of the window, as short texts.
class RecordingHost : public IWindowHost {
 public:
  void SetTopmost(bool on) override {
    topmost = on;
    Record("topmost " + std::to_string(on));
  }
  void SetCaption(bool shown) override { Record("caption " + std::to_string(shown)); }
  void ApplyRegion(WindowRegion r) override { region = r; }
  void ShowControlKeys(bool shown) override { Record("controls " + std::to_string(shown)); }
  void SetShowState(WindowShowState s) override {
    Record("show " + std::to_string(static_cast<int>(s)));
  }
  bool HideTaskbar() override {
    Record("hide taskbar");
    return taskbarVisible;
  }
  void ShowTaskbar() override { Record("show taskbar"); }
  void ShowStatusStrip(bool shown) override { Record("status " + std::to_string(shown)); }
  void PostSystemCommand(uint32_t c, uint32_t p) override {
    Record("syscommand " + std::to_string(c) + (p == kKeyParameterMarker ? " key" : ""));
  }
  void PostCommand(const Command& c) override {
    Record("post " + std::to_string(CommandNumber(c).first));
    posted.push_back(c);
  }
  void DestroyWindow() override { Record("destroy"); }
  void EndPanel(PanelEnd r) override { Record(r == PanelEnd::kOk ? "end OK" : "end other"); }
  bool AskYesNo(const std::string& text, const std::string& title) override {
    Record("ask " + title + ": " + text);
    return answerYes;
  }
  void Beep() override { Record("beep"); }
  void DebugOutput(const std::string& text) override { Record("debug " + text); }
  void ControlKeysChanged(bool layout) override {
    ++keyChanges;
    if (layout) ++layouts;
  }
  void RunConfigurationDialog(int resource) override {
    Record("configuration " + std::to_string(resource));
  }
  void OpenStatistics() override {
    statisticsVisible = true;
    Record("statistics open");
  }
  bool StatisticsVisible() override { return statisticsVisible; }
  void RefreshStatistics() override { Record("statistics refresh"); }
  void CloseStatistics() override {
    statisticsVisible = false;
    Record("statistics close");
  }
  void CloseSecondaryWindows() override { Record("close secondary"); }
  void Shutdown() override { Record("shutdown"); }
  void SelectorVolumeStep(int key, int step) override {
    Record("selector volume " + std::to_string(key) + " " + std::to_string(step));
  }
  void BlinkTick(uint32_t ms) override { Record("blink " + std::to_string(ms)); }
  void OpenDialPad(int resource, int key, const std::string& digits) override {
    Record("dial pad " + std::to_string(resource) + " " + std::to_string(key) + " [" + digits +
           "]");
  }
  void CloseDialPad() override { Record("dial pad close"); }
  void Dial(int key, const std::string& digits) override {
    Record("dial " + std::to_string(key) + " " + digits);
  }
  void TimerFired(int timer) override { Record("timer " + std::to_string(timer)); }
  bool OpenGeoMappingPage() override {
    Record("geo-mapping page");
    return pageWritten;
  }

  void Record(const std::string& e) { events.push_back(e); }
  int CountOf(const std::string& e) const {
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  std::vector<std::string> Take() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  std::vector<Command> posted;
  WindowRegion region = WindowRegion::kNone;
  bool topmost = false;
  bool taskbarVisible = true;
  bool answerYes = false;
  bool statisticsVisible = false;
  bool pageWritten = true;
  int keyChanges = 0;
  int layouts = 0;
};

// The audio as the window sees it; like the real one it owns the output
// volume: takes the stored level as it starts, clamps and stores each new one.
class FakeAudio : public IPanelAudio {
 public:
  bool StartAudioCaptureAndPlayback() override {
    graph = startSucceeds;
    if (store != nullptr) volume = std::clamp(store->GetAudioOutputVolume(), -5000, 0);
    return startSucceeds;
  }
  bool GraphExists() const override { return graph; }
  bool IsCaptureCreated() const override { return graph; }
  bool IsCaptureStreaming() const override { return streaming; }
  void EnableCaptureStreaming() override { streaming = true; }
  void DisableCaptureStreaming() override { streaming = false; }
  bool IsSpeakerAvailable() const override { return graph; }
  bool IsHeadsetOutputFound() const override { return graph; }
  bool IsSpeakerConnected() const override { return speaker; }
  void ConnectSpeaker() override { speaker = true; }
  void DisconnectSpeaker() override { speaker = false; }
  void SetAudioOutputVolume(int32_t v) override {
    volume = std::clamp(v, -5000, 0);
    if (store != nullptr) store->SetAudioOutputVolume(volume);
    volumes.push_back(volume);
  }
  int32_t OutputVolume() const override { return volume; }
  void RestartAudio() override { ++restarts; }
  int AudioPath() const override { return path; }
  void SetAudioPath(int p) override { path = p; }
  int InputDevicesPresent() const override { return inputDevices; }

  CSettingsStore* store = nullptr;
  int32_t volume = -1250;
  bool startSucceeds = true;
  bool graph = false;
  bool streaming = false;
  bool speaker = true;
  int path = 1;
  int inputDevices = 1;
  int restarts = 0;
  std::vector<int32_t> volumes;
};

class FakeSession : public IPanelSessionLink {
 public:
  bool IsLoggedIn() const override { return loggedIn; }
  bool CheckConnection() override {
    ++checks;
    return connected;
  }
  void ReportVoiceActivity() override { ++reports; }
  bool loggedIn = true;
  bool connected = true;
  int checks = 0;
  int reports = 0;
};

class WindowLogicTest : public test::SettingsStoreTest {
 protected:
  WindowLogicTest() : store(MakeStore()) { audio.store = store.get(); }

  PanelWindowLogic& Start(WindowOptions options = {}) {
    logic = std::make_unique<PanelWindowLogic>(options, *store, clock, host, audio, session);
    logic->BeginStart();
    logic->FinishStart();
    host.Take();
    return *logic;
  }
  std::string ShownKeys() const {
    std::string s;
    for (int k = 0; k < kControlKeyCount; ++k) {
      if (logic->ControlKeys()[k].Shown()) s += std::to_string(k) + " ";
    }
    return s;
  }
  const ControlKeyState& Key(int k) const { return logic->ControlKeys()[k]; }
  const MenuItem& Item(const std::vector<MenuItem>& menu, uint32_t command) {
    for (const MenuItem& m : menu) {
      if (m.command == command) return m;
    }
    ADD_FAILURE() << "no menu item " << command;
    static MenuItem none;
    return none;
  }
  void AdvanceAndTick(uint32_t ms, uint32_t step = 10) {
    for (uint32_t t = 0; t < ms; t += step) {
      clock.Advance(step);
      logic->Tick();
    }
  }

  std::unique_ptr<CSettingsStore> store;
  ManualClock clock{1000};
  RecordingHost host;
  FakeAudio audio;
  FakeSession session;
  std::unique_ptr<PanelWindowLogic> logic;
};

TEST_F(WindowLogicTest, ControlKeysAtStartUpByWindowKindAndOptions) {
  struct Case {
    const char* name;
    WindowOptions options;
    bool fullScreen;
    const char* shown;
  };
  const Case cases[] = {
      {"main", {}, false, "0 1 2 3 4 5 7 8 9 10 24 "},
      {"full screen", {}, true, "3 4 8 9 10 24 "},
      {"no controls", {false, false, true}, false, "0 1 3 4 8 24 "},
      {"hardware model", {false, true, false}, false, "0 1 2 3 4 5 7 8 9 24 "},
      {"split screen", {true, false, false}, false, "0 1 2 8 24 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->SetMaximizeWindow(c.fullScreen);
    audio = FakeAudio{};
    Start(c.options);
    EXPECT_EQ(ShownKeys(), c.shown);
    EXPECT_EQ(logic->FullScreen(), c.fullScreen);
    EXPECT_FALSE(logic->CaptionShown());
    EXPECT_TRUE(logic->Initialised());
    EXPECT_TRUE(logic->TimerRunning(kTimerBlink));
    EXPECT_EQ(logic->TimerRunning(kTimerConnectionWatchdog), !c.options.split);
    EXPECT_EQ(logic->TimerRunning(kTimerVoiceActivity), !c.options.split);
    if (!c.fullScreen) {
      EXPECT_EQ(Key(kKeyMaximise).look, kLookMaximise);
      EXPECT_EQ(Key(kKeyMaximise).command, IDM_MAXIMIZE);
    }
    // Hidden keys are disabled too, so a hidden volume key only beeps.
    EXPECT_EQ(Key(kKeyVolume).disabled, !Key(kKeyVolume).Shown());
  }
}

TEST_F(WindowLogicTest, AudioKeysFollowTheGraphAndDevices) {
  {
    test::LogCapture log;
    audio.startSucceeds = false;
    Start();
    EXPECT_TRUE(log.Contains("Failed to Start Audio Capture and Playback"));
    EXPECT_TRUE(Key(kKeyMicrophone).Shown());  // greyed, not hidden
    EXPECT_TRUE(Key(kKeyMicrophone).disabled);
    EXPECT_FALSE(Key(kKeySpeaker).Shown());
    EXPECT_FALSE(Key(kKeyMicrophoneSelect).Shown());
    EXPECT_TRUE(audio.volumes.empty());
    // Without a graph the microphone and speaker commands do nothing.
    EXPECT_TRUE(logic->OnCommand(cmd::Microphone{}));
    EXPECT_TRUE(logic->OnCommand(cmd::Speaker{}));
    EXPECT_FALSE(audio.streaming);
    EXPECT_TRUE(audio.speaker);
  }
  audio = FakeAudio{};
  audio.inputDevices = 2;
  audio.path = 2;
  Start();
  EXPECT_FALSE(Key(kKeyMicrophone).disabled);
  EXPECT_EQ(Key(kKeyMicrophone).look, kLookMicrophoneOff);
  EXPECT_EQ(Key(kKeyMicrophoneSelect).look, kLookSpeakerphoneMicrophone);
  EXPECT_EQ(Key(kKeySpeaker).look, kLookSpeakerConnected);

  logic->OnCommand(cmd::Microphone{});
  EXPECT_TRUE(audio.streaming);
  EXPECT_EQ(Key(kKeyMicrophone).look, kLookMicrophoneOn);
  logic->OnCommand(cmd::Microphone{});
  EXPECT_FALSE(audio.streaming);

  logic->OnCommand(cmd::Speaker{});
  EXPECT_FALSE(audio.speaker);
  EXPECT_EQ(Key(kKeySpeaker).look, kLookSpeakerDisconnected);

  // Speakerphone -> headset disconnects the speaker and restarts audio.
  logic->OnCommand(cmd::SelectMicrophone{});
  EXPECT_EQ(audio.path, 1);
  EXPECT_FALSE(audio.speaker);
  EXPECT_EQ(audio.restarts, 1);
  EXPECT_EQ(Key(kKeyMicrophoneSelect).look, kLookHeadsetMicrophone);
  logic->OnCommand(cmd::SelectMicrophone{});
  EXPECT_EQ(audio.path, 2);
  EXPECT_TRUE(audio.speaker);
  EXPECT_EQ(Key(kKeySpeaker).look, kLookSpeakerConnected);

  // A device leaving: the restart refreshes the keys.
  audio.inputDevices = 1;
  logic->OnCommand(cmd::AudioChanged{});
  EXPECT_EQ(audio.restarts, 3);
  EXPECT_FALSE(Key(kKeyMicrophoneSelect).Shown());
  EXPECT_GT(host.layouts, 0);
}

TEST_F(WindowLogicTest, FeatureKeysFromPermissionsVersionAndPages) {
  Start();
  struct Case {
    uint16_t bits;
    VersionRecord version;
    bool next, notFirst, hideDisabled;
    const char* featureKeys;
    int revealLook;
  };
  VersionRecord v4;
  v4.major = 4;
  VersionRecord v3;
  v3.major = 3;
  v3.minor = 9;
  const Case cases[] = {
      {0, v4, false, false, false, "", kLookRevealInactive},
      {0x7F, v4, false, false, true, "13 14 15 17 20 ", kLookInactiveHidden},
      {1 << 3, v4, true, false, false, "14 18 ", kLookRevealInactive},
      {1 << 6 | 1 << 5, v4, false, true, false, "15 19 ", kLookRevealInactive},
      {0, v3, true, true, false, "17 18 19 ", kLookRevealInactive},  // older servers: key 17
      {1 << 2, v4, false, false, false, "", kLookRevealInactive},    // dial pad: hovered only
  };
  for (const Case& c : cases) {
    ClientOptions own;
    own.SetU16(14, c.bits);
    own.SetHideDisabledSelectors(c.hideDisabled);
    logic->RefreshFeatureKeys(own, c.version, c.next, c.notFirst);
    std::string shown;
    for (int k = kKeyPartyLine; k <= kKeyDialPad; ++k) {
      if (Key(k).Shown()) shown += std::to_string(k) + " ";
    }
    EXPECT_EQ(shown, c.featureKeys) << c.bits;
    EXPECT_EQ(Key(kKeyRevealInactive).look, c.revealLook);
    EXPECT_EQ(logic->RevealInactive(), !c.hideDisabled);
  }
  // The bottom bar is laid out again only when a key appears or goes.
  const int layouts = host.layouts;
  ClientOptions own;
  logic->RefreshFeatureKeys(own, v4, true, false);
  logic->RefreshFeatureKeys(own, v4, true, false);
  EXPECT_EQ(host.layouts, layouts + 1);
}

// The geo-mapping key has no handler for its command until a geo-mapping
// page can be opened: feature bit 5 alone does not show it.
TEST_F(WindowLogicTest, GeoMappingKeyOnlyWithItsService) {
  VersionRecord v4;
  v4.major = 4;
  ClientOptions own;
  own.SetU16(14, 1 << 5);
  for (const bool available : {false, true}) {
    WindowOptions options;
    options.geoMappingAvailable = available;
    Start(options);
    logic->RefreshFeatureKeys(own, v4, false, false);
    EXPECT_EQ(Key(kKeyGeoMapping).Shown(), available);
    EXPECT_EQ(ShownKeys().find("16 ") != std::string::npos, available);
  }
}

// The page holds the password: written, it is deleted by timer 10006 once,
// 10 s later, or when the window ends before; none written, no timer.
TEST_F(WindowLogicTest, GeoMappingPageIsDeletedTenSecondsAfterItWasWritten) {
  WindowOptions options;
  options.geoMappingAvailable = true;
  Start(options);
  ASSERT_TRUE(logic->OnCommand(cmd::GeoMapping{}));
  EXPECT_EQ(host.CountOf("geo-mapping page"), 1);
  AdvanceAndTick(9900, 100);
  EXPECT_EQ(host.CountOf("timer 10006"), 0);
  AdvanceAndTick(100);
  EXPECT_EQ(host.CountOf("timer 10006"), 1);
  AdvanceAndTick(20000, 1000);
  EXPECT_EQ(host.CountOf("timer 10006"), 1);

  host.pageWritten = false;
  logic->OnCommand(cmd::GeoMapping{});
  EXPECT_FALSE(logic->TimerRunning(kTimerGeoMappingCleanup));

  host.pageWritten = true;
  logic->OnCommand(cmd::GeoMapping{});
  logic->End();
  EXPECT_EQ(host.CountOf("timer 10006"), 2) << "a page still there goes with the window";
}

TEST_F(WindowLogicTest, MasterVolumeStepsLimitsMenuAndSlider) {
  store->SetAudioOutputVolume(-4900);
  Start();
  ASSERT_EQ(logic->MasterVolume(), -4900);
  EXPECT_EQ(logic->SliderPercent(), 2);
  const int changes = host.keyChanges;
  logic->OnKeyDown(kVkM, -1);  // speaker off: key 4 look 1007
  ASSERT_EQ(Key(kKeySpeaker).look, kLookSpeakerDisconnected);
  EXPECT_EQ(host.keyChanges, changes + 1);  // one redraw per operation

  EXPECT_TRUE(logic->OnKeyDown(kVkNumpadSubtract, -1));
  EXPECT_EQ(logic->MasterVolume(), -5000);
  EXPECT_EQ(logic->SliderPercent(), 0);
  EXPECT_EQ(Key(kKeySpeaker).look, kLookSpeakerConnected);  // reaching the floor
  EXPECT_FALSE(Item(logic->PanelMenu(), IDM_MASTER_VOLUME_DOWN).enabled);
  EXPECT_TRUE(Item(logic->PanelMenu(), IDM_MASTER_VOLUME_UP).enabled);
  logic->OnKeyDown(kVkNumpadSubtract, -1);
  logic->OnChar(',', -1);
  EXPECT_EQ(logic->MasterVolume(), -5000);

  logic->OnCommand(cmd::MasterVolume{true});  // 4 dB
  EXPECT_EQ(logic->MasterVolume(), -4600);
  logic->OnChar('>', -1);
  EXPECT_EQ(logic->MasterVolume(), -4500);
  EXPECT_EQ(audio.volumes.back(), -4500);

  struct SliderCase {
    int position;
    int32_t volume;
  };
  for (const SliderCase& c : {SliderCase{50, -2500}, SliderCase{100, 0}, SliderCase{0, -5000},
                              SliderCase{250, 0}, SliderCase{-1, -5000}}) {
    logic->OnCommand(cmd::VolumeSlider{c.position});
    EXPECT_EQ(logic->MasterVolume(), c.volume) << c.position;
  }
  logic->OnCommand(cmd::VolumeSlider{100});
  logic->OnKeyDown(kVkNumpadAdd, -1);
  EXPECT_EQ(logic->MasterVolume(), 0);
  EXPECT_FALSE(Item(logic->PanelMenu(), IDM_MASTER_VOLUME_UP).enabled);
  EXPECT_EQ(host.CountOf("beep"), 0);

  // Stored by its owner as it changes.
  logic->OnCommand(cmd::VolumeSlider{60});
  EXPECT_EQ(MakeStore()->GetAudioOutputVolume(), -2000);
  logic->End();
  EXPECT_EQ(MakeStore()->GetAudioOutputVolume(), -2000);
}

TEST_F(WindowLogicTest, StoredLevelSurvivesAPanelWhoseAudioCameLate) {
  // Audio that fails to start, or starts later on another thread, must not
  // turn the operator's stored level into the default when the window ends.
  store->SetAudioOutputVolume(-3100);
  audio.startSucceeds = false;
  Start();
  EXPECT_EQ(logic->MasterVolume(), -3100);
  EXPECT_TRUE(audio.volumes.empty());
  audio.graph = true;  // the audio arrived
  logic->OnAudioStateChanged();
  EXPECT_FALSE(logic->ControlKeys()[kKeyMicrophone].disabled);
  logic->End();
  EXPECT_EQ(MakeStore()->GetAudioOutputVolume(), -3100);
}

TEST_F(WindowLogicTest, VolumeKeyDisabledOnlyBeeps) {
  store->SetAudioOutputVolume(-1000);
  Start(WindowOptions{false, false, true});  // no controls
  const size_t applied = audio.volumes.size();
  logic->OnKeyDown(kVkNumpadAdd, -1);
  logic->OnChar('<', -1);
  logic->OnCommand(cmd::VolumeSlider{10});
  EXPECT_EQ(host.CountOf("beep"), 3);
  EXPECT_EQ(logic->MasterVolume(), -1000);
  EXPECT_EQ(audio.volumes.size(), applied);
  EXPECT_FALSE(Item(logic->PanelMenu(), IDM_MASTER_VOLUME_UP).enabled);
  EXPECT_FALSE(Item(logic->PanelMenu(), IDM_MASTER_VOLUME_DOWN).enabled);
}

TEST_F(WindowLogicTest, KeyboardTable) {
  store->SetAlwaysOnTop(false);
  Start();
  const bool speaker = audio.speaker;
  struct Case {
    int key;
    int highlighted;
    bool isChar;
    bool consumed;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {kVkReturn, -1, false, true, {}},
      {kVkEscape, -1, false, true, {}},
      {kVkEscape, 40, false, true, {"debug Key \x1b press with Bitmap 40 highlighted\n"}},
      {kVkS, -1, false, true, {"status 1"}},
      {kVkT, -1, false, true, {"topmost 1"}},
      {kVkM, 30, false, true, {"debug Key M press with Bitmap 30 highlighted\n"}},
      {kVkNumpadAdd,
       30,
       false,
       true,
       {"debug Key k press with Bitmap 30 highlighted\n", "selector volume 30 1"}},
      {kVkNumpadSubtract,
       1124,
       false,
       true,
       {"debug Key m press with Bitmap 1124 highlighted\n", "selector volume 1124 -1"}},
      {'.', 30, true, true, {"debug Key . press with Bitmap 30 highlighted\n"}},
      {'<', 31, true, true, {"debug Key < press with Bitmap 31 highlighted\n"}},
      {'.', kKeyClose, true, false, {}},  // a control key under the pointer
      {'x', -1, true, false, {}},
      {'Q', -1, false, false, {}},
      {'Q', kKeyVolume, false, false, {}},  // control keys write no debug line
  };
  const int32_t volume = logic->MasterVolume();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const bool consumed =
        c.isChar ? logic->OnChar(c.key, c.highlighted) : logic->OnKeyDown(c.key, c.highlighted);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(host.Take(), c.events);
  }
  EXPECT_EQ(logic->MasterVolume(), volume);
  EXPECT_NE(audio.speaker, speaker);  // M toggled it
  EXPECT_TRUE(logic->StatusStripShown());
  EXPECT_TRUE(logic->AlwaysOnTop());
  std::unique_ptr<CSettingsStore> stored = MakeStore();
  EXPECT_TRUE(stored->GetAlwaysOnTop());
  EXPECT_TRUE(stored->GetDisplayStatusWindow());
  EXPECT_TRUE(Item(logic->PanelMenu(), IDM_ALWAYS_ON_TOP).checked);
  EXPECT_TRUE(Item(logic->PanelMenu(), IDM_STATUS_WINDOW).checked);
  EXPECT_FALSE(Item(logic->PanelMenu(), IDM_SPEAKER).checked);
}

TEST_F(WindowLogicTest, CompactThreeTimesAndExpandTwice) {
  Start();
  logic->OnKeyDown(kVkC, -1);  // caption on: the full layout
  ASSERT_TRUE(logic->CaptionShown());
  ASSERT_TRUE(logic->ControlsShown());
  EXPECT_EQ(host.region, WindowRegion::kWholeWindow);
  EXPECT_FALSE(Item(logic->PanelMenu(), IDM_EXPAND).enabled);

  struct Step {
    Command command;
    bool caption, controls;
    WindowRegion region;
    bool compactEnabled, expandEnabled;
  };
  const Step steps[] = {
      {cmd::Compact{}, false, true, WindowRegion::kNone, true, true},
      {cmd::Compact{}, false, false, WindowRegion::kSelectorArea, false, true},
      {cmd::Compact{}, false, false, WindowRegion::kSelectorArea, false, true},
      {cmd::Expand{}, false, true, WindowRegion::kNone, true, true},
      {cmd::Expand{}, true, true, WindowRegion::kWholeWindow, true, false},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(logic->OnCommand(s.command));
    EXPECT_EQ(logic->CaptionShown(), s.caption);
    EXPECT_EQ(logic->ControlsShown(), s.controls);
    EXPECT_EQ(host.region, s.region);
    const auto menu = logic->PanelMenu();
    EXPECT_EQ(Item(menu, IDM_COMPACT).enabled, s.compactEnabled);
    EXPECT_EQ(Item(menu, IDM_MAXIMIZE).enabled, s.compactEnabled);
    EXPECT_EQ(Item(menu, IDM_EXPAND).enabled, s.expandEnabled);
  }
  // B hides the controls, C shows them before toggling the caption.
  logic->OnCommand(cmd::Compact{});
  logic->OnKeyDown(kVkB, -1);
  EXPECT_EQ(host.region, WindowRegion::kSelectorArea);
  logic->OnKeyDown(kVkC, -1);
  EXPECT_TRUE(logic->ControlsShown());
  EXPECT_TRUE(logic->CaptionShown());
}

TEST_F(WindowLogicTest, CaptionToggleDropsTopmostButKeepsTheStoredChoice) {
  store->SetAlwaysOnTop(true);
  Start();
  ASSERT_TRUE(logic->AlwaysOnTop());
  ASSERT_TRUE(host.topmost);
  logic->OnKeyDown(kVkC, -1);
  EXPECT_FALSE(logic->AlwaysOnTop());
  EXPECT_FALSE(host.topmost);
  EXPECT_TRUE(MakeStore()->GetAlwaysOnTop());
  EXPECT_FALSE(Item(logic->PanelMenu(), IDM_ALWAYS_ON_TOP).checked);
}

TEST_F(WindowLogicTest, FullScreenOffersNoWindowModes) {
  store->SetMaximizeWindow(true);
  Start();
  EXPECT_EQ(logic->ShowState(), WindowShowState::kMaximised);
  logic->OnKeyDown(kVkB, -1);
  logic->OnKeyDown(kVkC, -1);
  logic->OnCommand(cmd::Compact{});
  EXPECT_TRUE(logic->ControlsShown());
  EXPECT_FALSE(logic->CaptionShown());
  const auto menu = logic->PanelMenu();
  for (uint32_t c : {IDM_COMPACT, IDM_EXPAND, IDM_MINIMIZE, IDM_MAXIMIZE, IDM_RESTORE}) {
    EXPECT_FALSE(Item(menu, c).enabled) << c;
  }
  EXPECT_EQ(host.region, WindowRegion::kWholeWindow);
}

TEST_F(WindowLogicTest, MaximiseKeyAndRestoreFromTheMenu) {
  Start();
  logic->OnControlKeyClicked(kKeyMaximise);
  EXPECT_EQ(Key(kKeyMaximise).look, kLookRestore);
  EXPECT_EQ(Key(kKeyMaximise).command, IDM_RESTORE);
  EXPECT_EQ(host.Take(), std::vector<std::string>{"syscommand 61488 key"});
  logic->OnSystemCommand(SC_MAXIMIZE, kKeyParameterMarker);
  EXPECT_EQ(Key(kKeyMaximise).look, kLookRestore);
  EXPECT_EQ(logic->ShowState(), WindowShowState::kMaximised);
  // Without a caption the taskbar goes while maximised.
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"show 1", "hide taskbar"}));

  logic->OnSystemCommand(SC_RESTORE, 0);  // from the system menu
  EXPECT_EQ(Key(kKeyMaximise).look, kLookMaximise);
  EXPECT_EQ(Key(kKeyMaximise).command, IDM_MAXIMIZE);
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"show 0", "show taskbar"}));

  logic->OnSystemCommand(SC_MAXIMIZE, 0);
  EXPECT_EQ(Key(kKeyMaximise).look, kLookRestore);
  host.Take();
  logic->End();  // the taskbar comes back
  EXPECT_EQ(host.CountOf("show taskbar"), 1);

  logic->OnCommand(cmd::Close{});
  logic->OnSystemCommand(SC_CLOSE, 0);
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"show taskbar", "syscommand 61536", "destroy"}));
}

TEST_F(WindowLogicTest, SelectorMenuByLabelKind) {
  Start();
  struct Case {
    const char* name;
    SelectorMenuInput in;
    const char* enabled;  // 1/0 per item in menu order
    const char* loginText;
  };
  const Case cases[] = {
      {"local desktop panel", {false, 0, 0, 0, 10, false, false}, "111000", "Disable Client Login"},
      {"local, may control logins",
       {false, 0, 0, 0, 10, false, true},
       "111100",
       "Disable Client Login"},
      {"login disabled", {false, 0, 0, 0, 10, true, true}, "111100", "Enable Client Login"},
      {"login disabled, no permission",
       {false, 0, 0, 0, 10, true, false},
       "111000",
       "Disable Client Login"},
      {"disabled key", {true, 0, 0, 0, 10, false, true}, "000100", "Disable Client Login"},
      {"SIP 101", {false, 0, 0, 0, 101, false, false}, "111011", "Disable Client Login"},
      {"SIP 102", {false, 0, 0, 0, 102, false, false}, "111001", "Disable Client Login"},
      {"SIP 150", {false, 0, 0, 0, 150, false, false}, "111000", "Disable Client Login"},
      {"trunk port", {false, 1, 3, 0, 0, false, true}, "110011", "Disable Client Login"},
      {"party line", {false, 0, 0, 1, 0, false, true}, "110000", "Disable Client Login"},
      {"remote client", {false, 0, 2, 0, 10, false, true}, "110000", "Disable Client Login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto menu = logic->SelectorMenu(c.in);
    ASSERT_EQ(menu.size(), 6u);
    std::string enabled;
    for (const MenuItem& m : menu) enabled += m.enabled ? '1' : '0';
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(Item(menu, IDM_CLIENT_LOGIN).text, c.loginText);
  }
  const auto menu = logic->SelectorMenu({});
  EXPECT_EQ(menu[0].text, "Selector Volume +\t+.>");
  EXPECT_EQ(menu[1].text, "Selector Volume -\t-.>");

  // The right button picks the menu and the hovered selector.
  EXPECT_EQ(logic->OnRightButton(40, {}).size(), 6u);
  EXPECT_EQ(logic->HoveredSelector(), 40);
  EXPECT_EQ(logic->OnRightButton(-1, {}).size(), 16u);
  EXPECT_EQ(logic->HoveredSelector(), -1);
}

TEST_F(WindowLogicTest, PanelMenuTextsAndHardwareModelsShowNoMenu) {
  Start();
  const char* const texts[] = {
      "Microphone On/Off\tEnter",
      "Speaker On/Off\tM",
      "Master Volume +\t+.>",
      "Master Volume -\t-,<",
      "Selector Volume Reset",
      "Always on Top\tT",
      "Status Window\tS",
      "Statistics",
      "Compact\tC,B",
      "Expand\tC,B",
      "Restore",
      "Minimize",
      "Maximize",
      "Logout",
      "Close",
      "About ...",
  };
  const auto menu = logic->PanelMenu();
  ASSERT_EQ(menu.size(), std::size(texts));
  for (size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(menu[i].text, texts[i]);
  EXPECT_FALSE(Item(menu, IDM_RESTORE).enabled);

  Start(WindowOptions{false, true, false});
  EXPECT_TRUE(logic->OnRightButton(40, {}).empty());
  EXPECT_TRUE(logic->OnRightButton(-1, {}).empty());
  // The end of the desktop session becomes the shutdown question.
  EXPECT_FALSE(logic->OnQueryEndSession());
  EXPECT_EQ(host.Take(), std::vector<std::string>{"post 33013"});
  host.answerYes = true;
  logic->OnCommand(cmd::ShutdownRequest{});
  EXPECT_EQ(host.Take(), (std::vector<std::string>{
                             "ask Teskal Control Panel Shutdown: Are you sure you wish to shutdown "
                             "the Teskal Control Panel?",
                             "shutdown"}));
  Start();
  EXPECT_TRUE(logic->OnQueryEndSession());
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(WindowLogicTest, DeviceChangesSettleIntoOneAudioRestart) {
  Start();
  test::LogCapture log;
  EXPECT_TRUE(logic->OnDeviceChange(kDeviceArrival, kDeviceTypeInterface));
  AdvanceAndTick(300);
  EXPECT_TRUE(logic->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface));
  EXPECT_FALSE(logic->OnDeviceChange(kDeviceArrival, 2));  // not a device interface
  EXPECT_FALSE(logic->OnDeviceChange(0x8001, kDeviceTypeInterface));
  AdvanceAndTick(490);
  EXPECT_EQ(host.CountOf("post 33007"), 0);
  AdvanceAndTick(10);
  EXPECT_EQ(host.CountOf("post 33007"), 1);
  AdvanceAndTick(2000);
  EXPECT_EQ(host.CountOf("post 33007"), 1);
  EXPECT_TRUE(log.Contains("Device Change Event: Device Arrival for Device Interface"));
  EXPECT_TRUE(log.Contains("Device Change Event: Device Remove Complete for Device Interface"));
}

TEST_F(WindowLogicTest, WatchdogEndsThePanelWhenTheConnectionIsGone) {
  Start();
  AdvanceAndTick(1000);
  EXPECT_EQ(session.checks, 10);
  EXPECT_EQ(host.CountOf("end OK"), 0);
  // Voice activity every 20 ms and the blink every 50 ms while logged in.
  EXPECT_EQ(session.reports, 50);
  EXPECT_EQ(host.CountOf("blink 50"), 20);

  session.loggedIn = false;  // the connection is not asked about
  AdvanceAndTick(500);
  EXPECT_EQ(session.checks, 10);
  EXPECT_EQ(session.reports, 50);

  session.loggedIn = true;
  session.connected = false;
  AdvanceAndTick(100);
  EXPECT_EQ(host.CountOf("end OK"), 1);
  AdvanceAndTick(1000);
  EXPECT_EQ(host.CountOf("end OK"), 1);
  EXPECT_FALSE(logic->TimerRunning(kTimerConnectionWatchdog));
}

TEST_F(WindowLogicTest, TimersFireOnceHoweverLateAndStatisticsStopWhenClosed) {
  Start();
  clock.Advance(5000);
  logic->Tick();
  EXPECT_EQ(host.CountOf("blink 50"), 1);
  EXPECT_EQ(session.reports, 1);

  logic->OnControlKeyClicked(kKeyStatistics);
  EXPECT_EQ(host.CountOf("statistics open"), 1);
  AdvanceAndTick(2000);
  EXPECT_EQ(host.CountOf("statistics refresh"), 2);
  host.statisticsVisible = false;  // the operator's "Close" hid it
  AdvanceAndTick(1000);
  EXPECT_EQ(host.CountOf("statistics close"), 1) << "the timer destroys the hidden window";
  EXPECT_FALSE(logic->TimerRunning(kTimerStatistics));
  EXPECT_TRUE(Key(kKeyStatistics).Shown());
  EXPECT_FALSE(Key(kKeyStatistics).disabled);

  // The key toggles: a second click closes the open window, and the timer
  // still hands the key back.
  logic->OnControlKeyClicked(kKeyStatistics);
  logic->OnControlKeyClicked(kKeyStatistics);
  EXPECT_EQ(host.CountOf("statistics open"), 2);
  EXPECT_EQ(host.CountOf("statistics close"), 2);
  AdvanceAndTick(1000);
  EXPECT_EQ(host.CountOf("statistics refresh"), 2);
  EXPECT_FALSE(logic->TimerRunning(kTimerStatistics));

  // Timers of the editing modes go back to the host.
  logic->StartTimer(kTimerEditingTimeout, 20000, true);
  AdvanceAndTick(20000, 1000);
  EXPECT_EQ(host.CountOf("timer 10007"), 1);
  logic->End();
  const size_t before = host.events.size();
  AdvanceAndTick(1000);
  EXPECT_EQ(host.events.size(), before);
}

TEST_F(WindowLogicTest, LogoutConfigurationAndTouchHover) {
  Start();
  // The audio restarts only when the dialog reports a change; the after
  // steps wait for the dialog to close.
  logic->OnCommand(cmd::ConfigurationDialog{});
  EXPECT_EQ(host.CountOf("configuration 133"), 1);
  store->SetTouchScreen(true);
  EXPECT_FALSE(logic->TouchScreen());
  logic->OnConfigurationDialogClosed(false);
  EXPECT_TRUE(logic->TouchScreen());
  EXPECT_EQ(audio.restarts, 0);
  EXPECT_TRUE(Key(kKeyConfiguration).Shown());
  EXPECT_FALSE(Key(kKeyConfiguration).disabled);
  logic->OnCommand(cmd::ConfigurationDialog{});
  logic->OnConfigurationDialogClosed(true);
  EXPECT_EQ(audio.restarts, 1);
  EXPECT_EQ(host.CountOf("configuration 133"), 2);

  ClientOptions own;
  own.SetU16(14, 1 << 1);  // selector volume keys, no dial pad
  logic->OnTouchPointer(40, false, own);
  EXPECT_EQ(logic->HoveredSelector(), 40);
  EXPECT_TRUE(Key(kKeySelectorVolumeUp).Shown());
  EXPECT_TRUE(Key(kKeySelectorVolumeDown).Shown());
  EXPECT_FALSE(Key(kKeyDialPad).Shown());
  logic->OnTouchPointer(kKeySelectorVolumeUp, false, own);  // moving onto the key keeps it
  EXPECT_EQ(logic->HoveredSelector(), 40);
  logic->OnTouchPointer(41, true, own);  // a disabled selector hides them
  EXPECT_FALSE(Key(kKeySelectorVolumeUp).Shown());
  logic->OnTouchPointer(42, false, own);
  logic->OnTouchPointer(-1, false, own);
  EXPECT_EQ(logic->HoveredSelector(), -1);
  EXPECT_FALSE(Key(kKeySelectorVolumeDown).Shown());

  host.Take();
  logic->OnCommand(cmd::Logout{});
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"close secondary", "end OK"}));
  EXPECT_FALSE(logic->OnCommand(cmd::Rebuild{}));  // the selector side's
}

TEST_F(WindowLogicTest, DialPadTogglesDialsAndRemembersTheDigits) {
  Start();
  logic->OnCommand(cmd::DialPad{true});  // no hovered selector: nothing to dial through
  EXPECT_TRUE(host.Take().empty());
  logic->OnRightButton(40, {});
  logic->OnCommand(cmd::DialPad{false});
  EXPECT_TRUE(logic->DialPadOpen());
  logic->OnDial("");  // empty: closes without dialling
  logic->OnCommand(cmd::DialPad{false});
  logic->OnDial("5551234");
  logic->OnCommand(cmd::DialPad{true});
  logic->OnCommand(cmd::DialPad{true});  // open: the key closes it
  EXPECT_EQ(host.Take(),
            (std::vector<std::string>{"dial pad 613 40 []", "dial pad close", "dial pad 613 40 []",
                                      "dial 40 5551234", "dial pad close",
                                      "dial pad 613 40 [5551234]", "dial pad close"}));
  EXPECT_FALSE(logic->DialPadOpen());

  store->SetMaximizeWindow(true);
  Start();
  logic->OnRightButton(41, {});
  logic->OnCommand(cmd::DialPad{false});
  EXPECT_EQ(host.Take(), std::vector<std::string>{"dial pad 628 41 []"});
}

// With group push-to-talk the microphone key is momentary: its press and
// its release each post the microphone command with the key's state, for the
// selector logic; the menu's command is the selector logic's too.
TEST_F(WindowLogicTest, GroupPushToTalkMicrophoneKeyReportsPressAndRelease) {
  WindowOptions options;
  options.groupPtt = true;
  Start(options);
  ASSERT_TRUE(Key(kKeyMicrophone).Shown());
  EXPECT_FALSE(logic->OnControlKeyReleased(kKeyMicrophone));  // nothing held
  EXPECT_FALSE(logic->OnControlKeyPressed(kKeySpeaker));
  EXPECT_TRUE(host.posted.empty());

  EXPECT_TRUE(logic->OnControlKeyPressed(kKeyMicrophone));
  EXPECT_EQ(Key(kKeyMicrophone).look, kLookMicrophoneOn);
  EXPECT_TRUE(logic->MicrophoneKeyHeld());
  EXPECT_FALSE(logic->OnControlKeyPressed(kKeyMicrophone));  // already held
  EXPECT_TRUE(logic->OnControlKeyReleased(kKeyMicrophone));
  EXPECT_EQ(Key(kKeyMicrophone).look, kLookMicrophoneOff);
  EXPECT_EQ(host.posted, (std::vector<Command>{cmd::Microphone{true}, cmd::Microphone{false}}));
  EXPECT_FALSE(logic->OnCommand(cmd::Microphone{}));
  EXPECT_FALSE(audio.streaming);

  // Without group push-to-talk the key is a click key as before.
  Start();
  host.posted.clear();
  EXPECT_FALSE(logic->OnControlKeyPressed(kKeyMicrophone));
  EXPECT_TRUE(logic->OnCommand(cmd::Microphone{}));
  EXPECT_TRUE(audio.streaming);
  EXPECT_TRUE(host.posted.empty());
}

}  // namespace
}  // namespace cp

namespace cp {
namespace {

// Every number the window hands out — its control keys (both commands of the
// maximise key), the panel menu and the selector menu — parses at the edge
// into a command that some part of the panel owns.
TEST_F(WindowLogicTest, EveryMenuAndControlKeyNumberParsesToAnOwnedCommand) {
  Start();
  std::vector<uint32_t> numbers;
  for (const ControlKeyState& k : logic->ControlKeys()) {
    if (k.exists && k.command != 0) numbers.push_back(k.command);
  }
  logic->OnControlKeyClicked(kKeyMaximise);  // key 1 now carries "restore"
  numbers.push_back(Key(kKeyMaximise).command);
  for (const MenuItem& m : logic->PanelMenu()) numbers.push_back(m.command);
  for (const MenuItem& m : logic->SelectorMenu({})) numbers.push_back(m.command);
  ASSERT_GT(numbers.size(), 40u);
  for (uint32_t number : numbers) {
    for (uint32_t parameter : {0u, kKeyParameterMarker}) {
      SCOPED_TRACE(testing::Message() << number << " parameter " << parameter);
      const std::optional<Command> c = ParseCommand(number, parameter);
      ASSERT_TRUE(c.has_value());
      EXPECT_EQ(CommandNumber(*c).first, number);
      // Everything a window shows is run inside the core, never left to
      // the front-end.
      EXPECT_NE(OwnerOf(*c, false), CommandOwner::kFrontEnd);
    }
  }
}

}  // namespace
}  // namespace cp
