// The desktop's secret service (through libsecret). Every call is bounded:
// a service that does not answer within the time-out counts as unavailable.
#pragma once

#include <chrono>

#include "config/secret_store.h"

namespace cp {

class CDesktopSecretStore : public ISecretStore {
 public:
  explicit CDesktopSecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  SecretLookup Lookup(const std::string& profile) override;
  bool Store(const std::string& profile, std::string_view secret) override;
  bool Remove(const std::string& profile) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace cp
