// Frames of random length, content and output room through the sample-rate
// converter in every mode, at ratios between the rates the codecs meet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/audio_conversion.h"
#include "runtime/log.h"

namespace {
const int kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 192000};
volatile int gSink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    cp::SetDebugChannel([](const char*) {});
    return true;
  }();
  (void)quiet;
  if (size < 3) return 0;
  const int mode = data[0] % 3;
  const double ratio = static_cast<double>(kRates[data[1] % 10]) / kRates[data[2] % 10];
  cp::CAudioConversion conversion(mode, ratio, 1000);
  size_t pos = 3;
  while (pos + 4 <= size) {
    const int count = (data[pos] | data[pos + 1] << 8) % 4200;
    const int room = (data[pos + 2] | data[pos + 3] << 8) % 20000;
    pos += 4;
    if (data[pos - 1] == 0xFF) conversion.Reset();
    std::vector<uint8_t> input(static_cast<size_t>(count) * (mode == 0 ? 1 : 2));
    const size_t n = std::min(input.size(), size - pos);
    if (n > 0) std::memcpy(input.data(), data + pos, n);
    pos += n;
    std::vector<uint8_t> output(static_cast<size_t>(room));
    int length = room;
    conversion.Convert(input.data(), count, output.data(), length);
    if (length > 0) gSink = gSink + output[static_cast<size_t>(length) - 1];
  }
  return 0;
}
