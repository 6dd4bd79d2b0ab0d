#include "session/session_settings.h"

#include <arpa/inet.h>

#include "runtime/ip_socket.h"

namespace cp {

std::string CMemorySessionSettings::ServerIpAddress() {
  std::lock_guard<std::mutex> g(lock_);
  return serverIpAddress_;
}

std::string CMemorySessionSettings::ClientIpAddress() {
  std::lock_guard<std::mutex> g(lock_);
  return clientIpAddress_;
}

void CMemorySessionSettings::SetClientIpAddress(const std::string& address) {
  std::lock_guard<std::mutex> g(lock_);
  clientIpAddress_ = address;
}

uint16_t CMemorySessionSettings::DataIpPort() {
  std::lock_guard<std::mutex> g(lock_);
  return dataIpPort_;
}

uint32_t CMemorySessionSettings::GetSecondaryServerAddressIPv4() {
  std::lock_guard<std::mutex> g(lock_);
  if (secondaryAddress_.empty()) return 0;
  const uint32_t host = Ipv4FromText(secondaryAddress_.c_str());
  return host == 0xFFFFFFFFu ? 0 : htonl(host);
}

uint16_t CMemorySessionSettings::SecondaryServerIpPort() {
  std::lock_guard<std::mutex> g(lock_);
  return secondaryPort_;
}

bool CMemorySessionSettings::UseDomainAuthentication() {
  std::lock_guard<std::mutex> g(lock_);
  return useDomainAuthentication_;
}

void CMemorySessionSettings::StoreCredentials(const std::string& userName,
                                              const std::string& password) {
  std::lock_guard<std::mutex> g(lock_);
  userName_ = userName;
  password_ = password;
}

void CMemorySessionSettings::SetServerIpAddress(const std::string& address) {
  std::lock_guard<std::mutex> g(lock_);
  serverIpAddress_ = address;
}

void CMemorySessionSettings::SetDataIpPort(uint16_t port) {
  std::lock_guard<std::mutex> g(lock_);
  dataIpPort_ = port;
}

void CMemorySessionSettings::SetSecondaryServer(const std::string& address, uint16_t port) {
  std::lock_guard<std::mutex> g(lock_);
  secondaryAddress_ = address;
  secondaryPort_ = port;
}

void CMemorySessionSettings::SetUseDomainAuthentication(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  useDomainAuthentication_ = on;
}

std::string CMemorySessionSettings::StoredUserName() {
  std::lock_guard<std::mutex> g(lock_);
  return userName_;
}

std::string CMemorySessionSettings::StoredPassword() {
  std::lock_guard<std::mutex> g(lock_);
  return password_;
}

uint16_t CMemoryServerRecords::ServerAudioPort(bool primary) {
  std::lock_guard<std::mutex> g(lock_);
  return primary ? primary_ : secondary_;
}

void CMemoryServerRecords::SetAudioPorts(uint16_t primary, uint16_t secondary) {
  std::lock_guard<std::mutex> g(lock_);
  primary_ = primary;
  secondary_ = secondary;
}

}  // namespace cp
