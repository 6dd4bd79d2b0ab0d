// One control connection of SimCore (private to the core's source files).
#pragma once

#include <memory>
#include <string>

#include "tools/stavrel-sim/panel_link.h"
#include "tools/stavrel-sim/panel_voice.h"
#include "tools/stavrel-sim/sim_core.h"

namespace cp::sim {

struct SimCore::Connection final : PanelLink::Listener {
  Connection(SimCore& owner, int connectionId, const Endpoint& peerEnd, const Endpoint& localEnd,
             const IClock& clock, uint16_t timeoutMs)
      : core(owner), id(connectionId), peer(peerEnd), local(localEnd), link(clock, timeoutMs) {}

  void OnFrame(uint16_t identifier, uint16_t parameter, std::span<const uint8_t> payload) override {
    core.OnFrame(*this, identifier, parameter, payload);
  }
  void OnKeepAlive(uint16_t parameter) override { core.OnKeepAlive(*this, parameter); }
  void OnFramingError(const std::string& description) override {
    core.OnFramingError(*this, description);
  }

  SimCore& core;
  int id;
  Endpoint peer;
  Endpoint local;
  PanelLink link;
  Compatibility compatibility = Compatibility::kUnknown;
  bool updateOffered = false;
  // Set once logged in; points into the configuration's users.
  UserConfig* user = nullptr;
  std::unique_ptr<PanelVoice> voice;
  bool voiceStreaming = false;
  int lastKeepAliveParameter = -1;
  bool closeWanted = false;
  uint32_t closeWantedAt = 0;
  std::string closeReason;
};

}  // namespace cp::sim
