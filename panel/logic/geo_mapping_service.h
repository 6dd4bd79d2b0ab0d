// IGeoMappingService: opens the intercom system's geo-mapping web page in
// the desktop's browser, logged in with the operator's credentials. The page
// is a temporary local file holding a form that posts them to the service;
// it holds the password, so it is deleted again shortly after (the window
// logic's timer 10006). The core owns the interface; integration/ implements
// it. Without a service the geo-mapping key stays hidden.
#pragma once

#include <cstdint>
#include <string>

namespace cp {

struct GeoMappingLogin {
  // The geo-mapping web service: IPv4 address with its first byte in the
  // high bits (a.b.c.d = a << 24 | ...), and its port.
  uint32_t address = 0;
  uint16_t port = 0;
  // The stored "UserName" and "Password" (UTF-8, at most 20 characters each).
  std::string user;
  std::string password;
};

class IGeoMappingService {
 public:
  virtual ~IGeoMappingService() = default;
  // Writes the page and asks the browser to open it. True when a page file
  // was created, whether or not the browser started: it must then be removed
  // with DeletePage. False (with a log line) when none could be made.
  virtual bool OpenPage(const GeoMappingLogin& login) = 0;
  // Removes the page written by the last OpenPage, if any.
  virtual void DeletePage() = 0;
};

}  // namespace cp
