// Classifies and checks one datagram received on the audio socket and walks
// its packets. Works on the received bytes only: nothing beyond the span is
// ever read and the span is not modified.
//
// Datagram kinds are told apart by length: exactly 2 bytes is a stop message
// (its content is not read), 8 to 1948 bytes an audio datagram. Anything else
// (0, 1, 3 to 7, or more than 1948 bytes) carries nothing playable and is
// logged and dropped. An audio datagram whose CRC field is non-zero and does
// not match yields no packets. A packet whose length field is below 4 or runs
// past the end of the datagram ends the walk: it and the rest of the datagram
// are logged and dropped, the packets before it stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/audio_packet.h"
#include "runtime/log_limiter.h"

namespace cp {

class AudioPacketWalker {
 public:
  AudioPacketWalker() = default;
  // Walks the packets of `datagram`, starting after its 8-byte header. With
  // a `log` limiter, the line about a malformed packet is written only when
  // it allows at `nowMs`.
  explicit AudioPacketWalker(std::span<const uint8_t> datagram, LogRateLimiter* log = nullptr,
                             uint32_t nowMs = 0);

  // The next packet; false at the end of the datagram or at a malformed
  // packet (logged once; the walk then stays at the end).
  bool Next(AudioPacketView& packet);
  // True once a malformed packet was met.
  bool Malformed() const { return malformed_; }

 private:
  std::span<const uint8_t> datagram_;
  size_t offset_ = 0;
  bool malformed_ = false;
  LogRateLimiter* log_ = nullptr;
  uint32_t nowMs_ = 0;
};

enum class ReceivedDatagramKind {
  kDropped,      // wrong length: nothing to do
  kStopMessage,  // exactly 2 bytes
  kAudio,        // header and packets
};

struct ReceivedDatagram {
  ReceivedDatagramKind kind = ReceivedDatagramKind::kDropped;
  uint16_t clientNumber = 0;  // audio datagrams only; informational
  bool crcFailed = false;     // audio datagram with a wrong CRC: it has no packets
  AudioPacketWalker packets;  // empty unless an audio datagram passed its check
};

// Classifies `datagram` and checks its CRC. Logs every dropped datagram and
// every CRC failure (one line each), or, with a `log` limiter, those its
// limit allows at `nowMs`: a sender can provoke these lines at will.
ReceivedDatagram ParseReceivedDatagram(std::span<const uint8_t> datagram,
                                       LogRateLimiter* log = nullptr, uint32_t nowMs = 0);

// CRC of a received audio datagram computed as if its CRC field were 0.
// `datagram` must hold at least the 8-byte header.
uint16_t ComputeReceivedDatagramCrc(std::span<const uint8_t> datagram);

}  // namespace cp
