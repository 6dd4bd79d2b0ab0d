// Login: the decision, the configuration sent to an accepted panel, and
// what the other panels learn of it.
#include "session/protocol/message_ids.h"
#include "tools/stavrel-sim/configuration_messages.h"
#include "tools/stavrel-sim/login_decision.h"
#include "tools/stavrel-sim/message_encoders.h"
#include "tools/stavrel-sim/request_decoders.h"
#include "tools/stavrel-sim/sim_connection.h"
#include "tools/stavrel-sim/sim_core.h"

namespace cp::sim {

void SimCore::HandleLogin(Connection& c, std::span<const uint8_t> payload) {
  if (c.user != nullptr) {
    Event(Who(c) + ": LOGIN_REQUEST while logged in, ignored");
    return;
  }
  LoginRequest request;
  std::string reason;
  if (!DecodeLoginRequest(payload, request, reason)) {
    Event(Who(c) + ": malformed LOGIN_REQUEST (" + reason + "), dropped");
    return;
  }
  if (stallNextLogin_) {
    stallNextLogin_ = false;
    Event("login stalled: '" + request.login + "' from " + c.peer.Text() + " gets no answer");
    return;
  }
  LoginContext context;
  context.panelPort = c.peer.port;
  context.incompatible = c.compatibility == Compatibility::kIncompatible;
  context.forcedReject = rejectNext_;
  context.isLoggedOn = [this](const UserConfig& u) { return FindClient(u.client) != nullptr; };
  rejectNext_ = 0;
  const LoginDecision d = DecideLogin(request, config_, context);
  if (!d.accepted) {
    Send(c, {LOGIN_REJECTED, 0, EncodeLoginRejected(d.reason)});
    Event("login rejected: '" + request.login + "' from " + c.peer.Text() + ": code " +
          std::to_string(d.reason) + " (" + RejectReasonText(d.reason) + ": " + d.explanation +
          ")");
    RequestClose(c, "login rejected");
    return;
  }
  UserConfig& user = *d.user;
  c.user = &user;
  Event("login accepted: '" + user.login + "' as client " + std::to_string(user.client) + " '" +
        user.name + "' from " + c.peer.Text() + ", client type " +
        std::to_string(request.clientType) + ", " + d.explanation +
        (c.compatibility == Compatibility::kUnknown ? ", without compatibility check" : ""));
  Send(c, {LOGIN_RESPONSE, 0,
           EncodeLoginResponse(config_.server.version, user.client, user.name, user.secondText)});
  if (!config_.server.debugFilter.empty()) {
    Send(c, {CLIENT_DEBUG_FILTER, static_cast<uint16_t>(config_.server.debugFilter.size()),
             EncodeDebugFilter(config_.server.debugFilter)});
  }
  // The new panel counts as online in its own connection states.
  const std::vector<Delivery> arrivals = router_.ClientOnline(user.client);
  voice_->PanelOnline(user.client, Who(c));
  SendConfiguration(c);
  Send(c, {LOGIN_COMPLETE, 0, {}});
  Deliver(arrivals);
  const std::vector<uint16_t> online = router_.OnlineClients();
  const OutMessage states = ClientStateMessage(config_, online);
  for (const auto& [id, other] : connections_) {
    if (other.get() != &c && other->user != nullptr) Send(*other, states);
  }
  std::string list;
  for (uint16_t client : online) list += (list.empty() ? "" : " ") + std::to_string(client);
  Event("  -> other panels: CLIENT_CONNECTION_STATE_CHANGE online clients [" + list + "]");
}

void SimCore::SendConfiguration(Connection& c) {
  const std::vector<uint16_t> online = router_.OnlineClients();
  const ResolvedServerAddresses addresses =
      ResolveServerAddresses(config_.serverAddresses, c.local.address, tcpPort_, audioPort_);
  const std::vector<OutMessage> messages =
      BuildConfigurationMessages(config_, *c.user, addresses, online);
  for (const OutMessage& m : messages) Send(c, m);
  Event("  -> " + Who(c) + ": configuration (" + std::to_string(config_.labels.size()) +
        " labels, " + std::to_string(c.user->selectors.keys.size()) + " selectors, audio port " +
        std::to_string(addresses.primaryAudioPort) + ")");
}

}  // namespace cp::sim
