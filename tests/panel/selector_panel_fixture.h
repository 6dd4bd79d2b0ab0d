// A selector panel on a manual clock with a recording fake of the panel
// services, and helpers that build labels, options and selector layouts in
// a real configuration container.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration_data.h"
#include "config/shared_bit_set.h"
#include "panel/logic/panel_command.h"
#include "panel/logic/panel_services.h"
#include "panel/logic/selector_panel.h"
#include "panel/logic/selector_sets.h"
#include "runtime/clock.h"

namespace cp::test {

struct SentRequest {
  uint16_t id = 0;
  uint32_t parameter = 0;
  std::vector<uint8_t> payload;
  bool byReference = false;
};

class FakePanelServices : public IPanelServices {
 public:
  // Requests and posted commands, in order.
  std::vector<SentRequest> requests;
  std::deque<Command> posted;
  std::vector<Command> toSplit;
  std::vector<std::string> events;  // audio, video and window calls

  bool graphRunning = true;
  bool streaming = false;
  bool dim = false;
  bool videoSupport = true;
  bool minimised = false;
  bool alwaysOnTop = false;
  int currentPage = 0;
  int keysPerPage = 1125;  // a key is on page key / keysPerPage
  bool splitWindow = false;
  bool splitCreationFails = false;
  bool assignmentWindowShows = true;

  void SendRequest(uint16_t id, uint32_t parameter, std::span<const uint8_t> payload,
                   bool byReference) override {
    requests.push_back({id, parameter, {payload.begin(), payload.end()}, byReference});
  }
  bool IsCaptureGraphRunning() const override { return graphRunning; }
  bool IsCaptureStreamingEnabled() const override { return streaming; }
  void EnableCaptureStreaming() override {
    streaming = true;
    events.push_back("enable");
  }
  void DisableCaptureStreaming() override {
    streaming = false;
    events.push_back("disable");
  }
  void SetSpeakerDim(bool on) override {
    dim = on;
    events.push_back(on ? "dim on" : "dim off");
  }
  bool HasVideoSupport() const override { return videoSupport; }
  void StartVideoStream(int label) override {
    events.push_back("video start " + std::to_string(label));
  }
  void StopVideoStream(int label) override {
    events.push_back("video stop " + std::to_string(label));
  }
  void ShowMicrophoneKey(bool on) override { events.push_back(on ? "mic key on" : "mic key off"); }
  bool RestoreIfMinimised() override {
    if (!minimised) return false;
    minimised = false;
    events.push_back("restore");
    return true;
  }
  bool IsAlwaysOnTop() const override { return alwaysOnTop; }
  void BringToFront() override { events.push_back("front"); }
  void LayOutKeys(int perRow) override { events.push_back("layout " + std::to_string(perRow)); }
  bool IsKeyOnCurrentPage(int key) const override { return key / keysPerPage == currentPage; }
  void BringKeyIntoView(int key) override {
    currentPage = key / keysPerPage;
    events.push_back("page " + std::to_string(currentPage));
  }
  void RefreshFeatureKeys() override {}
  void SetControlKeyLook(int key, int look) override {
    events.push_back("look " + std::to_string(key) + " " + std::to_string(look));
  }
  void ShowMessage(std::string_view text) override { events.push_back(std::string(text)); }
  bool HasSplitWindow() const override { return splitWindow; }
  bool CreateSplitWindow() override {
    if (splitCreationFails) return false;
    splitWindow = true;
    return true;
  }
  void DestroySplitWindow() override { splitWindow = false; }
  void PostToSplitWindow(const Command& command) override { toSplit.push_back(command); }
  bool ShowSelectorAssignmentWindow() override {
    events.push_back("assignment window");
    return assignmentWindowShows;
  }
  void CloseSelectorAssignmentWindow() override { events.push_back("assignment window closed"); }
  void PostCommand(const Command& command) override { posted.push_back(command); }

  // Requests with this identifier.
  std::vector<SentRequest> Sent(uint16_t id) const {
    std::vector<SentRequest> out;
    for (const SentRequest& r : requests) {
      if (r.id == id) out.push_back(r);
    }
    return out;
  }
  // Identifiers of the requests, in order.
  std::vector<uint16_t> Ids() const {
    std::vector<uint16_t> out;
    for (const SentRequest& r : requests) out.push_back(r.id);
    return out;
  }
  bool HasEvent(const std::string& e) const {
    for (const std::string& x : events) {
      if (x == e) return true;
    }
    return false;
  }
};

// One selector of a test layout.
struct TestSelector {
  int label = -1;
  int mode = 1;
  uint8_t flags = 0;
  uint8_t hotKey = 0;
  uint8_t hotKeyModifiers = 0;
};

// The 4-byte selector payload of a label and mode.
inline std::vector<uint8_t> AssignmentBytes(int label, int mode, bool dimExempt = false) {
  const uint32_t w =
      SelectorAssignment::Make(static_cast<uint16_t>(label), static_cast<uint8_t>(mode), dimExempt)
          .word;
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

inline std::vector<uint8_t> LabelBytes(int label) {
  return {static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8)};
}

class SelectorPanelFixture : public ::testing::Test {
 protected:
  static constexpr int kOwnClient = 1;
  static constexpr int kOwnLabel = 10001;

  SelectorPanelFixture() {
    // The own client, connected.
    AddClientLabel(kOwnLabel, kOwnClient, 10, "Own");
    ConnectClient(kOwnClient);
  }

  // A client label of the local system (client `index`, client type `type`).
  void AddClientLabel(int id, int index, int type, const std::string& name, uint8_t stateFlags = 0,
                      const std::string& alternate = "") {
    LabelInfo info;
    info.SetId(static_cast<int16_t>(id));
    info.SetAddress(LabelAddress{0, 0, 0, index, type});
    info.SetName(name);
    info.SetAlternateName(alternate);
    info.SetStateFlags(stateFlags);
    ASSERT_TRUE(config.StoreLabelInfo(id, info.Bytes()));
  }
  // A label of any address with optional colours and display flags.
  void AddLabel(int id, LabelAddress address, const std::string& name, int32_t text = 0,
                int32_t background = 0, uint8_t displayFlags = 0) {
    LabelInfo info;
    info.SetId(static_cast<int16_t>(id));
    info.SetAddress(address);
    info.SetName(name);
    info.SetColours(text, background);
    info.SetDisplayFlags(displayFlags);
    ASSERT_TRUE(config.StoreLabelInfo(id, info.Bytes()));
  }
  void ConnectClient(int index) {
    clients_.SetBit(static_cast<uint32_t>(index));
    ASSERT_TRUE(config.StoreClientConnectionState(clients_.Bytes()));
  }
  void DisconnectClient(int index) {
    clients_.ClearBit(static_cast<uint32_t>(index));
    ASSERT_TRUE(config.StoreClientConnectionState(clients_.Bytes()));
  }
  void SetSelectors(const std::vector<TestSelector>& selectors, int split = 0, int perRow = 8) {
    SelectorConfiguration rec;
    for (size_t n = 0; n < selectors.size(); ++n) {
      SelectorEntry e;
      e.SetLabelId(static_cast<int16_t>(selectors[n].label));
      e.SetMode(static_cast<uint8_t>(selectors[n].mode));
      e.SetFlags(selectors[n].flags);
      e.SetHotKey(selectors[n].hotKey, selectors[n].hotKeyModifiers);
      rec.SetSelectorEntry(static_cast<int>(n), e);
    }
    rec.SetSelectorCount(static_cast<int>(selectors.size()));
    rec.SetSplitPoint(split);
    rec.SetSelectorsPerRow(perRow);
    ASSERT_TRUE(config.StoreSelectorConfiguration(rec.Bytes()));
  }
  // Own client options: `edit` changes the record's bytes.
  template <typename Edit>
  void SetOwnOptions(Edit edit) {
    ClientOptions options = config.GetClientOptions(kOwnClient);
    edit(options.MutableBytes());
    ASSERT_TRUE(config.StoreClientOptions(kOwnClient, options.Bytes()));
  }

  CSelectorPanel& MakePanel(bool split = false) {
    SelectorPanelEnvironment env{config, sets, services, clock};
    env.ownClient = kOwnClient;
    env.splitWindow = split;
    env.groupPtt = groupPtt;
    env.noCallNotification = noCallNotification;
    env.emptyPositionsAsBlank = emptyPositionsAsBlank;
    panel = std::make_unique<CSelectorPanel>(env);
    panel->RebuildSelectors();
    Pump();
    return *panel;
  }

  // Hands every posted command to the panel, as the window's queue would.
  void Pump() {
    while (!services.posted.empty()) {
      const Command command = services.posted.front();
      services.posted.pop_front();
      panel->HandleCommand(command);
    }
  }
  // A press in `zone` held for `holdMs`, with the queue handled after the
  // press and after the release.
  void Press(int i, int zone, uint32_t holdMs) {
    if (panel->Key(i).zones >= 2) {
      LayOutZones(i);
      const KeyRect& r = panel->Key(i).zoneRects[static_cast<size_t>(zone)];
      panel->PressKey(i, r.left, r.top);
    } else {
      panel->PressKey(i, 0, 0);
    }
    Pump();
    clock.Advance(holdMs);
    panel->ReleaseKey(i);
    Pump();
  }
  void Tap(int i, int zone = 0) { Press(i, zone, 50); }
  // Zone rectangles as the layout would give them: halves or thirds of a
  // 90-pixel key at the origin of row i.
  void LayOutZones(int i) {
    PanelKey& k = panel->Key(i);
    const int n = k.zones;
    for (int z = 0; z < n; ++z) {
      k.zoneRects[static_cast<size_t>(z)] =
          KeyRect{100 + z * 90 / n, 100 + i * 50, 100 + (z + 1) * 90 / n, 140 + i * 50};
    }
  }

  ManualClock clock{1000};
  CConfigurationData config;
  CSharedBitSet restoreTalk{kLabelSetBits};
  CSharedBitSet restoreListen{kLabelSetBits};
  PanelSelectorSets sets{restoreTalk, restoreListen};
  FakePanelServices services;
  bool groupPtt = false;
  bool noCallNotification = false;
  bool emptyPositionsAsBlank = false;
  std::unique_ptr<CSelectorPanel> panel;

 private:
  BitSet clients_{CConfigurationData::kClientStateBits};
};

}  // namespace cp::test
