// Command numbers of the panel window's menus, control keys and system menu,
// and the look numbers of its two-look keys. Kept in their own namespace so
// they never clash with the selector side's names. The numbers and the
// parameter encodings below live at the edges (menus, control keys, the
// front-ends); ParseCommand (panel_command.h) turns them into typed
// commands.
#pragma once

#include <cstdint>

namespace cp::window_commands {

inline constexpr uint32_t IDM_ABOUT = 16;
inline constexpr uint32_t IDM_MAXIMIZE = 32771;
inline constexpr uint32_t IDM_MINIMIZE = 32772;
inline constexpr uint32_t IDM_CLOSE = 32773;
inline constexpr uint32_t IDM_RESTORE = 32774;
inline constexpr uint32_t IDM_COMPACT = 32777;
inline constexpr uint32_t IDM_EXPAND = 32778;
inline constexpr uint32_t IDM_MASTER_VOLUME_DOWN = 32796;
inline constexpr uint32_t IDM_MASTER_VOLUME_UP = 32797;
inline constexpr uint32_t IDM_ALWAYS_ON_TOP = 32800;
inline constexpr uint32_t IDM_CONFIGURATION_DIALOG = 32858;
inline constexpr uint32_t IDM_STATUS_WINDOW = 32861;
inline constexpr uint32_t IDM_MICROPHONE = 32880;
inline constexpr uint32_t IDM_SPEAKER = 32881;
inline constexpr uint32_t IDM_STATISTICS = 32883;
inline constexpr uint32_t IDM_PARTY_LINE_MODE = 32884;
inline constexpr uint32_t IDM_LOGOUT = 32885;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_UP = 32891;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_DOWN = 32892;
inline constexpr uint32_t IDM_SELECT_MICROPHONE = 32893;
inline constexpr uint32_t IDM_RELEASE_REMOTE_TALK_MENU = 32894;
inline constexpr uint32_t IDM_CLIENT_LOGIN = 32898;
inline constexpr uint32_t IDM_DIAL = 32900;
inline constexpr uint32_t IDM_DIAL_PAD = 32901;
inline constexpr uint32_t IDM_VOLUME_SLIDER = 32903;
inline constexpr uint32_t IDM_PREVIOUS_PAGE = 32904;
inline constexpr uint32_t IDM_NEXT_PAGE = 32905;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_UP_KEY = 32906;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_DOWN_KEY = 32907;
inline constexpr uint32_t IDM_DIAL_PAD_KEY = 32908;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_RESET = 32909;
inline constexpr uint32_t IDM_DISCONNECT = 32910;
inline constexpr uint32_t IDM_ASSIGNMENT_MODE = 33015;
inline constexpr uint32_t IDM_ARRANGE_MODE = 33016;
inline constexpr uint32_t IDM_GEO_MAPPING = 33017;
inline constexpr uint32_t IDM_REVEAL_INACTIVE_SELECTORS_BUTTON = 33018;

// System commands and the parameter a control key passes with them (the key
// already shows its new look).
inline constexpr uint32_t SC_MINIMIZE = 61472;
inline constexpr uint32_t SC_MAXIMIZE = 61488;
inline constexpr uint32_t SC_CLOSE = 61536;
inline constexpr uint32_t SC_RESTORE = 61728;
inline constexpr uint32_t kKeyParameterMarker = 0xA000A000;

// With group push-to-talk the microphone key is momentary: it reports its
// press and its release as IDM_MICROPHONE with the key number in bits 0-15
// and its state in bits 16-23 (bit 16: held down), as a selector key
// reports. Any other parameter (the menu, a plain click) toggles.
inline constexpr uint32_t kMicrophoneKeyReport = 3;
constexpr uint32_t MicrophoneKeyParameter(bool down) {
  return kMicrophoneKeyReport | (down ? 1u << 16 : 0u);
}
constexpr bool IsMicrophoneKeyReport(uint32_t parameter) {
  return (parameter & 0xFFFF) == kMicrophoneKeyReport;
}
constexpr bool MicrophoneKeyDown(uint32_t parameter) {
  return ((parameter >> 16) & 1) != 0;
}

// Looks of the two-look control keys.
inline constexpr int kLookMaximise = 1000;
inline constexpr int kLookRestore = 1002;
inline constexpr int kLookMicrophoneOn = 1004;
inline constexpr int kLookMicrophoneOff = 1005;
inline constexpr int kLookSpeakerConnected = 1006;
inline constexpr int kLookSpeakerDisconnected = 1007;
inline constexpr int kLookHeadsetMicrophone = 1008;
inline constexpr int kLookSpeakerphoneMicrophone = 1009;
inline constexpr int kLookLeavePartyLineMode = 1011;
inline constexpr int kLookLeaveAssignmentMode = 1019;
inline constexpr int kLookRevealInactive = 1020;
inline constexpr int kLookInactiveHidden = 1021;
inline constexpr int kLookLeaveArrangeMode = 1023;

// Timers of the panel window.
inline constexpr int kTimerBlink = 10000;
inline constexpr int kTimerIdle = 10001;
inline constexpr int kTimerConnectionWatchdog = 10002;
inline constexpr int kTimerStatistics = 10003;
inline constexpr int kTimerVoiceActivity = 10004;
inline constexpr int kTimerPartyLineHighlight = 10005;
inline constexpr int kTimerGeoMappingCleanup = 10006;
inline constexpr int kTimerEditingTimeout = 10007;
inline constexpr int kTimerDeviceChange = 10008;
inline constexpr int kFirstTimer = kTimerBlink;
inline constexpr int kTimerCount = 9;

}  // namespace cp::window_commands
