// The line-based control interface: tests and trainers drive the simulated
// server with it (indications, call notifications, kicks, forced rejections).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "session/protocol/message_ids.h"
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
    "  ignore-path-tests <n>\n"
    "  stall-next-login\n"
    "  set-version <major.minor.build.revision>\n"
    "  set-update none|optional|mandatory\n"
    "  send-config <client>\n"
    "  impair <client> loss|reorder|duplicate <percent>\n"
    "  impair <client> delay <ms>\n"
    "  impair <client> skew <ppm>|<percent>%\n"
    "  impair <client> off\n"
    "  impair <client>\n"
    "  impair-seed <n>\n"
    "  voice-stats [client]\n"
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

// A decimal number within [min, max] scaled by `scale` and rounded.
bool ParseScaled(const std::string& text, double min, double max, double scale, int64_t& out) {
  if (text.empty() || text.size() > 32) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(v >= min && v <= max)) return false;
  out = std::llround(v * scale);
  return true;
}

std::string ImpairmentText(const ImpairmentSettings& s) {
  char text[160];
  std::snprintf(text, sizeof(text),
                "loss %.4f%% reorder %.4f%% duplicate %.4f%% delay %u ms skew %d ppm",
                s.lossPpm / 1e4, s.reorderPpm / 1e4, s.duplicatePpm / 1e4, s.delayMs, s.skewPpm);
  return text;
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

std::string SimCore::VoiceStatsLine(uint16_t client) const {
  const ImpairmentCounts n = voice_->Counts(client).value_or(ImpairmentCounts{});
  const Connection* c = FindClient(client);
  const uint32_t received = c && c->voice ? c->voice->PacketsReceived() : 0;
  const uint32_t lost = c && c->voice ? c->voice->PacketsLost() : 0;
  std::ostringstream out;
  out << "client=" << client << " sent_datagrams=" << n.datagramsSent
      << " sent_packets=" << n.packetsSent << " stop_messages=" << n.stopMessages
      << " dropped_datagrams=" << n.datagramsDropped << " dropped_packets=" << n.packetsDropped
      << " reordered_packets=" << n.packetsReordered
      << " duplicated_packets=" << n.packetsDuplicated << " received_packets=" << received
      << " received_lost=" << lost << "\n";
  return out.str();
}

std::string SimCore::ControlVoice(const std::vector<std::string>& w) {
  // A client number (logged in or not) or a logged-in login name.
  auto client = [&](const std::string& who, uint16_t& out) {
    int64_t number = 0;
    if (ParseInt(who, 0, kMaxClients - 1, number)) {
      out = static_cast<uint16_t>(number);
      return true;
    }
    for (const auto& [id, c] : connections_) {
      if (c->user != nullptr && c->user->login == who) {
        out = c->user->client;
        return true;
      }
    }
    return false;
  };
  uint16_t who = 0;
  if (w[0] == "voice-stats" && w.size() <= 2) {
    if (w.size() == 2) {
      if (!client(w[1], who)) return Error("no client '" + w[1] + "'");
      return VoiceStatsLine(who) + "OK\n";
    }
    std::string all;
    for (uint16_t online : router_.OnlineClients()) all += VoiceStatsLine(online);
    return all + "OK\n";
  }
  if (w[0] == "impair-seed" && w.size() == 2) {
    int64_t seed = 0;
    if (!ParseInt(w[1], 0, 0xFFFFFFFF, seed)) return Error("seed must be 0..4294967295");
    voice_->SetSeed(static_cast<uint32_t>(seed));
    return "OK seed " + w[1] + "\n";
  }
  if (w[0] == "impair" && (w.size() == 2 || w.size() == 3 || w.size() == 4)) {
    if (!client(w[1], who)) return Error("no client '" + w[1] + "'");
    ImpairmentSettings s = voice_->Impairment(who);
    if (w.size() == 3 && w[2] == "off") {
      s = ImpairmentSettings{};
    } else if (w.size() == 4) {
      const std::string& what = w[2];
      const std::string& value = w[3];
      int64_t v = 0;
      if (what == "loss" || what == "reorder" || what == "duplicate") {
        if (!ParseScaled(value, 0, 100, 1e4, v)) return Error("percent must be 0..100");
        (what == "loss"      ? s.lossPpm
         : what == "reorder" ? s.reorderPpm
                             : s.duplicatePpm) = static_cast<uint32_t>(v);
      } else if (what == "delay") {
        if (!ParseInt(value, 0, 5000, v)) return Error("delay must be 0..5000 ms");
        s.delayMs = static_cast<uint32_t>(v);
      } else if (what == "skew") {
        const bool percent = !value.empty() && value.back() == '%';
        const std::string number = percent ? value.substr(0, value.size() - 1) : value;
        if (!(percent ? ParseScaled(number, -10, 10, 1e4, v)
                      : ParseScaled(number, -100000, 100000, 1, v))) {
          return Error("skew must be -100000..100000 ppm or -10%..10%");
        }
        s.skewPpm = static_cast<int32_t>(v);
      } else {
        return Error("usage: impair <client> loss|reorder|duplicate|delay|skew <value> | off");
      }
    } else if (w.size() == 3) {
      return Error("usage: impair <client> loss|reorder|duplicate|delay|skew <value> | off");
    }
    voice_->SetImpairment(who, s);
    return "OK client " + std::to_string(who) + " " + ImpairmentText(s) + "\n";
  }
  return Error("wrong arguments: try 'help'");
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
  if (cmd == "impair" || cmd == "impair-seed" || cmd == "voice-stats") return ControlVoice(w);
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
  if (cmd == "ignore-path-tests" && w.size() == 2) {
    int64_t n = 0;
    if (!ParseInt(w[1], 0, 100, n)) return Error("count must be 0..100");
    ignorePathTests_ = static_cast<int>(n);
    return "OK the next " + std::to_string(n) + " voice path tests go unanswered\n";
  }
  if (cmd == "stall-next-login" && w.size() == 1) {
    stallNextLogin_ = true;
    return "OK the next login request gets no answer\n";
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
