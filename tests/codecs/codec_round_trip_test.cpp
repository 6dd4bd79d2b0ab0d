// Every codec type end to end: transmit holder -> payload -> receive holder,
// measured against the speech-like input.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "tests/codecs/codec_test_signal.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

// Thresholds sit a few dB under the figures measured with the Debian 12
// libraries; a misplaced, garbled or dropped frame costs far more than that.
struct RoundTripCase {
  const char* label;
  int type;
  int codecRate;
  int nativeRate;
  uint8_t encryption;
  double minSnrDb;
};

std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) {
  return os << c.label;
}

// Runs `signal` through a transmit and a receive holder frame by frame and
// returns what the receive side played.
std::vector<int16_t> RunPath(const RoundTripCase& c, const std::vector<int16_t>& signal,
                             int* payloadBytes = nullptr) {
  CAudioCodecHolder tx(c.type);
  tx.SetEncodedAudioFormat(1, 2, c.codecRate);
  tx.SetNativeAudioFormat(1, 2, c.nativeRate);
  tx.SetEncryption(c.encryption);
  tx.InitializeEncoder();
  CAudioCodecHolder rx(c.type);
  rx.SetEncodedAudioFormat(1, 2, c.codecRate);
  rx.SetNativeAudioFormat(1, 2, c.nativeRate);
  rx.InitializeDecoder();
  rx.SetEncryption(c.encryption);

  const int frame = tx.GetFrameSamples();
  std::vector<int16_t> played;
  std::vector<uint8_t> payload(4000);
  std::vector<int16_t> out(4000);
  int total = 0;
  for (size_t pos = 0; pos + frame <= signal.size(); pos += frame) {
    int length = static_cast<int>(payload.size());
    tx.Encode(&signal[pos], frame, payload.data(), length);
    EXPECT_GT(length, 0) << "frame at " << pos;
    total += length;
    int bytes = static_cast<int>(out.size() * 2);
    rx.Decode(payload.data(), length, out.data(), bytes);
    EXPECT_EQ(bytes, 2 * frame) << "frame at " << pos;
    played.insert(played.end(), out.begin(), out.begin() + bytes / 2);
  }
  if (payloadBytes) *payloadBytes = total;
  return played;
}

class CodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTrip, ReproducesSpeechLikeSignal) {
  const RoundTripCase& c = GetParam();
  // Narrowband codecs get a narrowband signal.
  const double maxHz = c.codecRate <= 8000 ? 3400 : 6000;
  const std::vector<int16_t> signal = test::SpeechLikeSignal(c.nativeRate, c.nativeRate * 2, maxHz);
  test::LogCapture log;
  const std::vector<int16_t> played = RunPath(c, signal);
  ASSERT_GE(played.size(), signal.size() * 9 / 10);
  int delay = 0;
  const double snr =
      test::AlignedSnrDb(signal, played, c.nativeRate / 20, c.nativeRate / 10, &delay);
  std::printf("[ measured ] %-28s SNR %6.2f dB, delay %d samples\n", c.label, snr, delay);
  EXPECT_GE(snr, c.minSnrDb);
  EXPECT_FALSE(log.Contains("ERROR")) << log.Lines().front();
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, CodecRoundTrip,
    ::testing::Values(RoundTripCase{"Pcm20_16k", kCodecPcm20, 16000, 16000, 0, 190},
                      RoundTripCase{"Pcm20_16k_at48k_aes256", kCodecPcm20, 16000, 48000, 2, 55},
                      RoundTripCase{"Pcm5_48k", kCodecPcm5, 48000, 48000, 1, 190},
                      RoundTripCase{"Pcm10_16k_at44k", kCodecPcm10, 16000, 44100, 0, 35},
                      RoundTripCase{"Speex_8k", kCodecSpeex, 8000, 8000, 0, 8},
                      RoundTripCase{"Speex_16k_at48k_aes128", kCodecSpeex, 16000, 48000, 1, 12},
                      RoundTripCase{"Speex_32k_at48k", kCodecSpeex, 32000, 48000, 0, 12},
                      RoundTripCase{"G722_16k_at48k", kCodecG722, 16000, 48000, 2, 25},
                      RoundTripCase{"Pcmu_8k", kCodecPcmu, 8000, 8000, 0, 33},
                      RoundTripCase{"Pcma_8k_at48k_aes256", kCodecPcma, 8000, 48000, 2, 28},
                      RoundTripCase{"Gsm_8k_at16k", kCodecGsm, 8000, 16000, 0, 5},
                      RoundTripCase{"Ilbc_8k", kCodecIlbc, 8000, 8000, 0, 9},
                      RoundTripCase{"Ilbc_8k_at48k_aes128", kCodecIlbc, 8000, 48000, 1, 9},
                      RoundTripCase{"G7221_16k", kCodecG7221, 16000, 16000, 0, 15},
                      RoundTripCase{"G7221_16k_at48k_aes128", kCodecG7221, 16000, 48000, 1, 14},
                      RoundTripCase{"Speex2_8k", kCodecSpeex2, 8000, 8000, 0, 8},
                      RoundTripCase{"Speex2_16k_at48k", kCodecSpeex2, 16000, 48000, 0, 12},
                      RoundTripCase{"Speex2_32k", kCodecSpeex2, 32000, 32000, 0, 12},
                      RoundTripCase{"Opus20_8k", kCodecOpus20, 8000, 8000, 0, 9},
                      RoundTripCase{"Opus20_16k_at48k_aes256", kCodecOpus20, 16000, 48000, 2, 13},
                      RoundTripCase{"Opus20_32k_at44k", kCodecOpus20, 32000, 44100, 0, 9},
                      RoundTripCase{"Opus5_48k", kCodecOpus5, 48000, 48000, 0, 16}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace cp
