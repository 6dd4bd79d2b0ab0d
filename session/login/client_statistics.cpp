#include "session/login/client_statistics.h"

#include <algorithm>

#include "session/protocol/frame.h"

namespace cp {

std::array<uint8_t, kClientStatisticsBytes> BuildClientStatistics(const VoiceStatistics& voice,
                                                                  int systemLoad, int processLoad) {
  std::array<uint8_t, kClientStatisticsBytes> out{};
  uint8_t* p = out.data();
  WriteLe32(p, voice.packetsReceived);
  WriteLe32(p + 4, voice.packetsLost);
  WriteLe32(p + 8, voice.bytesReceived);
  WriteLe32(p + 12, voice.bytesSent);
  p[16] = static_cast<uint8_t>(std::clamp(systemLoad, 0, 100));
  p[17] = static_cast<uint8_t>(std::clamp(processLoad, 0, 100));
  WriteLe16(p + 18, static_cast<uint16_t>(std::min<uint32_t>(voice.largestDeviationMs, 0xFFFF)));
  WriteLe16(p + 20, static_cast<uint16_t>(std::min<uint32_t>(voice.jitterBufferMs, 0xFFFF)));
  p[22] = 0xFF;
  p[23] = 0;
  return out;
}

}  // namespace cp
