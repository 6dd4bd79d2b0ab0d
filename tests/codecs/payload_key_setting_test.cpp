#include "codecs/payload_key_setting.h"

#include <gtest/gtest.h>

#include "tests/config/settings_store_fixture.h"
#include "tests/support/log_capture.h"

namespace cp::test {
namespace {

class PayloadKeySettingTest : public SettingsStoreTest {};

TEST_F(PayloadKeySettingTest, MachineWideValueOrTheDefault) {
  {
    auto store = MakeStore();
    store->SelectProfile("");
    EXPECT_EQ(LoadAudioPayloadKey(*store), DefaultAudioPayloadKey());
  }
  // A per-user value is never taken: the key is the administrator's.
  WriteText(UserRoot() + "/settings.conf",
            "AudioPayloadKey = string \"" + std::string(64, '1') + "\"\n");
  {
    auto store = MakeStore();
    store->SelectProfile("");
    EXPECT_EQ(LoadAudioPayloadKey(*store), DefaultAudioPayloadKey());
  }
  WriteText(MachineRoot() + "/settings.conf",
            "AudioPayloadKey = string \"" + std::string(62, '0') + "ab\"\n");
  {
    auto store = MakeStore();
    store->SelectProfile("");
    PayloadKey expected{};
    expected[31] = 0xAB;
    EXPECT_EQ(LoadAudioPayloadKey(*store), expected);
  }
  WriteText(MachineRoot() + "/settings.conf", "AudioPayloadKey = string \"not-a-key\"\n");
  {
    LogCapture log;
    auto store = MakeStore();
    store->SelectProfile("");
    EXPECT_EQ(LoadAudioPayloadKey(*store), DefaultAudioPayloadKey());
    EXPECT_TRUE(log.Contains("\"AudioPayloadKey\" is not 64 hexadecimal digits"));
    EXPECT_FALSE(log.Contains("not-a-key"));
  }
}

}  // namespace
}  // namespace cp::test
