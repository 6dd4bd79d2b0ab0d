// The voice side of one logged-in panel: its UDP endpoint and what it sent.
//
// Datagram kinds by length: 1 byte keep-alive, 2 bytes path test or stop
// message, 8 bytes and more an audio datagram (header and packets). A
// 2-byte datagram is answered as a path test until the panel has sent
// anything else (a keep-alive or audio): from then on it is a stop message.
// Decoding and mixing are done by VoiceMixer (voice_mixer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tools/stavrel-sim/endpoint.h"

namespace cp::sim {

inline constexpr size_t kMaxVoiceDatagramBytes = 1948;
inline constexpr size_t kVoiceHeaderBytes = 8;

enum class VoiceDatagramKind { kKeepAlive, kPathTest, kStop, kAudio, kMalformed };

// CRC-16/ARC over `bytes` (reflected, polynomial 0xA001, initial value 0).
uint16_t VoiceCrc(std::span<const uint8_t> bytes);

class PanelVoice {
 public:
  explicit PanelVoice(uint16_t client) : client_(client) {}

  // Takes one datagram from `from` (already matched to this panel). Returns
  // its kind; `reason` says what was wrong with a malformed one.
  VoiceDatagramKind Receive(const Endpoint& from, std::span<const uint8_t> bytes,
                            std::string& reason);

  const std::optional<Endpoint>& Source() const { return endpoint_; }
  uint16_t Client() const { return client_; }
  // Sent a keep-alive or audio: two bytes are a stop message now.
  bool Streaming() const { return streaming_; }
  uint32_t PacketsReceived() const { return packetsReceived_; }
  uint32_t PacketsLost() const { return packetsLost_; }
  uint32_t DatagramsReceived() const { return datagrams_; }
  uint32_t BadDatagrams() const { return bad_; }
  // Every field, for state descriptions.
  std::string Describe() const;

 private:
  VoiceDatagramKind ReceiveAudio(std::span<const uint8_t> bytes, std::string& reason);

  uint16_t client_;
  std::optional<Endpoint> endpoint_;
  bool streaming_ = false;  // sent a keep-alive or audio: 2 bytes mean "stop" now
  bool haveLastId_ = false;
  bool afterStop_ = false;  // a stop message came since the last packet
  uint16_t lastId_ = 0;
  uint32_t packetsReceived_ = 0;
  uint32_t packetsLost_ = 0;
  uint32_t datagrams_ = 0;
  uint32_t bad_ = 0;
};

}  // namespace cp::sim
