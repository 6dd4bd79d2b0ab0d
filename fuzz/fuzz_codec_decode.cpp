// Random payloads, lengths and output rooms for every codec type, through the
// holder's decrypt-and-decode, mixed with lost frames and with encodes of
// frames of random length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "runtime/log.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  // Up to `n` bytes (fewer at the end of the input).
  const uint8_t* Take(size_t& n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

const int kCodecRates[] = {8000, 16000, 32000, 48000, 12000, 24000, 11025, 96000};
const int kNativeRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
volatile int gSink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    cp::SetDebugChannel([](const char*) {});
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  Reader in(data, size);
  const int type = in.Byte() % 14;
  const int codecRate = kCodecRates[in.Byte() % 8];
  const uint8_t formatByte = in.Byte();
  const int nativeRate = kNativeRates[formatByte % 8];
  const int bytesPerSample = (formatByte & 0x80) ? 1 : 2;
  const uint8_t mode = in.Byte() % 3;

  cp::CAudioCodecHolder holder(type);
  holder.SetEncodedAudioFormat(1, 2, codecRate);
  holder.SetNativeAudioFormat(1, bytesPerSample, nativeRate);
  holder.InitializeEncoder();
  holder.InitializeDecoder();
  holder.SetEncryption(mode);

  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    const uint8_t op = in.Byte();
    // Output room: usually a whole frame and more, sometimes too little.
    const int room = (op & 0x80) ? in.U16() % 5000 : 8192;
    std::vector<int16_t> out(static_cast<size_t>(room + 1) / 2);
    int outBytes = room;
    switch (op % 8) {
      case 0:
        holder.Decode(nullptr, 0, out.data(), outBytes);
        break;
      case 1: {
        const int count = in.U16() % 4000;
        std::vector<int16_t> samples(static_cast<size_t>(count));
        size_t n = samples.size() * 2;
        const uint8_t* bytes = in.Take(n);
        if (n > 0) std::memcpy(samples.data(), bytes, n);
        std::vector<uint8_t> payload(static_cast<size_t>(room));
        int length = room;
        gSink = gSink + holder.Encode(samples.data(), count, payload.data(), length);
        gSink = gSink + length;
        break;
      }
      default: {
        size_t n = in.U16() % 2100;
        const uint8_t* bytes = in.Take(n);
        // A copy of exactly the payload, so reads past it are caught.
        std::vector<uint8_t> payload(bytes, bytes + n);
        holder.Decode(payload.data(), static_cast<int>(n), out.data(), outBytes);
        break;
      }
    }
    for (int i = 0; i < outBytes / 2 && i < static_cast<int>(out.size()); i += 37)
      gSink = gSink + out[i];
  }
  gSink = gSink + static_cast<int>(holder.GetDecoderStatistic());
  return 0;
}
