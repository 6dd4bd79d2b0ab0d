// The line-based control interface: tests and trainers drive the simulated
// server with it (indications, call notifications, kicks, forced rejections).
#include <charconv>
#include <sstream>

#include "session/message_ids.h"
#include "tools/stavrel-sim/message_encoders.h"
#include "tools/stavrel-sim/sim_connection.h"
#include "tools/stavrel-sim/sim_core.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim {
namespace {

constexpr const char* kHelp =
    "commands:\n"
    "  status\n"
    "  kick <client|login>\n"
    "  send-indication <label> <status> <state> [client]\n"
    "  label-indication <label> on|off [client]\n"
    "  call-notify <client> on|off [calling label or client]\n"
    "  release <client> <label> talk|listen\n"
    "  reject-next <code>\n"
    "  set-version <major.minor.build.revision>\n"
    "  set-update none|optional|mandatory\n"
    "  send-config <client>\n"
    "  quit\n";

std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseOnOff(const std::string& text, bool& on) {
  if (text == "on" || text == "1") {
    on = true;
    return true;
  }
  if (text == "off" || text == "0") {
    on = false;
    return true;
  }
  return false;
}

std::string Error(const std::string& text) {
  return "ERROR " + text + "\n";
}

}  // namespace

std::string SimCore::ControlStatus() const {
  std::ostringstream out;
  for (const auto& [id, c] : connections_) {
    out << "connection " << id << " " << c->peer.Text();
    if (c->user != nullptr) {
      out << " client " << c->user->client << " '" << c->user->login << "' talk [";
      std::string sep;
      for (uint16_t l : router_.Talks(c->user->client)) out << sep << l, sep = " ";
      out << "] listen [";
      sep.clear();
      for (uint16_t l : router_.Listens(c->user->client)) out << sep << l, sep = " ";
      out << "]";
      if (c->voice && c->voice->Source()) {
        out << " voice " << c->voice->Source()->Text() << " packets " << c->voice->PacketsReceived()
            << " lost " << c->voice->PacketsLost();
      }
    } else {
      out << " not logged in";
    }
    out << (c->closeWanted ? " closing" : "") << "\n";
  }
  out << "OK " << connections_.size() << " connections, server version "
      << VersionText(config_.server.version) << "\n";
  return out.str();
}

std::string SimCore::Control(std::string_view line) {
  const std::vector<std::string> w = Split(line);
  if (w.empty()) return Error("empty command");
  const std::string& cmd = w[0];
  Event("control: " + std::string(line));

  // A panel by client number or login name.
  auto panel = [&](const std::string& who) -> Connection* {
    int64_t client = 0;
    if (ParseInt(who, 0, kMaxClients - 1, client)) return FindClient(static_cast<uint16_t>(client));
    for (const auto& [id, c] : connections_) {
      if (c->user != nullptr && c->user->login == who) return c.get();
    }
    return nullptr;
  };
  auto label = [&](const std::string& text, int64_t& out) {
    return ParseInt(text, kFirstLabelId, kLastLabelId, out);
  };

  if (cmd == "help") return std::string(kHelp) + "OK\n";
  if (cmd == "status") return ControlStatus();
  if (cmd == "quit") {
    quit_ = true;
    return "OK quitting\n";
  }
  if (cmd == "kick" && w.size() == 2) {
    Connection* c = panel(w[1]);
    if (c == nullptr) return Error("no panel '" + w[1] + "' logged in");
    RequestClose(*c, "kicked on the control interface");
    return "OK kicked " + Who(*c) + "\n";
  }
  if (cmd == "send-indication" && (w.size() == 4 || w.size() == 5)) {
    int64_t l = 0, status = 0, state = 0;
    if (!label(w[1], l) || !ParseInt(w[2], 0, 0xFFFFFFFF, status) ||
        !ParseInt(w[3], 0, 255, state)) {
      return Error("usage: send-indication <label 10000..29999> <status> <state 0..255> [client]");
    }
    const OutMessage m{SELECTOR_STATUS_INDICATION, 0,
                       EncodeSelectorStatus(static_cast<uint16_t>(l), static_cast<uint32_t>(status),
                                            static_cast<uint8_t>(state))};
    int sent = 0;
    for (const auto& [id, c] : connections_) {
      if (c->user == nullptr || (w.size() == 5 && c.get() != panel(w[4]))) continue;
      Send(*c, m);
      ++sent;
    }
    return sent > 0 ? "OK sent to " + std::to_string(sent) + " panels\n"
                    : Error("no matching panel logged in");
  }
  if (cmd == "label-indication" && (w.size() == 3 || w.size() == 4)) {
    int64_t l = 0;
    bool on = false;
    if (!label(w[1], l) || !ParseOnOff(w[2], on)) {
      return Error("usage: label-indication <label> on|off [client]");
    }
    const OutMessage m{LABEL_INDICATION, 0,
                       EncodeLabelIndication(static_cast<uint16_t>(l), on ? 1 : 0)};
    int sent = 0;
    for (const auto& [id, c] : connections_) {
      if (c->user == nullptr || (w.size() == 4 && c.get() != panel(w[3]))) continue;
      Send(*c, m);
      ++sent;
    }
    return sent > 0 ? "OK sent to " + std::to_string(sent) + " panels\n"
                    : Error("no matching panel logged in");
  }
  if (cmd == "call-notify" && (w.size() == 3 || w.size() == 4)) {
    Connection* c = panel(w[1]);
    bool on = false;
    if (c == nullptr) return Error("no panel '" + w[1] + "' logged in");
    if (!ParseOnOff(w[2], on)) return Error("usage: call-notify <client> on|off [calling]");
    int64_t calling = 0;
    if (w.size() == 4) {
      if (!ParseInt(w[3], 0, 0xFFFF, calling)) return Error("calling value must be 0..65535");
    } else {
      // The first other user's client label stands for the caller.
      for (const UserConfig& u : config_.users) {
        const LabelConfig* own = config_.ClientLabel(u.client);
        if (u.client != c->user->client && own != nullptr) {
          calling = own->id;
          break;
        }
      }
    }
    Send(*c, {on ? CONTROL_PANEL_CALL_NOTIFICATION_ON : CONTROL_PANEL_CALL_NOTIFICATION_OFF, 0,
              EncodeCallNotification(static_cast<uint16_t>(calling))});
    return "OK call notification " + std::string(on ? "on" : "off") + " from " +
           std::to_string(calling) + " sent to " + Who(*c) + "\n";
  }
  if (cmd == "release" && w.size() == 4) {
    Connection* c = panel(w[1]);
    int64_t l = 0;
    if (c == nullptr) return Error("no panel '" + w[1] + "' logged in");
    if (!label(w[2], l) || (w[3] != "talk" && w[3] != "listen")) {
      return Error("usage: release <client> <label> talk|listen");
    }
    Deliver(router_.ForceRelease(c->user->client, static_cast<uint16_t>(l),
                                 w[3] == "talk" ? kReleaseTalk : kReleaseListen));
    return "OK released\n";
  }
  if (cmd == "reject-next" && w.size() == 2) {
    int64_t code = 0;
    if (!ParseInt(w[1], 0, 255, code)) return Error("code must be 0..255 (0: none)");
    rejectNext_ = static_cast<int>(code);
    return "OK the next login is rejected with code " + std::to_string(code) + "\n";
  }
  if (cmd == "set-version" && w.size() == 2) {
    uint32_t word = 0;
    if (!ParseVersionText(w[1], word)) return Error("expected major.minor.build.revision");
    config_.server.version = word;
    return "OK server version " + VersionText(word) + "\n";
  }
  if (cmd == "set-update" && w.size() == 2) {
    if (w[1] == "none") {
      config_.update.offer = UpdateOffer::kNone;
    } else if (config_.update.components.empty()) {
      return Error("the configuration has no update components");
    } else if (w[1] == "optional") {
      config_.update.offer = UpdateOffer::kOptional;
    } else if (w[1] == "mandatory") {
      config_.update.offer = UpdateOffer::kMandatory;
    } else {
      return Error("usage: set-update none|optional|mandatory");
    }
    return "OK update offer " + w[1] + "\n";
  }
  if (cmd == "send-config" && w.size() == 2) {
    Connection* c = panel(w[1]);
    if (c == nullptr) return Error("no panel '" + w[1] + "' logged in");
    SendConfiguration(*c);
    return "OK configuration sent to " + Who(*c) + "\n";
  }
  return Error("unknown command or wrong arguments: '" + std::string(line) + "' (try 'help')");
}

}  // namespace cp::sim
