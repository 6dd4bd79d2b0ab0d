#include "tools/stavrel-sim/sim_core.h"

#include <algorithm>

#include "session/protocol/message_ids.h"
#include "tools/stavrel-sim/configuration_messages.h"
#include "tools/stavrel-sim/record_writer.h"
#include "tools/stavrel-sim/sim_connection.h"
#include "tools/stavrel-sim/update_messages.h"

namespace cp::sim {

SimCore::SimCore(SimConfig config, const IClock& clock, EventSink& events)
    : config_(std::move(config)),
      clock_(clock),
      events_(events),
      router_(config_),
      voice_(std::make_unique<VoiceMixer>(config_, router_, events_)) {}

SimCore::~SimCore() = default;

void SimCore::SetPorts(uint16_t tcpPort, uint16_t audioPort) {
  tcpPort_ = tcpPort;
  audioPort_ = audioPort;
}

SimCore::Connection* SimCore::Find(int id) const {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

SimCore::Connection* SimCore::FindClient(uint16_t client) const {
  for (const auto& [id, c] : connections_) {
    if (c->user != nullptr && c->user->client == client) return c.get();
  }
  return nullptr;
}

std::vector<int> SimCore::Connections() const {
  std::vector<int> ids;
  for (const auto& [id, c] : connections_) ids.push_back(id);
  return ids;
}

std::string SimCore::Who(const Connection& c) const {
  if (c.user == nullptr) return "[" + c.peer.Text() + "]";
  return "'" + c.user->login + "' (client " + std::to_string(c.user->client) + ")";
}

std::string SimCore::LabelText(int label) const {
  const LabelConfig* l = config_.FindLabel(label);
  return std::to_string(label) + (l != nullptr ? " '" + l->name + "'" : " (unknown)");
}

int SimCore::Open(const Endpoint& peer, const Endpoint& local) {
  if (connections_.size() >= kMaxConnections) {
    Event("refused connection from " + peer.Text() + ": " + std::to_string(kMaxConnections) +
          " connections already");
    return -1;
  }
  const int id = nextId_++;
  auto c = std::make_unique<Connection>(*this, id, peer, local, clock_, config_.server.timeoutMs);
  Connection& ref = *c;
  connections_[id] = std::move(c);
  Event("connect " + peer.Text() + " (connection " + std::to_string(id) + ")");
  // The server announces itself before the panel asks.
  Send(ref, {APPLICATION_ID, 0,
             EncodeApplicationId(config_.server.applicationId, config_.server.version)});
  return id;
}

void SimCore::Receive(int id, std::span<const uint8_t> bytes) {
  Connection* c = Find(id);
  if (c != nullptr) c->link.Receive(bytes, *c);
}

void SimCore::Poll() {
  voice_->Tick(clock_.NowMs());
  for (const auto& [id, c] : connections_) {
    if (!c->link.Poll() && !c->closeWanted) {
      Event("closing " + Who(*c) + ": communication time-out (" +
            std::to_string(c->link.TimeoutMs()) + " ms without a frame)");
      RequestClose(*c, "communication time-out", false);
    }
  }
}

const std::vector<uint8_t>* SimCore::Outbound(int id) const {
  const Connection* c = Find(id);
  return c != nullptr ? &c->link.Outbound() : nullptr;
}

void SimCore::Written(int id, size_t count) {
  Connection* c = Find(id);
  if (c != nullptr) c->link.Written(count);
}

bool SimCore::WantsClose(int id) const {
  const Connection* c = Find(id);
  if (c == nullptr || !c->closeWanted) return false;
  return c->link.Outbound().empty() || clock_.NowMs() - c->closeWantedAt >= kCloseFlushMs;
}

void SimCore::RequestClose(Connection& c, const std::string& reason, bool flush) {
  if (c.closeWanted) return;
  c.closeWanted = true;
  c.closeWantedAt = clock_.NowMs() - (flush ? 0 : kCloseFlushMs);
  c.closeReason = reason;
}

void SimCore::Close(int id, const std::string& reason) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> c = std::move(it->second);
  connections_.erase(it);
  const std::string why = c->closeWanted ? c->closeReason : reason;
  Event("disconnect " + c->peer.Text() + " " + Who(*c) + ": " + why);
  if (c->user != nullptr) {
    voice_->PanelOffline(c->user->client);
    Deliver(router_.ClientOffline(c->user->client));
    BroadcastClientStates();
  }
}

void SimCore::Send(Connection& c, const OutMessage& m) {
  if (c.closeWanted && m.identifier != LOGIN_REJECTED) return;
  if (!c.link.Send(m.identifier, m.parameter, m.payload)) {
    Event("closing " + Who(c) + ": cannot queue " + MessageName(m.identifier) + " (" +
          std::to_string(m.payload.size()) + " bytes; outbound full or frame too large)");
    RequestClose(c, "outbound overflow", false);
  }
}

void SimCore::Deliver(const std::vector<Delivery>& deliveries) {
  for (const Delivery& d : deliveries) {
    Connection* to = FindClient(d.client);
    if (to == nullptr) continue;
    Send(*to, d.message);
    const std::vector<uint8_t>& p = d.message.payload;
    if (d.message.identifier == SELECTOR_STATUS_INDICATION) {
      Event("  -> " + Who(*to) + ": SELECTOR_STATUS_INDICATION label " +
            LabelText(PayloadU16(p, 0)) + " status " + std::to_string(PayloadU32(p, 4)) +
            " state " + std::to_string(p[8]));
    } else if (d.message.identifier == LABEL_INDICATION) {
      Event("  -> " + Who(*to) + ": LABEL_INDICATION label " + LabelText(PayloadU16(p, 0)) +
            " flag " + std::to_string(p[2]));
    } else {
      Event("  -> " + Who(*to) + ": " + MessageName(d.message.identifier));
    }
  }
}

void SimCore::BroadcastClientStates() {
  const std::vector<uint16_t> online = router_.OnlineClients();
  const OutMessage states = ClientStateMessage(config_, online);
  for (const auto& [id, c] : connections_) {
    if (c->user != nullptr) Send(*c, states);
  }
  std::string list;
  for (uint16_t client : online) list += (list.empty() ? "" : " ") + std::to_string(client);
  Event("  -> all panels: CLIENT_CONNECTION_STATE_CHANGE online clients [" + list + "]");
}

void SimCore::OnFrame(Connection& c, uint16_t identifier, uint16_t parameter,
                      std::span<const uint8_t> payload) {
  if (c.closeWanted) return;
  if (identifier <= kLastUpdateMessageId) {
    HandleUpdateMessage(c, identifier, payload);
  } else if (identifier == LOGIN_REQUEST) {
    HandleLogin(c, payload);
  } else if (c.user == nullptr) {
    Event(Who(c) + ": " + MessageName(identifier) + " (" + std::to_string(payload.size()) +
          " bytes) before login, dropped");
  } else {
    HandleRequest(c, identifier, parameter, payload);
  }
}

void SimCore::OnKeepAlive(Connection& c, uint16_t parameter) {
  if (c.lastKeepAliveParameter == parameter) return;
  c.lastKeepAliveParameter = parameter;
  Event(Who(c) + ": keep-alive, peer time-out " + std::to_string(parameter) + " ms");
}

void SimCore::OnFramingError(Connection& c, const std::string& description) {
  Event(Who(c) + ": framing error: " + description);
}

std::optional<std::vector<uint8_t>> SimCore::Datagram(const Endpoint& from,
                                                      std::span<const uint8_t> bytes) {
  auto reportOnce = [&](const std::string& text) {
    const std::string key = from.Text() + " " + text;
    if (std::find(reportedVoiceSources_.begin(), reportedVoiceSources_.end(), key) !=
        reportedVoiceSources_.end()) {
      return;
    }
    if (reportedVoiceSources_.size() < 1000) reportedVoiceSources_.push_back(key);
    Event("voice datagram from " + from.Text() + " dropped: " + text);
  };
  if (bytes.empty() || bytes.size() > kMaxVoiceDatagramBytes) {
    reportOnce("length " + std::to_string(bytes.size()));
    return std::nullopt;
  }
  Connection* c = nullptr;
  if (bytes.size() == 1) {
    for (const auto& [id, conn] : connections_) {
      if (conn->voice && conn->voice->Source() == from) c = conn.get();
    }
    if (c == nullptr) {
      reportOnce("keep-alive from an unknown endpoint");
      return std::nullopt;
    }
  } else {
    const uint16_t client = PayloadU16(bytes, 0);
    c = FindClient(client);
    if (c == nullptr) {
      reportOnce("no panel logged in as client " + std::to_string(client));
      return std::nullopt;
    }
  }
  if (from.address != c->peer.address) {
    reportOnce("not the address of " + Who(*c) + "'s control connection");
    return std::nullopt;
  }
  if (!c->voice) c->voice = std::make_unique<PanelVoice>(c->user->client);
  // Once the panel's voice endpoint is known, only its path test (a panel
  // that restarted its audio) may come from elsewhere.
  const std::optional<Endpoint>& known = c->voice->Source();
  if (known && *known != from && !(bytes.size() == 2 && !c->voice->Streaming())) {
    reportOnce("not the voice endpoint " + known->Text() + " of " + Who(*c));
    return std::nullopt;
  }
  std::string reason;
  const VoiceDatagramKind kind = c->voice->Receive(from, bytes, reason);
  voice_->SetEndpoint(c->user->client, from);
  switch (kind) {
    case VoiceDatagramKind::kPathTest:
      if (ignorePathTests_ > 0) {
        --ignorePathTests_;
        Event("voice path test from " + from.Text() + " " + Who(*c) + ": ignored");
        return std::nullopt;
      }
      Event("voice path test from " + from.Text() + " " + Who(*c) + ": answered");
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    case VoiceDatagramKind::kStop:
      c->voiceStreaming = false;
      voice_->Stop(c->user->client, clock_.NowMs());
      break;
    case VoiceDatagramKind::kAudio:
      c->voiceStreaming = true;
      voice_->Audio(c->user->client, bytes, clock_.NowMs());
      break;
    case VoiceDatagramKind::kMalformed:
      Event("voice datagram from " + Who(*c) + " dropped: " + reason);
      break;
    case VoiceDatagramKind::kKeepAlive:
      break;
  }
  return std::nullopt;
}

}  // namespace cp::sim
