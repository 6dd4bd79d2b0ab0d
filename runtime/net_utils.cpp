// Local address table and server name resolution.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/ip_socket.h"
#include "runtime/log.h"

namespace cp {
namespace {

constexpr int kMaxLocalAddresses = 8;

struct AddressList {
  std::mutex mutex;
  int count = -1;
  std::string entries[kMaxLocalAddresses];
};

AddressList& List() {
  static AddressList list;
  return list;
}

std::atomic<AddressTableSource> g_source{nullptr};

int ReadInterfaceAddresses(uint32_t* out, int capacity) {
  ifaddrs* ifa = nullptr;
  if (getifaddrs(&ifa) != 0) {
    LogMessage("QueryNetworkCardIpAddresses(): GetIpAddrTable() error: %d", errno);
    return -1;
  }
  int n = 0;
  for (ifaddrs* p = ifa; p && n < capacity; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    out[n++] = ntohl(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(ifa);
  return n;
}

void QueryLocked(AddressList& list) {
  list.count = 0;
  uint32_t table[64];
  AddressTableSource source = g_source.load();
  const int n = source ? source(table, 64) : ReadInterfaceAddresses(table, 64);
  if (n <= 0) return;
  std::sort(table, table + n);
  for (int i = 0; i < n && list.count < kMaxLocalAddresses; ++i) {
    if (table[i] == 0 || table[i] == 0x7F000001u) continue;
    list.entries[list.count++] = Ipv4ToText(htonl(table[i]));
  }
}

}  // namespace

void SetAddressTableSource(AddressTableSource source) {
  g_source.store(source);
  std::lock_guard<std::mutex> lock(List().mutex);
  List().count = -1;
}

void QueryNetworkCardIpAddresses() {
  std::lock_guard<std::mutex> lock(List().mutex);
  QueryLocked(List());
}

int GetLocalAddressCount() {
  std::lock_guard<std::mutex> lock(List().mutex);
  if (List().count < 0) QueryLocked(List());
  return List().count;
}

std::string GetLocalAddress(int index) {
  std::lock_guard<std::mutex> lock(List().mutex);
  if (index < 0 || index >= List().count) return {};
  return List().entries[index];
}

bool IsLocalAddress(const std::string& text) {
  std::lock_guard<std::mutex> lock(List().mutex);
  QueryLocked(List());
  for (int i = 0; i < List().count; ++i) {
    if (List().entries[i] == text) return true;
  }
  return false;
}

std::string ChooseUsableLocalAddress(const std::string* entries, int count) {
  for (int i = 0; i < count; ++i) {
    if (entries[i] == "127.0.0.1") continue;
    if (entries[i].find("169.254") != std::string::npos) continue;
    return entries[i];
  }
  return {};
}

bool FindUsableLocalAddress(char* out, size_t capacityBytes) {
  std::string chosen;
  {
    std::lock_guard<std::mutex> lock(List().mutex);
    if (List().count < 0) QueryLocked(List());
    chosen = ChooseUsableLocalAddress(List().entries, List().count);
  }
  if (chosen.empty() || capacityBytes == 0) return false;
  std::snprintf(out, capacityBytes, "%s", chosen.c_str());
  return true;
}

int ResolveServerAddress(const char* host, char* out, size_t capacityBytes) {
  if (!host || capacityBytes == 0) return EAI_FAIL;
  if (!std::isalpha(static_cast<unsigned char>(host[0]))) {
    std::snprintf(out, capacityBytes, "%s", host);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host, "27015", &hints, &result);
  if (rc != 0) return rc;
  if (!result) return EAI_NONAME;
  const auto* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr.s_addr);
  std::snprintf(out, capacityBytes, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  freeaddrinfo(result);
  return 0;
}

}  // namespace cp
