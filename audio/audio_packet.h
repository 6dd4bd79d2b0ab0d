// Byte layout of the voice datagrams exchanged with the server on the audio
// socket. Every multi-byte field is an unsigned 16-bit little-endian value.
//
//   audio datagram   client number(2) CRC(2) reserved(4) packet...
//   packet           packet length(2) packet ID(2) payload(packet length - 4)
//   stop message     client number(2)            exactly 2 bytes
//   path test        client number(2)            exactly 2 bytes, panel to server
//   keep-alive       0x00                        exactly 1 byte, panel to server
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/byte_order.h"

namespace cp {

inline constexpr size_t kAudioDatagramMaxBytes = 1948;  // send and receive buffers
inline constexpr size_t kAudioDatagramHeaderBytes = 8;
inline constexpr size_t kAudioPacketHeaderBytes = 4;
// Largest packet (header included) that can be held back for reordering.
inline constexpr size_t kAudioPacketMaxHeldBytes = 1405;
inline constexpr size_t kAudioStopMessageBytes = 2;
inline constexpr size_t kAudioPathTestBytes = 2;
inline constexpr size_t kAudioKeepAliveBytes = 1;

inline constexpr size_t kAudioCrcOffset = 2;

// One packet inside a datagram (or held by the resequencer). `bytes` is the
// whole packet, header included; its length equals the packet length field.
struct AudioPacketView {
  uint16_t packetId = 0;
  std::span<const uint8_t> bytes;

  std::span<const uint8_t> Payload() const { return bytes.subspan(kAudioPacketHeaderBytes); }
};

// Reads the packet at the front of `bytes`. None when fewer than 4 bytes are
// there, or the length field is below 4 or runs past the end of `bytes`.
std::optional<AudioPacketView> ReadAudioPacket(std::span<const uint8_t> bytes);

// The 2-byte message that closes a talk burst.
std::array<uint8_t, kAudioStopMessageBytes> MakeAudioStopMessage(uint16_t clientNumber);
// The 2-byte message that proves the voice path during login (same bytes as
// the stop message; the server tells them apart by context).
std::array<uint8_t, kAudioPathTestBytes> MakeAudioPathTest(uint16_t clientNumber);
// The 1-byte keep-alive sent when nothing else went out for a second.
std::array<uint8_t, kAudioKeepAliveBytes> MakeAudioKeepAlive();

}  // namespace cp
