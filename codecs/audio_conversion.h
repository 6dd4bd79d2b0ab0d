// Converts one audio frame at a time between two sample rates, and between
// 8-bit unsigned and 16-bit signed samples.
//
// libsamplerate's fastest sinc converter does the resampling, except for the
// exact ratios 2 and 0.5 between 16-bit formats, which are done by sample
// duplication and decimation. The converter keeps filter history from frame
// to frame; Reset() starts a new stream.
//
// The sinc filter delays its output: the first call of a fresh stream yields
// fewer samples than asked for. The converter therefore feeds the filter a
// short run of silence whenever a stream starts (creation and Reset), so that
// every frame, the first one included, comes out at full length and the
// stream is delayed by the filter's own delay only.
#pragma once

#include <cstdint>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace cp {

class CAudioConversion {
 public:
  enum Mode : int {
    kMode8To16 = 0,   // 8-bit unsigned in, 16-bit out
    kMode16To8 = 1,   // 16-bit in, 8-bit unsigned out
    kMode16To16 = 2,  // 16-bit in, 16-bit out
  };

  // ratio = output rate / input rate; largestFrame = the largest input count
  // one call will be given (the buffers hold at least 2050 samples).
  CAudioConversion(int mode, double ratio, int largestFrame);
  ~CAudioConversion();
  CAudioConversion(const CAudioConversion&) = delete;
  CAudioConversion& operator=(const CAudioConversion&) = delete;

  // Converts one frame of `count` input samples (16-bit samples, or bytes in
  // mode 0). On entry `outLength` is the room at `output` in bytes; on return
  // it is the bytes written for 16-bit output or the samples (bytes) written
  // for 8-bit output, 0 on failure (logged). Returns outLength.
  // A resampling converter keeps the fractional sample position across calls:
  // after frames of n1, n2, ... samples it has given floor((n1 + n2 + ...) x
  // ratio) samples in all, so the long-term rate is exact whatever the frame
  // sizes.
  int Convert(const void* input, int count, void* output, int& outLength);
  // The same, but the call gives exactly `outSamples` samples (the caller
  // keeps the long-term rate, by the input counts it passes).
  int ConvertTo(const void* input, int count, void* output, int& outLength, int outSamples);

  // Forgets the filter history (a lost frame interrupted the stream).
  void Reset();

  int mode() const { return mode_; }
  double ratio() const { return ratio_; }
  // False for the shortcuts that need no resampler.
  bool UsesResampler() const { return needsResampler_; }
  // Largest input count one call accepts.
  int InputCapacity() const;

 private:
  int ConvertDirect(const void* input, int count, void* output, int& outLength);
  int ConvertResampled(const void* input, int count, void* output, int& outLength, long requested);
  bool RunResampler(int count, long requested, long& generated, int errorLine);
  void Prime();

  int mode_;
  double ratio_;
  bool needsResampler_ = false;
  SRC_STATE* state_ = nullptr;
  // Samples taken in and given out since the stream started.
  int64_t totalIn_ = 0;
  int64_t totalOut_ = 0;
  std::vector<float> input_;
  std::vector<float> output_;
};

// Whether a resampler's output count is close enough to the count the ratio
// asks for: |generated - count * ratio| <= 2 * ceil(max(ratio, 1 / ratio)).
bool ConversionLengthAcceptable(long generated, int inputCount, double ratio);

}  // namespace cp
