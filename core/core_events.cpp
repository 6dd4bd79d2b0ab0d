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
  const char* operator()(const ev::DialogAnswered&) const { return "DIALOG_ANSWERED"; }
};

WindowRequestText T(const char* what, int value, std::string text = {}) {
  WindowRequestText t;
  t.what = what;
  t.value = value;
  t.text = std::move(text);
  return t;
}

struct RequestText {
  WindowRequestText operator()(const req::Topmost& r) const { return T("topmost", r.on); }
  WindowRequestText operator()(const req::Caption& r) const { return T("caption", r.shown); }
  WindowRequestText operator()(const req::Region& r) const { return T("region", r.region); }
  WindowRequestText operator()(const req::ControlKeys& r) const {
    return T("control-keys", r.shown);
  }
  WindowRequestText operator()(const req::ShowState& r) const { return T("show-state", r.state); }
  WindowRequestText operator()(const req::StatusStrip& r) const {
    return T("status-strip", r.shown);
  }
  WindowRequestText operator()(const req::SystemCommand& r) const {
    return T("system-command", static_cast<int>(r.command), std::to_string(r.parameter));
  }
  WindowRequestText operator()(const req::Beep&) const { return T("beep", 0); }
  WindowRequestText operator()(const req::ControlKeysChanged& r) const {
    return T("control-keys-changed", r.layOutBottomBar);
  }
  WindowRequestText operator()(const req::Page& r) const { return T("page", r.page); }
  WindowRequestText operator()(const req::Shutdown&) const { return T("shutdown", 0); }
  WindowRequestText operator()(const req::Closed&) const { return T("closed", 0); }
  WindowRequestText operator()(const req::MicrophoneKey& r) const {
    return T("microphone-key", r.on);
  }
  WindowRequestText operator()(const req::BringToFront&) const { return T("bring-to-front", 0); }
  WindowRequestText operator()(const req::LayOutKeys& r) const {
    return T("lay-out-keys", r.selectorsPerRow);
  }
  WindowRequestText operator()(const req::BringKeyIntoView& r) const {
    return T("bring-key-into-view", r.selector);
  }
  WindowRequestText operator()(const req::RefreshFeatureKeys&) const {
    return T("refresh-feature-keys", 0);
  }
  WindowRequestText operator()(const req::ControlKeyLook& r) const {
    return T("control-key-look", r.key, std::to_string(r.look));
  }
  WindowRequestText operator()(const req::Message& r) const { return T("message", 0, r.text); }
  WindowRequestText operator()(const req::SplitWindow& r) const {
    return T("split-window", r.open);
  }
};

struct DialogText {
  WindowRequestText operator()(const dlg::Configuration& d) const {
    return T("configuration-dialog", d.layout);
  }
  WindowRequestText operator()(const dlg::Statistics& d) const {
    switch (d.action) {
      case dlg::Statistics::kOpen:
        return T("statistics", 1);
      case dlg::Statistics::kRefresh:
        return T("statistics-refresh", 0);
      case dlg::Statistics::kClose:
        break;
    }
    return T("statistics", 0);
  }
  WindowRequestText operator()(const dlg::Assignment& d) const {
    return T("assignment-window", d.shown);
  }
  WindowRequestText operator()(const dlg::DialPad& d) const {
    if (!d.shown) return T("dial-pad-close", 0);
    return T("dial-pad", d.selector, d.digits);
  }
  WindowRequestText operator()(const dlg::About&) const { return T("about", 0); }
  WindowRequestText operator()(const dlg::UpdateQuestion& d) const {
    return T("update-question", static_cast<int>(d.version));
  }
  WindowRequestText operator()(const dlg::UpdateProgress& d) const {
    return T("update-progress", static_cast<int>(d.blocksReceived),
             std::to_string(d.totalBlocks) + " " + d.component);
  }
  WindowRequestText operator()(const dlg::ShutdownQuestion& d) const {
    return T("shutdown-question", 0, d.text);
  }
};

}  // namespace

WindowRequestText DescribeWindowRequest(const WindowRequestBody& body) {
  return std::visit(RequestText{}, body);
}

WindowRequestText DescribeDialog(const DialogRequest& request) {
  return std::visit(DialogText{}, request);
}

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
