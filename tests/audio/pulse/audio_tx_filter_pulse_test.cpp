// The transmit engine on a real PulseAudio server: it finds the null source by
// its friendly name, streams it as numbered, checksummed datagrams at the
// codec rate, sets the source's volume, and closes with a stop message.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_datagram_parser.h"
#include "audio/audio_packet.h"
#include "audio/audio_packet_crc.h"
#include "audio/audio_tx_filter.h"
#include "audio/pulse/pulse_sound_system.h"
#include "codecs/codec_table.h"
#include "tests/audio/pulse/pulse_test_support.h"

namespace cp {
namespace {

std::optional<std::vector<uint8_t>> Receive(CIpSocket& socket, int timeoutMs) {
  pollfd fd{socket.Handle(), POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return std::nullopt;
  std::vector<uint8_t> buffer(4096);
  const int n = socket.Receive(buffer.data(), static_cast<int>(buffer.size()));
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

TEST(PulseTxFilter, StreamsTheNamedSourceAndClosesWithAStopMessage) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  const std::string mic = test::FindId(sound, SoundFlow::kCapture, "Null_Mic");
  ASSERT_FALSE(mic.empty());

  CIpSocket receiver;
  CIpSocket sender;
  ASSERT_EQ(receiver.OpenUdp("127.0.0.1", 0, nullptr, 0), 0);
  ASSERT_EQ(sender.OpenUdp("127.0.0.1", 0, "127.0.0.1", receiver.LocalPort()), 0);

  AudioTxConfig config;
  config.inputDeviceName = "Null_Mic";
  config.clientId = 42;
  config.codecType = kCodecPcm20;
  config.encodedRate = 16000;
  config.sampleRate = 16000;
  config.silenceSuppressionMs = 0;
  config.voiceActivityDetectionMs = 0;
  config.framesPerPacket = 2;
  auto engine = std::make_unique<CAudioTxFilter>(sound, SystemClock::Instance(), &sender, config);

  uint16_t expectedId = 1;
  for (int datagram = 0; datagram < 5; ++datagram) {
    auto d = Receive(receiver, 5000);
    ASSERT_TRUE(d.has_value()) << "datagram " << datagram;
    ASSERT_EQ(d->size(), 8u + 2 * (4 + 640));  // two 20 ms frames at 16 kHz
    EXPECT_EQ(ReadLe16(d->data()), 42);
    std::vector<uint8_t> zeroed = *d;
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(ReadLe16(d->data() + 2), AudioPacketCrc(0, zeroed.data(), zeroed.size()));
    AudioPacketWalker walker(*d);
    AudioPacketView packet;
    while (walker.Next(packet)) EXPECT_EQ(packet.packetId, expectedId++);
  }

  EXPECT_EQ(engine->SetAudioInputLevel(50), 0);
  float volume = 0;
  ASSERT_EQ(sound.GetEndpointVolumeScalar(SoundFlow::kCapture, mic, &volume), 0);
  EXPECT_NEAR(volume, 0.5f, 0.01f);
  EXPECT_EQ(engine->SetAudioInputLevel(100), 0);

  engine.reset();
  bool stopSeen = false;
  while (auto d = Receive(receiver, 500)) {
    if (d->size() == 2) {
      EXPECT_EQ(ReadLe16(d->data()), 42);
      stopSeen = true;
    }
  }
  EXPECT_TRUE(stopSeen);
}

}  // namespace
}  // namespace cp
