// Error codes shared by the runtime layers.
//
// Callers across the system compare against the classic socket and system
// error numbers (10035 "would block", 10040 "message too long", ...), so the
// POSIX errno values are mapped onto those numbers in one place.
#pragma once

#include <cstdint>

namespace cp {

inline constexpr int kWsaWouldBlock = 10035;
inline constexpr int kWsaMsgSize = 10040;
inline constexpr int kWsaConnReset = 10054;
inline constexpr int kWsaNotConn = 10057;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnRefused = 10061;

// Maps an errno value to the corresponding socket error number (100xx).
// Unknown values map to 10000 + errno so they stay distinct and positive.
int WsaErrorFromErrno(int err);

// Maps an errno value to a system error number (2 file not found, 5 access
// denied, ...); unknown values are passed through.
int SystemErrorFromErrno(int err);

// 0x8007xxxx form of a system error number, as a signed 32-bit result.
inline int32_t HResultFromSystemError(int code) {
  if (code == 0) return 0;
  return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu));
}

}  // namespace cp
