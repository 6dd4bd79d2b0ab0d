#include "codecs/audio_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/codecs/codec_test_signal.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

TEST(AudioConversion, RatioTwoDuplicatesEverySample) {
  CAudioConversion conversion(CAudioConversion::kMode16To16, 2.0, 1000);
  EXPECT_FALSE(conversion.UsesResampler());
  std::vector<int16_t> in(160);
  for (int i = 0; i < 160; ++i) in[i] = static_cast<int16_t>(i * 100 - 8000);
  std::vector<int16_t> out(400, 0x5555);
  int bytes = 800;
  EXPECT_EQ(conversion.Convert(in.data(), 160, out.data(), bytes), 640);
  EXPECT_EQ(bytes, 640);
  for (int i = 0; i < 160; ++i) {
    EXPECT_EQ(out[2 * i], in[i]);
    EXPECT_EQ(out[2 * i + 1], in[i]);
  }
  EXPECT_EQ(out[320], 0x5555);  // nothing past the frame
}

TEST(AudioConversion, RatioHalfKeepsEvenSamples) {
  CAudioConversion conversion(CAudioConversion::kMode16To16, 0.5, 1000);
  EXPECT_FALSE(conversion.UsesResampler());
  std::vector<int16_t> in(320);
  for (int i = 0; i < 320; ++i) in[i] = static_cast<int16_t>(i);
  std::vector<int16_t> out(160);
  int bytes = 320;
  conversion.Convert(in.data(), 320, out.data(), bytes);
  ASSERT_EQ(bytes, 320);
  for (int i = 0; i < 160; ++i) EXPECT_EQ(out[i], 2 * i);
}

TEST(AudioConversion, EightBitModesAtRatioOne) {
  CAudioConversion toWide(CAudioConversion::kMode8To16, 1.0, 1000);
  const uint8_t bytes[] = {0, 1, 127, 128, 255};
  int16_t wide[5] = {};
  int length = sizeof(wide);
  toWide.Convert(bytes, 5, wide, length);
  EXPECT_EQ(length, 10);
  // b * 257 + 32768 taken as a signed 16-bit value.
  EXPECT_EQ(wide[0], -32768);
  EXPECT_EQ(wide[1], -32511);
  EXPECT_EQ(wide[2], -129);
  EXPECT_EQ(wide[3], 128);
  EXPECT_EQ(wide[4], 32767);

  CAudioConversion toNarrow(CAudioConversion::kMode16To8, 1.0, 1000);
  const int16_t samples[] = {-32768, -1, 0, 32767, 256};
  uint8_t narrow[5] = {};
  length = sizeof(narrow);
  toNarrow.Convert(samples, 5, narrow, length);
  EXPECT_EQ(length, 5);
  // (s + 32768) / 257
  EXPECT_EQ(narrow[0], 0);
  EXPECT_EQ(narrow[1], 127);
  EXPECT_EQ(narrow[2], 127);
  EXPECT_EQ(narrow[3], 255);
  EXPECT_EQ(narrow[4], 128);
}

TEST(AudioConversion, LengthToleranceOfTheResampler) {
  struct Row {
    long generated;
    int input;
    double ratio;
    bool acceptable;
  } rows[] = {
      {955, 320, 3.0, true},               // off by 5, tolerance 6
      {954, 320, 3.0, true},               // off by 6
      {953, 320, 3.0, false},              // off by 7
      {960, 320, 3.0, true},               //
      {301, 882, 16000.0 / 44100, false},  // first frame of a fresh stream
      {316, 882, 16000.0 / 44100, true},   // tolerance 2 * ceil(2.756) = 6
      {160, 960, 1.0 / 6, true},           //
      {148, 960, 1.0 / 6, true},           // tolerance 12
      {147, 960, 1.0 / 6, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ConversionLengthAcceptable(r.generated, r.input, r.ratio), r.acceptable)
        << r.generated << " from " << r.input << " at " << r.ratio;
  }
}

struct RatePair {
  int from;
  int to;
};

std::ostream& operator<<(std::ostream& os, const RatePair& p) {
  return os << p.from << " -> " << p.to;
}

// Frame by frame, every frame comes out at full length from the first one
// on (the filter's start-up delay is absorbed), and the stream is a faithful
// copy of the input delayed by the filter.
class ResamplerStream : public ::testing::TestWithParam<RatePair> {};

TEST_P(ResamplerStream, FullFramesFromTheStartAndFaithfulSamples) {
  const RatePair p = GetParam();
  const double ratio = static_cast<double>(p.to) / p.from;
  CAudioConversion conversion(CAudioConversion::kMode16To16, ratio, 1000);
  test::LogCapture log;
  const int frame = p.from / 50;
  const std::vector<int16_t> in = test::Tone(p.from, p.from, 437, 12000);
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(4000);
  for (size_t pos = 0; pos + frame <= in.size(); pos += frame) {
    int bytes = static_cast<int>(buffer.size() * 2);
    conversion.Convert(&in[pos], frame, buffer.data(), bytes);
    // Whole frames out, the fraction of a sample carried to the next.
    const auto due = static_cast<int>(std::floor((pos + frame) * ratio + 1e-9));
    ASSERT_EQ(static_cast<int>(out.size()) + bytes / 2, due) << "frame at " << pos;
    out.insert(out.end(), buffer.begin(), buffer.begin() + bytes / 2);
  }
  EXPECT_EQ(log.Lines().size(), 0u);
  // The first output samples are the filter's delay: near silence, never
  // left-over buffer contents.
  EXPECT_LT(test::Rms(out.data(), 8), 200.0);

  const std::vector<int16_t> reference = test::Tone(p.to, static_cast<int>(out.size()), 437, 12000);
  const double snr = test::AlignedSnrDb(reference, out, p.to / 100, p.to / 50);
  EXPECT_GT(snr, 40.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerStream,
                         ::testing::Values(RatePair{44100, 16000}, RatePair{48000, 16000},
                                           RatePair{16000, 48000}, RatePair{8000, 48000},
                                           RatePair{48000, 8000}, RatePair{11025, 8000},
                                           RatePair{8000, 44100}, RatePair{32000, 44100}),
                         [](const auto& i) {
                           return std::to_string(i.param.from) + "_to_" +
                                  std::to_string(i.param.to);
                         });

TEST(AudioConversion, ResetStartsAFreshStreamAtFullLength) {
  CAudioConversion conversion(CAudioConversion::kMode16To16, 48000.0 / 16000, 1000);
  const std::vector<int16_t> in = test::Tone(16000, 320, 500, 8000);
  std::vector<int16_t> out(960);
  for (int round = 0; round < 3; ++round) {
    int bytes = 1920;
    conversion.Convert(in.data(), 320, out.data(), bytes);
    EXPECT_EQ(bytes, 1920);
    conversion.Reset();
  }
}

TEST(AudioConversion, RefusesFramesThatDoNotFit) {
  test::LogCapture log;
  CAudioConversion conversion(CAudioConversion::kMode16To16, 3.0, 1000);
  std::vector<int16_t> in(5000);
  std::vector<int16_t> out(20000);
  int bytes = static_cast<int>(out.size() * 2);
  conversion.Convert(in.data(), 5000, out.data(), bytes);  // more than the buffers hold
  EXPECT_EQ(bytes, 0);
  bytes = 100;  // room for 50 samples, 960 would come out
  conversion.Convert(in.data(), 320, out.data(), bytes);
  EXPECT_EQ(bytes, 0);

  CAudioConversion twice(CAudioConversion::kMode16To16, 2.0, 1000);
  bytes = 639;
  twice.Convert(in.data(), 160, out.data(), bytes);
  EXPECT_EQ(bytes, 0);
  bytes = -1;
  twice.Convert(in.data(), 160, out.data(), bytes);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(log.Count("ERROR: CAudioConversion::Convert"), 4u);
}

TEST(AudioConversion, OvershootIsClampedNotWrapped) {
  // A full-scale square wave rings past the 16-bit range when upsampled.
  CAudioConversion conversion(CAudioConversion::kMode16To16, 3.0, 1000);
  std::vector<int16_t> in(320);
  for (int i = 0; i < 320; ++i) in[i] = (i / 8) % 2 ? -32768 : 32767;
  std::vector<int16_t> out(960);
  for (int round = 0; round < 3; ++round) {
    int bytes = 1920;
    conversion.Convert(in.data(), 320, out.data(), bytes);
    ASSERT_EQ(bytes, 1920);
  }
  int clamped = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    EXPECT_LT(std::abs(out[i] - out[i - 1]), 50000) << "wrapped at " << i;
    clamped += out[i] == 32767 || out[i] == -32768;
  }
  EXPECT_GT(clamped, 0);
}

TEST(AudioConversion, EightBitModesResample) {
  // 8-bit 8000 Hz -> 16-bit 16000 Hz goes through the resampler (no
  // shortcut outside the 16-bit mode) and lands on the 16-bit scale.
  CAudioConversion toWide(CAudioConversion::kMode8To16, 2.0, 1000);
  EXPECT_TRUE(toWide.UsesResampler());
  std::vector<uint8_t> in(160);
  for (int i = 0; i < 160; ++i) in[i] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.3));
  std::vector<int16_t> out(320);
  int bytes = 640;
  for (int round = 0; round < 2; ++round) {
    bytes = 640;
    toWide.Convert(in.data(), 160, out.data(), bytes);
  }
  ASSERT_EQ(bytes, 640);
  const double rms = test::Rms(out.data(), out.size());
  EXPECT_GT(rms, 100 * 257 * 0.5);
  EXPECT_LT(rms, 100 * 257 * 0.9);

  CAudioConversion toNarrow(CAudioConversion::kMode16To8, 0.5, 1000);
  const std::vector<int16_t> tone = test::Tone(16000, 320, 300, 20000);
  std::vector<uint8_t> narrow(160);
  int length = 160;
  toNarrow.Convert(tone.data(), 320, narrow.data(), length);
  toNarrow.Convert(tone.data(), 320, narrow.data(), length = 160);
  ASSERT_EQ(length, 160);
  const auto [lo, hi] = std::minmax_element(narrow.begin(), narrow.end());
  EXPECT_LT(*lo, 70);  // 20000 / 257 = 78 either side of 127
  EXPECT_GT(*hi, 185);
}

}  // namespace
}  // namespace cp
