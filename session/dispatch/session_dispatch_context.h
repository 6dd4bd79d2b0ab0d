// The dispatch's view of the one session: its login step, its handler and
// its panel window.
#pragma once

#include "session/dispatch/dispatch_context.h"

namespace cp {

class CServerSession;

class CSessionDispatchContext final : public IDispatchContext {
 public:
  explicit CSessionDispatchContext(CServerSession& session) : session_(session) {}

  std::string PeerText() const override;
  std::string LoginName() const override;
  bool IsLoginFinished() const override;
  bool IsLoginAccepted() const override;
  bool IsAudioPathReady() const override;
  uint16_t ClientNumber() const override;
  VersionRecord ServerVersion() const override;
  void SetSendAudioReport(uint32_t received, uint32_t lost) override;
  bool PostPanelCommand(uint32_t command, uint32_t parameter) override;
  void RequestClose() override;
  bool DispatchLoginMessage(uint16_t identifier, std::span<const uint8_t> payload) override;

 private:
  CServerSession& session_;
};

}  // namespace cp
