// LabelInfo: the 300-byte record the server sends for one label (an
// intercom destination), stored unchanged and read through accessors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/byte_record.h"

namespace cp {

inline constexpr int kNoLabel = -1;
inline constexpr int kFirstLabelId = 10000;
inline constexpr int kLabelCapacity = 20000;
inline constexpr int kLastLabelId = kFirstLabelId + kLabelCapacity - 1;

inline bool IsLabelIdInRange(int labelId) {
  return labelId >= kFirstLabelId && labelId <= kLastLabelId;
}

// Intercom address of a label, all parts 0-based.
struct LabelAddress {
  int type = 0;    // 0 intercom port, 1 Ombry trunk resource, 2 Delec channel
  int system = 0;  // system number
  int kind = 0;    // type 0: 0 client, 1 party line, 2 fixed group
  int index = 0;   // index within the kind
  int clientType = 0;
  bool SamePlace(const LabelAddress& o) const {
    return type == o.type && system == o.system && kind == o.kind && index == o.index;
  }
};

class LabelInfo : public ByteRecord<300> {
 public:
  static constexpr size_t kIdOffset = 0;
  static constexpr size_t kTypeOffset = 2;
  static constexpr size_t kSystemOffset = 3;
  static constexpr size_t kKindOffset = 4;
  static constexpr size_t kClientTypeOffset = 5;
  static constexpr size_t kIndexOffset = 6;
  static constexpr size_t kAddressEnd = 8;  // a record shorter than this carries no address
  static constexpr size_t kDescriptionOffset = 14;
  static constexpr size_t kDescriptionUnits = 51;
  static constexpr size_t kNameOffset = 116;
  static constexpr size_t kAlternateNameOffset = 158;
  static constexpr size_t kEightCharNameOffset = 200;
  static constexpr size_t kNameUnits = 21;
  static constexpr size_t kFourCharNameOffset = 242;
  static constexpr size_t kFourCharNameUnits = 9;
  static constexpr size_t kStateFlagsOffset = 260;
  static constexpr size_t kOptionFlagsOffset = 261;
  static constexpr size_t kTextColourOffset = 264;
  static constexpr size_t kBackgroundColourOffset = 268;
  static constexpr size_t kDisplayFlagsOffset = 280;

  int16_t Id() const { return I16(kIdOffset); }
  uint8_t Type() const { return U8(kTypeOffset); }
  uint8_t System() const { return U8(kSystemOffset); }
  uint8_t Kind() const { return U8(kKindOffset); }
  uint8_t ClientType() const { return U8(kClientTypeOffset); }
  int16_t Index() const { return I16(kIndexOffset); }
  LabelAddress Address() const { return {Type(), System(), Kind(), Index(), ClientType()}; }

  std::string Description() const { return ReadText(kDescriptionOffset, kDescriptionUnits); }
  std::string Name() const { return ReadText(kNameOffset, kNameUnits); }
  std::string AlternateName() const { return ReadText(kAlternateNameOffset, kNameUnits); }
  std::string EightCharName() const { return ReadText(kEightCharNameOffset, kNameUnits); }
  std::string FourCharName() const { return ReadText(kFourCharNameOffset, kFourCharNameUnits); }

  uint8_t StateFlags() const { return U8(kStateFlagsOffset); }
  uint8_t OptionFlags() const { return U8(kOptionFlagsOffset); }
  uint8_t DisplayFlags() const { return U8(kDisplayFlagsOffset); }
  int32_t TextColour() const { return I32(kTextColourOffset); }
  int32_t BackgroundColour() const { return I32(kBackgroundColourOffset); }

  // Talk to this label is momentary (held, never latched).
  bool IsTalkMomentary() const { return Bit(kStateFlagsOffset, 0); }
  // The client's login has been disabled.
  bool IsLoginDisabled() const { return Bit(kStateFlagsOffset, 1); }
  // Keys stay visible while the label is unreachable, even when disabled
  // selectors are hidden.
  bool IsKeptVisible() const { return Bit(kDisplayFlagsOffset, 2); }
  // One option bit by number; -1 tests whether any option bit is set.
  bool TestOption(int bit) const;

  // The text shown for the label: choice 2 asks for the alternate name,
  // returned unless `strict` is set and it is empty; otherwise the name,
  // else the eight-character name, else the four-character name.
  std::string DisplayText(int choice, bool strict) const;
  // The label type name ("Party Line", "Ombry Port", "Delec Channel 3", the
  // client type name for a client, ...).
  std::string TypeName(bool longForm) const;

  void SetId(int16_t id) { SetI16(kIdOffset, id); }
  void SetAddress(const LabelAddress& a);
  void SetDescription(std::string_view s) { WriteText(kDescriptionOffset, kDescriptionUnits, s); }
  void SetName(std::string_view s) { WriteText(kNameOffset, kNameUnits, s); }
  void SetAlternateName(std::string_view s) { WriteText(kAlternateNameOffset, kNameUnits, s); }
  void SetEightCharName(std::string_view s) { WriteText(kEightCharNameOffset, kNameUnits, s); }
  void SetFourCharName(std::string_view s) {
    WriteText(kFourCharNameOffset, kFourCharNameUnits, s);
  }
  void SetStateFlags(uint8_t v) { SetU8(kStateFlagsOffset, v); }
  void SetOptionFlags(uint8_t v) { SetU8(kOptionFlagsOffset, v); }
  void SetDisplayFlags(uint8_t v) { SetU8(kDisplayFlagsOffset, v); }
  void SetColours(int32_t text, int32_t background) {
    SetI32(kTextColourOffset, text);
    SetI32(kBackgroundColourOffset, background);
  }
};

}  // namespace cp
