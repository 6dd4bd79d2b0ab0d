#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "audio/playout_rules.h"
#include "audio/receive_sequencer.h"
#include "runtime/clock.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int C = -1;        // a concealed frame
constexpr int R = -2;        // the decoder was reset
constexpr int kStop = -100;  // in a datagram list: a 2-byte stop message

// Decodes by putting a fixed number of bytes per frame into the ring and
// records what it was asked to do.
class RecordingSink : public IAudioReceiveSink {
 public:
  explicit RecordingSink(CRingBuffer& ring) : ring_(ring) {}
  void DecodePacket(const AudioPacketView& packet) override {
    events.push_back(packet.packetId);
    // The payload travelled intact: its first byte is the low byte of its ID.
    EXPECT_EQ(packet.Payload()[0], packet.packetId & 0xFF);
    ring_.Put(Bytes(bytesPerFrame, 0));
  }
  void ConcealFrame() override { events.push_back(C); }
  void ResetDecoder() override { events.push_back(R); }

  std::vector<int> events;
  size_t bytesPerFrame = 320;

 private:
  CRingBuffer& ring_;
};

Bytes Datagram(const std::vector<int>& ids) {
  if (ids.size() == 1 && ids[0] == kStop) return {7, 0};
  Bytes buffer(kAudioDatagramMaxBytes);
  AudioDatagramBuilder builder(buffer);
  builder.Begin(7);
  for (int id : ids) {
    const uint8_t payload[] = {static_cast<uint8_t>(id & 0xFF), 0x55, 0x66};
    builder.AppendPacket(static_cast<uint16_t>(id), payload);
  }
  const auto datagram = builder.Finish();
  return Bytes(datagram.begin(), datagram.end());
}

class ReceiveSequencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring.Initialize(50000, "Receive ");
    ring.DisableOutput();
    Start({});
  }
  void Start(const ReceiveSequencerConfig& c) {
    config = c;
    sequencer.Start(config);
    sink.events.clear();
  }
  // Feeds datagrams `stepMs` apart.
  void Feed(const std::vector<std::vector<int>>& datagrams, uint32_t stepMs = 20) {
    for (const auto& ids : datagrams) {
      clock.Advance(stepMs);
      const Bytes bytes = Datagram(ids);
      sequencer.OnDatagram(bytes);
    }
  }
  // Plays out everything buffered, as the play step would.
  void Drain() {
    Bytes out(4096);
    for (;;) {
      size_t n = out.size();
      ring.Get(out.data(), n);
      if (n == 0) break;
    }
  }

  ManualClock clock{100000};
  CRingBuffer ring;
  RecordingSink sink{ring};
  ReceiveSequencerConfig config;
  AudioReceiveSequencer sequencer{clock, ring, sink};
};

TEST_F(ReceiveSequencerTest, Scenarios) {
  struct Scenario {
    const char* name;
    std::vector<std::vector<int>> datagrams;
    std::vector<int> decoded;
    uint32_t lost;
    uint32_t received;
    uint16_t next;
  };
  const Scenario scenarios[] = {
      {"in order", {{1}, {2}, {3}}, {1, 2, 3}, 0, 3, 4},
      {"several packets per datagram", {{1, 2, 3}, {4, 5, 6}}, {1, 2, 3, 4, 5, 6}, 0, 6, 7},
      {"reorder", {{1}, {2}, {4}, {3}, {5}}, {1, 2, 3, 4, 5}, 0, 5, 6},
      {"reorder inside a datagram", {{1, 3, 2, 4}}, {1, 2, 3, 4}, 0, 4, 5},
      {"late loss: a gap beyond the depth is given up, the straggler dropped",
       {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {18}, {12}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, C, 18},
       7,
       11,
       19},
      {"burst loss with held packets counts only what never came",
       {{1}, {2}, {4}, {5}, {10}, {11}, {12}, {13}},
       {1, 2, C, 4, 5, C, 10, 11, 12, 13},
       5,  // 3, 6, 7, 8, 9
       8,
       14},
      {"duplicates are dropped and leave nothing held",
       {{1}, {2}, {2}, {4}, {4}, {3}, {3}, {1}},
       {1, 2, 3, 4},
       0,
       4,
       5},
      {"stop message mid-stream discards what is held",
       {{1}, {2}, {4}, {kStop}, {5}, {6}, {7}, {8}, {9}, {10}},
       {1, 2, R, C, C, 5, 6, 7, 8, 9, 10},
       2,  // 3 never came, 4 was discarded at the stop
       8,
       11},
      {"stop message after a closed gap keeps the burst",
       {{1}, {2}, {4}, {3}, {kStop}, {5}},
       {1, 2, 3, 4, R, C, 5},
       0,
       5,
       6},
      {"first packet 1000 restarts the sequence", {{1000}, {1001}}, {C, 1000, 1001}, 999, 2, 1002},
      {"first packet 40000 is behind the expected 1", {{40000}, {40001}}, {}, 0, 0, 1},
      {"wrap at 65535, reordered across it",
       {{1}, {30000}, {60000}, {65533}, {65535}, {0}, {65534}, {1}, {2}},
       {1, C, 30000, C, 60000, C, 65533, 65534, 65535, 0, 1, 2},
       29998 + 29999 + 5532,
       9,
       3},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    ring.Initialize(50000, "Receive ");
    ring.DisableOutput();
    Start({});
    Feed(s.datagrams);
    EXPECT_EQ(sink.events, s.decoded);
    EXPECT_EQ(sequencer.PacketsLost(), s.lost);
    EXPECT_EQ(sequencer.PacketsReceived(), s.received);
    EXPECT_EQ(sequencer.ExpectedId(), s.next);
    EXPECT_EQ(sequencer.Resequencer().GetCount(), 0);
  }
}

TEST_F(ReceiveSequencerTest, LogsOutOfSequenceLateAndLostPackets) {
  test::LogCapture log;
  Feed({{1}, {2}, {4}, {3}, {5}});
  EXPECT_EQ(log.Count("Received packet ID"), 1);
  EXPECT_EQ(log.Count("Received packet ID 4 but expected packet ID 3!"), 1);

  log.Clear();
  Feed({{6, 7, 8, 9, 10}, {18}, {12}});
  EXPECT_EQ(log.Count("ERROR: Packet(s) assumed lost at packet ID 11!"), 1);
  EXPECT_EQ(log.Count("Packet sequencing restarted at packet ID 18!"), 1);
  EXPECT_EQ(log.Count("Cumulative Packets Received: 11, Cumulative Packets Lost 7!"), 1);
  EXPECT_EQ(log.Count("ERROR: Packet ID 12 received which was already presumed to be lost! (-7)"),
            1);
}

TEST_F(ReceiveSequencerTest, BadDatagramsLeaveTheSequenceUntouched) {
  Feed({{1}});
  Bytes corrupt = Datagram({2});
  corrupt.back() ^= 1;
  const Bytes tooShort = {1, 0, 0, 0, 0, 0, 0};
  Bytes truncated = Datagram({2, 3});
  truncated.pop_back();             // packet 3 now runs past the end
  truncated[2] = truncated[3] = 0;  // CRC 0: not checked
  {
    test::LogCapture log;
    sequencer.OnDatagram(corrupt);
    sequencer.OnDatagram(tooShort);
    sequencer.OnDatagram(Bytes{0});
    sequencer.OnDatagram(Bytes(kAudioDatagramMaxBytes + 1, 0));
    EXPECT_EQ(log.Messages().size(), 4u);
  }
  EXPECT_EQ(sink.events, (std::vector<int>{1}));
  sequencer.OnDatagram(truncated);
  Feed({{3}});
  EXPECT_EQ(sink.events, (std::vector<int>{1, 2, 3})) << "packets before a bad one still play";
  EXPECT_EQ(sequencer.PacketsLost(), 0u);
}

// A sender can provoke these lines with every datagram: a flood writes a
// bounded number of them, and a later line says how many were held back.
TEST_F(ReceiveSequencerTest, FloodsOfBadOrReorderedDatagramsWriteBoundedLines) {
  test::LogCapture log;
  const Bytes tooShort = {1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 5000; ++i) {
    clock.Advance(1);
    sequencer.OnDatagram(tooShort);
  }
  // 5 seconds of datagrams: one window's worth of lines.
  EXPECT_EQ(log.Count("too short for an audio datagram"),
            static_cast<int>(LogRateLimiter::kDefaultLinesPerWindow));
  log.Clear();
  Feed({{1}});
  for (int i = 0; i < 500; ++i) Feed({{1}}, 1);  // late, again and again
  EXPECT_LE(log.Count("already presumed to be lost"),
            static_cast<int>(LogRateLimiter::kDefaultLinesPerWindow));
  clock.Advance(LogRateLimiter::kDefaultWindowMs);
  sequencer.OnDatagram(tooShort);
  EXPECT_TRUE(log.Contains("further lines about malformed audio datagrams were not written"));
  EXPECT_TRUE(log.Contains("too short for an audio datagram"));
}

TEST_F(ReceiveSequencerTest, FollowsASenderThatRestartedItsNumbering) {
  sink.bytesPerFrame = 0;  // keep the ring empty: no rate-stabilisation drops
  std::vector<std::vector<int>> stream;
  for (int id = 1; id <= 100; ++id) stream.push_back({id});
  Feed(stream);
  sink.events.clear();
  // The sender starts again at 1: its packets are late against 101.
  stream.clear();
  for (int id = 1; id <= 30; ++id) stream.push_back({id});
  Feed(stream);
  // Restart needs 8 packets in a run and 500 ms: the 26th, 500 ms after the 1st.
  EXPECT_EQ(sink.events, (std::vector<int>{26, 27, 28, 29, 30}));
  EXPECT_EQ(sequencer.PacketsLost(), 0u);

  // A quick burst of stale packets (delivered late by the network, in a
  // run) does not move the sequence back.
  sink.events.clear();
  stream.clear();
  for (int id = 10; id <= 25; ++id) stream.push_back({id});
  Feed(stream, 1);
  Feed({{31}});
  EXPECT_EQ(sink.events, (std::vector<int>{31}));
}

TEST_F(ReceiveSequencerTest, PrimingWaitsForTheJitterBufferSize) {
  // 60 ms fixed jitter buffer at 16000 Hz, 16-bit: 32 bytes per ms, 1920 bytes.
  struct Row {
    size_t bytesPerFrame;
    int datagramsBeforePlay;
  };
  for (const Row row : {Row{640, 3}, Row{959, 3}, Row{960, 2}, Row{1920, 1}}) {
    SCOPED_TRACE(row.bytesPerFrame);
    ring.Initialize(50000, "Receive ");
    ring.DisableOutput();
    ReceiveSequencerConfig c;
    c.configuredJitterBufferMs = 60;
    c.bytesPerMs = BytesPerMs(16000, 2);
    ASSERT_EQ(c.bytesPerMs, 32);
    Start(c);
    sink.bytesPerFrame = row.bytesPerFrame;
    for (int i = 1; i <= 4; ++i) {
      Feed({{i}});
      EXPECT_EQ(!ring.IsOutputDisabled(), i >= row.datagramsBeforePlay) << i;
    }
    // A stop message lets the buffer play out, then the next burst primes again.
    Feed({{kStop}});
    EXPECT_FALSE(ring.IsOutputDisabled());
    Drain();
    EXPECT_TRUE(ring.IsOutputDisabled());
    for (int i = 5; i <= 8; ++i) {
      Feed({{i}});
      EXPECT_EQ(!ring.IsOutputDisabled(), i - 4 >= row.datagramsBeforePlay) << i;
    }
  }
}

TEST_F(ReceiveSequencerTest, RateStabilisationConcealsOneInSequencePacketPerTest) {
  // Nothing plays the ring out, so it keeps more than jitter buffer + frame.
  ring.EnableOutput();
  test::LogCapture log;
  std::vector<int> dropped;
  int id = 1;
  for (uint32_t t = 20; t <= 2400; t += 20, ++id) {
    sink.events.clear();
    Feed({{id}});
    if (sink.events == std::vector<int>{C})
      dropped.push_back(static_cast<int>(t));
    else
      EXPECT_EQ(sink.events, (std::vector<int>{id})) << t;
  }
  // Tests at 1000, 1200, ... ms; the sixth (2000 ms) and every later one drop.
  EXPECT_EQ(dropped, (std::vector<int>{2000, 2200, 2400}));
  EXPECT_EQ(log.Count("Dropping packet for rate stabilization!"), 3);
  EXPECT_EQ(sequencer.PacketsReceived(), 120u) << "a dropped packet still counts as received";
  EXPECT_EQ(sequencer.PacketsLost(), 0u);
}

TEST(RateStabiliser, CountsExcessTestsAndResetsOnNormalLevel) {
  ManualClock clock(5000);
  RateStabiliser rate(clock);
  struct Row {
    uint32_t atMs;
    int bufferedMs;
    bool drop;
    int count;
  };
  // Jitter buffer 40 ms, frame 20 ms: excess is above 60 ms.
  const Row rows[] = {
      {999, 500, false, 0},  {1000, 61, false, 1},  {1100, 500, false, 1}, {1200, 500, false, 2},
      {1400, 500, false, 3}, {1600, 500, false, 4}, {1800, 500, false, 5}, {2000, 500, true, 6},
      {2200, 500, true, 6},  {2400, 60, false, 0},  {2600, 500, false, 1},
  };
  for (const Row& row : rows) {
    clock.Set(5000 + row.atMs);
    EXPECT_EQ(rate.OnDatagram(row.bufferedMs, 40, 20), row.drop) << row.atMs;
    EXPECT_EQ(rate.ExcessCount(), row.count) << row.atMs;
  }
}

TEST_F(ReceiveSequencerTest, JitterIsMeasuredOnInSequenceArrivalsAndAdaptsTheBuffer) {
  ReceiveSequencerConfig c;
  c.adaptiveJitterBuffer = true;
  c.framesPerPacket = 2;  // expected interval 40 ms
  Start(c);
  EXPECT_EQ(sequencer.JitterBufferMs(), 20) << "adaptive starts at one frame";

  Feed({{1, 2}}, 40);
  Feed({{3, 4}}, 65);
  EXPECT_EQ(sequencer.TakeMaxJitter(), 25);
  EXPECT_EQ(sequencer.TakeMaxJitter(), 0) << "reading clears it";
  Feed({{6}}, 40);   // out of sequence: clears the previous arrival
  Feed({{5}}, 200);  // in sequence, but nothing to measure against
  EXPECT_EQ(sequencer.TakeMaxJitter(), 0);
  Feed({{kStop}}, 10);
  Feed({{7, 8}}, 300);  // first after a stop: no sample
  EXPECT_EQ(sequencer.TakeMaxJitter(), 0);

  // 100 samples of 30 ms jitter (each needs 40 ms) grow the buffer to 40.
  int id = 9;
  for (int i = 0; i < 100; ++i, id += 2) Feed({{id, id + 1}}, 70);
  EXPECT_EQ(sequencer.JitterBufferMs(), 40);
  EXPECT_EQ(sequencer.TakeMaxJitter(), 30);
  // Six windows of steady arrivals shrink it back to one frame.
  for (int i = 0; i < 600; ++i, id += 2) Feed({{id, id + 1}}, 40);
  EXPECT_EQ(sequencer.JitterBufferMs(), 20);
  EXPECT_EQ(sequencer.PacketsLost(), 0u);
}

// A busy machine delays arrivals by hundreds of milliseconds; the adaptive
// buffer grows to match. It must not outgrow the ring (520 ms of 48 kHz audio):
// the next burst would then prime for ever with the ring full, and the delay
// would stay at the ring's capacity until the buffer shrank again. Once
// arrivals are steady again, the buffer shrinks and the surplus is dropped.
TEST_F(ReceiveSequencerTest, AJitterBufferGrownUnderLoadStaysWithinTheRingAndShrinksBack) {
  ReceiveSequencerConfig c;
  c.adaptiveJitterBuffer = true;
  c.bytesPerMs = BytesPerMs(48000, 2);
  Start(c);
  sink.bytesPerFrame = 1920;  // 20 ms at the device rate
  int id = 1;
  // One pass of the play step per datagram: what arrives in 20 ms plays in 20 ms.
  const auto step = [&](uint32_t gapMs) {
    Feed({{id++}}, gapMs);
    Bytes out(1920);
    size_t n = out.size();
    ring.Get(out.data(), n);
  };
  // Two windows in which four arrivals came 600 ms late.
  for (int window = 0; window < 2; ++window) {
    for (int i = 0; i < 100; ++i) step(i % 25 == 0 ? 620 : 20);
  }
  const int ringMs = BufferedMs(ring.Capacity() - 1, c.bytesPerMs);
  EXPECT_EQ(ringMs, 520);
  EXPECT_GT(sequencer.JitterBufferMs(), 300) << "the buffer follows the late arrivals";
  EXPECT_LE(sequencer.JitterBufferMs(), ringMs - 2 * c.frameMs);

  // The burst ends and plays out; the next one primes up to the buffer size.
  Feed({{kStop}});
  Drain();
  ASSERT_TRUE(ring.IsOutputDisabled());
  int playingFrom = -1;
  for (int i = 0; i < 1000; ++i) {
    step(20);
    if (playingFrom < 0 && !ring.IsOutputDisabled()) playingFrom = i;
  }
  EXPECT_GE(playingFrom, 0);
  EXPECT_LE(playingFrom, 30) << "primed within the buffer's size, not after it shrank";
  // Steady arrivals: the buffer shrinks to a frame and the surplus is dropped.
  EXPECT_EQ(sequencer.JitterBufferMs(), 20);
  EXPECT_LE(BufferedMs(ring.GetUsed(), c.bytesPerMs), 20 + 20 + 20);
}

TEST_F(ReceiveSequencerTest, StatisticsCanBeReadFromAnotherThread) {
  ReceiveSequencerConfig c;
  c.adaptiveJitterBuffer = true;
  Start(c);
  sink.bytesPerFrame = 0;
  std::atomic<bool> done{false};
  uint32_t jitterSeen = 0;
  std::thread reader([&] {
    while (!done.load()) {
      jitterSeen += sequencer.TakeMaxJitter();
      jitterSeen += sequencer.JitterBufferMs() == 0 ? 1 : 0;
      jitterSeen += sequencer.PacketsReceived() > 100000 ? 1 : 0;
      jitterSeen += sequencer.PacketsLost();
    }
  });
  for (int id = 1; id <= 2000; ++id) Feed({{id}}, id % 2 ? 20 : 30);
  done = true;
  reader.join();
  EXPECT_EQ(sequencer.PacketsReceived(), 2000u);
  EXPECT_GT(jitterSeen + sequencer.TakeMaxJitter(), 0u);
}

}  // namespace
}  // namespace cp
