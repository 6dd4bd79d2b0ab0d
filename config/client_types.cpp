#include "config/client_types.h"

namespace cp {
namespace {

struct ClientTypeRow {
  uint32_t code;
  const char* longName;
  const char* shortName;
};

// Searched in this order; the row with code 255 ends the table.
constexpr ClientTypeRow kClientTypes[] = {
    {10, "Teskal Control Panel: Windows Desktop", "TKP: Windows Desktop"},
    {11, "Teskal Control Panel: Windows Mobile", "TKP: Windows Mobile"},
    {12, "Teskal Control Panel: Model K1", "TKP: Model K1"},
    {13, "Teskal Control Panel: Model K2", "TKP: Model K2"},
    {15, "Teskal Control Panel: Model K3", "TKP: Model K3"},
    {14, "Teskal Control Panel: Model K5", "TKP: Model K5"},
    {16, "Teskal Control Panel: Apple iOS", "TKP: Apple iOS"},
    {17, "Teskal Control Panel: Google Android", "TKP: Google Android"},
    {18, "Teskal Control Panel: Apple MAC", "TKP: Apple MAC"},
    {19, "Teskal Control Panel: Linux", "TKP: Linux"},
    {20, "Teskal Control Panel: Model K4", "TKP: Model K4"},
    {21, "Teskal Control Panel: Model K6", "TKP: Model K6"},
    {22, "Teskal Control Panel: Model K7", "TKP: Model K7"},
    {50, "Teskal Device Interface: Four-Wire Interface", "TDI: Four-Wire Interface"},
    {51, "Teskal Device Interface: Telephone Interface", "TDI: Telephone Interface"},
    {52, "Teskal Device Interface: 2-Way Radio Interface", "TDI: 2-Way Radio Interface"},
    {53, "Teskal Device Interface: Ombry Trunk", "TDI: Ombry Trunk"},
    {54, "Teskal Device Interface: Delec Trunk", "TDI: Delec Trunk"},
    {100, "SIP Device: Analog Telephony Adapter (FXS)", "SIP: Telephone Adapter"},
    {101, "SIP Device: PSTN Telephone Interface (FXO)", "SIP: Telephone Interface"},
    {103, "SIP Device: Hardphone / Stand alone IP Phone", "SIP: Hardphone"},
    {102, "SIP Device: Softphone", "SIP: Softphone"},
    {104, "SIP Device: Intersystem/PBX Direct IP Trunk", "SIP: Direct IP Trunk"},
    {105, "SIP Device: Intersystem/PBX Registered Trunk", "SIP: Registered Trunk"},
    {106, "SIP Device: Four-Wire Interface", "SIP: Four-Wire Interface"},
    {107, "SIP Device: Ombry Trunk", "SIP: Ombry Trunk"},
    {150, "RTSP Device: IP Camera / Streaming Video Source", "RTSP: Video Source"},
    {255, nullptr, nullptr},
};

}  // namespace

std::string GetClientTypeName(uint32_t code, bool longForm) {
  const uint8_t low = static_cast<uint8_t>(code);
  for (const ClientTypeRow& row : kClientTypes) {
    if (row.code == 255) break;
    if (static_cast<uint8_t>(row.code) == low) return longForm ? row.longName : row.shortName;
  }
  return "INVALID LABEL TYPE";
}

bool IsControlPanel(uint8_t code) {
  return code >= 10 && code <= 49;
}
bool IsDeviceInterface(uint8_t code) {
  return code >= 50 && code <= 99;
}
bool IsFourWireInterface(uint8_t code) {
  return code == 50;
}
bool IsTwoWayRadioInterface(uint8_t code) {
  return code == 52;
}
bool IsOmbryTrunk(uint8_t code) {
  return code == 53 || code == 107;
}
bool IsDelecTrunk(uint8_t code) {
  return code == 54;
}
bool IsSipDevice(uint8_t code) {
  return code >= 100 && code <= 149;
}
bool IsSipLineOrTrunk(uint8_t code) {
  return code == 101 || code == 104 || code == 105;
}
bool IsVideoSource(uint8_t code) {
  return code == 150;
}

}  // namespace cp
