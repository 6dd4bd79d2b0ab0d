// The simulator's voice: panels made of a UDP socket on loop-back and a
// codec holder talk through the simulator; time is a manual clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "audio/audio_datagram_builder.h"
#include "audio/audio_datagram_parser.h"
#include "audio/audio_packet_crc.h"
#include "audio/receive_sequencer.h"
#include "audio/ring_buffer.h"
#include "codecs/audio_codec_holder.h"
#include "tests/tools/sim_test_support.h"
#include "tools/stavrel-sim/net_server.h"

namespace cp::sim::test {
namespace {

constexpr uint16_t kPanel2Label = 10002;
constexpr uint16_t kProducerLabel = 10003;
constexpr uint16_t kPartyLine = 10100;
constexpr uint16_t kToneLabel = 10500;
constexpr uint16_t kLoopLabel = 10501;
constexpr int kRate = 16000;
constexpr size_t kFrame = 320;  // 20 ms of 16-bit PCM at 16 kHz

SimConfig PcmConfig(bool encryption, uint8_t framesPerPacket = 1) {
  SimConfig c = DemoConfig();
  c.server.timeoutMs = 60000;  // the test panels send no control keep-alives
  for (UserConfig& u : c.users) {
    u.audioOptions.codec = 0;
    u.audioOptions.sampleRate = kRate;
    u.audioOptions.framesPerPacket = framesPerPacket;
    u.audioOptions.encryption = encryption;
  }
  return c;
}

// A panel's voice side: a UDP socket and its own codec holders, set up from
// its audio options.
class FakePanel {
 public:
  FakePanel(uint16_t client, uint16_t serverPort, const AudioOptionsConfig& options)
      : client_(client), tx_(options.codec), rx_(options.codec) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    server_ = a;
    server_.sin_port = htons(serverPort);
    for (CAudioCodecHolder* h : {&tx_, &rx_}) {
      h->SetEncodedAudioFormat(1, 2, options.sampleRate);
      h->SetNativeAudioFormat(1, 2, options.sampleRate);
      h->SetEncryption(options.encryption ? 1 : 0);
    }
    tx_.InitializeEncoder();
    rx_.InitializeDecoder();
    frame_ = static_cast<size_t>(tx_.GetFrameSamples());
  }
  size_t FrameSamples() const { return frame_; }
  ~FakePanel() { close(fd_); }

  void Send(const std::vector<uint8_t>& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
           sizeof(server_));
  }
  // One frame of audio as packet `id`.
  void SendFrame(uint16_t id, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> d(8 + 4 + 4096, 0);
    WriteLe16(d.data(), client_);
    int length = 4096;
    tx_.Encode(samples.data(), static_cast<int>(samples.size()), d.data() + 12, length);
    d.resize(12 + static_cast<size_t>(length));
    WriteLe16(d.data() + 8, static_cast<uint16_t>(length + 4));
    WriteLe16(d.data() + 10, id);
    WriteLe16(d.data() + 2, AudioPacketCrc(0, d));
    Send(d);
  }
  void SendStop() { Send({static_cast<uint8_t>(client_), static_cast<uint8_t>(client_ >> 8)}); }

  // Every datagram waiting now.
  std::vector<std::vector<uint8_t>> Drain() {
    std::vector<std::vector<uint8_t>> out;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      std::vector<uint8_t> b(4096);
      const ssize_t n = recv(fd_, b.data(), b.size(), 0);
      if (n < 0) break;
      b.resize(static_cast<size_t>(n));
      out.push_back(std::move(b));
    }
    return out;
  }
  // Decodes an audio datagram; appends its packet IDs and samples.
  void Decode(std::vector<uint8_t> d, std::vector<uint16_t>& ids, std::vector<int16_t>& samples) {
    ASSERT_GE(d.size(), 12u);
    EXPECT_EQ(ReadLe16(d.data()), client_) << "the listener's own client number";
    const uint16_t crc = ReadLe16(d.data() + 2);
    WriteLe16(d.data() + 2, 0);
    ASSERT_EQ(AudioPacketCrc(0, d), crc);
    for (size_t at = 8; at < d.size();) {
      const size_t length = ReadLe16(d.data() + at);
      ASSERT_TRUE(length >= 4 && at + length <= d.size()) << "packet at " << at;
      ids.push_back(ReadLe16(d.data() + at + 2));
      std::vector<int16_t> frame(frame_);
      int bytes = static_cast<int>(frame_ * 2);
      rx_.Decode(d.data() + at + 4, static_cast<int>(length - 4), frame.data(), bytes);
      ASSERT_EQ(bytes, static_cast<int>(frame_ * 2));
      samples.insert(samples.end(), frame.begin(), frame.end());
      at += length;
    }
  }

 private:
  uint16_t client_;
  size_t frame_ = 0;
  int fd_ = -1;
  sockaddr_in server_{};
  CAudioCodecHolder tx_;
  CAudioCodecHolder rx_;
};

// The simulator on real sockets, served one step at a time on the test's
// thread; panels log in over the in-memory control path.
class VoiceBench {
 public:
  explicit VoiceBench(SimConfig config) : h(std::move(config)), server(h.core, h.events) {
    NetOptions o;
    o.port = 0;
    o.audioPort = 0;
    std::string error;
    EXPECT_TRUE(server.Open(o, error)) << error;
  }

  // Logs in and proves the voice path; the panel is then streaming (keep-alive).
  std::unique_ptr<FakePanel> Join(const std::string& login, uint16_t client) {
    ids[client] = h.Login(login, login, static_cast<uint16_t>(52000 + client));
    auto p = std::make_unique<FakePanel>(client, server.AudioPort(),
                                         h.core.Config().FindUserByClient(client)->audioOptions);
    p->Send({static_cast<uint8_t>(client), 0});
    Pump();
    EXPECT_EQ(p->Drain().size(), 1u) << "path test answer";
    p->Send({0});
    Pump();
    return p;
  }
  void Pump() {
    for (int i = 0; i < 3; ++i) server.Step(0);
  }
  void Advance(uint32_t ms) {
    h.clock.Advance(ms);
    Pump();
  }
  void Talk(uint16_t client, uint16_t label, bool on = true) {
    h.Send(ids[client], on ? 5000 : 5001, 0, SelectorBytes(label, 1));
    Pump();
  }
  void Listen(uint16_t client, uint16_t label, bool on = true) {
    h.Send(ids[client], on ? 5002 : 5003, 0, SelectorBytes(label, 2));
    Pump();
  }
  std::map<std::string, uint64_t> Stats(uint16_t client) {
    const std::string text = h.core.Control("voice-stats " + std::to_string(client));
    std::map<std::string, uint64_t> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) out[word.substr(0, eq)] = std::stoull(word.substr(eq + 1));
    }
    return out;
  }

  CoreHarness h;
  NetServer server;
  std::map<uint16_t, int> ids;
};

std::vector<int16_t> Ramp(int start) {
  std::vector<int16_t> f(kFrame);
  for (size_t i = 0; i < kFrame; ++i) f[i] = static_cast<int16_t>(start + static_cast<int>(i) * 7);
  return f;
}

bool IsStop(const std::vector<uint8_t>& d) {
  return d.size() == 2;
}

class SimVoiceTalk : public ::testing::TestWithParam<bool> {};

// A talks to B's label: B gets A's samples exactly (PCM, encrypted or not),
// numbered from 1, then one stop message; A hears nothing.
TEST_P(SimVoiceTalk, TalkToLabelReachesThatPanelOnly) {
  const bool encryption = GetParam();
  VoiceBench v(PcmConfig(encryption));
  auto a = v.Join("demo", 1);
  auto b = v.Join("panel2", 2);
  v.Talk(1, kPanel2Label);

  std::vector<int16_t> sent;
  std::vector<uint16_t> ids;
  std::vector<int16_t> heard;
  int stops = 0;
  for (uint16_t id = 1; id <= 6; ++id) {
    const std::vector<int16_t> frame = Ramp(-1000 * id);
    sent.insert(sent.end(), frame.begin(), frame.end());
    a->SendFrame(static_cast<uint16_t>(100 + id), frame);  // the talker's own numbering
    v.Advance(id == 1 ? 0 : 20);
    for (const auto& d : b->Drain()) {
      if (IsStop(d))
        ++stops;
      else
        b->Decode(d, ids, heard);
    }
  }
  a->SendStop();
  for (int i = 0; i < 10; ++i) {
    v.Advance(20);
    for (const auto& d : b->Drain()) {
      if (IsStop(d))
        ++stops;
      else
        b->Decode(d, ids, heard);
    }
  }
  EXPECT_EQ(heard, sent);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(a->Drain().empty()) << "nobody hears himself";
  EXPECT_TRUE(
      v.h.events.Contains("voice burst from 'demo' (client 1): stop (stop message), 6 packets"))
      << v.h.events.All();
}

INSTANTIATE_TEST_SUITE_P(Encryption, SimVoiceTalk, ::testing::Values(false, true));

// Party line, listen and talk paths mix; the sum is clamped; a talker that
// goes quiet without a stop message ends after the time-out.
TEST(SimVoice, TalkersAreMixedAndClamped) {
  VoiceBench v(PcmConfig(false));
  auto a = v.Join("demo", 1);
  auto b = v.Join("panel2", 2);
  auto c = v.Join("producer", 3);
  v.Talk(1, kPartyLine);        // panel2 is a member
  v.Listen(2, kProducerLabel);  // panel2 listens to the producer, who talks to nobody in particular
  v.Talk(3, kPartyLine);
  std::vector<int16_t> loud(kFrame, 30000), quiet(kFrame, 1000);
  struct Case {
    std::vector<int16_t> fromA, fromC;
    int16_t expected;
  } cases[] = {{quiet, quiet, 2000},
               {loud, loud, 32767},
               {Ramp(0), std::vector<int16_t>(kFrame, -30000), 0}};
  std::vector<int16_t> heard;
  std::vector<uint16_t> ids;
  uint16_t id = 1;
  for (const Case& k : cases) {
    a->SendFrame(id, k.fromA);
    c->SendFrame(id, k.fromC);
    ++id;
    v.Advance(id == 2 ? 0 : 20);
    for (const auto& d : b->Drain()) {
      if (!IsStop(d)) b->Decode(d, ids, heard);
    }
  }
  ASSERT_EQ(heard.size(), 3 * kFrame);
  EXPECT_EQ(heard[0], 2000);
  EXPECT_EQ(heard[kFrame + 5], 32767);
  EXPECT_EQ(heard[2 * kFrame + 10], static_cast<int16_t>(10 * 7 - 30000));
  // A hears C on the party line and C hears A; neither hears himself.
  std::vector<int16_t> heardByA;
  std::vector<uint16_t> idsA;
  for (const auto& d : a->Drain()) {
    if (!IsStop(d)) a->Decode(d, idsA, heardByA);
  }
  ASSERT_EQ(heardByA.size(), 3 * kFrame);
  EXPECT_EQ(heardByA[0], 1000);

  // Nothing more arrives: both talkers time out, each listener gets one stop.
  for (int i = 0; i < 20; ++i) v.Advance(20);
  for (FakePanel* p : {a.get(), b.get(), c.get()}) {
    const auto rest = p->Drain();
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(IsStop(rest.back()));
    EXPECT_EQ(std::count_if(rest.begin(), rest.end(), IsStop), 1);
  }
  EXPECT_TRUE(v.h.events.Contains("stop (no audio for 200 ms)"));
}

// Goertzel power of `f` relative to the signal's power.
double ToneShare(const std::vector<int16_t>& s, double f, int rate = kRate) {
  const double w = 2 * M_PI * f / rate, k = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (int16_t x : s) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(x) * x;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return power / (energy * s.size() / 2);
}

// Talker and listener with other codecs and rates: a tone comes through at
// its pitch (the decoded frames are converted to the listener's rate).
TEST(SimVoice, CodecsAndRatesCarryATone) {
  struct Case {
    uint8_t talkerCodec;
    uint16_t talkerRate;
    uint8_t listenerCodec;
    uint16_t listenerRate;
  } cases[] = {
      {10, 16000, 10, 16000}, {2, 16000, 4, 8000}, {0, 8000, 11, 48000}, {1, 16000, 0, 32000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.talkerCodec) + "@" + std::to_string(k.talkerRate) + " -> " +
                 std::to_string(k.listenerCodec) + "@" + std::to_string(k.listenerRate));
    SimConfig config = PcmConfig(true);
    config.FindUserByClient(1)->audioOptions.codec = k.talkerCodec;
    config.FindUserByClient(1)->audioOptions.sampleRate = k.talkerRate;
    config.FindUserByClient(2)->audioOptions.codec = k.listenerCodec;
    config.FindUserByClient(2)->audioOptions.sampleRate = k.listenerRate;
    VoiceBench v(std::move(config));
    auto a = v.Join("demo", 1);
    auto b = v.Join("panel2", 2);
    v.Talk(1, kPanel2Label);
    const size_t n = a->FrameSamples();
    std::vector<int16_t> heard;
    std::vector<uint16_t> ids;
    for (uint16_t id = 1; id <= 40; ++id) {
      std::vector<int16_t> frame(n);
      for (size_t i = 0; i < n; ++i) {
        frame[i] = static_cast<int16_t>(
            8000 * std::sin(2 * M_PI * 440 * static_cast<double>((id - 1) * n + i) / k.talkerRate));
      }
      a->SendFrame(id, frame);
      v.Pump();
      // Let the listener's (possibly shorter) frames run until the next one.
      for (uint32_t ms = 0; ms < 20; ++ms) v.Advance(1);
      for (const auto& d : b->Drain()) {
        if (!IsStop(d)) b->Decode(d, ids, heard);
      }
    }
    const size_t skip = heard.size() / 4;  // codec and converter start-up
    ASSERT_GT(heard.size(), 2 * skip);
    const std::vector<int16_t> steady(heard.begin() + static_cast<long>(skip), heard.end());
    EXPECT_GT(ToneShare(steady, 440, k.listenerRate), 0.8);
    EXPECT_NEAR(static_cast<double>(heard.size()) / k.listenerRate, 0.8, 0.05) << "40 frames";
  }
}

TEST(SimVoice, ToneLabelIsHeardWhileListening) {
  VoiceBench v(PcmConfig(false));
  auto b = v.Join("panel2", 2);
  v.Advance(100);
  EXPECT_TRUE(b->Drain().empty()) << "no audio to a panel that hears no one";
  v.Listen(2, kToneLabel);
  std::vector<int16_t> heard;
  std::vector<uint16_t> ids;
  for (int i = 0; i < 25; ++i) {
    v.Advance(20);
    for (const auto& d : b->Drain()) b->Decode(d, ids, heard);
  }
  ASSERT_GE(heard.size(), 20 * kFrame);
  EXPECT_GT(ToneShare(heard, 1000), 0.95);
  EXPECT_LT(ToneShare(heard, 1200), 0.05);
  const int16_t peak = *std::max_element(heard.begin(), heard.end());
  EXPECT_NEAR(peak, 3277, 40) << "-20 dBFS";
  v.Listen(2, kToneLabel, false);
  v.Advance(20);
  const auto rest = b->Drain();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(IsStop(rest[0]));
}

TEST(SimVoice, LoopbackLabelReturnsTheTalkerAfterItsDelay) {
  VoiceBench v(PcmConfig(false));
  auto a = v.Join("demo", 1);
  v.Talk(1, kLoopLabel);
  const uint32_t start = v.h.clock.NowMs();
  std::vector<int16_t> sent;
  for (uint16_t id = 1; id <= 5; ++id) {
    const std::vector<int16_t> frame = Ramp(500 * id);
    sent.insert(sent.end(), frame.begin(), frame.end());
    a->SendFrame(id, frame);
    v.Pump();
    v.Advance(20);
  }
  a->SendStop();
  std::vector<int16_t> heard;
  std::vector<uint16_t> ids;
  uint32_t firstAt = 0;
  int stops = 0;
  for (int i = 0; i < 60; ++i) {
    v.Advance(10);
    for (const auto& d : a->Drain()) {
      if (IsStop(d)) {
        ++stops;
        continue;
      }
      if (firstAt == 0) firstAt = v.h.clock.NowMs();
      a->Decode(d, ids, heard);
    }
  }
  EXPECT_EQ(heard, sent);
  EXPECT_EQ(firstAt - start, 500u);
  EXPECT_EQ(stops, 1);
}

// A steady tone stream to panel2 with impairments: the counts the simulator
// reports equal what the receiver sees, packet by packet.
TEST(SimVoice, ImpairmentCountsMatchWhatThePanelSees) {
  struct Case {
    const char* command;
    uint8_t framesPerPacket;
  } cases[] = {{"loss 5", 2}, {"reorder 10", 1}, {"duplicate 10", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    VoiceBench v(PcmConfig(false, k.framesPerPacket));
    auto b = v.Join("panel2", 2);
    ASSERT_EQ(v.h.core.Control("impair-seed 42").substr(0, 2), "OK");
    ASSERT_EQ(v.h.core.Control(std::string("impair panel2 ") + k.command).substr(0, 2), "OK");
    v.Listen(2, kToneLabel);
    std::vector<uint16_t> ids;
    std::vector<int16_t> samples;
    for (int i = 0; i < 1000; ++i) {
      v.Advance(20);
      for (const auto& d : b->Drain()) b->Decode(d, ids, samples);
    }
    v.Listen(2, kToneLabel, false);
    v.Advance(20);
    for (const auto& d : b->Drain()) {
      if (!IsStop(d)) b->Decode(d, ids, samples);
    }
    // The receiver's view: IDs never seen, IDs seen again, IDs below one
    // already seen.
    uint64_t reordered = 0, duplicated = 0;
    std::set<uint16_t> seen;
    uint16_t highest = 0;
    for (uint16_t id : ids) {
      if (!seen.insert(id).second) {
        ++duplicated;
      } else if (id < highest) {
        ++reordered;
      } else {
        highest = id;
      }
    }
    auto s = v.Stats(2);
    const uint64_t numbered = s["sent_packets"] - s["duplicated_packets"] + s["dropped_packets"];
    EXPECT_LE(highest, numbered);
    const uint64_t missing = numbered - seen.size();
    EXPECT_EQ(ids.size(), s["sent_packets"]);
    EXPECT_EQ(missing, s["dropped_packets"]);
    EXPECT_EQ(reordered, s["reordered_packets"]);
    EXPECT_EQ(duplicated, s["duplicated_packets"]);
    EXPECT_EQ(s["dropped_packets"], s["dropped_datagrams"] * k.framesPerPacket);
    EXPECT_EQ(s["stop_messages"], 1u);
    const uint64_t affected =
        s["dropped_packets"] + s["reordered_packets"] + s["duplicated_packets"];
    EXPECT_GT(affected, 20u) << "the impairment did something";
    EXPECT_LT(affected, 200u) << "and about as often as asked";
  }
}

TEST(SimVoice, DelayHoldsBackEveryDatagramInOrder) {
  VoiceBench v(PcmConfig(false));
  auto b = v.Join("panel2", 2);
  ASSERT_EQ(v.h.core.Control("impair 2 delay 100").substr(0, 2), "OK");
  v.Listen(2, kToneLabel);
  v.Advance(99);
  EXPECT_TRUE(b->Drain().empty());
  v.Advance(1);
  std::vector<uint16_t> ids;
  std::vector<int16_t> samples;
  for (const auto& d : b->Drain()) b->Decode(d, ids, samples);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.size(), 1u) << "the frame sent at the start";
}

// Frames per minute of clock follow the listener's skewed frame timer.
TEST(SimVoice, ClockSkewChangesThePacketRate) {
  struct Case {
    const char* skew;
    int expected;  // packets in 60 s of 20 ms frames
  } cases[] = {{"0", 3000}, {"0.5%", 3015}, {"-5000", 2985}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.skew);
    CoreHarness h(PcmConfig(false));
    const int id = h.Login("panel2", "panel2", 53000);
    const Endpoint voice{{127, 0, 0, 1}, 41000};
    h.core.Datagram(voice, std::vector<uint8_t>{2, 0});
    ASSERT_EQ(h.core.Control(std::string("impair 2 skew ") + k.skew).substr(0, 2), "OK");
    h.Send(id, 5002, 0, SelectorBytes(kToneLabel, 2));
    int packets = 0;
    const uint32_t start = h.clock.NowMs();
    while (h.clock.NowMs() - start < 60000) {
      h.core.Poll();
      for (const VoiceDatagramOut& d : h.core.TakeVoiceOutput()) {
        EXPECT_EQ(d.to, voice);
        if (d.bytes.size() > 2) ++packets;
      }
      h.clock.Advance(1);
    }
    EXPECT_NEAR(packets, k.expected, 1);
  }
}

// What the panel's receive engine makes of a stream: its own sequencer, a
// receive ring played out at the codec's byte rate.
class PanelReceiver final : public IAudioReceiveSink {
 public:
  explicit PanelReceiver(const IClock& clock) : sequencer_(clock, ring_, *this) {
    ring_.Initialize(64000, "Receive ");
    ReceiveSequencerConfig config;
    config.frameMs = 20;
    config.resequencerDepth = 4;
    config.configuredJitterBufferMs = 60;
    config.bytesPerMs = kRate * 2 / 1000;
    sequencer_.Start(config);
  }
  void Receive(std::span<const uint8_t> datagram) { sequencer_.OnDatagram(datagram); }
  void PlayOneMs() {
    uint8_t out[kRate * 2 / 1000];
    size_t n = sizeof(out);
    ring_.Get(out, n);
  }
  void DecodePacket(const AudioPacketView& packet) override { ring_.Put(packet.Payload()); }
  void ConcealFrame() override {}
  void ResetDecoder() override {}
  const AudioReceiveSequencer& Sequencer() const { return sequencer_; }

 private:
  CRingBuffer ring_;
  AudioReceiveSequencer sequencer_;
};

// A minute of talk bursts from panel1 to panel2 without any impairment:
// bursts short and long, pauses shorter and longer than the talker time-out,
// ended by a stop message or by silence. The stream to panel2 is numbered
// without gaps across the pauses, so panel2's own receive sequencer counts
// every packet received and none lost.
void BurstyTalkThrough(SimConfig config) {
  CoreHarness h(std::move(config));
  const int talker = h.Login("demo", "demo", 53001);
  h.Login("panel2", "panel2", 53002);
  const Endpoint voice1{{127, 0, 0, 1}, 41001}, voice2{{127, 0, 0, 1}, 41002};
  for (const auto& [voice, client] : {std::pair{voice1, 1}, std::pair{voice2, 2}}) {
    h.core.Datagram(voice, std::vector<uint8_t>{static_cast<uint8_t>(client), 0});
    h.core.Datagram(voice, std::vector<uint8_t>{0});  // streaming: 2 bytes mean "stop" now
  }
  h.Send(talker, 5000, 0, SelectorBytes(kPanel2Label, 1));

  struct Burst {
    uint32_t talkMs;
    uint32_t pauseMs;
    bool stopMessage;  // else the burst ends by silence (talker time-out)
  };
  const Burst pattern[] = {{1000, 500, true}, {300, 150, true},   {2000, 1200, false},
                           {60, 40, true},    {4000, 2500, true}, {500, 100, false}};
  PanelReceiver panel(h.clock);
  uint16_t talkerId = 1;
  uint64_t streamed = 0;
  int stops = 0;
  const uint32_t start = h.clock.NowMs();
  auto run = [&](uint32_t ms, bool talking) {
    for (uint32_t t = 0; t < ms; ++t) {
      if (talking && t % 20 == 0) {
        std::vector<uint8_t> buffer(kAudioDatagramMaxBytes);
        AudioDatagramBuilder builder(buffer);
        builder.Begin(1);
        const std::vector<int16_t> frame = Ramp(static_cast<int>(talkerId) * 11);
        builder.AppendPacket(talkerId++,
                             {reinterpret_cast<const uint8_t*>(frame.data()), frame.size() * 2});
        const auto bytes = builder.Finish();
        h.core.Datagram(voice1, {bytes.begin(), bytes.end()});
      }
      h.core.Poll();
      for (const VoiceDatagramOut& d : h.core.TakeVoiceOutput()) {
        ASSERT_EQ(d.to, voice2) << "only panel2 hears panel1";
        if (d.bytes.size() == 2) {
          ++stops;
        } else {
          AudioPacketWalker walker(d.bytes);
          AudioPacketView packet;
          while (walker.Next(packet)) ++streamed;
        }
        panel.Receive(d.bytes);
      }
      panel.PlayOneMs();
      h.clock.Advance(1);
    }
  };
  int bursts = 0;
  for (size_t i = 0; h.clock.NowMs() - start < 60000; ++i, ++bursts) {
    const Burst& b = pattern[i % std::size(pattern)];
    run(b.talkMs, true);
    if (b.stopMessage) h.core.Datagram(voice1, std::vector<uint8_t>{1, 0});
    run(b.pauseMs, false);
  }
  run(1000, false);

  EXPECT_GT(streamed, 2000u);
  EXPECT_GE(stops, bursts / 2) << "the pauses end the stream to panel2";
  EXPECT_LE(stops, bursts);
  EXPECT_EQ(panel.Sequencer().PacketsLost(), 0u);
  EXPECT_EQ(panel.Sequencer().PacketsReceived(), streamed);
  EXPECT_EQ(panel.Sequencer().ExpectedId(), static_cast<uint16_t>(streamed + 1));
  const auto s = [&] {
    std::istringstream in(h.core.Control("voice-stats 1"));
    std::map<std::string, uint64_t> out;
    std::string word;
    while (in >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) out[word.substr(0, eq)] = std::stoull(word.substr(eq + 1));
    }
    return out;
  }();
  EXPECT_EQ(s.at("received_packets"), talkerId - 1u);
  EXPECT_EQ(s.at("received_lost"), 0u) << "the talker's own numbering continues across bursts";
}

// One frame per datagram, and three (a stream end may cut a datagram short).
TEST(SimVoice, BurstyTalkForAMinuteLosesNothing) {
  for (const uint8_t framesPerPacket : {1, 3}) {
    SCOPED_TRACE(std::to_string(framesPerPacket) + " frames per datagram");
    SimConfig config = PcmConfig(false);
    config.FindUserByClient(2)->audioOptions.framesPerPacket = framesPerPacket;
    BurstyTalkThrough(std::move(config));
  }
}

TEST(SimVoice, VoiceFromAStrangerIsDroppedAndKeepAlivesAreQuiet) {
  VoiceBench v(PcmConfig(false));
  auto a = v.Join("demo", 1);
  auto b = v.Join("panel2", 2);
  v.Talk(1, kPanel2Label);
  // Same client number, other port: not the panel's voice endpoint.
  FakePanel stranger(1, v.server.AudioPort(), v.h.core.Config().users[0].audioOptions);
  stranger.SendFrame(1, Ramp(0));
  v.Advance(20);
  EXPECT_TRUE(b->Drain().empty());
  EXPECT_TRUE(v.h.events.Contains("not the voice endpoint")) << v.h.events.All();
  a->Send({0});
  v.Advance(20);
  EXPECT_FALSE(v.h.events.Contains("keep-alive"));
  EXPECT_EQ(v.Stats(1)["received_packets"], 0u);
}

TEST(SimVoice, ImpairCommandChecksItsArguments) {
  CoreHarness h;
  for (const char* bad :
       {"impair 1 loss 101", "impair 1 loss x", "impair 1 skew 11%", "impair 1 delay -1",
        "impair 1 jitter 3", "impair nobody loss 1", "impair-seed -1", "voice-stats nobody"}) {
    EXPECT_EQ(h.core.Control(bad).substr(0, 5), "ERROR") << bad;
  }
  EXPECT_EQ(
      h.core.Control("impair 1 skew -0.5%"),
      "OK client 1 loss 0.0000% reorder 0.0000% duplicate 0.0000% delay 0 ms skew -5000 ppm\n");
  EXPECT_EQ(h.core.Control("impair 1 off").find("skew 0 ppm") != std::string::npos, true);
}

}  // namespace
}  // namespace cp::sim::test
