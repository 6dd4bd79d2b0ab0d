// The simulated server's behaviour, driven frame by frame without sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "session/login/login_cipher.h"
#include "tests/tools/sim_test_support.h"
#include "tools/stavrel-sim/message_encoders.h"
#include "tools/stavrel-sim/panel_voice.h"
#include "tools/stavrel-sim/update_messages.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim::test {
namespace {

constexpr uint16_t kDemoLabel = 10001;
constexpr uint16_t kPanel2Label = 10002;
constexpr uint16_t kProducerLabel = 10003;
constexpr uint16_t kPartyLine = 10100;

struct Status {
  uint16_t label;
  uint32_t status;
  uint8_t state;
  bool operator==(const Status&) const = default;
};

std::vector<Status> Statuses(const std::vector<Frame>& frames) {
  std::vector<Status> out;
  for (const Frame& f : frames) {
    if (f.id == 1019) out.push_back({Le16(f.payload, 0), Le32(f.payload, 4), f.payload.at(8)});
  }
  return out;
}

std::vector<std::pair<uint16_t, uint8_t>> Indications(const std::vector<Frame>& frames) {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  for (const Frame& f : frames) {
    if (f.id == 1011) out.push_back({Le16(f.payload, 0), f.payload.at(2)});
  }
  return out;
}

bool ClientBit(const Frame& states, uint16_t client) {
  return (states.payload.at(client / 8) >> (client % 8)) & 1;
}

TEST(SimCore, AcceptedLoginSendsTheConfigurationAndEndsWithLoginComplete) {
  CoreHarness h;
  const int id = h.Connect(50001);
  h.Send(id, 1, 0, {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0, 0x10});
  const std::vector<Frame> compat = h.Take(id);
  ASSERT_EQ(Ids(compat), std::vector<uint16_t>{2});
  ASSERT_EQ(compat[0].payload.size(), 10u);
  EXPECT_EQ(Le32(compat[0].payload, 0), 0x58EB009Cu);
  EXPECT_EQ(compat[0].payload[8], 1) << "compatible";
  EXPECT_EQ(compat[0].payload[9], 0) << "no update offered";

  h.Send(id, 1000, 0, LoginRequestBytes("DEMO", "demo"));  // login names ignore case
  const std::vector<Frame> frames = h.Take(id);
  const std::vector<uint16_t> expected = {1001, 2010, 2010, 2010, 2010, 2010, 2010, 2010,
                                          2010, 2010, 2010, 2010, 2010, 2011, 2001, 2004,
                                          2006, 2005, 2018, 2020, 3000, 3004, 3003, 1002};
  ASSERT_EQ(Ids(frames), expected);
  EXPECT_EQ(Le16(frames[0].payload, 4), 1) << "client number";
  EXPECT_EQ(Text16(frames[0].payload, 8, 21), "Demo Panel");
  EXPECT_EQ(frames[1].param, 0xFFFF) << "the catalogue is cleared first";
  EXPECT_TRUE(frames[1].payload.empty());
  EXPECT_EQ(frames[2].param, kDemoLabel);
  EXPECT_EQ(frames[2].payload.size(), 300u);
  EXPECT_EQ(frames[13].param, 2) << "two systems";
  EXPECT_EQ(frames[13].payload.size(), 200u);
  EXPECT_EQ(Le16(frames[14].payload, 24), 14) << "demo's fourteen selectors";
  const Frame& addresses = frames[17];
  EXPECT_EQ(Le16(addresses.payload, 0), 4200) << "the audio port the panel tests";
  EXPECT_EQ(Le16(addresses.payload, 12), 4100);
  EXPECT_EQ(addresses.payload[14], 127);
  EXPECT_EQ(Le16(frames[19].payload, 0), 1) << "one selector volume gain";
  EXPECT_TRUE(ClientBit(frames[20], 1)) << "the panel itself is online";
  EXPECT_TRUE(ClientBit(frames[20], 5)) << "the video gateway's camera is online";
  EXPECT_FALSE(ClientBit(frames[20], 2));
  EXPECT_EQ(frames[20].payload.size(), 250u);
  EXPECT_EQ(frames[21].payload.size(), 12u);
  EXPECT_EQ(frames[22].payload.size(), 2500u);
  EXPECT_EQ(frames[22].payload[100 / 8], 1 << (100 % 8)) << "restore listen to the party line";
  EXPECT_TRUE(h.events.Contains("login accepted: 'demo' as client 1"));
}

TEST(SimCore, RejectionsCarryTheirReasonCodeAndCloseTheConnection) {
  struct Case {
    const char* name;
    const char* login;
    const char* password;
    uint8_t clientType;
    uint8_t code;
  };
  const Case cases[] = {
      {"wrong password", "demo", "nope", 10, 1},
      {"unknown user", "nobody", "demo", 10, 1},
      {"already logged on", "panel2", "panel2", 10, 2},
      {"device interface name from a panel", "fourwire", "fourwire", 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHarness h;
    h.Login("panel2", "panel2", 50002);
    const int id = h.Connect(50003);
    h.Send(id, 1000, 0, LoginRequestBytes(c.login, c.password, c.clientType));
    const std::vector<Frame> frames = h.Take(id);
    ASSERT_EQ(Ids(frames), std::vector<uint16_t>{1007});
    EXPECT_EQ(frames[0].payload, std::vector<uint8_t>{c.code});
    EXPECT_TRUE(h.core.WantsClose(id));
    h.core.Close(id, "test");
    EXPECT_EQ(h.core.Router().OnlineClients(), std::vector<uint16_t>{2});
  }
}

TEST(SimCore, RejectNextDisabledLoginsAndIncompatiblePanels) {
  CoreHarness h;
  EXPECT_EQ(h.core.Control("reject-next 6"), "OK the next login is rejected with code 6\n");
  int id = h.Connect(50010);
  h.Send(id, 1000, 0, LoginRequestBytes("demo", "demo"));
  EXPECT_EQ(h.Take(id).at(0).payload, std::vector<uint8_t>{6});
  // Only the next one.
  h.core.Close(id, "test");
  const int demo = h.Login("demo", "demo", 50011);

  // The demo panel may control logins: disabling panel2's updates every
  // catalogue and rejects its next login with 4.
  h.Send(demo, 1008, 0, {0x12, 0x27, 0, 0});
  const std::vector<Frame> relabel = h.Take(demo);
  ASSERT_EQ(Ids(relabel), std::vector<uint16_t>{2010});
  EXPECT_EQ(relabel[0].param, kPanel2Label);
  EXPECT_EQ(relabel[0].payload[260] & 0x02, 0x02) << "login-disabled state flag";
  id = h.Connect(50012);
  h.Send(id, 1000, 0, LoginRequestBytes("panel2", "panel2"));
  EXPECT_EQ(h.Take(id).at(0).payload, std::vector<uint8_t>{4});

  // A panel older than the minimum gets "not compatible" and then code 3.
  SimConfig config = DemoConfig();
  config.server.minimumPanelVersion = 0x20000000;
  CoreHarness old(std::move(config));
  id = old.Connect(50013);
  old.Send(id, 1, 0, {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0, 0x10});
  EXPECT_EQ(old.Take(id).at(0).payload.at(8), 0);
  old.Send(id, 1000, 0, LoginRequestBytes("demo", "demo"));
  EXPECT_EQ(old.Take(id).at(0).payload, std::vector<uint8_t>{3});
  // An unknown application gets the 2-byte answer.
  id = old.Connect(50014);
  old.Send(id, 1, 0, {1, 2, 3, 4, 0, 0, 0, 0x50});
  EXPECT_EQ(old.Take(id).at(0).payload.size(), 2u);
}

TEST(SimCore, DomainCipherPasswordIsAccepted) {
  // The cipher text is made by the panel's own code for the panel's port.
  CoreHarness h;
  const uint16_t port = 50100;
  uint8_t plain[kPasswordBufferBytes] = {};
  WriteUtf16Field(std::span<uint8_t>(plain, 40), "demo");
  std::array<uint8_t, 40> field{};
  ASSERT_TRUE(EncryptDomainPassword(plain, port, kDefaultDomainPasswordKey, field));
  std::vector<uint8_t> request = LoginRequestBytes("demo", "");
  std::copy(field.begin(), field.end(), request.begin() + 44);
  const int id = h.Connect(port);
  h.Send(id, 1000, 0, request);
  EXPECT_EQ(h.Take(id).at(0).id, 1001);
  EXPECT_TRUE(h.events.Contains("domain password cipher"));
}

TEST(SimCore, SecondPanelLearnsOfLoginsAndLogouts) {
  CoreHarness h;
  const int panel2 = h.Login("panel2", "panel2", 50200);
  const int demo = h.Login("demo", "demo", 50201);
  std::vector<Frame> seen = h.Take(panel2);
  const Frame* states = FindFrame(seen, 3000);
  ASSERT_NE(states, nullptr);
  EXPECT_TRUE(ClientBit(*states, 1));
  EXPECT_TRUE(ClientBit(*states, 2));
  EXPECT_FALSE(ClientBit(*states, 3));

  h.core.Close(demo, "gone");
  seen = h.Take(panel2);
  states = FindFrame(seen, 3000);
  ASSERT_NE(states, nullptr);
  EXPECT_FALSE(ClientBit(*states, 1));
  EXPECT_TRUE(ClientBit(*states, 2));
  EXPECT_TRUE(h.events.Contains("disconnect 127.0.0.1:50201 'demo' (client 1): gone"));
}

TEST(SimCore, TalkToAnotherPanelLightsItsKeyAndAnswersTheTalker) {
  CoreHarness h;
  const int demo = h.Login("demo", "demo", 50300);
  const int panel2 = h.Login("panel2", "panel2", 50301);
  h.Take(demo);

  h.Send(demo, 5000, 0, SelectorBytes(kPanel2Label, 1));
  EXPECT_EQ(Statuses(h.Take(demo)), (std::vector<Status>{{kPanel2Label, 2, 0}}));
  const std::vector<Frame> atPanel2 = h.Take(panel2);
  EXPECT_EQ(Statuses(atPanel2), (std::vector<Status>{{kDemoLabel, 0, 1}}));
  EXPECT_EQ(Indications(atPanel2), (std::vector<std::pair<uint16_t, uint8_t>>{{kDemoLabel, 1}}));

  h.Send(demo, 5002, 0, SelectorBytes(kPanel2Label, 2));
  h.Take(demo);
  EXPECT_EQ(Statuses(h.Take(panel2)), (std::vector<Status>{{kDemoLabel, 1, 1}}));

  // Talk off in its 2-byte form.
  h.Send(demo, 5001, 0, {0x12, 0x27});
  EXPECT_EQ(Statuses(h.Take(demo)), (std::vector<Status>{{kPanel2Label, 2, 0}}));
  const std::vector<Frame> off = h.Take(panel2);
  EXPECT_EQ(Statuses(off), (std::vector<Status>{{kDemoLabel, 0, 0}}));
  EXPECT_EQ(Indications(off), (std::vector<std::pair<uint16_t, uint8_t>>{{kDemoLabel, 0}}));

  // Logging out ends the listen at the other end.
  h.core.Close(demo, "gone");
  EXPECT_EQ(Statuses(h.Take(panel2)), (std::vector<Status>{{kDemoLabel, 1, 0}}));
}

TEST(SimCore, TalkToAnOfflinePanelShowsAPathFaultUntilItLogsIn) {
  CoreHarness h;
  const int demo = h.Login("demo", "demo", 50400);
  h.Send(demo, 5000, 0, SelectorBytes(kProducerLabel, 1));
  EXPECT_EQ(Statuses(h.Take(demo)), (std::vector<Status>{{kProducerLabel, 2, 1}}));

  const int producer = h.Connect(50401);
  h.Send(producer, 1000, 0, LoginRequestBytes("producer", "producer"));
  const std::vector<Frame> login = h.Take(producer);
  // The producer learns of the talk after its login is complete.
  const auto complete =
      std::find_if(login.begin(), login.end(), [](const Frame& f) { return f.id == 1002; });
  ASSERT_NE(complete, login.end());
  EXPECT_EQ(Statuses({complete, login.end()}), (std::vector<Status>{{kDemoLabel, 0, 1}}));
  EXPECT_EQ(Statuses(h.Take(demo)), (std::vector<Status>{{kProducerLabel, 2, 0}}));

  h.core.Close(producer, "gone");
  EXPECT_EQ(Statuses(h.Take(demo)), (std::vector<Status>{{kProducerLabel, 2, 1}}));
}

TEST(SimCore, PartyLineTalkIndicatesToItsMembers) {
  CoreHarness h;
  const int demo = h.Login("demo", "demo", 50500);
  const int panel2 = h.Login("panel2", "panel2", 50501);
  const int producer = h.Login("producer", "producer", 50502);
  h.Take(demo);
  h.Take(panel2);

  h.Send(demo, 5000, 0, SelectorBytes(kPartyLine, 1));
  EXPECT_EQ(Indications(h.Take(panel2)),
            (std::vector<std::pair<uint16_t, uint8_t>>{{kPartyLine, 1}}));
  EXPECT_EQ(Indications(h.Take(producer)),
            (std::vector<std::pair<uint16_t, uint8_t>>{{kPartyLine, 1}}));
  // A second talker changes nothing for the audience.
  h.Send(panel2, 5000, 0, SelectorBytes(kPartyLine, 1));
  EXPECT_TRUE(Indications(h.Take(producer)).empty());
  h.Send(demo, 5001, 0, SelectorBytes(kPartyLine, 1));
  EXPECT_TRUE(Indications(h.Take(producer)).empty());
  // The last talker puts it out, for everyone but itself.
  h.Send(panel2, 5001, 0, SelectorBytes(kPartyLine, 1));
  EXPECT_EQ(Indications(h.Take(producer)),
            (std::vector<std::pair<uint16_t, uint8_t>>{{kPartyLine, 0}}));
  EXPECT_EQ(Indications(h.Take(demo)),
            (std::vector<std::pair<uint16_t, uint8_t>>{{kPartyLine, 0}}));
  EXPECT_TRUE(Indications(h.Take(panel2)).empty());
}

TEST(SimCore, RemoteReleaseAndDisconnect) {
  CoreHarness h;
  const int demo = h.Login("demo", "demo", 50600);
  const int panel2 = h.Login("panel2", "panel2", 50601);
  h.Take(demo);
  h.Send(panel2, 5000, 0, SelectorBytes(kDemoLabel, 1));
  h.Take(panel2);
  h.Take(demo);

  // demo asks that client 2 stop talking to demo's own label.
  h.Send(demo, 1009, 0, Le16Bytes({2, kDemoLabel, 1}));
  const std::vector<Frame> at2 = h.Take(panel2);
  const Frame* release = FindFrame(at2, 1009);
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->payload, (std::vector<uint8_t>{1, 0, 0x11, 0x27, 1}));
  EXPECT_EQ(Statuses(h.Take(demo)), (std::vector<Status>{{kPanel2Label, 0, 0}}));
  EXPECT_TRUE(h.core.Router().Talks(2).empty());

  h.Send(demo, 5002, 0, SelectorBytes(kPartyLine, 2));
  h.Take(demo);
  h.Send(demo, 1020, kPartyLine);
  EXPECT_EQ(Statuses(h.Take(demo)), (std::vector<Status>{{kPartyLine, 2, 0}}));
  EXPECT_TRUE(h.core.Router().Listens(1).empty());
}

TEST(SimCore, PanelRecordsAreStoredAndSentBack) {
  CoreHarness h;
  int demo = h.Login("demo", "demo", 50700);
  // A resized panel sends 3 selectors, 5 per row.
  std::vector<uint8_t> layout(28 + 30, 0);
  WriteLe16(layout.data() + 24, 3);
  WriteLe16(layout.data() + 26, 5);
  for (int i = 0; i < 3; ++i) {
    WriteLe16(layout.data() + 28 + 10 * i, static_cast<uint16_t>(kPanel2Label + i));
    layout[30 + 10 * i] = 3;
  }
  h.Send(demo, 2001, 1, layout);
  std::vector<uint8_t> options(250, 0);
  options[3] = 1;  // hide disabled selectors
  h.Send(demo, 2004, 0, options);
  EXPECT_TRUE(h.Take(demo).empty());
  h.core.Close(demo, "re-login");
  demo = h.Login("demo", "demo", 50701);
  h.Send(demo, 1000, 0, LoginRequestBytes("demo", "demo"));  // ignored while logged in
  EXPECT_TRUE(h.Take(demo).empty());
  h.core.Control("send-config demo");
  const std::vector<Frame> config = h.Take(demo);
  const Frame* selectors = FindFrame(config, 2001);
  ASSERT_NE(selectors, nullptr);
  EXPECT_EQ(Le16(selectors->payload, 24), 3);
  EXPECT_EQ(Le16(selectors->payload, 26), 5);
  EXPECT_EQ(Le16(selectors->payload, 48), kPanel2Label + 2);
  EXPECT_EQ(FindFrame(config, 2004)->payload.at(3), 1);

  // A layout naming an unknown label is refused and changes nothing.
  WriteLe16(layout.data() + 28, 20000);
  h.Send(demo, 2001, 1, layout);
  EXPECT_TRUE(h.events.Contains("selector label 20000 is not a known label"));
}

TEST(SimCore, VolumeMembershipAndUserInterfaceFiles) {
  SimConfig config = DemoConfig();
  config.userInterface.images[2] = {"logo.png", "/x/logo.png", 6, {1, 2, 3}};
  CoreHarness h(std::move(config));
  const int demo = h.Login("demo", "demo", 50800);

  // demo starts with a gain of -1 on 10002.
  h.Send(demo, 5006, 0, Le16Bytes({kPanel2Label, 0xFFFF}));
  std::vector<Frame> f = h.Take(demo);
  ASSERT_EQ(Ids(f), std::vector<uint16_t>{2020});
  EXPECT_EQ(Le16(f[0].payload, 0), 1);
  EXPECT_EQ(static_cast<int16_t>(Le16(f[0].payload, 4)), -2);
  h.Send(demo, 5006, 0, Le16Bytes({kPartyLine, 1}));
  EXPECT_EQ(Le16(h.Take(demo).at(0).payload, 0), 2);
  h.Send(demo, 5006, 0, Le16Bytes({0xFFFF, 0xFFFF}));
  EXPECT_EQ(Le16(h.Take(demo).at(0).payload, 0), 0) << "label -1, step -1 resets all";

  h.Send(demo, 6023, kPartyLine);
  f = h.Take(demo);
  ASSERT_EQ(Ids(f), std::vector<uint16_t>{6024});
  EXPECT_EQ(Le16(f[0].payload, 2), 3);
  std::vector<uint8_t> update = Le16Bytes({kPartyLine, 1});
  update.resize(14);
  update[4] = 2;
  update[6] = 3;
  h.Send(demo, 6025, kPartyLine, update);
  f = h.Take(demo);
  ASSERT_EQ(Ids(f), std::vector<uint16_t>{6024});
  EXPECT_EQ(f[0].payload.size(), 14u);
  EXPECT_EQ(Le16(f[0].payload, 4), 2);
  h.Send(demo, 6025, kPanel2Label, update);
  EXPECT_TRUE(h.Take(demo).empty()) << "not a party line";

  std::vector<uint8_t> name(42, 0);
  WriteUtf16Field(name, "logo.png");
  h.Send(demo, 5004, 0, name);
  f = h.Take(demo);
  ASSERT_EQ(Ids(f), std::vector<uint16_t>{5005});
  EXPECT_EQ(Le32(f[0].payload, 44), 3u);
  EXPECT_EQ(f[0].payload.size(), 51u);
  WriteUtf16Field(name, "other.png");
  h.Send(demo, 5004, 0, name);
  EXPECT_EQ(Le32(h.Take(demo).at(0).payload, 44), 0u) << "unknown files come back empty";
}

TEST(SimCore, MalformedInputIsLoggedAndTheConnectionSurvives) {
  CoreHarness h;
  const int id = h.Connect(50900);
  // Garbage before login, a request before login, a short login request.
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  h.core.Receive(id, garbage);
  h.Send(id, 5000, 0, SelectorBytes(kPanel2Label, 1));
  h.Send(id, 1000, 0, std::vector<uint8_t>(50, 0));
  EXPECT_TRUE(h.Take(id).empty());
  EXPECT_TRUE(h.events.Contains("framing error: start marker invalid"));
  EXPECT_TRUE(h.events.Contains("SELECTOR_TALK_ON (4 bytes) before login, dropped"));
  EXPECT_TRUE(h.events.Contains("malformed LOGIN_REQUEST"));

  h.Send(id, 1000, 0, LoginRequestBytes("demo", "demo"));
  ASSERT_EQ(h.Take(id).back().id, 1002);
  // Requests with impossible contents are dropped with a reason.
  h.Send(id, 5000, 0, {0x12});
  h.Send(id, 5000, 0, SelectorBytes(29999, 1));
  h.Send(id, 6025, kPartyLine, Le16Bytes({kPartyLine, 500}));
  h.Send(id, 1012, 0, std::vector<uint8_t>(10));
  h.Send(id, 4321, 0, {1, 2});
  EXPECT_TRUE(h.Take(id).empty());
  EXPECT_TRUE(h.events.Contains("malformed SELECTOR_TALK_ON"));
  EXPECT_TRUE(h.events.Contains("unknown label 29999"));
  EXPECT_TRUE(h.events.Contains("malformed ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE"));
  EXPECT_TRUE(h.events.Contains("malformed DIAL_REQUEST"));
  EXPECT_TRUE(h.events.Contains("message 4321 not recognized (2 bytes)"));
  EXPECT_FALSE(h.core.WantsClose(id));
  h.Send(id, 5000, 0, SelectorBytes(kPanel2Label, 1));
  EXPECT_EQ(Statuses(h.Take(id)), (std::vector<Status>{{kPanel2Label, 2, 1}}));
}

TEST(SimCore, RandomPayloadsOfEveryRequestAreBoundedBeforeUse) {
  // Run under the address sanitizer this finds any read past a payload.
  const uint16_t ids[] = {1,    3,    5,    7,    1000, 1004, 1008, 1009, 1010, 1012,
                          1020, 2001, 2004, 2016, 5000, 5001, 5002, 5003, 5004, 5006,
                          6023, 6025, 0,    2,    8,    9,    1011, 4000};
  std::mt19937 random(1234);
  SimConfig config = DemoConfig();
  config.update.offer = UpdateOffer::kOptional;
  config.update.version = 0xF0000000u;
  config.update.components = {{"a.bin", 0, std::vector<uint8_t>(40000, 1)}};
  CoreHarness h(std::move(config));
  const int panel2 = h.Login("panel2", "panel2", 51500);
  const int id = h.Login("demo", "demo", 51501);
  h.Send(id, 1, 0, {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0, 0x10});
  for (int round = 0; round < 3000; ++round) {
    const uint16_t msg = ids[random() % std::size(ids)];
    const size_t length = random() % 4 == 0 ? random() % 11100 : random() % 64;
    std::vector<uint8_t> payload(length);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
    if (length >= 4 && random() % 2) {
      // Often a plausible label or the panel's application identifier.
      WriteLe16(payload.data(), static_cast<uint16_t>(10000 + random() % 400));
      if (msg <= 9) WriteLe32(payload.data(), 0xF1A9ACDCu);
    }
    h.Send(id, msg, static_cast<uint16_t>(random() % 2 ? 10100 : random()), payload);
    h.Take(id);
    h.Take(panel2);
  }
  EXPECT_FALSE(h.core.WantsClose(id));
}

TEST(SimCore, SilentPanelIsDroppedAfterTheTimeOut) {
  CoreHarness h;
  const int id = h.Login("demo", "demo", 51000);
  h.clock.Advance(1250);
  h.core.Poll();
  const std::vector<Frame> ka = h.Take(id);
  ASSERT_EQ(Ids(ka), std::vector<uint16_t>{0xFFFF});
  EXPECT_EQ(ka[0].param, 3500);
  h.Send(id, 0xFFFF, 3500);  // the panel's keep-alive counts as activity
  h.clock.Advance(3499);
  h.core.Poll();
  EXPECT_FALSE(h.core.WantsClose(id));
  h.clock.Advance(1);
  h.core.Poll();
  EXPECT_TRUE(h.core.WantsClose(id));
  EXPECT_TRUE(h.events.Contains("communication time-out"));
}

TEST(SimCore, UpdateOfferServesComponentsBlockByBlock) {
  SimConfig config = DemoConfig();
  config.update.offer = UpdateOffer::kMandatory;
  ASSERT_TRUE(ParseVersionText("9.1.0.0", config.update.version));
  std::vector<uint8_t> installer(2 * kUpdateBlockBytes + 5);
  for (size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<uint8_t>(i * 7);
  config.update.components = {{"Setup.exe", 2, installer}, {"Setup.exe.sig", 0, {0xAB, 0xCD}}};
  CoreHarness h(std::move(config));
  const int id = h.Connect(51100);
  h.Send(id, 1, 0, {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0, 0x10});
  const Frame compat = h.Take(id).at(0);
  EXPECT_EQ(compat.payload[9], 1) << "update available";

  h.Send(id, 3, 0, {0xDC, 0xAC, 0xA9, 0xF1});
  const Frame info = h.Take(id).at(0);
  ASSERT_EQ(info.id, 4);
  EXPECT_EQ(Le32(info.payload, 0) >> 8, 0x910000u);
  EXPECT_EQ(Le32(info.payload, 4), installer.size() + 2);
  EXPECT_EQ(Le16(info.payload, 8), 2);
  EXPECT_EQ(info.payload[10], 0) << "mandatory: install without asking";

  for (uint16_t component = 0; component < 2; ++component) {
    h.Send(id, 5, 0, {0xDC, 0xAC, 0xA9, 0xF1, static_cast<uint8_t>(component), 0, 0, 0});
    const Frame ci = h.Take(id).at(0);
    ASSERT_EQ(ci.id, 6);
    const uint32_t size = Le32(ci.payload, 204);
    std::vector<uint8_t> file;
    for (uint16_t block = 0; file.size() < size || block == 0; ++block) {
      h.Send(id, 7, 0,
             {0xDC, 0xAC, 0xA9, 0xF1, static_cast<uint8_t>(component), 0,
              static_cast<uint8_t>(block), 0});
      const Frame b = h.Take(id).at(0);
      ASSERT_EQ(b.id, 8);
      EXPECT_EQ(Le16(b.payload, 0), block);
      const uint16_t length = Le16(b.payload, 2);
      ASSERT_EQ(b.payload.size(), 4u + length);
      file.insert(file.end(), b.payload.begin() + 4, b.payload.end());
    }
    if (component == 0) {
      EXPECT_EQ(Text16(ci.payload, 2, 100), "Setup.exe");
      EXPECT_EQ(ci.payload[208], 2);
      EXPECT_EQ(file, installer);
    } else {
      EXPECT_EQ(Text16(ci.payload, 2, 100), "Setup.exe.sig");
      EXPECT_EQ(file, (std::vector<uint8_t>{0xAB, 0xCD}));
    }
  }
  // Requests beyond what is offered are ignored.
  h.Send(id, 7, 0, {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 3, 0});
  h.Send(id, 5, 0, {0xDC, 0xAC, 0xA9, 0xF1, 2, 0, 0, 0});
  EXPECT_TRUE(h.Take(id).empty());
  // A panel already at the offered version is not offered it.
  const int current = h.Connect(51101);
  h.Send(current, 1, 0, {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0x10, 0x91});
  EXPECT_EQ(h.Take(current).at(0).payload[9], 0);
}

TEST(SimCore, VoicePathTestKeepAliveAudioAndStatistics) {
  CoreHarness h;
  const int id = h.Login("demo", "demo", 51200);
  const Endpoint voice{{127, 0, 0, 1}, 40000};
  // The path test carries the client number; any answer will do.
  EXPECT_TRUE(h.core.Datagram(voice, std::vector<uint8_t>{1, 0}).has_value());
  EXPECT_TRUE(h.core.Datagram(voice, std::vector<uint8_t>{1, 0}).has_value()) << "a retry";
  EXPECT_FALSE(h.core.Datagram(voice, std::vector<uint8_t>{0}).has_value());
  // Unknown clients and strangers get nothing.
  EXPECT_FALSE(h.core.Datagram(voice, std::vector<uint8_t>{9, 0}).has_value());
  EXPECT_FALSE(h.core.Datagram({{10, 0, 0, 9}, 40000}, std::vector<uint8_t>{1, 0}).has_value());

  // Audio packets 1, 2 and 5: two lost. The CRC is checked when present.
  auto datagram = [](std::initializer_list<uint16_t> ids, bool crc) {
    std::vector<uint8_t> d = {1, 0, 0, 0, 0, 0, 0, 0};
    for (uint16_t pid : ids) {
      const std::vector<uint8_t> packet = {7, 0, static_cast<uint8_t>(pid), 0, 1, 2, 3};
      d.insert(d.end(), packet.begin(), packet.end());
    }
    if (crc) WriteLe16(d.data() + 2, VoiceCrc(d));
    return d;
  };
  EXPECT_EQ(VoiceCrc(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xBB3D);
  h.core.Datagram(voice, datagram({1, 2}, true));
  h.core.Datagram(voice, datagram({5}, false));
  std::vector<uint8_t> corrupt = datagram({6}, true);
  corrupt.back() ^= 1;
  h.core.Datagram(voice, corrupt);
  std::vector<uint8_t> overrun = datagram({7}, false);
  overrun[8] = 200;
  h.core.Datagram(voice, overrun);
  EXPECT_TRUE(h.events.Contains("CRC 0x"));
  EXPECT_TRUE(h.events.Contains("packet length 200"));
  // Once audio has flowed, two bytes are a stop message.
  EXPECT_FALSE(h.core.Datagram(voice, std::vector<uint8_t>{1, 0}).has_value());

  h.Send(id, 1004, 0, std::vector<uint8_t>(24, 0));
  const std::vector<Frame> stats = h.Take(id);
  ASSERT_EQ(Ids(stats), std::vector<uint16_t>{1005});
  EXPECT_EQ(Le32(stats[0].payload, 0), 3u) << "packets received";
  EXPECT_EQ(Le32(stats[0].payload, 4), 2u) << "packets lost";
}

// A panel numbers on across its stop messages; only a transmit engine that
// started again begins at 1. Packets missing across a stop count as lost.
TEST(SimCore, VoiceLossIsCountedAcrossStopMessages) {
  struct Case {
    std::vector<int> ids;  // -1: a stop message
    uint32_t lost;
  } cases[] = {
      {{1, 2, 3, -1, 4, 5}, 0},  {{1, 2, 3, -1, 6, 7}, 2},      {{1, 2, 3, -1, 1, 2}, 0},
      {{1, 2, 3, -1, -1, 5}, 1}, {{65534, 65535, -1, 0, 1}, 0}, {{1, 2, 4}, 1},
      {{1, 2, 3, 1, 2, 4}, 0},  // back to 1 without a stop: late, not new
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.ids));
    CoreHarness h;
    const int id = h.Login("demo", "demo", 51300);
    const Endpoint voice{{127, 0, 0, 1}, 40100};
    h.core.Datagram(voice, std::vector<uint8_t>{1, 0});
    h.core.Datagram(voice, std::vector<uint8_t>{0});
    for (int pid : k.ids) {
      if (pid < 0) {
        h.core.Datagram(voice, std::vector<uint8_t>{1, 0});
        continue;
      }
      h.core.Datagram(voice,
                      std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 5, 0, static_cast<uint8_t>(pid),
                                           static_cast<uint8_t>(pid >> 8), 9});
    }
    h.Send(id, 1004, 0, std::vector<uint8_t>(24, 0));
    const std::vector<Frame> stats = h.Take(id);
    ASSERT_EQ(Ids(stats), std::vector<uint16_t>{1005});
    EXPECT_EQ(Le32(stats[0].payload, 4), k.lost);
  }
}

TEST(SimCore, ControlCommands) {
  CoreHarness h;
  const int demo = h.Login("demo", "demo", 51300);
  const int panel2 = h.Login("panel2", "panel2", 51301);
  h.Take(demo);

  const std::string status = h.core.Control("status");
  EXPECT_NE(status.find("client 1 'demo'"), std::string::npos) << status;
  EXPECT_EQ(status.substr(status.rfind('\n', status.size() - 2) + 1, 16), "OK 2 connections");

  EXPECT_EQ(h.core.Control("send-indication 10100 1 1 panel2").substr(0, 2), "OK");
  EXPECT_EQ(Statuses(h.Take(panel2)), (std::vector<Status>{{kPartyLine, 1, 1}}));
  EXPECT_TRUE(h.Take(demo).empty());
  h.core.Control("label-indication 10002 on");
  EXPECT_EQ(Indications(h.Take(demo)),
            (std::vector<std::pair<uint16_t, uint8_t>>{{kPanel2Label, 1}}));
  h.Take(panel2);

  EXPECT_EQ(h.core.Control("call-notify 2 on").substr(0, 2), "OK");
  std::vector<Frame> f = h.Take(panel2);
  ASSERT_EQ(Ids(f), std::vector<uint16_t>{4000});
  EXPECT_EQ(Le16(f[0].payload, 0), kDemoLabel) << "another user's label stands for the caller";
  h.core.Control("call-notify 2 off 10003");
  f = h.Take(panel2);
  ASSERT_EQ(Ids(f), std::vector<uint16_t>{4001});
  EXPECT_EQ(Le16(f[0].payload, 0), kProducerLabel);

  h.Send(panel2, 5002, 0, SelectorBytes(kPartyLine, 2));
  h.Take(panel2);
  h.core.Control("release 2 10100 listen");
  f = h.Take(panel2);
  ASSERT_NE(FindFrame(f, 1009), nullptr);
  EXPECT_EQ(FindFrame(f, 1009)->payload.at(4), 2);
  EXPECT_TRUE(h.core.Router().Listens(2).empty());

  EXPECT_EQ(h.core.Control("set-version 4.0.1.5"), "OK server version 4.0.1.5\n");
  const int third = h.Connect(51302);
  h.Send(third, 1000, 0, LoginRequestBytes("producer", "producer"));
  EXPECT_EQ(Le32(h.Take(third).at(0).payload, 0), 0x40100500u);

  for (const char* bad : {"kick 7", "send-indication 9 0 0", "reject-next 300", "set-version x",
                          "set-update optional", "frobnicate", "release 2 10100 sideways"}) {
    EXPECT_EQ(h.core.Control(bad).substr(0, 5), "ERROR") << bad;
  }
  EXPECT_EQ(h.core.Control("kick panel2").substr(0, 2), "OK");
  h.Take(panel2);  // what was queued goes out first
  EXPECT_TRUE(h.core.WantsClose(panel2));
  EXPECT_FALSE(h.core.QuitRequested());
  h.core.Control("quit");
  EXPECT_TRUE(h.core.QuitRequested());
}

}  // namespace
}  // namespace cp::sim::test
