#include "session/dispatch/server_message_dispatch.h"

#include <algorithm>
#include <array>

#include "codecs/codec_table.h"
#include "config/client_credentials.h"
#include "config/configuration_data.h"
#include "config/label_info.h"
#include "config/secret_wipe.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/thread.h"
#include "session/dispatch/dispatch_context.h"
#include "session/dispatch/panel_commands.h"
#include "session/dispatch/server_address_update.h"
#include "session/dispatch/session_selector_sets.h"
#include "session/protocol/frame.h"
#include "session/protocol/message_ids.h"
#include "session/protocol/plain_file_name.h"

namespace cp {
namespace {

constexpr size_t kDebugFilterWordBytes = 4;
constexpr uint16_t kFiveMsPacketTime = 5;
constexpr size_t kCredentialTextChars = 20;
// USER_INTERFACE_FILE: name of 21 UTF-16 units at 0, u32 length at 44, bytes from 48.
constexpr size_t kUiFileNameBytes = 42;
constexpr size_t kUiFileLengthOffset = 44;
constexpr size_t kUiFileDataOffset = 48;
constexpr uint8_t kReleaseKindListen = 2;

}  // namespace

CServerMessageDispatcher::CServerMessageDispatcher(IDispatchContext& context,
                                                   CConfigurationData& config,
                                                   IDispatchSettings& settings,
                                                   CSessionSelectorSets& sets,
                                                   std::string dataDirectory)
    : context_(context),
      config_(config),
      settings_(settings),
      sets_(sets),
      uiFiles_(std::move(dataDirectory)),
      setTimerResolution_(&SetSystemTimerResolution) {}

void CServerMessageDispatcher::DispatchServerMessage(uint16_t identifier, uint16_t parameter,
                                                     std::span<const uint8_t> payload) {
  if (context_.DispatchLoginMessage(identifier, payload)) return;
  switch (identifier) {
    case CLIENT_DEBUG_FILTER:
      DebugFilter(parameter, payload);
      break;
    case SEND_AUDIO_STATISTICS:
      SendAudioStatistics(payload);
      break;
    case RELEASE_REMOTE_SELECTOR_REQUEST:
      ReleaseRemoteSelector(payload);
      break;
    case LABEL_INDICATION:
      LabelIndication(payload);
      break;
    case SELECTOR_STATUS_INDICATION:
      SelectorStatus(payload);
      break;
    case CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS_ALT:
    case CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS:
      AudioOptions(payload);
      break;
    case CONFIGURATION_DATA_CLIENT_SELECTORS:
      SelectorConfiguration(payload);
      break;
    case CONFIGURATION_DATA_CLIENT_OPTIONS:
      ClientOptions(payload);
      break;
    case CONFIGURATION_DATA_SERVER_ADDRESSES:
      ServerAddresses(payload);
      break;
    case CONFIGURATION_DATA_CLIENT_CREDENTIALS:
      Credentials(payload);
      break;
    case CONFIGURATION_DATA_LABEL_INFO:
      LabelInfo(parameter, payload);
      break;
    case CONFIGURATION_DATA_SYSTEM_LIST:
      SystemList(parameter, payload);
      break;
    case SELECTOR_ASSIGNMENT_LIST_CHANGED:
      if (assignmentListChanged_) assignmentListChanged_();
      break;
    case CONFIGURATION_USER_INTERFACE_SETTINGS:
      UserInterfaceSettings(payload);
      break;
    case CONFIGURATION_DATA_SELECTOR_VOLUME_GAINS:
      SelectorVolumeGains(payload);
      break;
    case CLIENT_CONNECTION_STATE_CHANGE:
    case SYSTEM_CONNECTION_STATE_CHANGE:
      ConnectionState(identifier, payload);
      break;
    case CLIENT_RESTORE_TALK_STATE:
    case CLIENT_RESTORE_LISTEN_STATE:
      RestoreState(identifier, payload);
      break;
    case CLIENT_RESTORE_TALK_SELECTOR:
    case CLIENT_RESTORE_LISTEN_SELECTOR:
      RestoreSelector(identifier, payload);
      break;
    case CONTROL_PANEL_CALL_NOTIFICATION_ON:
    case CONTROL_PANEL_CALL_NOTIFICATION_OFF:
      CallNotification(identifier, payload);
      break;
    case USER_INTERFACE_FILE:
      UserInterfaceFile(payload);
      break;
    case ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE:
      MembershipResponse(payload);
      break;
    default:
      NotRecognized(identifier, payload);
      break;
  }
}

// ---------------------------------------------------------------------------
// Helpers

bool CServerMessageDispatcher::HasBytes(const char* name, std::span<const uint8_t> payload,
                                        size_t bytes) {
  if (payload.size() >= bytes) return true;
  LogMessage("[%s] ***ERROR*** %s dropped ... %d bytes, at least %d needed",
             context_.PeerText().c_str(), name, static_cast<int>(payload.size()),
             static_cast<int>(bytes));
  return false;
}

bool CServerMessageDispatcher::IsLabelAcceptable(const char* name, int labelId) {
  if (IsLabelIdInRange(labelId)) return true;
  LogMessage("[%s] ***ERROR*** %s dropped ... Label ID %d outside %d-%d",
             context_.PeerText().c_str(), name, labelId, kFirstLabelId, kLastLabelId);
  return false;
}

void CServerMessageDispatcher::Post(uint32_t command, uint32_t parameter) {
  context_.PostPanelCommand(command, parameter);
}

void CServerMessageDispatcher::PostAfterLogin(uint32_t command) {
  if (context_.IsLoginFinished()) context_.PostPanelCommand(command, 0);
}

void CServerMessageDispatcher::NotRecognized(uint16_t identifier,
                                             std::span<const uint8_t> payload) {
  LogMessage("[%s] Message ID %d not recognized (Size of message: %d bytes)",
             context_.PeerText().c_str(), identifier, static_cast<int>(payload.size()));
}

// ---------------------------------------------------------------------------
// Session messages

void CServerMessageDispatcher::DebugFilter(uint16_t count, std::span<const uint8_t> payload) {
  LogMessage("[%s] Processing CLIENT_DEBUG_FILTER ... # of filters: %d",
             context_.PeerText().c_str(), count);
  const size_t carried = payload.size() / kDebugFilterWordBytes;
  const size_t usable =
      std::min({static_cast<size_t>(count), carried, static_cast<size_t>(kDebugFilterCapacity)});
  if (usable != count) {
    LogMessage(
        "[%s] ***WARNING*** CLIENT_DEBUG_FILTER announces %d filters, carries %d ... "
        "using %d",
        context_.PeerText().c_str(), count, static_cast<int>(carried), static_cast<int>(usable));
  }
  std::array<uint32_t, kDebugFilterCapacity> words{};
  for (size_t i = 0; i < usable; ++i) words[i] = ReadLe32(&payload[i * kDebugFilterWordBytes]);
  SetDebugFilter(static_cast<int16_t>(usable), words.data());
}

void CServerMessageDispatcher::SendAudioStatistics(std::span<const uint8_t> payload) {
  if (!HasBytes("SEND_AUDIO_STATISTICS", payload, 8)) return;
  context_.SetSendAudioReport(ReadLe32(&payload[0]), ReadLe32(&payload[4]));
}

void CServerMessageDispatcher::ReleaseRemoteSelector(std::span<const uint8_t> payload) {
  if (!HasBytes("RELEASE_REMOTE_SELECTOR_REQUEST", payload, 5)) return;
  const auto client = static_cast<int16_t>(ReadLe16(&payload[0]));
  const uint16_t label = ReadLe16(&payload[2]);
  const uint8_t kind = payload[4];
  LogMessage("{%s}: : Processing RELEASE_REMOTE_SELECTOR_REQUEST (Client: %d, Label: %s)",
             context_.LoginName().c_str(), client,
             PrintableName(config_.GetLabelText(label)).c_str());
  if (!IsLabelAcceptable("RELEASE_REMOTE_SELECTOR_REQUEST", label)) return;
  Post(kind == kReleaseKindListen ? IDM_RELEASE_REMOTE_LISTEN : IDM_RELEASE_REMOTE_TALK, label);
}

void CServerMessageDispatcher::LabelIndication(std::span<const uint8_t> payload) {
  if (!HasBytes("LABEL_INDICATION", payload, 3)) return;
  const uint16_t label = ReadLe16(&payload[0]);
  if (!IsLabelAcceptable("LABEL_INDICATION", label)) return;
  Post(IDM_LABEL_INDICATION, label + static_cast<uint32_t>(payload[2]) * 65536u);
}

void CServerMessageDispatcher::SelectorStatus(std::span<const uint8_t> payload) {
  if (!HasBytes("SELECTOR_STATUS_INDICATION", payload, 9)) return;
  const uint16_t label = ReadLe16(&payload[0]);
  const uint32_t status = ReadLe32(&payload[4]);
  const uint8_t state = payload[8];
  LogMessage("{%s}: Processing SELECTOR_STATUS_INDICATION ... Label: '%s', Status: %d, State: %d",
             context_.LoginName().c_str(), PrintableName(config_.GetLabelText(label)).c_str(),
             static_cast<int>(status), state);
  if (!IsLabelAcceptable("SELECTOR_STATUS_INDICATION", label)) return;
  Post(IDM_SELECTOR_STATUS, PackSelectorStatus(label, status, state));
}

void CServerMessageDispatcher::CallNotification(uint16_t identifier,
                                                std::span<const uint8_t> payload) {
  const bool on = identifier == CONTROL_PANEL_CALL_NOTIFICATION_ON;
  const char* name =
      on ? "CONTROL_PANEL_CALL_NOTIFICATION_ON" : "CONTROL_PANEL_CALL_NOTIFICATION_OFF";
  if (!HasBytes(name, payload, 2)) return;
  const uint16_t calling = ReadLe16(&payload[0]);
  LogMessage("{%s}: Processing %s from Client %d ", context_.LoginName().c_str(), name, calling);
  Post(on ? IDM_CALL_NOTIFICATION_ON : IDM_CALL_NOTIFICATION_OFF, calling);
}

// ---------------------------------------------------------------------------
// Configuration records

void CServerMessageDispatcher::AudioOptions(std::span<const uint8_t> payload) {
  if (!config_.StoreAudioOptions(context_.ClientNumber(), payload)) return;
  if (!payload.empty() && GetCodecFrameDuration(payload[0]) == kFiveMsPacketTime) {
    if (setTimerResolution_) setTimerResolution_(1);
  }
  PostAfterLogin(IDM_AUDIO_CHANGED);
}

void CServerMessageDispatcher::SelectorConfiguration(std::span<const uint8_t> payload) {
  if (!config_.StoreSelectorConfiguration(payload)) return;
  PostAfterLogin(IDM_CONFIGURATION_CHANGED);
}

void CServerMessageDispatcher::ClientOptions(std::span<const uint8_t> payload) {
  LogMessage("{%s}: Processing CONFIGURATION_DATA_CLIENT_OPTIONS (Size: %d)",
             context_.LoginName().c_str(), static_cast<int>(payload.size()));
  if (!config_.StoreClientOptions(context_.ClientNumber(), payload)) return;
  PostAfterLogin(IDM_REBUILD_SELECTORS);
}

bool CServerMessageDispatcher::IsFromAcceptedLogin(const char* name) {
  if (context_.IsLoginAccepted()) return true;
  LogMessage("[%s] ***WARNING*** %s dropped ... the login of this connection is not accepted",
             context_.PeerText().c_str(), name);
  return false;
}

void CServerMessageDispatcher::ServerAddresses(std::span<const uint8_t> payload) {
  // Where the panel connects is changed only by a server that accepted it.
  if (!IsFromAcceptedLogin("CONFIGURATION_DATA_SERVER_ADDRESSES")) return;
  const ServerAddressUpdate update =
      ApplyServerAddressUpdate(config_, settings_, context_.IsAudioPathReady(), payload);
  if (!update.stored) return;
  if (update.reconnect) context_.RequestClose();
  PostAfterLogin(IDM_REFRESH_INDICATION_COLOURS);
}

void CServerMessageDispatcher::Credentials(std::span<const uint8_t> payload) {
  LogMessage("{%s}: Processing CONFIGURATION_DATA_CLIENT_CREDENTIALS",
             context_.LoginName().c_str());
  if (!IsFromAcceptedLogin("CONFIGURATION_DATA_CLIENT_CREDENTIALS")) return;
  // Bytes beyond the password field carry nothing the panel keeps.
  ClientCredentials record;
  record.Overlay(payload.first(std::min(payload.size(), ClientCredentials::kSize)));
  std::string name = record.UserName();
  std::string password = record.Password();
  if (name.empty()) {
    LogMessage("***WARNING*** Client credentials dropped: no login name");
  } else {
    std::string cut = Utf8Cut(password, kCredentialTextChars);
    settings_.StoreServerCredentials(Utf8Cut(name, kCredentialTextChars), cut);
    WipeString(cut);
  }
  WipeString(password);
  std::fill(record.MutableBytes().begin(), record.MutableBytes().end(), uint8_t{0});
}

void CServerMessageDispatcher::LabelInfo(uint16_t labelId, std::span<const uint8_t> payload) {
  if (labelId == 0xFFFF) {
    config_.ClearLabels();
  } else if (!config_.StoreLabelInfo(labelId, payload)) {
    return;
  }
  Post(IDM_REBUILD_SELECTORS);
}

void CServerMessageDispatcher::SystemList(uint16_t count, std::span<const uint8_t> payload) {
  LogMessage(
      "[Failover]: Processing CONFIGURATION_DATA_SYSTEM_LIST (iSize: %d) ... # of "
      "Systems: %d",
      static_cast<int>(payload.size()), count);
  config_.StoreSystemList(count, payload);
}

void CServerMessageDispatcher::UserInterfaceSettings(std::span<const uint8_t> payload) {
  LogMessage("{%s}: Processing CONFIGURATION_USER_INTERFACE_SETTINGS",
             context_.LoginName().c_str());
  if (!config_.StoreUserInterfaceSettings(payload)) return;
  PostAfterLogin(IDM_REFRESH_USER_INTERFACE_SETTINGS);
}

void CServerMessageDispatcher::SelectorVolumeGains(std::span<const uint8_t> payload) {
  LogMessage("{%s}: Processing CONFIGURATION_DATA_SELECTOR_VOLUME_GAINS (Size: %d)",
             context_.LoginName().c_str(), static_cast<int>(payload.size()));
  if (!config_.StoreSelectorVolumeGains(payload)) return;
  PostAfterLogin(IDM_CONFIGURATION_CHANGED);
}

// ---------------------------------------------------------------------------
// State sets

void CServerMessageDispatcher::ConnectionState(uint16_t identifier,
                                               std::span<const uint8_t> payload) {
  const bool clients = identifier == CLIENT_CONNECTION_STATE_CHANGE;
  LogMessage("{%s}: Processing %s (Size: %d)", context_.LoginName().c_str(),
             clients ? "CLIENT_CONNECTION_STATE_CHANGE" : "SYSTEM_CONNECTION_STATE_CHANGE",
             static_cast<int>(payload.size()));
  const bool stored = clients ? config_.StoreClientConnectionState(payload)
                              : config_.StoreSystemConnectionState(payload);
  if (stored) PostAfterLogin(IDM_REBUILD_SELECTORS);
}

void CServerMessageDispatcher::RestoreState(uint16_t identifier, std::span<const uint8_t> payload) {
  const bool talk = identifier == CLIENT_RESTORE_TALK_STATE;
  const char* name = talk ? "CLIENT_RESTORE_TALK_STATE" : "CLIENT_RESTORE_LISTEN_STATE";
  LogMessage("{%s}: Processing %s (Size: %d)", context_.LoginName().c_str(), name,
             static_cast<int>(payload.size()));
  CSharedBitSet& set = talk ? sets_.restoreTalk : sets_.restoreListen;
  if (IsVersionBelow(context_.ServerVersion(), 4, 0, kVersionAnyPart, kVersionAnyPart)) {
    // Older servers index the set by restore position instead of label ID.
    if (auto converted = RestoreSetFromIndexBits(config_, payload)) set.Assign(*converted);
  } else {
    set.StoreFromPayload(payload, name);
  }
}

void CServerMessageDispatcher::RestoreSelector(uint16_t identifier,
                                               std::span<const uint8_t> payload) {
  const bool talk = identifier == CLIENT_RESTORE_TALK_SELECTOR;
  const char* name = talk ? "CLIENT_RESTORE_TALK_SELECTOR" : "CLIENT_RESTORE_LISTEN_SELECTOR";
  if (!HasBytes(name, payload, 2)) return;
  const uint16_t label = ReadLe16(&payload[0]);
  LogMessage("{%s}: Processing %s (Size: %d) ... Label ID: %d", context_.LoginName().c_str(), name,
             static_cast<int>(payload.size()), label);
  if (!IsLabelAcceptable(name, label)) return;
  (talk ? sets_.restoreTalk : sets_.restoreListen)
      .SetBit(static_cast<uint32_t>(label - kFirstLabelId));
}

// ---------------------------------------------------------------------------
// Files and lists

void CServerMessageDispatcher::UserInterfaceFile(std::span<const uint8_t> payload) {
  if (!HasBytes("USER_INTERFACE_FILE", payload, kUiFileDataOffset)) return;
  const uint32_t length = ReadLe32(&payload[kUiFileLengthOffset]);
  if (length != 0) {
    const std::string name = ReadUtf16Field(payload.first(kUiFileNameBytes));
    const size_t carried = payload.size() - kUiFileDataOffset;
    if (const char* problem = uiFiles_.NameProblem(name)) {
      LogMessage("[%s] ***ERROR*** USER_INTERFACE_FILE '%s' not written because %s",
                 context_.PeerText().c_str(), PrintableName(name).c_str(), problem);
      return;
    }
    if (length > carried) {
      LogMessage(
          "[%s] ***ERROR*** USER_INTERFACE_FILE '%s' not written ... %u bytes announced, "
          "%d carried",
          context_.PeerText().c_str(), name.c_str(), length, static_cast<int>(carried));
      return;
    }
    if (uiFiles_.Directory().empty()) {
      LogMessage("[%s] ***WARNING*** USER_INTERFACE_FILE '%s' not written ... no data folder",
                 context_.PeerText().c_str(), name.c_str());
    } else if (const std::string problem =
                   uiFiles_.Store(name, payload.subspan(kUiFileDataOffset, length));
               !problem.empty()) {
      LogMessage("[%s] ***ERROR*** USER_INTERFACE_FILE '%s' not written because %s",
                 context_.PeerText().c_str(), name.c_str(), problem.c_str());
      return;
    }
  }
  Post(IDM_REFRESH_USER_INTERFACE_SETTINGS);
}

void CServerMessageDispatcher::MembershipResponse(std::span<const uint8_t> payload) {
  LogMessage("{-}: Processing ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE");
  if (!sets_.membership.Store(payload)) {
    LogMessage("***ERROR*** ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE dropped ... %d bytes exceed %d",
               static_cast<int>(payload.size()), static_cast<int>(kMembershipBufferBytes));
    return;
  }
  Post(IDM_PARTY_LINE_MEMBERS);
}

}  // namespace cp
