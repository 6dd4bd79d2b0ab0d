/*
 * Gives access to named values in the settings file of one folder. The two Open functions check
 * the folder and return a key, or nothing. A key keeps no values: each read loads the file again,
 * so it sees what other processes wrote, and a write goes through SettingsFile::Update.
 */
#include "config/settings_key.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/settings_file.h"
#include "config/settings_locations.h"
#include "runtime/text.h"

namespace cp {

bool MakeFolders(const std::string& folder, unsigned mode) {
  if (folder.empty() || folder.front() != '/') return false;
  // Running up to and including size() handles the last part too: "/a/b" makes "/a", then "/a/b".
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // mkdir also reports EEXIST for a plain file, so the result is checked to be a folder.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SettingsKey::SettingsKey(std::string folder, bool writable)
    : folder_(std::move(folder)), writable_(writable) {}

std::optional<SettingsKey> SettingsKey::OpenForWrite(const std::string& folder, bool allowed) {
  // `allowed` is tested first, so a refused open creates no folders.
  if (!allowed || !MakeFolders(folder, 0755)) return std::nullopt;
  // Write access to the folder itself matters because the lock and temporary files are created in
  // it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return SettingsKey(folder, true);
}

std::optional<SettingsKey> SettingsKey::OpenForRead(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return std::nullopt;
  return SettingsKey(folder, false);
}

std::optional<SettingsValue> SettingsKey::Read(std::string_view name) const {
  SettingsDocument doc;
  if (!SettingsFile(folder_ + "/" + kSettingsFileName).Load(doc)) return std::nullopt;
  const SettingsValue* v = doc.Find(name);
  if (!v) return std::nullopt;
  // Returned as a copy, since `v` points into the local document.
  return *v;
}

std::optional<uint32_t> SettingsKey::ReadNumber(std::string_view name) const {
  auto v = Read(name);
  if (!v || v->type != SettingsValue::Type::kNumber) return std::nullopt;
  return v->number;
}

std::optional<std::string> SettingsKey::ReadString(std::string_view name, size_t capacity) const {
  auto v = Read(name);
  if (!v || v->type != SettingsValue::Type::kString) return std::nullopt;
  if (Utf8Length(v->text) > capacity) return std::nullopt;
  return std::move(v->text);
}

bool SettingsKey::Write(std::string_view name, const SettingsValue& value) const {
  if (!writable_) return false;
  return SettingsFile(folder_ + "/" + kSettingsFileName).Update([&](SettingsDocument& doc) {
    // When Set returns false, Update writes nothing and Write returns false.
    return doc.Set(name, value);
  });
}

}  // namespace cp
