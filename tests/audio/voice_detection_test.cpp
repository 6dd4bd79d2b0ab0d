// Voice detection of the transmit codecs, 5 ms frames included: silence must
// read as silence so that silence suppression and voice-activity reports can
// close a talk burst.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

// A voiced sound the detector takes for speech: a 150 Hz buzz with harmonics.
int16_t Buzz(int i, int rate) {
  const double t = static_cast<double>(i) / rate;
  double s = 0;
  for (int k = 1; k <= 12; ++k) s += std::sin(2 * M_PI * 150.0 * k * t) / k;
  return static_cast<int16_t>(0.2 * s * 32767);
}

TEST(VoiceDetection, EveryCodecTellsSpeechFromSilenceWhateverItsFrameLength) {
  const struct {
    int codec;
    int rate;
  } cases[] = {
      {kCodecPcm20, 16000}, {kCodecPcm5, 16000},   {kCodecPcm5, 48000},
      {kCodecOpus5, 48000}, {kCodecOpus20, 48000}, {kCodecPcm5, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " at " << c.rate);
    test::LogCapture log;
    CAudioCodecHolder holder(c.codec);
    holder.SetEncodedAudioFormat(1, 2, c.rate);
    holder.SetNativeAudioFormat(1, 2, c.rate);
    holder.EnableVad();
    holder.InitializeEncoder();
    const int samples = holder.GetFrameSamples();
    ASSERT_GT(samples, 0);
    std::vector<int16_t> frame(static_cast<size_t>(samples));
    std::vector<uint8_t> out(kMaxAudioPayload);
    const int frames = c.rate / samples;  // one second
    const auto encode = [&] {
      int length = static_cast<int>(out.size());
      return holder.Encode(frame.data(), samples, out.data(), length);
    };

    int voiced = 0;
    for (int f = 0, n = 0; f < frames; ++f) {
      for (int16_t& s : frame) s = Buzz(n++, c.rate);
      voiced += encode();
    }
    EXPECT_GT(voiced, frames / 2);

    std::fill(frame.begin(), frame.end(), int16_t{0});
    int voicedTail = 0;
    for (int f = 0; f < frames; ++f) {
      const int voice = encode();
      if (f >= frames / 2) voicedTail += voice;
    }
    EXPECT_EQ(voicedTail, 0) << "the second half second of silence";
    EXPECT_FALSE(log.Contains("WebRtcVad_Process failed"));
  }
}

}  // namespace
}  // namespace cp
