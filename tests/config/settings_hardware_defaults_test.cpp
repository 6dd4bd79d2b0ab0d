#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "tests/config/settings_store_fixture.h"

namespace cp {
namespace {

using test::SettingsStoreTest;

TEST_F(SettingsStoreTest, HardwarePanelModel20WritesItsDefaultsOnce) {
  auto store = MakeStore();
  store->ApplyHardwarePanelDefaults(20);
  EXPECT_EQ(ReadText(MachineFile()),
            "AudioHardware = number 2\n"
            "GraphicScheme = string \"Large\"\n"
            "MainWindowPositionLeft = number 0\n"
            "MainWindowPositionTop = number 0\n"
            "MainWindowPositionRight = number 1023\n"
            "MainWindowPositionBottom = number 799\n"
            "SplitScreenWindowPositionLeft = number 1024\n"
            "SplitScreenWindowPositionTop = number 0\n"
            "SplitScreenWindowPositionRight = number 2047\n"
            "SplitScreenWindowPositionBottom = number 799\n"
            "SelectorScaling = number 124\n"
            "MaximizeWindow = number 1\n"
            "AlwaysOnTop = number 1\n"
            "TouchScreen = number 1\n"
            "AudioInputDevice = string \"USB Audio CODEC\"\n"
            "AudioInputPin = string \"Microphone\"\n"
            "AudioInputLevel = number 60\n"
            "AudioInputChannel1 = number 2\n"
            "AudioOutputDevice = string \"DirectSound: USB Audio CODEC\"\n"
            "AudioOutputChannel1 = number 2\n"
            "AudioInputDevice2 = string \"USB Audio CODEC\"\n"
            "AudioInputPin2 = string \"Microphone\"\n"
            "AudioInputLevel2 = number 60\n"
            "AudioInputChannel2 = number 1\n"
            "AudioOutputDevice2 = string \"DirectSound: USB Audio CODEC\"\n"
            "AudioOutputChannel2 = number 1\n");
  EXPECT_TRUE(store->IsIntegratedInputDevice(1));
  EXPECT_TRUE(store->IsIntegratedInputDevice(2));

  // The operator changes something; the same model again changes nothing.
  store->SetSelectorScaling(110);
  const std::string before = ReadText(MachineFile());
  store->ApplyHardwarePanelDefaults(20);
  EXPECT_EQ(ReadText(MachineFile()), before);
  EXPECT_EQ(store->GetSelectorScaling(), 110);
}

TEST_F(SettingsStoreTest, Model13OnAProfileOfModel20RewritesTheDefaultsForTheBuiltInCodec) {
  auto store = MakeStore();
  store->ApplyHardwarePanelDefaults(20);
  store->ApplyHardwarePanelDefaults(13);
  EXPECT_EQ(store->GetAudioHardware(), 1);
  EXPECT_EQ(store->GetSelectorScaling(), 96);
  EXPECT_EQ(store->GetAudioInputDevice(1), "Realtek HD Audio Input");
  EXPECT_EQ(store->GetAudioInputPin(2), "Mic Volume");
  EXPECT_EQ(store->GetAudioOutputDevice(2), "DirectSound: Realtek HD Audio output");
  EXPECT_EQ(store->GetAudioInputChannel(1), 2);
  EXPECT_EQ(store->GetAudioOutputChannel(2), 1);
  EXPECT_TRUE(store->IsIntegratedInputDevice(1));
  // Model 20's window positions were written once and are not taken back.
  int32_t l, t, r = 0, b = 0;
  store->GetWindowPosition("SplitScreen", l, t, &r, &b);
  EXPECT_EQ(l, 1024);
}

TEST_F(SettingsStoreTest, SwitchingTheHardwareOffWritesNoDevice) {
  auto store = MakeStore();
  store->ApplyHardwarePanelDefaults(14);
  EXPECT_EQ(store->GetSelectorScaling(), 96);
  store->SetAudioHardware(0);
  EXPECT_FALSE(store->HasAudioHardware());
  EXPECT_FALSE(store->IsIntegratedInputDevice(1));  // device still named, hardware off
  store->WriteIntegratedDeviceDefaults(2);
  EXPECT_EQ(store->GetAudioInputDevice(2), "(None)");
  EXPECT_EQ(store->GetAudioInputPin(2), "");
  EXPECT_EQ(store->GetAudioInputLevel(2), 15);
  EXPECT_EQ(store->GetAudioInputChannel(2), 0);
  EXPECT_EQ(store->GetAudioOutputDevice(2), "(None)");
  EXPECT_EQ(store->GetAudioOutputChannel(2), 0);
  EXPECT_EQ(store->GetAudioInputDevice(1), "USB Audio CODEC");  // path 1 untouched
}

TEST_F(SettingsStoreTest, TheSoftwarePanelModelForcesNothing) {
  auto store = MakeStore();
  store->ApplyHardwarePanelDefaults(10);
  EXPECT_FALSE(Exists(MachineFile()));
}

}  // namespace
}  // namespace cp
