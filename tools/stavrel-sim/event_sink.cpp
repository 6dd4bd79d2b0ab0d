#include "tools/stavrel-sim/event_sink.h"

#include <chrono>
#include <ctime>

#include "session/protocol/message_ids.h"

namespace cp::sim {

void StreamEventSink::Event(const std::string& line) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(stream_, "%02d:%02d:%02d.%03d %s\n", local.tm_hour, local.tm_min, local.tm_sec,
               static_cast<int>(ms.count()), line.c_str());
  std::fflush(stream_);
}

std::string MessageName(uint16_t identifier) {
  switch (identifier) {
    case APPLICATION_ID:
      return "APPLICATION_ID";
    case APPLICATION_COMPATIBILITY_REQUEST:
      return "APPLICATION_COMPATIBILITY_REQUEST";
    case APPLICATION_COMPATIBILITY_RESPONSE:
      return "APPLICATION_COMPATIBILITY_RESPONSE";
    case APPLICATION_INFO_REQUEST:
      return "APPLICATION_INFO_REQUEST";
    case APPLICATION_INFO_RESPONSE:
      return "APPLICATION_INFO_RESPONSE";
    case APPLICATION_COMPONENT_INFO_REQUEST:
      return "APPLICATION_COMPONENT_INFO_REQUEST";
    case APPLICATION_COMPONENT_INFO_RESPONSE:
      return "APPLICATION_COMPONENT_INFO_RESPONSE";
    case APPLICATION_COMPONENT_BLOCK_REQUEST:
      return "APPLICATION_COMPONENT_BLOCK_REQUEST";
    case APPLICATION_COMPONENT_BLOCK:
      return "APPLICATION_COMPONENT_BLOCK";
    case LOGIN_REQUEST:
      return "LOGIN_REQUEST";
    case LOGIN_RESPONSE:
      return "LOGIN_RESPONSE";
    case LOGIN_COMPLETE:
      return "LOGIN_COMPLETE";
    case CLIENT_DEBUG_FILTER:
      return "CLIENT_DEBUG_FILTER";
    case CLIENT_STATISTICS:
      return "CLIENT_STATISTICS";
    case SEND_AUDIO_STATISTICS:
      return "SEND_AUDIO_STATISTICS";
    case LOGIN_REJECTED:
      return "LOGIN_REJECTED";
    case CLIENT_LOGIN_ENABLE:
      return "CLIENT_LOGIN_ENABLE";
    case RELEASE_REMOTE_SELECTOR_REQUEST:
      return "RELEASE_REMOTE_SELECTOR_REQUEST";
    case VOICE_ACTIVITY:
      return "VOICE_ACTIVITY";
    case LABEL_INDICATION:
      return "LABEL_INDICATION";
    case DIAL_REQUEST:
      return "DIAL_REQUEST";
    case SELECTOR_STATUS_INDICATION:
      return "SELECTOR_STATUS_INDICATION";
    case DISCONNECT_REQUEST:
      return "DISCONNECT_REQUEST";
    case CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS_ALT:
    case CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS:
      return "CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS";
    case CONFIGURATION_DATA_CLIENT_SELECTORS:
      return "CONFIGURATION_DATA_CLIENT_SELECTORS";
    case CONFIGURATION_DATA_CLIENT_OPTIONS:
      return "CONFIGURATION_DATA_CLIENT_OPTIONS";
    case CONFIGURATION_DATA_SERVER_ADDRESSES:
      return "CONFIGURATION_DATA_SERVER_ADDRESSES";
    case CONFIGURATION_DATA_CLIENT_CREDENTIALS:
      return "CONFIGURATION_DATA_CLIENT_CREDENTIALS";
    case CONFIGURATION_DATA_LABEL_INFO:
      return "CONFIGURATION_DATA_LABEL_INFO";
    case CONFIGURATION_DATA_SYSTEM_LIST:
      return "CONFIGURATION_DATA_SYSTEM_LIST";
    case SELECTOR_ASSIGNMENT_FILTER:
      return "SELECTOR_ASSIGNMENT_FILTER";
    case SELECTOR_ASSIGNMENT_LIST_CHANGED:
      return "SELECTOR_ASSIGNMENT_LIST_CHANGED";
    case CONFIGURATION_USER_INTERFACE_SETTINGS:
      return "CONFIGURATION_USER_INTERFACE_SETTINGS";
    case CONFIGURATION_DATA_SELECTOR_VOLUME_GAINS:
      return "CONFIGURATION_DATA_SELECTOR_VOLUME_GAINS";
    case CLIENT_CONNECTION_STATE_CHANGE:
      return "CLIENT_CONNECTION_STATE_CHANGE";
    case CLIENT_RESTORE_TALK_STATE:
      return "CLIENT_RESTORE_TALK_STATE";
    case CLIENT_RESTORE_LISTEN_STATE:
      return "CLIENT_RESTORE_LISTEN_STATE";
    case SYSTEM_CONNECTION_STATE_CHANGE:
      return "SYSTEM_CONNECTION_STATE_CHANGE";
    case CLIENT_RESTORE_TALK_SELECTOR:
      return "CLIENT_RESTORE_TALK_SELECTOR";
    case CLIENT_RESTORE_LISTEN_SELECTOR:
      return "CLIENT_RESTORE_LISTEN_SELECTOR";
    case CONTROL_PANEL_CALL_NOTIFICATION_ON:
      return "CONTROL_PANEL_CALL_NOTIFICATION_ON";
    case CONTROL_PANEL_CALL_NOTIFICATION_OFF:
      return "CONTROL_PANEL_CALL_NOTIFICATION_OFF";
    case SELECTOR_TALK_ON:
      return "SELECTOR_TALK_ON";
    case SELECTOR_TALK_OFF:
      return "SELECTOR_TALK_OFF";
    case SELECTOR_LISTEN_ON:
      return "SELECTOR_LISTEN_ON";
    case SELECTOR_LISTEN_OFF:
      return "SELECTOR_LISTEN_OFF";
    case USER_INTERFACE_FILE_REQUEST:
      return "USER_INTERFACE_FILE_REQUEST";
    case USER_INTERFACE_FILE:
      return "USER_INTERFACE_FILE";
    case SELECTOR_VOLUME_STEP:
      return "SELECTOR_VOLUME_STEP";
    case ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST:
      return "ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST";
    case ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE:
      return "ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE";
    case ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE:
      return "ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE";
    case KEEP_ALIVE:
      return "KEEP_ALIVE";
    default:
      return "MESSAGE_" + std::to_string(identifier);
  }
}

}  // namespace cp::sim
