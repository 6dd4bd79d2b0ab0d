// Server messages through the dispatch: what is stored, what the panel is
// told, and what hostile input is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/label_info.h"
#include "runtime/log.h"
#include "runtime/thread.h"
#include "session/dispatch/panel_commands.h"
#include "session/protocol/message_ids.h"
#include "tests/session/dispatch_test_support.h"

namespace cp {
namespace {

using test::DispatchTest;
using Posted = std::vector<std::pair<uint32_t, uint32_t>>;

std::vector<uint8_t> LabelRecord(int id, int index, const std::string& name) {
  LabelInfo info;
  info.SetId(static_cast<int16_t>(id));
  info.SetAddress({0, 0, 0, index, 10});
  info.SetName(name);
  return {info.Bytes().begin(), info.Bytes().end()};
}

std::vector<uint8_t> UiFile(const std::u16string& name, uint32_t length,
                            const std::vector<uint8_t>& data) {
  std::vector<uint8_t> p(48, 0);
  for (size_t i = 0; i < name.size() && i < 21; ++i) WriteLe16(&p[2 * i], name[i]);
  WriteLe32(&p[44], length);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

struct PostCase {
  const char* what;
  uint16_t id;
  std::vector<uint8_t> payload;
  uint32_t command;
};

// Records that arrive during login are stored silently; once login has
// finished the same record tells the panel.
TEST_F(DispatchTest, ConfigurationRecordsPostOnlyAfterLogin) {
  const std::vector<PostCase> cases = {
      {"client options", CONFIGURATION_DATA_CLIENT_OPTIONS, std::vector<uint8_t>(550, 0),
       IDM_REBUILD_SELECTORS},
      {"audio options", CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS, {10, 2}, IDM_AUDIO_CHANGED},
      {"audio options (1100)",
       CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS_ALT,
       {10},
       IDM_AUDIO_CHANGED},
      {"selectors", CONFIGURATION_DATA_CLIENT_SELECTORS, std::vector<uint8_t>(28, 0),
       IDM_CONFIGURATION_CHANGED},
      {"ui settings", CONFIGURATION_USER_INTERFACE_SETTINGS, std::vector<uint8_t>(200, 0),
       IDM_REFRESH_USER_INTERFACE_SETTINGS},
      {"gains", CONFIGURATION_DATA_SELECTOR_VOLUME_GAINS, std::vector<uint8_t>(82, 0),
       IDM_CONFIGURATION_CHANGED},
      {"client states", CLIENT_CONNECTION_STATE_CHANGE, std::vector<uint8_t>(250, 0xFF),
       IDM_REBUILD_SELECTORS},
      {"system states", SYSTEM_CONNECTION_STATE_CHANGE, std::vector<uint8_t>(12, 1),
       IDM_REBUILD_SELECTORS},
      {"server addresses", CONFIGURATION_DATA_SERVER_ADDRESSES, std::vector<uint8_t>(400, 0),
       IDM_REFRESH_INDICATION_COLOURS},
  };
  for (const auto& c : cases) {
    context.loginFinished = false;
    context.ClearPosted();
    Send(c.id, c.payload);
    EXPECT_EQ(context.Posted(), Posted{}) << c.what << " during login";
    context.loginFinished = true;
    Send(c.id, c.payload);
    EXPECT_EQ(context.Posted(), (Posted{{c.command, 0}})) << c.what << " after login";
  }
  EXPECT_EQ(config.GetClientConnectionState().TestBit(1999), true);
  EXPECT_EQ(config.GetAudioOptions(7).GetCodecType(), 10);
}

// Indications are posted at once, with their fields packed into the parameter.
TEST_F(DispatchTest, IndicationsArePostedWithPackedParameters) {
  const std::vector<PostCase> cases = {
      {"status", SELECTOR_STATUS_INDICATION, {0x12, 0x27, 0, 0, 2, 0, 0, 0, 1}, 0},
      {"label indication", LABEL_INDICATION, {0x13, 0x27, 1}, 0},
      {"release listen", RELEASE_REMOTE_SELECTOR_REQUEST, {5, 0, 0x14, 0x27, 2}, 0},
      {"release talk", RELEASE_REMOTE_SELECTOR_REQUEST, {5, 0, 0x14, 0x27, 1}, 0},
      {"call on", CONTROL_PANEL_CALL_NOTIFICATION_ON, {3, 0}, 0},
      {"call off", CONTROL_PANEL_CALL_NOTIFICATION_OFF, {3, 0}, 0},
      {"membership", ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE, {0x64, 0x27, 0, 0}, 0},
      {"ui file of length 0", USER_INTERFACE_FILE, UiFile(u"logo.png", 0, {}), 0},
  };
  for (const auto& c : cases) Send(c.id, c.payload);
  EXPECT_EQ(context.Posted(), (Posted{{IDM_SELECTOR_STATUS, 10002u + 2u * 65536u + 16777216u},
                                      {IDM_LABEL_INDICATION, 10003u + 65536u},
                                      {IDM_RELEASE_REMOTE_LISTEN, 10004},
                                      {IDM_RELEASE_REMOTE_TALK, 10004},
                                      {IDM_CALL_NOTIFICATION_ON, 3},
                                      {IDM_CALL_NOTIFICATION_OFF, 3},
                                      {IDM_PARTY_LINE_MEMBERS, 0},
                                      {IDM_REFRESH_USER_INTERFACE_SETTINGS, 0}}));
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/logo.png")));
  EXPECT_TRUE(
      log.Contains("{operator}: Processing SELECTOR_STATUS_INDICATION ... Label: 'NO LABEL', "
                   "Status: 2, State: 1"));
  EXPECT_TRUE(
      log.Contains("{operator}: Processing CONTROL_PANEL_CALL_NOTIFICATION_ON from Client 3 "));
  EXPECT_EQ(sets.membership.Snapshot(), (std::vector<uint8_t>{0x64, 0x27, 0, 0}));
}

TEST_F(DispatchTest, LabelInformationFillsAndClearsTheCatalogue) {
  Send(CONFIGURATION_DATA_LABEL_INFO, LabelRecord(10042, 5, "DESK"), 10042);
  EXPECT_EQ(config.GetLabelText(10042), "DESK");
  Send(SELECTOR_STATUS_INDICATION, {0x3A, 0x27, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(log.Contains("Label: 'DESK', Status: 0, State: 0"));
  Send(CONFIGURATION_DATA_LABEL_INFO, {}, 0xFFFF);
  EXPECT_EQ(config.GetLabelText(10042), "NO LABEL");
  EXPECT_EQ(context.Posted(), (Posted{{IDM_REBUILD_SELECTORS, 0},
                                      {IDM_SELECTOR_STATUS, 10042},
                                      {IDM_REBUILD_SELECTORS, 0}}));
}

TEST_F(DispatchTest, LoginMessagesGoToTheLoginStepAndOthersAreNotRecognized) {
  for (uint16_t id : {1001, 1002, 1007}) Send(id, {1});
  EXPECT_EQ(context.loginMessages, (std::vector<uint16_t>{1001, 1002, 1007}));
  for (uint16_t id : {1004, 1006, 1008, 1010, 7777}) Send(id, {1, 2, 3});
  for (int id : {1004, 1006, 1008, 1010, 7777}) {
    EXPECT_TRUE(log.Contains("[127.0.0.1:1000] Message ID " + std::to_string(id) +
                             " not recognized (Size of message: 3 bytes)"))
        << id;
  }
  Send(SEND_AUDIO_STATISTICS, {100, 0, 0, 0, 3, 0, 0, 0});
  EXPECT_EQ(context.sendReport, (std::pair<uint32_t, uint32_t>{100, 3}));
}

// Label IDs outside 10000-29999 and payloads too short for their fields
// are refused with a log line; nothing reaches the panel.
TEST_F(DispatchTest, BadLabelsAndShortPayloadsAreDropped) {
  const std::vector<PostCase> cases = {
      {"status label 9999", SELECTOR_STATUS_INDICATION, {0x0F, 0x27, 0, 0, 2, 0, 0, 0, 1}, 0},
      {"status label 30000", SELECTOR_STATUS_INDICATION, {0x30, 0x75, 0, 0, 2, 0, 0, 0, 1}, 0},
      {"status short", SELECTOR_STATUS_INDICATION, {0x12, 0x27, 0, 0, 2, 0, 0, 0}, 0},
      {"label indication 0", LABEL_INDICATION, {0, 0, 1}, 0},
      {"label indication short", LABEL_INDICATION, {0x12, 0x27}, 0},
      {"release 65535", RELEASE_REMOTE_SELECTOR_REQUEST, {5, 0, 0xFF, 0xFF, 2}, 0},
      {"call short", CONTROL_PANEL_CALL_NOTIFICATION_ON, {3}, 0},
      {"restore 9999", CLIENT_RESTORE_TALK_SELECTOR, {0x0F, 0x27}, 0},
      {"restore 65535", CLIENT_RESTORE_LISTEN_SELECTOR, {0xFF, 0xFF}, 0},
      {"restore short", CLIENT_RESTORE_TALK_SELECTOR, {0x12}, 0},
      {"statistics short", SEND_AUDIO_STATISTICS, {1, 2, 3, 4, 5, 6, 7}, 0},
      {"ui file short", USER_INTERFACE_FILE, std::vector<uint8_t>(47, 0), 0},
  };
  for (const auto& c : cases) {
    context.ClearPosted();
    log.Clear();
    Send(c.id, c.payload);
    EXPECT_EQ(context.Posted(), Posted{}) << c.what;
    EXPECT_TRUE(log.Contains("***ERROR***")) << c.what;
  }
  EXPECT_EQ(sets.restoreTalk.Snapshot().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
  EXPECT_EQ(sets.restoreListen.Snapshot().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
  EXPECT_EQ(context.sendReport, (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST_F(DispatchTest, BitSetMessagesLongerThanTheirSetAreRefused) {
  context.loginFinished = true;
  Send(CLIENT_CONNECTION_STATE_CHANGE, std::vector<uint8_t>(251, 0xFF));
  Send(SYSTEM_CONNECTION_STATE_CHANGE, std::vector<uint8_t>(13, 0xFF));
  Send(CLIENT_RESTORE_TALK_STATE, std::vector<uint8_t>(2501, 0xFF));
  context.serverVersion = {3, 9, 0, 0, 0, 0};
  Send(CLIENT_RESTORE_LISTEN_STATE, std::vector<uint8_t>(39, 0xFF));  // 300 bits = 38 bytes
  EXPECT_EQ(context.Posted(), Posted{});
  EXPECT_EQ(config.GetClientConnectionState().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
  EXPECT_EQ(config.GetSystemConnectionState().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
  EXPECT_EQ(sets.restoreTalk.Snapshot().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
  EXPECT_EQ(sets.restoreListen.Snapshot().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
}

TEST_F(DispatchTest, RestoreSetsFollowTheServerVersion) {
  // A 3.x server indexes by restore position: bit 5 is the client with index 5.
  Send(CONFIGURATION_DATA_LABEL_INFO, LabelRecord(10042, 5, "DESK"), 10042);
  context.serverVersion = {3, 9, 0, 0, 0, 0};
  Send(CLIENT_RESTORE_TALK_STATE, {0x20});
  EXPECT_TRUE(sets.restoreTalk.TestBit(42));
  EXPECT_FALSE(sets.restoreTalk.TestBit(5));
  // A later old-form message replaces the set rather than adding to it.
  Send(CLIENT_RESTORE_TALK_STATE, {0x00});
  EXPECT_FALSE(sets.restoreTalk.TestBit(42));

  // From 4.0 on the payload is the set itself.
  context.serverVersion = {4, 0, 0, 0, 0, 0};
  Send(CLIENT_RESTORE_LISTEN_STATE, {0x00, 0x81});
  EXPECT_TRUE(sets.restoreListen.TestBit(8));
  EXPECT_TRUE(sets.restoreListen.TestBit(15));
  Send(CLIENT_RESTORE_TALK_SELECTOR, Le16(10007));
  Send(CLIENT_RESTORE_LISTEN_SELECTOR, Le16(29999));
  EXPECT_TRUE(sets.restoreTalk.TestBit(7));
  EXPECT_TRUE(sets.restoreListen.TestBit(19999));
  EXPECT_TRUE(log.Contains(
      "{operator}: Processing CLIENT_RESTORE_TALK_SELECTOR (Size: 2) ... Label ID: 10007"));
}

TEST_F(DispatchTest, DebugFilterCountIsBoundedByPayloadAndCapacity) {
  struct Case {
    uint16_t announced;
    size_t carried;
    int expected;
  };
  const Case cases[] = {{0, 0, 0}, {2, 2, 2}, {3, 2, 2}, {300, 300, 256}, {65535, 1, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(4 * c.carried, 0xFF);
    Send(CLIENT_DEBUG_FILTER, payload, c.announced);
    EXPECT_EQ(DebugFilterCount(), c.expected) << c.announced << " announced, " << c.carried;
  }
  EXPECT_TRUE(log.Contains("CLIENT_DEBUG_FILTER announces 3 filters, carries 2 ... using 2"));
  // Written whatever filter is in force, even after an empty one.
  for (int announced : {0, 2, 3, 300, 65535}) {
    EXPECT_TRUE(log.Contains("[127.0.0.1:1000] Processing CLIENT_DEBUG_FILTER ... # of filters: " +
                             std::to_string(announced)))
        << announced;
  }
}

TEST_F(DispatchTest, AudioOptionsOfFiveMillisecondCodecsSetTheTimerResolution) {
  SetSystemTimerResolution(4);
  Send(CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS, {10});  // Opus 20 ms
  EXPECT_EQ(GetSystemTimerResolution(), 4);
  Send(CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS, {11});  // Opus 5 ms
  EXPECT_EQ(GetSystemTimerResolution(), 1);
  SetSystemTimerResolution(0);
  // No client number yet: nothing can be stored, nothing changes.
  context.clientNumber = 0xFFFF;
  Send(CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS_ALT, {9});
  EXPECT_EQ(GetSystemTimerResolution(), 0);
}

TEST_F(DispatchTest, MembershipResponseBeyondItsBufferIsRefused) {
  std::vector<uint8_t> full(kMembershipBufferBytes, 1);
  Send(ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE, full);
  Send(ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE, std::vector<uint8_t>(kMembershipBufferBytes + 1, 2));
  EXPECT_EQ(sets.membership.Snapshot(), full);
  EXPECT_EQ(context.Posted(), (Posted{{IDM_PARTY_LINE_MEMBERS, 0}}));
  EXPECT_TRUE(log.Contains("{-}: Processing ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE"));
}

}  // namespace
}  // namespace cp
