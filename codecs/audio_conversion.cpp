#include "codecs/audio_conversion.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/log.h"

namespace cp {

namespace {

constexpr int kDefaultBufferSamples = 2050;
// Silence fed to a fresh stream, in samples of the lower of the two rates;
// comfortably more than the fastest sinc filter's delay (about 20).
constexpr int kPrimingSamples = 64;

// Float to 16-bit: truncation toward zero, kept within the 16-bit range.
int16_t ToSample16(double v) {
  if (!(v > -32768.0)) return -32768;  // also catches NaN
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(v);
}

uint8_t Sample16To8(int16_t s) {
  return static_cast<uint8_t>(static_cast<uint16_t>(static_cast<int32_t>(s) + 32768) / 257);
}

int16_t Sample8To16(uint8_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(b * 257 + 32768));
}

}  // namespace

bool ConversionLengthAcceptable(long generated, int inputCount, double ratio) {
  const double expected = inputCount * ratio;
  const double tolerance = 2.0 * std::ceil(std::max(ratio, 1.0 / ratio));
  return std::fabs(static_cast<double>(generated) - expected) <= tolerance;
}

CAudioConversion::CAudioConversion(int mode, double ratio, int largestFrame)
    : mode_(mode), ratio_(ratio) {
  if (mode_ < kMode8To16 || mode_ > kMode16To16) {
    LogMessage("ERROR: CAudioConversion: invalid mode %d", mode);
    mode_ = kMode16To16;
  }
  if (!std::isfinite(ratio_) || ratio_ < 1.0 / 256 || ratio_ > 256) {
    LogMessage("ERROR: CAudioConversion: invalid ratio %f", ratio);
    ratio_ = 1.0;
  }
  needsResampler_ = ratio_ != 1.0 && !(mode_ == kMode16To16 && (ratio_ == 2.0 || ratio_ == 0.5));
  if (!needsResampler_) return;

  const int inputSamples = std::max(largestFrame, kDefaultBufferSamples);
  const size_t outputSamples = std::max<size_t>(
      kDefaultBufferSamples, static_cast<size_t>(std::floor(inputSamples * ratio_)) + 2);
  input_.assign(static_cast<size_t>(inputSamples), 0.0f);
  output_.assign(outputSamples, 0.0f);

  int error = 0;
  state_ = src_new(SRC_SINC_FASTEST, 1, &error);
  if (!state_) {
    LogMessage("ERROR: CAudioConversion: src_new failed: %s", src_strerror(error));
    return;
  }
  Prime();
}

CAudioConversion::~CAudioConversion() {
  if (state_) src_delete(state_);
}

int CAudioConversion::InputCapacity() const {
  return needsResampler_ ? static_cast<int>(input_.size()) : 1 << 20;
}

void CAudioConversion::Reset() {
  totalIn_ = 0;
  totalOut_ = 0;
  if (!state_) return;
  src_reset(state_);
  Prime();
}

void CAudioConversion::Prime() {
  const int count =
      std::min(static_cast<int>(input_.size()),
               static_cast<int>(std::ceil(kPrimingSamples * std::max(1.0, 1.0 / ratio_))));
  std::fill(input_.begin(), input_.begin() + count, 0.0f);
  SRC_DATA data{};
  data.data_in = input_.data();
  data.data_out = output_.data();
  data.input_frames = count;
  data.output_frames = static_cast<long>(output_.size());
  data.end_of_input = 0;
  data.src_ratio = ratio_;
  src_process(state_, &data);
}

bool CAudioConversion::RunResampler(int count, long requested, long& generated, int errorLine) {
  SRC_DATA data{};
  data.data_in = input_.data();
  data.data_out = output_.data();
  data.input_frames = count;
  data.output_frames = requested;
  data.end_of_input = 0;
  data.src_ratio = ratio_;
  const int error = src_process(state_, &data);
  if (error != 0) {
    LogMessage("Line %d : %s", errorLine, src_strerror(error));
    return false;
  }
  generated = data.output_frames_gen;
  return true;
}

int CAudioConversion::Convert(const void* input, int count, void* output, int& outLength) {
  const int room = outLength;
  outLength = 0;
  if (count < 0 || room < 0 || (count > 0 && (!input || !output))) {
    LogMessage("ERROR: CAudioConversion::Convert: invalid frame (%d samples, %d bytes of room)",
               count, room);
    return 0;
  }
  outLength = room;
  if (!needsResampler_) return ConvertDirect(input, count, output, outLength);
  // What the whole stream so far should have given, less what it gave.
  const auto due =
      static_cast<int64_t>(std::floor(static_cast<double>(totalIn_ + count) * ratio_ + 1e-9));
  return ConvertResampled(input, count, output, outLength,
                          static_cast<long>(std::max<int64_t>(due - totalOut_, 0)));
}

int CAudioConversion::ConvertTo(const void* input, int count, void* output, int& outLength,
                                int outSamples) {
  const int room = outLength;
  outLength = 0;
  if (count < 0 || room < 0 || outSamples < 0 || (count > 0 && (!input || !output))) {
    LogMessage("ERROR: CAudioConversion::Convert: invalid frame (%d samples, %d bytes of room)",
               count, room);
    return 0;
  }
  outLength = room;
  if (!needsResampler_) return ConvertDirect(input, count, output, outLength);
  return ConvertResampled(input, count, output, outLength, outSamples);
}

int CAudioConversion::ConvertDirect(const void* input, int count, void* output, int& outLength) {
  const int room = outLength;
  outLength = 0;
  int64_t needed = 0;
  if (mode_ == kMode16To16) {
    needed = ratio_ == 2.0 ? 4 * static_cast<int64_t>(count)
                           : (ratio_ == 0.5 ? 2 * (count / 2) : 2 * static_cast<int64_t>(count));
  } else {
    needed = mode_ == kMode16To8 ? count : 2 * static_cast<int64_t>(count);
  }
  if (needed > room) {
    LogMessage("ERROR: CAudioConversion::Convert: %d bytes of room are too few for %d samples",
               room, count);
    return 0;
  }

  if (mode_ == kMode16To16) {
    const auto* in = static_cast<const int16_t*>(input);
    auto* out = static_cast<int16_t*>(output);
    if (ratio_ == 2.0) {
      for (int i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    } else if (ratio_ == 0.5) {
      for (int i = 0; i < count / 2; ++i) out[i] = in[2 * i];
    } else if (count > 0) {
      std::memmove(out, in, static_cast<size_t>(count) * 2);
    }
  } else if (mode_ == kMode16To8) {
    const auto* in = static_cast<const int16_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    for (int i = 0; i < count; ++i) out[i] = Sample16To8(in[i]);
  } else {
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<int16_t*>(output);
    for (int i = 0; i < count; ++i) out[i] = Sample8To16(in[i]);
  }
  outLength = static_cast<int>(needed);
  return outLength;
}

int CAudioConversion::ConvertResampled(const void* input, int count, void* output, int& outLength,
                                       long requested) {
  const int room = outLength;
  outLength = 0;
  if (!state_) return 0;  // creation failed (logged then)
  if (count > static_cast<int>(input_.size())) {
    LogMessage("ERROR: CAudioConversion::Convert: frame of %d samples exceeds %d", count,
               static_cast<int>(input_.size()));
    return 0;
  }
  const int64_t outBytes = mode_ == kMode16To8 ? requested : 2 * static_cast<int64_t>(requested);
  if (outBytes > room) {
    LogMessage("ERROR: CAudioConversion::Convert: %d bytes of room are too few for %ld samples",
               room, requested);
    return 0;
  }

  if (mode_ == kMode8To16) {
    const auto* in = static_cast<const uint8_t*>(input);
    for (int i = 0; i < count; ++i) input_[i] = static_cast<float>(in[i]);
  } else {
    const auto* in = static_cast<const int16_t*>(input);
    for (int i = 0; i < count; ++i) input_[i] = static_cast<float>(in[i]);
  }

  long generated = 0;
  const int errorLine = mode_ == kMode16To16 ? 193 : (mode_ == kMode16To8 ? 354 : 277);
  if (!RunResampler(count, requested, generated, errorLine)) return 0;

  const bool acceptable = ConversionLengthAcceptable(generated, count, ratio_);
  const int expected = static_cast<int>(requested);
  if (mode_ == kMode16To16) {
    if (count < 2049 && !acceptable) {
      LogMessage(
          "Line %d : Bad output data length %ld should be %d ... src_ratio (x1000): %d, "
          "input_len: %d, output_len: %d",
          207, generated, expected, static_cast<int>(ratio_ * 1000), count,
          static_cast<int>(requested));
      return 0;
    }
  } else if (!acceptable) {
    LogMessage("Line %d : bad output data length %ld should be %d.",
               mode_ == kMode16To8 ? 363 : 286, generated, expected);
    LogMessage("\tsrc_ratio  : %.4f", ratio_);
    LogMessage("\tinput_len  : %d\toutput_len : %d", count, static_cast<int>(requested));
    return 0;
  }

  // Whatever the filter did not produce is silence, never stale samples.
  generated = std::clamp(generated, 0L, requested);
  totalIn_ += count;
  totalOut_ += requested;
  if (mode_ == kMode16To16) {
    auto* out = static_cast<int16_t*>(output);
    for (long i = 0; i < generated; ++i) out[i] = ToSample16(output_[i]);
    std::fill(out + generated, out + requested, int16_t{0});
    outLength = static_cast<int>(2 * requested);
  } else if (mode_ == kMode16To8) {
    auto* out = static_cast<uint8_t*>(output);
    for (long i = 0; i < generated; ++i) out[i] = Sample16To8(ToSample16(output_[i]));
    std::fill(out + generated, out + requested, uint8_t{128});
    outLength = static_cast<int>(requested);
  } else {
    auto* out = static_cast<int16_t*>(output);
    for (long i = 0; i < generated; ++i) {
      const double f = output_[i];
      out[i] = ToSample16(f * 256 + f - 32768);
    }
    std::fill(out + generated, out + requested, int16_t{0});
    outLength = static_cast<int>(2 * requested);
  }
  return outLength;
}

}  // namespace cp
