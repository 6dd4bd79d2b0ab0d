// The configuration dialog's rules without a toolkit: what each control
// shows, which setting each choice stores and when, the device lists of the
// two audio paths with their exclusions, the integrated-hardware handling of
// the hardware panel models, and what OK and the dialog's end store and warn.
//
// List and check-box choices are stored the moment they are made; the three
// edits (server address, port, selector scaling) and the two level sliders
// only by Ok(). A view shows the model's state after each call and hands the
// operator's actions to it; nothing here blocks except the sound server's
// device listing and the resolution check of Ok() (both bounded).
//
// Device lists: path 1's microphone and speaker lists start with "(Default)"
// (the sound server's default endpoint, stored as the empty name) and
// "(None)"; path 2's with "(None)" only. A device that is not listed any more
// leaves its stored name alone, so it is selected again once it is back.
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sound_system.h"

namespace cp {

class CSettingsStore;

inline constexpr char kDeviceEntryDefault[] = "(Default)";
inline constexpr char kDeviceEntryNone[] = "(None)";
inline constexpr int kServerAddressEditChars = 50;
inline constexpr int kPortEditChars = 5;
inline constexpr int kScalingEditChars = 3;
inline constexpr int kInputLevelMax = 100;

inline constexpr char kWarningCaption[] = "Control Panel ERROR";
inline constexpr char kWarningNotResolved[] = "Host Name could not be resolved!";
inline constexpr char kWarningNoServer[] = "Stavrel IP address not assigned!";
inline constexpr char kWarningNoClientAddress[] = "Control Panel IP address invalid!";

// The number an edit's text stands for: at most 9 characters read, automatic
// base (a leading "0x" hexadecimal, a leading 0 octal), kept to 16 bits. None
// when the text does not begin with a number.
std::optional<uint16_t> ParseEditNumber(std::string_view text);

// True when `name` is taken off a device list by the exclusion rules of the
// integrated hardware (`audioHardware` 0, 1 or 2) for the microphone lists
// (`speakerList` false) or the speaker lists.
bool IsExcludedDevice(std::string_view name, int32_t audioHardware, bool speakerList);

// One entry of a device list: what it shows and what choosing it stores.
struct DeviceEntry {
  std::string text;
  std::string stored;
  bool operator==(const DeviceEntry&) const = default;
};

struct DeviceList {
  std::vector<DeviceEntry> entries;
  int selected = 0;
  int IndexOfText(std::string_view text) const;
};

// One audio path's controls.
struct AudioPathControls {
  DeviceList microphones;
  DeviceList speakers;
  // "Select Microphone Connector": cleared with the microphones, never filled.
  std::vector<std::string> connectors;
  int level = 15;  // slider 0-100
  bool overrideChecked = false;
  bool overrideVisible = false;
  bool integratedLabelVisible = false;
  bool deviceControlsVisible = true;
};

class CConfigurationModel {
 public:
  struct Options {
    // Dialog 625: the four option boxes stay hidden, the levels of a path
    // are stored only while its "Override" is checked.
    bool hardwarePanel = false;
    // Server address or port given on the command line: both edits locked.
    bool serverFromCommandLine = false;
    // The machine's IPv4 addresses, refreshed (nullptr: the runtime's table).
    std::function<std::vector<std::string>()> localAddresses;
    // True when the host text resolves (nullptr: ResolveServerAddress).
    std::function<bool(const std::string&)> resolve;
  };

  CConfigurationModel(CSettingsStore& store, ISoundSystem& sound, Options options);

  // --- What the controls show (after Open) ---
  const std::vector<std::string>& Addresses() const { return addresses_; }
  int SelectedAddress() const { return selectedAddress_; }
  bool AddressListEnabled() const { return !addresses_.empty(); }
  bool ServerFieldsEnabled() const { return !options_.serverFromCommandLine; }
  const std::string& ServerText() const { return serverText_; }
  const std::string& PortText() const { return portText_; }
  const std::string& ScalingText() const { return scalingText_; }
  bool DomainAuthentication() const { return domain_; }
  static const std::vector<std::string>& Schemes();
  static const std::vector<std::string>& Styles();
  int SelectedScheme() const { return scheme_; }
  int SelectedStyle() const { return style_; }
  bool FullScreen() const { return fullScreen_; }
  bool AlwaysOnTop() const { return alwaysOnTop_; }
  bool TouchScreen() const { return touchScreen_; }
  bool UsingHsu9() const { return hsu9_; }
  // The display and hardware boxes (1062, 1063, 1065, 1078): hidden on a
  // hardware panel model.
  bool OptionBoxesVisible() const { return !options_.hardwarePanel; }
  bool HardwarePanel() const { return options_.hardwarePanel; }
  // Path 1 or 2.
  const AudioPathControls& Path(int n) const { return paths_[Index(n)]; }
  // "%d%" of the path's slider.
  std::string LevelText(int n) const;

  // --- The dialog's steps ---
  // Fills every control from the settings (storing a usable local address
  // when the stored one is not the machine's).
  void Open();
  void ChooseAddress(int index);
  void ChooseScheme(int index);
  void ChooseStyle(int index);
  void SetDomainAuthentication(bool on);
  void SetFullScreen(bool on);
  void SetAlwaysOnTop(bool on);
  void SetTouchScreen(bool on);
  void SetUsingHsu9(bool on);
  void ChooseMicrophone(int n, int index);
  void ChooseSpeaker(int n, int index);
  void SetOverride(int n, bool on);
  // The slider moved: only the percent text follows until Ok().
  void MoveLevel(int n, int level);
  // The devices came or went: the four lists again, each selecting the
  // stored device by name.
  void RefreshDevices();

  // OK with the three edits' texts: stores them and the levels; the
  // warning to show (empty when none) for an address that does not resolve.
  std::string Ok(const std::string& server, const std::string& port, const std::string& scaling);
  // The dialog ends (after OK or Cancel): the warning to show, or empty.
  std::string Closing();
  // Whether an audio setting differs from what it was at Open().
  bool AudioChanged();

 private:
  struct AudioSnapshot {
    int32_t hardware = 0;
    std::array<std::string, 2> input, pin, output;
    std::array<int32_t, 2> inputChannel{}, outputChannel{};
    std::array<uint16_t, 2> level{};
    bool operator==(const AudioSnapshot&) const = default;
  };

  static size_t Index(int n) { return n == 1 ? 0 : 1; }
  static int Other(int n) { return n == 1 ? 2 : 1; }
  void ShowIntegratedHardware();
  void LoadMicrophones(int n);
  void LoadSpeakers(int n);
  // Active endpoint names of `flow` (trimmed, nameless and empty ones left
  // out); false after a logged failure.
  bool Endpoints(SoundFlow flow, std::vector<std::string>& names, std::string& defaultName);
  void ShowPathControls(int n, bool integrated);
  AudioSnapshot TakeAudioSnapshot();

  CSettingsStore& store_;
  ISoundSystem& sound_;
  Options options_;
  std::vector<std::string> addresses_;
  int selectedAddress_ = -1;
  std::string serverText_, portText_, scalingText_;
  bool domain_ = false;
  int scheme_ = 0;
  int style_ = 0;
  bool fullScreen_ = false;
  bool alwaysOnTop_ = false;
  bool touchScreen_ = false;
  bool hsu9_ = false;
  std::array<AudioPathControls, 2> paths_;
  AudioSnapshot opened_;
};

}  // namespace cp
