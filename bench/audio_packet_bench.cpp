// Cost of the voice receive path's byte handling against the simplest loops
// that do the same work without checks:
//   - CRC: table-driven AudioPacketCrc vs. the bit-by-bit definition;
//   - datagram walk: parse (length classes, CRC, bounded walk) vs. a bare
//     CRC plus an unchecked walk of the length fields;
//   - sequencing: the receive sequencer on in-order datagrams vs. a bare
//     "id == expected" counter;
//   - reordering: resequencer store/take vs. a direct-indexed array.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "audio/audio_datagram_parser.h"
#include "audio/audio_packet_crc.h"
#include "audio/packet_resequencer.h"
#include "audio/receive_sequencer.h"
#include "audio/ring_buffer.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A datagram of `frames` packets of `payload` bytes, IDs from `firstId`.
Bytes MakeDatagram(int frames, size_t payload, uint16_t firstId = 1) {
  Bytes buffer(cp::kAudioDatagramMaxBytes);
  cp::AudioDatagramBuilder builder(buffer);
  builder.Begin(7);
  Bytes frame(payload, 0x5A);
  for (int i = 0; i < frames; ++i) {
    builder.AppendPacket(static_cast<uint16_t>(firstId + i), frame);
  }
  const auto d = builder.Finish();
  return Bytes(d.begin(), d.end());
}

uint16_t BitwiseCrc(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = ((crc ^ b) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
      b >>= 1;
    }
  }
  return crc;
}

void BM_Crc_Table(benchmark::State& state) {
  const Bytes d = MakeDatagram(3, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cp::AudioPacketCrc(0, d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
void BM_Crc_BitwiseLoop(benchmark::State& state) {
  const Bytes d = MakeDatagram(3, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BitwiseCrc(d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Crc_Table)->Arg(40)->Arg(320);
BENCHMARK(BM_Crc_BitwiseLoop)->Arg(40)->Arg(320);

void BM_Walk_Parser(benchmark::State& state) {
  const Bytes d = MakeDatagram(3, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    cp::ReceivedDatagram parsed = cp::ParseReceivedDatagram(d);
    cp::AudioPacketView packet;
    uint32_t sum = 0;
    while (parsed.packets.Next(packet)) sum += packet.packetId + packet.bytes.size();
    benchmark::DoNotOptimize(sum);
  }
}
void BM_Walk_BareLoop(benchmark::State& state) {
  Bytes d = MakeDatagram(3, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const uint16_t rx = cp::ReadLe16(&d[2]);
    d[2] = d[3] = 0;
    const bool ok = cp::AudioPacketCrc(0, d.data(), d.size()) == rx;
    cp::WriteLe16(&d[2], rx);
    uint32_t sum = 0;
    for (size_t pos = 8; ok && pos < d.size();) {
      const uint16_t length = cp::ReadLe16(&d[pos]);
      sum += cp::ReadLe16(&d[pos + 2]) + length;
      pos += length;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Walk_Parser)->Arg(40)->Arg(320);
BENCHMARK(BM_Walk_BareLoop)->Arg(40)->Arg(320);

class NullSink final : public cp::IAudioReceiveSink {
 public:
  void DecodePacket(const cp::AudioPacketView& packet) override {
    benchmark::DoNotOptimize(packet.packetId);
  }
  void ConcealFrame() override {}
  void ResetDecoder() override {}
};

// In-order datagrams of 2 packets covering all 65536 IDs, so that feeding
// them round after round continues the sequence across the wrap.
std::vector<Bytes> InOrderStream() {
  std::vector<Bytes> stream;
  uint16_t id = 1;
  for (int i = 0; i < 32768; ++i, id = static_cast<uint16_t>(id + 2)) {
    stream.push_back(MakeDatagram(2, 40, id));
  }
  return stream;
}

void BM_Sequence_Sequencer(benchmark::State& state) {
  cp::SetDebugChannel([](const char*) {});
  const auto stream = InOrderStream();
  cp::ManualClock clock(1000);
  cp::CRingBuffer ring;
  ring.Initialize(50000, "Receive ");
  NullSink sink;
  cp::AudioReceiveSequencer sequencer(clock, ring, sink);
  sequencer.Start({});
  size_t i = 0;
  for (auto _ : state) {
    sequencer.OnDatagram(stream[i]);
    if (++i == stream.size()) i = 0;
  }
  if (sequencer.PacketsLost() != 0) state.SkipWithError("sequence broken");
  cp::SetDebugChannel(nullptr);
}
void BM_Sequence_BareLoop(benchmark::State& state) {
  static const uint8_t zero[2] = {0, 0};
  const auto stream = InOrderStream();
  uint16_t expected = 1;
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& d = stream[i];
    const uint16_t rx = cp::ReadLe16(&d[2]);
    const uint16_t crc =
        cp::AudioPacketCrc(cp::AudioPacketCrc(0, d.data(), 2), std::span<const uint8_t>(zero, 2));
    if (cp::AudioPacketCrc(crc, d.data() + 4, d.size() - 4) != rx) continue;
    for (size_t pos = 8; pos < d.size();) {
      const uint16_t id = cp::ReadLe16(&d[pos + 2]);
      if (id == expected) ++expected;
      benchmark::DoNotOptimize(expected);
      pos += cp::ReadLe16(&d[pos]);
    }
    if (++i == stream.size()) i = 0;
  }
}
BENCHMARK(BM_Sequence_Sequencer);
BENCHMARK(BM_Sequence_BareLoop);

// Reordering: three packets arrive ahead of the awaited one, then are taken
// back in order.
void BM_Reorder_Resequencer(benchmark::State& state) {
  const Bytes d = MakeDatagram(3, 40, 11);
  std::vector<cp::AudioPacketView> packets;
  cp::ReceivedDatagram parsed = cp::ParseReceivedDatagram(d);
  cp::AudioPacketView p;
  while (parsed.packets.Next(p)) packets.push_back(p);
  cp::CPacketResequencer r;
  for (auto _ : state) {
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) r.Store(*it);
    for (uint16_t id = 11; id < 14; ++id) benchmark::DoNotOptimize(r.Take(id));
  }
}
void BM_Reorder_BareArray(benchmark::State& state) {
  const Bytes d = MakeDatagram(3, 40, 11);
  std::vector<cp::AudioPacketView> packets;
  cp::ReceivedDatagram parsed = cp::ParseReceivedDatagram(d);
  cp::AudioPacketView p;
  while (parsed.packets.Next(p)) packets.push_back(p);
  std::array<std::array<uint8_t, cp::kAudioPacketMaxHeldBytes>, 16> slots{};
  std::array<size_t, 16> lengths{};
  for (auto _ : state) {
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
      std::memcpy(slots[it->packetId & 15].data(), it->bytes.data(), it->bytes.size());
      lengths[it->packetId & 15] = it->bytes.size();
    }
    for (uint16_t id = 11; id < 14; ++id)
      benchmark::DoNotOptimize(slots[id & 15][lengths[id & 15] - 1]);
  }
}
BENCHMARK(BM_Reorder_Resequencer);
BENCHMARK(BM_Reorder_BareArray);

}  // namespace
