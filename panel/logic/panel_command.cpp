#include "panel/logic/panel_command.h"

#include <type_traits>

#include "panel/logic/hot_key_table.h"
#include "panel/logic/panel_types.h"
#include "panel/logic/selector_panel.h"
#include "panel/logic/window_commands.h"
#include "runtime/log.h"
#include "session/dispatch/panel_commands.h"

namespace cp {

namespace {

using namespace window_commands;
using selector_commands::IDM_HOTKEY_DOWN;
using selector_commands::IDM_HOTKEY_UP;

constexpr uint32_t kSelectorKeyNumber = selector_commands::IDM_SELECTOR_KEY;
constexpr uint32_t kClientLoginNumber = selector_commands::IDM_CLIENT_LOGIN_ENABLE;

// Parameter encodings at the edge.
constexpr uint32_t kForcedBit = 1u << 24;  // a selector key report changed by the program
constexpr uint32_t kRefreshRebuildParameter = 1;

uint32_t Low16(uint32_t parameter) {
  return parameter & 0xFFFF;
}

std::optional<Command> SelectorIndexed(uint32_t number, uint32_t parameter, bool hotKey) {
  const uint32_t i = Low16(parameter);
  if (i >= static_cast<uint32_t>(kMaxSelectors)) {
    LogMessage("WARNING: Panel command %u names selector %u, outside 0-%d: dropped", number, i,
               kMaxSelectors - 1);
    return std::nullopt;
  }
  if (hotKey) return cmd::HotKey{static_cast<int>(i), number == IDM_HOTKEY_DOWN};
  return cmd::SelectorKey{static_cast<int>(i), static_cast<uint8_t>(parameter >> 16),
                          (parameter & kForcedBit) != 0};
}

}  // namespace

CommandOwner OwnerOf(const Command& command, bool groupPtt) {
  if (std::holds_alternative<cmd::Microphone>(command) && groupPtt) {
    return CommandOwner::kSelectors;
  }
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kOwner; }, command);
}

const char* OwnerName(CommandOwner owner) {
  switch (owner) {
    case CommandOwner::kWindow:
      return "window";
    case CommandOwner::kSelectors:
      return "selectors";
    case CommandOwner::kPaging:
      return "paging";
    case CommandOwner::kFrontEnd:
      return "front-end";
  }
  return "?";
}

std::optional<Command> ParseCommand(uint32_t number, uint32_t parameter) {
  const bool fromKey = parameter == kKeyParameterMarker;
  const int label = static_cast<int>(Low16(parameter));
  switch (number) {
    case IDM_ABOUT:
      return cmd::About{fromKey};
    case IDM_MAXIMIZE:
      return cmd::Maximise{fromKey};
    case IDM_MINIMIZE:
      return cmd::Minimise{fromKey};
    case IDM_CLOSE:
      return cmd::Close{fromKey};
    case IDM_RESTORE:
      return cmd::Restore{fromKey};
    case IDM_COMPACT:
      return cmd::Compact{};
    case IDM_EXPAND:
      return cmd::Expand{};
    case IDM_MASTER_VOLUME_DOWN:
    case IDM_MASTER_VOLUME_UP:
      return cmd::MasterVolume{number == IDM_MASTER_VOLUME_UP};
    case IDM_ALWAYS_ON_TOP:
      return cmd::AlwaysOnTop{};
    case IDM_STATUS_WINDOW:
      return cmd::StatusWindow{};
    case IDM_CONFIGURATION_DIALOG:
      return cmd::ConfigurationDialog{};
    case IDM_MICROPHONE: {
      cmd::Microphone m;
      if (IsMicrophoneKeyReport(parameter)) m.held = MicrophoneKeyDown(parameter);
      return m;
    }
    case IDM_SPEAKER:
      return cmd::Speaker{};
    case IDM_STATISTICS:
      return cmd::Statistics{};
    case IDM_LOGOUT:
      return cmd::Logout{};
    case IDM_SELECT_MICROPHONE:
      return cmd::SelectMicrophone{};
    case IDM_VOLUME_SLIDER:
      return cmd::VolumeSlider{static_cast<int>(static_cast<int32_t>(parameter))};
    case IDM_DIAL_PAD:
    case IDM_DIAL_PAD_KEY:
      return cmd::DialPad{number == IDM_DIAL_PAD_KEY};
    case IDM_GEO_MAPPING:
      return cmd::GeoMapping{};
    case IDM_AUDIO_CHANGED:
      return cmd::AudioChanged{};
    case IDM_SHUTDOWN_REQUEST:
      return cmd::ShutdownRequest{};

    case kSelectorKeyNumber:
      return SelectorIndexed(number, parameter, false);
    case IDM_CALL_NOTIFICATION_ON:
    case IDM_CALL_NOTIFICATION_OFF:
      return cmd::CallNotification{label, number == IDM_CALL_NOTIFICATION_ON};
    case IDM_REBUILD_SELECTORS:
      return cmd::Rebuild{parameter == kRefreshRebuildParameter};
    case IDM_SELECTOR_STATUS:
      return cmd::SelectorStatus{label, static_cast<int>((parameter >> 16) & 0xFF),
                                 ((parameter >> 24) & 1) != 0};
    case IDM_RELEASE_REMOTE_TALK:
    case IDM_RELEASE_REMOTE_LISTEN:
      return cmd::ReleaseRemote{label, number == IDM_RELEASE_REMOTE_TALK};
    case IDM_LABEL_INDICATION:
      return cmd::LabelIndication{label, ((parameter >> 16) & 0xFF) != 0};
    case IDM_CONFIGURATION_CHANGED:
      return cmd::ConfigurationChanged{};
    case IDM_REVEAL_INACTIVE_SELECTORS_BUTTON:
      return cmd::RevealInactive{};
    case IDM_SELECTOR_VOLUME_UP:
    case IDM_SELECTOR_VOLUME_UP_KEY:
      return cmd::SelectorVolume{1, number == IDM_SELECTOR_VOLUME_UP_KEY};
    case IDM_SELECTOR_VOLUME_DOWN:
    case IDM_SELECTOR_VOLUME_DOWN_KEY:
      return cmd::SelectorVolume{-1, number == IDM_SELECTOR_VOLUME_DOWN_KEY};
    case IDM_SELECTOR_VOLUME_RESET:
      return cmd::SelectorVolumeReset{};
    case IDM_RELEASE_REMOTE_TALK_MENU:
      return cmd::ReleaseHoveredRemoteTalk{};
    case kClientLoginNumber:
      return cmd::ToggleClientLogin{};
    case IDM_DISCONNECT:
      return cmd::Disconnect{};
    case IDM_PARTY_LINE_MODE:
      return cmd::PartyLineMode{};
    case IDM_ASSIGNMENT_MODE:
      return cmd::AssignmentMode{};
    case IDM_ARRANGE_MODE:
      return cmd::ArrangeMode{};
    case IDM_HOTKEY_DOWN:
    case IDM_HOTKEY_UP:
      return SelectorIndexed(number, parameter, true);
    case IDM_PARTY_LINE_MEMBERS:
      return cmd::PartyLineMembers{};

    case IDM_NEXT_PAGE:
    case IDM_PREVIOUS_PAGE:
      return cmd::TurnPage{number == IDM_NEXT_PAGE ? 1 : -1};

    case IDM_REFRESH_INDICATION_COLOURS:
      return cmd::RefreshIndicationColours{};
    case IDM_REFRESH_USER_INTERFACE_SETTINGS:
      return cmd::RefreshUserInterfaceSettings{};
    default:
      LogMessage("WARNING: Unknown panel command %u (parameter 0x%08x): dropped", number,
                 parameter);
      return std::nullopt;
  }
}

namespace {

struct Numbered {
  uint32_t number;
  uint32_t parameter;
  const char* name;
};

uint32_t KeyMarker(bool fromKey) {
  return fromKey ? kKeyParameterMarker : 0;
}
uint32_t Label16(int label) {
  return static_cast<uint32_t>(label) & 0xFFFF;
}

Numbered Number(const Command& command) {
  return std::visit(
      [](const auto& c) -> Numbered {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::About>) {
          return {IDM_ABOUT, KeyMarker(c.fromKey), "IDM_ABOUT"};
        } else if constexpr (std::is_same_v<C, cmd::Maximise>) {
          return {IDM_MAXIMIZE, KeyMarker(c.fromKey), "IDM_MAXIMIZE"};
        } else if constexpr (std::is_same_v<C, cmd::Minimise>) {
          return {IDM_MINIMIZE, KeyMarker(c.fromKey), "IDM_MINIMIZE"};
        } else if constexpr (std::is_same_v<C, cmd::Close>) {
          return {IDM_CLOSE, KeyMarker(c.fromKey), "IDM_CLOSE"};
        } else if constexpr (std::is_same_v<C, cmd::Restore>) {
          return {IDM_RESTORE, KeyMarker(c.fromKey), "IDM_RESTORE"};
        } else if constexpr (std::is_same_v<C, cmd::Compact>) {
          return {IDM_COMPACT, 0, "IDM_COMPACT"};
        } else if constexpr (std::is_same_v<C, cmd::Expand>) {
          return {IDM_EXPAND, 0, "IDM_EXPAND"};
        } else if constexpr (std::is_same_v<C, cmd::MasterVolume>) {
          return c.up ? Numbered{IDM_MASTER_VOLUME_UP, 0, "IDM_MASTER_VOLUME_UP"}
                      : Numbered{IDM_MASTER_VOLUME_DOWN, 0, "IDM_MASTER_VOLUME_DOWN"};
        } else if constexpr (std::is_same_v<C, cmd::AlwaysOnTop>) {
          return {IDM_ALWAYS_ON_TOP, 0, "IDM_ALWAYS_ON_TOP"};
        } else if constexpr (std::is_same_v<C, cmd::StatusWindow>) {
          return {IDM_STATUS_WINDOW, 0, "IDM_STATUS_WINDOW"};
        } else if constexpr (std::is_same_v<C, cmd::ConfigurationDialog>) {
          return {IDM_CONFIGURATION_DIALOG, 0, "IDM_CONFIGURATION_DIALOG"};
        } else if constexpr (std::is_same_v<C, cmd::Microphone>) {
          return {IDM_MICROPHONE, c.held ? MicrophoneKeyParameter(*c.held) : 0, "IDM_MICROPHONE"};
        } else if constexpr (std::is_same_v<C, cmd::Speaker>) {
          return {IDM_SPEAKER, 0, "IDM_SPEAKER"};
        } else if constexpr (std::is_same_v<C, cmd::Statistics>) {
          return {IDM_STATISTICS, 0, "IDM_STATISTICS"};
        } else if constexpr (std::is_same_v<C, cmd::Logout>) {
          return {IDM_LOGOUT, 0, "IDM_LOGOUT"};
        } else if constexpr (std::is_same_v<C, cmd::SelectMicrophone>) {
          return {IDM_SELECT_MICROPHONE, 0, "IDM_SELECT_MICROPHONE"};
        } else if constexpr (std::is_same_v<C, cmd::VolumeSlider>) {
          return {IDM_VOLUME_SLIDER, static_cast<uint32_t>(c.position), "IDM_VOLUME_SLIDER"};
        } else if constexpr (std::is_same_v<C, cmd::DialPad>) {
          return c.controlKey ? Numbered{IDM_DIAL_PAD_KEY, 0, "IDM_DIAL_PAD_KEY"}
                              : Numbered{IDM_DIAL_PAD, 0, "IDM_DIAL_PAD"};
        } else if constexpr (std::is_same_v<C, cmd::GeoMapping>) {
          return {IDM_GEO_MAPPING, 0, "IDM_GEO_MAPPING"};
        } else if constexpr (std::is_same_v<C, cmd::AudioChanged>) {
          return {IDM_AUDIO_CHANGED, 0, "IDM_AUDIO_CHANGED"};
        } else if constexpr (std::is_same_v<C, cmd::ShutdownRequest>) {
          return {IDM_SHUTDOWN_REQUEST, 0, "IDM_SHUTDOWN_REQUEST"};
        } else if constexpr (std::is_same_v<C, cmd::SelectorKey>) {
          return {kSelectorKeyNumber,
                  Label16(c.selector) | static_cast<uint32_t>(c.state) << 16 |
                      (c.forced ? kForcedBit : 0u),
                  "IDM_SELECTOR_KEY"};
        } else if constexpr (std::is_same_v<C, cmd::CallNotification>) {
          return c.on ? Numbered{IDM_CALL_NOTIFICATION_ON, Label16(c.label),
                                 "IDM_CALL_NOTIFICATION_ON"}
                      : Numbered{IDM_CALL_NOTIFICATION_OFF, Label16(c.label),
                                 "IDM_CALL_NOTIFICATION_OFF"};
        } else if constexpr (std::is_same_v<C, cmd::Rebuild>) {
          return {IDM_REBUILD_SELECTORS, c.refresh ? kRefreshRebuildParameter : 0,
                  "IDM_REBUILD_SELECTORS"};
        } else if constexpr (std::is_same_v<C, cmd::SelectorStatus>) {
          return {IDM_SELECTOR_STATUS,
                  Label16(c.label) | (static_cast<uint32_t>(c.status) & 0xFF) << 16 |
                      (c.on ? 1u << 24 : 0u),
                  "IDM_SELECTOR_STATUS"};
        } else if constexpr (std::is_same_v<C, cmd::ReleaseRemote>) {
          return c.talk ? Numbered{IDM_RELEASE_REMOTE_TALK, Label16(c.label),
                                   "IDM_RELEASE_REMOTE_TALK"}
                        : Numbered{IDM_RELEASE_REMOTE_LISTEN, Label16(c.label),
                                   "IDM_RELEASE_REMOTE_LISTEN"};
        } else if constexpr (std::is_same_v<C, cmd::LabelIndication>) {
          return {IDM_LABEL_INDICATION, Label16(c.label) | (c.on ? 1u << 16 : 0u),
                  "IDM_LABEL_INDICATION"};
        } else if constexpr (std::is_same_v<C, cmd::ConfigurationChanged>) {
          return {IDM_CONFIGURATION_CHANGED, 0, "IDM_CONFIGURATION_CHANGED"};
        } else if constexpr (std::is_same_v<C, cmd::RevealInactive>) {
          return {IDM_REVEAL_INACTIVE_SELECTORS_BUTTON, 0, "IDM_REVEAL_INACTIVE_SELECTORS_BUTTON"};
        } else if constexpr (std::is_same_v<C, cmd::SelectorVolume>) {
          if (c.step > 0) {
            return c.controlKey
                       ? Numbered{IDM_SELECTOR_VOLUME_UP_KEY, 0, "IDM_SELECTOR_VOLUME_UP_KEY"}
                       : Numbered{IDM_SELECTOR_VOLUME_UP, 0, "IDM_SELECTOR_VOLUME_UP"};
          }
          return c.controlKey
                     ? Numbered{IDM_SELECTOR_VOLUME_DOWN_KEY, 0, "IDM_SELECTOR_VOLUME_DOWN_KEY"}
                     : Numbered{IDM_SELECTOR_VOLUME_DOWN, 0, "IDM_SELECTOR_VOLUME_DOWN"};
        } else if constexpr (std::is_same_v<C, cmd::SelectorVolumeReset>) {
          return {IDM_SELECTOR_VOLUME_RESET, 0, "IDM_SELECTOR_VOLUME_RESET"};
        } else if constexpr (std::is_same_v<C, cmd::ReleaseHoveredRemoteTalk>) {
          return {IDM_RELEASE_REMOTE_TALK_MENU, 0, "IDM_RELEASE_REMOTE_TALK_MENU"};
        } else if constexpr (std::is_same_v<C, cmd::ToggleClientLogin>) {
          return {kClientLoginNumber, 0, "IDM_CLIENT_LOGIN_ENABLE"};
        } else if constexpr (std::is_same_v<C, cmd::Disconnect>) {
          return {IDM_DISCONNECT, 0, "IDM_DISCONNECT"};
        } else if constexpr (std::is_same_v<C, cmd::PartyLineMode>) {
          return {IDM_PARTY_LINE_MODE, 0, "IDM_PARTY_LINE_MODE"};
        } else if constexpr (std::is_same_v<C, cmd::AssignmentMode>) {
          return {IDM_ASSIGNMENT_MODE, 0, "IDM_ASSIGNMENT_MODE"};
        } else if constexpr (std::is_same_v<C, cmd::ArrangeMode>) {
          return {IDM_ARRANGE_MODE, 0, "IDM_ARRANGE_MODE"};
        } else if constexpr (std::is_same_v<C, cmd::HotKey>) {
          return c.down ? Numbered{IDM_HOTKEY_DOWN, Label16(c.selector), "IDM_HOTKEY_DOWN"}
                        : Numbered{IDM_HOTKEY_UP, Label16(c.selector), "IDM_HOTKEY_UP"};
        } else if constexpr (std::is_same_v<C, cmd::PartyLineMembers>) {
          return {IDM_PARTY_LINE_MEMBERS, 0, "IDM_PARTY_LINE_MEMBERS"};
        } else if constexpr (std::is_same_v<C, cmd::TurnPage>) {
          return c.direction > 0 ? Numbered{IDM_NEXT_PAGE, 0, "IDM_NEXT_PAGE"}
                                 : Numbered{IDM_PREVIOUS_PAGE, 0, "IDM_PREVIOUS_PAGE"};
        } else if constexpr (std::is_same_v<C, cmd::RefreshIndicationColours>) {
          return {IDM_REFRESH_INDICATION_COLOURS, 0, "IDM_REFRESH_INDICATION_COLOURS"};
        } else {
          static_assert(std::is_same_v<C, cmd::RefreshUserInterfaceSettings>);
          return {IDM_REFRESH_USER_INTERFACE_SETTINGS, 0, "IDM_REFRESH_USER_INTERFACE_SETTINGS"};
        }
      },
      command);
}

}  // namespace

std::pair<uint32_t, uint32_t> CommandNumber(const Command& command) {
  const Numbered n = Number(command);
  return {n.number, n.parameter};
}

const char* CommandName(const Command& command) {
  return Number(command).name;
}

}  // namespace cp
