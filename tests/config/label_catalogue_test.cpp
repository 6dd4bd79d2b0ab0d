/*
 * Checks the label catalogue, which finds a record either by ID or by its address of type, system,
 * kind and index. Records are built with MakeLabel, go in as bytes through StoreLabelInfo, mostly
 * by way of Store, and are read back through the ID accessors, LabelAt or a walk with NextLabel.
 * Many tests depend on the order of their stores, because slots are handed out in order of arrival
 * and a later label can take over an address. Refused records are recognised by the false result,
 * the log line and an unchanged catalogue.
 */
#include "config/label_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "config/client_types.h"
#include "tests/config/records_test_support.h"

namespace cp {
namespace {

using testing::LogCapture;
using testing::MakeLabel;
using testing::Store;

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// catalogue and nothing stored by another.
class LabelCatalogueTest : public ::testing::Test {
 protected:
  // Walks the whole catalogue the way the selector assignment dialog does.
  std::vector<int> WalkAll(int type = 0, int system = 0, int kind = 0, bool across = true) {
    std::vector<int> ids;
    // Starting from kNoLabel makes the type, system and kind arguments the starting point. After
    // that NextLabel updates id itself, and the walk goes on from the address of that label.
    int id = kNoLabel;
    while (labels.NextLabel(id, type, system, kind, across) != kNoLabel) {
      ids.push_back(id);
      // The list then holds one entry more than the catalogue can, so a walk that goes round in
      // circles fails its comparison instead of hanging the test.
      if (ids.size() > static_cast<size_t>(kLabelCapacity)) break;  // a loop, not an answer
    }
    return ids;
  }

  CLabelList labels;
};

TEST_F(LabelCatalogueTest, StoredRecordReadsBackThroughEveryAccessor) {
  LabelInfo info = MakeLabel(10042, 0, 3, 0, 17, "Studio A", 150);
  info.SetDescription("Camera over the stage");
  info.SetAlternateName("Stage Cam");
  info.SetEightCharName("StageCam");
  info.SetFourCharName("SCam");
  info.SetStateFlags(0x03);
  // 0x08 is bit 3 alone, which is why option 3 tests true below and option 1 false. Option -1 is
  // accepted too: it gives true for this record and false for an unknown label.
  info.SetOptionFlags(0x08);
  info.SetDisplayFlags(0x04);
  info.SetColours(0x00112233, 0x00445566);
  info.MutableBytes()[290] = 0x5A;  // unread bytes are kept too
  ASSERT_TRUE(Store(labels, info));

  EXPECT_EQ(labels.GetLabelInfo(10042), info);
  const auto address = labels.GetLabelAddress(10042);
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->type, 0);
  EXPECT_EQ(address->system, 3);
  EXPECT_EQ(address->kind, 0);
  EXPECT_EQ(address->index, 17);
  EXPECT_EQ(address->clientType, 150);
  EXPECT_EQ(labels.GetLabelType(10042), 0);
  EXPECT_EQ(labels.GetLabelSystem(10042), 3);
  EXPECT_EQ(labels.GetLabelIndex(10042), 17);
  EXPECT_EQ(labels.LabelAt(0, 3, 0, 17), 10042);
  EXPECT_EQ(labels.GetLabelText(10042), "Studio A");
  EXPECT_EQ(labels.GetLabelText(10042, 2, true), "Stage Cam");
  EXPECT_EQ(labels.GetLabelDescription(10042), "Camera over the stage");
  EXPECT_EQ(labels.GetLabelTypeName(10042, true),
            "RTSP Device: IP Camera / Streaming Video Source");
  EXPECT_EQ(labels.GetLabelTypeName(10042, false), "RTSP: Video Source");
  EXPECT_TRUE(labels.IsLabelTalkMomentary(10042));
  EXPECT_TRUE(labels.IsLabelLoginDisabled(10042));
  EXPECT_TRUE(labels.IsLabelKeptVisible(10042));
  EXPECT_TRUE(labels.TestLabelOption(10042, 3));
  EXPECT_FALSE(labels.TestLabelOption(10042, 1));
  EXPECT_TRUE(labels.TestLabelOption(10042, -1));
  int32_t text = 0, background = 0;
  EXPECT_TRUE(labels.GetLabelColours(10042, text, background));
  EXPECT_EQ(text, 0x00112233);
  EXPECT_EQ(background, 0x00445566);
}

TEST_F(LabelCatalogueTest, UnknownLabelsGiveTheFixedAnswers) {
  ASSERT_TRUE(Store(labels, MakeLabel(10000, 0, 0, 0, 0, "Known")));
  // 10001 and 29999 are in range but not stored, and 30000 is just past the range. 9999, 1999 and
  // 5 are taken as client indexes, of which only 0 is occupied here.
  for (int id : {10001, 29999, 30000, 9999, 1999, 5, -1, -32768}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(labels.GetLabelText(id), "NO LABEL");
    EXPECT_EQ(labels.GetLabelDescription(id), "<Invalid>");
    EXPECT_EQ(labels.GetLabelTypeName(id, true), "INVALID LABEL TYPE");
    EXPECT_FALSE(labels.GetLabelAddress(id).has_value());
    EXPECT_FALSE(labels.GetLabelIndex(id).has_value());
    EXPECT_FALSE(labels.TestLabelOption(id, -1));
    EXPECT_EQ(labels.FindLabelSlot(id), -1);
    // The odd starting values show that a failed lookup leaves the caller's variables as they
    // were.
    int32_t text = 7, background = 8;
    EXPECT_FALSE(labels.GetLabelColours(id, text, background));
    EXPECT_EQ(text, 7);
    EXPECT_EQ(background, 8);
  }
  // The first address is a valid place that is merely empty; the others name a type, system, kind
  // or index that has no place in the tables. LabelAt answers -1 to both, so it has to check all
  // four parts before it reads a table.
  for (auto [type, system, kind, index] : std::vector<std::array<int, 4>>{{0, 0, 0, 1},
                                                                          {0, 0, 3, 0},
                                                                          {3, 0, 0, 0},
                                                                          {0, 32, 0, 0},
                                                                          {1, 0, 9, 0},
                                                                          {2, 6, 0, 0},
                                                                          {2, 0, 64, 0},
                                                                          {0, 0, 0, 2000},
                                                                          {0, 0, 0, -1},
                                                                          {-1, 0, 0, 0}}) {
    EXPECT_EQ(labels.LabelAt(type, system, kind, index), -1);
  }
}

// Choices 0 and 1 are expected to give the first non-empty text of name, eight and four
// characters. Choice 2 asks for the alternate name, and strict decides whether an empty one falls
// back to that same chain.
TEST_F(LabelCatalogueTest, TextFallsBackFromNameToEightToFourCharacters) {
  struct Case {
    const char* name;
    const char* eight;
    const char* four;
    const char* alternate;
    int choice;
    bool strict;
    const char* expected;
  };
  const Case cases[] = {
      {"Name", "Eight", "Four", "Alt", 0, false, "Name"},
      {"", "Eight", "Four", "Alt", 0, false, "Eight"},
      {"", "", "Four", "Alt", 1, true, "Four"},
      {"", "", "", "", 0, false, ""},
      {"Name", "Eight", "Four", "Alt", 2, true, "Alt"},
      {"Name", "Eight", "Four", "", 2, false, ""},  // not strict: empty alternate wins
      {"Name", "Eight", "Four", "", 2, true, "Name"},
      {"", "Eight", "Four", "", 2, true, "Eight"},
  };
  // Each case gets its own ID and client index, so no case overwrites or displaces an earlier one.
  // The trace shows the ID: 10005 is the sixth row, stored at index 5.
  int id = 10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    LabelInfo info = MakeLabel(id, 0, 0, 0, id - 10000, c.name);
    info.SetEightCharName(c.eight);
    info.SetFourCharName(c.four);
    info.SetAlternateName(c.alternate);
    ASSERT_TRUE(Store(labels, info));
    EXPECT_EQ(labels.GetLabelText(id, c.choice, c.strict), c.expected);
    ++id;
  }
}

// The records are never stored, because TypeName works from the record alone. That allows
// combinations without a table, such as type 7. For type 0, kind 0 the client type picks the name;
// for type 2 the channel number is kind + 1, so kind 63 reads as Channel 64.
TEST_F(LabelCatalogueTest, TypeNamesFollowTypeAndKind) {
  struct Case {
    int type, kind, clientType;
    bool longForm;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, 10, true, "Teskal Control Panel: Windows Desktop"},
      {0, 0, 52, false, "TDI: 2-Way Radio Interface"},
      {0, 0, 30, true, "INVALID LABEL TYPE"},
      {0, 1, 0, true, "Party Line"},
      {0, 2, 0, false, "Fixed Group"},
      {0, 3, 0, true, "INVALID LABEL TYPE"},
      {1, 0, 0, true, "Ombry Port"},
      {1, 3, 0, true, "Ombry Special List"},
      {1, 8, 0, true, "Ombry IFB with Auto-Table"},
      {2, 0, 0, true, "Delec Channel 1"},
      {2, 63, 0, false, "Delec Channel 64"},
      {7, 0, 0, true, "INVALID LABEL TYPE"},
  };
  for (const Case& c : cases) {
    LabelInfo info = MakeLabel(10000, c.type, 0, c.kind, 0, "", c.clientType);
    EXPECT_EQ(info.TypeName(c.longForm), c.expected) << c.type << "/" << c.kind;
  }
}

TEST(ClientTypesTest, NamesAndClasses) {
  EXPECT_EQ(GetClientTypeName(150, true), "RTSP Device: IP Camera / Streaming Video Source");
  EXPECT_EQ(GetClientTypeName(150, false), "RTSP: Video Source");
  EXPECT_EQ(GetClientTypeName(15, false), "TKP: Model K3");
  // 0x100 + 103 is 359, whose low byte is 103. The expected SIP name shows that the bits above the
  // low byte must not affect the lookup.
  EXPECT_EQ(GetClientTypeName(0x100 + 103, true), "SIP Device: Hardphone / Stand alone IP Phone");
  // Code 30 has no name but still counts as a control panel below: the class covers the range from
  // 10 to 49, whether or not a code in it is named.
  EXPECT_EQ(GetClientTypeName(30, true), "INVALID LABEL TYPE");
  EXPECT_EQ(GetClientTypeName(255, true), "INVALID LABEL TYPE");
  EXPECT_TRUE(IsControlPanel(30));

  struct Case {
    uint8_t code;
    bool panel, device, fourWire, radio, ombry, delec, sip, sipLine, video;
  };
  // The rows sit on both sides of the range limits: 9 and 10, 49 and 50, 99 and 100, 149 and 150.
  // Classes may overlap, as with 107, which is a SIP device and a trunk at once.
  const Case cases[] = {
      {9, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {10, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {49, 1, 0, 0, 0, 0, 0, 0, 0, 0},  {50, 0, 1, 1, 0, 0, 0, 0, 0, 0},
      {52, 0, 1, 0, 1, 0, 0, 0, 0, 0},  {53, 0, 1, 0, 0, 1, 0, 0, 0, 0},
      {54, 0, 1, 0, 0, 0, 1, 0, 0, 0},  {99, 0, 1, 0, 0, 0, 0, 0, 0, 0},
      {100, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {101, 0, 0, 0, 0, 0, 0, 1, 1, 0},
      {105, 0, 0, 0, 0, 0, 0, 1, 1, 0}, {107, 0, 0, 0, 0, 1, 0, 1, 0, 0},
      {149, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {150, 0, 0, 0, 0, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Without the cast a uint8_t would be printed as a character, not as a number.
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(IsControlPanel(c.code), c.panel);
    EXPECT_EQ(IsDeviceInterface(c.code), c.device);
    EXPECT_EQ(IsFourWireInterface(c.code), c.fourWire);
    EXPECT_EQ(IsTwoWayRadioInterface(c.code), c.radio);
    EXPECT_EQ(IsOmbryTrunk(c.code), c.ombry);
    EXPECT_EQ(IsDelecTrunk(c.code), c.delec);
    EXPECT_EQ(IsSipDevice(c.code), c.sip);
    EXPECT_EQ(IsSipLineOrTrunk(c.code), c.sipLine);
    EXPECT_EQ(IsVideoSource(c.code), c.video);
  }
}

// A number below 10000 is looked up at type 0, system 0, kind 0, so 5 finds label 10300. The other
// two labels each differ from that address in one part, system or kind, and so must not be found
// by their index.
TEST_F(LabelCatalogueTest, IdBelow10000IsAClientIndexOfTheLocalSystem) {
  ASSERT_TRUE(Store(labels, MakeLabel(10300, 0, 0, 0, 5, "Local five")));
  ASSERT_TRUE(Store(labels, MakeLabel(10301, 0, 1, 0, 6, "Remote six")));
  ASSERT_TRUE(Store(labels, MakeLabel(10302, 0, 0, 1, 7, "Party line seven")));
  EXPECT_EQ(labels.GetLabelText(5), "Local five");
  EXPECT_EQ(labels.FindLabelSlot(5), labels.FindLabelSlot(10300));
  EXPECT_EQ(labels.GetLabelText(6), "NO LABEL");  // client 6 of system 1 is not local
  EXPECT_EQ(labels.GetLabelText(7), "NO LABEL");  // party line 7 is not a client
}

TEST_F(LabelCatalogueTest, ResendOverwritesInPlaceAndClearEmptiesTheCatalogue) {
  ASSERT_TRUE(Store(labels, MakeLabel(10010, 0, 0, 0, 1, "First")));
  ASSERT_TRUE(Store(labels, MakeLabel(10020, 0, 0, 0, 2, "Second")));
  ASSERT_TRUE(Store(labels, MakeLabel(10010, 0, 0, 0, 1, "First again")));
  // Slots go by order of arrival, and the second record for 10010 reuses slot 0. The count
  // therefore stays at 2 after three stores.
  EXPECT_EQ(labels.FindLabelSlot(10010), 0);
  EXPECT_EQ(labels.FindLabelSlot(10020), 1);
  EXPECT_EQ(labels.LabelCount(), 2);
  EXPECT_EQ(labels.GetLabelText(10010), "First again");

  // A short record overwrites only the bytes it carries.
  LabelInfo patch = MakeLabel(10020, 0, 0, 0, 2, "Xyz");
  // Six name bytes replace three characters, as each takes two bytes. "Xyz" lands on "Sec", and
  // the stored "ond" stays.
  ASSERT_TRUE(labels.StoreLabelInfo(10020, patch.Bytes().first(LabelInfo::kNameOffset + 6)));
  EXPECT_EQ(labels.GetLabelText(10020), "Xyzond");

  // 0xFFFF is -1 read as an unsigned 16-bit number, the form in which Store would pass it. Both
  // spellings must mean "clear".
  for (int clearId : {-1, 0xFFFF}) {
    ASSERT_TRUE(Store(labels, MakeLabel(10020, 0, 0, 0, 2, "Second")));
    ASSERT_TRUE(labels.StoreLabelInfo(clearId, {}));
    EXPECT_EQ(labels.LabelCount(), 0);
    EXPECT_EQ(labels.GetLabelText(10010), "NO LABEL");
    // The address tables have to be emptied together with the slots, or this lookup would still
    // lead to the removed label 10010.
    EXPECT_EQ(labels.LabelAt(0, 0, 0, 1), -1);
    EXPECT_TRUE(WalkAll().empty());
    ASSERT_TRUE(Store(labels, MakeLabel(10777, 2, 0, 0, 0, "After clear")));
    // Slot numbering starts again at 0 after a clear.
    EXPECT_EQ(labels.FindLabelSlot(10777), 0);
    // Empties the catalogue again so that the second clear ID meets the same starting state as a
    // fresh one.
    labels.ClearLabels();
  }
}

// The walk goes by type, then system, kind and index, and the IDs are numbered in that order, so
// the expected list is simply ascending. Several labels sit in the last place of their table, such
// as client 1999 or trunk 254/8/999, to show that the walk reaches the ends.
TEST_F(LabelCatalogueTest, IterationFollowsCatalogueOrderAndSkipsAbsentSystems) {
  // Stored out of order; system 1 of type 0 is never stored.
  const std::vector<LabelInfo> stored = {
      MakeLabel(10009, 2, 5, 63, 199), MakeLabel(10007, 1, 254, 8, 999),
      MakeLabel(10006, 1, 0, 0, 3),    MakeLabel(10005, 0, 2, 0, 0),
      MakeLabel(10004, 0, 0, 2, 99),   MakeLabel(10003, 0, 0, 1, 0),
      MakeLabel(10002, 0, 0, 0, 1999), MakeLabel(10001, 0, 0, 0, 3),
      MakeLabel(10000, 0, 0, 0, 1),    MakeLabel(10008, 0, 0, 4, 0),  // kept, not in a table
  };
  for (const LabelInfo& info : stored) ASSERT_TRUE(Store(labels, info));

  EXPECT_EQ(WalkAll(),
            (std::vector<int>{10000, 10001, 10002, 10003, 10004, 10005, 10006, 10007, 10009}));
  // One list only.
  EXPECT_EQ(WalkAll(0, 0, 0, false), (std::vector<int>{10000, 10001, 10002}));
  EXPECT_EQ(WalkAll(0, 0, 1, false), (std::vector<int>{10003}));
  EXPECT_TRUE(WalkAll(0, 1, 0, false).empty());
  // Starting at an absent system still crosses into the following ones.
  EXPECT_EQ(WalkAll(0, 1, 0, true), (std::vector<int>{10005, 10006, 10007, 10009}));
  // Continuing after a given label, and after the last one.
  int id = 10003;
  // The 9s name no table and must be ignored, because a known id supplies its own position. Label
  // 10003 is in kind 1, and the next occupied place is in kind 2.
  EXPECT_EQ(labels.NextLabel(id, 9, 9, 9, true), 10004);
  id = 10009;
  EXPECT_EQ(labels.NextLabel(id, 0, 0, 0, true), kNoLabel);
  EXPECT_EQ(id, kNoLabel);
  id = 10008;  // a label outside the tables has no place to continue from
  EXPECT_EQ(labels.NextLabel(id, 0, 0, 0, true), kNoLabel);
  id = kNoLabel;
  // Type 3 lies behind the last table, so even a walk that may cross into following lists finds
  // nothing.
  EXPECT_EQ(labels.NextLabel(id, 3, 0, 0, true), kNoLabel);
}

TEST_F(LabelCatalogueTest, RestoreIndexCoversClientsPartyLinesAndFixedGroups) {
  ASSERT_TRUE(Store(labels, MakeLabel(10000, 0, 0, 0, 0)));
  ASSERT_TRUE(Store(labels, MakeLabel(10199, 0, 0, 0, 199)));
  ASSERT_TRUE(Store(labels, MakeLabel(10200, 0, 0, 0, 200)));
  ASSERT_TRUE(Store(labels, MakeLabel(11000, 0, 0, 1, 0)));
  ASSERT_TRUE(Store(labels, MakeLabel(11049, 0, 0, 1, 49)));
  ASSERT_TRUE(Store(labels, MakeLabel(12000, 0, 0, 2, 0)));
  ASSERT_TRUE(Store(labels, MakeLabel(12099, 0, 0, 2, 99)));
  ASSERT_TRUE(Store(labels, MakeLabel(13000, 0, 1, 0, 1)));
  const std::pair<int, int> cases[] = {{0, 10000},   {199, 10199}, {200, 11000}, {249, 11049},
                                       {250, 12000}, {349, 12099}, {350, -1},    {1, -1},
                                       {-1, -1},     {-2, -1},     {30000, -1}};
  for (auto [n, expected] : cases) EXPECT_EQ(labels.LabelFromRestoreIndex(n), expected) << n;
}

// A label re-sent with a new address moves in the tables; otherwise a walk
// would meet it at its old place again and again.
TEST_F(LabelCatalogueTest, ChangedAddressMovesTheLabelAndIterationEnds) {
  ASSERT_TRUE(Store(labels, MakeLabel(10001, 0, 0, 0, 10)));
  ASSERT_TRUE(Store(labels, MakeLabel(10002, 0, 0, 0, 20)));
  ASSERT_TRUE(Store(labels, MakeLabel(10001, 0, 0, 0, 5)));
  // If index 10 still pointed at 10001, a walk would find the label at 5, go on to 10, get 10001
  // again and continue from its address 5 once more, without end.
  EXPECT_EQ(labels.LabelAt(0, 0, 0, 10), -1);
  EXPECT_EQ(labels.LabelAt(0, 0, 0, 5), 10001);
  EXPECT_EQ(WalkAll(), (std::vector<int>{10001, 10002}));

  // Two labels at one address: the later holds it; the earlier is not met.
  ASSERT_TRUE(Store(labels, MakeLabel(10003, 0, 0, 0, 20)));
  EXPECT_EQ(WalkAll(), (std::vector<int>{10001, 10003}));
  // Moving the displaced one elsewhere leaves the holder in place.
  ASSERT_TRUE(Store(labels, MakeLabel(10002, 1, 3, 2, 1)));
  // Label 10002 still carried address 20 in its record when it moved, but 10003 held the place by
  // then. An old entry may be emptied only if it still points at the label that is moving.
  EXPECT_EQ(labels.LabelAt(0, 0, 0, 20), 10003);
  EXPECT_EQ(WalkAll(), (std::vector<int>{10001, 10003, 10002}));
  // Moving out of the tables altogether.
  ASSERT_TRUE(Store(labels, MakeLabel(10002, 5, 0, 0, 0)));
  // Type 5 has no table, so the label gives up its old place and gets no new one, yet its record
  // is still stored and can be found by ID.
  EXPECT_EQ(labels.LabelAt(1, 3, 2, 1), -1);
  EXPECT_EQ(labels.GetLabelType(10002), 5);
}

TEST_F(LabelCatalogueTest, HostileRecordsAreLoggedAndLeaveTheCatalogueIntact) {
  ASSERT_TRUE(Store(labels, MakeLabel(10001, 0, 0, 0, 1, "Keep me")));
  const LabelInfo before = *labels.GetLabelInfo(10001);

  struct Case {
    const char* what;
    int id;
    LabelInfo record;
    size_t length;
    const char* logged;
  };
  // Most address rows go just one step past the last valid value, for example client 2000 when
  // 1999 is the last, or trunk kind 9 when 8 is the last. The row with 7 bytes ends before the
  // address is complete.
  const Case cases[] = {
      {"ID below range", 9999, MakeLabel(9999, 0, 0, 0, 2), 300, "outside 10000-29999"},
      {"ID above range", 30000, MakeLabel(30000, 0, 0, 0, 2), 300, "outside 10000-29999"},
      {"negative ID", -2, MakeLabel(-2, 0, 0, 0, 2), 300, "outside 10000-29999"},
      {"no address", 10002, MakeLabel(10002, 0, 0, 0, 2), 7, "carry no address"},
      {"system 32", 10002, MakeLabel(10002, 0, 32, 0, 2), 300, "outside the tables"},
      {"client 2000", 10002, MakeLabel(10002, 0, 0, 0, 2000), 300, "outside the tables"},
      {"party line 200", 10002, MakeLabel(10002, 0, 0, 1, 200), 300, "outside the tables"},
      {"fixed group 100", 10002, MakeLabel(10002, 0, 0, 2, 100), 300, "outside the tables"},
      {"negative index", 10002, MakeLabel(10002, 0, 0, 0, -1), 300, "outside the tables"},
      {"trunk system 255", 10002, MakeLabel(10002, 1, 255, 0, 0), 300, "outside the tables"},
      {"trunk kind 9", 10002, MakeLabel(10002, 1, 0, 9, 0), 300, "outside the tables"},
      {"trunk index 1000", 10002, MakeLabel(10002, 1, 0, 0, 1000), 300, "outside the tables"},
      {"channel system 6", 10002, MakeLabel(10002, 2, 6, 0, 0), 300, "outside the tables"},
      {"channel 64", 10002, MakeLabel(10002, 2, 0, 64, 0), 300, "outside the tables"},
      {"channel index 200", 10002, MakeLabel(10002, 2, 0, 0, 200), 300, "outside the tables"},
      {"known label moved out", 10001, MakeLabel(10001, 0, 40, 0, 1), 300, "outside the tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps a line logged by an earlier case from satisfying the
    // check.
    LogCapture log;
    // Store is not used here, because it sends the whole record and turns an ID of -2 into 65534.
    // This call passes the ID and the length exactly as listed.
    EXPECT_FALSE(labels.StoreLabelInfo(c.id, c.record.Bytes().first(c.length)));
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(labels.LabelCount(), 1);
    // A refusal has to be decided before anything is changed. The last row addresses 10001 itself
    // with system 40, and the label must keep both its record and its old place.
    EXPECT_EQ(labels.GetLabelInfo(10001), before);
    EXPECT_EQ(labels.LabelAt(0, 0, 0, 1), 10001);
  }
  {
    LogCapture log;
    // One byte more than the 300 that the cases above send.
    std::vector<uint8_t> tooLong(301, 0);
    EXPECT_FALSE(labels.StoreLabelInfo(10001, tooLong));
    EXPECT_TRUE(log.Contains("exceed"));
    EXPECT_EQ(labels.GetLabelInfo(10001), before);
  }
}

// The slot belongs to the ID the message names: a record claiming ID -1
// must not free a slot that the tables still point at.
TEST_F(LabelCatalogueTest, RecordIdFieldCannotFreeItsSlot) {
  LabelInfo stray = MakeLabel(-1, 0, 0, 0, 1, "Stray");
  ASSERT_TRUE(labels.StoreLabelInfo(10001, stray.Bytes()));
  ASSERT_TRUE(Store(labels, MakeLabel(10002, 0, 0, 0, 2, "Next")));
  EXPECT_EQ(labels.GetLabelText(10001), "Stray");
  // The stored record reads back 10001, not the -1 it arrived with, so the ID given to
  // StoreLabelInfo replaces the one in the record.
  EXPECT_EQ(labels.GetLabelInfo(10001)->Id(), 10001);
  EXPECT_EQ(labels.GetLabelText(10002), "Next");
  EXPECT_NE(labels.FindLabelSlot(10001), labels.FindLabelSlot(10002));
}

TEST_F(LabelCatalogueTest, CatalogueHoldsTwentyThousandLabelsAndRefusesMore) {
  for (int n = 0; n < kLabelCapacity; ++n) {
    // Splitting n this way gives each label an address of its own: one system takes 9 kinds of
    // 1000 places. The last one, n = 19999, gets system 2, kind 1, index 999, the address used
    // again for the update below.
    ASSERT_TRUE(Store(labels, MakeLabel(kFirstLabelId + n, 1, n / 9000, (n / 1000) % 9, n % 1000)));
  }
  // All IDs are used, so a 20001st label cannot even be named; a record
  // for an existing label still updates it.
  EXPECT_EQ(labels.LabelCount(), kLabelCapacity);
  EXPECT_TRUE(Store(labels, MakeLabel(kLastLabelId, 1, 2, 1, 999, "Last")));
  EXPECT_EQ(labels.GetLabelText(kLastLabelId), "Last");
  // Exactly the capacity is still allowed by the stop in WalkAll, which acts only on one label
  // more.
  EXPECT_EQ(WalkAll().size(), static_cast<size_t>(kLabelCapacity));
}

}  // namespace
}  // namespace cp
