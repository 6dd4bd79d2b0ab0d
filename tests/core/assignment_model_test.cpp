// The selector assignment window's rules without a window: which systems,
// categories and labels it lists, which buttons a label entry enables, the
// filter it asks the server for, and a close during a refill. Then the same
// against the simulator, which answers every filter with "lists changed".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/configuration_data.h"
#include "config/label_info.h"
#include "config/system_list.h"
#include "core/assignment_model.h"
#include "panel/logic/window_commands.h"
#include "tests/core/simulator_core_fixture.h"

namespace cp {
namespace {

// One row of a label table, which AddLabels turns into a LabelInfo record and stores in the
// configuration under its id. The last two fields have defaults, so a row can stop after the
// alternate name. Keep ids below 32768, because AddLabels narrows them to int16_t for the record
// itself.
struct LabelSpec {
  int id;
  LabelAddress address;
  std::string name;
  std::string description;
  std::string alternate;
  uint8_t options = 0;
  std::string eightChar = {};
};

// Type and number together identify a system. The model's entries carry them as type * 256 +
// number, so {1, 3} appears in the expectations as 259.
struct SystemSpec {
  uint8_t type;
  uint8_t number;
  std::string name;
};

class AssignmentModelTest : public ::testing::Test {
 protected:
  // The ASSERT inside makes this a void helper: a failed store ends the helper and prints the id,
  // but the calling test runs on.
  void AddLabels(const std::vector<LabelSpec>& labels) {
    for (const LabelSpec& l : labels) {
      LabelInfo info;
      info.SetId(static_cast<int16_t>(l.id));
      info.SetAddress(l.address);
      info.SetName(l.name);
      info.SetEightCharName(l.eightChar);
      info.SetDescription(l.description);
      info.SetAlternateName(l.alternate);
      info.SetOptionFlags(l.options);
      ASSERT_TRUE(config.StoreLabelInfo(l.id, info.Bytes())) << l.id;
    }
  }
  // Joins the serialized entries back to back, since StoreSystemList takes one byte block plus the
  // number of entries in it.
  void SetSystems(const std::vector<SystemSpec>& systems) {
    std::vector<uint8_t> bytes;
    for (const SystemSpec& s : systems) {
      SystemEntry e;
      e.Set(s.type, s.number, s.name);
      bytes.insert(bytes.end(), e.Bytes().begin(), e.Bytes().end());
    }
    ASSERT_TRUE(config.StoreSystemList(static_cast<int>(systems.size()), bytes));
  }
  // The demo-like catalogue: local panels, a device interface with an
  // alternate name, a party line, a fixed group, labels not offered, a
  // remote trunk system.
  void AddCatalogue() {
    // The model leaves out {0, 0} under its own name and {1, 31}, so the indices the tests pass to
    // SelectSystem are 0 Local, 1 Studio Trunk, 2 North and 3 Channels, not the positions in this
    // table.
    SetSystems({{0, 0, "Local"},
                {1, 3, "Studio Trunk"},
                {1, 31, "Hidden"},
                {0, 2, "North"},
                {2, 4, "Channels"}});
    // The first three address values are matched against system, subsystem and category of the
    // filter. For local labels of category 0 the last value decides the kind: 10 and 19 are listed
    // as control panels, 50 as a device interface, 101 under SIP and 150 under RTSP. Option bits
    // 0x02 and 0x08 each occur on a local and on a trunk label, because their effect is reversed
    // between the two.
    AddLabels({
        {10001, {0, 0, 0, 1, 10}, "DEMO", "Demo desk", ""},
        {10002, {0, 0, 0, 2, 19}, "PANEL 2", "", "P2 ALT"},
        {10003, {0, 0, 0, 3, 10}, "HIDDEN", "not offered", "", 0x02},
        {10004, {0, 0, 0, 4, 50}, "4-WIRE", "Four-wire interface", "4-WIRE RX"},
        {10005, {0, 0, 0, 5, 101}, "", "Phone line", "", 0x08, "PHONE"},  // bit 3: local, kept
        {10006, {0, 0, 0, 6, 150}, "CAMERA", "", ""},
        {10100, {0, 0, 1, 0, 0}, "PL-1", "Production", ""},
        {10150, {0, 0, 2, 0, 0}, "ALL CREW", "", "CREW RX"},
        {10200, {1, 3, 0, 0, 0}, "OB VAN", "Trunk port", ""},
        {10201, {1, 3, 0, 1, 0}, "OB HIDDEN", "", "", 0x08},
        {10202, {1, 3, 0, 2, 0}, "OB KEPT", "", "", 0x02},  // bit 1: remote, kept
        {10203, {1, 3, 2, 0, 0}, "OB IFB", "", ""},
        {10210, {0, 2, 0, 0, 10}, "NORTH DESK", "", ""},
        {10300, {2, 4, 0, 0, 0}, "CH 1", "", ""},
        {10301, {2, 4, 5, 1, 0}, "CH 6", "", ""},
        {10302, {2, 0, 0, 0, 0}, "OTHER CH", "", ""},
    });
  }
  static std::vector<std::string> Texts(const std::vector<AssignmentEntry>& entries) {
    std::vector<std::string> out;
    for (const AssignmentEntry& e : entries) out.push_back(e.text);
    return out;
  }
  static std::vector<int> Data(const std::vector<AssignmentEntry>& entries) {
    std::vector<int> out;
    for (const AssignmentEntry& e : entries) out.push_back(e.data);
    return out;
  }
  // Returns the first match, so a text looked up here should be unique in its list. The failure is
  // reported with ADD_FAILURE because an ASSERT can't be used in a function that returns a value.
  int IndexOf(const std::vector<AssignmentEntry>& entries, const std::string& text) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].text == text) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no entry " << text;
    return -1;
  }

  CConfigurationData config;
};

// The expected request payload is eight bytes long: the three selection bytes followed by five
// zeros.
std::vector<uint8_t> FilterBytes(uint8_t system, uint8_t subsystem, uint8_t category) {
  return {system, subsystem, category, 0, 0, 0, 0, 0};
}

TEST_F(AssignmentModelTest, SystemListSkipsTheLocalAndReservedEntriesAndHidesWhenNoneIsLeft) {
  struct Case {
    const char* name;
    std::vector<SystemSpec> systems;
    std::vector<AssignmentEntry> expected;
  };
  // In the last case the {0, 0} entry is shown as "Local" rather than under its stored name
  // "Here", type 7 is dropped, and the data values are 1 * 256 + 3 = 259 and 0 * 256 + 2 = 2.
  // Without any other usable system, not even "Local" is listed.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"only reserved", {{0, 0, "Here"}, {1, 31, "Reserved"}}, {}},
      {"others",
       {{0, 0, "Here"}, {1, 3, "Studio Trunk"}, {7, 1, "Bad Type"}, {0, 2, "North"}},
       {{"Local", 0}, {"Studio Trunk", 259}, {"North", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSystems(c.systems);
    CAssignmentModel model(config);
    model.Open();
    EXPECT_EQ(model.Systems(), c.expected);
    EXPECT_EQ(model.SystemsShown(), !c.expected.empty());
    // The index stays 0 even when the list is empty, unlike the category and label indices, which
    // become -1.
    EXPECT_EQ(model.SystemIndex(), 0);
  }
}

TEST_F(AssignmentModelTest, CategoriesFollowTheSystemTypeAndEveryChangeSendsOneFilter) {
  SetSystems({{0, 0, "Here"}, {1, 3, "Studio Trunk"}, {2, 4, "Channels"}, {0, 2, "North"}});
  CAssignmentModel model(config);
  const PanelRequest opened = model.Open();
  EXPECT_EQ(opened.identifier, SELECTOR_ASSIGNMENT_FILTER);
  EXPECT_EQ(opened.parameter, 0u);
  EXPECT_EQ(opened.payload, FilterBytes(0, 0, 0));
  // The low byte of the data is the category sent to the server and the high byte tells the client
  // kinds apart: 768 is kind 3 of category 0. The four client kinds therefore share one filter.
  const std::vector<AssignmentEntry> local = {{"Control Panel", 0}, {"Device Interface", 256},
                                              {"SIP Client", 512},  {"RTSP Client", 768},
                                              {"Party Line", 1},    {"Fixed Group", 2}};
  EXPECT_EQ(model.Categories(), local);
  EXPECT_EQ(model.CategoryIndex(), 0);

  struct Step {
    const char* name;
    bool system;  // else a category
    int index;
    std::vector<uint8_t> sent;  // empty: nothing to send
  };
  // The steps build on each other, so their order matters: "the same again" yields nothing only
  // because the step before chose index 4. The SIP step sends a filter since the selection
  // changed, although its bytes equal those sent on opening. Valid indices here are 0 to 5 for
  // local categories and 0 to 3 for systems, which makes 6 and 4 the first ones out of range.
  const std::vector<Step> steps = {
      {"party line", false, 4, FilterBytes(0, 0, 1)},
      {"the same again", false, 4, {}},
      {"SIP clients: the low byte of 512", false, 2, FilterBytes(0, 0, 0)},
      {"out of range", false, 6, {}},
      {"trunk system: its categories, the first chosen", true, 1, FilterBytes(1, 3, 0)},
      {"trunk IFB", false, 2, FilterBytes(1, 3, 2)},
      {"channel system: no categories", true, 2, FilterBytes(2, 4, 0)},
      {"remote intercom system", true, 3, FilterBytes(0, 2, 0)},
      {"fixed group there", false, 5, FilterBytes(0, 2, 2)},
      {"no such system", true, 4, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::optional<PanelRequest> r =
        s.system ? model.SelectSystem(s.index) : model.SelectCategory(s.index);
    ASSERT_EQ(r.has_value(), !s.sent.empty());
    if (r) {
      EXPECT_EQ(r->payload, s.sent);
      // Filter() must describe the current selection at any later time, not just in the request
      // returned by the change.
      EXPECT_EQ(model.Filter().payload, s.sent);
    }
  }

  // The steps ended on system 3, so this is a real change and returns a request; choosing the
  // current system again would not be a test of the category list.
  ASSERT_TRUE(model.SelectSystem(1));
  EXPECT_EQ(
      Texts(model.Categories()),
      (std::vector<std::string>{"Ombry Port", "Ombry Party Line", "Ombry IFB", "Ombry Special List",
                                "Ombry Relay", "Ombry ISO", "Ombry UPL Resources",
                                "Ombry IFB Special List", "Ombry IFB with Auto-Table"}));
  EXPECT_EQ(Data(model.Categories()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(model.CategoryIndex(), 0);
  ASSERT_TRUE(model.SelectSystem(2));
  EXPECT_TRUE(model.Categories().empty());
  EXPECT_EQ(model.CategoryIndex(), -1);
}

TEST_F(AssignmentModelTest, LabelListHoldsTheChosenCategoryWithoutTheLabelsNotOffered) {
  AddCatalogue();
  CAssignmentModel model(config);
  model.Open();
  // Opening only produces the filter request. The labels are already in the configuration here,
  // yet the list stays empty until RefillLabels runs.
  EXPECT_TRUE(model.Labels().empty()) << "filled before the server answered";
  EXPECT_FALSE(model.LabelsEnabled());

  struct Case {
    const char* name;
    int system;
    int category;
    std::vector<AssignmentEntry> expected;
  };
  // Entry data is a label id in the low 16 bits plus a marker above it: 0x30000 for the main name,
  // 0x20000 for the alternate name. Label 10002 thus gives two entries, 0x30000 + 10002 and
  // 0x20000 + 10002, the alternate directly after the main one. The description is appended to
  // both when there is one.
  const std::vector<Case> cases = {
      {"local control panels (bit 1 not offered, name only without description)",
       0,
       0,
       {{"DEMO / Demo desk", 0x30000 + 10001},
        {"PANEL 2", 0x30000 + 10002},
        {"P2 ALT", 0x20000 + 10002}}},
      {"device interfaces, alternate name twice",
       0,
       1,
       {{"4-WIRE / Four-wire interface", 0x30000 + 10004},
        {"4-WIRE RX / Four-wire interface", 0x20000 + 10004}}},
      {"SIP: bit 3 does not hide a local label, eight-character name",
       0,
       2,
       {{"PHONE / Phone line", 0x30000 + 10005}}},
      {"video sources", 0, 3, {{"CAMERA", 0x30000 + 10006}}},
      {"party lines", 0, 4, {{"PL-1 / Production", 0x30000 + 10100}}},
      {"fixed groups", 0, 5, {{"ALL CREW", 0x30000 + 10150}, {"CREW RX", 0x20000 + 10150}}},
      {"trunk ports: bit 3 hides, bit 1 does not",
       1,
       0,
       {{"OB VAN / Trunk port", 0x30000 + 10200}, {"OB KEPT", 0x30000 + 10202}}},
      {"trunk IFBs", 1, 2, {{"OB IFB", 0x30000 + 10203}}},
      {"remote intercom clients: every client type", 2, 0, {{"NORTH DESK", 0x30000 + 10210}}},
      {"remote device interfaces: the same clients", 2, 1, {{"NORTH DESK", 0x30000 + 10210}}},
      {"remote party lines: none", 2, 4, {}},
      // No categories for a channel trunk: every channel of that system.
      {"channel trunk", 3, -1, {{"CH 1", 0x30000 + 10300}, {"CH 6", 0x30000 + 10301}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The system has to be chosen before the category, because a change of system puts the
    // category back to its first entry. The returned requests are ignored, as the labels come
    // straight from the configuration.
    model.SelectSystem(c.system);
    model.SelectCategory(c.category);
    // False means that no close was put off during the refill.
    EXPECT_FALSE(model.RefillLabels());
    EXPECT_EQ(model.Labels(), c.expected);
    EXPECT_EQ(model.LabelsEnabled(), !c.expected.empty());
    // A refill selects the first entry by itself, or none (-1) when the list is empty.
    EXPECT_EQ(model.LabelIndex(), c.expected.empty() ? -1 : 0);
  }
}

TEST_F(AssignmentModelTest, ButtonsFollowTheEntryAndAppendItsLabelWithTheirFunction) {
  AddCatalogue();
  CAssignmentModel model(config);
  model.Open();
  const AssignmentButtons talkOnly{true, false, false};
  const AssignmentButtons listenOnly{false, true, false};
  const AssignmentButtons all{true, true, true};
  struct Case {
    const char* entry;
    int system;
    int category;
    AssignmentButtons buttons;
  };
  const std::vector<Case> cases = {
      {"DEMO / Demo desk", 0, 0, talkOnly},
      {"P2 ALT", 0, 0, talkOnly},  // a local control panel, also by its alternate name
      {"4-WIRE / Four-wire interface", 0, 1, all},
      {"4-WIRE RX / Four-wire interface", 0, 1, listenOnly},
      {"PL-1 / Production", 0, 4, all},
      {"ALL CREW", 0, 5, talkOnly},
      {"CREW RX", 0, 5, talkOnly},
      {"OB VAN / Trunk port", 1, 0, all},
      {"NORTH DESK", 2, 0, all},  // a control panel, but not a local one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    model.SelectSystem(c.system);
    model.SelectCategory(c.category);
    model.RefillLabels();
    const int index = IndexOf(model.Labels(), c.entry);
    model.SelectLabel(index);
    EXPECT_EQ(model.Buttons(), c.buttons);
    // Masking removes the name marker, so "P2 ALT" with 0x20000 + 10002 still assigns label 10002,
    // the same one as "PANEL 2".
    const int label = model.Labels()[static_cast<size_t>(index)].data & 0xFFFF;
    const bool enabled[] = {c.buttons.talk, c.buttons.listen, c.buttons.split};
    for (int function : {kAssignTalk, kAssignListen, kAssignSplit}) {
      const std::optional<AssignedSelector> s = model.Choose(function);
      // The index relies on kAssignTalk, kAssignListen and kAssignSplit being 1, 2 and 3, in the
      // order of the array above.
      if (enabled[function - 1]) {
        EXPECT_EQ(s, (AssignedSelector{label, function})) << function;
      } else {
        EXPECT_FALSE(s.has_value()) << function;
      }
    }
  }

  // An empty list enables nothing.
  model.SelectSystem(2);
  // Remote party lines have no label in the catalogue, so the refill leaves an empty list and
  // index 0 in SelectLabel refers to no entry.
  model.SelectCategory(4);
  model.RefillLabels();
  model.SelectLabel(0);
  EXPECT_EQ(model.Buttons(), AssignmentButtons{});
  EXPECT_FALSE(model.Choose(kAssignTalk));
}

TEST_F(AssignmentModelTest, ACloseDuringARefillIsCarriedOutWhenTheRefillEnds) {
  AddCatalogue();
  CAssignmentModel model(config);
  model.Open();
  EXPECT_TRUE(model.RequestClose()) << "no refill running: close at once";

  // Both variables start with values that the checks below reject, so the test also fails if the
  // callback is never run.
  bool askedDuringRefill = true;
  size_t shownEntries = 0;
  // The callback runs after the new list is in place but while the model still counts as
  // refilling. RequestClose then answers false and is remembered, and RefillLabels returns true to
  // tell the caller to close now.
  EXPECT_TRUE(model.RefillLabels([&] {
    EXPECT_TRUE(model.Refilling());
    shownEntries = model.Labels().size();
    askedDuringRefill = model.RequestClose();
  })) << "the deferred close is due";
  EXPECT_FALSE(askedDuringRefill) << "closed in the middle of the refill";
  // The three entries are DEMO, PANEL 2 and the latter's alternate name P2 ALT.
  EXPECT_EQ(shownEntries, 3u) << "the view takes the whole new list";
  EXPECT_FALSE(model.Refilling());
  EXPECT_FALSE(model.RefillLabels()) << "the close is carried out once";

  // The configuration still holds the whole catalogue, so the empty list after the next refill
  // comes from the model being cleared, not from missing labels.
  model.Clear();
  EXPECT_FALSE(model.RefillLabels());
  EXPECT_TRUE(model.Labels().empty()) << "a closed window lists nothing";
}

// --- against the simulator ---------------------------------------------------

class AssignmentListsTest : public test::SimulatorCoreTest {
 protected:
  // Sends the filter and refills once the server says the lists changed.
  void SendAndRefill(const PanelRequest& filter, const std::string& logged) {
    // The count is compared before and after because different selections can log the same line:
    // opening and choosing device interfaces both ask for category 0.
    const int before = Logged(logged);
    ASSERT_TRUE(core->SendRequest(filter));
    // The refill has to wait for this event, since the labels are read from the configuration that
    // the server's answer updates.
    ASSERT_TRUE(driver->WaitFor<ev::AssignmentListsChanged>()) << driver->Names();
    EXPECT_EQ(Logged(logged), before + 1) << sim->Events();
    model->RefillLabels();
  }
  // Created inside the test, because the configuration it needs belongs to the core, which
  // OpenPanel has to bring up first. As a member of the derived class it is destroyed before the
  // inherited core.
  std::unique_ptr<CAssignmentModel> model;
};

TEST_F(AssignmentListsTest, TheServerAnswersEachFilterAndTheListsShowTheDemoSystem) {
  OpenPanel();
  model = std::make_unique<CAssignmentModel>(core->Configuration());
  ASSERT_EQ(model->Systems(), (std::vector<AssignmentEntry>{}));
  SendAndRefill(model->Open(), "SELECTOR_ASSIGNMENT_FILTER system 0 subsystem 0 category 0");
  EXPECT_EQ(model->Systems(),
            (std::vector<AssignmentEntry>{{"Local", 0}, {"Studio Trunk", 256 + 3}}));
  EXPECT_EQ(model->Labels(),
            (std::vector<AssignmentEntry>{{"DEMO / Demo desk, Studio A", 0x30000 + 10001},
                                          {"PANEL 2 / Second panel, Studio B", 0x30000 + 10002},
                                          {"PRODUCER / Producer, control room", 0x30000 + 10003}}));

  // The optional is dereferenced directly, so this selection and the ones below must each differ
  // from the current one; repeating a selection returns no request.
  SendAndRefill(*model->SelectCategory(1),
                "SELECTOR_ASSIGNMENT_FILTER system 0 subsystem 0 category 0");
  ASSERT_EQ(model->Labels().size(), 2u);
  model->SelectLabel(1);
  EXPECT_EQ(model->Labels()[1].text, "4-WIRE RX / Four-wire interface");
  EXPECT_EQ(model->Buttons(), (AssignmentButtons{false, true, false}));

  SendAndRefill(*model->SelectCategory(5),
                "SELECTOR_ASSIGNMENT_FILTER system 0 subsystem 0 category 2");
  ASSERT_FALSE(model->Labels().empty());
  EXPECT_EQ(model->Labels()[0].data, 0x30000 + 10150);
  // No SelectLabel call precedes this: the refill moved the selection from entry 1 back to entry
  // 0, and the buttons follow it.
  EXPECT_EQ(model->Buttons(), (AssignmentButtons{true, false, false}));

  // The category goes from index 5 back to 0 along with the system, which is why category 0 is
  // expected in the log.
  SendAndRefill(*model->SelectSystem(1),
                "SELECTOR_ASSIGNMENT_FILTER system 1 subsystem 3 category 0");
  EXPECT_EQ(model->Labels(),
            (std::vector<AssignmentEntry>{{"OB VAN / Trunk port to the OB van", 0x30000 + 10200}}));
  EXPECT_EQ(model->Buttons(), (AssignmentButtons{true, true, true}));
}

// The panel asks for the window in the hardware models' form when it runs as
// one of them.
class AssignmentDialogTest : public test::SimulatorCoreTest, public IPanelDialogs {
 protected:
  // Configure is const, but the core needs a mutable dialog handler; the cast is valid because the
  // fixture object itself isn't const. The hardwareModel value is copied here, so a later change
  // to the member doesn't reach these parts.
  void Configure(CoreParts& parts) const override {
    parts.dialogs = const_cast<AssignmentDialogTest*>(this);
    parts.windowOptions.hardwareModel = hardwareModel;
  }
  void ShowDialog(const DialogRequest& request, int) override {
    // Requests for other dialogs are dropped, so the test can look at the last recorded element
    // without sorting them out.
    if (const auto* a = std::get_if<dlg::Assignment>(&request)) shown.push_back(*a);
  }
  bool hardwareModel = false;
  std::vector<dlg::Assignment> shown;
};

TEST_F(AssignmentDialogTest, TheWindowIsAskedForInTheFormOfThePanelModel) {
  for (bool hardware : {false, true}) {
    SCOPED_TRACE(hardware ? "hardware model" : "desktop");
    // There is no core in the first pass. In the second, the desktop core is shut down before the
    // record is cleared, so nothing it shows while ending can be taken for the hardware model's
    // request.
    if (core) core->Shutdown();
    shown.clear();
    // Must be set before OpenPanel, so that Configure passes on the value for this pass.
    hardwareModel = hardware;
    OpenPanel();
    ASSERT_TRUE(core->WindowCommand(window_commands::IDM_ASSIGNMENT_MODE, 0));
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().shown);
    EXPECT_EQ(shown.back().hardwareModel, hardware);
  }
}

}  // namespace
}  // namespace cp
