#include "session/dispatch/server_address_update.h"

#include <arpa/inet.h>

#include "config/configuration_data.h"
#include "runtime/ip_socket.h"
#include "runtime/log.h"
#include "session/dispatch/dispatch_context.h"

namespace cp {
namespace {

// `address` in host byte order.
void StoreSecondaryAddress(IDispatchSettings& settings, uint32_t address, uint16_t port) {
  settings.SetSecondaryServerAddressIPv4(htonl(address));
  LogMessage("***NOTICE*** Secondary server address set by the server: %s (port %d)",
             address != 0 ? Ipv4ToText(htonl(address)).c_str() : "none", port);
}

void StoreSecondary(IDispatchSettings& settings, const ServerAddresses& next, bool usingAlternate,
                    const ServerAddresses* old) {
  const uint32_t alternate = next.GetAlternateSecondaryAddress();
  if (usingAlternate && alternate != 0) {
    if (!old || old->GetAlternateSecondaryAddress() != alternate) {
      StoreSecondaryAddress(settings, alternate, next.GetSecondaryPort());
    }
  } else if (!old || old->GetSecondaryAddress() != next.GetSecondaryAddress()) {
    StoreSecondaryAddress(settings, next.GetSecondaryAddress(), next.GetSecondaryPort());
  }
  settings.SetSecondaryServerIpPort(next.GetSecondaryPort());
}

}  // namespace

ServerAddressUpdate ApplyServerAddressUpdate(CConfigurationData& config,
                                             IDispatchSettings& settings, bool established,
                                             std::span<const uint8_t> payload) {
  ServerAddressUpdate result;
  const uint32_t stored = ntohl(settings.GetServerAddressIPv4());

  if (!established) {
    if (!config.StoreServerAddresses(payload)) return result;
    result.stored = true;
    const ServerAddresses next = config.GetServerAddresses();
    const bool usingAlternate = stored == next.GetAlternatePrimaryAddress();
    StoreSecondary(settings, next, usingAlternate, nullptr);
    return result;
  }

  const ServerAddresses old = config.GetServerAddresses();
  const bool usingAlternate = stored == old.GetAlternatePrimaryAddress();
  if (!config.StoreServerAddresses(payload)) return result;
  result.stored = true;
  const ServerAddresses next = config.GetServerAddresses();

  const bool changed = next.GetPrimaryAddress() != old.GetPrimaryAddress() ||
                       next.GetAlternatePrimaryAddress() != old.GetAlternatePrimaryAddress() ||
                       next.GetPrimaryPort() != old.GetPrimaryPort() ||
                       next.GetAudioPort(1) != old.GetAudioPort(1);
  if (changed) {
    const uint32_t alternate = next.GetAlternatePrimaryAddress();
    const uint32_t server = usingAlternate && alternate != 0 ? alternate : next.GetPrimaryAddress();
    if (server != 0 && server != stored) {
      settings.SetServerAddressIPv4(htonl(server));
      LogMessage("***NOTICE*** Server address changed by the server from %s to %s",
                 stored != 0 ? Ipv4ToText(htonl(stored)).c_str() : "none",
                 Ipv4ToText(htonl(server)).c_str());
    }
    if (next.GetPrimaryPort() != 0 && next.GetPrimaryPort() != old.GetPrimaryPort()) {
      settings.SetDataIpPort(next.GetPrimaryPort());
      LogMessage("***NOTICE*** Server port changed by the server from %d to %d",
                 old.GetPrimaryPort(), next.GetPrimaryPort());
    }
    LogMessage("[Failover]: Primary server is now %s (port %d, audio port %d) ... re-connecting",
               Ipv4ToText(htonl(server)).c_str(), next.GetPrimaryPort(), next.GetAudioPort(1));
    result.reconnect = true;
  }
  StoreSecondary(settings, next, usingAlternate, &old);
  return result;
}

}  // namespace cp
