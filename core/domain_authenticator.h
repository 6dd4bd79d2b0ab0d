// Proves the logged-on user to the domain for a login with
// "UseDomainAuthentication" and names the account to log in with. The
// login worker calls it (it may block on the network); the core holds it
// through its parts, so tests give it one of their own.
#pragma once

#include <optional>
#include <string>

#include "session/login/domain_authentication.h"

namespace cp {

class IDomainAuthenticator {
 public:
  virtual ~IDomainAuthenticator() = default;
  // The account name once the user is proven; nullopt after the failing
  // step has logged its line.
  virtual std::optional<std::string> AccountName() = 0;
};

// The user's Kerberos ticket, proven by an LDAP bind with SASL GSSAPI to a
// domain controller of its realm.
class CKerberosDomainAuthenticator final : public IDomainAuthenticator {
 public:
  CKerberosDomainAuthenticator() = default;
  explicit CKerberosDomainAuthenticator(CDomainAuthentication::Limits limits)
      : authentication_(limits) {}
  std::optional<std::string> AccountName() override { return authentication_.AccountName(); }

 private:
  CDomainAuthentication authentication_;
};

}  // namespace cp
