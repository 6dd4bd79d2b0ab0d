// Framing, keep-alive and time-out of one control connection on the server
// side, on a manual clock.
#include <gtest/gtest.h>

#include "tests/tools/sim_test_support.h"
#include "tools/stavrel-sim/panel_link.h"

namespace cp::sim::test {
namespace {

struct Recorder final : PanelLink::Listener {
  void OnFrame(uint16_t id, uint16_t param, std::span<const uint8_t> payload) override {
    frames.push_back({id, param, {payload.begin(), payload.end()}});
  }
  void OnKeepAlive(uint16_t param) override { keepAlives.push_back(param); }
  void OnFramingError(const std::string& description) override { errors.push_back(description); }

  std::vector<Frame> frames;
  std::vector<uint16_t> keepAlives;
  std::vector<std::string> errors;
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SimPanelLink, ReassemblesFramesSplitAcrossReads) {
  ManualClock clock;
  PanelLink link(clock, 3500);
  Recorder r;
  const auto stream = Concat({FrameBytes(5000, 0, {1, 2, 3, 4}), FrameBytes(0xFFFF, 5000),
                              FrameBytes(1004, 7, std::vector<uint8_t>(24, 9))});
  // Two frames and half of the third, then the rest one byte at a time.
  const size_t firstRead = 24 + 20 + 22;
  link.Receive(std::span<const uint8_t>(stream).first(firstRead), r);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.keepAlives, std::vector<uint16_t>{5000});
  EXPECT_EQ(link.PendingBytes(), 22u);
  for (size_t i = firstRead; i < stream.size(); ++i) {
    link.Receive(std::span<const uint8_t>(stream).subspan(i, 1), r);
  }
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].id, 5000);
  EXPECT_EQ(r.frames[0].payload, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.frames[1].id, 1004);
  EXPECT_EQ(r.frames[1].param, 7);
  EXPECT_EQ(r.frames[1].payload.size(), 24u);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(link.PendingBytes(), 0u);
}

TEST(SimPanelLink, FramingErrorsDiscardWhatIsHeldAndReadingGoesOn) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bad;
    const char* error;
  };
  std::vector<uint8_t> badStop = FrameBytes(5000, 0, {1, 2, 3, 4});
  badStop.back() = 0;
  std::vector<uint8_t> badStart = FrameBytes(5000, 0, {1, 2, 3, 4});
  badStart[0] = 0;
  std::vector<uint8_t> shortLength = FrameBytes(5000, 0, {1, 2, 3, 4});
  WriteLe32(shortLength.data() + 4, 19);
  std::vector<uint8_t> longLength = FrameBytes(5000, 0, {1, 2, 3, 4});
  WriteLe32(longLength.data() + 4, 100001);
  const Case cases[] = {{"stop marker", badStop, "stop marker"},
                        {"start marker", badStart, "start marker"},
                        {"length 19", shortLength, "size invalid"},
                        {"length 100001", longLength, "size invalid"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    PanelLink link(clock, 3500);
    Recorder r;
    // A good frame in the same read after the bad one is thrown away too.
    link.Receive(Concat({c.bad, FrameBytes(5001, 0, {1, 2, 3, 4})}), r);
    EXPECT_TRUE(r.frames.empty());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find(c.error), std::string::npos) << r.errors[0];
    EXPECT_NE(r.errors[0].find("discarding 48 bytes"), std::string::npos) << r.errors[0];
    // The next read starting with a frame is understood.
    link.Receive(FrameBytes(5002, 0, {1, 2, 3, 4}), r);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].id, 5002);
  }
}

TEST(SimPanelLink, AcceptsTheLargestFrameAndAFloodOfBytes) {
  ManualClock clock;
  PanelLink link(clock, 3500);
  Recorder r;
  const std::vector<uint8_t> biggest(kMaxFramePayloadBytes, 0x5A);
  const auto stream = Concat({FrameBytes(2001, 0, biggest), FrameBytes(2004, 0, {7})});
  link.Receive(stream, r);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].payload.size(), kMaxFramePayloadBytes);
  EXPECT_EQ(r.frames[1].payload, std::vector<uint8_t>{7});
  EXPECT_FALSE(link.Send(2001, 0, std::vector<uint8_t>(kMaxFramePayloadBytes + 1)));
  EXPECT_TRUE(link.Outbound().empty());
}

TEST(SimPanelLink, SendsKeepAlivesWhenIdleAndGivesUpOnASilentPeer) {
  ManualClock clock(50000);
  PanelLink link(clock, 3500);
  Recorder r;
  clock.Advance(1249);
  EXPECT_TRUE(link.Poll());
  EXPECT_TRUE(link.Outbound().empty());
  clock.Advance(1);
  EXPECT_TRUE(link.Poll());
  const std::vector<Frame> ka = ParseFrames(link.Outbound());
  ASSERT_EQ(ka.size(), 1u);
  EXPECT_EQ(ka[0].id, 0xFFFF);
  EXPECT_EQ(ka[0].param, 3500);
  EXPECT_TRUE(ka[0].payload.empty());
  // While the keep-alive waits to be written, no second one is queued.
  clock.Advance(2000);
  link.Poll();
  EXPECT_EQ(link.Outbound().size(), 20u);
  link.Written(20);

  // A frame header from the peer restarts the silence count; a whole
  // frame is not needed for that.
  clock.Set(50000 + 3000);
  link.Receive(std::span<const uint8_t>(FrameBytes(1004, 0, std::vector<uint8_t>(24))).first(16),
               r);
  clock.Advance(3499);
  EXPECT_TRUE(link.Poll());
  clock.Advance(1);
  EXPECT_FALSE(link.Poll());
}

TEST(SimPanelLink, SendingPostponesTheKeepAlive) {
  ManualClock clock;
  PanelLink link(clock, 5000);
  clock.Advance(1000);
  ASSERT_TRUE(link.Send(1019, 0, std::vector<uint8_t>(9)));
  link.Written(link.Outbound().size());
  clock.Advance(1000);
  link.Poll();
  EXPECT_TRUE(link.Outbound().empty());
  clock.Advance(250);
  link.Poll();
  ASSERT_EQ(link.Outbound().size(), 20u);
  EXPECT_EQ(ParseFrames(link.Outbound())[0].param, 5000);
}

}  // namespace
}  // namespace cp::sim::test
