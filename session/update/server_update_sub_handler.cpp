#include "session/update/server_update_sub_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/log.h"
#include "session/connection/connection_handler.h"
#include "session/protocol/message_ids.h"
#include "session/protocol/plain_file_name.h"
#include "session/protocol/version.h"
#include "session/update/update_installer.h"
#include "session/update/update_messages.h"
#include "session/update/update_policy.h"
#include "session/update/update_verifier.h"

namespace cp {
namespace {

constexpr int32_t kStateSendCompatibility = 0;
constexpr int32_t kStateAwaitCompatibility = 1;
constexpr int32_t kStateSendInfo = 2;
constexpr int32_t kStateAwaitInfo = 3;
constexpr int32_t kStateAwaitDecision = 4;
constexpr int32_t kStateSendComponentInfo = 5;
constexpr int32_t kStateAwaitComponentInfo = 6;
constexpr int32_t kStateSendBlock = 7;
constexpr int32_t kStateAwaitBlock = 8;

}  // namespace

CServerConnectionUpdateSubHandler::CServerConnectionUpdateSubHandler(UpdateEnvironment environment,
                                                                     const IClock& clock)
    : env_(std::move(environment)), clock_(clock), infoStopwatch_(clock) {
  if (env_.ownVersionWord == 0) env_.ownVersionWord = OwnVersionWord();
  if (env_.temporaryFolder.empty()) env_.temporaryFolder = TemporaryFolder();
  if (!env_.freeBytes) env_.freeBytes = &FreeBytesAt;
}

CServerConnectionUpdateSubHandler::~CServerConnectionUpdateSubHandler() {
  if (!succeeded_.load(std::memory_order_acquire)) RemoveDownloadFolder();
}

CUpdatePolicy& CServerConnectionUpdateSubHandler::Policy() const {
  return env_.policy ? *env_.policy : ProcessUpdatePolicy();
}

UpdateProgress CServerConnectionUpdateSubHandler::Progress() const {
  UpdateProgress p;
  p.totalBlocks = totalBlocks_.load(std::memory_order_acquire);
  p.blocksReceived = blocksReceived_.load(std::memory_order_acquire);
  p.shownSize = shownSize_.load(std::memory_order_acquire);
  p.bytesReceived = bytesReceived_.load(std::memory_order_acquire);
  p.totalBytes = totalBytes_.load(std::memory_order_acquire);
  // Read first: the failure text of a download seen finished is in before it.
  p.finished = finished_.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> g(textLock_);
  p.componentName = componentName_;
  p.failure = failure_;
  return p;
}

std::string CServerConnectionUpdateSubHandler::DownloadFolder() const {
  std::lock_guard<std::mutex> g(textLock_);
  return downloadFolder_;
}

bool CServerConnectionUpdateSubHandler::WaitForUpdateDecision(
    const CConnectionHandler& handler) const {
  while (handler.IsConnected() && !IsDecided()) clock_.SleepMs(1);
  return IsUpdateAvailable();
}

void CServerConnectionUpdateSubHandler::StartDownload(CConnectionHandler& /*handler*/,
                                                      bool download) {
  // Applied by the connection thread's next step, which alone moves the
  // update states: a request or response in flight cannot undo it.
  decision_.store(download ? Decision::kDownload : Decision::kLogin, std::memory_order_release);
}

void CServerConnectionUpdateSubHandler::Finish(bool succeeded) {
  succeeded_.store(succeeded, std::memory_order_release);
  finished_.store(true, std::memory_order_release);
}

void CServerConnectionUpdateSubHandler::RemoveDownloadFolder() {
  if (!folderPresent_) return;
  const std::string folder = DownloadFolder();
  if (RemoveUpdateDownloadFolder(folder)) {
    folderPresent_ = false;
  } else {
    LogMessage("***WARNING*** Update download folder %s could not be removed", folder.c_str());
  }
}

void CServerConnectionUpdateSubHandler::ProceedToLogin(CConnectionHandler& handler) {
  if (compatible_.load(std::memory_order_acquire)) {
    handler.SetState(kHandlerStateLogin);
    return;
  }
  // The server accepts this version only once updated: no login over it.
  LogMessage("[%s] ERROR: No update installed and this version is not compatible ... closing",
             handler.PeerText().c_str());
  handler.RequestClose();
}

void CServerConnectionUpdateSubHandler::SetFailure(const char* failure) {
  std::lock_guard<std::mutex> g(textLock_);
  failure_ = failure != nullptr ? failure : "";
}

void CServerConnectionUpdateSubHandler::GiveUp(CConnectionHandler& handler, bool reject,
                                               const char* failure) {
  file_.Close();
  SetFailure(failure);
  if (reject) Policy().RejectVersion(updateVersion_.load(std::memory_order_acquire));
  RemoveDownloadFolder();
  Finish(false);
  ProceedToLogin(handler);
}

void CServerConnectionUpdateSubHandler::FileError(CConnectionHandler& handler,
                                                  const char* failure) {
  file_.Close();
  SetFailure(failure);
  RemoveDownloadFolder();
  Finish(false);
  handler.RequestClose();
}

// ---------------------------------------------------------------------------
// Steps

void CServerConnectionUpdateSubHandler::OnConnect(CConnectionHandler& /*handler*/) {
  file_.Close();
  // A download that an earlier connection left unfinished is not resumed.
  if (!succeeded_.load(std::memory_order_acquire)) RemoveDownloadFolder();
  finished_.store(false, std::memory_order_release);
  succeeded_.store(false, std::memory_order_release);
  cancelRequested_.store(false, std::memory_order_release);
  updateAvailable_.store(false, std::memory_order_release);
  decided_.store(false, std::memory_order_release);
  decision_.store(Decision::kNone, std::memory_order_release);
  SetFailure(nullptr);
}

bool CServerConnectionUpdateSubHandler::ApplyDecision(CConnectionHandler& handler, int32_t state) {
  if (state < kStateSendInfo || state > kStateAwaitDecision) return false;
  const Decision decision = decision_.exchange(Decision::kNone, std::memory_order_acq_rel);
  if (decision == Decision::kNone) return false;
  if (decision == Decision::kLogin) {
    ProceedToLogin(handler);
    return true;
  }
  currentComponent_ = 0;
  completedBytes_ = 0;
  installerPath_.clear();
  installerName_.clear();
  installerKind_ = 0;
  downloaded_.clear();
  bytesReceived_.store(0, std::memory_order_release);
  {
    std::lock_guard<std::mutex> g(textLock_);
    downloadFolder_.clear();
    failure_.clear();
  }
  handler.SetState(kStateSendComponentInfo);
  return true;
}

void CServerConnectionUpdateSubHandler::OnPoll(CConnectionHandler& handler) {
  const int32_t state = handler.State();
  if (ApplyDecision(handler, state)) return;
  MessageQueue& queue = handler.CurrentQueue();
  switch (state) {
    case kStateSendCompatibility: {
      const auto request = BuildCompatibilityRequest(env_.ownVersionWord);
      if (!queue.PushCopy(APPLICATION_COMPATIBILITY_REQUEST, 0, request.data(), request.size())) {
        return;  // tried again on the next pass
      }
      responseReceived_.store(false, std::memory_order_release);
      decided_.store(false, std::memory_order_release);
      handler.SetState(kStateAwaitCompatibility);
      break;
    }
    case kStateSendInfo: {
      const auto request = BuildInfoRequest();
      if (queue.PushCopy(APPLICATION_INFO_REQUEST, 0, request.data(), request.size())) {
        handler.SetState(kStateAwaitInfo);
      }
      break;
    }
    case kStateAwaitDecision:
      if (infoStopwatch_.Expired()) handler.SetState(kStateSendInfo);
      break;
    case kStateSendComponentInfo: {
      if (currentComponent_ == 0 && DownloadFolder().empty() && !PrepareDownloadFolder(handler)) {
        return;
      }
      const auto request = BuildComponentInfoRequest(currentComponent_);
      if (queue.PushCopy(APPLICATION_COMPONENT_INFO_REQUEST, 0, request.data(), request.size())) {
        handler.SetState(kStateAwaitComponentInfo);
      }
      break;
    }
    case kStateSendBlock: {
      const auto request = BuildBlockRequest(currentComponent_, expectedBlock_);
      if (queue.PushCopy(APPLICATION_COMPONENT_BLOCK_REQUEST, 0, request.data(), request.size())) {
        handler.SetState(kStateAwaitBlock);
      }
      break;
    }
    default:
      break;  // 1, 3, 6, 8: waiting for the server
  }
}

bool CServerConnectionUpdateSubHandler::PrepareDownloadFolder(CConnectionHandler& handler) {
  const uint32_t version = updateVersion_.load(std::memory_order_acquire);
  if (totalSize_ > kMaxUpdateBytes) {
    LogMessage("[%s] ERROR: Update %s of %u bytes exceeds the %u bytes allowed ... not downloaded",
               handler.PeerText().c_str(), VersionWordText(version).c_str(), totalSize_,
               kMaxUpdateBytes);
    GiveUp(handler, true, "the update is larger than allowed");
    return false;
  }
  std::string folder = CreateUpdateDownloadFolder(env_.temporaryFolder, version, clock_.NowMs());
  if (folder.empty()) {
    LogMessage("[%s] ERROR: Unable to create temporary download directory!",
               handler.PeerText().c_str());
    GiveUp(handler, false, "the download folder could not be created");
    return false;
  }
  {
    std::lock_guard<std::mutex> g(textLock_);
    downloadFolder_ = folder;
  }
  folderPresent_ = true;
  const std::optional<uint64_t> free = env_.freeBytes(folder);
  if (!free || *free < static_cast<uint64_t>(totalSize_) + kUpdateSpareBytes) {
    LogMessage(
        "[%s] ERROR: Update %s of %u bytes does not fit the free space in %s (%llu bytes) ... "
        "not downloaded",
        handler.PeerText().c_str(), VersionWordText(version).c_str(), totalSize_,
        env_.temporaryFolder.c_str(), static_cast<unsigned long long>(free.value_or(0)));
    GiveUp(handler, true, "there is not enough free space for it");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Messages

void CServerConnectionUpdateSubHandler::OnMessage(CConnectionHandler& handler, uint16_t identifier,
                                                  uint16_t /*parameter*/,
                                                  std::span<const uint8_t> payload) {
  switch (identifier) {
    case APPLICATION_ID:
      OnApplicationId(handler, payload);
      break;
    case APPLICATION_COMPATIBILITY_RESPONSE:
      OnCompatibilityResponse(handler, payload);
      break;
    case APPLICATION_INFO_RESPONSE:
      OnInfoResponse(handler, payload);
      break;
    case APPLICATION_COMPONENT_INFO_RESPONSE:
      OnComponentInfo(handler, payload);
      break;
    case APPLICATION_COMPONENT_BLOCK:
      OnBlock(handler, payload);
      break;
    default:
      LogMessage("[%s] Message ID %d not recognized (Size of message: %d bytes)",
                 handler.PeerText().c_str(), identifier, static_cast<int>(payload.size()));
      break;
  }
}

bool CServerConnectionUpdateSubHandler::ExpectState(CConnectionHandler& handler, int32_t expected,
                                                    const char* message) {
  const int32_t state = handler.State();
  if (state == expected) return true;
  LogMessage("[%s] ***WARNING*** %s ignored in handler state %d", handler.PeerText().c_str(),
             message, state);
  return false;
}

void CServerConnectionUpdateSubHandler::OnApplicationId(CConnectionHandler& handler,
                                                        std::span<const uint8_t> payload) {
  const auto id = ParseApplicationId(payload);
  if (!id) {
    LogMessage("[%s] ***ERROR*** APPLICATION_ID too short (Size: %d)", handler.PeerText().c_str(),
               static_cast<int>(payload.size()));
    return;
  }
  LogMessage("{-}: Received APPLICATION_ID (Identifier: %d, Version: %d)",
             static_cast<int>(id->identifier), static_cast<int>(id->versionWord));
  if (env_.setServerVersion) env_.setServerVersion(id->versionWord);
}

void CServerConnectionUpdateSubHandler::OnCompatibilityResponse(CConnectionHandler& handler,
                                                                std::span<const uint8_t> payload) {
  // Only the answer to this connection's request counts: a late or repeated
  // response must not restart the login.
  if (!ExpectState(handler, kStateAwaitCompatibility, "APPLICATION_COMPATIBILITY_RESPONSE")) {
    return;
  }
  bool compatible = false;
  bool update = false;
  const auto r = ParseCompatibilityResponse(payload);
  if (!r) {
    LogMessage(
        "[%s] ***ERROR*** APPLICATION_COMPATIBILITY_RESPONSE malformed (Size: %d) ... "
        "treated as not compatible",
        handler.PeerText().c_str(), static_cast<int>(payload.size()));
  } else if (!r->shortForm) {
    LogMessage(
        "{-}: Received APPLICATION_COMPATIBILITY_RESPONSE (Compatible: %d, Update "
        "Available: %d)",
        r->compatible ? 1 : 0, r->updateAvailable ? 1 : 0);
    if (env_.setServerVersion) env_.setServerVersion(r->versionWord);
    if (IsCompatibleServer(r->serverId, UnpackVersionWord(r->versionWord))) {
      compatible = r->compatible;
      update = r->updateAvailable;
    }
  }
  compatible_.store(compatible, std::memory_order_release);
  updateAvailable_.store(update, std::memory_order_release);
  responseReceived_.store(true, std::memory_order_release);
  if (update) {
    handler.SetState(kStateSendInfo);
    return;
  }
  if (compatible) {
    handler.SetState(kHandlerStateLogin);
  } else {
    handler.RequestClose();
  }
  decided_.store(true, std::memory_order_release);
}

void CServerConnectionUpdateSubHandler::OnInfoResponse(CConnectionHandler& handler,
                                                       std::span<const uint8_t> payload) {
  if (!ExpectState(handler, kStateAwaitInfo, "APPLICATION_INFO_RESPONSE")) return;
  const auto info = ParseUpdateInfo(payload);
  if (!info) {
    LogMessage("[%s] ***ERROR*** APPLICATION_INFO_RESPONSE too short (Size: %d) ... closing",
               handler.PeerText().c_str(), static_cast<int>(payload.size()));
    handler.RequestClose();
    return;
  }
  LogMessage("{-}: Received APPLICATION_INFO_RESPONSE (Version: 0x%08x, # of Components: %d)",
             info->versionWord, info->componentCount);
  optional_.store(info->optional, std::memory_order_release);
  updateVersion_.store(info->versionWord, std::memory_order_release);
  componentCount_ = info->componentCount;
  totalSize_ = info->totalSize;
  totalBlocks_.store(UpdateTotalBlocks(info->totalSize), std::memory_order_release);
  totalBytes_.store(info->totalSize, std::memory_order_release);
  blocksReceived_.store(0, std::memory_order_release);
  decided_.store(true, std::memory_order_release);
  infoStopwatch_.Set(kUpdateInfoRepeatMs);
  handler.SetState(kStateAwaitDecision);
}

void CServerConnectionUpdateSubHandler::OnComponentInfo(CConnectionHandler& handler,
                                                        std::span<const uint8_t> payload) {
  if (!ExpectState(handler, kStateAwaitComponentInfo, "APPLICATION_COMPONENT_INFO_RESPONSE")) {
    return;
  }
  const auto info = ParseComponentInfo(payload);
  if (!info) {
    LogMessage(
        "[%s] ERROR: APPLICATION_COMPONENT_INFO_RESPONSE too short (Size: %d) ... update "
        "given up",
        handler.PeerText().c_str(), static_cast<int>(payload.size()));
    GiveUp(handler, false, "the server described a component wrongly");
    return;
  }
  LogMessage(
      "{-}: Received APPLICATION_COMPONENT_INFO_RESPONSE (Component: %d, File Name: %s, "
      "File Size: %d)",
      currentComponent_, PrintableName(info->name).c_str(), static_cast<int>(info->size));
  if (const char* problem = PlainFileNameProblem(info->name)) {
    LogMessage("[%s] ERROR: Update component name '%s' refused because %s ... update given up",
               handler.PeerText().c_str(), PrintableName(info->name).c_str(), problem);
    GiveUp(handler, false, "a component's file name was refused");
    return;
  }
  // All components together may not exceed the announced total (which is
  // itself bounded by kMaxUpdateBytes).
  if (info->size > totalSize_ - completedBytes_) {
    LogMessage(
        "[%s] ERROR: Update component '%s' of %u bytes exceeds the update's %u bytes (%u "
        "already downloaded) ... update given up",
        handler.PeerText().c_str(), info->name.c_str(), info->size, totalSize_, completedBytes_);
    GiveUp(handler, false, "its components exceed the announced size");
    return;
  }
  fileName_ = info->name;
  filePath_ = DownloadFolder() + "/" + info->name;
  if (info->installerKind != 0) {
    installerPath_ = filePath_;
    installerName_ = info->name;
    installerKind_ = info->installerKind;
  }
  fileSize_ = info->size;
  shownSize_.store(info->size, std::memory_order_release);
  expectedBlock_ = 0;
  bytesWritten_ = 0;
  {
    std::lock_guard<std::mutex> g(textLock_);
    componentName_ = info->name;
  }
  handler.SetState(kStateSendBlock);
}

void CServerConnectionUpdateSubHandler::OnBlock(CConnectionHandler& handler,
                                                std::span<const uint8_t> payload) {
  if (!ExpectState(handler, kStateAwaitBlock, "APPLICATION_COMPONENT_BLOCK")) return;
  const auto block = ParseComponentBlock(payload);
  if (!block || block->number != expectedBlock_) {
    if (!block) {
      LogMessage("[%s] ERROR: Block data beyond its message (Size: %d)", handler.PeerText().c_str(),
                 static_cast<int>(payload.size()));
    }
    LogMessage("[%s] ERROR: Not the Block expected ... re-requesting last block",
               handler.PeerText().c_str());
    file_.Close();
    bytesReceived_.store(completedBytes_, std::memory_order_release);
    handler.SetState(kStateSendComponentInfo);
    return;
  }
  if (cancelRequested_.exchange(false, std::memory_order_acq_rel)) {
    LogMessage("[%s] Update download cancelled", handler.PeerText().c_str());
    GiveUp(handler);
    return;
  }
  if (block->number == 0) {
    if (const int error = file_.Open(filePath_)) {
      LogMessage("Error %d opening file %s", error, filePath_.c_str());
      FileError(handler, "a downloaded file could not be written");
      return;
    }
  }
  std::span<const uint8_t> data = block->data;
  const uint32_t rest = fileSize_ - bytesWritten_;
  if (data.size() > rest) {
    LogMessage("[%s] ***WARNING*** Block %d carries %d bytes beyond the file size ... ignored",
               handler.PeerText().c_str(), block->number, static_cast<int>(data.size() - rest));
    data = data.first(rest);
  }
  const size_t written = file_.Write(data);
  if (written != data.size()) {
    LogMessage("Error %d writing file", errno);
    FileError(handler, "a downloaded file could not be written");
    return;
  }
  bytesWritten_ += static_cast<uint32_t>(written);
  bytesReceived_.store(completedBytes_ + bytesWritten_, std::memory_order_release);
  if (bytesWritten_ >= fileSize_) {
    ComponentDone(handler);
    return;
  }
  if (expectedBlock_ == 0xFFFF) {
    LogMessage(
        "[%s] ERROR: Update component '%s' needs more than 65536 blocks ... update given "
        "up",
        handler.PeerText().c_str(), fileName_.c_str());
    GiveUp(handler, false, "a component has too many blocks");
    return;
  }
  ++expectedBlock_;
  blocksReceived_.fetch_add(1, std::memory_order_acq_rel);
  handler.SetState(kStateSendBlock);
}

void CServerConnectionUpdateSubHandler::ComponentDone(CConnectionHandler& handler) {
  if (const int error = file_.Close()) {
    LogMessage("Error %d closing file", error);
    FileError(handler, "a downloaded file could not be written");
    return;
  }
  downloaded_.insert(fileName_);
  completedBytes_ += fileSize_;
  ++currentComponent_;
  if (currentComponent_ < componentCount_) {
    handler.SetState(kStateSendComponentInfo);
    return;
  }
  FinishDownload(handler);
}

void CServerConnectionUpdateSubHandler::FinishDownload(CConnectionHandler& handler) {
  const uint32_t version = updateVersion_.load(std::memory_order_acquire);
  // The installer is checked and started through this one descriptor.
  int fd = -1;
  const char* reason = nullptr;
  if (installerPath_.empty()) {
    reason = "the update carries no installer";
  } else if (!downloaded_.count(installerName_ + ".sig")) {
    reason = SignatureCheckText(SignatureCheck::kNoSignature);
  } else {
    fd = ::open(installerPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const SignatureCheck check =
        VerifyDetachedSignature(fd, installerPath_ + ".sig",
                                env_.publicKey ? env_.publicKey() : std::string(), kMaxUpdateBytes);
    if (check != SignatureCheck::kValid) reason = SignatureCheckText(check);
  }
  int launchError = 0;
  if (reason == nullptr) {
    launchError = LaunchUpdateInstaller(fd);
    if (launchError != 0) reason = "the installer could not be started";
  }
  if (fd >= 0) ::close(fd);
  if (reason != nullptr) {
    LogMessage("ERROR: Update %s not installed: %s (downloaded to %s)",
               VersionWordText(version).c_str(), reason,
               installerPath_.empty() ? DownloadFolder().c_str() : installerPath_.c_str());
    // Not offered again during this run.
    GiveUp(handler, true, reason);
    return;
  }
  Finish(true);
  handler.RequestClose();
}

int CServerConnectionUpdateSubHandler::LaunchUpdateInstaller(int fd) {
  const std::vector<std::string> arguments =
      installerKind_ == kInstallerKindRestart ? InstallerRestartArguments(env_.restartCommandLine)
                                              : std::vector<std::string>{};
  const int result = env_.launcher ? env_.launcher->Launch(fd, installerPath_, arguments) : ENOSYS;
  if (result != 0) {
    LogMessage(
        "ERROR: CServerConnectionUpdateSubHandler::LaunchUpdateInstaller: Failed to spawn "
        "%s. (%d)",
        installerPath_.c_str(), result);
    return result;
  }
  LogMessage("Update installer %s started", installerPath_.c_str());
  return 0;
}

}  // namespace cp
