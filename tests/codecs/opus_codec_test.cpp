// The Opus codec: rates, fixed encoder settings, decoding packets of the
// wrong length, loss concealment and the 44100 Hz frame of 221 samples.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "codecs/opus_codec.h"
#include "tests/codecs/codec_test_signal.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

std::unique_ptr<CAudioCodecHolder> OpusHolder(int type, int codecRate, int nativeRate) {
  auto holder = std::make_unique<CAudioCodecHolder>(type);
  holder->SetEncodedAudioFormat(1, 2, codecRate);
  holder->SetNativeAudioFormat(1, 2, nativeRate);
  holder->InitializeEncoder();
  holder->InitializeDecoder();
  return holder;
}

TEST(OpusCodec, ThirtyTwoKilohertzBecomesFortyEight) {
  CAudioCodecHolder holder(kCodecOpus20);
  EXPECT_EQ(holder.SetEncodedAudioFormat(1, 2, 32000), 960);
  EXPECT_EQ(holder.Codec().EncodedFormat().rate, 48000);
  CAudioCodecHolder speex(kCodecSpeex);
  EXPECT_EQ(speex.SetEncodedAudioFormat(1, 2, 32000), 640);
}

TEST(OpusCodec, ComplexityAndQualitySettingsAreIgnored) {
  CAudioCodecHolder holder(kCodecOpus20);
  holder.SetEncodedAudioFormat(1, 2, 16000);
  holder.SetComplexity(1);
  holder.SetQuality(-5);
  holder.EnableVariableBitRate();
  holder.InitializeEncoder();
  auto& opus = dynamic_cast<COpusCodec&>(holder.Codec());
  EXPECT_EQ(opus.EncoderComplexity(), 10);
  EXPECT_EQ(opus.EncoderVbr(), 1);

  CAudioCodecHolder constant(kCodecOpus20);
  constant.SetEncodedAudioFormat(1, 2, 16000);
  constant.InitializeEncoder();
  EXPECT_EQ(dynamic_cast<COpusCodec&>(constant.Codec()).EncoderVbr(), 0);
}

TEST(OpusCodec, TenMillisecondPacketIntoTwentyMillisecondDecoder) {
  // A 10 ms packet from a bare encoder.
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_EQ(error, OPUS_OK);
  const std::vector<int16_t> tone = test::Tone(16000, 160, 500, 8000);
  uint8_t packet[400];
  const int length = opus_encode(encoder, tone.data(), 160, packet, sizeof(packet));
  opus_encoder_destroy(encoder);
  ASSERT_GT(length, 0);

  test::LogCapture log;
  auto rx = OpusHolder(kCodecOpus20, 16000, 16000);
  std::vector<int16_t> out(320, 1234);
  int bytes = 640;
  rx->Decode(packet, length, out.data(), bytes);
  EXPECT_TRUE(log.Contains("***ERROR***: Sample Rate decoded 160 samples instead of  320 samples"));
  // Still one whole frame, the missing half silent rather than stale.
  EXPECT_EQ(bytes, 640);
  for (int i = 160; i < 320; ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(OpusCodec, LostFrameIsConcealedWithOneFrame) {
  test::LogCapture log;
  auto holder = OpusHolder(kCodecOpus20, 48000, 48000);
  const std::vector<int16_t> speech = test::SpeechLikeSignal(48000, 48000);
  std::vector<uint8_t> payload(1500);
  std::vector<int16_t> out(960);
  double lastRms = 0;
  for (size_t pos = 0; pos + 960 <= 24000; pos += 960) {
    int length = 1500;
    holder->Encode(&speech[pos], 960, payload.data(), length);
    int bytes = 1920;
    holder->Decode(payload.data(), length, out.data(), bytes);
    lastRms = test::Rms(out.data(), 960);
  }
  int bytes = 1920;
  holder->Decode(nullptr, 0, out.data(), bytes);
  EXPECT_EQ(bytes, 1920);
  EXPECT_GT(test::Rms(out.data(), 960), 0.2 * lastRms);
  EXPECT_EQ(log.Lines().size(), 0u);
}

TEST(OpusCodec, GarbagePacketGivesASilentFrame) {
  test::LogCapture log;
  auto holder = OpusHolder(kCodecOpus20, 16000, 48000);
  // TOC byte of a code-3 packet claiming 63 frames, with no data behind it.
  const uint8_t garbage[] = {0xFB, 0xFF};
  std::vector<int16_t> out(960, 555);
  int bytes = 1920;
  holder->Decode(garbage, 2, out.data(), bytes);
  EXPECT_TRUE(log.Contains("ERROR: OPUS failed to decode packet!!!"));
  EXPECT_EQ(bytes, 1920);
  EXPECT_LT(test::Rms(out.data(), 960), 1.0);
}

TEST(OpusCodec, EncoderCreationFailureIsLogged) {
  test::LogCapture log;
  auto holder = OpusHolder(kCodecOpus20, 44100, 44100);  // not an Opus rate
  EXPECT_TRUE(log.Contains("Cannot create encoder: invalid argument"));
  EXPECT_TRUE(log.Contains("Cannot create decoder: invalid argument"));
  const std::vector<int16_t> tone = test::Tone(44100, 882, 500, 8000);
  std::vector<uint8_t> payload(1500);
  int length = 1500;
  holder->Encode(tone.data(), 882, payload.data(), length);
  EXPECT_EQ(length, 0);
}

TEST(OpusCodec, FiveMillisecondFramesAt44100Hz) {
  // 44100 Hz has 220.5 samples per 5 ms: frames of 221 and 220 alternate,
  // both ways.
  test::LogCapture log;
  auto holder = OpusHolder(kCodecOpus5, 48000, 44100);
  ASSERT_EQ(holder->GetFrameSamples(), 221);
  const std::vector<int16_t> tone = test::Tone(44100, 44100, 440, 8000);
  std::vector<uint8_t> payload(1500);
  std::vector<int16_t> out(400);
  std::vector<int16_t> played;
  size_t pos = 0;
  for (int frame = 0;; ++frame) {
    const size_t take = static_cast<size_t>(holder->NextFrameBytes() / 2);
    ASSERT_EQ(take, frame % 2 == 0 ? 221u : 220u);
    if (pos + take > tone.size()) break;
    int length = 1500;
    holder->Encode(&tone[pos], static_cast<int>(take), payload.data(), length);
    ASSERT_GT(length, 0) << pos;
    pos += take;
    int bytes = 800;
    holder->Decode(payload.data(), length, out.data(), bytes);
    ASSERT_TRUE(bytes == 440 || bytes == 442) << pos;
    played.insert(played.end(), out.begin(), out.begin() + bytes / 2);
  }
  EXPECT_EQ(pos, tone.size());
  EXPECT_NEAR(static_cast<double>(played.size()), 44100.0, 1.0);
  EXPECT_FALSE(log.Contains("converted"));
  // It still sounds like the tone.
  const std::vector<int16_t> reference = test::Tone(44100, 4410, 440, 8000);
  std::vector<int16_t> middle(played.begin() + 20000, played.begin() + 24410);
  EXPECT_GT(test::AlignedSnrDb(reference, middle, 200, 0), 10.0);
}

}  // namespace
}  // namespace cp
