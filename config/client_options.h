// ClientOptions: what the operator of this client may do and how the panel
// behaves (550 bytes per client number). The panel changes the hide options
// and sends the first 250 bytes back.
#pragma once

#include <cstdint>
#include <vector>

#include "config/byte_record.h"

namespace cp {

// Feature permission bits of featureBits.
enum FeaturePermission : int {
  kFeaturePartyLineAdmin = 0,  // also the label key colours
  kFeatureSelectorVolume = 1,
  kFeatureDialPad = 2,
  kFeatureSelectorAssignment = 3,
  kFeatureRevealInactive = 4,
  kFeatureGeoMapping = 5,
  kFeatureSelectorArrange = 6,
};

class ClientOptions : public ByteRecord<550> {
 public:
  static constexpr size_t kSendBackSize = 250;

  bool mayControlClientLogins() const { return U8(0) != 0; }
  bool indicateListenKeysOnly() const { return Bit(2, 1); }
  bool pageToCallingKey() const { return Bit(2, 4); }
  bool hideDisabledSelectors() const { return U8(3) != 0; }
  bool hideSelectorLegends() const { return U8(4) != 0; }
  bool threeZoneSelectors() const { return Bit(6, 0); }
  bool autoAnswerCalls() const { return Bit(6, 3); }
  uint16_t featureBits() const { return U16(14); }
  // 1 RTSP with RTP over UDP, 2 RTSP and RTP over HTTP, other RTP over RTSP.
  uint8_t GetVideoStreamingMethod() const { return U8(21); }
  // Voice activity detection time; a stored 1 means 100.
  uint16_t GetVoiceActivityTime() const {
    const uint16_t t = U16(22);
    return t == 1 ? 100 : t;
  }

  // Permission bit 0-15 of featureBits. Bit 0 reads as set also when the
  // older copy (bit 3 of byte 2) is set; servers older than 4.0.0.0 always
  // permit the reveal-inactive-selectors key.
  bool GetFeaturePermission(int bit, bool serverOlderThan4 = false) const;

  void SetHideDisabledSelectors(bool on) { SetU8(3, on ? 1 : 0); }
  void SetHideSelectorLegends(bool on) { SetU8(4, on ? 1 : 0); }

  // Send-back form: the first 250 bytes.
  std::vector<uint8_t> SendBackBytes() const {
    return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + kSendBackSize);
  }
};

}  // namespace cp
