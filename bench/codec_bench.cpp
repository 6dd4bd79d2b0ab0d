// Cost of one 20 ms (or 5 ms) frame through the codec holder (conversion
// from and to a 48000 Hz device, voice processing, AES-256 payload
// encryption) against the bare library call on the same codec-rate frame.
// The holder/bare ratio of a codec is the overhead of our layers.
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <opus/opus.h>
#include <spandsp.h>
#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "runtime/log.h"

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kFrames = 50;  // one second of frames, cycled

struct CodecCase {
  const char* name;
  int type;
  int codecRate;
};

const CodecCase kCases[] = {
    {"Pcm20_16k", cp::kCodecPcm20, 16000},   {"Speex_16k", cp::kCodecSpeex, 16000},
    {"G722_16k", cp::kCodecG722, 16000},     {"Pcmu_8k", cp::kCodecPcmu, 8000},
    {"Pcma_8k", cp::kCodecPcma, 8000},       {"Gsm_8k", cp::kCodecGsm, 8000},
    {"Speex2_16k", cp::kCodecSpeex2, 16000}, {"Opus20_16k", cp::kCodecOpus20, 16000},
    {"Opus20_48k", cp::kCodecOpus20, 48000}, {"Opus5_48k", cp::kCodecOpus5, 48000},
};

std::vector<int16_t> Speech(int rate, int samples) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * std::numbers::pi * (150 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t)) / rate;
    double v = 0;
    for (int k = 1; k < 20; ++k) v += std::sin(k * phase) / k;
    out[static_cast<size_t>(i)] = static_cast<int16_t>(
        6000 * v * (0.3 + 0.7 * std::fabs(std::sin(std::numbers::pi * 4 * t))));
  }
  return out;
}

std::unique_ptr<cp::CAudioCodecHolder> MakeHolder(const CodecCase& c, bool transmit) {
  auto holder = std::make_unique<cp::CAudioCodecHolder>(c.type);
  holder->SetEncodedAudioFormat(1, 2, c.codecRate);
  holder->SetNativeAudioFormat(1, 2, kDeviceRate);
  holder->SetEncryption(2);
  if (transmit) {
    holder->InitializeEncoder();
  } else {
    holder->InitializeDecoder();
  }
  return holder;
}

// The bare library encoder and decoder of each codec.
class Bare {
 public:
  explicit Bare(const CodecCase& c) : rate_(c.codecRate), type_(c.type) {
    frame_ = rate_ / (1000 / cp::GetCodecFrameDuration(type_));
    int error = 0;
    switch (type_) {
      case cp::kCodecOpus20:
      case cp::kCodecOpus5:
        opusEnc_ = opus_encoder_create(rate_, 1, OPUS_APPLICATION_VOIP, &error);
        // The holder's encoder settings.
        opus_encoder_ctl(opusEnc_, OPUS_SET_BITRATE(OPUS_AUTO));
        opus_encoder_ctl(opusEnc_, OPUS_SET_VBR(0));
        opus_encoder_ctl(opusEnc_, OPUS_SET_VBR_CONSTRAINT(0));
        opus_encoder_ctl(opusEnc_, OPUS_SET_COMPLEXITY(10));
        opus_encoder_ctl(opusEnc_, OPUS_SET_LSB_DEPTH(16));
        opusDec_ = opus_decoder_create(rate_, 1, &error);
        break;
      case cp::kCodecSpeex:
      case cp::kCodecSpeex2: {
        const SpeexMode* mode =
            speex_lib_get_mode(rate_ == 8000 ? SPEEX_MODEID_NB : SPEEX_MODEID_WB);
        speexEnc_ = speex_encoder_init(mode);
        speexDec_ = speex_decoder_init(mode);
        int quality = 8;
        speex_encoder_ctl(speexEnc_, SPEEX_SET_QUALITY, &quality);
        speex_bits_init(&bits_);
        break;
      }
      case cp::kCodecG722:
        g722Enc_ = g722_encode_init(nullptr, 64000, 0);
        g722Dec_ = g722_decode_init(nullptr, 64000, 0);
        break;
      case cp::kCodecGsm:
        gsmEnc_ = gsm_create();
        gsmDec_ = gsm_create();
        break;
      default:
        break;
    }
  }
  ~Bare() {
    if (opusEnc_) opus_encoder_destroy(opusEnc_);
    if (opusDec_) opus_decoder_destroy(opusDec_);
    if (speexEnc_) {
      speex_encoder_destroy(speexEnc_);
      speex_decoder_destroy(speexDec_);
      speex_bits_destroy(&bits_);
    }
    if (g722Enc_) g722_encode_free(g722Enc_);
    if (g722Dec_) g722_decode_free(g722Dec_);
    if (gsmEnc_) gsm_destroy(gsmEnc_);
    if (gsmDec_) gsm_destroy(gsmDec_);
  }
  int frame() const { return frame_; }

  int Encode(int16_t* in, uint8_t* out) {
    switch (type_) {
      case cp::kCodecOpus20:
      case cp::kCodecOpus5:
        return opus_encode(opusEnc_, in, frame_, out, 1500);
      case cp::kCodecSpeex:
      case cp::kCodecSpeex2:
        speex_bits_reset(&bits_);
        speex_encode_int(speexEnc_, in, &bits_);
        return speex_bits_write(&bits_, reinterpret_cast<char*>(out), 1500);
      case cp::kCodecG722:
        return g722_encode(g722Enc_, out, in, frame_);
      case cp::kCodecPcmu:
        for (int i = 0; i < frame_; ++i) out[i] = linear_to_ulaw(in[i]);
        return frame_;
      case cp::kCodecPcma:
        for (int i = 0; i < frame_; ++i) out[i] = linear_to_alaw(in[i]);
        return frame_;
      case cp::kCodecGsm:
        gsm_encode(gsmEnc_, in, out);
        return 33;
      default:
        std::memcpy(out, in, static_cast<size_t>(frame_) * 2);
        return frame_ * 2;
    }
  }

  int Decode(uint8_t* in, int length, int16_t* out) {
    switch (type_) {
      case cp::kCodecOpus20:
      case cp::kCodecOpus5:
        return opus_decode(opusDec_, in, length, out, 2 * frame_, 0);
      case cp::kCodecSpeex:
      case cp::kCodecSpeex2:
        speex_bits_read_from(&bits_, reinterpret_cast<char*>(in), length);
        return speex_decode_int(speexDec_, &bits_, out);
      case cp::kCodecG722:
        return g722_decode(g722Dec_, out, in, length);
      case cp::kCodecPcmu:
        for (int i = 0; i < length; ++i) out[i] = ulaw_to_linear(in[i]);
        return length;
      case cp::kCodecPcma:
        for (int i = 0; i < length; ++i) out[i] = alaw_to_linear(in[i]);
        return length;
      case cp::kCodecGsm:
        return gsm_decode(gsmDec_, in, out);
      default:
        std::memcpy(out, in, static_cast<size_t>(length));
        return length / 2;
    }
  }

 private:
  int rate_;
  int type_;
  int frame_ = 0;
  OpusEncoder* opusEnc_ = nullptr;
  OpusDecoder* opusDec_ = nullptr;
  void* speexEnc_ = nullptr;
  void* speexDec_ = nullptr;
  SpeexBits bits_{};
  g722_encode_state_t* g722Enc_ = nullptr;
  g722_decode_state_t* g722Dec_ = nullptr;
  gsm gsmEnc_ = nullptr;
  gsm gsmDec_ = nullptr;
};

void Quiet() {
  cp::SetDebugChannel([](const char*) {});
}

void HolderEncode(benchmark::State& state, CodecCase c) {
  Quiet();
  auto holder = MakeHolder(c, true);
  const int frame = holder->GetFrameSamples();
  const std::vector<int16_t> speech = Speech(kDeviceRate, frame * kFrames);
  std::vector<uint8_t> payload(4000);
  int i = 0;
  for (auto _ : state) {
    int length = 4000;
    holder->Encode(&speech[static_cast<size_t>(i) * frame], frame, payload.data(), length);
    benchmark::DoNotOptimize(length);
    i = (i + 1) % kFrames;
  }
}

void BareEncode(benchmark::State& state, CodecCase c) {
  Bare bare(c);
  const int frame = bare.frame();
  std::vector<int16_t> speech = Speech(c.codecRate, frame * kFrames);
  std::vector<uint8_t> payload(4000);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare.Encode(&speech[static_cast<size_t>(i) * frame], payload.data()));
    i = (i + 1) % kFrames;
  }
}

// Payloads made once by the holder (encrypted) and by the bare encoder.
void HolderDecode(benchmark::State& state, CodecCase c) {
  Quiet();
  auto tx = MakeHolder(c, true);
  auto rx = MakeHolder(c, false);
  const int frame = tx->GetFrameSamples();
  const std::vector<int16_t> speech = Speech(kDeviceRate, frame * kFrames);
  std::vector<std::vector<uint8_t>> payloads;
  for (int f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> p(4000);
    int length = 4000;
    tx->Encode(&speech[static_cast<size_t>(f) * frame], frame, p.data(), length);
    p.resize(static_cast<size_t>(length));
    payloads.push_back(p);
  }
  std::vector<int16_t> out(4000);
  int i = 0;
  for (auto _ : state) {
    int bytes = 8000;
    rx->Decode(payloads[i].data(), static_cast<int>(payloads[i].size()), out.data(), bytes);
    benchmark::DoNotOptimize(bytes);
    i = (i + 1) % kFrames;
  }
}

void BareDecode(benchmark::State& state, CodecCase c) {
  Bare bare(c);
  const int frame = bare.frame();
  std::vector<int16_t> speech = Speech(c.codecRate, frame * kFrames);
  std::vector<std::vector<uint8_t>> payloads;
  {
    Bare encoder(c);
    for (int f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> p(4000);
      const int length = encoder.Encode(&speech[static_cast<size_t>(f) * frame], p.data());
      p.resize(static_cast<size_t>(length));
      payloads.push_back(p);
    }
  }
  std::vector<int16_t> out(4000);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        bare.Decode(payloads[i].data(), static_cast<int>(payloads[i].size()), out.data()));
    i = (i + 1) % kFrames;
  }
}

const bool kRegistered = [] {
  for (const CodecCase& c : kCases) {
    const std::string name = c.name;
    benchmark::RegisterBenchmark(("Encode/" + name + "/holder").c_str(), HolderEncode, c);
    benchmark::RegisterBenchmark(("Encode/" + name + "/bare").c_str(), BareEncode, c);
    benchmark::RegisterBenchmark(("Decode/" + name + "/holder").c_str(), HolderDecode, c);
    benchmark::RegisterBenchmark(("Decode/" + name + "/bare").c_str(), BareDecode, c);
  }
  return true;
}();

}  // namespace
