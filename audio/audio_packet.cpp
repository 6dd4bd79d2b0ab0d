#include "audio/audio_packet.h"

namespace cp {

std::optional<AudioPacketView> ReadAudioPacket(std::span<const uint8_t> bytes) {
  if (bytes.size() < kAudioPacketHeaderBytes) return std::nullopt;
  const uint16_t length = ReadLe16(bytes.data());
  if (length < kAudioPacketHeaderBytes || length > bytes.size()) return std::nullopt;
  return AudioPacketView{ReadLe16(bytes.data() + 2), bytes.first(length)};
}

std::array<uint8_t, kAudioStopMessageBytes> MakeAudioStopMessage(uint16_t clientNumber) {
  std::array<uint8_t, kAudioStopMessageBytes> message{};
  WriteLe16(message.data(), clientNumber);
  return message;
}

std::array<uint8_t, kAudioPathTestBytes> MakeAudioPathTest(uint16_t clientNumber) {
  return MakeAudioStopMessage(clientNumber);
}

std::array<uint8_t, kAudioKeepAliveBytes> MakeAudioKeepAlive() {
  return {0x00};
}

}  // namespace cp
