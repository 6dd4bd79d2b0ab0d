// Long-term sample rates where a frame holds a fractional number of device
// samples (5 ms at 44100 Hz is 220.5 samples) or the speaker runs at another
// rate than the headset: over a minute of audio nothing may be gained or lost.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/audio_conversion.h"
#include "codecs/codec_table.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

constexpr int kSeconds = 60;

int16_t Tone(int64_t i) {
  return static_cast<int16_t>((i * 37) % 4000 - 2000);
}

TEST(LongTermRate, FramesTakeAndGiveExactlyTheDeviceRate) {
  const struct {
    int codec;
    int codecRate;
    int deviceRate;
  } cases[] = {
      {kCodecPcm5, 48000, 44100}, {kCodecOpus5, 48000, 44100}, {kCodecPcm20, 8000, 11025},
      {kCodecPcm5, 16000, 22050}, {kCodecPcm20, 16000, 48000},  // whole frames: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << ", " << c.codecRate << " Hz on a "
                                    << c.deviceRate << " Hz device");
    test::LogCapture log;
    CAudioCodecHolder sender(c.codec);
    CAudioCodecHolder receiver(c.codec);
    for (CAudioCodecHolder* h : {&sender, &receiver}) {
      h->SetEncodedAudioFormat(1, 2, c.codecRate);
      h->SetNativeAudioFormat(1, 2, c.deviceRate);
    }
    sender.InitializeEncoder();
    receiver.InitializeDecoder();
    const int frameMs = sender.GetFrameDuration();
    const int64_t deviceSamples = static_cast<int64_t>(kSeconds) * c.deviceRate;

    std::vector<int16_t> frame(static_cast<size_t>(sender.GetFrameSamples()));
    std::vector<int16_t> decoded(static_cast<size_t>(receiver.GetFrameSamples()) + 8);
    std::vector<uint8_t> payload(kMaxAudioPayload);
    int64_t taken = 0;
    int64_t played = 0;
    int frames = 0;
    for (;;) {
      const int samples = sender.NextFrameBytes() / 2;
      ASSERT_LE(samples, sender.GetFrameSamples());
      if (taken + samples > deviceSamples) break;
      for (int i = 0; i < samples; ++i) frame[static_cast<size_t>(i)] = Tone(taken + i);
      taken += samples;
      int length = static_cast<int>(payload.size());
      sender.Encode(frame.data(), samples, payload.data(), length);
      ASSERT_GT(length, 0) << "frame " << frames;
      int bytes = static_cast<int>(decoded.size() * 2);
      receiver.Decode(payload.data(), length, decoded.data(), bytes);
      played += bytes / 2;
      ++frames;
    }
    // A minute of device samples is exactly a minute of frames, both ways.
    EXPECT_EQ(frames, kSeconds * 1000 / frameMs);
    EXPECT_EQ(taken, deviceSamples);
    EXPECT_NEAR(static_cast<double>(played), static_cast<double>(deviceSamples), 1.0);
    EXPECT_FALSE(log.Contains("converted"));
  }
}

TEST(LongTermRate, TheSpeakerAtAnotherRateGetsExactlyItsRate) {
  const struct {
    int headsetRate;
    int speakerRate;
  } cases[] = {{44100, 48000}, {48000, 44100}, {16000, 44100}, {48000, 32000}};
  // Blocks as the receive worker hands them over: whatever the device takes.
  const int blocks[] = {441, 2048, 1000, 7, 960, 333};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headsetRate << " -> " << c.speakerRate);
    const double ratio = static_cast<double>(c.speakerRate) / c.headsetRate;
    CAudioConversion converter(CAudioConversion::kMode16To16, ratio, 2048);
    std::vector<int16_t> in(2048);
    std::vector<int16_t> out(8000);
    const int64_t total = static_cast<int64_t>(kSeconds) * c.headsetRate;
    int64_t fed = 0;
    int64_t given = 0;
    for (size_t b = 0; fed < total; ++b) {
      const int count = static_cast<int>(std::min<int64_t>(blocks[b % 6], total - fed));
      for (int i = 0; i < count; ++i) in[static_cast<size_t>(i)] = Tone(fed + i);
      int bytes = static_cast<int>(out.size() * 2);
      converter.Convert(in.data(), count, out.data(), bytes);
      ASSERT_GT(bytes, 0);
      fed += count;
      given += bytes / 2;
    }
    EXPECT_EQ(given, static_cast<int64_t>(kSeconds) * c.speakerRate);
  }
}

}  // namespace
}  // namespace cp
