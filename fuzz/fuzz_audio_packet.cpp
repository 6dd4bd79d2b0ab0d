// Random datagrams through the voice datagram parser into the receive
// sequencer, its resequencer and the receive ring; plus a rebuild of every
// parsed datagram, which must parse back to the same packets.
//
// Input: 4 configuration bytes, then records of
//   [length low, length high, clock step] + length bytes (cut to what is left).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "audio/audio_datagram_parser.h"
#include "audio/receive_sequencer.h"
#include "audio/ring_buffer.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

volatile uint32_t g_sink;

void DiscardLine(const char*) {}

class RingSink final : public cp::IAudioReceiveSink {
 public:
  explicit RingSink(cp::CRingBuffer& ring) : ring_(ring) {}
  void DecodePacket(const cp::AudioPacketView& packet) override {
    uint32_t sum = packet.packetId;
    for (uint8_t b : packet.Payload()) sum = sum * 31 + b;
    g_sink = sum;
    // "Decoded" samples: twice the payload, bounded like a decode buffer.
    const size_t samples = std::min<size_t>(packet.Payload().size() * 2, sizeof(pcm_));
    std::memset(pcm_, static_cast<int>(sum & 0xFF), samples);
    ring_.Put(pcm_, samples);
  }
  void ConcealFrame() override { g_sink = g_sink + 1; }
  void ResetDecoder() override { g_sink = g_sink + 2; }

 private:
  cp::CRingBuffer& ring_;
  uint8_t pcm_[4096];
};

void CheckRebuild(std::span<const uint8_t> datagram) {
  cp::ReceivedDatagram parsed = cp::ParseReceivedDatagram(datagram);
  if (parsed.kind != cp::ReceivedDatagramKind::kAudio) return;
  std::vector<cp::AudioPacketView> packets;
  cp::AudioPacketView packet;
  while (parsed.packets.Next(packet)) packets.push_back(packet);

  uint8_t buffer[cp::kAudioDatagramMaxBytes];
  cp::AudioDatagramBuilder builder(buffer);
  builder.Begin(parsed.clientNumber);
  for (const auto& p : packets) {
    if (!builder.AppendPacket(p.packetId, p.Payload())) __builtin_trap();
  }
  const auto rebuilt = builder.Finish();
  cp::ReceivedDatagram again = cp::ParseReceivedDatagram(rebuilt);
  size_t i = 0;
  while (again.packets.Next(packet)) {
    if (i >= packets.size() || packet.packetId != packets[i].packetId ||
        packet.bytes.size() != packets[i].bytes.size() ||
        std::memcmp(packet.bytes.data(), packets[i].bytes.data(), packet.bytes.size()) != 0) {
      __builtin_trap();
    }
    ++i;
  }
  if (i != packets.size() || again.crcFailed || again.packets.Malformed()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (cp::SetDebugChannel(&DiscardLine), true);
  (void)quiet;
  if (size < 4) return 0;

  cp::ManualClock clock(1000);
  cp::CRingBuffer ring;
  ring.Initialize(8000, "Receive ");
  ring.DisableOutput();
  RingSink sink(ring);
  cp::AudioReceiveSequencer sequencer(clock, ring, sink);
  cp::ReceiveSequencerConfig config;
  config.resequencerDepth = data[0];
  config.framesPerPacket = static_cast<uint8_t>(data[1] & 0x7);
  config.frameMs = static_cast<uint16_t>((data[1] >> 3) * 5);  // 0 .. 155
  config.adaptiveJitterBuffer = (data[2] & 1) != 0;
  config.configuredJitterBufferMs = static_cast<uint16_t>(data[2] & 0xFE);
  config.bytesPerMs = data[3] % 100;  // 0 is allowed: must not divide by it
  sequencer.Start(config);
  data += 4;
  size -= 4;

  uint8_t play[4096];
  while (size >= 3) {
    size_t length = static_cast<size_t>(data[0] | (data[1] << 8)) % 2100;
    const uint8_t step = data[2];
    data += 3;
    size -= 3;
    if (length > size) length = size;
    // An exact-size copy: any read past the datagram is caught.
    auto datagram = std::make_unique<uint8_t[]>(length ? length : 1);
    if (length) std::memcpy(datagram.get(), data, length);
    data += length;
    size -= length;

    clock.Advance(step * 4u);
    const std::span<const uint8_t> bytes(datagram.get(), length);
    sequencer.OnDatagram(bytes);
    CheckRebuild(bytes);

    size_t n = (step & 0x0F) * 256u;
    ring.Get(play, n);
    if ((step & 0xF0) == 0xF0) ring.DisableOutput();
  }
  g_sink = sequencer.PacketsReceived() + sequencer.PacketsLost() + sequencer.TakeMaxJitter() +
           sequencer.JitterBufferMs();
  return 0;
}
