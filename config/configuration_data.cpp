#include "config/configuration_data.h"

#include <mutex>
#include <string>

#include "runtime/log.h"

namespace cp {
namespace {

// Lays `payload` over `record` under `mutex`; logs and refuses a payload
// longer than the record.
template <class Record>
bool OverlayLocked(std::shared_mutex& mutex, Record& record, std::span<const uint8_t> payload,
                   const char* what) {
  if (payload.size() > Record::kSize) {
    LogMessage("***WARNING*** %s dropped: %zu bytes exceed %zu", what, payload.size(),
               Record::kSize);
    return false;
  }
  std::unique_lock lock(mutex);
  record.Overlay(payload);
  return true;
}

bool CheckClient(int client, const char* what) {
  if (client >= 0 && client < CConfigurationData::kClientCount) return true;
  LogMessage("***WARNING*** %s dropped: client number %d outside 0-%d", what, client,
             CConfigurationData::kClientCount - 1);
  return false;
}

}  // namespace

CConfigurationData::CConfigurationData() : audio_(kClientCount), options_(kClientCount) {}

// --- Selector configuration -------------------------------------------------

bool CConfigurationData::StoreSelectorConfiguration(std::span<const uint8_t> payload) {
  std::string why;
  if (!SelectorConfiguration::CheckPayload(payload, why)) {
    LogMessage("***WARNING*** Selector configuration dropped: %s", why.c_str());
    return false;
  }
  std::unique_lock lock(selectorsMutex_);
  selectors_.Overlay(payload);
  return true;
}

SelectorConfiguration CConfigurationData::GetSelectorConfigurationRecord() const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_;
}

std::vector<uint8_t> CConfigurationData::GetSelectorConfiguration() const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.SendBackBytes();
}

int CConfigurationData::GetSelectorCount() const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.GetSelectorCount();
}

int CConfigurationData::GetSplitPoint() const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.GetSplitPoint();
}

int CConfigurationData::GetSelectorsPerRow() const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.GetSelectorsPerRow();
}

void CConfigurationData::SetSelectorsPerRow(int n) {
  std::unique_lock lock(selectorsMutex_);
  selectors_.SetSelectorsPerRow(n);
}

int CConfigurationData::GetSelectorLabel(int n) const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.GetSelectorLabel(n);
}

int CConfigurationData::GetSelectorMode(int n) const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.GetSelectorMode(n);
}

SelectorEntry CConfigurationData::GetSelectorEntry(int n) const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.GetSelectorEntry(n);
}

int CConfigurationData::FindSelector(int label, int modeMask, int after, int last) const {
  std::shared_lock lock(selectorsMutex_);
  return selectors_.FindSelector(label, modeMask, after, last);
}

void CConfigurationData::InsertSelector(int& position, int label, int mode) {
  std::unique_lock lock(selectorsMutex_);
  selectors_.InsertSelector(position, label, mode);
}

void CConfigurationData::RemoveSelector(int position) {
  std::unique_lock lock(selectorsMutex_);
  selectors_.RemoveSelector(position);
}

// --- Server addresses, user interface ---------------------------------------

bool CConfigurationData::StoreServerAddresses(std::span<const uint8_t> payload) {
  return OverlayLocked(addressesMutex_, addresses_, payload, "Server addresses");
}

ServerAddresses CConfigurationData::GetServerAddresses() const {
  std::shared_lock lock(addressesMutex_);
  return addresses_;
}

bool CConfigurationData::StoreUserInterfaceSettings(std::span<const uint8_t> payload) {
  return OverlayLocked(uiMutex_, ui_, payload, "User-interface settings");
}

UserInterfaceSettings CConfigurationData::GetUserInterfaceSettings() const {
  std::shared_lock lock(uiMutex_);
  return ui_;
}

// --- Per-client records -----------------------------------------------------

bool CConfigurationData::StoreAudioOptions(int client, std::span<const uint8_t> payload) {
  if (!CheckClient(client, "Audio options")) return false;
  return OverlayLocked(audioMutex_, audio_[client], payload, "Audio options");
}

AudioOptions CConfigurationData::GetAudioOptions(int client) const {
  if (!IsClientInRange(client)) return {};
  std::shared_lock lock(audioMutex_);
  return audio_[client];
}

bool CConfigurationData::StoreClientOptions(int client, std::span<const uint8_t> payload) {
  if (!CheckClient(client, "Client options")) return false;
  return OverlayLocked(optionsMutex_, options_[client], payload, "Client options");
}

ClientOptions CConfigurationData::GetClientOptions(int client) const {
  if (!IsClientInRange(client)) return {};
  std::shared_lock lock(optionsMutex_);
  return options_[client];
}

std::vector<uint8_t> CConfigurationData::GetClientOptionsRecord(int client) const {
  if (!IsClientInRange(client)) return {};
  std::shared_lock lock(optionsMutex_);
  return options_[client].SendBackBytes();
}

void CConfigurationData::SetHideDisabledSelectors(int client, bool on) {
  if (!IsClientInRange(client)) return;
  std::unique_lock lock(optionsMutex_);
  options_[client].SetHideDisabledSelectors(on);
}

void CConfigurationData::SetHideSelectorLegends(int client, bool on) {
  if (!IsClientInRange(client)) return;
  std::unique_lock lock(optionsMutex_);
  options_[client].SetHideSelectorLegends(on);
}

bool CConfigurationData::GetFeaturePermission(int client, int bit, bool serverOlderThan4) const {
  if (!IsClientInRange(client)) return false;
  std::shared_lock lock(optionsMutex_);
  return options_[client].GetFeaturePermission(bit, serverOlderThan4);
}

// --- Credentials and connection states --------------------------------------

bool CConfigurationData::StoreClientCredentials(std::span<const uint8_t> payload) {
  ClientCredentials fresh;
  fresh.Overlay(payload.first(std::min(payload.size(), ClientCredentials::kSize)));
  std::unique_lock lock(credentialsMutex_);
  credentials_ = fresh;
  return true;
}

ClientCredentials CConfigurationData::GetClientCredentials() const {
  std::shared_lock lock(credentialsMutex_);
  return credentials_;
}

bool CConfigurationData::StoreClientConnectionState(std::span<const uint8_t> payload) {
  return clientStates_.StoreFromPayload(payload, "Client connection state");
}

bool CConfigurationData::StoreSystemConnectionState(std::span<const uint8_t> payload) {
  return systemStates_.StoreFromPayload(payload, "System connection state");
}

}  // namespace cp
