// Assembles one audio datagram in a caller's buffer: header, then packets,
// then the CRC over the whole datagram. The datagram never grows beyond the
// buffer or beyond kAudioDatagramMaxBytes; a packet that does not fit is
// refused, so a sender whose frames-per-packet times frame size would exceed
// the limit sends what it has and starts the next datagram.
//
// Typical use on the transmit worker:
//   builder.Begin(clientId);
//   while (more frames && builder.PayloadRoom() >= worst-case frame) {
//     size_t n = encode into builder.PayloadArea();
//     builder.CommitPacket(nextId++, n);
//   }
//   if (builder.PacketCount() > 0) send(builder.Finish());
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/audio_packet.h"

namespace cp {

class AudioDatagramBuilder {
 public:
  // `buffer` must outlive the builder; buffers shorter than a header plus one
  // packet header accept no packet.
  explicit AudioDatagramBuilder(std::span<uint8_t> buffer);

  // Starts a datagram: client number, CRC 0, reserved 0; no packets.
  void Begin(uint16_t clientNumber);

  // Payload bytes the next packet may carry (0 when no packet fits).
  size_t PayloadRoom() const;
  // Where the next packet's payload is written; PayloadRoom() bytes long.
  std::span<uint8_t> PayloadArea();
  // Completes the packet whose payload was written into PayloadArea().
  // False (nothing changes) when `payloadLength` exceeds PayloadRoom().
  bool CommitPacket(uint16_t packetId, size_t payloadLength);
  // Copies `payload` in as the next packet; false when it does not fit.
  bool AppendPacket(uint16_t packetId, std::span<const uint8_t> payload);

  size_t PacketCount() const { return packetCount_; }
  size_t Length() const { return length_; }

  // Stores the CRC at offset 2 and returns the finished datagram. Returns an
  // empty span when no packet was added: such a datagram is never sent.
  std::span<const uint8_t> Finish();

 private:
  std::span<uint8_t> buffer_;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t packetCount_ = 0;
};

}  // namespace cp
