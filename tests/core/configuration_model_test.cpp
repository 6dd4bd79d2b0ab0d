// The configuration dialog's rules over a real settings store in a temporary
// folder and the in-memory sound system: device lists and their exclusions,
// the choices stored at once against the edits and sliders stored by OK, the
// integrated hardware, the warnings, and devices that come and go.

#include "core/configuration_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/memory_sound_system.h"
#include "core/device_change_tap.h"
#include "tests/config/settings_store_fixture.h"
#include "tests/core/core_harness.h"

namespace cp {
namespace {

// Keeps the list's own order, so comparing the result with a whole vector checks the order of
// entries as well as their presence.
std::vector<std::string> Texts(const DeviceList& list) {
  std::vector<std::string> out;
  for (const DeviceEntry& e : list.entries) out.push_back(e.text);
  return out;
}

// The sign is tested before the cast, because a negative index cast to size_t would turn into a
// huge number. An index outside the list gives "?", which no test expects, so a lost selection
// shows up as a failed comparison.
std::string Selected(const DeviceList& list) {
  if (list.selected < 0 || static_cast<size_t>(list.selected) >= list.entries.size()) return "?";
  return list.entries[static_cast<size_t>(list.selected)].text;
}

// Relies on IndexOfText giving a negative number for a text that is not in the list.
bool Lists(const DeviceList& list, const std::string& text) {
  return list.IndexOfText(text) >= 0;
}

class ConfigurationModelTest : public test::SettingsStoreTest {
 protected:
  // GoogleTest builds a new fixture for each test, so the store, the sound system and the address
  // list start afresh and no test sees another's choices.
  void SetUp() override {
    store_ = MakeStore();
    store_->SelectProfile("");
  }

  // Adds one endpoint of one flow; a device that both records and plays needs two calls with the
  // same name. The returned id is what RemoveDevice takes.
  std::string Add(SoundFlow flow, const std::string& name, bool isDefault = false) {
    MemorySoundSystem::DeviceSetup setup;
    setup.flow = flow;
    setup.name = name;
    setup.isDefault = isDefault;
    return sound_.AddDevice(setup);
  }
  // A headset (both flows), a speaker and a microphone.
  void AddDesk() {
    Add(SoundFlow::kCapture, "Headset");
    Add(SoundFlow::kRender, "Headset", true);
    Add(SoundFlow::kRender, "Desk Speaker");
    Add(SoundFlow::kCapture, "Desk Mic", true);
  }

  // Opens a model on whatever the store and the sound system hold at this moment. Settings and
  // devices a test wants at opening must therefore be set up before the call; later device changes
  // need RefreshDevices(). The options' functions capture the fixture, so a model must not outlive
  // it, which holds for the local models in the tests.
  std::unique_ptr<CConfigurationModel> Make(bool hardwarePanel = false,
                                            bool serverFromCommandLine = false) {
    CConfigurationModel::Options options;
    options.hardwarePanel = hardwarePanel;
    options.serverFromCommandLine = serverFromCommandLine;
    // Reads the member when called, not when the model is made, so a test can change addresses_
    // and then open another model on the new set.
    options.localAddresses = [this] { return addresses_; };
    options.resolve = [this](const std::string& host) {
      resolved_.push_back(host);
      return host != "no-such-host";
    };
    auto model = std::make_unique<CConfigurationModel>(*store_, sound_, options);
    model->Open();
    return model;
  }

  std::unique_ptr<CSettingsStore> store_;
  MemorySoundSystem sound_;
  std::vector<std::string> addresses_ = {"10.0.0.5", "192.168.1.20"};
  // The host names the model asked to have resolved, in the order it asked.
  std::vector<std::string> resolved_;
};

TEST(ConfigurationRulesTest, EditNumbersTakeTheirBaseFromThePrefixAndKeepSixteenBits) {
  struct Case {
    const char* text;
    std::optional<uint16_t> value;
  };
  // The number is cut to its low 16 bits: 99999 - 65536 = 34463, and 123456789 - 1883 * 65536 =
  // 52501. A leading 0 means octal, so "010" is 8. Reading stops at the first character that does
  // not fit, as in "124%", but a text that does not begin with a digit has no value at all, which
  // is different from the value 0 of "0".
  for (const Case& c : {Case{"1000", 1000}, Case{"0x3E8", 1000}, Case{"0X3e8", 1000},
                        Case{"010", 8}, Case{"0", 0}, Case{"99999", 34463}, Case{"124%", 124},
                        Case{"1234567890", 52501},  // the first 9 characters: 123456789
                        Case{"", std::nullopt}, Case{"abc", std::nullopt}, Case{"-1", std::nullopt},
                        Case{" 12", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseEditNumber(c.text), c.value);
  }
}

TEST(ConfigurationRulesTest, ExclusionsFollowTheIntegratedHardware) {
  struct Case {
    const char* name;
    int32_t hardware;
    bool microphoneExcluded;
    bool speakerExcluded;
  };
  for (const Case& c : {
           Case{"Headset", 0, false, false},
           Case{"Default Device", 0, false, true},
           Case{"default device", 0, false, true},  // case is ignored
           Case{"My Default", 0, false, false},     // only the beginning counts
           Case{"CyberLink Virtual", 0, false, true},
           Case{"Sonic Out", 0, false, true},
           Case{"Realtek HD Audio Input", 0, false, false},
           Case{"Realtek HD Audio Input", 1, true, true},
           Case{"realtek hd anything", 1, true, true},
           Case{"USB Audio CODEC", 1, false, false},
           Case{"USB Audio CODEC", 2, true, true},
           Case{"usb audio codec", 2, true, true},
           Case{"USB Audio CODEC 2", 2, false, false},  // an exact entry
           Case{"Default Device", 2, false, true},
       }) {
    // The hardware number belongs in the trace because the same name occurs with several numbers
    // and different results.
    SCOPED_TRACE(std::string(c.name) + " hardware " + std::to_string(c.hardware));
    // The last argument selects the rule set: false asks for a microphone, true for a speaker.
    // Names beginning with "Default" are barred only as speakers, while the integrated hardware's
    // own names are barred in both roles.
    EXPECT_EQ(IsExcludedDevice(c.name, c.hardware, false), c.microphoneExcluded);
    EXPECT_EQ(IsExcludedDevice(c.name, c.hardware, true), c.speakerExcluded);
  }
}

TEST_F(ConfigurationModelTest, DeviceListsStartWithTheFixedEntriesAndSelectTheStoredNames) {
  AddDesk();
  // The trailing blanks are there to be trimmed: the list is expected to show "Trailing Mic".
  Add(SoundFlow::kCapture, "Trailing Mic   ");
  Add(SoundFlow::kCapture, "   ");  // nothing left once trimmed
  // Barred as a speaker by the beginning of its name, so it appears in neither path's list.
  Add(SoundFlow::kRender, "Default Output");
  store_->SetAudioInputDevice(1, "");  // the server's default
  store_->SetAudioOutputDevice(1, "Desk Speaker");
  store_->SetAudioInputDevice(2, "Gone Mic");  // not there: "(None)" shown
  store_->SetAudioOutputDevice(2, "");         // path 2: empty is none
  auto model = Make();

  // Devices follow the two fixed entries in the order they were added. Being the default device
  // moves nothing forward: "Desk Mic" is the default microphone and still comes after "Headset".
  EXPECT_EQ(
      Texts(model->Path(1).microphones),
      (std::vector<std::string>{"(Default)", "(None)", "Headset", "Desk Mic", "Trailing Mic"}));
  EXPECT_EQ(Texts(model->Path(1).speakers),
            (std::vector<std::string>{"(Default)", "(None)", "Headset", "Desk Speaker"}));
  // Path 2 has no "(Default)" entry, so the same device has a different index in each path:
  // "Headset" is 2 in path 1 and 1 here. That is why the tests look an index up by text in the
  // list of the path they act on.
  EXPECT_EQ(Texts(model->Path(2).microphones),
            (std::vector<std::string>{"(None)", "Headset", "Desk Mic", "Trailing Mic"}));
  // Path 1 plays on "Desk Speaker": path 2 is not offered it.
  EXPECT_EQ(Texts(model->Path(2).speakers), (std::vector<std::string>{"(None)", "Headset"}));
  EXPECT_EQ(Selected(model->Path(1).microphones), "(Default)");
  EXPECT_EQ(Selected(model->Path(1).speakers), "Desk Speaker");
  EXPECT_EQ(Selected(model->Path(2).microphones), "(None)");
  EXPECT_EQ(Selected(model->Path(2).speakers), "(None)");
  EXPECT_TRUE(model->Path(1).connectors.empty());
  // Nothing was stored by filling the lists.
  EXPECT_EQ(store_->GetAudioInputDevice(2), "Gone Mic");
}

TEST_F(ConfigurationModelTest, TheSameDeviceAsMicrophoneAndSpeakerIsTakenFromTheOtherPath) {
  AddDesk();
  // An empty output on path 1 would stand for the default sink, which is the headset here, and
  // path 2 would not be offered it. "(None)" occupies no device, so the check on path 2 below can
  // hold.
  store_->SetAudioOutputDevice(1, "(None)");
  auto model = Make();
  ASSERT_TRUE(Lists(model->Path(2).speakers, "Headset"));

  // Only the microphone is chosen, but the headset also exists as a speaker, so path 1's output
  // follows it. Path 2 then loses the headset without any call to RefreshDevices().
  model->ChooseMicrophone(1, model->Path(1).microphones.IndexOfText("Headset"));
  EXPECT_EQ(store_->GetAudioInputDevice(1), "Headset");
  EXPECT_EQ(store_->GetAudioOutputDevice(1), "Headset");
  EXPECT_EQ(Selected(model->Path(1).speakers), "Headset");
  EXPECT_FALSE(Lists(model->Path(2).speakers, "Headset"));

  // Path 1 on the server's default sink: stored empty, and the default sink
  // (the headset) is not offered to path 2.
  model->ChooseSpeaker(1, model->Path(1).speakers.IndexOfText("Desk Speaker"));
  // Moving path 1 to another speaker releases the headset to path 2 and withholds the new one in
  // the same step.
  EXPECT_TRUE(Lists(model->Path(2).speakers, "Headset"));
  EXPECT_FALSE(Lists(model->Path(2).speakers, "Desk Speaker"));
  model->ChooseSpeaker(1, model->Path(1).speakers.IndexOfText("(Default)"));
  EXPECT_EQ(store_->GetAudioOutputDevice(1), "");
  EXPECT_FALSE(Lists(model->Path(2).speakers, "Headset"));
  EXPECT_TRUE(Lists(model->Path(2).speakers, "Desk Speaker"));

  // An output name of older versions, with its prefix, takes the bare name too.
  store_->SetAudioOutputDevice(2, "DirectSound: Desk Speaker");
  // The store was written directly, not through the model, so the lists have to be rebuilt by
  // hand. The exclusion also works in this direction: path 2's speaker is withheld from path 1.
  model->RefreshDevices();
  EXPECT_FALSE(Lists(model->Path(1).speakers, "Desk Speaker"));
}

TEST_F(ConfigurationModelTest, IntegratedHardwareOneKeepsItsDevicesOutOfEveryList) {
  Add(SoundFlow::kCapture, "Realtek HD Audio Input");
  Add(SoundFlow::kRender, "Realtek HD Audio output");
  Add(SoundFlow::kRender, "Default Speakers");
  Add(SoundFlow::kCapture, "Default Mic");
  Add(SoundFlow::kCapture, "USB Audio CODEC");
  Add(SoundFlow::kRender, "USB Audio CODEC");
  store_->SetAudioHardware(1);
  store_->SetAudioInputDevice(1, "(None)");  // not the integrated device: overridden
  store_->SetAudioInputDevice(2, "(None)");
  auto model = Make();
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const AudioPathControls& path = model->Path(n);
    for (const DeviceList* list : {&path.microphones, &path.speakers}) {
      for (const std::string& text : Texts(*list)) {
        // rfind with position 0 can match only at the very beginning, so a result of 0 means the
        // text starts with the prefix. An occurrence further on would be allowed.
        EXPECT_NE(text.rfind("Realtek HD", 0), 0u) << text;
      }
    }
    for (const std::string& text : Texts(path.speakers)) {
      EXPECT_NE(text.rfind("Default", 0), 0u) << text;
    }
    // The "Default" prefix bars speakers only, so this microphone stays in the list.
    EXPECT_TRUE(Lists(path.microphones, "Default Mic"));
    // This name is reserved only when the hardware number is 2; under 1 it is an ordinary device.
    EXPECT_TRUE(Lists(path.microphones, "USB Audio CODEC"));
    EXPECT_TRUE(Lists(path.speakers, "USB Audio CODEC"));
    EXPECT_TRUE(path.overrideVisible);
    EXPECT_TRUE(path.overrideChecked);
    EXPECT_TRUE(path.deviceControlsVisible);
    EXPECT_FALSE(path.integratedLabelVisible);
  }
  // Integrated hardware is present, but number 1 does not count as the headset unit; the next test
  // shows that 2 does.
  EXPECT_FALSE(model->UsingHsu9());
}

TEST_F(ConfigurationModelTest, UncheckingTheHeadsetUnitRewritesBothPathsAndShowsTheControls) {
  Add(SoundFlow::kCapture, "USB Audio CODEC");
  Add(SoundFlow::kRender, "USB Audio CODEC");
  store_->SetAudioHardware(2);
  // With the unit's own devices stored, neither path counts as overridden. Any other stored name,
  // such as the "(None)" of the test before, would open the path with its override checked.
  store_->WriteIntegratedDeviceDefaults(1);
  store_->WriteIntegratedDeviceDefaults(2);
  auto model = Make();
  ASSERT_TRUE(model->UsingHsu9());
  for (int n : {1, 2}) {
    EXPECT_TRUE(model->Path(n).integratedLabelVisible);
    EXPECT_FALSE(model->Path(n).deviceControlsVisible);
    EXPECT_FALSE(model->Path(n).overrideChecked);
    EXPECT_FALSE(Lists(model->Path(n).microphones, "USB Audio CODEC"));
  }

  // Takes effect in the store at once, without Ok(), and for both paths: devices, pin, level and
  // channels all go back to plain values.
  model->SetUsingHsu9(false);
  EXPECT_EQ(store_->GetAudioHardware(), 0);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(store_->GetAudioInputDevice(n), "(None)");
    EXPECT_EQ(store_->GetAudioOutputDevice(n), "(None)");
    EXPECT_EQ(store_->GetAudioInputPin(n), "");
    EXPECT_EQ(store_->GetAudioInputLevel(n), 15);
    EXPECT_EQ(store_->GetAudioInputChannel(n), 0);
    EXPECT_EQ(store_->GetAudioOutputChannel(n), 0);
    const AudioPathControls& path = model->Path(n);
    EXPECT_TRUE(path.deviceControlsVisible);
    EXPECT_FALSE(path.integratedLabelVisible);
    EXPECT_FALSE(path.overrideVisible);
    EXPECT_FALSE(path.overrideChecked);
    // The slider is reloaded from the rewritten setting; otherwise a later Ok() would store the
    // old position over it.
    EXPECT_EQ(path.level, 15);
    // Without integrated hardware the unit is an ordinary device.
    EXPECT_TRUE(Lists(path.microphones, "USB Audio CODEC"));
    EXPECT_EQ(Selected(path.microphones), "(None)");
  }

  // Checking the unit again writes its defaults back, so what the uncheck removed does not have to
  // be chosen anew.
  model->SetUsingHsu9(true);
  EXPECT_EQ(store_->GetAudioHardware(), 2);
  EXPECT_EQ(store_->GetAudioInputDevice(1), "USB Audio CODEC");
  EXPECT_EQ(store_->GetAudioOutputChannel(1), 2);
  EXPECT_TRUE(model->Path(1).overrideVisible);
  EXPECT_FALSE(model->Path(1).deviceControlsVisible);
}

TEST_F(ConfigurationModelTest, OverrideSwitchesAPathBetweenItsOwnDevicesAndTheIntegratedOnes) {
  Add(SoundFlow::kCapture, "Headset");
  store_->SetAudioHardware(2);
  store_->WriteIntegratedDeviceDefaults(1);
  store_->WriteIntegratedDeviceDefaults(2);
  auto model = Make(/*hardwarePanel=*/true);

  // Leaving the unit resets path 1 to channel 0 and level 15 in the store, and the slider goes
  // along.
  model->SetOverride(1, true);
  EXPECT_TRUE(model->Path(1).deviceControlsVisible);
  EXPECT_FALSE(model->Path(1).integratedLabelVisible);
  EXPECT_TRUE(Lists(model->Path(1).microphones, "Headset"));
  EXPECT_EQ(store_->GetAudioInputChannel(1), 0);
  EXPECT_EQ(store_->GetAudioInputLevel(1), 15);
  EXPECT_EQ(store_->GetAudioOutputChannel(1), 0);
  EXPECT_EQ(store_->GetAudioOutputChannel(2), 0);
  EXPECT_EQ(model->Path(1).level, 15);

  // Path 2 is not overridden: path 1 back on the unit plays path 2 on channel 1.
  model->SetOverride(1, false);
  EXPECT_FALSE(model->Path(1).deviceControlsVisible);
  EXPECT_EQ(store_->GetAudioInputDevice(1), "USB Audio CODEC");
  EXPECT_EQ(store_->GetAudioInputLevel(1), 60);
  // Path 2's output channel depends on path 1 as well: it is 1 while both paths are on the unit
  // and 0 while path 1 has its own devices. Switching one path can therefore rewrite a setting of
  // the other.
  EXPECT_EQ(store_->GetAudioOutputChannel(2), 1);

  model->SetOverride(1, true);
  model->SetOverride(2, true);
  model->SetOverride(2, false);  // path 1 overridden: path 2's channel 0
  EXPECT_EQ(store_->GetAudioOutputChannel(2), 0);
  model->SetOverride(1, false);
  EXPECT_EQ(store_->GetAudioOutputChannel(1), 2);  // written by the defaults of path 1

  // On a hardware panel OK stores only the levels of overridden paths.
  model->SetOverride(2, true);
  model->MoveLevel(1, 70);
  model->MoveLevel(2, 40);
  model->Ok("10.0.0.1", "1000", "100");
  // Path 1 is back on the unit, so its slider position of 70 is dropped and the 60 from the unit's
  // defaults stays. Path 2 is overridden and gets its 40.
  EXPECT_EQ(store_->GetAudioInputLevel(1), 60);
  EXPECT_EQ(store_->GetAudioInputLevel(2), 40);
}

TEST_F(ConfigurationModelTest, ChoicesAreStoredAtOnceEditsAndSlidersOnlyByOk) {
  AddDesk();
  // With a server address assigned, Closing() has nothing to warn about when the dialog is
  // cancelled below.
  store_->SetServerIPAddress("10.0.0.1");
  // Starts from the opposite value, so finding true afterwards proves that the choice itself was
  // written.
  store_->SetAlwaysOnTop(false);
  const uint16_t oldPort = store_->GetDataIpPort();
  {
    // Cancel: no Ok().
    auto model = Make();
    EXPECT_EQ(model->PortText(), "1000");
    EXPECT_EQ(model->ScalingText(), "100");
    model->SetAlwaysOnTop(true);
    model->ChooseScheme(2);
    model->ChooseStyle(1);
    model->SetTouchScreen(true);
    model->SetDomainAuthentication(true);
    model->SetFullScreen(true);
    model->ChooseAddress(1);
    model->MoveLevel(1, 80);
    // The text follows the slider at once, while the stored level is still 15 after the cancel.
    EXPECT_EQ(model->LevelText(1), "80%");
    EXPECT_EQ(model->Closing(), "");
  }
  EXPECT_TRUE(store_->GetAlwaysOnTop());
  EXPECT_EQ(store_->GetGraphicScheme(), "Large");
  EXPECT_EQ(store_->GetSelectorStyle(), "Classic");
  EXPECT_TRUE(store_->GetTouchScreen());
  EXPECT_TRUE(store_->GetUseDomainAuthentication());
  EXPECT_TRUE(store_->GetMaximizeWindow());
  EXPECT_EQ(store_->GetClientIPAddress(), "192.168.1.20");
  EXPECT_EQ(store_->GetDataIpPort(), oldPort);
  EXPECT_EQ(store_->GetAudioInputLevel(1), 15);

  auto model = Make();
  EXPECT_EQ(model->SelectedScheme(), 2);
  EXPECT_EQ(model->SelectedStyle(), 1);
  EXPECT_EQ(model->SelectedAddress(), 1);
  model->MoveLevel(1, 80);
  model->MoveLevel(2, 30);
  // The empty result means no warning, since the fixture resolves every host but "no-such-host".
  // The address is stored with its blanks. Port and scaling follow the prefix rule: 0x3E8 is 1000
  // and octal 010 is 8.
  EXPECT_EQ(model->Ok("  stavrel-b  ", "0x3E8", "010"), "");
  EXPECT_EQ(store_->GetServerIPAddress(), "  stavrel-b  ");
  EXPECT_EQ(store_->GetDataIpPort(), 1000);
  EXPECT_EQ(store_->GetSelectorScaling(), 8);
  EXPECT_EQ(store_->GetAudioInputLevel(1), 80);
  EXPECT_EQ(store_->GetAudioInputLevel(2), 30);

  // A text that is no number leaves the stored value; the address is cut to
  // 50 characters.
  model->Ok(std::string(60, 'a'), "port", "");
  EXPECT_EQ(store_->GetServerIPAddress(), std::string(50, 'a'));
  EXPECT_EQ(store_->GetDataIpPort(), 1000);
  EXPECT_EQ(store_->GetSelectorScaling(), 8);
}

TEST_F(ConfigurationModelTest, ServerGivenOnTheCommandLineIsNotRewrittenByOk) {
  store_->SetServerIPAddress("10.0.0.9");
  store_->SetDataIpPort(2000);
  auto model = Make(false, /*serverFromCommandLine=*/true);
  EXPECT_FALSE(model->ServerFieldsEnabled());
  EXPECT_EQ(model->ServerText(), "10.0.0.9");
  // Both the empty address and port 1 differ from the stored values, so either one being written
  // would show.
  model->Ok("", "1", "100");
  EXPECT_EQ(store_->GetServerIPAddress(), "10.0.0.9");
  EXPECT_EQ(store_->GetDataIpPort(), 2000);
}

TEST_F(ConfigurationModelTest, WarningsOnOkAndAtTheEnd) {
  auto model = Make();
  // Empty: nothing to resolve, but the end warns.
  EXPECT_EQ(model->Ok("", "1000", "100"), "");
  EXPECT_EQ(model->Closing(), "Stavrel IP address not assigned!");
  // A name that does not resolve is stored all the same.
  EXPECT_EQ(model->Ok("no-such-host", "1000", "100"), "Host Name could not be resolved!");
  EXPECT_EQ(store_->GetServerIPAddress(), "no-such-host");
  EXPECT_EQ(resolved_.back(), "no-such-host");
  // The end warns about a missing address only; a name that failed to resolve counts as assigned.
  EXPECT_EQ(model->Closing(), "");

  // No local address at all: the list is disabled and the end says so.
  store_->SetClientIPAddress("");
  // Affects only the model opened next; the server name stored above stays, so the closing text
  // below is about the panel's own address.
  addresses_.clear();
  auto bare = Make();
  EXPECT_FALSE(bare->AddressListEnabled());
  EXPECT_EQ(bare->Closing(), "Control Panel IP address invalid!");
}

TEST_F(ConfigurationModelTest, AStoredAddressThatIsNotTheMachinesIsReplacedByAUsableOne) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    const char* stored;
    int selected;
    const char* storedAfter;
  };
  // Loopback (127.x) and link-local (169.254.x) addresses are passed over when a replacement is
  // sought, which leaves index 2 in the second case. When nothing else exists, the first entry is
  // shown but the stored address is left alone.
  for (const Case& c : {
           Case{"kept", {"10.0.0.5", "192.168.1.20"}, "192.168.1.20", 1, "192.168.1.20"},
           Case{
               "usable chosen", {"127.0.0.1", "169.254.3.4", "10.0.0.5"}, "1.2.3.4", 2, "10.0.0.5"},
           Case{"none usable", {"127.0.0.1", "169.254.3.4"}, "1.2.3.4", 0, "1.2.3.4"},
       }) {
    SCOPED_TRACE(c.name);
    addresses_ = c.addresses;
    store_->SetClientIPAddress(c.stored);
    auto model = Make();
    EXPECT_TRUE(model->AddressListEnabled());
    EXPECT_EQ(model->SelectedAddress(), c.selected);
    // The replacement is stored by opening the dialog, without a choice or an Ok().
    EXPECT_EQ(store_->GetClientIPAddress(), c.storedAfter);
  }
}

TEST_F(ConfigurationModelTest, ADeviceThatGoesAndComesBackKeepsItsChoiceByName) {
  AddDesk();
  const std::string extra = Add(SoundFlow::kCapture, "USB Mic");
  auto model = Make();
  model->ChooseMicrophone(2, model->Path(2).microphones.IndexOfText("USB Mic"));
  ASSERT_EQ(store_->GetAudioInputDevice(2), "USB Mic");

  sound_.RemoveDevice(extra);
  // The model does not follow the sound system by itself; its lists stay as they were until this
  // call.
  model->RefreshDevices();
  EXPECT_FALSE(Lists(model->Path(2).microphones, "USB Mic"));
  EXPECT_EQ(Selected(model->Path(2).microphones), "(None)");
  // "(None)" is only what the list shows. Keeping the name in the store is what lets the device be
  // selected again when it returns.
  EXPECT_EQ(store_->GetAudioInputDevice(2), "USB Mic");

  // Back (listed after the others now): selected again.
  Add(SoundFlow::kCapture, "USB Mic");
  model->RefreshDevices();
  EXPECT_EQ(Selected(model->Path(2).microphones), "USB Mic");
  EXPECT_EQ(Texts(model->Path(2).microphones).back(), "USB Mic");
}

TEST_F(ConfigurationModelTest, TheTapCountsEveryEndpointChangeAndPassesItOn) {
  struct Recorder : ISoundDeviceListener {
    std::vector<SoundDeviceEventKind> kinds;
    void OnSoundDeviceEvent(const SoundDeviceEvent& e) override { kinds.push_back(e.kind); }
  } next;
  CDeviceChangeTap tap(next);
  // Installed before the first device is added, as both the adding and the removal are to be
  // counted.
  sound_.SetDeviceListener(&tap);
  const std::string id = Add(SoundFlow::kRender, "Speaker");
  sound_.RemoveDevice(id);
  // The tap is local while sound_ belongs to the fixture and lives longer, so it has to be taken
  // out before it is destroyed.
  sound_.SetDeviceListener(nullptr);
  EXPECT_EQ(tap.Changes(), 2u);
  EXPECT_EQ(next.kinds, (std::vector<SoundDeviceEventKind>{SoundDeviceEventKind::kAdded,
                                                           SoundDeviceEventKind::kRemoved}));
}

TEST_F(ConfigurationModelTest, AFailingDeviceListingLeavesTheFixedEntries) {
  AddDesk();
  store_->SetAudioInputDevice(1, "Headset");
  // Set before the model is opened, so the very first filling of the lists already fails.
  sound_.SetFailure(MemorySoundOp::kEnumerate, kSoundErrorFail);
  auto model = Make();
  EXPECT_EQ(Texts(model->Path(1).microphones), (std::vector<std::string>{"(Default)", "(None)"}));
  EXPECT_EQ(Texts(model->Path(2).speakers), (std::vector<std::string>{"(None)"}));
  // A failed listing looks the same as a device that is gone: "(None)" is shown and the stored
  // "Headset" survives.
  EXPECT_EQ(Selected(model->Path(1).microphones), "(None)");
  EXPECT_EQ(store_->GetAudioInputDevice(1), "Headset");
}

TEST_F(ConfigurationModelTest, AudioChangedTellsWhetherAnAudioSettingMoved) {
  AddDesk();
  auto model = Make();
  model->ChooseScheme(1);
  model->SetAlwaysOnTop(true);
  model->Ok("10.0.0.1", "1001", "90");
  EXPECT_FALSE(model->AudioChanged()) << "display and server settings are not audio";

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each gets its model
    // as the argument.
    void (*act)(CConfigurationModel&);
  };
  for (const Case& c : {
           Case{"microphone",
                [](CConfigurationModel& m) {
                  m.ChooseMicrophone(2, m.Path(2).microphones.IndexOfText("Desk Mic"));
                }},
           Case{"speaker",
                [](CConfigurationModel& m) {
                  m.ChooseSpeaker(1, m.Path(1).speakers.IndexOfText("Desk Speaker"));
                }},
           Case{"level by OK",
                [](CConfigurationModel& m) {
                  // The server fields repeat what is already stored, so the moved level is the
                  // only new value this Ok() brings.
                  m.MoveLevel(2, 55);
                  m.Ok("10.0.0.1", "1001", "90");
                }},
           Case{"headset unit", [](CConfigurationModel& m) { m.SetUsingHsu9(true); }},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one store and leave their changes in it. A new model still starts unchanged,
    // because the comparison is with the settings found at its own opening.
    auto fresh = Make();
    EXPECT_FALSE(fresh->AudioChanged());
    c.act(*fresh);
    EXPECT_TRUE(fresh->AudioChanged());
  }
  // A slider moved and cancelled changes nothing.
  auto cancelled = Make();
  // The position lives in the model until Ok() stores it, so moving the slider alone does not
  // count as a change.
  cancelled->MoveLevel(1, 99);
  EXPECT_FALSE(cancelled->AudioChanged());
}

// The memory sound system, telling which listener the core installed.
class ListenerTrackingSound final : public ISoundSystem {
 public:
  int32_t Connect() override { return inner.Connect(); }
  int32_t EnumerateDevices(SoundFlow flow, SoundDeviceCollection* devices) override {
    return inner.EnumerateDevices(flow, devices);
  }
  int32_t GetMixFormat(SoundFlow flow, const std::string& id, SoundFormat* format) override {
    return inner.GetMixFormat(flow, id, format);
  }
  int32_t IsFormatSupported(SoundFlow flow, const std::string& id, const SoundFormat& format,
                            SoundFormat* closest) override {
    return inner.IsFormatSupported(flow, id, format, closest);
  }
  int32_t OpenCaptureStream(const std::string& id,
                            std::unique_ptr<ISoundCaptureStream>* stream) override {
    return inner.OpenCaptureStream(id, stream);
  }
  int32_t OpenRenderStream(const std::string& id,
                           std::unique_ptr<ISoundRenderStream>* stream) override {
    return inner.OpenRenderStream(id, stream);
  }
  int32_t GetEndpointVolumeRange(SoundFlow flow, const std::string& id, float* minDb,
                                 float* maxDb) override {
    return inner.GetEndpointVolumeRange(flow, id, minDb, maxDb);
  }
  int32_t GetEndpointVolumeScalar(SoundFlow flow, const std::string& id, float* scalar) override {
    return inner.GetEndpointVolumeScalar(flow, id, scalar);
  }
  int32_t SetEndpointVolumeScalar(SoundFlow flow, const std::string& id, float scalar) override {
    return inner.SetEndpointVolumeScalar(flow, id, scalar);
  }
  void SetDeviceListener(ISoundDeviceListener* l) override {
    // Notes the pointer on its way to the inner system, so a test can both compare it and send
    // events through it.
    listener.store(l);
    inner.SetDeviceListener(l);
  }

  // Public, so that a test can add devices directly to the system behind the wrapper.
  MemorySoundSystem inner;
  // Atomic, so the test may read it whichever thread the core installs its listener from.
  std::atomic<ISoundDeviceListener*> listener{nullptr};
};

// The dialog follows the core's count of device changes; the count must
// keep running after the sound server was lost and reached again.
TEST(CoreDeviceChangesTest, TheCountKeepsRunningAfterTheSoundServerCameBack) {
  // The core gets bare pointers to the store and the sound system. Both are declared before it and
  // are therefore destroyed after it.
  test::PanelSettings settings;
  ListenerTrackingSound sound;
  CoreParts parts;
  parts.store = &settings.Store();
  parts.sound = &sound;
  CPanelCore core(parts);
  test::CoreDriver driver(core);
  // Waits in steps of 20 ms, at most 250 of them or about 5 seconds, and stops as soon as the
  // first change is counted.
  for (int i = 0; i < 250 && core.DeviceChanges() == 0; ++i) driver.PollFor(20);
  ASSERT_EQ(core.DeviceChanges(), 1u) << "reaching the sound server counts once";
  ISoundDeviceListener* installed = sound.listener.load();
  ASSERT_NE(installed, nullptr);

  SoundDeviceEvent lost;
  lost.kind = SoundDeviceEventKind::kServerLost;
  // Reports the loss straight to the installed listener, as the sound system would; the in-memory
  // system itself keeps working, so the restart can reach it again.
  installed->OnSoundDeviceEvent(lost);
  EXPECT_EQ(core.DeviceChanges(), 2u);
  core.RestartAudio();
  // The listener may be compared only after the restart has reported its result; before that the
  // pointer could still be the one from the first connection.
  ASSERT_TRUE(driver.PollUntil([](const CoreEvent& e) {
    const auto* r = std::get_if<ev::AudioResult>(&e.body);
    return r != nullptr && r->op == ev::AudioResult::kRestart;
  }));
  EXPECT_EQ(sound.listener.load(), installed) << "the reconnect bypassed the counting listener";

  MemorySoundSystem::DeviceSetup speaker;
  speaker.name = "Speaker";
  sound.inner.AddDevice(speaker);
  // Reaching the server was 1, its loss 2 and this device 3, so the reconnect itself added
  // nothing. A listener that had replaced the counting one would leave the count at 2.
  EXPECT_EQ(core.DeviceChanges(), 3u);
}

}  // namespace
}  // namespace cp
