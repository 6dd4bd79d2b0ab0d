#include "audio/audio_datagram_parser.h"

#include "audio/audio_packet_crc.h"
#include "runtime/log.h"

namespace cp {

namespace {

bool MayLog(LogRateLimiter* log, uint32_t nowMs) {
  return log == nullptr || log->Allow(nowMs);
}

}  // namespace

AudioPacketWalker::AudioPacketWalker(std::span<const uint8_t> datagram, LogRateLimiter* log,
                                     uint32_t nowMs)
    : datagram_(datagram),
      offset_(datagram.size() < kAudioDatagramHeaderBytes ? datagram.size()
                                                          : kAudioDatagramHeaderBytes),
      log_(log),
      nowMs_(nowMs) {}

bool AudioPacketWalker::Next(AudioPacketView& packet) {
  if (offset_ >= datagram_.size()) return false;
  const auto rest = datagram_.subspan(offset_);
  const auto read = ReadAudioPacket(rest);
  if (!read) {
    const int lengthField = rest.size() >= 2 ? ReadLe16(rest.data()) : -1;
    if (MayLog(log_, nowMs_)) {
      LogMessage(
          "Audio packet dropped with the rest of its datagram: offset: %d, packet length: %d, "
          "bytes left: %d",
          static_cast<int>(offset_), lengthField, static_cast<int>(rest.size()));
    }
    malformed_ = true;
    offset_ = datagram_.size();
    return false;
  }
  packet = *read;
  offset_ += read->bytes.size();
  return true;
}

uint16_t ComputeReceivedDatagramCrc(std::span<const uint8_t> datagram) {
  static constexpr uint8_t kZeroField[2] = {0, 0};
  uint16_t crc = AudioPacketCrc(0, datagram.data(), kAudioCrcOffset);
  crc = AudioPacketCrc(crc, kZeroField, sizeof(kZeroField));
  return AudioPacketCrc(crc, datagram.subspan(kAudioCrcOffset + 2));
}

ReceivedDatagram ParseReceivedDatagram(std::span<const uint8_t> datagram, LogRateLimiter* log,
                                       uint32_t nowMs) {
  ReceivedDatagram result;
  const size_t length = datagram.size();
  if (length == kAudioStopMessageBytes) {
    result.kind = ReceivedDatagramKind::kStopMessage;
    return result;
  }
  if (length < kAudioDatagramHeaderBytes) {
    if (MayLog(log, nowMs)) {
      LogMessage("Audio datagram dropped: %d bytes are too short for an audio datagram",
                 static_cast<int>(length));
    }
    return result;
  }
  if (length > kAudioDatagramMaxBytes) {
    if (MayLog(log, nowMs)) {
      LogMessage("Audio datagram dropped: %d bytes exceed the limit of %d bytes",
                 static_cast<int>(length), static_cast<int>(kAudioDatagramMaxBytes));
    }
    return result;
  }
  result.kind = ReceivedDatagramKind::kAudio;
  result.clientNumber = ReadLe16(datagram.data());
  const uint16_t received = ReadLe16(datagram.data() + kAudioCrcOffset);
  if (received != 0) {
    const uint16_t computed = ComputeReceivedDatagramCrc(datagram);
    if (computed != received) {
      if (MayLog(log, nowMs)) {
        LogMessage(
            "***ERROR*** Audio packet CRC invalid ... Bytes Received: %d, Rx CRC: 0x%04x, Calc "
            "CRC: "
            "0x%04x",
            static_cast<int>(length), received, computed);
      }
      result.crcFailed = true;
      return result;
    }
  }
  result.packets = AudioPacketWalker(datagram, log, nowMs);
  return result;
}

}  // namespace cp
