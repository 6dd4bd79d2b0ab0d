// The update dialog's decision and wait, without its window: whether an
// offered update is downloaded, and waiting (5 ms steps) until the download
// has ended or the connection is gone. A windowed dialog shows the same
// through IUpdatePrompt and the progress callback; the headless panel
// answers the question itself.
//
// Optional updates are asked about once per run: a No is remembered in the
// update policy. A version whose installer failed its check earlier in this
// run is never downloaded again, optional or not.
#pragma once

#include <functional>

#include "runtime/clock.h"
#include "session/update/update_sub_handler.h"

namespace cp {

class CConnectionHandler;
class CUpdatePolicy;

inline constexpr uint32_t kUpdateDialogTickMs = 5;

// Why a download installed nothing, when the update step gave no reason.
inline constexpr char kUpdateCancelledText[] = "the download was cancelled";
inline constexpr char kUpdateFailedText[] = "the download failed";
inline constexpr char kUpdateConnectionLostText[] = "the connection to the server was lost";

class IUpdatePrompt {
 public:
  virtual ~IUpdatePrompt() = default;
  // "An updated version is available. Do you wish to download it?" (Yes/No).
  virtual bool AskDownload(uint32_t updateVersionWord) = 0;
  // The download is about to start (`optional` false: without asking).
  virtual void DownloadStarting(uint32_t /*updateVersionWord*/, bool /*optional*/) {}
  // Every tick of the wait, and once more when the download has ended:
  // `finished`, with `failure` saying why whenever nothing was installed
  // (also a cancel or a lost connection); empty when the installer started.
  virtual void ShowProgress(const UpdateProgress& /*progress*/) {}
  // The operator cancelled the download (read every tick, any thread may
  // have set it).
  virtual bool CancelRequested() { return false; }
};

class CUpdateDecision final : public IUpdateUi {
 public:
  // `quit` asks the application to end (the launched installer takes over).
  CUpdateDecision(CConnectionHandler& handler, IUpdatePrompt& prompt, CUpdatePolicy& policy,
                  std::function<void()> quit, const IClock& clock = SystemClock::Instance());

  // True when the download ended with the installer launched (the dialog's
  // OK); false when nothing was downloaded, the download failed or the
  // connection was lost (Cancel). A cancel asks the update step to stop and
  // waits until it has (it stops when the block in flight arrives), so the
  // login goes on only once nothing more is downloaded.
  bool RunUpdateDialog(IUpdateSubHandler& update) override;
  void RequestQuit() override;

 private:
  CConnectionHandler& handler_;
  IUpdatePrompt& prompt_;
  CUpdatePolicy& policy_;
  std::function<void()> quit_;
  const IClock& clock_;
};

}  // namespace cp
