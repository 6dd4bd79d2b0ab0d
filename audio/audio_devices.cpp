#include "audio/audio_devices.h"

#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {
namespace {

// Result of a friendly name that does not fit its buffer.
constexpr int32_t kNameTooLong = static_cast<int32_t>(0x8007007A);

const std::string& EmptyName() {
  static const std::string empty;
  return empty;
}

}  // namespace

int CFilterList::Add(std::string_view name) {
  if (count_ >= kCapacity) {
    LogMessage("CFilterList overflow!\n");
    return -1;
  }
  names_[count_] = std::string(name);
  return count_++;
}

int CFilterList::Find(int start, std::string_view name) const {
  if (start < 0) start = 0;
  for (int i = start; i < count_; ++i)
    if (names_[i] == name) return i;
  return -1;
}

const std::string& CFilterList::GetName(int index) const {
  if (index < 0 || index >= count_) return EmptyName();
  return names_[index];
}

void CFilterList::Clear() {
  for (int i = 0; i < count_; ++i) names_[i].clear();
  count_ = 0;
}

std::optional<std::string> GetDeviceName(const SoundDeviceCollection& collection, int index) {
  if (index < 0 || static_cast<size_t>(index) >= collection.size()) {
    LogMessage("GetDeviceName: Unable to get device %d: %x", index,
               static_cast<unsigned>(kSoundErrorInvalidArg));
    return std::nullopt;
  }
  const SoundDevice& device = collection[static_cast<size_t>(index)];
  if (device.id.empty()) {
    LogMessage("GetDeviceName: Unable to get device %d id: %x", index,
               static_cast<unsigned>(kSoundErrorNotFound));
    return std::nullopt;
  }
  std::string name = device.hasName ? device.name : std::string("Unknown");
  if (Utf8ToUtf16(name).size() >= kDeviceNameUnits) {
    LogMessage("GetDeviceName: Unable to format friendly name for device %d : %x", index,
               static_cast<unsigned>(kNameTooLong));
    return std::nullopt;
  }
  return name;
}

int32_t EnumFiltersToList(ISoundSystem& system, int flow, CFilterList& list) {
  int32_t result = system.Connect();
  if (result < 0) {
    LogMessage("EnumFiltersToList: CoCreateInstance: 0x%08x", static_cast<unsigned>(result));
    return result;
  }
  SoundDeviceCollection devices;
  if (flow != static_cast<int>(SoundFlow::kRender) && flow != static_cast<int>(SoundFlow::kCapture))
    result = kSoundErrorInvalidArg;
  else
    result = system.EnumerateDevices(static_cast<SoundFlow>(flow), &devices);
  if (result < 0) {
    LogMessage("EnumFiltersToList: EnumAudioEndpoints: Unable to retrieve device collection: %x",
               static_cast<unsigned>(result));
    return result;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    std::optional<std::string> name = GetDeviceName(devices, static_cast<int>(i));
    if (!name) {
      LogMessage("EnumFiltersToList: GetDeviceName: Name not found");
      break;
    }
    LogMessage("EnumFiltersToList: GetDeviceName: Name: '%s'", name->c_str());
    list.Add(*name);
  }
  return kSoundOk;
}

std::optional<std::string> DefaultDeviceName(ISoundSystem& system, SoundFlow flow) {
  const char* what = flow == SoundFlow::kCapture ? "input" : "output";
  int32_t result = system.Connect();
  SoundDeviceCollection devices;
  if (result >= 0) result = system.EnumerateDevices(flow, &devices);
  if (result < 0) {
    LogMessage("DefaultDeviceName: Unable to list the audio %s devices: 0x%08x", what,
               static_cast<unsigned>(result));
    return std::nullopt;
  }
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].isDefault) return GetDeviceName(devices, static_cast<int>(i));
  LogMessage("DefaultDeviceName: The sound server names no default audio %s device", what);
  return std::nullopt;
}

bool SelectDevice(const SoundDeviceCollection& collection, std::string_view name, int* index) {
  const int count = static_cast<int>(collection.size());
  const std::string wanted(name);
  LogMessage("CAudioRxFilter::SelectDevice: GetCount: device: '%s', collection count: %d",
             wanted.c_str(), count);
  int idx = 0;
  bool found = false;
  for (; idx < count; ++idx) {
    std::optional<std::string> device = GetDeviceName(collection, idx);
    if (!device) {
      LogMessage("CAudioRxFilter::SelectDevice: GetDeviceName: Name not found");
      return false;
    }
    LogMessage("CAudioRxFilter::SelectDevice: GetDeviceName: index: %d, Name: '%s'", idx,
               device->c_str());
    if (!wanted.empty() && *device == wanted) {
      found = true;
      break;
    }
  }
  LogMessage("CAudioRxFilter::SelectDevice: GetDeviceName: idx: %d, count: %d", idx, count);
  if (!found) {
    LogMessage("CAudioRxFilter::SelectDevice: Device Not Found: Name: '%s'", wanted.c_str());
    return false;
  }
  *index = idx;
  return true;
}

bool StripDirectSoundPrefix(std::string& name) {
  if (!name.starts_with(kDirectSoundPrefix)) return false;
  name.erase(0, kDirectSoundPrefix.size());
  return true;
}

}  // namespace cp
