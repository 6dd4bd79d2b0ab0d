#include "session/dispatch/session_dispatch_context.h"

#include "session/login/login_sub_handler.h"
#include "session/server_session.h"

namespace cp {

std::string CSessionDispatchContext::PeerText() const {
  return session_.Handler().PeerText();
}

std::string CSessionDispatchContext::LoginName() const {
  return session_.Handler().Login().LoginName();
}

bool CSessionDispatchContext::IsLoginFinished() const {
  return session_.Handler().Login().IsLoginFinished();
}

bool CSessionDispatchContext::IsLoginAccepted() const {
  // The client number is cleared before every connection and set from the
  // LOGIN_RESPONSE, which is taken only in the login states of the handler.
  return session_.Handler().State() >= kHandlerStateAwaitResponse &&
         session_.ClientNumber() != kNoClientNumber;
}

bool CSessionDispatchContext::IsAudioPathReady() const {
  return session_.Handler().Login().IsAudioPathReady();
}

uint16_t CSessionDispatchContext::ClientNumber() const {
  return session_.ClientNumber();
}

VersionRecord CSessionDispatchContext::ServerVersion() const {
  return session_.ServerVersion();
}

void CSessionDispatchContext::SetSendAudioReport(uint32_t received, uint32_t lost) {
  session_.SetSendAudioReport(received, lost);
}

bool CSessionDispatchContext::PostPanelCommand(uint32_t command, uint32_t parameter) {
  return session_.PostPanelCommand(command, parameter);
}

void CSessionDispatchContext::RequestClose() {
  session_.Handler().RequestClose();
}

bool CSessionDispatchContext::DispatchLoginMessage(uint16_t identifier,
                                                   std::span<const uint8_t> payload) {
  return cp::DispatchLoginMessage(session_.Handler().Login(), identifier, payload);
}

}  // namespace cp
