// Audio devices by friendly name: the bounded name list, listing the active
// endpoints of a flow into it, reading one endpoint's name, finding an
// endpoint by exact name, and the clean-up of stored output device names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/sound_system.h"

namespace cp {

// Names of enumerated endpoints, in enumeration order; at most 200.
class CFilterList {
 public:
  static constexpr int kCapacity = 200;

  // Appends `name`; -1 (after "CFilterList overflow!\n") when the list is full.
  int Add(std::string_view name);
  // First index at or after `start` (-1 counts as 0) whose name equals `name`
  // exactly, case included; -1 when none.
  int Find(int start, std::string_view name) const;
  int GetCount() const { return count_; }
  // The name at `index`; empty outside 0 .. count - 1.
  const std::string& GetName(int index) const;
  void Clear();

 private:
  std::array<std::string, kCapacity> names_;
  int count_ = 0;
};

// Friendly names must fit 127 UTF-16 units (a buffer of 128 with its end).
inline constexpr size_t kDeviceNameUnits = 128;

// The friendly name of endpoint `index` of `collection`: "Unknown" for an
// endpoint without one; none (after a log line naming the index and the
// result) when the index is out of range or the name is too long.
std::optional<std::string> GetDeviceName(const SoundDeviceCollection& collection, int index);

// Appends the friendly name of every active endpoint of `flow` (0 render,
// 1 capture) to `list`. Returns 0, or the negative result of the step that
// failed; the names gathered so far stay listed.
int32_t EnumFiltersToList(ISoundSystem& system, int flow, CFilterList& list);

// The friendly name of the sound server's default endpoint of `flow`; none
// (after a log line) when the server cannot be reached, marks no endpoint of
// `flow` as its default, or that endpoint's name cannot be read.
std::optional<std::string> DefaultDeviceName(ISoundSystem& system, SoundFlow flow);

// Finds `name` (exact, case-sensitive; the first of equal names) among the
// endpoints of `collection`. An empty name matches nothing.
bool SelectDevice(const SoundDeviceCollection& collection, std::string_view name, int* index);

// The prefix of output device names stored by older versions.
inline constexpr std::string_view kDirectSoundPrefix = "DirectSound: ";

// Removes kDirectSoundPrefix from the front of a stored output device name;
// true when the name changed (and is to be written back).
bool StripDirectSoundPrefix(std::string& name);

}  // namespace cp
