#include "tools/stavrel-sim/panel_voice.h"

#include <cstdio>
#include <vector>

#include "tools/stavrel-sim/record_encoders.h"
#include "tools/stavrel-sim/record_writer.h"

namespace cp::sim {

uint16_t VoiceCrc(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    for (int i = 0; i < 8; ++i) {
      const bool low = ((crc ^ b) & 1) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (low) crc ^= 0xA001;
      b = static_cast<uint8_t>(b >> 1);
    }
  }
  return crc;
}

VoiceDatagramKind PanelVoice::Receive(const Endpoint& from, std::span<const uint8_t> bytes,
                                      std::string& reason) {
  ++datagrams_;
  endpoint_ = from;
  if (bytes.size() == 1) {
    streaming_ = true;
    return VoiceDatagramKind::kKeepAlive;
  }
  if (bytes.size() == 2) {
    // The next burst goes on with the next packet ID, or starts again at 1
    // when the panel's transmit engine restarted.
    afterStop_ = true;
    return streaming_ ? VoiceDatagramKind::kStop : VoiceDatagramKind::kPathTest;
  }
  const VoiceDatagramKind kind = ReceiveAudio(bytes, reason);
  if (kind == VoiceDatagramKind::kMalformed) ++bad_;
  return kind;
}

VoiceDatagramKind PanelVoice::ReceiveAudio(std::span<const uint8_t> bytes, std::string& reason) {
  if (bytes.size() < kVoiceHeaderBytes + 4 || bytes.size() > kMaxVoiceDatagramBytes) {
    reason = "audio datagram of " + std::to_string(bytes.size()) + " bytes";
    return VoiceDatagramKind::kMalformed;
  }
  streaming_ = true;
  const uint16_t crc = PayloadU16(bytes, 2);
  if (crc != 0) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    copy[2] = copy[3] = 0;
    const uint16_t computed = VoiceCrc(copy);
    if (computed != crc) {
      char text[64];
      std::snprintf(text, sizeof(text), "CRC 0x%04x, computed 0x%04x", crc, computed);
      reason = text;
      return VoiceDatagramKind::kMalformed;
    }
  }
  // Walk the packets; a length below 4 or past the end ends the walk.
  size_t offset = kVoiceHeaderBytes;
  while (offset < bytes.size()) {
    const size_t length = PayloadU16(bytes, offset);
    if (offset + 4 > bytes.size() || length < 4 || length > bytes.size() - offset) {
      reason = "packet length " + std::to_string(length) + " at byte " + std::to_string(offset);
      return VoiceDatagramKind::kMalformed;
    }
    const uint16_t id = PayloadU16(bytes, offset + 2);
    const bool restarted = afterStop_ && id == 1;
    afterStop_ = false;
    const auto step = static_cast<int16_t>(static_cast<uint16_t>(id - lastId_));
    if (haveLastId_ && !restarted && step > 1) packetsLost_ += static_cast<uint32_t>(step - 1);
    if (!haveLastId_ || restarted || step > 0) {
      lastId_ = id;
      haveLastId_ = true;
    }
    ++packetsReceived_;
    offset += length;
  }
  return VoiceDatagramKind::kAudio;
}

}  // namespace cp::sim
