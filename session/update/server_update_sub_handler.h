// CServerConnectionUpdateSubHandler: the software compatibility check that
// begins every control connection, and the download of an offered update.
//
//   state 0  push APPLICATION_COMPATIBILITY_REQUEST            -> 1
//         1  wait; response: update -> 2, compatible -> 9 (login), else close
//         2  push APPLICATION_INFO_REQUEST                      -> 3
//         3  wait; APPLICATION_INFO_RESPONSE (decided)          -> 4
//         4  every 1000 ms -> 2, until the operator decides: download -> 5, else 9
//         5  push APPLICATION_COMPONENT_INFO_REQUEST            -> 6
//         6  wait; component information                       -> 7
//         7  push APPLICATION_COMPONENT_BLOCK_REQUEST           -> 8
//         8  wait; block written -> 7, component done -> 5, last one -> launch
//
// Downloads go to a private folder (mkdtemp, mode 0700) under the temporary
// folder, and only when the announced total fits kMaxUpdateBytes and the free
// space there. A component is written only under a plain file name, and the
// components together may not exceed the announced total. Before the
// installer (the last component with a non-zero installer kind) is launched,
// its detached Ed25519 signature (the component "<installer name>.sig") must
// verify with the administrator's public key; the installer is checked and
// started through one descriptor opened without following links. A check or
// a launch that fails rejects the version for this run (it is not downloaded
// again). Whenever an update is given up or rejected, or its connection ends
// before the installer runs, the download folder is removed.
//
// An update given up, declined or rejected leads to the login on the same
// connection when the server accepts this version as it is; otherwise the
// connection is closed (the session reports the version as not compatible).
//
// Everything runs on the connection thread except the getters, StartDownload
// and CancelDownload (user-interface thread), which meet it through atomics:
// the operator's decision is recorded and applied by the next poll step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "runtime/clock.h"
#include "runtime/stopwatch.h"
#include "session/update/update_files.h"
#include "session/update/update_sub_handler.h"

namespace cp {

class CUpdatePolicy;
class IInstallerLauncher;

inline constexpr uint32_t kUpdateInfoRepeatMs = 1000;
// Installer kind that is started with the panel's restart command line.
inline constexpr uint8_t kInstallerKindRestart = 2;

struct UpdateEnvironment {
  // Receives the server's version word (APPLICATION_ID and the compatibility response).
  std::function<void(uint32_t versionWord)> setServerVersion;
  // The text of the "UpdatePublicKey" setting (64 hex digits), read when needed.
  std::function<std::string()> publicKey;
  IInstallerLauncher* launcher = nullptr;  // nullptr: nothing can be launched
  std::string restartCommandLine;          // as built at start-up
  std::string temporaryFolder;             // empty: $TMPDIR or /tmp
  CUpdatePolicy* policy = nullptr;         // nullptr: the process-wide policy
  uint32_t ownVersionWord = 0;             // 0: this program's own version
  // Free bytes on the file system of a folder; empty: FreeBytesAt.
  std::function<std::optional<uint64_t>(const std::string& folder)> freeBytes;
};

class CServerConnectionUpdateSubHandler final : public IUpdateSubHandler {
 public:
  explicit CServerConnectionUpdateSubHandler(UpdateEnvironment environment,
                                             const IClock& clock = SystemClock::Instance());
  ~CServerConnectionUpdateSubHandler() override;

  void OnConnect(CConnectionHandler& handler) override;
  void OnPoll(CConnectionHandler& handler) override;
  void OnMessage(CConnectionHandler& handler, uint16_t identifier, uint16_t parameter,
                 std::span<const uint8_t> payload) override;

  bool IsDecided() const override { return decided_.load(std::memory_order_acquire); }
  bool IsUpdateAvailable() const override {
    return updateAvailable_.load(std::memory_order_acquire);
  }
  bool IsCompatible() const override { return compatible_.load(std::memory_order_acquire); }
  void StartDownload(CConnectionHandler& handler, bool download) override;
  bool IsOptional() const override { return optional_.load(std::memory_order_acquire); }
  uint32_t UpdateVersion() const override { return updateVersion_.load(std::memory_order_acquire); }
  bool IsFinished() const override { return finished_.load(std::memory_order_acquire); }
  bool IsSucceeded() const override { return succeeded_.load(std::memory_order_acquire); }
  void CancelDownload() override { cancelRequested_.store(true, std::memory_order_release); }
  UpdateProgress Progress() const override;

  // Sleeps 1 ms at a time while the handler is connected until the decision
  // is in; returns whether an update is available.
  bool WaitForUpdateDecision(const CConnectionHandler& handler) const;

  // The folder of the current (or last) download; empty before one began.
  std::string DownloadFolder() const;

 private:
  enum class Decision : int { kNone, kDownload, kLogin };

  bool ApplyDecision(CConnectionHandler& handler, int32_t state);
  void OnApplicationId(CConnectionHandler& handler, std::span<const uint8_t> payload);
  void OnCompatibilityResponse(CConnectionHandler& handler, std::span<const uint8_t> payload);
  void OnInfoResponse(CConnectionHandler& handler, std::span<const uint8_t> payload);
  void OnComponentInfo(CConnectionHandler& handler, std::span<const uint8_t> payload);
  void OnBlock(CConnectionHandler& handler, std::span<const uint8_t> payload);
  bool ExpectState(CConnectionHandler& handler, int32_t expected, const char* message);
  void ComponentDone(CConnectionHandler& handler);
  void FinishDownload(CConnectionHandler& handler);
  // 0 when the installer open on `fd` was started, else an errno value.
  int LaunchUpdateInstaller(int fd);
  // The login when the server accepts this version, else the close.
  void ProceedToLogin(CConnectionHandler& handler);
  // Ends the download without success and removes its folder; `reject`
  // also keeps the version from being downloaded again in this run.
  // `failure` says why for the dialog (none for a cancelled download).
  void GiveUp(CConnectionHandler& handler, bool reject = false, const char* failure = nullptr);
  // Ends the download without success, removes its folder and closes the connection.
  void FileError(CConnectionHandler& handler, const char* failure);
  void SetFailure(const char* failure);
  // Creates the download folder when there is room for the update.
  bool PrepareDownloadFolder(CConnectionHandler& handler);
  void RemoveDownloadFolder();
  void Finish(bool succeeded);
  CUpdatePolicy& Policy() const;

  UpdateEnvironment env_;
  const IClock& clock_;

  // Shared with the user-interface thread.
  std::atomic<bool> finished_{false};
  std::atomic<bool> succeeded_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> compatible_{false};
  std::atomic<bool> updateAvailable_{false};
  std::atomic<bool> responseReceived_{false};
  std::atomic<bool> decided_{false};
  std::atomic<bool> optional_{false};
  std::atomic<uint32_t> updateVersion_{0};
  std::atomic<uint32_t> totalBlocks_{0};
  std::atomic<uint32_t> blocksReceived_{0};
  std::atomic<uint32_t> shownSize_{0};
  std::atomic<uint32_t> bytesReceived_{0};
  std::atomic<uint32_t> totalBytes_{0};
  std::atomic<Decision> decision_{Decision::kNone};
  mutable std::mutex textLock_;
  std::string componentName_;
  std::string downloadFolder_;
  std::string failure_;  // why the last download installed nothing

  // Connection thread only.
  uint16_t componentCount_ = 0;
  uint32_t totalSize_ = 0;
  uint16_t currentComponent_ = 0;
  uint16_t expectedBlock_ = 0;
  uint32_t fileSize_ = 0;
  uint32_t bytesWritten_ = 0;
  uint32_t completedBytes_ = 0;  // of the components written whole
  bool folderPresent_ = false;   // the download folder exists and is ours to remove
  std::string fileName_;
  std::string filePath_;
  std::string installerPath_;
  std::string installerName_;
  uint8_t installerKind_ = 0;
  std::set<std::string> downloaded_;
  CComponentFile file_;
  Stopwatch infoStopwatch_;
};

}  // namespace cp
