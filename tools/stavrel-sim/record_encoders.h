// Server-side encoders of the configuration records a panel receives at
// login, and decoders of the records a panel sends back. Written from the
// wire layouts; independent of the panel's own record code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

inline constexpr size_t kLabelRecordBytes = 300;
inline constexpr size_t kSystemEntryBytes = 100;
inline constexpr size_t kSelectorHeaderBytes = 28;
inline constexpr size_t kSelectorEntryBytes = 10;
inline constexpr size_t kSelectorConfigurationBytes = 11028;
inline constexpr size_t kClientOptionsBytes = 550;
inline constexpr size_t kClientOptionsSentBackBytes = 250;
inline constexpr size_t kAudioOptionsBytes = 50;
inline constexpr size_t kServerAddressesBytes = 400;
inline constexpr size_t kUserInterfaceBytes = 200;
inline constexpr size_t kVolumeGainsBytes = 82;

// Label state flag bits (byte 260).
inline constexpr uint8_t kLabelMomentaryTalk = 0x01;
inline constexpr uint8_t kLabelLoginDisabled = 0x02;

std::vector<uint8_t> EncodeLabelRecord(const LabelConfig& label, bool loginDisabled);

// One 100-byte entry per system (at most 96).
std::vector<uint8_t> EncodeSystemList(const std::vector<SystemConfig>& systems);

// The whole 11028-byte record, so that no entry of an earlier login survives.
std::vector<uint8_t> EncodeSelectorConfiguration(const SelectorLayoutConfig& layout);

// Reads a selector configuration a panel sent back (28 + 10 x count bytes or
// more). False with a reason when the record is malformed.
bool DecodeSelectorConfiguration(std::span<const uint8_t> record, SelectorLayoutConfig& layout,
                                 std::string& reason);

std::vector<uint8_t> EncodeClientOptions(const ClientOptionsConfig& options);
// Reads the fields of a client options record a panel sent back (at least
// the first 250 bytes).
bool DecodeClientOptions(std::span<const uint8_t> record, ClientOptionsConfig& options,
                         std::string& reason);

std::vector<uint8_t> EncodeAudioOptions(const AudioOptionsConfig& options);

// Server addresses with every "own address / own port" already filled in.
struct ResolvedServerAddresses {
  Ipv4Bytes primary{};
  uint16_t primaryPort = 0;
  uint16_t primaryAudioPort = 0;
  Ipv4Bytes secondary{};
  uint16_t secondaryPort = 0;
  uint16_t secondaryAudioPort = 0;
  Ipv4Bytes alternatePrimary{};
  Ipv4Bytes alternateSecondary{};
  uint32_t indicationText = 0;
  uint32_t indicationBackground = 0;
  uint16_t rtspPort = 0;
  uint16_t rtspHttpPort = 0;
  Ipv4Bytes geoMapping{};
  uint16_t geoMappingPort = 0;
};
std::vector<uint8_t> EncodeServerAddresses(const ResolvedServerAddresses& addresses);

std::vector<uint8_t> EncodeUserInterfaceSettings(const UserInterfaceConfig& ui);

// Count (at most 20) and 20 pairs of label and gain.
std::vector<uint8_t> EncodeVolumeGains(const std::vector<VolumeGain>& gains);

// A bit set as sent on the wire: bit n in byte n / 8 under mask 1 << (n % 8).
class WireBitSet {
 public:
  explicit WireBitSet(size_t bits) : bits_(bits), bytes_((bits + 7) / 8, 0) {}
  // Bits at or beyond the size are ignored.
  void Set(size_t bit) {
    if (bit < bits_) bytes_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  size_t bits_;
  std::vector<uint8_t> bytes_;
};

inline constexpr size_t kClientStateBits = 2000;
inline constexpr size_t kSystemStateBits = 96;
inline constexpr size_t kRestoreBits = 20000;
inline constexpr size_t kOldRestoreBits = 300;

// Parses "a.b.c.d"; false for anything else.
bool ParseIpv4(const std::string& text, Ipv4Bytes& address);
std::string Ipv4Text(const Ipv4Bytes& address);

}  // namespace cp::sim
