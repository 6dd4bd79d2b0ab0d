// The Speex codec: encoder settings, silent-frame substitution, loss
// concealment, unsupported rates, and echo cancellation with its reference
// store.
#include <gtest/gtest.h>

#include <speex/speex.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "codecs/echo_reference_store.h"
#include "codecs/speex_audio_codec.h"
#include "tests/codecs/codec_test_signal.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

// Both formats use the same rate, so a frame has as many samples on the native side as in the
// codec. Everything is set before InitializeEncoder, so the tests see settings as the encoder
// picks them up at start. The zero defaults for quality and complexity mean "no adjustment", not
// the lowest level.
std::unique_ptr<CAudioCodecHolder> SpeexTransmitter(int rate, int8_t quality = 0,
                                                    int8_t complexity = 0, bool vbr = false) {
  auto tx = std::make_unique<CAudioCodecHolder>(kCodecSpeex);
  tx->SetEncodedAudioFormat(1, 2, rate);
  tx->SetNativeAudioFormat(1, 2, rate);
  tx->SetQuality(quality);
  tx->SetComplexity(complexity);
  if (vbr) tx->EnableVariableBitRate();
  tx->InitializeEncoder();
  return tx;
}

std::unique_ptr<CAudioCodecHolder> SpeexReceiver(int rate) {
  auto rx = std::make_unique<CAudioCodecHolder>(kCodecSpeex);
  rx->SetEncodedAudioFormat(1, 2, rate);
  rx->SetNativeAudioFormat(1, 2, rate);
  rx->InitializeDecoder();
  return rx;
}

// length is passed in as the buffer's capacity and comes back as the number of bytes written, so 0
// means the codec produced nothing. A given payload vector is replaced, not appended to, and can
// be reused from frame to frame.
int EncodeLength(CAudioCodecHolder& tx, const int16_t* frame, int count,
                 std::vector<uint8_t>* payload = nullptr) {
  std::vector<uint8_t> buffer(1000);
  int length = 1000;
  tx.Encode(frame, count, buffer.data(), length);
  if (payload) payload->assign(buffer.begin(), buffer.begin() + length);
  return length;
}

TEST(SpeexCodec, QualityIsClampedToTheLibraryRange) {
  // Narrowband bit rates: quality 1 -> 3950, 8 -> 15000, 10 -> 24600 bit/s,
  // so 20 ms frames of 10, 38 and 62 bytes.
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 1600);
  // The setting is an offset from quality 8: 0 gives 38 bytes, 1 gives quality 9 and 46 bytes, 2
  // gives quality 10 and 62 bytes. 5 would be 13 and is held at 10. -8 would be 0 and is raised to
  // 1, hence the same 10 bytes as for -100.
  struct Row {
    int8_t quality;
    int bytes;
  } rows[] = {{-8, 10}, {-100, 10}, {0, 38}, {5, 62}, {2, 62}, {1, 46}};
  for (const Row& r : rows) {
    auto tx = SpeexTransmitter(8000, r.quality);
    // Each row has a new encoder, so no state from another quality reaches this frame. The frame
    // starts 100 ms into the signal.
    EXPECT_EQ(EncodeLength(*tx, &speech[800], 160), r.bytes) << int{r.quality};
  }
}

TEST(SpeexCodec, ComplexityAddsTwoAndIsClamped) {
  // The library's own default is read from an untouched encoder instead of being written down
  // here, so the row for setting 0 holds whatever default the linked library has.
  void* fresh = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
  int libraryDefault = 0;
  speex_encoder_ctl(fresh, SPEEX_GET_COMPLEXITY, &libraryDefault);
  speex_encoder_destroy(fresh);
  struct Row {
    int8_t setting;
    int complexity;
  } rows[] = {{0, libraryDefault}, {3, 5}, {9, 10}, {-4, 1}, {1, 3}};
  for (const Row& r : rows) {
    auto tx = SpeexTransmitter(8000, 0, r.setting);
    // A cast to a reference throws std::bad_cast if the holder made some other codec, so the test
    // fails here and not through a null pointer.
    auto& codec = dynamic_cast<CSpeexAudioCodec&>(tx->Codec());
    EXPECT_EQ(codec.EncoderComplexity(), r.complexity) << int{r.setting};
  }
}

TEST(SpeexCodec, VariableBitRateVariesTheFrameLength) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(16000, 16000);
  // The sets keep distinct frame lengths only. One second of signal gives 50 frames per encoder,
  // and a constant bit rate must leave a single length among them.
  std::set<int> fixed, variable;
  auto cbr = SpeexTransmitter(16000, 0);
  auto vbr = SpeexTransmitter(16000, 0, 0, true);
  for (size_t pos = 0; pos + 320 <= speech.size(); pos += 320) {
    fixed.insert(EncodeLength(*cbr, &speech[pos], 320));
    variable.insert(EncodeLength(*vbr, &speech[pos], 320));
  }
  EXPECT_EQ(fixed.size(), 1u);
  EXPECT_GT(variable.size(), 2u);
}

TEST(SpeexCodec, AllZeroFramesAfterTheFirstBecomeTheSilencePayload) {
  auto tx = SpeexTransmitter(16000);
  const std::vector<int16_t> zero(320, 0);
  const std::vector<int16_t> tone = test::Tone(16000, 320, 400, 3000);
  const std::vector<uint8_t> silence(std::begin(kSpeexSilencePayload),
                                     std::end(kSpeexSilencePayload));
  // The payload is pinned byte for byte because the comparisons below use the same constant and
  // would follow a change to it unnoticed.
  ASSERT_EQ(silence, (std::vector<uint8_t>{0x0E, 0x9D, 0x66, 0x00, 0x01, 0xEF}));
  std::vector<uint8_t> payload;
  const char* sequence = "ZZZZTZZT";  // Z: all-zero frame, T: tone
  std::vector<bool> substituted;
  for (const char* c = sequence; *c; ++c) {
    EncodeLength(*tx, (*c == 'Z' ? zero : tone).data(), 320, &payload);
    substituted.push_back(payload == silence);
  }
  // A zero frame is replaced only if the frame before it was all zero too. The first Z and the Z
  // right after the tone are therefore really encoded, while the second Z of each run is already
  // the substitute.
  EXPECT_EQ(substituted, (std::vector<bool>{false, true, true, true, false, false, true, false}));

  // The substitute decodes as a quiet frame.
  auto rx = SpeexReceiver(16000);
  std::vector<int16_t> out(320);
  int bytes = 640;
  rx->Decode(silence.data(), 6, out.data(), bytes);
  EXPECT_EQ(bytes, 640);
  // A small level is allowed because the payload goes through the real decoder, which need not
  // give exact zeros.
  EXPECT_LT(test::Rms(out.data(), out.size()), 50);
}

TEST(SpeexCodec, LostFramesAreConcealed) {
  auto tx = SpeexTransmitter(8000);
  auto rx = SpeexReceiver(8000);
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 8000);
  std::vector<uint8_t> payload;
  std::vector<int16_t> out(160);
  double lastRms = 0;
  // Fifteen frames, 300 ms of signal, are decoded first: concealment continues from the decoder's
  // history, and a new decoder would have nothing to continue.
  for (size_t pos = 4000; pos + 160 <= 6400; pos += 160) {
    EncodeLength(*tx, &speech[pos], 160, &payload);
    int bytes = 320;
    rx->Decode(payload.data(), static_cast<int>(payload.size()), out.data(), bytes);
    lastRms = test::Rms(out.data(), 160);
  }
  int bytes = 320;
  // A null payload of length 0 is how a lost frame is reported. The decoder still has to fill a
  // whole frame of 160 samples, 320 bytes.
  rx->Decode(nullptr, 0, out.data(), bytes);
  EXPECT_EQ(bytes, 320);
  const double concealed = test::Rms(out.data(), 160);
  // Plain silence would have an RMS of 0 and fail, so this tells concealment from muting while
  // leaving room for the fade of an extrapolated frame.
  EXPECT_GT(concealed, lastRms * 0.2) << "last decoded " << lastRms;
}

TEST(SpeexCodec, UnsupportedRateSendsNothingAndPlaysSilence) {
  // The capture has to exist before the holders are built, since the errors are logged while the
  // encoder and decoder are initialized.
  test::LogCapture log;
  auto tx = SpeexTransmitter(48000);
  EXPECT_TRUE(log.Contains("ERROR: CSpeexAudioCodec::InitializeEncoder: codec rate 48000 Hz"));
  const std::vector<int16_t> tone = test::Tone(48000, 960, 400, 3000);
  EXPECT_EQ(EncodeLength(*tx, tone.data(), 960), 0);

  auto rx = SpeexReceiver(48000);
  EXPECT_TRUE(log.Contains("ERROR: CSpeexAudioCodec::InitializeDecoder: codec rate 48000 Hz"));
  // The buffer starts at 777 so that the zeros expected below can only come from Decode writing
  // the full frame, not from memory that was zero already.
  std::vector<int16_t> out(960, 777);
  int bytes = 1920;
  const uint8_t payload[] = {1, 2, 3};
  rx->Decode(payload, 3, out.data(), bytes);
  EXPECT_EQ(bytes, 1920);
  EXPECT_EQ(out, std::vector<int16_t>(960, 0));
}

TEST(SpeexCodec, EchoFilterCoversTheTail) {
  struct Row {
    int rate;
    uint16_t tail;
    int filterLength;
  } rows[] = {{16000, 0, 1600}, {8000, 0, 800}, {16000, 240, 3840}, {16000, 10, 320}};
  for (const Row& r : rows) {
    CAudioCodecHolder tx(kCodecSpeex);
    tx.SetEncodedAudioFormat(1, 2, r.rate);
    tx.SetNativeAudioFormat(1, 2, r.rate);
    tx.SetEchoTail(r.tail);
    tx.InitializeEncoder();
    EXPECT_EQ(dynamic_cast<CSpeexAudioCodec&>(tx.Codec()).EchoFilterLength(), r.filterLength)
        << r.rate << " Hz, tail " << r.tail;
  }
}

TEST(EchoReferenceStore, StaysTwoFramesBehindAndEmptiesWhenFull) {
  EchoReferenceStore store;
  std::vector<int16_t> frame(320);
  std::vector<int16_t> taken(320);
  // The marker fills the whole frame, so one sample of a taken frame is enough to tell which frame
  // it was.
  auto add = [&](int16_t marker) {
    std::fill(frame.begin(), frame.end(), marker);
    store.Add(frame.data(), 320);
  };
  EXPECT_FALSE(store.Take(taken.data(), 320));
  add(1);
  EXPECT_EQ(store.Held(), 3);  // two silent frames, then the frame
  for (int16_t expected : {0, 0, 1}) {
    ASSERT_TRUE(store.Take(taken.data(), 320));
    EXPECT_EQ(taken[319], expected);
  }
  EXPECT_FALSE(store.Take(taken.data(), 320));

  // The store was drained above, so the first add puts the two silent frames in front again. That
  // is why 18 adds reach the limit of 20.
  for (int16_t m = 1; m <= 18; ++m) add(m);  // 2 silent + 18 = 20 held
  EXPECT_EQ(store.Held(), 20);
  // The 20 held frames are discarded, and no silent frames are put in front this time, so 99 is
  // the very next frame taken.
  add(99);  // full: the store starts over with this frame
  EXPECT_EQ(store.Held(), 1);
  ASSERT_TRUE(store.Take(taken.data(), 320));
  EXPECT_EQ(taken[0], 99);

  // A short frame is completed with silence; a long one is cut to a slot.
  std::vector<int16_t> longFrame(3000, 5);
  store.Add(longFrame.data(), 3000);
  store.Add(frame.data(), 100);
  std::vector<int16_t> slot(EchoReferenceStore::kFrameSamples);
  // The loop ends on the first failed Take and relies on that call leaving slot alone, so slot
  // still holds the short frame, the last one added. The take before it had filled slot with 5s,
  // so the zero at index 100 must come from the short frame's padding.
  while (store.Take(slot.data(), EchoReferenceStore::kFrameSamples)) {
  }
  EXPECT_EQ(slot[99], frame[0]);
  EXPECT_EQ(slot[100], 0);
}

// Far-end speech decoded by the receive holder comes back into the
// microphone 50 ms later, at half level; the transmit codec cancels it.
double EchoLevel(bool cancel) {
  constexpr int kRate = 16000;
  constexpr int kFrame = 320;
  auto far = SpeexTransmitter(kRate, 2);
  CAudioCodecHolder tx(kCodecSpeex);
  tx.SetEncodedAudioFormat(1, 2, kRate);
  tx.SetNativeAudioFormat(1, 2, kRate);
  // Calling SetEchoTail at all turns cancellation on. The comparison run skips the call, because a
  // tail of 0 means the default length and not "off".
  if (cancel) tx.SetEchoTail(0);
  tx.InitializeEncoder();
  CAudioCodecHolder rx(kCodecSpeex);
  rx.SetEncodedAudioFormat(1, 2, kRate);
  rx.SetNativeAudioFormat(1, 2, kRate);
  rx.InitializeDecoder();
  if (cancel) {
    rx.SetEchoTail(0);
    // rx keeps pointing at tx. tx is declared first and thus destroyed last, so the pointer stays
    // valid for as long as rx exists.
    rx.SetEchoReference(&tx);
  }
  // A separate receiver decodes what tx sends, so the level measured is what the far side would
  // hear.
  auto monitor = SpeexReceiver(kRate);

  const std::vector<int16_t> farSpeech = test::SpeechLikeSignal(kRate, kRate * 8, 6000, 8000);
  std::vector<int16_t> played(800, 0);  // the echo path's delay
  std::vector<uint8_t> payload;
  std::vector<int16_t> out(kFrame);
  double echoEnergy = 0;
  for (size_t pos = 0; pos + kFrame <= farSpeech.size(); pos += kFrame) {
    EncodeLength(*far, &farSpeech[pos], kFrame, &payload);
    int bytes = 2 * kFrame;
    // rx decodes before tx encodes in each round, as the reference must be in the store before the
    // microphone frame that is compared with it.
    rx.Decode(payload.data(), static_cast<int>(payload.size()), out.data(), bytes);
    played.insert(played.end(), out.begin(), out.end());
    std::vector<int16_t> mic(kFrame);
    // played starts with 800 zeros, 50 ms at 16 kHz, so index pos + i reads what rx produced 800
    // samples earlier. The frame just appended keeps the index in range.
    for (int i = 0; i < kFrame; ++i) mic[i] = static_cast<int16_t>(played[pos + i] / 2);
    EncodeLength(tx, mic.data(), kFrame, &payload);
    bytes = 2 * kFrame;
    monitor->Decode(payload.data(), static_cast<int>(payload.size()), out.data(), bytes);
    // Only the last 3 of the 8 seconds count, which gives the adaptive filter 5 seconds to
    // converge. The result is a sum of frame RMS values, so it compares as an amplitude.
    if (pos >= farSpeech.size() - 3 * kRate) echoEnergy += test::Rms(out.data(), kFrame);
  }
  return echoEnergy;
}

TEST(SpeexCodec, EchoOfTheReceivedAudioIsCancelled) {
  const double open = EchoLevel(false);
  const double cancelled = EchoLevel(true);
  std::printf("[ measured ] echo level %.0f -> %.0f (%.1f dB)\n", open, cancelled,
              20 * std::log10(open / cancelled));
  EXPECT_LT(cancelled * 3, open);  // at least 10 dB less echo
}

TEST(SpeexCodec, NoEchoReferenceBeforeTransmissionStarts) {
  CAudioCodecHolder tx(kCodecSpeex);
  tx.SetEncodedAudioFormat(1, 2, 16000);
  tx.SetNativeAudioFormat(1, 2, 16000);
  tx.SetEchoTail(0);
  tx.InitializeEncoder();
  CAudioCodecHolder rx(kCodecSpeex);
  rx.SetEncodedAudioFormat(1, 2, 16000);
  rx.SetNativeAudioFormat(1, 2, 16000);
  rx.InitializeDecoder();
  rx.SetEchoTail(0);
  rx.SetEchoReference(&tx);
  auto& txCodec = dynamic_cast<CSpeexAudioCodec&>(tx.Codec());
  auto& rxCodec = dynamic_cast<CSpeexAudioCodec&>(rx.Codec());

  std::vector<int16_t> out(320);
  int bytes = 640;
  // Even a lost frame yields concealed audio that would serve as reference. It is not stored here
  // because tx has not encoded anything yet.
  rx.Decode(nullptr, 0, out.data(), bytes);
  EXPECT_EQ(txCodec.HeldEchoFrames(), 0);

  const std::vector<int16_t> tone = test::Tone(16000, 320, 300, 2000);
  EncodeLength(tx, tone.data(), 320);
  bytes = 640;
  rx.Decode(nullptr, 0, out.data(), bytes);
  // The first Encode opened the store, so this decode adds one frame behind the two silent ones.
  // The next Encode takes one and leaves 2.
  EXPECT_EQ(txCodec.HeldEchoFrames(), 3);
  EXPECT_EQ(rxCodec.HeldEchoFrames(), 0);  // the receive codec keeps nothing itself
  EncodeLength(tx, tone.data(), 320);
  EXPECT_EQ(txCodec.HeldEchoFrames(), 2);
}

TEST(SpeexCodec, EchoReferenceCrossesFromTheReceiveThread) {
  // The receive worker feeds the transmit codec's store while the transmit
  // worker encodes (run under ThreadSanitizer to check the hand-over).
  CAudioCodecHolder tx(kCodecSpeex);
  tx.SetEncodedAudioFormat(1, 2, 16000);
  // The native rate differs from the codec rate, so resampling is part of what runs on both
  // threads: 960 samples at 48 kHz correspond to 320 at 16 kHz.
  tx.SetNativeAudioFormat(1, 2, 48000);
  tx.SetEchoTail(0);
  tx.InitializeEncoder();
  CAudioCodecHolder rx(kCodecSpeex);
  rx.SetEncodedAudioFormat(1, 2, 16000);
  rx.SetNativeAudioFormat(1, 2, 48000);
  rx.InitializeDecoder();
  rx.SetEchoTail(0);
  rx.SetEchoReference(&tx);
  const std::vector<int16_t> tone = test::Tone(48000, 960, 300, 4000);
  std::vector<uint8_t> firstPayload(200);
  int firstLength = 200;
  // Encoding once before the thread starts opens the reference store and gives the receiver a
  // payload. Afterwards firstPayload and firstLength are only read, so the thread can use them by
  // reference without a lock.
  tx.Encode(tone.data(), 960, firstPayload.data(), firstLength);

  std::thread receiver([&] {
    std::vector<int16_t> out(960);
    for (int i = 0; i < 200; ++i) {
      int bytes = 1920;
      rx.Decode(firstPayload.data(), firstLength, out.data(), bytes);
      ASSERT_EQ(bytes, 1920);
    }
  });
  std::vector<uint8_t> payload(200);
  for (int i = 0; i < 200; ++i) {
    int length = 200;
    tx.Encode(tone.data(), 960, payload.data(), length);
    ASSERT_GT(length, 0);
  }
  receiver.join();
  const int held = dynamic_cast<CSpeexAudioCodec&>(tx.Codec()).HeldEchoFrames();
  // How the threads interleave decides the exact count, so only the store's limits can be checked,
  // and only after the join.
  EXPECT_GE(held, 0);
  EXPECT_LE(held, EchoReferenceStore::kFrames);
}

}  // namespace
}  // namespace cp
