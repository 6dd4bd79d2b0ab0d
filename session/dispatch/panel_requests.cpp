#include "session/dispatch/panel_requests.h"

#include <algorithm>

#include "config/configuration_data.h"
#include "runtime/text.h"
#include "session/protocol/frame.h"
#include "session/protocol/message_queue.h"

namespace cp {
namespace {

constexpr uint8_t kMembershipFlagsWritten = 3;
constexpr size_t kMembershipEntryBytes = 10;

// UTF-16LE text of at most `units` code units at `out` (zero-filled after it).
void WriteUnits(uint8_t* out, size_t units, std::string_view text) {
  std::u16string buffer(units, u'\0');
  const size_t n = Utf8ToUtf16(text, buffer.data(), units);
  for (size_t i = 0; i < n; ++i) WriteLe16(out + 2 * i, static_cast<uint16_t>(buffer[i]));
}

PanelRequest Fixed(uint16_t identifier, std::initializer_list<uint8_t> bytes) {
  return {identifier, 0, std::vector<uint8_t>(bytes)};
}

}  // namespace

PanelRequest ClientLoginEnableRequest(uint16_t clientLabelId, bool enable) {
  return Fixed(CLIENT_LOGIN_ENABLE,
               {static_cast<uint8_t>(clientLabelId), static_cast<uint8_t>(clientLabelId >> 8),
                static_cast<uint8_t>(enable ? 1 : 0), 0});
}

PanelRequest ReleaseRemoteSelectorRequest(uint16_t clientIndex, uint16_t ownLabelId) {
  PanelRequest r{RELEASE_REMOTE_SELECTOR_REQUEST, 0, std::vector<uint8_t>(6)};
  WriteLe16(&r.payload[0], clientIndex);
  WriteLe16(&r.payload[2], ownLabelId);
  WriteLe16(&r.payload[4], 1);
  return r;
}

PanelRequest DialRequest(int16_t labelId, std::string_view digits) {
  PanelRequest r{DIAL_REQUEST, 0, std::vector<uint8_t>(2 + 2 * kDialDigitsChars)};
  WriteLe16(&r.payload[0], static_cast<uint16_t>(labelId));
  WriteUnits(&r.payload[2], kDialDigitsChars, digits);
  return r;
}

PanelRequest DisconnectRequest(uint16_t labelId) {
  return {DISCONNECT_REQUEST, labelId, {}};
}

PanelRequest SelectorConfigurationRequest(const CConfigurationData& config, uint16_t parameter) {
  return {CONFIGURATION_DATA_CLIENT_SELECTORS, parameter, config.GetSelectorConfiguration()};
}

PanelRequest ClientOptionsRequest(const CConfigurationData& config, int clientNumber) {
  return {CONFIGURATION_DATA_CLIENT_OPTIONS, 0, config.GetClientOptionsRecord(clientNumber)};
}

PanelRequest SelectorAssignmentFilterRequest(uint8_t system, uint8_t subsystem, uint8_t category) {
  return Fixed(SELECTOR_ASSIGNMENT_FILTER, {system, subsystem, category, 0, 0, 0, 0, 0});
}

PanelRequest SelectorRequest(MessageId identifier, uint32_t selectorAssignment) {
  PanelRequest r{identifier, 0, std::vector<uint8_t>(4)};
  WriteLe32(r.payload.data(), selectorAssignment);
  return r;
}

PanelRequest SelectorOffByLabelRequest(MessageId identifier, uint16_t labelId) {
  PanelRequest r{identifier, 0, std::vector<uint8_t>(2)};
  WriteLe16(r.payload.data(), labelId);
  return r;
}

PanelRequest UserInterfaceFileRequest(std::string_view fileName) {
  PanelRequest r{USER_INTERFACE_FILE_REQUEST, 0, std::vector<uint8_t>(2 * kFileNameRequestChars)};
  WriteUnits(r.payload.data(), kFileNameRequestChars, fileName);
  return r;
}

PanelRequest SelectorVolumeStepRequest(int16_t labelId, int16_t step) {
  PanelRequest r{SELECTOR_VOLUME_STEP, 0, std::vector<uint8_t>(4)};
  WriteLe16(&r.payload[0], static_cast<uint16_t>(labelId));
  WriteLe16(&r.payload[2], static_cast<uint16_t>(step));
  return r;
}

PanelRequest PartyLineMembershipRequest(uint16_t partyLineLabelId) {
  return {ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST, partyLineLabelId, {}};
}

PanelRequest PartyLineMembershipUpdate(uint16_t partyLineLabelId,
                                       std::span<const uint16_t> memberClientIndices) {
  const size_t n = std::min(memberClientIndices.size(), kMaxMembershipEntries);
  PanelRequest r{ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE, partyLineLabelId,
                 std::vector<uint8_t>(4 + kMembershipEntryBytes * n)};
  WriteLe16(&r.payload[0], partyLineLabelId);
  WriteLe16(&r.payload[2], static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* entry = &r.payload[4 + kMembershipEntryBytes * i];
    WriteLe16(entry, memberClientIndices[i]);
    entry[2] = kMembershipFlagsWritten;
  }
  return r;
}

bool SendPanelRequest(MessageQueue& sessionQueue, const PanelRequest& request) {
  return sessionQueue.PushCopy(request.identifier, request.parameter, request.payload.data(),
                               request.payload.size());
}

}  // namespace cp
