#include "codecs/g7221/g7221.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace cp::g7221 {

namespace {

constexpr int kPowerDiffLevels = 24;
constexpr int kCategories = 8;
constexpr int kCodedCategories = 7;  // category 7 sends no coefficients
constexpr int kControlBits = 4;
constexpr int kControlPossibilities = 16;

#include "codecs/g7221/g7221_tables.inc"

constexpr int kVectorDimension[kCodedCategories] = {2, 2, 2, 4, 4, 5, 5};
constexpr int kVectorsPerRegion[kCodedCategories] = {10, 10, 10, 5, 5, 4, 4};
constexpr int kMaxBin[kCodedCategories] = {13, 9, 6, 4, 3, 2, 1};
constexpr int kVectorCount[kCodedCategories] = {196, 100, 49, 625, 256, 243, 32};
constexpr float kStepSize[kCodedCategories] = {0.3536f, 0.5f, 0.7071f, 1.0f,
                                               1.4142f, 2.0f, 2.8284f};
constexpr float kDeadZone[kCodedCategories] = {0.3f, 0.33f, 0.36f, 0.39f, 0.42f, 0.45f, 0.5f};
// Level (in standard deviations) of the noise put into the coefficients
// that categories 5 and 6 leave at zero and into every coefficient of
// category 7.
constexpr float kNoiseLevel[kCategories] = {0, 0, 0, 0, 0, 0.17678f, 0.25f, 0.70711f};

const uint8_t* const kVectorBits[kCodedCategories] = {kVectorBits0, kVectorBits1, kVectorBits2,
                                                      kVectorBits3, kVectorBits4, kVectorBits5,
                                                      kVectorBits6};
const uint16_t* const kVectorCodes[kCodedCategories] = {kVectorCodes0, kVectorCodes1, kVectorCodes2,
                                                        kVectorCodes3, kVectorCodes4, kVectorCodes5,
                                                        kVectorCodes6};

// Region power indices: the standard deviation of a region's coefficients
// (orthonormal transform of 16-bit samples) is 2^((index + 9) / 2). Region 0
// is sent as index + 7 in 5 bits; every index of a usable frame lies in
// [kMinIndex, kMaxIndex].
constexpr int kIndexOffset = 7;
constexpr int kMinIndex = -8 - kIndexOffset;
constexpr int kMaxIndex = 31 - kIndexOffset;
constexpr int kDiffMin = -12;
constexpr int kDiffMax = 11;

float StandardDeviation(int index) {
  return std::exp2(0.5f * static_cast<float>(index + 9));
}

// A binary code tree built from a code table. Children: > 0 another node,
// < 0 the leaf of symbol -(child + 1), 0 none. Codes that a table repeats
// for several symbols decode to the first of them.
class CodeTree {
 public:
  CodeTree() = default;
  CodeTree(const uint8_t* bits, const uint16_t* codes, int count) : nodes_(1, {0, 0}) {
    for (int symbol = 0; symbol < count; ++symbol) {
      int node = 0;
      for (int b = bits[symbol] - 1; b >= 0; --b) {
        const int bit = (codes[symbol] >> b) & 1;
        int16_t child = nodes_[static_cast<size_t>(node)][static_cast<size_t>(bit)];
        if (b == 0) {
          if (child == 0) Set(node, bit, static_cast<int16_t>(-(symbol + 1)));
        } else {
          if (child < 0) break;  // a shorter code already ends here
          if (child == 0) {
            child = static_cast<int16_t>(nodes_.size());
            Set(node, bit, child);
            nodes_.push_back({0, 0});
          }
          node = child;
        }
      }
    }
  }
  // Follows one bit from `node`; returns the next node (> 0), a leaf
  // (-(symbol + 1)) or 0 for a path without a code.
  int Step(int node, int bit) const {
    return nodes_[static_cast<size_t>(node)][static_cast<size_t>(bit)];
  }

 private:
  void Set(int node, int bit, int16_t child) {
    nodes_[static_cast<size_t>(node)][static_cast<size_t>(bit)] = child;
  }

  std::vector<std::array<int16_t, 2>> nodes_;
};

struct Tables {
  std::vector<float> dct;  // 320 x 320 orthonormal type-IV DCT
  std::array<float, kFrameSamples> window{};
  std::array<CodeTree, kRegions> powerTrees;
  std::array<CodeTree, kCodedCategories> vectorTrees;
  // The symbol the decoder reads for each vector code (the first symbol
  // with the same code).
  std::array<std::vector<int>, kCodedCategories> decodedAs;
};

const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t;
    constexpr int n = kFrameSamples;
    t.dct.resize(static_cast<size_t>(n) * n);
    const double scale = std::sqrt(2.0 / n);
    for (int k = 0; k < n; ++k) {
      for (int i = 0; i < n; ++i) {
        t.dct[static_cast<size_t>(k) * n + static_cast<size_t>(i)] =
            static_cast<float>(scale * std::cos(std::numbers::pi / n * (i + 0.5) * (k + 0.5)));
      }
    }
    for (int i = 0; i < n; ++i) {
      t.window[static_cast<size_t>(i)] =
          static_cast<float>(std::sin(std::numbers::pi / 2 * (i + 0.5) / n));
    }
    for (int r = 1; r < kRegions; ++r) {
      t.powerTrees[static_cast<size_t>(r)] =
          CodeTree(kPowerDiffBits[r], kPowerDiffCodes[r], kPowerDiffLevels);
    }
    for (int c = 0; c < kCodedCategories; ++c) {
      t.vectorTrees[static_cast<size_t>(c)] =
          CodeTree(kVectorBits[c], kVectorCodes[c], kVectorCount[c]);
      auto& as = t.decodedAs[static_cast<size_t>(c)];
      as.resize(static_cast<size_t>(kVectorCount[c]));
      for (int s = 0; s < kVectorCount[c]; ++s) {
        as[static_cast<size_t>(s)] = s;
        for (int e = 0; e < s; ++e) {
          if (kVectorBits[c][e] == kVectorBits[c][s] && kVectorCodes[c][e] == kVectorCodes[c][s]) {
            as[static_cast<size_t>(s)] = e;
            break;
          }
        }
      }
    }
    return t;
  }();
  return tables;
}

void Dct4(const float* in, float* out) {
  const float* row = GetTables().dct.data();
  for (int k = 0; k < kFrameSamples; ++k, row += kFrameSamples) {
    float sum = 0;
    for (int i = 0; i < kFrameSamples; ++i) sum += row[i] * in[i];
    out[k] = sum;
  }
}

// Splits a vector symbol into its quantiser values; returns how many are
// not zero (the number of sign bits that follow the code).
int SplitVector(int symbol, int category, int* values) {
  const int base = kMaxBin[category] + 1;
  int nonZero = 0;
  for (int j = kVectorDimension[category] - 1; j >= 0; --j) {
    values[j] = symbol % base;
    symbol /= base;
    if (values[j] != 0) ++nonZero;
  }
  return nonZero;
}

// Sorts the regions into categories for `availableBits` and lists, in the
// order the categorisation control applies them, the regions that move one
// category up (coarser) for each further control step.
void Categorize(int availableBits, const int* index, int* categories, int* balances) {
  // Regions take more bits per category at high rates; pretend to have
  // fewer.
  if (availableBits > kFrameSamples) {
    availableBits = kFrameSamples + (((availableBits - kFrameSamples) * 5) >> 3);
  }
  auto categoryFor = [&](int offset, int region) {
    return std::clamp((offset - index[region]) >> 1, 0, kCategories - 1);
  };
  auto expected = [&](int offset) {
    int bits = 0;
    for (int r = 0; r < kRegions; ++r) bits += kExpectedBits[categoryFor(offset, r)];
    return bits;
  };
  int offset = -32;
  for (int delta = 32; delta > 0; delta >>= 1) {
    if (expected(offset + delta) >= availableBits - 32) offset += delta;
  }
  int maxRate[kRegions], minRate[kRegions];
  for (int r = 0; r < kRegions; ++r) maxRate[r] = minRate[r] = categoryFor(offset, r);
  int maxBits = expected(offset), minBits = maxBits;
  int temp[2 * kControlPossibilities];
  int maxPointer = kControlPossibilities, minPointer = kControlPossibilities;
  for (int step = 0; step < kControlPossibilities - 1; ++step) {
    if (maxBits + minBits <= 2 * availableBits) {
      // Give the best low region a finer category.
      int best = 99, bestRegion = 0;
      for (int r = 0; r < kRegions; ++r) {
        if (maxRate[r] > 0) {
          const int v = offset - index[r] - 2 * maxRate[r];
          if (v < best) {
            best = v;
            bestRegion = r;
          }
        }
      }
      temp[--maxPointer] = bestRegion;
      maxBits -= kExpectedBits[maxRate[bestRegion]];
      --maxRate[bestRegion];
      maxBits += kExpectedBits[maxRate[bestRegion]];
    } else {
      // Give the best high region a coarser category.
      int best = -99, bestRegion = 0;
      for (int r = kRegions - 1; r >= 0; --r) {
        if (minRate[r] < kCategories - 1) {
          const int v = offset - index[r] - 2 * minRate[r];
          if (v > best) {
            best = v;
            bestRegion = r;
          }
        }
      }
      temp[minPointer++] = bestRegion;
      minBits -= kExpectedBits[minRate[bestRegion]];
      ++minRate[bestRegion];
      minBits += kExpectedBits[minRate[bestRegion]];
    }
  }
  for (int r = 0; r < kRegions; ++r) categories[r] = maxRate[r];
  for (int i = 0; i < kControlPossibilities - 1; ++i) balances[i] = temp[maxPointer + i];
}

class BitWriter {
 public:
  BitWriter(uint8_t* out, int bits) : out_(out), total_(bits) {
    std::fill(out, out + bits / 8, uint8_t{0});
  }
  // Writes the low `count` bits of `value`, most significant first; bits
  // past the end of the frame are dropped.
  void Put(uint32_t value, int count) {
    for (int b = count - 1; b >= 0 && pos_ < total_; --b, ++pos_) {
      if ((value >> b) & 1) out_[pos_ >> 3] |= static_cast<uint8_t>(0x80 >> (pos_ & 7));
    }
  }
  int Position() const { return pos_; }

 private:
  uint8_t* out_;
  int total_;
  int pos_ = 0;
};

class BitReader {
 public:
  BitReader(const uint8_t* in, int bits) : in_(in), total_(bits) {}
  int Bit() {
    if (pos_ >= total_) return 1;  // never past the frame
    const int bit = (in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return bit;
  }
  int Bits(int count) {
    int v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | Bit();
    return v;
  }

 private:
  const uint8_t* in_;
  int total_;
  int pos_ = 0;
};

// The coded coefficients of one region: one word (code then sign bits) per
// vector.
struct RegionBits {
  std::array<uint32_t, 10> words{};
  std::array<uint8_t, 10> lengths{};
  int vectors = 0;
  int total = 0;
};

void QuantiseRegion(int category, int index, const float* coefs, RegionBits& out) {
  out.vectors = 0;
  out.total = 0;
  if (category >= kCodedCategories) return;
  const Tables& t = GetTables();
  const int dimension = kVectorDimension[category];
  const int base = kMaxBin[category] + 1;
  const float scale = 1.0f / (StandardDeviation(index) * kStepSize[category]);
  for (int v = 0; v < kVectorsPerRegion[category]; ++v) {
    const float* x = coefs + v * dimension;
    int symbol = 0;
    for (int j = 0; j < dimension; ++j) {
      const int k = std::min(kMaxBin[category],
                             static_cast<int>(std::fabs(x[j]) * scale + kDeadZone[category]));
      symbol = symbol * base + k;
    }
    // Send what the decoder will read back, so that its sign bits match.
    symbol = t.decodedAs[static_cast<size_t>(category)][static_cast<size_t>(symbol)];
    int values[5];
    SplitVector(symbol, category, values);
    uint32_t word = kVectorCodes[category][symbol];
    int length = kVectorBits[category][symbol];
    for (int j = 0; j < dimension; ++j) {
      if (values[j] != 0) {
        word = (word << 1) | (x[j] > 0 ? 1u : 0u);
        ++length;
      }
    }
    out.words[static_cast<size_t>(v)] = word;
    out.lengths[static_cast<size_t>(v)] = static_cast<uint8_t>(length);
    out.total += length;
    ++out.vectors;
  }
}

}  // namespace

int FrameBytes(int bitRate) {
  switch (bitRate) {
    case 16000:
    case 24000:
    case 32000:
      return bitRate / 400;
    default:
      return 0;
  }
}

namespace {

int FrameBits(int bitRate) {
  const int bytes = FrameBytes(bitRate);
  return bytes != 0 ? bytes * 8 : 480;
}

}  // namespace

Encoder::Encoder(int bitRate) : bits_(FrameBits(bitRate)) {
  GetTables();
}

void Encoder::Encode(const int16_t* samples, uint8_t* frame) {
  const auto& w = GetTables().window;
  constexpr int half = kFrameSamples / 2;
  std::array<float, kFrameSamples> x, folded, coefs;
  for (int i = 0; i < kFrameSamples; ++i) x[static_cast<size_t>(i)] = samples[i];
  for (int n = 0; n < half; ++n) {
    const auto a = static_cast<size_t>(half - 1 - n), b = static_cast<size_t>(half + n);
    const auto c = static_cast<size_t>(kFrameSamples - 1 - n), d = static_cast<size_t>(n);
    folded[d] = w[a] * previous_[a] + w[b] * previous_[b];
    folded[b] = w[c] * x[d] - w[d] * x[c];
  }
  previous_ = x;
  Dct4(folded.data(), coefs.data());

  // Region powers, rounded to the nearest index in the log domain.
  int index[kRegions];
  for (int r = 0; r < kRegions; ++r) {
    float power = 0;
    for (int i = 0; i < kRegionSize; ++i) {
      const float c = coefs[static_cast<size_t>(r * kRegionSize + i)];
      power += c * c;
    }
    power /= kRegionSize;
    index[r] = power > 0 ? static_cast<int>(std::floor(std::log2(power) - 8.5f)) : kMinIndex;
    index[r] = std::clamp(index[r], kMinIndex, kMaxIndex);
  }
  // Raise valleys that a difference could not reach from below.
  for (int r = kRegions - 2; r >= 0; --r) index[r] = std::max(index[r], index[r + 1] - kDiffMax);
  index[0] = std::clamp(index[0], 1 - kIndexOffset, kMaxIndex);  // 0 is never sent

  BitWriter out(frame, bits_);
  out.Put(static_cast<uint32_t>(index[0] + kIndexOffset), 5);
  for (int r = 1; r < kRegions; ++r) {
    const int diff = std::max(index[r] - index[r - 1], kDiffMin) - kDiffMin;
    index[r] = index[r - 1] + diff + kDiffMin;
    out.Put(kPowerDiffCodes[r][diff], kPowerDiffBits[r][diff]);
  }
  const int available = bits_ - out.Position() - kControlBits;

  int categories[kRegions], balances[kControlPossibilities - 1];
  Categorize(available, index, categories, balances);
  // Start in the middle of the control range and move towards the bits at
  // hand.
  int control = 0;
  for (; control < kControlPossibilities / 2 - 1; ++control) ++categories[balances[control]];
  RegionBits regions[kRegions];
  int total = 0;
  for (int r = 0; r < kRegions; ++r) {
    QuantiseRegion(categories[r], index[r], &coefs[static_cast<size_t>(r * kRegionSize)],
                   regions[r]);
    total += regions[r].total;
  }
  auto requantise = [&](int r) {
    total -= regions[r].total;
    QuantiseRegion(categories[r], index[r], &coefs[static_cast<size_t>(r * kRegionSize)],
                   regions[r]);
    total += regions[r].total;
  };
  while (total < available && control > 0) {
    --control;
    --categories[balances[control]];
    requantise(balances[control]);
  }
  while (total > available && control < kControlPossibilities - 1) {
    ++categories[balances[control]];
    requantise(balances[control]);
    ++control;
  }

  out.Put(static_cast<uint32_t>(control), kControlBits);
  for (int r = 0; r < kRegions; ++r) {
    for (int v = 0; v < regions[r].vectors; ++v) {
      out.Put(regions[r].words[static_cast<size_t>(v)], regions[r].lengths[static_cast<size_t>(v)]);
    }
  }
  while (out.Position() < bits_) out.Put(0xFFFFFFFFu, std::min(32, bits_ - out.Position()));
}

Decoder::Decoder(int bitRate) : bits_(FrameBits(bitRate)) {
  GetTables();
}

uint32_t Decoder::Random() {
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  return seed_;
}

bool Decoder::DecodeCoefficients(const uint8_t* frame, float* coefs) {
  const Tables& t = GetTables();
  BitReader in(frame, bits_);
  int left = bits_;

  int index[kRegions];
  index[0] = in.Bits(5) - kIndexOffset;
  left -= 5;
  for (int r = 1; r < kRegions; ++r) {
    int node = 0;
    do {
      node = t.powerTrees[static_cast<size_t>(r)].Step(node, in.Bit());
      --left;
    } while (node > 0);
    if (node == 0) return false;
    index[r] = index[r - 1] + (-node - 1) + kDiffMin;
  }
  // Out-of-range powers mark a damaged frame; nothing else is read then.
  for (int r = 0; r < kRegions; ++r) {
    if (index[r] < kMinIndex || index[r] > kMaxIndex) return false;
  }
  const int control = in.Bits(kControlBits);
  left -= kControlBits;

  int categories[kRegions], balances[kControlPossibilities - 1];
  Categorize(left, index, categories, balances);
  for (int i = 0; i < control; ++i) ++categories[balances[i]];

  bool ranOut = false;
  for (int r = 0; r < kRegions; ++r) {
    int category = std::min(categories[r], kCategories - 1);
    float* region = coefs + r * kRegionSize;
    const float sigma = StandardDeviation(index[r]);
    if (category < kCodedCategories) {
      const CodeTree& tree = t.vectorTrees[static_cast<size_t>(category)];
      const int dimension = kVectorDimension[category];
      float* out = region;
      for (int v = 0; v < kVectorsPerRegion[category] && !ranOut; ++v) {
        int node = 0;
        do {
          if (left <= 0) {
            ranOut = true;
            break;
          }
          node = tree.Step(node, in.Bit());
          --left;
        } while (node > 0);
        if (ranOut) break;
        if (node == 0) return false;
        int values[5];
        const int signs = SplitVector(-node - 1, category, values);
        if (left < signs) {
          ranOut = true;
          break;
        }
        int signBits = in.Bits(signs);
        left -= signs;
        int bit = signs - 1;
        for (int j = 0; j < dimension; ++j) {
          float value = sigma * kCentroid[category][values[j]];
          if (values[j] != 0) {
            if (((signBits >> bit) & 1) == 0) value = -value;
            --bit;
          }
          *out++ = value;
        }
      }
      if (ranOut) {
        // The rest of the frame is missing: fill with noise from here on.
        for (int later = r + 1; later < kRegions; ++later) categories[later] = kCategories - 1;
        category = kCategories - 1;
      }
    }
    if (category == kCategories - 1) {
      std::fill(region, region + kRegionSize, 0.0f);
    }
    if (category >= 5) {
      const float level = sigma * kNoiseLevel[category];
      uint32_t random = Random();
      for (int i = 0; i < kRegionSize; ++i) {
        if (region[i] == 0) {
          region[i] = (random & 1) ? level : -level;
          random >>= 1;
        }
      }
    }
  }

  // Checks: unused bits are sent as ones, and only the last control step
  // may run out of bits.
  if (left > 0) {
    bool ones = true;
    for (; left > 0; --left) ones = in.Bit() == 1 && ones;
    if (!ones) return false;
  } else if (ranOut && control < kControlPossibilities - 1) {
    return false;
  }
  return true;
}

bool Decoder::Decode(const uint8_t* frame, int16_t* samples) {
  std::array<float, kFrameSamples> coefs{};
  const bool decoded = frame != nullptr && DecodeCoefficients(frame, coefs.data());
  if (decoded) {
    std::copy(coefs.begin(), coefs.begin() + kCodedCoefficients, previousCoefs_.begin());
  } else {
    // Repeat the last good frame once, then silence.
    coefs = previousCoefs_;
    previousCoefs_.fill(0);
  }
  std::fill(coefs.begin() + kCodedCoefficients, coefs.end(), 0.0f);

  const auto& w = GetTables().window;
  constexpr int half = kFrameSamples / 2;
  std::array<float, kFrameSamples> u;
  Dct4(coefs.data(), u.data());
  for (int m = 0; m < half; ++m) {
    const auto lo = static_cast<size_t>(m), hi = static_cast<size_t>(kFrameSamples - 1 - m);
    const float a = u[static_cast<size_t>(half - 1 - m)], b = overlap_[lo];
    const float first = w[lo] * a + w[hi] * b;
    const float second = w[hi] * a - w[lo] * b;
    samples[lo] = static_cast<int16_t>(std::clamp(std::lround(first), -32768L, 32767L));
    samples[hi] = static_cast<int16_t>(std::clamp(std::lround(second), -32768L, 32767L));
  }
  std::copy(u.begin() + half, u.end(), overlap_.begin());
  return decoded;
}

}  // namespace cp::g7221
