#include "panel/headless/headless_output.h"

#include <nlohmann/json.hpp>

#include "session/dispatch/panel_commands.h"
#include "session/update/update_messages.h"

namespace cp {
namespace {

const char* RefreshText(uint32_t command) {
  switch (command) {
    case IDM_REBUILD_SELECTORS:
      return "rebuild selectors";
    case IDM_CONFIGURATION_CHANGED:
      return "configuration changed";
    case IDM_AUDIO_CHANGED:
      return "audio changed";
    case IDM_REFRESH_INDICATION_COLOURS:
      return "indication colours changed";
    case IDM_SHUTDOWN_REQUEST:
      return "shutdown requested";
    case IDM_PARTY_LINE_MEMBERS:
      return "party line members";
    case IDM_REFRESH_USER_INTERFACE_SETTINGS:
      return "user interface settings changed";
    default:
      return nullptr;
  }
}

std::string AudioLine(const ev::AudioResult& r) {
  switch (r.op) {
    case ev::AudioResult::kConnect:
      return "status " + r.text;
    case ev::AudioResult::kStart:
      if (!r.ok) return "audio failed to start";
      return r.running ? "audio started, output level " + std::to_string(r.outputLevel)
                       : "audio not started";
    case ev::AudioResult::kRestart:
      if (!r.ok) return "audio restart unavailable (no audio)";
      return std::string("audio restarted") + (r.running ? "" : ": not running");
    case ev::AudioResult::kCapture:
      if (!r.ok) return "capture unavailable (no audio)";
      return r.capture ? "capture on" : "capture off";
    case ev::AudioResult::kSpeaker:
      if (!r.ok) return "speaker unavailable";
      return r.speaker ? "speaker on" : "speaker off";
    case ev::AudioResult::kVolume:
      return "volume " + std::to_string(r.outputLevel);
  }
  return {};
}

struct LineOf {
  uint32_t command;
  std::string operator()(const ev::SessionState& e) const {
    return FormatSessionState(e.state, e.errorText);
  }
  std::string operator()(const ev::LoginStatus& e) const { return "status " + e.text; }
  std::string operator()(const ev::LoginDialogOpened&) const { return "login dialog"; }
  std::string operator()(const ev::PanelOpened& e) const {
    return "panel client " + std::to_string(e.clientNumber) + " '" + e.clientName + "', " +
           std::to_string(e.selectors) + " selectors, " + std::to_string(e.labels) +
           " labels, server " + e.serverVersion;
  }
  std::string operator()(const ev::PanelClosed& e) const {
    return e.connectionLost ? "status connection lost" : "panel closed";
  }
  std::string operator()(const ev::SelectorStatus& e) const {
    return "selector status label=" + std::to_string(e.labelId) +
           " status=" + std::to_string(e.status) + " state=" + std::to_string(e.state);
  }
  std::string operator()(const ev::LabelIndication& e) const {
    return "label indication label=" + std::to_string(e.labelId) +
           " flag=" + std::to_string(e.flag);
  }
  std::string operator()(const ev::CallNotification& e) const {
    return std::string("call notification ") + (e.on ? "on" : "off") +
           " client=" + std::to_string(e.client);
  }
  std::string operator()(const ev::RemoteRelease& e) const {
    return std::string("remote release ") + (e.talk ? "talk" : "listen") +
           " label=" + std::to_string(e.labelId);
  }
  std::string operator()(const ev::PanelRefresh&) const {
    const char* text = RefreshText(command);
    return text ? text : "panel command " + std::to_string(command);
  }
  std::string operator()(const ev::AssignmentListsChanged&) const {
    return "selector assignment lists changed";
  }
  std::string operator()(const ev::AudioResult& e) const { return AudioLine(e); }
  std::string operator()(const ev::UpdateQuestion& e) const {
    return "update " + VersionWordText(e.version) + " optional: download?";
  }
  std::string operator()(const ev::UpdateDownloadStarting& e) const {
    return "update " + VersionWordText(e.version) + (e.optional ? " optional" : " mandatory") +
           ": downloading";
  }
  std::string operator()(const ev::UpdateProgress& e) const {
    return "update progress " + std::to_string(e.blocksReceived) + "/" +
           std::to_string(e.totalBlocks) + " blocks " + e.component;
  }
  std::string operator()(const ev::UpdateInstallerLaunched&) const {
    return "update installer launched: ending";
  }
  std::string operator()(const ev::WindowRequest& e) const {
    std::string line = std::string(e.window == kSplitWindow ? "split-screen window " : "window ") +
                       e.what + " " + std::to_string(e.value);
    if (!e.text.empty()) line += " " + e.text;
    return line;
  }
  std::string operator()(const ev::KeysChanged& e) const {
    return "keys changed " + std::to_string(e.selectors.size());
  }
};

struct JsonOf {
  nlohmann::json& j;
  void operator()(const ev::SessionState& e) const {
    j["state"] = e.state;
    if (!e.errorText.empty()) j["error"] = e.errorText;
  }
  void operator()(const ev::LoginStatus& e) const { j["status"] = e.text; }
  void operator()(const ev::LoginDialogOpened&) const {}
  void operator()(const ev::PanelOpened& e) const {
    j["client"] = e.clientNumber;
    j["clientName"] = e.clientName;
    j["selectors"] = e.selectors;
    j["labels"] = e.labels;
    j["serverVersion"] = e.serverVersion;
  }
  void operator()(const ev::PanelClosed& e) const { j["connectionLost"] = e.connectionLost; }
  void operator()(const ev::SelectorStatus& e) const {
    j["label"] = e.labelId;
    j["status"] = e.status;
    j["on"] = e.state;
  }
  void operator()(const ev::LabelIndication& e) const {
    j["label"] = e.labelId;
    j["flag"] = e.flag;
  }
  void operator()(const ev::CallNotification& e) const {
    j["client"] = e.client;
    j["on"] = e.on;
  }
  void operator()(const ev::RemoteRelease& e) const {
    j["label"] = e.labelId;
    j["path"] = e.talk ? "talk" : "listen";
  }
  void operator()(const ev::PanelRefresh&) const {}
  void operator()(const ev::AssignmentListsChanged&) const {}
  void operator()(const ev::AudioResult& e) const {
    j["ok"] = e.ok;
    j["running"] = e.running;
    j["capture"] = e.capture;
    j["outputLevel"] = e.outputLevel;
  }
  void operator()(const ev::UpdateQuestion& e) const { j["version"] = VersionWordText(e.version); }
  void operator()(const ev::UpdateDownloadStarting& e) const {
    j["version"] = VersionWordText(e.version);
    j["optional"] = e.optional;
  }
  void operator()(const ev::UpdateProgress& e) const {
    j["blocksReceived"] = e.blocksReceived;
    j["totalBlocks"] = e.totalBlocks;
    j["component"] = e.component;
  }
  void operator()(const ev::UpdateInstallerLaunched&) const {}
  void operator()(const ev::WindowRequest& e) const {
    j["what"] = e.what;
    j["value"] = e.value;
    if (e.window != kMainWindow) j["window"] = e.window;
    if (!e.text.empty()) j["message"] = e.text;
  }
  void operator()(const ev::KeysChanged& e) const { j["selectors"] = e.selectors; }
};

}  // namespace

void CHeadlessOutput::Line(const std::string& line) {
  std::lock_guard<std::mutex> g(lock_);
  if (observer_) {
    observer_(line);
    return;
  }
  std::fputs(line.c_str(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

std::string FormatEventLine(const CoreEvent& event) {
  return std::visit(LineOf{event.command}, event.body);
}

std::string FormatEventJson(const CoreEvent& event) {
  nlohmann::json j;
  j["event"] = CoreEventName(event);
  if (event.command != 0) j["command"] = event.command;
  std::visit(JsonOf{j}, event.body);
  j["text"] = FormatEventLine(event);
  // Texts from the server are not trusted to be valid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string FormatSessionState(int32_t state, const std::string& errorText) {
  static const char* const kNames[] = {"initial",    "logged out", "login requested",
                                       "connecting", "logged in",  "failed"};
  const char* name = state >= 0 && state <= 5 ? kNames[state] : "unknown";
  std::string line = "state " + std::to_string(state) + " " + name;
  if (!errorText.empty()) line += ": " + errorText;
  return line;
}

}  // namespace cp
