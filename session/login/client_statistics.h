// The statistics report the panel sends once a second while logged in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cp {

inline constexpr size_t kClientStatisticsBytes = 24;

// Voice counters of the audio engines; all 0 while no audio runs.
struct VoiceStatistics {
  uint32_t packetsReceived = 0;     // cumulative
  uint32_t packetsLost = 0;         // cumulative
  uint32_t bytesReceived = 0;       // before decoding, cumulative
  uint32_t bytesSent = 0;           // after encoding, cumulative
  uint32_t largestDeviationMs = 0;  // since the previous report
  uint32_t jitterBufferMs = 0;
  // Local playout figures (not reported to the server).
  uint32_t underruns = 0;          // cumulative
  uint32_t playoutBufferedMs = 0;  // receive ring, now
  uint32_t deviceLatencyMs = 0;    // headset device, last measured
  // The statistics window's other counting points (cumulative): decoded
  // bytes and bytes after resampling of the receive engine; captured bytes
  // and bytes after resampling of the transmit engine.
  uint32_t bytesDecoded = 0;
  uint32_t bytesPlayedOut = 0;
  uint32_t bytesCaptured = 0;
  uint32_t bytesResampled = 0;
  // The server's counts of this panel's voice packets (SEND_AUDIO_STATISTICS).
  uint32_t serverPacketsReceived = 0;
  uint32_t serverPacketsLost = 0;
};

// CLIENT_STATISTICS payload; loads are cut to 0..100 and the two times to 16 bits.
std::array<uint8_t, kClientStatisticsBytes> BuildClientStatistics(const VoiceStatistics& voice,
                                                                  int systemLoad, int processLoad);

}  // namespace cp
