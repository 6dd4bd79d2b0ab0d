#include "codecs/opus_codec.h"

#include <opus/opus.h>

#include <algorithm>

#include "runtime/log.h"

namespace cp {

namespace {

// The decode buffer takes twice the longest codec frame.
constexpr int kDecodeBufferSamples = 2 * kMaxCodecFrameSamples;

}  // namespace

COpusCodec::COpusCodec(uint16_t frameMs)
    : CAudioCodecBase(frameMs), decoded_(std::make_unique<int16_t[]>(kDecodeBufferSamples)) {}

COpusCodec::~COpusCodec() {
  DestroyEncoder();
  DestroyDecoder();
}

void COpusCodec::DestroyEncoder() {
  if (encoder_) opus_encoder_destroy(encoder_);
  encoder_ = nullptr;
}

void COpusCodec::DestroyDecoder() {
  if (decoder_) opus_decoder_destroy(decoder_);
  decoder_ = nullptr;
}

int COpusCodec::SetEncodedAudioFormat(int channels, int bytesPerSample, int rate) {
  return CAudioCodecBase::SetEncodedAudioFormat(channels, bytesPerSample,
                                                rate == 32000 ? 48000 : rate);
}

void COpusCodec::InitializeEncoder() {
  DestroyEncoder();
  int error = OPUS_OK;
  encoder_ = opus_encoder_create(CodecRate(), 1, OPUS_APPLICATION_VOIP, &error);
  if (!encoder_ || error != OPUS_OK) {
    LogMessage("Cannot create encoder: %s\n", opus_strerror(error));
    DestroyEncoder();
  } else {
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(OPUS_AUTO));
    opus_encoder_ctl(encoder_, OPUS_SET_BANDWIDTH(OPUS_AUTO));
    opus_encoder_ctl(encoder_, OPUS_SET_VBR(variableBitRate_ ? 1 : 0));
    opus_encoder_ctl(encoder_, OPUS_SET_VBR_CONSTRAINT(0));
    opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(encoder_, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO));
    opus_encoder_ctl(encoder_, OPUS_SET_DTX(0));
    opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_ctl(encoder_, OPUS_SET_LSB_DEPTH(16));
    opus_encoder_ctl(encoder_, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_ARG));
  }
  if (preprocessorEnabled_) CreatePreprocessor(true);
}

void COpusCodec::InitializeDecoder() {
  DestroyDecoder();
  int error = OPUS_OK;
  decoder_ = opus_decoder_create(CodecRate(), 1, &error);
  if (!decoder_ || error != OPUS_OK) {
    LogMessage("Cannot create decoder: %s\n", opus_strerror(error));
    DestroyDecoder();
  }
}

int COpusCodec::EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) {
  const int room = std::min(outLength, kMaxOpusPacket);
  outLength = 0;
  if (!ConvertForEncode(samples, count)) return 0;
  const int voice = Preprocess(Frame());
  if (!encoder_) return 0;  // creation failed (logged then)
  const opus_int32 bytes = opus_encode(encoder_, Frame(), CodecSamples(), out, room);
  if (bytes < 0) {
    if (encodeFailureLimiter_.Allow()) LogMessage("ERROR: OPUS failed to encode packet!!!");
    return voice;
  }
  outLength = bytes;
  return voice;
}

int COpusCodec::DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) {
  const int codecSamples = CodecSamples();
  int16_t* decoded = decoded_.get();
  int samples = 0;
  if (decoder_) {
    if (payload && length > 0) {
      samples = opus_decode(decoder_, payload, length, decoded, 2 * codecSamples, 0);
    } else {
      // Conceal exactly one frame.
      samples = opus_decode(decoder_, nullptr, 0, decoded, codecSamples, 1);
    }
    if (samples < 0) {
      if (decodeFailureLimiter_.Allow()) LogMessage("ERROR: OPUS failed to decode packet!!!");
      samples = 0;
    }
    if (samples != codecSamples) {
      LogPerFrame(decodeCountLimiter_,
                  "***ERROR***: Sample Rate decoded %d samples instead of  %d samples", samples,
                  codecSamples);
    }
  }
  // A short (or failed) decode is completed with silence; a long one is cut
  // to one frame.
  if (samples < codecSamples) std::fill(decoded + samples, decoded + codecSamples, int16_t{0});

  CountDecoded(2 * static_cast<uint32_t>(codecSamples));
  ConvertForDecode(decoded, out, outCount,
                   "***ERROR***: Sample Rate decode converted %d bytes to %d bytes.");
  return outCount;
}

int COpusCodec::EncoderComplexity() {
  if (!encoder_) return -1;
  opus_int32 value = 0;
  opus_encoder_ctl(encoder_, OPUS_GET_COMPLEXITY(&value));
  return value;
}

int COpusCodec::EncoderVbr() {
  if (!encoder_) return -1;
  opus_int32 value = 0;
  opus_encoder_ctl(encoder_, OPUS_GET_VBR(&value));
  return value;
}

}  // namespace cp
