/*
 * Turns running byte and packet counters into the display texts for data rates and packet loss.
 * Each sample is compared with the previous one, separately for sending and receiving, and the
 * growth feeds the last-second, last-minute and since-login figures. A direction's first sample
 * only sets its starting point, so its texts change from the second sample on.
 */
#include "core/statistics_model.h"

#include <cstdio>

namespace cp {
namespace {

// A byte counter's growth: none while the previous reading was 0 (nothing
// to measure against yet); a counter below its previous reading has started
// again from 0 (new engines after an audio restart).
uint32_t ByteDelta(uint32_t current, uint32_t previous) {
  // Readings of 0, 8000 and 16000 therefore give growths of 0 and 8000: the first jump is not
  // shown as a rate.
  if (previous == 0) return 0;
  return current >= previous ? current - previous : current;
}

// Unlike bytes, packets count from a previous reading of 0 too. After a restart the new reading is
// the growth: 900 followed by 40 gives 40.
uint32_t CountDelta(uint32_t current, uint32_t previous) {
  return current >= previous ? current - previous : current;
}

// Bytes to kilobits, per sample interval: 8000 bytes become "64.000".
std::string Rate(uint32_t deltaBytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%6.3f", static_cast<double>(deltaBytes) * 8.0 / 1000.0);
  return text;
}

// Lost of received + lost in percent; 0 when nothing was received.
std::string Loss(uint64_t received, uint64_t lost) {
  double percent = 0.0;
  if (received != 0) {
    // 95 received and 5 lost give 5.0.
    percent = static_cast<double>(lost) * 100.0 / static_cast<double>(received + lost);
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%3.1f", percent);
  return text;
}

}  // namespace

StatisticsSample SampleFromVoiceStatistics(const VoiceStatistics& s) {
  StatisticsSample out;
  out.receiveBeforeDecoding = s.bytesReceived;
  out.receiveAfterDecoding = s.bytesDecoded;
  out.receiveAfterResampling = s.bytesPlayedOut;
  out.sendBeforeResampling = s.bytesCaptured;
  out.sendAfterResampling = s.bytesResampled;
  out.sendAfterEncoding = s.bytesSent;
  out.receivedPackets = s.packetsReceived;
  out.lostPackets = s.packetsLost;
  out.serverReceivedPackets = s.serverPacketsReceived;
  out.serverLostPackets = s.serverPacketsLost;
  return out;
}

// Returns false, leaving the output deltas untouched, when there was no earlier sample to compare
// with.
bool CStatisticsModel::Direction::Add(const std::array<uint32_t, 3>& bytes, uint32_t received,
                                      uint32_t lost, std::array<uint32_t, 3>& byteDeltas,
                                      uint32_t& receivedDelta, uint32_t& lostDelta) {
  if (!primed) {
    primed = true;
    previousBytes = bytes;
    previousReceived = received;
    previousLost = lost;
    // The totals start from the counters themselves, the minute's sums do not: readings of 500 and
    // then 550 give a total of 550 but add only 50 to the minute.
    totalReceived = received;
    totalLost = lost;
    return false;
  }
  for (size_t i = 0; i < bytes.size(); ++i) byteDeltas[i] = ByteDelta(bytes[i], previousBytes[i]);
  receivedDelta = CountDelta(received, previousReceived);
  lostDelta = CountDelta(lost, previousLost);
  previousBytes = bytes;
  previousReceived = received;
  previousLost = lost;

  // The oldest second leaves the minute's sums as this one enters.
  sumReceived = sumReceived - ringReceived[position] + receivedDelta;
  // The old entry must be subtracted before its place in the ring is overwritten below, or the sum
  // would no longer match the entries.
  sumLost = sumLost - ringLost[position] + lostDelta;
  ringReceived[position] = receivedDelta;
  ringLost[position] = lostDelta;
  position = (position + 1) % kStatisticsMinuteEntries;

  totalReceived += receivedDelta;
  totalLost += lostDelta;
  return true;
}

void CStatisticsModel::AddSample(const StatisticsSample& s) {
  std::array<uint32_t, 3> deltas{};
  uint32_t received = 0;
  uint32_t lost = 0;
  // Loss when sending comes from the server's packet counts, loss when receiving from the panel's
  // own.
  if (send_.Add({s.sendBeforeResampling, s.sendAfterResampling, s.sendAfterEncoding},
                s.serverReceivedPackets, s.serverLostPackets, deltas, received, lost)) {
    texts_.sendBeforeResampling = Rate(deltas[0]);
    texts_.sendAfterResampling = Rate(deltas[1]);
    texts_.sendAfterEncoding = Rate(deltas[2]);
    texts_.sendLossLastSecond = Loss(received, lost);
    texts_.sendLossLastMinute = Loss(send_.sumReceived, send_.sumLost);
    texts_.sendLossSinceLogin = Loss(send_.totalReceived, send_.totalLost);
  }
  // The delta variables are reused here, so the send texts have to be written before this call.
  if (receive_.Add({s.receiveBeforeDecoding, s.receiveAfterDecoding, s.receiveAfterResampling},
                   s.receivedPackets, s.lostPackets, deltas, received, lost)) {
    texts_.receiveBeforeDecoding = Rate(deltas[0]);
    texts_.receiveAfterDecoding = Rate(deltas[1]);
    texts_.receiveAfterResampling = Rate(deltas[2]);
    texts_.receiveLossLastSecond = Loss(received, lost);
    texts_.receiveLossLastMinute = Loss(receive_.sumReceived, receive_.sumLost);
    texts_.receiveLossSinceLogin = Loss(receive_.totalReceived, receive_.totalLost);
  }
}

}  // namespace cp
