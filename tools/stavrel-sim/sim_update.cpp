// The compatibility check and the update download, from the server's side.
#include <algorithm>
#include <cstdio>

#include "session/protocol/message_ids.h"
#include "tools/stavrel-sim/sim_connection.h"
#include "tools/stavrel-sim/sim_core.h"
#include "tools/stavrel-sim/update_messages.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim {
namespace {

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

const char* OfferText(UpdateOffer offer) {
  switch (offer) {
    case UpdateOffer::kOptional:
      return "optional";
    case UpdateOffer::kMandatory:
      return "mandatory";
    default:
      return "none";
  }
}

}  // namespace

void SimCore::HandleUpdateMessage(Connection& c, uint16_t identifier,
                                  std::span<const uint8_t> payload) {
  const UpdateConfig& update = config_.update;
  if (identifier != APPLICATION_COMPATIBILITY_REQUEST && identifier != APPLICATION_INFO_REQUEST &&
      identifier != APPLICATION_COMPONENT_INFO_REQUEST &&
      identifier != APPLICATION_COMPONENT_BLOCK_REQUEST) {
    Event(Who(c) + ": " + MessageName(identifier) + " is not a request, ignored (" +
          std::to_string(payload.size()) + " bytes)");
    return;
  }
  UpdateRequest r;
  std::string reason;
  if (!DecodeUpdateRequest(identifier, payload, r, reason)) {
    Event(Who(c) + ": malformed " + MessageName(identifier) + ": " + reason);
    return;
  }
  if (r.applicationId != kPanelApplicationId) {
    Event(Who(c) + ": " + MessageName(identifier) + " from unknown application " +
          Hex32(r.applicationId));
    if (identifier == APPLICATION_COMPATIBILITY_REQUEST) {
      c.compatibility = Compatibility::kIncompatible;
      Send(c, {APPLICATION_COMPATIBILITY_RESPONSE, 0, EncodeNotCompatible()});
    }
    return;
  }

  switch (identifier) {
    case APPLICATION_COMPATIBILITY_REQUEST: {
      const bool compatible = !VersionBelow(r.version, config_.server.minimumPanelVersion);
      const bool offer = update.offer != UpdateOffer::kNone && !update.components.empty() &&
                         VersionBelow(r.version, update.version);
      c.compatibility = compatible ? Compatibility::kCompatible : Compatibility::kIncompatible;
      c.updateOffered = offer;
      Send(c, {APPLICATION_COMPATIBILITY_RESPONSE, 0,
               EncodeCompatibilityResponse(config_.server.applicationId, config_.server.version,
                                           compatible, offer)});
      Event(Who(c) + ": APPLICATION_COMPATIBILITY_REQUEST panel version " + VersionText(r.version) +
            " -> compatible " + (compatible ? "1" : "0") + ", update available " +
            (offer ? "1" : "0") +
            (offer ? std::string(" (") + OfferText(update.offer) + " " +
                         VersionText(update.version) + ")"
                   : std::string()));
      return;
    }
    case APPLICATION_INFO_REQUEST: {
      if (!c.updateOffered) {
        Event(Who(c) + ": APPLICATION_INFO_REQUEST but no update was offered, ignored");
        return;
      }
      uint64_t total = 0;
      for (const auto& component : update.components) total += component.bytes.size();
      Send(c, {APPLICATION_INFO_RESPONSE, 0,
               EncodeUpdateInfo(update.version, static_cast<uint32_t>(total),
                                static_cast<uint16_t>(update.components.size()),
                                update.offer == UpdateOffer::kOptional)});
      Event(Who(c) + ": APPLICATION_INFO_REQUEST -> version " + VersionText(update.version) + ", " +
            std::to_string(update.components.size()) + " components, " + std::to_string(total) +
            " bytes, " + OfferText(update.offer));
      return;
    }
    case APPLICATION_COMPONENT_INFO_REQUEST:
    case APPLICATION_COMPONENT_BLOCK_REQUEST:
      break;
  }

  if (!c.updateOffered || r.component >= update.components.size()) {
    Event(Who(c) + ": " + MessageName(identifier) + " for component " +
          std::to_string(r.component) + ", which is not offered; ignored");
    return;
  }
  const UpdateComponentConfig& component = update.components[r.component];
  if (identifier == APPLICATION_COMPONENT_INFO_REQUEST) {
    Send(c, {APPLICATION_COMPONENT_INFO_RESPONSE, 0,
             EncodeComponentInfo(component.name, static_cast<uint32_t>(component.bytes.size()),
                                 component.installerKind)});
    Event(Who(c) + ": APPLICATION_COMPONENT_INFO_REQUEST component " + std::to_string(r.component) +
          " -> '" + component.name + "', " + std::to_string(component.bytes.size()) +
          " bytes, installer kind " + std::to_string(component.installerKind));
    return;
  }
  const size_t blocks = ComponentBlockCount(component.bytes.size());
  if (r.block >= blocks) {
    Event(Who(c) + ": APPLICATION_COMPONENT_BLOCK_REQUEST block " + std::to_string(r.block) +
          " of component " + std::to_string(r.component) + " beyond its " + std::to_string(blocks) +
          " blocks; ignored");
    return;
  }
  const size_t offset = static_cast<size_t>(r.block) * kUpdateBlockBytes;
  const size_t length = std::min(kUpdateBlockBytes, component.bytes.size() - offset);
  Send(c, {APPLICATION_COMPONENT_BLOCK, 0,
           EncodeComponentBlock(
               r.block, std::span<const uint8_t>(component.bytes).subspan(offset, length))});
  Event(Who(c) + ": APPLICATION_COMPONENT_BLOCK_REQUEST component " + std::to_string(r.component) +
        " block " + std::to_string(r.block + 1) + "/" + std::to_string(blocks) + " -> " +
        std::to_string(length) + " bytes");
}

}  // namespace cp::sim
