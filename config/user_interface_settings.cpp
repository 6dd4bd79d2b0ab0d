#include "config/user_interface_settings.h"

namespace cp {

uint32_t InterpretColour(uint32_t colour) {
  if ((colour >> 24) == 0) return 0;
  const uint32_t rgb = colour & 0x00FFFFFF;
  return rgb != 0 ? rgb : 0x010101;
}

UserInterfaceSettings::UserInterfaceSettings() {
  constexpr uint32_t kDefaults[kColourCount] = {0xFF400000, 0xFF400000, 0,          0xFF000000, 0,
                                                0xFF000000, 0xFFFFFFFF, 0xFFAAAAAA, 0};
  for (int i = 0; i < kColourCount; ++i) SetUiColour(i, kDefaults[i]);
  SetSelectorSpacing(4, 4);
}

size_t UserInterfaceSettings::ColourOffset(int index) {
  constexpr size_t kOffsets[kColourCount] = {0, 4, 8, 16, 20, 24, 28, 32, 36};
  return index >= 0 && index < kColourCount ? kOffsets[index] : 0;
}

ImageFile UserInterfaceSettings::GetImageFile(int index) const {
  const size_t off = ImageOffset(index);
  return {ReadText(off, kImageFileUnits), U16(off + 2 * kImageFileUnits)};
}

void UserInterfaceSettings::SetImageFile(int index, std::string_view name, uint16_t checksum) {
  const size_t off = ImageOffset(index);
  WriteText(off, kImageFileUnits, name);
  SetU16(off + 2 * kImageFileUnits, checksum);
}

}  // namespace cp
