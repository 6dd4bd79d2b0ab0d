// CConfigurationData: the one container of everything the server configures
// the panel with: the label catalogue and system list (bases), the selector
// volume gains (base), the client records and the connection state sets.
//
// The connection thread stores records; the user-interface thread reads them
// after a panel command and changes a few fields itself. Each record group
// has its own lock; getters return copies, so a reader never sees a record
// half-written and holds nothing that a later store could change under it.
//
// Every Store* function takes a payload straight from the network: a payload
// longer than its record, a count it cannot carry or a client number outside
// 0-1999 is logged and dropped, leaving the stored record as it was. A
// shorter payload overwrites only the bytes it carries.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <vector>

#include "config/audio_options.h"
#include "config/bit_set.h"
#include "config/client_credentials.h"
#include "config/client_options.h"
#include "config/label_catalogue.h"
#include "config/selector_configuration.h"
#include "config/selector_volume.h"
#include "config/server_addresses.h"
#include "config/shared_bit_set.h"
#include "config/system_list.h"
#include "config/user_interface_settings.h"

namespace cp {

class CConfigurationData : public CLabelList,
                           public CSystemList,
                           public CConfigurationDataSelectorVolume {
 public:
  static constexpr int kClientCount = 2000;
  static constexpr uint16_t kClientStateBits = 2000;
  static constexpr uint16_t kSystemStateBits = 96;

  CConfigurationData();

  // Selector configuration (both directions).
  bool StoreSelectorConfiguration(std::span<const uint8_t> payload);
  SelectorConfiguration GetSelectorConfigurationRecord() const;
  // Send-back form: 28 + 10 x count bytes.
  std::vector<uint8_t> GetSelectorConfiguration() const;
  int GetSelectorCount() const;
  int GetSplitPoint() const;
  int GetSelectorsPerRow() const;
  void SetSelectorsPerRow(int n);
  int GetSelectorLabel(int n) const;
  int GetSelectorMode(int n) const;
  SelectorEntry GetSelectorEntry(int n) const;
  int FindSelector(int label, int modeMask, int after = -1, int last = -1) const;
  void InsertSelector(int& position, int label, int mode);
  void RemoveSelector(int position);

  // Server addresses.
  bool StoreServerAddresses(std::span<const uint8_t> payload);
  ServerAddresses GetServerAddresses() const;

  // User-interface settings (defaults until the first store).
  bool StoreUserInterfaceSettings(std::span<const uint8_t> payload);
  UserInterfaceSettings GetUserInterfaceSettings() const;

  // Audio options of a client number (zeroed record when out of range).
  bool StoreAudioOptions(int client, std::span<const uint8_t> payload);
  AudioOptions GetAudioOptions(int client) const;

  // Client options of a client number (zeroed record when out of range).
  bool StoreClientOptions(int client, std::span<const uint8_t> payload);
  ClientOptions GetClientOptions(int client) const;
  // Send-back form: the first 250 bytes (empty when out of range).
  std::vector<uint8_t> GetClientOptionsRecord(int client) const;
  void SetHideDisabledSelectors(int client, bool on);
  void SetHideSelectorLegends(int client, bool on);
  bool GetFeaturePermission(int client, int bit, bool serverOlderThan4 = false) const;

  // Credentials: each message replaces the whole record; bytes beyond the
  // password field are not kept.
  bool StoreClientCredentials(std::span<const uint8_t> payload);
  ClientCredentials GetClientCredentials() const;

  // Connection state sets: a payload replaces the first bytes of the set
  // (at most 250 bytes for clients, 12 for systems).
  bool StoreClientConnectionState(std::span<const uint8_t> payload);
  bool StoreSystemConnectionState(std::span<const uint8_t> payload);
  BitSet GetClientConnectionState() const { return clientStates_.Snapshot(); }
  BitSet GetSystemConnectionState() const { return systemStates_.Snapshot(); }

 private:
  static bool IsClientInRange(int client) { return client >= 0 && client < kClientCount; }

  mutable std::shared_mutex selectorsMutex_;
  SelectorConfiguration selectors_;
  mutable std::shared_mutex addressesMutex_;
  ServerAddresses addresses_;
  mutable std::shared_mutex uiMutex_;
  UserInterfaceSettings ui_;
  mutable std::shared_mutex audioMutex_;
  std::vector<AudioOptions> audio_;
  mutable std::shared_mutex optionsMutex_;
  std::vector<ClientOptions> options_;
  mutable std::shared_mutex credentialsMutex_;
  ClientCredentials credentials_;
  CSharedBitSet clientStates_{kClientStateBits};
  CSharedBitSet systemStates_{kSystemStateBits};
};

}  // namespace cp
