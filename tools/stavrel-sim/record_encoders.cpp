#include "tools/stavrel-sim/record_encoders.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "tools/stavrel-sim/record_writer.h"

namespace cp::sim {
namespace {

int16_t ReadI16(std::span<const uint8_t> p, size_t offset) {
  return static_cast<int16_t>(PayloadU16(p, offset));
}

}  // namespace

std::vector<uint8_t> EncodeLabelRecord(const LabelConfig& label, bool loginDisabled) {
  RecordWriter w(kLabelRecordBytes);
  w.I16(0, static_cast<int16_t>(label.id));
  w.U8(2, label.type);
  w.U8(3, label.system);
  w.U8(4, label.kind);
  w.U8(5, label.clientType);
  w.I16(6, static_cast<int16_t>(label.index));
  w.Text(14, 51, label.description);
  w.Text(116, 21, label.name);
  w.Text(158, 21, label.alternateName);
  w.Text(200, 21, label.eightCharName);
  w.Text(242, 9, label.fourCharName);
  uint8_t state = 0;
  if (label.momentaryTalk) state |= kLabelMomentaryTalk;
  if (loginDisabled) state |= kLabelLoginDisabled;
  w.U8(260, state);
  w.U8(261, label.optionFlags);
  w.U32(264, label.textColour);
  w.U32(268, label.backgroundColour);
  w.U8(280, label.flags280);
  return w.Take();
}

std::vector<uint8_t> EncodeSystemList(const std::vector<SystemConfig>& systems) {
  const size_t count = std::min(systems.size(), kMaxSystems);
  RecordWriter w(count * kSystemEntryBytes);
  for (size_t i = 0; i < count; ++i) {
    const size_t base = i * kSystemEntryBytes;
    w.U8(base, systems[i].type);
    w.U8(base + 1, systems[i].number);
    w.Text(base + 2, 21, systems[i].name);
  }
  return w.Take();
}

std::vector<uint8_t> EncodeSelectorConfiguration(const SelectorLayoutConfig& layout) {
  RecordWriter w(kSelectorConfigurationBytes);
  const size_t count = std::min(layout.keys.size(), kMaxSelectors);
  w.I16(22, layout.splitPoint);
  w.I16(24, static_cast<int16_t>(count));
  w.I16(26, layout.perRow);
  for (size_t i = 0; i < count; ++i) {
    const SelectorKeyConfig& k = layout.keys[i];
    const size_t base = kSelectorHeaderBytes + i * kSelectorEntryBytes;
    w.I16(base, k.label);
    w.U8(base + 2, k.mode);
    w.U8(base + 3, k.flags);
    w.U8(base + 4, k.hotKey);
    w.U8(base + 5, k.modifiers);
  }
  return w.Take();
}

bool DecodeSelectorConfiguration(std::span<const uint8_t> record, SelectorLayoutConfig& layout,
                                 std::string& reason) {
  if (record.size() < kSelectorHeaderBytes || record.size() > kSelectorConfigurationBytes) {
    reason = "record size " + std::to_string(record.size()) + " outside 28..11028";
    return false;
  }
  const int16_t count = ReadI16(record, 24);
  if (count < 0 || static_cast<size_t>(count) > kMaxSelectors) {
    reason = "selector count " + std::to_string(count) + " outside 0..1100";
    return false;
  }
  if (record.size() < kSelectorHeaderBytes + kSelectorEntryBytes * static_cast<size_t>(count)) {
    reason = "record of " + std::to_string(record.size()) + " bytes too short for " +
             std::to_string(count) + " selectors";
    return false;
  }
  const int16_t perRow = ReadI16(record, 26);
  if (perRow < 0 || perRow > static_cast<int16_t>(kMaxSelectors)) {
    reason = "selectors per row " + std::to_string(perRow) + " out of range";
    return false;
  }
  SelectorLayoutConfig decoded;
  decoded.splitPoint = ReadI16(record, 22);
  decoded.perRow = perRow;
  for (int16_t i = 0; i < count; ++i) {
    const size_t base = kSelectorHeaderBytes + static_cast<size_t>(i) * kSelectorEntryBytes;
    SelectorKeyConfig k;
    k.label = ReadI16(record, base);
    k.mode = record[base + 2];
    k.flags = record[base + 3];
    k.hotKey = record[base + 4];
    k.modifiers = record[base + 5];
    const bool empty = k.label == -1;
    if (!empty && (k.label < static_cast<int16_t>(kFirstLabelId) ||
                   k.label > static_cast<int16_t>(kLastLabelId))) {
      reason = "selector " + std::to_string(i) + " has label " + std::to_string(k.label);
      return false;
    }
    if ((empty && k.mode > 2) || (!empty && (k.mode < 1 || k.mode > 3))) {
      reason = "selector " + std::to_string(i) + " has mode " + std::to_string(k.mode);
      return false;
    }
    decoded.keys.push_back(k);
  }
  layout = std::move(decoded);
  return true;
}

std::vector<uint8_t> EncodeClientOptions(const ClientOptionsConfig& o) {
  RecordWriter w(kClientOptionsBytes);
  w.U8(0, o.mayControlClientLogins ? 1 : 0);
  uint8_t flags2 = 0;
  if (o.indicateListenKeysOnly) flags2 |= 0x02;
  if (o.featureBits & 0x0001) flags2 |= 0x08;  // older copy of feature bit 0
  if (o.pageToCallingKey) flags2 |= 0x10;
  w.U8(2, flags2);
  w.U8(3, o.hideDisabledSelectors ? 1 : 0);
  w.U8(4, o.hideSelectorLegends ? 1 : 0);
  uint8_t flags6 = 0;
  if (o.threeZoneSelectors) flags6 |= 0x01;
  if (o.autoAnswerCalls) flags6 |= 0x08;
  w.U8(6, flags6);
  w.U16(14, o.featureBits);
  w.U8(21, o.videoStreamingMethod);
  w.U16(22, o.voiceActivityDetectionTime);
  return w.Take();
}

bool DecodeClientOptions(std::span<const uint8_t> record, ClientOptionsConfig& o,
                         std::string& reason) {
  if (record.size() < kClientOptionsSentBackBytes || record.size() > kClientOptionsBytes) {
    reason = "record size " + std::to_string(record.size()) + " outside 250..550";
    return false;
  }
  o.mayControlClientLogins = record[0] != 0;
  o.indicateListenKeysOnly = (record[2] & 0x02) != 0;
  o.pageToCallingKey = (record[2] & 0x10) != 0;
  o.hideDisabledSelectors = record[3] != 0;
  o.hideSelectorLegends = record[4] != 0;
  o.threeZoneSelectors = (record[6] & 0x01) != 0;
  o.autoAnswerCalls = (record[6] & 0x08) != 0;
  o.featureBits = PayloadU16(record, 14);
  o.videoStreamingMethod = record[21];
  o.voiceActivityDetectionTime = PayloadU16(record, 22);
  return true;
}

std::vector<uint8_t> EncodeAudioOptions(const AudioOptionsConfig& o) {
  RecordWriter w(kAudioOptionsBytes);
  w.U8(0, o.codec);
  w.U8(1, o.dimStep);
  w.U16(2, o.sampleRate);
  w.U16(6, o.silenceSuppressionTime);
  w.U8(8, o.resequencerDepth);
  w.U8(13, o.framesPerPacket);
  w.U8(14, o.agc ? 1 : 0);
  w.U16(16, o.agcLevel);
  w.U8(18, o.complexity);
  w.U8(19, o.variableBitRate ? 1 : 0);
  w.U16(20, o.jitterBufferSize);
  w.U8(24, o.echoCancellation ? 1 : 0);
  w.U16(26, o.echoTail);
  w.U8(28, o.quality);
  w.U16(30, o.graphParameter);
  w.U8(34, o.adaptiveJitterBuffer ? 0x02 : 0);
  w.U8(35, o.encryption ? 1 : 0);
  return w.Take();
}

std::vector<uint8_t> EncodeServerAddresses(const ResolvedServerAddresses& a) {
  RecordWriter w(kServerAddressesBytes);
  w.U16(0, a.primaryAudioPort);
  w.U32(4, a.indicationText);
  w.U32(8, a.indicationBackground);
  w.U16(12, a.primaryPort);
  w.Address(14, a.primary);
  w.U16(18, a.secondaryPort);
  w.Address(20, a.secondary);
  w.U16(25, a.secondaryAudioPort);
  w.Address(84, a.alternatePrimary);
  w.Address(88, a.alternateSecondary);
  w.U16(129, a.rtspPort);
  w.U16(131, a.rtspHttpPort);
  w.Address(139, a.geoMapping);
  w.U16(143, a.geoMappingPort);
  return w.Take();
}

std::vector<uint8_t> EncodeUserInterfaceSettings(const UserInterfaceConfig& ui) {
  static constexpr size_t kColourOffsets[9] = {0, 4, 8, 16, 20, 24, 28, 32, 36};
  RecordWriter w(kUserInterfaceBytes);
  for (size_t i = 0; i < 9; ++i) w.U32(kColourOffsets[i], ui.colours[i]);
  w.U16(12, ui.verticalSpacing);
  w.U16(14, ui.horizontalSpacing);
  for (size_t i = 0; i < ui.images.size(); ++i) {
    const size_t base = 40 + i * 44;
    w.Text(base, 21, ui.images[i].name);
    w.U16(base + 42, ui.images[i].checksum);
  }
  return w.Take();
}

std::vector<uint8_t> EncodeVolumeGains(const std::vector<VolumeGain>& gains) {
  RecordWriter w(kVolumeGainsBytes);
  const size_t count = std::min(gains.size(), kMaxVolumeGains);
  w.I16(0, static_cast<int16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    w.I16(2 + i * 4, gains[i].label);
    w.I16(4 + i * 4, gains[i].gain);
  }
  return w.Take();
}

bool ParseIpv4(const std::string& text, Ipv4Bytes& address) {
  Ipv4Bytes parsed{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p >= end || *p != '.') return false;
      ++p;
    }
    unsigned value = 0;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || next == p || next - p > 3 || value > 255) return false;
    parsed[i] = static_cast<uint8_t>(value);
    p = next;
  }
  if (p != end) return false;
  address = parsed;
  return true;
}

std::string Ipv4Text(const Ipv4Bytes& a) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return text;
}

}  // namespace cp::sim
