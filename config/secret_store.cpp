/*
 * Stores a profile's password in the desktop secret service where that works and otherwise in a
 * settings file under the user's folder. CLayeredSecretStore tries the desktop first and, after
 * one failure, uses only the file, so that later calls do not wait for the time-out again.
 * MakeDefaultSecretStore puts the two together.
 */
#include "config/secret_store.h"

#include <cstdlib>

#include "config/desktop_secret_store.h"
#include "config/settings_file.h"
#include "config/settings_key.h"
#include "runtime/log.h"

namespace cp {
namespace {

constexpr const char kSecretsFileName[] = "secrets.conf";
constexpr const char kPasswordValueName[] = "Password";

}  // namespace

COwnerOnlySecretFile::COwnerOnlySecretFile(std::string userRoot) : userRoot_(std::move(userRoot)) {}

std::string COwnerOnlySecretFile::PathFor(const std::string& profile) const {
  return userRoot_ + "/" + profile + "/" + kSecretsFileName;
}

SecretLookup COwnerOnlySecretFile::Lookup(const std::string& profile) {
  if (userRoot_.empty()) return {SecretStatus::kUnavailable, {}};
  SettingsDocument doc;
  if (!SettingsFile(PathFor(profile), SettingsFile::Access::kOwnerOnly).Load(doc)) {
    return {SecretStatus::kUnavailable, {}};
  }
  const SettingsValue* v = doc.Find(kPasswordValueName);
  // A Password value of another type counts as no password.
  if (!v || v->type != SettingsValue::Type::kString) return {SecretStatus::kNotFound, {}};
  return {SecretStatus::kFound, v->text};
}

bool COwnerOnlySecretFile::Store(const std::string& profile, std::string_view secret) {
  if (userRoot_.empty()) return false;
  // The folder has to exist before the file is written; mode 0700 limits it to the owner.
  if (!MakeFolders(userRoot_ + "/" + profile, 0700)) {
    LogMessage("ERROR: Cannot create the folder of %s", PathFor(profile).c_str());
    return false;
  }
  return SettingsFile(PathFor(profile), SettingsFile::Access::kOwnerOnly)
      .Update([&](SettingsDocument& doc) {
        return doc.Set(kPasswordValueName, SettingsValue::String(secret));
      });
}

bool COwnerOnlySecretFile::Remove(const std::string& profile) {
  // Without a user root Store refuses to write, so there is nothing to remove.
  if (userRoot_.empty()) return true;
  return SettingsFile(PathFor(profile), SettingsFile::Access::kOwnerOnly).Delete();
}

CLayeredSecretStore::CLayeredSecretStore(std::unique_ptr<ISecretStore> desktop,
                                         std::unique_ptr<ISecretStore> file)
    : desktop_(std::move(desktop)), file_(std::move(file)) {}

bool CLayeredSecretStore::DesktopUsable() const {
  return desktop_ && !desktopUnavailable_.load(std::memory_order_acquire);
}

void CLayeredSecretStore::MarkDesktopUnavailable() {
  // exchange returns the previous value, so the warning is logged once even if several threads
  // fail together.
  if (!desktopUnavailable_.exchange(true)) {
    LogMessage(
        "WARNING: The desktop secret service is not available; "
        "the password is kept in a file readable by this account only");
  }
}

SecretLookup CLayeredSecretStore::Lookup(const std::string& profile) {
  if (DesktopUsable()) {
    SecretLookup r = desktop_->Lookup(profile);
    if (r.status == SecretStatus::kFound) return r;
    if (r.status == SecretStatus::kUnavailable) MarkDesktopUnavailable();
  }
  // Also reached when the desktop answers but has no entry: the password may have gone to the file
  // while the service was unavailable.
  return file_->Lookup(profile);
}

bool CLayeredSecretStore::Store(const std::string& profile, std::string_view secret) {
  if (DesktopUsable()) {
    if (desktop_->Store(profile, secret)) {
      // Done only after the desktop has accepted the secret. An old copy left in the file could be
      // returned by a later fallback.
      file_->Remove(profile);
      return true;
    }
    MarkDesktopUnavailable();
  }
  return file_->Store(profile, secret);
}

bool CLayeredSecretStore::Remove(const std::string& profile) {
  bool gone = file_->Remove(profile);
  // The desktop call stands left of &&, so it runs even if removing the file failed.
  if (DesktopUsable()) gone = desktop_->Remove(profile) && gone;
  return gone;
}

std::shared_ptr<ISecretStore> MakeDefaultSecretStore(const std::string& userRoot) {
  std::unique_ptr<ISecretStore> desktop;
  // With no session bus address desktop stays null, and the file is used from the start without a
  // warning.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && bus[0]) {
    desktop = std::make_unique<CDesktopSecretStore>();
  }
  return std::make_shared<CLayeredSecretStore>(std::move(desktop),
                                               std::make_unique<COwnerOnlySecretFile>(userRoot));
}

}  // namespace cp
