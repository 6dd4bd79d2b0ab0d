#include "session/server_session.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/ip_socket.h"
#include "session/login/audio_path.h"
#include "session/login/login_cipher.h"
#include "session/protocol/message_ids.h"
#include "tests/session/fake_server.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using test::FakeServer;
using test::WaitUntil;

// The panel's "network card": a loop-back address other than 127.0.0.1.
int OneLocalAddress(uint32_t* out, int capacity) {
  if (capacity < 1) return 0;
  out[0] = 0x7F000002;
  return 1;
}
int OnlyLinkLocal(uint32_t* out, int capacity) {
  if (capacity < 2) return 0;
  out[0] = 0x7F000001;
  out[1] = 0xA9FE0101;  // 169.254.1.1
  return 2;
}

std::u16string FieldUnits(const std::vector<uint8_t>& p, size_t offset, size_t units) {
  std::u16string s;
  for (size_t i = 0; i < units; ++i)
    s.push_back(static_cast<char16_t>(ReadLe16(&p[offset + 2 * i])));
  return s;
}

class RecordingAudio : public ISessionAudio {
 public:
  void StopAudioCaptureAndPlayback() override { ++stops; }
  VoiceStatistics ReadVoiceStatistics() override {
    VoiceStatistics v;
    v.packetsReceived = 1234;
    v.jitterBufferMs = 60;
    return v;
  }
  std::atomic<int> stops{0};
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAddressTableSource(&OneLocalAddress);
    settings.SetServerIpAddress("127.0.0.1");
    settings.SetClientIpAddress("127.0.0.2");
  }
  void TearDown() override { SetAddressTableSource(nullptr); }

  void UseServer(const FakeServer& server, uint16_t secondaryAudio = 0) {
    settings.SetDataIpPort(server.TcpPort());
    records.SetAudioPorts(server.UdpPort(), secondaryAudio);
  }

  test::LogCapture log;
  CMemorySessionSettings settings;
  CMemoryServerRecords records;
};

TEST_F(SessionTest, LoginRunsTheWholeExchangeAndLogoutEndsIt) {
  FakeServer server;
  UseServer(server);
  RecordingAudio audio;
  CServerSession session(settings, records);
  session.SetAudio(&audio);
  session.RequestLogin();
  ASSERT_TRUE(session.IsLoginDue());

  ASSERT_TRUE(session.Login("operator", "s3cr3t-pw")) << session.ErrorText();
  EXPECT_EQ(session.State(), kSessionLoggedIn);
  EXPECT_EQ(session.ErrorText(), "");
  EXPECT_EQ(session.ClientNumber(), 7);
  EXPECT_EQ(session.ClientName(), "Desk 7");
  EXPECT_EQ(session.SecondClientText(), "Q");
  EXPECT_EQ(session.ServerVersion(), (VersionRecord{4, 1, 0, 12, 10, 0}));
  EXPECT_TRUE(session.IsOnPrimaryServer());
  EXPECT_EQ(settings.StoredUserName(), "operator");
  EXPECT_EQ(settings.StoredPassword(), "s3cr3t-pw");
  EXPECT_EQ(server.AudioTests(), 1);
  EXPECT_TRUE(session.VoiceSocket().IsOpen());

  const auto requests = server.Received(LOGIN_REQUEST);
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0].payload;
  ASSERT_EQ(req.size(), 108u);
  EXPECT_EQ(req[0], kDesktopPanelClientType);
  EXPECT_EQ(FieldUnits(req, 4, 9), std::u16string(u"operator\0", 9));
  EXPECT_EQ(FieldUnits(req, 44, 10), std::u16string(u"s3cr3t-pw\0", 10));
  const int64_t sent =
      static_cast<int64_t>(ReadLe32(&req[84])) | (static_cast<int64_t>(ReadLe32(&req[88])) << 32);
  EXPECT_LE(std::abs(sent - static_cast<int64_t>(std::time(nullptr))), 5);

  // Requests of the user interface now flow through the session queue.
  const uint8_t talk[4] = {0x11, 0x27, 0x01, 0x00};
  ASSERT_TRUE(session.SessionQueue().PushCopy(SELECTOR_TALK_ON, 0, talk, 4));
  ASSERT_TRUE(WaitUntil([&] { return server.CountOf(SELECTOR_TALK_ON) == 1; }));
  EXPECT_EQ(server.Received(SELECTOR_TALK_ON)[0].payload, std::vector<uint8_t>(talk, talk + 4));
  EXPECT_EQ(server.CountOf(CLIENT_STATISTICS), 0u) << "not before EnableStatistics";
  EXPECT_TRUE(session.CheckConnection());

  session.Logout();
  EXPECT_EQ(session.State(), kSessionLoggedOut);
  EXPECT_EQ(session.ClientNumber(), kNoClientNumber);
  EXPECT_FALSE(session.Handler().IsConnected());
  EXPECT_FALSE(session.VoiceSocket().IsOpen());
  EXPECT_EQ(audio.stops.load(), 1);
  EXPECT_FALSE(session.SessionQueue().PushCopy(SELECTOR_TALK_ON, 0, talk, 4))
      << "requests after logout are dropped";

  EXPECT_TRUE(log.Contains("{operator}: Created Audio Socket (Source port: "));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << "password in log: " << line;
  }
}

TEST_F(SessionTest, StatisticsStartWithEnableStatisticsAndRepeatEverySecond) {
  FakeServer server;
  UseServer(server);
  test::SteppedClock clock;
  RecordingAudio audio;
  CServerSession session(settings, records, clock);
  session.SetAudio(&audio);
  ASSERT_TRUE(session.Login("operator", "pw")) << session.ErrorText();

  session.EnableStatistics();
  ASSERT_TRUE(WaitUntil([&] { return server.CountOf(CLIENT_STATISTICS) == 1; }));
  const auto report = server.Received(CLIENT_STATISTICS)[0].payload;
  ASSERT_EQ(report.size(), 24u);
  EXPECT_EQ(ReadLe32(report.data()), 1234u);
  EXPECT_EQ(ReadLe16(report.data() + 20), 60);
  EXPECT_EQ(report[22], 0xFF);

  clock.Advance(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.CountOf(CLIENT_STATISTICS), 1u);
  clock.Advance(1);
  EXPECT_TRUE(WaitUntil([&] { return server.CountOf(CLIENT_STATISTICS) == 2; }));
  session.Logout();
}

TEST_F(SessionTest, DomainAuthenticationSendsThePasswordEnciphered) {
  FakeServer server;
  UseServer(server);
  settings.SetUseDomainAuthentication(true);
  DomainPasswordKey key = kDefaultDomainPasswordKey;
  key[3] ^= 0x5A;
  CServerSession session(settings, records);
  session.SetDomainPasswordKey(key);
  ASSERT_TRUE(session.Login("operator", "pw"));

  const auto request = server.Received(LOGIN_REQUEST).at(0);
  uint8_t plain[kPasswordBufferBytes];
  EncodePasswordBuffer("pw", plain);
  std::array<uint8_t, kPasswordFieldBytes> expected{};
  ASSERT_TRUE(EncryptDomainPassword(plain, request.peerPort, key, expected));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), request.payload.begin() + 44));
  session.Logout();
}

// The request goes out before the login response tells the version, so the
// version known from the compatibility step decides.
TEST_F(SessionTest, HardwarePanelSendsItsModelAsClientType) {
  FakeServer server;
  UseServer(server);
  CServerSession session(settings, records);
  session.SetPanelModel(22, true);
  ASSERT_TRUE(session.Login("k7", "pw"));
  EXPECT_EQ(server.Received(LOGIN_REQUEST).at(0).payload[0], 20) << "version still unknown";
  session.Logout();

  session.SetServerVersion({4, 0, 0, 202, 0, 0});
  ASSERT_TRUE(session.Login("k7", "pw"));
  EXPECT_EQ(server.Received(LOGIN_REQUEST).at(1).payload[0], 22);
  session.Logout();
}

TEST_F(SessionTest, RejectedLoginReportsTheReasonAndClosesTheConnection) {
  FakeServer::Options options;
  options.reply = FakeServer::Reply::kReject;
  options.rejectCode = 2;
  FakeServer server(options);
  UseServer(server);
  CServerSession session(settings, records);
  EXPECT_FALSE(session.Login("operator", "pw"));
  EXPECT_EQ(session.State(), kSessionFailed);
  EXPECT_EQ(session.ErrorText(), "User is already logged on to the system!");
  EXPECT_FALSE(session.Handler().IsConnected());
  EXPECT_FALSE(session.IsLoginDue()) << "a rejection is not retried";
  EXPECT_TRUE(log.Contains("User is already logged on to the system!"));
}

TEST_F(SessionTest, NoReturnAudioPathFailsTheLogin) {
  FakeServer server;
  settings.SetDataIpPort(server.TcpPort());
  records.SetAudioPorts(test::ClosedPort(SOCK_DGRAM), 0);
  CServerSession session(settings, records);
  EXPECT_FALSE(session.Login("operator", "pw"));
  EXPECT_EQ(session.State(), kSessionFailed);
  EXPECT_EQ(session.ErrorText(), "Unable to establish return audio path!");
  EXPECT_EQ(session.ClientNumber(), kNoClientNumber);
  EXPECT_FALSE(session.VoiceSocket().IsOpen());
  EXPECT_TRUE(WaitUntil([&] { return !session.Handler().IsConnected(); }));
  EXPECT_TRUE(log.Contains("{operator}: Unable to establish return audio path!"));
}

TEST_F(SessionTest, UnreachablePrimaryFailsOverToTheSecondary) {
  FakeServer server;
  settings.SetDataIpPort(test::ClosedPort(SOCK_STREAM));
  settings.SetSecondaryServer("127.0.0.1", server.TcpPort());
  // The voice test must go to the secondary server's audio port.
  records.SetAudioPorts(test::ClosedPort(SOCK_DGRAM), server.UdpPort());
  CServerSession session(settings, records);
  ASSERT_TRUE(session.Login("operator", "pw")) << session.ErrorText();
  EXPECT_FALSE(session.IsOnPrimaryServer());
  EXPECT_EQ(server.AudioTests(), 1);
  session.Logout();
}

TEST_F(SessionTest, ConnectFailuresSetTheirErrorTexts) {
  struct Case {
    const char* name;
    std::function<void(CMemorySessionSettings&)> setup;
    AddressTableSource table;
    const char* error;
  };
  const uint16_t closed = test::ClosedPort(SOCK_STREAM);
  const Case cases[] = {
      {"no secondary", [&](auto& s) { s.SetDataIpPort(closed); }, &OneLocalAddress,
       "Unable to connect to Stavrel!"},
      {"secondary refuses too",
       [&](auto& s) {
         s.SetDataIpPort(closed);
         s.SetSecondaryServer("127.0.0.1", closed);
       },
       &OneLocalAddress, "Unable to connect to Stavrel!"},
      {"only loop-back and link-local", [&](auto& s) { s.SetClientIpAddress("127.0.0.9"); },
       &OnlyLinkLocal, "Local IP address invalid!"},
      {"unresolvable name", [&](auto& s) { s.SetServerIpAddress("no-such-host.invalid"); },
       &OneLocalAddress, "Stavrel Host Name could not be resolved!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMemorySessionSettings s;
    s.SetServerIpAddress("127.0.0.1");
    s.SetClientIpAddress("127.0.0.2");
    c.setup(s);
    SetAddressTableSource(c.table);
    CServerSession session(s, records);
    EXPECT_FALSE(session.Login("operator", "pw"));
    EXPECT_EQ(session.ErrorText(), c.error);
    EXPECT_EQ(session.State(), kSessionFailed);
    EXPECT_TRUE(log.Contains(std::string("ERROR: ") + c.error));
    if (c.table == &OnlyLinkLocal) {
      EXPECT_EQ(s.ClientIpAddress(), "");
    }
  }
}

TEST_F(SessionTest, StaleClientAddressIsReplacedByAUsableOne) {
  FakeServer server;
  UseServer(server);
  settings.SetClientIpAddress("127.0.0.9");  // not among the machine's addresses
  CServerSession session(settings, records);
  ASSERT_TRUE(session.Login("operator", "pw")) << session.ErrorText();
  EXPECT_EQ(settings.ClientIpAddress(), "127.0.0.2");
  session.Logout();
}

// A lost connection: CheckConnection logs out and allows two retries; the
// attempts are 5000 ms apart until the last one, which is due at once.
TEST_F(SessionTest, LostConnectionLeadsToAtMostThreeAttempts) {
  auto server = std::make_unique<FakeServer>();
  UseServer(*server);
  test::SteppedClock clock;
  CServerSession session(settings, records, clock);
  ASSERT_TRUE(session.Login("operator", "pw"));

  server->DropConnections();
  ASSERT_TRUE(WaitUntil([&] { return !session.Handler().IsConnected(); }));
  EXPECT_FALSE(session.CheckConnection());
  EXPECT_EQ(session.State(), kSessionLoginRequested);
  EXPECT_EQ(session.RetriesLeft(), 2);
  EXPECT_EQ(session.ClientNumber(), kNoClientNumber);
  EXPECT_TRUE(session.IsLoginDue());

  server.reset();  // nothing listens any more
  EXPECT_FALSE(session.Login("operator", "pw"));
  EXPECT_EQ(session.State(), kSessionLoginRequested);
  EXPECT_EQ(session.RetriesLeft(), 1);
  EXPECT_FALSE(session.IsLoginDue());
  clock.Advance(4999);
  EXPECT_FALSE(session.IsLoginDue());
  session.SetConfigurationDialogOpen(true);
  clock.Advance(1);
  EXPECT_FALSE(session.IsLoginDue()) << "not while the configuration dialog is open";
  session.SetConfigurationDialogOpen(false);
  EXPECT_TRUE(session.IsLoginDue());

  EXPECT_FALSE(session.Login("operator", "pw"));
  EXPECT_EQ(session.RetriesLeft(), 0);
  EXPECT_TRUE(session.IsLoginDue()) << "the last attempt is due at once";
  EXPECT_FALSE(session.Login("operator", "pw"));
  EXPECT_EQ(session.State(), kSessionFailed);
  EXPECT_FALSE(session.IsLoginDue());
}

TEST_F(SessionTest, ReconnectsAfterThePeerClosed) {
  FakeServer server;
  UseServer(server);
  CServerSession session(settings, records);
  ASSERT_TRUE(session.Login("operator", "pw"));
  EXPECT_TRUE(session.CheckConnection());

  server.DropConnections();
  ASSERT_TRUE(WaitUntil([&] { return !session.CheckConnection(); }));
  ASSERT_TRUE(session.IsLoginDue());
  ASSERT_TRUE(session.Login("operator", "pw")) << session.ErrorText();
  EXPECT_EQ(session.State(), kSessionLoggedIn);
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(server.CountOf(LOGIN_REQUEST), 2u);
  EXPECT_EQ(session.RetriesLeft(), 0);
  session.Logout();
}

// ---------------------------------------------------------------------------
// The voice path test on its own, with time stepped by the test's clock.

TEST(AudioPathTest, SilentServerGetsThreeTriesThenFails) {
  test::LogCapture log;
  // A bound socket that never answers (and so causes no port-unreachable error).
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);

  ManualClock clock;
  CIpSocket voice;
  AudioPathTarget target{"127.0.0.1", "127.0.0.1", ntohs(a.sin_port), 0x0102, "op"};
  const uint32_t start = clock.NowMs();
  EXPECT_FALSE(RunAudioPathTest(voice, target, clock));
  EXPECT_GE(clock.NowMs() - start, 3 * kAudioPathWaitMs);
  EXPECT_LE(clock.NowMs() - start, 3 * kAudioPathWaitMs + 10);
  EXPECT_EQ(log.Count("{op}: Timeout waiting for audio path test to complete."), 3);

  int datagrams = 0;
  uint8_t buf[16];
  ssize_t n;
  while ((n = ::recv(silent, buf, sizeof(buf), MSG_DONTWAIT)) >= 0) {
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ReadLe16(buf), 0x0102) << "the test message carries the client number";
    ++datagrams;
  }
  EXPECT_EQ(datagrams, 3);
  voice.Close();
  ::close(silent);
}

}  // namespace
}  // namespace cp
