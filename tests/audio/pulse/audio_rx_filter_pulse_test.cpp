// The receive engine on a real PulseAudio server: a second of voice sent at
// the talking pace plays on the headset sink with a small delay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "audio/audio_rx_filter.h"
#include "audio/pulse/pulse_sound_system.h"
#include "runtime/ip_socket.h"
#include "tests/audio/pulse/pulse_test_support.h"

namespace cp {
namespace {

TEST(PulseRxFilter, VoiceAtTalkingPacePlaysWithSmallDelay) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  CIpSocket receiver, sender;
  ASSERT_EQ(receiver.OpenUdp("127.0.0.1", 0, nullptr, 0), 0);
  ASSERT_EQ(sender.OpenUdp("127.0.0.1", 0, "127.0.0.1", receiver.LocalPort()), 0);

  AudioRxConfig config;
  config.headsetOutputName = "Intercom Headset";
  config.jitterBufferMs = 60;
  config.framesPerPacket = 1;
  config.codecType = 0;
  config.encodedRate = 16000;
  config.sampleRate = 16000;
  config.outputLevel = 0;
  CAudioRxFilter engine(sound, SystemClock::Instance(), &receiver, config);
  engine.Run();
  ASSERT_TRUE(test::Eventually([&] { return engine.IsStreaming(); }));

  // 50 packets of 20 ms, sent at the pace they are spoken.
  std::vector<uint8_t> buffer(kAudioDatagramMaxBytes);
  std::vector<uint8_t> payload(640);
  const auto start = std::chrono::steady_clock::now();
  for (int id = 1; id <= 50; ++id) {
    for (int i = 0; i < 320; ++i) WriteLe16(&payload[2 * i], static_cast<uint16_t>((i % 40) * 400));
    AudioDatagramBuilder builder(buffer);
    builder.Begin(7);
    builder.AppendPacket(static_cast<uint16_t>(id), payload);
    const auto d = builder.Finish();
    ASSERT_EQ(sender.Send(d.data(), static_cast<int>(d.size())), static_cast<int>(d.size()));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * id));
  }
  ASSERT_TRUE(test::Eventually([&] { return engine.PrimaryLatencyMicros() > 0; }));
  const uint32_t latency = engine.PrimaryLatencyMicros();
  std::printf("receive engine playback latency: %.1f ms\n", latency / 1000.0);
  ::testing::Test::RecordProperty("rx_playback_latency_us", static_cast<int>(latency));
  EXPECT_LT(latency, 200000u);
  EXPECT_FALSE(engine.HasEnded());
  // The worker may still be reading the last datagrams on a loaded machine.
  uint32_t received = 0, lost = 0;
  test::Eventually([&] {
    engine.GetPacketCounts(&received, &lost);
    return received >= 50u;
  });
  EXPECT_EQ(received, 50u);
  EXPECT_EQ(lost, 0u);
}

}  // namespace
}  // namespace cp
