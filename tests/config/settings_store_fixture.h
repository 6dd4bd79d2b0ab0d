// Temporary machine-wide and per-user locations for settings store tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/secret_store.h"
#include "config/settings_store.h"
#include "tests/support/temp_dir.h"

namespace cp::test {

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::string MachineBase() const { return dir_.File("machine"); }
  std::string UserBase() const { return dir_.File("user"); }
  std::string MachineRoot() const { return MachineBase() + "/Ombry/ControlPanel"; }
  std::string UserRoot() const { return UserBase() + "/Ombry/ControlPanel"; }
  std::string MachineFile(const std::string& profile = "Default") const {
    return MachineRoot() + "/" + profile + "/settings.conf";
  }
  std::string UserFile(const std::string& profile = "Default") const {
    return UserRoot() + "/" + profile + "/settings.conf";
  }

  SettingsLocations Locations(bool machineReadOnly = false) const {
    SettingsLocations loc;
    loc.machineWideBase = MachineBase();
    loc.userBase = UserBase();
    loc.machineWideReadOnly = machineReadOnly;
    return loc;
  }
  std::unique_ptr<CSettingsStore> MakeStore(bool machineReadOnly = false) const {
    return std::make_unique<CSettingsStore>(Locations(machineReadOnly),
                                            std::make_shared<COwnerOnlySecretFile>(UserRoot()));
  }

  static void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::string& path) { return ReadFileBytes(path); }
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  TempDir dir_;
};

}  // namespace cp::test
