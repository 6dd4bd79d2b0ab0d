#include "tools/stavrel-sim/talker_queue.h"

#include <gtest/gtest.h>

namespace cp::sim {
namespace {

// Each packet's payload is its ID's low byte, so the output shows the order.
std::vector<int> Feed(TalkerQueue& q, const std::vector<uint16_t>& ids, bool flush) {
  std::vector<std::vector<uint8_t>> ready;
  for (uint16_t id : ids) {
    const uint8_t payload[1] = {static_cast<uint8_t>(id)};
    q.Push(id, payload, ready);
  }
  if (flush) q.Flush(ready);
  std::vector<int> out;
  for (const auto& p : ready) out.push_back(p.at(0));
  return out;
}

TEST(TalkerQueue, PutsPacketsBackInOrder) {
  struct Case {
    const char* name;
    std::vector<uint16_t> in;
    bool flush;
    std::vector<int> out;
    uint32_t late, skipped;
  } cases[] = {
      {"in order", {5, 6, 7}, false, {5, 6, 7}, 0, 0},
      {"swapped pair", {5, 7, 6, 8}, false, {5, 6, 7, 8}, 0, 0},
      {"late and repeated dropped", {5, 6, 5, 7, 7}, false, {5, 6, 7}, 2, 0},
      {"gap given up after depth 2", {1, 3, 4, 5}, false, {1, 3, 4, 5}, 0, 1},
      {"gap held within depth", {1, 3, 4}, false, {1}, 0, 0},
      {"flush releases the rest", {1, 3, 4}, true, {1, 3, 4}, 0, 0},
      {"wraps at 65535", {65535, 1, 0}, false, {255, 0, 1}, 0, 0},
      {"far jump restarts", {10, 12, 500, 501}, false, {10, 12, 500 & 255, 501 & 255}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TalkerQueue q(2);
    EXPECT_EQ(Feed(q, c.in, c.flush), c.out);
    EXPECT_EQ(q.Late(), c.late);
    EXPECT_EQ(q.Skipped(), c.skipped);
  }
}

TEST(TalkerQueue, ResetStartsAtTheNextPacket) {
  TalkerQueue q(4);
  EXPECT_EQ(Feed(q, {100, 101}, false), (std::vector<int>{100, 101}));
  q.Reset();
  EXPECT_EQ(Feed(q, {3, 4}, false), (std::vector<int>{3, 4})) << "an earlier ID is not late";
  EXPECT_EQ(q.Late(), 0u);
}

}  // namespace
}  // namespace cp::sim
