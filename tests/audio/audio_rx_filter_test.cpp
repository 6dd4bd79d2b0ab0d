#include "audio/audio_rx_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "audio/channel_map.h"
#include "audio/memory_sound_system.h"
#include "audio/render_fill.h"
#include "runtime/ip_socket.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFrameSamples = 320;  // 20 ms of PCM at 16 kHz

// Waits for a condition the worker brings about (not a timing test: the
// limit only keeps a broken engine from hanging the run).
bool Eventually(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The samples packet `id` carries: distinct per packet and position.
int16_t SampleOf(int id, int i) {
  return static_cast<int16_t>(id * 500 + i);
}

Bytes PcmDatagram(std::vector<int> ids) {
  Bytes buffer(kAudioDatagramMaxBytes);
  AudioDatagramBuilder builder(buffer);
  builder.Begin(7);
  for (int id : ids) {
    Bytes payload(2 * kFrameSamples);
    for (int i = 0; i < kFrameSamples; ++i) WriteLe16(&payload[2 * i], SampleOf(id, i));
    builder.AppendPacket(static_cast<uint16_t>(id), payload);
  }
  const auto d = builder.Finish();
  return Bytes(d.begin(), d.end());
}

// The mono samples expected from packets `ids`, as the float a device gets.
std::vector<float> Expected(const std::vector<int>& ids) {
  std::vector<float> out;
  for (int id : ids)
    for (int i = 0; i < kFrameSamples; ++i) out.push_back(SampleOf(id, i) / 32768.0f);
  return out;
}

// Channel `channel` of interleaved frames.
std::vector<float> Channel(const std::vector<float>& frames, int channels, int channel) {
  std::vector<float> out;
  for (size_t i = channel; i < frames.size(); i += channels) out.push_back(frames[i]);
  return out;
}

struct RxSetup {
  SoundFormat headset{1, 16000};
  uint32_t headsetFrames = 48000;
  bool speaker = false;
  SoundFormat speakerFormat{1, 16000};
  uint32_t speakerFrames = 48000;
  int channelFormat = 0;
  uint16_t jitterMs = 60;
  int fillMs = 1000;
  bool run = true;
  std::string outputName = "Headset";
};

class RxFilterTest : public ::testing::Test {
 protected:
  void Begin(const RxSetup& s = {}) {
    MemorySoundSystem::DeviceSetup d;
    d.name = "Headset";
    d.format = s.headset;
    d.bufferFrames = s.headsetFrames;
    headset = sound.AddDevice(d);
    if (s.speaker) {
      d.name = "Speaker";
      d.format = s.speakerFormat;
      d.bufferFrames = s.speakerFrames;
      speaker = sound.AddDevice(d);
    }
    ASSERT_EQ(receiver.OpenUdp("127.0.0.1", 0, nullptr, 0), 0);
    ASSERT_EQ(sender.OpenUdp("127.0.0.1", 0, "127.0.0.1", receiver.LocalPort()), 0);
    AudioRxConfig c;
    c.headsetOutputName = s.outputName;
    c.speakerOutputName = s.speaker ? "Speaker" : "";
    c.jitterBufferMs = s.jitterMs;
    c.framesPerPacket = 1;
    c.resequencerDepth = 6;
    c.codecType = 0;  // 16-bit PCM: samples arrive exactly
    c.encodedRate = 16000;
    c.sampleRate = 16000;
    c.channelFormat = s.channelFormat;
    c.outputLevel = 0;
    c.deviceFillMs = s.fillMs;
    engine = std::make_unique<CAudioRxFilter>(sound, clock, &receiver, c, nullptr, &meter);
    if (s.run) engine->Run();
    ASSERT_TRUE(Eventually([&] { return engine->IsStreaming(); }));
  }

  void TearDown() override { engine.reset(); }

  void Send(const Bytes& datagram) {
    ASSERT_EQ(sender.Send(datagram.data(), static_cast<int>(datagram.size())),
              static_cast<int>(datagram.size()));
  }
  // Sends packets one datagram each and waits until the engine counted them.
  void SendPackets(const std::vector<int>& ids) {
    uint32_t before = Received();
    for (int id : ids) Send(PcmDatagram({id}));
    ASSERT_TRUE(Eventually([&] { return Received() >= before + ids.size(); }));
  }
  void SendStop() {
    const Bytes stop = {7, 0};
    Send(stop);
  }
  uint32_t Received() const {
    uint32_t received = 0, lost = 0;
    engine->GetPacketCounts(&received, &lost);
    return received;
  }
  // Lets the worker run a few more passes (nothing is expected to change).
  void Settle() {
    const uint32_t passes = engine->PassCount();
    ASSERT_TRUE(Eventually([&] { return engine->PassCount() >= passes + 3; }));
  }
  bool RecordedFrames(const std::string& id, size_t frames, int channels = 1) {
    return Eventually([&] { return sound.Recorded(id).size() >= frames * channels; });
  }

  test::LogCapture log;
  MemorySoundSystem sound;
  ManualClock clock{1000};
  CIpSocket receiver;
  CIpSocket sender;
  std::string headset;
  std::string speaker;
  AudioLevelMeter meter;
  std::unique_ptr<CAudioRxFilter> engine;
};

TEST_F(RxFilterTest, InOrderBurstPlaysOnThePrimaryInOrder) {
  Begin({.headset = {4, 16000}, .channelFormat = 1});
  SendPackets({1, 2, 3, 4});
  ASSERT_TRUE(RecordedFrames(headset, 4 * kFrameSamples, 4));
  const auto frames = sound.Recorded(headset);
  EXPECT_EQ(Channel(frames, 4, 0), Expected({1, 2, 3, 4}));
  EXPECT_EQ(Channel(frames, 4, 1), std::vector<float>(4 * kFrameSamples, 0.0f));
  EXPECT_TRUE(sound.IsStreamStarted(headset));
  EXPECT_TRUE(log.Contains("CAudioGraph::Thread: call m_pPrimaryAudioClient->Start"));

  uint32_t payload = 0, decoded = 0, playout = 0;
  engine->GetStatistics(&payload, &decoded, &playout);
  EXPECT_EQ(payload, 4u * 2 * kFrameSamples);
  EXPECT_EQ(decoded, 4u * 2 * kFrameSamples);
  EXPECT_EQ(playout, 4u * 2 * kFrameSamples);
}

// Priming counts milliseconds at the rate the ring holds (the device's):
// 60 ms is three 20 ms packets whatever the device rate.
TEST_F(RxFilterTest, PlaybackStartsOnceTheJitterBufferIsPrimed) {
  for (int rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    if (engine) {
      engine.reset();
      sound.RemoveDevice(headset);
      receiver.Close();
      sender.Close();
    }
    Begin({.headset = {1, rate}, .jitterMs = 60});
    SendPackets({1, 2});
    Settle();
    EXPECT_TRUE(sound.Recorded(headset).empty());
    EXPECT_FALSE(sound.IsStreamStarted(headset));
    SendPackets({3});
    const size_t perPacket = static_cast<size_t>(kFrameSamples) * rate / 16000;
    ASSERT_TRUE(RecordedFrames(headset, 3 * perPacket));
    EXPECT_TRUE(sound.IsStreamStarted(headset));
  }
}

TEST_F(RxFilterTest, ReorderedPacketsPlayInSequenceWithoutLoss) {
  Begin({.jitterMs = 20});
  SendPackets({1, 2, 4, 3, 5});
  ASSERT_TRUE(RecordedFrames(headset, 5 * kFrameSamples));
  EXPECT_EQ(sound.Recorded(headset), Expected({1, 2, 3, 4, 5}));
  uint32_t received = 0, lost = 0;
  engine->GetPacketCounts(&received, &lost);
  EXPECT_EQ(received, 5u);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(log.Count("Received packet ID 4 but expected packet ID 3!"), 1);
}

TEST_F(RxFilterTest, StopMessageLetsTheBurstFinishThenPrimesAgain) {
  Begin({.jitterMs = 60});
  SendPackets({1, 2, 3, 4});
  SendStop();
  ASSERT_TRUE(RecordedFrames(headset, 4 * kFrameSamples));
  SendPackets({5, 6});
  Settle();
  EXPECT_EQ(sound.Recorded(headset).size(), 4u * kFrameSamples);
  SendPackets({7});
  ASSERT_TRUE(RecordedFrames(headset, 7 * kFrameSamples));
  EXPECT_EQ(sound.Recorded(headset), Expected({1, 2, 3, 4, 5, 6, 7}));
}

// A sender slower than the device: the device runs dry with nothing left in
// the ring. A one-off dropout changes nothing; the second within a second
// makes the ring prime again, to the jitter buffer and a 20 ms cushion,
// before the burst is heard again, instead of playing each late frame the
// moment it lands and running dry again before the next.
TEST_F(RxFilterTest, PlaybackThatRunsDryAgainPrimesWithACushion) {
  Begin({.jitterMs = 20});
  const auto runDry = [&] {
    const uint32_t passes = engine->PassCount();
    sound.AdvancePlayback(headset, 2 * kFrameSamples);
    ASSERT_TRUE(Eventually([&] { return engine->PassCount() > passes; }));
    Settle();
  };
  SendPackets({1});
  ASSERT_TRUE(RecordedFrames(headset, kFrameSamples));
  runDry();
  SendPackets({2});
  ASSERT_TRUE(RecordedFrames(headset, 2 * kFrameSamples));
  EXPECT_FALSE(log.Contains("Playback ran dry"));

  runDry();
  ASSERT_TRUE(Eventually([&] {
    return log.Contains("Playback ran dry with nothing received to play: buffering 40 ms");
  }));
  SendPackets({3});
  Settle();
  EXPECT_EQ(sound.Recorded(headset).size(), 2u * kFrameSamples);
  SendPackets({4});
  ASSERT_TRUE(RecordedFrames(headset, 4 * kFrameSamples));
  EXPECT_EQ(sound.Recorded(headset), Expected({1, 2, 3, 4}));

  // The cushion was for that one priming: after a stop message the next
  // burst primes to the jitter buffer alone.
  SendStop();
  runDry();
  SendPackets({5});
  ASSERT_TRUE(RecordedFrames(headset, 5 * kFrameSamples));
}

// The received meter holds the peak of what was played since its last read:
// nothing while the burst primes the jitter buffer, its loudest sample once
// it plays, nothing after it.
TEST_F(RxFilterTest, TheReceivedMeterHoldsThePeakOfWhatPlayed) {
  Begin({.jitterMs = 60});
  SendPackets({1, 2});
  Settle();
  EXPECT_EQ(meter.TakePeak(), 0u) << "decoded but not played yet";
  SendPackets({3});
  ASSERT_TRUE(RecordedFrames(headset, 3 * kFrameSamples));
  EXPECT_EQ(meter.TakePeak(), static_cast<uint32_t>(SampleOf(3, kFrameSamples - 1)));
  SendStop();
  Settle();
  EXPECT_EQ(meter.TakePeak(), 0u);
}

TEST_F(RxFilterTest, SpeakerStartsWhenConnectedAndIsFedOnlyWhileConnected) {
  Begin({.speaker = true, .jitterMs = 20});
  SendPackets({1, 2});
  ASSERT_TRUE(RecordedFrames(headset, 2 * kFrameSamples));
  Settle();
  EXPECT_FALSE(sound.IsStreamStarted(speaker));
  EXPECT_TRUE(sound.Recorded(speaker).empty());

  engine->SetSpeakerState(1);
  ASSERT_TRUE(Eventually([&] { return sound.IsStreamStarted(speaker); }));
  SendPackets({3, 4});
  ASSERT_TRUE(RecordedFrames(speaker, 2 * kFrameSamples));
  EXPECT_EQ(sound.Recorded(speaker), Expected({3, 4}));

  engine->SetSpeakerState(0);
  Settle();
  SendPackets({5});
  ASSERT_TRUE(RecordedFrames(headset, 5 * kFrameSamples));
  Settle();
  EXPECT_EQ(sound.Recorded(speaker), Expected({3, 4}));
  EXPECT_EQ(sound.Recorded(headset), Expected({1, 2, 3, 4, 5}));
}

TEST_F(RxFilterTest, ASpeakerAtAnotherRateGetsExactlyItsRateOverAMinute) {
  // A minute of 20 ms packets: 44100 Hz on the headset, 48000 Hz on the
  // speaker, not a frame more or less on either. (Both devices hold the
  // whole minute, so the test need not play them.)
  constexpr uint32_t kMinuteFrames = 3000;
  Begin({.headset = {1, 44100},
         .headsetFrames = 70 * 44100,
         .speaker = true,
         .speakerFormat = {1, 48000},
         .speakerFrames = 70 * 48000,
         .jitterMs = 20,
         .fillMs = 70000});
  engine->SetSpeakerState(1);
  for (int first = 1; first <= static_cast<int>(kMinuteFrames); first += 20) {
    std::vector<int> ids;
    for (int id = first; id < first + 20; ++id) ids.push_back(id);
    SendPackets(ids);
  }
  ASSERT_TRUE(RecordedFrames(headset, 60u * 44100));
  Settle();
  EXPECT_EQ(sound.Recorded(headset).size(), 60u * 44100);
  EXPECT_EQ(sound.Recorded(speaker).size(), 60u * 48000);
}

TEST_F(RxFilterTest, SpeakerAtAnotherRateGetsConvertedAudio) {
  Begin({.speaker = true, .speakerFormat = {2, 32000}, .jitterMs = 20});
  engine->SetSpeakerState(1);
  SendPackets({1, 2});
  ASSERT_TRUE(RecordedFrames(speaker, 4 * kFrameSamples, 2));
  EXPECT_TRUE(log.Contains("CAudioRxFilter::Thread: IsFormatSupported closest"));
  EXPECT_TRUE(log.Contains("CAudioConversion: 2nd rate: 32000, 1st rate: 16000"));
  // Twice the rate: every sample twice, on both channels.
  std::vector<float> doubled;
  for (float v : Expected({1, 2})) doubled.insert(doubled.end(), {v, v});
  const auto frames = sound.Recorded(speaker);
  EXPECT_EQ(Channel(frames, 2, 0), doubled);
  EXPECT_EQ(Channel(frames, 2, 1), doubled);
}

TEST_F(RxFilterTest, OutputLevelReachesTheStreamVolumes) {
  Begin({.headset = {2, 16000}, .jitterMs = 20});
  engine->SetAudioOutputVolume(-1250);  // scalar 0.75 on -65.25..0 dB: table entry 0.4
  SendPackets({1});
  ASSERT_TRUE(Eventually([&] {
    return sound.StreamChannelVolumes(headset) == std::vector<float>{0.4f, 0.4f};
  }));
  engine->SetAudioOutputVolume(-6000);  // clamped to -5000: silence
  EXPECT_EQ(engine->OutputLevel(), -5000);
  ASSERT_TRUE(Eventually([&] {
    return sound.StreamChannelVolumes(headset) == std::vector<float>{0.0f, 0.0f};
  }));
}

// A device buffer far smaller than a burst: the rest waits in the ring and
// plays as the device frees room; nothing is thrown away.
TEST_F(RxFilterTest, SmallPrimaryBufferLosesNothing) {
  Begin({.headsetFrames = 400, .jitterMs = 20, .fillMs = 20});
  SendPackets({1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(RecordedFrames(headset, 320));
  while (sound.Recorded(headset).size() < 6u * kFrameSamples) {
    const size_t before = sound.Recorded(headset).size();
    sound.AdvancePlayback(headset, 160);
    ASSERT_TRUE(Eventually([&] { return sound.Recorded(headset).size() > before; }));
  }
  EXPECT_EQ(sound.Recorded(headset), Expected({1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(log.Contains("Insufficent primary buffer"));
}

TEST_F(RxFilterTest, DeviceRemovedWhilePlayingEndsTheWorkerCleanly) {
  Begin({.jitterMs = 20});
  SendPackets({1, 2});
  ASSERT_TRUE(RecordedFrames(headset, 2 * kFrameSamples));
  sound.RemoveDevice(headset);
  ASSERT_TRUE(Eventually([&] { return engine->HasEnded(); }));
  EXPECT_TRUE(log.Contains("CAudioRxFilter::Thread: Primary GetCurrentPadding: hr: 0x88890004"));
  EXPECT_EQ(sound.OpenStreamCount(), 0);
}

TEST_F(RxFilterTest, DeviceFailuresWhilePlayingEndTheWorker) {
  struct Case {
    MemorySoundOp op;
    const char* line;
  };
  for (const Case& c : {Case{MemorySoundOp::kGetBuffer, "Primary GetBuffer: hr: 0x80004005"},
                        Case{MemorySoundOp::kReleaseBuffer, "Primary: ReleaseBuffer: hr"},
                        Case{MemorySoundOp::kStart, "Primary Start: hr: 0x80004005"}}) {
    SCOPED_TRACE(c.line);
    if (engine) {
      engine.reset();
      sound.RemoveDevice(headset);
      receiver.Close();
      sender.Close();
    }
    Begin({.jitterMs = 20});
    sound.SetFailure(c.op, kSoundErrorFail);
    Send(PcmDatagram({1}));
    ASSERT_TRUE(Eventually([&] { return engine->HasEnded(); }));
    EXPECT_TRUE(log.Contains(c.line));
    sound.SetFailure(c.op, 0);
  }
}

TEST_F(RxFilterTest, DatagramsBeforeRunAreDecodedAndCountedButNotPlayed) {
  Begin({.jitterMs = 20, .run = false});
  SendPackets({1, 2});
  Settle();
  uint32_t payload = 0, decoded = 0, playout = 0;
  engine->GetStatistics(&payload, &decoded, &playout);
  EXPECT_EQ(payload, 2u * 2 * kFrameSamples);
  EXPECT_EQ(playout, 2u * 2 * kFrameSamples);
  EXPECT_TRUE(sound.Recorded(headset).empty());
  EXPECT_TRUE(log.Contains("Receive : Input disabled ...  Discarding data."));

  engine->Run();
  Settle();
  SendPackets({3, 4});
  ASSERT_TRUE(RecordedFrames(headset, 2 * kFrameSamples));
  Settle();
  EXPECT_EQ(sound.Recorded(headset), Expected({3, 4}));
}

TEST_F(RxFilterTest, WithoutDevicesTheRingStillDrains) {
  Begin({.jitterMs = 20, .outputName = "No Such Device"});
  // Far more than the ring holds: it keeps draining, so it never fills.
  // (Sent 20 at a time, so a slow worker never loses any to a full socket.)
  for (int first = 1; first <= 120; first += 20) {
    std::vector<int> ids;
    for (int id = first; id < first + 20; ++id) ids.push_back(id);
    SendPackets(ids);
  }
  EXPECT_EQ(Received(), 120u);
  EXPECT_FALSE(engine->HasEnded());
  EXPECT_FALSE(log.Contains("Ring Buffer full"));
  EXPECT_EQ(sound.OpenStreamCount(), 0);
}

TEST_F(RxFilterTest, DeviceRateTooLowForMillisecondsIsRefusedNotDividedBy) {
  Begin({.headset = {1, 400}, .jitterMs = 20});
  SendPackets({1, 2, 3});
  EXPECT_TRUE(log.Contains("is too low to time the jitter buffer"));
  EXPECT_FALSE(engine->HasEnded());
}

TEST_F(RxFilterTest, SettersRaceFreeWithTheWorkerAndStopEndsIt) {
  Begin({.speaker = true, .jitterMs = 20});
  std::thread ui([&] {
    for (int i = 0; i < 200; ++i) {
      engine->SetSpeakerState(static_cast<uint8_t>(i & 1));
      engine->SetAudioOutputVolume(-(i % 50) * 100);
      engine->SetSpeakerDimState(static_cast<uint8_t>(i));
      uint16_t jitter = 0, size = 0;
      engine->GetJitterStatistics(&jitter, &size);
      if (i % 20 == 0) engine->Stop();
      if (i % 20 == 10) engine->Run();
    }
  });
  std::vector<int> ids;
  for (int id = 1; id <= 30; ++id) ids.push_back(id);
  SendPackets(ids);
  ui.join();
  engine.reset();  // joins the worker promptly
  SUCCEED();
}

// Channels 1 and 2 follow the channel format; channels 3 and up stay as the
// device buffer had them.
TEST(ChannelMapTest, SpreadsMonoOverTheOutputChannels) {
  constexpr float kUntouched = 9.0f;
  const int16_t samples[] = {16384, -32768};
  const float v0 = 0.5f, v1 = -1.0f;
  struct Case {
    int format;
    int channels;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {0, 1, {v0, v1}},
      {2, 1, {v0, v1}},
      {0, 2, {v0, v0, v1, v1}},
      {1, 2, {v0, 0, v1, 0}},
      {2, 2, {0, v0, 0, v1}},
      {3, 2, {v0, v0, v1, v1}},
      {7, 2, {v0, v0, v1, v1}},
      {0, 4, {v0, v0, kUntouched, kUntouched, v1, v1, kUntouched, kUntouched}},
      {2, 4, {0, v0, kUntouched, kUntouched, 0, v1, kUntouched, kUntouched}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << ", channels " << c.channels);
    std::vector<float> out(2 * c.channels, kUntouched);
    WriteMonoToFloatFrames(samples, 2, c.format, c.channels, out.data());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(RenderFillLimitTest, KeepsTheFillBeyondTheDevicesOwnLatency) {
  RenderFillLimit limit;
  limit.Reset(1000, 200);
  EXPECT_EQ(limit.Room(0, false), 200u);  // paused: fill up to the target
  EXPECT_EQ(limit.Room(150, false), 50u);
  EXPECT_EQ(limit.Room(300, true), 200u);  // playing: its latency is at most 300
  EXPECT_EQ(limit.Room(450, true), 50u);
  EXPECT_EQ(limit.Room(120, true), 200u);  // lowest seen: 120, target 320
  EXPECT_EQ(limit.Room(400, true), 0u);
  limit.Reset(250, 200);
  EXPECT_EQ(limit.Room(100, true), 150u);  // never beyond the buffer
}

}  // namespace
}  // namespace cp
