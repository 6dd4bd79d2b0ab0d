// The software compatibility and update step of a control connection
// (handler states 0 to 8, messages 0 to 9), and what the session needs of
// the update dialog. The full exchange plugs in through these interfaces;
// CCompatibleUpdateSubHandler is the minimal step that accepts the server
// at once and goes on to the login.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace cp {

class CConnectionHandler;

// Handler state at which the login begins.
inline constexpr int32_t kHandlerStateLogin = 9;
inline constexpr int32_t kLastUpdateState = 8;

// What the update dialog shows of a download.
struct UpdateProgress {
  uint32_t totalBlocks = 0;     // total size / 16350 + 1
  uint32_t blocksReceived = 0;  // blocks written so far
  std::string componentName;    // component being fetched
  uint32_t shownSize = 0;       // its size in bytes
  uint32_t bytesReceived = 0;   // of all components, written so far
  uint32_t totalBytes = 0;      // of all components, as announced
  // The download ended (`failure` empty: with the installer started).
  bool finished = false;
  // Why the update was not installed ("the signature does not match" ...).
  std::string failure;
};

class IUpdateSubHandler {
 public:
  virtual ~IUpdateSubHandler() = default;
  // A new connection (the handler state is already 0): clear the per-connection flags.
  virtual void OnConnect(CConnectionHandler& handler) = 0;
  // One poll step with the handler state in 0 to 8 (connection thread).
  virtual void OnPoll(CConnectionHandler& handler) = 0;
  // A message with identifier 0 to 9 (connection thread).
  virtual void OnMessage(CConnectionHandler& handler, uint16_t identifier, uint16_t parameter,
                         std::span<const uint8_t> payload) = 0;
  // Read by Login on the user-interface thread.
  virtual bool IsDecided() const = 0;
  virtual bool IsUpdateAvailable() const = 0;
  virtual bool IsCompatible() const = 0;
  // The operator's decision on an offered update: download (true) or go on
  // to the login (false).
  virtual void StartDownload(CConnectionHandler& handler, bool download) = 0;

  // What the update dialog reads of an offered update and its download.
  virtual bool IsOptional() const { return false; }
  virtual uint32_t UpdateVersion() const { return 0; }
  // The download ended (with the installer launched when succeeded).
  virtual bool IsFinished() const { return false; }
  virtual bool IsSucceeded() const { return false; }
  // The dialog's Cancel (any thread): the download stops when the block in
  // flight arrives, and the update ends without success.
  virtual void CancelDownload() {}
  virtual UpdateProgress Progress() const { return {}; }
};

// The update dialog and the application's quit, as Login needs them.
class IUpdateUi {
 public:
  virtual ~IUpdateUi() = default;
  // Shows the update dialog modally; true when it ended with OK (the
  // installer was launched).
  virtual bool RunUpdateDialog(IUpdateSubHandler& update) = 0;
  // Asks the application to quit so that the installer can take over.
  virtual void RequestQuit() = 0;
};

// Declares every server compatible and offers no update.
class CCompatibleUpdateSubHandler final : public IUpdateSubHandler {
 public:
  void OnConnect(CConnectionHandler& handler) override;
  void OnPoll(CConnectionHandler& handler) override;
  void OnMessage(CConnectionHandler& handler, uint16_t identifier, uint16_t parameter,
                 std::span<const uint8_t> payload) override;
  bool IsDecided() const override { return decided_.load(std::memory_order_acquire); }
  bool IsUpdateAvailable() const override { return false; }
  bool IsCompatible() const override { return compatible_.load(std::memory_order_acquire); }
  void StartDownload(CConnectionHandler& handler, bool download) override;

 private:
  std::atomic<bool> compatible_{false};
  std::atomic<bool> decided_{false};
};

}  // namespace cp
