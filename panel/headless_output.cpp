#include "panel/headless_output.h"

#include "session/dispatch/panel_commands.h"

namespace cp {

void CHeadlessOutput::Line(const std::string& line) {
  std::lock_guard<std::mutex> g(lock_);
  std::fputs(line.c_str(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

std::string FormatPanelCommand(uint32_t command, uint32_t parameter) {
  const char* name = PanelCommandName(command);
  std::string line = "command " + std::to_string(command) + " " + (name ? name : "UNKNOWN") + " ";
  switch (command) {
    case IDM_SELECTOR_STATUS:
      return line + "label=" + std::to_string(parameter & 0xFFFF) +
             " status=" + std::to_string((parameter >> 16) & 0xFF) +
             " state=" + std::to_string(parameter >> 24);
    case IDM_LABEL_INDICATION:
      return line + "label=" + std::to_string(parameter & 0xFFFF) +
             " flag=" + std::to_string(parameter >> 16);
    case IDM_RELEASE_REMOTE_TALK:
    case IDM_RELEASE_REMOTE_LISTEN:
      return line + "label=" + std::to_string(parameter);
    case IDM_CALL_NOTIFICATION_ON:
    case IDM_CALL_NOTIFICATION_OFF:
      return line + "client=" + std::to_string(parameter);
    default:
      return line + std::to_string(parameter);
  }
}

std::string FormatSessionState(int32_t state, const std::string& errorText) {
  static const char* const kNames[] = {"initial",    "logged out", "login requested",
                                       "connecting", "logged in",  "failed"};
  const char* name = state >= 0 && state <= 5 ? kNames[state] : "unknown";
  std::string line = "state " + std::to_string(state) + " " + name;
  if (!errorText.empty()) line += ": " + errorText;
  return line;
}

void CHeadlessCommandSink::PostPanelCommand(uint32_t command, uint32_t parameter) {
  out_.Line(FormatPanelCommand(command, parameter));
  if (command == IDM_AUDIO_CHANGED) {
    audioChanged_.store(true);
    wake_.Signal();
  }
}

}  // namespace cp
