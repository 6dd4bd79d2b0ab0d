#include "session/protocol/message_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "session/protocol/frame.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

TEST(MessageQueue, PushesToAnInactiveQueueAreLost) {
  MessageQueue q;
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(q.PushCopy(5000, 0, data, 4));
  EXPECT_TRUE(q.IsEmpty());
  q.Activate();
  EXPECT_TRUE(q.PushCopy(5000, 0, data, 4));
  EXPECT_FALSE(q.IsEmpty());
}

TEST(MessageQueue, CopiesSmallPayloadsInlineAndLargeOnesToTheHeap) {
  MessageQueue q;
  q.Activate();
  std::vector<uint8_t> ten(10, 0xA1), eleven(11, 0xB2);
  ASSERT_TRUE(q.PushCopy(1, 7, ten.data(), ten.size()));
  ASSERT_TRUE(q.PushCopy(2, 8, eleven.data(), eleven.size()));
  // The caller's buffers may change at once: the queue holds copies.
  std::fill(ten.begin(), ten.end(), 0);
  std::fill(eleven.begin(), eleven.end(), 0);

  const QueueEntry* e = q.Front();
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->owned);
  EXPECT_EQ(e->data, e->inlineStore);
  EXPECT_EQ(e->Identifier(), 1);
  EXPECT_EQ(e->Parameter(), 7);
  EXPECT_EQ(std::vector<uint8_t>(e->data, e->data + e->length), std::vector<uint8_t>(10, 0xA1));
  q.PopFront();

  e = q.Front();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->owned);
  EXPECT_EQ(std::vector<uint8_t>(e->data, e->data + e->length), std::vector<uint8_t>(11, 0xB2));
  q.PopFront();
  EXPECT_EQ(q.Front(), nullptr);
}

TEST(MessageQueue, ReferencesPointAtTheCallersData) {
  MessageQueue q;
  q.Activate();
  std::vector<uint8_t> table(250, 1);
  ASSERT_TRUE(q.PushReference(2004, 0, table.data(), table.size()));
  table[0] = 9;  // seen by the sender: the data is not copied
  EXPECT_EQ(q.Front()->data, table.data());
  EXPECT_EQ(q.Front()->data[0], 9);
}

TEST(MessageQueue, FullQueueRefusesAndLogsInsteadOfLosingEverything) {
  test::LogCapture log;
  MessageQueue q;
  q.Activate();
  for (int i = 0; i < kMessageQueueCapacity; ++i) {
    const uint16_t v = static_cast<uint16_t>(i);
    ASSERT_TRUE(q.PushCopy(5000, v, &v, 2)) << i;
  }
  EXPECT_EQ(q.Size(), 50u);
  EXPECT_FALSE(q.PushCopy(5001, 0, nullptr, 0));
  EXPECT_TRUE(log.Contains("Message queue full (50 entries) ... Message ID 5001 dropped"));
  // The 50 queued entries are intact and in order.
  for (int i = 0; i < kMessageQueueCapacity; ++i) {
    const QueueEntry* e = q.Front();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Parameter(), i);
    q.PopFront();
  }
  EXPECT_TRUE(q.IsEmpty());
  // Room again after draining, across the wrap of the ring.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(q.PushCopy(1, 0, nullptr, 0));
}

TEST(MessageQueue, PayloadTooLargeForAnyFrameIsRefused) {
  test::LogCapture log;
  MessageQueue q;
  q.Activate();
  std::vector<uint8_t> big(kMaxFramePayloadBytes + 1);
  EXPECT_FALSE(q.PushReference(2001, 0, big.data(), big.size()));
  EXPECT_TRUE(log.Contains("Message ID 2001 not queued"));
  EXPECT_TRUE(q.PushReference(2001, 0, big.data(), kMaxFramePayloadBytes));
}

TEST(MessageQueue, DrainDropsUnsentEntriesAndDeactivates) {
  MessageQueue q;
  q.Activate();
  std::vector<uint8_t> data(100, 3);
  for (int i = 0; i < 5; ++i) q.PushCopy(1, 0, data.data(), data.size());
  q.DrainAndDeactivate();
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_FALSE(q.IsActive());
  EXPECT_FALSE(q.PushCopy(1, 0, data.data(), data.size()));
}

// Two producers and one reader, as the user-interface and connection threads
// use the queue; run under ThreadSanitizer this checks the lock-free read side.
TEST(MessageQueue, ConcurrentProducersAndReaderLoseNothingAccepted) {
  MessageQueue q;
  q.Activate();
  constexpr int kPerProducer = 2000;
  std::atomic<int> accepted{0};
  auto produce = [&](uint16_t id) {
    for (int i = 0; i < kPerProducer; ++i) {
      uint8_t payload[12];
      std::fill(std::begin(payload), std::end(payload), static_cast<uint8_t>(i));
      while (!q.PushCopy(id, static_cast<uint16_t>(i), payload, sizeof(payload))) {
        std::this_thread::yield();
      }
      accepted.fetch_add(1);
    }
  };
  std::thread a(produce, 1), b(produce, 2);
  int received = 0;
  int next[3] = {0, 0, 0};
  while (received < 2 * kPerProducer) {
    const QueueEntry* e = q.Front();
    if (!e) {
      std::this_thread::yield();
      continue;
    }
    const uint16_t id = e->Identifier();
    ASSERT_TRUE(id == 1 || id == 2);
    EXPECT_EQ(e->Parameter(), next[id]) << "order per producer";
    EXPECT_EQ(e->data[11], static_cast<uint8_t>(next[id]));
    ++next[id];
    q.PopFront();
    ++received;
  }
  a.join();
  b.join();
  EXPECT_EQ(accepted.load(), 2 * kPerProducer);
}

}  // namespace
}  // namespace cp
