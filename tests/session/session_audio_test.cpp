#include "session/audio/session_audio.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_graph.h"
#include "audio/audio_rx_filter.h"
#include "audio/audio_tx_filter.h"
#include "audio/memory_sound_system.h"
#include "config/configuration_data.h"
#include "config/settings_store.h"
#include "session/audio/audio_engine_config.h"
#include "session/protocol/message_ids.h"
#include "session/server_session.h"
#include "session/session_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

constexpr uint16_t kClient = 7;

// Waits (on the real clock) until `done` holds; false after `limitMs`.
bool WaitFor(const std::function<bool()>& done, int limitMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The server end of the voice path: a UDP socket on loop-back that sends
// every datagram it receives straight back, as a server mixing this panel's
// own voice into its return audio would.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~EchoServer() {
    Stop();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  void Start() {
    thread_ = std::thread([this] {
      std::array<uint8_t, 2048> buffer{};
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 2) continue;  // path tests and keep-alives stay here
        ::sendto(fd_, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                 len);
        echoed_.fetch_add(1);
      }
    });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int Echoed() const { return echoed_.load(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> echoed_{0};
  std::thread thread_;
};

// Feeds a microphone with a loud 500 Hz tone (or silence) in 10 ms packets.
class MicrophoneFeeder {
 public:
  MicrophoneFeeder(MemorySoundSystem& sound, std::string id) : sound_(sound), id_(std::move(id)) {}
  ~MicrophoneFeeder() { Stop(); }
  void Start() {
    thread_ = std::thread([this] {
      std::vector<float> packet(480);
      uint64_t n = 0;
      while (!stop_.load()) {
        const float amplitude = silent_.load() ? 0.0f : 0.5f;
        for (float& s : packet) {
          s = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 500.0 * n++ / 48000.0));
        }
        sound_.PushCapturePacket(id_, packet);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void SetSilent(bool on) { silent_.store(on); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  MemorySoundSystem& sound_;
  std::string id_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::thread thread_;
};

// The engines' configuration from the options, the server's version, the key
// and the devices: one row per rule that turns an input into a value.
TEST(AudioEngineConfig, BuiltFromOptionsVersionKeyAndDevices) {
  AudioOptions audio;
  auto a = audio.MutableBytes();
  a[0] = 10;            // codec
  a[1] = 5;             // dim step
  a[2] = 48000 & 0xFF;  // encoded rate
  a[3] = 48000 >> 8;
  a[6] = 244;  // silence suppression 500 ms
  a[7] = 1;
  a[8] = 4;   // resequencer depth
  a[13] = 3;  // frames per packet
  a[14] = 1;  // gain control on, level 7
  a[16] = 7;
  a[18] = 9;   // complexity
  a[19] = 1;   // variable bit rate
  a[20] = 60;  // jitter buffer ms
  a[24] = 1;   // echo cancellation, tail 200
  a[26] = 200;
  a[28] = 8;     // quality
  a[34] = 0x02;  // adaptive jitter buffer
  a[35] = 1;     // encryption
  ClientOptions client;
  PayloadKey key{};
  key[0] = 0xAB;
  AudioEngineDevices devices;
  devices.inputDeviceName = "Desk Mic";
  devices.inputChannel = 2;
  devices.captureChannels = 2;
  devices.inputLevel = 70;
  devices.headsetOutputName = "Headset";
  devices.speakerOutputName = "Speaker";
  devices.headsetChannelFormat = 1;
  devices.playbackChannels = 2;
  devices.outputLevel = -2300;

  struct Case {
    VersionRecord server;
    uint16_t storedVoiceTime;
    uint8_t codec;
    uint8_t dimStep;
    uint16_t voiceMs;
  };
  const Case cases[] = {
      {{2, 1, 0, 91}, 300, 1, 2, 300}, {{2, 1, 0, 92}, 300, 10, 2, 300},
      {{2, 1, 0, 102}, 0, 10, 2, 0},   {{2, 1, 0, 103}, 1, 10, 5, 100},
      {{4, 0, 0, 0}, 1, 10, 5, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.server.revision << " " << c.storedVoiceTime);
    client.MutableBytes()[22] = static_cast<uint8_t>(c.storedVoiceTime);
    client.MutableBytes()[23] = static_cast<uint8_t>(c.storedVoiceTime >> 8);
    const AudioEngineConfigs got =
        BuildAudioEngineConfigs(audio, client, c.server, key, 7, devices);
    EXPECT_EQ(got.tx.codecType, c.codec);
    EXPECT_EQ(got.rx.codecType, c.codec);
    EXPECT_EQ(got.rx.speakerDimStep, c.dimStep);
    EXPECT_EQ(got.tx.voiceActivityDetectionMs, c.voiceMs);
    // The same inputs give the same configuration.
    const AudioEngineConfigs again =
        BuildAudioEngineConfigs(audio, client, c.server, key, 7, devices);
    EXPECT_TRUE(got.tx == again.tx && got.rx == again.rx);
  }

  const AudioEngineConfigs c =
      BuildAudioEngineConfigs(audio, client, VersionRecord{4, 0, 0, 0}, key, 7, devices);
  const AudioTxConfig& tx = c.tx;
  EXPECT_EQ(tx.inputDeviceName, "Desk Mic");
  EXPECT_EQ(tx.clientId, 7);
  EXPECT_EQ(tx.encodedRate, 48000);
  EXPECT_EQ(tx.sampleRate, 48000);
  EXPECT_EQ(tx.channelFormat, 2);
  EXPECT_EQ(tx.channels, 2);
  EXPECT_EQ(tx.agcEnabled, 1);
  EXPECT_EQ(tx.agcLevel, 7);
  EXPECT_EQ(tx.silenceSuppressionMs, 500);
  EXPECT_EQ(tx.variableBitRate, 1);
  EXPECT_EQ(tx.encodingComplexity, 9);
  EXPECT_EQ(tx.encodingQuality, 8);
  EXPECT_EQ(tx.framesPerPacket, 3);
  EXPECT_EQ(tx.echoCancellation, 1);
  EXPECT_EQ(tx.echoParameter, 200);
  EXPECT_EQ(tx.encryption, 1);
  EXPECT_EQ(tx.payloadKey, key);
  EXPECT_EQ(tx.inputLevel, 70);
  const AudioRxConfig& rx = c.rx;
  EXPECT_EQ(rx.headsetOutputName, "Headset");
  EXPECT_EQ(rx.speakerOutputName, "Speaker");
  EXPECT_EQ(rx.encodedRate, 48000);
  EXPECT_EQ(rx.channelFormat, 1);
  EXPECT_EQ(rx.channels, 2);
  EXPECT_TRUE(rx.adaptiveJitterBuffer);
  EXPECT_EQ(rx.jitterBufferMs, 60);
  EXPECT_EQ(rx.framesPerPacket, 3);
  EXPECT_EQ(rx.resequencerDepth, 4);
  EXPECT_EQ(rx.echoCancellation, 1);
  EXPECT_EQ(rx.encryption, 1);
  EXPECT_EQ(rx.payloadKey, key);
  EXPECT_EQ(rx.volumeMin, 5000);
  EXPECT_EQ(rx.volumeMax, 0);
  EXPECT_EQ(rx.outputLevel, -2300);
}

class SessionAudioTest : public ::testing::Test {
 protected:
  SessionAudioTest() {
    headsetMic_ = AddDevice(SoundFlow::kCapture, "Headset Mic", 1);
    deskMic_ = AddDevice(SoundFlow::kCapture, "Desk Mic", 1);
    AddDevice(SoundFlow::kRender, "Headset", 2);
    AddDevice(SoundFlow::kRender, "Speaker", 2);
    store_.SetAudioInputDevice(1, "Headset Mic");
    store_.SetAudioInputDevice(2, "Desk Mic");
    store_.SetAudioInputLevel(1, 40);
    store_.SetAudioInputLevel(2, 70);
    store_.SetAudioOutputDevice(1, "Headset");
    store_.SetAudioOutputDevice(2, "Speaker");
    SetAudioOptions(/*codec=*/0, /*dimStep=*/5, /*echo=*/false);
    SetVoiceActivityTime(100);
    session_.StoreLoginResponse(LoginResponse{0, kClient, "panel", ""});
    session_.SetServerVersion(VersionRecord{4, 2, 0, 0});
    session_.SessionQueue().Activate();
    EXPECT_GE(session_.VoiceSocket().OpenUdp("127.0.0.1", 0, "127.0.0.1", server_.Port()), 0);
  }
  ~SessionAudioTest() override { audio_.reset(); }

  std::string AddDevice(SoundFlow flow, const std::string& name, int channels) {
    MemorySoundSystem::DeviceSetup setup;
    setup.flow = flow;
    setup.name = name;
    setup.format = SoundFormat{channels, 48000};
    return sound_.AddDevice(setup);
  }
  void SetAudioOptions(uint8_t codec, uint8_t dimStep, bool echo) {
    std::array<uint8_t, 50> r{};
    r[0] = codec;
    r[1] = dimStep;
    r[2] = 16000 & 0xFF;  // encoded rate
    r[3] = 16000 >> 8;
    r[8] = 4;    // resequencer depth
    r[13] = 1;   // frames per packet
    r[20] = 40;  // jitter buffer ms
    r[24] = echo ? 1 : 0;
    r[28] = 8;  // quality
    ASSERT_TRUE(config_.StoreAudioOptions(kClient, r));
  }
  void SetVoiceActivityTime(uint16_t ms) {
    std::array<uint8_t, 24> r{};
    r[22] = static_cast<uint8_t>(ms);
    r[23] = static_cast<uint8_t>(ms >> 8);
    ASSERT_TRUE(config_.StoreClientOptions(kClient, r));
  }
  // Every 1010 request on the session queue (popping all entries).
  std::vector<uint8_t> TakeVoiceActivityReports() {
    std::vector<uint8_t> values;
    MessageQueue& q = session_.SessionQueue();
    while (const QueueEntry* e = q.Front()) {
      if (e->Identifier() == VOICE_ACTIVITY && e->length == 1) values.push_back(e->data[0]);
      q.PopFront();
    }
    return values;
  }
  CAudioGraph& Graph() { return *audio_->Graph(); }

  static SettingsLocations Locations(const test::TempDir& dir) {
    SettingsLocations loc;
    loc.machineWideBase = dir.File("machine");
    loc.userBase = dir.File("user");
    return loc;
  }

  test::TempDir dir_;
  CSettingsStore store_{Locations(dir_)};
  CConfigurationData config_;
  CMemorySessionSettings settings_;
  CMemoryServerRecords records_;
  CServerSession session_{settings_, records_};
  MemorySoundSystem sound_;
  EchoServer server_;
  std::string headsetMic_;
  std::string deskMic_;
  std::unique_ptr<CSessionAudio> audio_ =
      std::make_unique<CSessionAudio>(session_, store_, config_, sound_);
};

TEST_F(SessionAudioTest, StartBuildsTheGraphAndStopDeletesIt) {
  ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false), 0);
  EXPECT_TRUE(audio_->IsAudioStarted());
  EXPECT_EQ(audio_->InputDevicesPresent(), 2);
  EXPECT_EQ(Graph().InputDeviceName(), "Headset Mic");
  EXPECT_EQ(Graph().InputLevel(), 40);
  EXPECT_TRUE(Graph().IsHeadsetOutputFound());
  EXPECT_TRUE(Graph().IsSpeakerConnected());
  EXPECT_TRUE(Graph().IsPlaybackRunning());
  EXPECT_FALSE(audio_->IsCaptureStreaming());

  test::LogCapture log;
  CAudioGraph* graph = audio_->Graph();
  EXPECT_EQ(audio_->StartAudioCaptureAndPlayback(true, true, true, false), 0);
  EXPECT_TRUE(log.Contains(
      "{}: WARNING: Attempt to start Audio Capture and Playback but it was already started "));
  EXPECT_EQ(audio_->Graph(), graph);
  EXPECT_FALSE(audio_->IsCaptureStreaming());

  audio_->StopAudioCaptureAndPlayback();
  EXPECT_FALSE(audio_->IsAudioStarted());
  EXPECT_FALSE(audio_->HasGraph());
  audio_->StopAudioCaptureAndPlayback();
  EXPECT_TRUE(log.Contains(
      "{}: WARNING: Attempt to stop Audio Capture and Playback but it is already stopped."));
  EXPECT_EQ(audio_->ReadVoiceStatistics().packetsReceived, 0u);
}

TEST_F(SessionAudioTest, StartCorrectsTheAudioPathToTheMicrophoneThatIsPresent) {
  struct Case {
    int path;
    bool headsetMic;
    bool deskMic;
    int wantPath;
    const char* device;
    uint16_t level;
    int present;
  };
  const Case cases[] = {
      {1, false, true, 2, "Desk Mic", 70, 1},
      {2, true, false, 1, "Headset Mic", 40, 1},
      {2, true, true, 2, "Desk Mic", 70, 2},
      {1, false, false, 1, "Headset Mic", 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << c.headsetMic << c.deskMic);
    store_.SetAudioInputDevice(1, c.headsetMic ? "Headset Mic" : "Unplugged Mic");
    store_.SetAudioInputDevice(2, c.deskMic ? "Desk Mic" : "Other Mic");
    audio_->SetAudioPath(c.path);
    ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false), 0);
    EXPECT_EQ(audio_->AudioPath(), c.wantPath);
    EXPECT_EQ(Graph().AudioPath(), c.wantPath);
    EXPECT_EQ(audio_->InputDevicesPresent(), c.present);
    if (c.present > 0) {
      EXPECT_EQ(Graph().InputDeviceName(), c.device);
    }
    EXPECT_EQ(Graph().InputLevel(), c.level);
    audio_->StopAudioCaptureAndPlayback();
  }
}

TEST_F(SessionAudioTest, OldOutputDeviceNamesLoseTheirPrefixAndAreStoredBack) {
  MemorySoundSystem::DeviceSetup usb;
  usb.name = "USB Audio CODEC";
  sound_.AddDevice(usb);
  store_.SetAudioOutputDevice(1, "DirectSound: USB Audio CODEC");
  ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false), 0);
  EXPECT_EQ(Graph().HeadsetOutputName(), "USB Audio CODEC");
  EXPECT_TRUE(Graph().IsHeadsetOutputFound());
  EXPECT_EQ(store_.GetAudioOutputDevice(1), "USB Audio CODEC");
  EXPECT_EQ(store_.GetAudioOutputDevice(2), "Speaker");
}

TEST_F(SessionAudioTest, OlderServersGetCodecOneAndDimStepTwo) {
  struct Case {
    VersionRecord version;
    int codec;
    uint8_t step;
  };
  const Case cases[] = {
      {{2, 1, 0, 91}, 1, 2},   {{2, 1, 0, 92}, 10, 2}, {{2, 1, 0, 102}, 10, 2},
      {{2, 1, 0, 103}, 10, 5}, {{4, 0, 0, 0}, 10, 5},
  };
  SetAudioOptions(/*codec=*/10, /*dimStep=*/5, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.revision);
    session_.SetServerVersion(c.version);
    ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false), 0);
    EXPECT_EQ(audio_->ConfiguredCodecType(), c.codec);
    EXPECT_EQ(Graph().RxFilter()->SpeakerDimStep(), c.step);
    audio_->StopAudioCaptureAndPlayback();
  }
}

TEST_F(SessionAudioTest, RestartKeepsTalkSpeakerDimAndVolume) {
  store_.SetAudioOutputDevice(1, "Headset");
  audio_->SetAudioPath(2);  // dimming applies on the speakerphone path
  ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, false, false), 0);
  audio_->EnableCaptureStreaming();
  EXPECT_EQ(audio_->ConnectSpeaker(), 0);
  Graph().SetSpeakerDimEnabled(true);
  audio_->SetAudioOutputVolume(-2300);

  audio_->RestartAudio();
  ASSERT_TRUE(audio_->IsAudioStarted());
  EXPECT_TRUE(Graph().IsCaptureStreaming());
  EXPECT_TRUE(Graph().IsSpeakerConnected());
  EXPECT_TRUE(Graph().GetSpeakerDimEnabled());
  EXPECT_EQ(Graph().RxFilter()->SpeakerDimState(), 1);
  EXPECT_EQ(audio_->OutputLevel(), -2300);

  // And the opposite switches survive a restart as well.
  audio_->DisableCaptureStreaming();
  EXPECT_EQ(audio_->DisconnectSpeaker(), 0);
  audio_->RestartAudio();
  EXPECT_FALSE(Graph().IsCaptureStreaming());
  EXPECT_FALSE(Graph().IsSpeakerConnected());
  EXPECT_EQ(audio_->OutputLevel(), -2300);
}

TEST_F(SessionAudioTest, BothOutputsOpenAtTheLevelInForce) {
  // -1250 on a -65.25..0 dB device is the scalar 0.75 (stream volume 0.4).
  audio_->SetAudioOutputVolume(-1250);
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart);
    if (restart) {
      audio_->SetAudioOutputVolume(-2500);  // scalar 0.5
      audio_->RestartAudio();
    } else {
      ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false), 0);
    }
    const float want = restart ? 0.5f : 0.75f;
    CAudioRxFilter* rx = Graph().RxFilter();
    ASSERT_TRUE(WaitFor([&] { return rx->IsStreaming(); }));
    EXPECT_NEAR(rx->OutputScalar(false), want, 1e-5);
    EXPECT_NEAR(rx->OutputScalar(true), want, 1e-5);
  }
}

TEST_F(SessionAudioTest, WithoutGraphTheSwitchesDoNothing) {
  audio_->RestartAudio();
  EXPECT_FALSE(audio_->HasGraph());
  EXPECT_EQ(audio_->ConnectSpeaker(), kAudioGraphFail);
  audio_->EnableCaptureStreaming();
  EXPECT_FALSE(audio_->IsCaptureStreaming());
  audio_->ReportVoiceActivity();
  EXPECT_TRUE(TakeVoiceActivityReports().empty());
}

TEST_F(SessionAudioTest, AFailedStartLeavesAudioStoppedAndTheNextStartWorks) {
  sound_.SetFailure(MemorySoundOp::kEnumerate, kSoundErrorServiceNotRunning);
  test::LogCapture log;
  EXPECT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false),
            kSoundErrorServiceNotRunning);
  EXPECT_TRUE(log.Contains("***ERROR*** Failed to enumerate audio input devices (0x88890010)"));
  EXPECT_FALSE(audio_->IsAudioStarted());
  sound_.SetFailure(MemorySoundOp::kEnumerate, 0);
  EXPECT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false), 0);
}

TEST_F(SessionAudioTest, VoiceActivityIsReportedOnChangesOnly) {
  audio_->SetAudioPath(1);
  ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(true, true, true, false), 0);
  MicrophoneFeeder mic(sound_, headsetMic_);
  mic.Start();
  std::vector<uint8_t> reports;
  const auto collect = [&] {
    audio_->ReportVoiceActivity();
    for (uint8_t v : TakeVoiceActivityReports()) reports.push_back(v);
  };
  // Each change wakes a reader waiting on the handle: nobody has to poll.
  const auto woken = [&] {
    pollfd p{audio_->VoiceActivityHandle(), POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  };
  ASSERT_TRUE(woken());
  collect();
  EXPECT_EQ(reports, std::vector<uint8_t>{1});
  for (int i = 0; i < 5; ++i) collect();
  EXPECT_EQ(reports, std::vector<uint8_t>{1});
  mic.SetSilent(true);
  ASSERT_TRUE(woken());
  collect();
  EXPECT_EQ(reports, (std::vector<uint8_t>{1, 0}));
}

// The receive engine decodes with the transmit engine's codec holder as its
// echo reference while audio arrives; stopping must not free that holder
// under the running receive worker (the sanitizer builds check it).
TEST_F(SessionAudioTest, StoppingWithEchoCancellationWhileAudioFlowsIsSafe) {
  SetAudioOptions(/*codec=*/1, 5, /*echo=*/true);
  server_.Start();
  MicrophoneFeeder mic(sound_, headsetMic_);
  mic.Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(true, true, true, false), 0);
    ASSERT_TRUE(WaitFor([&] { return audio_->PeekVoiceCounters().packetsReceived > 5; }));
    const VoiceStatistics s = audio_->ReadVoiceStatistics();
    EXPECT_GT(s.bytesReceived, 0u);
    EXPECT_GT(s.bytesSent, 0u);
    audio_->StopAudioCaptureAndPlayback();
  }
  EXPECT_GT(server_.Echoed(), 0);
}

// One pair of meters serves every graph: the microphone's tone and its echo
// from the server show on the same meters before and after a restart, and
// both read 0 once the audio has stopped.
TEST_F(SessionAudioTest, TheMetersOutliveRestartsAndReadZeroWithoutAudio) {
  AudioLevelMeters& meters = audio_->Meters();
  server_.Start();
  MicrophoneFeeder mic(sound_, headsetMic_);
  mic.Start();
  ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(true, true, true, false), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    AudioLevelPeaks most;
    // The tone's crests fall on samples at the device rate: half of full
    // scale; the echo went through the codec's rate and back.
    ASSERT_TRUE(WaitFor([&] {
      const AudioLevelPeaks p = meters.Take();
      most.microphone = std::max(most.microphone, p.microphone);
      most.received = std::max(most.received, p.received);
      return most.microphone >= 16383 && most.received > 12000;
    })) << most.microphone
        << " " << most.received;
    EXPECT_LE(most.microphone, 16384u);
    EXPECT_LT(most.received, 20000u);
    audio_->RestartAudio();
  }
  audio_->StopAudioCaptureAndPlayback();
  const AudioLevelPeaks after = meters.Take();
  EXPECT_EQ(after.microphone, 0u);
  EXPECT_EQ(after.received, 0u);
}

// The connection thread reads the statistics while the user-interface
// thread restarts the audio.
TEST_F(SessionAudioTest, StatisticsMayBeReadWhileTheAudioRestarts) {
  ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, true, false), 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) audio_->ReadVoiceStatistics();
  });
  for (int i = 0; i < 5; ++i) audio_->RestartAudio();
  audio_->StopAudioCaptureAndPlayback();
  stop.store(true);
  reader.join();
}

// Path 1 without a device set takes the sound server's default microphone and
// output; "(None)" and any other stored name are taken as they are, and path 2
// has no default.
TEST_F(SessionAudioTest, AnUnsetPathOneDeviceIsTheServersDefault) {
  const std::string headset = AddDevice(SoundFlow::kRender, "Default Out", 2);
  struct Case {
    const char* input1;
    const char* output1;
    bool defaults;
    const char* wantInput;
    const char* wantOutput;
    bool outputFound;
    int present;
  };
  const Case cases[] = {
      {"", "", true, "Desk Mic", "Default Out", true, 1},
      {"(None)", "(None)", true, "(None)", "(None)", false, 0},
      {"Headset Mic", "Headset", true, "Headset Mic", "Headset", true, 1},
      {"", "", false, "", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.input1 << "' defaults " << c.defaults);
    store_.SetAudioInputDevice(1, c.input1);
    store_.SetAudioOutputDevice(1, c.output1);
    store_.SetAudioInputDevice(2, "");
    store_.SetAudioOutputDevice(2, "");
    sound_.SetDefaultDevice(SoundFlow::kCapture, c.defaults ? deskMic_ : "");
    sound_.SetDefaultDevice(SoundFlow::kRender, c.defaults ? headset : "");
    audio_->SetAudioPath(kAudioPathHeadset);
    ASSERT_EQ(audio_->StartAudioCaptureAndPlayback(false, true, false, false), 0);
    EXPECT_EQ(Graph().AudioPath(), kAudioPathHeadset);
    EXPECT_EQ(audio_->InputDevicesPresent(), c.present);
    EXPECT_EQ(Graph().InputDeviceName(), c.wantInput);
    EXPECT_EQ(Graph().HeadsetOutputName(), c.wantOutput);
    EXPECT_EQ(Graph().IsHeadsetOutputFound(), c.outputFound);
    EXPECT_EQ(Graph().SpeakerOutputName(), "");
    EXPECT_FALSE(Graph().IsSpeakerAvailable());
    // "(None)" stays stored as it was; the default is never written back.
    EXPECT_EQ(store_.GetAudioInputDevice(1), c.input1);
    EXPECT_EQ(store_.GetAudioOutputDevice(1), c.output1);
    audio_->StopAudioCaptureAndPlayback();
  }
}

}  // namespace
}  // namespace cp
