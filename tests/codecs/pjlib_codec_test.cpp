// The telephony codecs behind the codec framework: the framework's contract,
// G.711 against its code tables, frame parsing and the failure handling for
// codecs without a library.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_framework.h"
#include "codecs/codec_table.h"
#include "codecs/pjlib_audio_codec.h"
#include "tests/codecs/codec_test_signal.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

// Holds one use of the framework and registers the test thread.
class FrameworkUse {
 public:
  FrameworkUse() {
    PjCreateCodecFramework();
    PjRegisterThread(desc_, thread_);
  }
  ~FrameworkUse() { PjDestroyCodecFramework(); }

 private:
  PjThreadDesc desc_{};
  PjThread* thread_ = nullptr;
};

struct Instance {
  Instance(const char* name, unsigned rate) {
    status = PjCreateCodecInstance(codec, name, rate, param);
  }
  ~Instance() { PjDestroyCodecInstance(codec, param); }
  PjCodec* codec = nullptr;
  PjCodecParam* param = nullptr;
  PjStatus status;
};

std::string ErrorText(PjStatus status) {
  char text[80];
  return PjStrError(status, text, sizeof(text));
}

// Reconstruction levels of the G.711 code tables on the 16-bit scale.
int MuLawLevel(uint8_t code) {
  const uint8_t u = static_cast<uint8_t>(~code);
  const int segment = (u >> 4) & 7;
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << segment) - 0x84;
  return (u & 0x80) ? -magnitude : magnitude;
}

int ALawLevel(uint8_t code) {
  const uint8_t a = code ^ 0x55;
  const int segment = (a >> 4) & 7;
  const int step = a & 0x0F;
  const int magnitude = segment == 0 ? (step << 4) + 8 : ((step << 4) + 0x108) << (segment - 1);
  return (a & 0x80) ? magnitude : -magnitude;
}

// Half the quantizing interval of a code's segment, on the 16-bit scale.
int MuLawHalfStep(uint8_t code) {
  return 1 << (((~code >> 4) & 7) + 2);
}
int ALawHalfStep(uint8_t code) {
  const int segment = ((code ^ 0x55) >> 4) & 7;
  return segment <= 1 ? 8 : 1 << (segment + 2);
}

TEST(G711, DecodesEveryCodeToItsTableLevel) {
  FrameworkUse use;
  for (bool alaw : {false, true}) {
    Instance pcm(alaw ? "PCMA" : "PCMU", 8000);
    ASSERT_EQ(pcm.status, kPjSuccess);
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
    std::vector<int16_t> levels(256);
    PjFrame in{PjFrameType::kAudio, codes.data(), 256, 0};
    PjFrame out;
    out.buf = levels.data();
    ASSERT_EQ(pcm.codec->Decode(in, 512, out), kPjSuccess);
    ASSERT_EQ(out.size, 512u);
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(levels[c], alaw ? ALawLevel(c) : MuLawLevel(c)) << (alaw ? "A " : "u ") << c;
    }
  }
  // A few rows of the tables.
  EXPECT_EQ(MuLawLevel(0xFF), 0);
  EXPECT_EQ(MuLawLevel(0x80), 32124);
  EXPECT_EQ(MuLawLevel(0x00), -32124);
  EXPECT_EQ(ALawLevel(0xD5), 8);
  EXPECT_EQ(ALawLevel(0x55), -8);
  EXPECT_EQ(ALawLevel(0xAA), 32256);
}

TEST(G711, EncodesEverySampleIntoTheIntervalAroundItsLevel) {
  FrameworkUse use;
  for (bool alaw : {false, true}) {
    Instance pcm(alaw ? "PCMA" : "PCMU", 8000);
    pcm.param->setting.vad = false;
    ASSERT_EQ(pcm.codec->Modify(*pcm.param), kPjSuccess);
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
    std::vector<uint8_t> codes(65536);
    PjFrame in{PjFrameType::kAudio, all.data(), all.size() * 2, 0};
    PjFrame out;
    out.buf = codes.data();
    ASSERT_EQ(pcm.codec->Encode(in, 65536, out), kPjSuccess);
    ASSERT_EQ(out.size, 65536u);
    int previous = -40000;
    for (int i = 0; i < 65536; ++i) {
      const int x = all[i];
      const uint8_t code = codes[i];
      const int level = alaw ? ALawLevel(code) : MuLawLevel(code);
      // Levels never go down as the input goes up.
      ASSERT_GE(level, previous) << x;
      previous = level;
      if (!alaw && std::abs(x) > 32635) continue;  // the mu-law clip
      const int half = alaw ? ALawHalfStep(code) : MuLawHalfStep(code);
      ASSERT_LE(std::abs(x - level), half + 1) << (alaw ? "A " : "u ") << x;
    }
    EXPECT_EQ(codes[32768], alaw ? 0xD5 : 0xFF);  // zero
  }
}

TEST(CodecFramework, InstancesByNameAndRate) {
  PjCodec* codec = nullptr;
  PjCodecParam* param = nullptr;
  EXPECT_EQ(PjCreateCodecInstance(codec, "PCMU", 8000, param), kPjErrorNotCreated);
  EXPECT_EQ(codec, nullptr);

  FrameworkUse use;
  struct Row {
    const char* name;
    unsigned rate;
    PjStatus status;
  } rows[] = {
      {"PCMU", 8000, kPjSuccess},          {"pcma", 8000, kPjSuccess},
      {"G722", 16000, kPjSuccess},         {"GSM", 8000, kPjSuccess},
      {"SPEEX", 8000, kPjSuccess},         {"SPEEX", 16000, kPjSuccess},
      {"SPEEX", 32000, kPjSuccess},        {"PCMU", 16000, kPjErrorClockRate},
      {"G722", 8000, kPjErrorClockRate},   {"SPEEX", 48000, kPjErrorClockRate},
      {"iLBC", 8000, kPjSuccess},          {"G7221", 16000, kPjSuccess},
      {"G7221", 32000, kPjErrorClockRate}, {"OPUS", 48000, kPjErrorNotFound},
  };
  for (const Row& r : rows) {
    Instance instance(r.name, r.rate);
    EXPECT_EQ(instance.status, r.status) << r.name << " @ " << r.rate;
    EXPECT_EQ(instance.codec != nullptr, r.status == kPjSuccess) << r.name;
    if (instance.codec) {
      EXPECT_EQ(instance.param->info.clockRate, r.rate);
    }
  }
  EXPECT_EQ(ErrorText(kPjErrorUnavailable), "Codec not available: no library for it is installed");
  EXPECT_EQ(ErrorText(kPjErrorClockRate), "Clock rate not supported by the codec");
  EXPECT_EQ(ErrorText(12345), "Unknown error 12345");
  char tiny[8];
  EXPECT_STREQ(PjStrError(kPjErrorCorrupt, tiny, sizeof(tiny)), "Undecod");
}

TEST(CodecFramework, UseIsCountedAcrossCodecObjects) {
  const int before = PjCodecFrameworkUsers();
  auto first = std::make_unique<CAudioCodecHolder>(kCodecPcmu);
  auto second = std::make_unique<CAudioCodecHolder>(kCodecGsm);
  EXPECT_EQ(PjCodecFrameworkUsers(), before + 2);
  for (auto* holder : {first.get(), second.get()}) {
    holder->SetEncodedAudioFormat(1, 2, 8000);
    holder->SetNativeAudioFormat(1, 2, 8000);
    holder->InitializeEncoder();
    holder->InitializeDecoder();
  }
  first.reset();
  EXPECT_EQ(PjCodecFrameworkUsers(), before + 1);
  // The other object keeps working.
  const std::vector<int16_t> tone = test::Tone(8000, 160, 300, 6000);
  std::vector<uint8_t> payload(200);
  int length = 200;
  second->Encode(tone.data(), 160, payload.data(), length);
  EXPECT_EQ(length, 33);
  std::vector<int16_t> out(160);
  int bytes = 320;
  second->Decode(payload.data(), length, out.data(), bytes);
  EXPECT_EQ(bytes, 320);
  second.reset();
  EXPECT_EQ(PjCodecFrameworkUsers(), before);
}

TEST(CodecFramework, OnlyRegisteredThreadsMayUseAnInstance) {
  FrameworkUse use;
  Instance pcm("PCMU", 8000);
  std::vector<int16_t> samples(160, 1000);
  std::vector<uint8_t> payload(160);
  PjStatus before = kPjSuccess;
  PjStatus after = kPjErrorThread;
  std::thread worker([&] {
    PjFrame in{PjFrameType::kAudio, samples.data(), 320, 0};
    PjFrame out;
    out.buf = payload.data();
    before = pcm.codec->Encode(in, 160, out);
    PjThreadDesc desc{};
    PjThread* thread = nullptr;
    EXPECT_EQ(PjRegisterThread(desc, thread), kPjSuccess);
    EXPECT_NE(thread, nullptr);
    after = pcm.codec->Encode(in, 160, out);
  });
  worker.join();
  EXPECT_EQ(before, kPjErrorThread);
  EXPECT_EQ(after, kPjSuccess);
}

TEST(CodecFramework, DefaultParametersDropSilenceTheEncoderTurnsThatOff) {
  FrameworkUse use;
  Instance pcm("PCMU", 8000);
  ASSERT_TRUE(pcm.param->setting.vad);
  std::vector<int16_t> silence(160, 0);
  std::vector<uint8_t> payload(160);
  PjFrame in{PjFrameType::kAudio, silence.data(), 320, 0};
  PjFrame out;
  out.buf = payload.data();
  ASSERT_EQ(pcm.codec->Encode(in, 160, out), kPjSuccess);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.type, PjFrameType::kNone);

  CAudioCodecHolder tx(kCodecPcmu);
  tx.SetEncodedAudioFormat(1, 2, 8000);
  tx.SetNativeAudioFormat(1, 2, 8000);
  tx.InitializeEncoder();
  int length = 160;
  tx.Encode(silence.data(), 160, payload.data(), length);
  EXPECT_EQ(length, 160);
}

std::unique_ptr<CAudioCodecHolder> Receiver(int type, int codecRate, int nativeRate) {
  auto rx = std::make_unique<CAudioCodecHolder>(type);
  rx->SetEncodedAudioFormat(1, 2, codecRate);
  rx->SetNativeAudioFormat(1, 2, nativeRate);
  rx->InitializeDecoder();
  return rx;
}

TEST(PjlibCodec, TwoFramesOfOnePayloadDecodeOneAfterTheOther) {
  // 160 G.711 bytes parse into two 10 ms frames; the second frame's samples
  // start at byte 160 of the output.
  auto rx = Receiver(kCodecPcmu, 8000, 8000);
  std::vector<uint8_t> payload(160);
  for (int i = 0; i < 160; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<int16_t> out(200, 999);
  int bytes = 400;
  rx->Decode(payload.data(), 160, out.data(), bytes);
  ASSERT_EQ(bytes, 320);
  for (int i = 0; i < 160; ++i) EXPECT_EQ(out[i], MuLawLevel(payload[i])) << i;
  EXPECT_EQ(out[160], 999);  // nothing past the frame

  // G.722 frames decode to 320 bytes each: the second follows the first.
  auto g722 = Receiver(kCodecG722, 16000, 16000);
  std::vector<uint8_t> coded(160);
  for (int i = 0; i < 160; ++i) coded[i] = static_cast<uint8_t>(std::rand());
  std::vector<int16_t> expected(320);
  g722_decode_state_t* bare = g722_decode_init(nullptr, 64000, 0);
  ASSERT_EQ(g722_decode(bare, expected.data(), coded.data(), 160), 320);
  g722_decode_free(bare);
  out.assign(320, 0);
  bytes = 640;
  g722->Decode(coded.data(), 160, out.data(), bytes);
  ASSERT_EQ(bytes, 640);
  EXPECT_EQ(out, expected);
}

TEST(PjlibCodec, ShortPayloadIsCompletedWithSilence) {
  auto rx = Receiver(kCodecPcma, 8000, 8000);
  std::vector<uint8_t> payload(80, 0xAA);  // one 10 ms frame of a 20 ms codec
  std::vector<int16_t> out(160, 999);
  int bytes = 320;
  rx->Decode(payload.data(), 80, out.data(), bytes);
  ASSERT_EQ(bytes, 320);
  EXPECT_EQ(out[79], 32256);
  EXPECT_EQ(out[80], 0);
  EXPECT_EQ(out[159], 0);
}

TEST(PjlibCodec, MoreThanTwoFramesAreNotDecoded) {
  test::LogCapture log;
  auto rx = Receiver(kCodecPcmu, 8000, 48000);
  std::vector<uint8_t> payload(240, 0x10);
  std::vector<int16_t> out(960);
  int bytes = 1920;
  rx->Decode(payload.data(), 240, out.data(), bytes);
  EXPECT_EQ(bytes, 0);
  EXPECT_TRUE(log.Contains("holds 3 frames"));
}

TEST(PjlibCodec, LostFrameProducesNoSamples) {
  auto rx = Receiver(kCodecGsm, 8000, 48000);
  std::vector<int16_t> out(960);
  int bytes = 1920;
  rx->Decode(nullptr, 0, out.data(), bytes);
  EXPECT_EQ(bytes, 0);
}

TEST(PjlibCodec, CorruptFrameIsLoggedWithTheFrameworkText) {
  test::LogCapture log;
  static std::vector<std::string> frameworkLog;
  frameworkLog.clear();
  PjSetLogWriter([](int, const char* line) { frameworkLog.push_back(line); });
  PjSetLogLevel(3);
  auto rx = Receiver(kCodecGsm, 8000, 8000);
  std::vector<uint8_t> payload(33, 0x00);  // a GSM frame starts with the nibble 0xD
  std::vector<int16_t> out(160);
  int bytes = 320;
  rx->Decode(payload.data(), 33, out.data(), bytes);
  PjSetLogLevel(2);
  PjSetLogWriter(nullptr);
  EXPECT_EQ(bytes, 0);
  EXPECT_TRUE(log.Contains("m_pPjMediaCodec->op->decode() error: Undecodable payload"));
  ASSERT_EQ(frameworkLog.size(), 1u);
  EXPECT_EQ(frameworkLog[0], "GSM m_pPjMediaCodec->op->decode() error: Undecodable payload");
}

// Every named codec has an implementation now; G.722.1 at 32000 Hz (its
// 14 kHz variant) has none and takes the same failure path.
TEST(PjlibCodec, CodecsWithoutAnInstanceFailCleanly) {
  for (int type : {kCodecG7221}) {
    test::LogCapture log;
    const int rate = 32000;
    CAudioCodecHolder tx(type);
    tx.SetEncodedAudioFormat(1, 2, rate);
    tx.SetNativeAudioFormat(1, 2, 48000);
    tx.InitializeEncoder();
    tx.InitializeDecoder();
    EXPECT_EQ(log.Count("PjCreateCodecInstance() error: Clock rate not supported by the codec"), 2u)
        << type;
    EXPECT_FALSE(dynamic_cast<CPjlibAudioCodec&>(tx.Codec()).HasInstance());
    const std::vector<int16_t> tone = test::Tone(48000, 960, 300, 6000);
    std::vector<uint8_t> payload(400, 0x11);
    int length = 400;
    tx.Encode(tone.data(), 960, payload.data(), length);
    EXPECT_EQ(length, 0);
    std::vector<int16_t> out(960);
    int bytes = 1920;
    tx.Decode(payload.data(), 38, out.data(), bytes);
    EXPECT_EQ(bytes, 0);
  }
}

TEST(PjlibCodec, FrameworkUseFromTwoThreadsAtOnce) {
  // Transmit and receive paths create and destroy codec objects on their
  // own threads.
  const int before = PjCodecFrameworkUsers();
  auto churn = [](int type) {
    for (int i = 0; i < 30; ++i) {
      CAudioCodecHolder holder(type);
      holder.SetEncodedAudioFormat(1, 2, type == kCodecG722 ? 16000 : 8000);
      holder.SetNativeAudioFormat(1, 2, 48000);
      holder.InitializeDecoder();
      const uint8_t payload[160] = {};
      std::vector<int16_t> out(960);
      int bytes = 1920;
      holder.Decode(payload, 160, out.data(), bytes);
      EXPECT_EQ(bytes, 1920);
    }
  };
  std::thread a(churn, kCodecPcmu);
  std::thread b(churn, kCodecG722);
  a.join();
  b.join();
  EXPECT_EQ(PjCodecFrameworkUsers(), before);
}

}  // namespace
}  // namespace cp
