#include "audio/playout_rules.h"

#include "runtime/log.h"

namespace cp {

int BytesPerMs(int sampleRate, int bytesPerSample) {
  const long long perMs = static_cast<long long>(sampleRate) * bytesPerSample / 1000;
  if (perMs < 1) return 1;
  return perMs > INT32_MAX ? INT32_MAX : static_cast<int>(perMs);
}

int BufferedMs(int usedBytes, int bytesPerMs) {
  return bytesPerMs > 0 ? usedBytes / bytesPerMs : usedBytes;
}

bool PrimeReceiveRing(CRingBuffer& ring, int bytesPerMs, uint16_t jitterBufferMs) {
  if (!ring.IsOutputDisabled()) return false;
  if (BufferedMs(ring.GetUsed(), bytesPerMs) < jitterBufferMs) return false;
  ring.EnableOutput();
  return true;
}

void RateStabiliser::Reset() {
  timer_.Set(kFirstTestMs);
  count_ = 0;
}

bool RateStabiliser::OnDatagram(int bufferedMs, uint16_t jitterBufferMs, uint16_t frameMs) {
  if (!timer_.Expired()) return false;
  timer_.Set(kTestPeriodMs);
  if (bufferedMs <= static_cast<int>(jitterBufferMs) + frameMs) {
    count_ = 0;
    return false;
  }
  if (count_ <= kTestsBeforeDrop) ++count_;  // saturates: the excess persists, drops continue
  if (count_ <= kTestsBeforeDrop) return false;
  LogMessage("Dropping packet for rate stabilization!");
  return true;
}

}  // namespace cp
