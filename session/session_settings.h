// What the session reads from and writes to the local settings store, and
// what it needs of the server's records. The application wires the real
// store and configuration data; tests and early wiring use the in-memory
// versions below.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace cp {

class ISessionSettings {
 public:
  virtual ~ISessionSettings() = default;
  virtual std::string ServerIpAddress() = 0;  // "ServerIPAddress"
  virtual std::string ClientIpAddress() = 0;  // "ClientIPAddress"
  virtual void SetClientIpAddress(const std::string& address) = 0;
  virtual uint16_t DataIpPort() = 0;  // "DataIpPort"
  // "SecondaryServerIpAddress" as an IPv4 address in network byte order; 0 = none.
  virtual uint32_t GetSecondaryServerAddressIPv4() = 0;
  virtual uint16_t SecondaryServerIpPort() = 0;  // "SecondaryServerIpPort"
  virtual bool UseDomainAuthentication() = 0;    // "UseDomainAuthentication"
  // Stores "UserName" and "Password" after the server accepted them.
  virtual void StoreCredentials(const std::string& userName, const std::string& password) = 0;
};

// Values the server sent that the session needs (its ServerAddresses record).
class IServerRecords {
 public:
  virtual ~IServerRecords() = default;
  // UDP audio port of the primary (true) or secondary (false) server.
  virtual uint16_t ServerAudioPort(bool primary) = 0;
};

// In-memory settings with the store's defaults.
class CMemorySessionSettings final : public ISessionSettings {
 public:
  std::string ServerIpAddress() override;
  std::string ClientIpAddress() override;
  void SetClientIpAddress(const std::string& address) override;
  uint16_t DataIpPort() override;
  uint32_t GetSecondaryServerAddressIPv4() override;
  uint16_t SecondaryServerIpPort() override;
  bool UseDomainAuthentication() override;
  void StoreCredentials(const std::string& userName, const std::string& password) override;

  void SetServerIpAddress(const std::string& address);
  void SetDataIpPort(uint16_t port);
  // Dotted text; empty for none.
  void SetSecondaryServer(const std::string& address, uint16_t port);
  void SetUseDomainAuthentication(bool on);
  std::string StoredUserName();
  std::string StoredPassword();

 private:
  std::mutex lock_;
  std::string serverIpAddress_;
  std::string clientIpAddress_;
  uint16_t dataIpPort_ = 1000;
  std::string secondaryAddress_;
  uint16_t secondaryPort_ = 1000;
  bool useDomainAuthentication_ = false;
  std::string userName_;
  std::string password_;
};

class CMemoryServerRecords final : public IServerRecords {
 public:
  uint16_t ServerAudioPort(bool primary) override;
  void SetAudioPorts(uint16_t primary, uint16_t secondary);

 private:
  std::mutex lock_;
  uint16_t primary_ = 0;
  uint16_t secondary_ = 0;
};

}  // namespace cp
