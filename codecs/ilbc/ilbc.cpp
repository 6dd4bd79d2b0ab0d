#include "codecs/ilbc/ilbc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace cp::ilbc {

namespace {

// ---- dimensions of the 20 ms mode ----
constexpr int kSubLength = 40;
constexpr int kCodedSubframes = 2;  // sub-frames coded after the start state
constexpr int kStateLength = 80;    // two sub-frames hold the start state
constexpr int kScalarLength = 57;   // of which this many are scalar-quantised
constexpr int kExtraLength = kStateLength - kScalarLength;  // 23, codebook-coded
constexpr int kMemory = 147;                                // codebook memory
constexpr int kExtraMemory = 85;  // codebook memory of the 23-sample block
constexpr int kStages = 3;
constexpr int kFilterTaps = 8;
constexpr int kLsfSplits = 3;
constexpr int kPayloadBits = 303;  // then one bit that marks an empty frame

// ---- normative constants ----
constexpr float kLsfCodebook[] = {
#include "codecs/ilbc/ilbc_lsf_codebook.inc"
};
constexpr int kSplitDim[kLsfSplits] = {3, 3, 4};
constexpr int kSplitSize[kLsfSplits] = {64, 128, 128};
constexpr float kLsfMean[kOrder] = {0.281738f, 0.445801f, 0.663330f, 0.962524f, 1.251831f,
                                    1.533081f, 1.850586f, 2.137817f, 2.481445f, 2.777344f};
// Interpolation weight of the previous frame's LSFs, per sub-frame.
constexpr float kLsfWeight[kSubframes] = {0.75f, 0.5f, 0.25f, 0.0f};
constexpr float kStateLevels[8] = {-3.719849f, -2.177490f, -1.130005f, -0.309692f,
                                   0.444214f,  1.329712f,  2.436279f,  3.983887f};
constexpr float kStateScale[64] = {
    1.000085f, 1.071695f, 1.140395f, 1.206868f, 1.277188f, 1.351503f, 1.429380f, 1.500727f,
    1.569049f, 1.639599f, 1.707071f, 1.781531f, 1.840799f, 1.901550f, 1.956695f, 2.006750f,
    2.055474f, 2.102787f, 2.142819f, 2.183592f, 2.217962f, 2.257177f, 2.295739f, 2.332967f,
    2.369248f, 2.402792f, 2.435080f, 2.468598f, 2.503394f, 2.539284f, 2.572944f, 2.605036f,
    2.636331f, 2.668939f, 2.698780f, 2.729101f, 2.759786f, 2.789834f, 2.818679f, 2.848074f,
    2.877470f, 2.906899f, 2.936655f, 2.967804f, 3.000115f, 3.033367f, 3.066355f, 3.104231f,
    3.141499f, 3.183012f, 3.222952f, 3.265433f, 3.308441f, 3.350823f, 3.395275f, 3.442793f,
    3.490801f, 3.542514f, 3.604064f, 3.666050f, 3.740994f, 3.830749f, 3.938770f, 4.101764f};
constexpr float kGain3[8] = {-1.000000f, -0.659973f, -0.330017f, 0.000000f,
                             0.250000f,  0.500000f,  0.750000f,  1.000000f};
constexpr float kGain4[16] = {
    -1.049988f, -0.900024f, -0.750000f, -0.599976f, -0.450012f, -0.299988f, -0.150024f, 0.000000f,
    0.150024f,  0.299988f,  0.450012f,  0.599976f,  0.750000f,  0.900024f,  1.049988f,  1.200012f};
constexpr float kGain5[32] = {
    0.037476f, 0.075012f, 0.112488f, 0.150024f, 0.187500f, 0.224976f, 0.262512f, 0.299988f,
    0.337524f, 0.375000f, 0.412476f, 0.450012f, 0.487488f, 0.525024f, 0.562500f, 0.599976f,
    0.637512f, 0.674988f, 0.712524f, 0.750000f, 0.787476f, 0.825012f, 0.862488f, 0.900024f,
    0.937500f, 0.974976f, 1.012512f, 1.049988f, 1.087524f, 1.125000f, 1.162476f, 1.200012f};
constexpr float kCodebookFilter[kFilterTaps] = {-0.034180f, 0.108887f,  -0.184326f, 0.806152f,
                                                0.713379f,  -0.144043f, 0.083740f,  -0.033691f};
constexpr float kHpInZero[3] = {0.92727436f, -1.8544941f, 0.92727436f};
constexpr float kHpInPole[3] = {1.0f, -1.9059465f, 0.9114024f};
constexpr float kHpOutZero[3] = {0.93980581f, -1.8795834f, 0.93980581f};
constexpr float kHpOutPole[3] = {1.0f, -1.9330735f, 0.93589199f};
constexpr float kChirpSynthesis = 0.9025f;
constexpr float kChirpWeighting = 0.4222f;

// ---- bit stream ----
// Every parameter is sent in up to three parts, most significant bits first,
// one part in each of three classes of decreasing importance.
using Split = std::array<uint8_t, 3>;
constexpr Split kLsfBits[kLsfSplits] = {{6, 0, 0}, {7, 0, 0}, {7, 0, 0}};
constexpr Split kStartBits = {2, 0, 0};
constexpr Split kStateFirstBits = {1, 0, 0};
constexpr Split kScaleBits = {6, 0, 0};
constexpr Split kStateBits = {0, 1, 2};
constexpr Split kExtraIndexBits[kStages] = {{6, 0, 1}, {0, 0, 7}, {0, 0, 7}};
constexpr Split kExtraGainBits[kStages] = {{2, 0, 3}, {1, 1, 2}, {0, 0, 3}};
constexpr Split kIndexBits[kCodedSubframes][kStages] = {{{7, 0, 1}, {0, 0, 7}, {0, 0, 7}},
                                                        {{0, 0, 8}, {0, 0, 8}, {0, 0, 8}}};
constexpr Split kGainBits[kCodedSubframes][kStages] = {{{1, 2, 2}, {1, 1, 2}, {0, 0, 3}},
                                                       {{1, 1, 3}, {0, 2, 2}, {0, 0, 3}}};

struct Fields {
  int lsf[kLsfSplits] = {};
  int start = 0;  // 1..3: the start state fills sub-frames start-1 and start
  int stateFirst = 0;
  int scale = 0;
  int state[kScalarLength] = {};
  int extraIndex[kStages] = {};
  int extraGain[kStages] = {};
  int index[kCodedSubframes][kStages] = {};
  int gain[kCodedSubframes][kStages] = {};
};

template <class Visit>
void VisitFields(Fields& f, Visit visit) {
  for (int k = 0; k < kLsfSplits; ++k) visit(f.lsf[k], kLsfBits[k]);
  visit(f.start, kStartBits);
  visit(f.stateFirst, kStateFirstBits);
  visit(f.scale, kScaleBits);
  for (int& s : f.state) visit(s, kStateBits);
  for (int k = 0; k < kStages; ++k) visit(f.extraIndex[k], kExtraIndexBits[k]);
  for (int k = 0; k < kStages; ++k) visit(f.extraGain[k], kExtraGainBits[k]);
  for (int i = 0; i < kCodedSubframes; ++i)
    for (int k = 0; k < kStages; ++k) visit(f.index[i][k], kIndexBits[i][k]);
  for (int i = 0; i < kCodedSubframes; ++i)
    for (int k = 0; k < kStages; ++k) visit(f.gain[i][k], kGainBits[i][k]);
}

void Pack(Fields f, uint8_t* out) {
  std::memset(out, 0, kFrameBytes);
  int pos = 0;
  auto put = [&](unsigned value, int bits) {
    for (int b = bits - 1; b >= 0; --b, ++pos) {
      if ((value >> b) & 1u) out[pos >> 3] |= static_cast<uint8_t>(0x80u >> (pos & 7));
    }
  };
  for (int cls = 0; cls < 3; ++cls) {
    VisitFields(f, [&](int& value, const Split& split) {
      int later = 0;
      for (int c = cls + 1; c < 3; ++c) later += split[c];
      put(static_cast<unsigned>(value) >> later, split[cls]);
    });
  }
  // The last bit stays 0: this frame carries speech.
}

// Returns false for an empty-frame mark.
bool Unpack(const uint8_t* in, Fields& f) {
  int pos = 0;
  auto get = [&](int bits) {
    unsigned value = 0;
    for (int b = 0; b < bits; ++b, ++pos)
      value = (value << 1) | ((in[pos >> 3] >> (7 - (pos & 7))) & 1u);
    return static_cast<int>(value);
  };
  f = Fields{};
  for (int cls = 0; cls < 3; ++cls) {
    VisitFields(f, [&](int& value, const Split& split) {
      value = (value << split[cls]) | get(split[cls]);
    });
  }
  return pos == kPayloadBits && get(1) == 0;
}

// ---- filters ----
// All-pole filter 1/A(z) in place; `memory` holds the last kOrder outputs,
// newest last.
void AllPole(float* x, int n, const Lpc& a, float* memory) {
  for (int i = 0; i < n; ++i) {
    float y = x[i];
    for (int k = 1; k <= kOrder; ++k) {
      y -= a[k] * (i - k >= 0 ? x[i - k] : memory[kOrder + i - k]);
    }
    x[i] = y;
  }
  for (int k = 0; k < kOrder; ++k) {
    const int src = n - kOrder + k;
    memory[k] = src >= 0 ? x[src] : memory[k + n];
  }
}

// FIR filter A(z): out = A(z) in; `memory` holds the last kOrder inputs.
void Analysis(const float* in, int n, const Lpc& a, float* memory, float* out) {
  for (int i = 0; i < n; ++i) {
    float y = 0;
    for (int k = 0; k <= kOrder; ++k) y += a[k] * (i - k >= 0 ? in[i - k] : memory[kOrder + i - k]);
    out[i] = y;
  }
  for (int k = 0; k < kOrder; ++k) {
    const int src = n - kOrder + k;
    memory[k] = src >= 0 ? in[src] : memory[k + n];
  }
}

// Second-order high-pass; memory: x[n-1], x[n-2], y[n-1], y[n-2].
void HighPass(const float* in, int n, const float* zero, const float* pole, float* memory,
              float* out) {
  for (int i = 0; i < n; ++i) {
    const float x = in[i];
    const float y = zero[0] * x + zero[1] * memory[0] + zero[2] * memory[1] - pole[1] * memory[2] -
                    pole[2] * memory[3];
    memory[1] = memory[0];
    memory[0] = x;
    memory[3] = memory[2];
    memory[2] = y;
    out[i] = y;
  }
}

Lpc Expand(const Lpc& a, float chirp) {
  Lpc out = a;
  float f = 1;
  for (int k = 0; k <= kOrder; ++k, f *= chirp) out[k] = a[k] * f;
  return out;
}

// ---- line spectral frequencies ----
// A(z) = (P(z) + Q(z)) / 2 with P = A + z^-11 A(1/z) (root at z = -1) and
// Q = A - z^-11 A(1/z) (root at z = 1). Their other roots lie on the unit
// circle and alternate, the lowest belonging to P.
void LsfToLpc(const float* lsf, Lpc& a) {
  double p[kOrder + 2] = {1}, q[kOrder + 2] = {1};
  int pn = 0, qn = 0;
  auto multiply = [](double* poly, int& n, double c1, double c2) {
    // poly *= (1 + c1 z^-1 + c2 z^-2)
    for (int k = n + 2; k >= 0; --k) {
      double v = poly[k];
      if (k >= 1) v += c1 * poly[k - 1];
      if (k >= 2) v += c2 * poly[k - 2];
      poly[k] = v;
    }
    n += 2;
  };
  for (int k = 0; k < kOrder + 2; ++k) p[k] = q[k] = (k == 0);
  for (int i = 0; i < kOrder; i += 2) {
    multiply(p, pn, -2 * std::cos(static_cast<double>(lsf[i])), 1);
    multiply(q, qn, -2 * std::cos(static_cast<double>(lsf[i + 1])), 1);
  }
  // times (1 + z^-1) and (1 - z^-1)
  for (int k = kOrder + 1; k >= 1; --k) {
    p[k] += p[k - 1];
    q[k] -= q[k - 1];
  }
  for (int k = 0; k <= kOrder; ++k) a[k] = static_cast<float>(0.5 * (p[k] + q[k]));
}

constexpr int kLsfGrid = 1024;

// The symmetric degree-10 polynomial c on the unit circle, made real.
double SymmetricAt(const double* c, double w) {
  double v = c[5];
  for (int k = 0; k < 5; ++k) v += 2 * c[k] * std::cos((5 - k) * w);
  return v;
}

// Returns false (and leaves lsf alone) when the roots cannot all be found.
bool LpcToLsf(const Lpc& a, float* lsf) {
  double p[kOrder + 2], q[kOrder + 2];
  for (int k = 0; k <= kOrder + 1; ++k) {
    const double ak = k <= kOrder ? a[k] : 0;
    const double ar = (kOrder + 1 - k) <= kOrder ? a[kOrder + 1 - k] : 0;
    p[k] = ak + ar;
    q[k] = ak - ar;
  }
  // Remove the roots at z = -1 (P) and z = 1 (Q).
  double pd[kOrder + 1], qd[kOrder + 1];
  pd[0] = p[0];
  qd[0] = q[0];
  for (int k = 1; k <= kOrder; ++k) {
    pd[k] = p[k] - pd[k - 1];
    qd[k] = q[k] + qd[k - 1];
  }
  float roots[kOrder];
  int found = 0;
  for (int which = 0; which < 2; ++which) {
    const double* c = which == 0 ? pd : qd;
    double prevW = 0, prevV = SymmetricAt(c, 0);
    int count = 0;
    for (int i = 1; i <= kLsfGrid && count < 5; ++i) {
      const double w = std::numbers::pi * i / kLsfGrid;
      const double v = SymmetricAt(c, w);
      if ((prevV <= 0) != (v <= 0)) {
        double lo = prevW, hi = w, vlo = prevV;
        for (int it = 0; it < 12; ++it) {
          const double mid = 0.5 * (lo + hi);
          const double vm = SymmetricAt(c, mid);
          if ((vm <= 0) == (vlo <= 0)) {
            lo = mid;
            vlo = vm;
          } else {
            hi = mid;
          }
        }
        if (found < kOrder) roots[found++] = static_cast<float>(0.5 * (lo + hi));
        ++count;
      }
      prevW = w;
      prevV = v;
    }
  }
  if (found != kOrder) return false;
  std::sort(roots, roots + kOrder);
  std::copy(roots, roots + kOrder, lsf);
  return true;
}

// Keeps the LSFs ordered, apart and inside (0, pi) so that the filter is stable.
void StabiliseLsf(float* lsf) {
  constexpr float kMinGap = 0.039f;  // about 50 Hz
  constexpr float kHalfGap = kMinGap / 2;
  constexpr float kLow = 0.01f, kHigh = 3.14f;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < kOrder - 1; ++k) {
      if (lsf[k + 1] - lsf[k] < kMinGap) {
        if (lsf[k + 1] < lsf[k]) {
          lsf[k + 1] = lsf[k] + kHalfGap;
        } else {
          lsf[k] -= kHalfGap;
          lsf[k + 1] += kHalfGap;
        }
      }
      lsf[k] = std::clamp(lsf[k], kLow, kHigh);
    }
  }
}

void DequantiseLsf(const int* index, float* lsf) {
  int pos = 0, offset = 0;
  for (int s = 0; s < kLsfSplits; ++s) {
    for (int j = 0; j < kSplitDim[s]; ++j)
      lsf[pos + j] = kLsfCodebook[offset + index[s] * kSplitDim[s] + j];
    pos += kSplitDim[s];
    offset += kSplitSize[s] * kSplitDim[s];
  }
}

void QuantiseLsf(const float* lsf, int* index) {
  int pos = 0, offset = 0;
  for (int s = 0; s < kLsfSplits; ++s) {
    float best = 1e30f;
    for (int i = 0; i < kSplitSize[s]; ++i) {
      float d = 0;
      for (int j = 0; j < kSplitDim[s]; ++j) {
        const float e = lsf[pos + j] - kLsfCodebook[offset + i * kSplitDim[s] + j];
        d += e * e;
      }
      if (d < best) {
        best = d;
        index[s] = i;
      }
    }
    pos += kSplitDim[s];
    offset += kSplitSize[s] * kSplitDim[s];
  }
}

// Filter of each sub-frame between the previous frame's LSFs and this one's.
void InterpolateLpc(const float* previous, const float* current, Lpc* out) {
  for (int i = 0; i < kSubframes; ++i) {
    float lsf[kOrder];
    for (int k = 0; k < kOrder; ++k)
      lsf[k] = kLsfWeight[i] * previous[k] + (1 - kLsfWeight[i]) * current[k];
    LsfToLpc(lsf, out[i]);
  }
}

// ---- start state ----
// The all-pass filter with the synthesis filter's reversed coefficients over
// the block followed by as many zeros, folded back onto the block.
void FoldedAllPass(const float* in, int n, const Lpc& syn, float* out) {
  Lpc num;
  for (int k = 0; k <= kOrder; ++k) num[k] = syn[kOrder - k];
  float x[2 * kScalarLength] = {};
  float y[2 * kScalarLength] = {};
  std::copy(in, in + n, x);
  for (int i = 0; i < 2 * n; ++i) {
    float v = 0;
    for (int k = 0; k <= kOrder && k <= i; ++k) v += num[k] * x[i - k];
    for (int k = 1; k <= kOrder && k <= i; ++k) v -= syn[k] * y[i - k];
    y[i] = v;
  }
  for (int i = 0; i < n; ++i) out[i] = y[i] + y[i + n];
}

void ConstructState(const Fields& f, const Lpc& syn, float* out) {
  const float maxValue = std::pow(10.0f, kStateScale[f.scale]) / 4.5f;
  float reversed[kScalarLength];
  for (int k = 0; k < kScalarLength; ++k)
    reversed[k] = maxValue * kStateLevels[f.state[kScalarLength - 1 - k]];
  float folded[kScalarLength];
  FoldedAllPass(reversed, kScalarLength, syn, folded);
  for (int k = 0; k < kScalarLength; ++k) out[k] = folded[kScalarLength - 1 - k];
}

int Nearest(const float* table, int n, float value) {
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (std::fabs(table[i] - value) < std::fabs(table[best] - value)) best = i;
  }
  return best;
}

// Scalar quantisation of the start state with noise shaping by the
// perceptual weighting filter (switching filters at the sub-frame border).
void SearchState(const float* residual, const Lpc& syn, const Lpc& weight1, const Lpc& weight2,
                 int border, Fields& f) {
  float folded[kScalarLength];
  FoldedAllPass(residual, kScalarLength, syn, folded);
  float maxAbs = 0;
  for (float v : folded) maxAbs = std::max(maxAbs, std::fabs(v));
  const float logMax = std::log10(std::max(maxAbs, 10.0f));
  f.scale = Nearest(kStateScale, 64, logMax);
  const float scale = 4.5f / std::pow(10.0f, kStateScale[f.scale]);
  for (float& v : folded) v *= scale;

  float target[kScalarLength];
  std::copy(folded, folded + kScalarLength, target);
  float memory[kOrder] = {};
  AllPole(target, border, weight1, memory);
  AllPole(target + border, kScalarLength - border, weight2, memory);

  float shaped[kOrder + kScalarLength] = {};  // quantised values through 1/W(z)
  for (int n = 0; n < kScalarLength; ++n) {
    const Lpc& w = n < border ? weight1 : weight2;
    float prediction = 0;
    for (int k = 1; k <= kOrder; ++k) prediction -= w[k] * shaped[kOrder + n - k];
    const int idx = Nearest(kStateLevels, 8, target[n] - prediction);
    f.state[n] = idx;
    shaped[kOrder + n] = kStateLevels[idx] + prediction;
  }
}

// ---- adaptive codebook ----
int BaseSize(int memLength, int length) {
  return memLength - length + 1 + (length == kSubLength ? length / 2 : 0);
}

int CodebookSize(int memLength, int length) {
  return 2 * BaseSize(memLength, length);
}

// A vector of the unfiltered half: a segment of the memory, or (for whole
// sub-frames) the last `lag` samples repeated with a short cross-fade.
void BaseVector(const float* mem, int memLength, int length, int index, float* out) {
  const int plain = memLength - length + 1;
  if (index < plain) {
    std::copy(mem + memLength - (index + length), mem + memLength - index, out);
    return;
  }
  const int k = 2 * (index - plain) + length;
  const int high = k / 2, low = high - 5;
  for (int j = 0; j < low; ++j) out[j] = mem[memLength - high + j];
  for (int j = low; j < high; ++j) {
    const float alpha = 0.2f * static_cast<float>(j - low);
    out[j] = (1 - alpha) * mem[memLength - high + j] + alpha * mem[memLength - k + j];
  }
  for (int j = high; j < length; ++j) out[j] = mem[memLength - k + j];
}

// The memory through the codebook's expansion filter.
void ExpansionFiltered(const float* mem, int memLength, float* out) {
  for (int t = 0; t < memLength; ++t) {
    float v = 0;
    for (int j = 0; j < kFilterTaps; ++j) {
      const int s = t - 3 + j;
      if (s >= 0 && s < memLength) v += mem[s] * kCodebookFilter[kFilterTaps - 1 - j];
    }
    out[t] = v;
  }
}

void CodeVector(const float* mem, const float* filtered, int memLength, int length, int index,
                float* out) {
  const int base = BaseSize(memLength, length);
  if (index < base) {
    BaseVector(mem, memLength, length, index, out);
  } else {
    BaseVector(filtered, memLength, length, index - base, out);
  }
}

const float* GainTable(int stage, int& size) {
  size = stage == 0 ? 32 : stage == 1 ? 16 : 8;
  return stage == 0 ? kGain5 : stage == 1 ? kGain4 : kGain3;
}

void DequantiseGains(const int* gainIndex, float* gains) {
  float scale = 1.0f;
  for (int s = 0; s < kStages; ++s) {
    int size;
    const float* table = GainTable(s, size);
    gains[s] = std::max(std::fabs(scale), 0.1f) * table[gainIndex[s]];
    scale = gains[s];
  }
}

void Construct(const float* mem, int memLength, int length, const int* index, const int* gainIndex,
               float* out) {
  float filtered[kMemory];
  ExpansionFiltered(mem, memLength, filtered);
  float gains[kStages];
  DequantiseGains(gainIndex, gains);
  float vec[kSubLength];
  std::fill(out, out + length, 0.0f);
  for (int s = 0; s < kStages; ++s) {
    CodeVector(mem, filtered, memLength, length, index[s], vec);
    for (int j = 0; j < length; ++j) out[j] += gains[s] * vec[j];
  }
}

// Later stages of the first coded sub-frame send 7 of 8 index bits: only
// these indices (the memory there is still short) can be sent.
bool ShortIndex(int index) {
  return index < 44 || (index >= 108 && index < 172) || index >= 236;
}

int CompressIndex(int index) {
  if (index >= 236) return index - 128;
  if (index >= 108) return index - 64;
  return index;
}

int ExpandIndex(int index) {
  if (index >= 108) return index + 128;
  if (index >= 44) return index + 64;
  return index;
}

// Three-stage gain-shape search in the perceptually weighted domain.
void SearchCodebook(const float* mem, int memLength, const float* target, int length,
                    const Lpc& weight, bool firstCoded, int* index, int* gainIndex) {
  float buffer[kMemory + kSubLength];
  std::copy(mem, mem + memLength, buffer);
  std::copy(target, target + length, buffer + memLength);
  float memory[kOrder] = {};
  AllPole(buffer, memLength + length, weight, memory);
  const float* wmem = buffer;
  float filtered[kMemory];
  ExpansionFiltered(wmem, memLength, filtered);
  float rest[kSubLength];
  std::copy(buffer + memLength, buffer + memLength + length, rest);

  const int size = CodebookSize(memLength, length);
  float vec[kSubLength];
  float scale = 1.0f;
  for (int s = 0; s < kStages; ++s) {
    int tableSize;
    const float* table = GainTable(s, tableSize);
    const float step = std::max(std::fabs(scale), 0.1f);
    float best = 0;
    int bestIndex = 0;
    int bestGain = Nearest(table, tableSize, 0.0f);
    for (int i = 0; i < size; ++i) {
      if (firstCoded && s > 0 && !ShortIndex(i)) continue;
      CodeVector(wmem, filtered, memLength, length, i, vec);
      float c = 0, e = 0;
      for (int j = 0; j < length; ++j) {
        c += rest[j] * vec[j];
        e += vec[j] * vec[j];
      }
      if (e < 1e-6f) continue;
      const int g = Nearest(table, tableSize, c / e / step);
      const float gq = step * table[g];
      const float gainOfError = 2 * gq * c - gq * gq * e;
      if (gainOfError > best) {
        best = gainOfError;
        bestIndex = i;
        bestGain = g;
      }
    }
    index[s] = bestIndex;
    gainIndex[s] = bestGain;
    const float gq = step * table[bestGain];
    CodeVector(wmem, filtered, memLength, length, bestIndex, vec);
    for (int j = 0; j < length; ++j) rest[j] -= gq * vec[j];
    scale = gq;
  }
}

// ---- residual decoding, shared by the decoder and the encoder's search ----
struct ResidualCoder {
  // With `target` (the encoder), each block's parameters are searched first.
  const float* target = nullptr;
  const Lpc* weight = nullptr;

  void Run(Fields& f, const Lpc* syn, float* out) const {
    const int startPos = (f.start - 1) * kSubLength + (f.stateFirst ? 0 : kExtraLength);
    ConstructState(f, syn[f.start - 1], out + startPos);
    float mem[kMemory];
    float block[kSubLength], goal[kSubLength];

    // The codebook-coded part of the start state.
    if (f.stateFirst) {
      std::fill(mem, mem + kMemory, 0.0f);
      std::copy(out + startPos, out + startPos + kScalarLength, mem + kMemory - kScalarLength);
      const float* extraMem = mem + kMemory - kExtraMemory;
      if (target) {
        SearchCodebook(extraMem, kExtraMemory, target + startPos + kScalarLength, kExtraLength,
                       weight[f.start], false, f.extraIndex, f.extraGain);
      }
      Construct(extraMem, kExtraMemory, kExtraLength, f.extraIndex, f.extraGain,
                out + startPos + kScalarLength);
    } else {
      std::fill(mem, mem + kMemory, 0.0f);
      for (int k = 0; k < kScalarLength; ++k) mem[kMemory - 1 - k] = out[startPos + k];
      const float* extraMem = mem + kMemory - kExtraMemory;
      if (target) {
        for (int k = 0; k < kExtraLength; ++k) goal[k] = target[startPos - 1 - k];
        SearchCodebook(extraMem, kExtraMemory, goal, kExtraLength, weight[f.start - 1], false,
                       f.extraIndex, f.extraGain);
      }
      Construct(extraMem, kExtraMemory, kExtraLength, f.extraIndex, f.extraGain, block);
      for (int k = 0; k < kExtraLength; ++k) out[startPos - 1 - k] = block[k];
    }

    int coded = 0;
    // Sub-frames after the start state, forwards.
    const int forward = kSubframes - f.start - 1;
    if (forward > 0) {
      std::fill(mem, mem + kMemory, 0.0f);
      std::copy(out + (f.start - 1) * kSubLength, out + (f.start - 1) * kSubLength + kStateLength,
                mem + kMemory - kStateLength);
      for (int j = 0; j < forward; ++j, ++coded) {
        const int pos = (f.start + 1 + j) * kSubLength;
        if (target) {
          SearchCodebook(mem, kMemory, target + pos, kSubLength, weight[f.start + 1 + j],
                         coded == 0, f.index[coded], f.gain[coded]);
        }
        Construct(mem, kMemory, kSubLength, f.index[coded], f.gain[coded], out + pos);
        std::copy(mem + kSubLength, mem + kMemory, mem);
        std::copy(out + pos, out + pos + kSubLength, mem + kMemory - kSubLength);
      }
    }
    // Sub-frames before the start state, backwards in time.
    const int backward = f.start - 1;
    if (backward > 0) {
      std::fill(mem, mem + kMemory, 0.0f);
      const int gotten = std::min(kSubLength * (kSubframes + 1 - f.start), kMemory);
      for (int k = 0; k < gotten; ++k) mem[kMemory - 1 - k] = out[(f.start - 1) * kSubLength + k];
      float reversed[kSubframes * kSubLength];
      const int span = kSubLength * backward;
      for (int j = 0; j < backward; ++j, ++coded) {
        if (target) {
          for (int n = 0; n < kSubLength; ++n) goal[n] = target[span - 1 - (j * kSubLength + n)];
          SearchCodebook(mem, kMemory, goal, kSubLength, weight[f.start - 2 - j], coded == 0,
                         f.index[coded], f.gain[coded]);
        }
        Construct(mem, kMemory, kSubLength, f.index[coded], f.gain[coded],
                  reversed + j * kSubLength);
        std::copy(mem + kSubLength, mem + kMemory, mem);
        std::copy(reversed + j * kSubLength, reversed + (j + 1) * kSubLength,
                  mem + kMemory - kSubLength);
      }
      for (int i = 0; i < span; ++i) out[span - 1 - i] = reversed[i];
    }
  }
};

int16_t ToSample(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
}

// Normalised correlation measure of `x` against `x` delayed by `lag`, over
// the last `length` samples of a buffer of `size`.
float Correlation(const float* x, int size, int length, int lag) {
  float c = 0, e = 0;
  for (int i = size - length; i < size; ++i) {
    c += x[i] * x[i - lag];
    e += x[i - lag] * x[i - lag];
  }
  return (c > 0 && e > 0) ? c * c / e : 0.0f;
}

}  // namespace

// ---------------------------------------------------------------- encoder

Encoder::Encoder() {
  std::copy(std::begin(kLsfMean), std::end(kLsfMean), lsfOld_.begin());
  lsfQuantisedOld_ = lsfOld_;
}

void Encoder::Encode(const int16_t* samples, uint8_t* frame) {
  float input[kFrameSamples];
  for (int i = 0; i < kFrameSamples; ++i) input[i] = samples[i];
  float block[kFrameSamples];
  HighPass(input, kFrameSamples, kHpInZero, kHpInPole, hpMemory_.data(), block);

  // LPC analysis over the last 240 samples with an asymmetric window: a
  // long sine-squared rise, a short cosine fall at the end of the frame.
  constexpr int kWindow = 240, kRise = 221;
  float windowed[kWindow];
  for (int n = 0; n < kWindow; ++n) {
    const float x = n < 80 ? lpcHistory_[static_cast<size_t>(n)] : block[n - 80];
    double w;
    if (n < kRise) {
      const double s = std::sin(std::numbers::pi / 2 * (n + 1) / kRise);
      w = s * s;
    } else {
      w = std::cos(std::numbers::pi * (n - kRise + 1) / 40);
    }
    windowed[n] = static_cast<float>(x * w);
  }
  std::copy(block + kFrameSamples - 80, block + kFrameSamples, lpcHistory_.begin());
  double r[kOrder + 1];
  for (int k = 0; k <= kOrder; ++k) {
    double sum = 0;
    for (int n = k; n < kWindow; ++n) sum += static_cast<double>(windowed[n]) * windowed[n - k];
    // 60 Hz Gaussian lag window; a little white noise on lag 0.
    const double b = 2 * std::numbers::pi * 60.0 * k / 8000.0;
    r[k] = sum * (k == 0 ? 1.0001 : std::exp(-0.5 * b * b));
  }
  Lpc a{};
  a[0] = 1;
  if (r[0] > 0) {
    double coef[kOrder + 1] = {1}, err = r[0];
    for (int i = 1; i <= kOrder; ++i) {
      double acc = r[i];
      for (int j = 1; j < i; ++j) acc += coef[j] * r[i - j];
      const double k = -acc / err;
      double next[kOrder + 1];
      std::copy(coef, coef + kOrder + 1, next);
      for (int j = 1; j < i; ++j) next[j] = coef[j] + k * coef[i - j];
      next[i] = k;
      std::copy(next, next + kOrder + 1, coef);
      err *= 1 - k * k;
      if (err <= 0) break;
    }
    for (int k = 0; k <= kOrder; ++k) a[k] = static_cast<float>(coef[k]);
  }
  a = Expand(a, kChirpSynthesis);
  float lsf[kOrder];
  if (!LpcToLsf(a, lsf)) std::copy(lsfOld_.begin(), lsfOld_.end(), lsf);

  Fields f;
  QuantiseLsf(lsf, f.lsf);
  float lsfQ[kOrder];
  DequantiseLsf(f.lsf, lsfQ);
  StabiliseLsf(lsfQ);
  Lpc syn[kSubframes], weight[kSubframes];
  InterpolateLpc(lsfQuantisedOld_.data(), lsfQ, syn);
  InterpolateLpc(lsfOld_.data(), lsf, weight);
  for (Lpc& w : weight) w = Expand(w, kChirpWeighting);
  std::copy(lsf, lsf + kOrder, lsfOld_.begin());
  std::copy(lsfQ, lsfQ + kOrder, lsfQuantisedOld_.begin());

  float residual[kFrameSamples];
  for (int i = 0; i < kSubframes; ++i) {
    Analysis(block + i * kSubLength, kSubLength, syn[i], analysisMemory_.data(),
             residual + i * kSubLength);
  }

  // Start state: the two sub-frames of most residual energy, and in them
  // the 57 samples of more energy.
  double bestEnergy = -1;
  for (int start = 1; start < kSubframes; ++start) {
    double e = 0;
    for (int n = (start - 1) * kSubLength; n < (start + 1) * kSubLength; ++n)
      e += static_cast<double>(residual[n]) * residual[n];
    if (e > bestEnergy) {
      bestEnergy = e;
      f.start = start;
    }
  }
  const int base = (f.start - 1) * kSubLength;
  double first = 0, last = 0;
  for (int n = 0; n < kScalarLength; ++n) {
    first += static_cast<double>(residual[base + n]) * residual[base + n];
    last +=
        static_cast<double>(residual[base + kExtraLength + n]) * residual[base + kExtraLength + n];
  }
  f.stateFirst = first >= last ? 1 : 0;
  const int startPos = base + (f.stateFirst ? 0 : kExtraLength);
  SearchState(residual + startPos, syn[f.start - 1], weight[f.start - 1], weight[f.start],
              f.stateFirst ? kSubLength : kSubLength - kExtraLength, f);

  ResidualCoder coder{residual, weight};
  float decoded[kFrameSamples];
  coder.Run(f, syn, decoded);

  for (int k = 1; k < kStages; ++k) f.index[0][k] = CompressIndex(f.index[0][k]);
  Pack(f, frame);
}

// ---------------------------------------------------------------- decoder

Decoder::Decoder() {
  std::copy(std::begin(kLsfMean), std::end(kLsfMean), lsfOld_.begin());
  previousLpc_.fill(0);
  previousLpc_[0] = 1;
}

bool Decoder::Decode(const uint8_t* frame, int16_t* samples) {
  Fields f;
  bool good = frame && Unpack(frame, f) && f.start >= 1 && f.start <= kSubframes - 1;
  const int extraSize = CodebookSize(kExtraMemory, kExtraLength);
  for (int k = 0; good && k < kStages; ++k) good = f.extraIndex[k] < extraSize;

  float residual[kFrameSamples];
  Lpc syn[kSubframes];
  if (good) {
    for (int k = 1; k < kStages; ++k) f.index[0][k] = ExpandIndex(f.index[0][k]);
    float lsf[kOrder];
    DequantiseLsf(f.lsf, lsf);
    StabiliseLsf(lsf);
    InterpolateLpc(lsfOld_.data(), lsf, syn);
    std::copy(lsf, lsf + kOrder, lsfOld_.begin());
    ResidualCoder{}.Run(f, syn, residual);
    Remember(residual, syn[kSubframes - 1], false);
  } else {
    Lpc lpc;
    Conceal(residual, lpc);
    for (Lpc& s : syn) s = lpc;
    Remember(residual, lpc, true);
  }

  float out[kFrameSamples];
  std::copy(residual, residual + kFrameSamples, out);
  for (int i = 0; i < kSubframes; ++i)
    AllPole(out + i * kSubLength, kSubLength, syn[i], synthesisMemory_.data());
  HighPass(out, kFrameSamples, kHpOutZero, kHpOutPole, hpMemory_.data(), out);
  for (int i = 0; i < kFrameSamples; ++i) samples[i] = ToSample(out[i]);
  return good;
}

void Decoder::Remember(const float* residual, const Lpc& lpc, bool lost) {
  // Pitch lag of the newest residual for a later concealment, searched over
  // this frame and the one before.
  float history[2 * kFrameSamples];
  std::copy(previousResidual_.begin(), previousResidual_.end(), history);
  std::copy(residual, residual + kFrameSamples, history + kFrameSamples);
  float best = Correlation(history, 2 * kFrameSamples, 80, 20);
  lastLag_ = 20;
  for (int lag = 21; lag < 120; ++lag) {
    const float c = Correlation(history, 2 * kFrameSamples, 80, lag);
    if (c > best) {
      best = c;
      lastLag_ = lag;
    }
  }
  std::copy(residual, residual + kFrameSamples, previousResidual_.begin());
  previousLpc_ = lpc;
  previousLost_ = lost;
  if (!lost) lostInARow_ = 0;
}

void Decoder::Conceal(float* residual, Lpc& lpc) {
  ++lostInARow_;
  const float* prev = previousResidual_.data();
  int lag = concealedLag_;
  float periodicity = concealedPeriodicity_;
  if (!previousLost_) {
    // Best pitch lag near the last one, over the end of the last residual.
    float bestCc = -1;
    for (int l = lastLag_ - 3; l <= lastLag_ + 3; ++l) {
      const int range = std::min(60, kFrameSamples - l);
      float c = 0, e = 0, t = 0;
      for (int i = kFrameSamples - range; i < kFrameSamples; ++i) {
        c += prev[i] * prev[i - l];
        e += prev[i - l] * prev[i - l];
        t += prev[i] * prev[i];
      }
      const float cc = e > 0 ? c * c / e : 0;
      if (cc > bestCc) {
        bestCc = cc;
        lag = l;
        periodicity = (e > 0 && t > 0) ? std::fabs(c) / (std::sqrt(e) * std::sqrt(t)) : 0;
      }
    }
  }
  concealedLag_ = lag;
  concealedPeriodicity_ = periodicity;

  // Fade out over consecutive losses: full level for 40 ms, then steps down
  // to silence after 160 ms.
  const int lostSamples = lostInARow_ * kFrameSamples;
  const float gain = lostSamples > 4 * 320   ? 0.0f
                     : lostSamples > 3 * 320 ? 0.5f
                     : lostSamples > 2 * 320 ? 0.7f
                     : lostSamples > 320     ? 0.9f
                                             : 1.0f;
  const float root = std::sqrt(periodicity);
  const float pitchShare = root > 0.7f ? 1.0f : root > 0.4f ? (root - 0.4f) / 0.3f : 0.0f;
  const int useLag = lag < 80 ? 2 * lag : lag;  // avoid repeating one cycle

  float noise[kFrameSamples];
  float energy = 0;
  for (int i = 0; i < kFrameSamples; ++i) {
    seed_ = (seed_ * 69069u + 1u) & 0x7fffffffu;
    const int pickNoise = i - (50 + static_cast<int>(seed_ % 70u));
    noise[i] = pickNoise < 0 ? prev[kFrameSamples + pickNoise] : noise[pickNoise];
    const int pickPitch = i - useLag;
    const float pitch = pickPitch < 0 ? prev[kFrameSamples + pickPitch] : residual[pickPitch];
    const float level = i < 80 ? gain : 0.95f * gain;
    residual[i] = level * (pitchShare * pitch + (1 - pitchShare) * noise[i]);
    energy += residual[i] * residual[i];
  }
  if (std::sqrt(energy / kFrameSamples) < 30.0f) {
    // Too quiet for a pitch: noise only, still faded.
    for (int i = 0; i < kFrameSamples; ++i) residual[i] = gain * noise[i];
  }
  lpc = previousLpc_;
}

}  // namespace cp::ilbc
