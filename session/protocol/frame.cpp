#include "session/protocol/frame.h"

#include <cstring>

namespace cp {

size_t BuildFrame(std::span<uint8_t> out, uint16_t identifier, uint16_t parameter,
                  std::span<const uint8_t> payload) {
  if (payload.size() > out.size() || out.size() - payload.size() < kFrameOverheadBytes) return 0;
  const size_t length = payload.size() + kFrameOverheadBytes;
  if (length > 0xFFFFFFFFu) return 0;
  uint8_t* p = out.data();
  WriteLe32(p, kFrameStartMarker);
  WriteLe32(p + 4, static_cast<uint32_t>(length));
  WriteLe32(p + 8, 0);
  WriteLe16(p + 12, identifier);
  WriteLe16(p + 14, parameter);
  if (!payload.empty()) std::memcpy(p + kFrameHeaderBytes, payload.data(), payload.size());
  WriteLe32(p + kFrameHeaderBytes + payload.size(), kFrameStopMarker);
  return length;
}

size_t BuildKeepAliveFrame(std::span<uint8_t> out, uint16_t timeoutMs) {
  return BuildFrame(out, kKeepAliveIdentifier, timeoutMs, {});
}

FrameView ExamineFrame(std::span<const uint8_t> bytes, size_t maxLength) {
  FrameView v;
  if (bytes.size() < kFrameHeaderBytes) return v;
  const uint8_t* p = bytes.data();
  v.length = ReadLe32(p + 4);
  v.identifier = ReadLe16(p + 12);
  v.parameter = ReadLe16(p + 14);
  if (ReadLe32(p) != kFrameStartMarker) {
    v.status = FrameStatus::kBadStartMarker;
    return v;
  }
  if (v.length < kFrameOverheadBytes || v.length > maxLength) {
    v.status = FrameStatus::kBadLength;
    return v;
  }
  if (bytes.size() < v.length) {
    v.status = FrameStatus::kNeedBody;
    return v;
  }
  if (ReadLe32(p + v.length - 4) != kFrameStopMarker) {
    v.status = FrameStatus::kBadStopMarker;
    return v;
  }
  v.status = FrameStatus::kComplete;
  v.payload = bytes.subspan(kFrameHeaderBytes, v.length - kFrameOverheadBytes);
  return v;
}

}  // namespace cp
