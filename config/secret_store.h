// Keeping of secrets (the login password) away from the readable settings.
//
// The desktop's secret service is used when one answers; otherwise a secret
// lives in the per-user settings location, in a file readable by its owner
// alone. Secrets are never written to the machine-wide location and never
// appear in a log line.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace cp {

enum class SecretStatus {
  kFound,
  kNotFound,
  kUnavailable,  // the store could not be asked
};

struct SecretLookup {
  SecretStatus status = SecretStatus::kNotFound;
  std::string value;
};

// Secrets are filed by settings profile ("Default" for the default profile).
class ISecretStore {
 public:
  virtual ~ISecretStore() = default;
  virtual SecretLookup Lookup(const std::string& profile) = 0;
  virtual bool Store(const std::string& profile, std::string_view secret) = 0;
  // True when no secret of that profile remains.
  virtual bool Remove(const std::string& profile) = 0;
};

// "<userRoot>/<profile>/secrets.conf", mode 0600, replaced atomically.
class COwnerOnlySecretFile : public ISecretStore {
 public:
  explicit COwnerOnlySecretFile(std::string userRoot);
  SecretLookup Lookup(const std::string& profile) override;
  bool Store(const std::string& profile, std::string_view secret) override;
  bool Remove(const std::string& profile) override;
  std::string PathFor(const std::string& profile) const;

 private:
  std::string userRoot_;
};

// Asks `desktop` first; once it has proved unavailable, it is not asked again
// by this instance and `file` serves alone. A secret stored in the desktop's
// store is removed from `file`.
class CLayeredSecretStore : public ISecretStore {
 public:
  CLayeredSecretStore(std::unique_ptr<ISecretStore> desktop, std::unique_ptr<ISecretStore> file);
  SecretLookup Lookup(const std::string& profile) override;
  bool Store(const std::string& profile, std::string_view secret) override;
  bool Remove(const std::string& profile) override;

 private:
  bool DesktopUsable() const;
  void MarkDesktopUnavailable();
  std::unique_ptr<ISecretStore> desktop_;
  std::unique_ptr<ISecretStore> file_;
  std::atomic<bool> desktopUnavailable_{false};
};

// The store for a process: the desktop secret service when a session bus is
// named in the environment, backed by the owner-only file below `userRoot`.
std::shared_ptr<ISecretStore> MakeDefaultSecretStore(const std::string& userRoot);

}  // namespace cp
