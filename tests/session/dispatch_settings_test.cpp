// What the dispatch writes outside the configuration data: the settings
// store (credentials, server addresses) and user-interface files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "session/dispatch/panel_commands.h"
#include "session/login/login_cipher.h"
#include "session/protocol/message_ids.h"
#include "tests/session/dispatch_test_support.h"
#include "tools/stavrel-sim/password_check.h"

namespace cp {
namespace {

using test::DispatchTest;
using test::ReadFileBytes;
using Posted = std::vector<std::pair<uint32_t, uint32_t>>;

std::vector<uint8_t> Credentials(const std::u16string& name, const std::u16string& password) {
  std::vector<uint8_t> p(206, 0);
  for (size_t i = 0; i < name.size(); ++i) WriteLe16(&p[2 + 2 * i], name[i]);
  for (size_t i = 0; i < password.size(); ++i) WriteLe16(&p[104 + 2 * i], password[i]);
  return p;
}

std::vector<uint8_t> UiFile(const std::u16string& name, uint32_t length,
                            const std::vector<uint8_t>& data) {
  std::vector<uint8_t> p(48, 0);
  for (size_t i = 0; i < name.size() && i < 21; ++i) WriteLe16(&p[2 * i], name[i]);
  WriteLe32(&p[44], length);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

uint32_t Ip(const char* text) {
  return ntohl(inet_addr(text));
}

std::vector<uint8_t> Addresses(const char* primary, uint16_t port, uint16_t audio,
                               const char* secondary, uint16_t secondaryPort,
                               const char* alternatePrimary = "0.0.0.0",
                               const char* alternateSecondary = "0.0.0.0") {
  ServerAddresses a;
  a.SetPrimary(Ip(primary), port, audio);
  a.SetSecondary(Ip(secondary), secondaryPort, audio);
  a.SetAlternates(Ip(alternatePrimary), Ip(alternateSecondary));
  return {a.Bytes().begin(), a.Bytes().end()};
}

TEST_F(DispatchTest, CredentialsAreStoredWithoutEverBeingLogged) {
  Send(CONFIGURATION_DATA_CLIENT_CREDENTIALS, Credentials(u"Studio7", u"Zq9-secret-Pw"));
  auto reopened = Reopened();
  EXPECT_EQ(reopened->GetUserName(), "Studio7");
  EXPECT_EQ(reopened->GetPassword(), "Zq9-secret-Pw");
  EXPECT_TRUE(log.Contains("{operator}: Processing CONFIGURATION_DATA_CLIENT_CREDENTIALS"));
  for (const auto& line : log.Lines())
    EXPECT_EQ(line.find("Zq9-secret"), std::string::npos) << line;

  // Texts longer than the stored 20 characters are cut, not refused; a
  // record without a name changes nothing.
  Send(CONFIGURATION_DATA_CLIENT_CREDENTIALS,
       Credentials(u"A-very-long-login-name-of-30-ch", u"p"));
  EXPECT_EQ(Reopened()->GetUserName(), "A-very-long-login-na");
  Send(CONFIGURATION_DATA_CLIENT_CREDENTIALS, Credentials(u"", u"other"));
  EXPECT_EQ(Reopened()->GetPassword(), "p");
}

TEST_F(DispatchTest, UserInterfaceFilesAreWrittenOnlyUnderPlainNamesAndTheirRealLength) {
  Send(USER_INTERFACE_FILE, UiFile(u"area.png", 3, {'P', 'N', 'G', 'x'}));
  EXPECT_EQ(ReadFileBytes(dir.File("data/area.png")), "PNG") << "only the announced bytes";

  struct Case {
    std::u16string name;
    uint32_t length;
    size_t carried;
    const char* why;
  };
  const Case refused[] = {
      {u"../escape.png", 4, 4, "path separator"},
      {u"sub/x.png", 4, 4, "path separator"},
      {u"..", 4, 4, "names a folder"},
      {u"bad\x0001.png", 4, 4, "control character"},
      {u"", 4, 4, "empty"},
      {u"short.png", 100, 4, "100 bytes announced, 4 carried"},
  };
  for (const Case& c : refused) {
    log.Clear();
    context.ClearPosted();
    Send(USER_INTERFACE_FILE, UiFile(c.name, c.length, std::vector<uint8_t>(c.carried, 'x')));
    EXPECT_TRUE(log.Contains(c.why)) << c.why;
    EXPECT_EQ(context.Posted(), Posted{}) << c.why;
  }
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path())) {
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  }
  EXPECT_EQ(std::count(files.begin(), files.end(), "escape.png"), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), "short.png"), 0);
}

TEST_F(DispatchTest, ServerAddressesDuringLoginStoreOnlyTheSecondaryServer) {
  store.SetServerIPAddress("10.0.0.1");
  store.SetDataIpPort(1000);
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, Addresses("10.0.0.9", 2000, 3000, "10.0.0.2", 1001));
  EXPECT_EQ(store.GetServerIPAddress(), "10.0.0.1");
  EXPECT_EQ(store.GetDataIpPort(), 1000);
  EXPECT_EQ(store.GetSecondaryServerIpAddress(), "10.0.0.2");
  EXPECT_EQ(store.GetSecondaryServerIpPort(), 1001);
  EXPECT_EQ(context.closeRequests, 0);
  EXPECT_EQ(config.GetServerAddresses().GetAudioPort(1), 3000);
}

TEST_F(DispatchTest, ChangedPrimaryServerAfterLoginIsStoredAndReconnects) {
  store.SetServerIPAddress("10.0.0.1");
  store.SetDataIpPort(1000);
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, Addresses("10.0.0.1", 1000, 1000, "10.0.0.2", 1001));
  context.audioPathReady = true;
  context.loginFinished = true;

  // The same record again: nothing to do but refresh the colours.
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, Addresses("10.0.0.1", 1000, 1000, "10.0.0.2", 1001));
  EXPECT_EQ(context.closeRequests, 0);

  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, Addresses("10.0.0.5", 1500, 1000, "10.0.0.6", 1501));
  EXPECT_EQ(store.GetServerIPAddress(), "10.0.0.5");
  EXPECT_EQ(store.GetDataIpPort(), 1500);
  EXPECT_EQ(store.GetSecondaryServerIpAddress(), "10.0.0.6");
  EXPECT_EQ(store.GetSecondaryServerIpPort(), 1501);
  EXPECT_EQ(context.closeRequests, 1);
  EXPECT_EQ(context.Posted(),
            (Posted{{IDM_REFRESH_INDICATION_COLOURS, 0}, {IDM_REFRESH_INDICATION_COLOURS, 0}}));

  // Only the audio port moved: re-connect, but the stored server stays.
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, Addresses("10.0.0.5", 1500, 4000, "10.0.0.6", 1501));
  EXPECT_EQ(context.closeRequests, 2);
  EXPECT_EQ(store.GetServerIPAddress(), "10.0.0.5");

  // A record without a primary address never leaves the panel without a server.
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, Addresses("0.0.0.0", 0, 4000, "10.0.0.6", 1501));
  EXPECT_EQ(store.GetServerIPAddress(), "10.0.0.5");
  EXPECT_EQ(store.GetDataIpPort(), 1500);

  // An oversized record is not stored and changes nothing.
  const int closes = context.closeRequests;
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, std::vector<uint8_t>(401, 1));
  EXPECT_EQ(context.closeRequests, closes);
  EXPECT_EQ(store.GetServerIPAddress(), "10.0.0.5");
}

TEST_F(DispatchTest, APanelReachingTheServerByItsAlternateAddressKeepsUsingAlternates) {
  store.SetServerIPAddress("192.0.2.10");
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES,
       Addresses("10.0.0.1", 1000, 1000, "10.0.0.2", 1001, "192.0.2.10", "192.0.2.11"));
  EXPECT_EQ(store.GetSecondaryServerIpAddress(), "192.0.2.11");
  context.audioPathReady = true;
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES,
       Addresses("10.0.0.1", 1000, 1000, "10.0.0.2", 1001, "192.0.2.20", "192.0.2.21"));
  EXPECT_EQ(store.GetServerIPAddress(), "192.0.2.20");
  EXPECT_EQ(store.GetSecondaryServerIpAddress(), "192.0.2.21");
  EXPECT_EQ(context.closeRequests, 1);
}

// Records that change where the panel connects, or with which credentials,
// count only once the server has accepted this connection's login.
TEST_F(DispatchTest, AddressAndCredentialRecordsCountOnlyFromAnAcceptedLogin) {
  store.SetServerIPAddress("10.0.0.1");
  store.SetDataIpPort(1000);
  store.SetUserName("joe");
  const auto addresses = Addresses("10.0.0.5", 1500, 1000, "10.0.0.6", 1501);
  const auto credentials = Credentials(u"mallory", u"pw");
  for (bool established : {false, true}) {
    context.loginAccepted = false;
    context.audioPathReady = established;
    context.loginFinished = established;
    log.Clear();
    Send(CONFIGURATION_DATA_SERVER_ADDRESSES, addresses);
    Send(CONFIGURATION_DATA_CLIENT_CREDENTIALS, credentials);
    auto reopened = Reopened();
    EXPECT_EQ(reopened->GetServerIPAddress(), "10.0.0.1") << established;
    EXPECT_EQ(reopened->GetDataIpPort(), 1000) << established;
    EXPECT_EQ(reopened->GetSecondaryServerIpAddress(), "") << established;
    EXPECT_EQ(reopened->GetUserName(), "joe") << established;
    EXPECT_EQ(context.closeRequests, 0) << established;
    EXPECT_TRUE(context.Posted().empty()) << established;
    EXPECT_EQ(log.Count("dropped ... the login of this connection is not accepted"), 2)
        << established;
  }

  // The same records once the server has answered the login request.
  context.loginAccepted = true;
  context.audioPathReady = false;
  context.loginFinished = false;
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, Addresses("10.0.0.1", 1000, 1000, "10.0.0.6", 1501));
  Send(CONFIGURATION_DATA_CLIENT_CREDENTIALS, credentials);
  EXPECT_EQ(Reopened()->GetUserName(), "mallory");
  EXPECT_TRUE(log.Contains("***NOTICE*** Secondary server address set by the server: 10.0.0.6"));
  context.audioPathReady = true;
  context.loginFinished = true;
  Send(CONFIGURATION_DATA_SERVER_ADDRESSES, addresses);
  EXPECT_EQ(Reopened()->GetServerIPAddress(), "10.0.0.5");
  EXPECT_TRUE(
      log.Contains("***NOTICE*** Server address changed by the server from 10.0.0.1 to "
                   "10.0.0.5"));
  EXPECT_TRUE(log.Contains("***NOTICE*** Server port changed by the server from 1000 to 1500"));
  EXPECT_EQ(context.closeRequests, 1);
}

TEST_F(DispatchTest, AdapterReadsMachineWideKeys) {
  EXPECT_EQ(ReadDomainPasswordKey(store), kDefaultDomainPasswordKey);
  EXPECT_EQ(ReadUpdatePublicKey(store), "");
  std::filesystem::create_directories(dir.File("machine/Ombry/ControlPanel"));
  {
    std::ofstream f(dir.File("machine/Ombry/ControlPanel/settings.conf"));
    f << "DomainPasswordKey = string \"000102030405060708090a0b0c0d0e0f\"\n"
         "UpdatePublicKey = string \"abcd\"\n";
  }
  const DomainPasswordKey expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(ReadDomainPasswordKey(store), expected);
  EXPECT_EQ(ReadUpdatePublicKey(store), "abcd");
  {
    std::ofstream f(dir.File("machine/Ombry/ControlPanel/settings.conf"));
    f << "DomainPasswordKey = string \"not a key\"\n";
  }
  EXPECT_EQ(ReadDomainPasswordKey(store), kDefaultDomainPasswordKey);
}

// The simulator keeps its own copy of the built-in key; both must agree.
TEST(DomainPasswordKeyTest, SimulatorUsesThePanelsBuiltInKey) {
  EXPECT_TRUE(std::equal(kDefaultDomainPasswordKey.begin(), kDefaultDomainPasswordKey.end(),
                         sim::kDefaultPasswordKey.begin(), sim::kDefaultPasswordKey.end()));
}

}  // namespace
}  // namespace cp
