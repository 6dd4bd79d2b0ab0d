#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "audio/audio_datagram_parser.h"
#include "audio/audio_packet.h"
#include "audio/audio_packet_crc.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using Bytes = std::vector<uint8_t>;

// The checksum exactly as the wire format defines it, one bit at a time.
uint16_t BitwiseCrc(const Bytes& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    for (int i = 0; i < 8; ++i) {
      crc = ((crc ^ b) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
      b >>= 1;
    }
  }
  return crc;
}

// An exact-size heap copy, so that the address sanitizer reports any read
// past the received bytes.
std::unique_ptr<uint8_t[]> Exact(const Bytes& bytes) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

std::vector<uint16_t> WalkIds(const Bytes& datagram, bool* malformed = nullptr) {
  auto copy = Exact(datagram);
  ReceivedDatagram parsed = ParseReceivedDatagram({copy.get(), datagram.size()});
  std::vector<uint16_t> ids;
  AudioPacketView packet;
  while (parsed.packets.Next(packet)) ids.push_back(packet.packetId);
  if (malformed) *malformed = parsed.packets.Malformed();
  return ids;
}

TEST(AudioPacketCrc, MatchesCheckValuesAndTheBitwiseDefinition) {
  const std::string digits = "123456789";
  EXPECT_EQ(AudioPacketCrc(0, reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
            0xBB3D);
  EXPECT_EQ(AudioPacketCrc(0, reinterpret_cast<const uint8_t*>("abc"), 3), 0x9738);
  EXPECT_EQ(AudioPacketCrc(0, nullptr, 0), 0);

  std::mt19937 rng(7);
  for (size_t length : {1u, 2u, 15u, 256u, 1948u}) {
    Bytes data(length);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(AudioPacketCrc(0, data), BitwiseCrc(data)) << length;
    // Continuing from a partial result equals one pass over the whole.
    const size_t half = length / 2;
    const uint16_t first = AudioPacketCrc(0, data.data(), half);
    EXPECT_EQ(AudioPacketCrc(first, data.data() + half, length - half), BitwiseCrc(data));
  }
}

TEST(AudioDatagramBuilder, BuildsTheReferenceDatagramByteForByte) {
  uint8_t buffer[kAudioDatagramMaxBytes];
  AudioDatagramBuilder builder(buffer);
  builder.Begin(7);
  const uint8_t payload[] = {1, 2, 3};
  ASSERT_TRUE(builder.AppendPacket(1, payload));
  const auto datagram = builder.Finish();
  const Bytes expected = {0x07, 0x00, 0x1C, 0xA3, 0, 0, 0, 0, 0x07, 0x00, 0x01, 0x00, 1, 2, 3};
  EXPECT_EQ(Bytes(datagram.begin(), datagram.end()), expected);
}

TEST(AudioDatagramBuilder, TwoFramesRoundTripThroughTheParser) {
  uint8_t buffer[kAudioDatagramMaxBytes];
  AudioDatagramBuilder builder(buffer);
  builder.Begin(0x1234);
  Bytes a(20, 0xAA), b(33, 0xBB);
  ASSERT_TRUE(builder.AppendPacket(65535, a));
  // Encoding straight into the payload area, as the transmit worker does.
  auto area = builder.PayloadArea();
  ASSERT_GE(area.size(), b.size());
  std::memcpy(area.data(), b.data(), b.size());
  ASSERT_TRUE(builder.CommitPacket(0, b.size()));
  const auto datagram = builder.Finish();

  ASSERT_EQ(datagram.size(), 69u);
  EXPECT_EQ(ReadLe16(&datagram[8]), 24);
  EXPECT_EQ(ReadLe16(&datagram[32]), 37);

  ReceivedDatagram parsed = ParseReceivedDatagram(datagram);
  ASSERT_EQ(parsed.kind, ReceivedDatagramKind::kAudio);
  EXPECT_FALSE(parsed.crcFailed);
  EXPECT_EQ(parsed.clientNumber, 0x1234);
  AudioPacketView packet;
  ASSERT_TRUE(parsed.packets.Next(packet));
  EXPECT_EQ(packet.packetId, 65535);
  EXPECT_EQ(Bytes(packet.Payload().begin(), packet.Payload().end()), a);
  ASSERT_TRUE(parsed.packets.Next(packet));
  EXPECT_EQ(packet.packetId, 0);
  EXPECT_EQ(Bytes(packet.Payload().begin(), packet.Payload().end()), b);
  EXPECT_FALSE(parsed.packets.Next(packet));
  EXPECT_FALSE(parsed.packets.Malformed());
}

TEST(AudioDatagramBuilder, NeverExceedsTheDatagramLimitOrItsBuffer) {
  std::vector<uint8_t> big(4000);
  AudioDatagramBuilder builder(big);
  builder.Begin(1);
  EXPECT_EQ(builder.Finish().size(), 0u) << "a datagram without packets is never sent";
  EXPECT_EQ(builder.PayloadRoom(), kAudioDatagramMaxBytes - 12);

  Bytes frame(700, 0x55);
  int added = 0;
  while (builder.AppendPacket(static_cast<uint16_t>(added + 1), frame)) ++added;
  EXPECT_EQ(added, 2) << "a third 704-byte packet would pass 1948 bytes";
  const size_t before = builder.Length();
  EXPECT_FALSE(builder.CommitPacket(9, builder.PayloadRoom() + 1));
  EXPECT_EQ(builder.Length(), before);
  // The rest fits exactly.
  EXPECT_TRUE(builder.AppendPacket(3, Bytes(builder.PayloadRoom(), 1)));
  EXPECT_EQ(builder.Length(), kAudioDatagramMaxBytes);
  EXPECT_EQ(builder.PayloadRoom(), 0u);
  const auto full = builder.Finish();
  EXPECT_EQ(WalkIds(Bytes(full.begin(), full.end())), (std::vector<uint16_t>{1, 2, 3}));

  // A buffer smaller than the limit bounds the datagram instead.
  uint8_t small[20];
  AudioDatagramBuilder tight(small);
  tight.Begin(1);
  EXPECT_EQ(tight.PayloadRoom(), 8u);
  EXPECT_FALSE(tight.AppendPacket(1, Bytes(9)));
  uint8_t tiny[6];
  AudioDatagramBuilder none(tiny);
  none.Begin(1);
  EXPECT_EQ(none.PayloadRoom(), 0u);
  EXPECT_FALSE(none.AppendPacket(1, {}));
  EXPECT_TRUE(none.Finish().empty());
}

TEST(AudioControlMessages, HaveTheirFixedBytes) {
  EXPECT_EQ(MakeAudioStopMessage(0x0107), (std::array<uint8_t, 2>{0x07, 0x01}));
  EXPECT_EQ(MakeAudioPathTest(0x0107), MakeAudioStopMessage(0x0107));
  EXPECT_EQ(MakeAudioKeepAlive(), (std::array<uint8_t, 1>{0x00}));
}

TEST(ReceivedDatagram, IsClassifiedByLengthAlone) {
  struct Row {
    size_t length;
    ReceivedDatagramKind kind;
  };
  const Row rows[] = {
      {0, ReceivedDatagramKind::kDropped},     {1, ReceivedDatagramKind::kDropped},
      {2, ReceivedDatagramKind::kStopMessage}, {3, ReceivedDatagramKind::kDropped},
      {7, ReceivedDatagramKind::kDropped},     {8, ReceivedDatagramKind::kAudio},
      {1948, ReceivedDatagramKind::kAudio},    {1949, ReceivedDatagramKind::kDropped},
  };
  for (const Row& row : rows) {
    test::LogCapture log;
    // Non-zero garbage: a 2-byte datagram is a stop message whatever it holds
    // and is never checked; an 8-byte header of zeros has CRC 0 (unchecked).
    Bytes bytes(row.length, row.length == 2 ? 0xFF : 0x00);
    auto copy = Exact(bytes);
    const ReceivedDatagram parsed = ParseReceivedDatagram({copy.get(), bytes.size()});
    EXPECT_EQ(parsed.kind, row.kind) << row.length;
    EXPECT_FALSE(parsed.crcFailed) << row.length;
    EXPECT_EQ(log.Messages().size(), row.kind == ReceivedDatagramKind::kDropped ? 1u : 0u)
        << row.length;
  }
}

TEST(ReceivedDatagram, CrcZeroIsAcceptedAndAWrongCrcYieldsNoPacket) {
  uint8_t buffer[kAudioDatagramMaxBytes];
  AudioDatagramBuilder builder(buffer);
  builder.Begin(7);
  builder.AppendPacket(1, Bytes{1, 2, 3});
  const auto built = builder.Finish();
  Bytes good(built.begin(), built.end());

  Bytes unchecked = good;
  unchecked[2] = unchecked[3] = 0;
  unchecked[12] ^= 0xFF;  // content changed, but the CRC field says "not checked"
  EXPECT_EQ(WalkIds(unchecked), (std::vector<uint16_t>{1}));

  Bytes corrupt = good;
  corrupt[14] ^= 0x01;
  test::LogCapture log;
  auto copy = Exact(corrupt);
  ReceivedDatagram parsed = ParseReceivedDatagram({copy.get(), corrupt.size()});
  EXPECT_EQ(parsed.kind, ReceivedDatagramKind::kAudio) << "still counts as received";
  EXPECT_TRUE(parsed.crcFailed);
  AudioPacketView packet;
  EXPECT_FALSE(parsed.packets.Next(packet));
  ASSERT_EQ(log.Messages().size(), 1u);
  const uint16_t calc = ComputeReceivedDatagramCrc(corrupt);
  char expected[160];
  std::snprintf(expected, sizeof(expected),
                "***ERROR*** Audio packet CRC invalid ... Bytes Received: 15, Rx CRC: 0xa31c, "
                "Calc CRC: 0x%04x",
                calc);
  EXPECT_EQ(log.Messages()[0], expected);
  EXPECT_EQ(copy[2], 0x1C) << "the received bytes are not modified";
}

TEST(ReceivedDatagram, MalformedPacketEndsTheWalkWithoutOverreading) {
  // Datagrams of CRC 0 (unchecked); each row appends raw bytes after one good
  // packet with ID 5 and two payload bytes.
  struct Row {
    const char* name;
    Bytes tail;
    std::vector<uint16_t> ids;
    bool malformed;
  };
  const Row rows[] = {
      {"no tail", {}, {5}, false},
      {"second good packet", {4, 0, 6, 0}, {5, 6}, false},
      {"length 0 would loop forever", {0, 0, 6, 0, 9, 9}, {5}, true},
      {"length 3 is below the header", {3, 0, 6, 0}, {5}, true},
      {"length runs one past the end", {7, 0, 6, 0, 1, 2}, {5}, true},
      {"length 65535", {0xFF, 0xFF, 6, 0}, {5}, true},
      {"one stray byte", {4}, {5}, true},
      {"three stray bytes", {4, 0, 6}, {5}, true},
  };
  for (const Row& row : rows) {
    Bytes datagram = {9, 0, 0, 0, 0, 0, 0, 0, 6, 0, 5, 0, 0xA, 0xB};
    datagram.insert(datagram.end(), row.tail.begin(), row.tail.end());
    test::LogCapture log;
    bool malformed = false;
    EXPECT_EQ(WalkIds(datagram, &malformed), row.ids) << row.name;
    EXPECT_EQ(malformed, row.malformed) << row.name;
    EXPECT_EQ(log.Messages().size(), row.malformed ? 1u : 0u) << row.name;
  }
  // A header without packets is valid and empty.
  EXPECT_TRUE(WalkIds(Bytes(8, 0)).empty());
}

}  // namespace
}  // namespace cp
