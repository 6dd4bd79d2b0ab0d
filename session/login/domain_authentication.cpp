#include "session/login/domain_authentication.h"

#include <arpa/nameser.h>
#include <krb5.h>
#include <ldap.h>
#include <netinet/in.h>
#include <profile.h>
#include <resolv.h>
#include <sasl/sasl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "runtime/log.h"

namespace cp {
namespace {

// A DNS answer of a few SRV records fits; a longer one is cut by the
// resolver (and then parsed as far as it is whole).
constexpr int kDnsAnswerBytes = 4096;
// Texts that the directory server writes into its diagnostic message are
// cut to this length before they are logged.
constexpr size_t kDiagnosticChars = 200;

// One line of printable ASCII from a text of the server or a library:
// control and non-ASCII bytes become '?', the length is bounded.
std::string Printable(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0' && out.size() < kDiagnosticChars; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out;
}

struct Krb5Context {
  krb5_context ctx = nullptr;
  krb5_ccache cache = nullptr;
  krb5_principal principal = nullptr;
  ~Krb5Context() {
    if (ctx == nullptr) return;
    if (principal != nullptr) krb5_free_principal(ctx, principal);
    if (cache != nullptr) krb5_cc_close(ctx, cache);
    krb5_free_context(ctx);
  }
  std::string Error(krb5_error_code code) const {
    if (ctx == nullptr) return Printable(std::strerror(static_cast<int>(code)));
    const char* message = krb5_get_error_message(ctx, code);
    std::string text = Printable(message);
    krb5_free_error_message(ctx, message);
    return text;
  }
};

void LogKrb5Failure(const Krb5Context& k, const char* step, krb5_error_code code) {
  LogMessage("%s failed with %d: %s", step, static_cast<int>(code), k.Error(code).c_str());
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An IPv6 address as a KDC entry may give it ("[fd00::1]:88").
bool IsIpv6Literal(std::string_view name) {
  if (name.empty() || name.size() > 45 || name.find(':') == std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
  });
}

std::vector<std::string> SrvControllers(const std::string& realm) {
  const std::string query = "_ldap._tcp." + ToLower(realm);
  struct __res_state state {};
  if (res_ninit(&state) != 0) {
    LogMessage("Domain controller: the resolver could not be set up for %s", query.c_str());
    return {};
  }
  // One try per server, two seconds each: a realm without records must not
  // hold the login long.
  state.retrans = 2;
  state.retry = 1;
  std::vector<uint8_t> answer(kDnsAnswerBytes);
  const int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_srv, answer.data(),
                                static_cast<int>(answer.size()));
  res_nclose(&state);
  if (length <= 0) {
    LogMessage("Domain controller: no SRV record %s", query.c_str());
    return {};
  }
  answer.resize(std::min(static_cast<size_t>(length), answer.size()));
  return ParseSrvAnswer(answer);
}

std::vector<std::string> KdcControllers(const Krb5Context& k, const std::string& realm) {
  profile_t profile = nullptr;
  if (krb5_get_profile(k.ctx, &profile) != 0) return {};
  const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
  char** values = nullptr;
  std::vector<std::string> hosts;
  if (profile_get_values(profile, names, &values) == 0 && values != nullptr) {
    for (char** v = values; *v != nullptr && hosts.size() < kMaxDomainControllers; ++v) {
      std::string host = KdcEntryHost(*v);
      if (host.empty()) {
        LogMessage("Domain controller: KDC entry '%s' of %s is not a host name",
                   Printable(*v).c_str(), realm.c_str());
        continue;
      }
      if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
        hosts.push_back(std::move(host));
      }
    }
    profile_free_list(values);
  }
  profile_release(profile);
  return hosts;
}

// Answers the SASL mechanism's questions with their defaults: GSSAPI asks at
// most for an authorisation identity, and the ticket's own is meant.
int Interact(LDAP*, unsigned, void*, void* prompts) {
  for (auto* p = static_cast<sasl_interact_t*>(prompts); p->id != SASL_CB_LIST_END; ++p) {
    const char* value = p->defresult != nullptr ? p->defresult : "";
    p->result = value;
    p->len = static_cast<unsigned>(std::strlen(value));
  }
  return LDAP_SUCCESS;
}

std::string Diagnostic(LDAP* ld) {
  char* message = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) != LDAP_OPT_SUCCESS ||
      message == nullptr) {
    return {};
  }
  std::string text = Printable(message);
  ldap_memfree(message);
  return text;
}

enum class BindOutcome { kBound, kNoConnection, kRefused };

struct LdapSession {
  LDAP* ld = nullptr;
  ~LdapSession() {
    if (ld != nullptr) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

}  // namespace

std::optional<std::string> AccountFromPrimary(std::string_view primary) {
  const size_t space = primary.find_first_of(" \t\r\n\f\v");
  if (space != std::string_view::npos) primary = primary.substr(0, space);
  if (primary.empty()) return std::nullopt;
  for (char c : primary) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  return std::string(primary);
}

bool IsPlainHostName(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
  });
}

std::vector<std::string> ParseSrvAnswer(std::span<const uint8_t> answer) {
  struct Record {
    unsigned priority;
    unsigned weight;
    std::string target;
  };
  ns_msg message;
  if (answer.size() > static_cast<size_t>(kDnsAnswerBytes) ||
      ns_initparse(answer.data(), static_cast<int>(answer.size()), &message) != 0) {
    return {};
  }
  std::vector<Record> records;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count && records.size() < 32; ++i) {
    ns_rr rr;
    if (ns_parserr(&message, ns_s_an, i, &rr) != 0) break;
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) < 7) continue;
    const uint8_t* data = ns_rr_rdata(rr);
    char name[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, name, sizeof name) < 0) {
      continue;
    }
    std::string target = name;
    // "." (shown as an empty name) says there is no such service.
    if (target.empty() || !IsPlainHostName(target)) continue;
    records.push_back({ns_get16(data), ns_get16(data + 2), std::move(target)});
  }
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  std::vector<std::string> out;
  for (Record& r : records) {
    if (out.size() == kMaxDomainControllers) break;
    if (std::find(out.begin(), out.end(), r.target) == out.end()) out.push_back(r.target);
  }
  return out;
}

std::string KdcEntryHost(std::string_view entry) {
  // A scheme prefix of the HTTPS proxy form is not a host to bind to.
  if (entry.find("://") != std::string_view::npos) return {};
  std::string_view host = entry;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    host = host.substr(1, close - 1);
    return IsIpv6Literal(host) ? std::string(host) : std::string();
  }
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) host = host.substr(0, colon);
  return IsPlainHostName(host) ? std::string(host) : std::string();
}

std::optional<std::string> CDomainAuthentication::AccountName() const {
  Krb5Context k;
  if (const krb5_error_code e = krb5_init_context(&k.ctx); e != 0) {
    k.ctx = nullptr;
    LogKrb5Failure(k, "krb5_init_context", e);
    return std::nullopt;
  }
  // The logged-on user's ticket: its principal names the account and realm.
  if (const krb5_error_code e = krb5_cc_default(k.ctx, &k.cache); e != 0) {
    k.cache = nullptr;
    LogKrb5Failure(k, "krb5_cc_default", e);
    return std::nullopt;
  }
  if (const krb5_error_code e = krb5_cc_get_principal(k.ctx, k.cache, &k.principal); e != 0) {
    k.principal = nullptr;
    LogKrb5Failure(k, "krb5_cc_get_principal", e);
    return std::nullopt;
  }
  const std::string realm(k.principal->realm.data, k.principal->realm.length);
  // The primary: the principal's first component, unescaped.
  const std::string primary =
      k.principal->length > 0 ? std::string(k.principal->data[0].data, k.principal->data[0].length)
                              : std::string();
  if (!IsPlainHostName(realm)) {
    LogMessage("Domain controller: the ticket's realm '%s' is not a DNS name",
               Printable(realm.c_str()).c_str());
    return std::nullopt;
  }

  std::vector<std::string> controllers = SrvControllers(realm);
  if (controllers.empty()) controllers = KdcControllers(k, realm);
  if (controllers.empty()) {
    LogMessage(
        "ldap_init failed with 0x%x: no domain controller of realm %s (no SRV record, no "
        "KDC in the Kerberos configuration)",
        static_cast<unsigned>(LDAP_SERVER_DOWN), realm.c_str());
    return std::nullopt;
  }

  BindOutcome outcome = BindOutcome::kNoConnection;
  for (const std::string& host : controllers) {
    const std::string url = "ldap://" +
                            (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                            std::to_string(kDomainControllerPort);
    LdapSession s;
    if (const int rc = ldap_initialize(&s.ld, url.c_str()); rc != LDAP_SUCCESS) {
      s.ld = nullptr;
      LogMessage("ldap_init failed with 0x%x (%s)", static_cast<unsigned>(rc), url.c_str());
      continue;
    }
    const int version = LDAP_VERSION3;
    if (const int rc = ldap_set_option(s.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        rc != LDAP_OPT_SUCCESS) {
      LogMessage("SetOption Error:%0X", static_cast<unsigned>(rc));
      continue;
    }
    // Bounded waits (a controller that stalls must not hold the login for
    // ever), no referrals, and the service name from the host as found:
    // no reverse look-up of its address.
    timeval connect{limits_.connectSeconds, 0};
    timeval operation{limits_.operationSeconds, 0};
    if (ldap_set_option(s.ld, LDAP_OPT_NETWORK_TIMEOUT, &connect) != LDAP_OPT_SUCCESS ||
        ldap_set_option(s.ld, LDAP_OPT_TIMEOUT, &operation) != LDAP_OPT_SUCCESS ||
        ldap_set_option(s.ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS ||
        ldap_set_option(s.ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON) != LDAP_OPT_SUCCESS) {
      LogMessage("SetOption Error:%0X", static_cast<unsigned>(LDAP_OTHER));
      continue;
    }
    if (const int rc = ldap_connect(s.ld); rc != LDAP_SUCCESS) {
      LogMessage("ldap_connect failed with 0x%x (%s: %s)", static_cast<unsigned>(rc), url.c_str(),
                 ldap_err2string(rc));
      continue;
    }
    const int rc = ldap_sasl_interactive_bind_s(s.ld, nullptr, "GSSAPI", nullptr, nullptr,
                                                LDAP_SASL_QUIET, Interact, nullptr);
    if (rc != LDAP_SUCCESS) {
      LogMessage("ldap_bind_s failed with 0x%x (%s: %s; %s)", static_cast<unsigned>(rc),
                 url.c_str(), ldap_err2string(rc), Diagnostic(s.ld).c_str());
      // The same ticket goes to every controller: another one would refuse
      // it as well.
      outcome = BindOutcome::kRefused;
      break;
    }
    outcome = BindOutcome::kBound;
    break;  // the session unbinds as it ends
  }
  if (outcome != BindOutcome::kBound) return std::nullopt;

  std::optional<std::string> account = AccountFromPrimary(primary);
  if (!account) {
    LogMessage("krb5_cc_get_principal: the ticket's principal '%s@%s' names no account",
               Printable(primary.c_str()).c_str(), Printable(realm.c_str()).c_str());
  }
  return account;
}

}  // namespace cp
