#include "core/core_events.h"

#include "session/dispatch/panel_commands.h"

namespace cp {
namespace {

struct NameOf {
  const char* operator()(const ev::SessionState&) const { return "SESSION_STATE"; }
  const char* operator()(const ev::LoginStatus&) const { return "LOGIN_STATUS"; }
  const char* operator()(const ev::LoginDialogOpened&) const { return "LOGIN_DIALOG_OPENED"; }
  const char* operator()(const ev::PanelOpened&) const { return "PANEL_OPENED"; }
  const char* operator()(const ev::PanelClosed&) const { return "PANEL_CLOSED"; }
  const char* operator()(const ev::SelectorStatus&) const { return "SELECTOR_STATUS"; }
  const char* operator()(const ev::LabelIndication&) const { return "LABEL_INDICATION"; }
  const char* operator()(const ev::CallNotification&) const { return "CALL_NOTIFICATION"; }
  const char* operator()(const ev::RemoteRelease&) const { return "REMOTE_RELEASE"; }
  const char* operator()(const ev::PanelRefresh&) const { return "PANEL_REFRESH"; }
  const char* operator()(const ev::AssignmentListsChanged&) const {
    return "ASSIGNMENT_LISTS_CHANGED";
  }
  const char* operator()(const ev::AudioResult&) const { return "AUDIO_RESULT"; }
  const char* operator()(const ev::UpdateQuestion&) const { return "UPDATE_QUESTION"; }
  const char* operator()(const ev::UpdateDownloadStarting&) const { return "UPDATE_DOWNLOAD"; }
  const char* operator()(const ev::UpdateProgress&) const { return "UPDATE_PROGRESS"; }
  const char* operator()(const ev::UpdateInstallerLaunched&) const {
    return "UPDATE_INSTALLER_LAUNCHED";
  }
  const char* operator()(const ev::WindowRequest&) const { return "WINDOW_REQUEST"; }
  const char* operator()(const ev::KeysChanged&) const { return "KEYS_CHANGED"; }
};

}  // namespace

const char* CoreEventName(const CoreEvent& event) {
  if (event.command != 0) {
    if (const char* name = PanelCommandName(event.command)) return name;
  }
  return std::visit(NameOf{}, event.body);
}

CoreEvent EventFromPanelCommand(uint32_t command, uint32_t parameter) {
  CoreEvent e;
  e.command = command;
  e.parameter = parameter;
  switch (command) {
    case IDM_SELECTOR_STATUS:
      e.body = ev::SelectorStatus{static_cast<uint16_t>(parameter & 0xFFFF),
                                  static_cast<uint8_t>((parameter >> 16) & 0xFF),
                                  static_cast<uint8_t>(parameter >> 24)};
      break;
    case IDM_LABEL_INDICATION:
      e.body = ev::LabelIndication{static_cast<uint16_t>(parameter & 0xFFFF),
                                   static_cast<uint16_t>(parameter >> 16)};
      break;
    case IDM_CALL_NOTIFICATION_ON:
    case IDM_CALL_NOTIFICATION_OFF:
      e.body = ev::CallNotification{parameter, command == IDM_CALL_NOTIFICATION_ON};
      break;
    case IDM_RELEASE_REMOTE_TALK:
    case IDM_RELEASE_REMOTE_LISTEN:
      e.body = ev::RemoteRelease{static_cast<uint16_t>(parameter & 0xFFFF),
                                 command == IDM_RELEASE_REMOTE_TALK};
      break;
    default:
      e.body = ev::PanelRefresh{};
      break;
  }
  return e;
}

void CCoreEventQueue::Push(CoreEvent event) {
  {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(std::move(event));
  }
  wake_.Signal();
}

std::vector<CoreEvent> CCoreEventQueue::Drain() {
  wake_.Reset();
  std::lock_guard<std::mutex> g(lock_);
  std::vector<CoreEvent> out;
  out.swap(events_);
  return out;
}

}  // namespace cp
