// Proves the logged-on user to the domain: an LDAP bind (protocol version 3,
// port 389) with SASL GSSAPI on the user's Kerberos ticket, to a domain
// controller of the ticket's realm. The controller is found by the DNS
// service record _ldap._tcp.<realm>, else it is a KDC host the Kerberos
// configuration names for the realm. The account name is the primary of the
// ticket's principal (before any "/" or "@"), up to its first white space.
//
// Everything here blocks (DNS, the KDC, the directory): it runs on the login
// worker, never on the owner's thread. Each call opens and closes its own
// Kerberos context and LDAP session, so calls on different threads share
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cp {

inline constexpr int kDomainControllerPort = 389;
// At most this many controllers are tried, in the order found.
inline constexpr size_t kMaxDomainControllers = 4;

class CDomainAuthentication {
 public:
  // Time limits of one attempt: the TCP connect to a controller and each
  // directory operation (the SASL bind exchange).
  struct Limits {
    int connectSeconds = 3;
    int operationSeconds = 5;
  };
  CDomainAuthentication() = default;
  explicit CDomainAuthentication(Limits limits) : limits_(limits) {}

  // The logged-on user's account name once the bind has proved the ticket;
  // nullopt after logging the step that failed.
  std::optional<std::string> AccountName() const;

 private:
  Limits limits_;
};

// --- the parts of the attempt, for tests ---

// The account name of a principal's primary (its first component, "joe" of
// "joe/admin@REALM"): up to the first white space; nullopt when that is
// empty or holds a control character.
std::optional<std::string> AccountFromPrimary(std::string_view primary);

// True for a realm or host name that may go into a DNS query or an LDAP
// address: 1 to 253 characters of letters, digits, '-', '_' and '.'.
bool IsPlainHostName(std::string_view name);

// The targets of the SRV records of a DNS answer, best first (lowest
// priority, then highest weight); bad records are skipped, a bad answer
// gives none. At most kMaxDomainControllers.
std::vector<std::string> ParseSrvAnswer(std::span<const uint8_t> answer);

// The host of a "kdc" entry of the Kerberos configuration ("host",
// "host:88", "[v6]:88"); empty when it is none.
std::string KdcEntryHost(std::string_view entry);

}  // namespace cp
