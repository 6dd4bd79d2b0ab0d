// Numbers of the commands the session posts to the main panel window, each
// telling it what changed. Their second parameter is described per command.
#pragma once

#include <cstdint>

namespace cp {

enum PanelCommand : uint32_t {
  IDM_CALL_NOTIFICATION_ON = 33000,   // calling client
  IDM_CALL_NOTIFICATION_OFF = 33001,  // calling client
  IDM_REBUILD_SELECTORS = 33002,      // 0
  // label ID + status x 65536 + state x 16777216 (label bits 0-15, status
  // bits 16-23, state bits 24-31)
  IDM_SELECTOR_STATUS = 33003,
  IDM_RELEASE_REMOTE_TALK = 33004,              // label ID
  IDM_LABEL_INDICATION = 33005,                 // label ID + flag x 65536
  IDM_CONFIGURATION_CHANGED = 33006,            // 0
  IDM_AUDIO_CHANGED = 33007,                    // 0
  IDM_REFRESH_INDICATION_COLOURS = 33012,       // 0
  IDM_SHUTDOWN_REQUEST = 33013,                 // 0
  IDM_PARTY_LINE_MEMBERS = 33014,               // 0
  IDM_REFRESH_USER_INTERFACE_SETTINGS = 33019,  // 0
  IDM_RELEASE_REMOTE_LISTEN = 33020,            // label ID
};

// The IDM_ name of a command, or nullptr for a number without one.
const char* PanelCommandName(uint32_t command);

// The parameter of IDM_SELECTOR_STATUS.
inline uint32_t PackSelectorStatus(uint16_t labelId, uint32_t status, uint8_t state) {
  return static_cast<uint32_t>(labelId) + status * 65536u +
         static_cast<uint32_t>(state) * 16777216u;
}

}  // namespace cp
