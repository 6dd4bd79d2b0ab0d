// The session's settings and server records over the real settings store and
// configuration data.
//
// The store is used from the user-interface thread (login) and from the
// connection thread (credentials after login, the server-address update);
// its lazy opening and every value access are guarded by its own lock.
#pragma once

#include <string>

#include "session/dispatch/dispatch_context.h"
#include "session/login/login_cipher.h"
#include "session/session_settings.h"

namespace cp {

class CConfigurationData;
class CSettingsStore;

// Machine-wide setting holding the hex text of the 32-byte Ed25519 public
// key that update installers must be signed with.
inline constexpr const char* kUpdatePublicKeySetting = "UpdatePublicKey";

class CStoreSessionSettings final : public ISessionSettings, public IDispatchSettings {
 public:
  explicit CStoreSessionSettings(CSettingsStore& store) : store_(store) {}

  // ISessionSettings
  std::string ServerIpAddress() override;
  std::string ClientIpAddress() override;
  void SetClientIpAddress(const std::string& address) override;
  uint16_t DataIpPort() override;
  uint32_t GetSecondaryServerAddressIPv4() override;
  uint16_t SecondaryServerIpPort() override;
  bool UseDomainAuthentication() override;
  void StoreCredentials(const std::string& userName, const std::string& password) override;

  // IDispatchSettings
  uint32_t GetServerAddressIPv4() override;
  void SetServerAddressIPv4(uint32_t addressNetworkOrder) override;
  void SetDataIpPort(uint16_t port) override;
  void SetSecondaryServerAddressIPv4(uint32_t addressNetworkOrder) override;
  void SetSecondaryServerIpPort(uint16_t port) override;
  void StoreServerCredentials(const std::string& userName, const std::string& password) override;

 private:
  CSettingsStore& store_;
};

// UDP audio ports from the server-address record.
class CConfigurationServerRecords final : public IServerRecords {
 public:
  explicit CConfigurationServerRecords(const CConfigurationData& config) : config_(config) {}
  uint16_t ServerAudioPort(bool primary) override;

 private:
  const CConfigurationData& config_;
};

// "DomainPasswordKey" of the machine-wide settings (32 hex digits), or the
// built-in key when it is absent or not a key (logged).
DomainPasswordKey ReadDomainPasswordKey(const CSettingsStore& store);

// "UpdatePublicKey" of the machine-wide settings; empty when absent.
std::string ReadUpdatePublicKey(const CSettingsStore& store);

}  // namespace cp
