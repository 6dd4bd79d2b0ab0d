// The typed values of a profile: names, types, widths and defaults.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "config/settings_store.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {
namespace {

// Path 1, or path 2 for any other number.
const char* ForPath(int n, const char* one, const char* two) {
  return n == 1 ? one : two;
}

uint32_t Word(int32_t v) {
  return static_cast<uint32_t>(v);
}
int32_t Signed(uint32_t v) {
  return static_cast<int32_t>(v);
}

uint32_t ParseIPv4(const std::string& text) {
  if (text.empty()) return 0;
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
    LogMessage("WARNING: Stored server address \"%s\" is not a dotted IPv4 address", text.c_str());
    return 0;
  }
  return addr.s_addr;
}

std::string FormatIPv4(uint32_t address) {
  if (address == 0) return {};
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  char text[16];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

bool CSettingsStore::GetDisplayStatusWindow() {
  return GetNumber("DisplayStatusWindow", 0) != 0;
}
bool CSettingsStore::SetDisplayStatusWindow(bool on) {
  return SetNumber("DisplayStatusWindow", on);
}
bool CSettingsStore::GetAlwaysOnTop() {
  return GetNumber("AlwaysOnTop", 1) != 0;
}
bool CSettingsStore::SetAlwaysOnTop(bool on) {
  return SetNumber("AlwaysOnTop", on);
}

std::string CSettingsStore::GetUserName(size_t capacity) {
  return GetString("UserName", capacity);
}
bool CSettingsStore::SetUserName(std::string_view name) {
  return SetString("UserName", name);
}

std::string CSettingsStore::GetAudioInputDevice(int n, size_t capacity) {
  return TrimRight(GetString(ForPath(n, "AudioInputDevice", "AudioInputDevice2"), capacity));
}
bool CSettingsStore::SetAudioInputDevice(int n, std::string_view device) {
  return SetString(ForPath(n, "AudioInputDevice", "AudioInputDevice2"), device);
}
std::string CSettingsStore::GetAudioInputPin(int n, size_t capacity) {
  return ReadString(ForPath(n, "AudioInputPin", "AudioInputPin2"), capacity).value_or("Microphone");
}
bool CSettingsStore::SetAudioInputPin(int n, std::string_view pin) {
  return SetString(ForPath(n, "AudioInputPin", "AudioInputPin2"), pin);
}
int32_t CSettingsStore::GetAudioInputChannel(int n) {
  return Signed(GetNumber(ForPath(n, "AudioInputChannel1", "AudioInputChannel2"), 0));
}
bool CSettingsStore::SetAudioInputChannel(int n, int32_t channel) {
  return SetNumber(ForPath(n, "AudioInputChannel1", "AudioInputChannel2"), Word(channel));
}
uint16_t CSettingsStore::GetAudioInputLevel(int n) {
  const auto level =
      static_cast<uint16_t>(GetNumber(ForPath(n, "AudioInputLevel", "AudioInputLevel2"), 15));
  return level == 0 ? 15 : level;
}
bool CSettingsStore::SetAudioInputLevel(int n, uint16_t level) {
  return SetNumber(ForPath(n, "AudioInputLevel", "AudioInputLevel2"), level);
}
std::string CSettingsStore::GetAudioOutputDevice(int n, size_t capacity) {
  return TrimRight(GetString(ForPath(n, "AudioOutputDevice", "AudioOutputDevice2"), capacity));
}
bool CSettingsStore::SetAudioOutputDevice(int n, std::string_view device) {
  return SetString(ForPath(n, "AudioOutputDevice", "AudioOutputDevice2"), device);
}
int32_t CSettingsStore::GetAudioOutputChannel(int n) {
  return Signed(GetNumber(ForPath(n, "AudioOutputChannel1", "AudioOutputChannel2"), 0));
}
bool CSettingsStore::SetAudioOutputChannel(int n, int32_t channel) {
  return SetNumber(ForPath(n, "AudioOutputChannel1", "AudioOutputChannel2"), Word(channel));
}
int32_t CSettingsStore::GetAudioOutputVolume() {
  // Negated in unsigned arithmetic so that no stored word can overflow.
  if (auto stored = ReadNumber("AudioOutputVolume")) return Signed(0u - *stored);
  return -1250;
}
bool CSettingsStore::SetAudioOutputVolume(int32_t volume) {
  return SetNumber("AudioOutputVolume", 0u - Word(volume));
}

std::string CSettingsStore::GetServerIPAddress(size_t capacity) {
  return GetString("ServerIPAddress", capacity);
}
bool CSettingsStore::SetServerIPAddress(std::string_view a) {
  return SetString("ServerIPAddress", a);
}
std::string CSettingsStore::GetClientIPAddress(size_t capacity) {
  return GetString("ClientIPAddress", capacity);
}
bool CSettingsStore::SetClientIPAddress(std::string_view a) {
  return SetString("ClientIPAddress", a);
}
uint16_t CSettingsStore::GetDataIpPort() {
  return static_cast<uint16_t>(GetNumber("DataIpPort", 1000, /*writeBack=*/true));
}
bool CSettingsStore::SetDataIpPort(uint16_t port) {
  return SetNumber("DataIpPort", port);
}
std::string CSettingsStore::GetSecondaryServerIpAddress(size_t capacity) {
  return GetString("SecondaryServerIpAddress", capacity);
}
bool CSettingsStore::SetSecondaryServerIpAddress(std::string_view a) {
  return SetString("SecondaryServerIpAddress", a);
}
uint16_t CSettingsStore::GetSecondaryServerIpPort() {
  return static_cast<uint16_t>(GetNumber("SecondaryServerIpPort", 1000));
}
bool CSettingsStore::SetSecondaryServerIpPort(uint16_t port) {
  return SetNumber("SecondaryServerIpPort", port);
}
uint32_t CSettingsStore::GetServerAddressIPv4() {
  return ParseIPv4(GetServerIPAddress(kServerAddressChars));
}
bool CSettingsStore::SetServerAddressIPv4(uint32_t address) {
  return SetServerIPAddress(FormatIPv4(address));
}
uint32_t CSettingsStore::GetSecondaryServerAddressIPv4() {
  return ParseIPv4(GetSecondaryServerIpAddress(kServerAddressChars));
}
bool CSettingsStore::SetSecondaryServerAddressIPv4(uint32_t address) {
  return SetSecondaryServerIpAddress(FormatIPv4(address));
}

bool CSettingsStore::GetAutomaticLogin() {
  return GetNumber("AutomaticLogin", 0) != 0;
}
bool CSettingsStore::SetAutomaticLogin(bool on) {
  return SetNumber("AutomaticLogin", on);
}
bool CSettingsStore::GetUseDomainAuthentication() {
  return GetNumber("UseDomainAuthentication", 0) != 0;
}
bool CSettingsStore::SetUseDomainAuthentication(bool on) {
  return SetNumber("UseDomainAuthentication", on);
}
bool CSettingsStore::GetMaximizeWindow() {
  return GetNumber("MaximizeWindow", 0) != 0;
}
bool CSettingsStore::SetMaximizeWindow(bool on) {
  return SetNumber("MaximizeWindow", on);
}
bool CSettingsStore::GetTouchScreen() {
  return GetNumber("TouchScreen", 0) != 0;
}
bool CSettingsStore::SetTouchScreen(bool on) {
  return SetNumber("TouchScreen", on);
}
std::string CSettingsStore::GetGraphicScheme(size_t capacity) {
  return GetString("GraphicScheme", capacity);
}
bool CSettingsStore::SetGraphicScheme(std::string_view s) {
  return SetString("GraphicScheme", s);
}
std::string CSettingsStore::GetSelectorStyle(size_t capacity) {
  return GetString("SelectorStyle", capacity);
}
bool CSettingsStore::SetSelectorStyle(std::string_view s) {
  return SetString("SelectorStyle", s);
}
uint16_t CSettingsStore::GetSelectorScaling() {
  return static_cast<uint16_t>(GetNumber("SelectorScaling", 100, /*writeBack=*/true));
}
bool CSettingsStore::SetSelectorScaling(uint16_t percent) {
  return SetNumber("SelectorScaling", percent);
}
int32_t CSettingsStore::GetAudioHardware() {
  return Signed(GetNumber("AudioHardware", 0, /*writeBack=*/true));
}
bool CSettingsStore::SetAudioHardware(int32_t hardware) {
  return SetNumber("AudioHardware", Word(hardware));
}

}  // namespace cp
