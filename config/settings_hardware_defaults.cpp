// Defaults forced once when the panel runs as a hardware panel model.
#include "config/panel_models.h"
#include "config/settings_store.h"

namespace cp {

// Sets up audio, window and display settings to suit a hardware panel model, using the stored
// audio hardware number as both selector and marker. ApplyHardwarePanelDefaults stores that
// number, and WriteIntegratedDeviceDefaults reads it back to choose the device names. A stored
// number of 0 means no audio hardware.
bool CSettingsStore::HasAudioHardware() {
  return GetAudioHardware() != 0;
}

// The match is exact, so these names must stay equal to the input names written by
// WriteIntegratedDeviceDefaults.
bool CSettingsStore::IsIntegratedInputDevice(int n) {
  const int32_t hardware = GetAudioHardware();
  const std::string device = GetAudioInputDevice(n, kDeviceNameCapacity);
  return (hardware == 1 && device == "Realtek HD Audio Input") ||
         (hardware == 2 && device == "USB Audio CODEC");
}

void CSettingsStore::WriteIntegratedDeviceDefaults(int n) {
  // The two devices take different channels: device 1 gets 2 and device 2 gets 1.
  const int32_t channel = n == 1 ? 2 : 1;
  switch (GetAudioHardware()) {
    case 1:
      SetAudioInputDevice(n, "Realtek HD Audio Input");
      SetAudioInputPin(n, "Mic Volume");
      SetAudioInputLevel(n, 60);
      SetAudioInputChannel(n, channel);
      SetAudioOutputDevice(n, "DirectSound: Realtek HD Audio output");
      SetAudioOutputChannel(n, channel);
      break;
    case 2:
      SetAudioInputDevice(n, "USB Audio CODEC");
      SetAudioInputPin(n, "Microphone");
      SetAudioInputLevel(n, 60);
      SetAudioInputChannel(n, channel);
      SetAudioOutputDevice(n, "DirectSound: USB Audio CODEC");
      SetAudioOutputChannel(n, channel);
      break;
    default:
      SetAudioInputDevice(n, "(None)");
      SetAudioInputPin(n, "");
      SetAudioInputLevel(n, 15);
      SetAudioInputChannel(n, 0);
      SetAudioOutputDevice(n, "(None)");
      SetAudioOutputChannel(n, 0);
      break;
  }
}

void CSettingsStore::ApplyHardwarePanelDefaults(uint8_t panelModel) {
  if (!IsHardwarePanelModelCode(panelModel)) return;
  const int32_t wanted = panelModel == 13 ? 1 : 2;
  // Applied once: the operator's later changes survive further starts.
  if (GetAudioHardware() == wanted) return;
  // Must come before the WriteIntegratedDeviceDefaults calls; with the number still 0 they would
  // write "(None)".
  SetAudioHardware(wanted);
  SetGraphicScheme("Large");
  if (panelModel == 20) {
    // The windows lie side by side: x 0-1023, then 1024-2047.
    SetWindowPosition("Main", 0, 0, 1023, 799);
    SetWindowPosition("SplitScreen", 1024, 0, 2047, 799);
  }
  SetSelectorScaling(panelModel >= 20 ? 124 : 96);
  SetMaximizeWindow(true);
  SetAlwaysOnTop(true);
  SetTouchScreen(true);
  WriteIntegratedDeviceDefaults(1);
  WriteIntegratedDeviceDefaults(2);
}

}  // namespace cp
