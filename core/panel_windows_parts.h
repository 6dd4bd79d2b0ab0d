// The parts of a panel window as the core keeps them (only panel_windows.cpp
// includes this): its keys and logic with their command queue and pages,
// and the two adapters through which its logic reaches the rest of the
// panel.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "config/configuration_data.h"
#include "config/label_info.h"
#include "config/secret_wipe.h"
#include "config/settings_store.h"
#include "core/audio_control.h"
#include "core/key_looks.h"
#include "core/panel_windows.h"
#include "core/video_service.h"
#include "panel/logic/panel_services.h"
#include "runtime/log.h"
#include "session/server_session.h"

namespace cp {

struct CPanelWindows::View {
  View(CPanelWindows& w, int index);
  ~View();
  // The panel ended: keys, logic and pages go; the geometry stays with the
  // window.
  void Clear() {
    window.reset();
    selectors.reset();
    commands.clear();
    layout = SelectorLayoutOutput{};
    hovered = -1;
    looks.Forget();
  }
  int index;
  std::unique_ptr<PanelServices> services;
  std::unique_ptr<WindowHost> host;
  std::unique_ptr<CSelectorPanel> selectors;
  std::unique_ptr<PanelWindowLogic> window;
  std::deque<Command> commands;
  // Pages: the window's geometry (or none: the headless rows).
  std::optional<std::pair<SelectorArea, PixelSize>> geometry;
  SelectorLayoutOutput layout;
  int hovered = -1;
  // The look of each key as the window was last told it.
  CKeyLookTracker looks;
};

// What a window's selector logic needs: requests go on the session queue,
// audio switches to the audio worker, window requests become events for
// that window, the window's own commands come back on the owner's thread.
// The microphone and the speaker dimming belong to the panel, not to one
// window: a window whose last talk ends leaves them on while the other
// window still talks.
class CPanelWindows::PanelServices final : public IPanelServices {
 public:
  PanelServices(CPanelWindows& w, View& view) : w_(w), view_(view) {}
  // Always a copy: the selector logic's payloads (the selector and client
  // option records among them) are built for the call and gone when the
  // connection thread frames them, so a queue entry by reference would be
  // read after it was freed.
  void SendRequest(uint16_t id, uint32_t parameter, std::span<const uint8_t> payload,
                   bool /*byReference*/) override {
    w_.parts_.session.SessionQueue().PushCopy(id, static_cast<uint16_t>(parameter), payload.data(),
                                              payload.size());
  }
  bool IsCaptureGraphRunning() const override { return w_.parts_.audio.Running(); }
  bool IsCaptureStreamingEnabled() const override { return w_.parts_.audio.MicrophoneOn(); }
  void EnableCaptureStreaming() override { w_.parts_.audio.SetMicrophone(true); }
  void DisableCaptureStreaming() override {
    const View* other = w_.OtherView(view_);
    if (other && other->selectors && other->selectors->ActiveTalkCount() > 0) {
      ShowMicrophoneKey(true);
      return;
    }
    w_.parts_.audio.SetMicrophone(false);
  }
  void SetSpeakerDim(bool dim) override {
    const View* other = w_.OtherView(view_);
    if (other && other->selectors && other->selectors->DimmingTalkCount() > 0) dim = true;
    w_.parts_.audio.SetSpeakerDim(dim);
  }
  // The front-end's video player (none: no video). Streams are addressed by
  // the camera's client index; the address, ports and streaming method come
  // from the stored server address and the server's records.
  bool HasVideoSupport() const override {
    return w_.parts_.core.video && w_.parts_.core.video->HasVideoSupport();
  }
  void StartVideoStream(int labelId) override {
    IVideoService* video = w_.parts_.core.video;
    const std::optional<LabelInfo> info = w_.parts_.config.GetLabelInfo(labelId);
    if (!video || !info) return;
    VideoSessionValues values;
    values.serverAddress = w_.parts_.store.GetServerIPAddress(kVideoServerAddressChars);
    const ServerAddresses addresses = w_.parts_.config.GetServerAddresses();
    values.rtspPort = addresses.GetRtspPort();
    values.httpPort = addresses.GetRtspHttpPort();
    values.ownClient = w_.parts_.session.ClientNumber();
    values.method = w_.parts_.config.GetClientOptions(values.ownClient).GetVideoStreamingMethod();
    video->StartVideo(info->Index(), values);
  }
  void StopVideoStream(int labelId) override {
    const std::optional<LabelInfo> info = w_.parts_.config.GetLabelInfo(labelId);
    if (w_.parts_.core.video && info) w_.parts_.core.video->StopVideo(info->Index());
  }
  // The microphone key is the main window's.
  void ShowMicrophoneKey(bool on) override {
    if (w_.main_->window) w_.main_->window->ShowMicrophoneState(on);
    w_.Request(req::MicrophoneKey{on});
  }
  bool RestoreIfMinimised() override {
    if (!view_.window || view_.window->ShowState() != WindowShowState::kMinimised) return false;
    view_.window->OnSystemCommand(window_commands::SC_RESTORE, 0);
    return true;
  }
  bool IsAlwaysOnTop() const override { return view_.window && view_.window->AlwaysOnTop(); }
  void BringToFront() override { Request(req::BringToFront{}); }
  void LayOutKeys(int selectorsPerRow) override {
    w_.selectorsPerRow_ = std::max(1, selectorsPerRow);
    w_.Relayout(view_);
    Request(req::LayOutKeys{selectorsPerRow});
    w_.RefreshFeatureKeys(view_);
  }
  bool IsKeyOnCurrentPage(int keyNumber) const override {
    const int i = SelectorIndexOfKey(keyNumber);
    return i >= 0 && static_cast<size_t>(i) < view_.layout.keys.size() &&
           view_.layout.keys[static_cast<size_t>(i)].onPage;
  }
  void BringKeyIntoView(int keyNumber) override {
    const int before = view_.layout.page;
    w_.Relayout(view_, SelectorIndexOfKey(keyNumber));
    Request(req::BringKeyIntoView{SelectorIndexOfKey(keyNumber)});
    if (view_.layout.page != before) {
      Request(req::Page{view_.layout.page});
      w_.RefreshFeatureKeys(view_);
    }
  }
  void RefreshFeatureKeys() override {
    w_.RefreshFeatureKeys(view_);
    Request(req::RefreshFeatureKeys{});
  }
  void SetControlKeyLook(int keyNumber, int look) override {
    if (view_.window) view_.window->SetControlKeyLook(keyNumber, look);
    Request(req::ControlKeyLook{keyNumber, look});
  }
  void ShowMessage(std::string_view text) override { Request(req::Message{std::string(text)}); }
  // The main window's split-screen window.
  bool HasSplitWindow() const override {
    return view_.index == kMainWindow && w_.split_ != nullptr;
  }
  bool CreateSplitWindow() override { return view_.index == kMainWindow && w_.CreateSplitWindow(); }
  void DestroySplitWindow() override {
    if (view_.index == kMainWindow) w_.DestroySplitWindow();
  }
  void PostToSplitWindow(const Command& command) override {
    if (view_.index == kMainWindow && w_.split_) {
      w_.split_->commands.push_back(command);
    }
  }
  // The front-end shows the labels to choose from; the choice comes back
  // through CPanelWindows::NewSelector.
  bool ShowSelectorAssignmentWindow() override {
    w_.parts_.showDialog(dlg::Assignment{true, w_.parts_.core.windowOptions.hardwareModel},
                         view_.index);
    return true;
  }
  void CloseSelectorAssignmentWindow() override {
    w_.parts_.showDialog(dlg::Assignment{false}, view_.index);
  }
  void PostCommand(const Command& command) override { view_.commands.push_back(command); }

 private:
  void Request(WindowRequestBody body) { w_.Request(std::move(body), view_.index); }
  CPanelWindows& w_;
  View& view_;
};

// What the window logic asks of its window: the parts the core runs itself
// (its command queue, the end of the panel, blinking, selector volume,
// dialling) stay here; the window manager's parts become window requests
// for the front-end.
class CPanelWindows::WindowHost final : public IWindowHost {
 public:
  WindowHost(CPanelWindows& w, View& view) : w_(w), view_(view) {}
  void SetTopmost(bool on) override { Request(req::Topmost{on}); }
  void SetCaption(bool shown) override { Request(req::Caption{shown}); }
  void ApplyRegion(WindowRegion region) override { Request(req::Region{static_cast<int>(region)}); }
  void ShowControlKeys(bool shown) override { Request(req::ControlKeys{shown}); }
  void SetShowState(WindowShowState state) override {
    Request(req::ShowState{static_cast<int>(state)});
  }
  // A full-screen window covers the desktop's panels by itself.
  bool HideTaskbar() override { return false; }
  void ShowTaskbar() override {}
  void ShowStatusStrip(bool shown) override { Request(req::StatusStrip{shown}); }
  // The parameter travels as text (a control key's mark, 2684395520, says the
  // key already shows its new look); hand both back to SystemCommand.
  void PostSystemCommand(uint32_t command, uint32_t parameter) override {
    Request(req::SystemCommand{command, parameter});
  }
  void PostCommand(const Command& command) override { view_.commands.push_back(command); }
  // The main window closes: the program ends. The split-screen window lives
  // as long as the selector record names a split point: it stays.
  void DestroyWindow() override {
    if (view_.index != kMainWindow) {
      LogMessage("The split-screen window stays while the selectors name a split point");
      return;
    }
    w_.endPanel_ = true;
    w_.closeRequested_ = true;
  }
  void EndPanel(PanelEnd) override { w_.endPanel_ = true; }
  // The question is shown without waiting for it (no loop inside the
  // core's step): a yes comes back as the dialog's answer and shuts down
  // then.
  bool AskYesNo(const std::string& text, const std::string& title) override {
    w_.parts_.showDialog(dlg::ShutdownQuestion{text, title}, view_.index);
    return false;
  }
  void Beep() override { Request(req::Beep{}); }
  void DebugOutput(const std::string& text) override { LogMessage("%s", text.c_str()); }
  void ControlKeysChanged(bool layoutBottomBar) override {
    Request(req::ControlKeysChanged{layoutBottomBar});
  }
  void RunConfigurationDialog(int dialogResource) override {
    w_.parts_.showDialog(dlg::Configuration{dialogResource}, view_.index);
  }
  void OpenStatistics() override {
    w_.statisticsOpen_ = true;
    w_.parts_.showDialog(dlg::Statistics{dlg::Statistics::kOpen, w_.parts_.core.hardwarePanel},
                         view_.index);
  }
  bool StatisticsVisible() override { return w_.statisticsOpen_; }
  void RefreshStatistics() override {
    w_.parts_.showDialog(dlg::Statistics{dlg::Statistics::kRefresh}, view_.index);
  }
  void CloseStatistics() override {
    w_.statisticsOpen_ = false;
    w_.parts_.showDialog(dlg::Statistics{dlg::Statistics::kClose}, view_.index);
  }
  void CloseSecondaryWindows() override {
    w_.statisticsOpen_ = false;
    w_.parts_.showDialog(dlg::Statistics{dlg::Statistics::kClose}, view_.index);
    w_.parts_.showDialog(dlg::Assignment{false}, view_.index);
    w_.parts_.showDialog(dlg::DialPad{}, view_.index);
  }
  void Shutdown() override {
    w_.parts_.quit();
    Request(req::Shutdown{});
  }
  void SelectorVolumeStep(int selectorKey, int step) override {
    if (!view_.selectors || !IsSelectorKey(selectorKey)) return;
    view_.selectors->SetHoveredSelector(SelectorIndexOfKey(selectorKey));
    view_.selectors->SelectorVolumeStep(step);
  }
  // The keys whose phase changed are among those the next look check
  // finds changed.
  void BlinkTick(uint32_t elapsedMs) override {
    if (view_.selectors) (void)view_.selectors->AdvanceBlink(elapsedMs);
  }
  void OpenDialPad(int dialogResource, int selectorKey, const std::string& digits) override {
    w_.parts_.showDialog(
        dlg::DialPad{true, SelectorIndexOfKey(selectorKey), dialogResource, digits}, view_.index);
  }
  void CloseDialPad() override { w_.parts_.showDialog(dlg::DialPad{}, view_.index); }
  void Dial(int selectorKey, const std::string& digits) override {
    if (view_.selectors && IsSelectorKey(selectorKey)) {
      view_.selectors->Dial(SelectorIndexOfKey(selectorKey), digits);
    }
  }
  // The editing modes keep their own timers (CEditingModes::Tick); 10006
  // deletes the geo-mapping page.
  void TimerFired(int timer) override {
    if (timer == window_commands::kTimerGeoMappingCleanup && w_.parts_.core.geoMapping) {
      w_.parts_.core.geoMapping->DeletePage();
    }
  }
  // The page posts the stored credentials to the server's geo-mapping
  // service; the password's copy is wiped once the page is written.
  bool OpenGeoMappingPage() override {
    if (!w_.parts_.core.geoMapping) return false;
    const ServiceAddress service = w_.parts_.config.GetServerAddresses().GetGeoMappingService();
    GeoMappingLogin login;
    login.address = service.address;
    login.port = service.port;
    login.user = w_.parts_.store.GetUserName();
    login.password = w_.parts_.store.GetPassword();
    const bool written = w_.parts_.core.geoMapping->OpenPage(login);
    WipeString(login.password);
    return written;
  }

 private:
  void Request(WindowRequestBody body) { w_.Request(std::move(body), view_.index); }
  CPanelWindows& w_;
  View& view_;
};

}  // namespace cp
