#include "session/protocol/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "session/protocol/frame_assembler.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

struct Received {
  uint16_t id;
  uint16_t param;
  std::vector<uint8_t> payload;
};

class Recorder : public IFrameEvents {
 public:
  void OnFrameHeader() override { ++headers; }
  void OnFrame(uint16_t id, uint16_t param, std::span<const uint8_t> payload) override {
    frames.push_back({id, param, {payload.begin(), payload.end()}});
  }
  int headers = 0;
  std::vector<Received> frames;
};

std::vector<uint8_t> Frame(uint16_t id, uint16_t param, std::vector<uint8_t> payload) {
  std::vector<uint8_t> out(payload.size() + kFrameOverheadBytes);
  EXPECT_EQ(BuildFrame(out, id, param, payload), out.size());
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
  return p;
}

TEST(Frame, KeepAliveHasTheExactWireImage) {
  uint8_t out[20];
  ASSERT_EQ(BuildKeepAliveFrame(out, 5000), 20u);
  const uint8_t expected[20] = {0x55, 0xAA, 0x00, 0xFF, 0x14, 0,    0,    0,    0,    0,
                                0,    0,    0xFF, 0xFF, 0x88, 0x13, 0xFF, 0x00, 0xAA, 0x55};
  EXPECT_EQ(0, std::memcmp(out, expected, 20));
}

TEST(Frame, RoundTripsEveryPayloadSizeClass) {
  for (size_t n :
       {size_t{0}, size_t{1}, size_t{10}, size_t{11}, size_t{4096}, kMaxFramePayloadBytes}) {
    const auto payload = Payload(n);
    const auto bytes = Frame(5000, 0xBEEF, payload);
    const FrameView v = ExamineFrame(bytes);
    ASSERT_EQ(v.status, FrameStatus::kComplete) << n;
    EXPECT_EQ(v.length, n + 20);
    EXPECT_EQ(v.identifier, 5000);
    EXPECT_EQ(v.parameter, 0xBEEF);
    EXPECT_TRUE(std::equal(v.payload.begin(), v.payload.end(), payload.begin(), payload.end()));
  }
}

TEST(Frame, BuildRefusesWhatDoesNotFit) {
  std::vector<uint8_t> out(29, 0xCC);
  EXPECT_EQ(BuildFrame(out, 1, 2, Payload(10)), 0u);
  EXPECT_EQ(out[0], 0xCC) << "nothing written";
  EXPECT_EQ(BuildFrame(out, 1, 2, Payload(9)), 29u);
  EXPECT_EQ(BuildFrame(std::span<uint8_t>(out.data(), 19), 1, 2, {}), 0u);
}

// Malformed input through the assembler: what is reported, what is kept.
struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  FrameStatus error;
  int frames;
  size_t pending;
  const char* logText;
};

std::vector<uint8_t> WithLength(uint32_t length) {
  auto f = Frame(1019, 0, Payload(12));
  WriteLe32(f.data() + 4, length);
  return f;
}

std::vector<uint8_t> WithStart(uint32_t marker) {
  auto f = Frame(1019, 0, Payload(12));
  WriteLe32(f.data(), marker);
  return f;
}

std::vector<uint8_t> WithStop(uint32_t marker) {
  auto f = Frame(1019, 0, Payload(12));
  WriteLe32(f.data() + f.size() - 4, marker);
  return f;
}

TEST(FrameAssembler, MalformedInputIsLoggedAndDropped) {
  const auto good = Frame(2001, 3, Payload(5));
  std::vector<MalformedCase> cases = {
      {"bad start marker", WithStart(0xFF00AA56), FrameStatus::kBadStartMarker, 0, 0,
       "Message Start Marker invalid ... Discarding 32 bytes"},
      {"byte-swapped start", WithStart(0x55AA00FF), FrameStatus::kBadStartMarker, 0, 0,
       "Start Marker invalid"},
      {"bad stop marker then good frame", Concat({WithStop(0x55AA00FE), good}),
       FrameStatus::kBadStopMarker, 0, 0, "Message Stop Marker invalid ... Discarding 57 bytes"},
      {"length 16", WithLength(16), FrameStatus::kBadLength, 0, 0,
       "Message size invalid ... Message ID: 1019, Message Size: 16, Bytes to Process: 32"},
      {"length 19", WithLength(19), FrameStatus::kBadLength, 0, 0, "Message Size: 19"},
      {"length 100001", WithLength(100001), FrameStatus::kBadLength, 0, 0, "Message Size: 100001"},
      {"length all ones", WithLength(0xFFFFFFFF), FrameStatus::kBadLength, 0, 0,
       "Message size invalid"},
      {"good frame then bad start", Concat({good, WithStart(0)}), FrameStatus::kBadStartMarker, 1,
       0, "Discarding 32 bytes"},
      {"length longer than the data", WithLength(100000), FrameStatus::kComplete, 0, 32, nullptr},
      {"fewer than 16 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 15),
       FrameStatus::kComplete, 0, 15, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    FrameAssembler assembler;
    ASSERT_TRUE(assembler.Allocate());
    Recorder rec;
    const FrameCommitResult r = assembler.Feed(c.bytes, rec, "1.2.3.4:1000");
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(assembler.Pending(), c.pending);
    EXPECT_EQ(r.partial, c.pending > 0);
    if (c.logText) {
      EXPECT_EQ(log.Count("[1.2.3.4:1000] ***ERROR***"), 1);
      EXPECT_TRUE(log.Contains(c.logText));
    } else {
      EXPECT_EQ(log.Count("***ERROR***"), 0);
    }
  }
}

TEST(FrameAssembler, ResynchronisesWhenTheNextReadStartsWithAFrame) {
  FrameAssembler assembler;
  ASSERT_TRUE(assembler.Allocate());
  Recorder rec;
  test::LogCapture log;
  assembler.Feed(WithStart(0x12345678), rec, "p");
  const auto r = assembler.Feed(Frame(1011, 0, {0x10, 0x27, 1}), rec, "p");
  EXPECT_EQ(r.frames, 1);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].id, 1011);
}

TEST(FrameAssembler, TwoFramesAndHalfOfAThirdThenTheRest) {
  const auto a = Frame(1, 10, Payload(3));
  const auto b = Frame(2, 20, {});
  const auto c = Frame(3, 30, Payload(40));
  auto stream = Concat({a, b, c});
  const size_t cut = a.size() + b.size() + c.size() / 2;

  FrameAssembler assembler;
  ASSERT_TRUE(assembler.Allocate());
  Recorder rec;
  auto r = assembler.Feed({stream.data(), cut}, rec, "p");
  EXPECT_EQ(r.frames, 2);
  EXPECT_TRUE(r.partial);
  EXPECT_EQ(assembler.Pending(), c.size() / 2);
  r = assembler.Feed({stream.data() + cut, stream.size() - cut}, rec, "p");
  EXPECT_EQ(r.frames, 1);
  EXPECT_FALSE(r.partial);
  ASSERT_EQ(rec.frames.size(), 3u);
  EXPECT_EQ(rec.frames[2].param, 30);
  EXPECT_EQ(rec.frames[2].payload, Payload(40));
}

TEST(FrameAssembler, AnyChunkingDeliversTheSameFrames) {
  std::vector<std::vector<uint8_t>> payloads = {
      {}, Payload(1), Payload(10), Payload(11), Payload(999)};
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const auto f = Frame(static_cast<uint16_t>(100 + i), static_cast<uint16_t>(i), payloads[i]);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{16}, size_t{17}, size_t{500}}) {
    SCOPED_TRACE(chunk);
    FrameAssembler assembler;
    ASSERT_TRUE(assembler.Allocate());
    Recorder rec;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const size_t n = std::min(chunk, stream.size() - at);
      size_t taken = 0;
      assembler.Feed({stream.data() + at, n}, rec, "p", &taken);
      ASSERT_EQ(taken, n);
    }
    ASSERT_EQ(rec.frames.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(rec.frames[i].payload, payloads[i]);
    EXPECT_EQ(assembler.Pending(), 0u);
  }
}

TEST(FrameAssembler, HeaderCountsAsActivityBeforeTheFrameIsComplete) {
  const auto f = Frame(2010, 10001, Payload(300));
  FrameAssembler assembler;
  ASSERT_TRUE(assembler.Allocate());
  Recorder rec;
  assembler.Feed({f.data(), 15}, rec, "p");
  EXPECT_EQ(rec.headers, 0);
  assembler.Feed({f.data() + 15, 1}, rec, "p");
  EXPECT_EQ(rec.headers, 1);
  EXPECT_TRUE(rec.frames.empty());
}

TEST(FrameAssembler, LargestFrameFillsTheWholeBuffer) {
  const auto f = Frame(2011, 32, Payload(kMaxFramePayloadBytes));
  FrameAssembler assembler;
  ASSERT_TRUE(assembler.Allocate());
  Recorder rec;
  size_t taken = 0;
  assembler.Feed({f.data(), 50000}, rec, "p", &taken);
  EXPECT_EQ(assembler.FreeSpace().size(), kConnectionBufferBytes - 50000);
  const auto r = assembler.Feed({f.data() + 50000, f.size() - 50000}, rec, "p", &taken);
  EXPECT_EQ(taken, f.size() - 50000);
  EXPECT_EQ(r.frames, 1);
  EXPECT_EQ(assembler.FreeSpace().size(), kConnectionBufferBytes);
}

}  // namespace
}  // namespace cp
