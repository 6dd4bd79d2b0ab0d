#include "session/settings_adapter.h"

#include <memory>

#include "config/configuration_data.h"
#include "config/settings_store.h"
#include "runtime/log.h"

namespace cp {
namespace {

constexpr size_t kKeyTextCapacity = 200;

}  // namespace

std::string CStoreSessionSettings::ServerIpAddress() {
  return store_.GetServerIPAddress();
}

std::string CStoreSessionSettings::ClientIpAddress() {
  return store_.GetClientIPAddress();
}

void CStoreSessionSettings::SetClientIpAddress(const std::string& address) {
  store_.SetClientIPAddress(address);
}

uint16_t CStoreSessionSettings::DataIpPort() {
  return store_.GetDataIpPort();
}

uint32_t CStoreSessionSettings::GetSecondaryServerAddressIPv4() {
  return store_.GetSecondaryServerAddressIPv4();
}

uint16_t CStoreSessionSettings::SecondaryServerIpPort() {
  return store_.GetSecondaryServerIpPort();
}

bool CStoreSessionSettings::UseDomainAuthentication() {
  return store_.GetUseDomainAuthentication();
}

void CStoreSessionSettings::StoreCredentials(const std::string& userName,
                                             const std::string& password) {
  store_.SetUserName(userName);
  store_.SetPassword(password);
}

uint32_t CStoreSessionSettings::GetServerAddressIPv4() {
  return store_.GetServerAddressIPv4();
}

void CStoreSessionSettings::SetServerAddressIPv4(uint32_t addressNetworkOrder) {
  store_.SetServerAddressIPv4(addressNetworkOrder);
}

void CStoreSessionSettings::SetDataIpPort(uint16_t port) {
  store_.SetDataIpPort(port);
}

void CStoreSessionSettings::SetSecondaryServerAddressIPv4(uint32_t addressNetworkOrder) {
  store_.SetSecondaryServerAddressIPv4(addressNetworkOrder);
}

void CStoreSessionSettings::SetSecondaryServerIpPort(uint16_t port) {
  store_.SetSecondaryServerIpPort(port);
}

void CStoreSessionSettings::StoreServerCredentials(const std::string& userName,
                                                   const std::string& password) {
  // A store of its own, closed again when done.
  const std::unique_ptr<CSettingsStore> store = store_.MakeShortLived();
  store->SetUserName(userName);
  store->SetPassword(password);
}

uint16_t CConfigurationServerRecords::ServerAudioPort(bool primary) {
  return config_.GetServerAddresses().GetAudioPort(primary ? 1 : 2);
}

DomainPasswordKey ReadDomainPasswordKey(const CSettingsStore& store) {
  const std::string text =
      store.GetMachineWideString(kDomainPasswordKeySetting, "", kKeyTextCapacity);
  DomainPasswordKey key = kDefaultDomainPasswordKey;
  if (!text.empty() && !ParseDomainPasswordKey(text.c_str(), key)) {
    LogMessage("WARNING: %s is not 32 hex digits; the built-in key is used",
               kDomainPasswordKeySetting);
    key = kDefaultDomainPasswordKey;
  }
  return key;
}

std::string ReadUpdatePublicKey(const CSettingsStore& store) {
  return store.GetMachineWideString(kUpdatePublicKeySetting, "", kKeyTextCapacity);
}

}  // namespace cp
