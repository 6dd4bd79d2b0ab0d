/*
 * Holds the longer accessors of the label record: option tests, the choice of display text, type
 * names and writing an address. They work directly on the record's bytes and do no locking.
 */
#include "config/label_info.h"

#include <cstdio>

#include "config/client_types.h"

namespace cp {

bool LabelInfo::TestOption(int bit) const {
  // -1 is a query for any option, so it has to be handled before the range check rejects it.
  if (bit == -1) return OptionFlags() != 0;
  if (bit < 0 || bit > 7) return false;
  return Bit(kOptionFlagsOffset, bit);
}

std::string LabelInfo::DisplayText(int choice, bool strict) const {
  if (choice == 2) {
    std::string alternate = AlternateName();
    // Without strict an empty alternate name is returned as it is; with strict it falls through to
    // the ordinary names.
    if (!strict || !alternate.empty()) return alternate;
  }
  if (std::string name = Name(); !name.empty()) return name;
  if (std::string eight = EightCharName(); !eight.empty()) return eight;
  return FourCharName();
}

std::string LabelInfo::TypeName(bool longForm) const {
  // Entry 0 is never read, because kind 0 is a client and takes its name from the client type.
  // longForm matters only there.
  static constexpr const char* kIntercomKinds[] = {nullptr, "Party Line", "Fixed Group"};
  static constexpr const char* kOmbryKinds[] = {"Ombry Port",
                                                "Ombry Party Line",
                                                "Ombry IFB",
                                                "Ombry Special List",
                                                "Ombry Relay",
                                                "Ombry ISO",
                                                "Ombry UPL Resources",
                                                "Ombry IFB Special List",
                                                "Ombry IFB with Auto-Table"};
  const uint8_t kind = Kind();
  switch (Type()) {
    case 0:
      if (kind == 0) return GetClientTypeName(ClientType(), longForm);
      if (kind <= 2) return kIntercomKinds[kind];
      break;
    case 1:
      if (kind < std::size(kOmbryKinds)) return kOmbryKinds[kind];
      break;
    case 2: {
      char text[62];
      // Channels are numbered from 1 for display: kind 2 reads "Delec Channel 3".
      std::snprintf(text, sizeof text, "Delec Channel %d", kind + 1);
      return text;
    }
    default:
      break;
  }
  return "INVALID LABEL TYPE";
}

// Values are narrowed to the record's field widths, so each part must fit a byte and the index a
// signed 16-bit number.
void LabelInfo::SetAddress(const LabelAddress& a) {
  SetU8(kTypeOffset, static_cast<uint8_t>(a.type));
  SetU8(kSystemOffset, static_cast<uint8_t>(a.system));
  SetU8(kKindOffset, static_cast<uint8_t>(a.kind));
  SetU8(kClientTypeOffset, static_cast<uint8_t>(a.clientType));
  SetI16(kIndexOffset, static_cast<int16_t>(a.index));
}

}  // namespace cp
