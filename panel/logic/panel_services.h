// IPanelServices: everything the selector logic of a panel window needs from
// outside itself — the session queue, the audio session, video, the window
// and its command queue. The core implements it once per window; tests use a
// recording fake. All calls come on the user-interface thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "panel/logic/panel_command.h"

namespace cp {

class IPanelServices {
 public:
  virtual ~IPanelServices() = default;

  // --- Session queue ---------------------------------------------------
  // Pushes a request. `byReference` says the payload would outlive the
  // request; an implementation may still copy it (the core always does, since
  // the logic's payloads are built for the call).
  // Requests are dropped silently while the session queue is inactive.
  virtual void SendRequest(uint16_t id, uint32_t parameter, std::span<const uint8_t> payload,
                           bool byReference) = 0;

  // --- Audio session -----------------------------------------------------
  virtual bool IsCaptureGraphRunning() const = 0;
  virtual bool IsCaptureStreamingEnabled() const = 0;
  virtual void EnableCaptureStreaming() = 0;
  virtual void DisableCaptureStreaming() = 0;
  virtual void SetSpeakerDim(bool dim) = 0;

  // --- Video -------------------------------------------------------------
  virtual bool HasVideoSupport() const = 0;
  virtual void StartVideoStream(int labelId) = 0;
  virtual void StopVideoStream(int labelId) = 0;

  // --- Window --------------------------------------------------------------
  // The microphone control key shows "on" or "off".
  virtual void ShowMicrophoneKey(bool on) = 0;
  // Restores a minimised window; false when it was not minimised.
  virtual bool RestoreIfMinimised() = 0;
  virtual bool IsAlwaysOnTop() const = 0;
  // Topmost and at once not topmost again.
  virtual void BringToFront() = 0;
  // Applies the selectors per row, sizes the window, sets the title key and
  // lays out every key (end of a rebuild).
  virtual void LayOutKeys(int selectorsPerRow) = 0;
  virtual bool IsKeyOnCurrentPage(int keyNumber) const = 0;
  // Turns to the page holding the key.
  virtual void BringKeyIntoView(int keyNumber) = 0;
  // Shows or hides the feature-dependent control keys.
  virtual void RefreshFeatureKeys() = 0;
  // Gives a control key one of its looks.
  virtual void SetControlKeyLook(int keyNumber, int look) = 0;
  virtual void ShowMessage(std::string_view text) = 0;

  // --- Split-screen window (called by the main window only) -------------
  virtual bool HasSplitWindow() const = 0;
  // False when the window could not be created.
  virtual bool CreateSplitWindow() = 0;
  virtual void DestroySplitWindow() = 0;
  // Posts a command to the split-screen window's queue.
  virtual void PostToSplitWindow(const Command& command) = 0;

  // --- Selector assignment window -----------------------------------------
  // False when it could not be shown.
  virtual bool ShowSelectorAssignmentWindow() = 0;
  virtual void CloseSelectorAssignmentWindow() = 0;

  // --- Own command queue -------------------------------------------------
  // Posts a command to this window's queue; it comes back later to the
  // part that owns its kind (OwnerOf).
  virtual void PostCommand(const Command& command) = 0;
};

}  // namespace cp
