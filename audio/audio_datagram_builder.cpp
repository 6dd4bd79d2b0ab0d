#include "audio/audio_datagram_builder.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_packet_crc.h"

namespace cp {

AudioDatagramBuilder::AudioDatagramBuilder(std::span<uint8_t> buffer)
    : buffer_(buffer), capacity_(std::min(buffer.size(), kAudioDatagramMaxBytes)) {}

void AudioDatagramBuilder::Begin(uint16_t clientNumber) {
  packetCount_ = 0;
  length_ = 0;
  if (capacity_ < kAudioDatagramHeaderBytes) return;
  WriteLe16(buffer_.data(), clientNumber);
  std::memset(buffer_.data() + kAudioCrcOffset, 0, kAudioDatagramHeaderBytes - kAudioCrcOffset);
  length_ = kAudioDatagramHeaderBytes;
}

size_t AudioDatagramBuilder::PayloadRoom() const {
  if (length_ < kAudioDatagramHeaderBytes) return 0;  // Begin not called or buffer too small
  const size_t left = capacity_ - length_;
  return left > kAudioPacketHeaderBytes ? left - kAudioPacketHeaderBytes : 0;
}

std::span<uint8_t> AudioDatagramBuilder::PayloadArea() {
  const size_t room = PayloadRoom();
  if (room == 0) return {};
  return buffer_.subspan(length_ + kAudioPacketHeaderBytes, room);
}

bool AudioDatagramBuilder::CommitPacket(uint16_t packetId, size_t payloadLength) {
  if (length_ < kAudioDatagramHeaderBytes || payloadLength > PayloadRoom()) return false;
  const size_t packetLength = payloadLength + kAudioPacketHeaderBytes;  // <= 1948, fits 16 bits
  uint8_t* packet = buffer_.data() + length_;
  WriteLe16(packet, static_cast<uint16_t>(packetLength));
  WriteLe16(packet + 2, packetId);
  length_ += packetLength;
  ++packetCount_;
  return true;
}

bool AudioDatagramBuilder::AppendPacket(uint16_t packetId, std::span<const uint8_t> payload) {
  if (length_ < kAudioDatagramHeaderBytes || payload.size() > PayloadRoom()) return false;
  if (!payload.empty()) {
    std::memmove(buffer_.data() + length_ + kAudioPacketHeaderBytes, payload.data(),
                 payload.size());
  }
  return CommitPacket(packetId, payload.size());
}

std::span<const uint8_t> AudioDatagramBuilder::Finish() {
  if (packetCount_ == 0) return {};
  WriteLe16(buffer_.data() + kAudioCrcOffset, 0);
  const uint16_t crc = AudioPacketCrc(0, buffer_.data(), length_);
  WriteLe16(buffer_.data() + kAudioCrcOffset, crc);
  return buffer_.first(length_);
}

}  // namespace cp
