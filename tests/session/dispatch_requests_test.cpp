// The wire form of the panel's requests, and what happens to requests made
// while the session queue is not the connection's current queue.
#include <gtest/gtest.h>

#include "config/configuration_data.h"
#include "session/dispatch/panel_requests.h"
#include "session/protocol/frame.h"
#include "session/protocol/message_queue.h"

namespace cp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Utf16(const std::u16string& text, size_t units) {
  Bytes out(2 * units, 0);
  for (size_t i = 0; i < text.size() && i < units; ++i) WriteLe16(&out[2 * i], text[i]);
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RequestCase {
  const char* what;
  PanelRequest request;
  uint16_t identifier;
  uint16_t parameter;
  Bytes payload;
};

TEST(PanelRequestTest, RequestsHaveTheirWireForm) {
  const uint32_t talkKey = MakeSelectorAssignment(10002, kSelectorFunctionTalk, true);
  EXPECT_EQ(talkKey, 10002u | (1u << 16) | (1u << 20));
  const uint16_t members[] = {1, 300};
  const std::vector<RequestCase> cases = {
      {"login enable", ClientLoginEnableRequest(10003, true), 1008, 0, {0x13, 0x27, 1, 0}},
      {"login disable", ClientLoginEnableRequest(10003, false), 1008, 0, {0x13, 0x27, 0, 0}},
      {"release", ReleaseRemoteSelectorRequest(5, 10001), 1009, 0, {5, 0, 0x11, 0x27, 1, 0}},
      {"dial", DialRequest(-2, "12#"), 1012, 0, Concat({0xFE, 0xFF}, Utf16(u"12#", 50))},
      {"disconnect", DisconnectRequest(10150), 1020, 10150, {}},
      {"filter", SelectorAssignmentFilterRequest(1, 2, 3), 2016, 0, {1, 2, 3, 0, 0, 0, 0, 0}},
      {"talk on", SelectorRequest(SELECTOR_TALK_ON, talkKey), 5000, 0, {0x12, 0x27, 0x11, 0}},
      {"listen off",
       SelectorRequest(SELECTOR_LISTEN_OFF, MakeSelectorAssignment(10002, 2, false)),
       5003,
       0,
       {0x12, 0x27, 2, 0}},
      {"talk off by label",
       SelectorOffByLabelRequest(SELECTOR_TALK_OFF, 10002),
       5001,
       0,
       {0x12, 0x27}},
      {"ui file", UserInterfaceFileRequest("logo.png"), 5004, 0, Utf16(u"logo.png", 21)},
      {"volume reset", SelectorVolumeStepRequest(-1, -1), 5006, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"membership request", PartyLineMembershipRequest(10100), 6023, 10100, {}},
      {"membership update",
       PartyLineMembershipUpdate(10100, members),
       6025,
       10100,
       {0x74, 0x27, 2, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x01, 3, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.identifier, c.identifier) << c.what;
    EXPECT_EQ(c.request.parameter, c.parameter) << c.what;
    EXPECT_EQ(c.request.payload, c.payload) << c.what;
  }
}

TEST(PanelRequestTest, TextFieldsAndListsAreBounded) {
  // 50 digits fill the field; more are cut.
  const PanelRequest dial = DialRequest(10001, std::string(60, '7'));
  ASSERT_EQ(dial.payload.size(), 102u);
  EXPECT_EQ(ReadLe16(&dial.payload[100]), u'7');
  const PanelRequest file = UserInterfaceFileRequest(std::string(30, 'a'));
  EXPECT_EQ(file.payload.size(), 42u);
  const std::vector<uint16_t> many(1200, 1);
  const PanelRequest update = PartyLineMembershipUpdate(10100, many);
  EXPECT_EQ(ReadLe16(&update.payload[2]), 1100);
  EXPECT_EQ(update.payload.size(), 4u + 10u * 1100u);
}

TEST(PanelRequestTest, RecordsAreSentBackFromTheConfiguration) {
  CConfigurationData config;
  Bytes selectors(28 + 20, 0);
  WriteLe16(&selectors[24], 2);  // selector count
  WriteLe16(&selectors[28], 10002);
  WriteLe16(&selectors[38], 10003);
  ASSERT_TRUE(config.StoreSelectorConfiguration(selectors));
  const PanelRequest r = SelectorConfigurationRequest(config, 7);
  EXPECT_EQ(r.identifier, 2001);
  EXPECT_EQ(r.parameter, 7);
  EXPECT_EQ(r.payload.size(), 48u);
  EXPECT_EQ(ReadLe16(&r.payload[38]), 10003);

  ASSERT_TRUE(config.StoreClientOptions(7, Bytes(550, 9)));
  EXPECT_EQ(ClientOptionsRequest(config, 7).payload, Bytes(250, 9));
  EXPECT_EQ(ClientOptionsRequest(config, 7).identifier, 2004);
  EXPECT_TRUE(ClientOptionsRequest(config, 2000).payload.empty());
}

TEST(PanelRequestTest, TheCallerLearnsThatARequestWasDropped) {
  MessageQueue queue;
  const PanelRequest talk = SelectorRequest(SELECTOR_TALK_ON, 10002);
  EXPECT_FALSE(SendPanelRequest(queue, talk)) << "before login the queue is not active";
  queue.Activate();
  ASSERT_TRUE(SendPanelRequest(queue, talk));
  const QueueEntry* e = queue.Front();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Identifier(), SELECTOR_TALK_ON);
  EXPECT_EQ(Bytes(e->Payload().begin(), e->Payload().end()), talk.payload);
  queue.DrainAndDeactivate();
  EXPECT_FALSE(SendPanelRequest(queue, talk)) << "after logout";
}

}  // namespace
}  // namespace cp
