#include "session/update/update_decision.h"

#include "runtime/log.h"
#include "session/connection/connection_handler.h"
#include "session/update/update_messages.h"
#include "session/update/update_policy.h"

namespace cp {

CUpdateDecision::CUpdateDecision(CConnectionHandler& handler, IUpdatePrompt& prompt,
                                 CUpdatePolicy& policy, std::function<void()> quit,
                                 const IClock& clock)
    : handler_(handler), prompt_(prompt), policy_(policy), quit_(std::move(quit)), clock_(clock) {}

bool CUpdateDecision::RunUpdateDialog(IUpdateSubHandler& update) {
  const uint32_t version = update.UpdateVersion();
  const bool optional = update.IsOptional();
  bool download = false;
  if (policy_.IsVersionRejected(version)) {
    LogMessage("Update %s failed its check earlier ... not downloaded again",
               VersionWordText(version).c_str());
  } else if (!optional) {
    download = true;
  } else if (!policy_.IsOptionalDeclined()) {
    download = prompt_.AskDownload(version);
    if (!download) policy_.DeclineOptional();
  }
  if (download) prompt_.DownloadStarting(version, optional);
  update.StartDownload(handler_, download);
  if (!download) return false;

  bool cancelled = false;
  for (;;) {
    clock_.SleepMs(kUpdateDialogTickMs);
    if (update.IsFinished() || !handler_.IsConnected()) break;
    if (!cancelled && prompt_.CancelRequested()) {
      LogMessage("Update %s: download cancelled by the operator", VersionWordText(version).c_str());
      update.CancelDownload();
      cancelled = true;
    }
    prompt_.ShowProgress(update.Progress());
  }
  // The end, with the reason whenever nothing was installed.
  const bool finished = update.IsFinished();
  const bool succeeded = finished && update.IsSucceeded();
  UpdateProgress last = update.Progress();
  last.finished = true;
  if (!succeeded && last.failure.empty()) {
    last.failure = cancelled  ? kUpdateCancelledText
                   : finished ? kUpdateFailedText
                              : kUpdateConnectionLostText;
  }
  prompt_.ShowProgress(last);
  if (succeeded) return true;
  update.CancelDownload();
  return false;
}

void CUpdateDecision::RequestQuit() {
  if (quit_) quit_();
}

}  // namespace cp
