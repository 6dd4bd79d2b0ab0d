#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "audio/ring_buffer.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sequence(size_t n, uint8_t first) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

Bytes Read(CRingBuffer& ring, size_t want) {
  Bytes out(want);
  size_t length = want;
  ring.Get(out.data(), length);
  out.resize(length);
  return out;
}

class RingBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ring.Initialize(10, "Receive ")); }
  CRingBuffer ring;
};

TEST_F(RingBufferTest, FullRuleHoldsCapacityMinusOneAndLogsOncePerEpisode) {
  test::LogCapture log;
  ring.Put(Sequence(6, 0));
  ring.Put(Sequence(4, 10));  // 6 + 4 = 10 would be full: refused
  ring.Put(Sequence(5, 10));
  ring.Put(Sequence(9, 10));
  EXPECT_EQ(ring.GetUsed(), 6);
  EXPECT_EQ(log.Count("Receive Ring Buffer full ... cannot add new packet!"), 1);

  ring.Put(Sequence(3, 6));  // 9 bytes: the most a ring of 10 holds
  EXPECT_EQ(ring.GetUsed(), 9);
  EXPECT_EQ(log.Count("Receive Ring Buffer no longer full ..."), 1);
  EXPECT_EQ(Read(ring, 100), Sequence(9, 0));
  EXPECT_EQ(log.Messages().size(), 2u);
}

TEST_F(RingBufferTest, WrapsInOrderAndAWriteEndingAtCapacityWrapsToZero) {
  // Rounds of writes and reads of varying sizes cover the write ending exactly
  // at the wrap point and writes and reads split across it.
  uint8_t next = 0;
  uint8_t expect = 0;
  for (size_t size : {7u, 3u, 5u, 8u, 1u, 9u, 4u, 6u, 2u}) {
    ring.Put(Sequence(size, next));
    next = static_cast<uint8_t>(next + size);
    EXPECT_EQ(Read(ring, size), Sequence(size, expect)) << size;
    expect = static_cast<uint8_t>(expect + size);
    EXPECT_EQ(ring.GetUsed(), 0);
  }
  // A short read returns what there is.
  ring.Put(Sequence(3, 0));
  EXPECT_EQ(Read(ring, 100).size(), 3u);
}

TEST_F(RingBufferTest, DisableOutputDrainsThenStaysOffUntilEnabled) {
  ring.Put(Sequence(5, 0));
  ring.DisableOutput();
  EXPECT_FALSE(ring.IsOutputDisabled());
  EXPECT_EQ(Read(ring, 3), Sequence(3, 0));
  EXPECT_EQ(Read(ring, 3), Sequence(2, 3));
  EXPECT_FALSE(ring.IsOutputDisabled()) << "the read that emptied it returned data";
  EXPECT_TRUE(Read(ring, 3).empty());
  EXPECT_TRUE(ring.IsOutputDisabled());

  ring.Put(Sequence(4, 0));
  EXPECT_TRUE(Read(ring, 4).empty()) << "a put does not switch output back on";
  EXPECT_EQ(ring.GetUsed(), 4);
  ring.EnableOutput();
  EXPECT_EQ(Read(ring, 4), Sequence(4, 0));

  // On an empty ring the output goes off at once; EnableOutput cancels a drain.
  ring.DisableOutput();
  EXPECT_TRUE(ring.IsOutputDisabled());
  ring.EnableOutput();
  ring.Put(Sequence(2, 0));
  ring.DisableOutput();
  ring.EnableOutput();
  EXPECT_EQ(Read(ring, 2).size(), 2u);
  EXPECT_TRUE(Read(ring, 2).empty());
  EXPECT_FALSE(ring.IsOutputDisabled());
}

TEST_F(RingBufferTest, IsReadyOnADrainingRingBelowThresholdDiscardsTheRest) {
  ring.SetReadyThreshold(4);
  ring.Put(Sequence(5, 0));
  EXPECT_TRUE(ring.IsReady());
  EXPECT_EQ(Read(ring, 2).size(), 2u);
  EXPECT_FALSE(ring.IsReady());
  EXPECT_EQ(ring.GetUsed(), 3) << "not draining: nothing is discarded";

  ring.DisableOutput();
  EXPECT_FALSE(ring.IsReady());
  EXPECT_EQ(ring.GetUsed(), 0);
  EXPECT_TRUE(ring.IsOutputDisabled());
}

TEST_F(RingBufferTest, DisabledInputDiscardsAndEmpties) {
  ring.Put(Sequence(5, 0));
  test::LogCapture log;
  ring.DisableInput();
  EXPECT_EQ(ring.GetUsed(), 0);
  ring.Put(Sequence(2, 0));
  EXPECT_EQ(ring.GetUsed(), 0);
  EXPECT_EQ(log.Count("Receive : Input disabled ...  Discarding data."), 1);
  ring.EnableInput();
  ring.Put(Sequence(2, 0));
  EXPECT_EQ(ring.GetUsed(), 2);
}

TEST(RingBuffer, CapacityAndNameAreBounded) {
  CRingBuffer ring;
  ring.Put(Sequence(1, 0));  // never initialised: refuses everything
  EXPECT_EQ(ring.GetUsed(), 0);

  test::LogCapture log;
  EXPECT_FALSE(ring.Initialize(0, "Transmit"));
  EXPECT_EQ(log.Count("Transmit: ERROR: Unable to allocate memory for ring buffer!"), 1);
  ring.Put(Sequence(1, 0));
  EXPECT_EQ(ring.GetUsed(), 0);

  ASSERT_TRUE(ring.Initialize(64, std::string(80, 'n')));
  EXPECT_EQ(ring.Name().size(), CRingBuffer::kNameChars);
  ring.SetCapacity(1000);  // clamped to what was allocated
  EXPECT_EQ(ring.Capacity(), 64);
  ring.SetCapacity(8);
  ring.Put(Sequence(7, 0));
  EXPECT_EQ(ring.GetUsed(), 7);
  ring.Put(Sequence(1, 0));
  EXPECT_EQ(ring.GetUsed(), 7);
  ring.SetCapacity(-5);
  EXPECT_EQ(ring.Capacity(), 0);
  ring.Put(Sequence(1, 0));
  EXPECT_EQ(Read(ring, 5).size(), 0u);
}

}  // namespace
}  // namespace cp
