// ServerAddresses: where the primary and secondary servers, the video gateway
// and the geo-mapping service are (400 bytes, server to panel).
// IPv4 addresses travel in network byte order and are returned as host-order
// values (192.168.1.10 is 0xC0A8010A); ports travel little-endian.
#pragma once

#include <cstdint>
#include <utility>

#include "config/byte_record.h"

namespace cp {

// Gives typed access to the service endpoints in a fixed 400-byte message, with named byte offsets
// shared by the getters and setters. Addresses go through the network-order accessors, ports and
// colours through the plain ones, so callers deal in host values throughout. Each setter writes
// just its own fields, which lets a message be filled in any order. ServiceAddress carries an
// address and port together for the geo-mapping getter.
struct ServiceAddress {
  uint32_t address = 0;
  uint16_t port = 0;
};

class ServerAddresses : public ByteRecord<400> {
 public:
  // The offsets are the message layout itself, so changing one breaks the exchange with the
  // server. Fields are packed without alignment: the 2-byte port at 12 is followed at once by the
  // 4-byte address at 14.
  static constexpr size_t kPrimaryAudioPortOffset = 0;
  static constexpr size_t kIndicationTextOffset = 4;
  static constexpr size_t kIndicationBackgroundOffset = 8;
  static constexpr size_t kPrimaryPortOffset = 12;
  static constexpr size_t kPrimaryAddressOffset = 14;
  static constexpr size_t kSecondaryPortOffset = 18;
  static constexpr size_t kSecondaryAddressOffset = 20;
  // An odd offset, as are those of the video and geo-mapping fields; reading it through a cast
  // uint16_t pointer would be misaligned, so use the record's accessors.
  static constexpr size_t kSecondaryAudioPortOffset = 25;
  static constexpr size_t kAlternatePrimaryOffset = 84;
  static constexpr size_t kAlternateSecondaryOffset = 88;
  static constexpr size_t kRtspPortOffset = 129;
  static constexpr size_t kRtspHttpPortOffset = 131;
  static constexpr size_t kGeoAddressOffset = 139;
  static constexpr size_t kGeoPortOffset = 143;

  uint32_t GetPrimaryAddress() const { return NetU32(kPrimaryAddressOffset); }
  uint16_t GetPrimaryPort() const { return U16(kPrimaryPortOffset); }
  uint32_t GetSecondaryAddress() const { return NetU32(kSecondaryAddressOffset); }
  uint16_t GetSecondaryPort() const { return U16(kSecondaryPortOffset); }
  uint32_t GetAlternatePrimaryAddress() const { return NetU32(kAlternatePrimaryOffset); }
  uint32_t GetAlternateSecondaryAddress() const { return NetU32(kAlternateSecondaryOffset); }
  // UDP audio port of the primary server (server 1) or else the secondary.
  uint16_t GetAudioPort(int server) const {
    // Any value other than 1, including 0, selects the secondary's port; there is no error result.
    return U16(server == 1 ? kPrimaryAudioPortOffset : kSecondaryAudioPortOffset);
  }
  // Indication text and background colours of the selector keys.
  std::pair<uint32_t, uint32_t> GetIndicationColours() const {
    return {U32(kIndicationTextOffset), U32(kIndicationBackgroundOffset)};
  }
  uint16_t GetRtspPort() const {
    const uint16_t p = U16(kRtspPortOffset);
    // A port of 0 means none was given. The default is applied on reading only, so the stored
    // bytes stay 0.
    return p != 0 ? p : 8554;
  }
  uint16_t GetRtspHttpPort() const {
    const uint16_t p = U16(kRtspHttpPortOffset);
    return p != 0 ? p : 8080;
  }
  ServiceAddress GetGeoMappingService() const {
    // No default is applied here: an address or port of 0 comes back as 0.
    return {NetU32(kGeoAddressOffset), U16(kGeoPortOffset)};
  }

  // The address is a host-order value, as GetPrimaryAddress returns it: 0xC0A8010A is stored as
  // the bytes C0 A8 01 0A from offset 14.
  void SetPrimary(uint32_t address, uint16_t tcpPort, uint16_t audioPort) {
    SetNetU32(kPrimaryAddressOffset, address);
    SetU16(kPrimaryPortOffset, tcpPort);
    SetU16(kPrimaryAudioPortOffset, audioPort);
  }
  void SetSecondary(uint32_t address, uint16_t tcpPort, uint16_t audioPort) {
    SetNetU32(kSecondaryAddressOffset, address);
    SetU16(kSecondaryPortOffset, tcpPort);
    SetU16(kSecondaryAudioPortOffset, audioPort);
  }
  // Both alternates are written together; to change one, pass the current value of the other.
  void SetAlternates(uint32_t primary, uint32_t secondary) {
    SetNetU32(kAlternatePrimaryOffset, primary);
    SetNetU32(kAlternateSecondaryOffset, secondary);
  }
  void SetIndicationColours(uint32_t text, uint32_t background) {
    SetU32(kIndicationTextOffset, text);
    SetU32(kIndicationBackgroundOffset, background);
  }
  // Storing 0 for either port makes its getter return the default again.
  void SetVideoPorts(uint16_t rtsp, uint16_t rtspHttp) {
    SetU16(kRtspPortOffset, rtsp);
    SetU16(kRtspHttpPortOffset, rtspHttp);
  }
  void SetGeoMappingService(uint32_t address, uint16_t port) {
    SetNetU32(kGeoAddressOffset, address);
    SetU16(kGeoPortOffset, port);
  }
};

}  // namespace cp
