// The transmit engine against the in-memory sound system and a real loop-back
// UDP socket pair: what goes out on the wire for talk, silence suppression,
// talk release, idle keep-alives, channel selection, sample limits, datagram
// size limits and device failures.
#include "audio/audio_tx_filter.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "audio/audio_datagram_parser.h"
#include "audio/audio_packet.h"
#include "audio/audio_packet_crc.h"
#include "audio/capture_samples.h"
#include "audio/memory_sound_system.h"
#include "codecs/codec_table.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using Bytes = std::vector<uint8_t>;

// Device, encoder and sample rate all take this one value in the default setup, so samples reach
// the wire at the rate they were captured and can be compared one by one.
constexpr int kRate = 16000;
// At two bytes a sample this is 640 bytes, the unit behind the byte counts that the statistics
// checks expect.
constexpr int kFrameSamples = 320;  // 20 ms of PCM at 16 kHz
constexpr uint16_t kClientId = 0x1234;
constexpr const char* kMicName = "Headset Microphone";

// Waits (real time, bounded) until `condition` holds.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  // Uses real time rather than the test's manual clock, because the engine's worker runs on a
  // thread of its own.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

// The defaults mean uninterrupted talk: no silence suppression, two frames per datagram, the first
// channel, no encryption. Tests change only the fields they are about.
struct Options {
  uint16_t silenceMs = 0;
  uint16_t vadMs = 0;
  uint16_t framesPerPacket = 2;
  int channelFormat = 0;
  uint8_t encryption = 0;
};

// One received datagram's packets.
struct Packet {
  uint16_t id = 0;
  // The payload read as little-endian 16-bit values. With encryption on, these are scrambled
  // numbers, not audio.
  std::vector<int16_t> samples;
};

// Joins an in-memory microphone to a real UDP receiver, with the engine in between. Each test
// holds its engine as a local, so the engine is destroyed before the sound system, clock and
// sockets it was given.
class TxFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The receiver opens first on port 0, which lets the system choose a free port; the sender
    // then needs that number as its destination. A failure in either step keeps the test body from
    // running.
    ASSERT_EQ(receiver_.OpenUdp("127.0.0.1", 0, nullptr, 0), 0);
    ASSERT_EQ(sender_.OpenUdp("127.0.0.1", 0, "127.0.0.1", receiver_.LocalPort()), 0);
  }

  std::string AddMic(int channels = 1, const char* name = kMicName) {
    MemorySoundSystem::DeviceSetup setup;
    setup.flow = SoundFlow::kCapture;
    setup.name = name;
    setup.format = SoundFormat{channels, kRate};
    setup.endpointVolume = 1.0f;
    // The returned ID, not the display name, is what later calls on the sound system take. The
    // engine is configured with the name instead.
    return sound_.AddDevice(setup);
  }

  static AudioTxConfig Config(const Options& o = {}, const char* deviceName = kMicName) {
    AudioTxConfig c;
    c.inputDeviceName = deviceName;
    c.clientId = kClientId;
    c.codecType = kCodecPcm20;
    c.encodedRate = kRate;
    c.sampleRate = kRate;
    c.channelFormat = o.channelFormat;
    c.silenceSuppressionMs = o.silenceMs;
    c.voiceActivityDetectionMs = o.vadMs;
    c.framesPerPacket = o.framesPerPacket;
    c.encryption = o.encryption;
    return c;
  }

  // Builds the engine and waits until its capture stream runs.
  std::unique_ptr<CAudioTxFilter> StartEngine(const Options& o, const std::string& mic,
                                              const char* deviceName = kMicName) {
    auto e = std::make_unique<CAudioTxFilter>(sound_, clock_, &sender_, Config(o, deviceName));
    // An empty ID means the caller expects no stream to start, as in the failure tests. EXPECT is
    // used because ASSERT cannot appear in a function that returns a value.
    if (!mic.empty()) {
      EXPECT_TRUE(WaitFor([&] { return sound_.IsStreamStarted(mic); }));
    }
    return e;
  }

  std::optional<Bytes> Receive(int timeoutMs = 3000) {
    pollfd fd{receiver_.Handle(), POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than the biggest datagram allowed, so an oversized one arrives whole and fails the
    // size check in Packets instead of being cut to fit.
    Bytes buffer(4096);
    const int n = receiver_.Receive(buffer.data(), static_cast<int>(buffer.size()));
    // A timeout, a poll error and a failed read all come back as no datagram.
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

  // Nothing arrives within a short real-time window.
  bool Quiet(int ms = 150) { return !Receive(ms).has_value(); }

  // Checks header and CRC of an audio datagram and returns its packets.
  static std::vector<Packet> Packets(const Bytes& d) {
    std::vector<Packet> out;
    EXPECT_GT(d.size(), kAudioDatagramHeaderBytes);
    // EXPECT does not stop the function, so this return keeps the header reads below inside the
    // buffer.
    if (d.size() <= kAudioDatagramHeaderBytes) return out;
    EXPECT_LE(d.size(), kAudioDatagramMaxBytes);
    EXPECT_EQ(ReadLe16(d.data()), kClientId);
    // The checksum covers the whole datagram with its own field, bytes 2 and 3, taken as zero. It
    // is therefore recomputed over a copy with those bytes cleared.
    Bytes zeroed = d;
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(ReadLe16(d.data() + 2), AudioPacketCrc(0, zeroed.data(), zeroed.size()));
    AudioPacketWalker walker(d);
    AudioPacketView view;
    while (walker.Next(view)) {
      Packet p;
      p.id = view.packetId;
      auto payload = view.Payload();
      // The bound i + 1 keeps the two-byte read inside the payload; an odd last byte would be
      // dropped.
      for (size_t i = 0; i + 1 < payload.size(); i += 2)
        p.samples.push_back(static_cast<int16_t>(ReadLe16(payload.data() + i)));
      out.push_back(std::move(p));
    }
    // Checked once the walk is over, so packets read before a malformed part are still returned to
    // the caller.
    EXPECT_FALSE(walker.Malformed());
    return out;
  }

  static bool IsStopMessage(const std::optional<Bytes>& d) {
    // A stop message is the bare two-byte client ID, with no checksum and no packets.
    return d && d->size() == 2 && ReadLe16(d->data()) == kClientId;
  }
  static bool IsKeepAlive(const std::optional<Bytes>& d) {
    // A keep-alive is a single zero byte, so its length alone sets it apart from a stop message.
    return d && d->size() == 1 && (*d)[0] == 0;
  }

  // Receives audio datagrams until `packets` packets have arrived; fails on
  // anything else.
  std::vector<Packet> ReceivePackets(size_t packets, std::vector<size_t>* perDatagram = nullptr) {
    std::vector<Packet> all;
    // Counts packets, not datagrams. If the last datagram carries more than was still needed, the
    // result is longer than asked for.
    while (all.size() < packets) {
      auto d = Receive();
      if (!d) {
        // Records the failure without ending the test, so the caller gets a short list. Tests that
        // index into the result assert its size first.
        ADD_FAILURE() << "only " << all.size() << " of " << packets << " packets arrived";
        break;
      }
      // Stop messages and keep-alives are at most two bytes long, so length is enough to tell them
      // from audio.
      if (d->size() <= 2) {
        ADD_FAILURE() << "control datagram of " << d->size() << " bytes amid audio";
        continue;
      }
      auto p = Packets(*d);
      if (perDatagram) perDatagram->push_back(p.size());
      all.insert(all.end(), p.begin(), p.end());
    }
    return all;
  }

  static void ExpectConsecutiveIds(const std::vector<Packet>& packets, uint16_t first) {
    // The cast makes the expected ID wrap as the 16-bit field does: 65535 is followed by 0.
    for (size_t i = 0; i < packets.size(); ++i)
      EXPECT_EQ(packets[i].id, static_cast<uint16_t>(first + i)) << "packet " << i;
  }

  void PushFrames(const std::string& mic, const std::vector<float>& samples, size_t packetFrames) {
    // The last packet may be short: 700 samples in pieces of 320 go out as 320, 320 and 60. Sizes
    // count mono samples, so this helper suits one-channel microphones.
    for (size_t at = 0; at < samples.size(); at += packetFrames) {
      const size_t n = std::min(packetFrames, samples.size() - at);
      sound_.PushCapturePacket(mic,
                               std::vector<float>(samples.begin() + at, samples.begin() + at + n));
    }
  }

  uint32_t Captured(const CAudioTxFilter& e) {
    uint32_t captured = 0;
    // The count is in bytes of 16-bit audio, so one 320-sample frame adds 640.
    e.GetStatistics(&captured, nullptr, nullptr);
    return captured;
  }

  test::LogCapture log_;
  MemorySoundSystem sound_;
  // Moves only when a test calls Advance. The hang-over and the keep-alive interval therefore
  // cannot run out while a test waits in real time.
  ManualClock clock_{1000};
  CIpSocket receiver_;
  CIpSocket sender_;
};

// Mono ramp whose 16-bit value is recognisable: sample i -> i % 1000 + 1.
std::vector<float> Ramp(size_t frames) {
  std::vector<float> v(frames);
  // Dividing by 32768, a power of two, is exact in float, so conversion gives back the same
  // integer. Values run from 1 to 1000 and then start at 1 again; none is zero, so a gap filled
  // with silence would show.
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(i % 1000 + 1) / 32768.0f;
  return v;
}

// A voiced sound the voice detector takes for speech: a 150 Hz buzz with its
// harmonics.
std::vector<float> Speech(size_t frames) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double s = 0;
    // Twelve harmonics reach 1800 Hz, well below half the sample rate. Their weights 1/k add up to
    // about 3.1, so after the factor 0.2 the signal stays under 0.63 and cannot clip.
    for (int k = 1; k <= 12; ++k) s += std::sin(2 * M_PI * 150.0 * k * t) / k;
    v[i] = static_cast<float>(0.2 * s);
  }
  return v;
}

TEST(CaptureSamples, ScalesTruncatesAndHoldsFullScale) {
  // The 1.9 cases show that conversion cuts toward zero: 1.9 gives 1 and -1.9 gives -1. Positive
  // full scale would be 32768, which does not fit in 16 bits, so it is held at 32767, while -32768
  // fits exactly. NaN becomes 0.
  const struct {
    float in;
    int16_t out;
  } cases[] = {
      {0.0f, 0},         {0.5f, 16384},       {-0.5f, -16384},   {1.0f / 32768, 1},
      {1.9f / 32768, 1}, {-1.9f / 32768, -1}, {1.0f, 32767},     {1.5f, 32767},
      {-1.0f, -32768},   {-7.0f, -32768},     {INFINITY, 32767}, {-INFINITY, -32768},
      {NAN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptureSampleToPcm16(c.in), c.out) << c.in;
}

TEST(CaptureSamples, PicksTheSecondChannelOnlyForFormatTwoOnMultiChannelDevices) {
  const float frames[] = {0.25f, 0.5f, -0.25f, -0.5f};  // two frames of two channels
  int16_t out[2];
  ConvertCaptureFrames(frames, 2, 2, kCaptureSecondChannel, out);
  // The second value of each pair is taken: 0.5 x 32768 is 16384.
  EXPECT_EQ(out[0], 16384);
  EXPECT_EQ(out[1], -16384);
  ConvertCaptureFrames(frames, 2, 2, 0, out);
  EXPECT_EQ(out[0], 8192);
  EXPECT_EQ(out[1], -8192);
  // One channel: format 2 still takes the only channel.
  ConvertCaptureFrames(frames, 2, 1, kCaptureSecondChannel, out);
  // With one channel the same array is read as consecutive mono frames, so 0.25 and 0.5 become the
  // two outputs.
  EXPECT_EQ(out[0], 8192);
  EXPECT_EQ(out[1], 16384);
  ConvertCaptureFrames(nullptr, 2, 2, 0, out);  // a silent packet
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

TEST_F(TxFilter, ContinuousTalkSendsEveryFrameInChecksummedNumberedDatagrams) {
  const std::string mic = AddMic();
  auto engine = StartEngine(Options{}, mic);
  const std::vector<float> audio = Ramp(10 * kFrameSamples);
  // Packets of half a frame make the engine join two captures for each encoded frame.
  PushFrames(mic, audio, 160);

  std::vector<size_t> perDatagram;
  const auto packets = ReceivePackets(10, &perDatagram);
  // Ten frames at two per datagram make exactly five full datagrams.
  EXPECT_EQ(perDatagram, std::vector<size_t>(5, 2));
  ExpectConsecutiveIds(packets, 1);
  std::vector<int16_t> received;
  for (const auto& p : packets) {
    EXPECT_EQ(p.samples.size(), static_cast<size_t>(kFrameSamples));
    received.insert(received.end(), p.samples.begin(), p.samples.end());
  }
  ASSERT_EQ(received.size(), audio.size());
  for (size_t i = 0; i < received.size(); ++i)
    ASSERT_EQ(received[i], static_cast<int16_t>(i % 1000 + 1)) << i;
  // Also shows that no eleventh packet was made up.
  EXPECT_TRUE(Quiet()) << "no stop message while talk is on";

  uint32_t captured = 0, resampled = 0, encoded = 0;
  engine->GetStatistics(&captured, &resampled, &encoded);
  // Ten frames of 320 samples at two bytes are 6400 bytes. All three counters agree because the
  // rates match and PCM encoding does not change the size.
  EXPECT_EQ(captured, 10u * kFrameSamples * 2);
  EXPECT_EQ(encoded, 10u * kFrameSamples * 2);
  EXPECT_EQ(resampled, 10u * kFrameSamples * 2);

  // Talk is still on here, so destroying the engine has to tell the far end that it is over.
  engine.reset();
  EXPECT_TRUE(IsStopMessage(Receive())) << "final stop message";
  EXPECT_TRUE(log_.Contains("Average encode time: "));
}

TEST_F(TxFilter, EncryptedPayloadsDifferFromTheSamplesButKeepTheirLength) {
  const std::string mic = AddMic();
  Options o;
  o.encryption = 1;
  auto engine = StartEngine(o, mic);
  PushFrames(mic, Ramp(2 * kFrameSamples), 320);
  const auto packets = ReceivePackets(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].samples.size(), static_cast<size_t>(kFrameSamples));
  // The ramp's first sample is 1, so reading 1 here would mean that the payload went out in the
  // clear.
  EXPECT_NE(packets[0].samples[0], 1);
}

TEST_F(TxFilter, ChannelFormatTwoTakesTheSecondOfFourChannelsOtherFormatsTheFirst) {
  const struct {
    int format;
    int16_t expected;
  } cases[] = {{0, 1000}, {1, 1000}, {2, 2000}, {3, 1000}};
  // One device serves all four cases; only the engine is built anew for each format.
  const std::string mic = AddMic(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Options o;
    o.channelFormat = c.format;
    auto engine = StartEngine(o, mic);
    std::vector<float> frames;
    // Frames are interleaved, and channel n holds n x 1000 throughout, so the received value names
    // the channel it came from.
    for (int i = 0; i < 2 * kFrameSamples; ++i)
      for (int ch = 1; ch <= 4; ++ch) frames.push_back(static_cast<float>(ch * 1000) / 32768.0f);
    sound_.PushCapturePacket(mic, frames);
    const auto packets = ReceivePackets(2);
    for (const auto& p : packets)
      for (int16_t s : p.samples) ASSERT_EQ(s, c.expected);
    engine.reset();
    // Taking the stop message here also clears the socket; left behind, it would turn up amid the
    // next case's audio.
    EXPECT_TRUE(IsStopMessage(Receive()));
  }
}

TEST_F(TxFilter, FullScaleSamplesAreHeldAndLongPacketsAreFramedWithoutLoss) {
  const std::string mic = AddMic();
  Options o;
  o.framesPerPacket = 1;
  auto engine = StartEngine(o, mic);
  // One capture packet of 15 frames (4800 samples, more than one conversion
  // piece) whose samples sit at and beyond full scale.
  const float levels[] = {1.0f, 1.5f, -1.0f, -3.0f, 0.5f};
  const int16_t expected[] = {32767, 32767, -32768, -32768, 16384};
  std::vector<float> audio(15 * kFrameSamples);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = levels[i % 5];
  sound_.PushCapturePacket(mic, audio);

  const auto packets = ReceivePackets(15);
  ExpectConsecutiveIds(packets, 1);
  // Runs on across packets, so the five-value pattern is checked over frame borders as well, and
  // its final value proves that no sample was lost.
  size_t i = 0;
  for (const auto& p : packets)
    for (int16_t s : p.samples) ASSERT_EQ(s, expected[i++ % 5]) << i;
  EXPECT_EQ(i, audio.size());
}

TEST_F(TxFilter, FramesThatOverflowOneDatagramGoInTheNext) {
  const std::string mic = AddMic();
  Options o;
  o.framesPerPacket = 4;  // 4 x (640 + 4) + 8 bytes would exceed 1948
  auto engine = StartEngine(o, mic);
  PushFrames(mic, Ramp(8 * kFrameSamples), 320);
  std::vector<size_t> perDatagram;
  const auto packets = ReceivePackets(8, &perDatagram);
  ExpectConsecutiveIds(packets, 1);
  // Three frames take 3 x 644 + 8 = 1940 bytes and fit; a fourth would make 2584. It travels
  // alone, and the next group of four starts a fresh datagram instead of filling up that one.
  EXPECT_EQ(perDatagram, (std::vector<size_t>{3, 1, 3, 1}));
}

TEST_F(TxFilter, SilenceSuppressionOpensOnSpeechAndClosesAfterTheHangOver) {
  const std::string mic = AddMic();
  Options o;
  o.silenceMs = 500;
  auto engine = StartEngine(o, mic);
  const std::vector<float> silence(20 * kFrameSamples, 0.0f);

  // Silence before any speech: encoded, never sent.
  PushFrames(mic, silence, kFrameSamples);
  // Waits until the engine has taken in all the silence; otherwise the quiet check could pass
  // merely because nothing had been processed yet.
  ASSERT_TRUE(WaitFor([&] { return Captured(*engine) == silence.size() * 2; }));
  EXPECT_TRUE(Quiet());

  // Speech opens the burst; it and the silence that follows are sent while
  // the clock stands (the 500 ms hang-over has not passed).
  PushFrames(mic, Speech(10 * kFrameSamples), kFrameSamples);
  PushFrames(mic, silence, kFrameSamples);
  // Ten speech frames and the twenty silent ones after them. Their IDs start at 1, so the twenty
  // suppressed frames used up no numbers.
  const auto first = ReceivePackets(30);
  ExpectConsecutiveIds(first, 1);
  EXPECT_TRUE(Quiet());

  // 500 ms later the next silent frame closes the burst with one stop message.
  clock_.Advance(500);
  PushFrames(mic, std::vector<float>(2 * kFrameSamples, 0.0f), kFrameSamples);
  // Two silent frames were pushed but one message arrives, and the silence that follows must not
  // bring another.
  EXPECT_TRUE(IsStopMessage(Receive()));
  PushFrames(mic, silence, kFrameSamples);
  // 72 frames of 640 bytes, 46080 in all: capture goes on while nothing is sent.
  ASSERT_TRUE(WaitFor([&] { return Captured(*engine) == (20 + 10 + 20 + 2 + 20) * 640u; }));
  EXPECT_TRUE(Quiet());

  // Speech again: the IDs go on without a gap.
  PushFrames(mic, Speech(4 * kFrameSamples), kFrameSamples);
  const auto second = ReceivePackets(4);
  ExpectConsecutiveIds(second, 31);
}

TEST_F(TxFilter, ReleasingTalkSendsOneStopMessageAndNothingUntilTalkReturns) {
  const std::string mic = AddMic();
  auto engine = StartEngine(Options{}, mic);
  PushFrames(mic, Ramp(4 * kFrameSamples), 320);
  ExpectConsecutiveIds(ReceivePackets(4), 1);

  engine->DisableTransmit();
  engine->DisableTransmit();  // already off: no second stop message
  EXPECT_TRUE(IsStopMessage(Receive()));
  // Between talks the microphone is paused: nothing is captured or sent.
  ASSERT_TRUE(WaitFor([&] { return !sound_.IsStreamStarted(mic); }));
  PushFrames(mic, Ramp(6 * kFrameSamples), 320);
  EXPECT_TRUE(Quiet());
  // Still only the first four frames, 2560 bytes; the six pushed during the pause were not
  // counted.
  EXPECT_EQ(Captured(*engine), 4u * 640);

  engine->EnableTransmit();
  ASSERT_TRUE(WaitFor([&] { return sound_.IsStreamStarted(mic); }));
  PushFrames(mic, Ramp(2 * kFrameSamples), 320);
  // Numbering carries on over the pause: 1 to 4 before it, 5 and 6 after.
  ExpectConsecutiveIds(ReceivePackets(2), 5);
}

TEST_F(TxFilter, ANewTalkSendsOnlyAudioCapturedAfterIt) {
  const std::string mic = AddMic();
  Options o;
  o.framesPerPacket = 1;
  auto engine = StartEngine(o, mic);
  // One and a half frames: one is sent, half a frame stays behind.
  PushFrames(mic, std::vector<float>(kFrameSamples * 3 / 2, 100 / 32768.0f), 480);
  // The 480 samples give one frame of 320 and leave 160 waiting for the rest of theirs.
  ASSERT_EQ(ReceivePackets(1).size(), 1u);
  engine->DisableTransmit();
  EXPECT_TRUE(IsStopMessage(Receive()));
  // Without this wait the later check for a started stream could be met by the old one, before the
  // pause had taken effect.
  ASSERT_TRUE(WaitFor([&] { return !sound_.IsStreamStarted(mic); }));

  engine->EnableTransmit();
  ASSERT_TRUE(WaitFor([&] { return sound_.IsStreamStarted(mic); }));
  PushFrames(mic, std::vector<float>(kFrameSamples, 200 / 32768.0f), 320);
  const std::vector<Packet> talk = ReceivePackets(1);
  ASSERT_EQ(talk.size(), 1u);
  // Had the left-over half stayed in the buffer, this frame would begin with 160 samples of 100
  // before the 200s.
  EXPECT_EQ(talk[0].samples, std::vector<int16_t>(kFrameSamples, 200));
}

TEST_F(TxFilter, FiveMillisecondFramesKeepTheExactRateOfA44100HzMicrophone) {
  // 5 ms is 220.5 samples at 44100 Hz: a minute of microphone is exactly
  // 12000 frames, neither more nor fewer.
  MemorySoundSystem::DeviceSetup setup;
  setup.flow = SoundFlow::kCapture;
  setup.name = kMicName;
  setup.format = SoundFormat{1, 44100};
  const std::string mic = sound_.AddDevice(setup);
  AudioTxConfig config = Config(Options{.framesPerPacket = 1});
  config.codecType = kCodecPcm5;
  config.encodedRate = config.sampleRate = 48000;
  auto engine = std::make_unique<CAudioTxFilter>(sound_, clock_, &sender_, config);
  ASSERT_TRUE(WaitFor([&] { return sound_.IsStreamStarted(mic); }));

  // 441 samples at 44100 Hz are 10 ms, two frames' worth. The 6000 pushes give 2646000 samples;
  // frames rounded to 220 samples would come to 12027, and frames of 221 to only 11972.
  const std::vector<float> tenMs(441, 0.1f);
  size_t packets = 0;
  bool stalled = false;
  for (int pushed = 1; pushed <= 6000 && !stalled; ++pushed) {
    sound_.PushCapturePacket(mic, tenMs);
    // Reading after every tenth push keeps datagrams from piling up in the receiving socket, where
    // UDP would drop them without notice.
    if (pushed % 10 != 0) continue;
    // Take what is due so far (one frame may still wait in the ring).
    const size_t due = static_cast<size_t>(pushed) * 2 - 1;
    while (packets < due) {
      const auto d = Receive(2000);
      if (!d) {
        // Ends both this loop and the outer one, so a failure costs one timeout rather than one
        // per round.
        stalled = true;
        break;
      }
      ASSERT_GT(d->size(), 2u);
      packets += Packets(*d).size();
    }
  }
  // Collects the frames that were allowed to lag. It stops at 12000, and the quiet check
  // afterwards catches any surplus.
  while (!stalled && packets < 12000) {
    const auto d = Receive(2000);
    if (!d) break;
    packets += Packets(*d).size();
  }
  EXPECT_EQ(packets, 12000u);
  EXPECT_TRUE(Quiet());
}

TEST_F(TxFilter, AnIdleEngineSendsOneKeepAlivePerSecond) {
  const std::string mic = AddMic();
  auto engine = StartEngine(Options{}, mic);
  engine->DisableTransmit();
  EXPECT_TRUE(IsStopMessage(Receive()));

  for (int second = 0; second < 3; ++second) {
    // Stopping 1 ms short shows that the keep-alive is not early; the next millisecond completes
    // the second and must release it.
    clock_.Advance(999);
    EXPECT_TRUE(Quiet()) << second;
    clock_.Advance(1);
    EXPECT_TRUE(IsKeepAlive(Receive())) << second;
  }
  EXPECT_TRUE(Quiet());
}

TEST_F(TxFilter, StopLetsTheBufferedFramesOutThenOnlyKeepAlivesFollow) {
  const std::string mic = AddMic();
  Options o;
  o.framesPerPacket = 1;
  auto engine = StartEngine(o, mic);
  // A single capture packet holding two whole frames, each sent in its own datagram.
  PushFrames(mic, Ramp(2 * kFrameSamples), 640);
  ExpectConsecutiveIds(ReceivePackets(2), 1);

  engine->Stop();
  EXPECT_TRUE(IsStopMessage(Receive()));
  PushFrames(mic, Ramp(3 * kFrameSamples), 320);
  EXPECT_TRUE(Quiet(300));
  // Keep-alives need the clock to move, so the quiet stretch before this line says nothing about
  // whether they still run.
  clock_.Advance(1000);
  EXPECT_TRUE(IsKeepAlive(Receive()));
  EXPECT_FALSE(log_.Contains("this should never have happened"));
}

TEST_F(TxFilter, WithoutItsMicrophoneTheEngineStillSendsKeepAlives) {
  AddMic(1, "USB Microphone");
  // No stream will start, so the empty ID skips that wait. The configured name differs from the
  // device's only in case, which is enough for it not to be found.
  auto engine = StartEngine(Options{}, "", "usb microphone");
  ASSERT_TRUE(WaitFor([&] { return engine->HasEnded(); }));
  EXPECT_TRUE(log_.Contains("CAudioTxFilter::Thread: GetDeviceName: Name: 'USB Microphone'"));
  EXPECT_TRUE(log_.Contains("CAudioTxFilter::Thread: Device Not Found: Name: 'usb microphone'"));
  // A listen-only panel keeps its NAT binding (and so its return audio).
  for (int second = 0; second < 2; ++second) {
    clock_.Advance(999);
    EXPECT_TRUE(Quiet()) << second;
    clock_.Advance(1);
    EXPECT_TRUE(IsKeepAlive(Receive())) << second;
  }
  // No talk ever began, so unlike in the normal case destruction sends no stop message.
  engine.reset();
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(sound_.OpenStreamCount(), 0);
}

TEST_F(TxFilter, StartUpFailuresAreLoggedAndEndTheWorker) {
  const struct {
    MemorySoundOp op;
    const char* text;
  } cases[] = {
      {MemorySoundOp::kConnect, "CAudioTxFilter::Thread: CoCreateInstance: hr: 0x88890010"},
      {MemorySoundOp::kEnumerate,
       "CAudioTxFilter::Thread: EnumAudioEndpoints: Unable to retrieve Capture device "
       "collection: 0x88890010"},
      {MemorySoundOp::kGetMixFormat, "CAudioTxFilter::Thread: GetMixFormat: hr: 0x88890010"},
      {MemorySoundOp::kOpen, "CAudioTxFilter::Thread: Activate: hr: 0x88890010"},
      {MemorySoundOp::kStart, "CAudioTxFilter::Thread: Start: hr: 0x88890010"},
  };
  const std::string mic = AddMic();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set before the engine exists, because the worker meets these operations as soon as it
    // starts.
    sound_.SetFailure(c.op, kSoundErrorServiceNotRunning);
    auto engine = StartEngine(Options{}, "");
    ASSERT_TRUE(WaitFor([&] { return engine->HasEnded(); }));
    // The log keeps growing over the cases, but each text is different, so a match belongs to its
    // own case.
    EXPECT_TRUE(log_.Contains(c.text));
    engine.reset();
    EXPECT_TRUE(Quiet(50));
    EXPECT_EQ(sound_.OpenStreamCount(), 0);
    // Cleared so that the next case fails only at its own step.
    sound_.SetFailure(c.op, 0);
  }
}

TEST_F(TxFilter, ARemovedDeviceEndsTheWorkerWithoutAFinalStopMessage) {
  const std::string mic = AddMic();
  auto engine = StartEngine(Options{}, mic);
  PushFrames(mic, Ramp(2 * kFrameSamples), 320);
  // Empties the socket, so the next datagram read is the keep-alive and not left-over audio.
  ReceivePackets(2);

  sound_.RemoveDevice(mic);
  ASSERT_TRUE(WaitFor([&] { return engine->HasEnded(); }));
  EXPECT_TRUE(log_.Contains("CAudioTxFilter::Thread: GetNextPacketSize: hr: 0x88890004"));
  clock_.Advance(2000);
  // The clock jumps two whole seconds at once, yet one keep-alive follows, not one for each second
  // missed.
  EXPECT_TRUE(IsKeepAlive(Receive()));  // keep-alives go on without capture
  EXPECT_TRUE(Quiet());
  engine.reset();
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(sound_.OpenStreamCount(), 0);
}

TEST_F(TxFilter, CaptureBufferFailuresEndTheWorker) {
  const struct {
    MemorySoundOp op;
    const char* text;
  } cases[] = {
      {MemorySoundOp::kGetBuffer, "CAudioTxFilter::Thread: GetBuffer: hr: 0x80004005"},
      {MemorySoundOp::kReleaseBuffer, "CAudioTxFilter::Thread: ReleaseBuffer: hr: 0x80004005"},
  };
  const std::string mic = AddMic();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto engine = StartEngine(Options{}, mic);
    // Set only after the stream runs, so start-up succeeds and the fault strikes at the next
    // captured packet.
    sound_.SetFailure(c.op, kSoundErrorFail);
    sound_.PushCapturePacket(mic, Ramp(kFrameSamples));
    ASSERT_TRUE(WaitFor([&] { return engine->HasEnded(); }));
    EXPECT_TRUE(log_.Contains(c.text));
    sound_.SetFailure(c.op, 0);
    engine.reset();
    EXPECT_TRUE(Quiet(50));
  }
}

TEST_F(TxFilter, InputLevelSetsTheCaptureEndpointVolume) {
  const std::string mic = AddMic();
  auto volume = [&] {
    // Starts outside the valid range, so a failed read cannot pass for a real level.
    float v = -1;
    sound_.GetEndpointVolumeScalar(SoundFlow::kCapture, mic, &v);
    return v;
  };
  // Without a socket the engine does not open its device, which gives a level nothing to act on
  // yet.
  auto engine = std::make_unique<CAudioTxFilter>(sound_, clock_, nullptr, Config());
  EXPECT_EQ(engine->SetAudioInputLevel(30), 0);  // no device yet: kept for later
  EXPECT_FLOAT_EQ(volume(), 1.0f);
  engine.reset();

  engine = StartEngine(Options{}, mic);
  EXPECT_EQ(engine->SetAudioInputLevel(40), 0);
  EXPECT_FLOAT_EQ(volume(), 0.4f);
  // Levels are percentages: 40 becomes 0.4, and 250 is held at 100, giving 1.0.
  EXPECT_EQ(engine->SetAudioInputLevel(250), 0);
  EXPECT_FLOAT_EQ(volume(), 1.0f);

  sound_.SetFailure(MemorySoundOp::kSetEndpointVolume, kSoundErrorFail);
  EXPECT_EQ(engine->SetAudioInputLevel(10), kSoundErrorFail);
  EXPECT_TRUE(
      log_.Contains("CAudioTxFilter::SetAudioInputLevel: Unable to set device volume: 0x80004005"));
  sound_.SetFailure(MemorySoundOp::kSetEndpointVolume, 0);
  // Setting a level also fails when the volume cannot be read, and that error code is returned.
  // The volume helper uses the same operation, so it is not called from here on.
  sound_.SetFailure(MemorySoundOp::kGetEndpointVolume, kSoundErrorDeviceInvalidated);
  EXPECT_EQ(engine->SetAudioInputLevel(10), kSoundErrorDeviceInvalidated);
  EXPECT_TRUE(log_.Contains(
      "CAudioTxFilter::SetAudioInputLevel: Unable to activate primary endpoint volume on input "
      "device: 0x88890004"));
}

TEST_F(TxFilter, TheLevelSetBeforeTheDeviceOpensIsAppliedWhenItOpens) {
  const std::string mic = AddMic();
  AudioTxConfig config = Config();
  config.inputLevel = 25;
  auto engine = std::make_unique<CAudioTxFilter>(sound_, clock_, &sender_, config);
  // The volume is read straight after this wait, so the level has to be in place by the time the
  // stream starts.
  ASSERT_TRUE(WaitFor([&] { return sound_.IsStreamStarted(mic); }));
  float v = -1;
  sound_.GetEndpointVolumeScalar(SoundFlow::kCapture, mic, &v);
  EXPECT_FLOAT_EQ(v, 0.25f);
}

// The microphone meter holds the loudest sample of the frames taken since it
// was last read: a tone's amplitude, then nothing for silence.
TEST_F(TxFilter, TheMicrophoneMeterHoldsThePeakOfTheFramesSinceItsLastRead) {
  const std::string mic = AddMic();
  AudioLevelMeter meter;
  auto engine = std::make_unique<CAudioTxFilter>(sound_, clock_, &sender_, Config(), &meter);
  ASSERT_TRUE(WaitFor([&] { return sound_.IsStreamStarted(mic); }));
  // Nothing has been captured yet, so the meter must read zero.
  EXPECT_EQ(meter.TakePeak(), 0u);

  // 1 kHz at 16 kHz: the crests fall on samples, a quarter of full scale.
  std::vector<float> tone(4 * kFrameSamples);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] =
        static_cast<float>(0.25 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kRate));
  PushFrames(mic, tone, 160);
  // Sample count times two is the byte count, so this waits until the whole tone has been taken.
  ASSERT_TRUE(WaitFor([&] { return Captured(*engine) >= tone.size() * 2; }));
  // A cycle is 16 samples long and its crest falls on sample 4 exactly: 0.25 x 32768 is 8192.
  EXPECT_EQ(meter.TakePeak(), 8192u);
  EXPECT_EQ(meter.TakePeak(), 0u) << "a read takes the peak";

  PushFrames(mic, std::vector<float>(4 * kFrameSamples, 0.0f), 160);
  // A negative full-scale sample counts as full scale.
  std::vector<float> loud(2 * kFrameSamples, 0.0f);
  loud[100] = -1.0f;
  // 5120 bytes cover the tone and the equally long silence. The loud frames are pushed only after
  // the meter has been read, so they cannot spoil the zero expected here.
  ASSERT_TRUE(WaitFor([&] { return Captured(*engine) >= tone.size() * 4; }));
  EXPECT_EQ(meter.TakePeak(), 0u);
  PushFrames(mic, loud, 160);
  // The two loud frames add 1280 bytes, which makes 6400 in all, five times the tone's 1280
  // samples.
  ASSERT_TRUE(WaitFor([&] { return Captured(*engine) >= tone.size() * 5; }));
  EXPECT_EQ(meter.TakePeak(), kAudioLevelFullScale);
}

TEST_F(TxFilter, AnEngineWithoutSocketWaitsAndIsDestroyedCleanly) {
  const std::string mic = AddMic();
  auto engine = std::make_unique<CAudioTxFilter>(sound_, clock_, nullptr, Config());
  EXPECT_TRUE(Quiet(50));
  // The worker is still waiting rather than finished, and the microphone stays closed meanwhile.
  EXPECT_FALSE(engine->HasEnded());
  EXPECT_FALSE(sound_.IsStreamStarted(mic));
  // Destruction has to wake the waiting worker and bring it to an end; the log is looked at only
  // after that.
  engine.reset();
  EXPECT_TRUE(log_.Contains("CAudioTxFilter::Thread: m_pAudioSocket: (nil)"));
  EXPECT_TRUE(Quiet(50));
}

}  // namespace
}  // namespace cp
