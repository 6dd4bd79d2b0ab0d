#include "core/configuration_model.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "audio/audio_devices.h"
#include "config/settings_store.h"
#include "runtime/ip_socket.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {
namespace {

constexpr size_t kEditNumberChars = 9;
constexpr int kDeviceListCapacity = 200;
constexpr uint16_t kOverrideLevel = 15;
constexpr int32_t kHardwareHsu9 = 2;
// The runtime's local address list holds as many.
constexpr size_t kMaxLocalAddresses = 8;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "*X" takes every name beginning with X, any other entry the exact name;
// both without regard to case.
bool MatchesExclusion(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.front() == '*') {
    entry.remove_prefix(1);
    return name.size() >= entry.size() && EqualsIgnoringCase(name.substr(0, entry.size()), entry);
  }
  return EqualsIgnoringCase(name, entry);
}

std::string TrimTrailingSpace(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The first `chars` characters of UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t chars) {
  const std::u16string wide = Utf8ToUtf16(text);
  if (wide.size() <= chars) return text;
  size_t cut = chars;
  // Never split a surrogate pair.
  if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
  return Utf16ToUtf8(std::u16string_view(wide).substr(0, cut));
}

std::vector<std::string> RuntimeLocalAddresses() {
  QueryNetworkCardIpAddresses();
  std::vector<std::string> list;
  const int count = GetLocalAddressCount();
  for (int i = 0; i < count; ++i) list.push_back(GetLocalAddress(i));
  return list;
}

bool RuntimeResolve(const std::string& host) {
  char out[64] = {};
  const int rc = ResolveServerAddress(host.c_str(), out, sizeof out);
  if (rc != 0) LogMessage("ResolveServerAddress('%s') failed: %d", host.c_str(), rc);
  return rc == 0;
}

int IndexOf(const std::vector<std::string>& list, const std::string& value) {
  const auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

}  // namespace

std::optional<uint16_t> ParseEditNumber(std::string_view text) {
  const std::string head(text.substr(0, std::min(text.size(), kEditNumberChars)));
  if (head.empty() || !std::isdigit(static_cast<unsigned char>(head.front()))) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(head.c_str(), &end, 0);
  if (end == head.c_str()) return std::nullopt;
  return static_cast<uint16_t>(value & 0xFFFFu);
}

bool IsExcludedDevice(std::string_view name, int32_t audioHardware, bool speakerList) {
  static const std::vector<std::string_view> kMicrophones[3] = {
      {}, {"*Realtek HD"}, {"*Realtek HD", "USB Audio CODEC"}};
  static const std::vector<std::string_view> kSpeakers[3] = {
      {"*Default", "*CyberLink", "*Sonic"},
      {"*Default", "*CyberLink", "*Sonic", "*Realtek HD"},
      {"*Default", "*CyberLink", "*Sonic", "*Realtek HD", "USB Audio CODEC"}};
  const size_t row =
      audioHardware == 1 || audioHardware == 2 ? static_cast<size_t>(audioHardware) : 0;
  const auto& entries = speakerList ? kSpeakers[row] : kMicrophones[row];
  return std::any_of(entries.begin(), entries.end(),
                     [name](std::string_view entry) { return MatchesExclusion(name, entry); });
}

int DeviceList::IndexOfText(std::string_view text) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].text == text) return static_cast<int>(i);
  }
  return -1;
}

CConfigurationModel::CConfigurationModel(CSettingsStore& store, ISoundSystem& sound,
                                         Options options)
    : store_(store), sound_(sound), options_(std::move(options)) {
  if (!options_.localAddresses) options_.localAddresses = RuntimeLocalAddresses;
  if (!options_.resolve) options_.resolve = RuntimeResolve;
}

const std::vector<std::string>& CConfigurationModel::Schemes() {
  static const std::vector<std::string> kSchemes = {"Normal", "Medium", "Large"};
  return kSchemes;
}

const std::vector<std::string>& CConfigurationModel::Styles() {
  static const std::vector<std::string> kStyles = {"Modern", "Classic"};
  return kStyles;
}

std::string CConfigurationModel::LevelText(int n) const {
  return std::to_string(Path(n).level) + "%";
}

void CConfigurationModel::Open() {
  opened_ = TakeAudioSnapshot();

  // Network: the machine's addresses, the stored one or a usable one.
  addresses_ = options_.localAddresses();
  if (addresses_.size() > kMaxLocalAddresses) addresses_.resize(kMaxLocalAddresses);
  selectedAddress_ = -1;
  if (!addresses_.empty()) {
    selectedAddress_ = IndexOf(addresses_, store_.GetClientIPAddress());
    if (selectedAddress_ < 0) {
      const std::string usable =
          ChooseUsableLocalAddress(addresses_.data(), static_cast<int>(addresses_.size()));
      if (!usable.empty()) {
        store_.SetClientIPAddress(usable);
        selectedAddress_ = IndexOf(addresses_, usable);
      } else {
        selectedAddress_ = 0;
      }
    }
  }
  serverText_ = store_.GetServerIPAddress();
  portText_ = std::to_string(store_.GetDataIpPort());
  scalingText_ = std::to_string(store_.GetSelectorScaling());

  ShowIntegratedHardware();
  for (int n : {1, 2}) {
    LoadMicrophones(n);
    LoadSpeakers(n);
    paths_[Index(n)].level = std::min<int>(store_.GetAudioInputLevel(n), kInputLevelMax);
  }

  scheme_ = std::max(0, IndexOf(Schemes(), store_.GetGraphicScheme()));
  style_ = std::max(0, IndexOf(Styles(), store_.GetSelectorStyle()));
  domain_ = store_.GetUseDomainAuthentication();
  fullScreen_ = store_.GetMaximizeWindow();
  alwaysOnTop_ = store_.GetAlwaysOnTop();
  touchScreen_ = store_.GetTouchScreen();
  hsu9_ = store_.GetAudioHardware() == kHardwareHsu9;
}

void CConfigurationModel::ShowIntegratedHardware() {
  const bool hardware = store_.HasAudioHardware();
  for (int n : {1, 2}) {
    AudioPathControls& path = paths_[Index(n)];
    path.overrideVisible = hardware;
    if (hardware) {
      const bool integrated = store_.IsIntegratedInputDevice(n);
      path.overrideChecked = !integrated;
      ShowPathControls(n, integrated);
    } else {
      ShowPathControls(n, false);
    }
  }
}

void CConfigurationModel::ShowPathControls(int n, bool integrated) {
  AudioPathControls& path = paths_[Index(n)];
  path.integratedLabelVisible = integrated;
  path.deviceControlsVisible = !integrated;
}

bool CConfigurationModel::Endpoints(SoundFlow flow, std::vector<std::string>& names,
                                    std::string& defaultName) {
  const char* prefix =
      flow == SoundFlow::kCapture ? "CConfigurationDlg::LoadInputDeviceList: " : "";
  names.clear();
  defaultName.clear();
  if (sound_.Connect() < 0) {
    LogMessage("%sCoCreateInstance() failed", prefix);
    return false;
  }
  SoundDeviceCollection devices;
  if (sound_.EnumerateDevices(flow, &devices) < 0) {
    LogMessage("%sEnumAudioEndpoints() failed", prefix);
    return false;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    std::optional<std::string> name = GetDeviceName(devices, static_cast<int>(i));
    if (!name) break;
    std::string trimmed = TrimTrailingSpace(std::move(*name));
    if (trimmed.empty()) continue;
    if (names.size() >= static_cast<size_t>(kDeviceListCapacity)) {
      LogMessage("CFilterList overflow!");
      break;
    }
    LogMessage("    %d:  %s", static_cast<int>(names.size()), trimmed.c_str());
    if (devices[i].isDefault && defaultName.empty()) defaultName = trimmed;
    names.push_back(std::move(trimmed));
  }
  return true;
}

namespace {

DeviceList FixedEntries(int n) {
  DeviceList list;
  if (n == 1) list.entries.push_back({kDeviceEntryDefault, ""});
  list.entries.push_back({kDeviceEntryNone, kDeviceEntryNone});
  return list;
}

void SelectStored(DeviceList& list, const std::string& stored) {
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if (list.entries[i].stored == stored) {
      list.selected = static_cast<int>(i);
      return;
    }
  }
  list.selected = list.IndexOfText(kDeviceEntryNone);
}

}  // namespace

void CConfigurationModel::LoadMicrophones(int n) {
  AudioPathControls& path = paths_[Index(n)];
  path.connectors.clear();
  path.microphones = FixedEntries(n);
  std::vector<std::string> names;
  std::string defaultName;
  Endpoints(SoundFlow::kCapture, names, defaultName);
  const int32_t hardware = store_.GetAudioHardware();
  for (const std::string& name : names) {
    if (IsExcludedDevice(name, hardware, false)) continue;
    path.microphones.entries.push_back({name, name});
  }
  SelectStored(path.microphones, store_.GetAudioInputDevice(n));
}

void CConfigurationModel::LoadSpeakers(int n) {
  AudioPathControls& path = paths_[Index(n)];
  path.speakers = FixedEntries(n);
  std::vector<std::string> names;
  std::string defaultName;
  Endpoints(SoundFlow::kRender, names, defaultName);
  const int32_t hardware = store_.GetAudioHardware();
  // What the other path plays on is not offered here.
  const std::string other = store_.GetAudioOutputDevice(Other(n));
  std::vector<std::string> taken;
  if (other != kDeviceEntryNone) {
    taken.push_back(other);
    std::string unprefixed = other;
    if (StripDirectSoundPrefix(unprefixed)) taken.push_back(unprefixed);
    // Path 1 on the server's default sink takes that sink.
    if (n == 2 && other.empty() && !defaultName.empty()) taken.push_back(defaultName);
  }
  for (const std::string& name : names) {
    if (IsExcludedDevice(name, hardware, true)) continue;
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    path.speakers.entries.push_back({name, name});
  }
  SelectStored(path.speakers, store_.GetAudioOutputDevice(n));
}

void CConfigurationModel::RefreshDevices() {
  LogMessage("Configuration: the audio devices changed; the device lists are refreshed");
  for (int n : {1, 2}) {
    LoadMicrophones(n);
    LoadSpeakers(n);
  }
}

void CConfigurationModel::ChooseAddress(int index) {
  if (index < 0 || static_cast<size_t>(index) >= addresses_.size()) return;
  selectedAddress_ = index;
  store_.SetClientIPAddress(addresses_[static_cast<size_t>(index)]);
}

void CConfigurationModel::ChooseScheme(int index) {
  if (index < 0 || static_cast<size_t>(index) >= Schemes().size()) return;
  scheme_ = index;
  store_.SetGraphicScheme(Schemes()[static_cast<size_t>(index)]);
}

void CConfigurationModel::ChooseStyle(int index) {
  if (index < 0 || static_cast<size_t>(index) >= Styles().size()) return;
  style_ = index;
  store_.SetSelectorStyle(Styles()[static_cast<size_t>(index)]);
}

void CConfigurationModel::SetDomainAuthentication(bool on) {
  domain_ = on;
  store_.SetUseDomainAuthentication(on);
}

void CConfigurationModel::SetFullScreen(bool on) {
  fullScreen_ = on;
  store_.SetMaximizeWindow(on);
}

void CConfigurationModel::SetAlwaysOnTop(bool on) {
  alwaysOnTop_ = on;
  store_.SetAlwaysOnTop(on);
}

void CConfigurationModel::SetTouchScreen(bool on) {
  touchScreen_ = on;
  store_.SetTouchScreen(on);
}

void CConfigurationModel::SetUsingHsu9(bool on) {
  hsu9_ = on;
  store_.SetAudioHardware(on ? kHardwareHsu9 : 0);
  store_.WriteIntegratedDeviceDefaults(1);
  store_.WriteIntegratedDeviceDefaults(2);
  for (int n : {1, 2}) {
    AudioPathControls& path = paths_[Index(n)];
    if (!on) {
      LoadMicrophones(n);
      LoadSpeakers(n);
      path.overrideChecked = false;
    }
    path.overrideVisible = on;
    path.level = std::min<int>(store_.GetAudioInputLevel(n), kInputLevelMax);
    ShowPathControls(n, on);
  }
}

void CConfigurationModel::ChooseMicrophone(int n, int index) {
  AudioPathControls& path = paths_[Index(n)];
  if (index < 0 || static_cast<size_t>(index) >= path.microphones.entries.size()) return;
  path.microphones.selected = index;
  const DeviceEntry chosen = path.microphones.entries[static_cast<size_t>(index)];
  store_.SetAudioInputDevice(n, chosen.stored);
  // A headset is usually both: its speaker goes with its microphone.
  const int speaker = path.speakers.IndexOfText(chosen.text);
  if (speaker >= 0) ChooseSpeaker(n, speaker);
}

void CConfigurationModel::ChooseSpeaker(int n, int index) {
  AudioPathControls& path = paths_[Index(n)];
  if (index < 0 || static_cast<size_t>(index) >= path.speakers.entries.size()) return;
  path.speakers.selected = index;
  store_.SetAudioOutputDevice(n, path.speakers.entries[static_cast<size_t>(index)].stored);
  LoadSpeakers(Other(n));
}

void CConfigurationModel::SetOverride(int n, bool on) {
  AudioPathControls& path = paths_[Index(n)];
  path.overrideChecked = on;
  if (on) {
    ShowPathControls(n, false);
    LoadMicrophones(n);
    LoadSpeakers(n);
    store_.SetAudioInputChannel(n, 0);
    store_.SetAudioInputLevel(n, kOverrideLevel);
    store_.SetAudioOutputChannel(1, 0);
    store_.SetAudioOutputChannel(2, 0);
  } else {
    ShowPathControls(n, true);
    store_.WriteIntegratedDeviceDefaults(n);
    const bool otherOverride = paths_[Index(Other(n))].overrideChecked;
    if (n == 1) {
      if (otherOverride) {
        store_.SetAudioOutputChannel(1, 0);
      } else {
        store_.SetAudioOutputChannel(2, 1);
      }
    } else {
      if (otherOverride) {
        store_.SetAudioOutputChannel(2, 0);
      } else {
        store_.SetAudioOutputChannel(1, 2);
      }
    }
  }
  // The slider shows the level just stored, so OK keeps it.
  path.level = std::min<int>(store_.GetAudioInputLevel(n), kInputLevelMax);
}

void CConfigurationModel::MoveLevel(int n, int level) {
  paths_[Index(n)].level = std::clamp(level, 0, kInputLevelMax);
}

std::string CConfigurationModel::Ok(const std::string& server, const std::string& port,
                                    const std::string& scaling) {
  std::string warning;
  if (ServerFieldsEnabled()) {
    serverText_ = FirstCharacters(server, kServerAddressEditChars);
    store_.SetServerIPAddress(serverText_);
  }
  if (!options_.resolve(store_.GetServerIPAddress())) warning = kWarningNotResolved;
  if (ServerFieldsEnabled()) {
    if (const auto value = ParseEditNumber(port)) {
      store_.SetDataIpPort(*value);
    } else {
      LogMessage("Configuration: the port '%s' is not a number; the stored port stays",
                 port.c_str());
    }
  }
  if (const auto value = ParseEditNumber(scaling)) {
    store_.SetSelectorScaling(*value);
  } else {
    LogMessage("Configuration: the scaling '%s' is not a number; the stored scaling stays",
               scaling.c_str());
  }
  for (int n : {1, 2}) {
    const AudioPathControls& path = paths_[Index(n)];
    if (options_.hardwarePanel && !path.overrideChecked) continue;
    store_.SetAudioInputLevel(n, static_cast<uint16_t>(path.level));
  }
  return warning;
}

std::string CConfigurationModel::Closing() {
  if (store_.GetServerIPAddress().empty()) return kWarningNoServer;
  if (store_.GetClientIPAddress().empty()) return kWarningNoClientAddress;
  return {};
}

CConfigurationModel::AudioSnapshot CConfigurationModel::TakeAudioSnapshot() {
  AudioSnapshot s;
  s.hardware = store_.GetAudioHardware();
  for (int n : {1, 2}) {
    const size_t i = Index(n);
    s.input[i] = store_.GetAudioInputDevice(n);
    s.pin[i] = store_.GetAudioInputPin(n);
    s.output[i] = store_.GetAudioOutputDevice(n);
    s.inputChannel[i] = store_.GetAudioInputChannel(n);
    s.outputChannel[i] = store_.GetAudioOutputChannel(n);
    s.level[i] = store_.GetAudioInputLevel(n);
  }
  return s;
}

bool CConfigurationModel::AudioChanged() {
  return TakeAudioSnapshot() != opened_;
}

}  // namespace cp
