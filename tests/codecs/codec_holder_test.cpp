// The codec table, the holder's factory, the format arithmetic and the
// shared transmit processing (conversion, statistics, voice detection, gain
// control).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "codecs/no_audio_codec.h"
#include "codecs/opus_codec.h"
#include "codecs/pjlib_audio_codec.h"
#include "tests/codecs/codec_test_signal.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

TEST(CodecTable, FrameDurationsAndNames) {
  const int durations[] = {20, 20, 20, 20, 20, 20, 20, 20, 20, 5, 20, 5};
  for (int type = 0; type < 12; ++type) {
    EXPECT_EQ(GetCodecFrameDuration(type), durations[type]) << type;
    EXPECT_NE(GetCodecLongName(type), nullptr) << type;
  }
  // Type 12 exists as a codec but has no row: it never asks for the 1 ms timer.
  for (int type : {12, 13, 254, 255, -1}) EXPECT_EQ(GetCodecFrameDuration(type), 0) << type;
  EXPECT_STREQ(GetCodecLongName(0), "PCM (Pulse Code Modulation) @ 20ms ");
  EXPECT_STREQ(GetCodecShortName(11), "OPUS @ 5ms");
  EXPECT_STREQ(GetCodecShortName(7), "Speex CELP");
  EXPECT_EQ(GetCodecLongName(12), nullptr);
}

TEST(CodecHolder, BuildsTheCodecOfEachType) {
  struct Row {
    int type;
    uint16_t frameMs;
    const char* kind;  // "pcm", "speex", "opus" or a framework codec name
  } rows[] = {
      {0, 20, "pcm"},   {1, 20, "speex"}, {2, 20, "G722"},  {3, 20, "iLBC"},
      {4, 20, "PCMU"},  {5, 20, "PCMA"},  {6, 20, "GSM"},   {7, 20, "SPEEX"},
      {8, 20, "G7221"}, {9, 5, "pcm"},    {10, 20, "opus"}, {11, 5, "opus"},
      {12, 10, "pcm"},  {13, 20, "pcm"},  {-3, 20, "pcm"},  {200, 20, "pcm"},
  };
  for (const Row& r : rows) {
    CAudioCodecHolder holder(r.type);
    EXPECT_EQ(holder.GetFrameDuration(), r.frameMs) << r.type;
    CAudioCodecBase* codec = &holder.Codec();
    const std::string kind = r.kind;
    if (kind == "pcm") {
      EXPECT_NE(dynamic_cast<CNoAudioCodec*>(codec), nullptr) << r.type;
    } else if (kind == "opus") {
      EXPECT_NE(dynamic_cast<COpusCodec*>(codec), nullptr) << r.type;
    } else if (kind == "speex") {
      EXPECT_EQ(typeid(*codec), typeid(CSpeexAudioCodec)) << r.type;
    } else {
      auto* pj = dynamic_cast<CPjlibAudioCodec*>(codec);
      ASSERT_NE(pj, nullptr) << r.type;
      EXPECT_EQ(pj->CodecName(), kind);
    }
  }
}

TEST(CodecHolder, FrameSizesAtEveryNativeRate) {
  struct Row {
    int type;
    int codecRate;
    int nativeRate;
    int nativeBytes;
    int codecSamples;
    int nativeSamples;
    bool encodeConverter;
    bool decodeConverter;
  } rows[] = {
      {kCodecOpus20, 32000, 48000, 2, 960, 960, false, false},  // 32000 becomes 48000
      {kCodecOpus20, 16000, 48000, 2, 320, 960, true, true},
      {kCodecOpus5, 48000, 44100, 2, 240, 221, true, true},   // 220.5 -> 221
      {kCodecOpus20, 48000, 44100, 2, 960, 882, true, true},  // no extra sample at 20 ms
      {kCodecPcm20, 8000, 11025, 2, 160, 221, true, true},    // 220.5 -> 221
      {kCodecPcm5, 8000, 11025, 2, 40, 56, true, true},       // 55 + 1
      {kCodecPcm10, 16000, 16000, 2, 160, 160, false, false},
      {kCodecSpeex, 16000, 16000, 2, 320, 320, false, false},
      {kCodecPcmu, 8000, 16000, 1, 160, 160, true, true},  // 8-bit: halved, always converters
      {kCodecPcmu, 8000, 8000, 1, 160, 80, true, true},
  };
  for (const Row& r : rows) {
    CAudioCodecHolder holder(r.type);
    EXPECT_EQ(holder.SetEncodedAudioFormat(1, 2, r.codecRate), r.codecSamples) << r.type;
    holder.SetNativeAudioFormat(1, r.nativeBytes, r.nativeRate);
    EXPECT_EQ(holder.GetFrameSamples(), r.nativeSamples) << r.type << " at " << r.nativeRate;
    EXPECT_EQ(holder.GetFrameBytes(), r.nativeSamples * r.nativeBytes);
    EXPECT_EQ(holder.Codec().HasEncodeConverter(), r.encodeConverter) << r.type;
    EXPECT_EQ(holder.Codec().HasDecodeConverter(), r.decodeConverter) << r.type;
  }
}

TEST(CodecHolder, PcmStartsAt16000HzUntilTheDeviceIsKnown) {
  CAudioCodecHolder holder(kCodecPcm5);
  EXPECT_EQ(holder.Codec().NativeFormat().rate, 16000);
  EXPECT_EQ(holder.GetFrameSamples(), 320);
}

TEST(CodecHolder, RefusesRatesOutsideTheSupportedRange) {
  test::LogCapture log;
  CAudioCodecHolder holder(kCodecPcm20);
  holder.SetEncodedAudioFormat(1, 2, 16000);
  holder.SetNativeAudioFormat(1, 2, 48000);
  EXPECT_EQ(holder.SetEncodedAudioFormat(1, 2, 0), 320);
  EXPECT_EQ(holder.SetEncodedAudioFormat(1, 2, 500000), 320);
  holder.SetNativeAudioFormat(1, 2, 0);
  holder.SetNativeAudioFormat(1, 3, 48000);
  holder.SetNativeAudioFormat(1, 2, 1000000);
  EXPECT_EQ(holder.Codec().EncodedFormat().rate, 16000);
  EXPECT_EQ(holder.GetFrameSamples(), 960);
  EXPECT_EQ(log.Count("unsupported"), 5u);
}

TEST(CodecHolder, StatisticsCountCodecRateBytesOnce) {
  CAudioCodecHolder tx(kCodecPcm20);
  tx.SetEncodedAudioFormat(1, 2, 16000);
  tx.SetNativeAudioFormat(1, 2, 48000);
  tx.InitializeEncoder();
  const std::vector<int16_t> frame = test::Tone(48000, 960, 440, 5000);
  std::vector<uint8_t> payload(2000);
  for (int i = 0; i < 3; ++i) {
    int length = 2000;
    tx.Encode(frame.data(), 960, payload.data(), length);
    EXPECT_EQ(length, 640);
  }
  EXPECT_EQ(tx.GetEncoderStatistic(), 3u * 640);

  CAudioCodecHolder rx(kCodecOpus20);
  rx.SetEncodedAudioFormat(1, 2, 16000);
  rx.SetNativeAudioFormat(1, 2, 48000);
  rx.InitializeDecoder();
  std::vector<int16_t> out(960);
  for (int i = 0; i < 4; ++i) {
    int bytes = 1920;
    rx.Decode(nullptr, 0, out.data(), bytes);
    EXPECT_EQ(bytes, 1920);
  }
  EXPECT_EQ(rx.GetDecoderStatistic(), 4u * 640);
}

TEST(CodecHolder, FrameOfTheWrongLengthIsDropped) {
  test::LogCapture log;
  // Without a converter the native frame must hold a whole codec frame.
  CAudioCodecHolder direct(kCodecPcm20);
  direct.SetEncodedAudioFormat(1, 2, 16000);
  direct.SetNativeAudioFormat(1, 2, 16000);
  direct.InitializeEncoder();
  std::vector<int16_t> samples(2000, 100);
  std::vector<uint8_t> payload(4000, 0xAA);
  int length = 4000;
  EXPECT_EQ(direct.Encode(samples.data(), 319, payload.data(), length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(payload[0], 0xAA);

  // With one, the converted frame must be one codec frame long.
  CAudioCodecHolder converted(kCodecPcm20);
  converted.SetEncodedAudioFormat(1, 2, 16000);
  converted.SetNativeAudioFormat(1, 2, 48000);
  converted.InitializeEncoder();
  length = 4000;
  EXPECT_EQ(converted.Encode(samples.data(), 900, payload.data(), length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(log.Contains("ERROR: Sample Rate encode converted 1800 bytes to 600 bytes."));

  // A payload too long for the output is not written past it.
  length = 639;
  EXPECT_EQ(converted.Encode(samples.data(), 960, payload.data(), length), 0);
  EXPECT_EQ(length, 0);
}

// Voice detection runs on the codec-rate frame of every encode.
TEST(CodecHolder, VoiceDetectionFlagsSpeechAndSilence) {
  for (int type : {kCodecPcm20, kCodecOpus20, kCodecSpeex, kCodecPcmu}) {
    CAudioCodecHolder tx(type);
    const int codecRate = type == kCodecPcmu ? 8000 : 16000;
    tx.SetEncodedAudioFormat(1, 2, codecRate);
    tx.SetNativeAudioFormat(1, 2, 48000);
    tx.EnableVad();
    tx.InitializeEncoder();
    const std::vector<int16_t> speech = test::SpeechLikeSignal(48000, 48000);
    const std::vector<int16_t> silence(960, 0);
    std::vector<uint8_t> payload(2000);
    int voiced = 0;
    int heardInSilence = 0;
    for (int i = 0; i < 40; ++i) {
      int length = 2000;
      voiced += tx.Encode(&speech[static_cast<size_t>(i) * 960], 960, payload.data(), length);
    }
    // The detector holds on to speech for a few frames; after that, silence.
    for (int i = 0; i < 20; ++i) {
      int length = 2000;
      const int voice = tx.Encode(silence.data(), 960, payload.data(), length);
      if (i >= 10) heardInSilence += voice;
    }
    EXPECT_GE(voiced, 36) << "type " << type;
    EXPECT_EQ(heardInSilence, 0) << "type " << type;
  }
}

TEST(CodecHolder, WithoutVoiceDetectionEveryFrameIsVoice) {
  CAudioCodecHolder tx(kCodecPcm20);
  tx.SetEncodedAudioFormat(1, 2, 16000);
  tx.SetNativeAudioFormat(1, 2, 16000);
  tx.InitializeEncoder();
  const std::vector<int16_t> silence(320, 0);
  std::vector<uint8_t> payload(640);
  int length = 640;
  EXPECT_EQ(tx.Encode(silence.data(), 320, payload.data(), length), 1);
}

TEST(CodecHolder, FailedVoiceDetectionCountsAsVoiceAndIsLoggedSparingly) {
  // The detector takes 8, 16, 32 and 48 kHz only (5 ms frames are gathered
  // into 10 ms for it): at 24 kHz every judgement fails.
  struct Row {
    int type;
    const char* text;
  } rows[] = {
      {kCodecOpus5,
       "ERROR: CAudioCodecBase::Preprocess: WebRtcVad_Process failed: Sample Rate: 24000, Sample "
       "Length: 240"},
      {kCodecPcm5,
       "ERROR: CSpeexAudioCodec::PreprocessOnDecode: WebRtcVad_Process failed: rate: 24000, "
       "length: 240"},
  };
  for (const Row& r : rows) {
    test::LogCapture log;
    CAudioCodecHolder tx(r.type);
    tx.SetEncodedAudioFormat(1, 2, 24000);
    tx.SetNativeAudioFormat(1, 2, 24000);
    tx.EnableVad();
    tx.InitializeEncoder();
    const std::vector<int16_t> silence(120, 0);
    std::vector<uint8_t> payload(1500);
    int voice = 0;
    for (int i = 0; i < 200; ++i) {
      int length = 1500;
      voice += tx.Encode(silence.data(), 120, payload.data(), length);
    }
    // Every frame after the first judgement counts as voice.
    EXPECT_EQ(voice, 199);
    EXPECT_EQ(log.Count(r.text), 1u) << r.text;
  }
}

TEST(CodecHolder, GainControlRaisesAQuietTalker) {
  auto outputLevel = [](bool agc) {
    CAudioCodecHolder tx(kCodecPcm20);
    tx.SetEncodedAudioFormat(1, 2, 16000);
    tx.SetNativeAudioFormat(1, 2, 16000);
    if (agc) tx.SetAgcLevel(4);
    tx.InitializeEncoder();
    const std::vector<int16_t> quiet = test::SpeechLikeSignal(16000, 16000 * 4, 6000, 600);
    std::vector<int16_t> payload(320);
    double lastSecond = 0;
    for (size_t pos = 0; pos + 320 <= quiet.size(); pos += 320) {
      int length = 640;
      tx.Encode(&quiet[pos], 320, reinterpret_cast<uint8_t*>(payload.data()), length);
      if (pos >= quiet.size() - 16000) lastSecond += test::Rms(payload.data(), 320);
    }
    return lastSecond / 50;
  };
  const double plain = outputLevel(false);
  const double controlled = outputLevel(true);
  EXPECT_GT(controlled, 3 * plain) << plain << " -> " << controlled;
}

TEST(CodecHolder, SilenceSuppressionTimeIsKept) {
  CAudioCodecHolder holder(kCodecOpus20);
  EXPECT_EQ(holder.Codec().SilenceSuppressionTime(), 500);
  holder.SetSilenceSuppressionTime(1200);
  EXPECT_EQ(holder.Codec().SilenceSuppressionTime(), 1200);
  EXPECT_EQ(holder.Codec().EchoTail(), 100);
  holder.SetEchoTail(0);
  EXPECT_EQ(holder.Codec().EchoTail(), 100);
  holder.SetEchoTail(240);
  EXPECT_EQ(holder.Codec().EchoTail(), 240);
}

TEST(CodecHolder, EightBitDeviceRoundTrip) {
  // An 8-bit device: the frame is count 16-bit words holding 2 * count
  // 8-bit samples; decoding yields 8-bit samples again.
  CAudioCodecHolder tx(kCodecPcm20);
  tx.SetEncodedAudioFormat(1, 2, 8000);
  tx.SetNativeAudioFormat(1, 1, 8000);
  tx.InitializeEncoder();
  CAudioCodecHolder rx(kCodecPcm20);
  rx.SetEncodedAudioFormat(1, 2, 8000);
  rx.SetNativeAudioFormat(1, 1, 8000);
  rx.InitializeDecoder();
  ASSERT_EQ(tx.GetFrameSamples(), 80);
  std::vector<uint8_t> device(160);
  for (int i = 0; i < 160; ++i) device[i] = static_cast<uint8_t>(i + 40);
  std::vector<int16_t> words(80);
  std::memcpy(words.data(), device.data(), 160);
  std::vector<uint8_t> payload(400);
  int length = 400;
  tx.Encode(words.data(), 80, payload.data(), length);
  ASSERT_EQ(length, 320);
  std::vector<uint8_t> played(400);
  int bytes = 400;
  rx.Decode(payload.data(), length, reinterpret_cast<int16_t*>(played.data()), bytes);
  ASSERT_EQ(bytes, 160);
  for (int i = 0; i < 160; ++i) EXPECT_NEAR(played[i], device[i], 1) << i;
}

}  // namespace
}  // namespace cp
