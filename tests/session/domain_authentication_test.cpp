// The parts of the domain authentication that read outside input: the DNS
// answer naming the domain controllers (from the network), the KDC entries
// of the Kerberos configuration and the ticket's principal. The bind itself
// runs against a real KDC and directory in tests/domain/.
#include "session/login/domain_authentication.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cp {
namespace {

struct Srv {
  uint16_t priority;
  uint16_t weight;
  std::string target;  // "" for the root name "."
  uint16_t type = 33;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start),
               name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

// A DNS response to "_ldap._tcp.teskal.test SRV" with these answers.
std::vector<uint8_t> Answer(const std::vector<Srv>& records) {
  std::vector<uint8_t> out;
  Put16(out, 0x1234);
  Put16(out, 0x8180);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(records.size()));
  Put16(out, 0);
  Put16(out, 0);
  PutName(out, "_ldap._tcp.teskal.test");
  Put16(out, 33);
  Put16(out, 1);
  for (const Srv& r : records) {
    Put16(out, 0xC00C);  // the question's name
    Put16(out, r.type);
    Put16(out, 1);
    Put16(out, 0);
    Put16(out, 600);
    std::vector<uint8_t> data;
    Put16(data, r.priority);
    Put16(data, r.weight);
    Put16(data, 389);
    PutName(data, r.target);
    Put16(out, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

TEST(DomainControllerRecordsTest, BestFirstWithoutNoServiceOrOtherRecords) {
  const auto answer = Answer({{10, 5, "dc2.teskal.test"},
                              {0, 1, "dc3.teskal.test"},
                              {10, 50, "dc1.teskal.test"},
                              {0, 0, ""},                      // "." : no service there
                              {0, 0, "a.teskal.test", 1},      // an A record, not SRV
                              {5, 0, "bad name.teskal.test"},  // not a host name
                              {20, 0, "dc1.teskal.test"}});    // the same again
  EXPECT_EQ(ParseSrvAnswer(answer),
            (std::vector<std::string>{"dc3.teskal.test", "dc1.teskal.test", "dc2.teskal.test"}));

  std::vector<Srv> many;
  for (int i = 0; i < 10; ++i)
    many.push_back({static_cast<uint16_t>(i), 0, "dc" + std::to_string(i)});
  EXPECT_EQ(ParseSrvAnswer(Answer(many)).size(), kMaxDomainControllers);
}

TEST(DomainControllerRecordsTest, BrokenAnswersGiveNoController) {
  const auto good = Answer({{0, 0, "dc1.teskal.test"}, {1, 0, "dc2.teskal.test"}});
  ASSERT_EQ(ParseSrvAnswer(good).size(), 2u);
  // Cut anywhere: never more than the whole records before the cut, no
  // read past the end (the address sanitizer build checks that).
  for (size_t length = 0; length < good.size(); ++length) {
    const auto cut = ParseSrvAnswer({good.data(), length});
    EXPECT_LE(cut.size(), 1u) << length;
  }
  // A target that points at itself (a compression loop), and one that
  // points past the end.
  for (const uint16_t pointer : {uint16_t{0}, uint16_t{0x0FFF}}) {
    std::vector<uint8_t> bad = Answer({{0, 0, "x"}});
    const size_t target = bad.size() - 3;  // the target "x" is 1, 'x', 0
    const uint16_t self = pointer == 0 ? static_cast<uint16_t>(target) : pointer;
    bad[target] = static_cast<uint8_t>(0xC0 | (self >> 8));
    bad[target + 1] = static_cast<uint8_t>(self);
    EXPECT_TRUE(ParseSrvAnswer(bad).empty()) << pointer;
  }
  // More answers announced than there are.
  std::vector<uint8_t> overcounted = good;
  overcounted[7] = 200;
  EXPECT_LE(ParseSrvAnswer(overcounted).size(), 2u);
}

TEST(DomainAccountTest, KdcEntriesAndPrincipalsAsTheConfigurationAndTicketGiveThem) {
  const std::vector<std::pair<std::string, std::string>> kdcs = {
      {"kdc1.teskal.test", "kdc1.teskal.test"},
      {"kdc1.teskal.test:88", "kdc1.teskal.test"},
      {"10.78.0.1:750", "10.78.0.1"},
      {"[fd00::1]:88", "fd00::1"},
      {"[fd00::1", ""},
      {"https://proxy.teskal.test/KdcProxy", ""},
      {"kdc;rm -rf", ""},
      {"", ""},
  };
  for (const auto& [entry, host] : kdcs) EXPECT_EQ(KdcEntryHost(entry), host) << entry;

  const std::vector<std::pair<std::string, std::optional<std::string>>> primaries = {
      {"joe", "joe"},
      {"joe smith", "joe"},
      {"joe\tx", "joe"},
      {" joe", std::nullopt},
      {"", std::nullopt},
      {std::string("jo\x01e", 4), std::nullopt},
      {"J\xC3\xB6rg", "J\xC3\xB6rg"},
  };
  for (const auto& [primary, account] : primaries) {
    EXPECT_EQ(AccountFromPrimary(primary), account) << primary;
  }
}

}  // namespace
}  // namespace cp
