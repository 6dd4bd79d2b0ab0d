#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_packet.h"
#include "audio/packet_resequencer.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packet(uint16_t id, size_t payload = 3) {
  Bytes p(kAudioPacketHeaderBytes + payload);
  WriteLe16(p.data(), static_cast<uint16_t>(p.size()));
  WriteLe16(p.data() + 2, id);
  for (size_t i = 0; i < payload; ++i) p[4 + i] = static_cast<uint8_t>(id + i);
  return p;
}

TEST(PacketResequencer, TakeReturnsTheStoredPacketIntact) {
  CPacketResequencer r;
  ASSERT_TRUE(r.Store(Packet(7, 20)));
  ASSERT_TRUE(r.Store(Packet(9)));
  EXPECT_FALSE(r.Take(8));
  const auto p = r.Take(7);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->packetId, 7);
  EXPECT_EQ(Bytes(p->bytes.begin(), p->bytes.end()), Packet(7, 20));
  EXPECT_EQ(r.GetCount(), 1);
  EXPECT_FALSE(r.Take(7)) << "taken once only";
  r.Clear();
  EXPECT_EQ(r.GetCount(), 0);
  EXPECT_FALSE(r.Take(9));
}

TEST(PacketResequencer, TakeNearestPicksTheSmallestDistanceAhead) {
  struct Row {
    std::vector<uint16_t> stored;
    uint16_t id;
    int expected;  // -1: none
  };
  const Row rows[] = {
      {{105, 103, 99}, 100, 103},  // distances 5, 3, 65535
      {{65534, 2}, 65533, 65534},  // across the wrap
      {{3, 65535}, 65535, 65535},  // distance 0 is nearest
      {{99}, 100, -1},             // just below is never chosen
      {{}, 100, -1},
  };
  for (const Row& row : rows) {
    CPacketResequencer r;
    for (uint16_t id : row.stored) ASSERT_TRUE(r.Store(Packet(id)));
    const auto p = r.TakeNearest(row.id);
    EXPECT_EQ(p ? p->packetId : -1, row.expected) << row.id;
    EXPECT_EQ(r.GetCount(), static_cast<int>(row.stored.size()) - (p ? 1 : 0));
  }
}

TEST(PacketResequencer, RefusesAnEleventhPacketAndLogsEveryHeldSlot) {
  CPacketResequencer r;
  for (uint16_t id = 100; id < 110; ++id) ASSERT_TRUE(r.Store(Packet(id)));
  r.Take(103);  // frees slot 3; the next store goes there
  ASSERT_TRUE(r.Store(Packet(200)));
  test::LogCapture log;
  EXPECT_FALSE(r.Store(Packet(201)));
  EXPECT_EQ(r.GetCount(), 10);
  ASSERT_EQ(log.Messages().size(), 11u);
  EXPECT_EQ(log.Messages()[0], "ERROR: Unable to save out of sequence packet!!!");
  EXPECT_EQ(log.Messages()[1], "Postion: 0:, Packet ID: 100");
  EXPECT_EQ(log.Messages()[4], "Postion: 3:, Packet ID: 200");
  EXPECT_EQ(log.Messages()[10], "Postion: 9:, Packet ID: 109");
}

TEST(PacketResequencer, RefusesOversizedMalformedAndDuplicatePackets) {
  CPacketResequencer r;
  ASSERT_TRUE(r.Store(Packet(1, kAudioPacketMaxHeldBytes - 4)));  // the largest that fits
  {
    test::LogCapture log;
    EXPECT_FALSE(r.Store(Packet(2, kAudioPacketMaxHeldBytes - 3)));
    EXPECT_EQ(log.Count("ERROR: Source packet size too large!!!!"), 1);
    EXPECT_EQ(log.Count("ERROR: Unable to save out of sequence packet!!!"), 1);
  }
  Bytes shortened = Packet(3, 10);
  shortened.resize(8);  // length field says 14, only 8 bytes arrived
  Bytes tiny = Packet(4);
  WriteLe16(tiny.data(), 2);
  EXPECT_FALSE(r.Store(shortened));
  EXPECT_FALSE(r.Store(tiny));
  EXPECT_FALSE(r.Store(Bytes{1, 0}));
  // A second copy of a held ID would outlive the first in its slot.
  EXPECT_FALSE(r.Store(Packet(1)));
  EXPECT_EQ(r.GetCount(), 1);
}

TEST(PacketResequencer, ASenderRepeatingBadPacketsCannotFloodTheLog) {
  CPacketResequencer r;
  ASSERT_TRUE(r.Store(Packet(1)));
  LogRateLimiter limiter("audio packets out of order", 20, 10000);
  test::LogCapture log;
  for (int i = 0; i < 5000; ++i) {
    EXPECT_FALSE(r.Store(Packet(1), &limiter, 100));
    EXPECT_FALSE(r.Store(Bytes{1, 0}, &limiter, 100));
  }
  EXPECT_EQ(log.Messages().size(), 20u);
  EXPECT_EQ(limiter.Suppressed(), 9980u);
}

}  // namespace
}  // namespace cp
