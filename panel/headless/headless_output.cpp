#include "panel/headless/headless_output.h"

#include <nlohmann/json.hpp>

#include "session/dispatch/panel_commands.h"
#include "session/update/update_messages.h"

namespace cp {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when its first
// byte does not begin one (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF or a cut-off sequence).
size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return length;
}

void AppendHexByte(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// EscapeText; with `escapeBackslash` false a backslash is kept as it is (for
// whole lines, whose server texts were escaped already).
std::string Escape(std::string_view text, char quote, bool escapeBackslash) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      AppendHexByte(out, c);
      ++i;
      continue;
    }
    if (length > 1) {
      // U+0080-U+009F (C2 80 - C2 9F) are control characters as well.
      const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      if (c1) {
        AppendHexByte(out, c);
        AppendHexByte(out, static_cast<unsigned char>(text[i + 1]));
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    ++i;
    if (c == '\\' && escapeBackslash) {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (quote != '\0' && c == static_cast<unsigned char>(quote))) {
      AppendHexByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool NeedsEscape(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const size_t length = Utf8SequenceLength(line.substr(i));
    if (length == 0 || c < 0x20 || c == 0x7F ||
        (c == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F)) {
      return true;
    }
    i += length;
  }
  return false;
}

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
      return "status " + EscapeText(r.text);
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

// "window topmost 1", "split-screen window lay-out-keys 4", "window
// message 0 <text>": a window request or a dialog of `window`.
std::string RequestLine(const WindowRequestText& t, int window) {
  std::string line = std::string(window == kSplitWindow ? "split-screen window " : "window ") +
                     t.what + " " + std::to_string(t.value);
  if (!t.text.empty()) line += " " + EscapeText(t.text);
  return line;
}

struct LineOf {
  uint32_t command;
  std::string operator()(const ev::SessionState& e) const {
    return FormatSessionState(e.state, e.errorText);
  }
  std::string operator()(const ev::LoginStatus& e) const { return "status " + EscapeText(e.text); }
  std::string operator()(const ev::LoginDialogOpened&) const { return "login dialog"; }
  std::string operator()(const ev::PanelOpened& e) const {
    return "panel client " + std::to_string(e.clientNumber) + " '" +
           EscapeText(e.clientName, '\'') + "', " + std::to_string(e.selectors) + " selectors, " +
           std::to_string(e.labels) + " labels, server " + EscapeText(e.serverVersion);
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
    std::string line = "update progress " + std::to_string(e.blocksReceived) + "/" +
                       std::to_string(e.totalBlocks) + " blocks " + EscapeText(e.component);
    if (e.totalBytes != 0) {
      line +=
          ", " + std::to_string(e.bytesReceived) + "/" + std::to_string(e.totalBytes) + " bytes";
    }
    if (e.finished)
      line += e.failure.empty() ? ", done" : ", not installed: " + EscapeText(e.failure);
    return line;
  }
  std::string operator()(const ev::UpdateInstallerLaunched&) const {
    return "update installer launched: ending";
  }
  std::string operator()(const ev::WindowRequest& e) const {
    return RequestLine(DescribeWindowRequest(e.body), e.window);
  }
  std::string operator()(const ev::DialogAnswered&) const { return {}; }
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
    j["bytesReceived"] = e.bytesReceived;
    j["totalBytes"] = e.totalBytes;
    j["finished"] = e.finished;
    if (!e.failure.empty()) j["failure"] = e.failure;
  }
  void operator()(const ev::UpdateInstallerLaunched&) const {}
  void operator()(const ev::WindowRequest& e) const {
    const WindowRequestText t = DescribeWindowRequest(e.body);
    j["what"] = t.what;
    j["value"] = t.value;
    if (e.window != kMainWindow) j["window"] = e.window;
    if (!t.text.empty()) j["message"] = t.text;
  }
  void operator()(const ev::DialogAnswered&) const {}
  void operator()(const ev::KeysChanged& e) const { j["selectors"] = e.selectors; }
};

}  // namespace

std::string EscapeText(std::string_view text, char quote) {
  return Escape(text, quote, true);
}

void CHeadlessOutput::Line(const std::string& text) {
  // Server texts are escaped where they are formatted; this catches one
  // that was not.
  const std::string line = NeedsEscape(text) ? Escape(text, '\0', false) : text;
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

std::string FormatDialogLine(const DialogRequest& request, int window) {
  return RequestLine(DescribeDialog(request), window);
}

std::string FormatDialogJson(const DialogRequest& request, int window, const std::string& line) {
  const WindowRequestText t = DescribeDialog(request);
  nlohmann::json j;
  j["event"] = "DIALOG";
  j["what"] = t.what;
  j["value"] = t.value;
  if (window != kMainWindow) j["window"] = window;
  if (!t.text.empty()) j["message"] = t.text;
  j["text"] = line;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string FormatSessionState(int32_t state, const std::string& errorText) {
  static const char* const kNames[] = {"initial",    "logged out", "login requested",
                                       "connecting", "logged in",  "failed"};
  const char* name = state >= 0 && state <= 5 ? kNames[state] : "unknown";
  std::string line = "state " + std::to_string(state) + " " + name;
  if (!errorText.empty()) line += ": " + EscapeText(errorText);
  return line;
}

}  // namespace cp
