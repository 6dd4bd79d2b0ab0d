// The local settings store: everything the panel remembers between runs, as
// named, typed values of one settings profile.
//
// Two locations of the same layout are kept (see settings_locations.h). When
// the machine-wide location is writable it alone is used, so every account of
// the machine shares one set of settings. Otherwise each account writes its
// own per-user location and falls back, value by value, to what the
// administrator stored machine-wide. The login password is kept apart in a
// secret store (secret_store.h), never in the readable settings files.
//
// Getters never fail: a missing value, one of the other type, or a string
// longer than the caller's capacity gives the documented default. Setters
// return true only when a value was actually written; a value that already
// holds the new contents is not written again.
//
// Thread safety: the keys open lazily on first use under a lock; the store
// may be used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/secret_store.h"
#include "config/settings_key.h"
#include "config/settings_locations.h"
#include "config/window_placement.h"

namespace cp {

// Capacities (characters) used when nothing narrower is asked for.
inline constexpr size_t kSettingsStringCapacity = 200;
inline constexpr size_t kCredentialChars = 20;
inline constexpr size_t kServerAddressChars = 50;
inline constexpr size_t kClientAddressChars = 40;
inline constexpr size_t kDeviceNameCapacity = 100;
inline constexpr size_t kMachineWideStringCapacity = 16384;

class CSettingsStore {
 public:
  // Locations from the environment, the default secret store.
  CSettingsStore();
  explicit CSettingsStore(SettingsLocations locations,
                          std::shared_ptr<ISecretStore> secrets = nullptr);
  ~CSettingsStore();
  CSettingsStore(const CSettingsStore&) = delete;
  CSettingsStore& operator=(const CSettingsStore&) = delete;

  // A short-lived instance on the same locations, profile and secret store;
  // its keys are its own and close when it is destroyed.
  std::unique_ptr<CSettingsStore> MakeShortLived() const;

  // Chooses the profile; run once, before any other operation. A non-empty
  // `requested` that differs from the stored choice becomes the stored choice.
  // A name that cannot be a folder name is refused (logged); the stored choice
  // then stays.
  void SelectProfile(std::string_view requested);
  // Current profile name; empty while the profile is "Default".
  std::string GetProfileName() const;

  // --- Values of the profile -------------------------------------------------
  bool GetDisplayStatusWindow();
  bool SetDisplayStatusWindow(bool on);
  bool GetAlwaysOnTop();
  bool SetAlwaysOnTop(bool on);
  std::string GetUserName(size_t capacity = kCredentialChars);
  bool SetUserName(std::string_view name);
  // Kept in the secret store, filed under the profile.
  std::string GetPassword(size_t capacity = kCredentialChars);
  bool SetPassword(std::string_view password);

  // Audio path `n`: 1, or 2 for any other number.
  std::string GetAudioInputDevice(int n, size_t capacity = kSettingsStringCapacity);
  bool SetAudioInputDevice(int n, std::string_view device);
  std::string GetAudioInputPin(int n, size_t capacity = kSettingsStringCapacity);
  bool SetAudioInputPin(int n, std::string_view pin);
  int32_t GetAudioInputChannel(int n);
  bool SetAudioInputChannel(int n, int32_t channel);
  uint16_t GetAudioInputLevel(int n);
  bool SetAudioInputLevel(int n, uint16_t level);
  std::string GetAudioOutputDevice(int n, size_t capacity = kSettingsStringCapacity);
  bool SetAudioOutputDevice(int n, std::string_view device);
  int32_t GetAudioOutputChannel(int n);
  bool SetAudioOutputChannel(int n, int32_t channel);
  // Hundredths of a decibel; stored negated.
  int32_t GetAudioOutputVolume();
  bool SetAudioOutputVolume(int32_t volume);

  std::string GetServerIPAddress(size_t capacity = kServerAddressChars);
  bool SetServerIPAddress(std::string_view address);
  std::string GetClientIPAddress(size_t capacity = kClientAddressChars);
  bool SetClientIPAddress(std::string_view address);
  uint16_t GetDataIpPort();
  bool SetDataIpPort(uint16_t port);
  std::string GetSecondaryServerIpAddress(size_t capacity = kServerAddressChars);
  bool SetSecondaryServerIpAddress(std::string_view address);
  uint16_t GetSecondaryServerIpPort();
  bool SetSecondaryServerIpPort(uint16_t port);
  // The server addresses as IPv4 addresses in network byte order; 0 when the
  // text is empty or not a dotted IPv4 address. 0 stores an empty text.
  uint32_t GetServerAddressIPv4();
  bool SetServerAddressIPv4(uint32_t address);
  uint32_t GetSecondaryServerAddressIPv4();
  bool SetSecondaryServerAddressIPv4(uint32_t address);

  bool GetAutomaticLogin();
  bool SetAutomaticLogin(bool on);
  bool GetUseDomainAuthentication();
  bool SetUseDomainAuthentication(bool on);
  bool GetMaximizeWindow();
  bool SetMaximizeWindow(bool on);
  bool GetTouchScreen();
  bool SetTouchScreen(bool on);
  std::string GetGraphicScheme(size_t capacity = kSettingsStringCapacity);
  bool SetGraphicScheme(std::string_view scheme);
  std::string GetSelectorStyle(size_t capacity = kSettingsStringCapacity);
  bool SetSelectorStyle(std::string_view style);
  uint16_t GetSelectorScaling();
  bool SetSelectorScaling(uint16_t percent);
  // 0 none, 1 built-in high-definition audio codec, 2 USB headset unit.
  int32_t GetAudioHardware();
  bool SetAudioHardware(int32_t hardware);

  // --- Window placement ------------------------------------------------------
  // Right and bottom are read only when asked for.
  void GetWindowPosition(std::string_view window, int32_t& left, int32_t& top,
                         int32_t* right = nullptr, int32_t* bottom = nullptr);
  // Left and top are always written; right and bottom only when non-zero.
  void SetWindowPosition(std::string_view window, int32_t left, int32_t top, int32_t right,
                         int32_t bottom);
  void RestoreWindowPlacement(IPlacementWindow& window, std::string_view name, bool resizable);
  void SaveWindowPlacement(IPlacementWindow& window, std::string_view name, bool resizable);

  // --- Integrated audio hardware of the hardware panel models -----------------
  bool HasAudioHardware();
  bool IsIntegratedInputDevice(int n);
  void WriteIntegratedDeviceDefaults(int n);
  // Forces the defaults of a hardware panel model once (see the .cpp).
  void ApplyHardwarePanelDefaults(uint8_t panelModel);

  // --- Administrator values -----------------------------------------------------
  // A string of the machine-wide root values only (never per-user): keys and
  // secrets that must come from the administrator.
  std::string GetMachineWideString(std::string_view name, std::string_view defaultValue,
                                   size_t capacity = kMachineWideStringCapacity) const;
  // "GlobalHotKeysUnrestricted" (machine-wide root, number, default 0): a
  // dedicated panel machine takes every selector hot key machine-wide, not
  // only those with Ctrl or Alt, the function keys and the keypad.
  bool GetGlobalHotKeysUnrestricted() const;

  // Folders of the current profile in the two locations.
  std::string MachineWideProfileFolder() const;
  std::string UserProfileFolder() const;

 private:
  struct OpenKeys {
    std::optional<SettingsKey> shared;
    std::optional<SettingsKey> user;
    bool sharedWritable = false;
  };
  struct Selection {
    std::string machineWideRoot;
    std::string userRoot;
    std::string profileName;  // empty for "Default"
    std::string machineWideProfile;
    std::string userProfile;
  };

  OpenKeys Keys();
  Selection CurrentSelection() const;
  std::string SecretAccount() const;

  std::optional<uint32_t> ReadNumber(std::string_view name);
  std::optional<std::string> ReadString(std::string_view name, size_t capacity);
  bool Write(std::string_view name, const SettingsValue& value);

  uint32_t GetNumber(std::string_view name, uint32_t defaultValue, bool writeBack = false);
  bool SetNumber(std::string_view name, uint32_t value);
  std::string GetString(std::string_view name, size_t capacity);
  bool SetString(std::string_view name, std::string_view value);

  SettingsLocations locations_;
  std::shared_ptr<ISecretStore> secrets_;
  mutable std::mutex mutex_;
  Selection selection_;
  OpenKeys keys_;
};

// The one store of the process.
CSettingsStore& GlobalSettingsStore();

}  // namespace cp
