// G.722.1 (16000 Hz, 20 ms): frame sizes and rates through the codec
// framework, speech quality, agreement with an independent decoder, frame
// error concealment and hostile frames.
#include "codecs/g7221/g7221.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "codecs/codec_framework.h"
#include "tests/codecs/codec_test_signal.h"
#include "tests/codecs/ilbc_g7221_reference.h"

namespace cp {
namespace {

constexpr int kFrame = g7221::kFrameSamples;
constexpr int kRate = g7221::kSampleRate;

std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& signal, int bitRate) {
  g7221::Encoder encoder(bitRate);
  const size_t bytes = static_cast<size_t>(encoder.FrameBytes());
  std::vector<uint8_t> coded;
  for (size_t pos = 0; pos + kFrame <= signal.size(); pos += kFrame) {
    std::vector<uint8_t> frame(bytes);
    encoder.Encode(&signal[pos], frame.data());
    coded.insert(coded.end(), frame.begin(), frame.end());
  }
  return coded;
}

std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& coded, int bitRate) {
  g7221::Decoder decoder(bitRate);
  const size_t bytes = static_cast<size_t>(decoder.FrameBytes());
  std::vector<int16_t> out(coded.size() / bytes * kFrame);
  for (size_t i = 0; i < coded.size() / bytes; ++i) {
    EXPECT_TRUE(decoder.Decode(&coded[i * bytes], &out[i * kFrame])) << "frame " << i;
  }
  return out;
}

// The decoder puts out each frame one frame late.
double RoundTripSnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  double s = 0, n = 0;
  for (size_t i = 4 * kFrame; i + kFrame < std::min(in.size(), out.size()); ++i) {
    const double d = static_cast<double>(in[i]) - out[i + kFrame];
    s += static_cast<double>(in[i]) * in[i];
    n += d * d;
  }
  return n == 0 ? 200 : 10 * std::log10(s / n);
}

// Share of the energy of `s` (from `skip` on) in a sinusoid of `hz`.
double ToneShare(const std::vector<int16_t>& s, double hz, size_t skip) {
  double c = 0, q = 0, e = 0;
  for (size_t i = skip; i < s.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    c += s[i] * std::cos(phase);
    q += s[i] * std::sin(phase);
    e += static_cast<double>(s[i]) * s[i];
  }
  const double n = static_cast<double>(s.size() - skip);
  return e == 0 ? 0 : 2 * (c * c + q * q) / n / e;
}

// Level of each frame in dB.
std::vector<double> FrameLevelsDb(const std::vector<int16_t>& s) {
  std::vector<double> out;
  for (size_t pos = 0; pos + kFrame <= s.size(); pos += kFrame) {
    out.push_back(20 * std::log10(test::Rms(&s[pos], kFrame) + 1));
  }
  return out;
}

// The codec of these tests through the codec framework.
struct FrameworkUse : test::FrameworkUse {
  FrameworkUse() : test::FrameworkUse("G7221", kRate) {}
};

TEST(G7221, FrameworkInstanceCodesTwentyMillisecondsAtTwentyFourOrThirtyTwoKbits) {
  FrameworkUse use;
  ASSERT_NE(use.codec, nullptr);
  EXPECT_EQ(use.param->info.clockRate, 16000u);
  EXPECT_EQ(use.param->info.frameMs, 20u);
  EXPECT_EQ(use.param->info.avgBps, 24000u);
  PjCodec* other = nullptr;
  PjCodecParam* otherParam = nullptr;
  EXPECT_EQ(PjCreateCodecInstance(other, "g7221", 32000, otherParam), kPjErrorClockRate);

  const std::vector<int16_t> speech = test::SpeechLikeSignal(kRate, 2 * kFrame, 6000);
  struct Case {
    unsigned bps;  // set with Modify first
    size_t samples;
    unsigned capacity;
    PjStatus status;
    size_t bytes;
  } cases[] = {
      {24000, kFrame, 60, kPjSuccess, 60},
      {24000, 2 * kFrame, 120, kPjSuccess, 120},
      {24000, kFrame, 59, kPjErrorTooSmall, 0},
      {24000, kFrame - 1, 200, kPjErrorFrameSize, 0},
      {24000, kFrame + 160, 400, kPjErrorFrameSize, 0},
      {32000, kFrame, 80, kPjSuccess, 80},
      {32000, 2 * kFrame, 160, kPjSuccess, 160},
      {32000, kFrame, 79, kPjErrorTooSmall, 0},
  };
  for (const Case& c : cases) {
    PjCodecParam param = *use.param;
    param.info.avgBps = c.bps;
    ASSERT_EQ(use.codec->Modify(param), kPjSuccess);
    EXPECT_EQ(use.codec->Param().info.avgBps, c.bps);
    std::vector<uint8_t> out(400, 0xEE);
    PjFrame in{PjFrameType::kAudio, const_cast<int16_t*>(speech.data()), c.samples * 2, 0};
    PjFrame coded{PjFrameType::kNone, out.data(), 0, 0};
    EXPECT_EQ(use.codec->Encode(in, c.capacity, coded), c.status) << c.bps << " " << c.samples;
    if (c.status == kPjSuccess) {
      EXPECT_EQ(coded.size, c.bytes);
      EXPECT_EQ(coded.size * 8 * 50 / (c.samples / kFrame), c.bps);  // bits per second
    }
    EXPECT_EQ(out[c.bytes], 0xEE) << "nothing written past the frames";
  }
  PjCodecParam bad = *use.param;
  bad.info.avgBps = 48000;  // the 14 kHz variant at 32000 Hz only
  EXPECT_EQ(use.codec->Modify(bad), kPjErrorInvalidArgument);
  bad = *use.param;
  bad.info.clockRate = 8000;
  EXPECT_EQ(use.codec->Modify(bad), kPjErrorClockRate);
}

TEST(G7221, ReproducesSpeechAtItsLevel) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(kRate, kRate * 2, 6000);
  const struct {
    int bitRate;
    double minSnrDb;
  } rates[] = {{24000, 15}, {32000, 16}};
  for (const auto& r : rates) {
    const std::vector<uint8_t> coded = EncodeAll(speech, r.bitRate);
    ASSERT_EQ(coded.size(), speech.size() / kFrame * static_cast<size_t>(r.bitRate / 400));
    const std::vector<int16_t> ours = DecodeAll(coded, r.bitRate);
    const double snr = RoundTripSnrDb(speech, ours);
    std::printf("[ measured ] G.722.1 %d bit/s round trip SNR %.2f dB\n", r.bitRate, snr);
    EXPECT_GE(snr, r.minSnrDb) << r.bitRate;
    // The level comes back within half a decibel.
    const double ratio = test::Rms(ours.data() + kFrame, ours.size() - kFrame) /
                         test::Rms(speech.data(), speech.size() - kFrame);
    EXPECT_NEAR(20 * std::log10(ratio), 0.0, 0.5) << r.bitRate;
  }
}

// FFmpeg's "siren" decoder reads the frame layout of G.722.1's predecessor
// at 16 kbit/s: the same envelope, categorisation and vector codes, most
// significant bit of each byte first. It lacks the categorisation's
// allowance for rates above 16 kbit/s, so it misreads many 24 and 32 kbit/s
// frames; at 16 kbit/s it must take every frame. Its transform back to
// samples differs from ours in level and phase, so the comparison is of
// frequencies and frame levels rather than of waveforms.
TEST(G7221, FramesAgreeWithAnIndependentDecoder) {
  if (!test::FfmpegAvailable())
    GTEST_SKIP() << "ffmpeg is not installed: independent check skipped";
  auto ffmpeg = [](const std::vector<uint8_t>& coded, size_t frameBytes, std::string& log) {
    std::vector<int16_t> samples;
    test::FfmpegDecode(test::MatroskaOfFrames(coded, frameBytes, 0x028E, kRate), "matroska",
                       "siren", kRate, samples, log);
    return samples;
  };
  for (double hz : {440.0, 1000.0, 3000.0, 6000.0}) {
    const std::vector<int16_t> tone = test::Tone(kRate, kRate / 2, hz, 8000);
    const std::vector<uint8_t> coded = EncodeAll(tone, 16000);
    ASSERT_EQ(coded.size(), tone.size() / kFrame * 40);
    std::string log;
    const std::vector<int16_t> theirs = ffmpeg(coded, 40, log);
    EXPECT_EQ(log, "") << "a frame was refused";
    ASSERT_EQ(theirs.size(), tone.size());
    const double share = ToneShare(theirs, hz, 2 * kFrame);
    const double ours = ToneShare(DecodeAll(coded, 16000), hz, 2 * kFrame);
    std::printf("[ measured ] G.722.1 %g Hz tone: %.3f of FFmpeg's output at it (ours %.3f)\n", hz,
                share, ours);
    EXPECT_GE(share, 0.9) << hz;
  }

  const std::vector<int16_t> speech = test::SpeechLikeSignal(kRate, kRate * 2, 6000);
  for (int bitRate : {16000, 24000, 32000}) {
    const size_t frameBytes = static_cast<size_t>(bitRate / 400);
    const std::vector<uint8_t> coded = EncodeAll(speech, bitRate);
    std::string log;
    const std::vector<int16_t> theirs = ffmpeg(coded, frameBytes, log);
    const size_t frames = coded.size() / frameBytes;
    std::printf("[ measured ] G.722.1 %d bit/s speech: FFmpeg took %zu of %zu frames\n", bitRate,
                theirs.size() / kFrame, frames);
    if (bitRate != 16000) continue;
    ASSERT_EQ(theirs.size(), frames * kFrame) << log;
    // Frame levels follow ours within a constant offset.
    const std::vector<double> a = FrameLevelsDb(DecodeAll(coded, bitRate));
    const std::vector<double> b = FrameLevelsDb(theirs);
    double offset = 0;
    for (size_t i = 2; i < a.size(); ++i) offset += b[i] - a[i];
    offset /= static_cast<double>(a.size() - 2);
    double deviation = 0;
    for (size_t i = 2; i < a.size(); ++i)
      deviation = std::max(deviation, std::fabs(b[i] - a[i] - offset));
    std::printf(
        "[ measured ] G.722.1 16000 bit/s speech: FFmpeg %.2f dB from ours, frame levels "
        "within %.2f dB of that\n",
        offset, deviation);
    EXPECT_LE(deviation, 3.0);
  }
}

double FrameRms(const int16_t* s) {
  return test::Rms(s, kFrame);
}

double MaxStep(const int16_t* s, int n) {
  double m = 0;
  for (int i = 1; i < n; ++i) m = std::max(m, std::fabs(static_cast<double>(s[i]) - s[i - 1]));
  return m;
}

TEST(G7221, LostFramesAreConcealedWithoutAClickAndFadeOut) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(kRate, kRate, 6000);
  const std::vector<uint8_t> coded = EncodeAll(speech, 24000);
  g7221::Decoder decoder(24000);
  constexpr int kGood = 20, kLost = 4;
  std::vector<int16_t> out((kGood + kLost) * kFrame);
  for (int i = 0; i < kGood; ++i) ASSERT_TRUE(decoder.Decode(&coded[i * 60], &out[i * kFrame]));
  for (int i = kGood; i < kGood + kLost; ++i)
    EXPECT_FALSE(decoder.Decode(nullptr, &out[i * kFrame]));

  const int16_t* lastGood = &out[(kGood - 1) * kFrame];
  const int16_t* firstLost = &out[kGood * kFrame];
  // The first lost frame goes on at the level of the last one and joins it
  // smoothly; the next fades out; then silence.
  EXPECT_GT(FrameRms(firstLost), 0.5 * FrameRms(lastGood));
  const double join = std::fabs(static_cast<double>(firstLost[0]) - lastGood[kFrame - 1]);
  EXPECT_LE(join, 1.5 * MaxStep(lastGood, kFrame) + 1);
  EXPECT_LE(MaxStep(firstLost, kFrame), 1.5 * MaxStep(lastGood - kFrame, 2 * kFrame) + 1);
  const int16_t* secondLost = firstLost + kFrame;
  EXPECT_LT(FrameRms(secondLost), FrameRms(firstLost));
  EXPECT_LE(MaxStep(secondLost, kFrame), MaxStep(firstLost, kFrame) + 1);
  for (int i = kGood + 2; i < kGood + kLost; ++i) EXPECT_EQ(FrameRms(&out[i * kFrame]), 0.0) << i;

  // The next good frame is decoded again, fading in from the silence.
  std::vector<int16_t> next(kFrame);
  EXPECT_TRUE(decoder.Decode(&coded[(kGood + kLost) * 60], next.data()));
}

TEST(G7221, DamagedFramesAreConcealed) {
  const std::vector<uint8_t> coded =
      EncodeAll(test::SpeechLikeSignal(kRate, 4 * kFrame, 6000), 24000);
  auto variant = [&](auto change) {
    std::vector<uint8_t> f(coded.begin() + 60, coded.begin() + 120);
    change(f);
    return f;
  };
  const std::vector<uint8_t> quiet = EncodeAll(std::vector<int16_t>(2 * kFrame, 3), 24000);
  ASSERT_EQ(quiet[59] & 1, 1) << "a quiet frame leaves bits over, sent as ones";
  struct Case {
    const char* label;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"all zero", std::vector<uint8_t>(60, 0)},
      // A quiet frame cannot use all its bits; the unused ones are ones.
      {"a zero among the unused bits",
       [&] {
         std::vector<uint8_t> f(quiet.begin() + 60, quiet.end());
         f[59] &= 0xFE;
         return f;
       }()},
      // Region 0 at the top of its range (5 bits of 31) and region 1 one
      // step above it (code 0100).
      {"power out of range", variant([](auto& f) {
         f[0] = 0xFA;
         f[1] &= 0x7F;
       })},
  };
  for (const Case& c : cases) {
    g7221::Decoder decoder(24000);
    std::vector<int16_t> out(kFrame);
    ASSERT_TRUE(decoder.Decode(coded.data(), out.data()));
    EXPECT_FALSE(decoder.Decode(c.frame.data(), out.data())) << c.label;
  }
  // Random frames always give exactly a frame of samples; the bit stream
  // checks find most of them out.
  g7221::Decoder decoder(24000);
  std::srand(7);
  int concealed = 0;
  for (int i = 0; i < 300; ++i) {
    auto frame = std::make_unique<uint8_t[]>(60);  // exact size for the sanitizers
    for (int b = 0; b < 60; ++b) frame[b] = static_cast<uint8_t>(std::rand());
    std::vector<int16_t> out(kFrame + 1, 12345);
    concealed += decoder.Decode(frame.get(), out.data()) ? 0 : 1;
    EXPECT_EQ(out[kFrame], 12345);
  }
  std::printf("[ measured ] G.722.1 random frames: %d of 300 concealed\n", concealed);
  EXPECT_GT(concealed, 200);
}

TEST(G7221, ShortAndLongPayloadsThroughTheFramework) {
  FrameworkUse use;
  ASSERT_NE(use.codec, nullptr);
  const std::vector<uint8_t> coded =
      EncodeAll(test::SpeechLikeSignal(kRate, 3 * kFrame, 6000), 24000);
  // Sizes around one and two frames; each payload sits in a buffer of
  // exactly its size.
  for (size_t size : {size_t{1}, size_t{30}, size_t{59}, size_t{60}, size_t{61}, size_t{119},
                      size_t{120}, size_t{180}}) {
    auto payload = std::make_unique<uint8_t[]>(size);
    for (size_t i = 0; i < size; ++i) payload[i] = coded[i % coded.size()];
    PjFrame frames[4];
    unsigned count = 4;
    ASSERT_EQ(use.codec->Parse(payload.get(), size, 0, count, frames), kPjSuccess);
    EXPECT_EQ(count, (size + 59) / 60) << size;
    for (unsigned i = 0; i < count; ++i) {
      std::vector<int16_t> out(kFrame + 1, 12345);
      PjFrame decoded{PjFrameType::kNone, out.data(), 0, 0};
      ASSERT_EQ(use.codec->Decode(frames[i], kFrame * 2, decoded), kPjSuccess) << size;
      EXPECT_EQ(decoded.size, kFrame * 2u);
      EXPECT_EQ(out[kFrame], 12345);
    }
  }
  std::vector<int16_t> out(kFrame);
  PjFrame decoded{PjFrameType::kNone, out.data(), 0, 0};
  PjFrame lost{PjFrameType::kNone, nullptr, 0, 0};
  EXPECT_EQ(use.codec->Decode(lost, kFrame * 2, decoded), kPjSuccess);  // concealed
  EXPECT_EQ(decoded.size, kFrame * 2u);
  PjFrame one{PjFrameType::kAudio, const_cast<uint8_t*>(coded.data()), 60, 0};
  EXPECT_EQ(use.codec->Decode(one, kFrame * 2 - 1, decoded), kPjErrorTooSmall);
}

}  // namespace
}  // namespace cp
