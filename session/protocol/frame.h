// The frame of the control connection, built and examined on byte spans.
//
//   offset 0   u32 start marker 0xFF00AA55 (bytes 55 AA 00 FF)
//          4   u32 length of the whole frame = payload + 20
//          8   u32 reserved (0)
//         12   u16 message identifier (0xFFFF keep-alive)
//         14   u16 parameter
//         16   payload
//     16 + n   u32 stop marker 0x55AA00FF (bytes FF 00 AA 55)
//
// All fields are little-endian. No I/O happens here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/byte_order.h"

namespace cp {

inline constexpr uint32_t kFrameStartMarker = 0xFF00AA55u;
inline constexpr uint32_t kFrameStopMarker = 0x55AA00FFu;
inline constexpr size_t kFrameHeaderBytes = 16;
inline constexpr size_t kFrameOverheadBytes = 20;
// Size of the connection thread's receive and send buffers; no frame is longer.
inline constexpr size_t kConnectionBufferBytes = 100000;
inline constexpr size_t kMaxFramePayloadBytes = kConnectionBufferBytes - kFrameOverheadBytes;
inline constexpr uint16_t kKeepAliveIdentifier = 0xFFFF;

// Writes one frame at the start of `out`. Returns the frame length, or 0 when
// it does not fit (nothing is written then).
size_t BuildFrame(std::span<uint8_t> out, uint16_t identifier, uint16_t parameter,
                  std::span<const uint8_t> payload);

// The 20-byte keep-alive frame carrying the sender's communication time-out.
size_t BuildKeepAliveFrame(std::span<uint8_t> out, uint16_t timeoutMs);

enum class FrameStatus {
  kNeedHeader,      // fewer than 16 bytes
  kNeedBody,        // header valid, frame incomplete
  kComplete,        // a whole, valid frame
  kBadStartMarker,  // first four bytes are not the start marker
  kBadLength,       // length below 20 or above the buffer size
  kBadStopMarker,   // the last four bytes of the frame are not the stop marker
};

struct FrameView {
  FrameStatus status = FrameStatus::kNeedHeader;
  uint32_t length = 0;  // from the header (valid from kNeedBody on, and for kBadLength)
  uint16_t identifier = 0;
  uint16_t parameter = 0;
  std::span<const uint8_t> payload;  // set for kComplete only
};

// Examines the frame at the start of `bytes`; never reads outside the span.
// `maxLength` is the largest frame accepted (the receive buffer's size).
FrameView ExamineFrame(std::span<const uint8_t> bytes, size_t maxLength = kConnectionBufferBytes);

}  // namespace cp
