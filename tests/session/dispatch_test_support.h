// Header-only: test programs are built from *_test.cpp files alone.
// The dispatch under test with real configuration data and a real settings
// store in a temporary folder; the session around it is a recording stand-in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration_data.h"
#include "config/secret_store.h"
#include "config/settings_store.h"
#include "session/dispatch/dispatch_context.h"
#include "session/dispatch/server_message_dispatch.h"
#include "session/dispatch/session_selector_sets.h"
#include "session/protocol/frame.h"
#include "session/settings_adapter.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp::test {

class RecordingDispatchContext final : public IDispatchContext {
 public:
  std::string PeerText() const override { return "127.0.0.1:1000"; }
  std::string LoginName() const override { return "operator"; }
  bool IsLoginFinished() const override { return loginFinished; }
  bool IsLoginAccepted() const override { return loginAccepted; }
  bool IsAudioPathReady() const override { return audioPathReady; }
  uint16_t ClientNumber() const override { return clientNumber; }
  VersionRecord ServerVersion() const override { return serverVersion; }
  void SetSendAudioReport(uint32_t received, uint32_t lost) override {
    sendReport = {received, lost};
  }
  bool PostPanelCommand(uint32_t command, uint32_t parameter) override {
    std::lock_guard<std::mutex> g(lock);
    posted.emplace_back(command, parameter);
    return true;
  }
  void RequestClose() override { ++closeRequests; }
  bool DispatchLoginMessage(uint16_t identifier, std::span<const uint8_t>) override {
    if (identifier != 1001 && identifier != 1002 && identifier != 1007) return false;
    loginMessages.push_back(identifier);
    return true;
  }

  std::vector<std::pair<uint32_t, uint32_t>> Posted() {
    std::lock_guard<std::mutex> g(lock);
    return posted;
  }
  void ClearPosted() {
    std::lock_guard<std::mutex> g(lock);
    posted.clear();
  }

  bool loginFinished = false;
  bool loginAccepted = true;  // the LOGIN_RESPONSE has arrived
  bool audioPathReady = false;
  uint16_t clientNumber = 7;
  VersionRecord serverVersion{4, 1, 2, 300, 0, 0};
  std::pair<uint32_t, uint32_t> sendReport{0, 0};
  int closeRequests = 0;
  std::vector<uint16_t> loginMessages;
  std::mutex lock;
  std::vector<std::pair<uint32_t, uint32_t>> posted;
};

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest()
      : store(Locations(), std::make_shared<COwnerOnlySecretFile>(dir.File("user/secrets"))),
        adapter(store),
        dispatcher(context, config, adapter, sets, dir.File("data")) {}

  SettingsLocations Locations() const {
    SettingsLocations loc;
    loc.machineWideBase = dir.File("machine");
    loc.userBase = dir.File("user");
    return loc;
  }
  // A fresh store on the same folders: what the next start of the panel reads.
  std::unique_ptr<CSettingsStore> Reopened() const {
    return std::make_unique<CSettingsStore>(
        Locations(), std::make_shared<COwnerOnlySecretFile>(dir.File("user/secrets")));
  }

  void Send(uint16_t identifier, std::vector<uint8_t> payload, uint16_t parameter = 0) {
    dispatcher.DispatchServerMessage(identifier, parameter, payload);
  }

  static std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

  TempDir dir;
  LogCapture log;
  RecordingDispatchContext context;
  CConfigurationData config;
  CSessionSelectorSets sets;
  CSettingsStore store;
  CStoreSessionSettings adapter;
  CServerMessageDispatcher dispatcher;
};

}  // namespace cp::test
