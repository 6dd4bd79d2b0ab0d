#include "session/dispatch/panel_commands.h"

namespace cp {

const char* PanelCommandName(uint32_t command) {
  switch (command) {
    case IDM_CALL_NOTIFICATION_ON:
      return "IDM_CALL_NOTIFICATION_ON";
    case IDM_CALL_NOTIFICATION_OFF:
      return "IDM_CALL_NOTIFICATION_OFF";
    case IDM_REBUILD_SELECTORS:
      return "IDM_REBUILD_SELECTORS";
    case IDM_SELECTOR_STATUS:
      return "IDM_SELECTOR_STATUS";
    case IDM_RELEASE_REMOTE_TALK:
      return "IDM_RELEASE_REMOTE_TALK";
    case IDM_LABEL_INDICATION:
      return "IDM_LABEL_INDICATION";
    case IDM_CONFIGURATION_CHANGED:
      return "IDM_CONFIGURATION_CHANGED";
    case IDM_AUDIO_CHANGED:
      return "IDM_AUDIO_CHANGED";
    case IDM_REFRESH_INDICATION_COLOURS:
      return "IDM_REFRESH_INDICATION_COLOURS";
    case IDM_SHUTDOWN_REQUEST:
      return "IDM_SHUTDOWN_REQUEST";
    case IDM_PARTY_LINE_MEMBERS:
      return "IDM_PARTY_LINE_MEMBERS";
    case IDM_REFRESH_USER_INTERFACE_SETTINGS:
      return "IDM_REFRESH_USER_INTERFACE_SETTINGS";
    case IDM_RELEASE_REMOTE_LISTEN:
      return "IDM_RELEASE_REMOTE_LISTEN";
    default:
      return nullptr;
  }
}

}  // namespace cp
