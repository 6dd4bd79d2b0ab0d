// The commands a panel window's queue carries, one struct per kind with
// named fields, and which part of the panel takes each kind.
//
// Command numbers and packed parameters exist only at the edges: menus,
// control keys, the hot-key table and the session's panel commands hand a
// (number, parameter) pair to ParseCommand(), which bounds what the
// parameter carries and turns it into a typed command (or drops an unknown
// number with one log line). Everything after that — the window queues, the
// window logic, the selector logic — works on the typed form.
//
// Every kind names its owner (kOwner): the window logic, the selector logic
// (with its editing modes), the core's paging, or the front-end (commands
// the front-end acts on from the core's events). OwnerOf() is the one table
// the core dispatches by; the microphone key is the only kind whose owner
// depends on an option (group push-to-talk gives it to the selectors).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace cp {

enum class CommandOwner : uint8_t {
  kWindow,     // PanelWindowLogic
  kSelectors,  // CSelectorPanel and its CEditingModes
  kPaging,     // the core's page turning
  kFrontEnd,   // the front-end, from the event the core emits
};

namespace cmd {

// --- Window logic --------------------------------------------------------
// `fromKey`: a control key sent it, and already shows its new look.
struct About {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool fromKey = false;
  bool operator==(const About&) const = default;
};
struct Maximise {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool fromKey = false;
  bool operator==(const Maximise&) const = default;
};
struct Minimise {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool fromKey = false;
  bool operator==(const Minimise&) const = default;
};
struct Close {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool fromKey = false;
  bool operator==(const Close&) const = default;
};
struct Restore {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool fromKey = false;
  bool operator==(const Restore&) const = default;
};
struct Compact {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const Compact&) const = default;
};
struct Expand {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const Expand&) const = default;
};
// Four 1 dB steps up or down.
struct MasterVolume {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool up = false;
  bool operator==(const MasterVolume&) const = default;
};
struct AlwaysOnTop {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const AlwaysOnTop&) const = default;
};
struct StatusWindow {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const StatusWindow&) const = default;
};
struct ConfigurationDialog {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const ConfigurationDialog&) const = default;
};
// The microphone key or menu item: `held` is the momentary key's state
// under group push-to-talk (true pressed, false released); empty toggles.
struct Microphone {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;  // see OwnerOf
  std::optional<bool> held;
  bool operator==(const Microphone&) const = default;
};
struct Speaker {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const Speaker&) const = default;
};
struct Statistics {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const Statistics&) const = default;
};
struct Logout {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const Logout&) const = default;
};
struct SelectMicrophone {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const SelectMicrophone&) const = default;
};
// The volume slider's position, 0-100 (the handler limits it).
struct VolumeSlider {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  int position = 0;
  bool operator==(const VolumeSlider&) const = default;
};
// Opens or closes the dial pad of the hovered selector; `controlKey` tells
// the dial-pad key from the selector menu's item.
struct DialPad {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool controlKey = false;
  bool operator==(const DialPad&) const = default;
};
struct GeoMapping {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const GeoMapping&) const = default;
};
struct AudioChanged {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const AudioChanged&) const = default;
};
struct ShutdownRequest {
  static constexpr CommandOwner kOwner = CommandOwner::kWindow;
  bool operator==(const ShutdownRequest&) const = default;
};

// --- Selector logic ----------------------------------------------------------
// A selector key's report: its new state (bit 0 part A, bit 1 part B).
// `forced`: the program changed the state (reset, forced on or off), not a
// release of the key; an editing mode takes it as a state change, not a
// pick.
struct SelectorKey {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  int selector = 0;  // 0-1099
  uint8_t state = 0;
  bool forced = false;
  bool operator==(const SelectorKey&) const = default;
};
struct CallNotification {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  int label = 0;
  bool on = false;
  bool operator==(const CallNotification&) const = default;
};
// `refresh`: the rebuild a configuration refresh posts to its own window,
// which ends the refresh and is not forwarded.
struct Rebuild {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool refresh = false;
  bool operator==(const Rebuild&) const = default;
};
struct SelectorStatus {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  int label = 0;
  int status = 0;  // 0-255
  bool on = false;
  bool operator==(const SelectorStatus&) const = default;
};
// The server releases the remote party's talk (or listen) of a label.
struct ReleaseRemote {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  int label = 0;
  bool talk = true;
  bool operator==(const ReleaseRemote&) const = default;
};
struct LabelIndication {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  int label = 0;
  bool on = false;
  bool operator==(const LabelIndication&) const = default;
};
struct ConfigurationChanged {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const ConfigurationChanged&) const = default;
};
struct RevealInactive {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const RevealInactive&) const = default;
};
// Selector volume of the hovered selector, +1 or -1; `controlKey` tells the
// touch-screen keys from the selector menu's items.
struct SelectorVolume {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  int step = 1;
  bool controlKey = false;
  bool operator==(const SelectorVolume&) const = default;
};
struct SelectorVolumeReset {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const SelectorVolumeReset&) const = default;
};
// Selector menu items acting on the hovered selector.
struct ReleaseHoveredRemoteTalk {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const ReleaseHoveredRemoteTalk&) const = default;
};
struct ToggleClientLogin {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const ToggleClientLogin&) const = default;
};
struct Disconnect {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const Disconnect&) const = default;
};
// The keys of the three editing modes.
struct PartyLineMode {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const PartyLineMode&) const = default;
};
struct AssignmentMode {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const AssignmentMode&) const = default;
};
struct ArrangeMode {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  bool operator==(const ArrangeMode&) const = default;
};
// A selector hot key went down or up.
struct HotKey {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  int selector = 0;  // 0-1099
  bool down = true;
  bool operator==(const HotKey&) const = default;
};
// The server's party-line membership response was stored; the core fills
// `response` from the stored copy before the selectors take it.
struct PartyLineMembers {
  static constexpr CommandOwner kOwner = CommandOwner::kSelectors;
  std::vector<uint8_t> response;
  bool operator==(const PartyLineMembers&) const = default;
};

// --- Paging ----------------------------------------------------------------
struct TurnPage {
  static constexpr CommandOwner kOwner = CommandOwner::kPaging;
  int direction = 1;  // +1 next, -1 previous
  bool operator==(const TurnPage&) const = default;
};

// --- Front-end -------------------------------------------------------------
// The front-end reloads colours or images when the core emits these.
struct RefreshIndicationColours {
  static constexpr CommandOwner kOwner = CommandOwner::kFrontEnd;
  bool operator==(const RefreshIndicationColours&) const = default;
};
struct RefreshUserInterfaceSettings {
  static constexpr CommandOwner kOwner = CommandOwner::kFrontEnd;
  bool operator==(const RefreshUserInterfaceSettings&) const = default;
};

}  // namespace cmd

using Command =
    std::variant<cmd::About, cmd::Maximise, cmd::Minimise, cmd::Close, cmd::Restore, cmd::Compact,
                 cmd::Expand, cmd::MasterVolume, cmd::AlwaysOnTop, cmd::StatusWindow,
                 cmd::ConfigurationDialog, cmd::Microphone, cmd::Speaker, cmd::Statistics,
                 cmd::Logout, cmd::SelectMicrophone, cmd::VolumeSlider, cmd::DialPad,
                 cmd::GeoMapping, cmd::AudioChanged, cmd::ShutdownRequest, cmd::SelectorKey,
                 cmd::CallNotification, cmd::Rebuild, cmd::SelectorStatus, cmd::ReleaseRemote,
                 cmd::LabelIndication, cmd::ConfigurationChanged, cmd::RevealInactive,
                 cmd::SelectorVolume, cmd::SelectorVolumeReset, cmd::ReleaseHoveredRemoteTalk,
                 cmd::ToggleClientLogin, cmd::Disconnect, cmd::PartyLineMode, cmd::AssignmentMode,
                 cmd::ArrangeMode, cmd::HotKey, cmd::PartyLineMembers, cmd::TurnPage,
                 cmd::RefreshIndicationColours, cmd::RefreshUserInterfaceSettings>;

// Which part takes `command`. With group push-to-talk the microphone key
// belongs to the selector logic; every other kind has one fixed owner.
CommandOwner OwnerOf(const Command& command, bool groupPtt);
const char* OwnerName(CommandOwner owner);

// A command number with its parameter from a menu, a control key, the
// hot-key table or the session, as a typed command. An unknown number, or
// a parameter naming a selector outside 0-1099, gives one log line and
// nothing.
std::optional<Command> ParseCommand(uint32_t number, uint32_t parameter);

// The number and parameter a command has at the edges (for the log, and
// for the front-ends that still speak in numbers). ParseCommand of the
// result gives the command back (a PartyLineMembers without its response).
std::pair<uint32_t, uint32_t> CommandNumber(const Command& command);
// The IDM_ name of a command's number.
const char* CommandName(const Command& command);

}  // namespace cp
