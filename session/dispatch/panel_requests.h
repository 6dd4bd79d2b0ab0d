// Wire form of every request the panel sends on the session queue, built as
// (identifier, parameter, payload) without I/O, and the one way to send
// them. Before login has completed (and after logout) the session queue is
// not the connection's current queue: requests are dropped and
// SendPanelRequest says so.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "session/protocol/message_ids.h"

namespace cp {

class CConfigurationData;
class MessageQueue;

struct PanelRequest {
  uint16_t identifier = 0;
  uint16_t parameter = 0;
  std::vector<uint8_t> payload;
};

// Selector functions of a SelectorAssignment word.
inline constexpr uint8_t kSelectorFunctionTalk = 1;
inline constexpr uint8_t kSelectorFunctionListen = 2;
inline constexpr uint8_t kSelectorFunctionBoth = 3;

// The 32-bit word of a selector key: label ID in bits 0-15, selector
// function in bits 16-19, dim-exempt flag in bit 20.
inline uint32_t MakeSelectorAssignment(uint16_t labelId, uint8_t function, bool dimExempt) {
  return static_cast<uint32_t>(labelId) | (static_cast<uint32_t>(function & 0x0F) << 16) |
         (dimExempt ? 1u << 20 : 0u);
}

inline constexpr size_t kDialDigitsChars = 50;
inline constexpr size_t kFileNameRequestChars = 21;
// Entries a membership update can carry (one per selector position).
inline constexpr size_t kMaxMembershipEntries = 1100;

// 1008: enable (true) or disable the login of the client with this label.
PanelRequest ClientLoginEnableRequest(uint16_t clientLabelId, bool enable);
// 1009: release the talk of a remote client on this panel's own label.
PanelRequest ReleaseRemoteSelectorRequest(uint16_t clientIndex, uint16_t ownLabelId);
// 1012: dial digits (at most 50 characters) through a label.
PanelRequest DialRequest(int16_t labelId, std::string_view digits);
// 1020: disconnect the call on a label.
PanelRequest DisconnectRequest(uint16_t labelId);
// 2001: the selector layout, up to its last selector in use; parameter is
// this panel's client number, or 0 after a resize of the main window.
PanelRequest SelectorConfigurationRequest(const CConfigurationData& config, uint16_t parameter);
// 2004: this client's options record (250 bytes); empty payload when the
// client number is out of range.
PanelRequest ClientOptionsRequest(const CConfigurationData& config, int clientNumber);
// 2016: which labels the selector assignment lists show.
PanelRequest SelectorAssignmentFilterRequest(uint8_t system, uint8_t subsystem, uint8_t category);
// 5000-5003 with a key's SelectorAssignment word (4 bytes).
PanelRequest SelectorRequest(MessageId identifier, uint32_t selectorAssignment);
// 5001 or 5003 for a restored selector that has no key any more (2 bytes).
PanelRequest SelectorOffByLabelRequest(MessageId identifier, uint16_t labelId);
// 5004: ask for a user-interface file (name of at most 21 characters).
PanelRequest UserInterfaceFileRequest(std::string_view fileName);
// 5006: selector volume step (+1 or -1); label -1 means all labels, and
// label -1 with step -1 resets them all.
PanelRequest SelectorVolumeStepRequest(int16_t labelId, int16_t step);
// 6023: the members of a party line.
PanelRequest PartyLineMembershipRequest(uint16_t partyLineLabelId);
// 6025: the new members of a party line (at most 1100; more are cut).
PanelRequest PartyLineMembershipUpdate(uint16_t partyLineLabelId,
                                       std::span<const uint16_t> memberClientIndices);

// Pushes a copy of the request on the session queue. False when it was
// dropped: the queue is not active (not logged in) or full.
bool SendPanelRequest(MessageQueue& sessionQueue, const PanelRequest& request);

}  // namespace cp
