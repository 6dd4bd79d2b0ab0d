#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_devices.h"
#include "audio/memory_sound_system.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

std::vector<std::string> Names(const CFilterList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.GetName(i));
  return names;
}

SoundDeviceCollection Collection(std::initializer_list<const char*> names) {
  SoundDeviceCollection c;
  int n = 0;
  for (const char* name : names) c.push_back(SoundDevice{"id" + std::to_string(n++), name, true});
  return c;
}

TEST(DevicesFilterList, AddFindClearAndOverflowAtTwoHundred) {
  test::LogCapture log;
  CFilterList list;
  for (int i = 0; i < CFilterList::kCapacity; ++i)
    ASSERT_EQ(list.Add("dev " + std::to_string(i)), i);
  EXPECT_EQ(list.Add("one too many"), -1);
  EXPECT_EQ(list.GetCount(), 200);
  EXPECT_EQ(log.Count("CFilterList overflow!"), 1u);
  EXPECT_EQ(list.Find(-1, "one too many"), -1);
  EXPECT_EQ(list.Find(-1, "dev 199"), 199);
  EXPECT_EQ(list.GetName(200), "");
  EXPECT_EQ(list.GetName(-1), "");

  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Find(0, "dev 0"), -1);
  EXPECT_EQ(list.GetName(0), "");
  EXPECT_EQ(list.Add("again"), 0);
}

TEST(DevicesFilterList, FindIsExactCaseSensitiveAndStartsAtStart) {
  CFilterList list;
  for (const char* name : {"Headset", "Speaker", "headset", "Headset", "Headset "}) list.Add(name);
  struct Case {
    int start;
    const char* name;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{-1, "Headset", 0},
                                         {0, "Headset", 0},
                                         {1, "Headset", 3},
                                         {4, "Headset", -1},
                                         {-1, "headset", 2},
                                         {-1, "HEADSET", -1},
                                         {-1, "Head", -1},
                                         {-1, "Headset ", 4},
                                         {99, "Speaker", -1}}) {
    EXPECT_EQ(list.Find(c.start, c.name), c.expected) << c.start << " '" << c.name << "'";
  }
}

TEST(DevicesName, UnknownForNamelessAndNoneForBadIndexOrLongName) {
  test::LogCapture log;
  SoundDeviceCollection c = Collection({"Intercom Headset"});
  c.push_back(SoundDevice{"x", "", false});
  c.push_back(SoundDevice{"y", std::string(127, 'a'), true});
  c.push_back(SoundDevice{"z", std::string(128, 'a'), true});
  // 127 UTF-16 units of non-ASCII text fit; 128 do not.
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";  // 64 x U+00E9
  c.push_back(SoundDevice{"w", wide, true});

  EXPECT_EQ(GetDeviceName(c, 0), "Intercom Headset");
  EXPECT_EQ(GetDeviceName(c, 1), "Unknown");
  EXPECT_EQ(GetDeviceName(c, 2), std::string(127, 'a'));
  EXPECT_EQ(GetDeviceName(c, 3), std::nullopt);
  EXPECT_EQ(log.Count("GetDeviceName: Unable to format friendly name for device 3 : 8007007a"), 1u);
  EXPECT_EQ(GetDeviceName(c, 4), wide);
  EXPECT_EQ(GetDeviceName(c, 5), std::nullopt);
  EXPECT_EQ(GetDeviceName(c, -1), std::nullopt);
  EXPECT_EQ(log.Count("GetDeviceName: Unable to get device 5: 80070057"), 1u);
}

class DevicesEnumerate : public ::testing::Test {
 protected:
  std::string Add(SoundFlow flow, std::string name, bool hasName = true) {
    MemorySoundSystem::DeviceSetup setup;
    setup.flow = flow;
    setup.name = std::move(name);
    setup.hasName = hasName;
    return sound.AddDevice(setup);
  }
  MemorySoundSystem sound;
};

TEST_F(DevicesEnumerate, ListsOneFlowInOrderAndAppends) {
  Add(SoundFlow::kRender, "Intercom Headset");
  Add(SoundFlow::kCapture, "Null_Mic");
  Add(SoundFlow::kRender, "Speaker");
  Add(SoundFlow::kRender, "", false);
  test::LogCapture log;
  CFilterList list;
  list.Add("already there");
  EXPECT_EQ(EnumFiltersToList(sound, 0, list), 0);
  EXPECT_EQ(Names(list),
            (std::vector<std::string>{"already there", "Intercom Headset", "Speaker", "Unknown"}));
  EXPECT_EQ(log.Count("EnumFiltersToList: GetDeviceName: Name: 'Speaker'"), 1u);

  list.Clear();
  EXPECT_EQ(EnumFiltersToList(sound, 1, list), 0);
  EXPECT_EQ(Names(list), std::vector<std::string>{"Null_Mic"});
}

TEST_F(DevicesEnumerate, UnreadableNameEndsTheListKeepingEarlierNames) {
  Add(SoundFlow::kRender, "First");
  Add(SoundFlow::kRender, std::string(200, 'x'));
  Add(SoundFlow::kRender, "Never listed");
  test::LogCapture log;
  CFilterList list;
  EXPECT_EQ(EnumFiltersToList(sound, 0, list), 0);
  EXPECT_EQ(Names(list), std::vector<std::string>{"First"});
  EXPECT_EQ(log.Count("EnumFiltersToList: GetDeviceName: Name not found"), 1u);
}

TEST_F(DevicesEnumerate, FailuresAreLoggedAndReturned) {
  Add(SoundFlow::kRender, "Speaker");
  CFilterList list;
  {
    test::LogCapture log;
    sound.SetFailure(MemorySoundOp::kConnect, kSoundErrorServiceNotRunning);
    EXPECT_EQ(EnumFiltersToList(sound, 0, list), kSoundErrorServiceNotRunning);
    EXPECT_EQ(log.Count("EnumFiltersToList: CoCreateInstance: 0x88890010"), 1u);
    sound.SetFailure(MemorySoundOp::kConnect, 0);
  }
  {
    test::LogCapture log;
    sound.SetFailure(MemorySoundOp::kEnumerate, kSoundErrorFail);
    EXPECT_EQ(EnumFiltersToList(sound, 0, list), kSoundErrorFail);
    EXPECT_EQ(
        log.Count("EnumFiltersToList: EnumAudioEndpoints: Unable to retrieve device collection: "
                  "80004005"),
        1u);
    sound.SetFailure(MemorySoundOp::kEnumerate, 0);
  }
  EXPECT_EQ(EnumFiltersToList(sound, 2, list), kSoundErrorInvalidArg);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(DevicesSelect, FirstExactMatchWins) {
  const SoundDeviceCollection c =
      Collection({"Speaker", "Intercom Headset", "intercom headset", "Intercom Headset"});
  struct Case {
    const char* name;
    bool found;
    int index;
  };
  for (const Case& k : std::vector<Case>{{"Intercom Headset", true, 1},
                                         {"intercom headset", true, 2},
                                         {"INTERCOM HEADSET", false, -1},
                                         {"Speaker", true, 0},
                                         {"Speak", false, -1},
                                         {"", false, -1},
                                         {"(None)", false, -1}}) {
    int index = -1;
    EXPECT_EQ(SelectDevice(c, k.name, &index), k.found) << k.name;
    if (k.found) {
      EXPECT_EQ(index, k.index) << k.name;
    }
  }
}

TEST(DevicesSelect, LogsTheSearchAndAnEmptyNameMatchesNoNamelessDevice) {
  SoundDeviceCollection c = Collection({"Speaker", ""});
  test::LogCapture log;
  int index = -1;
  EXPECT_FALSE(SelectDevice(c, "", &index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(log.Count("CAudioRxFilter::SelectDevice: GetCount: device: '', collection count: 2"),
            1u);
  EXPECT_EQ(log.Count("CAudioRxFilter::SelectDevice: GetDeviceName: index: 0, Name: 'Speaker'"),
            1u);
  EXPECT_EQ(log.Count("CAudioRxFilter::SelectDevice: GetDeviceName: idx: 2, count: 2"), 1u);
  EXPECT_EQ(log.Count("CAudioRxFilter::SelectDevice: Device Not Found: Name: ''"), 1u);

  log.Clear();
  EXPECT_TRUE(SelectDevice(c, "Speaker", &index));
  EXPECT_EQ(log.Count("CAudioRxFilter::SelectDevice: GetDeviceName: idx: 0, count: 2"), 1u);
  EXPECT_EQ(log.Count("Device Not Found"), 0u);

  // A name that cannot be read ends the search.
  c.insert(c.begin(), SoundDevice{"long", std::string(300, 'n'), true});
  log.Clear();
  EXPECT_FALSE(SelectDevice(c, "Speaker", &index));
  EXPECT_EQ(log.Count("CAudioRxFilter::SelectDevice: GetDeviceName: Name not found"), 1u);
}

TEST(DevicesStoredName, DirectSoundPrefixIsRemovedOnlyFromTheFront) {
  struct Case {
    const char* stored;
    const char* used;
    bool changed;
  };
  for (const Case& c : std::vector<Case>{
           {"DirectSound: USB Audio CODEC", "USB Audio CODEC", true},
           {"USB Audio CODEC", "USB Audio CODEC", false},
           {"DirectSound: ", "", true},
           {"DirectSound:USB", "DirectSound:USB", false},
           {"directsound: USB", "directsound: USB", false},
           // Elsewhere than at the front the text is part of the name.
           {"My DirectSound: Device", "My DirectSound: Device", false},
       }) {
    std::string name = c.stored;
    EXPECT_EQ(StripDirectSoundPrefix(name), c.changed) << c.stored;
    EXPECT_EQ(name, c.used) << c.stored;
  }
}

}  // namespace
}  // namespace cp
