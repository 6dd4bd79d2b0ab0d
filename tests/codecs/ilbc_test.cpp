// iLBC (20 ms): frame sizes and rate through the codec framework, speech
// quality, agreement with an independent decoder, loss concealment and
// hostile frames.
#include "codecs/ilbc/ilbc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/codec_framework.h"
#include "tests/codecs/codec_test_signal.h"
#include "tests/codecs/ilbc_g7221_reference.h"

namespace cp {
namespace {

// The asserted rate of 15200 bit/s at 50 frames a second makes kBytes 38, and 20 ms at 8000 Hz
// makes kFrame 160.
constexpr int kFrame = ilbc::kFrameSamples;
constexpr int kBytes = ilbc::kFrameBytes;

// Runs one encoder over the whole signal, so whatever state it keeps carries over from frame to
// frame. Samples after the last whole frame are dropped.
std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& signal) {
  ilbc::Encoder encoder;
  std::vector<uint8_t> coded;
  for (size_t pos = 0; pos + kFrame <= signal.size(); pos += kFrame) {
    uint8_t frame[kBytes];
    encoder.Encode(&signal[pos], frame);
    coded.insert(coded.end(), frame, frame + kBytes);
  }
  return coded;
}

// Decodes from the start of a stream with one decoder. A refused frame fails the calling test but
// does not stop the loop, so each bad frame is reported by its index.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& coded) {
  ilbc::Decoder decoder;
  std::vector<int16_t> out(coded.size() / kBytes * kFrame);
  for (size_t i = 0; i < coded.size() / kBytes; ++i) {
    EXPECT_TRUE(decoder.Decode(&coded[i * kBytes], &out[i * kFrame])) << "frame " << i;
  }
  return out;
}

// Compares sample i with sample i and looks for no delay, so the two signals must already be in
// step. Equal signals give 200 instead of a division by zero. An error a tenth as large as the
// signal gives 20 dB.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t skip) {
  double s = 0, n = 0;
  for (size_t i = skip; i < std::min(ref.size(), out.size()); ++i) {
    s += static_cast<double>(ref[i]) * ref[i];
    n += (static_cast<double>(ref[i]) - out[i]) * (static_cast<double>(ref[i]) - out[i]);
  }
  return n == 0 ? 200 : 10 * std::log10(s / n);
}

// The codec of these tests through the codec framework.
struct FrameworkUse : test::FrameworkUse {
  FrameworkUse() : test::FrameworkUse("iLBC", 8000) {}
};

TEST(Ilbc, FrameworkInstanceCodesTwentyMillisecondsInThirtyEightBytes) {
  FrameworkUse use;
  // The base constructor drops the status of the instance creation, so a null codec is how a
  // failure shows; the test must stop before it uses the pointers.
  ASSERT_NE(use.codec, nullptr);
  EXPECT_EQ(use.param->info.clockRate, 8000u);
  EXPECT_EQ(use.param->info.frameMs, 20u);
  EXPECT_EQ(use.param->info.avgBps, 15200u);  // 38 bytes every 20 ms
  EXPECT_EQ(use.param->info.avgBps, kBytes * 8u * 50u);
  PjCodec* other = nullptr;
  PjCodecParam* otherParam = nullptr;
  // The name is in lower case here, yet the error expected is about the rate: the name has to
  // match whatever its case.
  EXPECT_EQ(PjCreateCodecInstance(other, "ilbc", 16000, otherParam), kPjErrorClockRate);

  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 2 * kFrame);
  std::vector<uint8_t> out(200, 0xEE);
  // 2 * kFrame must give two coded frames back to back. One sample too few, or a frame and a half
  // (240 samples), must be refused even with ample room. The byte count is compared for successful
  // cases only.
  struct Case {
    size_t samples;
    unsigned capacity;
    PjStatus status;
    size_t bytes;
  } cases[] = {
      {kFrame, kBytes, kPjSuccess, kBytes},      {2 * kFrame, 2 * kBytes, kPjSuccess, 2 * kBytes},
      {kFrame, kBytes - 1, kPjErrorTooSmall, 0}, {kFrame - 1, 200, kPjErrorFrameSize, 0},
      {kFrame + 80, 200, kPjErrorFrameSize, 0},
  };
  for (const Case& c : cases) {
    // Frame sizes are in bytes, hence two per sample.
    PjFrame in{PjFrameType::kAudio, const_cast<int16_t*>(speech.data()), c.samples * 2, 0};
    PjFrame coded{PjFrameType::kNone, out.data(), 0, 0};
    EXPECT_EQ(use.codec->Encode(in, c.capacity, coded), c.status) << c.samples;
    if (c.status == kPjSuccess) {
      EXPECT_EQ(coded.size, c.bytes);
    }
  }
  // The buffer is shared by the cases and never refilled, so this one look after the loop covers
  // them together. The two-frame case fills bytes 0 to 75, which makes byte 76 the first that must
  // stay untouched.
  EXPECT_EQ(out[2 * kBytes], 0xEE);  // nothing written past the frames
}

TEST(Ilbc, ReproducesSpeechAndAgreesWithAnIndependentDecoder) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 8000 * 2);
  const std::vector<uint8_t> coded = EncodeAll(speech);
  ASSERT_EQ(coded.size(), speech.size() / kFrame * kBytes);
  const std::vector<int16_t> ours = DecodeAll(coded);
  // Leaves out the first five frames (800 samples) as start-up.
  const double snr = SnrDb(speech, ours, 800);
  std::printf("[ measured ] iLBC round trip SNR %.2f dB\n", snr);
  EXPECT_GE(snr, 9.0);

  // Comes after our own round trip has been judged, so that part counts even where ffmpeg is
  // missing.
  if (!test::FfmpegAvailable())
    GTEST_SKIP() << "ffmpeg is not installed: independent check skipped";
  // The iLBC file format: a header naming the mode, then the frames.
  std::vector<uint8_t> file = {'#', '!', 'i', 'L', 'B', 'C', '2', '0', '\n'};
  file.insert(file.end(), coded.begin(), coded.end());
  std::vector<int16_t> theirs;
  std::string log;
  ASSERT_TRUE(test::FfmpegDecode(file, "ilbc", "", 8000, theirs, log)) << log;
  // SnrDb stops at the shorter signal, so a missing tail would go unnoticed without this check.
  ASSERT_EQ(theirs.size(), ours.size());
  // FFmpeg's decoder overloads on the first frame of any stream (its start-up
  // state, whatever frame comes first); from the second frame on the two
  // decoders agree.
  const double agreement = SnrDb(ours, theirs, 2 * kFrame);
  const double theirSnr = SnrDb(speech, theirs, 800);
  std::printf("[ measured ] iLBC ours vs FFmpeg %.2f dB, FFmpeg vs input %.2f dB\n", agreement,
              theirSnr);
  // Both decoders read the same bits, so far more is asked here than of speech against its coded
  // copy: 30 dB means a difference of about 3% of the signal, 9 dB one of about 35%.
  EXPECT_GE(agreement, 30.0);
  EXPECT_GE(theirSnr, 9.0);
}

double FrameRms(const int16_t* s) {
  return test::Rms(s, kFrame);
}

// Largest jump between neighbouring samples, used as a measure of clicks.
double MaxStep(const int16_t* s, int n) {
  double m = 0;
  for (int i = 1; i < n; ++i) m = std::max(m, std::fabs(static_cast<double>(s[i]) - s[i - 1]));
  return m;
}

TEST(Ilbc, LostFramesAreConcealedWithoutAClickAndFadeOut) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 8000);
  const std::vector<uint8_t> coded = EncodeAll(speech);
  ilbc::Decoder decoder;
  constexpr int kGood = 20, kLost = 12;
  std::vector<int16_t> out((kGood + kLost) * kFrame);
  // The same decoder takes the good frames and then the losses, since concealment has to continue
  // from what was decoded before.
  for (int i = 0; i < kGood; ++i) ASSERT_TRUE(decoder.Decode(&coded[i * kBytes], &out[i * kFrame]));
  for (int i = kGood; i < kGood + kLost; ++i)
    EXPECT_FALSE(decoder.Decode(nullptr, &out[i * kFrame]));

  const int16_t* lastGood = &out[(kGood - 1) * kFrame];
  const int16_t* firstLost = &out[kGood * kFrame];
  // Speech goes on at a similar level, and joins the last frame smoothly.
  EXPECT_GT(FrameRms(firstLost), 0.3 * FrameRms(lastGood));
  // The step across the frame border, which MaxStep on either frame alone does not see. If the
  // last good frame's largest step is 1000, up to 1501 passes.
  const double join = std::fabs(static_cast<double>(firstLost[0]) - lastGood[kFrame - 1]);
  EXPECT_LE(join, 1.5 * MaxStep(lastGood, kFrame) + 1);
  EXPECT_LE(MaxStep(firstLost, kFrame), 2.0 * MaxStep(lastGood - kFrame, 2 * kFrame) + 1);
  // Then fades: never louder than the loss before by much, silent in the end.
  for (int i = kGood + 1; i < kGood + kLost; ++i) {
    // Each frame is held against the one before it. The added 1 keeps a tiny residue after a
    // silent frame from failing, where 1.2 times the level would be 0.
    EXPECT_LE(FrameRms(&out[i * kFrame]), 1.2 * FrameRms(&out[(i - 1) * kFrame]) + 1) << i;
  }
  // The ninth lost frame, 160 ms into the loss, must be below half the level of the first.
  EXPECT_LT(FrameRms(&out[(kGood + 8) * kFrame]), 0.5 * FrameRms(firstLost));
  EXPECT_LT(FrameRms(&out[(kGood + kLost - 1) * kFrame]), 0.05 * FrameRms(firstLost) + 5);

  // The next good frame is decoded again.
  std::vector<int16_t> next(kFrame);
  // Frames 20 to 31 of the stream are skipped, as in a real loss; one second of speech gives 50
  // frames, so frame 32 exists.
  EXPECT_TRUE(decoder.Decode(&coded[(kGood + kLost) * kBytes], next.data()));
}

TEST(Ilbc, UnusableFramesAreConcealed) {
  const std::vector<uint8_t> coded = EncodeAll(test::SpeechLikeSignal(8000, 4 * kFrame));
  // Changes a copy of the second coded frame, the one that would follow the good frame each case
  // decodes first.
  auto variant = [&](auto change) {
    std::vector<uint8_t> f(coded.begin() + kBytes, coded.begin() + 2 * kBytes);
    change(f);
    return f;
  };
  // Each frame has its full size, so only its content can get it refused. Bits count from the most
  // significant bit of byte 0: bits 20-21 lie in byte 2 under mask 0x0C, which 0xF3 clears.
  struct Case {
    const char* label;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"empty-frame bit", variant([](auto& f) { f[kBytes - 1] |= 1; })},
      {"all zero (start state 0)", std::vector<uint8_t>(kBytes, 0)},
      // The start state field (bits 20-21) names sub-frames 1 to 3; 0 is
      // not a place.
      {"start state 0", variant([](auto& f) { f[2] &= 0xF3; })},
  };
  for (const Case& c : cases) {
    // A new decoder for each case keeps one case's damage from reaching the next.
    ilbc::Decoder decoder;
    std::vector<int16_t> out(kFrame);
    ASSERT_TRUE(decoder.Decode(coded.data(), out.data()));
    EXPECT_FALSE(decoder.Decode(c.frame.data(), out.data())) << c.label;
  }
  // Random frames never fail to produce a frame of samples; most decode.
  ilbc::Decoder decoder;
  // A fixed seed repeats the same frames on each run with the same C library.
  std::srand(7);
  int decoded = 0;
  for (int i = 0; i < 500; ++i) {
    auto frame = std::make_unique<uint8_t[]>(kBytes);  // exact size for the sanitizers
    for (int b = 0; b < kBytes; ++b) frame[b] = static_cast<uint8_t>(std::rand());
    std::vector<int16_t> out(kFrame);
    decoded += decoder.Decode(frame.get(), out.data()) ? 1 : 0;
  }
  EXPECT_GT(decoded, 100);
}

TEST(Ilbc, ShortAndLongPayloadsThroughTheFramework) {
  FrameworkUse use;
  ASSERT_NE(use.codec, nullptr);
  const std::vector<uint8_t> coded = EncodeAll(test::SpeechLikeSignal(8000, 3 * kFrame));
  // Sizes around one and two frames; each payload sits in a buffer of
  // exactly its size.
  for (size_t size : {size_t{1}, size_t{20}, size_t{37}, size_t{38}, size_t{39}, size_t{75},
                      size_t{76}, size_t{114}}) {
    auto payload = std::make_unique<uint8_t[]>(size);
    // The longest payload, 114 bytes, is just the three coded frames.
    for (size_t i = 0; i < size; ++i) payload[i] = coded[i % coded.size()];
    PjFrame frames[4];
    // Goes in as the room in frames and comes back as the number of frames found.
    unsigned count = 4;
    ASSERT_EQ(use.codec->Parse(payload.get(), size, 0, count, frames), kPjSuccess);
    // Rounds up, so a partial frame at the end counts as one: 38 bytes give 1 frame, 39 give 2 and
    // 76 still 2.
    EXPECT_EQ(count, (size + kBytes - 1) / kBytes) << size;
    for (unsigned i = 0; i < count; ++i) {
      std::vector<int16_t> out(kFrame + 1, 12345);
      PjFrame decoded{PjFrameType::kNone, out.data(), 0, 0};
      // The cut-off frame must succeed too and fill a whole frame of samples.
      ASSERT_EQ(use.codec->Decode(frames[i], kFrame * 2, decoded), kPjSuccess) << size;
      EXPECT_EQ(decoded.size, kFrame * 2u);
      EXPECT_EQ(out[kFrame], 12345);
    }
  }
  std::vector<int16_t> out(kFrame);
  PjFrame decoded{PjFrameType::kNone, out.data(), 0, 0};
  // An empty frame without a buffer stands for a lost packet.
  PjFrame lost{PjFrameType::kNone, nullptr, 0, 0};
  EXPECT_EQ(use.codec->Decode(lost, kFrame * 2, decoded), kPjSuccess);  // concealed
  EXPECT_EQ(decoded.size, kFrame * 2u);
  PjFrame one{PjFrameType::kAudio, const_cast<uint8_t*>(coded.data()), kBytes, 0};
  // The room is in bytes: 319 is one short of the 320 a frame needs.
  EXPECT_EQ(use.codec->Decode(one, kFrame * 2 - 1, decoded), kPjErrorTooSmall);
}

}  // namespace
}  // namespace cp
