#include "tools/stavrel-sim/panel_voice.h"

#include <array>
#include <cstdio>
#include <vector>

#include "tools/stavrel-sim/record_encoders.h"
#include "tools/stavrel-sim/record_writer.h"
#include "tools/stavrel-sim/sample_loops.h"

namespace cp::sim {

namespace {

// CRC-16/ARC one byte at a time: entry b is the CRC register after shifting
// the byte b through it bit by bit.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    auto crc = static_cast<uint16_t>(b);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    table[b] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

CP_SIM_SAMPLE_LOOP uint16_t CrcUpdate(uint16_t crc, std::span<const uint8_t> bytes) {
  const uint16_t* table = kCrcTable.data();
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
  return crc;
}

// The CRC of an audio datagram (at least 4 bytes) as it was computed, with
// its CRC field (bytes 2 and 3) reading 0.
uint16_t DatagramCrc(std::span<const uint8_t> bytes) {
  const uint8_t zero[2] = {0, 0};
  return CrcUpdate(CrcUpdate(CrcUpdate(0, bytes.first(2)), zero), bytes.subspan(4));
}

}  // namespace

uint16_t VoiceCrc(std::span<const uint8_t> bytes) {
  return CrcUpdate(0, bytes);
}

std::string PanelVoice::Describe() const {
  return "client " + std::to_string(client_) + " endpoint " +
         (endpoint_ ? endpoint_->Text() : std::string("none")) + " streaming " +
         std::to_string(streaming_) + " last " + (haveLastId_ ? std::to_string(lastId_) : "none") +
         " after-stop " + std::to_string(afterStop_) + " packets " +
         std::to_string(packetsReceived_) + " lost " + std::to_string(packetsLost_) +
         " datagrams " + std::to_string(datagrams_) + " bad " + std::to_string(bad_);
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
    const uint16_t computed = DatagramCrc(bytes);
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
