// The server-address record (message 2005) keeps the stored server and
// secondary server addresses and ports up to date.
//
// Established session (voice path up): when the primary address, the
// alternate primary address, the TCP port or the primary audio port changed,
// the new primary address (or the new alternate one, when the stored server
// address is the old alternate primary address and a new one is given)
// becomes "ServerIPAddress", the new TCP port "DataIpPort", and the session
// must re-connect. During login only the secondary values are stored; the
// panel is already connected to its primary server.
//
// Secondary server: the alternate secondary address when the alternate
// addresses are in use and one is given, else the secondary address, is
// stored when it differs from the old one (always during login); its TCP
// port is stored as "SecondaryServerIpPort".
//
// A zero primary address or TCP port in the record never replaces the
// stored value: a panel left without a server could not log in again.
#pragma once

#include <cstdint>
#include <span>

namespace cp {

class CConfigurationData;
class IDispatchSettings;

struct ServerAddressUpdate {
  bool stored = false;     // the record was stored (not longer than 400 bytes)
  bool reconnect = false;  // the primary values changed in an established session
};

ServerAddressUpdate ApplyServerAddressUpdate(CConfigurationData& config,
                                             IDispatchSettings& settings, bool established,
                                             std::span<const uint8_t> payload);

}  // namespace cp
