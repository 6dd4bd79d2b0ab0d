// UserInterfaceSettings: colours, key spacing and image files of the panel
// (200 bytes, server to panel). Until the server sends it the defaults hold.
// Colours are 32-bit words: a colour reference (red in the low byte) in the
// low 24 bits and an alpha byte on top.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/byte_record.h"

namespace cp {

// Colour as drawn: no alpha gives 0 (no colour); otherwise the alpha byte is
// cleared and opaque black becomes 0x010101, so that 0 keeps meaning none.
uint32_t InterpretColour(uint32_t colour);

struct ImageFile {
  std::string name;
  uint16_t checksum = 0;
};

struct SelectorSpacing {
  uint16_t vertical = 0;
  uint16_t horizontal = 0;
};

class UserInterfaceSettings : public ByteRecord<200> {
 public:
  static constexpr int kColourCount = 9;
  static constexpr size_t kImageFileUnits = 21;

  // Filled with the defaults.
  UserInterfaceSettings();

  // Colour 0-8; any other index reads colour 0.
  uint32_t GetUiColour(int index) const { return U32(ColourOffset(index)); }
  void SetUiColour(int index, uint32_t colour) { SetU32(ColourOffset(index), colour); }
  SelectorSpacing GetSelectorSpacing() const { return {U16(12), U16(14)}; }
  void SetSelectorSpacing(uint16_t vertical, uint16_t horizontal) {
    SetU16(12, vertical);
    SetU16(14, horizontal);
  }
  // Image file 0 (selector-area background), 1 (key background) or 2
  // (logo); any other index reads file 0.
  ImageFile GetImageFile(int index) const;
  void SetImageFile(int index, std::string_view name, uint16_t checksum);

 private:
  static size_t ColourOffset(int index);
  static size_t ImageOffset(int index) { return index == 1 || index == 2 ? 40 + 44 * index : 40; }
};

}  // namespace cp
