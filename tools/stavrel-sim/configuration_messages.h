// The messages a panel receives after an accepted login: the label
// catalogue (cleared first), system list, its selector layout, client and
// audio options, server addresses, user-interface settings, selector volume
// gains, connection states and restore sets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/stavrel-sim/out_message.h"
#include "tools/stavrel-sim/record_encoders.h"
#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

// Fills every "own address" and "own port" of the configured server
// addresses with the address the panel reached and the listening ports.
ResolvedServerAddresses ResolveServerAddresses(const ServerAddressesConfig& config,
                                               const Ipv4Bytes& ownAddress, uint16_t tcpPort,
                                               uint16_t audioPort);

// In sending order, without the login response and the login complete.
std::vector<OutMessage> BuildConfigurationMessages(const SimConfig& config, const UserConfig& user,
                                                   const ResolvedServerAddresses& addresses,
                                                   std::span<const uint16_t> onlineClients);

// The label catalogue message of one label.
OutMessage LabelMessage(const SimConfig& config, const LabelConfig& label);

// The client connection state set: bit n for each client number online.
// The online panels, and the cameras of the video gateway (video-source
// client labels), which are always online.
OutMessage ClientStateMessage(const SimConfig& config, std::span<const uint16_t> onlineClients);

// A restore set: the label set (bit = label - 10000) for servers from 4.0 on;
// before that the 300-bit set by restore index (client n, party line 200 + n,
// fixed group 250 + n of the local system).
std::vector<uint8_t> EncodeRestoreSet(const SimConfig& config, std::span<const uint16_t> labels);

}  // namespace cp::sim
