// Server-side encoders of the login answers and of the indications the
// server sends to a panel during a session.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cp::sim {

// Reason codes of a login rejection.
inline constexpr uint8_t kRejectBadCredentials = 1;
inline constexpr uint8_t kRejectAlreadyLoggedOn = 2;
inline constexpr uint8_t kRejectIncompatible = 3;
inline constexpr uint8_t kRejectLoginDisabled = 4;
inline constexpr uint8_t kRejectDeviceInterfaceOnly = 5;

// Status values of a selector status indication, as the simulator uses them:
// the panel blinks the selectors of the label differently for each.
inline constexpr uint32_t kStatusIncomingTalk = 0;    // someone talks to this panel on the label
inline constexpr uint32_t kStatusIncomingListen = 1;  // someone listens to this panel on the label
inline constexpr uint32_t kStatusPathFault = 2;       // this panel's own path reaches nobody

// Kinds of a remote selector release.
inline constexpr uint8_t kReleaseTalk = 1;
inline constexpr uint8_t kReleaseListen = 2;

inline constexpr size_t kLoginResponseBytes = 92;
inline constexpr size_t kUiFileHeaderBytes = 48;
inline constexpr size_t kMembershipEntryBytes = 10;
inline constexpr uint8_t kMembershipFlagsMember = 3;

std::vector<uint8_t> EncodeLoginResponse(uint32_t serverVersion, uint16_t client,
                                         std::string_view clientName, std::string_view secondText);
std::vector<uint8_t> EncodeLoginRejected(uint8_t reason);

// u16 label, 2 bytes not used, u32 status, u8 state.
std::vector<uint8_t> EncodeSelectorStatus(uint16_t label, uint32_t status, uint8_t state);
// u16 label, u8 flag.
std::vector<uint8_t> EncodeLabelIndication(uint16_t label, uint8_t flag);
// s16 client, u16 label, u8 kind.
std::vector<uint8_t> EncodeReleaseRemoteSelector(int16_t client, uint16_t label, uint8_t kind);
// u16 calling client (or label).
std::vector<uint8_t> EncodeCallNotification(uint16_t calling);
// u16 label: the restore-selector messages.
std::vector<uint8_t> EncodeLabelOnly(uint16_t label);
// u16 party-line label, u16 n, n entries of {u16 client, u8 flags, 7 bytes 0}.
std::vector<uint8_t> EncodeMembershipList(uint16_t partyLine, std::span<const uint16_t> members);
// Name (21 UTF-16 units at byte 0), u32 length at byte 44, the bytes from 48.
std::vector<uint8_t> EncodeUserInterfaceFile(std::string_view name, std::span<const uint8_t> bytes);
// u32 voice packets received from the panel, u32 of them lost.
std::vector<uint8_t> EncodeSendAudioStatistics(uint32_t received, uint32_t lost);
std::vector<uint8_t> EncodeDebugFilter(std::span<const uint32_t> words);

}  // namespace cp::sim
