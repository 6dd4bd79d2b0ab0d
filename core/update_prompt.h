// The optional-update question and the download progress of the login
// worker as events for the owner's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/core_events.h"
#include "session/update/update_decision.h"
#include "session/update/update_installer.h"

namespace cp {

// The update dialog's questions and progress as events; the question waits
// (on the login worker) for the owner's answer or the shutdown.
class CUpdatePromptEvents final : public IUpdatePrompt {
 public:
  CUpdatePromptEvents(CCoreEventQueue& inbox, IUpdatePrompt* direct)
      : inbox_(inbox), direct_(direct) {}

  bool AskDownload(uint32_t version) override {
    if (direct_ != nullptr) return direct_->AskDownload(version);
    std::unique_lock<std::mutex> g(lock_);
    answered_ = false;
    inbox_.Push(CoreEvent{0, ev::UpdateQuestion{version}});
    changed_.wait(g, [this] { return answered_ || aborted_; });
    return answered_ && answer_ && !aborted_;
  }
  void DownloadStarting(uint32_t version, bool optional) override {
    if (direct_ != nullptr) direct_->DownloadStarting(version, optional);
    lastBytes_ = UINT32_MAX;
    ++download_;
    cancel_.store(false);
    inbox_.Push(CoreEvent{0, ev::UpdateDownloadStarting{version, optional}});
  }
  void ShowProgress(const UpdateProgress& progress) override {
    if (direct_ != nullptr) direct_->ShowProgress(progress);
    // Called every tick of the wait: only changes are worth an event, and
    // after a cancel only the end.
    if (!progress.finished && (progress.bytesReceived == lastBytes_ || cancel_.load())) return;
    lastBytes_ = progress.bytesReceived;
    inbox_.Push(CoreEvent{
        0, ev::UpdateProgress{progress.blocksReceived, progress.totalBlocks, progress.componentName,
                              progress.bytesReceived, progress.totalBytes, progress.shownSize,
                              progress.finished, progress.failure, download_}});
  }
  bool CancelRequested() override {
    return cancel_.load() || (direct_ != nullptr && direct_->CancelRequested());
  }
  // The download dialog's Cancel.
  void Cancel() { cancel_.store(true); }
  void Answer(bool download) {
    std::lock_guard<std::mutex> g(lock_);
    answered_ = true;
    answer_ = download;
    changed_.notify_all();
  }
  void Abort() {
    std::lock_guard<std::mutex> g(lock_);
    aborted_ = true;
    changed_.notify_all();
  }

 private:
  CCoreEventQueue& inbox_;
  IUpdatePrompt* direct_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool answer_ = false;
  bool aborted_ = false;
  std::atomic<bool> cancel_{false};
  uint32_t lastBytes_ = UINT32_MAX;  // login worker only
  uint32_t download_ = 0;            // login worker only
};

}  // namespace cp
