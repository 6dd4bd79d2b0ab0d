#include "config/settings_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/config/settings_store_fixture.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using test::SettingsStoreTest;

TEST_F(SettingsStoreTest, FirstRunWithWritableMachineWideLocationWritesDefaultsThereOnly) {
  auto store = MakeStore();
  store->SelectProfile("");
  EXPECT_EQ(store->GetDataIpPort(), 1000);
  EXPECT_EQ(store->GetSelectorScaling(), 100);
  EXPECT_EQ(store->GetAudioHardware(), 0);
  EXPECT_EQ(store->GetSecondaryServerIpPort(), 1000);  // default, not written back
  EXPECT_TRUE(store->GetAlwaysOnTop());                // default, not written back

  EXPECT_EQ(ReadText(MachineFile()),
            "DataIpPort = number 1000\n"
            "SelectorScaling = number 100\n"
            "AudioHardware = number 0\n");
  EXPECT_FALSE(Exists(UserBase()));
}

TEST_F(SettingsStoreTest, GettersGiveTheirDefaultsOnAnEmptyProfile) {
  auto store = MakeStore();
  EXPECT_FALSE(store->GetDisplayStatusWindow());
  EXPECT_TRUE(store->GetAlwaysOnTop());
  EXPECT_EQ(store->GetUserName(), "");
  EXPECT_EQ(store->GetPassword(), "");
  for (int n : {1, 2}) {
    EXPECT_EQ(store->GetAudioInputDevice(n), "");
    EXPECT_EQ(store->GetAudioInputPin(n), "Microphone");
    EXPECT_EQ(store->GetAudioInputChannel(n), 0);
    EXPECT_EQ(store->GetAudioInputLevel(n), 15);
    EXPECT_EQ(store->GetAudioOutputDevice(n), "");
    EXPECT_EQ(store->GetAudioOutputChannel(n), 0);
  }
  EXPECT_EQ(store->GetAudioOutputVolume(), -1250);
  EXPECT_EQ(store->GetServerIPAddress(), "");
  EXPECT_EQ(store->GetClientIPAddress(), "");
  EXPECT_FALSE(store->GetAutomaticLogin());
  EXPECT_FALSE(store->GetMaximizeWindow());
  EXPECT_EQ(store->GetGraphicScheme(), "");
  EXPECT_EQ(store->GetSelectorStyle(), "");
  EXPECT_FALSE(store->GetTouchScreen());
  EXPECT_EQ(store->GetSecondaryServerIpAddress(), "");
  EXPECT_FALSE(store->GetUseDomainAuthentication());
  EXPECT_EQ(store->GetServerAddressIPv4(), 0u);
}

TEST_F(SettingsStoreTest, StoredWordsAreReadWithTheWidthsAndQuirksOfEachValue) {
  WriteText(MachineFile(),
            "AudioInputLevel = number 0\n"
            "AudioInputLevel2 = number 70\n"
            "AudioOutputVolume = number 800\n"
            "SelectorScaling = number 65636\n"  // 0x10064: low half is 100
            "DataIpPort = number 70000\n"
            "AudioInputChannel2 = number -1\n"
            "TouchScreen = number 7\n"
            "AlwaysOnTop = number 0\n"
            "AudioInputDevice = string \"Headset Mic \\t \"\n"
            "AudioOutputDevice2 = string \"Speakers  \"\n"
            "AudioInputPin2 = string \"\"\n"
            "UserName = number 5\n"  // wrong type: missing
            "GraphicScheme = string \"Large\"\n"
            "ServerIPAddress = string \"" +
                std::string(51, '1') + "\"\n");  // too long
  auto store = MakeStore();
  EXPECT_EQ(store->GetAudioInputLevel(1), 15);
  EXPECT_EQ(store->GetAudioInputLevel(2), 70);
  EXPECT_EQ(store->GetAudioOutputVolume(), -800);
  EXPECT_EQ(store->GetSelectorScaling(), 100);
  EXPECT_EQ(store->GetDataIpPort(), 70000 & 0xFFFF);
  EXPECT_EQ(store->GetAudioInputChannel(2), -1);
  EXPECT_TRUE(store->GetTouchScreen());
  EXPECT_FALSE(store->GetAlwaysOnTop());
  EXPECT_EQ(store->GetAudioInputDevice(1), "Headset Mic");
  EXPECT_EQ(store->GetAudioOutputDevice(2), "Speakers");
  EXPECT_EQ(store->GetAudioInputPin(2), "");  // stored empty is not missing
  EXPECT_EQ(store->GetUserName(), "");
  EXPECT_EQ(store->GetGraphicScheme(5), "Large");
  EXPECT_EQ(store->GetGraphicScheme(4), "");  // longer than the caller's capacity
  EXPECT_EQ(store->GetServerIPAddress(), "");
  EXPECT_EQ(store->GetServerIPAddress(51), std::string(51, '1'));
}

TEST_F(SettingsStoreTest, SettersWriteOnlyWhatChanged) {
  auto store = MakeStore();
  EXPECT_TRUE(store->SetDataIpPort(2000));
  const ino_t before = Inode(MachineFile());
  EXPECT_FALSE(store->SetDataIpPort(2000));  // same number: no write
  EXPECT_TRUE(store->SetUserName(""));       // a missing string is written, even empty
  EXPECT_NE(Inode(MachineFile()), before);
  const ino_t afterName = Inode(MachineFile());
  EXPECT_FALSE(store->SetUserName(""));
  EXPECT_EQ(Inode(MachineFile()), afterName);

  EXPECT_TRUE(store->SetAudioOutputVolume(-1250));
  EXPECT_TRUE(store->SetAudioOutputChannel(2, -3));
  EXPECT_TRUE(store->SetUserName("Joe \"The\" O'Neil"));
  EXPECT_EQ(ReadText(MachineFile()),
            "DataIpPort = number 2000\n"
            "UserName = string \"Joe \\\"The\\\" O'Neil\"\n"
            "AudioOutputVolume = number 1250\n"
            "AudioOutputChannel2 = number -3\n");
  EXPECT_EQ(store->GetAudioOutputVolume(), -1250);
  EXPECT_EQ(store->GetAudioOutputChannel(2), -3);
}

TEST_F(SettingsStoreTest, ReadOnlyMachineWideLocationIsReadAndTheUserLocationTakesChanges) {
  WriteText(MachineFile(), "ServerIPAddress = string \"10.0.0.1\"\nDataIpPort = number 3000\n");
  const std::string machineBefore = ReadText(MachineFile());
  auto store = MakeStore(/*machineReadOnly=*/true);
  EXPECT_EQ(store->GetServerIPAddress(), "10.0.0.1");
  EXPECT_EQ(store->GetDataIpPort(), 3000);
  EXPECT_FALSE(store->SetServerIPAddress("10.0.0.1"));  // same as the administrator's
  EXPECT_TRUE(store->SetServerIPAddress("10.0.0.2"));
  EXPECT_EQ(store->GetServerIPAddress(), "10.0.0.2");
  EXPECT_EQ(store->GetDataIpPort(), 3000);  // still the administrator's, value by value
  EXPECT_EQ(ReadText(UserFile()), "ServerIPAddress = string \"10.0.0.2\"\n");
  EXPECT_EQ(ReadText(MachineFile()), machineBefore);
  // A new instance prefers the user's value.
  EXPECT_EQ(MakeStore(true)->GetServerIPAddress(), "10.0.0.2");
}

// The same through the file permissions: a child process that is not root
// meets a machine-wide folder of mode 0555.
TEST_F(SettingsStoreTest, MachineWideFolderOfMode0555IsNotWritableForAnOrdinaryAccount) {
  WriteText(MachineFile(), "DataIpPort = number 3000\n");
  chmod(dir_.Path().c_str(), 0755);
  std::filesystem::create_directories(UserBase());
  for (const auto& e : std::filesystem::recursive_directory_iterator(MachineBase())) {
    chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444);
  }
  chmod(MachineBase().c_str(), 0555);
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(UserBase().c_str(), nobody, nobody), 0);
  }

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(10);
    CSettingsStore store(Locations(false), std::make_shared<COwnerOnlySecretFile>(UserRoot()));
    int failed = 0;
    if (store.GetDataIpPort() != 3000) failed |= 1;
    if (!store.SetDataIpPort(4000)) failed |= 2;
    if (store.GetDataIpPort() != 4000) failed |= 4;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(MachineFile()), "DataIpPort = number 3000\n");
  EXPECT_EQ(ReadText(UserFile()), "DataIpPort = number 4000\n");
}

TEST_F(SettingsStoreTest, WithNeitherLocationUsableGettersGiveDefaultsAndSettersFail) {
  SettingsLocations loc = Locations(/*machineReadOnly=*/true);
  loc.userBase.clear();
  CSettingsStore store(loc, std::make_shared<COwnerOnlySecretFile>(""));
  test::LogCapture log;
  EXPECT_EQ(store.GetDataIpPort(), 1000);
  EXPECT_FALSE(store.SetDataIpPort(5));
  EXPECT_FALSE(store.SetUserName("x"));
  EXPECT_FALSE(store.SetPassword("x"));
  EXPECT_TRUE(log.Contains("ERROR: Failed to create registry key " + MachineRoot() + "/Default"));
  EXPECT_TRUE(log.Contains("ERROR: Failed to opened registry key"));
  EXPECT_FALSE(Exists(MachineBase()));
}

TEST_F(SettingsStoreTest, ProfileChoicePersistsAndDefaultClearsIt) {
  {
    auto store = MakeStore();
    store->SelectProfile("Studio");
    EXPECT_EQ(store->GetProfileName(), "Studio");
    store->SetUserName("joe");
  }
  EXPECT_EQ(ReadText(MachineRoot() + "/settings.conf"), "Profile = string \"Studio\"\n");
  EXPECT_EQ(ReadText(MachineFile("Studio")), "UserName = string \"joe\"\n");
  {
    auto store = MakeStore();
    store->SelectProfile("");
    EXPECT_EQ(store->GetProfileName(), "Studio");
    EXPECT_EQ(store->GetUserName(), "joe");
  }
  {
    auto store = MakeStore();
    store->SelectProfile("Default");
    EXPECT_EQ(store->GetProfileName(), "");
    EXPECT_EQ(store->GetUserName(), "");
    EXPECT_EQ(store->MachineWideProfileFolder(), MachineRoot() + "/Default");
  }
  EXPECT_EQ(ReadText(MachineRoot() + "/settings.conf"), "Profile = string \"Default\"\n");
}

TEST_F(SettingsStoreTest, ProfileChoiceGoesToTheUserRootWhenTheMachineIsReadOnly) {
  WriteText(MachineRoot() + "/settings.conf", "Profile = string \"Admin\"\n");
  auto store = MakeStore(true);
  store->SelectProfile("");
  EXPECT_EQ(store->GetProfileName(), "Admin");  // no per-user root yet: the machine's choice
  store = MakeStore(true);
  store->SelectProfile("Mine");
  EXPECT_EQ(ReadText(UserRoot() + "/settings.conf"), "Profile = string \"Mine\"\n");
  EXPECT_EQ(ReadText(MachineRoot() + "/settings.conf"), "Profile = string \"Admin\"\n");
  store = MakeStore(true);
  store->SelectProfile("");
  EXPECT_EQ(store->GetProfileName(), "Mine");
}

// The choice is read back from where it was written, whatever else has come
// to live in the other root since (the password's folder, a choice made by
// an earlier run under other permissions).
TEST_F(SettingsStoreTest, TheStoredProfileIsReadBackWhicheverRootHoldsIt) {
  struct Case {
    const char* what;
    bool machineReadOnly;
    const char* userRootBefore;     // text of the per-user root file, or nullptr
    const char* machineRootBefore;  // text of the machine-wide root file, or nullptr
  };
  const Case cases[] = {
      {"writable machine", false, nullptr, nullptr},
      {"writable machine, old per-user choice", false, "Profile = string \"Old\"\n", nullptr},
      {"read-only machine", true, nullptr, "Profile = string \"Admin\"\n"},
      {"read-only machine, per-user root without a choice", true, "",
       "Profile = string \"Admin\"\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(MachineBase());
    std::filesystem::remove_all(UserBase());
    if (c.userRootBefore) WriteText(UserRoot() + "/settings.conf", c.userRootBefore);
    if (c.machineRootBefore) WriteText(MachineRoot() + "/settings.conf", c.machineRootBefore);
    {
      auto store = MakeStore(c.machineReadOnly);
      store->SelectProfile("Studio");
      EXPECT_TRUE(store->SetPassword("pw")) << c.what;  // creates the per-user root
      store->SetUserName("joe");
    }
    for (int run = 0; run < 2; ++run) {
      auto store = MakeStore(c.machineReadOnly);
      store->SelectProfile("");
      EXPECT_EQ(store->GetProfileName(), "Studio") << c.what << ", run " << run;
      EXPECT_EQ(store->GetUserName(), "joe") << c.what << ", run " << run;
      EXPECT_EQ(store->GetPassword(), "pw") << c.what << ", run " << run;
    }
  }
  // Without a choice of its own, a per-user root falls back to the administrator's.
  std::filesystem::remove_all(MachineBase());
  std::filesystem::remove_all(UserBase());
  WriteText(UserRoot() + "/settings.conf", "");
  WriteText(MachineRoot() + "/settings.conf", "Profile = string \"Admin\"\n");
  auto store = MakeStore(true);
  store->SelectProfile("");
  EXPECT_EQ(store->GetProfileName(), "Admin");
}

TEST_F(SettingsStoreTest, UnsafeProfileNamesAreRefusedAndTheStoredProfileStays) {
  {
    auto store = MakeStore();
    store->SelectProfile("Studio");
  }
  const std::string cases[] = {"   ", std::string(50, 'p'), "a/b",        "..\\x", ".",
                               "..",  "tab\tname",          "line\nbreak"};
  for (const std::string& name : cases) {
    test::LogCapture log;
    auto store = MakeStore();
    store->SelectProfile(name);
    EXPECT_EQ(store->GetProfileName(), "Studio") << name;
    EXPECT_TRUE(log.Contains("refused because")) << name;
    EXPECT_FALSE(log.Contains("\t")) << "control characters reach the log";
  }
  EXPECT_EQ(ReadText(MachineRoot() + "/settings.conf"), "Profile = string \"Studio\"\n");
  // 49 characters still fit.
  auto store = MakeStore();
  store->SelectProfile(std::string(49, 'p'));
  EXPECT_EQ(store->GetProfileName(), std::string(49, 'p'));
}

TEST_F(SettingsStoreTest, AStoredProfileThatCannotBeAFolderFallsBackToDefault) {
  WriteText(MachineRoot() + "/settings.conf", "Profile = string \"../../escape\"\n");
  test::LogCapture log;
  auto store = MakeStore();
  store->SelectProfile("");
  EXPECT_EQ(store->GetProfileName(), "");
  store->SetUserName("x");
  EXPECT_TRUE(Exists(MachineFile("Default")));
  EXPECT_FALSE(Exists(MachineBase() + "/Ombry/escape"));
  EXPECT_TRUE(log.Contains("Stored profile name"));
}

TEST_F(SettingsStoreTest, ServerAddressesAsIPv4WordsInMemoryOrder) {
  auto store = MakeStore();
  in_addr a{};
  inet_pton(AF_INET, "192.168.1.20", &a);
  EXPECT_TRUE(store->SetServerAddressIPv4(a.s_addr));
  EXPECT_EQ(store->GetServerIPAddress(), "192.168.1.20");
  EXPECT_EQ(store->GetServerAddressIPv4(), a.s_addr);
  EXPECT_TRUE(store->SetSecondaryServerAddressIPv4(a.s_addr));
  EXPECT_EQ(store->GetSecondaryServerIpAddress(), "192.168.1.20");
  EXPECT_TRUE(store->SetSecondaryServerAddressIPv4(0));
  EXPECT_EQ(store->GetSecondaryServerIpAddress(), "");
  EXPECT_EQ(store->GetSecondaryServerAddressIPv4(), 0u);
  store->SetServerIPAddress("intercom.local");
  EXPECT_EQ(store->GetServerAddressIPv4(), 0u);
}

TEST_F(SettingsStoreTest, WindowPositionSkipsZeroRightAndBottom) {
  auto store = MakeStore();
  store->SetWindowPosition("Login", 10, 20, 300, 400);
  store->SetWindowPosition("Login", -5, 30, 0, 0);
  int32_t l = 0, t = 0, r = 0, b = 0;
  store->GetWindowPosition("Login", l, t, &r, &b);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(t, 30);
  EXPECT_EQ(r, 300);
  EXPECT_EQ(b, 400);
  EXPECT_EQ(ReadText(MachineFile()),
            "LoginWindowPositionLeft = number -5\n"
            "LoginWindowPositionTop = number 30\n"
            "LoginWindowPositionRight = number 300\n"
            "LoginWindowPositionBottom = number 400\n");
}

TEST_F(SettingsStoreTest, MachineWideStringsComeFromTheMachineRootOnly) {
  WriteText(MachineRoot() + "/settings.conf",
            "AudioPayloadKey = string \"abc\"\nWrongType = number 1\n");
  WriteText(UserRoot() + "/settings.conf", "UpdatePublicKey = string \"user's\"\n");
  WriteText(MachineFile(), "UpdatePublicKey = string \"profile's\"\n");
  auto store = MakeStore(true);
  EXPECT_EQ(store->GetMachineWideString("AudioPayloadKey", "none"), "abc");
  EXPECT_EQ(store->GetMachineWideString("UpdatePublicKey", "none"), "none");
  EXPECT_EQ(store->GetMachineWideString("WrongType", "none"), "none");
}

TEST_F(SettingsStoreTest, ShortLivedInstanceSharesTheProfile) {
  auto store = MakeStore();
  store->SelectProfile("Studio");
  {
    auto brief = store->MakeShortLived();
    EXPECT_EQ(brief->GetProfileName(), "Studio");
    EXPECT_TRUE(brief->SetUserName("fromServer"));
    EXPECT_TRUE(brief->SetPassword("pw"));
  }
  EXPECT_EQ(store->GetUserName(), "fromServer");
  EXPECT_EQ(store->GetPassword(), "pw");
}

TEST_F(SettingsStoreTest, OneInstanceUsedFromSeveralThreadsOpensOnceAndLosesNothing) {
  auto store = MakeStore();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        store->SetWindowPosition("W" + std::to_string(t), i + 1, i + 1, 0, 0);
        (void)store->GetAlwaysOnTop();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    int32_t l = 0, top = 0;
    store->GetWindowPosition("W" + std::to_string(t), l, top);
    EXPECT_EQ(l, 20);
    EXPECT_EQ(top, 20);
  }
}

TEST_F(SettingsStoreTest, PasswordStaysInAnOwnerOnlyUserFileEvenWhenTheMachineIsWritable) {
  test::LogCapture log;
  auto store = MakeStore();
  const std::string secret = "s3cr\"et\\pw";
  EXPECT_TRUE(store->SetPassword(secret));
  EXPECT_FALSE(store->SetPassword(secret));
  EXPECT_EQ(store->GetPassword(), secret);
  EXPECT_EQ(store->GetPassword(5), "");  // longer than the caller's capacity
  store->SetUserName("joe");             // the machine-wide profile is in use

  const std::string secretFile = UserRoot() + "/Default/secrets.conf";
  struct stat st {};
  ASSERT_EQ(stat(secretFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : std::filesystem::recursive_directory_iterator(MachineBase())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(ReadText(e.path()).find("s3cr"), std::string::npos) << e.path();
    }
  }
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
}

}  // namespace
}  // namespace cp
