// Decoders of what a panel sends, each checking the length and every value
// it hands on. A false result carries the reason for the log.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cp::sim {

inline constexpr size_t kLoginRequestMinBytes = 84;  // up to the end of the password
inline constexpr size_t kPasswordFieldBytes = 40;

struct LoginRequest {
  uint8_t clientType = 0;
  std::string login;
  std::array<uint8_t, kPasswordFieldBytes> passwordField{};
  int64_t time = 0;  // seconds since 1970, 0 when the request is short
};
bool DecodeLoginRequest(std::span<const uint8_t> p, LoginRequest& out, std::string& reason);

// Selector function values of a selector assignment word.
inline constexpr uint8_t kFunctionTalk = 1;
inline constexpr uint8_t kFunctionListen = 2;
inline constexpr uint8_t kFunctionBoth = 3;

// Payload of the talk and listen requests: the 4-byte selector assignment
// (label in bits 0-15, function in 16-19, dim-exempt in bit 20), or the
// label alone (2 bytes) when `labelOnlyAllowed`.
struct SelectorRequest {
  uint16_t label = 0;
  uint8_t function = 0;  // 0 when only the label was sent
  bool dimExempt = false;
};
bool DecodeSelectorRequest(std::span<const uint8_t> p, bool labelOnlyAllowed, SelectorRequest& out,
                           std::string& reason);

struct DialRequest {
  int16_t label = 0;
  std::string digits;
};
bool DecodeDialRequest(std::span<const uint8_t> p, DialRequest& out, std::string& reason);

struct VolumeStepRequest {
  int16_t label = 0;  // -1: all labels
  int16_t step = 0;   // +1 or -1
};
bool DecodeVolumeStep(std::span<const uint8_t> p, VolumeStepRequest& out, std::string& reason);

// A plain file name of at most 20 characters: no folder part, not "." or "..".
bool DecodeUserInterfaceFileRequest(std::span<const uint8_t> p, std::string& name,
                                    std::string& reason);

struct MembershipUpdate {
  uint16_t partyLine = 0;
  std::vector<uint16_t> members;  // client numbers, each below 2000, no repeats
};
bool DecodeMembershipUpdate(std::span<const uint8_t> p, MembershipUpdate& out, std::string& reason);

struct LoginEnableRequest {
  uint16_t label = 0;
  bool enable = false;
};
bool DecodeLoginEnable(std::span<const uint8_t> p, LoginEnableRequest& out, std::string& reason);

struct ReleaseRemoteRequest {
  uint16_t remoteClient = 0;  // client index of the selector's label
  uint16_t ownLabel = 0;      // label of the requesting panel's own client
};
bool DecodeReleaseRemote(std::span<const uint8_t> p, ReleaseRemoteRequest& out,
                         std::string& reason);

struct ClientStatistics {
  uint32_t packetsReceived = 0;
  uint32_t packetsLost = 0;
  uint32_t bytesReceived = 0;
  uint32_t bytesSent = 0;
  uint8_t systemLoad = 0;
  uint8_t processLoad = 0;
  uint16_t arrivalDeviation = 0;
  uint16_t jitterBuffer = 0;
};
bool DecodeClientStatistics(std::span<const uint8_t> p, ClientStatistics& out, std::string& reason);

struct AssignmentFilter {
  uint8_t system = 0;
  uint8_t subsystem = 0;
  uint8_t category = 0;
};
bool DecodeAssignmentFilter(std::span<const uint8_t> p, AssignmentFilter& out, std::string& reason);

}  // namespace cp::sim
