// Client type codes: the one byte naming the kind of client behind a label
// (and the kind this panel announces at login), with their names and classes.
#pragma once

#include <cstdint>
#include <string>

namespace cp {

inline constexpr uint8_t kClientTypeDesktopPanel = 10;
inline constexpr uint8_t kClientTypeVideoSource = 150;

// Long name when `longForm` is set, else the short name; an unknown code
// gives "INVALID LABEL TYPE". Only the low byte of the code counts.
std::string GetClientTypeName(uint32_t code, bool longForm);

bool IsControlPanel(uint8_t code);          // 10-49
bool IsDeviceInterface(uint8_t code);       // 50-99
bool IsFourWireInterface(uint8_t code);     // 50
bool IsTwoWayRadioInterface(uint8_t code);  // 52
bool IsOmbryTrunk(uint8_t code);            // 53 or 107
bool IsDelecTrunk(uint8_t code);            // 54
bool IsSipDevice(uint8_t code);             // 100-149
bool IsSipLineOrTrunk(uint8_t code);        // 101, 104 or 105
bool IsVideoSource(uint8_t code);           // 150

}  // namespace cp
