// Loading the simulator's JSON configuration.
#include <gtest/gtest.h>

#include "tests/support/paths.h"

#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/tools/sim_test_support.h"
#include "tools/stavrel-sim/config_json.h"
#include "tools/stavrel-sim/update_messages.h"

namespace cp::sim::test {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SimConfig, BuiltInDemoHasTheDocumentedUsersAndShippedFileMatches) {
  const SimConfig c = DemoConfig();
  const UserConfig* demo = nullptr;
  for (const UserConfig& u : c.users) {
    if (u.login == "demo") demo = &u;
  }
  ASSERT_NE(demo, nullptr);
  EXPECT_EQ(demo->password, "demo");
  EXPECT_GE(c.users.size(), 2u);
  EXPECT_FALSE(demo->selectors.keys.empty());
  bool partyLine = false;
  for (const LabelConfig& l : c.labels) partyLine |= l.IsPartyLine();
  EXPECT_TRUE(partyLine);
  // Defaults apply to users that do not set the value themselves.
  EXPECT_EQ(c.FindUserByClient(2)->audioOptions.codec, 10);
  // The demo offers a tone and a loop-back label, both in the catalogue.
  ASSERT_EQ(c.voice.tones.size(), 1u);
  ASSERT_EQ(c.voice.loopbacks.size(), 1u);
  EXPECT_NE(c.FindLabel(c.voice.tones[0].label), nullptr);
  EXPECT_NE(c.FindLabel(c.voice.loopbacks[0].label), nullptr);
  EXPECT_EQ(c.voice.loopbacks[0].delayMs, 500u);

  const std::string source = cp::test::SourceDir();
  SimConfig fromFile;
  std::string error;
  ASSERT_TRUE(LoadConfigFile(source + "/tools/stavrel-sim/demo.json", fromFile, error)) << error;
  EXPECT_EQ(fromFile.users.size(), c.users.size());
  EXPECT_EQ(fromFile.labels.size(), c.labels.size());
}

TEST(SimConfig, ReportsEveryProblemWithItsPlace) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"users": [{"login": "a", "client": 2400}]})",
       "users[0].client: 2400 is outside 0..1999"},
      {R"({"users": [{"login": "a", "client": 1}]})", "no client label"},
      {R"({"labels": [{"id": 9999}]})", "labels[0].id: 9999 is outside 10000..29999"},
      {R"({"labels": [{"id": 10001, "type": 0, "kind": 1, "index": 200}]})", "index 0..199"},
      {R"({"labels": [{"id": 10001}, {"id": 10001, "index": 5}]})", "id 10001 twice"},
      {R"({"labels": [{"id": 10001, "name": "123456789012345678901"}]})", "longer than 20"},
      {R"({"labels": [{"id": 10001, "kind": 2, "members": [1]}]})", "only party lines"},
      {R"({"server": {"version": "4.1"}})", "server.version"},
      {R"({"server": {"timeoutMs": 10}})", "server.timeoutMs"},
      {R"({"server": {"domainPasswordKey": "00"}})", "32 hexadecimal digits"},
      {R"({"server": {"applicationId": "58EB009C"}})", "write 0x"},
      {R"({"server": {"verison": "4.1.0.0"}})", "server.verison: unknown setting"},
      {R"({"serverAddresses": {"secondary": "10.0.0"}})", "dotted IPv4"},
      {R"({"update": {"offer": "sometimes"}})", "update.offer"},
      {R"({"update": {"offer": "mandatory"}})", "at least one component"},
      {R"({"update": {"components": [{"file": "missing.bin"}]}})", "cannot open"},
      {R"({"update": {"components": [{"file": "/dev/zero"}]}})", "is not a plain file"},
      {R"({"userInterface": {"logo": {"file": "/tmp"}}})", "is not a plain file"},
      {R"({"userInterface": {"colours": [1, 2]}})", "9 colours"},
      {R"({"voice": {"payloadKey": "abcd"}})", "voice.payloadKey: expected 64 hexadecimal"},
      {R"({"voice": {"tones": [{"label": 10500}]}})", "label 10500 not in labels"},
      {R"({"labels": [{"id": 10001, "index": 1}], "voice": {"loopbacks": [{"label": 10001}]}})",
       "is a client or party-line label"},
      {R"({"labels": [{"id": 10500, "kind": 2}], "voice": {"tones": [{"label": 10500}],
          "loopbacks": [{"label": 10500}]}})",
       "label 10500 used twice"},
      {R"({"voice": {"tones": [{"frequency": 5}]}})", "tones[0].frequency"},
      {R"([1, 2])", "expected an object"},
      {R"({"users": )", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    SimConfig out;
    std::string error;
    EXPECT_FALSE(ParseConfig(c.json, "/nonexistent", out, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(SimConfig, UserSelectorsMustNameKnownLabels) {
  auto config = [](const std::string& extraKey) {
    return R"({"labels": [{"id": 10001, "index": 1}],
      "users": [{"login": "a", "client": 1, "selectors": {"keys": [
        {"label": 10001, "mode": "listen", "dimExempt": true, "hotKey": 112, "modifiers": 2},
        {"pageBreak": true})" +
           extraKey + "]}}]}";
  };
  SimConfig out;
  std::string error;
  EXPECT_FALSE(ParseConfig(config(R"(, {"label": 10009})"), ".", out, error));
  EXPECT_NE(error.find("selector label 10009 not in labels"), std::string::npos) << error;
  EXPECT_FALSE(ParseConfig(config(R"(, {"blank": true, "label": 10001})"), ".", out, error));
  EXPECT_NE(error.find("a key is a label, a blank"), std::string::npos) << error;

  ASSERT_TRUE(ParseConfig(config(""), ".", out, error)) << error;
  const auto& keys = out.users[0].selectors.keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].mode, 2);
  EXPECT_EQ(keys[0].flags, 0x08);
  EXPECT_EQ(keys[0].hotKey, 112);
  EXPECT_EQ(keys[1].label, -1);
  EXPECT_EQ(keys[1].mode, 2);
  EXPECT_EQ(out.users[0].name, "a") << "the client name defaults to the login";
}

TEST(SimConfig, FilesAreReadBesideTheConfiguration) {
  cp::test::TempDir dir;
  WriteFile(dir.File("Setup.exe"), std::string(20000, 'x'));
  WriteFile(dir.File("Setup.exe.sig"), "signature");
  WriteFile(dir.File("readme.txt"), "hello");
  WriteFile(dir.File("logo.png"), std::string("\x01\x02\xFF", 3));
  WriteFile(dir.File("sim.json"), R"({
    "update": {"offer": "optional", "version": "9.0.0.0", "components": [
      {"file": "Setup.exe", "installerKind": 2}, {"file": "readme.txt", "name": "notes.txt"}]},
    "userInterface": {"logo": {"file": "logo.png"}}})");
  SimConfig c;
  std::string error;
  ASSERT_TRUE(LoadConfigFile(dir.File("sim.json"), c, error)) << error;
  ASSERT_EQ(c.update.components.size(), 3u);
  EXPECT_EQ(c.update.components[0].name, "Setup.exe");
  EXPECT_EQ(c.update.components[0].installerKind, 2);
  EXPECT_EQ(c.update.components[0].bytes.size(), 20000u);
  EXPECT_EQ(c.update.components[1].name, "Setup.exe.sig") << "the signature follows its file";
  EXPECT_EQ(c.update.components[1].installerKind, 0);
  EXPECT_EQ(c.update.components[2].name, "notes.txt");
  EXPECT_EQ(c.update.offer, UpdateOffer::kOptional);
  EXPECT_EQ(c.userInterface.images[2].name, "logo.png");
  EXPECT_EQ(c.userInterface.images[2].checksum, 0x0102) << "16-bit sum of the bytes";
}

}  // namespace
}  // namespace cp::sim::test
