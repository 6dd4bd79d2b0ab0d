// CStatisticsModel: the arithmetic behind the statistics window. Once a
// second it takes one sample of the voice counters (six cumulative byte
// counters of the two audio engines and the packet counts of both
// directions) and turns it into the window's texts: the rate at each of the
// six counting points in kilobits in the last second ("%6.3f") and the packet
// loss of the last second, the last minute and since login in each
// direction ("%3.1f").
//
// The first sample of each direction only primes the previous values: its
// texts stay empty until the second sample. A counter that goes back (the
// audio was restarted, so its engines count from 0 again) counts as having
// started again from 0 instead of wrapping into a huge delta.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "session/login/client_statistics.h"

namespace cp {

// One second's reading of the counters, all cumulative.
struct StatisticsSample {
  // Receive path: payload bytes before decoding, decoded bytes, bytes after
  // resampling to the device rate.
  uint32_t receiveBeforeDecoding = 0;
  uint32_t receiveAfterDecoding = 0;
  uint32_t receiveAfterResampling = 0;
  // Transmit path: captured bytes before resampling, after resampling,
  // payload bytes after encoding.
  uint32_t sendBeforeResampling = 0;
  uint32_t sendAfterResampling = 0;
  uint32_t sendAfterEncoding = 0;
  // Voice packets of this panel's receive engine.
  uint32_t receivedPackets = 0;
  uint32_t lostPackets = 0;
  // The server's counts of the voice packets this panel sent.
  uint32_t serverReceivedPackets = 0;
  uint32_t serverLostPackets = 0;
};

StatisticsSample SampleFromVoiceStatistics(const VoiceStatistics& s);

struct StatisticsTexts {
  // Rates in kbit/s, send direction.
  std::string sendBeforeResampling;
  std::string sendAfterResampling;
  std::string sendAfterEncoding;
  // Rates in kbit/s, receive direction.
  std::string receiveBeforeDecoding;
  std::string receiveAfterDecoding;
  std::string receiveAfterResampling;
  // Packet loss in percent; the send direction from the server's counts.
  std::string sendLossLastSecond;
  std::string sendLossLastMinute;
  std::string sendLossSinceLogin;
  std::string receiveLossLastSecond;
  std::string receiveLossLastMinute;
  std::string receiveLossSinceLogin;

  bool operator==(const StatisticsTexts&) const = default;
};

inline constexpr int kStatisticsMinuteEntries = 60;

class CStatisticsModel {
 public:
  // Takes the sample of the second that just ended.
  void AddSample(const StatisticsSample& sample);
  const StatisticsTexts& Texts() const { return texts_; }

 private:
  // The rates and the loss figures of one direction.
  struct Direction {
    bool primed = false;
    std::array<uint32_t, 3> previousBytes{};
    uint32_t previousReceived = 0;
    uint32_t previousLost = 0;
    // The last minute: per-second received and lost counts and their sums.
    std::array<uint32_t, kStatisticsMinuteEntries> ringReceived{};
    std::array<uint32_t, kStatisticsMinuteEntries> ringLost{};
    uint64_t sumReceived = 0;
    uint64_t sumLost = 0;
    int position = 0;
    // Since login: the totals at priming plus every later delta.
    uint64_t totalReceived = 0;
    uint64_t totalLost = 0;

    // Returns false for the priming sample (no texts yet).
    bool Add(const std::array<uint32_t, 3>& bytes, uint32_t received, uint32_t lost,
             std::array<uint32_t, 3>& byteDeltas, uint32_t& receivedDelta, uint32_t& lostDelta);
  };

  Direction send_;
  Direction receive_;
  StatisticsTexts texts_;
};

}  // namespace cp
