// CServerMessageDispatcher: what the panel does with every server message
// above the update range. Configuration records go to the configuration
// data, selector state sets are kept, login messages go to the login step,
// and the main panel learns what changed through posted panel commands.
//
// Runs on the connection thread. Everything a message carries is checked
// before use: records longer than their store, bit sets longer than their
// set, label IDs outside 10000-29999, counts beyond the payload and file
// names that are not plain names are logged and dropped.
//
// Commands "posted after login" (33002 for options and connection states,
// 33006, 33007, 33012, 33019 for settings) wait for the login-finished
// flag: configuration arriving during login is read when the panel opens.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "session/dispatch/server_message_dispatcher.h"
#include "session/dispatch/ui_file_store.h"

namespace cp {

class CConfigurationData;
class IDispatchContext;
class IDispatchSettings;
struct CSessionSelectorSets;

class CServerMessageDispatcher final : public IServerMessageDispatcher {
 public:
  // `dataDirectory` receives the user-interface files (empty: none are
  // written), within the limits of CUserInterfaceFileStore.
  CServerMessageDispatcher(IDispatchContext& context, CConfigurationData& config,
                           IDispatchSettings& settings, CSessionSelectorSets& sets,
                           std::string dataDirectory);

  // Called (on the connection thread) when the server says the selector
  // assignment lists changed; set before the connection starts.
  void SetAssignmentListChanged(std::function<void()> handler) {
    assignmentListChanged_ = std::move(handler);
  }

  // Replaces SetSystemTimerResolution for the 5 ms codecs (tests, fuzzing).
  void SetTimerResolutionSetter(std::function<void(uint16_t)> setter) {
    setTimerResolution_ = std::move(setter);
  }

  void DispatchServerMessage(uint16_t identifier, uint16_t parameter,
                             std::span<const uint8_t> payload) override;

 private:
  void DebugFilter(uint16_t count, std::span<const uint8_t> payload);
  void SendAudioStatistics(std::span<const uint8_t> payload);
  void ReleaseRemoteSelector(std::span<const uint8_t> payload);
  void LabelIndication(std::span<const uint8_t> payload);
  void SelectorStatus(std::span<const uint8_t> payload);
  void AudioOptions(std::span<const uint8_t> payload);
  void SelectorConfiguration(std::span<const uint8_t> payload);
  void ClientOptions(std::span<const uint8_t> payload);
  void ServerAddresses(std::span<const uint8_t> payload);
  void Credentials(std::span<const uint8_t> payload);
  void LabelInfo(uint16_t labelId, std::span<const uint8_t> payload);
  void SystemList(uint16_t count, std::span<const uint8_t> payload);
  void UserInterfaceSettings(std::span<const uint8_t> payload);
  void SelectorVolumeGains(std::span<const uint8_t> payload);
  void ConnectionState(uint16_t identifier, std::span<const uint8_t> payload);
  void RestoreState(uint16_t identifier, std::span<const uint8_t> payload);
  void RestoreSelector(uint16_t identifier, std::span<const uint8_t> payload);
  void CallNotification(uint16_t identifier, std::span<const uint8_t> payload);
  void UserInterfaceFile(std::span<const uint8_t> payload);
  void MembershipResponse(std::span<const uint8_t> payload);
  void NotRecognized(uint16_t identifier, std::span<const uint8_t> payload);

  // False (logged) when the payload is shorter than `bytes`.
  bool HasBytes(const char* name, std::span<const uint8_t> payload, size_t bytes);
  // False (logged) when the label ID is outside 10000-29999.
  bool IsLabelAcceptable(const char* name, int labelId);
  // False (logged) unless the server accepted this connection's login.
  bool IsFromAcceptedLogin(const char* name);
  void Post(uint32_t command, uint32_t parameter = 0);
  void PostAfterLogin(uint32_t command);

  IDispatchContext& context_;
  CConfigurationData& config_;
  IDispatchSettings& settings_;
  CSessionSelectorSets& sets_;
  CUserInterfaceFileStore uiFiles_;
  std::function<void()> assignmentListChanged_;
  std::function<void(uint16_t)> setTimerResolution_;
};

}  // namespace cp
