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

  for (;;) {
    clock_.SleepMs(kUpdateDialogTickMs);
    if (update.IsFinished()) {
      if (update.IsSucceeded()) return true;
      break;
    }
    if (!handler_.IsConnected()) break;
    prompt_.ShowProgress(update.Progress());
  }
  update.CancelDownload();
  return false;
}

void CUpdateDecision::RequestQuit() {
  if (quit_) quit_();
}

}  // namespace cp
