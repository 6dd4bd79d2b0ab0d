// An opened settings key: a folder holding one values file. A key opened for
// reading refuses writes, as a read-only handle would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings_text.h"

namespace cp {

class SettingsKey {
 public:
  // Creates the folder (and its parents) when missing and checks that we may
  // write in it. nullopt when `allowed` is false or the folder is not writable.
  static std::optional<SettingsKey> OpenForWrite(const std::string& folder, bool allowed = true);
  // nullopt when the folder does not exist or cannot be read.
  static std::optional<SettingsKey> OpenForRead(const std::string& folder);

  const std::string& Folder() const { return folder_; }
  bool Writable() const { return writable_; }

  // A value of the other type counts as missing; so does a string of more
  // than `capacity` characters.
  std::optional<uint32_t> ReadNumber(std::string_view name) const;
  std::optional<std::string> ReadString(std::string_view name, size_t capacity) const;

  // False for a key opened for reading or when the file could not be written.
  bool Write(std::string_view name, const SettingsValue& value) const;

 private:
  SettingsKey(std::string folder, bool writable);
  std::optional<SettingsValue> Read(std::string_view name) const;
  std::string folder_;
  bool writable_ = false;
};

// Creates `folder` and its missing parents with `mode`; true when it exists.
bool MakeFolders(const std::string& folder, unsigned mode);

}  // namespace cp
